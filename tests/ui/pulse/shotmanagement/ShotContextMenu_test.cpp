// The shot tree's context menu as a user reaches it: a right click on the
// tree opens the real menu, whose entries depend on the item and on what is
// played back; the entries that run the panel's own commands (play, rename,
// new directory, delete, re-cut requests, copy, file manager), the panel
// menus and the choice of the project directory.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QUrl>

#include <sys/stat.h>

#include "ShotListTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotToolHooks.h"
#include "shotmanagement/ShotTreeWidget.h"

using namespace shot_test;
using SM = CWPluginShotManagement;
using Entries = std::vector<std::string>;

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs the action on the next pop-up menu once it is shown and its activation
// delivered; polls on a timer of its own, so it is armed before the click
// that opens the menu.
class PopupAnswer {
public:
    explicit PopupAnswer(std::function<void(QMenu*)> action) : timer_(new QTimer()) {
        timer_->setInterval(10);
        std::shared_ptr<bool> ran = ran_;
        QPointer<QTimer> timer = timer_;
        QObject::connect(timer_, &QTimer::timeout, [timer, ran, action] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || *ran || !activationDelivered(menu)) return;
            *ran = true;
            if (timer) timer->stop();
            action(menu);
        });
        timer_->start();
    }
    ~PopupAnswer() {
        if (!timer_) return;
        timer_->stop();
        timer_->deleteLater();
    }
    bool handled() const { return *ran_; }

private:
    std::shared_ptr<bool> ran_ = std::make_shared<bool>(false);
    QPointer<QTimer> timer_;
};

// Separators read "-".
Entries entriesOf(QMenu* menu) {
    Entries out;
    if (!menu) return out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

QAction* findEntry(QMenu* menu, const std::string& text) {
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text().toStdString() == text) return a;
    return nullptr;
}

QMenu* exportMenuOf(QMenu* menu) {
    QAction* a = findEntry(menu, "Export");
    return a ? a->menu() : nullptr;
}

// Clicks an entry of an open menu as the user does.
void clickEntry(QMenu* menu, const std::string& text) {
    QAction* a = findEntry(menu, text);
    ASSERT_TRUE(a) << "no entry " << text;
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
}

// Opens the "Export" submenu and clicks one of its entries.
void clickExportEntry(QMenu* menu, const std::string& text) {
    QAction* exportEntry = findEntry(menu, "Export");
    ASSERT_TRUE(exportEntry && exportEntry->menu());
    menu->setActiveAction(exportEntry);
    QMenu* sub = exportEntry->menu();
    ASSERT_TRUE(sub->isVisible()) << "the Export submenu did not open";
    clickEntry(sub, text);
}

void dismiss(QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); }

// Stands in for the desktop's file manager.
class FileManagerDouble : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void openUrl(const QUrl& url) { opened.push_back(url); }
};

