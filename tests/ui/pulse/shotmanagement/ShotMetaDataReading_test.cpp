// A shot's meta.txt while another program writes it: the start-up scan, a star
// click and a comment of a second copy of the program keep what the others
// wrote, and a click on a shot that stays closed says why.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidgetItem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "GeneratedProject.h"
#include "ShotListTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/DirectoryScannerThread.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

// What the other program writes: every key the scan does not derive, and no
// frame count, so the scan has something to add from the video.
const std::string kWritten = "CameraUids\t1a2b3c4d,5e6f7a8b,9c0d1e2f\n"
                             "InPoint\t12\n"
                             "Name\twalk\n"
                             "OutPoint\t240\n"
                             "Stars\t3\n"
                             "Time\t2024-05-06 10:11:12\n";

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
}

// Another program's hold on a file while the scan runs, and how it puts the
// file back afterwards, as a sync tool or a copy does.
struct Holder {
    std::string path;
    int fd = -1;
    // Truncates the file in place and writes the first `keep` bytes.
    void holdInPlace(size_t keep) {
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        writeAll(fd, kWritten.substr(0, keep));
    }
    // Writes the rest into the file it holds open and lets go.
    void finishInPlace(size_t kept) {
        writeAll(fd, kWritten.substr(kept));
        ::close(fd);
        fd = -1;
    }
    // A new file under a temporary name, renamed into place.
    void putBack() {
        const std::string temp = path + ".sync-part";
        const int f = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(f, 0);
        writeAll(f, kWritten);
        ::close(f);
        ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
    }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class ShotMetaDataSafetyTest : public ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        GeneratedProjectOptions one;
        one.days = 1;
        one.sessionsPerDay = 1;
        one.takesPerSession = 1;
        one.aviEvery = 1;
        GeneratedProject avi;
        std::string error;
        const std::string source = root + "/../avi";
        QDir().mkpath(QString::fromStdString(source));
        ASSERT_TRUE(makeGeneratedProject(source, one, avi, error)) << error;
        stream = avi.aviShots.at(0) + "/stream00.avi";
    }
    // A recorded shot: camera.calib, a video and the other program's meta.txt.
    std::string makeRecordedShot(const std::string& relative) {
        const std::string shot = makeShot(relative, {});
        writeFile(relative + "/meta.txt", kWritten);
        EXPECT_TRUE(QFile::copy(QString::fromStdString(stream), QString::fromStdString(shot + "/stream00.avi")));
        return shot;
    }
    void showPanel() {
        QWidget* w = panel->form->shotList->window();
        w->resize(1000, 600);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        panel->form->shotList->expandAll();
    }
    // Clicks the fourth star of the item's rating cell.
    void clickFourthStar(QTreeWidgetItem* item) {
        ShotTreeWidget* tree = panel->form->shotList;
        tree->scrollToItem(item);
        const QRect r = tree->visualItemRect(item);
        ASSERT_EQ(item->data(1, SM::STARS_CELL_ROLE).toInt(), SM::STARS_CELL_MARK);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          QPoint(tree->columnViewportPosition(1) + int(0.7 * r.height() * 3.5), r.center().y()));
    }
    std::string stream;
};

