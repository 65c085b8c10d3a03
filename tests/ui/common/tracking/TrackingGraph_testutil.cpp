/*
 * Builds the tracking pipeline that tests run: it fills the graph's slots with nodes, connects
 * them by name and converts poses to the solver's units. On a run start the controller takes the
 * run's data from the graph, then onStart empties and refills the nodes before the base class
 * starts the loop. For a frame, the trigger's time picks a start pose in the predictor, which
 * feeds both the image term and the solver, and the solver's result goes to the controller. The
 * graph owns the nodes; Pipeline and the callbacks hold plain pointers into it. The rest measures
 * pose errors and sets up a private settings store.
 */
#include "ui/common/tracking/TrackingGraph.h"

#include <cmath>
#include <cstdlib>

#include <QDir>
#include <QTemporaryDir>

#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonState.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderScheduler.h"
#include "opt/gaussopt/GaussOptCommon.h"
#include "opt/limitopt/LimitOpt.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace trackinggraph {

namespace {

// Looked up by joint name; a skeleton that lacks one of them is accepted and that axis is left
// alone.
const char* const ROOT_TRANSLATIONS[] = {"Root_tx", "Root_ty", "Root_tz"};

// The free slots of the graph that the pipeline's other nodes occupy.
enum PipelineSlot {
    SLOT_TRACKED = 3,
    SLOT_TRIGGER = 6,
    SLOT_CAMERAS = 7,
    SLOT_SKELETON = 8,
    SLOT_BACKGROUNDS = 9,
    // The limits and marker term slots are filled only when their options are on.
    SLOT_IMAGE_TERM = 10,
    SLOT_LIMITS = 11,
    SLOT_SOLVER = 12,
    SLOT_CONSTRAINTS = 13,
    SLOT_MARKER_TERM = 17
};

// Takes the raw pointer before the move, because the unique_ptr is empty afterwards. The caller
// gets a pointer it must not delete.
template <class T> T* install(int slot, std::unique_ptr<T> node) {
    T* raw = node.get();
    RealTimeNodeGraph::instance().setNode(slot, std::move(node));
    return raw;
}

} // namespace

// Overwrites the weights instead of multiplying them, so one unit is 100 mm whatever the shot's
// skeleton used. Only the copy changes; poses made for the original need toSolverUnits before they
// fit it.
std::shared_ptr<Skeleton> solverSkeleton(const Skeleton& skeleton) {
    auto s = std::make_shared<Skeleton>(skeleton);
    for (const char* name : ROOT_TRANSLATIONS) {
        const int j = s->getJointIndex(name);
        if (j < 0) continue;
        for (auto& influence : s->joints[size_t(j)].influences) influence.weight = ROOT_UNIT;
    }
    return s;
}

namespace {

// Scales each root translation dof of the pose by its weight (mm per unit in
// the skeleton) times factor: 1/ROOT_UNIT into solver units, ROOT_UNIT back.
std::vector<float> scaleRootDofs(const Skeleton& skeleton, std::vector<float> pose, bool toSolver) {
    // With a weight of 10 mm per unit, a stored 25 (250 mm) becomes 25 * 10 / 100 = 2.5, and 2.5 *
    // 100 / 10 gives 25 again.
    for (const char* name : ROOT_TRANSLATIONS) {
        const int j = skeleton.getJointIndex(name);
        if (j < 0 || skeleton.joints[size_t(j)].influences.empty()) continue;
        const Influence& in = skeleton.joints[size_t(j)].influences[0];
        // A zero weight would divide by zero on the way back. Both directions skip the same dofs,
        // so a skipped value survives a round trip unchanged.
        if (in.dof < 0 || size_t(in.dof) >= pose.size() || in.weight == 0) continue;
        pose[size_t(in.dof)] *= toSolver ? in.weight / ROOT_UNIT : ROOT_UNIT / in.weight;
    }
    return pose;
}

} // namespace

// Pass the shot's skeleton, not the copy from solverSkeleton: the copy's weights are already
// ROOT_UNIT, so the factor would be 1 and the pose would stay unscaled.
std::vector<float> toSolverUnits(const Skeleton& skeleton, std::vector<float> pose) {
    return scaleRootDofs(skeleton, std::move(pose), true);
}

std::vector<float> fromSolverUnits(const Skeleton& skeleton, std::vector<float> pose) {
    return scaleRootDofs(skeleton, std::move(pose), false);
}

