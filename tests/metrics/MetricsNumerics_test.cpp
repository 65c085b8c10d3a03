// Filtering, resampling and differentiation of datasets, checked against
// scipy where it has the same operation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "metrics/cproc.h"

namespace {

// The shell's exit status is 0 only if the interpreter starts and both imports succeed, so a
// missing module counts like a missing Python.
bool havePython() { return std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0; }

// Runs metrics_reference.py with a command and an input text; answers its output numbers.
std::vector<double> reference(const std::string& command, const std::string& input) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files. Within one process the calls reuse the directory one after the other, so this
    // is not for use from several threads.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_metrics_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.txt", out = dir / "out.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // input before the script reads it.
    std::ofstream(in) << input;
    const std::string script = std::string(ORVANTI_TEST_TOOLS) + "/metrics_reference.py";
    std::string cmd = "/usr/bin/python3 '" + script + "' " + command + " ";
    // "coeffs" takes just the output path; the other commands take the input path and then the
    // output path.
    cmd += command == "coeffs" ? "'" + out.string() + "'" : "'" + in.string() + "' '" + out.string() + "'";
    std::vector<double> values;
    // A failing script leaves the vector empty, and a token that does not read as a number ends
    // the loop below early. Neither is reported here: callers must check the size before they
    // index the result.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out);
        double v;
        while (f >> v) values.push_back(v);
    }
    std::filesystem::remove_all(dir);
    return values;
}

// Owns a two-row array, values in row 0 and times in row 1, and frees it on destruction. The
// second constructor takes over an array the library returned, with the length the caller states.
// Copying is deleted because two owners would free the same rows twice.
struct Dataset {
    cprocDataset ds;
    int n;
    explicit Dataset(int n_) : ds(cprocAlloc2D(2, n_)), n(n_) {}
    Dataset(cprocDataset d, int n_) : ds(d), n(n_) {}
    ~Dataset() { cprocFree2D(ds, 2); }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    double* values() const { return ds[0]; }
    double* times() const { return ds[1]; }
};

// A dataset of n values v(t) at t = i / rate.
Dataset* sampled(int n, double rate, const std::function<double(double)>& v) {
    // The caller owns the result; the tests put it in a unique_ptr at once.
    auto* d = new Dataset(n);
    for (int i = 0; i < n; ++i) {
        d->times()[i] = i / rate;
        d->values()[i] = v(i / rate);
    }
    return d;
}

} // namespace

TEST(MetricsFilter, TableEqualsScipysButterworthDesign) {
    // This has to come first: without Python, reference() would return nothing and the size
    // assertion would fail instead.
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    const std::vector<double> rows = reference("coeffs", "");
    // Ten rows of nine numbers: cut-off, rate and the seven coefficients, which is why row r
    // starts at r * 9 and its coefficients at r * 9 + 2.
    ASSERT_EQ(rows.size(), 10u * 9u);
    for (size_t r = 0; r < 10; ++r) {
        const int cutoff = int(rows[r * 9]), rate = int(rows[r * 9 + 1]);
        double ours[7];
        ASSERT_TRUE(cprocLowPassCoefficients(cutoff, rate, ours)) << cutoff;
        // The tolerance of 0.6e-8 is a little more than the 0.5e-8 that rounding to eight decimals
        // can cost.
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(ours[k], rows[r * 9 + 2 + k], 0.6e-8) << "cut-off " << cutoff << " rate " << rate << " k " << k;
    }
    double unused[7];
    EXPECT_FALSE(cprocLowPassCoefficients(5, 120, unused));
}

TEST(MetricsFilter, ForwardsAndBackwardsLikeLfilterStartedSettled) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    // The fixed seed repeats the same noise on each run with the same standard library. The
    // generator is shared by the four combinations, so each of them filters different noise.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 0.05);
    for (int rate : {120, 240}) {
        for (int cutoff : {7, 14}) {
            const int n = 300;
            std::unique_ptr<Dataset> d(sampled(n, rate, [&](double t) { return std::sin(7 * t) + 0.3 * t + noise(rng); }));
            double c[7];
            ASSERT_TRUE(cprocLowPassCoefficients(cutoff, rate, c));
            std::ostringstream in;
            // 17 significant digits carry a double through text unchanged. The stream's default of
            // 6 would bring in errors far above the 1e-9 allowed below.
            in.precision(17);
            in << n << " " << cutoff << " " << rate << "\n";
            // The library's own coefficients go along with the samples, so the reference can
            // filter with the same numbers; how near they are to scipy's design is the previous
            // test's matter.
            for (double v : c) in << v << " ";
            for (int i = 0; i < n; ++i) in << d->values()[i] << "\n";
            const std::vector<double> expected = reference("filter", in.str());
            ASSERT_EQ(expected.size(), size_t(n));
            Dataset out(cprocMotionFilter(n, d->ds, cutoff, "low", rate), n);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(out.values()[i], expected[i], 1e-9) << i;
                EXPECT_EQ(out.times()[i], d->times()[i]);
            }
        }
    }
}

