/*
 * Checks the second-order Butterworth low-pass against scipy, against its own frequency response,
 * at the limits of its arguments and after a reset. The scipy test packs all its cases into one
 * flat array, gets one flat array back and walks both with the same case index. The other tests
 * need no Python, so they still cover the design where scipy is missing.
 */
#include "platform/iir/ButterworthLowPass.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filters/FilterReference.h"

namespace {

using filtertest::haveScipy;
using filtertest::reference;

TEST(IirButterworthLowPass, MatchesScipyDesignAndFiltering) {
    if (!haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    struct Case {
        double rate, cutoff;
    };
    // Low cutoffs at high rates are where float coefficients would fail; half
    // the rate minus a little is the other end.
    const Case cases[] = {{30, 5}, {60, 5}, {100, 2.5}, {120, 2.5}, {100, 1}, {1000, 0.5}, {50, 24.9}};
    // The fixed seed repeats the same noise on each run, and the offset of 2.0 below makes an
    // error in the gain at zero frequency show up.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int n = 400;
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.05 * i) + 0.3 * noise(rng) + 2.0;
    // The request holds the number of cases, then rate, cutoff, sample count and samples for each.
    // The reply holds five coefficients and n outputs per case, so 7 cases of 405 values make
    // 2835.
    std::vector<double> in = {double(std::size(cases))};
    for (const Case& c : cases) {
        in.insert(in.end(), {c.rate, c.cutoff, double(n)});
        in.insert(in.end(), x.begin(), x.end());
    }
    const std::vector<double> all = reference("biquad", in);
    // Has to stop the test on a mismatch, because the loop below reads the reply through bare
    // pointers.
    ASSERT_EQ(all.size(), std::size(cases) * (5 + n));
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const Case& c = cases[ci];
        SCOPED_TRACE(testing::Message() << c.cutoff << " Hz at " << c.rate << " Hz");
        const double* ref = all.data() + ci * (5 + n);

        iir::ButterworthLowPass2 f;
        f.setup(c.rate, c.cutoff);
        const iir::BiquadCoefficients& q = f.coefficients();
        const double mine[5] = {q.b0, q.b1, q.b2, q.a1, q.a2};
        // The tolerance is absolute for coefficients up to 1 in size and relative above that, so
        // one near zero is not held to an impossible relative error.
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(mine[k], ref[k], 1e-12 * std::max(1.0, std::fabs(ref[k]))) << k;
        double worst = 0;
        for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(f.filter(x[i]) - ref[5 + i]));
        EXPECT_LT(worst, 1e-9);
    }
}

TEST(IirButterworthLowPass, UnitGainAtZeroAndCutoffAtMinus3dB) {
    // Independent of scipy: the response of the designed section itself.
    for (double r : {0.01, 0.05, 0.25, 0.45}) {
        const iir::BiquadCoefficients q = iir::butterworthLowPass2(1.0, r);
        // At zero frequency z is 1, so the response is just the sums of the coefficients.
        EXPECT_NEAR((q.b0 + q.b1 + q.b2) / (1 + q.a1 + q.a2), 1.0, 1e-12);
        // |H(e^{jw})|^2 at the cutoff is 1/2.
        const double w = 2 * M_PI * r;
        // Each delay of k samples contributes cos(kw) - j sin(kw), which gives the minus signs in
        // the imaginary parts. Comparing squared magnitudes avoids a complex division.
        const double nr = q.b0 + q.b1 * std::cos(w) + q.b2 * std::cos(2 * w);
        const double ni = -q.b1 * std::sin(w) - q.b2 * std::sin(2 * w);
        const double dr = 1 + q.a1 * std::cos(w) + q.a2 * std::cos(2 * w);
        const double di = -q.a1 * std::sin(w) - q.a2 * std::sin(2 * w);
        EXPECT_NEAR((nr * nr + ni * ni) / (dr * dr + di * di), 0.5, 1e-9) << r;
    }
}

TEST(IirButterworthLowPass, RefusesWhatHasNoDesign) {
    struct Case {
        double rate, cutoff;
        bool ok;
    };
    const Case cases[] = {
        {100, -1, false}, {100, 0, false}, {100, NAN, false}, {0, 5, false},  {-100, 5, false},
        {100, 50.01, false}, {100, 50, true}, {100, 49.99, true}, {100, 1e-3, true},
    };
    for (const Case& c : cases) {
        iir::ButterworthLowPass2 f;
        if (c.ok) {
            EXPECT_NO_THROW(f.setup(c.rate, c.cutoff)) << c.rate << " " << c.cutoff;
        } else {
            EXPECT_THROW(f.setup(c.rate, c.cutoff), std::invalid_argument) << c.rate << " " << c.cutoff;
        }
    }
    // Exactly half the rate passes the signal through.
    iir::ButterworthLowPass2 f;
    // The bilinear transform puts half the rate at infinite analog frequency, so a cutoff there
    // leaves every frequency in the pass band. The outputs are compared within 1e-9, not exactly.
    f.setup(50, 25);
    for (int i = 0; i < 1000; ++i) {
        const double x = std::sin(0.3 * i);
        EXPECT_NEAR(f.filter(x), x, 1e-9) << i;
    }
}

TEST(IirButterworthLowPass, ResetClearsStateAndKeepsDesign) {
    iir::ButterworthLowPass2 f;
    f.setup(100, 5);
    std::vector<double> first;
    // The response to a single 1 has not died out after 20 samples, so the filter still holds
    // state when reset() is called.
    for (int i = 0; i < 20; ++i) first.push_back(f.filter(i == 0 ? 1.0 : 0.0));
    f.reset();
    EXPECT_EQ(f.state().w1(), 0.0);
    // Exact equality is fair here: the same coefficients and the same zero state repeat the same
    // arithmetic.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(f.filter(i == 0 ? 1.0 : 0.0), first[i]);
}

} // namespace
