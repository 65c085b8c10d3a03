#pragma once
// The process-wide retargeting store: per source (tracked) actor one mapping
// onto a target character, per target actor the character's record with its
// latest retargeted pose, and the small processing graph the solver runs.
//
// The store lives in the optimiser library because its graph holds the
// optimiser and the marker term; the skeleton, baking and graph pieces it
// builds on come from the core library.
//
// Threads: the GUI thread creates, edits and removes mappings and targets.
// Plug-in threads read target records (getMapping / getTarget) and the mapped
// joints of a target (getActor). `lock` therefore guards `targets` and the
// structure of `mappings` together with every mapping's `mappedTargetJoints`:
// readers take it shared, writers exclusively, and no operation holds it while
// it calls another one that takes it. The contents of a mapping's constraint
// list are GUI-thread data and are not guarded.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTypes.h"

class Character;
class MarkerOptimizeeNode;
class Skeleton;
class TargetSkeletonSolver;
class ls_optimizer;

// One joint pair of a mapping.
struct RetargetingConstraint {
    // Joint record names exactly as in the (baked) source and the target skeleton.
    std::string sourceJoint;
    // A second source joint blended with the first (empty: none).
    std::string blendJoint;
    std::string targetJoint;
    // The three names above without their dof suffix; source and target name
    // identify the pair.
    std::string sourceJointName;
    std::string blendJointName;
    std::string targetJointName;
    // Angles in radians about x, y and z; the offset rotation is Rx * Ry * Rz.
    Float3 rotationOffset{0, 0, 0};
    float rotationWeight = 1.0f;
    // A point in the source joint's frame.
    Float3 positionOffset{0, 0, 0};
    // Per-axis factor applied to the world position of that point.
    Float3 positionFactor{1, 1, 1};
    // 0 switches the position part off.
    float positionWeight = 0.0f;
    // Scale of the target bone; its base-2 logarithm drives the target's scale dof.
    float scale = 1.0f;
    // Share of sourceJoint against blendJoint (1: the source joint alone).
    float blendWeight = 1.0f;
};

// The record of one target character.
struct RetargetingTarget {
    // Drawn by the live view. Every rebake replaces it by a character on the
    // baked target skeleton, derived from registeredCharacter, whose weights
    // and bind matrices index the baked joints.
    std::shared_ptr<Character> character;
    // The character's state as registered; after a rebake a state of the baked
    // skeleton, whose dofs the retargeted poses carry.
    std::shared_ptr<SkeletonState> state;
    // The unbaked skeleton the bind pose is written for.
    std::shared_ptr<Skeleton> skeleton;
    // Latest retargeted pose (dofs of the baked target skeleton).
    std::vector<float> pose;
    // Dof values of `skeleton` that define the rest pose (bone scales included).
    std::vector<float> bindPose;
    // Microseconds; INT64_MIN until a pose is set (no retargeted pose to show yet).
    int64_t poseTimestamp = INT64_MIN;
    // The character as registered, bound to `skeleton` and never changed here:
    // each rebake derives `character` from it afresh.
    std::shared_ptr<Character> registeredCharacter;
};

// What a bake leaves for the solver: joint and dof maps and the baked state.
using SkeletonBakeRecord = BakeResult;

// One source actor's mapping onto one target actor.
struct RetargetingMapping {
    int32_t sourceActorId = -1;
    int32_t targetActorId = -1;
    std::shared_ptr<Skeleton> sourceSkel;
    std::shared_ptr<Skeleton> targetSkel;
    // In the order the automatic mapping sorts them or the mapping file lists them.
    std::vector<RetargetingConstraint> constraints;
    // The solver's cache; empty until the solver first runs on this mapping.
    std::shared_ptr<TargetSkeletonSolver> solver;
    // Record indices in targetSkel named by the constraints (guarded by
    // Retargeting::lock, read by getActor from plug-in threads).
    std::unordered_set<int> mappedTargetJoints;
    // The source baked for the solver, or the source itself when it is not baked.
    std::shared_ptr<Skeleton> bakedSourceSkel;
    // The target baked at its bind pose; empty whenever the pairs changed and
    // until rebakeActor runs.
    std::shared_ptr<Skeleton> bakedTargetSkel;
    SkeletonBakeRecord sourceBakeRecord;
    SkeletonBakeRecord targetBakeRecord;
    // A state of the source skeleton (zero pose after the source bake).
    SkeletonState sourceState;
    // A state of targetSkel, rebuilt by rebakeActor.
    SkeletonState targetState;
};

