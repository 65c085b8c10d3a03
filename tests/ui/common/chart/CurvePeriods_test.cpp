// Extrema by persistence, period lengths, phase ratios and the reset of a
// curve's periodization.
#include "common/chart/Curve.h"

#include "ChartTestUtil.h"

#include <random>

namespace {

Curve curveOf(std::vector<float> values) {
    Curve c(CurveJoint, 0, 0, ChartColor(), "c");
    c.values = std::move(values);
    return c;
}

PositionList positions(std::vector<int32_t> p) { return std::make_shared<std::vector<int32_t>>(std::move(p)); }

typedef std::vector<int32_t> Ints;

} // namespace

// Expected lists hold ascending sample indices. The global minimum belongs to no pair but is still
// listed, so a non-empty result has one minimum more than maxima. The highest sample gets no such
// treatment: in the first case index 5, the value 4, is absent.
TEST(CurvePeriods, ExtremaExamples) {
    struct Case {
        std::vector<float> values;
        // Scales with the curve's value range. The samples span 0 to 4, so 0.3 asks for a swing of
        // 1.2: the dip from 2 to 1 is dropped, while the fall from 3 to 0.5 stays.
        float fraction;
        Ints minima, maxima;
    } cases[] = {
        {{0, 2, 1, 3, 0.5f, 4}, 0.0f, {0, 2, 4}, {1, 3}},
        {{0, 2, 1, 3, 0.5f, 4}, 0.3f, {0, 4}, {3}},
        {{0, 1, 2, 3, 4}, 0.0f, {}, {}},    // monotone: nothing, not even the minimum
        {{2, 2, 2, 2}, 0.0f, {}, {}},       // constant
        {{5}, 0.0f, {}, {}},
        {{}, 0.0f, {}, {}},
        {{0, 2, 1, 3, 0.5f, 4}, -1.0f, {}, {}}, // a negative threshold finds nothing
        {{3, 1, 3, 1, 3}, 0.0f, {1, 3}, {2}},   // equal minima: the lower index is the global one
    };
    for (const Case& c : cases) {
        Curve curve = curveOf(c.values);
        const auto r = curve.findExtrema(c.fraction);
        EXPECT_EQ(r.first, c.minima) << c.fraction;
        EXPECT_EQ(r.second, c.maxima) << c.fraction;
    }
    // The pre-filtered values are searched, and NaN never breaks the sweep.
    Curve curve = curveOf({0, 9, 9, 9, 9, 9});
    // The raw values never fall, so searching them would give empty lists; only the filtered
    // samples can produce 0, 2, 4.
    curve.preFilterResults.push_back(CurveFilter(FilterAddSingle, {0}));
    curve.preFilterResults.back().filtered = {0, 2, 1, 3, 0.5f, 4};
    EXPECT_EQ(curve.findExtrema(0).first, (Ints{0, 2, 4}));
    Curve withNan = curveOf({0, 2, NAN, 1, 3, NAN, 0.5f, 4});
    EXPECT_NO_FATAL_FAILURE(withNan.findExtrema(0));
}

