// The recut job on a cut shot made from a generated walk: its videos,
// motion and metadata rebuilt from the original (ffprobe counts the frames,
// ffmpeg's frame hashes match the original's frames of the range); refusals
// that leave every file as it was; an original found beside the cut shot; a
// process killed half-way through the videos keeps the old ones.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "JobTestSupport.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "io/shot/FileSystemDatabase.h"
#include "postprocessing/RecuttingThread.h"
#include "support/FaultInjection.h"
#include "ui/pulse/postprocessing/RecutMoments.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

using namespace job_test;

namespace {

const int FRAMES = 16;
const int CAMERAS = 2;

TrackingShotOptions smallWalk() {
    TrackingShotOptions o;
    o.frames = FRAMES;
    o.cameras = CAMERAS;
    o.width = 320;
    o.height = 180;
    return o;
}

bool haveTools() { return std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0; }

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The decoded frames' hashes, one per frame, from ffmpeg's framemd5 output.
std::vector<std::string> frameHashes(const std::string& file, const std::string& filter) {
    std::istringstream in(run("ffmpeg -v error -i '" + file + "' " + filter + " -f framemd5 - 2>/dev/null"));
    std::vector<std::string> hashes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return hashes;
}

// Adds keys to a meta.txt.
void addMeta(const std::string& dir, const std::map<std::string, std::string>& keys) {
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(dir + "/meta.txt", meta));
    for (const auto& kv : keys) meta[kv.first] = kv.second;
    ASSERT_TRUE(FileSystemDatabase::writeMetaData(dir, meta, true));
}

bool copyTree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files))
        if (!QFile::copy(f.filePath(), to + "/" + f.fileName())) return false;
    return true;
}

class RecutJob : public ::testing::Test {
protected:
    void SetUp() override {
        mw_test::ensureApplication();
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
        walk = std::make_unique<GeneratedShot>(smallWalk());
        ASSERT_TRUE(walk->ok) << walk->error;
        ASSERT_TRUE(parent.isValid());
        original = parent.path().toStdString() + "/take";
        cut = parent.path().toStdString() + "/take_cut";
        ASSERT_TRUE(copyTree(QString::fromStdString(walk->path()), QString::fromStdString(original)));
        ASSERT_TRUE(copyTree(QString::fromStdString(walk->path()), QString::fromStdString(cut)));
        id = normalizeShotPath(cut);
    }
    void TearDown() override {
        orvanti_test::faults::stop();
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
    }
    // Runs a recut of everything on the cut shot to its end.
    int recut(bool videos = true, bool calibration = true, bool motions = true, bool annotations = true,
              std::string* message = nullptr) {
        BatchProcessingList::instance().add(id, cut, BatchProcessingList::QUEST_RECUT, 1, false);
        RecuttingThread job(cut, id, videos, calibration, motions, annotations);
        job.start();
        job.wait();
        EXPECT_EQ(job.getState(), BatchTask::Finished);
        return entryStatus(id, message);
    }

    std::unique_ptr<GeneratedShot> walk;
    QTemporaryDir parent;
    std::string original, cut;
    shotid_t id = 0;
};

class RecutRunner : public RecuttingThread {
public:
    using RecuttingThread::RecuttingThread;
    using RecuttingThread::run;
};