TEST(MetricsFilter, EdgeCasesOfTheMotionFilter) {
    // A constant stays constant: the settled start and the odd reflection.
    std::unique_ptr<Dataset> constant(sampled(50, 120, [](double) { return 3.25; }));
    Dataset flat(cprocMotionFilter(50, constant->ds, 7, "low", 120), 50);
    for (int i = 0; i < 50; ++i) EXPECT_NEAR(flat.values()[i], 3.25, 1e-6) << i;

    // Six values are too few: zeros; seven are filtered.
    std::unique_ptr<Dataset> six(sampled(6, 120, [](double t) { return 1 + t; }));
    // The capture must begin before the call that prints; GetCapturedStderr() then ends it and
    // hands over the text.
    testing::internal::CaptureStderr();
    Dataset zeros(cprocMotionFilter(6, six->ds, 7, "low", 120), 6);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The sample is too short to make a motion filter"),
              std::string::npos);
    // The input runs from 1 upwards, so exact zeros cannot be the samples passed through.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(zeros.values()[i], 0.0);
    std::unique_ptr<Dataset> seven(sampled(7, 120, [](double t) { return 1 + t; }));
    Dataset filtered(cprocMotionFilter(7, seven->ds, 7, "low", 120), 7);
    // The middle sample is 1 + 3 / 120 = 1.025; a result of zeros, as for six values, would miss
    // it by far.
    EXPECT_NEAR(filtered.values()[3], seven->values()[3], 1e-2);

    // A cut-off outside the table, or another filter name, passes the data through.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    std::unique_ptr<Dataset> random(sampled(40, 120, [&](double) { return u(rng); }));
    // Each pair has one thing wrong: cut-off 5 with a valid name, then another name with the valid
    // cut-off 7.
    for (const auto& [cutoff, name] : {std::pair<int, const char*>{5, "low"}, {7, "high"}}) {
        Dataset same(cprocMotionFilter(40, random->ds, cutoff, name, 120), 40);
        for (int i = 0; i < 40; ++i) EXPECT_NEAR(same.values()[i], random->values()[i], 1e-12) << name;
    }

    // Only exactly 240 takes the second column.
    Dataset at200(cprocMotionFilter(40, random->ds, 7, "low", 200), 40);
    Dataset at120(cprocMotionFilter(40, random->ds, 7, "low", 120), 40);
    Dataset at240(cprocMotionFilter(40, random->ds, 7, "low", 240), 40);
    // The two columns must give visibly different results, or the equality of 200 and 120 would
    // not show which column 200 took.
    double differs = 0;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(at200.values()[i], at120.values()[i]);
        differs = std::max(differs, std::fabs(at240.values()[i] - at120.values()[i]));
    }
    EXPECT_GT(differs, 1e-3);
}

TEST(MetricsResampling, GridCountAccumulatesItsSteps) {
    Dataset d(11);
    for (int i = 0; i <= 10; ++i) d.times()[i] = i * 0.1;
    // Ten accumulated steps of 0.1 stay just below 1.0, so an eleventh is added.
    EXPECT_EQ(cprocResampleCount(11, d.ds, 10, 0, 0, 0), 12);
    // The count fits a grid that ends at 0.5, five samples before the last. Five accumulated steps
    // of 0.1 reach 0.5 exactly, so none is added: the start and five steps make 6.
    EXPECT_EQ(cprocResampleCount(11, d.ds, 10, 0, 0, 5), 6);
    EXPECT_EQ(cprocResampleCount(1, d.ds, 10, 0, 0, 0), 1);
}

