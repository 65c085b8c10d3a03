#pragma once
// An actor's skeleton (or several merged actors): the joint tree of
// SimpleSkeleton plus proxies and their levels, colour classifiers, actor
// ranges, handles, named poses, streaming names and dof-parameter data.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/skeleton/Constraint.h"
#include "core/skeleton/SimpleSkeleton.h"

class HistogramClassifiers;
class VellimIStream;
class VellimOStream;

class Skeleton : public SimpleSkeleton {
public:
    Skeleton();
    // Copies every member; the copy gets a new uniqueId and classifiers of its own.
    Skeleton(const Skeleton& other);
    Skeleton& operator=(const Skeleton& other);
    ~Skeleton() override;

    // Also renumbers every stored joint reference.
    void insertJoint(const Joint& joint, int after) override;

    std::vector<ProxyLevel> hierarchy;
    uint32_t currentLevel = 0;
    std::vector<Proxy> proxies;
    std::vector<Float4> origProxies;
    std::shared_ptr<HistogramClassifiers> classifiers;
    std::vector<int32_t> mirrorProxies;
    std::map<uint32_t, SubSkeleton> subSkeletons;
    std::vector<Handle> handles;
    std::map<std::string, std::vector<float>> namedPoses;
    std::map<std::string, std::vector<Constraint>> namedPoseConstraints;
    std::unordered_map<std::string, std::string> streamJointNames;
    std::unordered_map<std::string, Float4> streamJointOrientations;
    std::vector<GlobalOptTask> globalOptTasks;
    std::map<std::string, Joint::limit_t> proxyLimits;
    FloatMatrix markerPairFirst;
    FloatMatrix markerPairSecond;
    std::string fileName;
    std::string version;

    // Proxies, levels and classifiers.
    int getNumProxies() const { return static_cast<int>(proxies.size()); }
    void setProxies(const std::vector<Proxy>& newProxies, bool withOrig);
    const std::vector<Float4>& getOrigProxies() const { return origProxies; }
    const std::shared_ptr<HistogramClassifiers>& getClassifiers() const { return classifiers; }
    void setClassifiers(std::shared_ptr<HistogramClassifiers> c) { classifiers = std::move(c); }
    const ProxyLevel& getLevel(uint32_t l) const;
    void setMarkerPairMatrices(const FloatMatrix& first, const FloatMatrix& second);
    const std::map<uint32_t, SubSkeleton>& getSubSkeletons() const { return subSkeletons; }
    bool hasSubSkeleton(uint32_t actorId) const { return subSkeletons.count(actorId) != 0; }

    // Structure maintenance.
    void finalize();
    // Removes one joint; its children, proxies, markers, handles and constraints
    // move to its parent and every joint reference is renumbered.
    void removeJoint(int index);
    void selectProxyLevel(uint32_t l);
    void resetProxiesToOrig();

    // Named poses.
    bool getNamedPose(const std::string& poseName, std::vector<float>& pose) const;
    bool namedPosesConstraints(const std::string& poseName, std::vector<Constraint>& constraints) const;
    void removeNamedPose(const std::string& poseName);

    // Queries.
    void getBoundingBox(Float3& min, Float3& max) const;
    // Rebuilds the left/right tables first.
    Float3 getFacingDirection();
    void collectBoneJoints(std::vector<int32_t>& boneJoints, std::unordered_map<uint32_t, uint32_t>& positions) const;
    int firstBlendShapeDof() const;
    int findMarker(const char* markerName, uint32_t actorId) const;

    // Names and transfer.
    void applyStreamJointNames();
    void mapDofsByName(const Skeleton& other, std::vector<int32_t>& dofMap, std::vector<float>& weights) const;
    void computeRestOrientations(std::vector<Float4>& orientations, int useRotationAxes,
                                 std::vector<std::string>* boneNames = nullptr);

    // Skeleton file. Reading throws VellimException; the file wrapper stores the
    // path in fileName only after a successful read. Writing leaves the skeleton
    // as it is; the file wrapper writes through a temporary file and answers
    // false on any failure.
    void loadSkeletonFile(const std::string& path, float scale);
    void writeSkeleton(VellimOStream& out, bool global) const;
    bool writeSkeletonFile(const std::string& path, bool global) const;

