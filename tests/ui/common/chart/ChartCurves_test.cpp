// Curves of a chart filled from a shot: joint, distance, velocity and
// acceleration curves against numpy on the 3-D tracks, the centre of mass
// against the spheres' volume-weighted mean, device curves with their
// timestamps against Python's fractions; and the chart's curve bookkeeping
// (placeholders, palette, shots and groups, filters, axis masks, scales).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>

#include "ChartShot.h"
#include "ChartTestUtil.h"
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/shot/FileSystemDatabase.h"

using namespace charttest;

namespace {

// Turns the scripts' comma-separated output into numbers, so "1,2.5" becomes {1, 2.5}. An empty
// line adds no row, so a row's index counts the non-empty lines. A cell that is not a number makes
// std::stod throw, which fails the running test.
std::vector<std::vector<double>> parseRows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> r;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) r.push_back(std::stod(cell));
        if (!r.empty()) rows.push_back(r);
    }
    return rows;
}

// Member order matters here. The skeleton is loaded by its initialiser, before the constructor
// body needs it. The chart is given a raw pointer to the shot, and being declared after the shot
// it is destroyed before it.
struct WalkChart {
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    WalkTruth truth;
    std::shared_ptr<Shot> shot;
    int actor = -1;
    Chart chart{0};
    explicit WalkChart(WalkParams walkParams = WalkParams(), uint64_t id = 0x5100) {
        resetDefaultChartsForTesting();
        truth = makeWalk(*skeleton, walkParams);
        // Passes actor by reference and gets the new actor's id back in it, so this has to run
        // before setShot. The cast drops any fraction of the frame rate: a walk at 59.94 would be
        // stored as a shot at 59.
        shot = makeShot(skeleton, truth.poses, Rational{int64_t(walkParams.frameRate), 1}, id, actor);
        chart.setShot(shot.get(), actor);
    }
    int joint(const char* name) const { return skeleton->getJointIndex(name); }
};

} // namespace

