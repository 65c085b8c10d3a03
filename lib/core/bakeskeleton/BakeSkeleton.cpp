// The main path of a bake: which joints stay, the baking pose, the reduced joint
// list with offsets and axes taken from the posed state, and the new dof table.
#include "core/bakeskeleton/BakeSkeleton.h"

#include <cmath>
#include <cstring>

#include "core/bakeskeleton/BakeInternal.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"

namespace {

// The size test comes first because s.size() - n would wrap around for a name shorter than the
// tail.
bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool isExtraJoint(const std::string& name) {
    return name.find("Rib") != std::string::npos || name.find("Pelvis") != std::string::npos ||
           name.find("InnerUpLeg") != std::string::npos;
}

const char* const ROOT_DOF_NAMES[6] = {"translate_x", "translate_y", "translate_z", "rotate_y", "rotate_z", "rotate_x"};

bool hasNamedRootDofs(const Skeleton& s) {
    if (s.getNumDofs() < 6) return false;
    for (int d = 0; d < 6; ++d)
        if (s.dofs[static_cast<size_t>(d)].name != ROOT_DOF_NAMES[d]) return false;
    return true;
}

// Props and AR tags make a skeleton that is never reduced.
bool needsSimplePath(const Skeleton& s) {
    for (const SkeletonMarker& m : s.markers) {
        if (m.name == "GuitarTailLeft" && m.offset[0] != 0.0f) return true;
        if (m.name == "ViolinBottom") return true;
        if (m.name.compare(0, 5, "ARTag") == 0) return true;
    }
    return false;
}

// Every dof reference and parent must lie inside the skeleton before anything
// is indexed by them.
void checkStructure(const Skeleton& s) {
    const int numDofs = s.getNumDofs();
    for (size_t j = 0; j < s.joints.size(); ++j) {
        const Joint& J = s.joints[j];
        // A parent precedes its children in the list, and a negative parent marks a root. The
        // forward passes of bakeSkeleton rely on this: when they reach joint j, the scale and
        // jointMap entries of its parent are already there.
        VELLIM_CHECK(J.parent < static_cast<int>(j));
        for (const Influence& inf : J.influences) VELLIM_CHECK(inf.dof >= 0 && inf.dof < numDofs);
    }
}

void checkPoseSize(const SkeletonState& state, const std::vector<float>& pose) {
    if (pose.size() != state.getNumParameters())
        raiseError("dofs.size() = %u, numDofs = %u\nmultipose poses should not be passed to bakeSkeleton()",
                   static_cast<unsigned>(pose.size()), static_cast<unsigned>(state.getNumParameters()));
}

// Whether a dof reference of a kept joint stays on it.
bool referenceStays(const Dof& d, const bakeSkeletonOptions& o) {
    // Judged per reference, after folded shared dofs have lost their enabled bit. A joint kept as
    // an end joint or for its name can therefore stay while some or all of its references go.
    const bool enabled = d.isEnabled(), shared = d.isShared();
    if (enabled && !shared) return true;
    if (enabled && shared && o.keepSharedDofs) return true;
    if (!enabled && !shared && o.keepDisabledDofs) return true;
    return o.keepFilteringDofs && endsWith(d.name, "_filtering");
}

} // namespace

// Computes both re-rooting fields from the skeleton's layout. They are zeroed first, so each early
// return leaves re-rooting switched off even in an options object that held other values.
void bakeSkeletonOptions::rerootFromExportRoot(const Skeleton& skeleton) {
    rerootChainEnd = 0;
    rerootJoint = 0;
    const Joint* exportRootJoint = skeleton.getExportRoot();
    if (!exportRootJoint || skeleton.joints.empty()) return;
    const Joint* first = skeleton.getJoint(exportRootJoint->complexJointIndex);
    if (!first) return;
    // This is 1 + the index of the last record of the root's complex joint, which starts at joint
    // 0: with 6 root records it is 6 and stands for joint 5.
    rerootChainEnd = skeleton.joints[0].complexJointCount;
    // The last record of the export root's complex joint: first index 12 and 3 records give 12 + 3
    // - 1 = 14.
    rerootJoint = exportRootJoint->complexJointIndex + first->complexJointCount - 1;
}