// The filter stage of the retargeting graph: turns the source pose into target
// marker positions from the mapping's constraints. For every pair whose target
// joint lies on a chain that leads to a position-constrained target joint (up
// to the nearest anchor: the parent of a limb's first joint) it emits an
// orientation target from the source joint's global rotation and the pair's
// offset, and a position target from a point fixed to the source joint.
class RetargetingFilterNode : public Node {
public:
    // Source joints whose target joint's parent complex joint stops a chain.
    static const char* const ANCHOR_DOF_NAMES[8];

    RetargetingFilterNode();
    ~RetargetingFilterNode() override;

    // One MarkerBuffer stamped (start + end) / 2 into "marker".
    void process(int64_t startTime, int64_t endTime) override;

    // Copies the list in under the node's constraint lock, so that a run that
    // reads it never sees it half-written.
    void setConstraints(const std::vector<RetargetingConstraint>& list);
    std::vector<RetargetingConstraint> getConstraints();

    receiver<SkeletonBuffer> sourceSkeletonReceiver{"sourceSkeleton", this, 1};
    receiver<SkeletonBuffer> targetSkeletonReceiver{"targetSkeleton", this, 1};
    receiver<PoseBuffer> sourcePoseReceiver{"sourcePose", this, 1};
    EmitterBase markerEmitter{"marker", this};

private:
    VellimMutex constraintsLock;
    std::vector<RetargetingConstraint> constraints;
};

class Retargeting {
public:
    // The singleton, created on the first call (on the GUI thread at start-up).
    // A construction that throws leaves no singleton; the next call tries again.
    static Retargeting* instance();
    // Shut-down: deletes the singleton (if any); the next instance() builds a new one.
    static void destroyInstance();

    Retargeting();
    ~Retargeting();
    Retargeting(const Retargeting&) = delete;
    Retargeting& operator=(const Retargeting&) = delete;

    // --- Lookups -----------------------------------------------------------
    // Copies the target's record (vectors by value, shared members shared);
    // false and out untouched when the id has no record. Any thread.
    bool getMapping(int32_t targetActorId, RetargetingTarget& out) const;
    bool getTarget(int32_t targetActorId, RetargetingTarget& out) const { return getMapping(targetActorId, out); }
    // -1 when the source has no mapping.
    int getTargetActorId(int32_t sourceActorId) const;
    // The mapping's constraints for editing in place; an empty list and a warning
    // when the source has no mapping. GUI thread.
    std::vector<RetargetingConstraint>& getConstraintsForMappping(int32_t sourceActorId);
    // The source's mapping, or null. GUI thread; the pointer is valid until the
    // mapping is replaced or removed.
    RetargetingMapping* findMapping(int32_t sourceActorId);
    void removeMapping(int32_t sourceActorId);
    // The joint names (without dof suffix) of the mapped target joints and all
    // their ancestors, for the first mapping onto the target in ascending source
    // id; false and out untouched when no mapping has that target. Any thread.
    bool getActor(int32_t targetActorId, std::unordered_set<std::string>& out) const;

    // --- Mappings ----------------------------------------------------------
    // Makes a fresh mapping of the source onto the target with the source baked
    // for the solver, replacing the source's mapping and removing every other
    // mapping onto the same target.
    void bakeRetargetingSkeletons(int32_t sourceActorId, int32_t targetActorId, std::shared_ptr<Skeleton> sourceSkel,
                                  std::shared_ptr<Skeleton> targetSkel);
    // Bakes the mapping's target at the target's bind pose and hands the baked
    // skeleton to the target's character.
    void rebakeActor(RetargetingMapping& mapping);
    // The automatic mapping from joint names, heights and the source's current pose.
    void createMapping(int32_t sourceActorId, int32_t targetActorId, std::shared_ptr<Skeleton> sourceSkel,
                       std::vector<float> sourcePose, std::shared_ptr<Skeleton> targetSkel, bool constrainFeet,
                       bool constrainHands);

    // --- Retargeting poses ----------------------------------------------------
    // Carries one pose of the source actor onto its target character: a pose of
    // the baked target skeleton's dofs. Empty when the actor has no mapping or a
    // baked source is given a pose of the wrong length; zeros after any error
    // beneath (logged). With fkOnly false the solver's pose is refined by the
    // graph's optimiser towards the filter node's marker targets.
    std::vector<float> retargetPose(int32_t sourceActorId, const std::vector<float>& pose, bool fkOnly);
    // The direct solve behind retargetPose; sourcePose holds the dofs of the
    // mapping's bakedSourceSkel. Bakes the target first when it has no baked
    // skeleton and keeps the factorisation in mapping.solver.
    std::vector<float> solveRetargeting(RetargetingMapping& mapping, const std::vector<float>& sourcePose);
    // The "forward kinematics only" warning is given once per process; tests start afresh.
    static void resetFkOnlyWarning();

