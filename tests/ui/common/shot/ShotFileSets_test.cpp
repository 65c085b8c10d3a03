#include "common/shot/Shot.h"
#include "common/shot/ShotFileSets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FixtureShot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/TemporaryFiles.h"
#include "platform/WriteObserver.h"
#include "support/FaultInjection.h"
#include "support/EndedProcess.h"
#include "testpaths.h"

namespace {

using orvanti_test::endedProcess;

namespace faults = orvanti_test::faults;

// The file a rename puts into place; empty for any other call.
std::string renamedTo(const faults::Call& c) {
    const size_t arrow = c.path.find(" -> ");
    return c.op == faults::Rename && arrow != std::string::npos ? c.path.substr(arrow + 4) : std::string();
}

std::string resourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Every entry of dir, files and folders.
std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(dir))
                                .entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        names.insert(n.toStdString());
    return names;
}

void copyFiles(const std::string& from, const std::string& to) {
    QDir().mkpath(QString::fromStdString(to));
    for (const QString& n : QDir(QString::fromStdString(from)).entryList(QDir::Files))
        QFile::copy(QString::fromStdString(from + "/") + n, QString::fromStdString(to + "/") + n);
}

struct ActorState {
    int skeletonDofs = -1;
    int poseDofs = -1;     // of the first stored pose, -1 without poses
    int filteredDofs = -1; // of the first stored filtered pose, -1 without
};

int firstPoseDofs(DataTrack* track, const char* name) {
    if (!track) return -1;
    const int index = track->findTrack(name);
    std::shared_ptr<DataBuffer> buffer = index >= 0 ? track->getBuffer(index) : nullptr;
    if (!buffer) return -1;
    for (const auto& slot : buffer->data)
        if (auto pose = std::dynamic_pointer_cast<const PoseBuffer>(slot)) return int(pose->pose.size());
    return -1;
}

// Opens dir as a shot (as the program does, without starting the pose filter).
bool reopen(const std::string& dir, std::vector<ActorState>& actors) {
    actors.clear();
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    if (!shot.metaData(dir, ~shotid_t(0), false, false)) return false;
    for (auto& entry : shot.skeletons) {
        ActorState a;
        a.skeletonDofs = entry.second.skeleton ? entry.second.skeleton->getNumDofs() : -1;
        a.poseDofs = firstPoseDofs(entry.second.skeletonData.get(), "poses");
        a.filteredDofs = firstPoseDofs(entry.second.skeletonData.get(), "filteredPoses");
        actors.push_back(a);
    }
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    return true;
}

// The child's work: open the shot, give every actor a skeleton with another
// number of dofs, save. It reports 'g' on the pipe just before the save and
// 'd' (or 'f' for a failed save) after it.
[[noreturn]] void replaceAndSave(const std::string& dir, int fd) {
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    if (!shot.metaData(dir, ~shotid_t(0), false, false)) _exit(2);
    for (auto& entry : shot.skeletons) {
        auto skeleton = skeltest::makeHumanoid();
        shot.replaceSkeleton(entry.first, skeleton, std::vector<float>(size_t(skeleton->getNumDofs()), 0.0f));
    }
    char c = 'g';
    if (::write(fd, &c, 1) != 1) _exit(4);
    const bool ok = shot.write("");
    c = ok ? 'd' : 'f';
    if (::write(fd, &c, 1) != 1) _exit(4);
    _exit(0);
}

// Starts the child; returns once it is about to save (false when it died before).
bool startSave(const std::string& dir, pid_t& child, int& readEnd) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    child = fork();
    if (child == 0) {
        ::close(fds[0]);
        replaceAndSave(dir, fds[1]);
    }
    ::close(fds[1]);
    readEnd = fds[0];
    char c = 0;
    return ::read(readEnd, &c, 1) == 1 && c == 'g';
}

} // namespace

// A save after a skeleton change is killed at random moments (anywhere in the
// write, inside a file as well as between files): every actor then reopens with
// a skeleton and a motion of one save, the old or the new one, and the open
// leaves no temporary file behind.
TEST(ShotFileSets, KilledAtRandomMomentsEveryActorReopensWhole) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.cameras = 1;
    options.frames = 200;
    options.withBackgrounds = false;
    ASSERT_TRUE(makeFixtureShot(origin, resourceDir(), truth, error, options)) << error;
    ASSERT_FALSE(truth.actors.empty());
    const int oldDofs = int(truth.actors.front().fixedPose.size());
    const int newDofs = skeltest::makeHumanoid()->getNumDofs();
    ASSERT_NE(oldDofs, newDofs);

    // One save left to finish: how long a save takes here, and what it leaves.
    const std::string whole = tmp.path().toStdString() + "/whole";
    copyFiles(origin, whole);
    pid_t child = 0;
    int fd = -1;
    ASSERT_TRUE(startSave(whole, child, fd));
    const auto begin = std::chrono::steady_clock::now();
    char c = 0;
    ASSERT_EQ(::read(fd, &c, 1), 1);
    const auto took = std::chrono::steady_clock::now() - begin;
    ::close(fd);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(c, 'd') << "the save failed";
    std::vector<ActorState> actors;
    ASSERT_TRUE(reopen(whole, actors));
    ASSERT_EQ(actors.size(), truth.actors.size());
    for (const ActorState& a : actors) {
        EXPECT_EQ(a.skeletonDofs, newDofs);
        EXPECT_EQ(a.poseDofs, newDofs);
        EXPECT_EQ(a.filteredDofs, -1) << "filtered poses of the old skeleton are dropped";
    }

    // Moments spread over the whole save and a little beyond.
    const long spanMicros = std::max<long>(
        2000, long(std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 5 / 4));
    std::mt19937 random(51);
    std::uniform_int_distribution<long> moment(0, spanMicros);
    int oldSets = 0, newSets = 0;
    for (int k = 0; k < 100; ++k) {
        SCOPED_TRACE(k);
        const std::string dir = tmp.path().toStdString() + "/run" + std::to_string(k);
        copyFiles(origin, dir);
        ASSERT_TRUE(startSave(dir, child, fd));
        ::usleep(useconds_t(moment(random))); // the moment to kill at, not a wait for anything
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ::close(fd);

        ASSERT_TRUE(reopen(dir, actors));
        ASSERT_EQ(actors.size(), truth.actors.size()) << "an actor was lost";
        for (const ActorState& a : actors) {
            EXPECT_TRUE(a.skeletonDofs == oldDofs || a.skeletonDofs == newDofs) << a.skeletonDofs;
            EXPECT_EQ(a.poseDofs, a.skeletonDofs) << "skeleton and motion from different saves";
            if (a.filteredDofs != -1) { EXPECT_EQ(a.filteredDofs, a.skeletonDofs); }
            (a.skeletonDofs == oldDofs ? oldSets : newSets)++;
        }
        for (const std::string& name : entriesOf(dir))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left after the open";
        QDir(QString::fromStdString(dir)).removeRecursively();
    }
    RecordProperty("oldSets", oldSets);
    RecordProperty("newSets", newSets);
    std::printf("killed saves: %d actors reopened from the old save, %d from the new one\n", oldSets, newSets);
}

