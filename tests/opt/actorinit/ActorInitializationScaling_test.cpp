// Multi-pose scaling: a figure whose legs are 1.1 and arms 0.95 times the
// model's, seen in four poses by a ring of cameras (OpenCV's projection, not
// ours), is scaled from the unscaled model; the stages, their progress, a
// cancellation and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "ScalingFigure.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/testutil/LogCapture.h"
#include "opt/actorinit/ActorInitialization.h"
#include "opt/actorinit/ActorInitializationController.h"

using namespace scalingfigure;

namespace {

// Watches the log on the scaling's own thread: records the progress when a
// stage starts or debug images are written, and cancels at a chosen stage.
struct StageWatch {
    // Both pointers are borrowed from the test; with progress left null no samples are taken, and
    // with cancel left null no cancellation is written.
    std::atomic<double>* progress = nullptr;
    std::atomic<int>* cancel = nullptr;
    // Compared with a stage count that starts at 1, so the default -1 never cancels.
    int cancelAtStage = -1;
    int stages = 0;
    std::vector<float> samples;
    std::vector<std::string> stageTexts;
};
StageWatch* watch = nullptr;
std::mutex watchMutex;

// The sink is a plain function registered by address, so it reaches the current test's StageWatch
// through the global pointer. The mutex is held for the whole call, so the watch cannot be
// detached in the middle of an update.
void watchSink(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(watchMutex);
    if (!watch) return;
    const bool stage = text.find("multipose params:") != std::string::npos;
    if (stage) {
        ++watch->stages;
        watch->stageTexts.push_back(text);
        // The count is raised first, so 2 matches on the second stage's line. The flag is set from
        // inside the log call, when that stage has announced its parameters but its result is not
        // in yet.
        if (watch->stages == watch->cancelAtStage && watch->cancel) *watch->cancel = 1;
    }
    if ((stage || text.find("ActorInitialization::writeDebugImages!") != std::string::npos) && watch->progress) {
        // Narrowing to float lets the samples be compared exactly with float literals such as
        // 0.4f.
        const float p = float(watch->progress->load());
        // Repeated readings of an unchanged value collapse into one entry, so the list holds the
        // steps of the progress and not the number of log lines.
        if (watch->samples.empty() || watch->samples.back() != p) watch->samples.push_back(p);
    }
}

// Attaches a StageWatch to the log for one scope and puts the log limit back afterwards. The
// StageWatch must outlive it and should be read only after the scope has ended, because reads
// outside the sink take no lock.
struct Watching {
    explicit Watching(StageWatch& w) : saved(maxLogCount.load()) {
        // Every line must reach the sink, however fast the stages log.
        maxLogCount = 1 << 30;
        std::lock_guard<std::mutex> lock(watchMutex);
        watch = &w;
        addLogCallback(&watchSink);
    }
    // The callback goes first, then the pointer under the mutex: a sink call still under way
    // either finishes with a valid watch or finds null and returns.
    ~Watching() {
        removeLogCallback(&watchSink);
        std::lock_guard<std::mutex> lock(watchMutex);
        watch = nullptr;
        maxLogCount = saved;
    }
    int saved;
};

// The process id keeps parallel test processes apart and the counter keeps the directories of one
// process apart; the directory and its content go away with the object.
struct TempDir {
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("actorinit_scaling_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    static int& counter() {
        static int c = 0;
        return c;
    }
    std::filesystem::path path;
};

// The figure's scale dofs are base-2 logarithms: 1.1 becomes about 0.1375, 0.95 about -0.074, and
// 0 leaves a limb at the model's length.
const float LEGS = std::log2(1.1f), ARMS = std::log2(0.95f);

multiposeParameters scalingRequest(bool doScaling, bool doColoring) {
    multiposeParameters p;
    p.doScaling = doScaling;
    p.doColoring = doColoring;
    p.numPoses = 4;
    return p;
}

trackingscene::SceneOptions sceneOptions(int cameras, int width, int height) {
    trackingscene::SceneOptions o;
    o.cameras = cameras;
    o.width = width;
    o.height = height;
    return o;
}

} // namespace

