// FBX actor export: the node tree of a skeleton with bone frames, the root
// modes, proxy spheres, the skinned mesh with its bind pose, and the animation
// (timecode and one rotation, translation and scale curve set per chain).
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/VellimMath.h"
#include "io/fbx/WriteFBX.h"
#include "platform/fbx/FbxWriteScene.h"

namespace {

using Mat3 = Eigen::Matrix3d;
using Vec3d = Eigen::Vector3d;

// A zero vector comes back unchanged instead of turning into NaN, so a caller can still detect "no
// direction" by testing the length, as the bone frame code does.
Vec3d normalised(const Vec3d& v) {
    const double n = v.norm();
    return n > 0 ? Vec3d(v / n) : v;
}

Vec3d vec(const Float3& f) { return Vec3d(f[0], f[1], f[2]); }

// The angle is in radians, and Eigen expects an axis of unit length: with any other length the
// result is not a pure rotation.
Mat3 axisRotation(const Vec3d& axis, double angle) { return Eigen::AngleAxisd(angle, axis).toRotationMatrix(); }

// Time far beyond any key: every curve holds its last value.
constexpr int64_t INFINITE_TIME = INT64_MAX / 4;

} // namespace

// Fills the node with a NURBS ball centred on its origin, with the poles on the Y axis. The
// control points lie partly outside the ball because a cubic surface runs inside its control net.
// At the equator the rows blend to 0.872/3 + 1.226*2/3 = 1.108, and the ring of eight points pulls
// that in by about 0.902, which gives a radius of about 1. Scaling the node therefore sets the
// radius directly.
fbx::WriteNode* WriteFbxContext::createMarkerSphere(fbx::WriteNode* node) {
    fbx::WriteNurbs* s = scene->createNurbs(node);
    s->name = "sphere";
    s->orderU = s->orderV = 4;
    s->stepU = s->stepV = 2;
    s->countU = 8;
    s->countV = 7;
    s->periodicU = true;
    s->periodicV = false;
    // The periodic direction needs 15 knots here, 8 points plus 2 * 4 - 1, so the sequence runs
    // evenly past both ends of the range 0 to 8.
    for (int k = -3; k <= 11; ++k) s->knotsU.push_back(k);
    // The open direction needs 7 + 4 = 11 knots. Repeating the end knots four times makes the
    // surface start and finish exactly on the pole rows.
    s->knotsV = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};
    // Latitude in degrees for each row, with the ring radius below. The two rows at each pole
    // share one height, which keeps the cap flat at the pole instead of pointed.
    static const double lat[7] = {90, 90, 52, 0, -52, -90, -90};
    static const double rho[7] = {0, 0.283, 0.872, 1.226, 0.872, 0.283, 0};
    s->points.resize(8 * 7 * 4);
    for (int v = 0; v < 7; ++v)
        for (int u = 0; u < 8; ++u) {
            const double phi = u * 0.7853975;
            // Points are stored as x, y, z, weight with u running fastest: v = 2, u = 3 starts at
            // 4 * (16 + 3) = 76.
            double* p = &s->points[size_t(4 * (8 * v + u))];
            p[0] = std::cos(phi) * rho[v];
            p[1] = std::sin(lat[v] * 0.017453277777777776);
            p[2] = std::sin(phi) * rho[v];
            p[3] = 1.0;
        }
    return node;
}