namespace {

// A file's identity as the records hold it: device, inode, size and time of
// change in nanoseconds; "missing" for no file.
std::string recordedIdentity(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
           ":" + std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// The only staging folder in dir.
std::string theStagingFolder(const std::string& dir) {
    std::string found;
    for (const std::string& n : entriesOf(dir))
        if (n.find(".tmp") != std::string::npos)
            found = found.empty() ? dir + "/" + n : "two staging folders";
    return found;
}

// Every rename into place in dir (not into a staging folder) fails from the
// first one on, as on a disk that turned read-only then: the set's record
// stays, as written.
void refuseRenamesIntoPlace(const std::string& dir) {
    faults::watch(dir);
    faults::beforeEachCall([](const faults::Call& c) {
        const std::string to = renamedTo(c);
        if (!to.empty() && to.find(".tmp") == std::string::npos && !faults::fired())
            faults::failAt(1, EROFS, true);
    });
}

} // namespace

// The records of a set, byte for byte as earlier versions of the program
// wrote and read them: folders staged by one version are completed by the
// next. An actor's set lists with each file the one it replaces ("missing"
// for none); a save of the whole shot lists its files, its removals and its
// keys of meta.txt, in that order.
TEST(ShotFileSets, TheRecordsKeepTheirFormat) {
    QTemporaryDir tmp;
    {
        SCOPED_TRACE("an actor's set");
        const std::string dir = tmp.path().toStdString() + "/actor";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        writeText(dir + "/bob.skel", "old skeleton");
        const std::string oldSkeleton = recordedIdentity(dir + "/bob.skel");
        {
            faults::Scope scope;
            StagedFileSet set(dir, "bob");
            ASSERT_TRUE(set.open());
            writeText(set.stagingBase() + ".skel", "new skeleton");
            writeText(set.stagingBase() + ".motion", "new motion");
            refuseRenamesIntoPlace(dir);
            EXPECT_FALSE(set.commit());
            EXPECT_TRUE(faults::fired());
        }
        const std::string staging = theStagingFolder(dir);
        const std::string record = readAll(staging + "/complete");
        std::vector<std::string> lines = linesOf(record);
        ASSERT_EQ(lines.size(), 4u) << record;
        EXPECT_EQ(record.back(), '\n');
        EXPECT_EQ(lines.front(), "actor file set v2");
        EXPECT_EQ(lines.back(), "end");
        // The files come in the order the folder gives them.
        EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end() - 1),
                  (std::set<std::string>{"missing bob.motion", oldSkeleton + " bob.skel"}));
        EXPECT_EQ(readAll(dir + "/bob.skel"), "old skeleton");
        recoverInterruptedSaves(dir);
        EXPECT_EQ(readAll(dir + "/bob.skel"), "new skeleton");
        EXPECT_EQ(readAll(dir + "/bob.motion"), "new motion");
        EXPECT_EQ(entriesOf(dir), (std::set<std::string>{"bob.motion", "bob.skel"}));
    }
    {
        SCOPED_TRACE("a save of the whole shot");
        const std::string dir = tmp.path().toStdString() + "/shot";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        writeText(dir + "/annotations.txt", "old annotations\n");
        writeText(dir + "/old.skel", "a removed actor");
        writeText(dir + "/meta.txt", "Name\tTake\nGone\t1\nTime\tkept\n");
        const std::string oldAnnotations = recordedIdentity(dir + "/annotations.txt");
        const std::string removed = recordedIdentity(dir + "/old.skel");
        {
            faults::Scope scope;
            StagedFileSet set(dir);
            ASSERT_TRUE(set.open());
            writeText(set.staging() + "/annotations.txt", "new annotations\n");
            set.removeOnCommit("old.skel");
            set.removeOnCommit("never there.skel");
            set.editMetaOnCommit({{"Comment", "saved"}, {"Stars", "5"}}, {"Gone"},
                                 {{"CameraUids", "abc"}, {"Time", "new"}});
            refuseRenamesIntoPlace(dir);
            EXPECT_FALSE(set.commitBeforeSync());
            EXPECT_TRUE(set.recorded());
            EXPECT_TRUE(faults::fired());
        }
        const std::string staging = theStagingFolder(dir);
        EXPECT_EQ(readAll(staging + "/complete"), "shot save v1\n"
                                                  "file " + oldAnnotations + " annotations.txt\n"
                                                  "remove " + removed + " old.skel\n"
                                                  "meta set Comment\tsaved\n"
                                                  "meta set Stars\t5\n"
                                                  "meta default CameraUids\tabc\n"
                                                  "meta default Time\tnew\n"
                                                  "meta remove Gone\n"
                                                  "end\n");
        const InterruptedSaves report = recoverInterruptedSaves(dir);
        EXPECT_EQ(report.completed, 1);
        EXPECT_TRUE(report.metaTxtEdited);
        EXPECT_EQ(readAll(dir + "/annotations.txt"), "new annotations\n");
        EXPECT_FALSE(exists(dir + "/old.skel"));
        std::map<std::string, std::string> meta;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(dir + "/meta.txt", meta));
        EXPECT_EQ(meta["Comment"], "saved");
        EXPECT_EQ(meta["Stars"], "5");
        EXPECT_EQ(meta["CameraUids"], "abc");
        EXPECT_EQ(meta["Time"], "kept") << "a default went over the file's own value";
        EXPECT_EQ(meta.count("Gone"), 0u);
        EXPECT_EQ(entriesOf(dir), (std::set<std::string>{"annotations.txt", "meta.txt"}));
    }
}