TEST(ActorInitializationScaling, FourPosesScaleLegsAndArmsToThePerson) {
    auto model = makeFigure();
    const auto truths = fourPoses(*model, LEGS, ARMS);
    const auto starts = fourPoses(*model, 0, 0);
    RenderedPoses scene = render(model, truths, starts, sceneOptions(4, 640, 360));

    ActorInitialization ai(500, 300);
    ai.setCamerasAndBackgrounds(scene.cameras, scene.backgrounds);
    TempDir dir;
    debugOutput_t debug{true, dir.path.string()};
    std::atomic<int> cancel{0};
    std::atomic<double> progress{0};
    std::shared_ptr<Skeleton> out;
    StageWatch w;
    w.progress = &progress;
    bool ok = false;
    {
        Watching watching(w);
        ok = ai.doScaling(model, scene.poses, out, scalingRequest(true, true), debug, &cancel, &progress);
    }
    ASSERT_TRUE(ok);
    ASSERT_TRUE(out);

    // Bone lengths in every pose's result, against the person's.
    struct Bone {
        const char *from, *to;
        float truth;
    };
    const Bone bones[] = {
        {"LeftUpLeg", "LeftLeg", THIGH * 1.1f},     {"LeftLeg", "LeftFoot", SHIN * 1.1f},
        {"RightUpLeg", "RightLeg", THIGH * 1.1f},   {"RightLeg", "RightFoot", SHIN * 1.1f},
        {"LeftArm", "LeftForeArm", UPPER_ARM * 0.95f}, {"LeftForeArm", "LeftHand", FOREARM * 0.95f},
        {"RightArm", "RightForeArm", UPPER_ARM * 0.95f}, {"RightForeArm", "RightHand", FOREARM * 0.95f},
    };
    float worst = 0;
    for (size_t k = 0; k < scene.poses.size(); ++k) {
        ASSERT_TRUE(scene.poses[k].pose);
        ASSERT_EQ(scene.poses[k].pose->pose.size(), size_t(out->getNumDofs()));
        EXPECT_EQ(scene.poses[k].pose->getTimestamp(), int64_t(k) * 100000);
        for (const Bone& b : bones) {
            // The scale sits in the pose's dofs, so a length needs both the output skeleton and
            // that pose's values.
            const float length = jointDistance(*out, scene.poses[k].pose->pose, b.from, b.to);
            // An unscaled limb would fail this: the leg ratio would be 1 / 1.1 = 0.909 and the arm
            // ratio 1 / 0.95 = 1.053, both outside 0.97 to 1.03.
            EXPECT_NEAR(length / b.truth, 1.0f, 0.03f) << "pose " << k << " " << b.from << " -> " << b.to;
            worst = std::max(worst, std::fabs(length / b.truth - 1.0f));
        }
    }
    std::printf("largest bone length error: %.2f %%\n", 100.0 * worst);
    // The model started 10 % and 5 % off.
    EXPECT_GT(std::fabs(jointDistance(*model, starts[0], "LeftUpLeg", "LeftLeg") / (THIGH * 1.1f) - 1.0f), 0.08f);

    // Stage 1 with pose and scaling, 2 with the variances, 3 with the head
    // too (several cameras), then the two variance-only stages.
    ASSERT_EQ(w.stageTexts.size(), 5u);
    // The flags are bit sums: 3 = 1 + 2 for pose and scaling, 8 adds the variances and 16 the
    // head, so 27 = 1 + 2 + 8 + 16. The trailing newline ends the number, so a flag cannot match
    // the beginning of a longer one.
    const char* flags[5] = {"optimize flag: 3\n", "optimize flag: 11\n", "optimize flag: 27\n", "optimize flag: 8\n",
                            "optimize flag: 8\n"};
    for (size_t i = 0; i < 5; ++i) EXPECT_NE(w.stageTexts[i].find(flags[i]), std::string::npos) << w.stageTexts[i];
    // Masks 0.1 x 3 / 4, then the stages.
    EXPECT_EQ(w.samples, (std::vector<float>{0.075f, 0.25f, 0.4f, 0.45f, 0.6f}));
    // double(0.6f) is not 0.6, because the float is widened together with its rounding error; the
    // exact comparison needs the same detour.
    EXPECT_EQ(progress.load(), double(0.6f));

    // Coloured, the graph released, the debug pictures written.
    ASSERT_TRUE(out->getClassifiers());
    EXPECT_EQ(ai.mController, nullptr);
    EXPECT_EQ(ai.mOptimizer, nullptr);
    EXPECT_TRUE(ai.mMatteNodes.empty() && ai.mFloorNodes.empty() && ai.mAllNodes.empty());
    // imread returns an empty matrix for a missing as well as for an undecodable file, so one
    // check covers both.
    for (const char* f : {"input3_3.png", "Multipose_Input/pose0_dimage0.png", "Multipose_3/pose3_dimage3.png",
                          "colorMask0.png"})
        EXPECT_FALSE(cv::imread((dir.path / f).string()).empty()) << f;
}

