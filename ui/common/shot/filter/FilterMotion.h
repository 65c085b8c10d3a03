#pragma once
// The offline motion filter: turns an actor's "poses" track into its
// "filteredPoses" track, run by run of consecutive frames that have a pose,
// through a floor-contact stage and then either the "Butterworth" pose filter
// (dof by dof, three-rotation joints as rotations) or the "Adaptive" joint
// filter (joint space, cutoff rising with the limb's speed).
//
// A FilterMotion holds its own lock for the whole of one run, so two runs of
// one filter never overlap; cancel() may be called from any thread at any
// time, and the run stops at its next check.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class Shot;
class Skeleton;

class FilterMotion {
public:
    using Poses = std::vector<std::vector<float>>;

    // Per frame of a run, where one foot marker should be and how it touches
    // the floor: 0 no contact, 1 touching (height pinned to the floor), 2
    // planted (height pinned and the horizontal position held).
    struct MarkerContacts {
        std::vector<std::array<float, 3>> targets;
        std::vector<int32_t> states;
    };
    // Contact detection on one marker's trajectory (y up, floor at 0).
    static MarkerContacts detectFloorContacts(const std::vector<std::array<float, 3>>& positions, float frameRate,
                                              int floorContactMode);

    // A filter configured from the "tracking/..." settings. Throws
    // VellimException when the stored filter type is not known.
    static std::shared_ptr<FilterMotion> fromSettings();

    // Filters the actor of that id (negative: every actor) over frames
    // firstFrame..lastFrame (negative: from 0 / up to the shot's last frame)
    // into "filteredPoses" (writeToFilteredTrack) or "poses" itself. cancel is
    // read after every scanned frame; null for none. False when cancelled.
    bool run(Shot& shot, int actorId, int firstFrame, int lastFrame, bool writeToFilteredTrack,
             const std::atomic<bool>* cancel);
    void cancel() { abortRequested = true; }

    // One run of one actor, filtered and written back.
    void runPrivate(Shot& shot, int actorId, int firstFrame, int lastFrame, bool writeToFilteredTrack);
    // The stages in order over the pose vectors of one run.
    Poses runSimpleFilteringNew(const std::shared_ptr<Skeleton>& skeleton, const Poses& inputPoses,
                                const Rational& frameRate);

    // Stages. Each returns one pose per input pose; the floor-contact stage an
    // empty list when it sees a cancel request.
    Poses filterWithFloorContact(const std::shared_ptr<Skeleton>& skeleton, const Poses& inputPoses,
                                 const Rational& frameRate);
    Poses solveDofsFromJoints(const std::shared_ptr<const Skeleton>& skeleton, const Poses& inputPoses,
                              double frameRate);
    Poses filterRotations(const std::shared_ptr<const Skeleton>& skeleton, const Poses& inputPoses,
                          double frameRate);

    // Settings, read once at creation.
    int32_t filterType = 0; // 0 "Butterworth", 1 "Adaptive"
    bool usePostProcessingFilter = true;
    float cutoffFreq = 5.0f;
    int32_t floorContactMode = 1;
    float adaptiveMinCutoff = 2.0f;
    float adaptiveMaxCutoff = 8.0f;
    float adaptiveBeta = 1.5f;
    float adaptiveDCutoff = 2.0f;
    bool filteringDofsOn = false;

    bool isAbortRequested() const { return abortRequested; }

private:
    VellimMutex lock;
    std::atomic<bool> abortRequested{false};
};

// Gaussian smoothing at one frame with a kernel sized for the cutoff: sigma =
// 1 / (2 pi cutoff), half width the integer part of 3 sigma * frameRate + 1/2;
// samples before the first or after the last frame repeat the end values.
float gaussianSmoothValue(const std::vector<float>& values, int a, float cutoff, float frameRate);
// The same kernel over rotations, averaged in the tangent space of rotation a.
Eigen::Matrix3f gaussianSmoothRotation(const std::vector<Eigen::Matrix3f>& rotations, int a, double cutoff,
                                       double frameRate);
// Half width of that kernel in frames.
int gaussianHalfWidth(double cutoff, double frameRate);