TEST_F(RecutJob, RebuildsTheVideosAndMotionOfTheRangeFromTheOriginal) {
    addMeta(cut, {{"CutFrom", original}, {"CutFrames", "10:12"}, {"Processed", "retracked"}});
    std::string message;
    ASSERT_EQ(recut(true, true, true, true, &message), BatchProcessingList::STATUS_FINISHED) << message;

    if (!haveTools()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe or ffmpeg missing";
    for (int c = 0; c < CAMERAS; ++c) {
        SCOPED_TRACE(c);
        const std::string stream = cut + "/stream0" + std::to_string(c) + ".avi";
        const std::string source = original + "/stream0" + std::to_string(c) + ".avi";
        EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                      "csv=p=0 '" + stream + "'"),
                  "3");
        const std::vector<std::string> got = frameHashes(stream, "");
        const std::vector<std::string> want = frameHashes(source, "-vf \"select='between(n\\,10\\,12)'\" -vsync 0");
        ASSERT_EQ(want.size(), 3u);
        EXPECT_EQ(got, want);
        // The info chunk names the writer (RIFF: four-character code, 32-bit size, text).
        const std::string bytes = snapshot(cut).at("stream0" + std::to_string(c) + ".avi");
        const size_t at = bytes.find("ISFT");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(bytes.substr(at + 8, 23), "Orvanti Viewer 1.0.267v");
    }
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(cut + "/meta.txt", meta));
    EXPECT_EQ(meta["Processed"], "retracked;recut");
    EXPECT_EQ(meta["CutFrom"], original);
    EXPECT_EQ(meta["CutFrames"], "10:12");

    // The motion of the range: the original's frames 10 to 12.
    Shot source, result;
    ASSERT_TRUE(source.metaData(original, normalizeShotPath(original), true, false));
    ASSERT_TRUE(result.metaData(cut, normalizeShotPath(cut), true, false));
    ASSERT_EQ(result.skeletons.size(), 1u);
    const auto track = [](Shot& s) {
        DataTrack* t = s.getSkeletonData(s.skeletons.begin()->first);
        return t->getBuffer(t->findTrack("poses"));
    };
    std::shared_ptr<DataBuffer> got = track(result), want = track(source);
    ASSERT_TRUE(got && want);
    ASSERT_EQ(got->size(), 3);
    for (int k = 0; k < 3; ++k) {
        auto a = std::dynamic_pointer_cast<const PoseBuffer>(got->getFrame(got->getFrameOffset() + k));
        auto b = std::dynamic_pointer_cast<const PoseBuffer>(want->getFrame(10 + k));
        ASSERT_TRUE(a && b) << k;
        EXPECT_EQ(a->getPose(), b->getPose()) << k;
    }
}