// A set whose staged files the system will not sync is not recorded, for an
// actor's files as for a whole save: a crash could otherwise leave a record
// that counts on files the disk never got. The previous files stay, and
// nothing of the set is left.
TEST(ShotFileSets, ASetWhoseStagingCannotBeSyncedPutsNothingIntoPlace) {
    for (bool wholeShot : {false, true}) {
        SCOPED_TRACE(wholeShot ? "a save of the whole shot" : "an actor's set");
        QTemporaryDir tmp;
        const std::string dir = tmp.path().toStdString();
        writeText(dir + "/bob.skel", "old skeleton");
        {
            faults::Scope scope;
            std::unique_ptr<StagedFileSet> set =
                wholeShot ? std::make_unique<StagedFileSet>(dir) : std::make_unique<StagedFileSet>(dir, "bob");
            ASSERT_TRUE(set->open());
            writeText(set->staging() + "/bob.skel", "new skeleton");
            faults::watch(set->staging(), faults::Sync);
            faults::failAt(1, EIO);
            EXPECT_FALSE(set->commit());
            EXPECT_TRUE(faults::fired());
            EXPECT_FALSE(set->recorded());
        }
        EXPECT_EQ(readAll(dir + "/bob.skel"), "old skeleton");
        EXPECT_EQ(entriesOf(dir), std::set<std::string>{"bob.skel"});
    }
}

// Folders staged by an earlier run, with records as the program writes them
// (an actor's set of either version, a save of the whole shot), whose writer
// has ended: the next open completes each.
TEST(ShotFileSets, FoldersStagedByAnEarlierRunAreCompleted) {
    const std::string mark = ".tmp" + std::to_string(endedProcess()) + "_3";
    struct Case {
        const char* what;
        const char* staging; // its stem
        std::string record;  // "@" stands for bob.skel's identity
    } cases[] = {
        {"an actor's set of the first version", "bob", "actor file set v1\nbob.skel\nbob.motion\nend\n"},
        {"an actor's set", "bob", "actor file set v2\n@ bob.skel\nmissing bob.motion\nend\n"},
        {"a save of the whole shot", "shot save",
         "shot save v1\nfile @ bob.skel\nfile missing bob.motion\nremove @ old.skel\n"
         "meta set Comment\tsaved\nmeta default Time\tnew\nmeta remove Gone\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const std::string dir = tmp.path().toStdString();
        writeText(dir + "/bob.skel", "old skeleton");
        writeText(dir + "/old.skel", "a removed actor");
        writeText(dir + "/meta.txt", "Name\tTake\nGone\t1\nTime\tkept\n");
        // old.skel's identity where the record names a removal.
        std::string record = c.record;
        const std::string skel = recordedIdentity(dir + "/bob.skel");
        const std::string old = recordedIdentity(dir + "/old.skel");
        for (size_t at; (at = record.find("remove @")) != std::string::npos;) record.replace(at + 7, 1, old);
        for (size_t at; (at = record.find('@')) != std::string::npos;) record.replace(at, 1, skel);
        const std::string staging = dir + "/" + c.staging + mark;
        ASSERT_EQ(::mkdir(staging.c_str(), 0777), 0);
        writeText(staging + "/bob.skel", "new skeleton");
        writeText(staging + "/bob.motion", "new motion");
        writeText(staging + "/complete", record);
        const InterruptedSaves report = recoverInterruptedSaves(dir);
        EXPECT_EQ(report.completed, 1);
        EXPECT_EQ(report.undone, 0);
        EXPECT_EQ(readAll(dir + "/bob.skel"), "new skeleton");
        EXPECT_EQ(readAll(dir + "/bob.motion"), "new motion");
        EXPECT_FALSE(exists(staging));
        const bool save = std::string(c.staging) == "shot save";
        EXPECT_EQ(exists(dir + "/old.skel"), !save);
        std::map<std::string, std::string> meta;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(dir + "/meta.txt", meta));
        EXPECT_EQ(meta["Comment"], save ? "saved" : "");
        EXPECT_EQ(meta["Time"], "kept");
        EXPECT_EQ(meta.count("Gone"), save ? 0u : 1u);
    }
}

