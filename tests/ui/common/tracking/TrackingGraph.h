#pragma once
// A tracking pipeline for tests: the application builds none, so tests fill
// the real-time node graph's slots themselves. For a recorded shot it wires
// the shot controller, a video streamer that has the shot's frames decoded by
// the video loader scheduler, the cameras and the run's baked skeleton, a
// predictor that answers each frame with the nearest tracked pose (the run's
// initial pose before the first one), and the image energy with the joint
// limits under the least-squares solver.
//
// Units: the solver moves a parameter by at most 0.01 per iteration, so the
// baker installed here drives the root translation in decimetres (a start
// 50 mm off then takes 50 iterations); toSolverUnits and fromSolverUnits
// convert poses between the shot's skeleton and the tracked one.
//
// Threads: install, the run starts and uninstall happen on the test's thread;
// the nodes work on the controller's loop thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/Emitter.h"
#include "core/tracking/TrackingNodes.h"

class Shot;
class Skeleton;
class GaussOptCommon;
class LimitOpt;
class ls_optimizer;
class CameraBuffer;
class BackgroundModelBuffer;
class ExtendedBuffer;
class MarkerOptimizeeNode;

namespace trackinggraph {

constexpr float ROOT_UNIT = 100.0f;

// A copy of the skeleton whose root translation dofs move ROOT_UNIT mm per unit.
std::shared_ptr<Skeleton> solverSkeleton(const Skeleton& skeleton);
std::vector<float> toSolverUnits(const Skeleton& skeleton, std::vector<float> pose);
std::vector<float> fromSolverUnits(const Skeleton& skeleton, std::vector<float> pose);

struct PipelineOptions {
    // Iterations of a frame that starts from the run's initial pose, and of
    // the frames that start from a tracked one.
    unsigned firstFrameMinIterations = 700, firstFrameMaxIterations = 800;
    unsigned minIterations = 150, maxIterations = 300;
    float pixelResolution = 15;
    bool jointLimits = true;
    // The marker term over the controller's constraint markers, so joint
    // constraints set on the graph take part in every frame's solve.
    bool constraintMarkers = false;
};

// The shot controller of the pipeline: when a run starts it takes the run's
// skeleton, initial pose, filter skeleton and cameras from the graph and
// empties every node of the pipeline, so a run never sees the previous one's
// results.
class PipelineController : public TrackingController {
public:
    void startThread(int32_t firstFrame, int32_t lastFrame, int32_t existingPosesOnly,
                     int32_t printStatistics) override;
    std::function<void()> onStart;
};

// Answers the frame trigger with the tracked pose nearest in time, or the
// controller's initial pose while no frame is tracked.
class LastPosePredictor : public Predictor {
public:
    LastPosePredictor();
    void process(int64_t start, int64_t end) override;
    receiver<ExtendedBuffer> trigger;
    EmitterBase pose;
    TrackingControllerBase* controller = nullptr;
    // Told whether the answer came from a tracked pose.
    std::function<void(bool fromTrackedPose)> onPrediction;
};

// Hands out each camera's frame at the middle of the requested interval,
// decoded by the video loader scheduler; the frame after it in the run's
// direction is decoded into the loader's cache meanwhile.
class ShotVideoStreamer : public videoStreamerNode {
public:
    explicit ShotVideoStreamer(Shot& shot);
    void process(int64_t start, int64_t end) override;
    EmitterBase images;
    Shot& shot;
};

// The nodes of an installed pipeline (owned by the graph's slots).
struct Pipeline {
    PipelineController* controller = nullptr;
    ShotVideoStreamer* streamer = nullptr;
    LastPosePredictor* predictor = nullptr;
    EmitterNode<PoseBuffer>* tracked = nullptr;
    EmitterNode<ExtendedBuffer>* trigger = nullptr;
    EmitterNode<CameraBuffer>* cameras = nullptr;
    EmitterNode<SkeletonBuffer>* skeleton = nullptr;
    EmitterNode<BackgroundModelBuffer>* backgrounds = nullptr;
    EmitterNode<MarkerBuffer>* constraints = nullptr;
    GaussOptCommon* imageTerm = nullptr;
    LimitOpt* limits = nullptr;
    MarkerOptimizeeNode* markerTerm = nullptr; // with PipelineOptions::constraintMarkers
    ls_optimizer* solver = nullptr;
};

// Fills the slots of RealTimeNodeGraph::instance() for tracking the shot (which
// must outlive the pipeline) and installs the decimetre baker.
Pipeline installShotPipeline(Shot& shot, const PipelineOptions& options = PipelineOptions());
// Empties the graph and restores its default baker.
void uninstallPipeline();

// A settings store in a private folder with every key at its default, the
// process's current store while it lives: the shot reader and the graph's
// runs read keys that only the program's start-up declares, so a test that
// runs in a process of its own needs them declared.
class DefaultSettings {
public:
    DefaultSettings();
    ~DefaultSettings();
    DefaultSettings(const DefaultSettings&) = delete;
    DefaultSettings& operator=(const DefaultSettings&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Whether a joint name is a finger's (thumb to little finger).
bool isFingerJoint(const std::string& name);
// Mean distance (mm) of the body's rotation joints (fingers left out) between two poses.
double meanBodyJointError(const std::shared_ptr<Skeleton>& skeleton, const std::vector<float>& pose,
                          const std::vector<float>& truth);

} // namespace trackinggraph
