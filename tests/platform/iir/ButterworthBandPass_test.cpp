// The band-pass design of chart curves: refusals, section counts and the
// magnitude response against the analog Butterworth formula at prewarped
// frequencies (the chart tests compare filtered series with scipy).
#include "platform/iir/ButterworthBandPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

namespace {

// Multiplies the responses of the sections, since a cascade's response is the product of its
// parts, each evaluated at z on the unit circle. The feedback terms are added in the denominator
// and its leading 1 is implied, so a1 and a2 must keep that sign convention.
double magnitude(const iir::ButterworthBandPass& f, double hz, double rate) {
    const std::complex<double> z = std::polar(1.0, 2 * M_PI * hz / rate);
    std::complex<double> h = 1.0;
    for (const iir::BiquadCoefficients& c : f.sections())
        h *= (c.b0 + c.b1 / z + c.b2 / (z * z)) / (1.0 + c.a1 / z + c.a2 / (z * z));
    return std::abs(h);
}

// Analog frequency in rad/s that the bilinear transform maps to hz: 10 Hz at a rate of 100 gives
// 200 * tan(0.314) = 64.98 instead of 62.83. It grows without bound towards half the rate, so hz
// must stay below that.
double warped(double hz, double rate) { return 2 * rate * std::tan(M_PI * hz / rate); }

} // namespace

// Zero as the low edge and a high edge at or above half the rate are each fine alone, giving a
// low-pass or a high-pass. Together, as in 0 to 50 at rate 100, they leave no edge to design.
TEST(ButterworthBandPass, RefusesWhatHasNoDesign) {
    iir::ButterworthBandPass f;
    struct Case {
        int order;
        double rate, low, high;
    } refused[] = {{0, 100, 2, 10},   {11, 100, 2, 10},  {4, NAN, 2, 10},  {4, 0, 2, 10},
                   {4, 100, -1, 10},  {4, 100, 2, INFINITY}, {4, 100, 10, 2}, {4, 100, 5, 5},
                   {4, 100, 50, 60},  {4, 100, 0, 50}};
    for (const Case& c : refused)
        EXPECT_THROW(f.setup(c.order, c.rate, c.low, c.high), std::invalid_argument)
            << c.order << " " << c.rate << " " << c.low << " " << c.high;
}

TEST(ButterworthBandPass, MagnitudeFollowsTheButterworthFormula) {
    for (int n = 1; n <= 10; ++n) {
        for (double rate : {30.0, 100.0, 240.0}) {
            const double lo = 0.5, hi = 6.0;
            iir::ButterworthBandPass f;
            f.setup(n, rate, lo, hi);
            // A band-pass of order n has 2n poles, two to a section, hence n sections. The
            // low-pass below has n poles, so order 5 takes 3 sections.
            ASSERT_EQ(f.sections().size(), static_cast<size_t>(n));
            const double w1 = warped(lo, rate), w2 = warped(hi, rate), bw = w2 - w1, w0 = std::sqrt(w1 * w2);
            for (double hz : {0.2, 0.5, 1.0, 1.7, 3.0, 6.0, 9.0, 14.0}) {
                if (hz >= rate / 2) continue;
                const double w = warped(hz, rate);
                // The band-pass variable is -1 at the low edge, 0 at the geometric centre w0 and 1
                // at the high edge. The even power drops the sign, so both edges expect 0.7071 at
                // every order.
                const double x = (w * w - w0 * w0) / (w * bw);
                const double expected = 1.0 / std::sqrt(1.0 + std::pow(x, 2 * n));
                EXPECT_NEAR(magnitude(f, hz, rate), expected, 1e-9) << n << " " << rate << " " << hz;
            }
        }
        // Low-pass and high-pass edges.
        iir::ButterworthBandPass low, high;
        low.setup(n, 100, 0, 10);
        high.setup(n, 100, 10, 60);
        EXPECT_EQ(low.sections().size(), static_cast<size_t>((n + 1) / 2));
        for (double hz : {1.0, 10.0, 20.0, 40.0}) {
            // At 20 Hz the ratio is tan(36°) / tan(18°) = 2.236, so order 1 expects 0.408 from the
            // low-pass and 0.913 from the high-pass.
            const double r = warped(hz, 100) / warped(10, 100);
            EXPECT_NEAR(magnitude(low, hz, 100), 1.0 / std::sqrt(1.0 + std::pow(r, 2 * n)), 1e-9) << n << " " << hz;
            EXPECT_NEAR(magnitude(high, hz, 100), 1.0 / std::sqrt(1.0 + std::pow(1.0 / r, 2 * n)), 1e-9)
                << n << " " << hz;
        }
    }
}

TEST(ButterworthBandPass, FiltersFromRestEveryTime) {
    iir::ButterworthBandPass f;
    f.setup(4, 100, 2, 10);
    std::vector<double> a(300, 1.0), b(300, 1.0);
    a[0] = 5;
    b[0] = 5;
    f.filterInPlace(a.data(), a.size());
    // No reset() between the two calls: the series call itself has to start from rest, or b would
    // begin with what a left behind.
    f.filterInPlace(b.data(), b.size());
    EXPECT_EQ(a, b);
    std::vector<float> c(300, 1.0f);
    c[0] = 5;
    f.filterInPlace(c.data(), c.size());
    for (size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], a[i], 1e-6) << i;
}

TEST(ButterworthBandPass, SeriesFilterEqualsTheSampleBySampleCascadeToTheBit) {
    // Every order the chart offers, as band, low-pass and high-pass.
    const struct {
        double low, high;
    } bands[] = {{2, 10}, {0, 10}, {5, 50}};
    std::vector<double> input(2000);
    // The cosine's phase step grows with i and passes pi near i = 143, so the input sweeps all
    // frequencies up to half the rate.
    for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.37 * double(i)) + 0.25 * std::cos(0.011 * double(i) * i);
    for (int order = 1; order <= iir::ButterworthBandPass::MAX_ORDER; ++order)
        for (const auto& band : bands) {
            iir::ButterworthBandPass f;
            f.setup(order, 100, band.low, band.high);
            std::vector<double> series = input, single(input.size());
            f.filterInPlace(series.data(), series.size());
            f.reset();
            for (size_t i = 0; i < input.size(); ++i) single[i] = f.filter(input[i]);
            EXPECT_EQ(series, single) << "order " << order << " band " << band.low << "-" << band.high;
            std::vector<float> narrow(input.begin(), input.end()), narrowSingle(input.size());
            // The loop above left its state in f, which must not leak into this series.
            f.filterInPlace(narrow.data(), narrow.size());
            f.reset();
            for (size_t i = 0; i < input.size(); ++i) narrowSingle[i] = float(f.filter(float(input[i])));
            EXPECT_EQ(narrow, narrowSingle) << "order " << order;
        }
}