// What an interrupted save leaves, and what the next open or save makes of it.
TEST(ShotFileSets, InterruptedSavesAreCompletedOrRemoved) {
    const pid_t ended = endedProcess();
    const std::string mark = ".tmp" + std::to_string(ended) + "_7";
    struct Case {
        const char* what;
        std::vector<std::string> staged; // files in the staging folder
        const char* record;              // null: no record
        std::vector<std::string> moved;  // new files already in place
        const char* expectedSkel;        // content of bob.skel afterwards
        const char* expectedMotion;
    };
    const std::string header = "actor file set v1\n";
    const std::string whole = header + "bob.skel\nbob.motion\nend\n";
    const std::string cut = header + "bob.skel\nbob.mot";
    const Case cases[] = {
        {"staged, no record yet", {"bob.skel", "bob.motion"}, nullptr, {}, "old skel", "old motion"},
        {"record written, nothing moved", {"bob.skel", "bob.motion"}, whole.c_str(), {}, "new skel", "new motion"},
        {"record written, skeleton moved", {"bob.motion"}, whole.c_str(), {"bob.skel"}, "new skel", "new motion"},
        {"record cut short", {"bob.skel", "bob.motion"}, cut.c_str(), {}, "old skel", "old motion"},
        {"everything moved, record left", {}, whole.c_str(), {"bob.skel", "bob.motion"}, "new skel", "new motion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const std::string dir = tmp.path().toStdString();
        writeText(dir + "/bob.skel", "old skel");
        writeText(dir + "/bob.motion", "old motion");
        const std::string staging = dir + "/bob" + mark;
        ASSERT_EQ(::mkdir(staging.c_str(), 0777), 0);
        for (const std::string& f : c.staged)
            writeText(staging + "/" + f, f == "bob.skel" ? "new skel" : "new motion");
        for (const std::string& f : c.moved) writeText(dir + "/" + f, f == "bob.skel" ? "new skel" : "new motion");
        if (c.record) writeText(staging + "/complete", c.record);
        // A half-written file of another kind from the same process.
        writeText(dir + "/camera.calib" + mark, "half a calib");

        recoverInterruptedSaves(dir);
        EXPECT_EQ(readAll(dir + "/bob.skel"), c.expectedSkel);
        EXPECT_EQ(readAll(dir + "/bob.motion"), c.expectedMotion);
        EXPECT_EQ(entriesOf(dir), (std::set<std::string>{"bob.skel", "bob.motion"}));
    }
}

// Temporary files of a process that still runs may be written right now: they
// stay; so do those of this process, which another thread may be writing.
TEST(ShotFileSets, TemporaryFilesOfRunningWritersStay) {
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t running = fork();
    if (running == 0) {
        char c;
        ::close(fds[1]);
        (void)::read(fds[0], &c, 1); // until the parent closes its end
        _exit(0);
    }
    ::close(fds[0]);
    const std::string other = dir + "/bob.motion.tmp" + std::to_string(running) + "_1";
    const std::string own = platform::temporaryPath(dir + "/bob.meta");
    const std::string otherStaging = dir + "/bob.tmp" + std::to_string(running) + "_2";
    writeText(other, "being written");
    writeText(own, "being written");
    ASSERT_EQ(::mkdir(otherStaging.c_str(), 0777), 0);
    // An actor's set of the short form is told by what it holds: the actor's
    // files (an empty folder of that name may be a user's).
    writeText(otherStaging + "/bob.skel", "being written");
    recoverInterruptedSaves(dir);
    EXPECT_TRUE(exists(other));
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(otherStaging));

    ::close(fds[1]);
    int status = 0;
    waitpid(running, &status, 0);
    recoverInterruptedSaves(dir);
    EXPECT_FALSE(exists(other)) << "the writer has ended";
    EXPECT_FALSE(exists(otherStaging));
    EXPECT_TRUE(exists(own));
}

namespace {

// A process that runs until its pipe is closed: the stranger that got the
// killed writer's process id.
struct Stranger {
    pid_t pid = -1;
    int fd = -1;
    Stranger() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            char c;
            ::close(fds[1]);
            (void)::read(fds[0], &c, 1);
            _exit(0);
        }
        ::close(fds[0]);
        fd = fds[1];
    }
    void end() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
    }
    ~Stranger() { end(); }
};

// Field 22 of /proc/<pid>/stat, read here without our own reader.
std::string startTimeOf(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// The staging folders (temporary names) in dir.
std::vector<std::string> stagingFolders(const std::string& dir) {
    std::vector<std::string> out;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (n.contains(".tmp")) out.push_back(n.toStdString());
    return out;
}

// The name with the writer's process id (the digits after ".tmp") replaced,
// and, when start is given, the start time after it too.
std::string withWriter(const std::string& name, pid_t pid, const std::string& start) {
    const size_t at = name.rfind(".tmp") + 4;
    size_t end = at;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    std::string out = name.substr(0, at) + std::to_string(pid);
    if (start.empty()) return out + name.substr(end);
    size_t after = end + 1; // past '-'
    while (after < name.size() && std::isdigit(static_cast<unsigned char>(name[after]))) ++after;
    return out + "-" + start + name.substr(after);
}

// Opens dir, gives every actor skeleton, saves; false when the save failed.
bool saveWith(const std::string& dir, const std::shared_ptr<Skeleton>& skeleton) {
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    if (!shot.metaData(dir, ~shotid_t(0), false, false)) return false;
    for (auto& entry : shot.skeletons)
        shot.replaceSkeleton(entry.first, std::make_shared<Skeleton>(*skeleton),
                             std::vector<float>(size_t(skeleton->getNumDofs()), 0.0f));
    const bool ok = shot.write("");
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    return ok;
}

} // namespace