class ShotContextMenuTest : public ShotManagementTest {
protected:
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("file");
        shotToolHooks() = ShotToolHooks();
        Shot::setPlaybackShot(nullptr);
        ShotManagementTest::TearDown();
    }

    // The project of most tests: a directory with two shots and a shot cut
    // from the first.
    void makeProject() {
        makeShot("Day/TakeA", {{"Name", "TakeA"}, {"Comment", "first take"}, {"Time", "2024-05-01 10:00:00"},
                               {"DurationInFrames", "10"}});
        makeShot("Day/TakeB", {{"Name", "TakeB"}, {"Time", "2024-05-01 10:05:00"}, {"DurationInFrames", "10"}});
        makeShot("Day/CutA", {{"Name", "CutA"}, {"Time", "2024-05-01 11:00:00"}, {"DurationInFrames", "4"},
                              {"CutFrom", root + "/Day/TakeA"}, {"CutFrames", "2:5"}});
        makePanel(root);
        showPanel();
    }
    void showPanel() {
        QWidget* w = tree()->window();
        w->resize(1000, 600);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        tree()->expandAll();
    }
    ShotTreeWidget* tree() { return panel->form->shotList; }
    shotid_t idOf(QTreeWidgetItem* item) { return item->data(0, SM::SHOT_DATA_ID).toULongLong(); }

    // A point in a cell of the item's row, in the tree's viewport.
    QPoint cellPoint(QTreeWidgetItem* item, int column) {
        tree()->scrollToItem(item);
        const QRect row = tree()->visualItemRect(item);
        const int left = tree()->header()->sectionViewportPosition(column);
        const int width = tree()->header()->sectionSize(column);
        return QPoint(left + std::min(width / 2, 60), row.center().y());
    }
    // Left-clicks an item's name; never taken for the second click of a double click.
    void clickItem(QTreeWidgetItem* item) {
        tree()->lastPressTime = 0;
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(item, 0));
        tree()->lastPressTime = 0;
    }
    // Clicks a shot and checks that it is loaded and shown.
    void playShot(QTreeWidgetItem* item) {
        clickItem(item);
        const std::shared_ptr<Shot> active = Shot::getActiveShot();
        ASSERT_TRUE(active);
        ASSERT_EQ(active->shotId, idOf(item));
        ASSERT_EQ(Shot::getPlaybackShot(), active);
        ASSERT_EQ(tree()->currentItem(), item);
    }
    void showNothing() {
        tree()->setCurrentItem(nullptr);
        Shot::makeActive(nullptr);
        Shot::setPlaybackShot(nullptr);
    }

    // A right click at a point of the tree's viewport, delivered to the window
    // as the platform delivers it. The answer runs on the menu it opens; false
    // when no menu opened.
    bool rightClick(QPoint at, std::function<void(QMenu*)> answer) {
        QWidget* top = tree()->window();
        const QPoint inWindow = tree()->viewport()->mapTo(top, at);
        const QPoint global = tree()->viewport()->mapToGlobal(at);
        PopupAnswer popup([answer, global](QMenu* menu) {
            // The button comes up over the menu, as it does on the screen.
            QTest::mouseRelease(menu, Qt::RightButton, Qt::NoModifier, menu->mapFromGlobal(global));
            answer(menu);
        });
        QTest::mousePress(top->windowHandle(), Qt::RightButton, Qt::NoModifier, inWindow);
        if (!popup.handled()) QTest::mouseRelease(top->windowHandle(), Qt::RightButton, Qt::NoModifier, inWindow);
        QCoreApplication::processEvents();
        return popup.handled();
    }
    // The entries of the menu of a right click (top level and "Export"), the
    // menu closed without a choice.
    bool menuEntries(QPoint at, Entries& top, Entries& exports, QWidget** parent = nullptr) {
        return rightClick(at, [&](QMenu* menu) {
            top = entriesOf(menu);
            exports = entriesOf(exportMenuOf(menu));
            if (parent) *parent = menu->parentWidget();
            for (const char* text : {"Play", "Delete", "Show in File Manager"})
                if (QAction* a = findEntry(menu, text)) {
                    EXPECT_FALSE(a->icon().pixmap(16).isNull()) << text;
                }
            dismiss(menu);
        });
    }
    QLineEdit* openEditor() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return tree()->editingDelegate->editor;
    }
    void typeIntoEditor(const QString& text) {
        QLineEdit* editor = openEditor();
        ASSERT_TRUE(editor) << "no editor open";
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

const Entries DIRECTORY_EXPORTS{"Export Meta Data CSV", "Batch Export to Folder", "Batch Re-Export",
                                "Batch Re-Import from Original Shot", "Export Settings..."};

TEST_F(ShotContextMenuTest, EntriesFollowTheItemAndWhatIsPlayedBack) {
    makeProject();
    enum Playing { NOTHING, THIS_SHOT, OTHER_SHOT };
    const struct {
        const char* item; // "" is the project root
        Playing playing;
        Entries top;
        Entries exports;
    } cases[] = {
        {"", NOTHING,
         {"Open Project Directory...", "Export", "Import Shot List", "New Directory", "-", "Copy Shot Name",
          "Show in File Manager"},
         DIRECTORY_EXPORTS},
        {"Day", OTHER_SHOT,
         {"Rename", "Export", "Import Shot List", "New Directory", "-", "Delete", "-", "Copy Shot Name",
          "Show in File Manager"},
         DIRECTORY_EXPORTS},
        {"Day/TakeA", NOTHING,
         {"Rename", "Export", "Play", "-", "Delete", "-", "Copy Shot Name", "Show in File Manager"},
         {"Re-Export", "Export Video...", "Export to Folder...", "Export Settings..."}},
        {"Day/TakeA", THIS_SHOT,
         {"Rename", "Export", "-", "Delete", "-", "Copy Shot Name", "Show in File Manager"},
         {"Re-Export", "Export As New Shot...", "Export Video...", "Export to Folder...", "Export Settings..."}},
        {"Day/TakeA", OTHER_SHOT,
         {"Rename", "Export", "Play", "-", "Delete", "-", "Copy Shot Name", "Show in File Manager"},
         {"Re-Export", "Export Video...", "Export to Folder...", "Export Settings..."}},
        {"Day/CutA", NOTHING,
         {"Rename", "Export", "Play", "-", "Delete", "-", "Copy Shot Name", "Show in File Manager"},
         {"Re-Export", "Export Video...", "Export to Folder...", "Re-Import from Original Shot",
          "Export Settings..."}},
        {"Day/CutA", THIS_SHOT,
         {"Rename", "Export", "-", "Delete", "-", "Copy Shot Name", "Show in File Manager"},
         {"Re-Export", "Export As New Shot...", "Export Video...", "Export to Folder...",
          "Re-Import from Original Shot", "Export Settings..."}},
        {"Day/CutA", OTHER_SHOT,
         {"Rename", "Export", "Play", "-", "Delete", "-", "Copy Shot Name", "Show in File Manager"},
         {"Re-Export", "Export Video...", "Export to Folder...", "Re-Import from Original Shot",
          "Export Settings..."}},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.item) + " playing " + std::to_string(int(c.playing));
        QTreeWidgetItem* item = *c.item ? itemAt(c.item) : tree()->topLevelItem(0);
        ASSERT_TRUE(item) << label;
        showNothing();
        if (c.playing == THIS_SHOT) playShot(item);
        if (c.playing == OTHER_SHOT) playShot(itemAt("Day/TakeB"));
        Entries top, exports;
        QWidget* parent = nullptr;
        ASSERT_TRUE(menuEntries(cellPoint(item, 0), top, exports, &parent)) << label;
        EXPECT_EQ(top, c.top) << label;
        EXPECT_EQ(exports, c.exports) << label;
        EXPECT_EQ(parent, tree()) << label;
    }

    // The copy entry names the column under the click.
    Entries top, exports;
    ASSERT_TRUE(menuEntries(cellPoint(itemAt("Day/TakeA"), 2), top, exports));
    EXPECT_EQ(top[top.size() - 2], "Copy Comment");

    // Below the items there is nothing to offer.
    const QRect last = tree()->visualItemRect(itemAt("Day/CutA"));
    ASSERT_LT(last.bottom() + 20, tree()->viewport()->height());
    EXPECT_FALSE(rightClick(QPoint(40, last.bottom() + 15), [](QMenu* menu) { dismiss(menu); }));

    // A point beyond the last column names no column, so no copy entry.
    tree()->header()->setStretchLastSection(false);
    const int beyond = tree()->header()->length() + 10;
    QTreeWidgetItem* take = itemAt("Day/TakeA");
    std::unique_ptr<QMenu> menu(panel->buildContextMenu(take, QPoint(beyond, cellPoint(take, 0).y())));
    ASSERT_TRUE(menu);
    const Entries entries = entriesOf(menu.get());
    EXPECT_EQ(entries.back(), "Show in File Manager");
    for (const std::string& e : entries) EXPECT_NE(e.rfind("Copy", 0), 0u) << e;
}

