// The rescaling job's choices (candidate frames, how many snaps are kept and
// selected) and its ends on a generated walk: without an initial-pose
// provider no frame snaps, so the job fails its entry and writes nothing but
// the backups; with the test provider on a walk whose person has legs 1.1
// times the actor's, the job ends Finished, the actor written with the
// person's legs and the shot flagged "rescaled"; a stop request reaches the
// scaling's cancel flag.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "opt/actorinit/ActorInitialization.h"
#include "postprocessing/RescalingThread.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

using namespace job_test;

TEST(RescalingChoices, CandidateStepsAndKeptSnaps) {
    struct StepCase {
        int num, den, step;
    } steps[] = {{60, 1, 12}, {25, 1, 5}, {30000, 1001, 5}, {4, 1, 1}, {25, 0, 1}};
    for (const StepCase& c : steps)
        EXPECT_EQ(RescalingThread::candidateStep(c.num, c.den), c.step) << c.num << "/" << c.den;

    struct KeepCase {
        int snapped, poses, kept, selected;
    } keeps[] = {{10, 4, 5, 4}, {3, 4, 3, 3}, {0, 4, 0, 0}, {51, 4, 25, 4}, {8, 8, 8, 8}};
    for (const KeepCase& c : keeps) {
        int kept = -1, selected = -1;
        RescalingThread::keptAndSelected(c.snapped, c.poses, kept, selected);
        EXPECT_EQ(kept, c.kept) << c.snapped << " snaps, " << c.poses << " poses";
        EXPECT_EQ(selected, c.selected) << c.snapped << " snaps, " << c.poses << " poses";
    }
}

namespace {

class RescaleJob : public ::testing::Test {
protected:
    void SetUp() override { generate(1.0f); }
    // The walk, its person's legs legScale times the actor's, queued for rescaling.
    void generate(float legScale) {
        mw_test::ensureApplication();
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
        TrackingShotOptions o;
        o.frames = 12;
        o.cameras = 2;
        o.width = 320;
        o.height = 180;
        o.legScale = legScale;
        walk.reset();
        walk = std::make_unique<GeneratedShot>(o);
        ASSERT_TRUE(walk->ok) << walk->error;
        id = normalizeShotPath(walk->path());
        BatchProcessingList::instance().add(id, walk->path(), BatchProcessingList::QUEST_RESCALE, 1, false);
    }
    void TearDown() override {
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
    }
    std::unique_ptr<GeneratedShot> walk;
    shotid_t id = 0;
};

// The test pose provider, standing in for the body-part detector: the
// walk's true pose of the snapped images' frame, the person's shape with it,
// carried by dof name onto the snap skeleton.
InitialPoseProvider truthProvider(std::shared_ptr<Skeleton> walkSkeleton, TrackingShotTruth truth,
                                  std::shared_ptr<std::atomic<int>> calls) {
    return [walkSkeleton, truth, calls](const std::shared_ptr<Skeleton>& snap, const snapParams_t&,
                                        const std::vector<multiposeData_t>& poses, int64_t t, int64_t w,
                                        int&) -> std::shared_ptr<PoseBuffer> {
        ++*calls;
        const double rate = double(truth.frameRate.num) / double(truth.frameRate.den);
        const long frame = std::lround(double(t) * 1e-6 * rate);
        if (frame < 0 || size_t(frame) >= truth.poses.size()) return nullptr;
        const std::vector<float>& pose = truth.poses[size_t(frame)];
        std::vector<float> values = poses.at(0).pose->pose;
        for (size_t d = 0; d < snap->dofs.size() && d < values.size(); ++d) {
            const int k = walkSkeleton->getDofIndex(snap->dofs[d].name);
            if (k >= 0 && size_t(k) < pose.size()) values[d] = pose[size_t(k)];
        }
        return std::make_shared<PoseBuffer>(values, t, w);
    };
}

TEST_F(RescaleJob, WithoutAnInitialPoseProviderNoFrameSnapsAndTheEntryFails) {
    const auto before = snapshot(walk->path());
    RescalingThread job(trackingParameters(), walk->path(), id, {0, 0, 0, 2000}, 3.4028235e38f, 4, -1);
    LogCapture log(LOG_WARNING);
    job.start();
    ASSERT_TRUE(job.wait());
    std::string message;
    EXPECT_EQ(entryStatus(id, &message), BatchProcessingList::STATUS_FAILED);
    EXPECT_EQ(message, "Failed to snap in all frames");
    EXPECT_EQ(job.getState(), BatchTask::Finished);
    EXPECT_EQ(log.count("Rescaling " + walk->path() + ": Failed to snap in all frames"), 1);
    for (const std::string& f : changedFiles(before, snapshot(walk->path())))
        EXPECT_NE(f.find("_original."), std::string::npos) << f << " changed; only backups may be new";
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(walk->path() + "/meta.txt", meta));
    EXPECT_EQ(meta.count("Processed"), 0u);
}

