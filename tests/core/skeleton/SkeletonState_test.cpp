/*
 * Checks the positions, proxies, handles and extents that SkeletonState computes from a dof
 * vector, and that JointTransforms yields the same joint transforms. Expected values are worked
 * out by hand on small skeletons or, for random poses, come from an external Python script.
 * Skeletons built here joint by joint are finalized before a state is bound to them; the state
 * then takes its pose at construction or through update. Tests of refused vectors share one list
 * of captured warnings and clear it before they count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/JointTransforms.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace skeltest;

namespace {

// captureLog is a plain function without state of its own, so it passes its texts to the tests
// through this vector.
std::vector<std::string> capturedWarnings;
void captureLog(int level, const std::string& text) {
    if (level == LOG_WARNING) capturedWarnings.push_back(text);
}

void expectNear(const Float3& a, const Float3& b, float tol = 1e-4f) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << "component " << k;
}

// Three levels: a root with translation, rotation and scale records, a child
// segment with three rotations (one dof drives two of them), and a grandchild
// with a tilted rotation axis, a translation and a scale record.
std::shared_ptr<Skeleton> threeLevelSkeleton() {
    // Joint indices follow the call order: root records 0 to 5, RootScale 6, Mid 7 to 9, Tip_rd
    // 10, Tip_td 11, TipScale 12, End 13. The influences and the second marker below use these
    // numbers literally, so a joint added in the middle would shift them.
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Root_tx", -1, 't', 'x', {10, 20, -5});
    j = addJoint(*s, "Root_ty", j, 't', 'y');
    j = addJoint(*s, "Root_tz", j, 't', 'z');
    j = addJoint(*s, "Root_rx", j, 'r', 'x');
    j = addJoint(*s, "Root_ry", j, 'r', 'y');
    j = addJoint(*s, "Root_rz", j, 'r', 'z');
    const int rootScale = addJoint(*s, "RootScale", j, 's', '-');
    j = addJoint(*s, "Mid_rx", rootScale, 'r', 'x', {0, 60, 10});
    j = addJoint(*s, "Mid_ry", j, 'r', 'y');
    j = addJoint(*s, "Mid_rz", j, 'r', 'z');
    // The assignment replaces the whole influence list: joint 9 now follows dofs 7 and 8, which
    // also drive Mid_rx and Mid_ry, and no longer its own dof 9.
    s->joints[static_cast<size_t>(j)].influences = {Influence{7, 0.5f}, Influence{8, -1.5f}};
    s->joints[static_cast<size_t>(j)].mapConstant = 0.25f;
    j = addJoint(*s, "Tip_rd", j, 'r', '-', {-30, 45, 5});
    // Normalises the direction (1, 2, -3), whose squared length is 14. The axis (0.6, 0, 0.8)
    // further down already has length 1.
    const float n = std::sqrt(1.0f + 4.0f + 9.0f);
    s->joints[static_cast<size_t>(j)].axis = {1 / n, 2 / n, -3 / n};
    j = addJoint(*s, "Tip_td", j, 't', '-', {0, 20, 0});
    s->joints[static_cast<size_t>(j)].axis = {0.6f, 0.0f, 0.8f};
    j = addJoint(*s, "TipScale", j, 's', '-', {5, 5, 5});
    // The final false leaves End without a dof, so the 14 joints have 13 dofs. End must stay last
    // for dof d to match joint d.
    addJoint(*s, "End", j, 'r', 'x', {0, 30, 0}, false);
    SkeletonMarker m;
    m.parentJoint = s->getNumJoints() - 1;
    m.offset = {3, 4, 5};
    s->markers.push_back(m);
    // One marker sits on the last joint and this one on Mid_rz, so both the full chain and a
    // partial one are compared.
    m.parentJoint = 9;
    m.offset = {-10, 2, 7};
    s->markers.push_back(m);
    s->finalize();
    return s;
}

} // namespace

TEST(SkeletonState, MatchesAnIndependentMatrixChain) {
    const std::string script =
        (std::filesystem::path(ORVANTI_TEST_DATA).parent_path() / "tools" / "fk_reference.py").string();
    // Probes the imports first, so that a machine without the packages is told apart from a script
    // that fails on its input.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";

    auto skel = threeLevelSkeleton();
    const int numDofs = skel->getNumDofs();
    // The fixed seed gives the same poses on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f), shift(-80.0f, 80.0f), scale(-0.4f, 0.4f);
    std::vector<std::vector<float>> poses(25, std::vector<float>(static_cast<size_t>(numDofs)));
    // Dof d was created with joint d, so its kind follows that joint.
    for (auto& pose : poses) {
        for (int d = 0; d < numDofs; ++d) {
            const Joint& jt = skel->joints[static_cast<size_t>(d)];
            // Each kind gets its own range: angles up to 3.1 either way, shifts up to 80, and
            // scale values within 0.4 of zero, where zero means unscaled.
            pose[static_cast<size_t>(d)] = jt.type == 't' ? shift(rng) : (jt.type == 's' ? scale(rng) : angle(rng));
        }
    }
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_fk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "input.txt", out = dir / "output.txt";
    {
        // The inner scope closes the stream, which flushes it, before the script opens the file.
        std::ofstream f(in);
        // Nine significant digits are enough to restore any float exactly, so the text file adds
        // no rounding error of its own.
        f.precision(9);
        f << "joints " << skel->getNumJoints() << "\n";
        for (const Joint& jt : skel->joints) {
            // One line per joint: parent, type letter, axis, offset, map constant and influence
            // count. The count comes last because that many dof and weight pairs follow it.
            f << jt.parent << " " << char(jt.type) << " " << jt.axis[0] << " " << jt.axis[1] << " " << jt.axis[2] << " "
              << jt.offset[0] << " " << jt.offset[1] << " " << jt.offset[2] << " " << jt.mapConstant << " "
              << jt.influences.size();
            for (const Influence& inf : jt.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "markers " << skel->markers.size() << "\n";
        for (const SkeletonMarker& m : skel->markers)
            f << m.parentJoint << " " << m.offset[0] << " " << m.offset[1] << " " << m.offset[2] << "\n";
        f << "poses " << poses.size() << " " << numDofs << "\n";
        for (const auto& pose : poses) {
            for (float v : pose) f << v << " ";
            f << "\n";
        }
    }
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + in.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::ifstream result(out);
    SkeletonState state(skel);
    float maxError = 0.0f;
    // The script's output has to follow this order: for each pose, first the 14 joint positions
    // and then the 2 marker positions, three numbers apiece. That makes 16 points per pose and 400
    // in total.
    for (const auto& pose : poses) {
        state.update(pose);
        ASSERT_TRUE(state.isValid());
        // A copy, so the marker positions can be appended without touching the arrays of the
        // state.
        std::vector<Float3> computed = state.jointPositions().jointPositions;
        for (const Float3& m : state.getMarkerPositions()) computed.push_back(m);
        for (const Float3& p : computed) {
            double x, y, z;
            // Stops the test when the output is too short or holds something other than a number;
            // otherwise stale values would be compared.
            ASSERT_TRUE(result >> x >> y >> z);
            maxError = std::max({maxError, float(std::fabs(p[0] - x)), float(std::fabs(p[1] - y)), float(std::fabs(p[2] - z))});
        }
    }
    EXPECT_LT(maxError, 1e-4f);
    RecordProperty("maxError", std::to_string(maxError));
    // An ASSERT that fails earlier returns before this line, which leaves the input and output
    // files on disk.
    std::filesystem::remove_all(dir);
}

TEST(SkeletonState, ScaleSizeAndTranslationJoints) {
    Skeleton s;
    // RootScale owns dof 0 and Size owns dof 1; the child has none, so the state takes two values.
    const int scale = addJoint(s, "RootScale", -1, 's', '-', {0, 0, 0});
    const int size = addJoint(s, "Size", scale, 'v', '-', {0, 0, 0});
    const int child = addJoint(s, "Child_rx", size, 'r', 'x', {0, 100, 0}, false);
    Proxy p;
    p.jointIndex = child;
    p.position = {0, 10, 0};
    p.size = 5;
    s.setProxies({p}, true);
    s.finalize();

    // Scale value 1 doubles lengths: the child offset 100 becomes 200, and the proxy's 10 becomes
    // 20, which puts it at 220.
    SkeletonState st(&s, std::vector<float>{1.0f, -2.0f});
    const auto& arrays = st.jointPositions();
    expectNear(arrays.jointPositions[static_cast<size_t>(child)], {0, 200, 0});
    expectNear(st.getProxyState().position[0], {0, 220, 0});
    // Size value -2 would give a factor of 1 - 2 = -1, but the factor stops at 0.1, so the radius
    // is 5 * 0.1 = 0.5. The doubling by RootScale does not reach the radius.
    EXPECT_FLOAT_EQ(arrays.proxyScales[static_cast<size_t>(size)], 0.1f);
    EXPECT_FLOAT_EQ(st.getProxyState().variance[0], 0.5f);
    EXPECT_EQ(arrays.jointTypes[0], uint32_t('s'));

    // Above the floor the factor is 1 + 0.5 = 1.5, hence 5 * 1.5 = 7.5.
    st.update({1.0f, 0.5f});
    EXPECT_FLOAT_EQ(st.getProxyState().variance[0], 7.5f);

    // A translation along y of a parent turned a quarter turn about z moves the
    // subtree along the parent's y axis, which points to -x in the world.
    Skeleton t;
    const int rz = addJoint(t, "Root_rz", -1, 'r', 'z', {0, 0, 0});
    const int ty = addJoint(t, "Slide_ty", rz, 't', 'y', {0, 0, 0});
    addJoint(t, "Tip_rx", ty, 'r', 'x', {0, 50, 0}, false);
    t.finalize();
    SkeletonState tt(&t, std::vector<float>{float(M_PI / 2), 10.0f});
    // The slide of 10 along the turned axis gives x = -10, and the tip's offset of 50 along the
    // same axis adds -50.
    expectNear(tt.jointPositions().jointPositions[1], {-10, 0, 0});
    expectNear(tt.jointPositions().jointPositions[2], {-60, 0, 0});
    expectNear(tt.jointPositions().globalAxes[1], {-1, 0, 0});
}

TEST(SkeletonState, RefusedVectorsAndValidity) {
    resetLogForTesting();
    capturedWarnings.clear();
    addLogCallback(captureLog);
    auto s = makeHumanoid();
    const size_t n = static_cast<size_t>(s->getNumDofs());

    // A refused vector at construction leaves the state invalid.
    SkeletonState refused(s, std::vector<float>(n - 1, 0.0f));
    EXPECT_FALSE(refused.isValid());
    // Written as try and catch because the text of the exception is checked too, not only its
    // type.
    try {
        refused.jointPositions();
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_NE(std::string(e.what()).find("VELLIM_CHECK ( valid )"), std::string::npos);
    }
    // Unlike jointPositions, this call does not throw on an invalid state but returns an empty
    // result.
    EXPECT_TRUE(refused.getLevelProxyState(0).position.empty());

    std::vector<float> pose(n, 0.0f);
    pose[0] = 50.0f;
    SkeletonState st(s, pose);
    ASSERT_TRUE(st.isValid());
    const Float3 root = st.jointPositions().jointPositions[0];
    // Drops what the refused construction above logged, so that the next update alone accounts for
    // the one warning expected.
    capturedWarnings.clear();
    st.update(std::vector<float>(n - 1, 1.0f));
    ASSERT_EQ(capturedWarnings.size(), 1u);
    EXPECT_EQ(capturedWarnings[0], "SkeletonState::update failed (new params.size() = " + std::to_string(n - 1) +
                                       ", parameters.size() = " + std::to_string(n) +
                                       ", skelDofs.size() = " + std::to_string(n) + ", valid = 1)");
    // The refused update must be all or nothing: validity, positions and parameters are still
    // those of the earlier pose.
    EXPECT_TRUE(st.isValid());
    EXPECT_EQ(st.jointPositions().jointPositions[0], root);
    EXPECT_EQ(st.getParameters()[0], 50.0f);

    // Binding the same skeleton again changes nothing.
    st.setSkeleton(s);
    EXPECT_TRUE(st.isValid());
    EXPECT_EQ(st.jointPositions().jointPositions[0], root);
    // An equal skeleton in another object still invalidates the state: the identity of the
    // skeleton counts, not its contents.
    st.setSkeleton(makeHumanoid());
    EXPECT_FALSE(st.isValid());
    removeLogCallback(captureLog);

    Skeleton empty;
    // With no dofs an empty vector has the right length, so this state is valid. The same vector
    // throws further down, where no skeleton is bound.
    SkeletonState e(&empty, std::vector<float>());
    EXPECT_TRUE(e.isValid());
    EXPECT_TRUE(e.jointPositions().jointPositions.empty());

    SkeletonState none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getNumProxies(), 0u);
    EXPECT_THROW(none.update(std::vector<float>()), VellimException);
}

TEST(SkeletonState, HandlesAndLevelProxies) {
    Skeleton s;
    const int rz = addJoint(s, "Root_rz", -1, 'r', 'z', {1, 2, 3});
    Handle h;
    h.jointIndex = rz;
    h.position = {10, 0, 0};
    h.orientation = {0, 0, 0, 1};
    s.handles = {h};
    Proxy p;
    p.jointIndex = rz;
    p.position = {0, 10, 0};
    p.size = 2;
    Proxy free;
    free.jointIndex = -1;
    free.position = {7, 7, 7};
    free.size = 3;
    // A skeleton starts with level 0, so the pushed entry becomes level 1 and level 2 is the first
    // one refused.
    s.hierarchy.push_back(ProxyLevel{{p, free}, nullptr, {}});
    s.finalize();

    SkeletonState st(&s, std::vector<float>{float(M_PI / 2)});
    // The quarter turn about z takes (10, 0, 0) to (0, 10, 0), and the joint offset (1, 2, 3) is
    // then added.
    expectNear(st.getHandleState().positions[0], {1, 12, 3});
    const Float4 q = st.getHandleState().orientations[0];
    // Quaternions are stored as x, y, z, w. A turn of 90 degrees has half angle 45, so z and w
    // both equal sqrt(0.5).
    EXPECT_NEAR(q[2], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q[3], std::sqrt(0.5f), 1e-6f);
    const auto level = st.getLevelProxyState(1);
    ASSERT_EQ(level.position.size(), 2u);
    expectNear(level.position[0], {-9, 2, 3});
    // A proxy with joint index -1 belongs to no joint, so its position is taken as it is and the
    // root's turn does not move it.
    expectNear(level.position[1], {7, 7, 7});
    EXPECT_EQ(level.variance[1], 3.0f);
    EXPECT_THROW(st.getLevelProxyState(2), VellimException);
}

TEST(SkeletonState, ExtentUsesOnlySharedDofs) {
    Skeleton s;
    const int ty = addJoint(s, "Root_ty", -1, 't', 'y', {0, 0, 0});
    const int rx = addJoint(s, "Root_rx", ty, 'r', 'x', {0, 0, 0});
    const int sc = addJoint(s, "Scale", rx, 's', '-', {0, 0, 0});
    s.setDofShared(2, true);
    Proxy top, bottom;
    top.jointIndex = sc;
    top.position = {0, 100, 0};
    top.size = 10;
    bottom.jointIndex = sc;
    bottom.position = {0, -50, 0};
    bottom.size = 5;
    s.setProxies({top, bottom}, true);
    s.finalize();

    SkeletonState a(&s, std::vector<float>{0, 0, 0});
    SkeletonState b(&s, std::vector<float>{300, 1.2f, 0});
    // Top is 100 + 10 and bottom is -50 - 5, so the extent is 110 + 55 = 165. The second state
    // differs only in dofs 0 and 1, which are not shared and therefore have no effect.
    EXPECT_FLOAT_EQ(a.getExtent(-1), 165.0f);
    EXPECT_FLOAT_EQ(b.getExtent(-1), 165.0f);
    SkeletonState c(&s, std::vector<float>{0, 0, 1});
    // Scale value 1 doubles the centres but not the radii: (200 + 10) + (100 + 5) = 315.
    EXPECT_FLOAT_EQ(c.getExtent(-1), 315.0f);

    SubSkeleton one, two;
    s.subSkeletons[1] = one;
    s.subSkeletons[2] = two;
    // With two sub-skeletons -1 no longer picks one and is refused, as is 5, which is not a key of
    // the map.
    EXPECT_THROW(a.getExtent(-1), VellimException);
    EXPECT_THROW(a.getExtent(5), VellimException);
}

// The joints-only pass gives the very bits of a posed state, for every kind of
// record (translations, scales, sizes, tilted axes, mapped dofs), and refuses
// a vector of the wrong length without touching what it holds.
TEST(JointTransforms, SameBitsAsAPosedStateAndRefusedVectors) {
    auto sized = std::make_shared<Skeleton>();
    {
        const int scale = addJoint(*sized, "RootScale", -1, 's', '-', {1, 2, 3});
        const int size = addJoint(*sized, "Size", scale, 'v', '-', {0, 5, 0});
        const int slide = addJoint(*sized, "Slide_ty", size, 't', 'y', {0, 40, 0});
        addJoint(*sized, "Tip_rx", slide, 'r', 'x', {0, 100, 0}, false);
        sized->finalize();
    }
    const std::shared_ptr<Skeleton> skeletons[] = {threeLevelSkeleton(), makeHumanoid(), sized};
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> value(-3.1f, 3.1f);
    for (const auto& skel : skeletons) {
        const size_t n = static_cast<size_t>(skel->getNumDofs());
        JointTransforms joints(skel);
        ASSERT_EQ(joints.globalTransforms().size(), static_cast<size_t>(skel->getNumJoints()));
        for (const Transform4f& t : joints.globalTransforms()) EXPECT_EQ(t, identityTransform());
        SkeletonState state(skel);
        for (int k = 0; k < 20; ++k) {
            std::vector<float> pose(n);
            // One range serves all kinds of dofs here, since two computations are compared with
            // each other and the pose need not look natural.
            for (float& v : pose) v = value(rng);
            ASSERT_TRUE(joints.pose(pose));
            state.update(pose);
            const auto& expected = state.jointPositions().globalTransforms;
            ASSERT_EQ(joints.globalTransforms().size(), expected.size());
            for (size_t j = 0; j < expected.size(); ++j)
                ASSERT_EQ(std::memcmp(joints.globalTransforms()[j].data(), expected[j].data(), sizeof(Transform4f)), 0)
                    << skel->joints[j].name << " in pose " << k;
        }
        // Copied by value, so that the check after the refused call compares against the old
        // transforms.
        const std::vector<Transform4f> held = joints.globalTransforms();
        resetLogForTesting();
        capturedWarnings.clear();
        addLogCallback(captureLog);
        EXPECT_FALSE(joints.pose(std::vector<float>(n + 1, 0.5f)));
        removeLogCallback(captureLog);
        ASSERT_EQ(capturedWarnings.size(), 1u);
        EXPECT_EQ(capturedWarnings[0], "JointTransforms::pose failed (" + std::to_string(n + 1) + " values for " +
                                           std::to_string(n) + " dofs)");
        EXPECT_EQ(joints.globalTransforms(), held);
    }
}