TEST_F(RecutJob, RefusalsLeaveEveryFileAsItWas) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> keys;
        std::string message;
    } cases[] = {
        {"no cut keys", {}, "Shot was not cut from another shot"},
        {"unreadable range", {{"CutFrom", original}, {"CutFrames", "ten:12"}},
         "Could not parse frame numbers, this shot was cut from"},
        {"reversed range", {{"CutFrom", original}, {"CutFrames", "12:10"}},
         "The cut range 12:10 ends before it begins"},
        {"range past the original's end", {{"CutFrom", original}, {"CutFrames", "10:40"}},
         "Could not copy frames 10 to 40 of camera 0 into " + cut + "/stream00.avi"},
        {"no original", {{"CutFrom", parent.path().toStdString() + "/gone/elsewhere"}, {"CutFrames", "1:2"}},
         "Could not load original shot " + parent.path().toStdString() + "/gone/elsewhere or " +
             QDir(QString::fromStdString(cut + "/../elsewhere")).absolutePath().toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShotMetaDataRegistry::instance().clear();
        BatchProcessingList::instance().clear();
        addMeta(cut, c.keys);
        const auto before = snapshot(cut);
        std::string message;
        EXPECT_EQ(recut(true, true, true, true, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(changedFiles(before, snapshot(cut)).empty()) << changedFiles(before, snapshot(cut))[0];
    }
}

TEST_F(RecutJob, FindsAnOriginalMovedBesideTheCutShotAndRecordsWhereItIs) {
    addMeta(cut, {{"CutFrom", "/long/gone/take"}, {"CutFrames", "3:4"}});
    std::string message;
    // Nothing but the metadata: the original must still open.
    ASSERT_EQ(recut(false, false, false, false, &message), BatchProcessingList::STATUS_FINISHED) << message;
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(cut + "/meta.txt", meta));
    EXPECT_EQ(meta["CutFrom"], QDir(QString::fromStdString(original)).absolutePath().toStdString());
    EXPECT_EQ(meta["Processed"], "recut");
}

TEST_F(RecutJob, AProcessKilledWhileTheVideosAreCopiedKeepsTheOldOnes) {
    addMeta(cut, {{"CutFrom", original}, {"CutFrames", "2:9"}});
    const auto before = snapshot(cut);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        recut_test::atVideoCopied(cut, 1, [] { ::kill(::getpid(), SIGKILL); });
        RecutRunner job(cut, id, true, true, true, true);
        job.run();
        ::_exit(3); // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto after = snapshot(cut);
    for (int c = 0; c < CAMERAS; ++c) {
        const std::string name = "stream0" + std::to_string(c) + ".avi";
        EXPECT_EQ(after.at(name), before.at(name)) << name;
    }
    // The next recut replaces what the killed one left.
    std::string message;
    ASSERT_EQ(recut(true, false, false, false, &message), BatchProcessingList::STATUS_FINISHED) << message;
    for (const auto& kv : snapshot(cut)) EXPECT_EQ(kv.first.find(".recut"), std::string::npos) << kv.first;
}

// A recut that fails at any of its steps leaves the cut shot as it found it:
// the videos already copied, the calibration and the actor's files already
// written stay unseen, and the entry says what could not be written. The
// step fails because a folder stands where its file goes, which stops a
// rename as root too.
TEST_F(RecutJob, AFailedStepLeavesEveryFileAsItWas) {
    addMeta(cut, {{"CutFrom", original}, {"CutFrames", "2:9"}});
    std::string actorBase;
    for (const QFileInfo& f : QDir(QString::fromStdString(cut)).entryInfoList({"*.skel"}, QDir::Files))
        actorBase = f.completeBaseName().toStdString();
    ASSERT_FALSE(actorBase.empty());
    struct Case {
        const char* what;
        std::string blocked; // the file a folder takes the place of
        std::string message;
    } cases[] = {
        {"the second video's rename", "stream01.avi", "Could not write " + cut + "/stream01.avi"},
        {"the motion write", actorBase + ".motion",
         "Could not write the skeleton and motion of actor " + actorBase + " into " + cut},
        {"the calibration", "camera.calib", "Could not write the calibration and background images into " + cut},
        {"the annotations", "annotations.txt", "Could not write " + cut + "/annotations.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShotMetaDataRegistry::instance().clear();
        BatchProcessingList::instance().clear();
        const QString blocked = QString::fromStdString(cut + "/" + c.blocked);
        QFile::remove(blocked);
        ASSERT_TRUE(QDir().mkpath(blocked + "/in the way"));
        const auto before = snapshot(cut);
        std::string message;
        EXPECT_EQ(recut(true, true, true, true, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_EQ(message, c.message);
        const std::vector<std::string> changed = changedFiles(before, snapshot(cut));
        std::string names;
        for (const std::string& n : changed) names += " " + n;
        EXPECT_TRUE(changed.empty()) << "changed:" << names;
        EXPECT_EQ(QDir(QString::fromStdString(cut)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(",").toStdString(),
                  c.blocked)
            << "no staging folder is left";
        ASSERT_TRUE(QDir(blocked).removeRecursively());
        ASSERT_TRUE(QFile::copy(QString::fromStdString(walk->path() + "/" + c.blocked), blocked));
    }
}

// With the original's first stream gone, its second camera is still the
// shot's second recorded camera: its frames go to stream01, and stream00
// keeps what it had.
TEST_F(RecutJob, ACameraKeepsItsRecordedPlaceWhenAnEarlierStreamIsMissing) {
    addMeta(cut, {{"CutFrom", original}, {"CutFrames", "3:5"}});
    ASSERT_TRUE(QFile::remove(QString::fromStdString(original + "/stream00.avi")));
    const auto before = snapshot(cut);
    std::string message;
    ASSERT_EQ(recut(true, false, false, false, &message), BatchProcessingList::STATUS_FINISHED) << message;
    const auto after = snapshot(cut);
    // (Compared as bools: the bytes of a video are no message.)
    EXPECT_TRUE(after.at("stream00.avi") == before.at("stream00.avi")) << "the first camera has no source";
    EXPECT_FALSE(after.at("stream01.avi") == before.at("stream01.avi")) << "the second camera is recut";
    EXPECT_EQ(after.count("stream02.avi"), 0u);

    if (!haveTools()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg missing";
    const std::vector<std::string> want =
        frameHashes(original + "/stream01.avi", "-vf \"select='between(n\\,3\\,5)'\" -vsync 0");
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(frameHashes(cut + "/stream01.avi", ""), want);
}

// The original is a shot no scan listed (the registry holds nothing of it):
// a run, finished or failed, leaves its meta.txt byte for byte. A star given
// to the cut shot on another thread while the recut runs outlives the recut's
// failure, and a finished recut changes only its own "Processed".
TEST_F(RecutJob, MetaTxtOfTheOriginalAndARatingGivenMeanwhileOutliveTheRun) {
    addMeta(cut, {{"CutFrom", original}, {"CutFrames", "2:9"}, {"Stars", "3"}});
    addMeta(original, {{"Stars", "2"}, {"Time", "2026-01-05 10:00:00"}, {"InPoint", "1"}});
    const auto slurp = [](const std::string& path) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    const std::string originalMeta = slurp(original + "/meta.txt");
    const std::string cutMeta = slurp(cut + "/meta.txt");
    ASSERT_NE(cutMeta.find("Stars\t3\n"), std::string::npos) << cutMeta;

    std::mutex m;
    std::condition_variable cv;
    bool copied = false, rated = false;
    // Held once the first video is copied, until the rating is written; the
    // disk then refuses the recut's next file.
    recut_test::atVideoCopied(cut, 0, [&] {
        std::unique_lock<std::mutex> lock(m);
        copied = true;
        cv.notify_all();
        cv.wait(lock, [&] { return rated; });
        orvanti_test::faults::failAt(1, EIO); // this very call
    });
    BatchProcessingList::instance().add(id, cut, BatchProcessingList::QUEST_RECUT, 1, false);
    {
        RecuttingThread job(cut, id, true, false, false, false);
        job.start();
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return copied; });
        }
        // The shot list's star click, on this thread.
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        registry.setValue(id, "Stars", "5");
        const std::set<std::string> stars{"Stars"};
        EXPECT_TRUE(registry.writeFile(id, cut + "/meta.txt", true, nullptr, &stars));
        {
            std::lock_guard<std::mutex> lock(m);
            rated = true;
        }
        cv.notify_all();
        job.wait();
    }
    orvanti_test::faults::stop();
    EXPECT_EQ(entryStatus(id), BatchProcessingList::STATUS_FAILED);
    std::string rated5 = cutMeta;
    rated5.replace(rated5.find("Stars\t3\n"), 8, "Stars\t5\n");
    EXPECT_EQ(slurp(cut + "/meta.txt"), rated5) << "the failed recut undid the rating";
    EXPECT_EQ(slurp(original + "/meta.txt"), originalMeta) << "the failed run wrote the original's meta.txt";

    ShotMetaDataRegistry::instance().clear();
    std::string message;
    ASSERT_EQ(recut(false, false, true, false, &message), BatchProcessingList::STATUS_FINISHED) << message;
    EXPECT_EQ(slurp(original + "/meta.txt"), originalMeta) << "the finished run wrote the original's meta.txt";
    std::map<std::string, std::string> after;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(cut + "/meta.txt", after));
    EXPECT_EQ(after["Stars"], "5");
    const std::string text = slurp(cut + "/meta.txt");
    const size_t processed = text.find("Processed\t");
    ASSERT_NE(processed, std::string::npos) << text;
    std::string without = text;
    without.erase(processed, text.find('\n', processed) + 1 - processed);
    EXPECT_EQ(without, rated5) << "a line besides \"Processed\" changed";
}

} // namespace
