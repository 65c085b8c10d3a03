// Curve filter kinds against scipy and OpenCV's Python bindings, the parameter
// corrections, and the filter chains of a curve.
#include "common/chart/Curve.h"
#include "common/chart/CurveFilter.h"

#include "ChartTestUtil.h"

#include <cmath>
#include <random>

using charttest::LogCapture;

namespace {

std::vector<float> noisySines(size_t n, float rate, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        v[i] = static_cast<float>(std::sin(2 * M_PI * 1.3 * t) + 0.6 * std::sin(2 * M_PI * 4.1 * t) +
                                  0.4 * std::sin(2 * M_PI * 25.0 * t) + 0.2) +
               noise(rng);
    }
    return v;
}

std::string joined(const std::vector<float>& v) {
    std::ostringstream s;
    s.precision(9);
    for (float x : v) s << x << ' ';
    return s.str();
}

// Runs the reference script over the cases and returns one row per case.
std::vector<std::vector<double>> reference(const std::string& input) {
    charttest::TempDir dir;
    charttest::writeFile(dir.file("in.txt"), input);
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/curve_filters_reference.py' '" +
                            dir.file("in.txt") + "' '" + dir.file("out.txt") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream lines(charttest::readFile(dir.file("out.txt")));
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream vs(line);
        std::vector<double> row;
        double x;
        while (vs >> x) row.push_back(x);
        rows.push_back(row);
    }
    return rows;
}

CurveFilter filterOf(int kind, std::vector<float> params) { return CurveFilter(kind, std::move(params)); }

} // namespace

TEST(CurveFilters, ButterworthKindsMatchScipy) {
    if (!charttest::havePython("numpy, scipy, cv2")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy, scipy and cv2 is missing";
    struct Band {
        float low, high, rate;
    };
    std::vector<Band> bands;
    for (float rate : {30.0f, 100.0f, 240.0f}) {
        bands.push_back({0.5f, 6.0f, rate});
        bands.push_back({2.0f, 10.0f, rate});
    }
    bands.push_back({20.0f, 40.0f, 100.0f});
    bands.push_back({20.0f, 40.0f, 240.0f});
    bands.push_back({0.0f, 10.0f, 100.0f});  // low-pass at the high cut
    bands.push_back({2.0f, 60.0f, 100.0f});  // high-pass at the low cut
    bands.push_back({2.0f, 50.0f, 100.0f});  // high cut exactly at half the rate
    struct Case {
        int order;
        Band band;
        bool twice;
        std::vector<float> input, ours;
    };
    std::vector<Case> cases;
    std::string input;
    unsigned seed = 1;
    for (const Band& b : bands)
        for (int order = 1; order <= 10; ++order)
            for (bool twice : {false, true}) {
                Case c{order, b, twice, noisySines(700, b.rate, seed++), {}};
                CurveFilter f = filterOf(twice ? FilterDoubleButterworth : FilterButterworth,
                                         {float(order), b.low, b.high, b.rate});
                ASSERT_TRUE(f.apply(c.input));
                c.ours = f.filtered;
                input += "bw " + std::to_string(order) + " " + std::to_string(b.low) + " " + std::to_string(b.high) +
                         " " + std::to_string(b.rate) + " " + (twice ? "1" : "0") + "\n" + joined(c.input) + "\n";
                cases.push_back(std::move(c));
            }
    const auto rows = reference(input);
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(rows[i].size(), c.ours.size());
        double peak = 0, worst = 0;
        for (size_t k = 0; k < c.ours.size(); ++k) {
            peak = std::max(peak, std::fabs(rows[i][k]));
            worst = std::max(worst, std::fabs(c.ours[k] - rows[i][k]));
        }
        EXPECT_LE(worst, 1e-6 * peak) << "order " << c.order << " band " << c.band.low << ".." << c.band.high
                                      << " Hz at " << c.band.rate << (c.twice ? " double" : " single");
    }
}

