/*
 * Compares formatted timestamps, durations and dates with fixed texts, then checks the numbered
 * clock sources against each other and against the system clock. All times are in microseconds.
 */
#include "core/misc/VellimTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

TEST(VellimTime, TimestampTexts) {
    struct C {
        int64_t t;
        const char* text;
    };
    // 83005007 is 83 s, 5 ms and 7 us, hence 1:23.005.007. Zero minutes are left out, and minutes
    // are not carried into hours, so 3600 s reads 60:00. The dummy value and INT64_MAX have texts
    // of their own, while INT64_MIN + 1 is still written as a number.
    const C cases[] = {{83005007, "1:23.005.007"}, {5000000, "05.000.000"}, {0, "00.000.000"},
                       {-1500000, "-01.500.000"}, {61000000, "1:01.000.000"}, {3600000000LL, "60:00.000.000"},
                       {TIMESTAMP_DUMMY_VALUE, "-inf"}, {INT64_MAX, "inf"}, {INT64_MIN + 1, "-153722867280:54.775.807"}};
    for (const auto& c : cases) EXPECT_EQ(formatTimestamp(c.t), c.text) << c.t;
    EXPECT_EQ(formatTimeMs(83005007), "1:23.005");
    // Microseconds are cut off, not rounded: 999 of them give 0 ms.
    EXPECT_EQ(formatTimeMs(999), "00.000");
}

TEST(VellimTime, DurationTexts) {
    EXPECT_EQ(formatDuration(59999999), "59 seconds");
    EXPECT_EQ(formatDuration(60000000), "1 minutes");
    // Minutes run on until two full hours, and the remainder is dropped: one microsecond less than
    // 7200 s is 119 minutes.
    EXPECT_EQ(formatDuration(7199999999LL), "119 minutes");
    EXPECT_EQ(formatDuration(7200000000LL), "2 hours");
    EXPECT_EQ(formatDuration(86399999999LL), "23 hours");
    EXPECT_EQ(formatDuration(86400000000LL), "1 days");
}

TEST(VellimTime, DateTexts) {
    EXPECT_EQ(formatUtcTime(0, false), "1970-01-01");
    EXPECT_EQ(formatUtcTime(0, true), "1970-01-01 00:00:00");
    // Unlike time 0 above, this one keeps its time of day although the flag is false; the 123 us
    // do not show.
    EXPECT_EQ(formatUtcTime(1500000000LL * 1000000 + 123, false), "2017-07-14 02:40:00");
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ, so the local texts do not depend on the machine's
    // zone.
    tzset();
    EXPECT_EQ(formatLocalTime(1500000000LL * 1000000, true), "2017-07-14 02:40:00");
    EXPECT_EQ(formatLocalTime(1500000000LL * 1000000, false), "2017-07-14");
}

TEST(VellimTime, SourcesAndSleep) {
    const int64_t wall = getTime(0);
    const int64_t unixNow = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    EXPECT_LT(std::llabs(wall - unixNow), 100000);
    const int64_t m1 = getTime(1);
    const int64_t ptp = getTime(7);
    EXPECT_LT(std::llabs(ptp - m1), 100000);
    EXPECT_LT(std::llabs(getTime(2) - m1), 100000); // LTC without offsets reads monotonic time
    // A number without a clock of its own reads like source 0.
    EXPECT_LT(std::llabs(getTime(99) - wall), 100000);
    const int64_t before = getTime(1);
    sleepMicroseconds(20000);
    EXPECT_GE(getTime(1) - before, 19000);
    EXPECT_STREQ(clockSourceName(14), "PTP10");
    EXPECT_STREQ(clockSourceName(3), "SyncBox");
    setClockSource(1);
    EXPECT_EQ(getClockSource(), 1);
    // The selected source outlasts this case, so 0 is put back for whatever runs next.
    setClockSource(0);
}

} // namespace
