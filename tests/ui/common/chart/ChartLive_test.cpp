// Live feeding: samples of a walk arriving one by one extend the live curves
// and 3-D curves; periods go stale after 50 new values and are found again;
// statistics over shots; period results handed on between curves. And a
// worker computing a chart while another thread reads the curves it holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "ChartShot.h"
#include "ChartTestUtil.h"
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"
#include "common/shot/Shot.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"

using namespace charttest;

namespace {

// A chart following the live shot's actor 7.
struct LiveChart {
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    Chart chart{0};
    Rational saved;
    // The live shot is shared by the whole process, so its frame rate is saved before being set to
    // 100 fps and the destructor puts it back. The chart is wired up by hand here, without
    // setShot.
    LiveChart() {
        resetDefaultChartsForTesting();
        Shot* live = Shot::getLiveShot();
        saved = live->framerate;
        live->framerate = Rational{100, 1};
        chart.shot = live;
        chart.skeleton = skeleton;
        chart.actorId = 7;
    }
    ~LiveChart() { Shot::getLiveShot()->framerate = saved; }
    // One sample: into the live buffer, then every live 3-D curve and curve.
    void feed(const std::vector<float>& pose) {
        auto buffer = std::make_shared<std::vector<ChartLiveBuffer::Entry>>();
        // The entry carries the actor number 7, the one the chart was set to follow.
        buffer->push_back({7, pose});
        chart.liveBuffer.buffers.push_back(buffer);
        // The size is read before the push, so the stamps run 0, 10000, 20000 and so on: 10 ms per
        // sample in microseconds, in step with 100 fps.
        chart.liveBuffer.liveTimestamps.push_back(chart.liveBuffer.liveTimestamps.size() * 10000);
        // The 3-D curves must grow before the others: a velocity at frame f reads point f of its
        // track, which would not be there yet in the opposite order.
        for (const Curve3D_p& c : chart.curves3D)
            if (c->live) chart.appendCurve3DPoint(c, pose);
        for (const Curve_p& c : chart.curves)
            if (c->live) chart.appendLiveValue(c, pose, -1);
    }
};

} // namespace

