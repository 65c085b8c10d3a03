#pragma once
// The joint tree of a skeleton with its dofs, limits and markers and the tables
// derived from the joint structure. Only ever built as the base of a Skeleton.
#include <cstdint>
#include <string>
#include <vector>

#include "core/skeleton/Joint.h"
#include "core/skeleton/JointLimits.h"
#include "core/skeleton/SkeletonRecords.h"
#include "core/skeleton/SkeletonTypes.h"

class SimpleSkeleton {
public:
    SimpleSkeleton();
    SimpleSkeleton(const SimpleSkeleton& other);
    SimpleSkeleton& operator=(const SimpleSkeleton& other);
    virtual ~SimpleSkeleton();

    // Inserts a copy of joint at index after + 1 as a child of joint after
    // (after = -1 makes it the new first root) and renumbers the joint parents.
    virtual void insertJoint(const Joint& joint, int after);

    std::vector<Joint> joints;
    std::vector<Dof> dofs;
    std::vector<Joint::limit_t> limits;
    std::vector<SkeletonMarker> markers;
    std::string name;
    std::vector<int32_t> eulerJoints;
    std::vector<int32_t> isJointEuler;
    std::vector<Int3> eulerJointTriples;
    std::vector<int32_t> isDofBallJoint;
    std::vector<Int3> ballJoints;
    std::vector<Int3> ballJointsDof;
    std::vector<std::pair<int32_t, int32_t>> virtualDofs;
    std::vector<int32_t> mirrorJoints;
    std::vector<int32_t> jointSides;
    std::vector<Transform4f> preRotations;
    std::vector<Transform4f> postRotations;
    std::vector<Float4> bindRotations;
    std::vector<Float3> jointScales;
    int32_t exportRoot = -1;
    int32_t uniqueId = 0;

    // Joints. Every index lookup answers none for indices outside the list.
    int getNumJoints() const { return static_cast<int>(joints.size()); }
    Joint* getJoint(int i) { return validJoint(i) ? &joints[static_cast<size_t>(i)] : nullptr; }
    const Joint* getJoint(int i) const { return validJoint(i) ? &joints[static_cast<size_t>(i)] : nullptr; }
    int getJointIndex(const char* jointName) const;
    int getJointIndex(const std::string& jointName) const;
    Joint* findJoint(const char* jointName);
    const Joint* findJoint(const char* jointName) const;
    void addJoint(const Joint& joint) { joints.push_back(joint); }
    void setJoints(const std::vector<Joint>& newJoints) { joints = newJoints; }
    int getComplexJointIndex(int i) const { return validJoint(i) ? joints[static_cast<size_t>(i)].complexJointIndex : -1; }
    int getParentComplexJoint(int i) const;
    int getComplexJointParent(int i) const;

    // Dofs.
    int getNumDofs() const { return static_cast<int>(dofs.size()); }
    int getDofIndex(const std::string& dofName) const;
    // Empty for an index outside the list.
    std::string getDofName(int i) const { return validDof(i) ? dofs[static_cast<size_t>(i)].name : std::string(); }
    const Dof* getDof(int i) const { return validDof(i) ? &dofs[static_cast<size_t>(i)] : nullptr; }
    void resizeDofs(size_t n) { dofs.resize(n, Dof()); }
    void setDofName(int i, const std::string& value);
    void setDofValue(int i, float value);
    void setDofFlags(int i, uint8_t flags);
    void setDofVirtualSource(int i, int32_t source);
    void setDofShared(int i, bool shared);
    bool isDofShared(int i) const { return validDof(i) && dofs[static_cast<size_t>(i)].isShared(); }
    void setDofEnabled(int i, bool enabled);

    // Markers and limits.
    int getNumMarkers() const { return static_cast<int>(markers.size()); }
    void setMarkers(const std::vector<SkeletonMarker>& newMarkers) { markers = newMarkers; }
    int getMarkerIndex(const char* markerName) const;
    void setLimits(const std::vector<Joint::limit_t>& newLimits) { limits = newLimits; }
    int getNumLimits() const { return static_cast<int>(limits.size()); }

    // Export root: null when none is set.
    const Joint* getExportRoot() const { return getJoint(exportRoot); }
    // Negative means none; fails its check for an index not below the joint count.
    void setExportRoot(int jointId);
    const std::string& getName() const { return name; }

protected:
    bool validJoint(int i) const { return i >= 0 && i < static_cast<int>(joints.size()); }
    bool validDof(int i) const { return i >= 0 && i < static_cast<int>(dofs.size()); }
    void checkDofIndex(int i) const;
    // Takes the next value of the process-wide skeleton counter.
    static int32_t nextUniqueId();
};
