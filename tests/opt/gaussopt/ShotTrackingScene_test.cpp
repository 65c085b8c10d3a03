// The shot controller driving the image energy: a character that walks
// sideways and swings an arm over five frames, rendered as proxy discs in
// four cameras (OpenCV's projection, not the tracker's), is tracked from a
// frame-0 pose 8 degrees and 50 mm off, each later frame starting from the
// pose of the frame before it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/buffer/ExtendedBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimMutex.h"
#include "core/tracking/ColorEstimation.h"
#include "core/tracking/GaussTestRig.h"
#include "core/tracking/TrackingNodes.h"
#include "opt/gaussopt/GaussOptCommon.h"
#include "opt/optimizer/LsOptimizer.h"

using namespace gausstest;

namespace {

constexpr int FRAMES = 5;
// Timestamps are in microseconds, so 1,000,000 / 25 gives 40000, and frame f sits at f * PERIOD:
// 0, 40000, up to 160000.
constexpr int64_t PERIOD = 40000; // 25 fps
// Millimetres per unit of a root translation dof once the test has rescaled it, so a 20 mm step is
// written as 0.2.
constexpr float ROOT_UNIT = 100.0f;

// Answers the frame trigger with the tracked pose nearest in time, or the
// start pose before the first frame.
class LastPosePredictor : public Node {
public:
    // Keeps a reference to the tracked node, which must therefore outlive the predictor; the start
    // pose is held by value.
    LastPosePredictor(EmitterNode<PoseBuffer>& tracked_, std::vector<float> start_)
        : trigger("trigger", this), pose("pose", this), tracked(tracked_), start(std::move(start_)) {
        setName("predictor");
        pose.setCacheSize(4);
    }
    void process(int64_t s, int64_t e) override {
        const int64_t t = trigger.data.empty() ? (s + e) / 2 : trigger.data[0]->getTimestamp();
        std::vector<std::shared_ptr<Buffer>> cached;
        // The whole time range is asked for, so the search sees all the poses the cache hands out.
        // An empty result leaves the start pose selected.
        tracked.emitter.getIntervalWithoutUpdate(TIMESTAMP_MIN, TIMESTAMP_MAX, cached);
        const std::vector<float>* values = &start;
        int64_t best = INT64_MAX;
        for (const auto& b : cached) {
            const int64_t d = std::llabs(b->getTimestamp() - t);
            // The strict comparison keeps the first of two equally near poses. While frame 2
            // (80000) is being prepared, the pose of frame 1 lies 40000 away and that of frame 0
            // 80000 away, so frame 1 wins.
            if (d < best) {
                best = d;
                // The pointer reaches into a buffer that the cached list keeps alive until the
                // function ends, so the list must not be narrowed to the loop.
                values = &static_cast<PoseBuffer&>(*b).pose;
            }
        }
        // The pose gets the trigger's time, not its own: frame 1's result leaves here stamped
        // 80000 when frame 2 asks for it.
        pose.addData(std::make_shared<PoseBuffer>(*values, t, 1));
    }
    receiver<ExtendedBuffer> trigger;
    EmitterBase pose;
    EmitterNode<PoseBuffer>& tracked;
    std::vector<float> start;
};

// Matches by case-sensitive substring. Joints that match are neither disturbed in the start pose
// nor counted in the joint error.
bool isFinger(const std::string& n) {
    for (const char* f : {"Thumb", "Index", "Middle", "Ring", "Pinky"})
        if (n.find(f) != std::string::npos) return true;
    return false;
}

TEST(ShotTrackingScene, TracksAWalkFrameByFrameFromAnOffStart) {
    std::vector<float> rest;
    auto skel = defaultCharacter(rest, false);
    // The solver moves a parameter by at most 0.01 per iteration: the root
    // translation is driven in decimetres so that 50 mm take 50 iterations.
    for (const char* name : {"Root_tx", "Root_ty", "Root_tz"}) {
        Joint& j = skel->joints[size_t(skel->getJointIndex(name))];
        // With a second influence, rescaling the first alone would change the pose instead of only
        // its unit.
        ASSERT_EQ(j.influences.size(), 1u);
        // Weight up and value down by the same factor leave the rest pose in place, provided the
        // weight was 1 before: 900 mm becomes 9 units times 100.
        j.influences[0].weight = ROOT_UNIT;
        rest[size_t(j.influences[0].dof)] /= ROOT_UNIT;
    }
    const size_t rootX = size_t(skel->getDofIndex("translate_x"));
    const int shoulder = skel->getDofIndex("LeftArm_rz");
    // The index is cast to size_t below, where a negative value would turn into a huge subscript.
    ASSERT_GE(shoulder, 0);

    // The walk: 20 mm sideways and 3 degrees of arm swing per frame.
    std::vector<std::vector<float>> truth;
    std::vector<trackingscene::Scene> scenes;
    for (int f = 0; f < FRAMES; ++f) {
        std::vector<float> p = rest;
        // Offsets count from the rest pose, not from the previous frame: frame 4 stands 0.8 units
        // (80 mm) aside with the arm turned by 12 degrees.
        p[rootX] += 20.0f * float(f) / ROOT_UNIT;
        p[size_t(shoulder)] += 3.0f * float(f) * float(M_PI) / 180.0f;
        truth.push_back(p);
        scenes.push_back(trackingscene::renderDiscScene(skel, p, {}));
    }
    // Colours are learned from the frame 0 images together with their true pose, so the pose is
    // what starts out wrong, not the colour model.
    std::vector<ColorEstimationView> views;
    for (size_t i = 0; i < scenes[0].views.size(); ++i)
        views.push_back({trackingscene::imageBuffer(scenes[0], i, 0), trackingscene::maskBuffer(scenes[0], i, 0),
                         cv::Mat(), scenes[0].cameras[i].record, truth[0]});
    skel->setClassifiers(estimateColors(*skel, views, ColoringOptions(), nullptr, nullptr, nullptr));

    std::vector<float> start = truth[0];
    // The fixed seed gives the same pattern of signs on each run.
    std::mt19937 rng(17);
    for (const Joint& j : skel->joints) {
        // A joint without influences has no dof to shift, and influences[0] would read past the
        // end.
        if (j.influences.empty()) continue;
        if (j.type == 'r' && !isFinger(j.name))
            start[size_t(j.influences[0].dof)] += (rng() & 1 ? 1.0f : -1.0f) * 8.0f * float(M_PI) / 180.0f;
    }
    // Shifts of 30 mm and -40 mm along two perpendicular axes make a distance of sqrt(900 + 1600)
    // = 50 mm.
    start[rootX] += 30.0f / ROOT_UNIT;
    start[size_t(skel->getDofIndex("translate_z"))] -= 40.0f / ROOT_UNIT;

    // The graph: cameras and skeleton static, each frame's images at its time.
    EmitterNode<CameraBuffer> cameras("cameras");
    EmitterNode<SkeletonBuffer> skeletons("skeletons");
    EmitterNode<ImageBuffer> images("images");
    EmitterNode<BackgroundModelBuffer> backgrounds("backgrounds");
    EmitterNode<PoseBuffer> tracked("tracked");
    EmitterNode<ExtendedBuffer> trigger("trigger");
    // Five frames from four cameras make 20 images, all queued before tracking starts, which fits
    // into 32. The tracked node is not in this list and keeps its own cache size.
    for (EmitterNodeBase* e :
         std::initializer_list<EmitterNodeBase*>{&cameras, &skeletons, &images, &backgrounds, &trigger})
        e->setCacheSize("emitter", 32);
    for (size_t i = 0; i < scenes[0].views.size(); ++i)
        cameras.emitter.addBuffer(trackingscene::cameraBuffer(scenes[0], i, 0));
    skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(skel, 0));
    for (int f = 0; f < FRAMES; ++f)
        for (size_t i = 0; i < scenes[size_t(f)].views.size(); ++i)
            images.addBuffer(trackingscene::imageBuffer(scenes[size_t(f)], i, f * PERIOD));

