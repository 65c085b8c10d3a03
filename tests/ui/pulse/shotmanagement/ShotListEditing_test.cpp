// Editing the shot list as a user does it: naming new shots and directories,
// renaming with a double click or F2, deleting with confirmation, copying.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "ShotListTestSupport.h"
#include "common/shot/Shot.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "support/FaultInjection.h"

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

namespace faults = orvanti_test::faults;

// Every message box that comes up while it exists, its text kept and the box
// closed.
class AllBoxes {
public:
    AllBoxes() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                texts.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    std::vector<std::string> texts;

private:
    QTimer timer;
};

class ShotListWritesTest : public ShotListEditingTest {
protected:
    QPoint cellPoint(QTreeWidgetItem* item, int column, int dx) {
        ShotTreeWidget* tree = panel->form->shotList;
        tree->scrollToItem(item);
        const QRect r = tree->visualItemRect(item);
        return QPoint(tree->columnViewportPosition(column) + dx, r.center().y());
    }
    // The fourth star of the shot's rating cell (column 1), clicked.
    void clickFourthStar(QTreeWidgetItem* item) {
        const int h = panel->form->shotList->visualItemRect(item).height();
        panel->form->shotList->lastPressTime = 0;
        QTest::mouseClick(panel->form->shotList->viewport(), Qt::LeftButton, {}, cellPoint(item, 1, int(0.7 * h * 3.5)));
        panel->form->shotList->lastPressTime = 0;
    }
    // A comment typed into the shot's Comment cell (column 2) after a double
    // click on it.
    void typeComment(QTreeWidgetItem* item, const QString& text) {
        ShotTreeWidget* tree = panel->form->shotList;
        const int interval = QApplication::doubleClickInterval();
        QApplication::setDoubleClickInterval(600000);
        tree->lastPressTime = 0;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cellPoint(item, 2, 10));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cellPoint(item, 2, 10));
        QApplication::setDoubleClickInterval(interval);
        tree->lastPressTime = 0;
        typeIntoEditor(text);
    }
};

// A star and a comment whose key edit of meta.txt fails at any of its file
// operations (ENOSPC at every one; EIO, EACCES, EROFS and EDQUOT at the first
// write and at the rename that commits): the file is all old and a box names
// the file and the system's reason, the cell showing the file's value again;
// or the file is all new and no box comes.
TEST_F(ShotListWritesTest, AStarOrACommentThatCannotBeWrittenLeavesTheFileAndSaysWhy) {
    const std::string shot = makeShot("Session/Take", {{"Name", "Take"}, {"Stars", "3"}, {"Comment", "first"}});
    const std::string metaPath = shot + "/meta.txt";
    const std::string before = readFile("Session/Take/meta.txt");
    makePanel(root);
    showPanel();
    QTreeWidgetItem* item = itemAt("Session/Take");
    ASSERT_TRUE(item);
    const shotid_t id = item->data(0, SM::SHOT_DATA_ID).toULongLong();
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    struct Action {
        const char* name;
        const char* key;
        std::string was, typed;
        std::function<void()> act;
        std::function<std::string()> shown;
    } actions[] = {
        {"a star", "Stars", "3", "4", [&] { clickFourthStar(item); },
         [&] { return item->data(1, SM::STARS_RATING_ROLE).toString().toStdString(); }},
        {"a comment", "Comment", "first", "a note", [&] { typeComment(item, "a note"); },
         [&] { return item->text(2).toStdString(); }},
    };
    for (Action& a : actions) {
        SCOPED_TRACE(a.name);
        const auto restore = [&] {
            ::unlink(metaPath.c_str());
            writeFile("Session/Take/meta.txt", before);
            registry.revertKey(id, a.key, &a.was);
            if (std::string(a.key) == "Stars") item->setData(1, SM::STARS_RATING_ROLE, QString::fromStdString(a.was));
            else item->setText(2, QString::fromStdString(a.was));
        };
        restore();
        std::vector<faults::Call> calls;
        {
            faults::Scope scope;
            faults::watch(shot);
            a.act();
            calls = faults::log();
        }
        const std::string after = readFile("Session/Take/meta.txt");
        ASSERT_NE(after, before) << "the action did not write";
        ASSERT_EQ(registry.value(id, a.key), a.typed);
        long firstWrite = 0, commit = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (!firstWrite && calls[i].op == faults::Write) firstWrite = long(i + 1);
            if (!commit && calls[i].op == faults::Rename) commit = long(i + 1);
        }
        ASSERT_GT(firstWrite, 0);
        ASSERT_GT(commit, firstWrite);
        std::vector<std::pair<long, int>> plans;
        for (long n = 1; n <= long(calls.size()); ++n) plans.push_back({n, ENOSPC});
        for (int error : {EIO, EACCES, EROFS, EDQUOT})
            for (long n : {firstWrite, commit}) plans.push_back({n, error});
        int refused = 0;
        for (const auto& plan : plans) {
            SCOPED_TRACE(faults::errnoName(plan.second) + " at call " + std::to_string(plan.first) + " (" +
                         calls[size_t(plan.first - 1)].function + ")");
            restore();
            std::string box;
            auto answer = answerMessageBox("OK", &box);
            {
                faults::Scope scope;
                faults::watch(shot);
                faults::failAt(plan.first, plan.second);
                a.act();
                EXPECT_TRUE(faults::fired());
            }
            QTest::qWait(0);
            const std::string now = readFile("Session/Take/meta.txt");
            if (now == after) {
                EXPECT_FALSE(answer->handled()) << "a box though the file holds the edit: " << box;
                EXPECT_EQ(a.shown(), a.typed);
            } else {
                ++refused;
                EXPECT_EQ(now, before) << "a refused edit changed the file";
                ASSERT_TRUE(answer->handled()) << "no box for a refused edit";
                EXPECT_NE(box.find(metaPath), std::string::npos) << box;
                EXPECT_NE(box.find(std::strerror(plan.second)), std::string::npos) << box;
                EXPECT_EQ(a.shown(), a.was) << "the cell does not show the file's value";
            }
            QDir folder(QString::fromStdString(shot));
            EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).size(), 2) << "a temporary file was left";
        }
        EXPECT_GT(refused, 0);
    }
}

