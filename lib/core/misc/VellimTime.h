#pragma once
// Clock sources of the process and the texts in which times are shown.
#include <cstdint>
#include <limits>
#include <string>

constexpr int64_t TIMESTAMP_DUMMY_VALUE = std::numeric_limits<int64_t>::min();

enum ClockSource {
    CLOCK_SOURCE_SYSTEM = 0,
    CLOCK_SOURCE_MONOTONIC = 1,
    CLOCK_SOURCE_LTC = 2,
    CLOCK_SOURCE_SYNCBOX = 3,
    CLOCK_SOURCE_PTP0 = 4,
    CLOCK_SOURCE_PTP10 = 14,
    CLOCK_SOURCE_COUNT = 15
};

// Microseconds from the given source; any index outside 0..14 reads the wall clock.
int64_t getTime(int source);
// Microseconds from the current source.
int64_t getTime();

// Name of a source ("System", "Monotonic", "LTC", "SyncBox", "PTP0".."PTP10"); "System" otherwise.
const char* clockSourceName(int source);
void setClockSource(int source);
int getClockSource();

void sleepMicroseconds(uint64_t count);

std::string formatTimestamp(int64_t microseconds);
std::string formatTimeMs(int64_t microseconds);
std::string formatDuration(int64_t microseconds);
std::string formatLocalTime(int64_t microseconds, bool withTime);
std::string formatUtcTime(int64_t microseconds, bool forceTime);