TEST(CurveFilters, ButterworthRefusalsLeaveValuesAndCountAsApplied) {
    struct Case {
        float order, low, high, rate;
        const char* note;
    } cases[] = {
        {0, 2, 10, 100, "order must be from 1 to 10"},
        {11, 2, 10, 100, "order must be from 1 to 10"},
        {-3, 2, 10, 100, "order must be from 1 to 10"},
        {4, 20, 40, 30, "refused"},  // the band lies past half the rate
        {4, 15, 40, 30, "refused"},  // the low cut at half the rate
        {4, 10, 2, 100, "refused"},  // low above high
        {4, 5, 5, 100, "refused"},   // an empty band
        {4, 0, 60, 100, "refused"},  // every frequency
        {4, 2, 10, 0, "refused"},    // no sample rate
    };
    const std::vector<float> input = noisySines(200, 100, 7);
    for (const Case& c : cases) {
        for (int kind : {FilterButterworth, FilterDoubleButterworth}) {
            LogCapture log;
            CurveFilter f = filterOf(kind, {c.order, c.low, c.high, c.rate});
            EXPECT_TRUE(f.apply(input));
            EXPECT_TRUE(f.applied);
            EXPECT_EQ(f.filtered, input) << c.order << " " << c.low << ".." << c.high << " at " << c.rate;
            EXPECT_TRUE(log.contains(c.note)) << log.all();
            EXPECT_TRUE(log.contains("Curve filter: 'Butterworth'")) << log.all();
        }
    }
}

TEST(CurveFilters, DoubleButterworthHasNoLagOnAnInBandSine) {
    const float rate = 100;
    std::vector<float> sine(1000);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2 * M_PI * 5.0 * i / rate));
    auto lagOf = [&](const std::vector<float>& y) {
        int best = 0;
        double bestCorr = -1e300;
        for (int lag = -10; lag <= 10; ++lag) {
            double corr = 0;
            for (size_t i = 300; i < 700; ++i) corr += sine[i] * y[static_cast<size_t>(static_cast<int>(i) + lag)];
            if (corr > bestCorr) bestCorr = corr, best = lag;
        }
        return best;
    };
    CurveFilter once = filterOf(FilterButterworth, {4, 2, 10, rate});
    CurveFilter twice = filterOf(FilterDoubleButterworth, {4, 2, 10, rate});
    once.apply(sine);
    twice.apply(sine);
    EXPECT_EQ(lagOf(twice.filtered), 0);
    EXPECT_NE(lagOf(once.filtered), 0);
    // In time order: the middle follows the input closely.
    for (size_t i = 300; i < 700; ++i) EXPECT_NEAR(twice.filtered[i], sine[i], 0.05) << i;
}

TEST(CurveFilters, BandPassIsCentredBetweenTheCuts) {
    // The panel's default (order 4, 2..10 Hz): a 5 Hz sine passes, 0.5 Hz and
    // 25 Hz are stopped; with the centre at the low cut 0.5 Hz would pass.
    const float rate = 100;
    auto gain = [&](double hz) {
        std::vector<float> s(4000);
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
        CurveFilter f = filterOf(FilterButterworth, {4, 2, 10, rate});
        f.apply(s);
        // Amplitude from the steady state's mean square (a sampled peak can
        // miss the crest).
        double ms = 0;
        for (size_t i = 2000; i < s.size(); ++i) ms += double(f.filtered[i]) * f.filtered[i];
        return std::sqrt(2.0 * ms / double(s.size() - 2000));
    };
    EXPECT_NEAR(gain(5.0), 1.0, 0.02);
    EXPECT_NEAR(gain(2.0), std::sqrt(0.5), 0.02);
    EXPECT_NEAR(gain(10.0), std::sqrt(0.5), 0.02);
    EXPECT_LT(gain(0.5), 0.01);
    EXPECT_LT(gain(25.0), 0.01);
}

