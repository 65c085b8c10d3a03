// The retracking job on a generated walk whose stored poses are noisy: the
// new motion lies near the truth, the old one is kept as the actor's
// "_original" backup (and merged into the actor by the next retrack), the
// shot is marked "retracked"; a stop leaves every file as it was; the frame
// loop's segments; the failures of the job as entry messages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "postprocessing/RetrackingThread.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

using namespace job_test;

namespace {

// Sets both the length of the generated walk and the number of rows posesOf() reads, so the loops
// can index stored and true poses with the same frame number.
const int FRAMES = 12;

// The noise has to leave the stored poses more than 25 mm from the truth on average, because the
// first test checks that before its result counts as an improvement.
TrackingShotOptions noisyWalk() {
    TrackingShotOptions o;
    o.frames = FRAMES;
    o.poseNoiseRadians = 0.06f;
    o.poseNoiseMillimetres = 30.0f;
    return o;
}

// Returns one row per frame, with an empty row where the frame holds no PoseBuffer, so row numbers
// stay frame numbers. Without skeleton data or a "poses" track the result has no rows at all, and
// callers must not index it then.
std::vector<std::vector<float>> posesOf(Shot& shot, int actorId) {
    std::vector<std::vector<float>> out;
    DataTrack* track = shot.getSkeletonData(actorId);
    const int index = track ? track->findTrack("poses") : -1;
    std::shared_ptr<DataBuffer> poses = index >= 0 ? track->getBuffer(index) : nullptr;
    for (int f = 0; poses && f < FRAMES; ++f) {
        auto p = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(f));
        out.push_back(p ? p->getPose() : std::vector<float>());
    }
    return out;
}

// Matches part anywhere in the file name, not just at its end: "_original" finds both
// "X_original.motion" and "X_original.skel". The names come out sorted, as the map holds them.
std::vector<std::string> named(const std::map<std::string, std::string>& files, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& kv : files)
        if (kv.first.find(part) != std::string::npos) out.push_back(kv.first);
    return out;
}

// Each test gets its own generated shot, one queue entry for it and an open view. A fatal failure
// in SetUp(), also one inside openView(), keeps googletest from running the test body, so tests
// can rely on walk, view and actorId.
class RetrackingJob : public ::testing::Test {
protected:
    void SetUp() override {
        mw_test::ensureApplication();
        // The list and the registry are process-wide, so entries of an earlier test would
        // otherwise still be there.
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
        walk = std::make_unique<GeneratedShot>(noisyWalk());
        ASSERT_TRUE(walk->ok) << walk->error;
        id = normalizeShotPath(walk->path());
        // The entry has to exist under the same id the job is given, since the tests read the
        // job's outcome from it through entryStatus().
        BatchProcessingList::instance().add(id, walk->path(), BatchProcessingList::QUEST_RETRACK, 1, false);
        openView();
    }
    // Runs even when SetUp() failed halfway; resetting a pointer that was never filled does
    // nothing.
    void TearDown() override {
        pipeline.reset();
        view.reset();
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
    }
    // The shot the pipeline streams from: the same directory under the same id.
    void openView() {
        view = std::make_unique<Shot>();
        ASSERT_TRUE(view->metaData(walk->path(), id, false, false));
        const std::vector<int> ids = view->actorIds();
        ASSERT_EQ(ids.size(), 1u);
        actorId = ids[0];
    }
    // Has to come before job.start() in tests that reach the tracking pass. It needs the view and
    // actorId that openView() filled in.
    void install(const trackinggraph::PipelineOptions& o) {
        pipeline = std::make_unique<PipelineOnShot>();
        pipeline->install(*view, actorId, o);
    }
    // Runs a job to its end.
    void runJob(RetrackingThread& job) {
        // A failed ASSERT leaves only this helper, not the calling test, so the checks after
        // runJob() still run and report as well.
        job.start();
        ASSERT_TRUE(job.wait());
    }

    std::unique_ptr<GeneratedShot> walk;
    shotid_t id = 0;
    std::unique_ptr<Shot> view;
    // Valid for view. After reopening the shot, the first test looks the actors up by name instead
    // of reusing this id.
    int actorId = 0;
    std::unique_ptr<PipelineOnShot> pipeline;
};

