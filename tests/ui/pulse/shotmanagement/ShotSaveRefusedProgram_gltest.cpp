// The whole program saving a shot of ten actors, one of its annotations
// deleted, where the system refuses the save: the walk of the demo project on
// a small file system of its own (a tmpfs mounted over the walk's folder)
// with 150 KB left, then read-only. Each save leaves every file of the folder as
// it was, byte for byte, with nothing beside them, and its box names the file
// and the system's reason. A save refused only at meta.txt (its folder held
// locked by another program) says in its box that the shot's files are saved.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "common/shot/Shot.h"
#include "mainwindow/Recorder.h"

using namespace pulse_test;

namespace {

const char* const FILLER = "filler.bin";

// Every entry of a folder, files with their bytes, folders as "<name>/"; the
// filler that makes the disk full is no file of the shot.
std::map<std::string, std::string> folderState(const std::string& dir) {
    std::map<std::string, std::string> state;
    for (const QString& n : QDir(QString::fromStdString(dir))
                                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const std::string name = n.toStdString();
        if (name == FILLER) continue;
        if (QFileInfo(QString::fromStdString(dir + "/" + name)).isDir()) state[name + "/"] = std::string();
        else state[name] = readFile(dir + "/" + name);
    }
    return state;
}

// A small tmpfs over a folder, its content copied in, unmounted again (lazily:
// the program may still hold a stream open) when the test ends.
class TmpfsOver {
public:
    TmpfsOver(const std::string& folder, long long bytes) : folder_(folder), size_("size=" + std::to_string(bytes)) {
        const std::string kept = folder + ".kept";
        if (std::rename(folder.c_str(), kept.c_str()) != 0 || !QDir().mkpath(QString::fromStdString(folder))) {
            error = "cannot set the folder aside: " + std::string(std::strerror(errno));
            return;
        }
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size_.c_str()) != 0) {
            error = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
            return;
        }
        mounted_ = true;
        for (const QString& n : QDir(QString::fromStdString(kept)).entryList(QDir::Files)) {
            const std::string name = n.toStdString();
            writeFile(folder + "/" + name, readFile(kept + "/" + name));
            if (readFile(folder + "/" + name) != readFile(kept + "/" + name)) error = name + " does not fit";
        }
    }
    ~TmpfsOver() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool remount(bool readOnly) {
        return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), size_.c_str()) == 0;
    }
    std::string error;

private:
    std::string folder_, size_;
    bool mounted_ = false;
};

// Fills the file system under folder but for room bytes: enough for some
// of a save's files, not for all of them.
bool fillTheDisk(const std::string& folder, off_t room) {
    const int fd = ::open((folder + "/" + FILLER).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    static const char block[4096] = {};
    ssize_t n = 0;
    off_t size = 0;
    while ((n = ::write(fd, block, sizeof block)) > 0) size += n;
    const bool full = n < 0 && errno == ENOSPC && size > room && ::ftruncate(fd, size - room) == 0;
    ::close(fd);
    return full;
}

// Nine more actors beside the walk's one: its files copied under other names,
// each with a name of its own.
std::string addActors(const std::string& walk, int count) {
    std::string base;
    for (const QString& n : QDir(QString::fromStdString(walk)).entryList({"*.skel"}, QDir::Files))
        base = n.left(n.size() - 5).toStdString();
    if (base.empty()) return "the walk has no actor";
    for (int k = 1; k < count; ++k) {
        const std::string other = base + "_" + std::to_string(k);
        for (const QString& n : QDir(QString::fromStdString(walk)).entryList({QString::fromStdString(base) + ".*"})) {
            const std::string extension = n.mid(int(base.size())).toStdString();
            std::string bytes = readFile(walk + "/" + n.toStdString());
            if (extension == ".meta") {
                const size_t at = bytes.find("Name\t");
                if (at == std::string::npos) return "the actor's .meta has no name";
                bytes.insert(bytes.find('\n', at), " " + std::to_string(k));
            }
            writeFile(walk + "/" + other + extension, bytes);
        }
    }
    return std::string();
}

struct Box {
    bool shown = false;
    std::string title, text;
};

struct Seen {
    std::string failure;
    int actors = 0;
    std::map<std::string, std::string> beforeFull, afterFull, beforeReadOnly, afterReadOnly, beforeMeta, afterMeta;
    Box full, readOnly, metaOnly;
    bool unsavedAfterFull = false, unsavedAfterReadOnly = false;
};

// The save command as the main window runs it; its box is kept and closed.
bool saveAndKeepTheBox(Recorder& window, Box& box) {
    mw_test::onNextModal([&box](QWidget* modal) {
        auto* message = qobject_cast<QMessageBox*>(modal);
        if (!message) {
            modal->close();
            return;
        }
        box.shown = true;
        box.title = message->windowTitle().toStdString();
        box.text = message->text().toStdString();
        message->done(QMessageBox::Ok);
    });
    if (!QMetaObject::invokeMethod(&window, "actionSaveShot_triggered", Qt::DirectConnection)) return false;
    return QTest::qWaitFor([&] { return box.shown; }, 30000);
}

void saveOnRefusingDisks(Recorder& window, Seen& o, const std::string& walk, TmpfsOver& disk) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        mw_test::answerNextMessageBox(QMessageBox::No);
        window.close();
    };
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    const std::string opening = openListedShot(window, "walk");
    if (!opening.empty()) return fail(opening);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return fail("no shot is open");
    o.actors = int(shot->skeletons.size());
    // The annotation dialog's delete.
    if (shot->removeAnnotations(12, "step", false) != 1) return fail("the walk has no annotation \"step\" at 12");
    shot->needsSaving = true;

    o.beforeFull = folderState(walk);
    // About two of the ten actors' files fit.
    if (!fillTheDisk(walk, 150 * 1024)) return fail("the walk's disk did not fill");
    if (!saveAndKeepTheBox(window, o.full)) return fail("no box told of the save onto the full disk");
    o.afterFull = folderState(walk);
    o.unsavedAfterFull = shot->needsSaving;
    ::unlink((walk + "/" + FILLER).c_str());

    o.beforeReadOnly = folderState(walk);
    if (!disk.remount(true)) return fail("the walk's disk cannot be made read-only");
    const bool boxed = saveAndKeepTheBox(window, o.readOnly);
    o.afterReadOnly = folderState(walk);
    o.unsavedAfterReadOnly = shot->needsSaving;
    if (!disk.remount(false)) return fail("the walk's disk cannot be made writable again");
    if (!boxed) return fail("no box told of the save onto the read-only disk");

    // Another program holds meta.txt's folder locked: only meta.txt's key
    // edit is refused, once the rest of the save is in place.
    const int held = ::open(walk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0) return fail("cannot hold the walk's folder locked");
    o.beforeMeta = folderState(walk);
    const bool metaBoxed = saveAndKeepTheBox(window, o.metaOnly);
    o.afterMeta = folderState(walk);
    ::close(held);
    if (!metaBoxed) return fail("no box told of the save refused at meta.txt");

    // The edits are still unsaved: closing asks, and is told not to save.
    mw_test::answerNextMessageBox(QMessageBox::No);
    window.close();
}

} // namespace

