// Editing the shot list: naming new directories and shots, renaming (moving) a
// shot directory, editing metadata cells, copying a shot into another one and
// deleting items together with their directories on disk.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QBrush>
#include <QDir>
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/NewProjectDialog.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

// The walk starts at the item itself, so an item counts as its own ancestor. A null ancestor never
// matches, because the loop ends before it compares a null.
bool isSameOrAncestor(const QTreeWidgetItem* ancestor, const QTreeWidgetItem* item) {
    for (const QTreeWidgetItem* p = item; p; p = p->parent())
        if (p == ancestor) return true;
    return false;
}

// The directory item new entries go into: the item itself, or the directory a
// shot or placeholder hangs below.
QTreeWidgetItem* directoryFor(QTreeWidgetItem* twi) {
    if (twi->data(0, CWPluginShotManagement::SHOT_DATA_ROLE).toInt() == CWPluginShotManagement::itemIsDir) return twi;
    twi = twi->parent();
    // Only a top-level item that is no directory gets here. The commands that call this catch
    // standard exceptions and log them.
    if (!twi) raiseError("ShotManagement: the selected item has no directory");
    VELLIM_CHECK(twi->data(0, CWPluginShotManagement::SHOT_DATA_ROLE).toInt() == CWPluginShotManagement::itemIsDir);
    return twi;
}

} // namespace

// Without a host interface the text goes to the log as well as to a plain Qt box over the shot
// list.
void CWPluginShotManagement::showPanelWarning(const QString& title, const QString& text) {
    if (interface) {
        interface->showWarningMessageBox(title.toUtf8().constData(), text.toUtf8().constData());
        return;
    }
    logWarning("showing warning: %s: %s", title.toUtf8().constData(), text.toUtf8().constData());
    QMessageBox::warning(form->shotList, title, text);
}