TEST(CurveFilters, OpenCvKindsMatchCv2) {
    if (!charttest::havePython("numpy, scipy, cv2")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy, scipy and cv2 is missing";
    struct Case {
        int kind;
        const char* name;
        std::vector<float> params;
    } cases[] = {
        {FilterBilateral, "bilateral", {5, 2, 3, 0}},
        {FilterBilateral, "bilateral", {9, 0.5f, 4, 0}},
        {FilterGaussianBlur, "gaussian", {5, 1.5f, 0, 0}},
        {FilterGaussianBlur, "gaussian", {9, 0, 0, 0}},
        {FilterBlur, "blur", {4, 0, 0, 0}},
        {FilterBlur, "blur", {7, 0, 0, 0}},
        {FilterMedianBlur, "median", {3, 0, 0, 0}},
        {FilterMedianBlur, "median", {5, 0, 0, 0}},
    };
    const std::vector<float> input = noisySines(300, 100, 3);
    std::string text;
    std::vector<std::vector<float>> ours;
    for (const Case& c : cases) {
        CurveFilter f = filterOf(c.kind, c.params);
        ASSERT_TRUE(f.apply(input));
        ours.push_back(f.filtered);
        text += std::string("cv ") + c.name + " " + std::to_string(c.params[0]) + " " + std::to_string(c.params[1]) +
                " " + std::to_string(c.params[2]) + "\n" + joined(input) + "\n";
    }
    const auto rows = reference(text);
    ASSERT_EQ(rows.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(rows[i].size(), ours[i].size()) << cases[i].name;
        for (size_t k = 0; k < ours[i].size(); ++k)
            ASSERT_NEAR(ours[i][k], rows[i][k], 1e-5) << cases[i].name << " sample " << k;
    }
}

TEST(CurveFilters, KernelSizesAreCorrectedWithANote) {
    struct Case {
        int kind;
        float size, corrected;
        const char* note;
    } cases[] = {
        {FilterGaussianBlur, 4, 5, "Curve filter: 'Gaussian Blur' ksize should be odd, new ksize value: 5"},
        {FilterGaussianBlur, 3, 3, nullptr},
        {FilterMedianBlur, 4, 5, "Curve filter: 'Median Blur' ksize either 3 or 5, new ksize value: 5"},
        {FilterMedianBlur, 2, 3, "Curve filter: 'Median Blur' ksize either 3 or 5, new ksize value: 3"},
        {FilterMedianBlur, 7, 5, "Curve filter: 'Median Blur' ksize either 3 or 5, new ksize value: 5"},
        {FilterMedianBlur, 5, 5, nullptr},
        {FilterBlur, 0, 1, "Curve filter: 'Blur' ksize should be odd, new ksize value: 1"},
        {FilterBlur, 2, 2, nullptr},
    };
    const std::vector<float> input = noisySines(50, 100, 5);
    for (const Case& c : cases) {
        LogCapture log;
        CurveFilter f = filterOf(c.kind, {c.size, 1, 0, 0});
        EXPECT_TRUE(f.apply(input));
        EXPECT_EQ(f.params[0], c.corrected) << curveFilterTypeName(c.kind) << " " << c.size;
        if (c.note) EXPECT_TRUE(log.contains(c.note)) << log.all();
        else EXPECT_EQ(log.count(), 0u) << log.all();
    }
}

TEST(CurveFilters, RootMeanSquareLooksForward) {
    std::vector<float> in(10);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) - 4.0f;
    CurveFilter f = filterOf(FilterRootMeanSquare, {3, 0, 0, 0});
    ASSERT_TRUE(f.apply(in));
    for (size_t i = 0; i < 7; ++i) {
        const double ms = (in[i] * in[i] + in[i + 1] * in[i + 1] + in[i + 2] * in[i + 2]) / 3.0;
        EXPECT_NEAR(f.filtered[i], std::sqrt(ms), 1e-5) << i;
    }
    for (size_t i = 7; i < 10; ++i) EXPECT_EQ(f.filtered[i], in[i]) << i;
    CurveFilter wide = filterOf(FilterRootMeanSquare, {12, 0, 0, 0});
    ASSERT_TRUE(wide.apply(in));
    EXPECT_EQ(wide.filtered, in);
}