    // Dof-parameter file: dofs, dof map, scaling pose, named poses and global
    // optimisation tasks.
    void loadParameters(VellimIStream& in, std::vector<float>& scalingPose);
    void loadParametersFile(const std::string& path, std::vector<float>& scalingPose);
    void writeParameters(VellimOStream& out, const std::vector<float>& scalingPose) const;
    bool writeParametersFile(const std::string& path, const std::vector<float>& scalingPose) const;

    // BVH import into an empty skeleton: one pose per frame is appended to poses;
    // frameTime, when given, receives the file's frame time in seconds (0 when
    // the file has none).
    void loadBVH(VellimIStream& in, float scale, std::vector<std::vector<float>>& poses, float* frameTime = nullptr);
    void loadBVHFile(const std::string& path, float scale, std::vector<std::vector<float>>& poses,
                     float* frameTime = nullptr);

    // Left/right analysis and standard markers.
    void buildLeftRightMap();
    void addKeypointMarkers();
    void addFootMarkers();
    std::vector<int32_t> getDrivenComplexJoints() const;

    // Actors of a merged skeleton. Failed checks throw VellimException and leave
    // the inputs unchanged.
    const SubSkeleton& getSubSkeleton(uint32_t actorId) const;
    // Refuses null skeletons, lists of different lengths and repeated actor ids.
    static std::shared_ptr<Skeleton> merge(const std::vector<std::shared_ptr<Skeleton>>& skels,
                                           const std::vector<uint32_t>& actorIds);
    static std::shared_ptr<Skeleton> extractSubSkeleton(uint32_t actorId, const std::shared_ptr<const Skeleton>& mergedSkel);
    // Per-actor queries; a negative id means the whole skeleton.
    bool hasARTags(int actorId) const;
    bool isBodySkeleton(int actorId) const;
    bool hasGuitarPositiveX(int actorId) const;
    bool hasGuitarNegativeX(int actorId) const;
    bool hasViolin(int actorId) const;
    bool hasBlendShapes() const;
    bool hasThumbEndEffector() const;

    // Joints and dofs for proxies and markers (flags: 4 proxies and markers,
    // 8 proxy variances, 16 head proxies); pose receives the new start values.
    static void insertJoints(Skeleton& skel, std::vector<float>& pose, int flags, float varianceWeight);
    // Removes the dofs and their entries in pose and the named poses; joints,
    // virtual sources, optimisation tasks and actor ranges are renumbered.
    static void removeDofs(Skeleton& skel, const std::set<int>& dofIndices, std::vector<float>& pose);
    static void removeBlendShapes(Skeleton& skel, std::vector<float>& pose);

    // Marker sets: markers are appended to the list, the skeleton is not changed.
    bool loadMarkerset(const std::string& path, std::vector<SkeletonMarker>& markerList,
                       const std::vector<float>* pose = nullptr) const;
    bool mapToQualisysSports(const std::string& markerSetName, std::vector<SkeletonMarker>& markerList,
                             const std::vector<float>* pose = nullptr) const;

    // Optional body parts; none of them finalises.
    void removeFingers(std::vector<float>& pose);
    void removeRibs();
    void removeTwistBones();

private:
    void deepCopyClassifiers();
};

// Name of the anatomical joint behind a dof-style joint name ("LeftArm_rx" -> "LeftArm").
std::string dofNameToJointName(const std::string& name);

// A copy of skeleton whose joints are moved by one displacement per joint while
// its proxies, markers and handles keep their places in the world (zero pose).
std::shared_ptr<Skeleton> displaceJoints(const Skeleton& skeleton, const std::vector<Float3>& jointDisplacement);

// Gives a single-actor skeleton its one actor record (zero offsets, full counts).
void assignActorId(const std::shared_ptr<Skeleton>& skel, uint32_t actorId);
// Rebuilds the target's histograms from the actors of the source.
void transferActorHistograms(Skeleton& target, const std::shared_ptr<const Skeleton>& source);
// Structural comparison (counts, proxies, joints, markers, limits); one note per rejection.
void areSkeletonsIdentical(const Skeleton* skelA, const Skeleton* skelB, bool& identical, bool& sameClassifiers);
// Pose poseIndex of a multi-pose parameter vector whose shared dofs are stored once.
void getMultiposePose(const std::vector<float>& values, std::vector<float>& out, const std::shared_ptr<const Skeleton>& skel,
                      int extraBlocks, int poseIndex);