TEST_F(RescaleJob, AStopRequestAlsoCancelsTheScaling) {
    RescalingThread job(trackingParameters(), walk->path(), id, {0, 0, 0, 2000}, 3.4028235e38f, 4, -1);
    job.requestStop();
    EXPECT_EQ(job.scalingCancel.load(), 1) << "a stop also cancels a running scaling";
    EXPECT_EQ(job.getState(), BatchTask::Stopped) << "a job not started stays Stopped";
}

TEST_F(RescaleJob, WithTheTestProviderTheActorGetsTheLongerLegsOfThePerson) {
    generate(1.1f);
    // The shot as the pipeline streams it: the same directory under the same id.
    Shot view;
    ASSERT_TRUE(view.metaData(walk->path(), id, false, false));
    ASSERT_EQ(view.actorIds().size(), 1u);
    const int actorId = view.actorIds()[0];
    const std::shared_ptr<Skeleton> walkSkeleton = view.getSkeletonShared(actorId);
    const std::string name = walkSkeleton->name;
    // The person's legs, as rendered; the actor's are 10% shorter.
    const std::map<std::string, double> rendered = skeltest::legBones(*walkSkeleton, walk->truth.poses[0]);
    ASSERT_EQ(rendered.size(), 4u);
    {
        const std::map<std::string, double> actor =
            skeltest::legBones(*walkSkeleton, view.getActor(actorId).fixedPose);
        for (const auto& bone : rendered) EXPECT_NEAR(bone.second / actor.at(bone.first), 1.1, 1e-3) << bone.first;
    }
    PipelineOnShot pipeline;
    pipeline.install(view, actorId, quickOptions());

    auto calls = std::make_shared<std::atomic<int>>(0);
    {
        RescalingThread job(trackingParameters(), walk->path(), id, {0, 0, 0, 2000}, FLT_MAX, 4, -1);
        job.actorInitialization->setInitialPoseProvider(truthProvider(walkSkeleton, walk->truth, calls));
        job.start();
        ASSERT_TRUE(job.wait());
        std::string message;
        EXPECT_EQ(entryStatus(id, &message), BatchProcessingList::STATUS_FINISHED) << message;
        EXPECT_EQ(job.getState(), BatchTask::Finished);
    }
    EXPECT_GT(calls->load(), 0);
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(walk->path() + "/meta.txt", meta));
    EXPECT_EQ(meta["Processed"], "rescaled");

    // Opened afresh: the actor's legs in its stored poses are the person's
    // (they were 10% shorter before the job).
    ShotMetaDataRegistry::instance().clear();
    ShotMetaDataRegistry::instance().readFile(id, walk->path() + "/meta.txt");
    Shot reopened;
    ASSERT_TRUE(reopened.metaData(walk->path(), id, false, false));
    int rescaled = -1;
    for (auto& e : reopened.skeletons)
        if (e.second.meta["Name"] == name) rescaled = e.first;
    ASSERT_NE(rescaled, -1);
    DataTrack* track = reopened.getSkeletonData(rescaled);
    ASSERT_NE(track, nullptr);
    auto poses = track->getBuffer(track->findTrack("poses"));
    ASSERT_TRUE(poses);
    const std::shared_ptr<Skeleton> skel = reopened.getSkeletonShared(rescaled);
    for (int f : {1, 6, 11}) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        auto pose = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(f));
        ASSERT_TRUE(pose);
        const std::map<std::string, double> got = skeltest::legBones(*skel, pose->getPose());
        ASSERT_EQ(got.size(), rendered.size());
        for (const auto& bone : rendered)
            EXPECT_NEAR(got.at(bone.first) / bone.second, 1.0, 0.03) << bone.first;
    }
}

} // namespace