// Builds one node per chain of joint records, then the mesh and proxies, then samples every pose
// into memory and writes the curves last. Parents must come before their children in the joint
// list, because each joint reads frames and an offset that its parent's pass has filled in.
// Returns false only on cancel, and whatever was already added to the scene stays there. The state
// is driven through the poses and is left at the last one evaluated.
bool WriteFbxContext::writeSkeletons(const Character& character, SkeletonState& state,
                                     const std::vector<int32_t>& jointMap, const std::string& actorName,
                                     const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
                                     const std::string& takeName, bool saveMesh, bool saveProxies,
                                     bool usePreRotations, bool* cancel) {
    checkScene();
    fbx::WriteNode* root = scene->root();
    const Skeleton* stateSkeleton = state.getRawSkeleton();
    VELLIM_CHECK(stateSkeleton != nullptr);
    // A mismatch is only logged; the export goes on with the state's skeleton, which alone decides
    // the nodes.
    if (!character.skeleton || character.skeleton->getNumDofs() != stateSkeleton->getNumDofs())
        logWarning("FBX: skeleton state doesn't match character.");

    // A working copy in export coordinates; the actor's skeleton stays as it is.
    Skeleton work(*stateSkeleton);
    const Eigen::Map<const Eigen::Matrix3f> R(axisConversion);
    for (Joint& j : work.joints) {
        const Eigen::Vector3f o = R * Eigen::Vector3f(j.offset[0], j.offset[1], j.offset[2]);
        Eigen::Vector3f a = R * Eigen::Vector3f(j.axis[0], j.axis[1], j.axis[2]);
        // An axis of almost no length has no usable direction, so X stands in and the rotations
        // built from it later stay well defined.
        if (a.norm() < 0.001f) a = Eigen::Vector3f(1, 0, 0);
        j.offset = Float3{o.x(), o.y(), o.z()};
        j.axis = Float3{a.x(), a.y(), a.z()};
    }
    const int n = work.getNumJoints();
    auto head = [&](int j) { return work.joints[size_t(j)].complexJointIndex; };
    // A head index outside the joint list makes the joint its own head, so the result can index
    // the per-joint arrays without another check.
    auto validHead = [&](int j) {
        const int h = head(j);
        return h >= 0 && h < n ? h : j;
    };

    // Per-joint arrays. Nodes are filled in for every record of a chain, while the frames and rest
    // translations are set only at its first record, so these are read through the head.
    std::vector<fbx::WriteNode*> nodes(size_t(n), nullptr);
    // For a computed frame, globalPre is the bone frame in export axes, parentPre is the product
    // of the ancestors' local frames, and parentPre * localPre = globalPre.
    std::vector<Mat3> localPre(size_t(n), Mat3::Identity()), globalPre(size_t(n), Mat3::Identity()),
        parentPre(size_t(n), Mat3::Identity());
    std::vector<Vec3d> restTranslation(size_t(n), Vec3d::Zero());
    std::vector<bool> hasRotation(size_t(n), false), hasTranslation(size_t(n), false);
    std::vector<int32_t> scaleDof(size_t(n), -1);

    std::string prefix;
    if (useSkeletonName) prefix = actorName.empty() ? work.getName() : actorName;
    // The other two axes follow the primary one cyclically (primary 2 gives 0 and 1), so that p
    // cross s is t and the frame stays right-handed.
    const int p = primaryBoneAxis, s = (p + 1) % 3, t = (p + 2) % 3;
    const Vec3d up(upVector[0], upVector[1], upVector[2]);
    const Vec3d forward(forwardVector[0], forwardVector[1], forwardVector[2]);
    fbx::WriteNode* topNode = nullptr;
    fbx::WriteNode* extraRoot = nullptr;
    std::map<std::string, int> usedNames;

    for (int j = 0; j < n; ++j) {
        // Later records of a chain share the node of the record before them, which relies on a
        // chain's records being adjacent in the list.
        if (j > 0 && validHead(j) == validHead(j - 1)) {
            nodes[size_t(j)] = nodes[size_t(j - 1)];
            continue;
        }
        const Joint& joint = work.joints[size_t(j)];
        std::string jointName = dofNameToJointName(joint.name);
        // The other root modes add a separate node called "Root" above this one, so the skeleton's
        // own root has to give up that name.
        if (rootBoneMode != 0 && jointName == "Root") jointName = "Hips";
        std::string nodeName = prefix.empty() ? jointName : prefix + ":" + jointName;
        // Two chains of one joint name (a twist chain beside its limb) would give
        // two nodes of one name, which readers take for one bone: later ones
        // are numbered.
        const int seen = ++usedNames[nodeName];
        if (seen > 1) nodeName += "_" + std::to_string(seen);
        fbx::WriteNode* node = scene->createNode(nodeName);
        node->attribute = (j == 0 && rootBoneMode == 0) ? fbx::WriteAttribute::SkeletonRoot
                                                        : fbx::WriteAttribute::SkeletonLimb;
        node->attributeName = nodeName;
        node->skeletonSize = 100.0;

        // Heads of the chains hanging directly off this one. A child may name any record of this
        // chain as its parent, hence the comparison by head. The scan covers only higher indices,
        // since children follow their parents.
        std::vector<int> childHeads;
        for (int k = n - 1; k > j; --k) {
            const Joint& c = work.joints[size_t(k)];
            if (validHead(k) != k || c.parent < 0 || c.parent >= n) continue;
            if (validHead(c.parent) == validHead(j)) childHeads.push_back(k);
        }

        Mat3 B = Mat3::Identity();
        if (!usePreRotations) {
            localPre[size_t(j)] = globalPre[size_t(j)] = parentPre[size_t(j)] = Mat3::Identity();
        } else if (!work.preRotations.empty()) {
            if (size_t(j) < work.preRotations.size()) {
                // The matrix is stored by columns, four values each, so row 2 of column 1 is m[6].
                // A joint past the end of the list keeps the identity.
                const Transform4f& m = work.preRotations[size_t(j)];
                for (int c = 0; c < 3; ++c)
                    for (int r = 0; r < 3; ++r) B(r, c) = m[size_t(4 * c + r)];
            }
            localPre[size_t(j)] = globalPre[size_t(j)] = B;
            parentPre[size_t(j)] = Mat3::Identity();
        } else {
            // With several children the bone points along the sum of their offsets. These are
            // still in export axes here, because they are turned into this joint's frame only
            // further down.
            Vec3d d = Vec3d::Zero();
            for (int k : childHeads) d += vec(work.joints[size_t(k)].offset);
            d = normalised(d);
            // Children all at the joint's origin give no direction: the frame
            // stays the export axes rather than collapsing to a singular matrix.
            if (j != 0 && !childHeads.empty() && d.squaredNorm() > 0) {
                B.col(p) = d;
                Vec3d sec = up;
                // Within about 26 degrees of up (cosine above 0.9) the cross product with up
                // becomes too short to be reliable, so the forward vector, or its opposite, takes
                // over as the second direction.
                if (std::fabs(d.dot(up)) > 0.9) sec = secondaryBoneAxis ? forward : Vec3d(-forward);
                B.col(s) = sec;
                // The second axis is only a hint and need not be perpendicular to the bone. The
                // third axis is made from it first, and then the second is rebuilt from the other
                // two. With primary axis 0, bone (1,0,0) and up (0,1,0), the third is (0,0,1), the
                // second stays (0,1,0), and the frame is the identity.
                B.col(t) = normalised(Vec3d(B.col(p)).cross(Vec3d(B.col(s))));
                B.col(s) = normalised(Vec3d(B.col(t)).cross(Vec3d(B.col(p))));
            }
            globalPre[size_t(j)] = B;
            Mat3 P = Mat3::Identity();
            int h = validHead(j);
            // Climbs to the root, putting each ancestor's local frame on the left. The guard ends
            // the walk even if the parent links form a loop.
            for (int guard = 0; guard <= n; ++guard) {
                const int parent = work.joints[size_t(h)].parent;
                if (parent < 0 || parent >= n) break;
                h = validHead(parent);
                P = localPre[size_t(h)] * P;
            }
            parentPre[size_t(j)] = P;
            // The frames are orthonormal, so the transpose is the inverse: this is the part of the
            // bone frame that the ancestors do not already supply.
            localPre[size_t(j)] = P.transpose() * B;
        }
        // Eigen returns the angles in the order Z, Y, X for Rz * Ry * Rx, so they are stored in
        // reverse to fill x, y, z, in degrees.
        const Vec3d e = localPre[size_t(j)].eulerAngles(2, 1, 0) * 57.29577951308232;
        node->rotationActive = true;
        node->preRotation = fbx::Vec3{e[2], e[1], e[0]};

        // A child node's translation is read in its parent's frame, so the child offsets are
        // turned into this bone's frame now. By the time the loop reaches a child, its offset is
        // ready to use. Doing this before the direction sum above would spoil the frame.
        const Mat3 Gt = globalPre[size_t(j)].transpose();
        for (int k : childHeads) {
            const Vec3d o = Gt * vec(work.joints[size_t(k)].offset);
            work.joints[size_t(k)].offset = Float3{float(o.x()), float(o.y()), float(o.z())};
        }

        const Float3 tf{float(joint.offset[0] * exportScale), float(joint.offset[1] * exportScale),
                        float(joint.offset[2] * exportScale)};
        restTranslation[size_t(j)] = vec(tf);
        node->translation = fbx::Vec3{tf[0], tf[1], tf[2]};
        if (j > 0) {
            const int parent = joint.parent;
            // A parent that is out of range or has no node yet leaves this node directly under the
            // scene root.
            fbx::WriteNode* parentNode = parent >= 0 && parent < n ? nodes[size_t(parent)] : nullptr;
            fbx::WriteScene::addChild(parentNode ? parentNode : root, node);
            if (!topNode) topNode = node;
        } else if (rootBoneMode == 0) {
            fbx::WriteScene::addChild(root, node);
            topNode = node;
        } else {
            // Here the order is scene root, extra root, skeleton root. The extra node becomes the
            // top node, so the timecode goes there, and modes 2 and 3 move translation curves to
            // it.
            const std::string rootName = prefix.empty() ? "Root" : prefix + ":Root";
            extraRoot = scene->createNode(rootName);
            extraRoot->attribute = fbx::WriteAttribute::SkeletonRoot;
            extraRoot->attributeName = rootName;
            extraRoot->skeletonSize = 100.0;
            fbx::WriteScene::addChild(root, extraRoot);
            fbx::WriteScene::addChild(extraRoot, node);
            topNode = extraRoot;
        }
        nodes[size_t(j)] = node;
    }

    actorNodes.emplace(stateSkeleton, nodes);
    // The mesh needs all the nodes parented and at their rest translations, since its bind
    // matrices are read from them. It must also come before the curve stage, which can zero the
    // first node's translation.
    if (saveMesh) writeMesh(character, jointMap, nodes);
    if (saveProxies) {
        for (const Proxy& proxy : work.proxies) {
            const int i = proxy.jointIndex;
            if (i < 0 || i >= n || !nodes[size_t(i)]) continue;
            fbx::WriteNode* pn = scene->createNode(proxy.name);
            createMarkerSphere(pn);
            fbx::WriteScene::addChild(nodes[size_t(i)], pn);
            const Vec3d pos = globalPre[size_t(validHead(i))].transpose() * vec(proxy.position) * exportScale;
            pn->translation = fbx::Vec3{pos.x(), pos.y(), pos.z()};
            // The marker has a radius of about 1, so a uniform scale of the proxy size in export
            // units gives a ball of that radius.
            const double r = proxy.size * exportScale;
            pn->scaling = fbx::Vec3{r, r, r};
        }
    }
    // Records which channels each chain animates, stored at its head. A chain with no 'r' record
    // gets no rotation curves, and one with no 't' record no translation curves.
    for (int i = 0; i < n; ++i) {
        const Joint& joint = work.joints[size_t(i)];
        const int h = validHead(i);
        if (joint.type == 'r') hasRotation[size_t(h)] = true;
        else if (joint.type == 't') hasTranslation[size_t(h)] = true;
        else if (joint.type == 's') {
            for (const Influence& inf : joint.influences) {
                const std::string name = work.getDofName(inf.dof);
                static const std::string suffix = "_filtering";
                // The length test comes first because the unsigned subtraction would wrap for a
                // name shorter than the suffix. A scale joint driven by no parameter with this
                // ending exports no scale.
                if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    scaleDof[size_t(h)] = scaleDof[size_t(i)] = inf.dof;
                    break;
                }
            }
        }
    }

    // Take and layer, made with the first actor.
    if (!hasAnimLayer) {
        char buffer[64];
        if (takeName.empty()) {
            // With no actor counted yet this gives "Take 001", and the layer below becomes "Base
            // Layer 001". Later actors share both.
            std::snprintf(buffer, sizeof buffer, "Take %03d", actorCount + 1);
            scene->stackName = buffer;
        } else {
            scene->stackName = takeName;
        }
        std::snprintf(buffer, sizeof buffer, "Base Layer %03d", actorCount + 1);
        scene->layerName = buffer;
        hasAnimLayer = true;
    }
    ++actorCount;

    // Timecode on the top node.
    fbx::WriteCurve* tc[4] = {nullptr, nullptr, nullptr, nullptr};
    if (topNode) {
        static const char* const names[4] = {"TCHour", "TCMinute", "TCSecond", "TCFrame"};
        for (int k = 0; k < 4; ++k) {
            fbx::WriteUserProperty* prop = topNode->findUserProperty(names[k]);
            // Properties and curves that already exist on the node are reused, so no duplicates
            // are added.
            if (!prop) {
                topNode->userProperties.push_back(fbx::WriteUserProperty{});
                prop = &topNode->userProperties.back();
                prop->name = names[k];
            }
            prop->animatable = true;
            prop->userDefined = true;
            if (!prop->curve) prop->curve = scene->createCurve();
            prop->curveLinked = k == 2;
            tc[k] = prop->curve;
        }
        fbx::WriteUserProperty* rate = topNode->findUserProperty("TCRate");
        if (!rate) {
            topNode->userProperties.push_back(fbx::WriteUserProperty{});
            rate = &topNode->userProperties.back();
            rate->name = "TCRate";
        }
        // The rate is stored as a whole number with the fraction cut off: 29.97 becomes 29.
        rate->value = static_cast<int64_t>(frameRate);
        // Properties pushed later may have moved earlier ones; fetch the curves again.
        for (int k = 0; k < 4; ++k) tc[k] = topNode->findUserProperty(names[k])->curve;
    }
    const int64_t tpf = ticksPerFrame();

    if (cancel && *cancel) return false;

    // Chains from the last joint node down to the first.
    struct Chain {
        // First and last joint record of the chain, both included.
        int head, end;
    };
    std::vector<Chain> chains;
    // Groups neighbouring records with one head. Heads 0, 0, 2, 2, 2 give the chain 2 to 4 first
    // and then 0 to 1.
    for (int j = n - 1; j >= 0;) {
        const int h = validHead(j);
        int first = j;
        while (first > 0 && validHead(first - 1) == h) --first;
        chains.push_back(Chain{first, j});
        j = first - 1;
    }
    const size_t frames = poses.size();
    std::vector<std::array<std::vector<CurveSample>, 3>> rotSamples(static_cast<size_t>(n)),
        transSamples(static_cast<size_t>(n));
    std::vector<std::vector<CurveSample>> scaleSamples(static_cast<size_t>(n));
    // The last chosen angles of each chain, in radians and in the order Z, Y, X. Starting from
    // zero makes the first frame take the solution nearest to no rotation.
    std::vector<std::array<float, 3>> previous(size_t(n), std::array<float, 3>{0, 0, 0});
    for (const Chain& c : chains) {
        const size_t h = size_t(c.head);
        if (hasRotation[h])
            for (auto& v : rotSamples[h]) v.reserve(frames);
        if (hasTranslation[h])
            for (auto& v : transSamples[h]) v.reserve(frames);
        if (scaleDof[h] != -1) scaleSamples[h].reserve(frames);
    }
    static const float Z[3] = {0, 0, 1}, Y[3] = {0, 1, 0}, X[3] = {1, 0, 0};

    for (size_t i = 0; i < frames; ++i) {
        int64_t timestamp = 0;
        // A missing pose still takes up its frame: it exports the reset pose with timestamp 0, so
        // later frames keep their place in time.
        if (poses[i]) {
            state.update(poses[i]->getPose());
            timestamp = poses[i]->getTimestamp();
        } else {
            state.resetPose();
        }
        if (topNode) writeTimecode(*tc[0], *tc[1], *tc[2], *tc[3], int64_t(i), timestamp, tpf, frameRate);
        const std::vector<float>& params = state.getParameters();
        for (const Chain& c : chains) {
            const size_t h = size_t(c.head);
            Mat3 L = Mat3::Identity();
            Vec3d tr = Vec3d::Zero();
            // Folds the chain's records into one rotation with scale, L, and one translation. Each
            // record acts in the space left by those before it: 90 degrees about Z followed by a
            // move of 1 along X gives a translation of (0, 1, 0).
            for (int k = c.head; k <= c.end; ++k) {
                const Joint& joint = work.joints[size_t(k)];
                const float* pv = state.jointParameter(k);
                const double v = pv ? *pv : 0.0;
                const Vec3d a = vec(joint.axis);
                if (joint.type == 't') tr += L * (a * v);
                else if (joint.type == 'r') L = L * axisRotation(a, v);
                else if (joint.type == 's' && scaleDof[h] != -1 && size_t(scaleDof[h]) < params.size())
                    L = L * std::exp2(double(params[size_t(scaleDof[h])]));
            }
            // The extra turn about the up axis is applied on the left of the first chain only; the
            // rest of the skeleton follows through the hierarchy.
            if (h == 0) {
                const Mat3 turn = axisRotation(up, extraRotation);
                L = turn * L;
                tr = turn * tr;
            }
            const float frame = static_cast<float>(i);
            if (hasRotation[h]) {
                const Mat3& G = globalPre[h];
                // Expresses the rotation in the bone's own frame, because the node already carries
                // that frame as its pre-rotation. The bone frame times M equals L times the bone
                // frame, so the bone ends up turned by L.
                const Mat3 M = G.transpose() * L * G;
                float Rm[9];
                for (int cc = 0; cc < 3; ++cc)
                    for (int r = 0; r < 3; ++r) Rm[3 * cc + r] = float(M(r, cc));
                float s1[3], s2[3];
                // One rotation has two sets of Euler angles, and both are returned in the order Z,
                // Y, X. Choosing between them by closeness to the last frame keeps the curves from
                // jumping.
                decomposeRotation(Rm, Z, Y, X, previous[h].data(), s1, s2);
                // Shifts each angle by whole turns until it is within half a turn of the last
                // frame. With 3.0 before and -3.1 now, it becomes about 3.18, a step of 0.18
                // instead of 6.1. Angles may therefore grow past 180 degrees.
                auto unwrap = [&](float* sol) {
                    for (int k = 0; k < 3; ++k) {
                        while (sol[k] - previous[h][size_t(k)] > 3.1415927f) sol[k] -= 6.2831855f;
                        while (previous[h][size_t(k)] - sol[k] > 3.1415927f) sol[k] += 6.2831855f;
                    }
                };
                unwrap(s1);
                unwrap(s2);
                auto distance = [&](const float* sol) {
                    float sum = 0;
                    for (int k = 0; k < 3; ++k) sum += (sol[k] - previous[h][size_t(k)]) * (sol[k] - previous[h][size_t(k)]);
                    return sum;
                };
                const float* pick = distance(s1) < distance(s2) ? s1 : s2;
                // Stored only after both candidates were unwrapped and compared, since those steps
                // read the old values. It keeps the unwrapped angles, so continuity carries over
                // from frame to frame.
                previous[h] = {pick[0], pick[1], pick[2]};
                // Channel 0 is X, which is the last of the Z, Y, X angles, so the order is
                // reversed here.
                rotSamples[h][0].push_back({frame, pick[2] * 57.29578f});
                rotSamples[h][1].push_back({frame, pick[1] * 57.29578f});
                rotSamples[h][2].push_back({frame, pick[0] * 57.29578f});
            }
            if (hasTranslation[h]) {
                // Node translation lives in the parent's frame, so the motion is turned into it
                // and scaled before being added to the rest value, which is already in that frame
                // and scale. At scale 10, a rest value of 100 and a motion of 2 give 120.
                const Vec3d value = restTranslation[h] + exportScale * (parentPre[h].transpose() * tr);
                for (int k = 0; k < 3; ++k) transSamples[h][size_t(k)].push_back({frame, float(value[k])});
            }
            if (scaleDof[h] != -1 && size_t(scaleDof[h]) < params.size())
                scaleSamples[h].push_back({frame, float(std::exp2(double(params[size_t(scaleDof[h])])))});
        }
        // No joint curve has been written at this point, so a cancel drops the samples and leaves
        // the nodes without joint animation.
        if (cancel && *cancel) return false;
    }

    // Curves, chain by chain in head order.
    samplesWritten = keysWritten = 0;
    // Rotation samples are in degrees, so this is a tenth of a degree. Zero is passed on when
    // compression is off.
    const float rotTolerance = compressCurves ? 0.1f : 0.0f;
    // Samples are already in export units, so the limit of 5 skeleton units is scaled the same
    // way.
    const float transTolerance = compressCurves ? float(exportScale * 5.0) : 0.0f;
    // Index of the up axis, taken from the nonzero component of the up vector; Y if there is none.
    int upIndex = 1;
    for (int k = 0; k < 3; ++k)
        if (upVector[k] != 0.0f) upIndex = k;
    // The chain list was built from the last joint to the first, so walking it backwards gives
    // ascending heads.
    for (auto it = chains.rbegin(); it != chains.rend(); ++it) {
        const size_t h = size_t(it->head);
        fbx::WriteNode* node = nodes[h];
        if (!node) continue;
        // Property 0 is translation, 1 rotation and 2 scale. With no samples no curve is
        // requested, so the channel keeps its static value.
        auto write = [&](fbx::WriteNode* target, int property, int axis, const std::vector<CurveSample>& samples,
                         float tolerance) {
            if (samples.empty()) return;
            fbx::WriteCurve* curve = scene->curve(target, property, axis);
            samplesWritten += samples.size();
            keysWritten += writeCurveKeys(*curve, samples, tpf, frameRate, tolerance);
        };
        if (hasRotation[h])
            for (int a = 0; a < 3; ++a) write(node, 1, a, rotSamples[h][size_t(a)], rotTolerance);
        if (hasTranslation[h])
            for (int a = 0; a < 3; ++a) {
                // Mode 2 moves the ground-plane translation to the extra root,
                // mode 3 all of it. Each value keeps its own axis: the extra
                // root has no frame of its own, so a value moved to another
                // channel would put the actor somewhere else.
                const bool toRoot = h == 0 && extraRoot &&
                                    ((rootBoneMode == 2 && a != upIndex) || rootBoneMode == 3);
                // With Y up, mode 2 sends x and z to the extra root and leaves y on the skeleton's
                // first node.
                if (toRoot) {
                    // The moved values hold the rest translation too.
                    double* rest = a == 0 ? &node->translation.x : (a == 1 ? &node->translation.y : &node->translation.z);
                    *rest = 0.0;
                    write(extraRoot, 0, a, transSamples[h][size_t(a)], transTolerance);
                }
                else write(node, 0, a, transSamples[h][size_t(a)], transTolerance);
            }
        if (scaleDof[h] != -1)
            for (int a = 0; a < 3; ++a) write(node, 2, a, scaleSamples[h], rotTolerance);
    }
    if (compressCurves && samplesWritten > 0)
        logNote("FBX compressed curves to %g%%, max rotation error %g deg, max translation error %g mm, scale %g, "
                "framerate %g",
                static_cast<double>(float(keysWritten) * 100.0f / float(samplesWritten)), 0.1, 5.0, exportScale,
                frameRate);
    return true;
}