void PipelineController::startThread(int32_t firstFrame, int32_t lastFrame, int32_t existingPosesOnly,
                                     int32_t printStatistics) {
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    lastSkeleton = g.getTrackingSkeleton();
    initPose = g.getInitialPose();
    filterSkeleton = g.getFilteringSkeleton();
    // Runs on the caller's thread and must finish before the base class starts the run, since it
    // empties and refills the nodes that the loop then uses.
    if (onStart) onStart();
    TrackingController::startThread(firstFrame, lastFrame, existingPosesOnly, printStatistics);
}

// The two strings are the names connectNodes looks for, so renaming one means changing the wiring
// in installShotPipeline too.
LastPosePredictor::LastPosePredictor() : trigger("trigger", this), pose("pose", this) {
    setName("predictor");
    pose.setCacheSize(4);
}

void LastPosePredictor::process(int64_t s, int64_t e) {
    // Without a trigger buffer the middle of the interval serves as the time. Halving before
    // adding keeps the sum of two large timestamps from overflowing.
    const int64_t t = trigger.data.empty() ? s / 2 + e / 2 : trigger.data[0]->getTimestamp();
    std::vector<std::shared_ptr<Buffer>> cached;
    if (controller && controller->poseSourceNode)
        controller->poseSourceNode->emitter.getIntervalWithoutUpdate(TIMESTAMP_MIN, TIMESTAMP_MAX, cached);
    // Points into a buffer that cached or the controller keeps alive, so it is valid only until
    // the pose is copied at the end.
    const std::vector<float>* values = nullptr;
    int64_t best = INT64_MAX;
    for (const auto& b : cached) {
        const int64_t d = std::llabs(b->getTimestamp() - t);
        // Strictly less, so on a tie the earlier entry of the list stays: for t = 100 and poses at
        // 90 and 110, whichever comes first wins.
        if (d < best) {
            best = d;
            values = &static_cast<PoseBuffer&>(*b).pose;
        }
    }
    // Called before the pose goes out, so the iteration limits it sets already fit this frame's
    // start pose.
    if (onPrediction) onPrediction(values != nullptr);
    if (!values) {
        if (!controller || !controller->initPose) raiseError("predictor: no initial pose");
        values = &controller->initPose->pose;
    }
    // Stamped with the requested time t, not with the time of the tracked pose the values came
    // from.
    pose.addData(std::make_shared<PoseBuffer>(*values, t, 1));
}

// The emitter is registered as "emitter", the name the image term connects to, although the member
// is called images.
ShotVideoStreamer::ShotVideoStreamer(Shot& shot_) : images("emitter", this), shot(shot_) {
    setName("videoStreamer");
    images.setCacheSize(16);
}

// Works in two passes: first it submits the requests of all cameras, then it waits for them.
// Waiting inside the first loop would hold back each camera's request until the previous one was
// done.
void ShotVideoStreamer::process(int64_t s, int64_t e) {
    const int64_t mid = s / 2 + e / 2;
    std::vector<std::shared_ptr<ImageRequest>> requests;
    VideoLoaderScheduler& scheduler = VideoLoaderScheduler::instance();
    for (VideoLoader* camera : shot.cameras) {
        if (!camera) continue;
        auto r = std::make_shared<ImageRequest>();
        r->loader = camera;
        r->frame = camera->getFrameAtTimestamp(mid);
        r->priority = 10;
        r->undistort = true;
        scheduler.submit(r);
        requests.push_back(r);
        // The next frame of the run, decoded while this one is tracked.
        const videoframe_t next{r->frame.camera, r->frame.frame + direction};
        // Drops the look-ahead at either end of the video: with 100 frames, a forward run at frame
        // 99 would ask for 100, and a backward run at frame 0 for -1.
        if (next.frame >= 0 && next.frame < camera->getFrameCount()) {
            auto ahead = std::make_shared<ImageRequest>();
            ahead->loader = camera;
            ahead->frame = next;
            ahead->undistort = true;
            // This request is not added to requests, so nothing here waits for it or checks how it
            // ended.
            ahead->intoCache = true;
            scheduler.submit(ahead);
        }
    }
    for (const auto& r : requests) {
        // The result and the status may be read only after this wait. A missing result or one of
        // another type makes the cast null and counts as a failure.
        r->done.wait();
        auto image = std::dynamic_pointer_cast<ImageBuffer>(r->result);
        if (r->status != ImageRequest::DONE || !image)
            raiseError("videoStreamer: no image of camera %d frame %d", int(r->frame.camera), int(r->frame.frame));
        // Both ends of the interval are allowed.
        if (image->getTimestamp() < s || image->getTimestamp() > e)
            raiseError("videoStreamer: the image of camera %d frame %d lies outside %lld..%lld", int(r->frame.camera),
                       int(r->frame.frame), (long long)s, (long long)e);
        images.addData(image);
    }
}