TEST_F(RetrackingJob, TracksTheNoisyWalkNearTheTruthAndKeepsTheOldMotionAsBackup) {
    const auto before = snapshot(walk->path());
    // Read before the job runs, while the files still hold the noisy motion. The end of the test
    // compares these rows with the backup's.
    const auto noisy = posesOf(*view, actorId);
    const std::shared_ptr<Skeleton> skeleton = view->getSkeletonShared(actorId);
    const std::string name = skeleton->name;
    double noisyError = 0;
    for (int f = 0; f < FRAMES; ++f)
        noisyError += trackinggraph::meanBodyJointError(skeleton, noisy[size_t(f)], walk->truth.poses[size_t(f)]);
    noisyError /= FRAMES;

    // Default options here, while the other tests use quickOptions(): this is the test that
    // measures how close the result comes to the truth.
    install(trackinggraph::PipelineOptions());
    {
        // The job lives in its own block, so it is destroyed before the files are compared and the
        // shot is opened again.
        RetrackingThread job(trackingParameters(), walk->path(), id, 0);
        runJob(job);
        std::string message;
        EXPECT_EQ(entryStatus(id, &message), BatchProcessingList::STATUS_FINISHED) << message;
        EXPECT_EQ(job.getState(), BatchTask::Finished);
    }
    const auto after = snapshot(walk->path());
    // The backup holds the motion the actor had, byte for byte.
    const std::vector<std::string> backups = named(after, "_original");
    ASSERT_FALSE(backups.empty());
    // One actor, one motion file: its backup is named after the actor.
    std::vector<std::string> motions;
    // Searches the files from before the job, so the new backup is not counted. The size check
    // comes first because size() - 7 would wrap around for shorter names and compare() would
    // throw. For "a.motion", 8 characters long, the comparison starts at index 1.
    for (const auto& kv : before)
        if (kv.first.size() > 7 && kv.first.compare(kv.first.size() - 7, 7, ".motion") == 0) motions.push_back(kv.first);
    ASSERT_EQ(motions.size(), 1u);
    const std::string backup = name + "_original.motion";
    ASSERT_TRUE(after.count(backup)) << backup;
    EXPECT_EQ(after.at(backup), before.at(motions[0])) << backup << " is not the old motion";
    EXPECT_NE(after.at(motions[0]), before.at(motions[0])) << motions[0] << " was not rewritten";

    // The file on disk has been rewritten by now, so the old keys are parsed from the text kept in
    // the snapshot.
    std::map<std::string, std::string> metaBefore, meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(walk->path() + "/meta.txt", meta));
    {
        std::map<std::string, std::string> m;
        std::istringstream in(before.at("meta.txt"));
        std::string line;
        // Splits at the first tab, so further tabs stay in the value: "A", tab, "B", tab, "C"
        // gives key "A" and the rest as its value. Lines without a tab are skipped.
        while (std::getline(in, line))
            if (line.find('\t') != std::string::npos) m[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
        metaBefore = m;
    }
    EXPECT_EQ(meta["Processed"], "retracked");
    // Compares keys only; a key whose value changed still passes.
    for (const auto& kv : metaBefore) EXPECT_TRUE(meta.count(kv.first)) << kv.first << ": the file's other keys stay";

    // Opened afresh (as the shot list does: its metadata first): X with the
    // new motion, X_original with the old one.
    view.reset();
    pipeline.reset();
    ShotMetaDataRegistry::instance().clear();
    ShotMetaDataRegistry::instance().readFile(id, walk->path() + "/meta.txt");
    Shot reopened;
    ASSERT_TRUE(reopened.metaData(walk->path(), id, false, false));
    // -1 means not found. The two actors differ in name only by the "_original" suffix, so the
    // names are compared whole; a substring search for the plain name would match both.
    int retracked = -1, original = -1;
    for (auto& e : reopened.skeletons) {
        if (e.second.meta["Name"] == name) retracked = e.first;
        if (e.second.meta["Name"] == name + "_original") original = e.first;
    }
    ASSERT_NE(retracked, -1);
    ASSERT_NE(original, -1);
    EXPECT_TRUE(reopened.skeletons.at(retracked).replacesOriginal);
    EXPECT_TRUE(reopened.skeletons.at(original).isOriginalCopy);
    const auto tracked = posesOf(reopened, retracked);
    double error = 0;
    for (int f = 0; f < FRAMES; ++f) {
        // Stops here if a frame lost its pose, before the error function gets an empty vector.
        ASSERT_FALSE(tracked[size_t(f)].empty()) << f;
        const double e =
            trackinggraph::meanBodyJointError(skeleton, tracked[size_t(f)], walk->truth.poses[size_t(f)]);
        // Checked per frame because a mean can hide a single bad one: eleven frames at 10 mm and
        // one at 100 mm average 17.5 mm, yet the last one must fail.
        EXPECT_LE(e, 25.0) << "frame " << f;
        error += e;
    }
    std::printf("mean joint error: stored poses %.1f mm, retracked %.1f mm\n", noisyError, error / FRAMES);
    EXPECT_GT(noisyError, 25.0) << "the fixture's noise must be worth removing";
    // Exact equality of the floats, with no tolerance: the old poses must come through the backup
    // unchanged.
    EXPECT_EQ(posesOf(reopened, original), noisy);
}

