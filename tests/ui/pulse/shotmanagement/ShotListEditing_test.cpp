// Editing the shot list as a user does it: naming new shots and directories,
// renaming with a double click or F2, deleting with confirmation, copying.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <sys/stat.h>
#include <unistd.h>

#include "ShotListTestSupport.h"
#include "common/shot/Shot.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class ShotListEditingTest : public ShotManagementTest {
protected:
    void showPanel() {
        QWidget* w = panel->form->shotList->window();
        w->resize(1000, 600);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        panel->form->shotList->expandAll();
    }
    // Clicks an item's name cell as a user would; never taken for the second
    // click of a double click.
    void clickItem(QTreeWidgetItem* item) {
        ShotTreeWidget* tree = panel->form->shotList;
        tree->scrollToItem(item);
        tree->lastPressTime = 0;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, nameCell(item));
    }
    // A point on the name of an item (column 0, right of its indentation).
    QPoint nameCell(QTreeWidgetItem* item) {
        const QRect r = panel->form->shotList->visualItemRect(item);
        return QPoint(r.left() + 10, r.center().y());
    }
    // Two clicks that count as a double click however slow the machine is.
    void doubleClickItem(QTreeWidgetItem* item) {
        ShotTreeWidget* tree = panel->form->shotList;
        const int interval = QApplication::doubleClickInterval();
        QApplication::setDoubleClickInterval(600000);
        clickItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, nameCell(item));
        QApplication::setDoubleClickInterval(interval);
        tree->lastPressTime = 0;
    }
    // The in-place editor the tree has open (editors that were closed are
    // deleted first, so none of them is taken for it).
    QLineEdit* openEditor() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(); // the editor selects its text once it is filled
        return panel->form->shotList->editingDelegate->editor;
    }
    // Replaces the editor's text as typed and commits with Enter.
    void typeIntoEditor(const QString& text) {
        QLineEdit* editor = openEditor();
        ASSERT_TRUE(editor) << "no editor open";
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        ASSERT_EQ(editor->text(), text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    std::string meta(shotid_t id, const char* key) { return ShotMetaDataRegistry::instance().value(id, key); }
};

TEST_F(ShotListEditingTest, NewShotsAndDirectoriesAreNamedInPlace) {
    mkdir("Session");
    makePanel(root);
    showPanel();
    QTreeWidgetItem* session = itemAt("Session");
    ASSERT_TRUE(session);
    for (const char* expected : {"Walk", "Walk_002"}) {
        clickItem(session);
        panel->form->addShot->click();
        EXPECT_TRUE(panel->editPending);
        typeIntoEditor("Walk");
        QTreeWidgetItem* shot = itemAt(std::string("Session/") + expected);
        ASSERT_TRUE(shot) << expected;
        EXPECT_EQ(shot->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot));
        EXPECT_TRUE(isDirectory(root + "/Session/" + expected));
        EXPECT_EQ(meta(shot->data(0, SM::SHOT_DATA_ID).toULongLong(), "Filename"), root + "/Session/" + expected);
    }

    // A directory, from the "+Dir" button, with a name that needs cleaning.
    clickItem(session);
    QTest::mouseClick(panel->form->addDirectory, Qt::LeftButton);
    typeIntoEditor("Day 2");
    QTreeWidgetItem* day = itemAt("Session/Day 2");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsDir));
    EXPECT_TRUE(isDirectory(root + "/Session/Day_2"));
    EXPECT_EQ(meta(day->data(0, SM::SHOT_DATA_ID).toULongLong(), "Name"), "Day 2");

    // An edit that ends without a change removes the placeholder.
    clickItem(session);
    panel->form->addShot->click();
    const int children = session->childCount();
    QLineEdit* editor = openEditor();
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(session->childCount(), children - 1);
    EXPECT_EQ(panel->form->shotList->currentItem(), session);
    QWidget* window = panel->form->shotList->window();
    EXPECT_TRUE(window->grab().save(QString::fromStdString(screenshotPath("shot_list_editing"))));
}