// The menu as it shows on the screen, with its Export submenu open.
TEST_F(ShotContextMenuTest, MenuAsTheUserSeesIt) {
    makeProject();
    playShot(itemAt("Day/TakeB"));
    QWidget* window = tree()->window();
    ASSERT_TRUE(rightClick(cellPoint(itemAt("Day/TakeA"), 0), [&](QMenu* menu) {
        QAction* exportEntry = findEntry(menu, "Export");
        menu->setActiveAction(exportEntry);
        QMenu* sub = exportEntry->menu();
        QPixmap canvas = window->grab();
        {
            QPainter painter(&canvas);
            for (QMenu* m : {menu, sub})
                if (m->isVisible()) painter.drawPixmap(window->mapFromGlobal(m->mapToGlobal(QPoint(0, 0))), m->grab());
        }
        EXPECT_TRUE(canvas.save(QString::fromStdString(screenshotPath("shot_context_menu"))));
        dismiss(sub);
        dismiss(menu);
    }));
}

TEST_F(ShotContextMenuTest, PlayRenameNewDirectoryCopyAndFileManager) {
    makeProject();
    QTreeWidgetItem* takeB = itemAt("Day/TakeB");
    ASSERT_TRUE(rightClick(cellPoint(takeB, 0), [](QMenu* menu) { clickEntry(menu, "Play"); }));
    ASSERT_TRUE(Shot::getActiveShot());
    EXPECT_EQ(Shot::getActiveShot()->shotId, idOf(takeB));
    EXPECT_EQ(Shot::getPlaybackShot(), Shot::getActiveShot());
    EXPECT_EQ(tree()->currentItem(), takeB);

    // Rename opens the editor on the name; the finished edit moves the directory.
    QTreeWidgetItem* takeA = itemAt("Day/TakeA");
    const shotid_t idA = idOf(takeA);
    ASSERT_TRUE(rightClick(cellPoint(takeA, 0), [](QMenu* menu) { clickEntry(menu, "Rename"); }));
    EXPECT_TRUE(panel->editPending);
    QLineEdit* editor = openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), "TakeA");
    typeIntoEditor("Walk");
    EXPECT_FALSE(panel->editPending);
    EXPECT_EQ(panel->shotPaths[idA], root + "/Day/Walk");
    EXPECT_TRUE(isDirectory(root + "/Day/Walk"));

    // New Directory: a placeholder below the directory, named in place.
    QTreeWidgetItem* day = itemAt("Day");
    ASSERT_TRUE(rightClick(cellPoint(day, 0), [](QMenu* menu) { clickEntry(menu, "New Directory"); }));
    QTreeWidgetItem* placeholder = tree()->currentItem();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->parent(), day);
    EXPECT_EQ(placeholder->text(0), "<new dir>");
    EXPECT_EQ(placeholder->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsNewDir));
    typeIntoEditor("Night");
    EXPECT_TRUE(isDirectory(root + "/Day/Night"));
    ASSERT_TRUE(itemAt("Day/Night"));
    EXPECT_EQ(itemAt("Day/Night")->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsDir));

    // The copy entry puts the cell under the click on the clipboard.
    QApplication::clipboard()->clear();
    QTreeWidgetItem* walk = itemAt("Day/Walk");
    ASSERT_TRUE(walk);
    ASSERT_TRUE(rightClick(cellPoint(walk, 2), [](QMenu* menu) { clickEntry(menu, "Copy Comment"); }));
    EXPECT_EQ(QApplication::clipboard()->text(), "first take");

    // Show in File Manager: an entry with a file name opens its directory, the
    // root item the project directory.
    FileManagerDouble fileManager;
    QDesktopServices::setUrlHandler("file", &fileManager, "openUrl");
    for (QTreeWidgetItem* item : {takeB, day, tree()->topLevelItem(0)})
        ASSERT_TRUE(rightClick(cellPoint(item, 0), [](QMenu* menu) { clickEntry(menu, "Show in File Manager"); }));
    ASSERT_EQ(fileManager.opened.size(), 3u);
    EXPECT_EQ(fileManager.opened[0], QUrl::fromLocalFile(QString::fromStdString(root + "/Day/TakeB")));
    EXPECT_EQ(fileManager.opened[1], QUrl::fromLocalFile(QString::fromStdString(root + "/Day")));
    EXPECT_EQ(fileManager.opened[2], QUrl::fromLocalFile(QString::fromStdString(root)));
    // A file manager that cannot be started is reported.
    QDesktopServices::setUrlHandler("file", &fileManager, "noSuchSlot");
    LogLines log;
    ASSERT_TRUE(rightClick(cellPoint(takeB, 0), [](QMenu* menu) { clickEntry(menu, "Show in File Manager"); }));
    EXPECT_TRUE(log.contains("ShotManagement: cannot open directory file://" + root + "/Day/TakeB"));
}