    LastPosePredictor predictor(tracked, start);
    GaussOptCommon term;
    term.createCore(-1, false, "test");
    term.setName("gaussOpt 0");
    gaussOptParameters params;
    params.pixelResolution = 15;
    term.setParameters(params);
    ls_optimizer opt;
    opt.setName("optimizer tracking");
    opt.setCacheSize("pose", 2);
    connectNodes(&predictor, "trigger", &trigger, "emitter");
    connectNodes(&term, "camera", &cameras, "emitter");
    connectNodes(&term, "skeleton", &skeletons, "emitter");
    // The image term and the optimiser's initpose input hang on the same predictor output, so both
    // work from one start pose per frame.
    connectNodes(&term, "pose", &predictor, "pose");
    connectNodes(&term, "image", &images, "emitter");
    connectNodes(&term, "background", &backgrounds, "emitter");
    connectNodes(&opt, "skeleton", &skeletons, "emitter");
    connectNodes(&opt, "initpose", &predictor, "pose");
    opt.addOptimizee(&term);
    // The far start takes long runs; the frames after it start close.
    opt.setMinIterations(700);
    opt.setMaxIterations(800);

    TrackingController c;
    c.poseSourceNode = &tracked;
    c.frameTriggerNode = &trigger;
    connectReceiverDirectly(&c.resultPoseReceiver, &opt, "pose");
    c.framerate = Rational{25, 1};
    // Slightly more than half of the 40000 frame period.
    c.halfFramePeriod = 20002;
    c.lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
    c.validateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
    std::vector<std::shared_ptr<PoseBuffer>> outputs;
    std::vector<std::string> errors;
    VellimSemaphore finished{0};
    // Runs for each finished frame. The first call lowers the iteration limits for frame 1
    // onwards, and later calls set the same values again.
    c.poseCallbacks.emplace_back(1, [&](trackingOutput_t& o) {
        outputs.push_back(o.pose);
        // On the loop thread, between frames: the optimiser is idle.
        opt.setMinIterations(150);
        opt.setMaxIterations(300);
    });
    c.finishedCallbacks.emplace_back(1, [&] { finished.signal(); });
    // Messages are only collected here, because a fatal assertion inside a callback would leave
    // the callback and not the test.
    c.errorCallbacks.emplace_back(1, [&](const std::string& e) { errors.push_back(e); });

