// Curve and track names, unit labels and unit texts, the chart's palette, and
// the speed and acceleration of 3-D tracks.
#include "common/chart/Chart.h"

#include "core/skeleton/Skeleton.h"

#include "ChartTestUtil.h"

namespace {

// A curve's id is the position in these lists: joint 1 is LeftLeg_rx, joint 3 RightArm_rz, marker
// 0 LASI. The expected names rest on that order.
std::shared_ptr<Skeleton> namedSkeleton() {
    auto s = std::make_shared<Skeleton>();
    s->name = "Actor 7";
    for (const char* n : {"Root_tx", "LeftLeg_rx", "LeftFootScale", "RightArm_rz"}) {
        Joint j;
        j.name = n;
        s->joints.push_back(j);
    }
    SkeletonMarker m;
    m.name = "LASI";
    s->markers.push_back(m);
    return s;
}

Curve_p curve(int kind, int id, int id2nd = 0, bool live = false) {
    auto c = std::make_shared<Curve>(kind, id, id2nd, ChartColor(), "");
    c->live = live;
    return c;
}

} // namespace

// Each kind reads id and id2nd in its own way. For a distance, id2nd 0, 1 and 2 mean the origin,
// the floor and the center of mass, and joints come after them: 4 gives joint 4 - 3 = 1,
// LeftLeg_rx. For a force plate id2nd is the plate and id the channel. A joint id past the list
// leaves an empty joint name before the suffix, hence " Angle".
TEST(ChartNames, CurveNames) {
    Chart chart(0);
    chart.skeleton = namedSkeleton();
    struct Case {
        int kind, id, id2nd;
        const char* name;
    } cases[] = {
        {CurveJoint, 1, 0, "LeftLeg_rx Angle"},
        {CurveDistanceSigned, 2, 2, "LeftFootScale - center of mass Distance"},
        {CurveDistanceAbsolute, 2, 0, "LeftFootScale - origin Distance"},
        {CurveDistanceAbsolute, 2, 1, "LeftFootScale - floor Distance"},
        {CurveDistanceAbsolute, 2, 4, "LeftFootScale - LeftLeg_rx Distance"},
        {CurveDistanceAbsolute, 2, -1, "LeftFootScale Distance"},
        {CurveJointVelocity, 3, 0, "RightArm_rz Velocity"},
        {CurveJointAcceleration, 3, 0, "RightArm_rz Acceleration"},
        {CurveAngularVelocity, 3, 0, "RightArm_rz Angular Velocity"},
        {CurvePhysiologicalLeft, 0, 0, "Knee Flexion/Extension Left"},
        {CurvePhysiologicalRight, 21, 0, "Ankle Pronation/Supination Right"},
        {CurveSagittalAngle, 4, 0, "Elbow Flexion"},
        {CurveCoronalAngle, 1, 0, "Hip Abduction"},
        {CurveForcePlate, 4, 2, "Force Plate #2 My"},
        {CurveAnalogDigitalBoard, 5, 1, "Analog Digital Board #1 5"},
        {CurveInertialMeasurementUnit, 8, 0, "IMU #0 Mz"},
        {CurveElectromyography, 3, 6, "EMG #6"},
        {CurveJoint, 99, 0, " Angle"},
        {CurveSagittalAngle, 9, 0, "?"},
    };
    for (const Case& c : cases) {
        auto cv = curve(c.kind, c.id, c.id2nd);
        EXPECT_EQ(chart.getCurveName(*cv), c.name);
        EXPECT_EQ(cv->name, c.name); // stored with a skeleton
    }
    // Live: " live" is shown, never stored.
    auto live = curve(CurveJoint, 1, 0, true);
    EXPECT_EQ(chart.getCurveName(*live), "LeftLeg_rx Angle live");
    EXPECT_EQ(live->name, "LeftLeg_rx Angle");
    // The second call starts from the stored name; had the suffix been stored, the text would now
    // end in "live live".
    EXPECT_EQ(chart.getCurveName(*live), "LeftLeg_rx Angle live");
    // Stored names outlive renamed joints.
    chart.skeleton->joints[1].name = "Renamed";
    EXPECT_EQ(chart.getCurveName(*live), "LeftLeg_rx Angle live");

    // Without a skeleton, joint and distance curves fall back to their ids, while physiological
    // angles and force plates keep full names because no joint name goes into them.
    Chart bare(0);
    struct Bare {
        int kind, id, id2nd;
        const char* name;
    } bareCases[] = {{CurveJointVelocity, 46, 0, "Joint Velocity id: 46"},
                     {CurveDistanceAbsolute, 12, 1, "Distance Absolute id: 12 id: 1"},
                     {CurvePhysiologicalLeft, 3, 0, "Knee Varus/Valgus Left"},
                     {CurveForcePlate, 0, 1, "Force Plate #1 Fx"}};
    for (const Bare& c : bareCases) {
        auto cv = curve(c.kind, c.id, c.id2nd);
        EXPECT_EQ(bare.getCurveName(*cv), c.name);
        EXPECT_TRUE(cv->name.empty()); // not stored without a skeleton
    }
    // Both curves are on joint 2 and would give the same name, so this shows that a source is
    // found, not which of the two was picked.
    chart.curves = {curve(CurveJoint, 2, 5), curve(CurveJoint, 2, 6)};
    CurveSource s = chart.curves[1]->curveId;
    s.side = SideRight; // not compared
    EXPECT_EQ(chart.getCurveNameBySource(s), "LeftFootScale Angle");
    s.axis = 3;
    EXPECT_EQ(chart.getCurveNameBySource(s), "");
}