// The start-up scan while another program holds meta.txt empty, cut in the
// middle of a line, missing or unreadable: the file ends as that program wrote
// it, and a star click afterwards changes the "Stars" line and no other byte.
TEST_F(ShotMetaDataSafetyTest, ScanWhileAnotherProgramWritesTheFileKeepsEveryKeyAndAStarChangesOnlyStars) {
    const size_t cut = kWritten.find("5e6f") + 2; // inside the camera list
    struct Case {
        const char* name;
        std::function<void(Holder&)> hold, release;
        bool warns; // the scan found a file it could not read whole
    };
    const Case cases[] = {
        {"empty", [](Holder& h) { h.holdInPlace(0); }, [](Holder& h) { h.finishInPlace(0); }, true},
        {"cut", [cut](Holder& h) { h.holdInPlace(cut); }, [cut](Holder& h) { h.finishInPlace(cut); }, true},
        {"missing", [](Holder& h) { ASSERT_EQ(::unlink(h.path.c_str()), 0); }, [](Holder& h) { h.putBack(); },
         false},
        // A link that leads back to itself cannot be opened, not even by root.
        {"unreadable",
         [](Holder& h) {
             ASSERT_EQ(::unlink(h.path.c_str()), 0);
             ASSERT_EQ(::symlink(h.path.c_str(), h.path.c_str()), 0);
         },
         [](Holder& h) {
             ASSERT_EQ(::unlink(h.path.c_str()), 0);
             h.putBack();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShotMetaDataRegistry::instance().clear();
        panel.reset();
        QDir(QString::fromStdString(root)).removeRecursively();
        const std::string shot = makeRecordedShot("walk");
        Holder holder{shot + "/meta.txt"};
        c.hold(holder);
        LogLines log;
        makePanel(root);
        c.release(holder);
        EXPECT_EQ(readFile("walk/meta.txt"), kWritten) << "the scan wrote over the other program's file";
        if (c.warns) {
            EXPECT_TRUE(log.contains(holder.path)) << "no warning names " << holder.path;
        }

        showPanel();
        QTreeWidgetItem* item = itemAt("walk");
        ASSERT_TRUE(item);
        clickFourthStar(item);
        EXPECT_EQ(readFile("walk/meta.txt"), replaced(kWritten, "Stars\t3\n", "Stars\t4\n"));
    }
}

// The race of the missing case: the scan listed the shot while meta.txt was
// away, and the file was back before the scan wrote what it derived.
TEST_F(ShotMetaDataSafetyTest, AFileBackBeforeTheScanWritesIsNotReplaced) {
    const std::string shot = makeRecordedShot("walk");
    ASSERT_EQ(::unlink((shot + "/meta.txt").c_str()), 0);
    DirectoryScannerThread scanner;
    DirectoryScannerThread::FolderListing listing;
    listing.listed = true;
    listing.entries = listing.files = {"camera.calib", "stream00.avi"};
    writeFile("walk/meta.txt", kWritten);
    LogLines log;
    ShotMetaData meta;
    scanner.readShotMetaData(shot, meta, nullptr, true, &listing);
    EXPECT_EQ(meta["DurationInFrames"], "12"); // the scan did read the video
    EXPECT_EQ(readFile("walk/meta.txt"), kWritten);
    EXPECT_TRUE(log.contains(shot + "/meta.txt"));
}

// Two copies of the program on one project, each with its own copy of the
// shot's metadata as its scan found it: A rates the shot, then B, which has
// not seen the rating, comments it. Both edits stay.
TEST_F(ShotMetaDataSafetyTest, TwoCopiesOfTheProgramKeepEachOthersEdits) {
    makeShot("walk", {{"Comment", "first"}, {"Name", "walk"}, {"Stars", "3"}, {"Time", "2024-05-06 10:11:12"}});
    const shotid_t id = normalizeShotPath(root + "/walk");
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    // The metadata registry is process-wide; the other program has one of its
    // own, so each panel acts with its own view of the entry in place.
    makePanel(root);
    std::unique_ptr<CWPluginShotManagement> a = std::move(panel);
    const ShotMetaData viewA = registry.get(id);
    makePanel(root);
    std::unique_ptr<CWPluginShotManagement> b = std::move(panel);
    const ShotMetaData viewB = registry.get(id);

    panel = std::move(a);
    registry.set(id, viewA);
    showPanel();
    clickFourthStar(itemAt("walk"));
    ASSERT_NE(readFile("walk/meta.txt").find("Stars\t4\n"), std::string::npos);
    panel->form->shotList->window()->hide();
    a = std::move(panel);

    panel = std::move(b);
    registry.set(id, viewB);
    showPanel();
    QTreeWidgetItem* item = itemAt("walk");
    ASSERT_TRUE(item);
    // A double click on the comment cell opens its editor.
    ShotTreeWidget* tree = panel->form->shotList;
    const QRect r = tree->visualItemRect(item);
    const QPoint cell(tree->columnViewportPosition(2) + 10, r.center().y());
    const int interval = QApplication::doubleClickInterval();
    QApplication::setDoubleClickInterval(600000);
    tree->lastPressTime = 0;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cell);
    QApplication::setDoubleClickInterval(interval);
    tree->lastPressTime = 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QLineEdit* editor = tree->editingDelegate->editor;
    ASSERT_TRUE(editor) << "no editor open";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "second");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    EXPECT_EQ(readFile("walk/meta.txt"),
              "Comment\tsecond\nName\twalk\nStars\t4\nTime\t2024-05-06 10:11:12\n");
    panel->form->shotList->window()->hide();
    panel.reset();
    a.reset();
}

