#pragma once
// Maps every frame of a shot onto the frame of a reference shot that shows the
// same moment of the movement, so the reference actor can be shown in step
// beside the shot's actor. Frames are compared by the directions of the four
// leg segments seen from the body (twelve numbers that do not depend on where
// the actor stands or which way it faces).
//
// One object per match: fill the fields, call one operation, copy the
// mapping. Runs on the caller's thread; the tracks and skeletons must not
// change during a call.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "core/skeleton/SkeletonTypes.h"

class DataBuffer;
class MarkerBuffer;
class Skeleton;
class SkeletonState;

class ReferenceShot {
public:
    enum Method : int {
        LINEAR = 0,
        MATCH_ANNOTATIONS = 1,
        CROSS_CORRELATION = 2,
        TIMEWARP = 3,
        GREEDY_TIMEWARP = 4,
        INCREMENTAL_TIMEWARP = 5,
        BEST_MATCH = 6
    };
    // Unreached cells of the cost table.
    static constexpr float UNREACHED = 3.4028235e38f;
    static constexpr float REACHABLE = 1e10f;

    // Fills and returns the mapping: one entry per frame of the shot's track,
    // the reference frame to show or -1.
    const std::vector<int32_t>& matchShotToReference(DataBuffer& shotTrack, const Skeleton& shotSkeleton,
                                                     DataBuffer& refTrack, const Skeleton& refSkeleton, int method);
    // Method 1: pairs annotations (frame, text) of equal texts and
    // interpolates between them over N shot frames.
    const std::vector<int32_t>& selectFrames(const std::multimap<int, std::string>& shotAnnotations,
                                             const std::multimap<int, std::string>& refAnnotations, int N);
    // Appends the key frames of the reference track to keyFrames; answers their number.
    int compressReferenceMotion(const std::vector<int>& clearing, SkeletonState& state, DataBuffer& track,
                                std::vector<int>& keyFrames);

    // Frame features.
    static void findFeatureJoints(const Skeleton& skeleton, std::vector<int32_t>& joints);
    static std::vector<float> poseFeatures(const SkeletonState& state);
    static std::vector<float> markerFeatures(const MarkerBuffer& markers, const Skeleton& skeleton);
    static std::vector<float> alignToHeading(const Float3 directions[4], const Float3& lateral);
    // Distance of two frames (clearing list, scratch state, track, frame); the
    // sum over the first frame's features of the differences folded into
    // [0, pi/2]. A first frame without features gives 0; features the second
    // frame lacks count as pi/2 each.
    static double frameDistance(const std::vector<int>& clearA, SkeletonState& stateA, DataBuffer& trackA, int frameA,
                                const std::vector<int>& clearB, SkeletonState& stateB, DataBuffer& trackB,
                                int frameB);
    // The dofs cleared before a pose is used for features: the six root dofs
    // and every shared dof.
    static std::vector<int> clearingList(const Skeleton& skeleton);

    DataBuffer* referenceTrack = nullptr;
    const Skeleton* referenceSkeleton = nullptr;
    std::vector<int32_t> frameMapping;
    Eigen::MatrixXf costs;         // shot frames x key frames
    Eigen::MatrixXi backPointers;  // same shape
    bool cyclic = true;
    float compressionThreshold = 0.3f;
    float endOfCycleThreshold = 0.8f;

    // The key frames of the last warping match, for inspection.
    std::vector<int> keyFrames;
};