TEST(ChartCurves, JointCurveEqualsTheDofTrack) {
    WalkParams walkParams;
    walkParams.cycles = 2;
    WalkChart w(walkParams);
    ASSERT_EQ(w.chart.actorId, w.actor);
    ASSERT_EQ(w.chart.timestamps.size(), w.truth.poses.size());
    const int knee = w.joint("LeftLeg_rx");
    Curve_p c = w.chart.addCurve(CurveJoint, knee, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
    ASSERT_TRUE(c);
    // The same name is looked up twice because a joint index and a dof index are different
    // numberings: addCurve takes the joint, while a pose vector is indexed by dof.
    const int dof = w.skeleton->getDofIndex("LeftLeg_rx");
    // The lengths must agree before the loop, which uses the curve's length to index the poses.
    ASSERT_EQ(c->values.size(), w.truth.poses.size());
    for (size_t f = 0; f < c->values.size(); ++f) ASSERT_FLOAT_EQ(c->values[f], w.truth.poses[f][size_t(dof)]) << f;
    EXPECT_EQ(c->curveId.side, SideLeft);
    // A second request finds the same curve.
    EXPECT_EQ(w.chart.addCurve(CurveJoint, knee, false, false, nullptr, -1, ChartColor(), AXIS_ALL, ""), c);
}

TEST(ChartCurves, KinematicsAndDistancesEqualNumpy) {
    if (!havePython("numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy missing";
    WalkParams walkParams;
    walkParams.cycles = 2;
    WalkChart w(walkParams);
    const int foot = w.joint("LeftFootScale");
    // Fixes the foot as the first id, so the curves below differ only in kind, second id and axis
    // mask.
    auto add = [&](int kind, int id2nd, int axis) {
        return w.chart.addCurve(kind, foot, false, false, nullptr, id2nd, ChartColor(), axis, "");
    };
    const Curve_p speed = add(CurveJointVelocity, -1, AXIS_ALL), acc = add(CurveJointAcceleration, -1, AXIS_ALL);
    // For a distance curve the second id selects what the distance is measured against, which is
    // why 0, 1 and 2 give different curves of the same foot.
    const Curve_p origin = add(CurveDistanceAbsolute, 0, AXIS_ALL), height = add(CurveDistanceAbsolute, 1, AXIS_ALL);
    const Curve_p centre = add(CurveDistanceAbsolute, 2, AXIS_X | AXIS_Z), signedY = add(CurveDistanceSigned, 2, 7);
    for (const Curve_p& c : {speed, acc, origin, height, centre, signedY}) ASSERT_TRUE(c);
    EXPECT_EQ(signedY->curveId.axis, AXIS_Y); // signed distances are made with y only
    // The test never asks for these 3-D curves itself. They appear as a by-product of the addCurve
    // calls above, so the lookup has to come after them. The id -1 stands for the centre of mass,
    // not for a joint.
    const Curve3D_p track = w.chart.findCurve3D(foot, -1, Curve3DJoint);
    const Curve3D_p com = w.chart.findCurve3D(-1, -1, Curve3DJoint);
    ASSERT_TRUE(track && com);
    ASSERT_EQ(track->points.size(), w.truth.poses.size());
    TempDir dir;
    std::vector<std::vector<double>> rows;
    // One row per frame: the foot's x, y, z, then the centre of mass's. The positions are the
    // chart's own, so the script checks what is computed from them, not the positions themselves.
    for (size_t f = 0; f < track->points.size(); ++f)
        rows.push_back({track->points[f][0], track->points[f][1], track->points[f][2], com->points[f][0],
                        com->points[f][1], com->points[f][2]});
    writeColumns(dir.file("tracks.csv"), rows);
    bool ok = false;
    const auto ref = parseRows(runPython("chart_reference.py", "kinematics " + dir.file("tracks.csv") + " 100", ok));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ref.size(), rows.size());
    // The order has to match the columns the script prints, since curve k is compared with column
    // k. The tolerances below follow the same order.
    const Curve_p curves[] = {speed, acc, origin, height, centre, signedY};
    // Each tolerance is absolute for reference values up to 1 and relative above that. For the
    // acceleration (1e-2), a reference of 0.2 allows an error of 0.01 and one of 50 allows 0.5.
    const double tolerance[] = {1e-4, 1e-2, 1e-2, 1e-3, 1e-2, 1e-2};
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(curves[k]->values.size(), ref.size()) << k;
        for (size_t f = 0; f < ref.size(); ++f)
            ASSERT_NEAR(curves[k]->values[f], ref[f][size_t(k)], tolerance[k] * std::max(1.0, std::fabs(ref[f][size_t(k)])))
                << "curve " << k << " frame " << f;
    }
}

// Rebuilds the spheres of each tenth pose independently of the chart, lets the script average
// them, and compares the result with the chart's own track at those frames.
TEST(ChartCurves, CentreOfMassIsTheVolumeWeightedMeanOfTheSpheres) {
    if (!havePython("numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy missing";
    WalkParams walkParams;
    walkParams.cycles = 1;
    WalkChart w(walkParams);
    const Curve3D_p com = w.chart.getCenterOfMassTrack(false);
    ASSERT_TRUE(com);
    ASSERT_EQ(com->points.size(), w.truth.poses.size());
    TempDir dir;
    std::vector<std::vector<double>> rows;
    SkeletonState state(w.skeleton);
    for (size_t f = 0; f < w.truth.poses.size(); f += 10) {
        // The spheres belong to the pose set last, so update comes first and ps is read out before
        // the next round changes the state.
        state.update(w.truth.poses[f]);
        const auto& ps = state.getProxyState();
        ASSERT_FALSE(ps.position.empty());
        for (size_t k = 0; k < ps.position.size(); ++k)
            rows.push_back({double(f), ps.position[k][0], ps.position[k][1], ps.position[k][2], ps.variance[k]});
    }
    writeColumns(dir.file("spheres.csv"), rows);
    bool ok = false;
    const auto ref = parseRows(runPython("chart_reference.py", "com " + dir.file("spheres.csv"), ok));
    ASSERT_TRUE(ok);
    size_t i = 0;
    // The step of 10 must equal the one used when writing the spheres. The script answers with one
    // row per sampled frame, so i counts samples: frame 20 is compared with row 2.
    for (size_t f = 0; f < w.truth.poses.size(); f += 10, ++i)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(com->points[f][size_t(a)], ref[i][size_t(a)], 0.01) << f;
}

// Places a track of 20 poses at different offsets in shots of different lengths. The curve has one
// value per frame of the shot, not of the track, and frames the track does not cover are NaN.
TEST(ChartCurves, MissingFramesAndTracks) {
    auto skeleton = clinical::loadActor();
    const int knee = skeleton->getJointIndex("LeftLeg_rx");
    std::vector<std::vector<float>> poses(20, clinical::zeroPose(*skeleton));
    // In the first case the poses cover frames 10 to 29, so frames 0 to 9 are NaN and the track
    // ends with the shot. In the last they cover 0 to 19, leaving 20 to 24 as NaN.
    struct Case {
        const char* what;
        int offset;
        unsigned duration;
        size_t values;
        size_t nanBefore;
    } cases[] = {
        {"a track starting at frame 10 gives NaN before it", 10, 30, 30, 10},
        {"missing duration gives no values", 0, 0, 0, 0},
        {"frames past the track are NaN", 0, 25, 25, 0},
    };
    for (const Case& k : cases) {
        int actor = -1;
        // Offset and duration go into the shot id so that each case gets its own (0x5200 plus 40,
        // 0 and 25). The metadata registry is one shared instance keyed by that id, so equal ids
        // would mix the cases' entries.
        auto shot = makeShot(skeleton, poses, Rational{100, 1}, 0x5200 + uint64_t(k.offset) + k.duration, actor,
                             k.offset, k.duration ? k.duration : 1);
        // The shot is built with a duration of 1 and the entry is blanked afterwards. This must
        // happen before setShot and addCurve, so that the chart meets a shot without a duration.
        if (!k.duration) ShotMetaDataRegistry::instance().setValue(shot->shotId, "DurationInFrames", "");
        Chart chart(0);
        chart.setShot(shot.get(), actor);
        Curve_p c = chart.addCurve(CurveJoint, knee, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
        ASSERT_TRUE(c) << k.what;
        ASSERT_EQ(c->values.size(), k.values) << k.what;
        for (size_t f = 0; f < k.values; ++f) {
            // The second condition marks the frames after the track's last pose. A case that
            // expects no values skips this loop, and only the size check above applies to it.
            const bool nan = f < k.nanBefore || f >= size_t(k.offset) + poses.size();
            EXPECT_EQ(std::isnan(c->values[f]), nan) << k.what << " frame " << f;
        }
    }
}

TEST(ChartCurves, ForcePlateComponentsAndTimestamps) {
    auto skeleton = clinical::loadActor();
    std::vector<std::vector<float>> poses(50, clinical::zeroPose(*skeleton));
    int actor = -1;
    auto shot = makeShot(skeleton, poses, Rational{100, 1}, 0x5300, actor);
    // 1000 samples per second from 12,345 microseconds on, 10 per frame.
    DataTrack& plates = *shot->getForcePlates();
    const int64_t start = 12345;
    const int index = plates.addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{1000, 1}, start);
    const int samples = 500;
    for (int s = 0; s < samples; ++s) {
        std::unique_ptr<Buffer> b(new ForcePlateBuffer(start + s * 1000));
        auto* p = static_cast<ForcePlateBuffer*>(b.get());
        // Every component has its own value at a given sample, so a swapped axis or a force taken
        // for a moment shows up. At sample 5 the second force is 105 and the third moment is
        // -3005. These whole numbers are exact in float, which permits the plain equality below.
        for (int a = 0; a < 3; ++a) {
            p->force[a] = float(100 * a + s);
            p->moment[a] = float(-1000 * (a + 1) - s);
        }
        plates.addBuffer(index, b);
    }
    // Done once all samples are in and before the chart reads the track.
    plates.consolidate(index, true);
    Chart chart(0);
    chart.setShot(shot.get(), actor);
    for (int component = 0; component < 6; ++component) {
        Curve_p c = chart.addCurve(CurveForcePlate, component, false, false, nullptr, 0, ChartColor(), AXIS_ALL, "");
        ASSERT_TRUE(c) << component;
        // The curve runs at the plate's rate, not at the shot's 100 frames per second.
        EXPECT_FLOAT_EQ(c->frameRate, 1000.0f);
        ASSERT_EQ(c->values.size(), size_t(samples)) << "(1000 / 100) * 50 samples";
        for (int s = 0; s < samples; ++s) {
            // Components 0 to 2 are the forces and 3 to 5 the moments. Component 4 is moment[1],
            // written as -1000 * 2 - s, and component - 2 gives that 2.
            const float want = component < 3 ? float(100 * component + s) : float(-1000 * (component - 2) - s);
            ASSERT_EQ(c->values[size_t(s)], want) << component << " " << s;
        }
        // The force plate's curve tracks the centre of mass.
        EXPECT_EQ(c->id3D, -1);
    }
    EXPECT_TRUE(chart.findCurve3D(-1, -1, Curve3DJoint));
    // Without a device record the curve keeps the actor as its key.
    const std::vector<uint64_t>& stamps = chart.deviceTimestamps[actor];
    // Six curves were added for this plate, yet there is one list of 500 stamps and not 3000: the
    // components share it.
    ASSERT_EQ(stamps.size(), size_t(samples));
    bool ok = false;
    const std::string ref = runPython("chart_reference.py", "timestamps 1000 1 12345 " + std::to_string(samples), ok);
    // A missing module skips the test, or fails it under CI. A script that fails although the
    // module is there is a real failure, caught by the next line.
    if (!ok && !orvanti_test::pythonHas("numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy is missing";
    ASSERT_TRUE(ok) << "the independent reader ran and failed" << ": " << ref;
    std::istringstream in(ref);
    for (int s = 0; s < samples; ++s) {
        // If the script prints too few numbers, want stays 0. No stamp here is 0, as the first is
        // 12345, so short output fails the comparison.
        int64_t want = 0;
        in >> want;
        ASSERT_EQ(int64_t(stamps[size_t(s)]), want) << s;
    }
}

// At 30000/1001 frames per second most stamps are not whole microseconds. Frame 3 lies exactly
// 100100 after the start, at 95100, but frame 1 falls at about 28366.67, so the rounding has to
// agree with the exact fractions. The negative start also covers stamps below zero.
TEST(ChartCurves, TimestampsOfAnIrregularRateEqualFractions) {
    bool ok = false;
    const std::string ref = runPython("chart_reference.py", "timestamps 30000 1001 -5000 400", ok);
    if (!ok && !orvanti_test::pythonHas("numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy is missing";
    ASSERT_TRUE(ok) << "the independent reader ran and failed" << ": " << ref;
    DataBuffer track(BUFFER_TYPE_POSE, "poses", Rational{30000, 1001}, -5000);
    std::istringstream in(ref);
    for (int f = 0; f < 400; ++f) {
        int64_t want = 0;
        in >> want;
        ASSERT_EQ(track.timestampOf(f), want) << f;
    }
}

TEST(ChartCurves, CurveBookkeeping) {
    auto skeleton = clinical::loadActor();
    const int knee = skeleton->getJointIndex("LeftLeg_rx");
    // Without an actor every request of a skeleton kind is a placeholder.
    {
        Chart chart(0);
        chart.shot = nullptr;
        // Both requests return null, but the first leaves a placeholder in the list and the second
        // reuses it, hence one curve after two calls.
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(chart.addCurve(CurvePhysiologicalLeft, 0, false, false, nullptr, -1, ChartColor(), AXIS_ALL, ""));
        EXPECT_EQ(chart.curves.size(), 1u);
        EXPECT_EQ(chart.curves[0]->curveId.skelId, -1);
        EXPECT_FALSE(chart.computeGaitPeriods(false, nullptr));
        EXPECT_EQ(chart.curves.size(), 1u);
    }
    std::vector<std::vector<float>> poses(30, clinical::zeroPose(*skeleton));
    int actor = -1;
    auto shot = makeShot(skeleton, poses, Rational{100, 1}, 0x5400, actor);
    Chart chart(0);
    chart.setShot(shot.get(), actor);
    // Palette: blue, red, yellow, cyan, magenta, green, blue ...
    const ChartColor want[] = {{0, 0, 255}, {255, 0, 0}, {255, 255, 0}, {0, 255, 255},
                               {255, 0, 255}, {0, 255, 0}, {0, 0, 255}};
    // Each call moves the palette on. There are six colours, so the seventh call checks the return
    // to the first.
    for (const ChartColor& c : want) EXPECT_EQ(chart.nextPaletteColor(), c);
    // The calls above advanced the counter, so it is put back before curves take their colours
    // from it.
    chart.colourCounter = 0;
    Curve_p first = chart.addCurve(CurveJoint, knee, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
    ASSERT_TRUE(first);
    // The joint curve's hidden 3-D curves took the first colours.
    EXPECT_NE(first->color, ChartColor());
    // "Distance Signed" is made with y only; asking with axis 7 again makes another curve.
    Curve_p d1 = chart.addCurve(CurveDistanceSigned, knee, false, false, nullptr, 0, ChartColor(), 7, "");
    Curve_p d2 = chart.addCurve(CurveDistanceSigned, knee, false, false, nullptr, 0, ChartColor(), 7, "");
    ASSERT_TRUE(d1 && d2);
    EXPECT_EQ(d1->curveId.axis, AXIS_Y);
    // The stored curve has axis y while the request says 7, so the search for an existing curve
    // finds no match. Compare the joint curve, where repeating a request returns the same curve.
    EXPECT_NE(d1, d2);
    // Switching a signed distance's axis XORs the mask in.
    Curve_p s = chart.addCurve(CurveDistanceSigned, knee, false, false, nullptr, 1, ChartColor(), 7, "");
    ASSERT_TRUE(s);
    // The curve starts with y, so y XOR x leaves both set. Passing x a second time would remove it
    // again.
    chart.setCurveAxis(s, false, AXIS_X);
    EXPECT_EQ(s->curveId.axis, AXIS_X | AXIS_Y);
    // Shots: the chart's own shot is refused, an explicit actor adds it.
    {
        LogCapture log;
        EXPECT_EQ(chart.addShot(shot, -1), -1);
        EXPECT_TRUE(log.contains("Chart: Cannot add the active shot  to the shot list - it's added by default"));
    }
    auto other = makeShot(skeleton, poses, Rational{50, 1}, 0x5401, actor);
    // addShot answers with the id of the actor it chose, or -1 when it refuses the shot.
    EXPECT_EQ(chart.addShot(other, -1), actor);
    {
        LogCapture log;
        EXPECT_EQ(chart.addShot(other, -1), -1);
        EXPECT_TRUE(log.contains("has already been added"));
    }
    // The first added shot goes into group 1. Moving it to the group it is already in changes
    // nothing and answers false.
    EXPECT_EQ(chart.findShotGroup(0x5401), 1);
    EXPECT_FALSE(chart.setShotGroup(0x5401, 1));
    EXPECT_TRUE(chart.setShotGroup(0x5401, 4));
    // Groups are indexed by number, so using group 4 grows the list to five entries, 0 to 4.
    EXPECT_EQ(chart.shotGroups.size(), 5u);
    for (const Curve_p& c : chart.getCurvesOfShot(0x5401, true)) EXPECT_EQ(c->curveId.group, 4);
    EXPECT_FALSE(chart.getCurvesOfShot(0x5401, false).empty());
    EXPECT_TRUE(chart.removeShot(other));
    EXPECT_TRUE(chart.getCurvesOfShot(0x5401, false).empty());
    EXPECT_FALSE(chart.removeShot(other));
}

// With -1 as actor the chart chooses. An actor named "..._original" is passed over when another is
// present; when both are originals the second is taken, and when neither is, the first.
TEST(ChartCurves, AddedShotsChooseTheirActor) {
    auto skeleton = clinical::loadActor();
    std::vector<std::vector<float>> poses(5, clinical::zeroPose(*skeleton));
    struct Case {
        std::vector<std::string> names;
        int chosen; // index into names
    } cases[] = {{{"a_original", "b", "c"}, 1}, {{"a_original", "b_original"}, 1}, {{"a", "b"}, 0}};
    uint64_t id = 0x5500;
    for (const Case& k : cases) {
        auto shot = std::make_shared<Shot>();
        shot->shotId = ++id;
        std::vector<int> ids;
        for (const std::string& n : k.names) {
            ids.push_back(shot->addSkeleton(skeleton, poses[0], ACTOR_MODE_TRACKING));
            ShotActor& actor = shot->getActor(ids.back());
            actor.meta["Name"] = n;
            actor.skeletonData->addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
            std::unique_ptr<Buffer> b(new PoseBuffer(poses[0], 0, 0));
            actor.skeletonData->addBuffer(0, b);
            actor.skeletonData->consolidate(0, true);
        }
        Chart chart(0);
        chart.shot = nullptr;
        // chosen is a position in names, and ids translates it into the actor id the shot handed
        // out.
        EXPECT_EQ(chart.addShot(shot, -1), ids[size_t(k.chosen)]) << k.names[0];
    }
}

TEST(ChartCurves, ScalesRangesAndFilterLists) {
    Chart chart(0);
    chart.shot = nullptr;
    chart.type = ChartFull;
    auto curve = [&](std::vector<float> v) {
        auto c = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "c");
        c->values = std::move(v);
        chart.curves.push_back(c);
        return c;
    };
    curve({-20, 10, 80});
    // A minimum above the maximum is an empty range, so only the curve's own values count. They
    // span -20 to 80: the scale is 0.8 / 100 = 0.008, and the offset 0.74 equals 0.1 + 80 * 0.008.
    chart.updateAutoScale(FLT_MAX, -FLT_MAX);
    EXPECT_FLOAT_EQ(chart.cp.valueScale, 0.008f);
    EXPECT_FLOAT_EQ(chart.cp.valueOffset, 0.74f);
    chart.cp.valueScaleAuto = false;
    // With automatic scaling off, the given range must leave the scale as it was.
    chart.updateAutoScale(-1000, 1000);
    EXPECT_FLOAT_EQ(chart.cp.valueScale, 0.008f);

    chart.curves.clear();
    // All values are negative, so a maximum search that started from 0 would wrongly answer 0 in
    // place of -1.
    curve({-5, -1, -3});
    float mn = 0, mx = 0;
    chart.getValueRange(mn, mx);
    EXPECT_FLOAT_EQ(mx, -1.0f);
    EXPECT_FLOAT_EQ(mn, -5.0f);
    // The largest value stands after the NaN, so the search must step over it and go on.
    const Curve_p withNaN = curve({1, NAN, 3});
    EXPECT_FLOAT_EQ(withNaN->maxValue(), 3.0f);

    // Filter lists: an index outside the list changes nothing.
    chart.curvePostFilters = {CurveFilter(FilterMultiplySingle, {2}), CurveFilter(FilterAddSingle, {1})};
    // The answer is true although nothing is removed, so it does not tell whether the index was
    // valid. The last argument selects the list: true means curvePostFilters, which has indices 0
    // and 1 here.
    EXPECT_TRUE(chart.removeFilter(2, true));
    EXPECT_EQ(chart.curvePostFilters.size(), 2u);
    EXPECT_TRUE(chart.isFilterIndexValid(1, true));
    EXPECT_FALSE(chart.isFilterIndexValid(0, false));
    // A filter on a chart without curves is still remembered.
    Chart empty(0);
    // The result is false because there was no curve to filter, but the filter still enters the
    // chart's list.
    EXPECT_FALSE(empty.applyFilter(CurveFilter(FilterMultiplySingle, {2}), false));
    EXPECT_EQ(empty.curveFilters.size(), 1u);
    // A polygon on an EMG curve tries nothing and still warns.
    Chart emg(0);
    emg.curves.push_back(std::make_shared<Curve>(CurveElectromyography, 0, 0, ChartColor(1, 1, 1), ""));
    {
        LogCapture log;
        EXPECT_FALSE(emg.applyFilter(CurveFilter(FilterPolygon, {1, 1, 1}), true));
        EXPECT_TRUE(log.contains("Chart: Could not apply filter 'Polygon' to curve 'EMG #0'")) << log.all();
    }
    // A reference curve has no 3-D curve.
    Chart ref(0);
    ref.curves.push_back(std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(1, 1, 1), "r"));
    {
        LogCapture log;
        ref.applyFilter(CurveFilter(FilterMultiplySingle, {2}), true);
        EXPECT_TRUE(log.contains("because it has no corresponding 3d curve"));
    }
}

TEST(ChartCurves, CopyFromItselfShowsTheSameCurvesAgain) {
    WalkParams walkParams;
    walkParams.cycles = 1;
    WalkChart w(walkParams);
    const int knee = w.joint("LeftLeg_rx");
    Curve_p a = w.chart.addCurve(CurveJoint, knee, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
    Curve_p b = w.chart.addCurve(CurvePhysiologicalLeft, 0, false, false, nullptr, -1, ChartColor(), AXIS_ALL, "");
    ASSERT_TRUE(a && b);
    w.chart.title = "mine";
    const size_t before = w.chart.curves.size();
    // Source and destination are the same object, so a copy that cleared the destination first
    // would also lose the title and curves it is about to read.
    w.chart.copyFrom(w.chart, false);
    EXPECT_EQ(w.chart.title, "mine");
    EXPECT_EQ(w.chart.curves.size(), before);
    EXPECT_FALSE(a->hidden);
    EXPECT_FALSE(b->hidden);
    // Settings copies carry no values.
    Chart preset(3);
    preset.copySettingsFrom(w.chart);
    ASSERT_EQ(preset.curves.size(), w.chart.curveCount(false));
    for (const Curve_p& c : preset.curves) EXPECT_TRUE(c->values.empty());
}

TEST(ChartCurves, AttachmentValueCountsAndPeriodCopies) {
    // Clipped value counts.
    Curve c(CurveJoint, 0, 0, ChartColor(), "");
    c.values.assign(100, 1.0f);
    struct Case {
        int first, end;
        size_t count;
    } cases[] = {{10, 60, 50}, {-1, -1, 100}, {10, -1, 90}};
    // The end is exclusive and -1 leaves that side open: 10 to 60 counts 50 values, and 10 to the
    // end counts 90 of the 100. Without clipping the window is ignored.
    for (const Case& k : cases) {
        c.valueWindow = {{k.first, k.end}};
        EXPECT_EQ(c.valueCount(true), k.count);
        EXPECT_EQ(c.valueCount(false), 100u);
    }
    // Selecting an actor the shot lacks leaves none selected.
    auto skeleton = clinical::loadActor();
    std::vector<std::vector<float>> poses(20, clinical::zeroPose(*skeleton));
    int actor = -1;
    auto shot = makeShot(skeleton, poses, Rational{100, 1}, 0x5600, actor);
    Chart chart(0);
    chart.setShot(shot.get(), 7);
    // The unknown actor 7 is not replaced by another one. Only the explicit selectActor(-1) then
    // picks the actor the shot has.
    EXPECT_EQ(chart.actorId, -1);
    EXPECT_EQ(chart.selectActor(-1), actor);
    // Period positions copied into a curve of half the rate halve (7 -> 3);
    // at the same rate the lists are shared.
    const int knee = skeleton->getJointIndex("LeftLeg_rx");
    Curve_p source = chart.addCurve(CurveJoint, knee, false, true, nullptr, -1, ChartColor(), AXIS_ALL, "");
    ASSERT_TRUE(source);
    // The periods are set by hand, so the expected copies depend only on the rates and not on any
    // gait detection.
    source->periodPositions[WalkingLeft][0] = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{7, 100});
    source->periodLength[WalkingLeft] = 93;
    auto half = std::make_shared<Curve>(CurveJoint, 1, 0, actor, 0, 7, 0, 0, 50.0f, "", "", false, ChartColor(1, 1, 1));
    auto same = std::make_shared<Curve>(CurveJoint, 2, 0, actor, 0, 7, 0, 0, 100.0f, "", "", false, ChartColor(1, 1, 1));
    chart.copyPeriodization(half);
    chart.copyPeriodization(same);
    ASSERT_TRUE(half->periodPositions[WalkingLeft][0]);
    EXPECT_EQ(*half->periodPositions[WalkingLeft][0], (std::vector<int32_t>{3, 50}));
    // The length is scaled by itself, 93 / 2 cut to 46. It is not taken from the copied positions,
    // whose difference is 47.
    EXPECT_EQ(half->periodLength[WalkingLeft], 46u);
    // This compares the pointers, not the contents: both curves hold the very same list.
    EXPECT_EQ(same->periodPositions[WalkingLeft][0], source->periodPositions[WalkingLeft][0]);
    // Filters already in line with the chart's leave the curve alone.
    same->periodLength[Squat] = 5;
    chart.syncCurveFilters(same);
    EXPECT_EQ(same->periodLength[Squat], 5u);
}

TEST(ChartCurves, RecolouringReachesTheSameSourceElsewhere) {
    Chart chart(0);
    chart.shot = nullptr;
    auto make = [&](int actor, uint64_t shot, bool live, bool locked) {
        auto c = std::make_shared<Curve>(CurveJoint, 3, -1, actor, shot, 7, 0, 0, 100.0f, "", "", live,
                                         ChartColor(1, 1, 1));
        c->locked = locked;
        chart.curves.push_back(c);
        return c;
    };
    // other differs from mine in both actor and shot and still takes the new colour, because it
    // shows the same kind and joint. The locked curve and the live one match in that too, so only
    // their flags keep them out.
    const Curve_p mine = make(1, 0x10, false, false), other = make(2, 0, false, false);
    const Curve_p locked = make(3, 0x11, false, true), live = make(1, 0, true, false);
    // Differs from the curves above in its second argument, 4 in place of 3, which makes it
    // another source.
    auto elsewhere = std::make_shared<Curve>(CurveJoint, 4, -1, 1, 0, 7, 0, 0, 100.0f, "", "", false,
                                             ChartColor(1, 1, 1));
    chart.curves.push_back(elsewhere);
    const ChartColor red(255, 0, 0);
    chart.setCurveColour(mine, red);
    EXPECT_EQ(mine->color, red);
    EXPECT_EQ(other->color, red);
    EXPECT_NE(locked->color, red);
    EXPECT_NE(live->color, red);
    EXPECT_NE(elsewhere->color, red) << "another source";
}