TEST(CurvePeriods, ExtremaOfRandomCurvesMatchPython) {
    if (!charttest::havePython("numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy is missing";
    // A fixed seed repeats the same curves on each run. The normal distribution may differ between
    // standard libraries, which does no harm because the expected indices are computed from the
    // same input during the test.
    std::mt19937 rng(2040);
    std::normal_distribution<float> step(0.0f, 1.0f);
    std::string input;
    std::vector<std::pair<std::vector<float>, float>> cases;
    const float fractions[] = {0.0f, 0.05f, 0.1f, 0.3f};
    for (int i = 0; i < 40; ++i) {
        std::vector<float> v(50 + rng() % 400);
        float x = 0;
        for (size_t k = 0; k < v.size(); ++k) {
            x += step(rng);
            // The sine repeats about every 63 samples and adds broad swings to the walk's small
            // jitter, so the thresholds have both kinds to separate.
            v[k] = x + 3.0f * std::sin(static_cast<float>(k) * 0.1f);
        }
        const float f = fractions[i % 4];
        cases.emplace_back(v, f);
        std::ostringstream line;
        // Nine significant digits identify a float exactly; the default six could merge close
        // samples and shift an extremum.
        line.precision(9);
        line << f;
        for (float y : v) line << ' ' << y;
        input += line.str() + "\n";
    }
    charttest::TempDir dir;
    charttest::writeFile(dir.file("in.txt"), input);
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/persistence_extrema.py' '" +
                            dir.file("in.txt") + "' '" + dir.file("out.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream lines(charttest::readFile(dir.file("out.txt")));
    // Consumes one line per call, so the calls must follow the file's order: minima, then maxima,
    // for each curve. A blank line yields an empty list.
    auto readInts = [&] {
        std::string line;
        std::getline(lines, line);
        std::istringstream s(line);
        Ints v;
        int x;
        while (s >> x) v.push_back(x);
        return v;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Curve curve = curveOf(cases[i].first);
        const auto r = curve.findExtrema(cases[i].second);
        EXPECT_EQ(r.first, readInts()) << "case " << i;
        EXPECT_EQ(r.second, readInts()) << "case " << i;
        if (!r.first.empty()) { EXPECT_EQ(r.first.size(), r.second.size() + 1); }
    }
}

// In the first case the gaps 100, 100, 110, 90 sort to 90, 100, 100, 110 and the upper median is
// 100. Longest and shortest are then taken from gaps within 20 percent of it, 80 to 120, giving
// 110 and 90.
TEST(CurvePeriods, PeriodLengths) {
    struct Case {
        Ints starts;
        uint64_t length, longest, shortest;
    } cases[] = {
        {{0, 100, 200, 310, 400}, 100, 110, 90},
        {{0, 100, 300}, 200, 200, 200}, // upper median
        {{0}, 0, 0, 0},
        {{}, 0, 0, 0},
        {{0, 100, 200, 400, 460, 560}, 100, 100, 100}, // 200 and 60 lie outside 20 percent
    };
    for (const Case& c : cases) {
        Curve curve = curveOf({});
        curve.periodPositions[WalkingRight][0] = positions(c.starts);
        // A stale length shows that too few starts write 0 instead of leaving the old value.
        curve.periodLength[WalkingRight] = 7;
        curve.computePeriodLengths(WalkingRight, 0.2);
        EXPECT_EQ(curve.periodLength[WalkingRight], c.length);
        EXPECT_EQ(curve.periodMaxLength[WalkingRight], c.longest);
        EXPECT_EQ(curve.periodMinLength[WalkingRight], c.shortest);
    }
    Curve none = curveOf({});
    none.periodLength[Squat] = 9;
    none.computePeriodLengths(Squat, 0.2); // no positions at all
    EXPECT_EQ(none.periodLength[Squat], 0u);
    none.computePeriodLengths(9, 0.2); // an unknown kind changes nothing
}

// The ratio is the mean over the periods that find an event. For the lone event at 160 the first
// period gives 160/100 = 1.6 and the second 60/100 = 0.6, hence 1.1. A period without an event is
// left out of the mean, not counted as 0.
TEST(CurvePeriods, PhaseRatio) {
    struct Case {
        Ints starts, events;
        float ratio;
    } cases[] = {
        {{0, 100, 200}, {60, 160}, 0.6f},
        {{0, 100, 200}, {60}, 0.6f},       // the second period finds no event
        {{0, 100, 200}, {160}, 1.1f},      // an event after its period counts for it
        {{0}, {60}, 0.0f},
        {{0, 100, 200}, {}, 0.0f},
    };
    for (const Case& c : cases) {
        Curve curve = curveOf({});
        curve.periodPositions[WalkingLeft][0] = positions(c.starts);
        curve.periodPositions[WalkingLeft][1] = positions(c.events);
        EXPECT_NEAR(phaseRatio(curve, WalkingLeft, 1, 0, PeriodizationAll), c.ratio, 1e-6);
    }
    Curve curve = curveOf({});
    curve.periodPositions[WalkingLeft][0] = positions({0, 100, 200});
    curve.periodPositions[WalkingRight][2] = positions({30, 130});
    // The last argument picks the kind whose events are used, while the starts still come from
    // WalkingLeft: 30/100 and again 30/100.
    EXPECT_NEAR(phaseRatio(curve, WalkingLeft, 2, 0, WalkingRight), 0.3f, 1e-6);
    EXPECT_EQ(phaseRatio(curve, WalkingLeft, 3, 0, PeriodizationAll), 0.0f); // missing list
}

TEST(CurvePeriods, ResetDropsEverythingButKeepsHeldLists) {
    Curve curve = curveOf({1, 5, 3});
    EXPECT_EQ(curve.rangeMax(), 5.0f);
    EXPECT_EQ(curve.rangeMin(), 1.0f);
    curve.values = {-2, 9};
    EXPECT_EQ(curve.rangeMax(), 5.0f); // cached
    curve.periodPositions[3][4] = positions({1, 2});
    curve.avgValues[6] = std::make_shared<std::vector<float>>(std::vector<float>{1, 2});
    // A second owner of the list: the reset may release the curve's pointer but must not empty the
    // shared vector.
    const ValueList held = curve.avgValues[6];
    curve.periodLength[4] = 8;
    curve.periodizedUpTo[0] = 12;
    curve.resetPeriodization();
    EXPECT_FALSE(curve.periodPositions[3][4]);
    EXPECT_FALSE(curve.avgValues[6]);
    EXPECT_EQ(held->size(), 2u);
    EXPECT_EQ(curve.periodLength[4], 0u);
    EXPECT_EQ(curve.periodizedUpTo[0], 0);
    EXPECT_EQ(curve.rangeMax(), 9.0f);
    // This read also leaves -2 in the cache, which the final check of the test depends on.
    EXPECT_EQ(curve.rangeMin(), -2.0f);
    // The window and the post filters of a recorded curve.
    curve.resetPeriodization();
    curve.values = {1, 7, 3, 4};
    // The end is exclusive: only samples 2 and 3 count, so the 7 at index 1 is ignored.
    curve.valueWindow = {{2, 4}};
    EXPECT_EQ(curve.rangeMax(), 4.0f);
    EXPECT_EQ(curve.frameEnd(), 4);
    // Negative bounds switch the window off. Were it still active, the maximum below would be 40
    // instead of 70.
    curve.valueWindow = {{-1, -1}};
    curve.postFilterResults.push_back(CurveFilter(FilterMultiplySingle, {10}));
    curve.postFilterResults.back().filtered = {10, 70, 30, 40};
    curve.resetPeriodization();
    EXPECT_EQ(curve.rangeMax(), 70.0f);
    EXPECT_EQ(curve.rangeMin(), -2.0f); // the smaller of the output's minimum (10) and the cached one
}