    // --- Mapping files -----------------------------------------------------
    // Writes the source's constraints ("ov retargetingMapping v0.2"). The text
    // goes through a temporary file, so a failed save keeps the old file;
    // failures raise VellimException.
    void saveMapping(int32_t sourceActorId, const std::string& path);
    // Builds a fresh mapping for the pair from a file; false when the file could
    // not be read to its end (the panel then maps automatically).
    bool loadMapping(int32_t sourceActorId, int32_t targetActorId, std::shared_ptr<Skeleton> sourceSkel,
                     std::shared_ptr<Skeleton> targetSkel, const std::string& path);

    // --- Edits and target records -------------------------------------------
    void setRetargetingConstraint(int32_t sourceActorId, const RetargetingConstraint& constraint);
    void removeRetargetingConstraint(int32_t sourceActorId, const std::string& sourceJointName,
                                     const std::string& targetJointName);
    // Re-estimates the mapping's scales and bind pose after its pairs changed.
    void rebuildConstraints(RetargetingMapping& mapping);
    // Registers (or re-registers) a target character under the id.
    void updateMappingFromPanel(int32_t targetActorId, std::shared_ptr<SkeletonState> state,
                                std::shared_ptr<Character> character = nullptr);
    void setBindPose(int32_t targetActorId, std::vector<float> pose);
    // Pose values for another dof count are dropped: the pose becomes zeros of
    // the target's dof count.
    bool setPose(int32_t targetActorId, std::vector<float> pose, int64_t timestamp);

    // Told whenever a target actor's description changes (the plug-in interface
    // fills it when it starts). Set on the GUI thread before plug-ins run.
    void setActorChangedNotifier(std::function<void(int32_t)> notifier) { actorChanged = std::move(notifier); }
    void notifyActorChanged(int32_t actorId) const;

    // --- Fields --------------------------------------------------------------
    mutable VellimMutex lock;
    std::unordered_map<int32_t, RetargetingTarget> targets;
    // Debug dumps go here when not empty; nothing in the program sets it.
    std::string debugDirectory;
    std::map<int32_t, RetargetingMapping> mappings;
    std::set<int32_t> autoRetargetTargets;
    // Mirrors "retargeting/scaleToSource" ("Scale to Performer Dimensions").
    bool scaleToSource = false;
    std::shared_ptr<ls_optimizer> optimizer;
    std::shared_ptr<RetargetingFilterNode> filterNode;
    std::shared_ptr<MarkerOptimizeeNode> markerOptimizee;
    std::vector<RetargetingConstraint> noConstraints;
    std::shared_ptr<EmitterNode<SkeletonBuffer>> sourceSkeletonEmitter;
    std::shared_ptr<EmitterNode<SkeletonBuffer>> targetSkeletonEmitter;
    std::shared_ptr<EmitterNode<PoseBuffer>> sourcePoseEmitter;
    std::shared_ptr<EmitterNode<PoseBuffer>> initPoseEmitter;
    std::shared_ptr<receiver<PoseBuffer>> optimizedPoseReceiver;
    // (input pose, forward-kinematics pose, final pose) per solver run.
    std::vector<std::tuple<std::vector<float>, std::vector<float>, std::vector<float>>> debugResults;

    // The seven graph nodes, in the order the solver resets them.
    std::vector<Node*> graphNodes() const;

private:
    std::function<void(int32_t)> actorChanged;
};

// The joint where the legs and the spine branch off: without classes, the first
// record (in index order) with 2 to 4 child records that are not auxiliary
// ("IK_", "ik_", "LD_", "Pole_"); with classes (entry i the class of record
// indices[i]), the first record in index order counting 2 to 4 "upperleg"
// records on the joint below it (counted at the first record of that joint). -1 with a warning when none is found; a first branching record with
// five or more children is listed once per process.
int getSkeletonHipJoint(std::shared_ptr<const Skeleton> skel, const std::vector<std::string>* classes = nullptr,
                        const std::vector<int32_t>* indices = nullptr);
// Lets the next search list a wide branching record again.
void resetSkeletonHipJointWarning();

// Orders the list by the source skeleton's joint order: the key of a constraint
// is the index of sourceJoint, or, for a blend, the blend-weighted mean of the
// two indices (a missing name counts as -1). Equal keys keep their order.
void sortConstraintsBySourceJoint(const Skeleton& skeleton, std::vector<RetargetingConstraint>& list);
