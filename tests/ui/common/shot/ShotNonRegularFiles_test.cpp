// A shot folder in which one file is no regular file: a FIFO nobody writes
// (as a user's `mkfifo`, a sync tool's or a network file system's leftover
// leaves one), a socket, a device. The open must not wait for it: it names
// the file and goes on with what it can read.
#include "common/shot/Shot.h"
#include "common/shot/ShotFileSets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "FixtureShot.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/TemporaryFiles.h"
#include "support/WriterlessFifo.h"
#include "support/EndedProcess.h"
#include "testpaths.h"

namespace {

using orvanti_test::endedProcess;

std::string resourceDir() {
    return orvanti_test::sourceDir() + "/resources/Ravarid/data";
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void copyFiles(const std::string& from, const std::string& to) {
    QDir().mkpath(QString::fromStdString(to));
    for (const QString& n : QDir(QString::fromStdString(from)).entryList(QDir::Files))
        QFile::copy(QString::fromStdString(from + "/") + n, QString::fromStdString(to + "/") + n);
}

std::vector<std::string> filesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::Files))
        names.push_back(n.toStdString());
    return names;
}

// A socket bound at path (a program's rendezvous left in the folder).
bool replaceBySocket(const std::string& path) {
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd); // the name stays
    return bound;
}

// A staging folder a killed save or job left, its record (or journal) to be
// replaced: the actor's set ("complete"), a job's restore point ("restore",
// and its journal "written").
std::string leaveStaging(const std::string& dir, const std::string& actor, const std::string& record) {
    if (record == "complete") {
        const std::string staging = dir + "/" + actor + ".tmp" + std::to_string(endedProcess()) + "_7";
        if (::mkdir(staging.c_str(), 0777) != 0) return std::string();
        QFile::copy(QString::fromStdString(dir + "/" + actor + ".skel"),
                    QString::fromStdString(staging + "/" + actor + ".skel"));
        writeText(staging + "/complete", "actor file set v1\n" + actor + ".skel\nend\n");
        return staging;
    }
    const std::string staging = createStagingFolder(dir, RESTORE_POINT_NAME);
    if (staging.empty()) return staging;
    std::vector<std::string> files, others;
    for (const std::string& f : filesOf(dir)) {
        if (f == "meta.txt") continue;
        if (::link((dir + "/" + f).c_str(), (staging + "/" + f).c_str()) != 0) return std::string();
        files.push_back(f);
    }
    if (!writeRestorePointRecord(dir, staging, files, others)) return std::string();
    startJournal(dir, staging);
    stopJournal();
    releaseStagingFolder(staging);
    return staging;
}

// Each file of a shot folder, of its actors' character sets (with the texture
// a set may have) and of the staging folders a killed save or
// job leaves, replaced in turn by a FIFO nobody writes: the open ends without
// waiting for a writer, names the file, and still opens the cameras and
// actors that file does not belong to.
TEST(ShotNonRegularFiles, AFifoInAnyFilesPlaceIsNamedAndTheOpenGoesOn) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 10;
    ASSERT_TRUE(makeFixtureShot(origin, resourceDir(), truth, error, options)) << error;
    ASSERT_GE(truth.actors.size(), 2u);
    const std::string actor = truth.actors.front().file;

    struct Case {
        std::string file;   // in the shot folder, or in the staging folder
        std::string record; // the staging folder's record, or empty
    };
    std::vector<Case> cases;
    for (const std::string& f : filesOf(origin))
        cases.push_back({f, ""});
    cases.push_back({"complete", "complete"});
    cases.push_back({"restore", "restore"});
    cases.push_back({"written", "restore"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dir = tmp.path().toStdString() + "/case";
        QDir(QString::fromStdString(dir)).removeRecursively();
        copyFiles(origin, dir);
        std::string fifo = dir + "/" + c.file;
        if (!c.record.empty()) {
            const std::string staging = leaveStaging(dir, actor, c.record);
            ASSERT_FALSE(staging.empty());
            fifo = staging + "/" + c.file;
        }
        ASSERT_TRUE(orvanti_test::replaceByFifo(fifo));

        // A reader that waits for a writer is let go after a while: the case
        // then fails instead of holding the suite.
        orvanti_test::FifoRelease release(std::chrono::seconds(10));
        release.arm(fifo);
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        Shot shot;
        LogCapture warnings(LOG_WARNING);
        const bool opened = shot.metaData(dir, ~shotid_t(0), false, false);
        release.disarm();
        EXPECT_FALSE(release.released()) << "the open waited for a writer of " << fifo;
        EXPECT_TRUE(opened || c.file == "meta.txt") << "the shot does not open";
        const std::string named = c.record.empty() ? c.file : fifo;
        EXPECT_GE(warnings.count(named), 1) << "no warning names it:\n" << warnings.text();
        EXPECT_GE(shot.skeletons.size(), truth.actors.size() - 1);
        const bool camera = c.file.compare(0, 6, "stream") == 0 || c.file == "camera.calib";
        EXPECT_GE(shot.cameras.size(), size_t(truth.options.cameras) - (camera ? 1 : 0));
    }
}

// Other kinds of special file in a file's place: each is named with what it
// is, and the shot opens.
TEST(ShotNonRegularFiles, ASocketOrAFolderInAFilesPlaceIsNamedWithWhatItIs) {
    QTemporaryDir tmp;
    const std::string origin = tmp.path().toStdString() + "/origin";
    FixtureShotTruth truth;
    std::string error;
    FixtureShotOptions options;
    options.frames = 10;
    options.withBackgrounds = false;
    ASSERT_TRUE(makeFixtureShot(origin, resourceDir(), truth, error, options)) << error;
    const std::string actor = truth.actors.front().file;
    struct Case {
        const char* kind;
        std::string file;
    };
    const Case cases[] = {{"a socket", "camera.calib"},
                          {"a socket", actor + ".obj"},
                          {"a directory", actor + ".obj"},
                          {"a socket", "meta.txt"},
                          {"a directory", "forcePlate.data"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " as " + c.file);
        const std::string dir = tmp.path().toStdString() + "/case";
        QDir(QString::fromStdString(dir)).removeRecursively();
        copyFiles(origin, dir);
        const std::string path = dir + "/" + c.file;
        if (std::string(c.kind) == "a socket") {
            ASSERT_TRUE(replaceBySocket(path));
        } else {
            ::unlink(path.c_str());
            ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
        }
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        Shot shot;
        LogCapture warnings(LOG_WARNING);
        shot.metaData(dir, ~shotid_t(0), false, false);
        EXPECT_GE(warnings.count(path), 1) << warnings.text();
        EXPECT_GE(warnings.count(std::string("it is ") + c.kind + ", not a regular file"), 1)
            << warnings.text();
    }
}

} // namespace
