// Hand edits of a mapping's pairs and the records of the target characters.
#include <algorithm>
#include <mutex>
#include <numeric>
#include <shared_mutex>

#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/retargeting/Retargeting.h"
#include "opt/retargeting/RetargetingGeometry.h"
#include "opt/retargeting/RetargetingInternal.h"

// Edits the joint pairs of a mapping by hand and keeps the state, bind pose and current pose of
// the target characters. A pair edit looks the mapping up by source actor, drops its baked target
// skeleton, changes the constraint list and has the bone scales estimated again from the new list.
// The list is kept in the order of the source skeleton's joints, which the sort helpers restore
// after a pair is added or replaced. Target records and the sets of mapped target joints are
// changed under the shared lock, while listeners are notified after it is released.
std::vector<size_t> sourceJointOrder(const Skeleton& skeleton, const std::vector<RetargetingConstraint>& list) {
    std::vector<float> keys(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const RetargetingConstraint& c = list[i];
        const float first = static_cast<float>(skeleton.getJointIndex(c.sourceJoint));
        // At full weight the blend joint plays no part, so its name is not looked up and may be
        // unset.
        if (c.blendWeight == 1.0f) {
            keys[i] = first;
        } else {
            const float second = static_cast<float>(skeleton.getJointIndex(c.blendJoint));
            // A blended pair sorts between its two joints: indices 4 and 8 with weight 0.25 give 4
            // * 0.25 + 8 * 0.75 = 7.
            keys[i] = first * c.blendWeight + second * (1.0f - c.blendWeight);
        }
    }
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Being stable, the sort leaves pairs with equal keys, such as one source joint driving two
    // targets, in their list order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    return order;
}

void sortConstraintsBySourceJoint(const Skeleton& skeleton, std::vector<RetargetingConstraint>& list) {
    const std::vector<size_t> order = sourceJointOrder(skeleton, list);
    std::vector<RetargetingConstraint> sorted;
    sorted.reserve(list.size());
    // The indices refer to the old list, so it has to stay untouched until the sorted copy is
    // complete.
    for (size_t i : order) sorted.push_back(list[i]);
    list = std::move(sorted);
}

// Puts both skeletons in their reset pose and lets buildMappingConstraints write the scales into
// the constraints and into the scale dofs of targetSkel, which the target state shares rather than
// copies.
void Retargeting::rebuildConstraints(RetargetingMapping& m) {
    SkeletonState targetState{std::shared_ptr<const Skeleton>(m.targetSkel)};
    targetState.resetPose();
    // A mapping onto a target with an export root keeps no source state; the
    // source's zero pose stands in for it.
    if (m.sourceState.isValid()) {
        buildMappingConstraints(targetState, m.sourceState, m.constraints, m.targetActorId, scaleToSource);
    } else {
        SkeletonState sourceState{std::shared_ptr<const Skeleton>(m.bakedSourceSkel)};
        sourceState.resetPose();
        buildMappingConstraints(targetState, sourceState, m.constraints, m.targetActorId, scaleToSource);
    }
}

// Adds a pair, or replaces the one with the same source and target joint names. Either joint may
// be given by its full record name or just by its joint name; the pair is refused with a warning
// unless both resolve.
void Retargeting::setRetargetingConstraint(int32_t sourceActorId, const RetargetingConstraint& constraint) {
    RetargetingMapping* m = findMapping(sourceActorId);
    if (!m) {
        logWarning("Retargeting::setRetargetingConstraint: mapping for actor %x not found", sourceActorId);
        return;
    }
    m->bakedTargetSkel.reset();
    RetargetingConstraint c = constraint;
    const Skeleton& source = *m->bakedSourceSkel;
    const Skeleton& target = *m->targetSkel;

    // Of several records of one joint the last one stands for it.
    auto fillFromName = [](const Skeleton& skel, const std::string& jointName, std::string& fullName) {
        // Walking down from the end finds the last record first: a joint with records 5, 6 and 7
        // gets the name of record 7. Without a match fullName keeps its value.
        for (int k = skel.getNumJoints() - 1; k >= 0; --k) {
            if (dofNameToJointName(skel.getJoint(k)->getName()) == jointName) {
                fullName = skel.getJoint(k)->getName();
                return;
            }
        }
    };
    if (c.sourceJoint.empty() && !c.sourceJointName.empty()) fillFromName(source, c.sourceJointName, c.sourceJoint);
    if (c.targetJoint.empty() && !c.targetJointName.empty()) fillFromName(target, c.targetJointName, c.targetJoint);

    const int sourceIndex = source.getJointIndex(c.sourceJoint);
    const int targetIndex = target.getJointIndex(c.targetJoint);
    // Both indices are used unchecked further down, to fetch records and to mark the target joint
    // as mapped.
    if (sourceIndex < 0 || targetIndex < 0) {
        logWarning("Retargeting::setRetargetingConstraint: joint pair (%s -> %s) not found on source and target "
                   "skeleton!",
                   c.sourceJoint.c_str(), c.targetJoint.c_str());
        return;
    }

    for (RetargetingConstraint& existing : m->constraints) {
        if (existing.sourceJointName == c.sourceJointName && existing.targetJointName == c.targetJointName) {
            existing = c;
            // The replacement may bring another blend joint or weight and so another sort key.
            // Sorting also swaps the vector's storage, which leaves the reference "existing"
            // dangling, so the loop must not go on after it.
            sortConstraintsBySourceJoint(source, m->constraints);
            rebuildConstraints(*m);
            return;
        }
    }

    // The stored joint names come from the resolved records, whatever the caller passed, because
    // later edits and removals find the pair by them.
    c.sourceJointName = dofNameToJointName(source.getJoint(sourceIndex)->getName());
    c.targetJointName = dofNameToJointName(target.getJoint(targetIndex)->getName());
    m->constraints.push_back(c);
    {
        std::unique_lock<VellimMutex> guard(lock);
        m->mappedTargetJoints.insert(targetIndex);
    }
    sortConstraintsBySourceJoint(source, m->constraints);
    rebuildConstraints(*m);
    rebakeActor(*m);
    notifyActorChanged(m->targetActorId);
}