TEST(MetricsResampling, NaturalSplineEqualsScipy) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    std::mt19937 rng(9);
    // The smallest gap is above 0, so the knot times strictly increase, as a spline needs.
    std::uniform_real_distribution<double> gap(0.005, 0.03), value(-2, 2);
    const int n = 60;
    Dataset knots(n);
    double t = 0.2;
    for (int i = 0; i < n; ++i) {
        knots.times()[i] = t;
        knots.values()[i] = value(rng);
        t += gap(rng);
    }
    // A grid from the first knot, and queries at other times, before and after the knots too.
    const int g = cprocResampleCount(n, knots.ds, 240, 0, 0, 0);
    // With a rate and no query dataset the function lays out its own grid. The count g has to come
    // from cprocResampleCount with the same rate and limits, as it is also the length the wrapper
    // is read with.
    Dataset grid(cprocSplineResample(n, knots.ds, 240, 0, nullptr, 0, 0, g), g);
    Dataset queries(5);
    const double at[5] = {0.1, 0.2, 0.5, knots.times()[n - 1], knots.times()[n - 1] + 0.05};
    for (int i = 0; i < 5; ++i) queries.times()[i] = at[i];
    // Here it is the other way round: rate 0 and a dataset whose times row says where to evaluate.
    Dataset back(cprocSplineResample(n, knots.ds, 0, 5, queries.ds, 0, 0, 0), 5);

    std::ostringstream in;
    in.precision(17);
    in << n << " " << g + 5 << "\n";
    for (int i = 0; i < n; ++i) in << knots.times()[i] << " " << knots.values()[i] << "\n";
    // The grid times go first and the five queries after them, so the answer for query i is at
    // expected[g + i].
    for (int i = 0; i < g; ++i) in << grid.times()[i] << "\n";
    for (int i = 0; i < 5; ++i) in << at[i] << "\n";
    const std::vector<double> expected = reference("spline", in.str());
    ASSERT_EQ(expected.size(), size_t(g + 5));
    EXPECT_NEAR(grid.times()[0], knots.times()[0], 0);
    EXPECT_NEAR(grid.times()[g - 1] - grid.times()[0], (g - 1) / 240.0, 1e-9);
    for (int i = 0; i < g; ++i) EXPECT_NEAR(grid.values()[i], expected[size_t(i)], 1e-9) << i;
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(back.values()[i], expected[size_t(g + i)], 1e-9) << at[i];
}

TEST(MetricsSmoothing, SavitzkyGolayEqualsScipyWithinTheTablesRounding) {
    if (!havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    std::mt19937 rng(4);
    std::normal_distribution<double> noise(0, 0.01);
    // The window goes to the reference only; the library picks its own from the rate, so a wrong
    // choice there shows up as a mismatch.
    const struct {
        double rate;
        int window;
    } cases[] = {{60, 11}, {100, 17}, {120, 17}, {180, 31}, {240, 31}};
    for (const auto& c : cases) {
        const int n = 120;
        std::unique_ptr<Dataset> d(sampled(n, c.rate, [&](double t) { return std::sin(3 * t) + noise(rng); }));
        // Rows 0, 2 and 4 hold the smoothed values and the first and second derivatives; rows 1
        // and 5 are checked to repeat the times. All six rows are the caller's to free.
        double** sg = cprocSavitzkyGolay(n, d->ds, c.rate, 0);
        std::ostringstream in;
        in.precision(17);
        in << n << " " << c.rate << " " << c.window << "\n";
        for (int i = 0; i < n; ++i) in << d->values()[i] << "\n";
        const std::vector<double> expected = reference("savgol", in.str());
        ASSERT_EQ(expected.size(), size_t(3 * n));
        // The weights are printed tables, rounded; the step is single precision.
        double scale1 = 0, scale2 = 0;
        for (int i = 0; i < n; ++i) {
            scale1 = std::max(scale1, std::fabs(expected[size_t(3 * i + 1)]));
            scale2 = std::max(scale2, std::fabs(expected[size_t(3 * i + 2)]));
        }
        // Each derivative divides by the time step once more, so an error in the weights grows
        // with the rate, then with its square. At 240 the fixed parts are 2e-5 * 240 = 0.0048 and
        // 2e-5 * 57600 = 1.152; the scale terms add a share of the largest derivative.
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(sg[0][i], expected[size_t(3 * i)], 1e-5) << c.rate << " " << i;
            EXPECT_NEAR(sg[2][i], expected[size_t(3 * i + 1)], 2e-5 * c.rate + 1e-4 * scale1) << c.rate << " " << i;
            EXPECT_NEAR(sg[4][i], expected[size_t(3 * i + 2)], 2e-5 * c.rate * c.rate + 1e-4 * scale2) << c.rate << " " << i;
            EXPECT_EQ(sg[1][i], d->times()[i]);
            EXPECT_EQ(sg[5][i], d->times()[i]);
        }
        cprocFree2D(sg, 6);
    }
}

