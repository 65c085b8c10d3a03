#pragma once
#include <cstdint>

namespace platform {

// Microseconds since 1970-01-01 00:00 UTC.
int64_t wallClockMicroseconds();

// Monotonic high-resolution clock in microseconds (arbitrary origin).
int64_t monotonicMicroseconds();

// Sleeps at least the given number of microseconds (resumes after signals).
void sleepMicroseconds(uint64_t count);

} // namespace platform
