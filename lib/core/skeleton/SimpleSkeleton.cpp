/*
 * Holds the joint, dof and marker lists of a skeleton and answers lookups on them by name or
 * index. Joints refer to each other by position in the list, so inserting one shifts the
 * references behind it. Lookups report a miss as -1 or null, while the dof setters and structural
 * changes run a check on their index first. Construction, copying and assignment each draw a fresh
 * id from one shared counter, so an id stands for one object's content as of its last assignment,
 * not for later edits to its public fields.
 */
#include "core/skeleton/SimpleSkeleton.h"

#include <atomic>
#include <cstring>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"

namespace {
std::atomic<int32_t> skeletonCounter{0};
}

// fetch_add returns the value before the increment, so the first id is 1 and the field's default
// of 0 is not among the early ids. The atomic counter keeps skeletons built on different threads
// from drawing the same number.
int32_t SimpleSkeleton::nextUniqueId() { return skeletonCounter.fetch_add(1) + 1; }

SimpleSkeleton::SimpleSkeleton() : name(formatString("skeleton%p", static_cast<void*>(this))), uniqueId(nextUniqueId()) {}

// Members are listed by hand because uniqueId must not be copied. A new field has to be added both
// here and in operator=, or copies will silently lack it.
SimpleSkeleton::SimpleSkeleton(const SimpleSkeleton& other)
    : joints(other.joints), dofs(other.dofs), limits(other.limits), markers(other.markers), name(other.name),
      eulerJoints(other.eulerJoints), isJointEuler(other.isJointEuler), eulerJointTriples(other.eulerJointTriples),
      isDofBallJoint(other.isDofBallJoint), ballJoints(other.ballJoints), ballJointsDof(other.ballJointsDof),
      virtualDofs(other.virtualDofs), mirrorJoints(other.mirrorJoints), jointSides(other.jointSides),
      preRotations(other.preRotations), postRotations(other.postRotations), bindRotations(other.bindRotations),
      jointScales(other.jointScales), exportRoot(other.exportRoot), uniqueId(nextUniqueId()) {}

SimpleSkeleton& SimpleSkeleton::operator=(const SimpleSkeleton& other) {
    // Self-assignment changes no content, so the id is kept as well.
    if (this == &other) return *this;
    joints = other.joints;
    dofs = other.dofs;
    limits = other.limits;
    markers = other.markers;
    name = other.name;
    eulerJoints = other.eulerJoints;
    isJointEuler = other.isJointEuler;
    eulerJointTriples = other.eulerJointTriples;
    isDofBallJoint = other.isDofBallJoint;
    ballJoints = other.ballJoints;
    ballJointsDof = other.ballJointsDof;
    virtualDofs = other.virtualDofs;
    mirrorJoints = other.mirrorJoints;
    jointSides = other.jointSides;
    preRotations = other.preRotations;
    postRotations = other.postRotations;
    bindRotations = other.bindRotations;
    jointScales = other.jointScales;
    exportRoot = other.exportRoot;
    // New content must not be mistaken for what caches keyed by the id hold.
    uniqueId = nextUniqueId();
    return *this;
}

SimpleSkeleton::~SimpleSkeleton() = default;

void SimpleSkeleton::insertJoint(const Joint& joint, int after) {
    // The cast to int matters: compared with an unsigned size, after = -1 would turn into a huge
    // number and fail the check.
    VELLIM_CHECK(after >= -1 && after < (int)joints.size());
    // Indices above after move up by one. With after = 1 the new joint takes index 2, a parent of
    // 2 becomes 3 and a parent of 1 stays. Only parent fields are adjusted here;
    // complexJointIndex, marker parents and exportRoot keep their numbers.
    auto renumber = [after](int32_t i) { return i > after ? i + 1 : i; };
    joints.insert(joints.begin() + (after + 1), joint);
    joints[static_cast<size_t>(after + 1)].parent = after;
    for (size_t i = 0; i < joints.size(); ++i) {
        if (static_cast<int>(i) == after + 1) continue;
        if (joints[i].parent >= 0) joints[i].parent = renumber(joints[i].parent);
    }
}