    // The last frame is inclusive: 0 to 4 gives the five outputs expected below.
    c.startThread(0, FRAMES - 1, 0, 0);
    // The semaphore starts at 0, so this blocks until the finished callback signals. The lists
    // filled by the callbacks are read only after finish() has returned.
    finished.wait();
    c.finish();
    // The streamed message is evaluated only on failure, so errors[0] is not touched while the
    // list is empty.
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(outputs.size(), size_t(FRAMES));

    // Mean distance in millimetres between the same joints of two poses, over non-finger rotation
    // joints. Comparing positions rather than angles lets a parent's error show in the joints
    // below it.
    auto meanJointError = [&](const std::vector<float>& pose, const std::vector<float>& truthPose) {
        SkeletonState a(skel.get(), pose), b(skel.get(), truthPose);
        double sum = 0;
        int n = 0;
        for (size_t j = 0; j < skel->joints.size(); ++j) {
            const Joint& joint = skel->joints[j];
            if (joint.type != 'r' || isFinger(joint.name)) continue;
            const Float3& p = a.jointPositions().jointPositions[j];
            const Float3& q = b.jointPositions().jointPositions[j];
            sum += std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                             double(p[2] - q[2]) * (p[2] - q[2]));
            ++n;
        }
        return sum / n;
    };
    // Makes sure the start is really far off, so that ending within 25 mm means the error fell at
    // least fourfold.
    EXPECT_GT(meanJointError(start, truth[0]), 100.0);
    for (int f = 0; f < FRAMES; ++f) {
        EXPECT_EQ(outputs[size_t(f)]->getTimestamp(), f * PERIOD);
        EXPECT_LE(meanJointError(outputs[size_t(f)]->pose, truth[size_t(f)]), 25.0) << "frame " << f;
    }
}

} // namespace