// A save killed once its set was whole, whose process id another process then
// got: the killed save is completed at the next open, and never later over a
// newer save. A set whose writer truly still runs is left alone while it
// runs, and once it is gone it does not undo the newer save either.
TEST(ShotFileSets, ASetWhoseProcessIdLivesOnIsNeverPutOverANewerSave) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.cameras = 1;
    options.frames = 20;
    options.withBackgrounds = false;
    ASSERT_TRUE(makeFixtureShot(origin, resourceDir(), truth, error, options)) << error;
    const int oldDofs = int(truth.actors.front().fixedPose.size());
    const auto killedSkeleton = skeltest::makeHumanoid();
    const int killedDofs = killedSkeleton->getNumDofs();
    auto newerSkeleton = std::make_shared<Skeleton>(*killedSkeleton);
    std::vector<float> pose(size_t(killedDofs), 0.0f);
    Skeleton::removeDofs(*newerSkeleton, {killedDofs - 1}, pose);
    const int newerDofs = newerSkeleton->getNumDofs();
    ASSERT_NE(oldDofs, killedDofs);
    ASSERT_NE(newerDofs, killedDofs);

    struct Case {
        const char* what;
        bool writerAlive; // the name carries the stranger's start time too
        bool completedAtFirstOpen; // every actor opens with the killed save's skeleton (else none)
    } cases[] = {
        {"the process id was reused", false, true},
        {"the writer still runs", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = tmp.path().toStdString() + "/" + (c.writerAlive ? "alive" : "reused");
        copyFiles(origin, dir);
        // The killed save: its set is whole, nothing of it moved in yet.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The files are renamed into the staging folder too; the first
            // one renamed into place comes after the record.
            faults::watch(dir);
            faults::beforeEachCall([](const faults::Call& c) {
                const std::string path = renamedTo(c);
                if (path.empty() || path.find(".tmp") != std::string::npos ||
                    path.rfind('.') == std::string::npos)
                    return;
                const std::string ext = path.substr(path.rfind('.'));
                for (const char* e : {".skel", ".dofs", ".obj", ".skin", ".meta", ".motion"})
                    if (ext == e) ::kill(::getpid(), SIGKILL);
            });
            saveWith(dir, killedSkeleton);
            _exit(3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::vector<std::string> sets = stagingFolders(dir);
        ASSERT_EQ(sets.size(), 1u) << "killed at the first file of the first set";
        Stranger stranger;
        ASSERT_GT(stranger.pid, 0);
        for (const std::string& n : sets) {
            const std::string renamed = withWriter(n, stranger.pid, c.writerAlive ? startTimeOf(stranger.pid) : "");
            ASSERT_EQ(std::rename((dir + "/" + n).c_str(), (dir + "/" + renamed).c_str()), 0);
        }

        std::vector<ActorState> actors;
        ASSERT_TRUE(reopen(dir, actors));
        ASSERT_EQ(actors.size(), truth.actors.size());
        int completed = 0;
        for (const ActorState& a : actors) {
            EXPECT_TRUE(a.skeletonDofs == oldDofs || a.skeletonDofs == killedDofs) << a.skeletonDofs;
            EXPECT_EQ(a.poseDofs, a.skeletonDofs);
            completed += a.skeletonDofs == killedDofs;
        }
        // The save is one set: all of its actors or none.
        EXPECT_EQ(completed, c.completedAtFirstOpen ? int(actors.size()) : 0);
        EXPECT_EQ(stagingFolders(dir).size(), c.writerAlive ? sets.size() : 0u);

        ASSERT_TRUE(saveWith(dir, newerSkeleton));
        stranger.end();
        ASSERT_TRUE(reopen(dir, actors));
        ASSERT_EQ(actors.size(), truth.actors.size());
        for (const ActorState& a : actors) {
            EXPECT_EQ(a.skeletonDofs, newerDofs) << "the newer save was undone";
            EXPECT_EQ(a.poseDofs, a.skeletonDofs);
        }
        EXPECT_TRUE(stagingFolders(dir).empty());
        for (const std::string& name : entriesOf(dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

namespace {

// The shot as the next open finds it: per actor its skeleton's dofs and its
// motion's, the annotations, meta.txt's "Comment", and what the open said.
struct Reopened {
    std::vector<ActorState> actors;
    std::vector<std::string> annotations;
    std::string comment;
    std::string notice;
};

bool reopenWithNotice(const std::string& dir, Reopened& r) {
    r = Reopened();
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    if (!shot.metaData(dir, ~shotid_t(0), false, false)) return false;
    for (auto& entry : shot.skeletons) {
        ActorState a;
        a.skeletonDofs = entry.second.skeleton ? entry.second.skeleton->getNumDofs() : -1;
        a.poseDofs = firstPoseDofs(entry.second.skeletonData.get(), "poses");
        r.actors.push_back(a);
    }
    for (const auto& a : shot.annotations) r.annotations.push_back(a.second.text);
    r.comment = ShotMetaDataRegistry::instance().value(~shotid_t(0), "Comment");
    r.notice = shot.interruptedSaveNotice;
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    return true;
}

// The child's work, as a user's: open the shot, give every actor another
// skeleton, delete an annotation, write a comment, and answer Yes at the close
// prompt (which saves through Shot::write into the shot's own folder). Killed
// just before the killAt-th file the save puts down, that is its killAt-th
// rename in the shot's folder (0: never); it reports on fd how many it put
// down.
[[noreturn]] void editAndSaveAtClose(const std::string& dir, int killAt, int fd) {
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    if (!shot.metaData(dir, ~shotid_t(0), false, false)) _exit(2);
    for (auto& entry : shot.skeletons) {
        auto skeleton = skeltest::makeHumanoid();
        shot.replaceSkeleton(entry.first, skeleton, std::vector<float>(size_t(skeleton->getNumDofs()), 0.0f));
    }
    if (shot.removeAnnotations(42, "Jump", false) != 1) _exit(5);
    ShotMetaDataRegistry::instance().setValue(~shotid_t(0), "Comment", "saved at the close");
    int calls = 0;
    faults::watch(dir, faults::Rename);
    faults::beforeEachCall([&calls, killAt](const faults::Call&) {
        if (++calls == killAt) ::kill(::getpid(), SIGKILL);
    });
    const bool ok = shot.write(std::string(), -1, -1);
    faults::stop();
    if (::write(fd, &calls, sizeof calls) != sizeof calls) _exit(4);
    _exit(ok ? 0 : 1);
}

// Runs the child on dir; the count of files it reported (-1 when killed).
int runSave(const std::string& dir, int killAt, int& status) {
    int fds[2];
    if (::pipe(fds) != 0) return -2;
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        editAndSaveAtClose(dir, killAt, fds[1]);
    }
    ::close(fds[1]);
    int calls = -1;
    if (::read(fds[0], &calls, sizeof calls) != sizeof calls) calls = -1;
    ::close(fds[0]);
    waitpid(child, &status, 0);
    return calls;
}

} // namespace

// A ten-actor shot with a deleted annotation, saved at the close prompt and
// killed at twenty points spread over the save (from its first file to its
// last, meta.txt's edit included): every next open holds all of the new save
// (every actor's new skeleton with its motion, the annotation gone, the
// comment) or all of the old one, and its notice says which.
TEST(ShotFileSets, ASaveKilledAnywhereReopensAllNewOrAllOldAndSaysWhich) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.cameras = 1;
    options.withBackgrounds = false;
    ASSERT_TRUE(makeFixtureShot(origin, resourceDir(), truth, error, options)) << error;
    // Ten actors: bob's files under eight more names.
    for (int n = 1; n <= 8; ++n) {
        const std::string name = "copy" + std::to_string(n);
        for (const QString& f : QDir(QString::fromStdString(origin)).entryList({"bob.*"}, QDir::Files)) {
            const std::string to = origin + "/" + name + f.toStdString().substr(3);
            if (f.endsWith(".meta")) {
                std::string meta = readAll(origin + "/" + f.toStdString());
                const size_t at = meta.find("Name\tBob\n");
                ASSERT_NE(at, std::string::npos) << meta;
                writeText(to, meta.replace(at, 9, "Name\t" + name + "\n"));
            } else {
                ASSERT_TRUE(QFile::copy(QString::fromStdString(origin + "/") + f, QString::fromStdString(to)));
            }
        }
    }
    const int oldDofs = int(truth.actors.front().fixedPose.size());
    const int newDofs = skeltest::makeHumanoid()->getNumDofs();
    ASSERT_NE(oldDofs, newDofs);
    Reopened r;
    ASSERT_TRUE(reopenWithNotice(origin, r));
    ASSERT_EQ(r.actors.size(), 10u);
    ASSERT_EQ(r.annotations.size(), truth.annotations.size());
    EXPECT_EQ(r.notice, "");
    const std::string oldComment = r.comment;

    // How many files a whole save puts down.
    const std::string whole = tmp.path().toStdString() + "/whole";
    copyFiles(origin, whole);
    int status = 0;
    const int files = runSave(whole, 0, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(files, 20);

    int oldSaves = 0, newSaves = 0;
    for (int k = 0; k < 20; ++k) {
        const int killAt = 1 + k * (files - 1) / 19; // the first file to the last
        SCOPED_TRACE("killed at file " + std::to_string(killAt) + " of " + std::to_string(files));
        const std::string dir = tmp.path().toStdString() + "/kill" + std::to_string(k);
        copyFiles(origin, dir);
        EXPECT_EQ(runSave(dir, killAt, status), -1);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;

        ASSERT_TRUE(reopenWithNotice(dir, r));
        ASSERT_EQ(r.actors.size(), 10u) << "an actor was lost";
        const bool isNew = r.actors.front().skeletonDofs == newDofs;
        for (const ActorState& a : r.actors) {
            EXPECT_EQ(a.skeletonDofs, isNew ? newDofs : oldDofs) << "actors of two saves";
            EXPECT_EQ(a.poseDofs, a.skeletonDofs) << "skeleton and motion of two saves";
        }
        const bool jumpThere = std::find(r.annotations.begin(), r.annotations.end(), "Jump") != r.annotations.end();
        EXPECT_EQ(jumpThere, !isNew) << "annotations.txt of the other save";
        EXPECT_EQ(r.annotations.size(), truth.annotations.size() - (isNew ? 1 : 0));
        EXPECT_EQ(r.comment, isNew ? std::string("saved at the close") : oldComment) << "meta.txt of the other save";
        EXPECT_NE(r.notice.find(dir), std::string::npos) << "the notice names the shot: " << r.notice;
        EXPECT_NE(r.notice.find(isNew ? "has been completed" : "has been undone"), std::string::npos) << r.notice;
        for (const std::string& name : entriesOf(dir))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left after the open";
        (isNew ? newSaves : oldSaves)++;
        QDir(QString::fromStdString(dir)).removeRecursively();
    }
    std::printf("killed saves: %d reopened all old, %d all new\n", oldSaves, newSaves);
    EXPECT_GT(oldSaves, 0);
    EXPECT_GT(newSaves, 0);
}

namespace {

// A file's bytes in short: its size and a hash of them (FNV-1a), so that a
// difference shows as the file's name.
std::string digestOf(const std::string& path) {
    const std::string bytes = readAll(path);
    unsigned long long h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return std::to_string(bytes.size()) + " bytes, " + std::to_string(h);
}

// Every regular file of dir by its bytes; folders with what they hold, by
// "folder/name".
std::map<std::string, std::string> contentsOf(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& n : entriesOf(dir)) {
        const std::string path = dir + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) out[n] = digestOf(path);
        if (S_ISDIR(st.st_mode)) {
            out[n + "/"] = "folder";
            for (const std::string& m : entriesOf(path)) out[n + "/" + m] = digestOf(path + "/" + m);
        }
    }
    return out;
}

// What changed between two looks at a folder, by name; empty when nothing did.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& b : before) {
        const auto a = after.find(b.first);
        if (a == after.end()) out += "gone: " + b.first + "\n";
        else if (a->second != b.second) out += "changed: " + b.first + "\n";
    }
    for (const auto& a : after)
        if (!before.count(a.first)) out += "new: " + a.first + "\n";
    return out;
}

// A small recorded shot of one camera.
void makeSmallShot(const std::string& dir) {
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.cameras = 1;
    options.frames = 10;
    options.width = 64;
    options.height = 48;
    options.withBackgrounds = false;
    ASSERT_TRUE(makeFixtureShot(dir, resourceDir(), truth, error, options)) << error;
}

long long changedAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
}

