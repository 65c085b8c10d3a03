// The export jobs: the remote export follows the slowest archive that knows
// the take, refuses when none does and puts its entry back on a stop; the
// re-export exports its own copy of the shot through the export driver under
// the folder's claim; the download reports that this build has none.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/ExportJobs.h"
#include "common/shot/RemoteArchive.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "postprocessing/ExportThreads.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

using namespace job_test;

namespace {

// An archive whose progress answers follow a script, one per call (the last
// one repeats).
class FakeArchive : public RemoteArchive {
public:
    // The script needs at least one answer, since getTakeProgress indexes up to answers.size() -
    // 1.
    FakeArchive(std::string n, std::vector<float> script) : name(std::move(n)), answers(std::move(script)) {}
    const char* getName() override { return name.c_str(); }
    // Records the call instead of exporting, so that a test can compare what the job passed on.
    // The parameters without names are not recorded.
    void exportTake(uint64_t takeId, int formatCode, int quality, const std::string& video, const std::string& meta,
                    const std::string&, const std::string&, const std::string&, const std::string& label,
                    bool undistort, bool rotateUp, bool, bool) override {
        exported.push_back({takeId, formatCode, quality, video, meta, label, undistort, rotateUp});
    }
    // Steps through the script by the number of calls so far and stays on the last answer. With
    // {0.2, 0.5, 0.5, 1.0} the fourth call gives 1.0, and so does every later one.
    float getTakeProgress(uint64_t takeId) override {
        // Returns before the count, so calls holds only the queries for a take this archive has.
        if (!takes.count(takeId)) return -1.0f; // knows nothing of it
        const size_t k = std::min(calls, answers.size() - 1);
        ++calls;
        // Runs inside the query, on the thread that asks, and after the increment: the callback
        // gets 1 for the first query. A test can act at an exact point of the job's polling this
        // way.
        if (onProgress) onProgress(calls);
        return answers[k];
    }
    void cancelTake(uint64_t takeId) override { cancelled.push_back(takeId); }