TEST(CurveFilters, ArithmeticKindsAndUnknownKinds) {
    const std::vector<float> in = {1.0f, -2.0f, 0.5f};
    struct Case {
        int kind;
        std::vector<float> params, expected;
    } cases[] = {
        {FilterMultiplySingle, {3, 0, 0, 0}, {3.0f, -6.0f, 1.5f}},
        {FilterAddSingle, {2, 0, 0, 0}, {3.0f, 0.0f, 2.5f}},
        {FilterMultiplyAddSingle, {2, 1, 0, 0}, {3.0f, -3.0f, 2.0f}},
        {11, {2, 1, 0, 0}, in},
        {-1, {2, 1, 0, 0}, in},
    };
    for (const Case& c : cases) {
        CurveFilter f = filterOf(c.kind, c.params);
        EXPECT_TRUE(f.apply(in));
        EXPECT_EQ(f.filtered, c.expected) << c.kind;
    }
    LogCapture log;
    for (int kind = 0; kind <= 10; ++kind) {
        CurveFilter f = filterOf(kind, {3, 1, 1, 100});
        EXPECT_TRUE(f.apply({}));
        EXPECT_TRUE(f.filtered.empty());
    }
    EXPECT_EQ(log.count(), 0u) << log.all();
}

TEST(CurveFilters, PolygonKeepsSamplesInsideTheContour) {
    // Corners of the unit square in the plane the weights leave.
    auto square = [](int dropped) {
        std::vector<ChartPoint3> c;
        for (auto uv : {std::pair<float, float>{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
            ChartPoint3 p{{9, 9, 9}};
            const int u = dropped == 0 ? 1 : 0, v = dropped == 2 ? 1 : 2;
            p[u] = uv.first;
            p[v] = uv.second;
            c.push_back(p);
        }
        return c;
    };
    struct Case {
        std::vector<float> weights;
        int dropped; // axis index the weights drop
    } cases[] = {{{0, 1, 0}, 1}, {{1, 1, 0}, 1}, {{1, 0, 1}, 0}, {{0, 0, 1}, 2}, {{1, 1, 1}, 1}};
    for (const Case& c : cases) {
        // Point 0 inside, 1 outside, 2 on the edge; 3 has no point.
        std::vector<ChartPoint3> pts(3, ChartPoint3{{50, 50, 50}});
        const int u = c.dropped == 0 ? 1 : 0, v = c.dropped == 2 ? 1 : 2;
        pts[0][u] = 0.5f, pts[0][v] = 0.5f;
        pts[1][u] = 1.5f, pts[1][v] = 0.5f;
        pts[2][u] = 1.0f, pts[2][v] = 0.5f;
        CurveFilter f = filterOf(FilterPolygon, c.weights);
        f.points3Da = pts;
        f.points3Db = square(c.dropped);
        ASSERT_TRUE(f.apply({1, 2, 3, 4}));
        EXPECT_EQ(f.filtered, (std::vector<float>{1, 0, 3, 4})) << c.weights[0] << c.weights[1] << c.weights[2];
    }
    LogCapture log;
    CurveFilter two = filterOf(FilterPolygon, {0, 1, 0});
    two.points3Da.assign(2, ChartPoint3{{5, 5, 5}});
    two.points3Db.assign(2, ChartPoint3{{0, 0, 0}});
    EXPECT_TRUE(two.apply({1, 2}));
    EXPECT_EQ(two.filtered, (std::vector<float>{1, 2}));
    EXPECT_TRUE(log.contains("Curve filter: polygon must contain at least 3 points!"));
    std::vector<float> out = {1, 2};
    EXPECT_FALSE(polygonFilter({1, 2}, out, {}, square(1), 3, 0));
    EXPECT_TRUE(log.contains("Curve filter: polygon didn't received a valid axis to exclude as a parameter!"));
}

TEST(CurveFilters, EqualityComparesTheParametersOfTheKind) {
    struct Case {
        CurveFilter a, b;
        bool equal;
    } cases[] = {
        {filterOf(FilterMultiplySingle, {2, 1}), filterOf(FilterMultiplySingle, {2, 5}), true},
        {filterOf(FilterMultiplySingle, {2, 1}), filterOf(FilterAddSingle, {2, 1}), false},
        {filterOf(FilterMultiplyAddSingle, {2, 1, 7}), filterOf(FilterMultiplyAddSingle, {2, 1, 8}), true},
        {filterOf(FilterMultiplyAddSingle, {2, 1}), filterOf(FilterMultiplyAddSingle, {2, 3}), false},
        {filterOf(FilterButterworth, {4, 2, 10, 100}), filterOf(FilterButterworth, {4, 2, 10, 60}), false},
        {filterOf(FilterButterworth, {4, 2, 10, 100}), filterOf(FilterButterworth, {4, 2, 10, 100}), true},
        {filterOf(FilterMultiplySingle, {NAN}), filterOf(FilterMultiplySingle, {NAN}), false},
        {filterOf(12, {1}), filterOf(12, {2}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.filterType;
    CurveFilter p = filterOf(FilterPolygon, {0, 1, 0}), q = p;
    p.points3Db = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}};
    q.points3Db = p.points3Db;
    q.points3Da = {{{5, 5, 5}}}; // the curve's points do not count
    EXPECT_TRUE(p == q);
    q.points3Db[2][1] = 2;
    EXPECT_FALSE(p == q);
}

namespace {
std::vector<float> byHand(const std::vector<float>& in, const std::vector<CurveFilter>& chain) {
    std::vector<float> v = in;
    for (CurveFilter f : chain) {
        f.apply(v);
        v = f.filtered;
    }
    return v;
}
} // namespace

TEST(CurveFilters, ChainsEqualTheFiltersComposedByHand) {
    Curve curve(CurveJoint, 3, 0, ChartColor(1, 2, 3), "knee");
    curve.frameRate = 100;
    curve.values = noisySines(300, 100, 11);
    const CurveFilter gauss = filterOf(FilterGaussianBlur, {5, 1.5f, 0, 0});
    const CurveFilter scale = filterOf(FilterMultiplyAddSingle, {2, 1, 0, 0});
    const CurveFilter band = filterOf(FilterButterworth, {4, 2, 10, 0});
    CurveFilter bandAtRate = band;
    bandAtRate.params[3] = 100;
    const CurveFilter rms = filterOf(FilterRootMeanSquare, {4, 0, 0, 0});

    curve.periodLength[0] = 42;
    EXPECT_TRUE(curve.applyFilter(scale, nullptr, true));
    EXPECT_EQ(curve.periodLength[0], 0u);
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {scale}));
    // A pre filter re-runs the post filter on its output.
    EXPECT_TRUE(curve.applyFilter(band, nullptr, false));
    EXPECT_EQ(curve.preFilterResults[0].params[3], 100.0f);
    EXPECT_EQ(curve.filteredValues(-1), byHand(curve.values, {bandAtRate}));
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {bandAtRate, scale}));
    EXPECT_TRUE(curve.applyFilter(gauss, nullptr, false));
    EXPECT_EQ(curve.filteredValues(0), byHand(curve.values, {bandAtRate}));
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {bandAtRate, gauss, scale}));
    EXPECT_TRUE(curve.applyFilter(rms, nullptr, true));
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {bandAtRate, gauss, scale, rms}));

    // Replacing past the end changes nothing, not even the periods.
    curve.periodLength[1] = 7;
    EXPECT_TRUE(curve.replaceFilter(5, rms, nullptr, true));
    EXPECT_TRUE(curve.replaceFilter(2, rms, nullptr, false));
    EXPECT_EQ(curve.periodLength[1], 7u);
    EXPECT_EQ(curve.preFilterResults.size(), 2u);
    // Replacing the first pre filter re-runs the rest.
    EXPECT_TRUE(curve.replaceFilter(0, scale, nullptr, false));
    EXPECT_EQ(curve.periodLength[1], 0u);
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {scale, gauss, scale, rms}));
    EXPECT_TRUE(curve.removeFilter(0, true));
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {scale, gauss, rms}));
    EXPECT_TRUE(curve.removeFilter(0, false));
    EXPECT_TRUE(curve.removeFilter(0, false));
    // Without pre filters the post filter reads the raw values again.
    EXPECT_EQ(curve.filteredValues(-1), curve.values);
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {rms}));
    EXPECT_TRUE(curve.removeFilter(3, false));
    EXPECT_TRUE(curve.reapplyFilters());
    EXPECT_EQ(curve.displayValues(), byHand(curve.values, {rms}));
}

