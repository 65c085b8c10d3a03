// Translation and variance joints for proxies and markers, and the removal of
// dofs and blend shapes from a finished skeleton.
#include <algorithm>
#include <cmath>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// A zero vector comes back unchanged instead of being divided by zero.
Float3 normalized(const Float3& v) {
    const float n = std::sqrt(skelmath::squaredNorm(v));
    return n > 0.0f ? skelmath::scale(v, 1.0f / n) : v;
}

JointLimit proxyLimit(int joint, float lower, float upper, float weight) {
    JointLimit l;
    l.enabled = true;
    l.rvLimits = false;
    l.jointIndex = joint;
    l.lower = lower;
    l.upper = upper;
    l.weight = weight;
    l.limitLossFunction = 1;
    l.polyLowerJoint = -1;
    l.polyUpperJoint = -1;
    return l;
}

// What the joint pass decided for one proxy, reused by the dof pass.
struct ProxyPlan {
    // Stays false for a locked proxy or one without a joint; such a proxy gets neither joints nor
    // dofs.
    bool active = false;
    bool translate = false;
    // Number of translation joints: 0, 2 or 3.
    int t = 0;
    bool variance = false;
    // Index of the first joint added for the proxy, or -1 when it is active but needed none.
    int firstJoint = -1;
};

} // namespace