TEST(ChartLive, SamplesExtendCurvesAndPeriodsFollowThem) {
    LiveChart l;
    WalkParams walkParams;
    // Eleven strides of 110 frames make about 1210 poses, enough for the 1051 samples fed below.
    walkParams.cycles = 11;
    const WalkTruth walk = makeWalk(*l.skeleton, walkParams);
    const int foot = l.skeleton->getJointIndex("LeftFootScale");
    Curve_p speed = l.chart.addCurve(CurveJointVelocity, foot, true, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
    Curve_p height = l.chart.addCurve(CurveDistanceSigned, foot, true, false, nullptr, 0, ChartColor(), AXIS_ALL, "");
    Curve_p angle = l.chart.addCurve(CurvePhysiologicalLeft, 0, true, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
    ASSERT_TRUE(speed && height && angle);
    EXPECT_EQ(height->curveId.axis, AXIS_Y);
    // The test adds no 3-D curve itself; the foot's track has to come into being with the curves
    // that are built on it.
    const Curve3D_p track = l.chart.findCurve3D(foot, -1, Curve3DJoint);
    ASSERT_TRUE(track && track->live);
    for (size_t f = 0; f < 1000; ++f) {
        l.feed(walk.poses[f]);
        // Each sample adds one value; the velocity reads the track's last point.
        ASSERT_EQ(speed->values.size(), f + 1);
        // ASSERT stops at the first wrong sample, which keeps one early error from being reported
        // a thousand times.
        ASSERT_FLOAT_EQ(speed->values[f], track->speedAt(int64_t(f), 5, speed.get()));
        ASSERT_FLOAT_EQ(height->values[f], track->points[f][1]) << "a signed distance to the origin on y alone";
    }
    EXPECT_EQ(angle->values.size(), 1000u);
    // Periods found at 1000 values stay fresh for 50 more and go stale at 51.
    ASSERT_TRUE(l.chart.computeGaitPeriods(true, nullptr));
    const Curve_p knee = l.chart.getPeriodSourceCurve(WalkingLeft, true);
    ASSERT_TRUE(knee && knee->live);
    // The counter holds the number of values seen by the detection, not a frame index; freshness
    // is measured from it.
    EXPECT_EQ(knee->periodizedUpTo[WalkingLeft], 1000);
    for (size_t f = 1000; f < 1050; ++f) l.feed(walk.poses[f]);
    EXPECT_TRUE(knee->hasPeriods(WalkingLeft));
    EXPECT_TRUE(l.chart.hasGaitPeriods(true));
    l.feed(walk.poses[1050]);
    EXPECT_FALSE(knee->hasPeriods(WalkingLeft));
    EXPECT_FALSE(l.chart.hasGaitPeriods(true));
    ASSERT_TRUE(l.chart.computeGaitPeriods(true, nullptr));
    EXPECT_EQ(knee->periodizedUpTo[WalkingLeft], 1051);
    // The statistics of the live angle as the samples stand.
    const Curve_p stats = l.chart.reinterpolatePeriodStats(angle, WalkingLeft, 101);
    ASSERT_TRUE(stats);
    ASSERT_TRUE(stats->avgValues[WalkingLeft]);
    EXPECT_EQ(stats->avgValues[WalkingLeft]->size(), 101u);
    EXPECT_EQ(stats->periodLength[WalkingLeft], 101u);
    for (float v : *stats->avgValues[WalkingLeft]) EXPECT_TRUE(std::isfinite(v));
    // A second request builds a new curve and leaves the first stored.
    const Curve_p again = l.chart.reinterpolatePeriodStats(angle, WalkingLeft, 0);
    ASSERT_TRUE(again);
    EXPECT_NE(again, stats);
    EXPECT_FALSE(again->avgValues[WalkingLeft]) << "0 samples and no length: nothing";
    // Statistics are stored under the curve's source with actor, shot and side neutralized, so the
    // lookup has to change the same three fields. A wrong key would make operator[] insert a null
    // entry, and the comparison would fail.
    CurveSource key = angle->curveId;
    key.skelId = -1;
    key.shotId = 0;
    key.side = 0;
    EXPECT_EQ(l.chart.statsCurves[key], stats);
    // Clearing the live data keeps locked curves.
    angle->locked = true;
    l.chart.clearLiveCurves(true);
    EXPECT_TRUE(speed->values.empty());
    EXPECT_FALSE(angle->values.empty());
}

TEST(ChartLive, CentreOfMassWithoutSpheresIsNaN) {
    LiveChart l;
    // The skeleton is copied before its spheres are removed, so the one held by the fixture keeps
    // them.
    auto bare = std::make_shared<Skeleton>(*l.skeleton);
    bare->proxies.clear();
    l.chart.skeleton = bare;
    auto com = std::make_shared<Curve3D>(-1, 7, 0, 100.0f, true, ChartColor(1, 1, 1), "");
    l.chart.appendCurve3DPoint(com, clinical::zeroPose(*bare));
    // A point is added even when it cannot be computed, which keeps the track at one point per
    // sample; NaN marks it as missing.
    ASSERT_EQ(com->points.size(), 1u);
    for (float v : com->points[0]) EXPECT_TRUE(std::isnan(v));
}

TEST(ChartLive, PeriodResultsHandedOnScaleWithTheFrameRate) {
    Chart chart(0);
    chart.shot = nullptr;
    // Makes curves of one and the same source that differ in nothing but the frame rate, and puts
    // them into the chart, where propagatePeriodization looks for them.
    auto make = [&](float rate) {
        auto c = std::make_shared<Curve>(CurveJoint, 0, 0, 5, 0, 7, 0, 0, rate, "", "", false, ChartColor(1, 1, 1));
        chart.curves.push_back(c);
        return c;
    };
    const Curve_p source = make(100), twice = make(200), same = make(100);
    source->periodPositions[0][0] = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{10, 121});
    source->periodLength[0] = 111;
    source->periodMaxLength[0] = 120;
    source->periodMinLength[0] = 100;
    chart.propagatePeriodization(source, 0);
    // Positions and lengths are frame counts, so twice the rate doubles them: 10 and 121 become 20
    // and 242, and the length 111 becomes 222.
    EXPECT_EQ(*twice->periodPositions[0][0], (std::vector<int32_t>{20, 242}));
    EXPECT_EQ(twice->periodLength[0], 222u);
    EXPECT_EQ(twice->periodMaxLength[0], 240u);
    EXPECT_EQ(twice->periodMinLength[0], 200u);
    // The pointers are compared, not the contents. At equal rates a later change inside the list
    // would show in both curves.
    EXPECT_EQ(same->periodPositions[0][0], source->periodPositions[0][0]) << "the same list, shared";
}

TEST(ChartLive, ReadersOfHeldCurvesRunBesideAComputingWorker) {
    auto skeleton = clinical::loadActor();
    WalkParams walkParams;
    walkParams.cycles = 3;
    int actor = -1;
    resetDefaultChartsForTesting();
    auto shot = makeShot(skeleton, makeWalk(*skeleton, walkParams).poses, Rational{100, 1}, 0x9100, actor);
    Chart chart(0);
    chart.setShot(shot.get(), actor);
    chart.type = ChartPeriodic;
    const Curve_p angle =
        chart.addCurve(CurvePhysiologicalLeft, 0, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
    ASSERT_TRUE(angle);
    ASSERT_TRUE(chart.computeGaitPeriods(false, nullptr));
    const std::vector<Curve_p> held = chart.curves; // the reader's own copies
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        // The body runs at least once even if the worker has finished before this thread starts,
        // so the final check on reads cannot fail by timing.
        do {
            for (const Curve_p& c : held) {
                // The curve's lock is held for the whole look at it, since the worker recomputes
                // these same curves and may replace their values and averages meanwhile.
                std::lock_guard<VellimMutex> guard(c->lock);
                // volatile keeps the compiler from dropping reads whose result is not used, which
                // would leave the test with nothing to run beside the worker.
                volatile size_t n = c->values.size();
                for (int k = 0; k < PeriodizationKindCount; ++k)
                    if (c->avgValues[k]) n = n + c->avgValues[k]->size();
                (void)n;
            }
            reads.fetch_add(1);
        } while (!done.load());
    });
    // The chart's lists belong to the worker alone.
    std::thread worker([&] {
        for (int round = 0; round < 200; ++round) {
            chart.computeCurve(angle, nullptr);
            chart.computeGaitPeriods(false, nullptr);
            chart.reinterpolatePeriodStats(angle, PeriodizationAll, 51);
            float ml = 0, mr = 0;
            chart.getStrideFigures(100, false, nullptr, nullptr, &ml, &mr);
        }
        // The reader leaves its loop only after this is set, so it has to come after the last
        // round; otherwise the final computations would run with nobody reading.
        done.store(true);
    });
    worker.join();
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_FALSE(angle->values.empty());
}