TEST(CurveFilters, PolygonNeedsTheCurvesPoints) {
    Curve curve(CurveJoint, 3, 0, ChartColor(), "hip");
    curve.values = {1, 2, 3};
    LogCapture log;
    CurveFilter poly = filterOf(FilterPolygon, {0, 1, 0});
    poly.points3Db = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 0, 1}}, {{0, 0, 1}}};
    EXPECT_FALSE(curve.applyFilter(poly, nullptr, false));
    EXPECT_TRUE(curve.preFilterResults.empty());
    EXPECT_TRUE(log.contains("Chart: Could not apply filter 'Polygon' to curve 'hip' with no corresponding 3D points"));
    const std::vector<ChartPoint3> points = {{{0.5f, 0, 0.5f}}, {{3, 0, 3}}, {{0.2f, 0, 0.2f}}};
    EXPECT_TRUE(curve.applyFilter(poly, &points, false));
    EXPECT_EQ(curve.filteredValues(-1), (std::vector<float>{1, 0, 3}));
}

namespace {
// A filter a curve runs: the chain position (pre or post) and the filter.
struct Stage {
    bool post;
    CurveFilter filter;
};

// A polygon takes the curve's points as the curve applies it.
void applyStage(Curve& curve, const Stage& s) {
    curve.applyFilter(s.filter, s.filter.filterType == FilterPolygon ? &s.filter.points3Da : nullptr, s.post);
}

// The polygon over the first `points` samples: a square in the x-z plane
// that the points leave and enter.
CurveFilter squarePolygon(size_t points) {
    CurveFilter f = filterOf(FilterPolygon, {0, 1, 0});
    f.points3Db = {{{-1, 0, -1}}, {{1, 0, -1}}, {{1, 0, 1}}, {{-1, 0, 1}}};
    for (size_t i = 0; i < points; ++i) {
        const float a = static_cast<float>(i) * 0.37f;
        f.points3Da.push_back({{1.6f * std::sin(a), 5.0f, 1.2f * std::cos(a * 0.7f)}});
    }
    return f;
}
} // namespace

