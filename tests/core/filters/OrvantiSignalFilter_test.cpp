/*
 * Checks the zero-phase Butterworth filter for scalar signals and its counterpart for sequences of
 * rotation matrices. Where scipy is available, the cases of a test are flattened into one list of
 * numbers, sent to the reference script in a single run and compared in the same order; the size
 * is asserted first because a failed script returns an empty list. The remaining tests need no
 * script and cover constant and very short input, unusable cutoffs with their log messages, and
 * masks that split a signal into separately filtered runs.
 */
#include "core/filters/OrvantiSignalFilter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "../testutil/LogCapture.h"
#include "FilterReference.h"
#include "core/misc/VellimException.h"

namespace {

const char* TOO_HIGH = "Butterworth cutoff frequency is too high";
const char* FAILED = "Butterworth filtering failed. Using unfiltered data.";

// A motion-like signal: slow swing, a step, noise and an offset far from zero.
std::vector<float> motionSignal(int n, unsigned seed) {
    // The fixed seed makes runs repeatable. The exact noise may differ between standard libraries,
    // which does not disturb the scipy comparison because the reference is computed from the same
    // samples.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = 1.3f + 0.4f * std::sin(0.07f * float(i)) + (i > n / 2 ? 0.25f : 0.0f) + noise(rng);
    return x;
}

TEST(ButterworthSignalFilter, MatchesScipyZeroPhaseFilter) {
    if (!filtertest::haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    struct Case {
        float rate, cutoff;
        int n;
    };
    // The last three signals have one, two and three samples, so they consist of little but the
    // filter's start and end.
    const Case cases[] = {{30, 5, 300}, {50, 5, 257}, {60, 5, 600}, {100, 5, 1000}, {120, 5, 1200},
                          {30, 2.5f, 300}, {60, 2.5f, 480}, {100, 2.5f, 1000}, {120, 2.5f, 1200},
                          {100, 5, 1}, {100, 5, 2}, {100, 5, 3}};
    // The list sent to the script starts with the number of cases, followed for each case by rate,
    // cutoff, length and the samples.
    std::vector<double> in = {double(std::size(cases))};
    std::vector<std::vector<float>> signals;
    for (const Case& c : cases) {
        signals.push_back(motionSignal(c.n, unsigned(c.n)));
        in.insert(in.end(), {double(c.rate), double(c.cutoff), double(c.n)});
        in.insert(in.end(), signals.back().begin(), signals.back().end());
    }
    const std::vector<double> ref = filtertest::reference("butterworth", in);
    size_t total = 0;
    for (const Case& c : cases) total += size_t(c.n);
    ASSERT_EQ(ref.size(), total);
    // The reference holds the outputs back to back, so pos advances by the length of each case.
    size_t pos = 0;
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const Case& c = cases[ci];
        SCOPED_TRACE(testing::Message() << c.cutoff << " Hz at " << c.rate << " fps, " << c.n << " samples");
        // A fresh capture per case keeps the message count from carrying over.
        LogCapture log;
        const std::vector<float> out = ButterworthSignalFilter(c.rate, c.cutoff).filter(signals[ci]);
        ASSERT_EQ(out.size(), size_t(c.n));
        // The error is relative, with the reference floored at 1e-3 so that values near zero do
        // not blow it up: a difference of 1e-9 at a reference of 0 counts as 1e-6.
        double worst = 0;
        for (int i = 0; i < c.n; ++i)
            worst = std::max(worst, std::fabs(double(out[size_t(i)]) - ref[pos + size_t(i)]) /
                                        std::max(1e-3, std::fabs(ref[pos + size_t(i)])));
        EXPECT_LE(worst, 1e-6);
        EXPECT_EQ(log.count("Butterworth"), 0) << log.text();
        pos += size_t(c.n);
    }
}

TEST(ButterworthSignalFilter, ConstantEmptyAndSingleSamples) {
    const std::vector<float> still(500, 0.7f);
    // A low-pass filter has unit gain at zero frequency, so a constant passes unchanged apart from
    // what is left of the start-up.
    for (float v : ButterworthSignalFilter(100, 6).filter(still)) EXPECT_NEAR(v, 0.7f, 1e-6f);
    // A low cutoff has not settled after the priming: a small, bounded deviation.
    for (float v : ButterworthSignalFilter(100, 1).filter(still)) EXPECT_NEAR(v, 0.7f, 0.7f * 0.005f);
    EXPECT_TRUE(ButterworthSignalFilter(100, 5).filter({}).empty());
    const std::vector<float> one = ButterworthSignalFilter(100, 5).filter({2.5f});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], 2.5f, 0.01f);
}

