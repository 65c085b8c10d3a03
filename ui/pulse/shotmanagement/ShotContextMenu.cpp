// The shot tree's context menu, the panel menus and the choice of the project
// directory.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QUrl>

#include <functional>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

bool liveShotShown() {
    const std::shared_ptr<Shot> active = Shot::getActiveShot();
    return !active || active.get() == Shot::getLiveShot();
}

// True when the item is the given item or lies below it.
bool isAtOrBelow(const QTreeWidgetItem* item, const QTreeWidgetItem* top) {
    for (const QTreeWidgetItem* p = item; p; p = p->parent())
        if (p == top) return true;
    return false;
}

// True when the item or an item below it stands for the shot id.
bool holdsShot(const QTreeWidgetItem* item, shotid_t id) {
    if (!item) return false;
    using SM = CWPluginShotManagement;
    if (SM::itemKind(item) == SM::itemIsShot && SM::itemId(item) == id) return true;
    for (int i = 0; i < item->childCount(); ++i)
        if (holdsShot(item->child(i), id)) return true;
    return false;
}

// Adds an entry whose command runs when it is triggered; what the command
// throws is logged, never passed on into the menu's event handling.
QAction* addEntry(QMenu* menu, const QString& text, const QIcon& icon, std::function<void()> command) {
    QAction* action = icon.isNull() ? menu->addAction(text) : menu->addAction(icon, text);
    QObject::connect(action, &QAction::triggered, menu, [command = std::move(command), text] {
        try {
            command();
        } catch (const std::exception& e) {
            logWarning("ShotManagement: %s failed: %s", text.toUtf8().constData(), e.what());
        } catch (...) {
            logWarning("ShotManagement: %s failed", text.toUtf8().constData());
        }
    });
    return action;
}

} // namespace

Shot_p CWPluginShotManagement::openEntryShot(shotid_t id) {
    // The folder the tree lists the entry in: whatever opens here is exported
    // (or cut, or rendered) into it, so it is never a path read from a file.
    const auto path = shotPaths.find(id);
    std::string directory = path != shotPaths.end() ? path->second : std::string();
    if (directory.empty()) directory = ShotMetaDataRegistry::instance().value(id, "Filename");
    auto shot = std::make_shared<Shot>();
    if (directory.empty() || !shot->metaData(directory, id, false, true)) {
        logWarning("ShotManagement: cannot open the shot '%s'", directory.c_str());
        return nullptr;
    }
    return shot;
}

QMenu* CWPluginShotManagement::buildContextMenu(QTreeWidgetItem* item, QPoint p) {
    if (!item) return nullptr;
    ShotTreeWidget* tree = form->shotList;
    const int kind = itemKind(item);
    const shotid_t id = itemId(item);
    auto* menu = new QMenu(tree);

    if (item->parent()) {
        addEntry(menu, "Rename", QIcon(), [this, item, tree] {
            {
                const QSignalBlocker blocker(tree);
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
                tree->editItem(item, 0, item->text(0));
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            }
            // The finished edit is applied by editShotList.
            editPending = true;
        });
    } else if (kind == itemIsDir) {
        addEntry(menu, "Open Project Directory...", QIcon(), [this] { browseForFolder(); });
    }
    if (kind != itemIsDir && kind != itemIsShot) return menu;

    QMenu* exportMenu = menu->addMenu("Export");
    if (kind == itemIsDir) {
        addEntry(menu, "Import Shot List", QIcon(), [this, item] { importMetaDataFromCSV(item); });
        addEntry(menu, "New Directory", QIcon(), [this, item, tree] {
            auto* child = new QTreeWidgetItem(QStringList("<new dir>"));
            child->setData(0, SHOT_DATA_ROLE, int(itemIsNewDir));
            item->addChild(child);
            tree->scrollToItem(child);
            tree->setCurrentItem(child);
            beginEditShotList(child, 0);
        });
        addEntry(exportMenu, "Export Meta Data CSV", QIcon(), [this, item] { exportMetaDataAsCSV(item); });
        addEntry(exportMenu, "Batch Export to Folder", QIcon(),
                 [this, item] { batchExport(item, QString(), QString(), false, nullptr, true); });
        addEntry(exportMenu, "Batch Re-Export", QIcon(),
                 [this, item] { batchExport(item, QString(), QString(), true, nullptr, true); });
        addEntry(exportMenu, "Batch Re-Import from Original Shot", QIcon(), [this, item] {
            queueBatchTask(item, BatchProcessingList::QUEST_RECUT);
            // The shots went in without notice; the list tells its viewers once.
            emit BatchProcessingList::instance().listChanged();
        });
        addEntry(exportMenu, "Export Settings...", QIcon(), [this] { showSettings(); });
        if (item != tree->topLevelItem(0)) {
            menu->addSeparator();
            addEntry(menu, "Delete", QIcon(":/Ravarid/trash.png"), [this, item] { deleteFromContextMenu(item); });
        }
    } else {
        const std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
        const bool live = liveShotShown();
        // The shot being played back goes out only while it is shown (the export
        // writes what the user sees); any other shot is opened afresh.
        addEntry(exportMenu, "Re-Export", QIcon(), [this, id] { reexportShot(id); });
        if (!live && slot && slot->shotId == id)
            addEntry(exportMenu, "Export As New Shot...", QIcon(), [this, id] {
                if (Shot_p shot = openEntryShot(id)) exportSubSequence(shot);
            });
        addEntry(exportMenu, "Export Video...", QIcon(), [this, id] {
            if (Shot_p shot = openEntryShot(id)) exportVideo(shot);
        });
        addEntry(exportMenu, "Export to Folder...", QIcon(), [this, id] { exportShotTo(id); });
        if (ShotMetaDataRegistry::instance().has(id, "CutFrom"))
            addEntry(exportMenu, "Re-Import from Original Shot", QIcon(), [this, item] { requestRecut(item); });
        addEntry(exportMenu, "Export Settings...", QIcon(), [this] { showSettings(); });
        if (item != tree->currentItem() || live)
            addEntry(menu, "Play", QIcon(":/dark/play_fwd.png"), [this, item, id, tree] {
                tree->setCurrentItem(item);
                loadShot(id);
            });
        menu->addSeparator();
        addEntry(menu, "Delete", QIcon(":/Ravarid/trash.png"), [this, item] { deleteFromContextMenu(item); });
    }

    menu->addSeparator();
    const int column = tree->columnAt(p.x());
    if (column >= 0 && column < tree->columnCount()) {
        const QString header = tree->headerItem() ? tree->headerItem()->text(column) : QString();
        addEntry(menu, "Copy " + header, QIcon(),
                 [item, column] { QApplication::clipboard()->setText(item->text(column)); });
    }
    addEntry(menu, "Show in File Manager", QIcon(":/dark/search.png"), [id] {
        bool hasFile = false;
        const std::string file = ShotMetaDataRegistry::instance().value(id, "Filename", &hasFile);
        const QString target =
            hasFile ? QString::fromStdString(file) : UiSettings::instance().getText("directories/projects");
        const QUrl url = QUrl::fromLocalFile(target);
        if (!QDesktopServices::openUrl(url))
            logWarning("ShotManagement: cannot open directory %s", url.toDisplayString().toUtf8().constData());
    });
    return menu;
}