// Waits until the file system's clock (which runs in ticks of a few
// milliseconds) has moved on from the last status change of dir's files:
// what is made after this is newer than all of them.
void afterTheClockMoves(const std::string& dir) {
    long long newest = 0;
    for (const std::string& n : entriesOf(dir)) newest = std::max(newest, changedAt(dir + "/" + n));
    const std::string probe = dir + "/../clock probe";
    for (;;) {
        writeText(probe, "");
        const long long now = changedAt(probe);
        ::unlink(probe.c_str());
        if (now > newest) return;
    }
}

// The first eight hex digits of this computer's ids, read here without our
// own reader.
std::string hexTag(const std::string& id) {
    std::string tag;
    for (char c : id)
        if (std::isxdigit(static_cast<unsigned char>(c)) && tag.size() < 8) tag += char(std::tolower(c));
    return tag.size() == 8 ? tag : std::string();
}
std::string ownMachine() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const std::string id = readAll(path);
        if (id.size() >= 32 && id.find_first_not_of("0123456789abcdef") >= 32) return id.substr(0, 8);
    }
    return std::string();
}
std::string ownBoot() { return hexTag(readAll("/proc/sys/kernel/random/boot_id")); }
std::string otherHex(const std::string& tag) {
    std::string t = tag;
    t[0] = t[0] == '0' ? '1' : '0';
    return t;
}

} // namespace

