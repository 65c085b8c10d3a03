// The automatic mapping: pairs from classified joint names and torso heights,
// orientation offsets from the two rest directions, then scales and a rebake.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include <Eigen/Geometry>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/bakeskeleton/JointNameClassification.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/retargeting/Retargeting.h"
#include "opt/retargeting/RetargetingGeometry.h"
#include "opt/retargeting/RetargetingInternal.h"

namespace {
// rfind with start position 0 can match only at the front, so the rest of a long name is not
// searched.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One entry per named joint of a skeleton: its name without dof suffix, its
// parent entry and the first record of its complex joint.
struct NamedJoints {
    // The vectors of this struct run in parallel: index i is one entry in each of them. parents
    // holds entry indices, not record indices, and -1 for an entry without a parent.
    std::vector<std::string> names;
    std::vector<int> parents;
    std::vector<int> firstRecords;
    std::vector<std::string> classes;
    std::vector<int> sides;
    // The names in lower case without the skeleton's common prefix ("rig:"),
    // for telling apart joints that sit at one height.
    std::vector<std::string> plainNames;
};

// Walks the records in index order, folds neighbouring records with the same joint name into one
// entry, then has the finished lists classified. Records named A, A, B give two entries and the
// table 0, 0, 1.
NamedJoints namedJoints(const Skeleton& skel) {
    NamedJoints out;
    const int n = skel.getNumJoints();
    // Every record maps to the named joint it belongs to, so that a child whose
    // parent record is not the first of its joint (or is a scale record) still
    // finds its parent entry.
    std::vector<int> table(static_cast<size_t>(n), 0);
    std::string last;
    for (int k = 0; k < n; ++k) {
        const Joint& j = *skel.getJoint(k);
        const int parent = j.getParent();
        // The table is filled only up to k, so a parent record that does not come before its child
        // counts as no parent.
        const int parentEntry = parent >= 0 && parent < k ? table[static_cast<size_t>(parent)] : -1;
        // Records of these two types open no entry; they hand on their parent's entry to their own
        // children. As last stays untouched, such a record between two records of one joint does
        // not split that joint.
        if (j.type == 's' || j.type == 'v') {
            table[static_cast<size_t>(k)] = parentEntry >= 0 ? parentEntry : 0;
            continue;
        }
        const std::string name = dofNameToJointName(j.getName());
        // Only neighbours are merged: a name that returns after another one opens a second entry.
        // The test for an empty list makes the first named record open an entry whatever it is
        // called.
        if (name != last || out.names.empty()) {
            table[static_cast<size_t>(k)] = static_cast<int>(out.names.size());
            out.names.push_back(name);
            out.parents.push_back(parent < 0 ? -1 : parentEntry);
            out.firstRecords.push_back(j.complexJointIndex);
            last = name;
        } else {
            table[static_cast<size_t>(k)] = static_cast<int>(out.names.size()) - 1;
        }
    }
    std::string prefix;
    // Needs the complete lists, so it runs after the loop. It also fills prefix, which is compared
    // with lowered names below and therefore matches only in lower case.
    classifyJointNames(out.names, out.classes, out.sides, prefix, out.parents, out.firstRecords);
    for (const std::string& name : out.names) {
        std::string plain = name;
        for (char& c : plain)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        // The strict size comparison leaves a name that consists of the prefix alone as it is, so
        // stripping never yields an empty name. With the prefix "rig:", "rig:Hips" becomes "hips".
        if (!prefix.empty() && plain.size() > prefix.size() && plain.compare(0, prefix.size(), prefix) == 0)
            plain = plain.substr(prefix.size());
        out.plainNames.push_back(plain);
    }
    return out;
}

// A pair on its way into the mapping. sourceIndex is the entry in the source's NamedJoints and
// serves as the sort key; kind is read only by the debug dump.
struct RetargetingCandidate {
    RetargetingConstraint constraint;
    int32_t kind = 0;
    int32_t sourceIndex = 0;
};

// Kind shown for torso pairs in the debug dump.
constexpr int32_t TORSO_KIND = 2;

// The last record of the complex joint that holds record k.
int lastRecordOfGroup(const Skeleton& skel, int k) {
    const Joint& j = *skel.getJoint(k);
    const int size = j.complexJointCount > 0 ? j.complexJointCount : 1;
    // A joint with first record 4 and three records ends at record 6. A count of zero is taken as
    // one record, and the result never goes past the skeleton's last record.
    return std::min(skel.getNumJoints() - 1, j.complexJointIndex + size - 1);
}

// The source pose as the baked source skeleton reads it.
std::vector<float> poseForBakedSource(RetargetingMapping& m, const std::vector<float>& pose) {
    const size_t bakedDofs = static_cast<size_t>(m.bakedSourceSkel->getNumDofs());
    // Without a separate baked skeleton or a dof map there is nothing to convert; the pose only
    // has to have the right length.
    if (m.bakedSourceSkel == m.sourceSkel || m.sourceBakeRecord.dofMap.empty()) {
        if (pose.size() != bakedDofs)
            raiseError("Retargeting::createMapping: the source pose has %zu values, its skeleton %zu dofs", pose.size(),
                       bakedDofs);
        return pose;
    }
    const BakeResult& bake = m.sourceBakeRecord;
    if (pose.size() != bake.dofMap.size())
        raiseError("Retargeting::createMapping: the source pose has %zu values, its skeleton %zu dofs", pose.size(),
                   bake.dofMap.size());
    std::vector<float> converted = pose;
    SkeletonState state{std::shared_ptr<const Skeleton>(m.sourceSkel)};
    // Works on the copy while it is still in the dof order of the unbaked source, so it has to
    // come before the reordering below.
    bakeScaleJoints(converted, bake, state, m.bakedSourceSkel);
    std::vector<float> baked(bakedDofs, 0.0f);
    for (size_t i = 0; i < bake.dofMap.size(); ++i) {
        // dofMap[i] is the baked dof that source dof i goes to. A negative entry drops the value,
        // and a baked dof that nothing maps to stays 0: the map {0, -1, 1} turns {a, b, c} into
        // {a, c}.
        const int d = bake.dofMap[i];
        if (d >= 0 && static_cast<size_t>(d) < bakedDofs) baked[static_cast<size_t>(d)] = converted[i];
    }
    return baked;
}

// Pairs with these source joints keep the rotation offset they were created with. The neck and
// spine tests go by prefix, so numbered joints such as "Spine1" are covered too.
bool excludedFromOffsets(const std::string& b) {
    static const char* const names[] = {"LeftFoot",      "RightFoot", "LeftToeBase", "RightToeBase", "LeftShoulder",
                                        "RightShoulder", "Head",      "Global",      "Root",         "Hips"};
    for (const char* n : names)
        if (b == n) return true;
    return startsWith(b, "Neck") || startsWith(b, "Spine");
}

// Closes the dump on every way out of createMapping, also when an exception leaves it.
struct DebugFile {
    FILE* f = nullptr;
    ~DebugFile() {
        if (f) std::fclose(f);
    }
};
} // namespace