void CWPluginShotManagement::openContextMenu(QPoint p) {
    try {
        ShotTreeWidget* tree = form->shotList;
        QPointer<QMenu> menu = buildContextMenu(tree->itemAt(p), p);
        if (!menu) return;
        // An entry runs its command as it is triggered; nothing else follows
        // the choice, and no choice does nothing.
        if (!menu->actions().isEmpty()) menu->exec(tree->viewport()->mapToGlobal(p));
        delete menu.data();
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::deleteFromContextMenu(QTreeWidgetItem* item) {
    if (!item) return;
    ShotTreeWidget* tree = form->shotList;
    const bool playbackShown = !liveShotShown();
    // The question comes before anything changes: a shot answered with No
    // stays loaded and shown with its unsaved edits.
    if (!confirmShotDeletion(item)) return;

    // A shot whose directory goes must not stay loaded, also when it lies below
    // a deleted directory.
    const std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
    if (slot && holdsShot(item, slot->shotId)) {
        Shot::makeActive(nullptr);
        Shot::setPlaybackShot(nullptr);
    }
    if (isAtOrBelow(tree->currentItem(), item)) {
        stop();
        QTreeWidgetItem* next = nullptr;
        if (!item->parent()) {
            const int index = tree->indexOfTopLevelItem(item);
            if (index >= 0) next = tree->topLevelItem(index + 1);
        } else {
            next = tree->topLevelItem(0);
        }
        tree->setCurrentItem(next);
    }
    // After a successful deletion the item no longer exists.
    if (!deleteShotItem(item, false) && tree->currentItem() != item) tree->setCurrentItem(item);

    QTreeWidgetItem* current = tree->currentItem();
    if (current && playbackShown && itemKind(current) == itemIsShot) {
        // A shot that is still shown stays as it is, with its unsaved edits.
        const std::shared_ptr<Shot> active = Shot::getActiveShot();
        if (!active || active != Shot::getPlaybackShot() || active->shotId != itemId(current)) loadShot(itemId(current));
    }
    if (!current || itemKind(current) != itemIsShot) {
        form->showLiveShot->setChecked(true);
        toggleShowLiveShot();
    }
}

void CWPluginShotManagement::menuSelected(QAction* action) {
    try {
        if (!action) return;
        const QString text = action->text();
        if (text == "Export In to Out...")
            exportSubSequence(nullptr);
        else if (text == "Export Video...")
            exportVideo(nullptr);
        else if (text == "Re-Export")
            exportShot(nullptr, std::string());
        else if (text == "Open Project Directory...")
            browseForFolder();
        else if (text == "Settings...")
            showSettings();
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::browseForFolder() {
    try {
        UiSettings& settings = UiSettings::instance();
        QWidget* parent = interface ? interface->mainWindow : nullptr;
        const QFileDialog::Options options =
            QFileDialog::Options(settings.getInt("qfileDialogFlags")) | QFileDialog::ShowDirsOnly;
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        QString folder;
        try {
            folder = QFileDialog::getExistingDirectory(parent, "Open Project Directory",
                                                       settings.getText("directories/projects"), options);
        } catch (...) {
            setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
            throw;
        }
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (folder.isEmpty()) return;
        if (QFileInfo(QDir(folder), "camera.calib").exists()) {
            const QMessageBox::StandardButton answer = QMessageBox::question(
                parent, "Directory is Shot",
                "The selected directory is a shot.\nWould you like to use the parent directory?\n\n" + folder,
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            // The parent as a clean path: shot names are matched against the
            // project directory as a prefix, which "x/.." would never be.
            if (answer == QMessageBox::Yes) folder = QDir::cleanPath(QDir::cleanPath(folder) + "/..");
        }
        form->welcome->hide();
        form->shotList->show();
        scanProject(folder);
        showFreeSpace(true);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}
