// The rescaling job's choices (candidate frames, how many snaps are kept and
// selected) and its ends on a generated walk: without an initial-pose
// provider no frame snaps, so the job fails its entry and writes nothing but
// the backups; a stop request reaches the scaling's cancel flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "JobTestSupport.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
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
    void SetUp() override {
        mw_test::ensureApplication();
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
        TrackingShotOptions o;
        o.frames = 12;
        o.cameras = 2;
        o.width = 320;
        o.height = 180;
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

} // namespace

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