// On a share whose file system gives no lock (flock answers EBADF, as NFS
// does for a folder; leases are refused too): a star, a comment and a new
// shot's meta.txt land, and no box comes.
TEST_F(ShotListWritesTest, ALockThatFailsWithEBADFStillLetsStarsCommentsAndNewShotsLand) {
    const std::string shot = makeShot("Session/Take", {{"Name", "Take"}, {"Stars", "3"}, {"Comment", "first"}});
    makePanel(root);
    showPanel();
    QTreeWidgetItem* item = itemAt("Session/Take");
    ASSERT_TRUE(item);
    AllBoxes boxes;
    faults::Scope scope;
    faults::watch(root, faults::Lock);
    faults::failEvery(EBADF);
    clickFourthStar(item);
    typeComment(item, "a note");
    auto* placeholder = new QTreeWidgetItem(QStringList("<new shot>"));
    placeholder->setData(0, SM::SHOT_DATA_ROLE, int(SM::itemIsNewShot));
    itemAt("Session")->addChild(placeholder);
    const shotid_t made = panel->addShotItem(placeholder, "Fresh", false);
    QTest::qWait(0);
    EXPECT_TRUE(faults::fired()) << "no lock was asked for";
    faults::stop();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(shot + "/meta.txt", meta));
    EXPECT_EQ(meta["Stars"], "4");
    EXPECT_EQ(meta["Comment"], "a note");
    EXPECT_EQ(meta["Name"], "Take");
    ASSERT_NE(made, 0u);
    std::map<std::string, std::string> fresh;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(root + "/Session/Fresh/meta.txt", fresh))
        << "the new shot has no meta.txt";
    EXPECT_FALSE(fresh["Uid"].empty());
}

// A new shot whose meta.txt cannot be written is listed (its folder is there)
// and a box says which file is missing and why.
TEST_F(ShotListWritesTest, ANewShotWhoseMetaTxtCannotBeWrittenSaysSo) {
    mkdir("Session");
    makePanel(root);
    showPanel();
    AllBoxes boxes;
    auto* placeholder = new QTreeWidgetItem(QStringList("<new shot>"));
    placeholder->setData(0, SM::SHOT_DATA_ROLE, int(SM::itemIsNewShot));
    itemAt("Session")->addChild(placeholder);
    shotid_t made = 0;
    {
        faults::Scope scope;
        faults::watch(root + "/Session", faults::Rename);
        faults::failEvery(ENOSPC);
        made = panel->addShotItem(placeholder, "Fresh", false);
    }
    QTest::qWait(0);
    EXPECT_NE(made, 0u);
    (void)QTest::qWaitFor([&] { return !boxes.texts.empty(); }, 10000);
    ASSERT_EQ(boxes.texts.size(), 1u) << "no box";
    const std::string& box = boxes.texts[0];
    EXPECT_NE(box.find(root + "/Session/Fresh/meta.txt"), std::string::npos) << box;
    EXPECT_NE(box.find(std::strerror(ENOSPC)), std::string::npos) << box;
    struct stat st;
    EXPECT_NE(::stat((root + "/Session/Fresh/meta.txt").c_str(), &st), 0);
}

