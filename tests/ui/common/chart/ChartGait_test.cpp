// Gait and squat periods of a chart and the figures built on them: a generated
// walk of the clinical test actor gives its planned heel strikes, toe-offs,
// period length, cadence and stride lengths; widths and period statistics
// equal numpy (and OpenCV's resize); the period and stride operations' edge
// cases as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "ChartShot.h"
#include "ChartTestUtil.h"
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"
#include "common/chart/GaitPeriods.h"
#include "common/shot/Shot.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"

using namespace charttest;

namespace {

// Builds a generated walk, its shot and a chart on that shot. The chart gets only a raw pointer to
// the shot, so the shot must live as long; it is declared first and therefore destroyed after the
// chart. The skeleton's initializer has run before the constructor body uses it.
struct Walk {
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    WalkTruth truth;
    std::shared_ptr<Shot> shot;
    int actor = -1;
    Chart chart{0};
    explicit Walk(const WalkParams& walkParams, uint64_t id) {
        resetDefaultChartsForTesting();
        truth = makeWalk(*skeleton, walkParams);
        // makeShot fills in actor, which setShot needs next, so the two calls cannot be swapped.
        // The cast drops any fraction of the frame rate.
        shot = makeShot(skeleton, truth.poses, Rational{int64_t(walkParams.frameRate), 1}, id, actor);
        chart.setShot(shot.get(), actor);
    }
    Curve_p knee(bool left) { return chart.getPeriodSourceCurve(left ? WalkingLeft : WalkingRight, false); }
};

// Every detected event lies within tolerance of a planned one, and all planned
// events inside the detectable span were found.
void expectEvents(const std::vector<int32_t>& found, const std::vector<int>& planned, int tolerance,
                  int firstFrame, int lastFrame, const char* what) {
    for (int32_t f : found) {
        // Starting from a huge distance makes a found event fail when nothing at all was planned.
        int best = 1 << 30;
        for (int p : planned) best = std::min(best, std::abs(p - f));
        EXPECT_LE(best, tolerance) << what << " at " << f;
    }
    int inside = 0;
    for (int p : planned) inside += p > firstFrame && p < lastFrame;
    // One planned event may be missing: with 8 strictly between the two frames, 7 found ones are
    // enough. The found events are counted over the whole recording, not only inside the range.
    EXPECT_GE(int(found.size()), inside - 1) << what;
}

// Flattens the script's output into one list, row after row: white space separates the cells and
// commas split each cell further. Text that is no number makes std::stod throw, which fails the
// test.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    std::string cell;
    while (in >> cell) {
        std::istringstream row(cell);
        std::string x;
        while (std::getline(row, x, ',')) v.push_back(std::stod(x));
    }
    return v;
}

} // namespace

