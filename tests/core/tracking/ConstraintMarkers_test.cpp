// Joint constraints become the markers of the tracking's marker energy: every
// constraint type against markers written out field by field, the skipped and
// refused cases, and the hand-over to the marker input of a controller.
#include <gtest/gtest.h>

#include <limits>

#include "core/buffer/ConstraintsBuffer.h"
#include "core/graph/Emitter.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/tracking/ConstraintMarkers.h"
#include "core/tracking/TrackingNodes.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"

namespace {

// Actor 3 holds joints 0..69, actor 7 joints 70..139.
constexpr int32_t ACTOR_A = 3, ACTOR_B = 7, SECOND_ACTOR_FIRST_JOINT = 70;

// The merge appends the second humanoid's joints after the first's 70, so a joint local to actor 7
// sits at 70 plus its own index in the merged skeleton, while actor 3's indices stay as they are.
std::shared_ptr<Skeleton> twoActors() {
    return Skeleton::merge({skeltest::makeHumanoid(), skeltest::makeHumanoid()},
                           {uint32_t(ACTOR_A), uint32_t(ACTOR_B)});
}

// Every vector and number gets its own value, so a conversion that mixes up two fields fails the
// comparison. The origin is fixed at actor 3, joint 12; expectMarker relies on that and on the
// weight of 20.
Constraint constraint(ConstraintType type, int32_t targetActor) {
    Constraint c;
    c.type = static_cast<int32_t>(type);
    c.originActor = ACTOR_A;
    c.originJoint = 12;
    c.originOffset = {1, 2, 3};
    c.targetActor = targetActor;
    // Counted within the target actor: it becomes joint 75 of the merged skeleton for actor 7, but
    // stays 5 for actor 3.
    c.targetJoint = 5;
    c.targetOffset = {4, 5, 6};
    c.vector = {7, 8, 9};
    c.value = 10;
    // A unit quaternion (4 * 0.25 = 1) that differs from the identity, so a marker that received
    // the constraint's rotation can be told from one given the identity {0, 0, 0, 1}.
    c.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    c.weight = 20;
    return c;
}

// A marker as the conversion must write it: every field spelled out.
struct Expected {
    // Written in the table as a bare number, so a change in the numbering of the marker types
    // shows up as a failure.
    int32_t kind;
    Float3 position, offset;
    float scalar;
    // When false the marker's orientation is not compared at all, and the row leaves rotation as
    // {}.
    bool checkRotation;
    Float4 rotation;
    // An index into the merged skeleton, or -1 when the marker refers to no second joint.
    int32_t otherJoint;
    Float3 otherOffset;
    bool optimizeOther;
};

// Only for markers made from constraint(): joint 12 and weight 20 are fixed here rather than taken
// from the row. The floats are compared exactly, because the expected values are plain copies of
// the inputs or constants.
void expectMarker(const Marker& m, const Expected& e) {
    EXPECT_EQ(m.type, e.kind);
    EXPECT_EQ(m.joint, 12);
    EXPECT_EQ(m.camera, -1);
    EXPECT_EQ(m.pointId, -1);
    EXPECT_EQ(m.target, e.position);
    EXPECT_EQ(m.offset, e.offset);
    // Only the half-plane and distance rows expect the constraint's value of 10 here. The others
    // expect 0 although their constraint carries 10 too, so a value leaking into them is caught.
    EXPECT_EQ(m.size, e.scalar);
    if (e.checkRotation) {
        EXPECT_EQ(m.orientation, e.rotation);
    }
    EXPECT_EQ(m.weight, 20.0f);
    EXPECT_EQ(m.reserved0, 0);
    EXPECT_EQ(m.otherJoint, e.otherJoint);
    EXPECT_EQ(m.otherPoint, e.otherOffset);
    EXPECT_EQ(m.optimizeOtherJoint, e.optimizeOther);
    EXPECT_EQ(m.reserved1, -1);
    EXPECT_EQ(m.feature, -1);
    EXPECT_EQ(m.stopJoint, -1);
    EXPECT_EQ(m.otherStopJoint, -1);
    EXPECT_EQ(m.reserved2, -1);
}

std::shared_ptr<ConstraintsBuffer> buffer(std::vector<Constraint> list) {
    return std::make_shared<ConstraintsBuffer>(list, 0);
}

// Both overrides are empty, so no worker runs and the test decides itself when constraints are set
// and when markers are updated.
class MarkerController : public TrackingController {
public:
    void finish() override {}
    void startThread(int32_t, int32_t, int32_t, int32_t) override {}
};

} // namespace