// Writes the mesh in export coordinates, links it to the joint nodes through skin clusters and
// adds the bind pose. The nodes must already stand at rest, as their global transforms become the
// bind matrices. Returns false, adding nothing, when the character has no mesh.
bool WriteFbxContext::writeMesh(const Character& character, const std::vector<int32_t>& jointMap,
                                const std::vector<fbx::WriteNode*>& nodes) {
    checkScene();
    if (!character.baseMesh) return false;
    const MeshBuffer& mb = *character.baseMesh;
    fbx::WriteNode* meshNode = scene->createNode("MeshNode");
    fbx::WriteMesh* mesh = scene->createMesh(meshNode);
    mesh->name = "mesh";
    fbx::WriteScene::addChild(scene->root(), meshNode);
    const Eigen::Map<const Eigen::Matrix3f> R(axisConversion);
    mesh->controlPoints.reserve(mb.vertices.size() * 3);
    for (const Float3& v : mb.vertices) {
        const Eigen::Vector3f q = (R * Eigen::Vector3f(v[0], v[1], v[2])) * float(exportScale);
        mesh->controlPoints.insert(mesh->controlPoints.end(), {double(q.x()), double(q.y()), double(q.z())});
    }
    const size_t vertexCount = mb.vertices.size();
    // Every polygon names a material of the node: a mesh without materials gets
    // a default one, and an index past the list falls back to material 0.
    std::vector<MeshMaterial> materials = mb.materials;
    if (materials.empty()) materials.emplace_back();
    for (size_t i = 0; i < mb.faces.size(); ++i) {
        const Int3& f = mb.faces[i];
        const int32_t material = i < mb.faceMaterials.size() ? mb.faceMaterials[i] : 0;
        // A negative index turns into a huge unsigned value, so this single comparison rejects
        // both ends of the range.
        mesh->polygonMaterials.push_back(size_t(material) < materials.size() ? material : 0);
        for (int k = 0; k < 3; ++k)
            mesh->polygonVertices.push_back(f[size_t(k)] >= 0 && size_t(f[size_t(k)]) < vertexCount ? f[size_t(k)] : 0);
        // Holds the offset just past each triangle: 3 after the first, 6 after the second.
        mesh->polygonStart.push_back(static_cast<int32_t>(mesh->polygonVertices.size()));
    }
    // Texture triples beyond the number of faces have no polygon to belong to and are left out.
    const size_t triples = std::min(mb.texCoordIndices.size(), mb.faces.size());
    if (!mb.texCoords.empty() && triples > 0) {
        mesh->uvName = "DiffuseUV";
        // FBX counts v up from the image's bottom row, the mesh from its top
        // row (as the import stores it and the renderer draws it).
        for (const Float3& uv : mb.texCoords)
            mesh->uvDirect.insert(mesh->uvDirect.end(), {double(uv[0]), 1.0 - double(uv[1])});
        for (size_t i = 0; i < triples; ++i)
            for (int k = 0; k < 3; ++k) {
                const int32_t idx = mb.texCoordIndices[i][size_t(k)];
                mesh->uvIndex.push_back(idx >= 0 && size_t(idx) < mb.texCoords.size() ? idx : 0);
            }
    }
    for (const MeshMaterial& m : materials) {
        fbx::WriteMaterial* mat = scene->createMaterial(meshNode, m.name);
        mat->ambient = fbx::Vec3{m.ambient[0], m.ambient[1], m.ambient[2]};
        mat->diffuse = fbx::Vec3{m.diffuse[0], m.diffuse[1], m.diffuse[2]};
        mat->specular = fbx::Vec3{m.specular[0], m.specular[1], m.specular[2]};
        mat->emissive = fbx::Vec3{m.emissive[0], m.emissive[1], m.emissive[2]};
        mat->transparencyFactor = 0.0;
        mat->shininess = m.shininess;
    }
    // The links below and the bind pose are evaluated at this same time, so their matrices can be
    // compared with each other.
    const fbx::Matrix meshGlobal = scene->globalTransform(*meshNode, INFINITE_TIME);
    const size_t jointCount = character.skeleton ? character.skeleton->joints.size() : 0;
    // With a map shorter than the joint list, joint numbers are used directly as node indices.
    const bool identityMap = jointMap.size() < jointCount;
    // One cluster per linked node: the joint records of one chain share a node,
    // and a bone with two clusters confuses readers. The clusters are ordered
    // by the first joint record that links to them; a vertex weighted by two
    // records of one chain gets their sum.
    std::map<const fbx::WriteNode*, int32_t> firstJoint;
    std::map<int32_t, fbx::WriteCluster> clusters;
    const auto& weights = character.skinningWeights;
    for (size_t v = 0; v < weights.size() && v < vertexCount; ++v) {
        const VertexSkinning& w = weights[v];
        for (size_t k = 0; k < w.jointIndices.size() && k < w.weights.size(); ++k) {
            const int32_t joint = w.jointIndices[k];
            if (joint < 0) continue;
            const int32_t mapped =
                identityMap ? joint : (size_t(joint) < jointMap.size() ? jointMap[size_t(joint)] : -1);
            // Weights whose joint has no node are dropped, and the remaining weights of that
            // vertex are not rescaled.
            if (mapped < 0 || size_t(mapped) >= nodes.size() || !nodes[size_t(mapped)]) continue;
            fbx::WriteNode* link = nodes[size_t(mapped)];
            auto it = firstJoint.find(link);
            if (it == firstJoint.end()) {
                it = firstJoint.emplace(link, joint).first;
                fbx::WriteCluster c;
                c.link = link;
                c.transform = meshGlobal;
                c.transformLink = scene->globalTransform(*link, INFINITE_TIME);
                clusters.emplace(joint, std::move(c));
            } else if (joint < it->second) {
                // A lower joint record of the same node orders the cluster.
                auto node = clusters.extract(it->second);
                node.key() = joint;
                clusters.insert(std::move(node));
                it->second = joint;
            }
            fbx::WriteCluster& c = clusters.at(it->second);
            // Vertices are visited in ascending order, so an earlier entry for this vertex can
            // only be the last one. Weights 0.3 and 0.2 from two records of one chain become a
            // single 0.5.
            if (!c.indices.empty() && c.indices.back() == int32_t(v)) {
                c.weights.back() += w.weights[k];
            } else {
                c.indices.push_back(static_cast<int32_t>(v));
                c.weights.push_back(w.weights[k]);
            }
        }
    }
    mesh->hasSkin = true;
    mesh->skinName = "skin";
    // The clusters leave the map in ascending joint order. They must be in the mesh before the
    // bind pose is made, since it takes its list of links from there.
    for (auto& entry : clusters) mesh->clusters.push_back(std::move(entry.second));
    createBindPose(*scene, meshNode);
    return true;
}

