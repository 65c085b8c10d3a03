// The replace-skeleton job with the panel's choices (nothing of the
// replacement kept but its name): the actor ends up with the replacement's
// name on its own joints, dofs, colour model and mesh, its motion carried
// over; the character the panel handed over is not changed; the refusals.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "JobTestSupport.h"
#include "support/FaultInjection.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/ShotPaths.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "common/shot/ShotFileSets.h"
#include "platform/fbx/FbxFormat.h"
#include "postprocessing/ReplaceSkeletonThread.h"
#include "postprocessing/RetrackedActors.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

using namespace job_test;

namespace {

TrackingShotOptions tinyWalk() {
    TrackingShotOptions o;
    o.frames = 6;
    o.cameras = 1;
    o.width = 160;
    o.height = 90;
    return o;
}

std::vector<std::vector<float>> poses(Shot& shot, int id) {
    std::vector<std::vector<float>> out;
    DataTrack* t = shot.getSkeletonData(id);
    auto b = t->getBuffer(t->findTrack("poses"));
    for (int f = 0; f < b->size(); ++f) {
        auto p = std::dynamic_pointer_cast<const PoseBuffer>(b->getFrame(b->getFrameOffset() + f));
        out.push_back(p ? p->getPose() : std::vector<float>());
    }
    return out;
}

class ReplaceJob : public ::testing::Test {
protected:
    void SetUp() override {
        mw_test::ensureApplication();
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
    }
    void TearDown() override {
        BatchProcessingList::instance().clear();
        ShotMetaDataRegistry::instance().clear();
    }
    int runJob(ReplaceSkeletonThread& job, shotid_t id, std::string* message) {
        job.start();
        job.wait();
        EXPECT_EQ(job.getState(), BatchTask::Finished);
        return entryStatus(id, message);
    }
};

TEST_F(ReplaceJob, TheActorTakesTheReplacementsNameOnItsOwnJointsColoursAndMesh) {
    GeneratedShot walk(tinyWalk());
    ASSERT_TRUE(walk.ok) << walk.error;
    const shotid_t id = normalizeShotPath(walk.path());
    Shot before;
    ASSERT_TRUE(before.metaData(walk.path(), id, true, false));
    ASSERT_EQ(before.skeletons.size(), 1u);
    const int actorId = before.skeletons.begin()->first;
    ShotActor& actor = before.skeletons.begin()->second;
    // The motion carried over: every frame's own dofs, and in each shared dof
    // (the body's shape) the actor's value.
    std::vector<std::vector<float>> motion = poses(before, actorId);
    ASSERT_EQ(actor.fixedPose.size(), actor.skeleton->dofs.size());
    for (std::vector<float>& pose : motion)
        for (size_t d = 0; d < pose.size() && d < actor.skeleton->dofs.size(); ++d)
            if (actor.skeleton->dofs[d].isShared()) pose[d] = actor.fixedPose[d];
    ASSERT_TRUE(actor.skeleton->getClassifiers());

    // The replacement: the actor's skeleton renamed, its joints moved, another
    // colour model and no marker; its character has no mesh.
    auto skeleton = std::make_shared<Skeleton>(*actor.skeleton);
    skeleton->name = "Replacement";
    for (Joint& j : skeleton->joints) j.offset = Float3{j.offset[0] * 2, j.offset[1] * 2, j.offset[2] * 2};
    skeleton->markers.clear();
    auto colours = std::make_shared<HistogramClassifiers>(2);
    skeleton->setClassifiers(colours);
    auto replacement = std::make_shared<Character>(std::make_shared<MeshBuffer>(), skeleton, "Replacement");
    const std::vector<Joint> givenJoints = skeleton->joints;

    ShotMetaDataRegistry::instance().setValue(id, "Processed", "recut");
    BatchProcessingList::instance().add(id, walk.path(), BatchProcessingList::QUEST_REPLACE, 1, false);
    ReplaceSkeletonThread job(replacement, std::vector<float>(size_t(skeleton->getNumDofs()), 0.0f), walk.path(), id,
                              1.0f, false, false, false);
    LogCapture log(LOG_WARNING);
    std::string message;
    ASSERT_EQ(runJob(job, id, &message), BatchProcessingList::STATUS_FINISHED) << message;
    EXPECT_EQ(log.count("replace skeleton: number of markers doesn't match"), actor.skeleton->markers.empty() ? 0 : 1);

    ASSERT_TRUE(job.getShot());
    EXPECT_EQ(poses(*job.getShot(), actorId), motion) << "in the job's shot";
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(walk.path() + "/meta.txt", meta));
    EXPECT_EQ(meta["Processed"], "recut;replacedSkeleton");

