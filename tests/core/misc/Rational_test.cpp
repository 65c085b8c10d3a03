/*
 * Checks fractions of 64-bit integers: finding one for a double, reducing and multiplying them,
 * and turning timestamps into frame numbers. Products that don't fit in 64 bits are covered
 * separately, as they give an approximation or a saturated value.
 */
#include "core/misc/Rational.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct ApproxCase {
    double x;
    int64_t num, den;
};

TEST(Rational, ApproximationFindsTheExpectedConvergents) {
    // Expected values are in lowest terms: 23.976 is 23976/1000 = 2997/125, and 2002.0004 is (2002
    // * 2500 + 1)/2500.
    const ApproxCase cases[] = {
        {30000.0 / 1001.0, 30000, 1001}, {23.976, 2997, 125}, {M_PI, 355, 113}, {0.0, 0, 1}, {25.0, 25, 1},
        {-2.5, -5, 2},
        // Values near a multiple of 1001 or below 0.001 keep their own convergents.
        {1001.0, 1001, 1}, {0.0005, 1, 2000}, {2002.0004, 5005001, 2500},
    };
    for (const auto& c : cases) {
        const Rational r = approximateRational(c.x);
        EXPECT_EQ(r.num, c.num) << c.x;
        EXPECT_EQ(r.den, c.den) << c.x;
    }
}

TEST(Rational, ArithmeticReducesAndKeepsSigns) {
    EXPECT_EQ(makeRational(-6, 4), (Rational{-3, 2}));
    // The sign always ends up in the numerator, and 0/0 is kept as it is.
    EXPECT_EQ(makeRational(6, -4), (Rational{-3, 2}));
    EXPECT_EQ(makeRational(0, 0), (Rational{0, 0}));
    EXPECT_EQ(invertRational(Rational{-3, 2}), (Rational{-2, 3}));
    EXPECT_EQ(multiplyRationals(Rational{1, 2}, Rational{2, 3}), (Rational{1, 3}));
    // Conversion cuts towards zero, so -3.5 gives -3, and a zero denominator gives 0.
    EXPECT_EQ(rationalToInteger(Rational{-7, 2}), -3);
    EXPECT_EQ(rationalToInteger(Rational{5, 0}), 0);
    EXPECT_EQ(multiplyRationalByInteger(Rational{30000, 1001}, 1001), (Rational{30000, 1}));
}

TEST(Rational, OverflowingProductsFallBackToApproximation) {
    const Rational big{INT64_MAX / 2, 3};
    // The plain numerator, about 2^62 * 4, would not fit, so only the ratio to the expected value
    // is compared.
    const Rational r = multiplyRationals(big, Rational{4, 7});
    EXPECT_NEAR(rationalToDouble(r) / (double(INT64_MAX / 2) / 3.0 * 4.0 / 7.0), 1.0, 1e-6);
    const Rational m = multiplyRationalByInteger(Rational{INT64_MAX / 3, 1}, 5);
    // Beyond the 64-bit range the result saturates instead of collapsing to zero.
    EXPECT_EQ(m, (Rational{INT64_MAX, 1}));
}

TEST(Rational, FrameOfTimestampRoundsToNearestFrame) {
    const Rational fps{30000, 1001};
    EXPECT_EQ(frameOfTimestamp(1000, fps, 1000), 0);
    // Timestamps are in microseconds: 1.001 s * 30000/1001 = 30 frames.
    EXPECT_EQ(frameOfTimestamp(0, fps, 1001000), 30);
    EXPECT_EQ(frameOfTimestamp(0, fps, 1001000 / 30 * 10 + 100), 10);
    // At 100 frames per second a frame lasts 10000, so 14999 is 1.4999 and rounds to 1, while
    // 15000 is 1.5 and rounds up.
    EXPECT_EQ(frameOfTimestamp(0, Rational{100, 1}, 14999), 1);
    EXPECT_EQ(frameOfTimestamp(0, Rational{100, 1}, 15000), 2);
}

} // namespace