TEST(ButterworthSignalFilter, CutoffLimitsAndFailures) {
    struct Case {
        float rate, cutoff;
        int tooHigh, failed;
        bool unchanged; // passes the signal through (up to rounding)
    };
    // The warning needs a cutoff strictly above half the rate: 30 exceeds 25, while 25 does not. A
    // rate of 0 triggers both messages, since 5 exceeds 0 and no filter can be designed
    // afterwards. An ordered comparison with NaN is false, so NaN brings no warning, only the
    // failure.
    const Case cases[] = {
        {50, 30, 1, 0, true},    // reduced to half the rate: the section passes the signal
        {50, 25, 0, 0, true},    // half the rate exactly is used as it is
        {100, 5, 0, 0, false},   // an ordinary cutoff smooths
        {100, -5, 0, 1, true},   // no design for a negative cutoff
        {100, 0, 0, 1, true},    // nor for none
        {0, 5, 1, 1, true},      // nor for a frame rate of zero
        {100, NAN, 0, 1, true},
    };
    const std::vector<float> x = motionSignal(200, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutoff << " Hz at " << c.rate << " fps");
        LogCapture log;
        const std::vector<float> out = ButterworthSignalFilter(c.rate, c.cutoff).filter(x);
        ASSERT_EQ(out.size(), x.size());
        EXPECT_EQ(log.count(TOO_HIGH), c.tooHigh) << log.text();
        EXPECT_EQ(log.count(FAILED), c.failed) << log.text();
        // One sample that moved by more than 1e-3 is enough to count as smoothed, while a
        // pass-through demands that even the largest deviation stays below 1e-5.
        double worst = 0;
        for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - x[i])));
        if (c.unchanged) {
            EXPECT_LT(worst, 1e-5);
        } else {
            EXPECT_GT(worst, 1e-3);
        }
    }
    LogCapture log;
    ButterworthSignalFilter(50, 30).filter(x);
    EXPECT_EQ(log.count("reducing cutoff to 25 = framerate / 2."), 1) << log.text();
}

TEST(ButterworthSignalFilter, MaskFiltersEachValidRunOnItsOwn) {
    const std::vector<float> x = {1.0f, 3.0f, 10.0f, 2.0f, 6.0f, 4.0f, 9.0f};
    const ButterworthSignalFilter f(100, 10);
    // Filters the samples from a up to but not including b as a signal of their own, copied out so
    // that their neighbours have no influence.
    auto alone = [&](size_t a, size_t b) {
        return f.filter(std::vector<float>(x.begin() + std::ptrdiff_t(a), x.begin() + std::ptrdiff_t(b)));
    };
    struct Case {
        std::vector<int32_t> mask;
        std::vector<std::pair<size_t, size_t>> runs;
    };
    // A run of a single sample is left as it is, so the alternating mask changes nothing and the
    // lone last sample of the fourth case stays too. An empty mask means that the whole signal is
    // valid.
    const std::vector<Case> cases = {
        {{1, 1, 0, 1, 1, 1, 0}, {{0, 2}, {3, 6}}},
        {{1, 0, 1, 0, 1, 0, 1}, {}},
        {{0, 0, 0, 0, 0, 0, 0}, {}},
        {{0, 5, -1, 1, 0, 0, 1}, {{1, 4}}}, // any non-zero marks a valid sample
        {{}, {{0, 7}}},
    };
    for (const Case& c : cases) {
        // Starting from the input makes the comparison demand that masked samples come back
        // untouched. Equality is exact, since a run must give the same floats as filtering it
        // alone.
        std::vector<float> expected = x;
        for (auto [a, b] : c.runs) {
            const std::vector<float> r = alone(a, b);
            std::copy(r.begin(), r.end(), expected.begin() + std::ptrdiff_t(a));
        }
        EXPECT_EQ(f.filterWithMask(x, c.mask), expected) << testing::PrintToString(c.mask);
    }
    // A mask that is neither empty nor as long as the signal is refused.
    EXPECT_THROW(f.filterWithMask(x, {1, 1}), VellimException);
}