    struct Export {
        uint64_t takeId;
        int format, quality;
        std::string video, meta, label;
        bool undistort, rotateUp;
    };
    std::string name;
    std::vector<float> answers;
    size_t calls = 0;
    std::function<void(size_t)> onProgress;
    std::vector<Export> exported;
    std::vector<uint64_t> cancelled;
};

class ExportJobs : public ::testing::Test {
protected:
    // The queue, the archive registry and the settings are shared by the whole process, so each
    // test starts by emptying the first two and setting the export keys it relies on.
    void SetUp() override {
        mw_test::ensureApplication();
        BatchProcessingList::instance().clear();
        clearRemoteArchives();
        setSettingText("recording/exportGlobalPath", "/exports/base");
        setSettingText("recording/exportPattern", "video/cam%02d.zpng");
        setSettingText("recording/exportMetaDataPattern", "meta/%s.txt");
        setSettingText("recording/cameraLabelPattern", "cam%d");
        setSettingBool("recording/undistortOnExport", true);
        setSettingBool("recording/rotateUpOnExport", false);
    }
    void TearDown() override {
        clearRemoteArchives();
        BatchProcessingList::instance().clear();
    }
    // Enters the take before registering the archive, so a job never finds it half set up. With
    // holds false the archive is registered but does not know the take. The returned pointer lets
    // the test read the records after the job has ended.
    std::shared_ptr<FakeArchive> archive(const std::string& name, std::vector<float> script, bool holds) {
        auto a = std::make_shared<FakeArchive>(name, std::move(script));
        if (holds) a->takes[take] = "the take";
        addRemoteArchive(a);
        return a;
    }
    const std::string path = "/data/shots/a";
    const shotid_t id = 0x1300000042ull; // bit 32 set: the take id is the shot id
    const uint64_t take = id;
};

// An id that fits in 32 bits is replaced by a hash of the path, while a larger one is used as it
// is: 42 gives the hash, 0x100000007 stays 0x100000007.
TEST(RemoteTakes, TakeIdsAndFormatCodes) {
    const std::string slashed = "/data/shots/a";
    const uint64_t hashed = murmurHash3(slashed.data(), slashed.size(), 74565u);
    EXPECT_EQ(RemoteExportThread::remoteTakeId(42, "data/shots/a"), hashed) << "a '/' goes in front first";
    EXPECT_EQ(RemoteExportThread::remoteTakeId(42, slashed), hashed);
    EXPECT_EQ(RemoteExportThread::remoteTakeId(0x100000007ull, slashed), 0x100000007ull);

    struct Case {
        const char* pattern;
        int code;
        bool warns;
    } cases[] = {{"a/cam%02d.avi", 1, false}, {"a.raw", 2, false}, {"a/%d.png", 3, false}, {"a/%d.zpng", 4, false},
                 {"a/%d.jpg", 5, false},      {"a.vp8", 7, false}, {"a.mp4", 0, true}};
    for (const Case& c : cases) {
        LogCapture log(LOG_WARNING);
        EXPECT_EQ(RemoteExportThread::videoFormatCode(c.pattern), c.code) << c.pattern;
        // An ending that is not recognized gives code 0 and exactly one warning naming the
        // pattern; the known endings must stay silent.
        EXPECT_EQ(log.count(std::string("unrecognized video format: ") + c.pattern), c.warns ? 1 : 0);
    }
}

// The job's progress is the minimum over the archives that answer. The rounds give min(0.2, 0.8) =
// 0.2, min(0.5, 0.8) = 0.5, min(0.5, 1.0) = 0.5 and min(1.0, 1.0) = 1.0. The third equals the
// second and is not signalled. The -1 of "ignorant" must stay out of the minimum, or the progress
// would be negative throughout.
TEST_F(ExportJobs, RemoteExportFollowsTheSlowestArchiveThatKnowsTheTake) {
    auto slow = archive("slow", {0.2f, 0.5f, 0.5f, 1.0f}, true);
    auto fast = archive("fast", {0.8f, 0.8f, 1.0f}, true);
    auto ignorant = archive("ignorant", {-1.0f}, true);
    auto other = archive("other", {0.0f}, false);
    BatchProcessingList::instance().add(id, path, BatchProcessingList::QUEST_EXPORT, 1, false);
    RemoteExportThread job(path, id);
    std::vector<float> seen;
    // The direct connection runs the lambda in the thread that emits. A queued one would need an
    // event loop here, and seen would still be empty after wait().
    QObject::connect(&job, &BatchTask::updateProgressSignal, &job, [&] { seen.push_back(job.progress); },
                     Qt::DirectConnection);
    job.start();
    ASSERT_TRUE(job.wait());
    EXPECT_EQ(seen, (std::vector<float>{0.2f, 0.5f, 1.0f})) << "unchanged progress emits nothing";
    EXPECT_EQ(job.getState(), BatchTask::Finished);
    EXPECT_EQ(entryStatus(id), BatchProcessingList::STATUS_FINISHED);
    // "ignorant" is in this list because it holds the take and so gets the export, although it
    // later answers -1 for the progress.
    for (const auto& a : {slow, fast, ignorant}) {
        ASSERT_EQ(a->exported.size(), 1u) << a->name;
        const FakeArchive::Export& e = a->exported[0];
        EXPECT_EQ(e.takeId, take);
        EXPECT_EQ(e.format, 4);
        EXPECT_EQ(e.quality, 80);
        // The base folder and the pattern are joined with a '/', and the %02d passes through
        // unfilled, so filling in the camera number is left to the archive.
        EXPECT_EQ(e.video, "/exports/base/video/cam%02d.zpng");
        EXPECT_EQ(e.meta, "/exports/base/meta/%s.txt");
        EXPECT_EQ(e.label, "cam%d");
        EXPECT_TRUE(e.undistort);
        EXPECT_FALSE(e.rotateUp);
        EXPECT_TRUE(a->cancelled.empty());
    }
    EXPECT_TRUE(other->exported.empty()) << "an archive without the take is not asked";
}

// Covers both ways to have no archive for the take: an empty registry, and a registry whose one
// archive does not hold it. The archive made here is already registered, so the first round clears
// it away and the second adds it again.
TEST_F(ExportJobs, RemoteExportWithoutAnArchiveHoldingTheTakeFails) {
    auto other = archive("other", {0.0f}, false);
    for (bool withArchive : {false, true}) {
        SCOPED_TRACE(withArchive);
        if (!withArchive) clearRemoteArchives();
        else addRemoteArchive(other);
        BatchProcessingList::instance().clear();
        BatchProcessingList::instance().add(id, path, BatchProcessingList::QUEST_EXPORT, 1, false);
        RemoteExportThread job(path, id);
        job.start();
        ASSERT_TRUE(job.wait());
        std::string message;
        EXPECT_EQ(entryStatus(id, &message), BatchProcessingList::STATUS_FAILED);
        // The take id appears in hexadecimal, here 1300000042.
        EXPECT_EQ(message, formatString("no remote archive holds take %zx", size_t(take)));
        // The failure is kept in the queue entry only; the job's own state is Finished, not
        // Stopped.
        EXPECT_EQ(job.getState(), BatchTask::Finished) << "the queue goes on";
    }
}

// Neither script reaches 1.0, so nothing but the stop can end this job.
TEST_F(ExportJobs, AStoppedRemoteExportCancelsTheTakeAndPutsTheEntryBack) {
    auto a = archive("a", {0.3f}, true);
    auto b = archive("b", {0.4f}, true);
    BatchProcessingList::instance().add(id, path, BatchProcessingList::QUEST_EXPORT, 1, false);
    RemoteExportThread job(path, id);
    // Asked on the second round: the job sees it at the start of the next.
    a->onProgress = [&job](size_t call) {
        if (call == 2) job.requestStop();
    };
    job.start();
    ASSERT_TRUE(job.wait());
    // Unlike a failure, a stop shows in the job's state, and the entry returns to Waiting so that
    // it can be run again.
    EXPECT_EQ(job.getState(), BatchTask::Stopped);
    EXPECT_EQ(entryStatus(id), BatchProcessingList::STATUS_WAITING);
    // Both archives were given the export, so both must be told to cancel it, and only once each.
    EXPECT_EQ(a->cancelled, std::vector<uint64_t>{take});
    EXPECT_EQ(b->cancelled, std::vector<uint64_t>{take});
    // The stop came during the second query of this archive; a third would mean that the job had
    // started another round without looking for the stop.
    EXPECT_EQ(a->calls, 2u);
}

// The same text must reach the queue entry and the log, the latter once, and the job must end
// Finished so that the entries behind it still run.
TEST_F(ExportJobs, DownloadReportsThatThereIsNoneAndLetsTheQueueGoOn) {
    BatchProcessingList::instance().add(id, path, BatchProcessingList::QUEST_DOWNLOAD, 1, false);
    LogCapture log(LOG_WARNING);
    ExportToLocalThread job(path, id);
    job.start();
    ASSERT_TRUE(job.wait());
    const char* text = "Download: not compiled with remote archive support! (WITH_REMOTE_CAMERA)";
    std::string message;
    EXPECT_EQ(entryStatus(id, &message), BatchProcessingList::STATUS_FAILED);
    EXPECT_EQ(message, text);
    EXPECT_EQ(log.count(text), 1);
    EXPECT_EQ(job.getState(), BatchTask::Finished);
}

// First the export driver is replaced by a recorder, to check what the job passes on, how it waits
// for the folder and how it reports the driver's answer. Then the program's own driver runs on the
// same shot and the file it writes is checked.
TEST_F(ExportJobs, ReExportExportsItsOwnCopyThroughTheDriverUnderTheFoldersClaim) {
    GeneratedShot walk([] {
        TrackingShotOptions o;
        o.frames = 4;
        o.cameras = 1;
        o.width = 160;
        o.height = 90;
        return o;
    }());
    ASSERT_TRUE(walk.ok) << walk.error;
    const shotid_t shotId = normalizeShotPath(walk.path());
    struct Call {
        std::string shotDirectory, directory;
        bool withActors;
        size_t actors;
    };
    std::vector<Call> calls;
    bool answer = true;
    // The driver is one replaceable function for the whole process. The recorder refers to local
    // variables of this test, so the saved driver has to be back in place before they go.
    const ExportDriver saved = exportDriver();
    exportDriver() = [&](Shot& shot, bool withActors, const std::string& directory, const std::string&) {
        // Copies plain values out of the shot, because the job opened it for itself and it need
        // not outlive the call.
        calls.push_back({shot.directory, directory, withActors, shot.skeletons.size()});
        return answer;
    };
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        answer = succeeds;
        calls.clear();
        BatchProcessingList::instance().clear();
        BatchProcessingList::instance().add(shotId, walk.path(), BatchProcessingList::QUEST_REEXPORT, 1, false);
        ReExportThread job(walk.path(), shotId);
        // Taken before the job starts, so the job is sure to find the folder claimed. It is held
        // through a pointer so that it can be given up in the middle of the round.
        std::unique_ptr<FolderClaim> held(new FolderClaim(walk.path()));
        job.start();
        // The job waits for the folder another export holds.
        while (exportsWaitingForFolder() == 0) QThread::yieldCurrentThread();
        // The job is still waiting for the folder here, so it cannot have called the driver, and
        // nothing writes to calls while it is read.
        EXPECT_TRUE(calls.empty());
        // Must come before wait(): the job cannot go on while the claim is held, and the test
        // would hang.
        held.reset();
        ASSERT_TRUE(job.wait());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].directory, walk.path());
        EXPECT_TRUE(calls[0].withActors);
        EXPECT_EQ(calls[0].actors, 1u) << "the job's own copy, opened from the folder";
        std::string message;
        // The driver's false is the only thing that differs between the rounds, and it alone turns
        // Finished into Failed.
        EXPECT_EQ(entryStatus(shotId, &message),
                  succeeds ? BatchProcessingList::STATUS_FINISHED : BatchProcessingList::STATUS_FAILED);
        if (!succeeds) { EXPECT_EQ(message, "Could not export " + walk.path()); }
    }
    exportDriver() = saved;

    // With the program's driver: the enabled format is written into the shot.
    for (const char* key : {"recording/writeFBX", "recording/writeMVNX", "recording/writeC3D",
                            "recording/writePluginGait", "recording/writeOccupancy", "recording/writeChart",
                            "recording/writeFaceCSV", "recording/writeNuvaAngles"})
        setSettingBool(key, false);
    // With this the only format left on, the folder should gain a single motion file.
    setSettingBool("recording/writeBVH", true);
    BatchProcessingList::instance().clear();
    BatchProcessingList::instance().add(shotId, walk.path(), BatchProcessingList::QUEST_REEXPORT, 1, false);
    {
        ReExportThread job(walk.path(), shotId);
        job.start();
        ASSERT_TRUE(job.wait());
    }
    std::string message;
    EXPECT_EQ(entryStatus(shotId, &message), BatchProcessingList::STATUS_FINISHED) << message;
    std::vector<std::string> bvh;
    // snapshot gives relative names with file contents, so what is collected here is the text of
    // the files ending in ".bvh". The size check keeps the subtraction of 4 from wrapping on
    // shorter names.
    for (const auto& kv : snapshot(walk.path()))
        if (kv.first.size() > 4 && kv.first.compare(kv.first.size() - 4, 4, ".bvh") == 0) bvh.push_back(kv.second);
    ASSERT_EQ(bvh.size(), 1u);
    EXPECT_EQ(bvh[0].compare(0, 9, "HIERARCHY"), 0);
    // The frame count must match the four frames the shot was generated with.
    EXPECT_NE(bvh[0].find("\nFrames: 4"), std::string::npos);
    setSettingBool("recording/writeBVH", false);
    setSettingBool("recording/writeFBX", true);
}

} // namespace