// Removes the first pair whose two joint names both match. When none does, the list stays as it
// is, but the rebuild, the rebake and the notification still run.
void Retargeting::removeRetargetingConstraint(int32_t sourceActorId, const std::string& sourceJointName,
                                              const std::string& targetJointName) {
    RetargetingMapping* m = findMapping(sourceActorId);
    if (!m) {
        logWarning("Retargeting::removeRetargetingConstraint: mapping for actor %x not found", sourceActorId);
        return;
    }
    m->bakedTargetSkel.reset();
    for (auto it = m->constraints.begin(); it != m->constraints.end(); ++it) {
        if (it->sourceJointName == sourceJointName && it->targetJointName == targetJointName) {
            // Read before the erase below, which invalidates the iterator; for the same reason the
            // loop ends right after it.
            const int targetIndex = m->targetSkel->getJointIndex(it->targetJoint);
            {
                std::unique_lock<VellimMutex> guard(lock);
                m->mappedTargetJoints.erase(targetIndex);
            }
            m->constraints.erase(it);
            break;
        }
    }
    rebuildConstraints(*m);
    rebakeActor(*m);
    notifyActorChanged(m->targetActorId);
}

// Registers a target or registers it again. A repeated call replaces state and skeleton and sets
// both poses back to zeros.
void Retargeting::updateMappingFromPanel(int32_t targetActorId, std::shared_ptr<SkeletonState> state,
                                         std::shared_ptr<Character> character) {
    if (!state || !state->getSkeleton()) {
        logWarning("Retargeting: cannot register target %x without a skeleton", targetActorId);
        return;
    }
    // The state binds its skeleton read-only; the registered skeleton is the
    // caller's own object, whose scale dofs become shared here.
    auto skeleton = std::const_pointer_cast<Skeleton>(state->getSkeleton());
    std::unique_lock<VellimMutex> guard(lock);
    RetargetingTarget& t = targets[targetActorId];
    t.state = state;
    t.skeleton = skeleton;
    // Without a character, the one from an earlier registration stays in place.
    if (character) {
        t.registeredCharacter = character;
        t.character = std::move(character);
    }
    for (const Joint& j : skeleton->joints) {
        if (j.type != 's') continue;
        // An influence without a valid dof index is skipped, as there is no dof to flag.
        for (const Influence& inf : j.influences)
            if (inf.dof >= 0 && inf.dof < skeleton->getNumDofs()) skeleton->setDofShared(inf.dof, true);
    }
    t.bindPose.assign(static_cast<size_t>(skeleton->getNumDofs()), 0.0f);
    t.pose = t.bindPose;
}

void Retargeting::setBindPose(int32_t targetActorId, std::vector<float> pose) {
    bool reset = false;
    {
        std::unique_lock<VellimMutex> guard(lock);
        auto it = targets.find(targetActorId);
        if (it == targets.end()) {
            logWarning("Retargeting: cannot set bind pose for %x. not found.", targetActorId);
            return;
        }
        RetargetingTarget& t = it->second;
        // The bind pose parametrises the unbaked skeleton the bake starts from.
        const size_t numDofs = t.skeleton ? static_cast<size_t>(t.skeleton->getNumDofs()) : 0;
        // A pose of the wrong length is not cut or padded: 58 values for 60 dofs reset the whole
        // bind pose to zeros. Only this case notifies; an accepted pose is stored silently.
        if (pose.size() != numDofs) {
            std::fill(t.bindPose.begin(), t.bindPose.end(), 0.0f);
            reset = true;
        } else {
            t.bindPose = std::move(pose);
        }
    }
    // Told outside the lock: the listener may read the target back.
    if (reset) notifyActorChanged(targetActorId);
}

// Stores the current pose and its timestamp. False means only that the target is unknown; a pose
// of the wrong length is replaced by zeros and still answers true.
bool Retargeting::setPose(int32_t targetActorId, std::vector<float> pose, int64_t timestamp) {
    std::unique_lock<VellimMutex> guard(lock);
    auto it = targets.find(targetActorId);
    if (it == targets.end()) {
        logWarning("Retargeting: cannot set pose for %x. not found.", targetActorId);
        return false;
    }
    RetargetingTarget& t = it->second;
    const Skeleton* skel = t.state ? t.state->getRawSkeleton() : nullptr;
    // The length is measured against the skeleton the state is bound to, not the registered one as
    // in setBindPose. With no skeleton to compare with, any length is accepted.
    const size_t numDofs = skel ? static_cast<size_t>(skel->getNumDofs()) : pose.size();
    if (pose.size() != numDofs) pose.assign(numDofs, 0.0f);
    t.pose = std::move(pose);
    t.poseTimestamp = timestamp;
    return true;
}