// Stars clicked on shots whose meta.txt is kept as users keep them: after the
// star the file (a link's target) holds it, and its mode, owner and links
// are as before.
TEST_F(ShotListWritesTest, AStarKeepsTheModeOwnerAndLinksOfMetaTxt) {
    const bool asRoot = ::geteuid() == 0;
    const std::string elsewhere = root + "/../elsewhere";
    QDir().mkpath(QString::fromStdString(elsewhere));
    struct Row {
        const char* shot;
        bool needsRoot;
        bool asNobody; // the star is clicked by another user (root acts as one)
        std::function<std::string(const std::string& meta)> make; // the file that holds the star
    } rows[] = {
        {"Private", false, false,
         [](const std::string& meta) {
             ::chmod(meta.c_str(), 0600);
             return meta;
         }},
        {"Foreign", true, false,
         [](const std::string& meta) {
             (void)!::chown(meta.c_str(), 65534, 65534);
             ::chmod(meta.c_str(), 0640);
             return meta;
         }},
        {"Linked", false, false,
         [&](const std::string& meta) {
             (void)!::link(meta.c_str(), (elsewhere + "/linked-meta.txt").c_str());
             return elsewhere + "/linked-meta.txt";
         }},
        {"Symlinked", false, false,
         [&](const std::string& meta) {
             const std::string target = elsewhere + "/symlinked-meta.txt";
             ::rename(meta.c_str(), target.c_str());
             (void)!::symlink(target.c_str(), meta.c_str());
             return target;
         }},
        {"Closed", false, true,
         [](const std::string& meta) {
             ::chmod(meta.c_str(), 0666);
             ::chmod(meta.substr(0, meta.rfind('/')).c_str(), 0555);
             return meta;
         }},
    };
    std::map<std::string, std::string> holders;
    for (const Row& r : rows) {
        const std::string shot = makeShot(r.shot, {{"Name", r.shot}, {"Stars", "3"}});
        if (r.needsRoot && !asRoot) continue;
        holders[r.shot] = r.make(shot + "/meta.txt");
    }
    if (asRoot)
        for (std::string d = root; d.size() > 1; d = d.substr(0, d.rfind('/'))) ::chmod(d.c_str(), 0755);
    makePanel(root);
    showPanel();
    AllBoxes boxes;
    std::vector<std::string> skipped;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shot);
        if (r.needsRoot && !asRoot) {
            skipped.push_back(r.shot);
            continue;
        }
        const std::string meta = root + "/" + r.shot + "/meta.txt";
        const std::string holder = holders[r.shot];
        struct stat before, linkBefore, after, linkAfter;
        ASSERT_EQ(::stat(holder.c_str(), &before), 0);
        ASSERT_EQ(::lstat(meta.c_str(), &linkBefore), 0);
        QTreeWidgetItem* item = itemAt(r.shot);
        ASSERT_TRUE(item);
        if (r.asNobody && asRoot) {
            ASSERT_EQ(::seteuid(65534), 0);
            clickFourthStar(item);
            ASSERT_EQ(::seteuid(0), 0);
        } else {
            clickFourthStar(item);
        }
        QTest::qWait(0);
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        boxes.texts.clear();
        std::map<std::string, std::string> read;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(holder, read));
        EXPECT_EQ(read["Stars"], "4");
        EXPECT_EQ(read["Name"], r.shot);
        ASSERT_EQ(::stat(holder.c_str(), &after), 0);
        ASSERT_EQ(::lstat(meta.c_str(), &linkAfter), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(S_ISLNK(linkAfter.st_mode), S_ISLNK(linkBefore.st_mode)) << "the link became a plain file";
    }
    ::chmod((root + "/Closed").c_str(), 0755);
    if (!skipped.empty()) GTEST_SKIP() << "not run without root, which may chown: " << skipped[0];
}

} // namespace
