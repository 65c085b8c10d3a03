#pragma once
// The clinical measures of a posed body: joint angles in clinical terms, the
// centre of gravity, the reach of a hand and pelvis, trunk and head measures,
// computed per side from a skeleton of the standard body model for every frame
// of a pose track or for one pose. Angles are radians, lengths millimetres.
//
// The measures read the skeleton's records by their standard names
// ("LeftLeg_rz", "Root_rx", "LeftForeArmRoll" ...); a measure whose records a
// skeleton lacks answers false and leaves the values alone.
//
// Every call is independent (posed states, resolved records and the continuity
// of the angle decompositions live for one call) and only reads its inputs, so
// calls may run on any thread while nobody changes the skeleton or the track.
#include <memory>
#include <utility>
#include <vector>

class DataBuffer;
class PoseBuffer;
class Skeleton;

enum PhysiologicalAngle : int {
    KneeFlexionExtension = 0,
    KneeFlexion,
    KneeExtension,
    KneeVarusValgus,
    KneeVarus,
    KneeValgus,
    KneeRotation,
    KneeInternalRotation,
    KneeExternalRotation,
    HipFlexionExtension,
    HipFlexion,
    HipExtension,
    HipAbAdduction,
    HipAbduction,
    HipAdduction,
    HipRotation,
    HipInternalRotation,
    HipExternalRotation,
    AnkleDorsiflexionExtension,
    AnkleDorsiflexion,
    AnkleExtension,
    AnklePronationSupination,
    AnklePronation,
    AnkleSupination,
    AnkleRotation,
    AnkleInternalRotation,
    AnkleExternalRotation,
    ShoulderFlexionExtension,
    ShoulderFlexion,
    ShoulderExtension,
    ShoulderTotalFlexion,
    ShoulderAbAdduction,
    ShoulderAbduction,
    ShoulderAdduction,
    ShoulderRotation,
    ShoulderInternalRotation,
    ShoulderExternalRotation,
    ElbowFlexionExtension,
    ElbowFlexion,
    ElbowExtension,
    ForearmPronationSupination,
    ForearmPronation,
    ForearmSupination,
    WristFlexionExtension,
    WristFlexion,
    WristExtension,
    WristRadialUlnarDeviation,
    WristRadialDeviation,
    WristUlnarDeviation,
    NeckFlexionExtension,
    NeckFlexion,
    NeckExtension,
    NeckRotation,
    NeckLateralBending,
    CenterOfGravityX,
    CenterOfGravityY,
    CenterOfGravityZ,
    FrontalPlaneKneeAngle,
    FrontalPlaneProjectionAngle,
    ToeIn,
    FunctionalReach,
    PelvisDrop,
    PelvisTilt,
    HeadRotation,
    HeadRotationLeft,
    HeadRotationRight,
    TorsoRotation,
    TorsoInclination,
    HeadInclination,
    TorsoFlexion,
    // One past the last measure; answered as an unknown measure.
    PhysiologicalAngleCount
};

// Display names, indexed by the enumeration value.
extern const char* const physiologicalAngleNames[PhysiologicalAngleCount];

// Computes one measure for frames 0..lastFrame into values (cleared first on
// success). With a pose, that pose is used for every frame and the track is not
// read; a single pose without a track gives exactly one value. A frame of the
// track without a usable pose gives NaN, or no value with skipMissingFrames.
// False (values untouched) for a measure outside 0..69 ("Unknown selected
// physiological angle" is logged) or when the skeleton lacks a record the
// measure needs. A pose that does not fit the skeleton before any pose did
// raises the check "valid" (VellimException).
bool computePhysiologicalAngle(std::vector<float>& values, int angle, const Skeleton& skeleton,
                               const DataBuffer* track, int lastFrame, const PoseBuffer* pose, bool left,
                               bool skipMissingFrames);

// The chart model's dispatcher over its angle source kinds: kinds 0..2 answer
// true and change nothing, kind 3 is computePhysiologicalAngle, others false.
bool computeCurveValues(int angleSourceKind, std::vector<float>& values, int angle, const Skeleton& skeleton,
                        const DataBuffer* track, int lastFrame, const PoseBuffer* pose, bool left,
                        bool skipMissingFrames);

// The record at which a measure sits in the skeleton (its anchor), or -1.
// childOut and parentOut (optional) receive the first record of the group that
// hangs off the anchor's joint and of the group above it. Measures without an
// anchor (54..56) and unknown measures write -1 to both; a missing record
// leaves them untouched.
int getPhysiologicalAngleDofs(int angle, std::shared_ptr<const Skeleton> skeleton, bool left, int* childOut,
                              int* parentOut);

// Kind 3 is getPhysiologicalAngleDofs; any other kind answers -1 and writes nothing.
int getCurveSourceDofs(int angleSourceKind, int angle, std::shared_ptr<const Skeleton> skeleton, bool left,
                       int* childOut, int* parentOut);

// (first record of the first later group whose parent is the last record of
// record's group, group start of the group above); -1 where there is none.
std::pair<int, int> getAdjacentJointGroups(const std::shared_ptr<const Skeleton>& skeleton, int record);

// Appends the angular speed (radians per second) of one record's world
// orientation over frames 0..frameCount-1 of the track: central differences
// over the samples (a frame with sub-poses gives one sample per sub-pose), the
// first and the last value 0. False without a track.
bool computePhysiologicalAngles(std::vector<float>& values, int record, const Skeleton& skeleton,
                                const DataBuffer* track, int frameCount);