// The first run creates the backup and the second finds it already there. The backup must then
// serve as the actor's original motion, and must not be overwritten with the result of the first
// run.
TEST_F(RetrackingJob, ASecondRetrackMergesTheBackupAndLeavesItAsItWas) {
    install(job_test::quickOptions());
    {
        RetrackingThread job(trackingParameters(), walk->path(), id, 0);
        runJob(job);
        ASSERT_EQ(entryStatus(id), BatchProcessingList::STATUS_FINISHED);
    }
    const auto first = snapshot(walk->path());
    // The first run left the entry finished, so the shot is queued again under the same id.
    BatchProcessingList::instance().add(id, walk->path(), BatchProcessingList::QUEST_RETRACK, 1, false);
    {
        RetrackingThread job(trackingParameters(), walk->path(), id, 1);
        runJob(job);
        std::string message;
        ASSERT_EQ(entryStatus(id, &message), BatchProcessingList::STATUS_FINISHED) << message;
        ASSERT_TRUE(job.getShot());
        // In the job's shot the backup became the actor's original motion.
        ASSERT_EQ(job.getShot()->skeletons.size(), 1u);
        // The shot holds one skeleton, so the first map element is the actor; its key is the id
        // that originalSkeletons is checked for.
        const auto& a = *job.getShot()->skeletons.begin();
        ASSERT_TRUE(a.second.secondaryData != nullptr);
        EXPECT_GE(a.second.secondaryData->findTrack("poses"), 0) << "the backup's motion";
        EXPECT_TRUE(job.originalSkeletons.count(a.first));
    }
    const auto second = snapshot(walk->path());
    // Goes through the backups of the first run; at() throws if one has disappeared, which fails
    // the test too.
    for (const std::string& f : named(first, "_original"))
        EXPECT_EQ(second.at(f), first.at(f)) << f << " must keep the motion from before the first retrack";
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(walk->path() + "/meta.txt", meta));
    // Each run appends its mark after a semicolon instead of replacing the earlier one.
    EXPECT_EQ(meta["Processed"], "retracked;retracked");
}

TEST_F(RetrackingJob, AStopDuringThePassWritesNothingAndPutsTheEntryBack) {
    install(job_test::quickOptions());
    const auto before = snapshot(walk->path());
    RetrackingThread job(trackingParameters(), walk->path(), id, 0);
    // The two semaphores fix the moment of the stop. The hook signals reached at n = 3 and then
    // blocks on proceed, while the test requests the stop in between. Without this handshake a
    // quick job could finish before the request arrives.
    VellimSemaphore reached{0}, proceed{0};
    pipeline->before = [&](int n) {
        if (n != 3) return;
        reached.signal();
        proceed.wait();
    };
    job.start();
    reached.wait();
    job.requestStop();
    proceed.signal();
    ASSERT_TRUE(job.wait());
    EXPECT_EQ(job.getState(), BatchTask::Stopped);
    // The entry ends neither finished nor failed but waiting, as it would be before a run.
    EXPECT_EQ(entryStatus(id), BatchProcessingList::STATUS_WAITING);
    for (const std::string& f : changedFiles(before, snapshot(walk->path())))
        EXPECT_NE(f.find("_original."), std::string::npos) << f << " changed; only backups may be new";
}

