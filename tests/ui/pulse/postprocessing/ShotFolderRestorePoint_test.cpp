// The restore point of a job's shot folder: after a restore the folder holds
// exactly the names and bytes it held when the point was taken, whatever the
// job replaced, added, removed or left half-saved; a kept point leaves the
// job's files and nothing of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "JobTestSupport.h"
#include "support/FaultInjection.h"
#include "common/shot/ShotFileSets.h"
#include "core/stream/SafeFileWriter.h"
#include "postprocessing/ShotFolderRestorePoint.h"
#include "io/shot/FileSystemDatabase.h"

using namespace job_test;

namespace {

// Writes text to dir/name as our writers do: a new file renamed over the old.
void save(const std::string& dir, const std::string& name, const std::string& text) {
    SafeFileWriter w;
    ASSERT_TRUE(w.open(dir + "/" + name)) << name;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), w.file()), text.size());
    ASSERT_TRUE(w.commit()) << name;
}

struct Folder {
    QTemporaryDir tmp;
    std::string dir = tmp.path().toStdString();
    Folder() {
        save(dir, "stream00.avi", "old video 0");
        save(dir, "stream01.avi", "old video 1");
        save(dir, "bob.skel", "old skeleton");
        save(dir, "meta.txt", "Name\told\n");
        save(dir, "camera.calib", "old calibration");
        QDir().mkpath(QString::fromStdString(dir + "/kept folder"));
        save(dir + "/kept folder", "inside", "stays");
    }
    // What a job does before it fails: replaces, adds, removes, and leaves
    // the record of an actor set whose renames stopped half-way.
    void change() {
        save(dir, "stream00.avi", "new video 0");
        save(dir, "bob.fbx", "new export");
        ASSERT_EQ(::unlink((dir + "/camera.calib").c_str()), 0);
        StagedFileSet set(dir, "bob");
        ASSERT_TRUE(set.open());
        save(set.stagingBase().substr(0, set.stagingBase().rfind('/')), "bob.motion", "new motion");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir + "/bob.motion")));
        EXPECT_FALSE(set.commit()) << "a folder stands where the motion goes";
        ASSERT_TRUE(QDir().rmdir(QString::fromStdString(dir + "/bob.motion")));
    }
};

} // namespace

TEST(ShotFolderRestorePoint, ARestoreBringsBackTheFolderAsItWas) {
    Folder f;
    const auto before = snapshot(f.dir);
    {
        ShotFolderRestorePoint point(f.dir);
        ASSERT_TRUE(point.take());
        f.change();
        EXPECT_FALSE(changedFiles(before, snapshot(f.dir)).empty());
        EXPECT_TRUE(point.restore());
    }
    const std::vector<std::string> changed = changedFiles(before, snapshot(f.dir));
    EXPECT_TRUE(changed.empty()) << changed[0];
    EXPECT_EQ(QDir(QString::fromStdString(f.dir))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                  .join(",")
                  .toStdString(),
              "kept folder")
        << "neither the point's folder nor the half-saved set is left";
    // Nothing is left that the next open would complete.
    recoverInterruptedSaves(f.dir);
    EXPECT_TRUE(changedFiles(before, snapshot(f.dir)).empty());
}

// meta.txt is changed key by key (a star clicked while the job runs, the
// job's own keys), never put back whole: a restore leaves it as it is.
TEST(ShotFolderRestorePoint, ARestoreLeavesMetaTxtToTheKeyEdit) {
    Folder f;
    {
        ShotFolderRestorePoint point(f.dir);
        ASSERT_TRUE(point.take());
        save(f.dir, "stream00.avi", "new video 0");
        std::string reason;
        ASSERT_TRUE(FileSystemDatabase::updateMetaDataFile(f.dir + "/meta.txt", {{"Stars", "5"}}, nullptr, reason))
            << reason;
        EXPECT_TRUE(point.restore());
    }
    const auto after = snapshot(f.dir);
    EXPECT_EQ(after.at("stream00.avi"), "old video 0");
    EXPECT_EQ(after.at("meta.txt"), "Name\told\nStars\t5\n");
}

TEST(ShotFolderRestorePoint, AnUnkeptPointRestoresWhenItGoes) {
    Folder f;
    const auto before = snapshot(f.dir);
    {
        ShotFolderRestorePoint point(f.dir);
        ASSERT_TRUE(point.take());
        save(f.dir, "stream01.avi", "new video 1");
    } // a job that threw
    EXPECT_TRUE(changedFiles(before, snapshot(f.dir)).empty());
}