TEST(RotationFilter, CoefficientsAreScipyButterworth) {
    if (!filtertest::haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    const std::pair<float, float> cases[] = {{30, 5}, {60, 5}, {100, 5}, {120, 2.5f}, {100, 1}, {50, 20}};
    std::vector<double> in = {double(std::size(cases))};
    for (auto [rate, cutoff] : cases) in.insert(in.end(), {double(rate), double(cutoff)});
    const std::vector<double> ref = filtertest::reference("rotcoeff", in);
    // The script returns five numbers per case, in the order of the array mine below.
    ASSERT_EQ(ref.size(), 5 * std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const RotationFilterCoefficients c(cases[k].first, cases[k].second);
        EXPECT_EQ(c.sampleRate, cases[k].first);
        EXPECT_EQ(c.cutoff, cases[k].second);
        const float mine[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
        // The tolerance is absolute for coefficients up to 1 in size and relative above that.
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(mine[i], ref[5 * k + size_t(i)], 2e-7 * std::max(1.0, std::fabs(ref[5 * k + size_t(i)])))
            << cases[k].second << " Hz at " << cases[k].first << ", coefficient " << i;
    }
}

// Rotations about one fixed axis commute and their angles add, so filtering them has to give the
// rotation by the filtered angle. That makes a scalar reference usable here.
TEST(RotationFilter, RotationsAboutOneAxisFilterLikeTheirAngle) {
    if (!filtertest::haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    const Eigen::Vector3f axis = Eigen::Vector3f(0.3f, -0.5f, 0.8f).normalized();
    const int n = 240;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<float> angles(static_cast<size_t>(n));
    // Winds past pi: the filter must follow the small steps, not the wrapped angle.
    for (int i = 0; i < n; ++i) angles[size_t(i)] = 2.6f + 0.9f * std::sin(0.04f * float(i)) + noise(rng);
    const std::pair<float, float> cases[] = {{100, 5}, {60, 2.5f}};
    std::vector<double> in = {double(std::size(cases))};
    for (auto [rate, cutoff] : cases) {
        in.insert(in.end(), {double(rate), double(cutoff), double(n)});
        in.insert(in.end(), angles.begin(), angles.end());
    }
    const std::vector<double> ref = filtertest::reference("angle", in);
    ASSERT_EQ(ref.size(), size_t(n) * std::size(cases));
    std::vector<Eigen::Matrix3f> rotations;
    for (float a : angles) rotations.push_back(Eigen::AngleAxisf(a, axis).toRotationMatrix());
    for (size_t k = 0; k < std::size(cases); ++k) {
        const RotationFilterCoefficients c(cases[k].first, cases[k].second);
        const std::vector<Eigen::Matrix3f> out = filterRotationSignal(c, rotations);
        ASSERT_EQ(out.size(), size_t(n));
        for (int i = 0; i < n; ++i) {
            // Comparing matrices instead of angles avoids the ambiguity of a full turn.
            const Eigen::Matrix3f expected = Eigen::AngleAxisf(float(ref[k * size_t(n) + size_t(i)]), axis).toRotationMatrix();
            EXPECT_LT((out[size_t(i)] - expected).cwiseAbs().maxCoeff(), 2e-5f) << "frame " << i;
        }
    }
}

TEST(RotationFilter, ShortAndStillSequencesStay) {
    const RotationFilterCoefficients c(100, 5);
    const Eigen::Matrix3f a = Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitY()).toRotationMatrix();
    const Eigen::Matrix3f b = Eigen::AngleAxisf(-1.2f, Eigen::Vector3f::UnitX()).toRotationMatrix();
    // Sequences of up to two rotations come back exactly, without even rounding.
    for (const std::vector<Eigen::Matrix3f>& seq :
         {std::vector<Eigen::Matrix3f>{}, std::vector<Eigen::Matrix3f>{a}, std::vector<Eigen::Matrix3f>{a, b}}) {
        const std::vector<Eigen::Matrix3f> out = filterRotationSignal(c, seq);
        ASSERT_EQ(out.size(), seq.size());
        for (size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(out[i], seq[i]);
    }
    // Equal neighbours have no relative rotation between them, so nothing may drift over the 50
    // frames.
    const std::vector<Eigen::Matrix3f> still(50, a);
    for (const Eigen::Matrix3f& r : filterRotationSignal(c, still)) EXPECT_LT((r - a).cwiseAbs().maxCoeff(), 1e-6f);
}

} // namespace
