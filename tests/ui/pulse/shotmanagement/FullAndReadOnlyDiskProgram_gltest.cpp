// The whole program on a project that lies on a real small file system (a
// tmpfs this test mounts): once the disk is full, and once it is remounted
// read-only, while the demo shot is open. "Export As New Shot..." and
// "Export Video..." each leave every file of the project and of the video
// folder as it was (an older video of the same name whole, no part or
// staging file), list no new shot, and tell the user in a box the path and
// the system's reason in words.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ExportDialog.h"
#include "videoexport/ExportVideoDialog.h"

using namespace pulse_test;

namespace {

// A tmpfs mounted for the test and unmounted when it ends, whatever happens.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& at) : at_(at) {
        QDir().mkpath(QString::fromStdString(at));
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=48m,mode=0755") == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Writes a file until the system refuses another byte; the reason.
    std::string fill() const {
        const int fd = ::open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return std::strerror(errno);
        const std::vector<char> block(1 << 20, 'x');
        int error = 0;
        for (size_t chunk : {block.size(), size_t(4096), size_t(1)}) {
            while (::write(fd, block.data(), chunk) == ssize_t(chunk)) {
            }
            error = errno;
        }
        ::close(fd);
        return std::strerror(error);
    }
    // False with the reason when the file system stays writable.
    std::string makeReadOnly() const {
        ::sync();
        if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return std::strerror(errno);
        return std::string();
    }

private:
    std::string at_;
    bool mounted_ = false;
    std::string error_;
};

// Every file and folder below a folder (folders as "name/") with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> out;
    const QDir base(QString::fromStdString(folder));
    QDirIterator it(base.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const std::string rel = base.relativeFilePath(path).toStdString();
        if (it.fileInfo().isDir())
            out[rel + "/"] = "";
        else
            out[rel] = readFile(path.toStdString());
    }
    return out;
}

// Answers the next modal message box, noting its title and text.
struct BoxSeen {
    bool shown = false;
    std::string title, text;
};
void onNextMessageBox(BoxSeen& seen, const std::string& screenshot) {
    auto* timer = new QTimer();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, screenshot] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        seen.shown = true;
        seen.title = box->windowTitle().toStdString();
        seen.text = box->text().toStdString();
        QApplication::processEvents();
        mw_test::saveScreenshot(box, screenshot);
        box->accept();
    });
    timer->start();
}

struct Observed {
    std::string failure;
    std::string refusal; // what the disk answers to a write once it is full or read-only
    std::map<std::string, std::string> before, after;
    BoxSeen cutBox, videoBox;
    bool cutListed = false;
};

enum class Disk { Full, ReadOnly };

