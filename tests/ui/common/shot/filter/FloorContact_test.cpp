#include "common/shot/filter/FilterMotion.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "core/testutil/LogCapture.h"
#include "testpaths.h"

namespace {

using Track = std::vector<std::array<float, 3>>;

// A marker at rest at the given height, with the given frames at another.
Track heights(int n, float base, int from = 0, int to = -1, float other = 0.0f, float slide = 0.0f) {
    Track t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const bool inside = i >= from && i <= to;
        t[size_t(i)] = {slide * float(i), inside ? other : base, 100.0f};
    }
    return t;
}

int countState(const FilterMotion::MarkerContacts& c, int state, int from, int to) {
    int k = 0;
    for (int i = from; i <= to; ++i) k += c.states[size_t(i)] == state ? 1 : 0;
    return k;
}

TEST(FloorContactDetection, Cases) {
    struct Case {
        const char* what;
        Track track;
        int mode;
        int from, to;      // frames checked
        bool contact;      // every checked frame touches (state >= 1), or none does
        int planted = -1;  // frames of state 2 expected among them (-1: not checked)
    };
    const int n = 200;
    // 100 frames per second: a contact must last int(33.3) = 33 frames.
    const std::vector<Case> cases = {
        {"20 frames at 15 in the middle are too short", heights(n, 300, 90, 109, 15), 1, 90, 109, false},
        {"the same 20 frames at the end of the run", heights(n, 300, 180, 199, 15), 1, 195, 199, true},
        {"height 35 standing still is soft contact", heights(n, 35), 1, 0, 199, true},
        {"height 35 in mode 2 is hard contact", heights(n, 25), 2, 0, 199, true},
        {"height 45 is no contact in mode 1", heights(n, 45), 1, 0, 199, false},
        {"height 45 standing still is soft contact in mode 2", heights(n, 45), 2, 0, 199, true},
        {"mode 3 has zero thresholds", heights(n, 5), 3, 0, 199, false},
        {"touching still: planted", heights(n, 10), 1, 1, 199, true, 199},
        {"sliding at 100 per second: touching only", heights(n, 10, 0, -1, 0, 1.0f), 1, 20, 180, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FilterMotion::MarkerContacts r = FilterMotion::detectFloorContacts(c.track, 100.0f, c.mode);
        ASSERT_EQ(r.states.size(), c.track.size());
        const int touching = c.to - c.from + 1 - countState(r, 0, c.from, c.to);
        EXPECT_EQ(touching, c.contact ? c.to - c.from + 1 : 0);
        if (c.planted >= 0) {
            EXPECT_EQ(countState(r, 2, c.from, c.to), c.planted);
        }
        for (size_t i = 0; i < r.states.size(); ++i) {
            if (r.states[i] > 0) {
                EXPECT_EQ(r.targets[i][1], 0.0f) << i;
            }
        }
    }
    // Height 35 rising at 60 per second is no soft contact; at 40 per second it is.
    for (float speed : {60.0f, 40.0f}) {
        Track rising(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) rising[size_t(i)] = {0, 35.0f + speed * (float(i) - 100.0f) / 100.0f, 0};
        const FilterMotion::MarkerContacts r = FilterMotion::detectFloorContacts(rising, 100.0f, 1);
        EXPECT_EQ(r.states[100] > 0, speed < 50.0f) << speed;
    }
    // Frame 0 is never planted; a drift beyond the radius splits the stretch.
    Track drift(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) drift[size_t(i)] = {i < 100 ? 0.0f : 60.0f, 5.0f, 0.0f};
    const FilterMotion::MarkerContacts d = FilterMotion::detectFloorContacts(drift, 100.0f, 1);
    EXPECT_NE(d.states[0], 2);
    EXPECT_EQ(d.states[10], 2);
    EXPECT_EQ(d.states[190], 2);
    EXPECT_NEAR(d.targets[10][0], 0.0f, 1.0f);
    EXPECT_NEAR(d.targets[190][0], 60.0f, 1.0f);
}

// The humanoid standing: both ankles turned so that the toes dip 15 below the
// floor, then jumping clear of it.
// The markers the stage pins: heel, ball and toe tip, inner and outer.
bool isFootMarker(const std::string& name) {
    for (const char* part : {"Heel", "ToeBase", "FootEE"})
        for (const char* side : {"Inner", "Outer"}) {
            const std::string suffix = std::string(part) + side;
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        }
    return false;
}

// A stance with both feet dipped 15 below the floor, then a jump: the stance
// frames get their foot markers onto the floor, the knees stay, the upper body
// and the frames in the air are left alone, and nothing warns.
void expectDippedFeetLifted(const std::shared_ptr<Skeleton>& skel, const std::string& rootName) {
    const int n = 100;
    std::vector<float> pose(size_t(skel->getNumDofs()), 0.0f);
    // The dof of the root's vertical record, and its millimetres per unit.
    const int tyJoint = skel->getJointIndex(rootName + "_ty");
    ASSERT_GE(tyJoint, 0);
    ASSERT_EQ(skel->joints[size_t(tyJoint)].influences.size(), 1u);
    const int ty = skel->joints[size_t(tyJoint)].influences[0].dof;
    const float mm = skel->joints[size_t(tyJoint)].influences[0].weight;
    ASSERT_GE(ty, 0);
    auto lowest = [&](const std::vector<float>& p, const std::string& prefix) {
        SkeletonState s(skel.get(), p);
        float low = 1e9f;
        for (size_t m = 0; m < skel->markers.size(); ++m)
            if (skel->markers[m].name.rfind(prefix, 0) == 0 && isFootMarker(skel->markers[m].name))
                low = std::min(low, s.getMarkerPositions()[m][1]);
        return low;
    };
    // The angle of a dof, by bisection, at which f reaches zero from its value at 0.
    auto solve = [&](std::vector<float>& p, const char* dof, const std::function<float()>& f) {
        const int d = skel->getDofIndex(dof);
        p[size_t(d)] = 0.0f;
        const bool positive = f() > 0.0f;
        p[size_t(d)] = 0.02f;
        const float plus = std::fabs(f());
        p[size_t(d)] = -0.02f;
        const float sign = plus < std::fabs(f()) ? 1.0f : -1.0f;
        float lo = 0.0f, hi = 0.8f;
        for (int it = 0; it < 40; ++it) {
            const float mid = 0.5f * (lo + hi);
            p[size_t(d)] = sign * mid;
            if ((f() > 0.0f) == positive) lo = mid; else hi = mid;
        }
        p[size_t(d)] = sign * 0.5f * (lo + hi);
    };
    // A flat foot first: the toe joint turned until the toe tips are as high as
    // the heels, and the heels on the floor.
    for (const std::string side : {"Left", "Right"})
        solve(pose, (side + "ToeBase_rx").c_str(),
              [&] { return lowest(pose, side + "FootEE") - lowest(pose, side + "Heel"); });
    pose[size_t(ty)] -= lowest(pose, "Left") / mm;
    ASSERT_NEAR(lowest(pose, "Right"), 0.0f, 0.01f);
    // Then the ankles turned until the lowest foot marker is 15 below the floor.
    std::vector<float> stance = pose;
    for (const std::string side : {"Left", "Right"}) {
        solve(stance, (side + "Foot_rx").c_str(), [&] { return lowest(stance, side) + 15.0f; });
        ASSERT_NEAR(lowest(stance, side), -15.0f, 0.1f) << side;
    }
    std::vector<float> jump = stance;
    jump[size_t(ty)] += 400.0f / mm;
    FilterMotion::Poses poses;
    for (int i = 0; i < n; ++i) poses.push_back(i < 60 ? stance : jump);

    FilterMotion f;
    f.floorContactMode = 1;
    LogCapture log;
    const FilterMotion::Poses out = f.filterWithFloorContact(skel, poses, Rational{100, 1});
    EXPECT_EQ(log.count("floor-contact"), 0) << log.text();
    ASSERT_EQ(out.size(), poses.size());
    const int lknee = skel->getJointIndex("LeftLeg_rx"), rknee = skel->getJointIndex("RightLeg_rx");
    // The markers in contact, as the stage detects them from the input.
    std::vector<FilterMotion::MarkerContacts> contacts;
    for (size_t m = 0; m < skel->markers.size(); ++m) {
        Track t;
        for (const auto& p : poses) {
            SkeletonState s(skel.get(), p);
            const Float3 q = s.getMarkerPositions()[m];
            t.push_back({q[0], q[1], q[2]});
        }
        contacts.push_back(FilterMotion::detectFloorContacts(t, 100.0f, 1));
    }
    int pinned = 0;
    for (int i = 0; i < 40; ++i) {
        SkeletonState before(skel.get(), poses[size_t(i)]), after(skel.get(), out[size_t(i)]);
        for (size_t m = 0; m < skel->markers.size(); ++m) {
            const std::string& name = skel->markers[m].name;
            if (!isFootMarker(name) || contacts[m].states[size_t(i)] == 0) continue;
            ++pinned;
            // The optimiser's 200 iterations bring the dipped toes (9.8 and 15
            // below) to within about a millimetre of the floor.
            EXPECT_NEAR(after.getMarkerPositions()[m][1], 0.0f, 1.5f)
                << name << " frame " << i << " before " << before.getMarkerPositions()[m][1];
        }
        for (int k : {lknee, rknee})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(after.jointPositions().jointPositions[size_t(k)][c],
                            before.jointPositions().jointPositions[size_t(k)][c], 5.0f) << i;
        // Nothing above the hips moves (records named by joint: the root's
        // translation dofs may be named otherwise), nor the body's shape.
        for (const std::string& j : {rootName + "_tx", rootName + "_ty", rootName + "_rx", std::string("Spine_rx"),
                                    std::string("LeftArm_rz"), std::string("Head_ry")}) {
            const int record = skel->getJointIndex(j);
            ASSERT_GE(record, 0) << j;
            const size_t d = size_t(skel->joints[size_t(record)].influences.at(0).dof);
            EXPECT_EQ(out[size_t(i)][d], poses[size_t(i)][d]) << j;
        }
        for (size_t d = 0; d < skel->dofs.size(); ++d)
            if (skel->dofs[d].isShared()) { EXPECT_EQ(out[size_t(i)][d], poses[size_t(i)][d]) << skel->dofs[d].name; }
    }
    EXPECT_GE(pinned, 8 * 40); // at least the toes of both feet in every stance frame
    for (int i = 75; i < n; ++i) EXPECT_EQ(out[size_t(i)], poses[size_t(i)]) << i;

    f.floorContactMode = 0;
    EXPECT_EQ(f.filterWithFloorContact(skel, poses, Rational{100, 1}), poses);
}

TEST(FloorContactCorrection, DippingToesAreLiftedOntoTheFloor) {
    auto skel = skeltest::makeHumanoid();
    skel->addFootMarkers();
    expectDippedFeetLifted(skel, "Hips");
    FilterMotion f;
    f.floorContactMode = 1;
    const FilterMotion::Poses poses(10, std::vector<float>(size_t(skel->getNumDofs()), 0.0f));
    auto bare = skeltest::makeHumanoid();
    EXPECT_EQ(f.filterWithFloorContact(bare, poses, Rational{100, 1}), poses);
}

// The default characters, whose forearm roll records stand alone before the
// hands' triples, are corrected like any other skeleton.
TEST(FloorContactCorrection, DefaultCharactersAreCorrected) {
    for (const char* name : {"defaultLive", "defaultLiveHandsFace"}) {
        SCOPED_TRACE(name);
        auto skel = skeltest::loadActorSkeleton(name);
        ASSERT_GE(skel->getMarkerIndex("RightFootEEOuter"), 0);
        expectDippedFeetLifted(skel, "Root");
    }
}

} // namespace