    // The panel's replacement is as it was.
    EXPECT_EQ(replacement->skeleton, skeleton);
    EXPECT_EQ(skeleton->getClassifiers(), colours);
    ASSERT_EQ(skeleton->joints.size(), givenJoints.size());
    for (size_t i = 0; i < givenJoints.size(); ++i) EXPECT_EQ(skeleton->joints[i].offset, givenJoints[i].offset);

    // Read back from the folder.
    ShotMetaDataRegistry::instance().clear();
    Shot after;
    ASSERT_TRUE(after.metaData(walk.path(), id, true, false));
    ASSERT_EQ(after.skeletons.size(), 1u);
    const int newId = after.skeletons.begin()->first;
    const ShotActor& replaced = after.skeletons.begin()->second;
    EXPECT_EQ(replaced.skeleton->name, "Replacement");
    ASSERT_EQ(replaced.skeleton->joints.size(), actor.skeleton->joints.size());
    for (size_t i = 0; i < replaced.skeleton->joints.size(); ++i)
        EXPECT_EQ(replaced.skeleton->joints[i].offset, actor.skeleton->joints[i].offset) << i;
    EXPECT_TRUE(HistogramClassifiers::equals(replaced.skeleton->getClassifiers().get(),
                                             actor.skeleton->getClassifiers().get()));
    ASSERT_TRUE(replaced.character && actor.character);
    ASSERT_TRUE(replaced.character->baseMesh && actor.character->baseMesh);
    EXPECT_EQ(replaced.character->skinningWeights.size(), actor.character->skinningWeights.size());
    EXPECT_EQ(poses(after, newId), motion) << "the motion is carried over dof by dof";
}