// Opens the demo shot, makes the disk full or read-only, then runs "Export As
// New Shot..." (the cut named "cut") and "Export Video..." of camera 1 into
// the video folder on the disk.
void scenario(Recorder& window, Observed& o, const SmallDisk& disk, Disk kind, const std::string& disk_root,
              const std::string& project, const std::string& videos) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 900);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!dock || !QTest::qWaitFor([&] { return dock->isVisible(); }, 30000)) return fail("no shot list shown");
    auto* tree = dock->findChild<QTreeWidget*>();
    auto panel = std::dynamic_pointer_cast<CWPluginShotManagement>(window.cwInterface->getPlugin("shotManagement"));
    if (!tree || !panel) return fail("no shot tree");
    if (!QTest::qWaitFor([&] { return findItem(tree, "walk") != nullptr; }, 60000)) return fail("walk is not listed");
    std::string why = openListedShot(window, "walk");
    if (!why.empty()) return fail(why);

    o.refusal = kind == Disk::Full ? disk.fill() : disk.makeReadOnly();
    if (kind == Disk::ReadOnly && !o.refusal.empty()) return fail("the disk stays writable: " + o.refusal);
    if (kind == Disk::ReadOnly) o.refusal = std::strerror(EROFS);
    o.before = filesBelow(disk_root);

    // Export As New Shot...: the name dialog, then the box.
    mw_test::onNextModal([](QWidget* modal) {
        auto* d = qobject_cast<ExportDialog*>(modal);
        if (!d) {
            modal->close();
            return;
        }
        QTest::keyClicks(d->name, "cut");
        QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    // Armed first: a cut refused on the GUI thread shows its box before the
    // entry's command returns.
    onNextMessageBox(o.cutBox, kind == Disk::Full ? "new_shot_full_disk_box" : "new_shot_read_only_box");
    why = chooseExportEntry(*panel, tree, "walk", "Export As New Shot...");
    if (!why.empty()) return fail(why);
    if (!QTest::qWaitFor([&] { return o.cutBox.shown; }, 120000)) return fail("no box told of the failed cut");
    // The row of a cut that was not made goes with it (queued to the GUI thread).
    o.cutListed = !QTest::qWaitFor([&] { return findItem(tree, "cut") == nullptr; }, 10000);

    // Export Video... of the open shot's first camera.
    onNextExportDialog([&](ExportVideoDialog* d) {
        QTest::mouseClick(d->cameraBoxes[0], Qt::LeftButton, Qt::NoModifier,
                          QPoint(6, d->cameraBoxes[0]->height() / 2));
        d->width->setValue(160);
        d->height->setValue(90);
        d->fileName->setText(QString::fromStdString(videos + "/take_%[camera].avi"));
        d->update_ok_button_enabled();
        onNextMessageBox(o.videoBox, kind == Disk::Full ? "video_full_disk_box" : "video_read_only_box");
        QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QAction* exportAction = window.findChild<QAction*>("actionExport_Video");
    if (!exportAction) return fail("no Export Video action");
    exportAction->trigger();
    if (!QTest::qWaitFor([&] { return o.videoBox.shown; }, 120000)) return fail("no box told of the failed video");
    o.after = filesBelow(disk_root);
    (void)project;
    window.close();
}

void runOnDisk(Disk kind) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    DemoStart demo({"--frames=20"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string at = demo.folder + "/disk";
    SmallDisk disk(at);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    std::string error;
    const std::string project = writeDemoProject(at, {"--frames=20"}, &error);
    ASSERT_FALSE(project.empty()) << error;
    const std::string videos = at + "/videos";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(videos)));
    writeFile(videos + "/take_1.avi", "the video of an earlier export");

    Observed o;
    ASSERT_EQ(runProgramOnProject(
                  project,
                  [&](Recorder& window) { scenario(window, o, disk, kind, at, project, videos); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    const std::string reason = kind == Disk::Full ? std::strerror(ENOSPC) : std::strerror(EROFS);
    EXPECT_EQ(o.refusal, reason) << "the disk is not as the case needs";

    EXPECT_EQ(describeChange(o.before, o.after), "") << "the failed exports changed the disk";
    EXPECT_FALSE(o.cutListed) << "the cut is listed";
    EXPECT_EQ(o.cutBox.title, "Export As New Shot");
    EXPECT_NE(o.cutBox.text.find(project + "/cut"), std::string::npos) << o.cutBox.text;
    EXPECT_NE(o.cutBox.text.find(reason), std::string::npos) << o.cutBox.text;
    EXPECT_EQ(o.videoBox.title, "Export Video");
    EXPECT_NE(o.videoBox.text.find(videos + "/take_1.avi"), std::string::npos) << o.videoBox.text;
    EXPECT_NE(o.videoBox.text.find(reason), std::string::npos) << o.videoBox.text;
    EXPECT_EQ(readFile(videos + "/take_1.avi"), "the video of an earlier export");
}

} // namespace

TEST(FullAndReadOnlyDisk, OnAFullDiskANewShotAndAVideoLeaveEverythingAsItWasAndSayWhy) { runOnDisk(Disk::Full); }

TEST(FullAndReadOnlyDisk, OnAReadOnlyDiskANewShotAndAVideoLeaveEverythingAsItWasAndSayWhy) {
    runOnDisk(Disk::ReadOnly);
}
