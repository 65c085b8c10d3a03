// The source node of actor initialisation's graph: what its emitters hold
// after each call, and the optimised pose pulled through a real optimiser.
#include <gtest/gtest.h>

#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/testutil/LogCapture.h"
#include "core/tracking/BodyPartBuffer.h"
#include "opt/OptTestUtil.h"
#include "opt/actorinit/ActorInitializationController.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {

// Checks what the controller's emitters hold after setCameras, setSkeleton and
// prepareForMultipose, and what getOptimizedPose hands back. The first test counts cache slots and
// filled entries over several runs on one node. The second wires the controller into a loop: it
// feeds skeleton, start pose, markers and cameras to a solver and a marker term, then receives the
// solved pose on its own port. The last puts a plain producer in the solver's place, so that wrong
// poses can be offered and the returned error text compared.
std::vector<std::pair<int32_t, Camera>> threeCameras() {
    std::vector<std::pair<int32_t, Camera>> cams;
    for (int i = 0; i < 3; ++i) cams.emplace_back(i, Camera("cam" + std::to_string(i)));
    return cams;
}

std::shared_ptr<ImageBuffer> image(int camera, int64_t t) {
    return ImageBuffer::create(8, 6, true, t, videoframe_t{camera, 0}, FULL, false);
}

// The markers are default-constructed: PortsAndCaches looks at how many there are and not at their
// contents.
std::shared_ptr<MarkerBuffer> markers(size_t n, int64_t t) { return std::make_shared<MarkerBuffer>(std::vector<Marker>(n), t); }

// Two poses at 100 and 200: three camera slots each, one image and one mask
// missing, body parts in two cameras, markers only on the second pose.
std::vector<multiposeData_t> twoPoses() {
    std::vector<multiposeData_t> poses(2);
    for (int i = 0; i < 2; ++i) {
        const int64_t t = 100 * (i + 1);
        // With t = 100 and 200 the two poses share no timestamp, so a query at 200 can tell their
        // entries apart.
        multiposeData_t& p = poses[size_t(i)];
        p.pose = std::make_shared<PoseBuffer>(std::vector<float>{0, 0}, t, 1);
        p.images = {image(0, t), i == 0 ? nullptr : image(1, t), image(2, t)};
        p.masks = {image(0, t), image(1, t), nullptr};
        // Cameras 0 and 2 give two body-part buffers per pose, four over both poses. The map key
        // and the buffer's cameraId are kept equal.
        for (int c : {0, 2}) {
            auto bp = std::make_shared<BodyPartBuffer>(t);
            bp->cameraId = uint32_t(c);
            p.bodyParts[uint64_t(c)] = bp;
        }
    }
    // The three kinds have different sizes, 4, 1 and 2, so that each log line checked below can
    // come from one kind only.
    poses[1].markers2D = markers(4, 200);
    poses[1].constraintMarkers = markers(1, 200);
    poses[1].markers3D = markers(2, 200);
    return poses;
}

// Counts the slots that are valid and hold a buffer. getCacheSize counts the empty slots too, so
// the tests compare both: a missing image lowers this number but not the cache size.
size_t entries(EmitterBase& e) {
    size_t n = 0;
    for (const auto& c : e.cacheSnapshot()) n += c.isValid && c.buffer;
    return n;
}

} // namespace

