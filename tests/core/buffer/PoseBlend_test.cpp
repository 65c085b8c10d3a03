#include "core/buffer/PoseBuffer.h"

#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

namespace {

// Root translation (dofs 0-2), a ball joint of three one-axis rotations
// (dofs 3-5) and a hinge below it (dof 6).
std::shared_ptr<Skeleton> ballAndHinge() {
    auto s = std::make_shared<Skeleton>();
    const int tx = skeltest::addJoint(*s, "Root_tx", -1, 't', 'x');
    const int ty = skeltest::addJoint(*s, "Root_ty", tx, 't', 'y');
    const int tz = skeltest::addJoint(*s, "Root_tz", ty, 't', 'z');
    const int ball = skeltest::addBallJoint(*s, "Hips", tz, {0, 0, 0});
    skeltest::addJoint(*s, "Knee_rx", ball, 'r', 'x', {0, -400, 0});
    s->finalize();
    return s;
}

using Weighted = PoseBuffer::WeightedPose;

std::string runTool(const std::string& command, const std::string& input) {
    const std::string in = ::testing::TempDir() + "/blend_in.txt";
    FILE* f = std::fopen(in.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    FILE* p = ::popen((command + " < " + in).c_str(), "r");
    if (!p) return "";
    char buffer[256] = {0};
    std::string out;
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    return ::pclose(p) == 0 ? out : "";
}

} // namespace

TEST(PoseBlend, LinearDofsAreWeightedMeans) {
    auto s = ballAndHinge();
    ASSERT_EQ(s->getNumDofs(), 7);
    const std::vector<float> a{0, 10, 0, 0.1f, 0.2f, 0.3f, 0.0f}, b{1, 30, -2, 0.1f, 0.2f, 0.3f, 1.0f};
    const struct {
        float wa, wb;
        std::vector<float> expected; // translations and the hinge
    } cases[] = {{0.5f, 0.5f, {0.5f, 20, -1, 0.5f}}, {1, 3, {0.75f, 25, -1.5f, 0.75f}}, {1, 0, {0, 10, 0, 0}}};
    for (const auto& c : cases) {
        const std::vector<float> r = PoseBuffer::blendPoses(*s, {{a, c.wa}, {b, c.wb}});
        ASSERT_EQ(r.size(), 7u);
        EXPECT_NEAR(r[0], c.expected[0], 1e-6);
        EXPECT_NEAR(r[1], c.expected[1], 1e-5);
        EXPECT_NEAR(r[2], c.expected[2], 1e-6);
        EXPECT_NEAR(r[6], c.expected[3], 1e-6);
        // Equal ball rotations come back whatever the weights.
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(r[size_t(k)], a[size_t(k)], 1e-5) << k;
    }
}

TEST(PoseBlend, EdgeCases) {
    auto s = ballAndHinge();
    const std::vector<float> a{1, 2, 3, 0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_TRUE(PoseBuffer::blendPoses(*s, {}).empty());
    // One pose: returned as it is, also with weight 0 and extra values.
    std::vector<float> longer = a;
    longer.push_back(9);
    EXPECT_EQ(PoseBuffer::blendPoses(*s, {{longer, 0.0f}}), longer);
    // Extra values beyond the dofs are carried as zeros; the result is as long as the first pose.
    EXPECT_EQ(PoseBuffer::blendPoses(*s, {{longer, 1.0f}, {longer, 1.0f}}).size(), longer.size());

    // A pose shorter than the skeleton is refused instead of read past its end.
    {
        LogCapture log;
        EXPECT_TRUE(PoseBuffer::blendPoses(*s, {{a, 1.0f}, {std::vector<float>(3, 0.0f), 1.0f}}).empty());
        EXPECT_EQ(log.count("blendPoses: a pose has 3 values for a skeleton of 7 dofs"), 1);
    }
    // Weights summing to zero: zeros in the ball joint with the warning, the rest not finite.
    {
        LogCapture log;
        const std::vector<float> r = PoseBuffer::blendPoses(*s, {{a, 1.0f}, {a, -1.0f}});
        ASSERT_EQ(r.size(), 7u);
        for (int k = 3; k < 6; ++k) EXPECT_EQ(r[size_t(k)], 0.0f);
        EXPECT_FALSE(std::isfinite(r[0]));
        EXPECT_EQ(log.count("decomposition failed when blending poses in posebuffer"), 1);
    }
    // q and -q are one rotation: angles 2 pi apart on one axis blend to that rotation.
    {
        const std::vector<float> p{0, 0, 0, 0.3f, 0.2f, 0.1f, 0}, q{0, 0, 0, 0.3f + 6.2831855f, 0.2f, 0.1f, 0};
        const std::vector<float> r = PoseBuffer::blendPoses(*s, {{p, 0.5f}, {q, 0.5f}});
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(r[size_t(k)], p[size_t(k)], 1e-4) << k;
    }
}

// A ball joint whose middle record carries two dofs, or whose dof another joint
// shares, is no ball joint: its dofs are averaged one by one.
TEST(PoseBlend, SharedOrDoubleDofsAreAveragedLinearly) {
    for (int variant = 0; variant < 2; ++variant) {
        auto s = ballAndHinge();
        Joint& middle = s->joints[4]; // Hips_ry
        if (variant == 0) middle.influences.push_back(Influence{6, 1.0f});
        else s->joints[6].influences[0].dof = 4; // the hinge drives the ry dof too
        const std::vector<float> a{0, 0, 0, 0.2f, 0.4f, 0.6f, 0}, b{0, 0, 0, 1.2f, 1.4f, 1.6f, 0};
        const std::vector<float> r = PoseBuffer::blendPoses(*s, {{a, 0.5f}, {b, 0.5f}});
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(r[size_t(k)], 0.5f * (a[size_t(k)] + b[size_t(k)]), 1e-6) << variant;
    }
}

// Random ball-joint rotations and weights against scipy's Rotation: the
// blended angles compose the normalised, sign-aligned quaternion average.
TEST(PoseBlend, BallJointBlendsAgreeWithScipy) {
    if (std::system("/usr/bin/python3 -c 'import scipy' >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no scipy";
    auto s = ballAndHinge();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f), weight(0.1f, 2.0f);
    std::ostringstream lines;
    lines.precision(9);
    for (int n = 0; n < 200; ++n) {
        const int count = 2 + n % 3;
        std::vector<Weighted> poses;
        for (int p = 0; p < count; ++p) {
            std::vector<float> v(7, 0.0f);
            for (int k = 3; k < 6; ++k) v[size_t(k)] = n < 20 ? angle(rng) * 0.05f : angle(rng);
            poses.push_back({v, weight(rng)});
        }
        const std::vector<float> r = PoseBuffer::blendPoses(*s, poses);
        for (int k = 3; k < 6; ++k) {
            const Float3& a = s->joints[size_t(k)].axis;
            lines << a[0] << ' ' << a[1] << ' ' << a[2] << ' ';
        }
        lines << r[3] << ' ' << r[4] << ' ' << r[5];
        for (const Weighted& p : poses) lines << ' ' << p.first[3] << ' ' << p.first[4] << ' ' << p.first[5] << ' ' << p.second;
        lines << '\n';
    }
    const std::string out =
        runTool(std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/blend_reference.py", lines.str());
    ASSERT_FALSE(out.empty());
    EXPECT_LT(std::stod(out), 1e-4);
}