// Only inserts a placeholder row and opens its editor. Nothing is created on disk until
// editShotList receives the typed name, and a cancelled edit removes the row again.
void CWPluginShotManagement::addDirectory() {
    try {
        ShotTreeWidget* tree = form->shotList;
        QTreeWidgetItem* twi = tree->currentItem();
        if (!twi) {
            logImportant("ShotManagement: select a directory");
            return;
        }
        twi = directoryFor(twi);
        auto* item = new QTreeWidgetItem(QStringList("<new dir>"));
        // The kind has to be set before editing starts, since editShotList picks its branch by it.
        item->setData(0, SHOT_DATA_ROLE, int(itemIsNewDir));
        twi->addChild(item);
        twi->setExpanded(true);
        tree->scrollToItem(item);
        tree->setCurrentItem(item);
        beginEditShotList(item, 0);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

// Works like addDirectory, but with nothing selected it falls back to the first top-level
// directory instead of giving up. The row is again a placeholder that editShotList turns into a
// shot or discards.
void CWPluginShotManagement::addShot(bool import) {
    try {
        ShotTreeWidget* tree = form->shotList;
        QTreeWidgetItem* twi = tree->currentItem();
        if (!twi) {
            for (int i = 0; i < tree->topLevelItemCount() && !twi; ++i)
                if (itemKind(tree->topLevelItem(i)) == itemIsDir) twi = tree->topLevelItem(i);
            if (!twi) return;
        }
        twi = directoryFor(twi);
        auto* item = new QTreeWidgetItem(QStringList("<new shot>"));
        item->setData(0, SHOT_DATA_ROLE, int(itemIsNewShot));
        // Remembered on the row because the edit ends in a later call: editShotList reads it to
        // decide whether the new shot also goes through the initialization dialog.
        item->setData(0, SHOT_DATA_IMPORT, import);
        twi->addChild(item);
        twi->setExpanded(true);
        tree->setCurrentItem(item);
        beginEditShotList(item, 0);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

// Decides what activating a cell means. In the name column, a shot with a Duration is played,
// other rows below the top level are renamed, and a top-level directory opens the folder browser.
// In other columns, the column's flags decide whether directories, shots or both can be edited.
void CWPluginShotManagement::beginEditShotList(QTreeWidgetItem* twi, int column) {
    try {
        if (!twi || column < 0 || size_t(column) >= columnNames.size()) return;
        const int kind = itemKind(twi);
        auto openEditor = [&](int c) {
            ShotTreeWidget* tree = form->shotList;
            {
                // Changing an item's flags counts as an item change in Qt, so the tree's signals
                // are blocked to keep this from looking like an edit.
                const QSignalBlocker blocker(tree);
                // The row is editable just while the editor is being opened. Taking the flag away
                // afterwards keeps Qt's own edit triggers from opening an editor past the checks
                // in this method.
                twi->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
                tree->editItem(twi, c, twi->text(c));
                twi->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            }
            // Arms editShotList, which ignores any call that arrives while this is false.
            editPending = true;
        };
        if (columnNames[size_t(column)] == "Name") {
            if (twi->parent()) {
                if (kind == itemIsShot && !ShotMetaDataRegistry::instance().value(itemId(twi), "Duration").empty()) {
                    form->showPlaybackShot->click();
                    return;
                }
                openEditor(0);
            } else if (kind == itemIsDir) {
                browseForFolder();
            }
            return;
        }
        const int flags = columnFlags[size_t(column)];
        const bool editable =
            (kind == itemIsDir && (flags & COLUMN_EDIT_DIRS)) || (kind == itemIsShot && (flags & COLUMN_EDIT_SHOTS));
        if (editable)
            openEditor(column);
        else
            editPending = false;
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

// Moves the selection to the parent and leaves the removal to selectionChanged. After
// setCurrentItem the placeholder may already be deleted, so twi must not be dereferenced until
// indexOfChild, which compares pointers only, has found it again.
void CWPluginShotManagement::discardPlaceholder(QTreeWidgetItem* twi) {
    QTreeWidgetItem* parent = twi->parent();
    if (!parent) return;
    form->shotList->setCurrentItem(parent);
    // Setting the current item already ran the selection change when it moved;
    // calling it again removes a placeholder the move did not reach.
    if (parent->indexOfChild(twi) >= 0) selectionChanged(parent, twi);
}

// Completes an edit begun by beginEditShotList, by kind of row: a new directory is created, a new
// shot is added, and for an existing row the name column moves the directory while other columns
// store metadata. With changed false, placeholders are discarded and existing rows stay as they
// are.
void CWPluginShotManagement::editShotList(QTreeWidgetItem* twi, int column, bool changed) {
    try {
        if (!twi || !editPending) return;
        // Cleared before anything else is touched, so a nested call set off by the item changes
        // below returns at once.
        editPending = false;
        const int kind = itemKind(twi);
        ShotTreeWidget* tree = form->shotList;
        if (kind == itemIsNewDir) {
            if (!changed) {
                discardPlaceholder(twi);
                return;
            }
            // An empty name in the result means that no directory was made, and the placeholder
            // goes as it does after a cancelled edit.
            const CreatedDirectory created = createShotDirectory(twi->text(0).toStdString(), twi);
            if (created.name.empty()) {
                discardPlaceholder(twi);
                return;
            }
            // From here on the row is a real directory. This must come before the selection calls
            // further down, which would otherwise still see a placeholder.
            twi->setData(0, SHOT_DATA_ROLE, int(itemIsDir));
            const shotid_t id = shotIdFromPath(created.path);
            logNote("ShotManagement: creating local directory %s %s %zx", created.path.c_str(), created.name.c_str(),
                    size_t(id));
            // The path is kept twice, here and as "Filename" in the registry. Renaming and
            // deleting read this map while copyShotByName reads the registry, so both have to be
            // updated together.
            shotPaths[id] = created.path;
            ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
            registry.setValue(id, "Filename", created.path);
            if (created.nameCleaned) registry.setValue(id, "Name", created.name);
            {
                // The row may have to show another name than the one typed. The blocker keeps that
                // correction from being reported as a further edit.
                const QSignalBlocker blocker(tree);
                if (twi->text(0).toStdString() != created.name) twi->setText(0, QString::fromStdString(created.name));
            }
            twi->setData(0, SHOT_DATA_ID, QVariant::fromValue<qulonglong>(id));
            twi->setData(0, SHOT_DATA_ACTORS, 0);
            installColumnWidgets(twi, COLUMN_EDIT_DIRS);
            VELLIM_CHECK(twi->parent() != nullptr);
            twi->setExpanded(true);
            twi->setForeground(0, QBrush(Qt::gray, Qt::SolidPattern));
            twi->setIcon(0, QIcon(":/dark/folder.png"));
            tree->scrollToItem(twi);
            tree->setCurrentItem(twi);
            selectionChanged(twi, twi);
            return;
        }
        if (kind == itemIsNewShot) {
            bool ok = false;
            if (changed) {
                // The order matters: initializeNewShot finds the path through the row's id, so it
                // can run only after addShotItem has succeeded. If the dialog is cancelled, ok
                // turns false although the shot exists.
                ok = addShotItem(twi, twi->text(0).toStdString(), false) != 0;
                if (ok && twi->data(0, SHOT_DATA_IMPORT).toBool()) ok = initializeNewShot(twi);
            }
            if (!ok) {
                // A shot whose directory exists stays listed; only a placeholder goes.
                QTreeWidgetItem* parent = twi->parent();
                // Changing the current item may delete twi, so the test below looks for it among
                // the children first and reads its kind only if it is still there.
                if (parent) {
                    tree->setCurrentItem(parent);
                    // The selection change may have removed the placeholder already.
                    if (parent->indexOfChild(twi) >= 0 && itemKind(twi) != itemIsShot) selectionChanged(parent, twi);
                }
                return;
            }
            const shotid_t id = itemId(twi);
            updateItemColumns(twi, ShotMetaDataRegistry::instance().get(id));
            if (twi->data(0, SHOT_DATA_IMPORT).toBool()) selectionChanged(twi, twi);
            return;
        }
        // An unchanged cell writes nothing, and the range check protects the columnNames lookups
        // below.
        if (!changed || column < 0 || size_t(column) >= columnNames.size()) return;
        const shotid_t id = itemId(twi);
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        if (columnNames[size_t(column)] == "Name") {
            if (id == 0) {
                logNote("ShotManagement: weird renaming item with id 0 and type %d", kind);
                addShotItem(twi, twi->text(0).toStdString(), true);
                return;
            }
            tree->scrollToItem(twi);
            const std::string typed = twi->text(0).toStdString();
            // Tells a missing "Name" from an empty one, so that a failed rename can restore
            // exactly the earlier state, erasing the key if there was none.
            bool hadName = false;
            const std::string oldName = registry.value(id, "Name", &hadName);
            // The count test keeps operator[] from inserting an empty path for an id the map does
            // not know.
            const std::string oldPath = shotPaths.count(id) ? shotPaths[id] : std::string();
            const std::string escaped = FileSystemDatabase::escapeName(typed);
            const size_t slash = oldPath.rfind('/');
            // Only the last component is replaced. With "/shots/a/old" the last slash is at 8, so
            // "/shots/a/" is kept and an escaped name "new" gives "/shots/a/new". An old path
            // without a slash gives the bare name, which moveShotDirectory refuses.
            const std::string newPath = slash == std::string::npos ? escaped : oldPath.substr(0, slash + 1) + escaped;
            // Stored before the move because moveShotDirectory has the "Name" entry written and
            // passes no value along. The failure branch below takes it back.
            registry.setValue(id, "Name", typed);
            logNote("ShotManagement: moving %s to %s (id %zx)", oldPath.c_str(), newPath.c_str(), size_t(id));
            std::string reason;
            // The id stays the same across a move; only the path stored under it changes, so
            // metadata keyed by the id remains attached to the shot.
            if (moveShotDirectory(id, oldPath, newPath, &reason)) {
                shotPaths[id] = newPath;
                registry.setValue(id, "Filename", newPath);
                const QSignalBlocker blocker(tree);
                for (size_t c = 0; c < columnNames.size(); ++c)
                    if (columnNames[c] == "Filename") twi->setText(int(c), QString::fromStdString(newPath));
                return;
            }
            // The shot keeps its directory, its name and the text it showed.
            if (hadName)
                registry.setValue(id, "Name", oldName);
            else
                registry.with(id, [](ShotMetaData& m) { m.erase("Name"); });
            {
                const QSignalBlocker blocker(tree);
                // Without a usable old name the row shows the directory's own name again, such as
                // "old" for "/shots/a/old".
                const std::string shown =
                    hadName && !oldName.empty() ? oldName : oldPath.substr(slash == std::string::npos ? 0 : slash + 1);
                twi->setText(0, QString::fromStdString(shown));
            }
            showPanelWarning("Rename failed", QString("Could not rename '%1' to '%2':\n%3.")
                                                  .arg(QString::fromStdString(oldPath), QString::fromStdString(newPath),
                                                       QString::fromStdString(reason)));
            return;
        }
        // The registry is updated first, since writeShotMetaData is given only the id and the key,
        // not the new text.
        registry.setValue(id, columnNames[size_t(column)], twi->text(column).toStdString());
        writeShotMetaData(id, columnNames[size_t(column)]);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

// Moves the directory on disk and then brings the path map and the written name into line. On
// failure it returns false before changing either, logs the cause and copies it to reason if the
// caller passed one.
bool CWPluginShotManagement::moveShotDirectory(shotid_t id, const std::string& from, const std::string& to,
                                               std::string* reason) {
    auto fail = [&](const std::string& why) {
        logWarning("ShotManagement: cannot move %s to %s: %s", from.c_str(), to.c_str(), why.c_str());
        if (reason) *reason = why;
        return false;
    };
    if (to.empty() || to.find('/') == std::string::npos) return fail("the new path names no directory");
    if (from.empty()) return fail("the shot has no directory");
    // Happens when the typed name changes but escapes to the same directory name. It has to be
    // tested before the lstat below, which would find the shot's own directory and refuse.
    if (from == to) {
        writeShotMetaData(id, "Name");
        return true;
    }
    // rename() would silently replace an empty directory at the target: another
    // shot's folder is never taken over.
    struct stat st;
    // lstat does not follow links, so even a symbolic link that points nowhere counts as an
    // existing name.
    if (::lstat(to.c_str(), &st) == 0) return fail("a file or directory of that name exists");
    // The error text is built before fail logs anything, since logging could overwrite errno.
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
    // Switched before the write, so a lookup by id during it already gives the new directory.
    shotPaths[id] = to;
    writeShotMetaData(id, "Name");
    return true;
}

// Runs the modal dialog for a shot whose directory already exists, passing the parent path and the
// last component separately. Returns false if the id has no path, the path has no slash or the
// dialog is cancelled; nothing is removed here in those cases.
bool CWPluginShotManagement::initializeNewShot(QTreeWidgetItem* item) {
    const shotid_t id = itemId(item);
    const auto it = shotPaths.find(id);
    if (it == shotPaths.end()) return false;
    const size_t slash = it->second.rfind('/');
    if (slash == std::string::npos) return false;
    NewProjectDialog dialog(QString::fromStdString(it->second.substr(0, slash)),
                            QString::fromStdString(it->second.substr(slash + 1)), id,
                            interface ? static_cast<QWidget*>(interface->mainWindow) : form->shotList);
    dialog.setWindowTitle("Initialize New Shot");
    if (dialog.exec() != QDialog::Accepted) return false;
    updateItemColumns(item, ShotMetaDataRegistry::instance().get(id));
    return true;
}

bool CWPluginShotManagement::deleteShotDirectory(const std::string& path, shotid_t id) {
    (void)id;
    return FileSystemDatabase::deleteTree(path);
}

// Refuses the item being recorded without asking. A null item gives true, matching deleteShotItem,
// where nothing to delete counts as success.
bool CWPluginShotManagement::confirmShotDeletion(QTreeWidgetItem* item) {
    if (!item) return true;
    if (recordingItem == item) {
        logWarning("ShotManagement: '%s' is being recorded and is not deleted", item->text(0).toUtf8().constData());
        showPanelWarning("Delete", QString("'%1' is being recorded and cannot be deleted.").arg(item->text(0)));
        return false;
    }
    // Starts as No, so if the host's message box leaves it unset nothing is deleted.
    QMessageBox::StandardButton answer = QMessageBox::No;
    const QString title = QString("Delete '%1'").arg(item->text(0));
    const char* text = "This action will irrevocably delete the data on disk.\nDo you want to continue?";
    if (interface) {
        interface->showWarningMessageBox(title.toUtf8().constData(), text, QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::No, &answer);
    } else {
        answer =
            QMessageBox::warning(form->shotList, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    }
    return answer == QMessageBox::Yes;
}

// Deletes depth first: children go before their directory, and one child that stays keeps every
// directory above it. The question is asked for the outermost item only, while the recording check
// is repeated for each child.
bool CWPluginShotManagement::deleteShotItem(QTreeWidgetItem* item, bool confirm) {
    if (!item) return true;
    if (confirm) {
        if (!confirmShotDeletion(item)) return false;
    } else if (recordingItem == item) {
        // The shot being recorded stays, and so do its directories, since one
        // of their children stays.
        logWarning("ShotManagement: '%s' is being recorded and is not deleted", item->text(0).toUtf8().constData());
        return false;
    }
    int stayed = 0;
    // The index advances only past children that stay. With a, b, c and b being recorded, a goes
    // at 0, b stays at 0, c goes at 1, and stayed is 1.
    for (int i = 0; i < item->childCount();) {
        if (deleteShotItem(item->child(i), false))
            continue; // the next child moved up to i
        ++stayed;
        ++i;
    }
    if (stayed > 0) return false;
    // A top-level item loses its children, but its own row and directory stay and the result is
    // false.
    if (!item->parent()) return false;
    const shotid_t id = itemId(item);
    const auto path = shotPaths.find(id);
    // The disk comes first: if the directory cannot be deleted, the row, the path and the metadata
    // all stay.
    if (!deleteShotDirectory(path == shotPaths.end() ? std::string() : path->second, id)) {
        logWarning("ShotManagement: could not delete the directory of '%s'", item->text(0).toUtf8().constData());
        return false;
    }
    // Must happen before the delete below, which frees the item with its whole subtree and would
    // leave this pointer dangling.
    if (recordTargetItem && isSameOrAncestor(item, recordTargetItem)) recordTargetItem = nullptr;
    {
        const QSignalBlocker blocker(form->shotList);
        QTreeWidgetItem* parent = item->parent();
        // takeChild only detaches the row and hands its ownership over, so it has to be deleted
        // here.
        delete parent->takeChild(parent->indexOfChild(item));
    }
    // Uses the id read earlier, since the item no longer exists at this point.
    shotPaths.erase(id);
    ShotMetaDataRegistry::instance().erase(id);
    return true;
}

// Deletes without asking, finding the row through the id derived from the path. If findShotItem
// returns null the result is true, as deleteShotItem treats a null item as done.
bool CWPluginShotManagement::deleteShotByName(QString shotName) {
    try {
        const shotid_t id = shotIdFromPath(shotName.toStdString());
        return deleteShotItem(findShotItem(form->shotList->invisibleRootItem(), id), false);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
        return false;
    }
}

// Writes the source shot into the directory of a target that the list already knows, and returns
// the target's id, or 0 on any failure. Exceptions also end as 0.
shotid_t CWPluginShotManagement::copyShotByName(std::string shotName, std::string newShotName) {
    try {
        // Both names are normalized before use, so "/shots/a/../b/" becomes "/shots/b". The
        // comparisons below only log that a name was altered.
        const std::string source = QDir::cleanPath(QString::fromStdString(shotName)).toStdString();
        const std::string target = QDir::cleanPath(QString::fromStdString(newShotName)).toStdString();
        if (source != shotName)
            logWarning("ShotManagement: shotname '%s' not clean, changed to '%s'", shotName.c_str(), source.c_str());
        if (target != newShotName)
            logWarning("ShotManagement: new shotname '%s' not clean, changed to '%s'", newShotName.c_str(),
                       target.c_str());
        auto shot = std::make_unique<Shot>();
        // The source is opened before the target is selected, so an unreadable source leaves the
        // selection alone.
        if (!shot->metaData(source, shotid_t(-1), false, false)) {
            logWarning("ShotManagement: cannot copy '%s': it does not open as a shot", source.c_str());
            return 0;
        }
        const shotid_t id = selectShot(QString::fromStdString(target));
        const std::string directory = id ? ShotMetaDataRegistry::instance().value(id, "Filename") : std::string();
        if (id == 0 || directory.empty()) {
            // Writing to "" would rewrite the source shot in place.
            logWarning("ShotManagement: cannot copy '%s' to '%s': the target is no shot of the list", source.c_str(),
                       target.c_str());
            return 0;
        }
        if (!shot->write(directory, -1, -1)) {
            logWarning("ShotManagement: copying '%s' to '%s' failed: %s", source.c_str(), directory.c_str(),
                       shot->saveFailure.c_str());
            return 0;
        }
        // Recorded only after the write has succeeded, so a failed copy leaves no such mark on the
        // target.
        ShotMetaDataRegistry::instance().setValue(id, "CopiedFrom", source);
        return id;
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
        return 0;
    }
}