// Collects candidate pairs by name or class and by torso height, resolves them to joint records,
// sorts them, and then derives offsets and scales. The steps share indices: candidates[i] and
// m.constraints[i] are the same pair until the constraints are sorted, after which
// positionOfCandidate links them.
void Retargeting::createMapping(int32_t sourceActorId, int32_t targetActorId, std::shared_ptr<Skeleton> sourceSkel,
                                std::vector<float> sourcePose, std::shared_ptr<Skeleton> targetSkel, bool constrainFeet,
                                bool constrainHands) {
    DebugFile debug;
    // If the file can't be opened, f stays null and the dump is skipped; the mapping is built all
    // the same.
    if (!debugDirectory.empty()) debug.f = std::fopen((debugDirectory + "/retargeting.txt").c_str(), "w");

    // Has to run first: the mapping looked up on the next line is dereferenced at once, and its
    // baked source skeleton is the one that names, heights and the pose refer to from here on.
    bakeRetargetingSkeletons(sourceActorId, targetActorId, sourceSkel, targetSkel);
    RetargetingMapping& m = *findMapping(sourceActorId);
    m.bakedTargetSkel.reset();
    const Skeleton& source = *m.bakedSourceSkel;
    const Skeleton& target = *targetSkel;
    const std::vector<float> pose = poseForBakedSource(m, sourcePose);

    const NamedJoints src = namedJoints(source);
    const NamedJoints tgt = namedJoints(target);
    // Child counts per target entry, by which the pairing below recognises the ends of chains.
    std::vector<int> targetChildren(tgt.names.size(), 0);
    for (int p : tgt.parents)
        if (p >= 0) ++targetChildren[static_cast<size_t>(p)];
    const bool targetHasExportRoot = target.getExportRoot() != nullptr;

    // Pairs by name, or by class and side.
    std::vector<RetargetingCandidate> candidates;
    for (size_t i = 0; i < src.names.size(); ++i) {
        const std::string& c = src.classes[i];
        const std::string& n = src.names[i];
        // Without an export root the torso is left to the height matching further down. With one,
        // torso joints may pair here too, but only by equal names, since the class comparison
        // below is then switched off.
        if (!targetHasExportRoot &&
            (c == "root" || c == "hips" || startsWith(c, "spine") || startsWith(c, "neck") || c == "head"))
            continue;
        if (c == "lhipjoint" || c == "rhipjoint" || endsWith(n, "EE")) continue;
        // A target without children is normally passed over. Heads, toe bases and hand joints
        // ending in "3" may end a chain themselves: "LeftHandIndex3" may pair with a childless
        // target, "LeftHandIndex2" may not.
        const bool needChildren =
            !(c == "head" || c == "toebase" || (n.find("Hand") != std::string::npos && endsWith(n, "3")));
        for (size_t j = 0; j < tgt.names.size(); ++j) {
            if (needChildren && targetChildren[j] == 0) continue;
            if (hasAncestorOfClass(tgt.classes, static_cast<int>(j), tgt.parents, "head")) continue;
            // If several target joints in one chain share a distal class, only the topmost
            // qualifies, because the others have an ancestor of that class.
            if (endsWith(c, "_distal") && hasAncestorOfClass(tgt.classes, static_cast<int>(j), tgt.parents, c)) continue;
            if (src.sides[i] != tgt.sides[j]) continue;
            if (!(n == tgt.names[j] || (c == tgt.classes[j] && !targetHasExportRoot))) continue;
            RetargetingCandidate cand;
            cand.constraint.sourceJointName = n;
            cand.constraint.targetJointName = tgt.names[j];
            cand.sourceIndex = static_cast<int32_t>(i);
            cand.kind = (c == "head" || c == "shoulder" || c == "globalscale") ? 0 : 1;
            if (constrainFeet && c == "foot")
                cand.constraint.positionWeight = 10.0f;
            else if (constrainHands && c == "hand")
                cand.constraint.positionWeight = 1.0f;
            // A target joint is given away once, to the first source entry that fits it. A source
            // entry, however, may serve several targets.
            const bool taken = std::any_of(candidates.begin(), candidates.end(), [&](const RetargetingCandidate& o) {
                return o.constraint.targetJointName == cand.constraint.targetJointName;
            });
            if (!taken) candidates.push_back(cand);
        }
    }

    // The torso by height.
    std::vector<TorsoChainMatch> matches;
    matchTorsoChains(src.classes, tgt.classes, m.bakedSourceSkel, pose, targetSkel, src.parents, tgt.parents,
                     src.firstRecords, tgt.firstRecords, matches, &src.plainNames, &tgt.plainNames);
    for (const TorsoChainMatch& match : matches) {
        if (match.lowerSource < 0) continue;
        RetargetingCandidate cand;
        cand.kind = TORSO_KIND;
        RetargetingConstraint& rc = cand.constraint;
        // The entry with the smaller index becomes the main joint and brings its own weight along.
        // Lower 2, upper 5 and lowerWeight 0.7 give source 2, blend 5, weight 0.7; with lower 5
        // and upper 2 the source is 2 and the weight is upperWeight.
        if (match.upperSource < 0 || match.lowerSource < match.upperSource) {
            rc.sourceJointName = src.names[static_cast<size_t>(match.lowerSource)];
            if (match.upperSource >= 0) rc.blendJointName = src.names[static_cast<size_t>(match.upperSource)];
            // A joint with nothing above it carries the pair alone.
            rc.blendWeight = match.upperSource >= 0 ? match.lowerWeight : 1.0f;
            cand.sourceIndex = match.lowerSource;
        } else {
            rc.sourceJointName = src.names[static_cast<size_t>(match.upperSource)];
            rc.blendJointName = src.names[static_cast<size_t>(match.lowerSource)];
            rc.blendWeight = match.upperWeight;
            cand.sourceIndex = match.upperSource;
        }
        rc.targetJointName = tgt.names[static_cast<size_t>(match.targetEntry)];
        candidates.push_back(cand);
    }

    // Pairs follow the source's entry order. Among pairs of one source entry the larger blend
    // weight comes first, and equal ones keep the order in which they were found.
    std::stable_sort(candidates.begin(), candidates.end(), [](const RetargetingCandidate& a, const RetargetingCandidate& b) {
        if (a.sourceIndex != b.sourceIndex) return a.sourceIndex < b.sourceIndex;
        return a.constraint.blendWeight > b.constraint.blendWeight;
    });

    m.constraints.clear();
    {
        // The block releases the lock before the loop, which takes it again for each insert.
        std::unique_lock<VellimMutex> guard(lock);
        m.mappedTargetJoints.clear();
    }
    // Taken by reference on purpose: the record names found here are written back into the
    // candidates, where the dump and the offset search read them.
    for (RetargetingCandidate& cand : candidates) {
        RetargetingConstraint& rc = cand.constraint;
        bool okSource = false;
        // Runs over all records because it looks for two joints, the main and the blend joint. The
        // target scan below looks for one and stops at its first hit.
        for (int k = 0; k < source.getNumJoints(); ++k) {
            const std::string base = dofNameToJointName(source.getJoint(k)->getName());
            if (base == rc.sourceJointName) {
                rc.sourceJoint = source.getJoint(lastRecordOfGroup(source, k))->getName();
                okSource = true;
            } else if (!rc.blendJointName.empty() && base == rc.blendJointName) {
                rc.blendJoint = source.getJoint(lastRecordOfGroup(source, k))->getName();
                okSource = true;
            }
        }
        bool okTarget = false;
        for (int k = 0; k < target.getNumJoints() && !okTarget; ++k) {
            if (dofNameToJointName(target.getJoint(k)->getName()) == rc.targetJointName) {
                rc.targetJoint = target.getJoint(lastRecordOfGroup(target, k))->getName();
                okTarget = true;
            }
        }
        VELLIM_CHECK(okSource && okTarget);
        m.constraints.push_back(rc);
        std::unique_lock<VellimMutex> guard(lock);
        m.mappedTargetJoints.insert(target.getJointIndex(rc.targetJoint));
    }

    if (debug.f) {
        std::fprintf(debug.f, "constraints:\n");
        for (const RetargetingCandidate& cand : candidates)
            std::fprintf(debug.f, "%s -> %s  (%d)\n", cand.constraint.sourceJoint.c_str(),
                         cand.constraint.targetJoint.c_str(), cand.kind);
        std::fprintf(debug.f, "\n");
    }

    // Sort by source joint and remember where each candidate's pair went, so
    // that its offset lands on its own pair.
    const std::vector<size_t> order = sourceJointOrder(source, m.constraints);
    std::vector<size_t> positionOfCandidate(order.size());
    // Inverts the order: {2, 0, 1} becomes {1, 2, 0}, so the pair of candidate 0 is found at place
    // 1 after the sort.
    for (size_t k = 0; k < order.size(); ++k) positionOfCandidate[order[k]] = k;
    sortConstraintsBySourceJoint(source, m.constraints);

    // Orientation offsets from the target's zero pose onto the source pose.
    std::unordered_set<int> mappedTarget, mappedSource;
    for (const RetargetingConstraint& c : m.constraints) {
        mappedTarget.insert(target.getJointIndex(c.targetJoint));
        mappedSource.insert(source.getJointIndex(c.sourceJoint));
    }
    SkeletonState sourceState(m.bakedSourceSkel, pose);
    SkeletonState targetState{std::shared_ptr<const Skeleton>(targetSkel)};
    targetState.resetPose();
    const int numTarget = target.getNumJoints();
    std::vector<Eigen::Matrix3f> rotations(static_cast<size_t>(std::max(numTarget, 1)), Eigen::Matrix3f::Identity());
    // Each record starts with its parent's rotation, so unmapped and excluded joints pass on what
    // was found above them. This relies on parents coming before their children. Record 0 keeps
    // the identity and gets no offset.
    for (int a = 1; a < numTarget; ++a) {
        const int parent = target.getJoint(a)->getParent();
        rotations[static_cast<size_t>(a)] =
            parent >= 0 && parent < a ? rotations[static_cast<size_t>(parent)] : Eigen::Matrix3f::Identity();
        const std::string& name = target.getJoint(a)->getName();
        for (size_t i = 0; i < candidates.size(); ++i) {
            const RetargetingConstraint& rc = candidates[i].constraint;
            if (rc.targetJoint != name || excludedFromOffsets(rc.sourceJointName)) continue;
            const int b = source.getJointIndex(rc.sourceJoint);
            const Eigen::Matrix3f R = computeJointMappingGeometry(targetState, a, sourceState, b,
                                                                  rotations[static_cast<size_t>(a)], mappedTarget,
                                                                  mappedSource);
            // Stored before the children are visited, so that their own offsets build on this one.
            rotations[static_cast<size_t>(a)] = R;
            // The angles are in radians, with R = Rx * Ry * Rz. A quarter turn about z gives about
            // (0, 0, 1.57).
            const Eigen::Vector3f e = R.eulerAngles(0, 1, 2);
            m.constraints[positionOfCandidate[i]].rotationOffset = Float3{e.x(), e.y(), e.z()};
            // The first matching candidate settles the joint; a further pair on the same target
            // record gets no offset of its own.
            break;
        }
    }

    // Measures the target in its zero pose against the source in the given pose. It precedes the
    // rebake so that the bind pose and the shared scale dofs are set by then.
    buildMappingConstraints(targetState, sourceState, m.constraints, targetActorId, scaleToSource);
    rebakeActor(m);
    notifyActorChanged(m.targetActorId);
}