TEST_F(ShotContextMenuTest, DeletingThePlayedShotAsksBeforeAnythingChanges) {
    makeProject();
    makeShot("Day2/TakeC", {{"Name", "TakeC"}, {"Time", "2024-05-02 10:00:00"}, {"DurationInFrames", "10"}});
    rescan();
    tree()->expandAll();
    QTreeWidgetItem* takeA = itemAt("Day/TakeA");
    playShot(takeA);
    const std::shared_ptr<Shot> loaded = Shot::getActiveShot();
    // Unsaved edits of the shot being played back.
    loaded->addAnnotation(3, "edited", 2, {1.0f, 0.0f, 0.0f});
    loaded->needsSaving = true;

    std::string question;
    auto no = answerMessageBox("No", &question);
    ASSERT_TRUE(rightClick(cellPoint(takeA, 0), [](QMenu* menu) { clickEntry(menu, "Delete"); }));
    EXPECT_TRUE(no->handled());
    EXPECT_EQ(question, "This action will irrevocably delete the data on disk.\nDo you want to continue?");
    EXPECT_EQ(Shot::getPlaybackShot(), loaded);
    EXPECT_EQ(Shot::getActiveShot(), loaded);
    EXPECT_TRUE(loaded->needsSaving);
    EXPECT_TRUE(loaded->findAnnotation(3, "edited"));
    EXPECT_EQ(itemAt("Day/TakeA"), takeA);
    EXPECT_EQ(tree()->currentItem(), takeA);
    EXPECT_TRUE(panel->form->showPlaybackShot->isChecked());
    EXPECT_TRUE(isDirectory(root + "/Day/TakeA"));

    // Yes: the shot and its directory go, the live shot is shown and the
    // first top-level item becomes current.
    auto yes = answerMessageBox("Yes");
    ASSERT_TRUE(rightClick(cellPoint(takeA, 0), [](QMenu* menu) { clickEntry(menu, "Delete"); }));
    EXPECT_TRUE(yes->handled());
    EXPECT_FALSE(itemAt("Day/TakeA"));
    EXPECT_FALSE(isDirectory(root + "/Day/TakeA"));
    EXPECT_FALSE(Shot::getPlaybackShot());
    EXPECT_FALSE(Shot::getActiveShot());
    EXPECT_TRUE(panel->form->showLiveShot->isChecked());
    EXPECT_EQ(tree()->currentItem(), tree()->topLevelItem(0));

    // Deleting a shot that is not played back leaves the played one shown as
    // it is, edits and all.
    QTreeWidgetItem* takeB = itemAt("Day/TakeB");
    playShot(takeB);
    const std::shared_ptr<Shot> shown = Shot::getActiveShot();
    shown->addAnnotation(1, "kept", 0, {0.0f, 1.0f, 0.0f});
    shown->needsSaving = true;
    yes = answerMessageBox("Yes");
    ASSERT_TRUE(rightClick(cellPoint(itemAt("Day/CutA"), 0), [](QMenu* menu) { clickEntry(menu, "Delete"); }));
    EXPECT_TRUE(yes->handled());
    EXPECT_FALSE(itemAt("Day/CutA"));
    EXPECT_EQ(tree()->currentItem(), takeB);
    EXPECT_EQ(Shot::getActiveShot(), shown);
    EXPECT_EQ(Shot::getPlaybackShot(), shown);
    EXPECT_TRUE(shown->needsSaving);
    EXPECT_TRUE(shown->findAnnotation(1, "kept"));

    // A directory holding the played shot takes the shot with it.
    playShot(itemAt("Day2/TakeC"));
    yes = answerMessageBox("Yes");
    ASSERT_TRUE(rightClick(cellPoint(itemAt("Day2"), 0), [](QMenu* menu) { clickEntry(menu, "Delete"); }));
    EXPECT_TRUE(yes->handled());
    EXPECT_FALSE(itemAt("Day2"));
    EXPECT_FALSE(isDirectory(root + "/Day2"));
    EXPECT_FALSE(Shot::getPlaybackShot());
    EXPECT_FALSE(Shot::getActiveShot());
    EXPECT_EQ(tree()->currentItem(), tree()->topLevelItem(0));
    EXPECT_TRUE(panel->form->showLiveShot->isChecked());
}