Pipeline installShotPipeline(Shot& shot, const PipelineOptions& o) {
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    // Comes first because it empties the graph, including any slots filled before it.
    g.resetForTesting();
    g.setInternalShot(&shot);
    // Baking here is the copy in solver units; the dof order stays the shot's.
    // Like the tracking set-up's baking, which folds them into the geometry,
    // it leaves the shared dofs (the body's shape) out of the per-frame solve.
    const TrackingSkeletonBaker identity = RealTimeNodeGraph::identityBaker();
    RealTimeNodeGraph::setSkeletonBaker(
        [identity](SkeletonState& state, std::vector<float>& values, bool keepEnds, TrackingBakeMap& map) {
            const Skeleton* given = state.getRawSkeleton();
            VELLIM_CHECK(given != nullptr);
            std::shared_ptr<Skeleton> solver = solverSkeleton(*given);
            for (Dof& d : solver->dofs)
                if (d.isShared()) d.flags = static_cast<uint8_t>(d.flags & ~Dof::ENABLED);
            // Must use the given skeleton, whose weights are still the shot's.
            values = toSolverUnits(*given, values);
            SkeletonState solverState{std::shared_ptr<const Skeleton>(solver)};
            return identity(solverState, values, keepEnds, map);
        });

    Pipeline p;
    p.controller = install(RealTimeNodeGraph::SLOT_CONTROLLER, std::make_unique<PipelineController>());
    p.controller->setName("controller");
    p.streamer = install(RealTimeNodeGraph::SLOT_VIDEO_STREAMER, std::make_unique<ShotVideoStreamer>(shot));
    p.predictor = install(RealTimeNodeGraph::SLOT_PREDICTOR, std::make_unique<LastPosePredictor>());
    p.tracked = install(SLOT_TRACKED, std::make_unique<EmitterNode<PoseBuffer>>("tracked"));
    p.trigger = install(SLOT_TRIGGER, std::make_unique<EmitterNode<ExtendedBuffer>>("trigger"));
    p.cameras = install(SLOT_CAMERAS, std::make_unique<EmitterNode<CameraBuffer>>("cameras"));
    p.skeleton = install(SLOT_SKELETON, std::make_unique<EmitterNode<SkeletonBuffer>>("skeleton"));
    p.backgrounds = install(SLOT_BACKGROUNDS, std::make_unique<EmitterNode<BackgroundModelBuffer>>("backgrounds"));
    p.constraints = install(SLOT_CONSTRAINTS, std::make_unique<EmitterNode<MarkerBuffer>>("constraints"));
    for (EmitterNodeBase* e : std::initializer_list<EmitterNodeBase*>{p.trigger, p.cameras, p.skeleton,
                                                                       p.backgrounds, p.constraints})
        e->setCacheSize("emitter", 32);

    p.imageTerm = install(SLOT_IMAGE_TERM, std::make_unique<GaussOptCommon>());
    p.imageTerm->createCore(-1, false, "test");
    p.imageTerm->setName("gaussOpt 0");
    gaussOptParameters params;
    params.pixelResolution = o.pixelResolution;
    p.imageTerm->setParameters(params);
    // Stays null when joint limits are off, so later uses check it first.
    p.limits = o.jointLimits ? install(SLOT_LIMITS, std::make_unique<LimitOpt>()) : nullptr;
    p.solver = install(SLOT_SOLVER, std::make_unique<ls_optimizer>());
    p.solver->setName("optimizer tracking");
    p.solver->setCacheSize("pose", 2);

    connectNodes(p.predictor, "trigger", p.trigger, "emitter");
    connectNodes(p.imageTerm, "camera", p.cameras, "emitter");
    connectNodes(p.imageTerm, "skeleton", p.skeleton, "emitter");
    connectNodes(p.imageTerm, "pose", p.predictor, "pose");
    connectNodes(p.imageTerm, "image", p.streamer, "emitter");
    connectNodes(p.imageTerm, "background", p.backgrounds, "emitter");
    connectNodes(p.solver, "skeleton", p.skeleton, "emitter");
    // The solver starts from the same predicted pose that the image term receives.
    connectNodes(p.solver, "initpose", p.predictor, "pose");
    p.solver->addOptimizee(p.imageTerm);
    if (p.limits) p.solver->addOptimizee(p.limits);
    if (o.constraintMarkers) {
        p.markerTerm = install(SLOT_MARKER_TERM, std::make_unique<MarkerOptimizeeNode>());
        p.markerTerm->setName("constraint markers");
        connectNodes(p.markerTerm, "marker", p.constraints, "emitter");
        connectNodes(p.markerTerm, "camera", p.cameras, "emitter");
        p.solver->addOptimizee(p.markerTerm);
    }

    PipelineController* c = p.controller;
    // The predictor searches this same node through its controller pointer, so poses stored there
    // become start poses of later frames.
    c->poseSourceNode = p.tracked;
    c->frameTriggerNode = p.trigger;
    c->constraintsNode = p.constraints;
    connectReceiverDirectly(&c->resultPoseReceiver, p.solver, "pose");
    p.predictor->controller = c;
    ls_optimizer* solver = p.solver;
    // Captures the options by value: o may refer to the default argument's temporary, which is
    // gone once this function has returned.
    p.predictor->onPrediction = [solver, o](bool fromTracked) {
        // Runs while the solver pulls its inputs, before it iterates.
        solver->setMinIterations(fromTracked ? o.minIterations : o.firstFrameMinIterations);
        solver->setMaxIterations(fromTracked ? o.maxIterations : o.firstFrameMaxIterations);
    };
    Pipeline copy = p;
    // Holds its own copy of the node pointers, which stay usable as long as the graph keeps the
    // nodes.
    c->onStart = [copy] {
        // No run is active: the nodes are the test thread's to refill.
        for (Node* n : std::initializer_list<Node*>{copy.streamer, copy.predictor, copy.imageTerm, copy.solver})
            n->resetEmitters();
        if (copy.limits) copy.limits->resetEmitters();
        if (copy.markerTerm) copy.markerTerm->resetEmitters();
        copy.constraints->emitter.clearCache();
        RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
        copy.cameras->emitter.clearCache();
        // Read from the graph at each run start, after the old entries are cleared, so cameras of
        // an earlier run do not linger.
        for (const auto& cb : graph.getCameraBuffers()) copy.cameras->emitter.addBuffer(cb);
        copy.skeleton->emitter.clearCache();
        copy.skeleton->emitter.addBuffer(std::make_shared<SkeletonBuffer>(graph.getTrackingSkeleton(), 0));
    };
    return p;
}