// Names a user gave that only look like the short form of our marks ("take.tmp77777_3",
// a folder "take.tmp77777_2"), whether a process of that id runs or not:
// the open leaves them and everything in them. The short form is ours only
// where our writers give it, and those leftovers still go.
TEST(ShotFileSets, ANameThatOnlyLooksLikeAnOldTemporaryIsTheUsers) {
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/walk";
    makeSmallShot(dir);
    const std::string gone = std::to_string(endedProcess());
    // The user's: files and folders, an actor's name among them.
    ASSERT_EQ(::mkdir((dir + "/take.tmp77777_2").c_str(), 0777), 0);
    writeText(dir + "/take.tmp77777_2/clip.mov", "the user's clip");
    writeText(dir + "/take.tmp77777_3", "the user's take");
    ASSERT_EQ(::mkdir((dir + "/take.tmp" + gone + "_4").c_str(), 0777), 0);
    writeText(dir + "/take.tmp" + gone + "_4/notes.txt", "the user's notes");
    writeText(dir + "/take.tmp" + gone + "_5", "another take");
    ASSERT_EQ(::mkdir((dir + "/scene.tmp" + gone + "_6").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir + "/bob.tmp" + gone + "_7").c_str(), 0777), 0);
    writeText(dir + "/bob.tmp" + gone + "_7/bob.skel", "a skeleton the user keeps");
    writeText(dir + "/bob.tmp" + gone + "_7/bob notes.txt", "why");
    writeText(dir + "/notes.txt.tmp" + gone + "_8", "the user's");
    const auto before = contentsOf(dir);
    // What our writers of an earlier version left: a half-written file of the
    // shot's and an actor's unfinished set.
    writeText(dir + "/camera.calib.tmp" + gone + "_9", "half a calibration");
    ASSERT_EQ(::mkdir((dir + "/bob.tmp" + gone + "_10").c_str(), 0777), 0);
    writeText(dir + "/bob.tmp" + gone + "_10/bob.skel", "half a save");
    writeText(dir + "/bob.tmp" + gone + "_10/bob.motion.tmp" + gone + "_11", "half a motion");

    Reopened r;
    ASSERT_TRUE(reopenWithNotice(dir, r));
    EXPECT_EQ(differences(before, contentsOf(dir)), "")
        << "the user's names keep what they hold, and only our leftovers went";
    EXPECT_EQ(r.actors.size(), 2u) << "alice and bob";
    EXPECT_NE(r.notice.find("has been undone"), std::string::npos) << r.notice;
}