TEST(ChartGait, GeneratedWalkGivesItsEventsCadenceAndStrides) {
    WalkParams walkParams; // 100 fps, 110 frames per stride, 8 cycles, 1.3 m
    Walk w(walkParams, 0x6100);
    ASSERT_TRUE(w.chart.computeGaitPeriods(false, nullptr));
    EXPECT_TRUE(w.chart.hasGaitPeriods(false));
    // The events planned in the last 110 frames, one stride, are not demanded from the detection,
    // which is why the calls below end their range at last - 110.
    const int last = int(w.truth.poses.size()) - 1;
    for (int side = 0; side < 2; ++side) {
        const Curve_p knee = w.knee(side == 0);
        ASSERT_TRUE(knee);
        const int k = side == 0 ? WalkingLeft : WalkingRight;
        ASSERT_TRUE(knee->periodPositions[k][0] && knee->periodPositions[k][1]);
        expectEvents(*knee->periodPositions[k][0], w.truth.heelStrikes[side], 3, 0, last - 110, "heel strike");
        expectEvents(*knee->periodPositions[k][1], w.truth.toeOffs[side], 4, 0, last - 110, "toe-off");
        EXPECT_GE(knee->periodPositions[k][0]->size(), 7u);
        EXPECT_NEAR(double(knee->periodLength[k]), 110.0, 1.0);
    }
    // Cadence counts the steps of both feet per minute: a stride of 110 frames at 100 fps takes
    // 1.1 s and holds two steps, so 2 * 60 / 1.1 = 109.09.
    EXPECT_NEAR(w.chart.getCadence(false), 109.09, 1.0);

    float ml = 0, mr = 0, cl = 0, cr = 0;
    // Lengths come back in millimetres, so the planned 1.3 m reads as 1300, while the returned
    // speed is in metres per second, as the treadmill test shows with 1.2.
    const float speed = w.chart.getStrideFigures(300, false, &cl, &cr, &ml, &mr);
    EXPECT_LT(speed, 0.3f) << "overground: no belt travel";
    EXPECT_NEAR(ml, 1300.0, 5.0);
    EXPECT_NEAR(mr, 1300.0, 5.0);
    EXPECT_NEAR(cl, 1300.0, 5.0);

    float wl = 0, wr = 0;
    ASSERT_TRUE(w.chart.getStepFigures(300, false, nullptr, nullptr, &wl, &wr));
    // The checks above need no Python and have already run; a missing numpy affects only the
    // comparison of the widths from here on.
    if (!havePython("numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy missing";
    TempDir dir;
    const int foot[2] = {w.skeleton->getJointIndex("LeftFootScale"), w.skeleton->getJointIndex("RightFootScale")};
    const float widths[2] = {wl, wr};
    for (int side = 0; side < 2; ++side) {
        // Looks up the foot's distance curve over x and z, leaving out y, so that the script works
        // on the same values as the chart.
        CurveSource s;
        s.curveType = CurveDistanceAbsolute;
        s.id = foot[side];
        s.id2nd = 2;
        s.axis = AXIS_X | AXIS_Z;
        s.skelId = w.actor;
        const Curve_p d = w.chart.findCurve(s, false, 1 | 2 | 4 | 8 | 16, true);
        ASSERT_TRUE(d);
        const int k = side == 0 ? WalkingLeft : WalkingRight;
        ASSERT_TRUE(d->periodPositions[k][0]);
        std::vector<std::vector<double>> values, starts;
        for (float v : d->values) values.push_back({v});
        // The script gets the detected heel strikes rather than the planned ones. A detection that
        // is a frame or two off therefore does not show up as a difference in width.
        for (int32_t h : *d->periodPositions[k][0]) starts.push_back({double(h)});
        writeColumns(dir.file("d.txt"), values);
        writeColumns(dir.file("h.txt"), starts);
        bool ok = false;
        const std::string out = runPython("chart_reference.py",
                                          "widths " + dir.file("d.txt") + " " + dir.file("h.txt") + " " +
                                              std::to_string(d->periodLength[k]),
                                          ok);
        ASSERT_TRUE(ok);
        EXPECT_NEAR(widths[side], std::stod(out), 1.0) << side;
    }
}

TEST(ChartGait, TreadmillSpeedIsEstimatedFromTheStance) {
    WalkParams walkParams;
    walkParams.beltSpeed = 1.2;
    walkParams.cycles = 6;
    // No computeGaitPeriods call comes first here: getStrideFigures has to deliver its figures on
    // a chart that has only been given its shot.
    Walk w(walkParams, 0x6200);
    float ml = 0, mr = 0;
    const float speed = w.chart.getStrideFigures(300, false, nullptr, nullptr, &ml, &mr);
    EXPECT_NEAR(speed, 1.2, 0.05);
    // On the spot the belt carries the whole stride.
    EXPECT_NEAR(ml, 1.1 * 1200, 30.0);
}

TEST(ChartGait, FiveSquatsGiveFivePeriods) {
    auto skeleton = clinical::loadActor();
    int actor = -1;
    auto shot = makeShot(skeleton, makeSquats(*skeleton, 5, 100), Rational{100, 1}, 0x6300, actor);
    Chart chart(0);
    chart.setShot(shot.get(), actor);
    ASSERT_TRUE(chart.computeSquatPeriods(false, nullptr));
    EXPECT_TRUE(chart.hasPeriods(false, Squat));
    const Curve_p knee = chart.getPeriodSourceCurve(Squat, false);
    ASSERT_TRUE(knee);
    ASSERT_TRUE(knee->periodPositions[Squat][0]);
    // Six positions bound five periods, since each period runs from one position to the next.
    EXPECT_EQ(knee->periodPositions[Squat][0]->size(), 6u);
    EXPECT_EQ(knee->periodPositions[Squat][1]->size(), 7u) << "bottoms, both ends included";
    const PeriodList p = resamplePeriods(knee, Squat, 0, 0.2f);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 5u);
    EXPECT_EQ(knee->periodLength[Squat], 100u);
    // Asked for by the user, the hidden knee curve is shown; as the only curve
    // of its source it carries its own statistics.
    EXPECT_EQ(chart.addCurve(CurveJoint, knee->curveId.id, false, false, nullptr, -1, ChartColor(), AXIS_ALL, ""), knee);
    EXPECT_FALSE(knee->hidden);
    EXPECT_EQ(chart.getPeriodizedCurve(knee, Squat, 50), knee);
    ASSERT_TRUE(knee->avgValues[Squat]);
    EXPECT_EQ(knee->avgValues[Squat]->size(), 50u);
}

TEST(ChartGait, PeriodStatisticsEqualNumpy) {
    if (!havePython("numpy, cv2")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy or OpenCV missing";
    WalkParams walkParams;
    walkParams.cycles = 6;
    Walk w(walkParams, 0x6400);
    ASSERT_TRUE(w.chart.computeGaitPeriods(false, nullptr));
    const Curve_p knee = w.knee(true);
    ASSERT_TRUE(knee);
    const PeriodList p = resamplePeriods(knee, WalkingLeft, 101, 0.2f);
    ASSERT_TRUE(p);
    TempDir dir;
    std::vector<std::vector<double>> values, starts;
    for (float v : knee->values) values.push_back({v});
    for (int32_t h : *knee->periodPositions[WalkingLeft][0]) starts.push_back({double(h)});
    writeColumns(dir.file("v.txt"), values);
    writeColumns(dir.file("h.txt"), starts);
    bool ok = false;
    const std::vector<double> ref = numbers(runPython(
        "chart_reference.py",
        "stats " + dir.file("v.txt") + " " + dir.file("h.txt") + " " + std::to_string(knee->periodLength[0]) + " 101",
        ok));
    ASSERT_TRUE(ok);
    // The script prints the number of periods first and then four figures for each of the 101
    // samples, 405 numbers in all. Checking the size here keeps the indexing below inside the
    // list.
    ASSERT_EQ(ref.size(), 1u + 4 * 101);
    EXPECT_EQ(size_t(ref[0]), p->size());
    // The order maximum, minimum, average, deviation must match the script's columns. With s = 2
    // for the average, sample 2 is found at 1 + 4 * 2 + 2 = 11. Index 0 stands for the same kind
    // as WalkingLeft above, so the two must stay equal.
    const ValueList* lists[4] = {&knee->maxValues[0], &knee->minValues[0], &knee->avgValues[0], &knee->devValues[0]};
    for (int s = 0; s < 4; ++s) {
        ASSERT_TRUE(*lists[s]);
        ASSERT_EQ((*lists[s])->size(), 101u);
        for (size_t i = 0; i < 101; ++i) EXPECT_NEAR((**lists[s])[i], ref[1 + 4 * i + size_t(s)], 1e-5) << s << " " << i;
    }
}

TEST(ChartGait, PeriodExtractionEdges) {
    // The values rise by one per frame, so a sample tells which frame it came from, and base
    // shifts them all. There are 60 values, which makes 59 the last valid frame.
    auto curve = [](std::vector<int32_t> starts, uint64_t L, float base) {
        auto c = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "c");
        for (int i = 0; i < 60; ++i) c->values.push_back(base + float(i));
        c->periodPositions[0][0] = std::make_shared<std::vector<int32_t>>(std::move(starts));
        c->periodLength[0] = L;
        return c;
    };
    // A period's end is exclusive and may equal the number of values. In the last row 40 to 50 and
    // 50 to 60 count, although frame 60 does not exist, while 60 to 70 is dropped. In the first
    // row the lengths are 8, 12, 7, 13 and 13, of which the first two are accepted.
    struct Case {
        const char* what;
        std::vector<int32_t> starts;
        uint64_t n;
        size_t periods;
    } cases[] = {
        {"lengths 8 and 12 lie on the band of 10 +- 2, 7 and 13 outside", {0, 8, 20, 27, 40, 53}, 10, 2},
        {"a single position has no period", {5}, 10, 0},
        {"a period past the last value is skipped", {40, 50, 60, 70}, 10, 2},
    };
    for (const Case& k : cases) {
        const Curve_p c = curve(k.starts, 10, 0);
        const PeriodList p = resamplePeriods(c, 0, k.n, 0.2f);
        // resamplePeriods returns null when it accepts no period, so null is counted as 0.
        EXPECT_EQ(p ? p->size() : 0u, k.periods) << k.what;
    }
    // A period of exactly n frames is copied as it is.
    {
        const Curve_p c = curve({10, 20}, 10, 0);
        const PeriodList p = resamplePeriods(c, 0, 10, 0.2f);
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)[0], std::vector<float>(c->values.begin() + 10, c->values.begin() + 20));
    }
    // No accepted period: null, an empty list, and the earlier statistics stay.
    {
        // The only candidate is 30 frames long, far outside 10 +- 2.
        const Curve_p c = curve({0, 30}, 10, 0);
        c->avgValues[0] = std::make_shared<std::vector<float>>(10, 5.0f);
        EXPECT_FALSE(resamplePeriods(c, 0, 10, 0.2f));
        ASSERT_TRUE(c->periods[0]);
        EXPECT_TRUE(c->periods[0]->empty());
        EXPECT_EQ(c->avgValues[0]->size(), 10u);
    }
    // Values beyond the statistics' start values keep them.
    for (float base : {-3000000.0f, 3000000.0f}) {
        // The maximum starts at -1000000 and the minimum at 1000000. With a base of -3000000 no
        // value exceeds the first, and with 3000000 none is below the second, so the start values
        // come out unchanged. Data of that size would get such limits.
        const Curve_p c = curve({0, 10, 20}, 10, base);
        ASSERT_TRUE(resamplePeriods(c, 0, 10, 0.2f));
        if (base < 0) EXPECT_EQ((*c->maxValues[0])[0], -1000000.0f);
        else EXPECT_EQ((*c->minValues[0])[0], 1000000.0f);
    }
    // Re-interpolating to 0 samples with no period length fails.
    auto target = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "t");
    // The input curve has a period length of 10 but holds no statistics, and the target has
    // neither. After the failure the target's average must still be unset.
    EXPECT_FALSE(reinterpolateStatistics({curve({0, 10}, 10, 0)}, 0, target, 0));
    EXPECT_FALSE(target->avgValues[0]);
}