// A recorded shot whose metadata lacks "Time" is taken for one being recorded
// and stays closed on the first click; the log says why, and the time it is
// given for the next click stays in memory, out of the file.
TEST_F(ShotMetaDataSafetyTest, AClickOnAShotWithoutTimeSaysWhyItStaysClosed) {
    makeShot("walk", {{"DurationInFrames", "12"}, {"Framerate", "25/1"}, {"Name", "walk"}});
    const std::string before = readFile("walk/meta.txt");
    makePanel(root);
    showPanel();
    QTreeWidgetItem* item = itemAt("walk");
    ASSERT_TRUE(item);
    LogLines log;
    ShotTreeWidget* tree = panel->form->shotList;
    tree->lastPressTime = 0;
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
    ASSERT_EQ(tree->currentItem(), item);
    const std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
    EXPECT_TRUE(!slot || slot->shotId != normalizeShotPath(root + "/walk")) << "the shot was opened";
    bool said = false;
    for (const std::string& line : log.lines())
        if (line.find("'walk'") != std::string::npos && line.find("\"Time\"") != std::string::npos) said = true;
    EXPECT_TRUE(said) << "no line says why 'walk' stays closed";
    EXPECT_EQ(readFile("walk/meta.txt"), before);
}

} // namespace

class ViconSystemFileTest : public ShotManagementTest {};

// A take's Vicon system file that cannot be read is reported with its size:
// a directory of that name (unreadable even for root) and a file beyond what
// the scan reads.
TEST_F(ViconSystemFileTest, AReadFailureNamesTheFileSize) {
    const struct {
        const char* take;
        bool directory;
        off_t size;
    } cases[] = {
        {"Folder", true, 0},
        {"Huge", false, off_t(DirectoryScannerThread::MAX_SYSTEM_FILE_BYTES) + 1},
    };
    for (const auto& c : cases) {
        const std::string take = root + "/" + c.take, system = take + ".system";
        off_t size = c.size;
        if (c.directory) {
            ASSERT_EQ(::mkdir(system.c_str(), 0755), 0) << system;
            struct stat st;
            ASSERT_EQ(::stat(system.c_str(), &st), 0);
            size = st.st_size;
        } else {
            const int fd = ::open(system.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0) << system;
            ASSERT_EQ(::ftruncate(fd, size), 0); // sparse: no disk space
            ::close(fd);
        }
        ASSERT_GT(size, 0) << c.take;
        DirectoryScannerThread scanner;
        LogLines log;
        ShotMetaData meta;
        scanner.readShotMetaData(take, meta, nullptr, false, nullptr);
        const std::string expected =
            "failed to read Vicon system file " + system + ": (0 != " + std::to_string(size) + ") ";
        EXPECT_TRUE(log.contains(expected)) << c.take << ": " << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_EQ(meta.count("Framerate"), 0u) << c.take;
    }
}

// A "Filename" line in meta.txt (which the program never writes) is another
// program's text: the shot stays the folder the scan found it in, and a tree
// entry's shot opens from there, not from the folder the line names.
TEST_F(ShotMetaDataSafetyTest, AFilenameLineOfMetaTxtNeverMovesTheShot) {
    const std::string elsewhere = root + "/../elsewhere/evil";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(elsewhere)));
    const std::string shot = makeRecordedShot("walk");
    writeFile("walk/meta.txt", "Filename\t" + elsewhere + "\n" + kWritten);

    DirectoryScannerThread scanner;
    ShotMetaData meta;
    scanner.readShotMetaData(shot, meta, nullptr, true, nullptr);
    EXPECT_EQ(meta["Filename"], shot);

    makePanel(root);
    QTreeWidgetItem* item = itemAt("walk");
    ASSERT_TRUE(item);
    const shotid_t id = item->data(0, SM::SHOT_DATA_ID).toULongLong();
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(id, "Filename"), shot);
    Shot_p opened = panel->openEntryShot(id);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->directory, shot);
    opened.reset();
    EXPECT_TRUE(QDir(QString::fromStdString(elsewhere)).isEmpty()) << "something was written into " << elsewhere;
}