// Stores the global matrix of the skinned mesh, of every linked node and of all their ancestors,
// then checks the links against the cluster matrices. A mesh without clusters gets no pose.
void WriteFbxContext::createBindPose(fbx::WriteScene& s, fbx::WriteNode* meshNode) {
    if (!meshNode || !(meshNode->mesh || meshNode->nurbs)) return;
    std::vector<const fbx::WriteNode*> list;
    auto listed = [&](const fbx::WriteNode* n) { return std::find(list.begin(), list.end(), n) != list.end(); };
    const fbx::WriteMesh* mesh = meshNode->mesh;
    if (mesh && mesh->hasSkin && !mesh->clusters.empty()) {
        for (const fbx::WriteCluster& c : mesh->clusters) {
            if (!c.link) continue;
            std::vector<const fbx::WriteNode*> chain;
            // The ancestors are collected from the bottom up and added in reverse, so a parent
            // precedes its children. Nodes shared by several links are listed once.
            for (const fbx::WriteNode* a = c.link->parent; a; a = a->parent) chain.push_back(a);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                if (!listed(*it)) list.push_back(*it);
            if (!listed(c.link)) list.push_back(c.link);
        }
        list.push_back(meshNode);
    }
    // Only the skinned branch above fills the list, so past this line the mesh pointer is not
    // null, which the check at the end depends on.
    if (list.empty()) return;
    fbx::WritePose* pose = s.addPose(meshNode->name, true);
    for (const fbx::WriteNode* n : list) pose->entries.push_back({n, s.globalTransform(*n, INFINITE_TIME)});
    // The pose must hold every link at the matrix its cluster was bound with.
    for (const fbx::WriteCluster& c : mesh->clusters) {
        for (const fbx::WritePoseEntry& e : pose->entries)
            if (e.node == c.link && !e.matrix.nearlyEquals(c.transformLink, 1e-4)) {
                // A mismatch beyond 1e-4 is only reported, and only for the first link found; the
                // pose stays in the scene.
                logWarning("FBX: invalid bind pose: %s", ("link " + c.link->name + " moved").c_str());
                return;
            }
    }
}