TEST(ShotSaveRefusedProgram, AFullAndAReadOnlyDiskKeepTheShotWholeAndTheBoxSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file systems needs root";
    DemoStart demo({"--frames=30"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = demo.project + "/walk";
    ASSERT_EQ(addActors(walk, 10), "");
    writeFile(walk + "/annotations.txt", "5\tstart\t0\t1.000000\t0.000000\t0.000000\n"
                                         "12\tstep\t2\t0.000000\t1.000000\t0.000000\n");
    long long used = 0;
    for (const QFileInfo& f : QDir(QString::fromStdString(walk)).entryInfoList(QDir::Files)) used += f.size();
    // Room for the walk and one save beside it; the full disk is filled to
    // its last byte before its save.
    TmpfsOver disk(walk, used + 4 * 1024 * 1024);
    if (disk.error.rfind("cannot mount", 0) == 0) GTEST_SKIP() << disk.error;
    ASSERT_EQ(disk.error, "");

    Seen o;
    ASSERT_EQ(runProgramOnProject(
                  demo.project, [&](Recorder& window) { saveOnRefusingDisks(window, o, walk, disk); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.actors, 10);

    EXPECT_EQ(describeChange(o.beforeFull, o.afterFull), "") << "the save onto the full disk changed the folder";
    EXPECT_EQ(o.full.title, "Saving failed");
    EXPECT_NE(o.full.text.find("No space left on device"), std::string::npos) << o.full.text;
    EXPECT_NE(o.full.text.find(walk + "/"), std::string::npos) << "no file named: " << o.full.text;
    EXPECT_NE(o.full.text.find("It stays open with its unsaved changes"), std::string::npos) << o.full.text;
    EXPECT_TRUE(o.unsavedAfterFull);

    EXPECT_EQ(describeChange(o.beforeReadOnly, o.afterReadOnly), "") << "the save onto the read-only disk changed it";
    EXPECT_EQ(o.readOnly.title, "Saving failed");
    EXPECT_NE(o.readOnly.text.find("Read-only file system"), std::string::npos) << o.readOnly.text;
    EXPECT_NE(o.readOnly.text.find(walk), std::string::npos) << o.readOnly.text;
    EXPECT_TRUE(o.unsavedAfterReadOnly);

    // Refused only at meta.txt: the rest of the save is on disk, and the box
    // says so rather than that the shot was not saved.
    EXPECT_EQ(o.afterMeta.at("meta.txt"), o.beforeMeta.at("meta.txt"));
    EXPECT_EQ(o.afterMeta.at("annotations.txt").find("step"), std::string::npos) << "the deletion is not saved";
    EXPECT_EQ(o.metaOnly.text.find("could not be saved"), std::string::npos) << o.metaOnly.text;
    EXPECT_NE(o.metaOnly.text.find("files are saved in " + walk), std::string::npos) << o.metaOnly.text;
    EXPECT_NE(o.metaOnly.text.find(walk + "/meta.txt"), std::string::npos) << o.metaOnly.text;
    for (const auto& f : o.afterMeta) EXPECT_EQ(f.first.find(".tmp"), std::string::npos) << f.first << " is left";
}
