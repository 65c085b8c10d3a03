/*
 * Compares shotDurationText with a table of microsecond counts and their texts.
 */
#include "common/shot/ShotDuration.h"

#include <gtest/gtest.h>

#include <climits>

// Negative values truncate toward zero, so -75500999 gives -1:15.500. INT64_MIN has no positive
// int64_t counterpart, yet its full magnitude must print.
TEST(ShotDuration, MinutesOnlyFromOneMinuteOnMillisecondsTruncated) {
    const struct {
        int64_t us;
        const char* text;
    } cases[] = {
        {0, "00.000"},
        {5200000, "05.200"},
        {75500000, "1:15.500"},
        {59999999, "59.999"},
        {60000000, "1:00.000"},
        {4000000, "04.000"},
        {999, "00.000"},
        {7260123456LL, "121:00.123"}, // minutes are not wrapped into hours
        {-5200000, "-05.200"},
        {-75500999, "-1:15.500"},
        {INT64_MIN, "-153722867280:54.775"},
    };
    for (const auto& c : cases) EXPECT_EQ(shotDurationText(c.us), c.text) << c.us;
}