TEST_F(RetrackingJob, FailuresEndTheEntryWithTheirMessage) {
    // A folder where the backup's skeleton file would go: the backup cannot be written.
    const std::string name = view->getSkeletonShared(actorId)->name;
    // A directory occupying that name keeps a file from being created there. It is made before the
    // snapshot, so it does not show up as a change itself.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(walk->path() + "/" + name + "_original.skel")));
    const auto before = snapshot(walk->path());
    install(job_test::quickOptions());
    {
        RetrackingThread job(trackingParameters(), walk->path(), id, 0);
        runJob(job);
        std::string message;
        EXPECT_EQ(entryStatus(id, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_EQ(message, "Creating backup files with original motion failed");
        // The task state says only that the job ran to its end; the failure shows in the entry's
        // status and message.
        EXPECT_EQ(job.getState(), BatchTask::Finished);
    }
    for (const std::string& f : changedFiles(before, snapshot(walk->path())))
        EXPECT_NE(f.find("_original"), std::string::npos) << f << " changed; only the failed backup's leftovers may";

    struct Case {
        const char* what;
        std::string path;
        const char* message;
    } cases[] = {
        {"missing folder", walk->path() + "/gone", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The missing folder gets its own id and entry, so its status is not mixed up with the
        // fixture's entry, which has already failed.
        const shotid_t other = normalizeShotPath(c.path);
        BatchProcessingList::instance().add(other, c.path, BatchProcessingList::QUEST_RETRACK, 1, false);
        RetrackingThread job(trackingParameters(), c.path, other, 0);
        runJob(job);
        std::string message;
        EXPECT_EQ(entryStatus(other, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_EQ(message, "Could not load shot " + c.path);
    }

    // A shot without actors.
    QTemporaryDir empty;
    // With only meta.txt in the folder, loading gets past the "Could not load shot" failure and
    // the job fails at the following check for a skeleton. The folder outlives the job, which is
    // declared after it.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(walk->path() + "/meta.txt"), empty.path() + "/meta.txt"));
    const shotid_t emptyId = normalizeShotPath(empty.path().toStdString());
    BatchProcessingList::instance().add(emptyId, empty.path().toStdString(), BatchProcessingList::QUEST_RETRACK, 1,
                                        false);
    RetrackingThread job(trackingParameters(), empty.path().toStdString(), emptyId, 0);
    runJob(job);
    std::string message;
    EXPECT_EQ(entryStatus(emptyId, &message), BatchProcessingList::STATUS_FAILED);
    EXPECT_EQ(message, "Shot without a skeleton");
}

// Calls segmentsOf() directly on tables of flags, with no shot or job. In the expected results an
// actor's leaving cuts at once while another is still posed, but a stretch without any poses is
// bridged for up to three frames.
TEST(RetrackingSegments, CutWhereTheSetOfPosedActorsChanges) {
    // Builds n flags, true inside the given ranges. Both ends are included, so {0, 99} sets 100
    // frames, and an end must stay below n.
    const auto frames = [](int n, std::initializer_list<std::pair<int, int>> ranges) {
        std::vector<bool> v(size_t(n), false);
        for (const auto& r : ranges)
            for (int f = r.first; f <= r.second; ++f) v[size_t(f)] = true;
        return v;
    };
    using Seg = RetrackingThread::Segment;
    struct Case {
        const char* what;
        // Pairs of an actor id and its flags, one flag per frame telling whether the actor has a
        // pose there.
        std::vector<std::pair<int, std::vector<bool>>> poses;
        int first, last;
        // Each Seg lists its actor ids, first, last and closedAt. closedAt is the frame at which
        // the segment was ended: 100 for [0, 99], where the next one starts, but 149 for [100,
        // 149], which runs to the end of the range.
        std::vector<Seg> expected;
    } cases[] = {
        {"one actor leaves at 100",
         {{1, frames(150, {{0, 99}})}, {2, frames(150, {{0, 149}})}},
         0,
         149,
         {Seg{{1, 2}, 0, 99, 100}, Seg{{2}, 100, 149, 149}}},
        {"a gap of three frames keeps the segment open",
         {{1, frames(20, {{0, 9}, {13, 19}})}},
         0,
         19,
         {Seg{{1}, 0, 19, 19}}},
        {"a gap of four frames closes it",
         {{1, frames(20, {{0, 9}, {14, 19}})}},
         0,
         19,
         // Frame 13 (the fourth without poses) closes [0, 12]; [13, 13] holds
         // no actor; 14 opens the last.
         {Seg{{1}, 0, 12, 13}, Seg{{}, 13, 13, 14}, Seg{{1}, 14, 19, 19}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Seg> got = RetrackingThread::segmentsOf(c.poses, c.first, c.last);
        // Fatal, because the loop below indexes expected with the positions of got.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].actorIds, c.expected[i].actorIds) << i;
            EXPECT_EQ(got[i].first, c.expected[i].first) << i;
            EXPECT_EQ(got[i].last, c.expected[i].last) << i;
            EXPECT_EQ(got[i].closedAt, c.expected[i].closedAt) << i;
        }
    }
}

} // namespace