TEST(ChartNames, TrackNamesAndTitle) {
    Chart chart(0);
    EXPECT_EQ(chart.getTitle(), "");
    Curve3D joint(74, ChartColor(), "");
    EXPECT_EQ(chart.getCurve3DName(joint), "Joint id: 74");
    EXPECT_TRUE(joint.name.empty());
    chart.skeleton = namedSkeleton();
    EXPECT_EQ(chart.getTitle(), "Actor 7");
    chart.title = "Mine";
    EXPECT_EQ(chart.getTitle(), "Mine");
    // A track drops the axis suffix that a curve keeps: joint 1, LeftLeg_rx, is shown as LeftLeg.
    Curve3D leg(1, ChartColor(), "");
    leg.live = true;
    EXPECT_EQ(chart.getCurve3DName(leg), "LeftLeg live");
    EXPECT_EQ(leg.name, "LeftLeg");
    Curve3D centre(-1, ChartColor(), "");
    EXPECT_EQ(chart.getCurve3DName(centre), "Center of Gravity");
    Curve3D marker(0, ChartColor(), "");
    marker.Curve3DType = Curve3DMarker;
    EXPECT_EQ(chart.getCurve3DName(marker), "LASI");
    Curve3D far(74, ChartColor(), "");
    EXPECT_EQ(chart.getCurve3DName(far), "Joint id: 74");
}

