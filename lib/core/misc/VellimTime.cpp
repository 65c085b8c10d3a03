/*
 * Reads the time in microseconds from a selectable clock source and turns times and durations into
 * text. One atomic index holds the source for the whole process, and getTime without an argument
 * reads through it. The LTC and SyncBox sources pass through an offset blend on top of monotonic
 * time. Minute and second texts share one splitter that works on the magnitude, and date texts
 * share one strftime helper.
 */
#include "core/misc/VellimTime.h"

#include "core/misc/log.h"
#include "platform/PlatformTime.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

// Relaxed access is enough because the index stands alone and publishes no other data.
std::atomic<int> currentSource{0};

// Offset blending state of the LTC and SyncBox sources. Nothing changes it, so
// both read monotonic time, but the blend is kept for a source that does.
struct OffsetState {
    int64_t changeTime = 0;
    int64_t oldOffset = 0;
    int64_t offsetChange = 0;
    int64_t newOffset = 0;
};
OffsetState ltcOffset, syncBoxOffset;

// Moves from the old offset to the new one over 0.9 s instead of jumping. With oldOffset 1000 and
// offsetChange 600, halfway through (q = 0.5) the result is m + 1300. For a smooth end newOffset
// must equal oldOffset + offsetChange, here 1600.
int64_t blended(const OffsetState& s) {
    const int64_t m = platform::monotonicMicroseconds();
    const double q = static_cast<double>(m - s.changeTime) / 900000.0;
    if (q > 1) return m + s.newOffset;
    return static_cast<int64_t>(static_cast<double>(m + s.oldOffset) + static_cast<double>(s.offsetChange) * q);
}

const char* const sourceNames[CLOCK_SOURCE_COUNT] = {"System", "Monotonic", "LTC",  "SyncBox", "PTP0",
                                                     "PTP1",   "PTP2",      "PTP3", "PTP4",    "PTP5",
                                                     "PTP6",   "PTP7",      "PTP8", "PTP9",    "PTP10"};

// Splits |t| into minutes, seconds, milliseconds and microseconds.
void splitTime(int64_t t, uint64_t& minutes, unsigned& seconds, unsigned& ms, unsigned& us) {
    // Negating the smallest int64_t would overflow, so 1 is added before the negation and again
    // after it: -5 becomes 4, then 5.
    const uint64_t a = t < 0 ? static_cast<uint64_t>(-(t + 1)) + 1 : static_cast<uint64_t>(t);
    us = static_cast<unsigned>(a % 1000);
    ms = static_cast<unsigned>((a / 1000) % 1000);
    seconds = static_cast<unsigned>((a / 1000000) % 60);
    minutes = a / 60000000;
}

// Minutes are not carried into hours and are left out when zero. 83045006 with micros gives
// "1:23.045.006", and two hours start with "120:".
std::string formatTime(int64_t t, bool withMicros) {
    uint64_t minutes;
    unsigned s, ms, us;
    splitTime(t, minutes, s, ms, us);
    char buf[64];
    int n = 0;
    if (t < 0) buf[n++] = '-';
    if (minutes > 0) n += std::snprintf(buf + n, sizeof(buf) - n, "%" PRIu64 ":", minutes);
    if (withMicros) std::snprintf(buf + n, sizeof(buf) - n, "%02u.%03u.%03u", s, ms, us);
    else std::snprintf(buf + n, sizeof(buf) - n, "%02u.%03u", s, ms);
    return buf;
}

std::string formatDate(int64_t microseconds, bool local, bool forceTime, bool dropMidnight) {
    // Rounds down for negative times too: -1 lies in second -1 and -1000001 in second -2, where
    // plain division would give 0 and -1.
    const int64_t secs = microseconds >= 0 ? microseconds / 1000000 : -((-(microseconds + 1)) / 1000000) - 1;
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tmv{};
    if ((local ? localtime_r(&tt, &tmv) : gmtime_r(&tt, &tmv)) == nullptr) return "invalid time";
    // With dropMidnight the time is shown unless it is exactly 00:00:00. With neither flag set,
    // only the date appears.
    const bool withTime = forceTime || (dropMidnight && (tmv.tm_hour || tmv.tm_min || tmv.tm_sec));
    char buf[64];
    if (std::strftime(buf, sizeof(buf), withTime ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &tmv) == 0)
        return "invalid time";
    return buf;
}

} // namespace

int64_t getTime(int source) {
    switch (source) {
    case CLOCK_SOURCE_SYSTEM: return platform::wallClockMicroseconds();
    case CLOCK_SOURCE_LTC: return blended(ltcOffset);
    case CLOCK_SOURCE_SYNCBOX: return blended(syncBoxOffset);
    default:
        if (source >= CLOCK_SOURCE_MONOTONIC && source < CLOCK_SOURCE_COUNT) return platform::monotonicMicroseconds();
        return platform::wallClockMicroseconds();
    }
}

int64_t getTime() { return getTime(currentSource.load(std::memory_order_relaxed)); }

const char* clockSourceName(int source) {
    return (source >= 0 && source < CLOCK_SOURCE_COUNT) ? sourceNames[source] : sourceNames[0];
}

// The index is stored as given. An index out of range reads the wall clock and is named "System",
// so the name and the reading agree.
void setClockSource(int source) {
    logNote("using clock source %s now", clockSourceName(source));
    currentSource.store(source, std::memory_order_relaxed);
}

int getClockSource() { return currentSource.load(std::memory_order_relaxed); }

void sleepMicroseconds(uint64_t count) { platform::sleepMicroseconds(count); }

std::string formatTimestamp(int64_t t) {
    // The two extreme values stand for unbounded times and are not split into digits.
    if (t == TIMESTAMP_DUMMY_VALUE) return "-inf";
    if (t == std::numeric_limits<int64_t>::max()) return "inf";
    return formatTime(t, true);
}

std::string formatTimeMs(int64_t t) { return formatTime(t, false); }

// Shows one unit, cut and not rounded: 90 s gives "1 minutes" and 90 minutes stay "90 minutes", as
// hours begin at two. Negative durations are shown in seconds.
std::string formatDuration(int64_t us) {
    char buf[64];
    if (us <= 59999999) std::snprintf(buf, sizeof(buf), "%d seconds", static_cast<int>(us / 1000000));
    else if (us <= 7199999999LL) std::snprintf(buf, sizeof(buf), "%d minutes", static_cast<int>(us / 60000000));
    else if (us > 86399999999LL) std::snprintf(buf, sizeof(buf), "%d days", static_cast<int>(us / 86400000000LL));
    else std::snprintf(buf, sizeof(buf), "%d hours", static_cast<int>(us / 3600000000LL));
    return buf;
}

std::string formatLocalTime(int64_t us, bool withTime) { return formatDate(us, true, withTime, false); }

std::string formatUtcTime(int64_t us, bool forceTime) { return formatDate(us, false, forceTime, true); }
