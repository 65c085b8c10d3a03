/*
 * Runs chooseEulerAngles over a table of angle triples and signum over signs, zeros and NaN,
 * comparing each result with a value worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/vellimmath/VellimMath.h"

TEST(ChooseEulerAngles, WrapsOnceAndPrefersTheSmallerTriple) {
    using T = std::array<float, 3>;
    // The "one step only" row also tells how size is measured: 3.717 wins over {0, 3, 3}, which it
    // would not if the largest single angle decided.
    struct Case {
        const char* label;
        T first, second, expected;
    } cases[] = {
        // 4 wraps to 4 - 2pi = -2.283, larger than 0.5.
        {"wrapped first is larger", {4, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}},
        {"first smaller", {0.1f, 0.2f, 0}, {1, 1, 1}, {0.1f, 0.2f, 0}},
        {"tie gives the second", {0.5f, 0, 0}, {0, -0.5f, 0}, {0, -0.5f, 0}},
        // One step only: 10 becomes 10 - 2pi = 3.717, still above pi.
        {"one step only", {10, 0, 0}, {0, 3, 3}, {10 - 6.2831855f, 0, 0}},
        {"below -pi gains 2pi", {-4, 0, 0}, {2.5f, 0, 0}, {-4 + 6.2831855f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const T r = chooseEulerAngles(c.first, c.second);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(r[k], c.expected[k]) << k;
    }
}

TEST(Signum, SignsAndNaN) {
    EXPECT_EQ(signum(2.5f), 1.0f);
    EXPECT_EQ(signum(-1e-30f), -1.0f);
    EXPECT_EQ(signum(0.0f), 0.0f);
    EXPECT_EQ(signum(-0.0f), 0.0f);
    // NaN is neither above nor below zero, so it has to end up as 0.
    EXPECT_EQ(signum(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    const float v = -3.0f;
    EXPECT_EQ(signum(v), -1.0f);
}
