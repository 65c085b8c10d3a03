/*
 * Checks that joints can be inserted for proxies and markers and taken out again, and that
 * removing dofs renumbers what refers to them. insertJoints returns through pose the start values
 * that keep each attachment where it was; the round trip then removes the inserted joints, next
 * their dofs, and compares the result with a copy made beforehand. Further tests cover the flags,
 * blend shapes and multiposes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "SkeletonTestUtil.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// The humanoid with a mirrored pair of proxies, a head proxy and two markers.
std::shared_ptr<Skeleton> withProxies() {
    auto s = skeltest::makeHumanoid();
    auto proxy = [&](const char* name, const char* joint, Float3 pos, float size) {
        Proxy p;
        p.name = name;
        p.jointIndex = s->getJointIndex(joint);
        p.position = pos;
        p.size = size;
        s->proxies.push_back(p);
    };
    proxy("LeftForeArm", "LeftForeArm_rz", {-100, 10, 5}, 40);
    proxy("RightForeArm", "RightForeArm_rz", {100, 10, 5}, 40);
    proxy("Head", "Head_rz", {0, 50, 0}, 0.5f);
    s->setProxies(s->proxies, true);
    SkeletonMarker m;
    m.name = "M0";
    m.parentJoint = s->getJointIndex("Spine_rz");
    m.offset = {1, 2, 3};
    s->markers.push_back(m);
    // The second marker reuses m with parent -1, so it is attached to nothing and insertion has to
    // pass over it.
    m.name = "Loose";
    m.parentJoint = -1;
    s->markers.push_back(m);
    s->finalize();
    return s;
}

// The counts 7 and 8 are the lengths of the two prefixes and must change with them. A name shorter
// than its prefix simply compares unequal.
bool inserted(const std::string& n) { return n.compare(0, 7, "__proxy") == 0 || n.compare(0, 8, "__marker") == 0; }

} // namespace

TEST(ProxyJoints, InsertKeepsPlacesAndRemovalRestores) {
    auto s = withProxies();
    const Skeleton before(*s);
    SkeletonState ref(s.get());
    ref.resetPose();
    const auto proxyWorld = ref.getProxyState().position;
    const auto markerWorld = ref.getMarkerPositions();

    std::vector<float> pose;
    Skeleton::insertJoints(*s, pose, 4, 10.0f);
    ASSERT_EQ(pose.size(), s->dofs.size());
    // The mirrored fore-arm proxies share three dofs; the head proxy (x = 0, size
    // > 0) has no x joint; the marker with a parent gets three joints.
    EXPECT_EQ(s->getNumDofs(), before.getNumDofs() + 3 + 2 + 3);
    // Joints are not shared even where dofs are: 3 for each fore-arm, 2 for the head and 3 for the
    // marker make 11 joints on 8 dofs.
    EXPECT_EQ(s->getNumJoints(), before.getNumJoints() + 3 + 3 + 2 + 3);
    EXPECT_GE(s->getJointIndex("__proxy2_tz"), 0);
    EXPECT_LT(s->getJointIndex("__proxy2_tx"), 0);
    EXPECT_LT(s->getJointIndex("__marker1_ty"), 0);
    EXPECT_EQ(s->markers[1].parentJoint, -1);
    // Each proxy now sits at the origin of its inserted joints, which together with the start
    // values in pose must reproduce its old place.
    for (const Proxy& p : s->proxies) EXPECT_EQ(p.position, (Float3{0, 0, 0}));

    // Posed with the start values the proxies and markers stay where they were.
    SkeletonState posed(s.get(), pose);
    for (size_t i = 0; i < proxyWorld.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(posed.getProxyState().position[i][k], proxyWorld[i][k], 1e-2f) << i;
    for (size_t i = 0; i < markerWorld.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(posed.getMarkerPositions()[i][k], markerWorld[i][k], 1e-3f) << i;

    // Take them out again: joints first, then their dofs.
    for (int j = s->getNumJoints() - 1; j >= 0; --j)
        if (inserted(s->joints[static_cast<size_t>(j)].name)) s->removeJoint(j);
    // The joints went from last to first, so that a removal never shifted an index still to be
    // visited. The dofs are gathered in a set and removed in one call, since their numbers change
    // with removal.
    std::set<int> extra;
    for (int d = 0; d < s->getNumDofs(); ++d)
        if (inserted(s->getDofName(d))) extra.insert(d);
    Skeleton::removeDofs(*s, extra, pose);
    s->finalize();
    EXPECT_EQ(pose.size(), s->dofs.size());
    ASSERT_EQ(s->getNumJoints(), before.getNumJoints());
    for (size_t j = 0; j < s->joints.size(); ++j) {
        EXPECT_EQ(s->joints[j].name, before.joints[j].name);
        EXPECT_EQ(s->joints[j].parent, before.joints[j].parent);
        EXPECT_EQ(s->joints[j].offset, before.joints[j].offset);
        ASSERT_EQ(s->joints[j].influences.size(), before.joints[j].influences.size());
        for (size_t k = 0; k < s->joints[j].influences.size(); ++k)
            EXPECT_EQ(s->joints[j].influences[k].dof, before.joints[j].influences[k].dof);
    }
    ASSERT_EQ(s->getNumDofs(), before.getNumDofs());
    for (int d = 0; d < s->getNumDofs(); ++d) EXPECT_EQ(s->getDofName(d), before.getDofName(d));
    EXPECT_EQ(s->limits.size(), before.limits.size());
    for (size_t m = 0; m < s->markers.size(); ++m) EXPECT_EQ(s->markers[m].parentJoint, before.markers[m].parentJoint);
    for (size_t p = 0; p < s->proxies.size(); ++p) EXPECT_EQ(s->proxies[p].jointIndex, before.proxies[p].jointIndex);
    EXPECT_EQ(s->ballJoints, before.ballJoints);
}

TEST(ProxyJoints, FlagsSelectWhatIsInserted) {
    auto s = withProxies();
    std::vector<float> pose{1, 2};
    const int joints = s->getNumJoints();
    Skeleton::insertJoints(*s, pose, 0, 10.0f);
    EXPECT_EQ(s->getNumJoints(), joints);
    // The old contents of pose are discarded, and its length is set to the dof count even when
    // nothing is inserted.
    EXPECT_EQ(pose, std::vector<float>(s->dofs.size(), 0.0f));

    Skeleton::insertJoints(*s, pose, 16, 10.0f);
    EXPECT_GE(s->getJointIndex("__proxy2_ty"), 0);
    EXPECT_LT(s->getJointIndex("__proxy0_ty"), 0);
    EXPECT_LT(s->getJointIndex("__marker0_ty"), 0);
    // Head proxy 50 above Head_rz along the neck direction (0, 1, 0): 0.05.
    EXPECT_NEAR(pose[static_cast<size_t>(s->getDofIndex("__proxy2_ty"))], 0.05f, 1e-6f);
}

TEST(RemoveDofs, RenumbersEverythingThatNamesADof) {
    Skeleton s;
    s.resizeDofs(7);
    for (int d = 0; d < 7; ++d) s.setDofName(d, "d" + std::to_string(d));
    for (int d : {1, 3, 5, 6}) {
        Joint j;
        j.influences = {Influence{d, 0.5f}};
        s.joints.push_back(j);
    }
    s.dofs[6].flags = Dof::ENABLED | Dof::VIRTUAL;
    s.dofs[6].virtualSource = 4;
    s.dofs[4].flags = Dof::ENABLED | Dof::VIRTUAL;
    s.dofs[4].virtualSource = 5;
    GlobalOptTask t;
    t.chains = {{1, 2, 3, 6}};
    s.globalOptTasks.push_back(t);
    SubSkeleton a, b;
    a.numDofs = 3;
    b.dofOffset = 3;
    b.numDofs = 4;
    b.ballJointsDof = {Int3{3, 4, 5}, Int3{4, 6, 6}};
    b.ballJoints = {Int3{0, 1, 2}, Int3{1, 2, 3}};
    s.subSkeletons[0] = a;
    s.subSkeletons[1] = b;
    s.namedPoses["full"] = {0, 1, 2, 3, 4, 5, 6};
    s.namedPoses["short"] = {0, 1, 2};

    std::vector<float> pose{0, 1, 2, 3, 4, 5, 6};
    // Taking out 2 and 5 maps the dofs 0, 1, 3, 4, 6 to 0, 1, 2, 3, 4, and the checks below follow
    // this map.
    Skeleton::removeDofs(s, {2, 5}, pose);
    EXPECT_EQ(pose, (std::vector<float>{0, 1, 3, 4, 6}));
    EXPECT_EQ(s.namedPoses["full"], (std::vector<float>{0, 1, 3, 4, 6}));
    EXPECT_EQ(s.namedPoses["short"], (std::vector<float>{0, 1}));
    EXPECT_EQ(s.joints[0].influences[0].dof, 1);
    EXPECT_EQ(s.joints[1].influences[0].dof, 2);
    EXPECT_TRUE(s.joints[2].influences.empty());
    EXPECT_EQ(s.joints[3].influences[0].dof, 4);
    EXPECT_EQ(s.dofs[4].virtualSource, 3);
    // Old dof 4 named dof 5 as its source; with the source gone it becomes an ordinary dof.
    EXPECT_EQ(s.dofs[3].virtualSource, -1);
    EXPECT_FALSE(s.dofs[3].isVirtual());
    EXPECT_EQ(s.globalOptTasks[0].chains[0], (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(s.subSkeletons[0].numDofs, 2);
    // This part covered dofs 3 to 6; one removal before it lowers the offset to 2 and one inside
    // it leaves three.
    EXPECT_EQ(s.subSkeletons[1].dofOffset, 2);
    EXPECT_EQ(s.subSkeletons[1].numDofs, 3);
    // The triple {3, 4, 5} names a removed dof and goes as a whole, together with the entry at the
    // same position in ballJoints. {4, 6, 6} becomes {3, 4, 4}, while {1, 2, 3} does not hold dof
    // numbers and stays.
    ASSERT_EQ(s.subSkeletons[1].ballJointsDof.size(), 1u);
    EXPECT_EQ(s.subSkeletons[1].ballJointsDof[0], (Int3{3, 4, 4}));
    EXPECT_EQ(s.subSkeletons[1].ballJoints[0], (Int3{1, 2, 3}));

    // Dof 1 exists but 9 does not, and the call must throw before removing either, so the count
    // stays 5.
    EXPECT_THROW(Skeleton::removeDofs(s, {1, 9}, pose), VellimException);
    EXPECT_EQ(s.getNumDofs(), 5);
}

TEST(RemoveDofs, BlendShapesAndMultipose) {
    auto s = skeltest::makeHumanoid();
    const Skeleton before(*s);
    std::vector<float> pose(s->dofs.size(), 0.0f);
    Skeleton::removeBlendShapes(*s, pose);
    EXPECT_EQ(s->getNumDofs(), before.getNumDofs());

    Skeleton m;
    m.resizeDofs(4);
    m.setDofShared(0, true);
    m.setDofShared(2, true);
    auto shared = std::make_shared<const Skeleton>(m);
    std::vector<float> out;
    getMultiposePose({10, 11, 20, 21, 30, 31}, out, shared, 0, 1);
    // The shared dofs 0 and 2 take the leading values 10 and 11. The rest comes in blocks of two,
    // one per pose, and the second block, 30 and 31, fills dofs 1 and 3. With five values the last
    // block is incomplete, so the call throws.
    EXPECT_EQ(out, (std::vector<float>{10, 30, 11, 31}));
    EXPECT_THROW(getMultiposePose({10, 11, 20, 21, 30}, out, shared, 0, 1), VellimException);
}