// Goes through the ports in their fixed order, then the static inputs, then repeated
// prepareForMultipose calls on the same node, since the later cases depend on what the earlier
// ones left in the caches.
TEST(ActorInitializationController, PortsAndCaches) {
    ActorInitializationController node;
    const std::vector<std::string> names = {"skeleton", "image", "mask image", "camera", "pose", "marker", "bodyPart"};
    ASSERT_EQ(node.getEmitters().size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(node.getEmitters()[i]->getName(), names[i]);
    ASSERT_EQ(node.getReceivers().size(), 1u);
    EXPECT_EQ(node.getReceivers()[0]->getName(), "optimized pose");
    // Before it is given any input, the node already spans the whole time line, from TIMESTAMP_MIN
    // to TIMESTAMP_MAX.
    EXPECT_EQ(node.getValidIntervalStart(), TIMESTAMP_MIN);
    EXPECT_EQ(node.getLockedIntervalEnd(), TIMESTAMP_MAX);
    EXPECT_EQ(node.skeletonOutput.getCacheSize(), 1u);
    EXPECT_EQ(node.poseOutput.getCacheSize(), 1u);

    node.setCameras(threeCameras());
    EXPECT_EQ(node.cameraOutput.getCacheSize(), 3u);
    const auto cams = node.cameraOutput.cacheSnapshot();
    ASSERT_EQ(entries(node.cameraOutput), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Camera entries are static and last from 0 to TIMESTAMP_MAX, so one entry per camera
        // serves poses at whatever time from 0 on.
        EXPECT_TRUE(cams[i].isStatic);
        auto cb = std::dynamic_pointer_cast<CameraBuffer>(cams[i].buffer);
        ASSERT_TRUE(cb);
        EXPECT_EQ(cb->cameraNumber, int32_t(i));
        EXPECT_EQ(cb->camera.name, "cam" + std::to_string(i));
        EXPECT_EQ(cb->getTimestamp(), 0);
        EXPECT_EQ(cb->getEndTimestamp(), TIMESTAMP_MAX);
    }
    auto skel = opttest::makeChain();
    node.setSkeleton(skel);
    ASSERT_EQ(entries(node.skeletonOutput), 1u);

    // poseCache is both the slot count and the filled count of the pose emitter; images, masks,
    // bodyParts and markers are filled counts alone. notes is the number of log lines that contain
    // "prepareForMultipose(".
    struct Case {
        const char* what;
        std::vector<multiposeData_t> poses;
        unsigned poseCache, images, masks, bodyParts, markers;
        int notes;
    };
    // For two poses: images 2 + 3 = 5, masks 2 + 2 = 4, body parts 2 + 2 = 4, markers 0 + 3 = 3,
    // with one note for each marker buffer.
    const Case cases[] = {
        {"two poses", twoPoses(), 2, 5, 4, 4, 3, 3},
        // The body parts of the run before are gone, not served with these poses.
        {"the same two poses again", twoPoses(), 2, 5, 4, 4, 3, 3},
        {"no poses", {}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        node.prepareForMultipose(c.poses);
        const unsigned n = unsigned(c.poses.size());
        // These emitters get three slots per pose whether or not they are filled: 6 for two poses,
        // of which 5 hold images. Without poses the size drops to 0, which also clears what the
        // run before left.
        EXPECT_EQ(node.imageOutput.getCacheSize(), 3 * n);
        EXPECT_EQ(node.maskOutput.getCacheSize(), 3 * n);
        EXPECT_EQ(node.bodyPartOutput.getCacheSize(), 3 * n);
        EXPECT_EQ(node.poseOutput.getCacheSize(), c.poseCache);
        EXPECT_EQ(node.markerOutput.getCacheSize(), 3 * n);
        EXPECT_EQ(entries(node.poseOutput), c.poseCache);
        EXPECT_EQ(entries(node.imageOutput), c.images);
        EXPECT_EQ(entries(node.maskOutput), c.masks);
        EXPECT_EQ(entries(node.bodyPartOutput), c.bodyParts);
        EXPECT_EQ(entries(node.markerOutput), c.markers);
        // Cameras and skeleton stay.
        EXPECT_EQ(entries(node.cameraOutput), 3u);
        EXPECT_EQ(entries(node.skeletonOutput), 1u);
        EXPECT_EQ(log.count("prepareForMultipose("), c.notes) << log.text();
        if (n == 2) {
            // The number in brackets is the pose's index, so the pose at 200 reports as 1; the
            // pose at index 0 has no markers and logs nothing.
            EXPECT_EQ(log.count("prepareForMultipose(1): 4 2d markers!"), 1) << log.text();
            EXPECT_EQ(log.count("prepareForMultipose(1): 1 constraint markers!"), 1) << log.text();
            EXPECT_EQ(log.count("prepareForMultipose(1): 2 3d markers!"), 1) << log.text();
            // Entries at their own timestamps.
            std::vector<std::shared_ptr<Buffer>> at200;
            // The interval is the single instant 200, where the second pose has all three images.
            // The two images at 100 must not appear.
            node.imageOutput.getIntervalWithoutUpdate(200, 200, at200);
            EXPECT_EQ(at200.size(), 3u);
        }
    }
}

namespace {

// A two-joint chain solved from 3-D markers at its joints' tips, the inputs
// pushed through the controller and the result pulled back through it.
struct ChainGraph {
    ActorInitializationController controller;
    ls_optimizer optimizer;
    MarkerOptimizeeNode markerTerm;

    ChainGraph() {
        controller.setName("ai controller");
        optimizer.setName("ai lsOptimizer");
        optimizer.setCacheSize("pose", 4);
        // connectNodes takes the receiving node and port first, then the emitting ones. The
        // controller is the emitter in the first four calls and the receiver in the fifth, which
        // closes the loop.
        connectNodes(&optimizer, "skeleton", &controller, "skeleton");
        connectNodes(&optimizer, "initpose", &controller, "pose");
        connectNodes(&markerTerm, "marker", &controller, "marker");
        connectNodes(&markerTerm, "camera", &controller, "camera");
        connectNodes(&controller, "optimized pose", &optimizer, "pose");
        optimizer.addOptimizee(&markerTerm);
        optimizer.setMinIterations(50);
        optimizer.setMaxIterations(200);
        optimizer.setConvergence(0.0f);
        controller.setCameras({{0, Camera("cam")}});
    }
};

// The first two joints of makeChain: a turn about y at the origin and one about z 300 mm along x,
// with one dof each.
std::shared_ptr<Skeleton> twoJointChain() {
    auto s = std::make_shared<Skeleton>();
    s->name = "two";
    const int j = opttest::addDofJoint(*s, "j0", -1, 'r', '-', {0, 0, 0}, {0, 1, 0});
    opttest::addDofJoint(*s, "j1", j, 'r', '-', {300, 0, 0}, {0, 0, 1});
    s->finalize();
    return s;
}

// Builds a solvable input from a known answer: the marker targets come from the skeleton posed
// with truth, while the start pose is moved away from it.
multiposeData_t chainPose(const std::shared_ptr<Skeleton>& s, const std::vector<float>& truth, int64_t t) {
    SkeletonState posed(s.get(), truth);
    std::vector<Marker> ms;
    for (int j = 0; j < 2; ++j) {
        Marker m;
        m.type = Marker::MARKER_3D;
        m.joint = j;
        m.offset = {300, 0, 0};
        // The offset is in the joint's own frame. Marker 0 lands where j1 sits and depends on the
        // first angle alone; marker 1 depends on both, so the two together determine the pose.
        m.target = skelmath::transformPoint(posed.joints.globalTransforms[size_t(j)], m.offset);
        m.weight = 100;
        ms.push_back(m);
    }
    multiposeData_t p;
    std::vector<float> start = truth;
    // For the truth {0.4, -0.5} the solver starts at {0.7, -0.2}, far outside the 2e-3 tolerance,
    // so an unsolved start pose cannot pass.
    for (float& v : start) v += 0.3f;
    p.pose = std::make_shared<PoseBuffer>(start, t, 1);
    p.markers3D = std::make_shared<MarkerBuffer>(ms, t);
    return p;
}

} // namespace

TEST(ActorInitializationController, OptimizedPoseThroughARealOptimizer) {
    auto skel = twoJointChain();
    const std::vector<float> truth{0.4f, -0.5f};
    ChainGraph g;
    g.controller.prepareForMultipose({chainPose(skel, truth, 0)});
    g.controller.setSkeleton(skel);
    std::shared_ptr<PoseBuffer> result;
    // The time asked for is the pose's own timestamp, 0, because a pose with another timestamp is
    // refused even when it lies inside the interval.
    const std::string error = g.controller.getOptimizedPose(0, INT64_MAX - 10, result);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->pose.size(), 2u);
    EXPECT_NEAR(result->pose[0], truth[0], 2e-3);
    EXPECT_NEAR(result->pose[1], truth[1], 2e-3);
}

// Each failure must return a text and reset the result pointer, and must not let an exception out
// of getOptimizedPose.
TEST(ActorInitializationController, FailedPullsComeBackAsText) {
    // A producer that answers with the poses it holds, wherever they lie.
    struct Case {
        const char* what;
        std::vector<int64_t> poseTimes;
        int64_t t, w;
        const char* text;
    };
    // The text is the condition that failed. The pose at 3 is inside the interval around 5 but not
    // at 5; 0 and 4 both fall within 5 of 2, which makes two poses where exactly one is required.
    const Case cases[] = {
        {"the pose at another time", {3}, 5, 10, "pose->getTimestamp() == timestamp"},
        {"two poses in the interval", {0, 4}, 2, 5, "poseReceiver.data.size() == 1"},
        {"no pose in the interval", {}, 2, 5, "poseReceiver.data.size() == 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActorInitializationController controller;
        EmitterNode<PoseBuffer> producer("producer");
        producer.setCacheSize("emitter", 4);
        for (int64_t t : c.poseTimes) producer.addBuffer(std::make_shared<PoseBuffer>(std::vector<float>{1}, t, 1));
        connectNodes(&controller, "optimized pose", &producer, "emitter");
        // Starts as a real buffer, so that the check for null below proves the failed call cleared
        // it.
        auto result = std::make_shared<PoseBuffer>(std::vector<float>{1}, 0, 1);
        const std::string error = controller.getOptimizedPose(c.t, c.w, result);
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        EXPECT_FALSE(result);
    }
    {
        SCOPED_TRACE("the optimiser without a start pose in the interval");
        auto skel = twoJointChain();
        ChainGraph g;
        g.controller.prepareForMultipose({chainPose(skel, {0.1f, 0.2f}, 0)});
        g.controller.setSkeleton(skel);
        auto result = std::make_shared<PoseBuffer>(std::vector<float>{1}, 0, 1);
        // The only start pose is at 0, and a request at 1000 with width 10 does not reach it. The
        // failure arises inside the solver's graph, so just a non-empty text is expected here.
        const std::string error = g.controller.getOptimizedPose(1000, 10, result);
        EXPECT_NE(error, "");
        EXPECT_FALSE(result);
    }
}