TEST(MetricsSmoothing, SavitzkyGolayOfALine) {
    for (double rate : {60.0, 120.0, 180.0}) {
        // Half the window without its centre: 5 of 11, 8 of 17, 15 of 31. From index m to 79 - m
        // the window lies wholly inside the data.
        const int m = rate < 90 ? 5 : (rate < 180 ? 8 : 15);
        std::unique_ptr<Dataset> d(sampled(80, rate, [](double t) { return 2 * t + 1; }));
        double** sg = cprocSavitzkyGolay(80, d->ds, rate, 0);
        for (int i = m; i < 80 - m; ++i) {
            EXPECT_NEAR(sg[0][i], d->values()[i], 1e-5) << rate << " " << i;
            EXPECT_NEAR(sg[2][i], 2.0, 1e-3) << rate << " " << i;
            EXPECT_NEAR(sg[4][i], 0.0, 1e-2 * rate) << rate << " " << i;
        }
        // Nearer the ends the mirror bends the line.
        EXPECT_GT(std::fabs(sg[2][0] - 2.0), 0.1) << rate;
        cprocFree2D(sg, 6);
    }
}

TEST(MetricsDifferentiation, FivePointStencilAndEnds) {
    std::unique_ptr<Dataset> line(sampled(20, 120, [](double t) { return t; }));
    // On a line one-sided differences are exact too, so the ends can be checked along with the
    // middle.
    Dataset slope(cprocDifferentiate(20, line->ds, 120), 20);
    for (int i = 0; i < 20; ++i) EXPECT_NEAR(slope.values()[i], 1.0, 1e-9) << i;
    std::unique_ptr<Dataset> cubic(sampled(20, 120, [](double t) { return t * t * t; }));
    Dataset d3(cprocDifferentiate(20, cubic->ds, 120), 20);
    // A five-point central stencil is exact for a cubic but needs two neighbours on both sides,
    // hence indices 2 to 17.
    for (int i = 2; i < 18; ++i) EXPECT_NEAR(d3.values()[i], 3 * std::pow(i / 120.0, 2), 1e-9) << i;
    std::unique_ptr<Dataset> one(sampled(1, 120, [](double) { return 5.0; }));
    Dataset single(cprocDifferentiate(1, one->ds, 120), 1);
    // A single sample has no neighbour to form a difference with; the answer is 0, not the value
    // 5.
    EXPECT_EQ(single.values()[0], 0.0);
}

TEST(MetricsDifferentiation, LowPassAndDerivativeChainsAtTheFrameTimes) {
    // A slow sine at 100 frames per second through the grid of 120: the chains
    // keep it (14 Hz and 7 Hz are far above 1 Hz) and its derivative.
    const int n = 300;
    std::unique_ptr<Dataset> d(sampled(n, 100, [](double t) { return std::sin(2 * M_PI * t); }));
    Dataset low(cprocLowPass(n, d->ds, 120, 14), n);
    Dataset velocity(cprocDerivative(n, d->ds, 120, 7, 0), n);
    // The second derivative is taken from the velocity already computed, so errors build up: the
    // tolerance is 1.0 on an amplitude of about 39.5, against 0.02 on 6.28 for the velocity.
    Dataset acceleration(cprocDerivative(n, velocity.ds, 120, 7, 7), n);
    // The first and last 20 frames, 0.2 s each, are left out, as filters and differences are less
    // exact near the ends.
    for (int i = 20; i < n - 20; ++i) {
        const double t = i / 100.0;
        // The times must match exactly: results come back at the input's 300 frame times, not on
        // the grid of 120 in between.
        EXPECT_EQ(low.times()[i], d->times()[i]);
        EXPECT_NEAR(low.values()[i], std::sin(2 * M_PI * t), 2e-3) << i;
        EXPECT_NEAR(velocity.values()[i], 2 * M_PI * std::cos(2 * M_PI * t), 2e-2) << i;
        EXPECT_NEAR(acceleration.values()[i], -4 * M_PI * M_PI * std::sin(2 * M_PI * t), 1.0) << i;
    }
}