TEST(ChartGait, EventDetectionEdges) {
    // A knee curve of three swings with extended knees between them.
    auto knee = std::make_shared<Curve>(CurveJoint, 0, 0, 1, 0, 7, 0, SideLeft, 100, "", "", false, ChartColor(1, 1, 1));
    auto hip = std::make_shared<Curve>(CurvePhysiologicalLeft, 10, 0, ChartColor(1, 1, 1), "");
    auto foot = std::make_shared<Curve>(CurveDistanceAbsolute, 0, 1, ChartColor(1, 1, 1), "");
    for (int f = 0; f < 400; ++f) {
        // The knee is at 0 on frames 0, 100, 200 and 300 and reaches -0.6 halfway between, on 50,
        // 150, 250 and 350. The maxima are the candidates for heel strikes.
        knee->values.push_back(-0.6f * float(0.5 * (1 - std::cos(2 * M_PI * f / 100.0))));
        hip->values.push_back(-0.1f);
        foot->values.push_back(float(50 + 30 * std::sin(2 * M_PI * f / 100.0)));
    }
    // The hip is never flexed at a candidate maximum: no heel strikes, no toe-offs.
    detectGaitEvents(knee, foot, hip, 0.03f, 0.3f);
    // The lists are created even when no event is found, so a caller has to test for empty as well
    // as for null.
    ASSERT_TRUE(knee->periodPositions[0][0] && knee->periodPositions[0][1]);
    EXPECT_TRUE(knee->periodPositions[0][0]->empty());
    EXPECT_TRUE(knee->periodPositions[0][1]->empty());
    // With the hip flexed the maxima between swings are taken; the last maximum never.
    for (float& v : hip->values) v = 0.2f;
    detectGaitEvents(knee, foot, hip, 0.03f, 0.3f);
    ASSERT_TRUE(knee->periodPositions[0][0]);
    for (int32_t h : *knee->periodPositions[0][0]) EXPECT_LT(h, 390);
    EXPECT_FALSE(knee->periodPositions[0][0]->empty());
    // A live curve keeps its events for 50 more values and detects again at 51.
    knee->live = true;
    // The planted list and the counter below imitate an earlier detection made when the curve had
    // 350 of its 400 values.
    knee->periodPositions[0][0] = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{1});
    knee->periodizedUpTo[0] = 350;
    EXPECT_FALSE(detectWalkingPeriods(knee, foot, hip, false)) << "400 - 350 = 50";
    knee->periodizedUpTo[0] = 349;
    EXPECT_TRUE(detectWalkingPeriods(knee, foot, hip, false)) << "51 new values";
}