// Frees the nodes with their slots, so pointers kept in a Pipeline must not be used afterwards.
void uninstallPipeline() {
    RealTimeNodeGraph::instance().resetForTesting();
    RealTimeNodeGraph::setSkeletonBaker(nullptr);
}

// Matches case-sensitively anywhere in the name: "LeftIndex2" counts, "thumb" does not.
bool isFingerJoint(const std::string& name) {
    for (const char* f : {"Thumb", "Index", "Middle", "Ring", "Pinky"})
        if (name.find(f) != std::string::npos) return true;
    return false;
}

// Both poses must be in the units of the given skeleton. If no joint qualifies, the result is 0/0,
// a NaN.
double meanBodyJointError(const std::shared_ptr<Skeleton>& skeleton, const std::vector<float>& pose,
                          const std::vector<float>& truth) {
    SkeletonState a(skeleton.get(), pose), b(skeleton.get(), truth);
    double sum = 0;
    int n = 0;
    for (size_t j = 0; j < skeleton->joints.size(); ++j) {
        const Joint& joint = skeleton->joints[j];
        if (joint.type != 'r' || isFingerJoint(joint.name)) continue;
        const Float3& p = a.jointPositions().jointPositions[j];
        const Float3& q = b.jointPositions().jointPositions[j];
        sum += std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                         double(p[2] - q[2]) * (p[2] - q[2]));
        ++n;
    }
    return sum / n;
}

struct DefaultSettings::Impl {
    // Declared before store so that it is destroyed after it: the folder must outlive the store
    // that uses it.
    QTemporaryDir dir;
    std::unique_ptr<UiSettings> store;
};

DefaultSettings::DefaultSettings() : impl(std::make_unique<Impl>()) {
    // The process-wide store makes itself current when it is first used:
    // build it first, so that it cannot take over from this one later.
    UiSettings::instance();
    QDir().mkpath(impl->dir.path() + "/data");
    impl->store = std::make_unique<UiSettings>(UiSettings::Locations{impl->dir.path() + "/config", impl->dir.path() + "/data"});
    registerDefaultSettings(*impl->store);
}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
DefaultSettings::~DefaultSettings() = default;

} // namespace trackinggraph