TEST(ActorInitializationScaling, ACancelAfterStageTwoKeepsTheOutput) {
    auto model = makeFigure();
    const auto truths = fourPoses(*model, LEGS, ARMS);
    const auto starts = fourPoses(*model, 0, 0);
    RenderedPoses scene = render(model, {truths[0], truths[1]}, {starts[0], starts[1]}, sceneOptions(2, 320, 180));
    ActorInitialization ai(500, 300);
    ai.setCamerasAndBackgrounds(scene.cameras, scene.backgrounds);

    std::atomic<int> cancel{0};
    std::atomic<double> progress{0};
    // A recognisable object in out: if the pointer is still the same after the call, the cancelled
    // run has not replaced the caller's skeleton.
    auto sentinel = std::make_shared<Skeleton>();
    std::shared_ptr<Skeleton> out = sentinel;
    StageWatch w;
    w.progress = &progress;
    w.cancel = &cancel;
    w.cancelAtStage = 2;
    bool ok = true;
    {
        Watching watching(w);
        ok = ai.doScaling(model, scene.poses, out, scalingRequest(true, true), debugOutput_t(), &cancel, &progress);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(w.stages, 2);
    // Stage 2 ran to its end; its progress was not reported.
    EXPECT_EQ(progress.load(), double(0.25f));
    // The poses carry stage 2's result.
    for (const auto& p : scene.poses) EXPECT_EQ(p.pose->pose.size(), size_t(model->getNumDofs()));
}

TEST(ActorInitializationScaling, StagesByRequestAndCameraCount) {
    auto model = makeFigure();
    const auto truths = fourPoses(*model, LEGS, ARMS);
    const auto starts = fourPoses(*model, 0, 0);
    struct Case {
        const char* what;
        int cameras;
        bool doScaling;
        std::vector<const char*> flags;
    };
    // Without scaling only the pose stage runs, whatever the cameras; with one
    // camera stages 2 and 3 keep to pose and scaling and stages 4 and 5 are left out.
    const Case cases[] = {
        {"no scaling, two cameras", 2, false, {"optimize flag: 1\n"}},
        {"one camera", 1, true, {"optimize flag: 3\n", "optimize flag: 3\n", "optimize flag: 3\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderedPoses scene = render(model, {truths[0], truths[2]}, {starts[0], starts[2]}, sceneOptions(c.cameras, 320, 180));
        ActorInitialization ai(500, 300);
        ai.setCamerasAndBackgrounds(scene.cameras, scene.backgrounds);
        std::atomic<double> progress{0};
        std::shared_ptr<Skeleton> out;
        StageWatch w;
        w.progress = &progress;
        bool ok = false;
        {
            Watching watching(w);
            ok = ai.doScaling(model, scene.poses, out, scalingRequest(c.doScaling, true), debugOutput_t(), nullptr,
                              &progress);
        }
        EXPECT_TRUE(ok);
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->getClassifiers());
        ASSERT_EQ(w.stageTexts.size(), c.flags.size());
        for (size_t i = 0; i < c.flags.size(); ++i)
            EXPECT_NE(w.stageTexts[i].find(c.flags[i]), std::string::npos) << w.stageTexts[i];
        // A single pose stage ends at 0.25, while the three stages of one camera reach the same
        // 0.6 as the five stages of several.
        EXPECT_EQ(progress.load(), c.doScaling ? double(0.6f) : double(0.25f));
        // Without scaling the scale dofs stay where the model had them.
        if (!c.doScaling) {
            // An exact comparison works because the starts hold 0 and flag 1 leaves out the
            // scaling bit.
            for (const auto& p : scene.poses) EXPECT_EQ(p.pose->pose[size_t(dof(*model, "leg_scale"))], 0.0f);
        }
    }
}

TEST(ActorInitializationScaling, RefusesNoCamerasAndNoPoses) {
    auto model = makeFigure();
    const auto starts = fourPoses(*model, 0, 0);
    std::vector<multiposeData_t> poses(1);
    poses[0].pose = std::make_shared<PoseBuffer>(starts[0], 0, 1);
    // The refusal must leave this very buffer in the list, so the pointer is compared and not the
    // values.
    const auto before = poses[0].pose;
    std::shared_ptr<Skeleton> out;
    {
        ActorInitialization ai(500, 300);
        try {
            ai.doScaling(model, poses, out, scalingRequest(true, true), debugOutput_t(), nullptr, nullptr);
            ADD_FAILURE() << "no cameras accepted";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -12345);
            EXPECT_NE(std::string(e.what()).find("(!cameras.empty())"), std::string::npos) << e.what();
        }
        EXPECT_EQ(poses[0].pose, before);
        EXPECT_FALSE(out);
        // The lock was given back.
        EXPECT_TRUE(ai.mLock.tryLock());
        // A successful tryLock has taken the lock, so it has to be released before ai is
        // destroyed.
        ai.mLock.unlock();
    }
    {
        ActorInitialization ai(500, 300);
        // One camera without backgrounds gets past the camera check, so the empty pose list is
        // what is refused.
        ai.setCamerasAndBackgrounds({{0u, Camera("Camera")}}, {});
        std::vector<multiposeData_t> none;
        try {
            ai.doScaling(model, none, out, scalingRequest(true, true), debugOutput_t(), nullptr, nullptr);
            ADD_FAILURE() << "an empty pose list accepted";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -1);
            EXPECT_NE(std::string(e.what()).find("no poses"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(ai.mLock.tryLock());
        ai.mLock.unlock();
    }
}