TEST_F(ShotListEditingTest, AnImportedShotOpensTheNewShotDialog) {
    mkdir("Session");
    makePanel(root);
    showPanel();
    QTreeWidgetItem* session = itemAt("Session");
    clickItem(session);
    std::string title;
    ModalAnswer cancel("NewProjectDialog", [&](QWidget* w) {
        title = w->windowTitle().toStdString();
        static_cast<QDialog*>(w)->reject();
    });
    panel->form->importShot->click();
    typeIntoEditor("Imported");
    EXPECT_TRUE(cancel.handled());
    EXPECT_EQ(title, "Initialize New Shot");
    // Cancelled, the shot and its directory stay; its parent becomes current.
    QTreeWidgetItem* shot = itemAt("Session/Imported");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot));
    EXPECT_TRUE(isDirectory(root + "/Session/Imported"));
    EXPECT_EQ(panel->form->shotList->currentItem(), session);
}

TEST_F(ShotListEditingTest, RenamesMoveTheDirectoryOrFailKeepingTheOldPath) {
    makeShot("Session/Take1", {{"Name", "Take1"}, {"Comment", "first"}});
    makeShot("Session/Busy", {{"Name", "Busy"}});
    mkdir("Session/Empty");
    makePanel(root);
    showPanel();
    ShotTreeWidget* tree = panel->form->shotList;
    QTreeWidgetItem* take = itemAt("Session/Take1");
    ASSERT_TRUE(take);
    const shotid_t id = take->data(0, SM::SHOT_DATA_ID).toULongLong();

    // F2 and a name with blanks and a slash: the directory is cleaned, the name kept.
    clickItem(take);
    QTest::keyClick(tree, Qt::Key_F2);
    typeIntoEditor("a b/c");
    EXPECT_TRUE(isDirectory(root + "/Session/a_b_c"));
    EXPECT_FALSE(isDirectory(root + "/Session/Take1"));
    EXPECT_EQ(panel->shotPaths[id], root + "/Session/a_b_c");
    EXPECT_EQ(meta(id, "Name"), "a b/c");
    EXPECT_EQ(meta(id, "Filename"), root + "/Session/a_b_c");
    EXPECT_EQ(take->data(0, SM::SHOT_DATA_ID).toULongLong(), id);
    std::map<std::string, std::string> onDisk;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(root + "/Session/a_b_c/meta.txt", onDisk));
    EXPECT_EQ(onDisk["Name"], "a b/c");
    EXPECT_EQ(onDisk["Comment"], "first");

    // Onto a shot with data, and onto an empty folder: both refused with a warning.
    for (const char* target : {"Busy", "Empty"}) {
        std::string warning;
        auto answer = answerMessageBox("OK", &warning);
        // A double click on the name of an unrecorded shot edits it.
        doubleClickItem(take);
        typeIntoEditor(target);
        EXPECT_TRUE(answer->handled()) << target;
        EXPECT_NE(warning.find("Could not rename"), std::string::npos) << warning;
        EXPECT_EQ(panel->shotPaths[id], root + "/Session/a_b_c") << target;
        EXPECT_EQ(meta(id, "Filename"), root + "/Session/a_b_c");
        EXPECT_EQ(meta(id, "Name"), "a b/c");
        EXPECT_EQ(take->text(0).toStdString(), "a b/c");
        EXPECT_TRUE(isDirectory(root + "/Session/a_b_c"));
        EXPECT_TRUE(isDirectory(root + "/Session/" + target));
    }
    EXPECT_EQ(readFile("Session/Busy/meta.txt"), "Name\tBusy\n");
}

TEST_F(ShotListEditingTest, DoubleClickOnARecordedShotPlaysItInsteadOfEditing) {
    makeShot("Rec", {{"Name", "Rec"}, {"Duration", "2"}, {"DurationInFrames", "100"}, {"Time", "2024-01-01 10:00:00"}});
    makePanel(root);
    showPanel();
    QTreeWidgetItem* rec = itemAt("Rec");
    ASSERT_TRUE(rec);
    int clicked = 0;
    QObject::connect(panel->form->showPlaybackShot, &QToolButton::clicked, [&] { ++clicked; });
    doubleClickItem(rec);
    EXPECT_EQ(clicked, 1);
    EXPECT_FALSE(panel->editPending);
    EXPECT_FALSE(openEditor());
}