// A live curve receives its values a few at a time and brings its filters up
// to date after each delivery, computing only what the new values change.
// Whatever each kind does with that, the outputs must be those of a rerun of
// every filter over the whole series, to the bit.
TEST(CurveFilters, AppendedValuesGiveWhatARerunOverTheWholeSeriesGives) {
    const std::vector<float> series = noisySines(700, 250, 5);
    struct Case {
        const char* name;
        std::vector<Stage> chain;
    } cases[] = {
        {"butterworth", {{false, filterOf(FilterButterworth, {4, 2, 40, 0})}}},
        {"butterworth low-pass", {{false, filterOf(FilterButterworth, {2, 0, 30, 0})}}},
        {"butterworth refused band", {{false, filterOf(FilterButterworth, {4, 50, 20, 0})}}},
        {"butterworth bad order", {{false, filterOf(FilterButterworth, {12, 2, 40, 0})}}},
        {"rms 4", {{false, filterOf(FilterRootMeanSquare, {4, 0, 0, 0})}}},
        {"rms 1", {{true, filterOf(FilterRootMeanSquare, {1, 0, 0, 0})}}},
        {"rms 4.5", {{true, filterOf(FilterRootMeanSquare, {4.5f, 0, 0, 0})}}},
        {"rms wider than the start", {{false, filterOf(FilterRootMeanSquare, {90, 0, 0, 0})}}},
        {"rms 0", {{false, filterOf(FilterRootMeanSquare, {0, 0, 0, 0})}}},
        {"rms NaN", {{false, filterOf(FilterRootMeanSquare, {std::nanf(""), 0, 0, 0})}}},
        {"arithmetic and unknown",
         {{false, filterOf(FilterMultiplySingle, {1.7f, 0, 0, 0})},
          {false, filterOf(FilterAddSingle, {-0.3f, 0, 0, 0})},
          {true, filterOf(FilterMultiplyAddSingle, {0.9f, 0.25f, 0, 0})},
          {true, filterOf(14, {2, 1, 0, 0})}}},
        {"polygon shorter than the values", {{false, squarePolygon(450)}}},
        {"polygon of two corners", {{false, [] {
                                         CurveFilter f = squarePolygon(100);
                                         f.points3Db.resize(2);
                                         return f;
                                     }()}}},
        {"whole-series kinds between incremental ones",
         {{false, filterOf(FilterButterworth, {3, 1, 60, 0})},
          {false, filterOf(FilterGaussianBlur, {5, 1.5f, 0, 0})},
          {false, filterOf(FilterButterworth, {2, 0, 20, 0})},
          {true, filterOf(FilterRootMeanSquare, {6, 0, 0, 0})},
          {true, filterOf(FilterDoubleButterworth, {2, 1, 30, 0})},
          {true, filterOf(FilterMultiplySingle, {3, 0, 0, 0})}}},
        {"blurs",
         {{false, filterOf(FilterBlur, {4, 0, 0, 0})},
          {false, filterOf(FilterMedianBlur, {5, 0, 0, 0})},
          {true, filterOf(FilterBilateral, {5, 2, 3, 0})}}},
    };
    // Uneven deliveries, starting from no values and from a recorded start.
    const size_t chunks[] = {1, 7, 20, 3, 1, 64, 2, 20, 20, 5};
    LogCapture log;
    for (const Case& c : cases) {
        for (size_t start : {size_t(0), size_t(130)}) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(start));
            Curve live(CurveElectromyography, 0, 0, ChartColor(), "emg");
            live.frameRate = 250;
            live.values.assign(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(start));
            for (const Stage& s : c.chain) applyStage(live, s);
            size_t at = start, k = 0;
            while (at < series.size()) {
                const size_t n = std::min(chunks[k++ % (sizeof chunks / sizeof *chunks)], series.size() - at);
                if (n == 1) live.appendValue(series[at], true);
                else live.appendValues(series.data() + at, n, true);
                at += n;
                // The whole chain as a rerun over the values so far.
                Curve whole(CurveElectromyography, 0, 0, ChartColor(), "emg");
                whole.frameRate = 250;
                whole.values = live.values;
                for (const Stage& s : c.chain) applyStage(whole, s);
                ASSERT_EQ(live.preFilterResults.size(), whole.preFilterResults.size());
                ASSERT_EQ(live.postFilterResults.size(), whole.postFilterResults.size());
                for (size_t i = 0; i < live.preFilterResults.size(); ++i)
                    ASSERT_EQ(live.preFilterResults[i].filtered, whole.preFilterResults[i].filtered)
                        << "pre " << i << " at " << at;
                for (size_t i = 0; i < live.postFilterResults.size(); ++i)
                    ASSERT_EQ(live.postFilterResults[i].filtered, whole.postFilterResults[i].filtered)
                        << "post " << i << " at " << at;
            }
            // A valid band-pass first in the chain went on with its run
            // instead of starting over at each delivery.
            const CurveFilter& first = c.chain.front().filter;
            if (!c.chain.front().post && first.filterType == FilterButterworth && first.params[1] < first.params[2] &&
                first.params[0] <= 10) {
                EXPECT_TRUE(live.preFilterResults[0].streamValid);
                EXPECT_EQ(live.preFilterResults[0].streamed, series.size());
            }
            // Emptied and filled again, the outputs start over.
            live.clearValues();
            for (const Stage& s : c.chain)
                if (s.post) applyStage(live, s);
            live.appendValues(series.data(), 50, true);
            Curve again(CurveElectromyography, 0, 0, ChartColor(), "emg");
            again.frameRate = 250;
            again.values.assign(series.begin(), series.begin() + 50);
            for (const Stage& s : c.chain) applyStage(again, s);
            EXPECT_EQ(live.displayValues(), again.displayValues());
        }
    }
}