TEST(ConstraintMarkers, EachTypeBecomesItsMarker) {
    const auto skeleton = twoActors();
    const int32_t target = SECOND_ACTOR_FIRST_JOINT + 5;
    const Float3 zero{0, 0, 0};
    const struct {
        const char* label;
        ConstraintType type;
        int32_t targetActor;
        Expected marker;
    } cases[] = {
        {"half-plane", ConstraintType::HALFPLANE, -1, {8, {7, 8, 9}, {1, 2, 3}, 10, false, {}, -1, zero, false}},
        {"rotation, no target", ConstraintType::ROTATION, -1,
         {4, zero, zero, 0, true, {0.5f, 0.5f, 0.5f, 0.5f}, -1, zero, true}},
        {"rotation, target", ConstraintType::ROTATION, ACTOR_B,
         {4, zero, zero, 0, true, {0.5f, 0.5f, 0.5f, 0.5f}, target, zero, true}},
        {"fixed axis swaps offset and vector", ConstraintType::FIXED_AXIS, ACTOR_B,
         {5, {1, 2, 3}, {7, 8, 9}, 0, false, {}, -1, zero, false}},
        {"distance", ConstraintType::DISTANCE, ACTOR_B, {6, zero, {1, 2, 3}, 10, false, {}, target, {4, 5, 6}, true}},
        {"distance within one actor", ConstraintType::DISTANCE, ACTOR_A,
         {6, zero, {1, 2, 3}, 10, false, {}, 5, {4, 5, 6}, true}},
        {"offset in space", ConstraintType::OFFSET, -1, {2, {7, 8, 9}, {1, 2, 3}, 0, true, {0, 0, 0, 1}, -1, zero, false}},
        {"offset from a joint", ConstraintType::OFFSET, ACTOR_B,
         {7, {7, 8, 9}, {1, 2, 3}, 0, false, {}, target, {4, 5, 6}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Constructed anew in each pass, so the count below covers this case's conversion alone.
        LogCapture log;
        const auto markers = createPluginConstraints(buffer({constraint(c.type, c.targetActor)}), 123456, skeleton);
        ASSERT_TRUE(markers);
        EXPECT_EQ(markers->getTimestamp(), 123456);
        // The markers are open-ended: they start at the time passed in and carry no end of their
        // own.
        EXPECT_EQ(markers->getEndTimestamp(), std::numeric_limits<int64_t>::max());
        // Has to be an ASSERT, since the next line reads element 0.
        ASSERT_EQ(markers->markers.size(), 1u);
        expectMarker(markers->markers[0], c.marker);
        EXPECT_EQ(log.count("cannot create"), 0) << log.text();
    }

    // The floor constraints of the actor scaling: normal up, distance 0, weight 20.
    Constraint floor = constraint(ConstraintType::HALFPLANE, -1);
    // The normal lands in the marker's target and the distance in its size. Joint and weight are
    // left as constraint() set them, which is what expectMarker checks.
    floor.vector = {0, 1, 0};
    floor.value = 0;
    floor.originOffset = {0, 0, 0};
    const auto markers = createPluginConstraints(buffer({floor}), 0, skeleton);
    ASSERT_TRUE(markers);
    ASSERT_EQ(markers->markers.size(), 1u);
    expectMarker(markers->markers[0], {8, {0, 1, 0}, {0, 0, 0}, 0, false, {}, -1, {0, 0, 0}, false});

    // Serial numbers tell frames apart.
    EXPECT_NE(createPluginConstraints(buffer({}), 0, skeleton)->getSerialNumber(),
              createPluginConstraints(buffer({}), 0, skeleton)->getSerialNumber());
}

// Two outcomes are kept apart: a skipped constraint costs only its own marker, while an unknown
// type makes the whole result null, even with good constraints before and after it.
TEST(ConstraintMarkers, SkippedAndRefusedConstraints) {
    const auto skeleton = twoActors();
    const Constraint good = constraint(ConstraintType::OFFSET, -1);
    Constraint strangerOrigin = constraint(ConstraintType::DISTANCE, ACTOR_B);
    // The target, actor 7, exists, so the unknown origin is the only reason left for the skip.
    strangerOrigin.originActor = 99;
    Constraint weird = good;
    weird.type = 3;
    Constraint invalid; // a record that failed to parse
    // The origin must be a known actor; otherwise the record would be skipped before its type is
    // read and the frame would not be refused.
    invalid.originActor = ACTOR_A;
    Constraint weirdStranger = weird;
    weirdStranger.originActor = 99;
    const struct {
        const char* label;
        std::vector<Constraint> list;
        bool null;
        // Read only when a buffer comes back; the rows that expect null put 0 here.
        size_t markers;
        const char* message; // logged exactly once, or nothing logged
    } cases[] = {
        {"empty list: a buffer without markers", {}, false, 0, nullptr},
        {"origin actor unknown: skipped silently", {strangerOrigin, good}, false, 1, nullptr},
        {"rotation target missing", {constraint(ConstraintType::ROTATION, 42), good}, false, 1,
         "cannot create rotation constraint for target character 42. no such skeleton."},
        {"distance target -1 is no actor", {constraint(ConstraintType::DISTANCE, -1), good}, false, 1,
         "cannot create distance constraint for target character -1. no such skeleton."},
        {"offset target missing", {good, constraint(ConstraintType::OFFSET, 42)}, false, 1,
         "cannot create position constraint for target character 42. no such skeleton."},
        {"type 3 nulls the frame", {good, weird, good}, true, 0, "weird constraint type"},
        {"unparsed record nulls the frame", {good, invalid}, true, 0, "weird constraint type"},
        {"unknown actor is skipped before its type is read", {weirdStranger, good}, false, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        const auto markers = createPluginConstraints(buffer(c.list), 5, skeleton);
        EXPECT_EQ(!markers, c.null);
        if (markers) {
            EXPECT_EQ(markers->markers.size(), c.markers);
        }
        if (c.message)
            EXPECT_EQ(log.count(c.message), 1) << log.text();
        else
            EXPECT_EQ(log.size(), 0u) << log.text();
    }
    // A missing constraint buffer or a missing skeleton gives null, unlike an empty list, which
    // gives a buffer with no markers.
    EXPECT_FALSE(createPluginConstraints(nullptr, 0, skeleton));
    EXPECT_FALSE(createPluginConstraints(buffer({good}), 0, nullptr));
}

TEST(ConstraintMarkers, ControllerPushesOnlyFramesWithMarkers) {
    MarkerController controller;
    EmitterNode<MarkerBuffer> node("constraints");
    // The test pushes two buffers in total, so with room for 8 a missing timestamp means that
    // nothing was pushed, not that an entry was displaced.
    node.setCacheSize("emitter", 8);
    controller.constraintsNode = &node;
    controller.lastSkeleton = twoActors();
    // Reads the node's cache over the whole time range and returns the timestamps. Each step below
    // uses a time of its own, so the list tells which steps pushed.
    auto cached = [&] {
        std::vector<std::shared_ptr<Buffer>> out;
        node.emitter.getIntervalWithoutUpdate(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out);
        std::vector<int64_t> times;
        for (const auto& b : out) times.push_back(b->getTimestamp());
        return times;
    };

    controller.updateConstraintMarkers(1000); // nothing stored yet
    EXPECT_TRUE(cached().empty());
    controller.setConstraints(buffer({constraint(ConstraintType::OFFSET, -1)}));
    // The pushed markers carry the time given to this call, 2000, not the 0 the constraint buffer
    // was built with.
    controller.updateConstraintMarkers(2000);
    EXPECT_EQ(cached(), std::vector<int64_t>{2000});

    // An empty list and a refused frame push nothing: the earlier markers stay.
    controller.setConstraints(buffer({}));
    controller.updateConstraintMarkers(3000);
    Constraint weird = constraint(ConstraintType::OFFSET, -1);
    weird.type = 3;
    controller.setConstraints(buffer({weird}));
    controller.updateConstraintMarkers(4000);
    controller.setConstraints(nullptr);
    // The third way to push nothing: 3000 had a list without constraints, 4000 a conversion that
    // returns null, and here no constraints are stored at all.
    controller.updateConstraintMarkers(5000);
    EXPECT_EQ(cached(), std::vector<int64_t>{2000});

    MarkerBuffer extra(std::vector<Marker>(), 6000);
    // The last argument decides optimizeOtherJoint, whereas a converted rotation constraint has it
    // set to true with or without a target.
    addRotationMarker(extra, {0, 0, 1, 0}, 4, 2.5f, 9, false);
    ASSERT_EQ(extra.markers.size(), 1u);
    EXPECT_EQ(extra.markers[0].type, Marker::MARKER_ROTATION);
    EXPECT_EQ(extra.markers[0].otherJoint, 9);
    EXPECT_FALSE(extra.markers[0].optimizeOtherJoint);
    EXPECT_EQ(extra.markers[0].orientation, (Float4{0, 0, 1, 0}));
    // Hands over a finished buffer without any conversion, so it keeps its own timestamp of 6000
    // and joins the entry from 2000 instead of replacing it.
    controller.pushConstraintMarkers(std::make_shared<MarkerBuffer>(extra));
    EXPECT_EQ(cached(), (std::vector<int64_t>{2000, 6000}));
}
