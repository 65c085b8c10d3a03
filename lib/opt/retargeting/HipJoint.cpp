// The hip search: where the legs and the spine branch off a skeleton.
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/retargeting/Retargeting.h"

namespace {
// The wide-branching list is given once per process.
std::atomic<bool>& wideBranchWarned() {
    static std::atomic<bool> warned{false};
    return warned;
}

// Helper records of rigs (IK targets, pole vectors, look-at drivers) are no limbs.
bool isAuxiliary(const std::string& name) {
    return name.compare(0, 3, "IK_") == 0 || name.compare(0, 3, "ik_") == 0 || name.compare(0, 3, "LD_") == 0 ||
           name.compare(0, 5, "Pole_") == 0;
}
} // namespace

// Arms the warning again, so the next wide branching is reported in full once more.
void resetSkeletonHipJointWarning() { wideBranchWarned().store(false); }

// Counts limbs per record, then returns the first record in index order with two to four of them,
// or -1. The counts come from the parent links or, if classes are given, from the upper legs
// alone.
int getSkeletonHipJoint(std::shared_ptr<const Skeleton> skel, const std::vector<std::string>* classes,
                        const std::vector<int32_t>* indices) {
    if (!skel) {
        logWarning("getSkeletonHipJoint: hip joint not found, no branching joint!");
        return -1;
    }
    const Skeleton& s = *skel;
    const int n = s.getNumJoints();
    std::vector<unsigned> counts(static_cast<size_t>(n), 0u);

    if (!classes) {
        for (int j = 0; j < n; ++j) {
            const Joint& joint = *s.getJoint(j);
            const int p = joint.getParent();
            // Counted per record, not per complex joint: the inner records of a joint have one
            // child, the next record, and so do not look like a branching.
            if (p >= 0 && p < n && !isAuxiliary(joint.getName())) ++counts[static_cast<size_t>(p)];
        }
    } else {
        for (size_t i = 0; i < classes->size(); ++i) {
            if ((*classes)[i] != "upperleg") continue;
            // A caller's list shorter than its classes is its error: out_of_range.
            const int j = indices ? indices->at(i) : throw std::out_of_range("getSkeletonHipJoint: no index list");
            const Joint* joint = s.getJoint(j);
            if (!joint) continue;
            const Joint* parent = s.getJoint(joint->getParent());
            if (!parent) continue;
            // Both legs may hang on different records of one hip joint; counting them at its first
            // record brings them together.
            const int first = parent->getComplexJointIndex();
            if (first >= 0 && first < n) ++counts[static_cast<size_t>(first)];
        }
    }

    for (int k = 0; k < n; ++k) {
        const unsigned c = counts[static_cast<size_t>(k)];
        // Counts of 0, 1, 1, 3 return record 3. Five or more end the search with -1, even if a
        // later record would fit.
        if (c >= 2 && c <= 4) return k;
        if (c >= 5) {
            // The exchange lets a single thread report, even if several get here at once.
            if (!wideBranchWarned().exchange(true)) {
                logWarning("getSkeletonHipJoint: hip joint not found, first branching joint %s has %u children!",
                           s.getJoint(k)->getName().c_str(), c);
                for (int l = k + 1; l < n; ++l) {
                    const Joint& child = *s.getJoint(l);
                    if (child.getParent() == k && !isAuxiliary(child.getName()))
                        logWarning("  %s", child.getName().c_str());
                }
            }
            return -1;
        }
    }
    logWarning("getSkeletonHipJoint: hip joint not found, no branching joint!");
    return -1;
}