bakeSkeletonOptions bakeSkeletonOptions::forExport(const Skeleton& skeleton) {
    bakeSkeletonOptions o;
    o.keepSharedDofs = false;
    o.keepEndJoints = true;
    o.keepDisabledDofs = false;
    o.dropEmptyProxies = false;
    o.bakeProxyLevels = true;
    o.sharedDofsFirst = false;
    o.keepFilteringDofs = false;
    o.keepExtraJoints = true;
    o.rerootFromExportRoot(skeleton);
    return o;
}

bakeSkeletonOptions bakeSkeletonOptions::forActorRecord(const Skeleton& skeleton,
                                                        std::unordered_set<std::string> jointFilter) {
    bakeSkeletonOptions o;
    o.keepSharedDofs = false;
    o.keepEndJoints = false;
    o.keepDisabledDofs = true;
    o.bakeProxyLevels = false;
    o.keepExtraJoints = true;
    // An empty set does not mean that nothing is kept: it switches the filter off.
    o.jointFilter = std::move(jointFilter);
    o.rerootFromExportRoot(skeleton);
    return o;
}

bakeSkeletonOptions bakeSkeletonOptions::forChart(const Skeleton& skeleton) {
    bakeSkeletonOptions o;
    o.keepSharedDofs = false;
    o.keepEndJoints = true;
    o.keepDisabledDofs = false;
    o.bakeProxyLevels = true;
    o.keepExtraJoints = false;
    o.rerootFromExportRoot(skeleton);
    return o;
}

bakeSkeletonOptions bakeSkeletonOptions::forRetargetingSource(const Skeleton& skeleton) {
    bakeSkeletonOptions o;
    o.keepSharedDofs = true;
    o.keepEndJoints = true;
    o.keepDisabledDofs = true;
    o.bakeProxyLevels = true;
    o.keepExtraJoints = false;
    o.rerootFromExportRoot(skeleton);
    return o;
}

bakeSkeletonOptions bakeSkeletonOptions::forRebake() {
    bakeSkeletonOptions o;
    o.keepSharedDofs = false;
    o.keepEndJoints = false;
    o.keepDisabledDofs = true;
    o.bakeProxyLevels = false;
    o.keepExtraJoints = false;
    return o;
}

bakeSkeletonOptions bakeSkeletonOptions::forTrackingSetup(bool keepEndJoints) {
    bakeSkeletonOptions o;
    o.keepSharedDofs = false;
    o.keepEndJoints = keepEndJoints;
    o.keepDisabledDofs = false;
    o.bakeProxyLevels = false;
    o.keepExtraJoints = false;
    return o;
}

// Poses state with the shared dofs at their pose values and the others at zero, copies that state
// into the result, and returns a copy of the skeleton with its shared dofs disabled.
std::shared_ptr<Skeleton> bakeSkeletonSimple(SkeletonState& state, const std::vector<float>& pose,
                                             const bakeSkeletonOptions& /*options*/, BakeResult* result) {
    VELLIM_CHECK(result != nullptr);
    VELLIM_CHECK(state.getRawSkeleton() != nullptr);
    const Skeleton& input = *state.getRawSkeleton();
    checkPoseSize(state, pose);

    auto skel = std::make_shared<Skeleton>(input);
    std::vector<float> fixedPose(pose);
    for (size_t d = 0; d < fixedPose.size(); ++d)
        if (!input.dofs[d].isShared()) fixedPose[d] = 0.0f;
    state.update(fixedPose);

    result->jointMap.resize(input.joints.size());
    for (size_t j = 0; j < input.joints.size(); ++j) result->jointMap[j] = static_cast<int32_t>(j);
    result->dofMap.resize(input.dofs.size());
    for (size_t d = 0; d < input.dofs.size(); ++d) result->dofMap[d] = static_cast<int32_t>(d);
    result->bakedState = state;
    result->rerootJoint = -1;
    result->flag = false;
    // Nothing is re-rooted: attachments follow the identity joint map, not a
    // frame map an earlier bake left in a reused result.
    result->attachMap.clear();

    for (Dof& d : skel->dofs)
        if (d.isShared()) d.flags = static_cast<uint8_t>(d.flags & ~Dof::ENABLED);
    skel->finalize();
    return skel;
}