// Restore points whose record tells nothing true of the folder: one that
// lists no file (of an earlier version, or with a journal naming the shot's
// stream), one whose second names are not the files it kept, one cut short,
// and one whose journal names a file that was there before the record. The
// open changes no file of the shot.
TEST(ShotFileSets, ARestoreRecordIsCheckedAgainstTheFolderBeforeAnythingGoes) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    makeSmallShot(origin);
    ASSERT_TRUE(exists(origin + "/stream00.avi"));
    const std::string gone = std::to_string(endedProcess());
    const std::string kept = "restore point.tmp" + gone + "_1";
    struct Case {
        const char* what;
        const char* header;   // the record's first line
        bool listCalib;       // camera.calib listed, kept under its second name
        bool secondIsACopy;   // the second name a copy, not the file kept
        const char* journal;  // null: none
        bool cut;             // the record lacks its end
    };
    const Case cases[] = {
        {"an earlier version's record of no file", "restore point v1", false, false, nullptr, false},
        {"a record of no file, the journal naming the stream", "restore point v2", false, false, "stream00.avi\n",
         false},
        {"second names that are not the files", "restore point v2", true, true, "stream00.avi\n", false},
        {"a record cut short", "restore point v2", true, false, "stream00.avi\n", true},
        {"the journal naming a file older than the record", "restore point v2", true, false, "stream00.avi\n", false},
        {"no journal, a file older than the record", "restore point v1", true, false, nullptr, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = tmp.path().toStdString() + "/shot" + std::to_string(n++);
        copyFiles(origin, dir);
        const auto shot = contentsOf(dir);
        const std::string point = dir + "/" + kept;
        ASSERT_EQ(::mkdir(point.c_str(), 0777), 0);
        std::string record = std::string(c.header) + "\n";
        if (c.listCalib) {
            const std::string second = point + "/camera.calib";
            if (c.secondIsACopy)
                writeText(second, readAll(dir + "/camera.calib"));
            else
                ASSERT_EQ(::link((dir + "/camera.calib").c_str(), second.c_str()), 0);
            struct stat a, b;
            ASSERT_EQ(::lstat((dir + "/camera.calib").c_str(), &a), 0);
            ASSERT_EQ(::lstat(second.c_str(), &b), 0);
            const auto id = [](const struct stat& s) {
                return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":" + std::to_string(s.st_size) +
                       ":" + std::to_string(s.st_mtim.tv_sec * 1000000000LL + s.st_mtim.tv_nsec);
            };
            // The shot's file kept under its second name; a shot folder copied
            // with its restore point keeps the record but not the files it
            // names.
            record += "file " + id(a) + " " + id(c.secondIsACopy ? a : b) + " camera.calib\n";
        }
        if (!c.cut) record += "end\n";
        if (c.journal) writeText(point + "/written", c.journal);
        afterTheClockMoves(dir);
        writeText(point + "/restore", record);

        Reopened r;
        ASSERT_TRUE(reopenWithNotice(dir, r));
        auto after = contentsOf(dir);
        for (auto it = after.begin(); it != after.end();)
            it = it->first.compare(0, kept.size(), kept) == 0 ? after.erase(it) : std::next(it);
        EXPECT_EQ(differences(shot, after), "") << "every file of the shot is there as it was";
        EXPECT_EQ(r.notice.find("job"), std::string::npos) << r.notice;
    }
}

// A job killed halfway: the next open puts the shot back and says so, naming
// the shot and the files it took back.
TEST(ShotFileSets, AnOpenThatUndoesAJobSaysSo) {
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/walk";
    makeSmallShot(dir);
    const auto before = contentsOf(dir);
    const std::string staging = createStagingFolder(dir, RESTORE_POINT_NAME);
    ASSERT_FALSE(staging.empty());
    std::vector<std::string> files, others;
    for (const auto& f : before) {
        if (f.first == "meta.txt") continue;
        ASSERT_EQ(::link((dir + "/" + f.first).c_str(), (staging + "/" + f.first).c_str()), 0) << f.first;
        files.push_back(f.first);
    }
    ASSERT_TRUE(writeRestorePointRecord(dir, staging, files, others));
    startJournal(dir, staging);
    // The job's writes: a new calibration put over the old one, an export.
    {
        const std::string calib = platform::temporaryPath(dir + "/camera.calib");
        writeText(calib, "a recalibration");
        ASSERT_EQ(std::rename(calib.c_str(), (dir + "/camera.calib").c_str()), 0);
        platform::announceWrite(dir + "/bob.fbx");
        writeText(dir + "/bob.fbx", "an export");
    }
    stopJournal();
    // Then it was killed: its point has no writer any more.
    releaseStagingFolder(staging);

    Reopened r;
    ASSERT_TRUE(reopenWithNotice(dir, r));
    EXPECT_EQ(differences(before, contentsOf(dir)), "");
    EXPECT_NE(r.notice.find(dir), std::string::npos) << "the shot is named: " << r.notice;
    EXPECT_NE(r.notice.find("A job on the shot"), std::string::npos) << r.notice;
    EXPECT_NE(r.notice.find("Put back: camera.calib"), std::string::npos) << r.notice;
    EXPECT_NE(r.notice.find("Removed: bob.fbx"), std::string::npos) << r.notice;
}

// A project folder shared by two computers: a staging folder whose mark names
// the other computer is its writer's, whatever its boot and process id, and
// stays as it is; one of this computer from an earlier boot is completed or
// undone, as are those of the previous version's marks.
TEST(ShotFileSets, AnotherComputersStagingIsLeftToIt) {
    const std::string machine = ownMachine();
    if (machine.empty()) GTEST_SKIP() << "this machine has no machine id: its marks cannot name it";
    const std::string boot = ownBoot();
    ASSERT_EQ(boot.size(), 8u);
    const std::string gone = std::to_string(endedProcess());
    struct Case {
        const char* what;
        std::string mark;
        bool recorded;
        const char* skelAfter;
        bool stagingStays;
    };
    const std::string other = gone + "-1-" + otherHex(boot) + "-" + otherHex(machine);
    const std::string earlier = gone + "-1-" + otherHex(boot) + "-" + machine;
    const std::string previous = gone + "-1-" + otherHex(boot);
    const Case cases[] = {
        {"another computer's recorded save", other, true, "old", true},
        {"another computer's save in progress", other, false, "old", true},
        {"another computer's, with this boot's tag", std::to_string(::getpid()) + "-1-" + boot + "-" +
                                                         otherHex(machine), false, "old", true},
        {"this computer's recorded save of an earlier boot", earlier, true, "new", false},
        {"this computer's unfinished save of an earlier boot", earlier, false, "old", false},
        {"the previous version's recorded save", previous, true, "new", false},
        {"the previous version's unfinished save", previous, false, "old", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const std::string dir = tmp.path().toStdString();
        writeText(dir + "/bob.skel", "old");
        const std::string staging = dir + "/bob.tmp" + c.mark + "_1";
        ASSERT_EQ(::mkdir(staging.c_str(), 0777), 0);
        writeText(staging + "/bob.skel", "new");
        if (c.recorded) writeText(staging + "/complete", "actor file set v1\nbob.skel\nend\n");
        recoverInterruptedSaves(dir);
        EXPECT_EQ(readAll(dir + "/bob.skel"), c.skelAfter);
        EXPECT_EQ(exists(staging), c.stagingStays);
    }
}