TEST(ShotFolderRestorePoint, AKeptPointLeavesTheJobsFilesAndNothingOfItsOwn) {
    Folder f;
    {
        ShotFolderRestorePoint point(f.dir);
        ASSERT_TRUE(point.take());
        save(f.dir, "stream00.avi", "new video 0");
        save(f.dir, "bob.fbx", "new export");
        point.keep();
    }
    const auto after = snapshot(f.dir);
    EXPECT_EQ(after.at("stream00.avi"), "new video 0");
    EXPECT_EQ(after.at("bob.fbx"), "new export");
    EXPECT_EQ(after.at("stream01.avi"), "old video 1");
    EXPECT_EQ(after.size(), 7u);
    EXPECT_EQ(QDir(QString::fromStdString(f.dir))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                  .join(",")
                  .toStdString(),
              "kept folder");
}

// A job's point is live while its thread works: an open of the shot on
// another thread of the program leaves the point and what the job wrote
// alone; the job's own restore then brings the folder back.
TEST(ShotFolderRestorePoint, AnOpenOnAnotherThreadLeavesARunningJobsPointAlone) {
    Folder f;
    const auto before = snapshot(f.dir);
    std::promise<void> changed, opened;
    std::future<void> openedSeen = opened.get_future();
    bool restored = false;
    std::thread job([&] {
        ShotFolderRestorePoint point(f.dir);
        if (!point.take()) {
            changed.set_value();
            return;
        }
        save(f.dir, "stream00.avi", "new video 0");
        save(f.dir, "bob.fbx", "new export");
        changed.set_value();
        openedSeen.wait();
        restored = point.restore();
    });
    changed.get_future().wait();
    const auto during = snapshot(f.dir);
    recoverInterruptedSaves(f.dir);
    EXPECT_EQ(snapshot(f.dir), during) << "the open took the running job's files back";
    opened.set_value();
    job.join();
    EXPECT_TRUE(restored);
    EXPECT_TRUE(changedFiles(before, snapshot(f.dir)).empty());
}