TEST(ChartGait, StrideFigureEdges) {
    // Builds a foot's speed curve with given events. The speed is a constant 0.1, so the foot is
    // slow at every stance and the estimate stays under the 0.3 checked below.
    auto speedCurve = [](std::vector<int32_t> strikes, std::vector<int32_t> toeOffs, int kind, uint64_t L) {
        auto c = std::make_shared<Curve>(CurveJointVelocity, 0, 0, ChartColor(1, 1, 1), "");
        c->frameRate = 100;
        c->values.assign(400, 0.1f);
        c->periodPositions[kind][0] = std::make_shared<std::vector<int32_t>>(std::move(strikes));
        c->periodPositions[kind][1] = std::make_shared<std::vector<int32_t>>(std::move(toeOffs));
        c->periodLength[kind] = L;
        return c;
    };
    auto track = []() {
        auto t = std::make_shared<Curve3D>(0, ChartColor(1, 1, 1), "");
        // The foot moves 10 units per frame along x, so a stride of 100 frames is 1000 long and
        // one of 80 would be 800.
        for (int f = 0; f < 400; ++f) t->points.push_back({float(10 * f), 0.0f, 0.0f});
        return t;
    };
    // L 100, t 0.2: strides of exactly 80 or 120 frames do not count.
    struct Case {
        std::vector<int32_t> strikes;
        float mean;
    } cases[] = {{{0, 100, 200}, 1000.0f}, {{0, 80, 180, 280}, 1000.0f}, {{0, 80, 200}, NAN}, {{0, 120, 240}, NAN}};
    // The limits are exclusive here, unlike in resamplePeriods, where lengths of exactly 8 and 12
    // are accepted for 10 +- 2. Strikes at 0, 80, 180 and 280 lose the 80 and keep two strides of
    // 100, mean 1000; 0, 80 and 200 give 80 and 120, so nothing is left and the mean is NaN.
    for (const Case& k : cases) {
        const Curve_p L = speedCurve(k.strikes, {60, 160}, 0, 100), R = speedCurve({0, 100}, {60, 160}, 1, 100);
        // Starting at -1 makes an output that was never written differ from both a real mean and
        // NaN.
        float ml = -1, mr = -1;
        const float s = computeStrideLengths(L, R, track(), track(), 50, nullptr, nullptr, &ml, &mr, 0.0f, 0.2f);
        EXPECT_LE(s, 0.3f) << "slow stance: estimate returned, no belt travel";
        // NaN needs its own check because it compares unequal to everything, itself included.
        if (std::isnan(k.mean)) EXPECT_TRUE(std::isnan(ml)) << k.strikes.size();
        else EXPECT_FLOAT_EQ(ml, k.mean) << k.strikes.size();
    }
    // The smallest value of an empty range is the value at its start.
    Curve d(CurveDistanceAbsolute, 0, 2, ChartColor(1, 1, 1), "");
    d.values = {5, 3, NAN, 1, 4};
    EXPECT_FLOAT_EQ(d.minimumBetween(1, 1), 3.0f);
    EXPECT_FLOAT_EQ(d.minimumBetween(0, 5), 1.0f);
    // The end index is exclusive: this range holds only 3 and NaN. Were index 3 part of it, its 1
    // would be the result.
    EXPECT_FLOAT_EQ(d.minimumBetween(1, 3), 3.0f) << "a later NaN never wins";
}