// Angles are labelled in degrees, but in radians when a joint velocity shares the chart; an
// angular velocity does not cause this. Each part ends with a space, so the expected texts do too.
TEST(ChartNames, UnitLabels) {
    struct Case {
        std::vector<int> kinds;
        const char* label;
    } cases[] = {
        {{CurveJoint, CurveJointVelocity}, "Angle Radians Velocity [Meters per Second] "},
        {{CurveJoint}, "Angle Degrees "},
        {{CurveAngularVelocity}, "Angular Velocity [Degrees per Second] "},
        {{CurvePhysiologicalLeft, CurveAngularVelocity}, "Angle Degrees Angular Velocity [Degrees per Second] "},
        {{CurveDistanceSigned, CurveForcePlate, CurveAnalogDigitalBoard},
         "Distance [Millimeters] Force [Newtons] Millivolts "},
        {{CurveJointAcceleration}, "Acceleration [Meters per square Second] "},
        {{CurveInertialMeasurementUnit, CurveElectromyography, CurveReference}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        Chart chart(0);
        for (int k : c.kinds) chart.curves.push_back(curve(k, 0));
        EXPECT_EQ(chart.getUnitLabel(), c.label);
    }
    Chart chart(0);
    chart.curves = {curve(CurveJoint, 0), curve(CurveJointVelocity, 0)};
    // Hidden curves do not count, so the label turns from radians back to degrees.
    chart.curves[1]->hidden = true;
    EXPECT_EQ(chart.getUnitLabel(), "Angle Degrees ");
    EXPECT_TRUE(chart.hasOnlyAngleCurves());
    chart.cp.labelY = "Custom";
    EXPECT_EQ(chart.getUnitLabel(), "Custom");
    EXPECT_FALSE(Chart(0).hasOnlyAngleCurves());
}

// The byte pairs are UTF-8: C2 B0 is the degree sign, C2 B2 the superscript two. On a force plate
// the id decides the unit: 2 is still a force in N, 3 a moment in Nm.
TEST(ChartNames, MeasurementUnits) {
    struct Case {
        int kind, id;
        const char* unit;
    } cases[] = {
        {CurveJoint, 0, "\xC2\xB0"},
        {CurveCoronalAngle, 0, "\xC2\xB0"},
        {CurveJointVelocity, 0, "m/s"},
        {CurveJointAcceleration, 0, "m/s\xC2\xB2"},
        {CurveDistanceAbsolute, 0, "mm"},
        {CurveDistanceSigned, 0, "mm"},
        {CurveForcePlate, 0, "N"},
        {CurveForcePlate, 2, "N"},
        {CurveForcePlate, 3, "Nm"},
        {CurveAnalogDigitalBoard, 0, "mV"},
        {CurveElectromyography, 0, "mV"},
        {CurveInertialMeasurementUnit, 0, "m/s\xC2\xB2"},
        {CurveAngularVelocity, 0, "\xC2\xB0/s"},
        {CurveReference, 0, ""},
        {15, 0, ""},
        {40, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(curve(c.kind, c.id)->measurementUnit(-1), c.unit) << c.kind;

    auto dist = curve(CurveDistanceAbsolute, 0);
    EXPECT_EQ(dist->measurementUnit(), "mm");
    // A scale other than 1 blanks the derived unit, since the values are no longer millimeters;
    // going back to 1 restores it.
    dist->setScale(2);
    EXPECT_EQ(dist->measurementUnit(), "");
    dist->setScale(1);
    EXPECT_EQ(dist->measurementUnit(), "mm");
    charttest::LogCapture log;
    dist->setScale(0);
    EXPECT_TRUE(log.contains("Curve: cannot set 0 scale!"));
    EXPECT_EQ(dist->scale, 1.0f);
    EXPECT_EQ(dist->measurementUnit(), "mm");
    dist->setOffset(3);
    EXPECT_EQ(dist->measurementUnit(), "");
    dist->metric = "inch";
    dist->setOffset(3); // unchanged: the unit stays
    EXPECT_EQ(dist->measurementUnit(), "inch");
}

TEST(ChartNames, PaletteAndConstructors) {
    Chart chart(0);
    const ChartColor expected[] = {{0, 0, 255}, {255, 0, 0}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
                                   {0, 255, 0}, {0, 0, 255}};
    for (const ChartColor& c : expected) EXPECT_EQ(chart.nextPaletteColor(), c);
    EXPECT_EQ(chart.shotGroups.size(), 1u);
    EXPECT_EQ(chart.actorId, -1);
    EXPECT_EQ(chart.crp.interpolation, 100u);
    Chart forShot(nullptr, 3, 6);
    EXPECT_EQ(forShot.type, ChartFull);
    EXPECT_EQ(forShot.dci, 6);
    // Without a shot there is no actor to select.
    EXPECT_EQ(forShot.actorId, -1);

    // id3D takes over the id only where the id means a joint: 46 for the joint velocity, -1 for
    // the physiological angle and the force plate.
    Curve knee(CurvePhysiologicalLeft, 0, 0, 1, 0, 7, 0, SideLeft, 100, "f", "s", false, ChartColor(1, 2, 3));
    EXPECT_EQ(knee.id3D, -1);
    Curve plate(CurveForcePlate, 2, 0, 1, 0, 7, 0, 0, 100, "f", "s", false, ChartColor());
    EXPECT_EQ(plate.id3D, -1);
    Curve joint(CurveJointVelocity, 46, 0, 1, 0, 7, 0, 0, 100, "f", "s", false, ChartColor());
    EXPECT_EQ(joint.id3D, 46);
    joint.values = {1, 2};
    joint.locked = true;
    joint.metric = "m/s";
    joint.preFilterResults.push_back(CurveFilter());
    // A copy keeps what identifies the curve, but leaves behind the lock, the samples, the filter
    // results and the metric. Code that copies a curve has to set these again if it needs them.
    const Curve copy(joint);
    EXPECT_EQ(copy.curveId, joint.curveId);
    EXPECT_EQ(copy.id3D, 46);
    EXPECT_FALSE(copy.locked);
    EXPECT_TRUE(copy.values.empty());
    EXPECT_TRUE(copy.preFilterResults.empty());
    EXPECT_TRUE(copy.metric.empty());

    chart.curves = {std::make_shared<Curve>(joint), std::make_shared<Curve>(knee)};
    // The lock is set here because make_shared copies joint, and the copy comes out unlocked.
    chart.curves[0]->locked = true;
    chart.curves3D = {std::make_shared<Curve3D>(1, ChartColor(), "")};
    // With (true, false) nothing is removed: the unlocked curve is hidden, the locked one stays
    // visible and the track is left alone. With (false, true) both lists are emptied, locked curve
    // included.
    chart.clearCurves(true, false);
    EXPECT_FALSE(chart.curves[0]->hidden);
    EXPECT_TRUE(chart.curves[1]->hidden);
    EXPECT_FALSE(chart.curves3D[0]->hidden);
    chart.clearCurves(false, true);
    EXPECT_TRUE(chart.curves.empty());
    EXPECT_TRUE(chart.curves3D.empty());
}

TEST(ChartNames, SpeedAndAcceleration) {
    Curve3D track(0, ChartColor(), "");
    track.frameRate = 100;
    for (int i = 0; i < 20; ++i) track.points.push_back({{100.0f + 10.0f * i, 50, 20}});
    Curve velocity(CurveJointVelocity, 0, 0, ChartColor(), "");
    // Steps of 10 mm at 100 frames per second are 1000 mm/s, or 1 m/s. The window looks back 5
    // frames, so frames 0 to 4 have no full window and give 0.
    for (int f = 0; f < 20; ++f) EXPECT_NEAR(track.speedAt(f, 5, &velocity), f < 5 ? 0.0f : 1.0f, 1e-5) << f;
    EXPECT_EQ(track.speedAt(20, 5, &velocity), 0.0f);
    velocity.curveId.axis = 6; // y and z only
    EXPECT_EQ(track.speedAt(10, 5, &velocity), 0.0f);
    // A missing point: its two steps add nothing, the divisor stays.
    track.points[8] = {{0, 0, 0.000001f}};
    // The window holds the steps into frames 6 to 10, and those into 8 and 9 touch the missing
    // point. Three steps of 10 mm divided by 5 are 6 mm per frame, or 0.6 m/s.
    EXPECT_NEAR(track.speedAt(10, 5, nullptr), 0.6f, 1e-5);
    track.points[8] = {{180, 50, 20}};
    // The result is 0 at the start too, where speedAt jumps from 0 to 1 m/s only because its
    // window fills up.
    for (int f = 0; f < 20; ++f) EXPECT_EQ(track.accelerationAt(f, 1, 1, nullptr), 0.0f) << f;
    // Speed steps from 1 m/s to 2 m/s at frame 10.
    Curve3D step(0, ChartColor(), "");
    step.frameRate = 100;
    float x = 0;
    // The increment picked at i is the step into frame i + 1: x is 90 at frame 9 and 110 at frame
    // 10. The 1 added to x keeps the first point away from the origin, near which a point counts
    // as missing.
    for (int i = 0; i < 20; ++i) {
        step.points.push_back({{x + 1, 1, 1}});
        x += i < 9 ? 10.0f : 20.0f;
    }
    // The speed rises by 1 m/s within one frame of 0.01 s, which is 100 m/s per second. Frame 12
    // lies behind the step, frame 1 has no earlier speed to compare with, and frame 21 is past the
    // points, so those give 0.
    EXPECT_NEAR(step.accelerationAt(10, 1, 1, nullptr), 100.0f, 1e-3);
    EXPECT_EQ(step.accelerationAt(12, 1, 1, nullptr), 0.0f);
    EXPECT_EQ(step.accelerationAt(1, 1, 1, nullptr), 0.0f);
    EXPECT_EQ(step.accelerationAt(21, 1, 1, nullptr), 0.0f);
}
