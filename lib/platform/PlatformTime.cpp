/*
 * Reads the system clocks in microseconds and sleeps for a given count.
 */
#include "platform/PlatformTime.h"

#include <cerrno>
#include <ctime>

namespace platform {

int64_t wallClockMicroseconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t monotonicMicroseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return static_cast<int64_t>(static_cast<double>(ns) / 1000.0);
}

void sleepMicroseconds(uint64_t count) {
    timespec req;
    req.tv_sec = static_cast<time_t>(count / 1000000);
    // The remainder stays below one second, as tv_nsec requires: 2500000 gives 2 s and 500000000
    // ns.
    req.tv_nsec = static_cast<long>((count % 1000000) * 1000);
    // After a signal, rem holds the time still to sleep.
    timespec rem;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR) req = rem;
}

} // namespace platform