// Gives proxies and markers joints and dofs of their own. Flag 4 adds translation for unlocked
// proxies and markers, 16 adds it for proxies named Head or Face, and 8 adds variance. A first
// pass appends the proxy joints and records a plan, a second creates the dofs and shares them
// between mirrored proxies, and the markers follow. The incoming pose is discarded and rebuilt
// with one value per dof.
void Skeleton::insertJoints(Skeleton& skel, std::vector<float>& pose, int flags, float varianceWeight) {
    if ((flags & (4 | 8 | 16)) == 0) {
        pose.assign(skel.dofs.size(), 0.0f);
        logNote("inserting no new joints");
        return;
    }
    skel.buildLeftRightMap();

    // Child data is gathered before anything is appended, so that the new proxy joints do not
    // count as children. onlyChild keeps the last child seen and means something just where
    // childCount is 1.
    const size_t originalJoints = skel.joints.size();
    std::vector<Float3> childOffsetSum(originalJoints, Float3{0, 0, 0});
    std::vector<int> childCount(originalJoints, 0);
    std::vector<int> onlyChild(originalJoints, -1);
    for (size_t j = 0; j < originalJoints; ++j) {
        const int p = skel.joints[j].parent;
        if (p < 0 || p >= static_cast<int>(originalJoints)) continue;
        childOffsetSum[static_cast<size_t>(p)] = skelmath::add(childOffsetSum[static_cast<size_t>(p)], skel.joints[j].offset);
        ++childCount[static_cast<size_t>(p)];
        onlyChild[static_cast<size_t>(p)] = static_cast<int>(j);
    }

    pose.assign(skel.dofs.size(), 0.0f);
    SkeletonState state(&skel);
    state.resetPose();
    // A copy taken in the zero pose of the unextended skeleton; the joints appended below do not
    // change it.
    const SkeletonState::ProxyState proxyState = state.getProxyState();

    const size_t numProxies = skel.proxies.size();
    std::vector<ProxyPlan> plans(numProxies);
    for (size_t i = 0; i < numProxies; ++i) {
        Proxy& proxy = skel.proxies[i];
        const int J = proxy.jointIndex;
        if (proxy.locked || J == -1) continue;
        // The child arrays cover the original joints, so a proxy has to hang on one of those.
        VELLIM_CHECK(J >= 0 && J < static_cast<int>(originalJoints));
        const Float3 statePos = i < proxyState.position.size() ? proxyState.position[i] : Float3{0, 0, 0};
        const float stateVariance = i < proxyState.variance.size() ? proxyState.variance[i] : 0.0f;
        ProxyPlan& plan = plans[i];
        plan.active = true;
        const bool head = proxy.name.find("Head") != std::string::npos || proxy.name.find("Face") != std::string::npos;
        plan.translate = (flags & 4) != 0 || (head && (flags & 16) != 0);
        // A proxy of positive size lying on x = 0 gets two axes and so has no sideways dof. Size 5
        // at x = 0 gives 2, while size 5 at x = 3 or size 0 at x = 0 gives 3.
        plan.t = !plan.translate ? 0 : ((proxy.size > 0.0f && std::fabs(statePos[0]) < 1e-6f) ? 2 : 3);
        plan.variance = (flags & 8) != 0 && stateVariance > 0.0f;
        const int count = plan.t + (plan.variance ? 1 : 0);
        // The plan stays active with firstJoint at -1, which the dof pass tests for.
        if (count == 0) continue;

        const int n = static_cast<int>(skel.joints.size());
        const int32_t bodyPart = skel.joints[static_cast<size_t>(J)].bodyPart;
        for (int k = 0; k < count; ++k) {
            Joint nj;
            nj.bodyPart = bodyPart;
            skel.joints.push_back(nj);
        }
        auto joint = [&](int k) -> Joint& { return skel.joints[static_cast<size_t>(k)]; };
        if (plan.translate)
            for (int k = 0; k < plan.t; ++k) joint(n + k).type = 't';
        if (plan.variance) joint(n + plan.t).type = 'v';

        if (plan.translate) {
            const bool negativeX = statePos[0] < 0.0f;
            // With exactly one child the axes follow the bone towards it; otherwise the coordinate
            // axes are used.
            if (childCount[static_cast<size_t>(J)] == 1) {
                const Float3 childOffset = skel.joints[static_cast<size_t>(onlyChild[static_cast<size_t>(J)])].offset;
                Float3 d = std::sqrt(skelmath::squaredNorm(childOffset)) < 1e-6f ? Float3{0, 1, 0} : normalized(childOffset);
                // For negative x the frame is built from the mirrored direction and flipped back
                // afterwards. Cross products of mirrored vectors are not themselves mirrored, so
                // without this a left and a right proxy sharing dofs would not move symmetrically.
                if (negativeX) d[0] = -d[0];
                // The helper axis must not be nearly parallel to d, or the cross product would
                // shrink towards zero. For d = (0, 1, 0) the helper is x, which gives u = (0, 0,
                // -1), v = (-1, 0, 0) and w = (0, 0, 1).
                Float3 u = std::fabs(d[0]) > 0.95f ? normalized(skelmath::cross(d, Float3{0, 1, 0}))
                                                   : normalized(skelmath::cross(d, Float3{1, 0, 0}));
                Float3 v = normalized(skelmath::cross(d, u));
                Float3 w = normalized(skelmath::cross(d, v));
                if (negativeX) {
                    d[0] = -d[0];
                    v[0] = -v[0];
                    w[0] = -w[0];
                }
                joint(n).axis = d;
                joint(n + 1).axis = w;
                if (plan.t == 3) joint(n + 2).axis = v;
                // With one child the sum is that child's offset, so movement along the bone is
                // limited to the stretch from the joint to its child: an offset of (0, 30, 40)
                // allows 0 to 50.
                const float reach = std::sqrt(skelmath::squaredNorm(childOffsetSum[static_cast<size_t>(J)]));
                skel.limits.push_back(proxyLimit(n, 0.0f, reach, 0.001f));
                const bool hasCounterpart = J < static_cast<int>(skel.mirrorJoints.size()) &&
                                            skel.mirrorJoints[static_cast<size_t>(J)] >= 0;
                // For v = (-1, 0, 0) and a proxy at x = 8 the upper bound is 8, its distance from
                // the x = 0 plane. This applies just to joints without a left or right
                // counterpart.
                if (plan.t == 3 && !hasCounterpart)
                    skel.limits.push_back(proxyLimit(n + 2, -10000000.0f, -skelmath::dot(v, statePos), 0.001f));
            } else {
                joint(n).axis = Float3{0, 1, 0};
                joint(n + 1).axis = Float3{0, 0, 1};
                // The sideways axis points away from x = 0 on either side, so one shared value
                // moves a mirrored pair outwards together.
                if (plan.t == 3) joint(n + 2).axis = negativeX ? Float3{-1, 0, 0} : Float3{1, 0, 0};
            }
            joint(n).name = formatString("__proxy%d_ty", static_cast<int>(i));
            joint(n + 1).name = formatString("__proxy%d_tz", static_cast<int>(i));
            if (plan.t == 3) joint(n + 2).name = formatString("__proxy%d_tx", static_cast<int>(i));
            joint(n).parent = J;
            for (int k = 1; k < plan.t; ++k) joint(n + k).parent = n + k - 1;
        }
        if (plan.variance) {
            joint(n + plan.t).name = formatString("__proxy%d_variance", static_cast<int>(i));
            joint(n + plan.t).parent = plan.translate ? n + plan.t - 1 : J;
            skel.limits.push_back(proxyLimit(n + plan.t, -0.1f, 0.2f, 20.0f));
        }
        // The proxy moves to the end of its new chain. With J = 5, n = 40, three translations and
        // a variance, joints 40 to 43 have parents 5, 40, 41 and 42, and the proxy ends on 43.
        proxy.jointIndex = n + count - 1;
        plan.firstJoint = n;
    }

    // This needs a pass of its own, because a proxy's counterpart may come later in the list and
    // its joints must exist before they can share dofs.
    std::vector<bool> isProxyUsed(numProxies, false);
    for (size_t i = 0; i < numProxies; ++i) {
        if (isProxyUsed[i]) continue;
        const ProxyPlan& plan = plans[i];
        if (!plan.active || plan.firstJoint < 0) continue;
        isProxyUsed[i] = true;
        const int L = plan.firstJoint;
        const int k = static_cast<int>(skel.dofs.size());
        const int added = plan.t + (plan.variance ? 1 : 0);
        skel.resizeDofs(static_cast<size_t>(k + added));
        // The pose grows in step with the dofs; the writes below index it by dof.
        pose.resize(skel.dofs.size(), 0.0f);
        static const char* axisNames[3] = {"ty", "tz", "tx"};
        for (int a = 0; a < plan.t; ++a)
            skel.dofs[static_cast<size_t>(k + a)].name = formatString("__proxy%d_%s", static_cast<int>(i), axisNames[a]);
        Proxy& proxy = skel.proxies[i];
        if (plan.translate) {
            for (int a = 0; a < plan.t; ++a) {
                Joint& jt = skel.joints[static_cast<size_t>(L + a)];
                jt.influences.push_back(Influence{k + a, 1000.0f});
                // The factor 0.001 cancels the influence weight of 1000: a component of 50 along
                // the axis is stored as 0.05 and moves the joint by 50.
                pose[static_cast<size_t>(k + a)] = skelmath::dot(jt.axis, proxy.position) * 0.001f;
            }
            // The position now lives in the pose; leaving it here as well would count it twice.
            proxy.position = Float3{0, 0, 0};
        }
        if (plan.variance) {
            Dof& vd = skel.dofs[static_cast<size_t>(k + plan.t)];
            vd.name = formatString("__proxy%d_vs", static_cast<int>(i));
            // Shared dofs are the ones getMultiposePose reads from the part common to all poses.
            vd.flags = static_cast<uint8_t>(vd.flags | Dof::SHARED);
            skel.joints[static_cast<size_t>(L + plan.t)].influences.push_back(Influence{k + plan.t, varianceWeight});
            pose[static_cast<size_t>(k + plan.t)] = 0.0f;
        }

        const int otherProxyID = i < skel.mirrorProxies.size() ? skel.mirrorProxies[i] : -1;
        if (otherProxyID < 0 || otherProxyID >= static_cast<int>(numProxies) || otherProxyID == static_cast<int>(i))
            continue;
        const ProxyPlan& other = plans[static_cast<size_t>(otherProxyID)];
        if (!other.active) continue;
        // Holds when the mirror map is symmetric: if 3 names 7 and 7 names 3, handling 3 marks 7
        // as used. A map in which 7 was already served by another proxy trips the check.
        VELLIM_CHECK(!isProxyUsed[otherProxyID]);
        isProxyUsed[static_cast<size_t>(otherProxyID)] = true;
        if (other.firstJoint < 0) continue;
        const int M = other.firstJoint;
        // The counterpart shares the dofs, on the joints it actually got.
        if (plan.translate && other.translate) {
            // The two plans may differ in length. With 3 and 2 translations just ty and tz are
            // shared.
            for (int a = 0; a < std::min(plan.t, other.t); ++a)
                skel.joints[static_cast<size_t>(M + a)].influences.push_back(Influence{k + a, 1000.0f});
            // The counterpart's own position is dropped; its place now follows from the first
            // proxy's pose values along its own axes.
            skel.proxies[static_cast<size_t>(otherProxyID)].position = Float3{0, 0, 0};
        }
        if (plan.variance && other.variance)
            skel.joints[static_cast<size_t>(M + other.t)].influences.push_back(Influence{k + plan.t, varianceWeight});
    }

    if ((flags & 4) != 0) {
        // Holds the first new joint of each marker; -1 marks those that are locked or have no
        // parent and get no dofs below.
        std::vector<int> markerFirst(skel.markers.size(), -1);
        for (size_t i = 0; i < skel.markers.size(); ++i) {
            SkeletonMarker& m = skel.markers[i];
            const int P = m.parentJoint;
            if (m.locked || P == -1) continue;
            const int n = static_cast<int>(skel.joints.size());
            static const Float3 axes[3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
            static const char* axisNames[3] = {"ty", "tz", "tx"};
            for (int a = 0; a < 3; ++a) {
                Joint nj;
                nj.type = 't';
                nj.axis = axes[a];
                nj.name = formatString("__marker%d_%s", static_cast<int>(i), axisNames[a]);
                nj.parent = a == 0 ? P : n + a - 1;
                logNote("adding joint: %s", nj.name.c_str());
                skel.joints.push_back(nj);
            }
            // The marker hangs on the last of its three chained joints, so all three translations
            // act on it.
            m.parentJoint = n + 2;
            markerFirst[i] = n;
        }
        for (size_t i = 0; i < skel.markers.size(); ++i) {
            if (markerFirst[i] < 0) continue;
            const int k = static_cast<int>(skel.dofs.size());
            skel.resizeDofs(static_cast<size_t>(k + 3));
            pose.resize(skel.dofs.size(), 0.0f);
            static const char* axisNames[3] = {"ty", "tz", "tx"};
            for (int a = 0; a < 3; ++a) {
                skel.dofs[static_cast<size_t>(k + a)].name = formatString("__marker%d_%s", static_cast<int>(i), axisNames[a]);
                // Starts at zero because the marker keeps its offset, unlike a proxy, whose
                // position was moved into the pose.
                pose[static_cast<size_t>(k + a)] = 0.0f;
                skel.joints[static_cast<size_t>(markerFirst[i] + a)].influences.push_back(Influence{k + a, 200.0f});
            }
        }
    }
    // Runs last, once joints, limits, influences and dofs are all in place. The early return above
    // does not reach it.
    skel.finalize();
}

// Deletes the given dofs and renumbers what refers to dofs by index: influences, named poses,
// virtual sources, task chains and sub-skeletons. Joints stay, even those left without an
// influence. A new structure that stores dof indices must be handled here too.
void Skeleton::removeDofs(Skeleton& skel, const std::set<int>& dofIndices, std::vector<float>& pose) {
    // Every index is checked before anything changes.
    for (int e : dofIndices) VELLIM_CHECK(e >= 0 && e < (int)skel.dofs.size());

    // Tolerates a vector shorter than the dof list, such as an empty pose.
    auto eraseAt = [](std::vector<float>& v, int e) {
        if (e < static_cast<int>(v.size())) v.erase(v.begin() + e);
    };
    // Highest index first: for {3, 5}, removing 3 first would turn 5 into 4 and the second step
    // would hit the wrong dof.
    for (auto it = dofIndices.rbegin(); it != dofIndices.rend(); ++it) {
        const int e = *it;
        for (Joint& j : skel.joints) {
            auto& infl = j.influences;
            // Influences of the removed dof vanish and higher ones move down: with e = 5, a
            // reference to 7 becomes 6.
            infl.erase(std::remove_if(infl.begin(), infl.end(), [e](const Influence& x) { return x.dof == e; }), infl.end());
            for (Influence& x : infl)
                if (x.dof > e) --x.dof;
        }
        skel.dofs.erase(skel.dofs.begin() + e);
        for (const Joint& j : skel.joints) {
            const auto& infl = j.influences;
            for (size_t d = 0; d < infl.size(); ++d) VELLIM_CHECK(infl[d].dof < (int)skel.dofs.size());
        }
        eraseAt(pose, e);
        for (auto& np : skel.namedPoses) eraseAt(np.second, e);

        for (Dof& d : skel.dofs) {
            if (d.virtualSource == e) {
                // Its source is gone: the dof becomes an ordinary one.
                d.virtualSource = -1;
                d.flags = static_cast<uint8_t>(d.flags & ~Dof::VIRTUAL);
            } else if (d.virtualSource > e) {
                --d.virtualSource;
            }
        }
        for (GlobalOptTask& t : skel.globalOptTasks)
            for (auto& chain : t.chains) {
                chain.erase(std::remove(chain.begin(), chain.end(), e), chain.end());
                for (int32_t& d : chain)
                    if (d > e) --d;
            }
        for (auto& entry : skel.subSkeletons) {
            SubSkeleton& s = entry.second;
            // A range with offset 10 and 6 dofs covers 10 to 15. Removing 12 leaves 5 dofs,
            // removing 4 moves the offset to 9, and removing 20 changes nothing.
            if (e >= s.dofOffset && e < s.dofOffset + s.numDofs)
                --s.numDofs;
            else if (s.dofOffset > e)
                --s.dofOffset;
            // Runs backwards because entries are erased on the way. A triple that loses one dof is
            // dropped whole, along with the entry at the same position in ballJoints, which keeps
            // the two lists parallel.
            for (size_t b = s.ballJointsDof.size(); b-- > 0;) {
                Int3& t = s.ballJointsDof[b];
                if (t[0] == e || t[1] == e || t[2] == e) {
                    s.ballJointsDof.erase(s.ballJointsDof.begin() + static_cast<long>(b));
                    if (b < s.ballJoints.size()) s.ballJoints.erase(s.ballJoints.begin() + static_cast<long>(b));
                    continue;
                }
                for (int32_t& i : t)
                    if (i > e) --i;
            }
        }
    }
    for (const Joint& j : skel.joints) {
        const auto& infl = j.influences;
        for (size_t d = 0; d < infl.size(); ++d) VELLIM_CHECK(infl[d].dof < (int)skel.dofs.size());
    }
}

// Removes the block of up to 52 dofs starting at the first blend shape dof, and every joint driven
// by one of them. Without such a dof nothing changes.
void Skeleton::removeBlendShapes(Skeleton& skel, std::vector<float>& pose) {
    const int a = skel.firstBlendShapeDof();
    if (a == -1) return;
    // Cut off at the end of the list: a start of 100 in a skeleton of 130 dofs removes 30.
    const int end = std::min(a + 52, static_cast<int>(skel.dofs.size()));
    // Gathered before removeDofs, which erases the very influences that identify these joints.
    std::set<int> doomedJoints;
    for (size_t j = 0; j < skel.joints.size(); ++j)
        for (const Influence& x : skel.joints[j].influences)
            if (x.dof >= a && x.dof < end) doomedJoints.insert(static_cast<int>(j));
    std::set<int> doomedDofs;
    for (int d = a; d < end; ++d) doomedDofs.insert(d);
    removeDofs(skel, doomedDofs, pose);
    for (auto it = doomedJoints.rbegin(); it != doomedJoints.rend(); ++it) skel.removeJoint(*it);
    for (const Joint& j : skel.joints) {
        const auto& infl = j.influences;
        for (size_t d = 0; d < infl.size(); ++d) VELLIM_CHECK(infl[d].dof < (int)skel.dofs.size());
    }
    // Holds if the pose had one value per dof on entry; a pose of another length trips it after
    // the skeleton has already been changed.
    VELLIM_CHECK(skel.dofs.size() == (uint32_t)pose.size());
}

// Expands packed optimizer values into full poses in skeleton dof order. A block starts with the
// shared values, followed by one slice of unshared values per pose. With 5 dofs, 2 of them shared,
// pose 1 takes values 0 and 1 plus 5 to 7, so 8 values are needed. The two vectors must be
// different objects, as out is written while values is still being read.
void getMultiposePose(const std::vector<float>& values, std::vector<float>& out, const std::shared_ptr<const Skeleton>& skel,
                      int extraBlocks, int poseIndex) {
    VELLIM_CHECK(skel != nullptr);
    VELLIM_CHECK(extraBlocks >= 0 && poseIndex >= 0);
    const size_t D = skel->dofs.size();
    size_t S = 0;
    for (const Dof& d : skel->dofs)
        if (d.isShared()) ++S;
    const size_t blocks = static_cast<size_t>(extraBlocks) + 1;
    // The last value read lies in the pose's slice of the last block.
    const size_t needed = D * (blocks - 1) + S + (D - S) * (static_cast<size_t>(poseIndex) + 1);
    // Checked before out is resized, so a failed call leaves it as it was.
    if (values.size() < needed)
        raiseError("getMultiposePose: %zu values given, pose %d needs %zu", values.size(), poseIndex, needed);
    if (out.size() != D * blocks) out.resize(D * blocks);
    for (size_t b = 0; b < blocks; ++b) {
        const size_t in = D * b;
        // Both counters restart for each block and advance in dof order, so the packed values must
        // follow the skeleton's order within each group.
        size_t shared = 0, own = 0;
        for (size_t d = 0; d < D; ++d) {
            if (skel->dofs[d].isShared())
                out[D * b + d] = values[in + shared++];
            else
                out[D * b + d] = values[in + S + (D - S) * static_cast<size_t>(poseIndex) + own++];
        }
    }
}