TEST_F(ShotContextMenuTest, ReCutRequestsQueueTheCutShots) {
    makeShot("Day/Sub/CutC", {{"Name", "CutC"}, {"Time", "2024-05-01 12:00:00"}, {"CutFrom", root + "/Day/TakeB"}});
    makeProject();
    BatchProcessingList& list = BatchProcessingList::instance();
    list.clear();
    int changes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&list, &BatchProcessingList::listChanged, [&changes] { ++changes; });

    ASSERT_TRUE(rightClick(cellPoint(itemAt("Day"), 0),
                           [](QMenu* menu) { clickExportEntry(menu, "Batch Re-Import from Original Shot"); }));
    std::vector<BatchProcessingList::Entry> entries = list.entries();
    std::vector<std::string> queued;
    for (const auto& e : entries) {
        queued.push_back(e.directory);
        EXPECT_EQ(e.questType, int(BatchProcessingList::QUEST_RECUT)) << e.directory;
        EXPECT_EQ(e.priority, 10) << e.directory;
        EXPECT_EQ(e.shotId, SM::shotIdFromPath(e.directory)) << e.directory;
    }
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{root + "/Day/CutA", root + "/Day/Sub/CutC"}));
    EXPECT_EQ(changes, 1);

    list.clear();
    changes = 0;
    ASSERT_TRUE(rightClick(cellPoint(itemAt("Day/CutA"), 0),
                           [](QMenu* menu) { clickExportEntry(menu, "Re-Import from Original Shot"); }));
    entries = list.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].directory, root + "/Day/CutA");
    EXPECT_EQ(entries[0].questType, int(BatchProcessingList::QUEST_RECUT));
    EXPECT_EQ(entries[0].priority, 1);
    EXPECT_EQ(changes, 1);
    QObject::disconnect(counting);
    list.clear();
}