TEST_F(ShotListEditingTest, DeletingAsksFirstAndKeepsWhatCannotGo) {
    makeShot("Day/A", {{"Name", "A"}});
    makeShot("Day/B", {{"Name", "B"}});
    makeShot("Day/Locked", {{"Name", "Locked"}});
    writeFile("Day/Locked/data.bin", "x");
    makePanel(root);
    showPanel();
    QTreeWidgetItem* day = itemAt("Day");
    ASSERT_TRUE(day);

    auto no = answerMessageBox("No");
    EXPECT_FALSE(panel->deleteShotItem(day, true));
    EXPECT_TRUE(no->handled());
    EXPECT_EQ(day->childCount(), 3);
    EXPECT_TRUE(isDirectory(root + "/Day/A"));

    // A shot being recorded stays, and with it its directory.
    panel->recordingItem = itemAt("Day/B");
    panel->recordTargetItem = itemAt("Day/A");
    // The locked shot's files cannot be removed by the user the program runs as.
    ::chmod((root + "/Day/Locked").c_str(), 0555);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chmod(dir->path().toUtf8().constData(), 0755), 0);
        ASSERT_EQ(::system(("chown -R 65534 '" + root + "'").c_str()), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    std::string question;
    auto yes = answerMessageBox("Yes", &question);
    const bool deleted = panel->deleteShotItem(day, true);
    if (asRoot) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    ::chmod((root + "/Day/Locked").c_str(), 0755);
    EXPECT_TRUE(yes->handled());
    EXPECT_EQ(question, "This action will irrevocably delete the data on disk.\nDo you want to continue?");
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(isDirectory(root + "/Day/A"));
    EXPECT_FALSE(itemAt("Day/A"));
    EXPECT_EQ(panel->recordTargetItem, nullptr);
    EXPECT_TRUE(itemAt("Day/B"));
    EXPECT_TRUE(isDirectory(root + "/Day/B"));
    EXPECT_TRUE(itemAt("Day/Locked"));
    EXPECT_TRUE(isDirectory(root + "/Day/Locked"));
    EXPECT_TRUE(itemAt("Day"));
    panel->recordingItem = nullptr;

    // Deleting by name: the locked one is now free to go; a name not in the list counts as deleted.
    EXPECT_TRUE(panel->deleteShotByName(QString::fromStdString(root + "/Day/Locked")));
    EXPECT_FALSE(isDirectory(root + "/Day/Locked"));
    EXPECT_TRUE(panel->deleteShotByName(QString::fromStdString(root + "/Day/Nothing")));
    // The project root itself is never deleted.
    EXPECT_FALSE(panel->deleteShotItem(panel->form->shotList->topLevelItem(0), false));
    EXPECT_TRUE(isDirectory(root));
}

TEST_F(ShotListEditingTest, CopiesGoOnlyIntoShotsOfTheList) {
    makeShot("Src", {{"Name", "Src"}, {"Comment", "original"}, {"DurationInFrames", "10"}, {"Framerate", "25/1"}});
    makeShot("Dst", {{"Name", "Dst"}});
    makePanel(root);
    // Writing the source in place would give it a calibration file with content.
    const std::string before = readFile("Src/camera.calib");
    struct {
        std::string source, target;
        bool copies;
    } cases[] = {
        {root + "/Src", root + "/Dst", true},
        {root + "/Src", root + "/NotListed", false},
        {root + "/Missing", root + "/Dst", false},
    };
    for (const auto& c : cases) {
        LogLines log;
        const shotid_t id = panel->copyShotByName(c.source, c.target);
        EXPECT_EQ(id != 0, c.copies) << c.source << " -> " << c.target;
        EXPECT_EQ(readFile("Src/camera.calib"), before) << "the source was rewritten";
        if (c.copies) {
            EXPECT_EQ(ShotMetaDataRegistry::instance().value(id, "CopiedFrom"), c.source);
            EXPECT_NE(readFile("Dst/camera.calib"), "") << "the copy wrote no calibration";
        }
    }
}

} // namespace
