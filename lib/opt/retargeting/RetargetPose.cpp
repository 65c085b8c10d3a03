// Per-frame retargeting: the entry the retargeting panel calls for each pose,
// and the filter node that turns a source pose into marker targets for the
// optimiser path.
#include <atomic>
#include <exception>
#include <set>

#include <Eigen/Geometry>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"
#include "opt/retargeting/Retargeting.h"

namespace {
// One flag for the whole process, shared by retargetPose and the reset; as a function-local static
// it is initialised on first use, even with several threads calling.
std::atomic<bool>& fkOnlyWarned() {
    static std::atomic<bool> warned{false};
    return warned;
}
} // namespace

void Retargeting::resetFkOnlyWarning() { fkOnlyWarned().store(false); }

// Runs the direct solve first and, unless fkOnly is set, uses its result as the starting pose of
// the optimiser graph. It holds a reference into mappings without taking the lock, so the mapping
// must not be replaced or removed while this runs.
std::vector<float> Retargeting::retargetPose(int32_t sourceActorId, const std::vector<float>& pose, bool fkOnly) {
    auto it = mappings.find(sourceActorId);
    if (it == mappings.end()) {
        logWarning("no retargeting mapping for actor %x", static_cast<unsigned>(sourceActorId));
        return {};
    }
    RetargetingMapping& m = it->second;
    try {
        std::vector<float> p = pose;
        // The joint map is filled only when the source was really baked. Otherwise the pose
        // already fits bakedSourceSkel and goes on without a length check here.
        if (!m.sourceBakeRecord.jointMap.empty()) {
            const Skeleton* source = m.sourceState.getRawSkeleton();
            const size_t n = source ? static_cast<size_t>(source->getNumDofs()) : 0;
            // The incoming pose is in the dofs of the unbaked source, so its length is checked
            // before the bake converts it. An empty pose is turned away without a warning.
            if (p.size() != n) {
                if (!p.empty())
                    logWarning("retargetPose: input pose has incorret size! (%u vs %u)", static_cast<unsigned>(n),
                               static_cast<unsigned>(p.size()));
                return {};
            }
            bakeScaleJoints(p, m.sourceBakeRecord, m.sourceState, m.bakedSourceSkel);
        }

        // Every call stamps its buffers with time 0, so a result kept from the previous pose would
        // look current. All seven nodes are therefore reset before the new buffers go in.
        for (Node* node : {static_cast<Node*>(sourceSkeletonEmitter.get()), static_cast<Node*>(targetSkeletonEmitter.get()),
                           static_cast<Node*>(sourcePoseEmitter.get()), static_cast<Node*>(initPoseEmitter.get()),
                           static_cast<Node*>(optimizer.get()), static_cast<Node*>(filterNode.get()),
                           static_cast<Node*>(markerOptimizee.get())})
            node->resetEmitters();
        sourceSkeletonEmitter->addBuffer(std::make_shared<SkeletonBuffer>(m.bakedSourceSkel, 0));
        targetSkeletonEmitter->addBuffer(std::make_shared<SkeletonBuffer>(m.targetSkel, 0));
        sourcePoseEmitter->addBuffer(std::make_shared<PoseBuffer>(p, 0, 10000));

        std::vector<float> f = solveRetargeting(m, p);
        if (fkOnly) {
            // exchange returns the old value, so just one caller sees false and logs, even if
            // several arrive together.
            if (!fkOnlyWarned().exchange(true)) logWarning("Retargeting only uses FK!");
            return f;
        }

        initPoseEmitter->addBuffer(std::make_shared<PoseBuffer>(f, 0, 10000));
        // This must come before the pull, which is what makes the filter node run on the list. The
        // node gets its own copy, so later edits to the mapping reach it only through the next
        // call.
        filterNode->setConstraints(m.constraints);
        // The window is centred on 0, the time stamped on the buffers above.
        optimizedPoseReceiver->pull(-10000, 10000);
        VELLIM_CHECK(optimizedPoseReceiver->data.size() == 1);
        const std::shared_ptr<PoseBuffer>& result = optimizedPoseReceiver->data.front();
        VELLIM_CHECK(result != nullptr);
        return result->getPose();
    } catch (const std::exception& e) {
        logWarning("retargetPose: exception occured (%s)", e.what());
        // The caller still gets a pose of the target's dof count after an error, or ten zeros when
        // there is no target skeleton to ask.
        const size_t n = m.targetSkel ? static_cast<size_t>(m.targetSkel->getNumDofs()) : 10;
        return std::vector<float>(n, 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Filter node

const char* const RetargetingFilterNode::ANCHOR_DOF_NAMES[8] = {"LeftUpLeg_ry",  "RightUpLeg_ry", "RightArm_ry",
                                                                 "LeftArm_ry",    "LeftLegScale",  "RightLegScale",
                                                                 "RightArmScale", "LeftArmScale"};

namespace {
// Compares the full record name with its dof suffix: "LeftArm_ry" is an anchor name, "LeftArm" and
// "LeftArm_rz" are not.
bool isAnchorDofName(const std::string& name) {
    for (const char* a : RetargetingFilterNode::ANCHOR_DOF_NAMES)
        if (name == a) return true;
    return false;
}

// The transform is stored column by column, four values each: row 1, column 2 is element 9, and
// the translation sits in elements 12 to 14.
Eigen::Matrix3f upperBlock(const Transform4f& t) {
    Eigen::Matrix3f m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m(r, c) = t[static_cast<size_t>(c * 4 + r)];
    return m;
}
} // namespace

// Works in three passes over the constraints: collect the anchors, mark the target joints on
// chains below them, then emit markers for the marked joints. The order matters, since each pass
// reads the set built by the one before. Without a skeleton or a source pose it returns and emits
// nothing.
void RetargetingFilterNode::process(int64_t startTime, int64_t endTime) {
    startTiming();
    if (sourceSkeletonReceiver.data.empty() || targetSkeletonReceiver.data.empty() ||
        !sourceSkeletonReceiver.data.front() || !targetSkeletonReceiver.data.front()) {
        logNoteColored(6, "no skeleton for retargeting");
        return;
    }
    const std::shared_ptr<Skeleton> sourceSkel_ = sourceSkeletonReceiver.data.front()->skeleton;
    const std::shared_ptr<Skeleton> targetSkel_ = targetSkeletonReceiver.data.front()->skeleton;
    VELLIM_CHECK(sourceSkel_ && targetSkel_);
    VELLIM_CHECK(sourceSkel_->getSubSkeletons().size() <= 1 && targetSkel_->getSubSkeletons().size() <= 1);
    if (sourcePoseReceiver.data.empty() || !sourcePoseReceiver.data.front()) {
        logNoteColored(6, "no pose for retargeting");
        return;
    }
    const SkeletonState source(std::shared_ptr<const Skeleton>(sourceSkel_), sourcePoseReceiver.data.front()->getPose());
    const std::vector<Transform4f>& G = source.jointPositions().globalTransforms;
    const Skeleton& T = *targetSkel_;

    // The sum is formed in 128 bits because two large 64-bit times could overflow; -10000 and
    // 10000 give 0.
    auto buffer = std::make_shared<MarkerBuffer>(nullptr, 0, static_cast<int64_t>((static_cast<__int128>(startTime) + endTime) / 2));
    std::set<int> anchors;
    {
        // Held over all three passes, so that anchors, chains and markers come from the same list
        // even if setConstraints is called meanwhile.
        VellimMutexLocker guard(constraintsLock);
        for (const RetargetingConstraint& c : constraints) {
            if (!isAnchorDofName(c.sourceJoint)) continue;
            const Joint* t = T.getJoint(T.getJointIndex(c.targetJoint));
            if (!t) continue;
            const Joint* first = T.getJoint(t->getComplexJointIndex());
            // The anchor is the joint above the whole limb joint: if the first record of the
            // target's run has parent 9, then 9 is stored. A limb at the root stores -1, which has
            // no effect because the walks below end before testing it.
            if (first) anchors.insert(first->getParent());
        }

        std::set<int> chain;
        for (const RetargetingConstraint& c : constraints) {
            // Only position targets start a chain. If no constraint has a position weight, the
            // chain set stays empty and no rotation markers are made either.
            if (c.positionWeight == 0.0f) continue;
            for (int j = T.getJointIndex(c.targetJoint); j >= 0; j = T.getJoint(j)->getParent()) {
                // The anchor itself stays out of the chain: walking up from 14 through 13, 12 and
                // 11 to anchor 9 stores the first four only.
                if (anchors.count(j)) break;
                // A joint already stored had its ancestors walked up to the same anchor, so the
                // rest of the path is known.
                if (!chain.insert(j).second) break;
            }
        }

        for (const RetargetingConstraint& c : constraints) {
            const int s = sourceSkel_->getJointIndex(c.sourceJoint);
            const int t = T.getJointIndex(c.targetJoint);
            if (s < 0 || t < 0 || !chain.count(t)) continue;
            const Transform4f& Gs = G[static_cast<size_t>(s)];
            if (c.rotationWeight != 0.0f) {
                const Eigen::Quaternionf q = Eigen::Quaternionf(Eigen::AngleAxisf(c.rotationOffset[0], Eigen::Vector3f::UnitX())) *
                                             Eigen::Quaternionf(Eigen::AngleAxisf(c.rotationOffset[1], Eigen::Vector3f::UnitY())) *
                                             Eigen::Quaternionf(Eigen::AngleAxisf(c.rotationOffset[2], Eigen::Vector3f::UnitZ()));
                // The offset is multiplied on the right, so it acts in the source joint's own
                // frame before the joint's global rotation.
                const Eigen::Quaternionf r(Eigen::Matrix3f(upperBlock(Gs) * q.toRotationMatrix()));
                Marker mk;
                mk.target = Float3{0, 0, 0};
                mk.joint = t;
                mk.orientation = Float4{r.x(), r.y(), r.z(), r.w()};
                mk.type = Marker::MARKER_ROTATION;
                mk.weight = c.rotationWeight;
                buffer->markers.push_back(mk);
            }
            if (c.positionWeight != 0.0f) {
                const Float3& o = c.positionOffset;
                Float3 p;
                // The factor scales the finished world coordinate, not the offset. With an
                // unrotated joint at (10,100,0), offset (0,5,0) and factor (1,0.9,1) the target is
                // (10,94.5,0).
                for (int r = 0; r < 3; ++r)
                    p[static_cast<size_t>(r)] = (Gs[static_cast<size_t>(r)] * o[0] + Gs[static_cast<size_t>(4 + r)] * o[1] +
                                                 Gs[static_cast<size_t>(8 + r)] * o[2] + Gs[static_cast<size_t>(12 + r)]) *
                                                c.positionFactor[static_cast<size_t>(r)];
                Marker mk;
                mk.target = p;
                mk.joint = t;
                mk.orientation = Float4{0, 0, 0, 1};
                mk.type = Marker::MARKER_3D;
                mk.weight = c.positionWeight;
                buffer->markers.push_back(mk);
            }
        }
    }

    // Each target moves only the joints below its nearest anchor.
    for (Marker& mk : buffer->markers) {
        // -1 remains when no anchor lies above the joint. Anchors never enter the chain, so a stop
        // joint found here is a true ancestor of the marker's joint.
        mk.stopJoint = -1;
        for (int j = mk.joint; j >= 0; j = T.getJoint(j)->getParent()) {
            if (anchors.count(j)) {
                mk.stopJoint = j;
                break;
            }
        }
    }
    // The buffer is handed on even when it holds no markers.
    markerEmitter.addEntry(buffer, false);
    endTiming();
}