// Decides first which joints stay and which dof values are folded, then poses the state at
// bakingPose and reads offsets and axes from it, and last renumbers the dofs. input stays the
// reference with the old indices, while flag changes go to the copy. keep, scale and jointMap are
// indexed by input joint, work.reduced by baked joint.
std::shared_ptr<Skeleton> bakeSkeleton(SkeletonState& state, const std::vector<float>& pose,
                                       const bakeSkeletonOptions& options, BakeResult* result) {
    VELLIM_CHECK(state.getRawSkeleton() != nullptr);
    const Skeleton& input = *state.getRawSkeleton();

    // Step 1: the copy that becomes the result.
    auto skel = std::make_shared<Skeleton>(input);
    VELLIM_CHECK(skel->getSubSkeletons().size() <= 1);
    // The pose is indexed by dof below: refuse a pose of the wrong length before
    // anything is read from it or changed.
    checkPoseSize(state, pose);
    checkStructure(input);

    // Tested before any flag is touched. bakeSkeletonSimple requires a result, hence the scratch
    // one when the caller passed null.
    if (needsSimplePath(*skel)) {
        if (result) return bakeSkeletonSimple(state, pose, options, result);
        BakeResult scratch;
        return bakeSkeletonSimple(state, pose, options, &scratch);
    }

    const size_t numJoints = input.joints.size();
    const size_t numDofs = input.dofs.size();
    std::vector<Dof>& dofs = skel->dofs;

    // Root dofs named by the dof-parameter convention keep the root joint even
    // when disabled; their enabled bits come back at the end.
    const bool namedRootDofs = hasNamedRootDofs(*skel);
    uint8_t savedRootBits[6] = {0, 0, 0, 0, 0, 0};
    if (namedRootDofs) {
        for (int d = 0; d < 6; ++d) {
            // Saved before it is overwritten. With the bit forced on, the keep rule sees a
            // disabled non-shared root dof as enabled and keeps its joint even with
            // keepDisabledDofs off.
            savedRootBits[d] = dofs[static_cast<size_t>(d)].flags & Dof::ENABLED;
            dofs[static_cast<size_t>(d)].flags |= Dof::ENABLED;
        }
    }

    bake::Work work;
    work.keep.assign(numJoints, 0);
    // Starts as the caller's pose, and the dofs that stay are zeroed below. What is still non-zero
    // afterwards gets baked into the geometry.
    std::vector<float> bakingPose(pose);
    std::vector<float> scale(numJoints, 1.0f);

    // Step 4: the keep rule.
    for (size_t j = 0; j < numJoints; ++j) {
        const Joint& J = input.joints[j];
        if (endsWith(J.name, "_bs")) continue;
        if (!options.jointFilter.empty() && options.jointFilter.count(dofNameToJointName(J.name)) == 0) continue;

        bool kept = false;
        if (J.influences.empty()) {
            kept = options.keepDisabledDofs;
        } else {
            for (const Influence& inf : J.influences) {
                Dof& d = dofs[static_cast<size_t>(inf.dof)];
                if (options.keepFilteringDofs && endsWith(d.name, "_filtering")) d.flags |= Dof::ENABLED;
                const bool enabled = d.isEnabled(), shared = d.isShared();
                // One qualifying reference is enough to keep the joint; its references are judged
                // one by one later by referenceStays().
                if ((enabled && !shared) || (enabled && shared && options.keepSharedDofs) ||
                    (!enabled && !shared && options.keepDisabledDofs) ||
                    (options.keepExtraJoints && isExtraJoint(J.name))) {
                    kept = true;
                    break;
                }
            }
        }
        work.keep[j] = kept ? 1 : 0;
        if (kept) {
            ++work.numReduced;
            for (const Influence& inf : J.influences) {
                const Dof& d = dofs[static_cast<size_t>(inf.dof)];
                // A dof that stays must be zero here, because the baked skeleton's own zero pose
                // has to match the baking pose. A shared dof about to be folded keeps its value:
                // with keepSharedDofs off, a joint with a free dof at 0.7 and a shared one at 0.2
                // is baked at 0 and 0.2.
                if (!(d.isShared() && !options.keepSharedDofs)) bakingPose[static_cast<size_t>(inf.dof)] = 0.0f;
            }
        }

        if (J.parent >= 0) scale[j] = scale[static_cast<size_t>(J.parent)];
        if (J.type == 's') {
            float sum = 0.0f;
            for (const Influence& inf : J.influences) {
                const Dof& d = dofs[static_cast<size_t>(inf.dof)];
                // Sums what disappears from the joint: all its dofs when this rule removes the
                // joint, otherwise the enabled shared ones that are folded. Because of the enabled
                // test, the shared dofs must not be disabled before this loop has finished.
                if (!kept || (d.isEnabled() && d.isShared() && !options.keepSharedDofs))
                    sum += pose[static_cast<size_t>(inf.dof)] * inf.weight;
            }
            // Scale dofs are exponents of two: two removed dofs at 0.5 with weight 1 sum to 1 and
            // double the scale, while a sum of 0 leaves it unchanged.
            scale[j] *= std::exp2(sum);
        }
    }

    // Step 5.
    if (!options.keepSharedDofs)
        for (Dof& d : dofs)
            if (d.isShared()) d.flags = static_cast<uint8_t>(d.flags & ~Dof::ENABLED);

    // Step 6: leaves of removed branches.
    if (options.keepEndJoints) {
        // Each joint starts as a leaf and is struck out once another names it as parent: in a
        // chain 0-1-2 only joint 2 remains. Removed joints strike out their parents too, so these
        // are leaves of the input, not of the reduced list.
        std::vector<char> candidate(numJoints, 1);
        for (size_t j = 0; j < numJoints; ++j) {
            const Joint& J = input.joints[j];
            if (endsWith(J.name, "_bs")) candidate[j] = 0;
            if (J.parent >= 0) candidate[static_cast<size_t>(J.parent)] = 0;
            if (!options.keepExtraJoints && isExtraJoint(J.name)) candidate[j] = 0;
        }
        for (size_t j = 0; j < numJoints; ++j) {
            // Joints kept by the first rule are skipped, or numReduced would count them twice.
            if (!candidate[j] || work.keep[j]) continue;
            work.keep[j] = 1;
            ++work.numReduced;
            for (const Influence& inf : input.joints[j].influences) bakingPose[static_cast<size_t>(inf.dof)] = 0.0f;
        }
    }

    // Step 8: everything below reads the state posed at the baking pose.
    state.update(bakingPose);
    VELLIM_CHECK(state.isValid());
    // Folded dofs stand at their values here, so the distance between two kept joints already
    // contains what the removed joints between them contribute.
    const SkeletonState::JointArrays& posed = state.jointPositions();
    const std::vector<float>& posedValues = state.getParameters();

    // Step 9: the reduced joint list.
    BakeResult res;
    res.jointMap.assign(numJoints, BakeResult::NO_JOINT);
    std::string removedNames;
    work.reduced.reserve(static_cast<size_t>(work.numReduced));
    // The removed joints directly before `end` that wait for the next kept joint
    // take it when it belongs to their own complex joint. When their whole
    // complex joint is gone, that joint would be a child, or a joint of another
    // branch altogether, and they follow their parent instead.
    auto resolvePending = [&](size_t end, int32_t keptIndex, int32_t keptComplex) {
        // The waiting entries form one unbroken run before end, since this is called at each index
        // that is not itself waiting.
        size_t b = end;
        while (b > 0 && res.jointMap[b - 1] == BakeResult::NEXT_KEPT_JOINT) --b;
        // Ascending order matters: R.parent lies below k, so its entry is final by the time k
        // copies it.
        for (size_t k = b; k < end; ++k) {
            const Joint& R = input.joints[k];
            if (keptIndex >= 0 && R.complexJointIndex == keptComplex)
                res.jointMap[k] = keptIndex;
            else
                res.jointMap[k] = R.parent >= 0 ? res.jointMap[static_cast<size_t>(R.parent)] : BakeResult::NO_JOINT;
        }
    };
    for (size_t i = 0; i < numJoints; ++i) {
        const Joint& J = input.joints[i];
        const int parent = J.parent;
        if (!work.keep[i]) {
            removedNames += J.name;
            removedNames += ' ';
            if (parent >= 0) {
                const Joint& P = input.joints[static_cast<size_t>(parent)];
                // True for the first record of a complex joint with more records. Take records 5,
                // 6 and 7 in one complex joint, each the parent of the next, with only 7 kept, as
                // baked joint 3: 5 gets the placeholder, 6 copies it from 5, and 7 resolves both
                // to 3. If 7 is removed too, all three end with the entry of 5's parent.
                if (i + 1 < numJoints && J.complexJointIndex != P.complexJointIndex &&
                    J.complexJointIndex == input.joints[i + 1].complexJointIndex)
                    res.jointMap[i] = BakeResult::NEXT_KEPT_JOINT;
                else
                    res.jointMap[i] = res.jointMap[static_cast<size_t>(parent)];
            }
            if (res.jointMap[i] != BakeResult::NEXT_KEPT_JOINT) resolvePending(i, -1, -1);
            continue;
        }

        Joint K = J;
        int a = parent;
        while (a >= 0 && !work.keep[static_cast<size_t>(a)]) a = input.joints[static_cast<size_t>(a)].parent;
        if (parent >= 0) {
            const Transform4f& G = posed.globalTransforms[static_cast<size_t>(parent)];
            // The rotations of removed ancestors no longer act on the reduced joint, so its axis
            // is turned by the parent's posed global transform instead. Scale in that transform
            // would change the length, so it is brought back to one; a zero axis is left alone to
            // avoid a division by zero.
            Float3 axis = skelmath::transformVector(G, J.axis);
            const float len2 = skelmath::squaredNorm(axis);
            if (len2 > 0.0f) axis = skelmath::scale(axis, 1.0f / std::sqrt(len2));
            K.setAxis(axis);
        }
        if (a >= 0) {
            // A difference of global positions: an ancestor at (0, 10, 0) and the joint at (2, 15,
            // 0) give (2, 5, 0), whatever removed joints lie between them.
            K.offset = skelmath::sub(posed.jointPositions[i], posed.jointPositions[static_cast<size_t>(a)]);
            K.parent = res.jointMap[static_cast<size_t>(a)];
        } else {
            // Every ancestor was removed: the joint becomes a root at its posed
            // place, so that the baked zero pose still puts it there.
            if (parent >= 0) K.offset = posed.jointPositions[i];
            K.parent = -1;
        }
        // The index the joint gets from the push_back that ends the loop body, so nothing else may
        // be appended in between.
        const int32_t newIndex = static_cast<int32_t>(work.reduced.size());
        res.jointMap[i] = newIndex;
        resolvePending(i, newIndex, J.complexJointIndex);

        std::vector<Influence> staying;
        staying.reserve(K.influences.size());
        for (const Influence& inf : K.influences) {
            // References still carry input dof numbers here; they are renumbered once dofMap
            // exists.
            const Dof& d = dofs[static_cast<size_t>(inf.dof)];
            if (referenceStays(d, options)) {
                staying.push_back(inf);
            } else {
                logNote("removing dof %s (%d) from joint %s value %g", d.name.c_str(), inf.dof, K.name.c_str(),
                        static_cast<double>(posedValues[static_cast<size_t>(inf.dof)]));
            }
        }
        K.influences = std::move(staying);
        work.reduced.push_back(std::move(K));
    }
    resolvePending(numJoints, -1, -1);
    logVerbose("removed %d joints: %s", static_cast<int>(numJoints) - work.numReduced, removedNames.c_str());

    // Step 10.
    // reroot() names the record the baked root follows; -1 when it declines.
    res.rerootJoint = -1;
    if (options.rerootChainEnd == 0 || !bake::reroot(work, res, options, input)) res.rerootJoint = -1;

    // Step 11: the dof order.
    res.dofMap.assign(numDofs, 0);
    // Both passes keep the input order within their group: four dofs of which 1 and 3 are shared
    // get the map 2, 0, 3, 1.
    if (options.sharedDofsFirst) {
        int32_t next = 0;
        for (size_t d = 0; d < numDofs; ++d)
            if (dofs[d].isShared()) res.dofMap[d] = next++;
        for (size_t d = 0; d < numDofs; ++d)
            if (!dofs[d].isShared()) res.dofMap[d] = next++;
    } else {
        for (size_t d = 0; d < numDofs; ++d) res.dofMap[d] = static_cast<int32_t>(d);
    }

    // Step 12: the dof table in the new order.
    std::vector<Dof> newDofs(numDofs);
    for (size_t d = 0; d < numDofs; ++d) {
        Dof nd = dofs[d];
        // virtualSource is itself a dof index and has to follow the new order. A dof that is not
        // virtual, or whose source is out of range, gets -1.
        nd.virtualSource = nd.isVirtual() && nd.virtualSource >= 0 && static_cast<size_t>(nd.virtualSource) < numDofs
                               ? res.dofMap[static_cast<size_t>(nd.virtualSource)]
                               : -1;
        newDofs[static_cast<size_t>(res.dofMap[d])] = nd;
    }

    // Step 13: folded scales go into the translation factors. A translation
    // moves in its parent's frame, so each kept joint takes its own scale; the
    // removed joints mapped onto it (a folded scale joint below it among them)
    // must not change it.
    std::vector<float> reducedScale(work.reduced.size(), 1.0f);
    for (size_t i = 0; i < numJoints; ++i) {
        const int32_t k = res.jointMap[i];
        if (k >= 0 && work.keep[i]) reducedScale[static_cast<size_t>(k)] = scale[i];
    }
    for (size_t k = 0; k < work.reduced.size(); ++k) {
        Joint& K = work.reduced[k];
        for (Influence& inf : K.influences) {
            // Must happen once per influence, as a second pass through dofMap would renumber an
            // index that is already new. A translation of weight 1 under a folded scale of 2 ends
            // with weight 2.
            inf.dof = res.dofMap[static_cast<size_t>(inf.dof)];
            if (K.type == 't') inf.weight *= reducedScale[k];
        }
    }

    // Step 14.
    skel->dofs = std::move(newDofs);

    // Step 15.
    bake::carryOver(work, res, options, input, state, skel);
    // The result is built in a local and copied here, so an exception in the steps above leaves
    // the caller's result as it was.
    if (result) *result = res;
    for (GlobalOptTask& task : skel->globalOptTasks)
        for (std::vector<int32_t>& chain : task.chains)
            for (int32_t& d : chain)
                if (d >= 0 && static_cast<size_t>(d) < numDofs) d = res.dofMap[static_cast<size_t>(d)];

    // Step 16.
    VELLIM_CHECK(state.getRawSkeleton()->getSubSkeletons().size() == skel->getSubSkeletons().size());
    if (namedRootDofs) {
        for (int d = 0; d < 6; ++d) {
            Dof& nd = skel->dofs[static_cast<size_t>(d)];
            nd.flags = static_cast<uint8_t>((nd.flags & ~Dof::ENABLED) | savedRootBits[d]);
        }
    }
    return skel;
}