TEST_F(ShotContextMenuTest, ProjectDirectoryFromAShotDirectoryAsksForItsParent) {
    makeProject();
    const std::string shotDir = root + "/Day/TakeA";
    for (const char* answer : {"Yes", "No"}) {
        bool flagWhileOpen = false;
        std::string caption;
        bool directoriesOnly = false;
        ModalAnswer pick("QFileDialog", [&](QWidget* w) {
            auto* dialog = static_cast<QFileDialog*>(w);
            flagWhileOpen = NamedFlags::instance().getBool("fileDialogOpen");
            caption = dialog->windowTitle().toStdString();
            directoriesOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
            dialog->selectFile(QString::fromStdString(shotDir));
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(shotDir));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        std::string text;
        auto box = answerMessageBox(answer, &text);
        // The root item's menu reaches the same command.
        ASSERT_TRUE(rightClick(cellPoint(tree()->topLevelItem(0), 0),
                               [](QMenu* menu) { clickEntry(menu, "Open Project Directory..."); }))
            << answer;
        EXPECT_TRUE(pick.handled()) << answer;
        EXPECT_TRUE(box->handled()) << answer;
        EXPECT_TRUE(flagWhileOpen);
        EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
        EXPECT_EQ(caption, "Open Project Directory");
        EXPECT_TRUE(directoriesOnly);
        EXPECT_EQ(text, "The selected directory is a shot.\nWould you like to use the parent directory?\n\n" + shotDir);
        const std::string expected = std::string(answer) == "Yes" ? root + "/Day" : shotDir;
        waitForScan();
        EXPECT_EQ(UiSettings::instance().getText("directories/projects").toStdString(), expected) << answer;
        EXPECT_EQ(panel->projectDirectory, expected) << answer;
        EXPECT_EQ(tree()->topLevelItem(0)->text(0).toStdString(), expected) << answer;
        // Back to the project for the next round.
        panel->scanProject(QString::fromStdString(root));
        waitForScan();
        tree()->expandAll();
    }

    // A cancelled dialog changes nothing.
    auto cancel = answerFileDialog({});
    panel->browseForFolder();
    EXPECT_TRUE(cancel->handled());
    EXPECT_EQ(panel->projectDirectory, root);
}

TEST_F(ShotContextMenuTest, PanelMenusDispatchByText) {
    makeProject();
    // "Open Project Directory..." of both panel menus opens the folder dialog.
    for (QMenu* menu : {panel->shotMenu, panel->projectMenu}) {
        auto cancel = answerFileDialog({});
        QAction* open = findEntry(menu, "Open Project Directory...");
        ASSERT_TRUE(open);
        open->trigger();
        EXPECT_TRUE(cancel->handled());
    }
    EXPECT_EQ(entriesOf(panel->shotMenu), (Entries{"Export In to Out...", "Export Video...", "Re-Export", "-",
                                                    "Open Project Directory...", "Settings..."}));
    EXPECT_EQ(entriesOf(panel->projectMenu), (Entries{"Open Project Directory...", "Settings..."}));
    // "Export Video..." runs the video export on the shown shot.
    int videoDialogs = 0;
    shotToolHooks().runVideoExportDialog = [&](CWInterface*, QWidget*, VideoExportChoice&) {
        ++videoDialogs;
        return false;
    };
    shotToolHooks().runVideoExportTask = [](const VideoExportTaskArguments&, const std::function<void(int)>&,
                                            QWidget*) {};
    findEntry(panel->shotMenu, "Export Video...")->trigger();
    EXPECT_EQ(videoDialogs, 1);
    shotToolHooks() = ShotToolHooks();
    // Other texts and no action do nothing.
    QAction other("Open Project Directory");
    QMetaObject::invokeMethod(panel.get(), "menuSelected", Q_ARG(QAction*, &other));
    QMetaObject::invokeMethod(panel.get(), "menuSelected", Q_ARG(QAction*, nullptr));
    EXPECT_EQ(panel->projectDirectory, root);
}

} // namespace

#include "ShotContextMenu_test.moc"