TEST(ChartGait, PeriodQueries) {
    auto skeleton = clinical::loadActor();
    int actor = -1;
    auto shot = makeShot(skeleton, std::vector<std::vector<float>>(10, clinical::zeroPose(*skeleton)), Rational{100, 1},
                         0x6500, actor);
    Chart chart(0);
    chart.setShot(shot.get(), actor);
    // The two knees are given the joints LeftLeg_rx and RightLeg_rx and put straight into the
    // chart, so the queries below work on planted periods and no detection runs.
    const int joints[2] = {skeleton->getJointIndex("LeftLeg_rx"), skeleton->getJointIndex("RightLeg_rx")};
    Curve_p knees[2];
    for (int s = 0; s < 2; ++s) {
        // The side becomes 1 for the first knee and 2 for the second; the aligned types below
        // resolve these to left and right.
        knees[s] = std::make_shared<Curve>(CurveJoint, joints[s], -1, actor, 0, 7, 0, s + 1, 100.0f, "", "", false,
                                           ChartColor(1, 1, 1));
        chart.curves.push_back(knees[s]);
    }
    knees[0]->periodPositions[0][0] = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{0, 100, 200});
    knees[0]->periodPositions[0][1] = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{60, 160});
    // Each toe-off comes 60 frames after its heel strike, 0 to 60 and 100 to 160, in strides of
    // 100 frames, which gives 0.6.
    EXPECT_FLOAT_EQ(chart.getPhaseFraction(false, 0, 1, 0, 7), 0.6f);
    // Seven left and eight right periods give seven aligned ones.
    knees[0]->periods[0] = std::make_shared<std::vector<std::vector<float>>>(7);
    knees[1]->periods[1] = std::make_shared<std::vector<std::vector<float>>>(8);
    knees[1]->periods[0] = std::make_shared<std::vector<std::vector<float>>>(7);
    EXPECT_EQ(chart.getPeriodCount(false, true, WalkingAligned), 7u);
    // The aligned types follow the curve's side.
    chart.cp.periodizationType = RunningAligned;
    EXPECT_EQ(chart.getCurvePeriodizationType(*knees[1]), RunningRight);
    EXPECT_EQ(chart.getCurvePeriodizationType(*knees[0]), RunningLeft);
    // Live staleness: periodized at 1000 values, still fresh at 1050, stale at 1051.
    auto live = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "");
    live->live = true;
    live->periodPositions[0][0] = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{3});
    live->periodizedUpTo[0] = 1000;
    live->values.assign(1050, 0.0f);
    EXPECT_TRUE(live->hasPeriods(0));
    live->values.push_back(0.0f);
    EXPECT_FALSE(live->hasPeriods(0));
}