int SimpleSkeleton::getJointIndex(const char* jointName) const {
    // Comparing a std::string with a null pointer is undefined, hence the early answer. If names
    // repeat, the lowest index wins.
    if (!jointName) return -1;
    for (size_t i = 0; i < joints.size(); ++i)
        if (joints[i].name == jointName) return static_cast<int>(i);
    return -1;
}

int SimpleSkeleton::getJointIndex(const std::string& jointName) const {
    for (size_t i = 0; i < joints.size(); ++i)
        if (joints[i].name == jointName) return static_cast<int>(i);
    return -1;
}

// A miss gives -1, which getJoint turns into null. The pointer goes into the joints vector and may
// dangle once joints are added or inserted.
Joint* SimpleSkeleton::findJoint(const char* jointName) { return getJoint(getJointIndex(jointName)); }
const Joint* SimpleSkeleton::findJoint(const char* jointName) const { return getJoint(getJointIndex(jointName)); }

// Goes from the joint to the head of its complex joint, on to that head's parent, and returns the
// parent's complex joint. If joints 0 to 2 form complex joint 0, joints 3 to 5 form complex joint
// 3, and joint 3 has parent 2, then 5 gives 0. A root gives -1.
int SimpleSkeleton::getParentComplexJoint(int i) const {
    if (!validJoint(i)) return -1;
    const int c = joints[static_cast<size_t>(i)].complexJointIndex;
    if (!validJoint(c)) return -1;
    const int p = joints[static_cast<size_t>(c)].parent;
    if (!validJoint(p)) return -1;
    return joints[static_cast<size_t>(p)].complexJointIndex;
}

// Stops one step earlier than getParentComplexJoint and returns the plain parent joint: 2 for
// joint 5 in the same example.
int SimpleSkeleton::getComplexJointParent(int i) const {
    if (!validJoint(i)) return -1;
    const int c = joints[static_cast<size_t>(i)].complexJointIndex;
    if (!validJoint(c)) return -1;
    return joints[static_cast<size_t>(c)].parent;
}

int SimpleSkeleton::getDofIndex(const std::string& dofName) const {
    for (size_t i = 0; i < dofs.size(); ++i)
        if (dofs[i].name == dofName) return static_cast<int>(i);
    return -1;
}

void SimpleSkeleton::checkDofIndex(int i) const { VELLIM_CHECK(i >= 0 && i < (int)dofs.size()); }

void SimpleSkeleton::setDofName(int i, const std::string& value) {
    checkDofIndex(i);
    dofs[static_cast<size_t>(i)].name = value;
}
void SimpleSkeleton::setDofValue(int i, float value) {
    checkDofIndex(i);
    dofs[static_cast<size_t>(i)].value = value;
}
void SimpleSkeleton::setDofFlags(int i, uint8_t flags) {
    checkDofIndex(i);
    dofs[static_cast<size_t>(i)].flags = flags;
}
void SimpleSkeleton::setDofVirtualSource(int i, int32_t source) {
    checkDofIndex(i);
    dofs[static_cast<size_t>(i)].virtualSource = source;
}
void SimpleSkeleton::setDofShared(int i, bool shared) {
    checkDofIndex(i);
    uint8_t& f = dofs[static_cast<size_t>(i)].flags;
    // Only the one bit changes. The bit operations are done in int, so the result is cast back to
    // the flag type.
    f = shared ? uint8_t(f | Dof::SHARED) : uint8_t(f & ~Dof::SHARED);
}
void SimpleSkeleton::setDofEnabled(int i, bool enabled) {
    checkDofIndex(i);
    uint8_t& f = dofs[static_cast<size_t>(i)].flags;
    f = enabled ? uint8_t(f | Dof::ENABLED) : uint8_t(f & ~Dof::ENABLED);
}

int SimpleSkeleton::getMarkerIndex(const char* markerName) const {
    if (!markerName) return -1;
    for (size_t i = 0; i < markers.size(); ++i)
        if (markers[i].name == markerName) return static_cast<int>(i);
    return -1;
}

void SimpleSkeleton::setExportRoot(int jointId) {
    VELLIM_CHECK(jointId < (int)joints.size());
    // Any negative value is stored as -1, for which getExportRoot returns null.
    exportRoot = jointId < 0 ? -1 : jointId;
}