TEST_F(ReplaceJob, Refusals) {
    QTemporaryDir empty;
    job_test::GeneratedShot walk(tinyWalk());
    ASSERT_TRUE(walk.ok) << walk.error;
    {
        std::map<std::string, std::string> meta;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(walk.path() + "/meta.txt", meta));
        ASSERT_TRUE(FileSystemDatabase::writeMetaData(empty.path().toStdString(), meta, true));
    }
    auto character = std::make_shared<Character>(std::make_shared<MeshBuffer>(), std::make_shared<Skeleton>(), "R");
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        {"missing folder", walk.path() + "/gone", "Could not load shot " + walk.path() + "/gone"},
        {"no actor", empty.path().toStdString(), "No Skeleton in Shot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const shotid_t id = normalizeShotPath(c.path);
        BatchProcessingList::instance().add(id, c.path, BatchProcessingList::QUEST_REPLACE, 1, false);
        ReplaceSkeletonThread job(character, {}, c.path, id, 1.0f, false, false, false);
        std::string message;
        EXPECT_EQ(runJob(job, id, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_EQ(message, c.message);
    }
}

// A replacement that fails at any of its steps leaves the shot as it found
// it: no new skeleton under the actor's name, no export, no metadata. The
// step fails because a folder stands where its file goes, which stops a
// rename as root too.
TEST_F(ReplaceJob, AFailedStepLeavesEveryFileAsItWas) {
    GeneratedShot walk(tinyWalk());
    ASSERT_TRUE(walk.ok) << walk.error;
    const shotid_t id = normalizeShotPath(walk.path());
    std::shared_ptr<Character> replacement;
    std::string actorBase;
    {
        Shot before;
        ASSERT_TRUE(before.metaData(walk.path(), id, true, false));
        ASSERT_EQ(before.skeletons.size(), 1u);
        const ShotActor& actor = before.skeletons.begin()->second;
        actorBase = QFileInfo(QString::fromStdString(actor.meta.at("Filename"))).completeBaseName().toStdString();
        auto skeleton = std::make_shared<Skeleton>(*actor.skeleton);
        skeleton->name = "Replacement";
        replacement = std::make_shared<Character>(std::make_shared<MeshBuffer>(), skeleton, "Replacement");
    }
    ASSERT_FALSE(actorBase.empty());
    // The export writes the actor's BVH file (the format our own writer makes).
    setSettingBool("recording/writeFBX", false);
    setSettingBool("recording/writeBVH", true);
    struct Restore {
        ~Restore() {
            setSettingBool("recording/writeBVH", false);
            setSettingBool("recording/writeFBX", true);
        }
    } restore;
    struct Case {
        const char* what;
        std::string blocked; // the file a folder takes the place of
        std::string message;
        bool undistorted;      // "recording/exportUndistortedVideos": the export writes the camera's video last
        const char* heldVideo; // the bytes of an undistorted00.avi the shot held before, or none
    } cases[] = {
        {"the export", actorBase + ".bvh", "Could not export " + walk.path(), false, nullptr},
        {"the actor's motion", actorBase + ".motion", "Could not write the actor into " + walk.path(), false, nullptr},
        {"the export, with undistorted videos", actorBase + ".bvh", "Could not export " + walk.path(), true, nullptr},
        {"the export, with undistorted videos over one the shot held", actorBase + ".bvh",
         "Could not export " + walk.path(), true, "an undistorted video of an earlier export"},
    };
    struct Undistorted {
        ~Undistorted() { setSettingBool("recording/exportUndistortedVideos", false); }
    } undistorted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShotMetaDataRegistry::instance().clear();
        BatchProcessingList::instance().clear();
        setSettingBool("recording/exportUndistortedVideos", c.undistorted);
        const std::string heldVideo = walk.path() + "/undistorted00.avi";
        if (c.heldVideo) {
            std::ofstream(heldVideo, std::ios::binary) << c.heldVideo;
        } else {
            std::remove(heldVideo.c_str());
        }
        const QString blocked = QString::fromStdString(walk.path() + "/" + c.blocked);
        const QString aside = blocked + ".aside";
        if (QFileInfo::exists(blocked)) { ASSERT_TRUE(QFile::rename(blocked, aside)); }
        ASSERT_TRUE(QDir().mkpath(blocked + "/in the way"));
        const auto before = snapshot(walk.path());
        // The video export of this job is what the case is about: it must have run.
        LogCapture notes(LOG_NOTE);
        BatchProcessingList::instance().add(id, walk.path(), BatchProcessingList::QUEST_REPLACE, 1, false);
        ReplaceSkeletonThread job(replacement, std::vector<float>(size_t(replacement->skeleton->getNumDofs()), 0.0f),
                                  walk.path(), id, 1.0f, false, false, false);
        std::string message;
        EXPECT_EQ(runJob(job, id, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_EQ(message, c.message);
        const std::vector<std::string> changed = changedFiles(before, snapshot(walk.path()));
        std::string names;
        for (const std::string& n : changed) names += " " + n;
        EXPECT_TRUE(changed.empty()) << "changed:" << names;
        if (c.undistorted) { EXPECT_EQ(notes.count("Undistorted video export took"), 1); }
        EXPECT_EQ(
            QDir(QString::fromStdString(walk.path())).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(",").toStdString(),
            c.blocked)
            << "no staging folder is left";
        ASSERT_TRUE(QDir(blocked).removeRecursively());
        if (QFileInfo::exists(aside)) { ASSERT_TRUE(QFile::rename(aside, blocked)); }
    }
}


class ReplaceRunner : public ReplaceSkeletonThread {
public:
    using ReplaceSkeletonThread::ReplaceSkeletonThread;
    using ReplaceSkeletonThread::run;
};

// A walk with two actors: the walker and a runner made of its files.
struct TwoActorShot {
    GeneratedShot walk{tinyWalk()};
    std::string dir = walk.path();
    shotid_t id = normalizeShotPath(walk.path());
    std::shared_ptr<Character> replacement;
    std::map<std::string, std::string> before;

    void make() {
        ASSERT_TRUE(walk.ok) << walk.error;
        for (const QFileInfo& f : QDir(QString::fromStdString(dir)).entryInfoList({"walker.*"}, QDir::Files)) {
            const QString to = QString::fromStdString(dir) + "/runner." + f.suffix();
            ASSERT_TRUE(QFile::copy(f.filePath(), to));
            if (f.suffix() == "meta") {
                QFile meta(to);
                ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
                QByteArray text = meta.readAll();
                meta.close();
                text.replace("Walker", "Runner");
                ASSERT_TRUE(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_EQ(meta.write(text), text.size());
            }
        }
        {
            // One open settles what an open writes (the actor list).
            ShotMetaDataRegistry::instance().clear();
            Shot shot;
            ASSERT_TRUE(shot.metaData(dir, id, true, false));
            ASSERT_EQ(shot.skeletons.size(), 2u);
            auto skeleton = std::make_shared<Skeleton>(*shot.skeletons.begin()->second.skeleton);
            skeleton->name = "Replacement";
            replacement = std::make_shared<Character>(std::make_shared<MeshBuffer>(), skeleton, "Replacement");
        }
        ShotMetaDataRegistry::instance().clear();
        before = snapshot(dir);
    }
    std::unique_ptr<ReplaceRunner> job() const {
        return std::make_unique<ReplaceRunner>(
            replacement, std::vector<float>(size_t(replacement->skeleton->getNumDofs()), 0.0f), dir, id, 1.0f, false,
            false, false);
    }
    // Runs the job in a child that kills itself where arm's hook says.
    void runKilled(const std::function<void()>& arm) const {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            arm();
            BatchProcessingList::instance().add(id, dir, BatchProcessingList::QUEST_REPLACE, 1, false);
            job()->run();
            ::_exit(3); // the job ended before the chosen step
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    // The next open: the shot is as it was before the job, both actors load
    // with their motion, and no temporary file or folder is left.
    void expectWholeAfterReopen() const {
        ShotMetaDataRegistry::instance().clear();
        Shot reopened;
        ASSERT_TRUE(reopened.metaData(dir, id, true, false));
        EXPECT_EQ(reopened.skeletons.size(), 2u);
        for (auto& entry : reopened.skeletons) {
            const int dofs = entry.second.skeleton ? entry.second.skeleton->getNumDofs() : -1;
            const std::vector<std::vector<float>> motion = poses(reopened, entry.first);
            ASSERT_FALSE(motion.empty()) << actorName(entry.second) << " lost its motion";
            EXPECT_EQ(int(motion.front().size()), dofs) << actorName(entry.second) << ": skeleton and motion differ";
        }
        ShotMetaDataRegistry::instance().clear();
        const std::vector<std::string> changed = changedFiles(before, snapshot(dir));
        std::string names;
        for (const std::string& n : changed) names += " " + n;
        EXPECT_TRUE(changed.empty()) << "neither as before the job:" << names;
        for (const QString& n : QDir(QString::fromStdString(dir))
                                    .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(n.contains(".tmp")) << n.toStdString() << " left";
    }
};

// The points at which to stop an operation of steps steps: kills spread
// evenly over all of them, the first and the last included.
std::vector<int> killPoints(int steps, int kills) {
    std::vector<int> points;
    for (int i = 0; i < kills; ++i) points.push_back(1 + int((long long)(steps - 1) * i / (kills - 1)));
    return points;
}

// The job's journal line for a file it is about to write: the line is on
// disk (synced) before the write, and nothing writes the journal once the
// job ends.
bool journalLine(const orvanti_test::faults::Call& c) {
    const std::string tail = "/written";
    const std::string point = "/" + std::string(RESTORE_POINT_NAME) + ".tmp";
    return c.op == orvanti_test::faults::Sync && c.path.find(point) != std::string::npos &&
           c.path.size() > tail.size() && c.path.compare(c.path.size() - tail.size(), tail.size(), tail) == 0;
}

// A rename out of the restore point's folder: a file put back.
bool putBack(const orvanti_test::faults::Call& c) {
    const size_t arrow = c.path.find(" -> ");
    return c.op == orvanti_test::faults::Rename && arrow != std::string::npos &&
           c.path.find("/" + std::string(RESTORE_POINT_NAME) + ".tmp") < arrow;
}

// Where a failing job stands in a run like the learned one: its restore
// begins with the first removal or putting back after the job's last journal
// line (the job itself removes nothing, it writes through renames).
struct RestoreSteps {
    int lines = 0;     // journal lines of the whole job (learned)
    int seenLines = 0; // synced so far
    int steps = 0;     // file operations of the restore so far
    // Counts c: its place among the restore's file operations, from 1; 0
    // for the job's own.
    int count(const orvanti_test::faults::Call& c) {
        if (journalLine(c)) {
            ++seenLines;
            return 0;
        }
        if (seenLines < lines) return 0;
        if (steps == 0 && c.op != orvanti_test::faults::Unlink && !putBack(c)) return 0;
        return ++steps;
    }
};

// The restore of a job that failed on the shot's folder, learned from a run:
// its journal lines and the restore's file operations.
struct LearnedRestore {
    int lines = 0;
    std::vector<orvanti_test::faults::Call> steps;
};

LearnedRestore restoreOf(const std::vector<orvanti_test::faults::Call>& calls) {
    LearnedRestore learned;
    for (const auto& c : calls) learned.lines += journalLine(c);
    RestoreSteps where;
    where.lines = learned.lines;
    for (const auto& c : calls)
        if (where.count(c)) learned.steps.push_back(c);
    return learned;
}

// A replacement whose export fails is killed while its restore puts the
// shot back, before each of the restore's file operations in turn (each
// removal, each putting back, each sync, the removal of the point): the next
// open finishes the restore, never drops it half-way.
TEST_F(ReplaceJob, KilledWhileAFailedJobRestoresTheShotTheNextOpenFinishesTheRestore) {
    namespace faults = orvanti_test::faults;
    TwoActorShot shot;
    shot.make();
    if (HasFatalFailure()) return;
    // A folder where the runner's FBX file goes fails the export after the
    // walker's files and FBX file were written.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(shot.dir + "/runner.fbx/in the way")));
    shot.before = snapshot(shot.dir);
    LearnedRestore learned;
    {
        faults::Scope scope;
        faults::watch(shot.dir);
        BatchProcessingList::instance().add(shot.id, shot.dir, BatchProcessingList::QUEST_REPLACE, 1, false);
        auto job = shot.job();
        std::string message;
        EXPECT_EQ(runJob(*job, shot.id, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_EQ(message, "Could not export " + shot.dir);
        learned = restoreOf(faults::log());
    }
    // A save leaves the files whose data did not change: the restore puts back
    // only the walker's changed files and removes the new export.
    ASSERT_GT(learned.lines, 0) << "the job keeps no journal";
    int putBacks = 0, removals = 0;
    for (const faults::Call& c : learned.steps) {
        putBacks += putBack(c);
        removals += c.op == faults::Unlink && c.path.find(".tmp") == std::string::npos;
    }
    ASSERT_GE(putBacks, 1) << "the restore puts back the walker's files";
    ASSERT_GE(removals, 1) << "the restore removes the new export";
    shot.expectWholeAfterReopen();

    const int steps = int(learned.steps.size());
    std::vector<int> points = killPoints(steps, 50);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (int k : points) {
        const faults::Call& step = learned.steps[size_t(k - 1)];
        SCOPED_TRACE("killed before restore operation " + std::to_string(k) + " of " + std::to_string(steps) +
                     ": " + step.function + " " + step.path);
        shot.runKilled([k, lines = learned.lines, dir = shot.dir] {
            faults::watch(dir);
            auto where = std::make_shared<RestoreSteps>();
            where->lines = lines;
            faults::beforeEachCall([where, k](const faults::Call& c) {
                if (where->count(c) == k) ::kill(::getpid(), SIGKILL);
            });
        });
        shot.expectWholeAfterReopen();
        if (HasFailure()) break;
    }
}

// A replacement whose export fails on a disk that then refuses the restore's
// every change: the job's message says that the shot could not be put back,
// which file stopped it and why; the next open finishes the restore.
TEST_F(ReplaceJob, AFailedJobWhoseRestoreIsRefusedSaysSoAndTheNextOpenFinishesIt) {
    namespace faults = orvanti_test::faults;
    TwoActorShot shot;
    shot.make();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(shot.dir + "/runner.fbx/in the way")));
    shot.before = snapshot(shot.dir);
    const std::string dir = shot.dir;
    // The restore's first change, learned from a run of the same job.
    LearnedRestore learned;
    {
        faults::Scope scope;
        faults::watch(dir);
        BatchProcessingList::instance().add(shot.id, shot.dir, BatchProcessingList::QUEST_REPLACE, 1, false);
        auto job = shot.job();
        std::string message;
        ASSERT_EQ(runJob(*job, shot.id, &message), BatchProcessingList::STATUS_FAILED);
        learned = restoreOf(faults::log());
    }
    ASSERT_GT(learned.lines, 0) << "the job keeps no journal";
    ASSERT_FALSE(learned.steps.empty()) << "the restore changed nothing";
    shot.expectWholeAfterReopen();
    std::string message;
    {
        faults::Scope scope;
        faults::watch(dir);
        // From the restore's first change on, the disk refuses every one.
        auto where = std::make_shared<RestoreSteps>();
        where->lines = learned.lines;
        faults::beforeEachCall([where](const faults::Call& c) {
            if (where->count(c) == 1) faults::failEvery(ENOSPC);
        });
        BatchProcessingList::instance().add(shot.id, shot.dir, BatchProcessingList::QUEST_REPLACE, 1, false);
        auto job = shot.job();
        EXPECT_EQ(runJob(*job, shot.id, &message), BatchProcessingList::STATUS_FAILED);
        EXPECT_TRUE(faults::fired());
    }
    EXPECT_EQ(message.compare(0, ("Could not export " + shot.dir + "; ").size(), "Could not export " + shot.dir + "; "),
              0)
        << message;
    EXPECT_NE(message.find("could not be put back"), std::string::npos) << message;
    EXPECT_NE(message.find(shot.dir + "/"), std::string::npos) << "the file is named: " << message;
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    EXPECT_NE(message.find("the next open of the shot finishes putting it back"), std::string::npos) << message;
    shot.expectWholeAfterReopen();
}

// A replacement killed while its export writes the FBX files, at points
// spread over both files' file operations (each one's creation, every piece
// written, its sync and its rename): the next open puts the shot back as it
// was before the job.
TEST_F(ReplaceJob, KilledDuringTheExportTheNextOpenPutsTheShotBack) {
    namespace faults = orvanti_test::faults;
    TwoActorShot shot;
    shot.make();
    if (HasFatalFailure()) return;
    const auto isFbx = [](const faults::Call& call) { return call.path.find(".fbx") != std::string::npos; };
    int steps = 0;
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Counted in a child so that the shot keeps its files.
            faults::watch(shot.dir);
            faults::beforeEachCall([&steps, isFbx](const faults::Call& call) { steps += isFbx(call); });
            BatchProcessingList::instance().add(shot.id, shot.dir, BatchProcessingList::QUEST_REPLACE, 1, false);
            shot.job()->run();
            faults::stop();
            std::ofstream(shot.dir + "/../steps." + std::to_string(::getpid())) << steps;
            ::_exit(entryStatus(shot.id) == BatchProcessingList::STATUS_FINISHED ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job did not finish: " << status;
        const std::string count = shot.dir + "/../steps." + std::to_string(child);
        std::ifstream(count) >> steps;
        ::unlink(count.c_str());
    }
    ASSERT_GE(steps, 8) << "two FBX files, each made, written, synced and put in place";
    // The finished job changed the shot; the kills start from it as it was.
    for (const auto& kv : snapshot(shot.dir))
        if (!shot.before.count(kv.first)) {
            ASSERT_TRUE(QFile::remove(QString::fromStdString(shot.dir + "/" + kv.first)));
        }
    for (const auto& kv : shot.before) {
        std::ofstream out(shot.dir + "/" + kv.first, std::ios::binary | std::ios::trunc);
        out << kv.second;
    }
    ASSERT_TRUE(changedFiles(shot.before, snapshot(shot.dir)).empty());

    for (int k : killPoints(steps, 50)) {
        SCOPED_TRACE("killed at export step " + std::to_string(k) + " of " + std::to_string(steps));
        shot.runKilled([k, isFbx, dir = shot.dir] {
            faults::watch(dir);
            faults::beforeEachCall([k, isFbx, n = std::make_shared<int>(0)](const faults::Call& call) {
                if (isFbx(call) && ++*n == k) ::kill(::getpid(), SIGKILL);
            });
        });
        shot.expectWholeAfterReopen();
        if (HasFailure()) break;
    }
}


// A replacement that fails while another copy of the program works on the same
// shot: during the job's export the other process adds a file of its own and
// saves an annotation. The job's restore takes back the actor's files it wrote
// and leaves both of the other process's files as that process wrote them.
TEST_F(ReplaceJob, AFailedJobLeavesWhatAnotherProcessWroteMeanwhile) {
    TwoActorShot s;
    s.make();
    if (HasFatalFailure()) return;
    // The other copy, started now, waits for the job's export.
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(go[1]);
        ::close(done[0]);
        char c = 0;
        if (::read(go[0], &c, 1) != 1) _exit(2);
        {
            std::ofstream notes(s.dir + "/notes.txt", std::ios::binary);
            notes << "the lab's notes\n";
        }
        ShotMetaDataRegistry::instance().clear();
        Shot shot;
        if (!shot.metaData(s.dir, s.id, true, false)) _exit(3);
        shot.addAnnotation(2, "added by another copy", 1, {0, 0, 1});
        if (!shot.writeAnnotations("", -1, -1)) _exit(4);
        c = 'd';
        if (::write(done[1], &c, 1) != 1) _exit(5);
        _exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    const ExportDriver saved = exportDriver();
    std::vector<std::string> changedByTheJob;
    std::map<std::string, std::string> otherCopysMeta; // the folder as the other copy left it
    exportDriver() = [&](Shot&, bool, const std::string&, const std::string&) {
        changedByTheJob = changedFiles(s.before, snapshot(s.dir));
        char c = 'g';
        if (::write(go[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1) return false;
        otherCopysMeta = snapshot(s.dir);
        return false; // the export fails once the other copy has written
    };
    BatchProcessingList::instance().add(s.id, s.dir, BatchProcessingList::QUEST_REPLACE, 1, false);
    std::unique_ptr<ReplaceRunner> job = s.job();
    exportDriver() = saved;
    std::string message;
    EXPECT_EQ(runJob(*job, s.id, &message), BatchProcessingList::STATUS_FAILED);
    EXPECT_EQ(message, "Could not export " + s.dir);
    ::close(go[1]);
    ::close(done[0]);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(changedByTheJob.empty()) << "the job wrote nothing before its export";

    const auto after = snapshot(s.dir);
    // meta.txt is the key edit's: the job's restore leaves it to the keys, so
    // it is as the other copy's open left it (its keys entered there).
    ASSERT_TRUE(otherCopysMeta.count("meta.txt"));
    ASSERT_TRUE(after.count("meta.txt"));
    EXPECT_EQ(after.at("meta.txt"), otherCopysMeta.at("meta.txt")) << "meta.txt is not as the other copy left it";
    ASSERT_TRUE(after.count("notes.txt")) << "the other copy's file was removed";
    EXPECT_EQ(after.at("notes.txt"), "the lab's notes\n");
    ASSERT_TRUE(after.count("annotations.txt"));
    EXPECT_NE(after.at("annotations.txt").find("added by another copy"), std::string::npos)
        << "the other copy's annotation was undone: " << after.at("annotations.txt");
    std::set<std::string> changed;
    for (const std::string& n : changedFiles(s.before, after)) changed.insert(n);
    changed.erase("notes.txt");
    changed.erase("annotations.txt");
    changed.erase("meta.txt"); // compared above
    std::string names;
    for (const std::string& n : changed) names += " " + n;
    EXPECT_TRUE(changed.empty()) << "the job's changes stayed:" << names;
}

} // namespace