TEST(ChartGait, StatisticsOverSeveralCurves) {
    // Stored statistics of two lengths are brought to one and averaged.
    auto stored = [](size_t n, float avg) {
        auto c = std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(1, 1, 1), "");
        c->avgValues[0] = std::make_shared<std::vector<float>>(n, avg);
        c->periodLength[0] = n;
        return c;
    };
    auto target = std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(1, 1, 1), "");
    const Curve_p a = stored(10, 0.0f), b = stored(5, 2.0f);
    // Each curve has the same weight whatever its length: (0 + 2) / 2 = 1, where weighting by 10
    // and 5 samples would give 0.67. Constant lists keep their value when resampled, so the
    // expected mean is exact.
    ASSERT_TRUE(reinterpolateStatistics({a, b}, 0, target, 10));
    // The call changes its input curves too: b had 5 samples before. Do not pass a curve whose
    // stored length must be kept.
    EXPECT_EQ(b->periodLength[0], 10u) << "resampled to the asked length";
    ASSERT_EQ(target->avgValues[0]->size(), 10u);
    for (float v : *target->avgValues[0]) EXPECT_FLOAT_EQ(v, 1.0f);
    // The deviation list is still made, filled with NaN, so a reader must test the values and not
    // only the pointer.
    EXPECT_TRUE(std::isnan((*target->devValues[0])[0])) << "no curve had deviations";
    EXPECT_EQ(target->periodLength[0], 10u);
    // The periods of two curves of one source go into one target.
    auto raw = [](std::vector<int32_t> starts) {
        auto c = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "");
        // The values repeat from 0 to 9, so a period starting at a multiple of 10 has sample i
        // equal to i. All periods are then identical, which makes the average i and the deviation
        // 0.
        for (int i = 0; i < 40; ++i) c->values.push_back(float(i % 10));
        c->periodPositions[0][0] = std::make_shared<std::vector<int32_t>>(std::move(starts));
        c->periodLength[0] = 10;
        return c;
    };
    auto group = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "");
    // The first curve gives two periods and the second one, three together. With 0 samples asked
    // for, the result takes the 10 frames of the inputs as its length.
    const PeriodList all = combinePeriods({raw({0, 10, 20}), raw({10, 20})}, 0, group, 0, 0.2f);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ(group->periodLength[0], 10u);
    ASSERT_TRUE(group->avgValues[0]);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_FLOAT_EQ((*group->avgValues[0])[i], float(i));
        EXPECT_FLOAT_EQ((*group->devValues[0])[i], 0.0f);
    }
}