// Killed between the point and its end: the next open (another process)
// puts the folder back as the point found it, and a second completion of
// the same record changes nothing.
TEST(ShotFolderRestorePoint, APointWhoseProcessWasKilledIsCompletedByTheNextOpen) {
    Folder f;
    const auto before = snapshot(f.dir);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShotFolderRestorePoint point(f.dir);
        if (!point.take()) _exit(2);
        f.change();
        ::kill(::getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_FALSE(changedFiles(before, snapshot(f.dir)).empty());
    recoverInterruptedSaves(f.dir);
    const std::vector<std::string> changed = changedFiles(before, snapshot(f.dir));
    EXPECT_TRUE(changed.empty()) << changed[0];
    EXPECT_EQ(QDir(QString::fromStdString(f.dir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(",").toStdString(),
              "kept folder");
    recoverInterruptedSaves(f.dir);
    EXPECT_TRUE(changedFiles(before, snapshot(f.dir)).empty());
}

// Others write into the folder while a job runs: another process adds a file
// and saves over one the point recorded, a thread of the job's own process
// saves another. The job then dies; the next open takes back what the job
// wrote (a replaced file, an added one, one it removed) and nothing else.
TEST(ShotFolderRestorePoint, ARestoreLeavesWhatOthersWroteWhileTheJobRan) {
    Folder f;
    const auto before = snapshot(f.dir);
    int toOther[2], toJob[2];
    ASSERT_EQ(::pipe(toOther), 0);
    ASSERT_EQ(::pipe(toJob), 0);
    const pid_t job = fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
        ::close(toOther[0]);
        ::close(toJob[1]);
        ShotFolderRestorePoint point(f.dir);
        if (!point.take()) _exit(2);
        save(f.dir, "stream00.avi", "new video 0");
        save(f.dir, "bob.fbx", "new export");
        if (::unlink((f.dir + "/camera.calib").c_str()) != 0) _exit(3);
        // A save on another thread of the job's process is not the job's.
        std::thread other([&] { save(f.dir, "bob.skel", "skeleton saved beside the job"); });
        other.join();
        char c = 'w';
        if (::write(toOther[1], &c, 1) != 1 || ::read(toJob[0], &c, 1) != 1) _exit(4);
        ::kill(::getpid(), SIGKILL);
        _exit(5);
    }
    ::close(toOther[1]);
    ::close(toJob[0]);
    char c = 0;
    ASSERT_EQ(::read(toOther[0], &c, 1), 1);
    // Another process, while the job runs.
    save(f.dir, "notes.txt", "the lab's notes");
    save(f.dir, "stream01.avi", "video 1 saved by another copy");
    ASSERT_EQ(::write(toJob[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(job, &status, 0), job);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ::close(toOther[0]);
    ::close(toJob[1]);

    recoverInterruptedSaves(f.dir);
    const auto after = snapshot(f.dir);
    const auto of = [&after](const std::string& name) {
        const auto it = after.find(name);
        return it == after.end() ? std::string("<missing>") : it->second;
    };
    EXPECT_EQ(of("stream00.avi"), "old video 0") << "the job's save stayed";
    EXPECT_EQ(after.count("bob.fbx"), 0u) << "the job's new file stayed";
    EXPECT_EQ(of("camera.calib"), "old calibration") << "the file the job removed is not back";
    EXPECT_EQ(of("bob.skel"), "skeleton saved beside the job");
    EXPECT_EQ(of("notes.txt"), "the lab's notes");
    EXPECT_EQ(of("stream01.avi"), "video 1 saved by another copy");
    std::map<std::string, std::string> expected = before;
    expected["bob.skel"] = "skeleton saved beside the job";
    expected["notes.txt"] = "the lab's notes";
    expected["stream01.avi"] = "video 1 saved by another copy";
    const std::vector<std::string> changed = changedFiles(expected, after);
    EXPECT_TRUE(changed.empty()) << changed[0];
}

namespace {

// The entries of dir whose names carry a temporary mark.
std::vector<std::string> marked(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : directoryEntries(dir))
        if (n.find(".tmp") != std::string::npos) out.push_back(n);
    return out;
}

struct FailedRestore {
    bool restored = false;
    std::string failure;
    bool fired = false;
    std::string firstFailure;
    long calls = 0;
    std::vector<orvanti_test::faults::Call> log;
};

// A failed job's restore with plan in force (none: a whole restore), then
// the next open; the folder must then be as it was before the job.
FailedRestore restoreUnder(const std::function<void()>& plan) {
    namespace faults = orvanti_test::faults;
    FailedRestore r;
    Folder f;
    const auto before = snapshot(f.dir);
    {
        ShotFolderRestorePoint point(f.dir);
        EXPECT_TRUE(point.take());
        f.change();
        faults::Scope scope;
        faults::watch(f.dir);
        if (plan) plan();
        r.restored = point.restore();
        r.failure = point.failure();
        r.fired = faults::fired();
        if (r.fired) r.firstFailure = faults::firstFailure().function + " " + faults::firstFailure().path;
        r.calls = faults::calls();
        r.log = faults::log();
    }
    recoverInterruptedSaves(f.dir);
    const std::vector<std::string> changed = changedFiles(before, snapshot(f.dir));
    EXPECT_TRUE(changed.empty()) << "after the next open: " << changed.front();
    const std::vector<std::string> left = marked(f.dir);
    EXPECT_TRUE(left.empty()) << left.front() << " left after the next open";
    if (!r.restored) {
        EXPECT_NE(r.failure.find(f.dir), std::string::npos) << "the failure names the file: " << r.failure;
    } else {
        EXPECT_EQ(r.failure, "");
    }
    return r;
}

} // namespace

// A failed job's restore on a disk that refuses a write: ENOSPC at every one
// of its file operations in turn, and EIO, EACCES, EROFS, EDQUOT at its first
// one and at its commit (the record's removal). However far it got, the next
// open ends with the folder as it was before the job and nothing of the job
// or the point left; a restore that stopped says which file and why.
TEST(ShotFolderRestorePoint, ARestoreThatFailsAnywhereIsFinishedByTheNextOpenAndSaysWhy) {
    namespace faults = orvanti_test::faults;
    const FailedRestore whole = restoreUnder(nullptr);
    ASSERT_TRUE(whole.restored);
    ASSERT_GT(whole.calls, 3);
    long commit = 0;
    for (size_t i = 0; i < whole.log.size(); ++i)
        if (whole.log[i].op == faults::Unlink && whole.log[i].path.size() >= 8 &&
            whole.log[i].path.compare(whole.log[i].path.size() - 8, 8, "/restore") == 0)
            commit = long(i) + 1;
    ASSERT_GT(commit, 0) << "the restore removes its record";

    int told = 0;
    for (long n = 1; n <= whole.calls; ++n) {
        SCOPED_TRACE("ENOSPC at call " + std::to_string(n) + " of " + std::to_string(whole.calls));
        const FailedRestore r = restoreUnder([n] { faults::failAt(n, ENOSPC); });
        EXPECT_TRUE(r.fired);
        if (!r.restored) {
            EXPECT_NE(r.failure.find(std::strerror(ENOSPC)), std::string::npos) << r.failure;
            ++told;
        }
    }
    EXPECT_GT(told, 0) << "some refusal stops the restore";
    for (int error : {EIO, EACCES, EROFS, EDQUOT})
        for (long n : {1L, commit}) {
            SCOPED_TRACE(faults::errnoName(error) + " at call " + std::to_string(n));
            const FailedRestore r = restoreUnder([n, error] { faults::failAt(n, error); });
            EXPECT_TRUE(r.fired);
            if (!r.restored) {
                EXPECT_NE(r.failure.find(std::strerror(error)), std::string::npos) << r.failure;
            }
        }
}
