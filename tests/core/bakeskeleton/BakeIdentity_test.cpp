// The baked skeleton's zero pose reproduces the posed input, and converted poses
// drive it like the input, checked against an independent numpy chain.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/bakeskeleton/BakeTestUtil.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

using namespace baketest;

namespace {

struct PresetCase {
    const char* label;
    bakeSkeletonOptions (*make)(const Skeleton&);
    bool rerooted;
};

const PresetCase PRESETS[] = {
    {"export", [](const Skeleton& s) { return bakeSkeletonOptions::forExport(s); }, true},
    {"chart", [](const Skeleton& s) { return bakeSkeletonOptions::forChart(s); }, true},
    {"retargetingSource", [](const Skeleton& s) { return bakeSkeletonOptions::forRetargetingSource(s); }, true},
    {"rebake", [](const Skeleton&) { return bakeSkeletonOptions::forRebake(); }, false},
};

void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.label; }

float distance(const Float3& a, const Float3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

class BakeIdentity : public ::testing::TestWithParam<PresetCase> {};

// For 50 random poses: the baked skeleton at its zero pose (numpy) puts every
// kept joint and marker where the posed input had them, and poses that move
// only the dofs the baked skeleton keeps, converted for it, put them where the
// input puts them.
TEST_P(BakeIdentity, ZeroPoseAndConvertedPosesMatchTheInput) {
    const PresetCase& preset = GetParam();
    const std::shared_ptr<const Skeleton> input = makeBakeHumanoid();
    std::mt19937 rng(20261217);
    const int poses = 50, variations = 3;

    struct Expect {
        // Per numpy pose: baked joint index -> input position, then markers.
        std::vector<std::vector<std::pair<int, Float3>>> joints;
        std::vector<std::vector<Float3>> markers;
    };
    std::vector<FkCase> cases;
    std::vector<Expect> expected;
    float proxyError = 0.0f;

    for (int p = 0; p < poses; ++p) {
        const std::vector<float> pose = randomPose(*input, rng);
        SkeletonState state(input);
        BakeResult result;
        const bakeSkeletonOptions options = preset.make(*input);
        auto baked = bakeSkeleton(state, pose, options, &result);
        ASSERT_TRUE(baked);
        ASSERT_EQ(result.rerootJoint != -1, preset.rerooted);
        ASSERT_EQ(result.jointMap.size(), input->joints.size());

        // Kept input joints, found by name; the root's complex joint of a
        // re-rooted skeleton sits at the new top and is left out.
        const int top = preset.rerooted ? baked->joints[0].complexJointCount : 0;
        std::vector<std::pair<int, int>> kept; // baked, input
        for (int k = top; k < baked->getNumJoints(); ++k) {
            const int i = input->getJointIndex(baked->joints[static_cast<size_t>(k)].name);
            ASSERT_GE(i, 0);
            ASSERT_EQ(result.jointMap[static_cast<size_t>(i)], k);
            kept.emplace_back(k, i);
        }

        FkCase c{baked, {}};
        Expect e;
        const std::vector<float> bakingPose = state.getParameters();
        auto record = [&](const SkeletonState& in) {
            std::vector<std::pair<int, Float3>> js;
            for (const auto& ki : kept) js.emplace_back(ki.first, in.jointPositions().jointPositions[static_cast<size_t>(ki.second)]);
            e.joints.push_back(js);
            e.markers.push_back(in.getMarkerPositions());
        };
        c.poses.push_back(std::vector<float>(static_cast<size_t>(baked->getNumDofs()), 0.0f));
        record(state);

        // Proxies at the baked zero pose against the posed input.
        const auto& bakedProxies = result.bakedState.getProxyState();
        const auto& inputProxies = state.getProxyState();
        ASSERT_EQ(bakedProxies.position.size(), inputProxies.position.size());
        for (size_t q = 0; q < bakedProxies.position.size(); ++q) {
            proxyError = std::max(proxyError, distance(bakedProxies.position[q], inputProxies.position[q]));
            EXPECT_FLOAT_EQ(bakedProxies.variance[q], inputProxies.variance[q]);
        }

        // The dofs the baked skeleton still reads.
        std::vector<int> inverse(result.dofMap.size());
        for (size_t d = 0; d < result.dofMap.size(); ++d) inverse[static_cast<size_t>(result.dofMap[d])] = static_cast<int>(d);
        std::set<int> live;
        for (const Joint& j : baked->joints)
            for (const Influence& inf : j.influences) live.insert(inverse[static_cast<size_t>(inf.dof)]);

        SkeletonState converter(input);
        for (int v = 0; v < variations; ++v) {
            std::vector<float> moved = bakingPose;
            const std::vector<float> values = randomPose(*input, rng);
            for (int d : live) moved[static_cast<size_t>(d)] = values[static_cast<size_t>(d)];
            SkeletonState reference(input, moved);
            record(reference);

            bakeScaleJoints(moved, result, converter, baked);
            std::vector<float> bakedPose(moved.size());
            for (size_t d = 0; d < moved.size(); ++d) bakedPose[static_cast<size_t>(result.dofMap[d])] = moved[d];
            c.poses.push_back(bakedPose);

            // Proxies move with the frames they were attached to, also along a
            // re-rooted path.
            SkeletonState driven(std::shared_ptr<const Skeleton>(baked), bakedPose);
            for (size_t q = 0; q < reference.getProxyState().position.size(); ++q)
                proxyError = std::max(proxyError,
                                      distance(driven.getProxyState().position[q], reference.getProxyState().position[q]));
        }
        cases.push_back(std::move(c));
        expected.push_back(std::move(e));
    }
    EXPECT_LT(proxyError, 1e-3f) << "proxies";

    std::vector<std::vector<std::vector<Float3>>> numpy;
    std::string why;
    if (!numpyPositions(cases, numpy, why)) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << why;

    float zeroError = 0.0f, movedError = 0.0f;
    for (size_t c = 0; c < cases.size(); ++c) {
        const size_t numJoints = cases[c].skeleton->joints.size();
        for (size_t p = 0; p < cases[c].poses.size(); ++p) {
            float& worst = p == 0 ? zeroError : movedError;
            for (const auto& kp : expected[c].joints[p])
                worst = std::max(worst, distance(numpy[c][p][static_cast<size_t>(kp.first)], kp.second));
            for (size_t m = 0; m < expected[c].markers[p].size(); ++m)
                worst = std::max(worst, distance(numpy[c][p][numJoints + m], expected[c].markers[p][m]));
        }
    }
    // Millimetres; the input is posed in single precision.
    EXPECT_LT(zeroError, 1e-3f);
    EXPECT_LT(movedError, 1e-3f);
    RecordProperty("zeroPoseError", std::to_string(zeroError));
    RecordProperty("convertedPoseError", std::to_string(movedError));
}

INSTANTIATE_TEST_SUITE_P(Presets, BakeIdentity, ::testing::ValuesIn(PRESETS),
                         [](const ::testing::TestParamInfo<PresetCase>& info) { return std::string(info.param.label); });

} // namespace
