// The shot list's columns and metadata cells: the column definition and its
// setting "recording/columns", the header menu, drop-down and star cells, the
// search filter, the remembered expanded directories, F2 and the free space.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/ColorItemDelegate.h"
#include "common/widgets/StarsItemDelegate.h"
#include "common/widgets/VellimComboBox.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/NewShotManagementColumnDialog.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

// Walks the tree depth first with its own stack, each parent before its children. Siblings are
// pushed last to first, so they are popped in display order. The children are read after fn
// returns, so fn may change an item but must not delete it. searchChanged relies on the
// parent-first order.
template <class F> void visitAll(QTreeWidget* tree, F&& fn) {
    std::vector<QTreeWidgetItem*> stack;
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) stack.push_back(tree->topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        fn(it);
        for (int i = it->childCount() - 1; i >= 0; --i) stack.push_back(it->child(i));
    }
}

// A column the header menu offers by itself. The name is what goes into columnNames and the
// setting and serves as the metadata key; menuText is only the label.
struct BuiltinColumn {
    const char* name;
    const char* menuText;
};
const BuiltinColumn BUILTIN_COLUMNS[] = {{"Duration", "Add Column 'Duration'"},
                                         {"DurationInFrames", "Add Column 'Duration in Frames'"},
                                         {"Time", "Add Column 'Time'"},
                                         {"Actors", "Add Column 'Actors'"},
                                         {"Filename", "Add Column 'Filename'"}};

} // namespace

namespace {
// Pixels for logical column 0 when the setting stores width 0 for it.
constexpr int DEFAULT_NAME_COLUMN_WIDTH = 280;
} // namespace

// Each entry of the setting reads name:flags:width, then any number of choices, and entries are
// parted by ';'. "Take:1:120:good:bad" gives a column "Take" with flags 1, 120 pixels and two
// choices. The two separators therefore cannot be part of a name or choice.
void CWPluginShotManagement::setupColumns() {
    ShotTreeWidget* tree = form->shotList;
    const QStringList entries = UiSettings::instance().getText("recording/columns").split(';');
    const int n = entries.size();
    tree->setColumnCount(n);
    // The three vectors run parallel and are indexed by logical column. They get their full size
    // before parsing, so a skipped entry keeps its place with an empty name, flags 0 and no
    // choices, and later columns do not shift.
    columnNames.assign(size_t(n), std::string());
    columnFlags.assign(size_t(n), 0);
    columnChoices.assign(size_t(n), std::vector<std::string>());
    QStringList headers;
    for (int i = 0; i < n; ++i) headers << QString();
    for (int i = 0; i < n; ++i) {
        const QStringList parts = entries[i].split(':');
        if (parts.size() < 3) {
            logWarning("ShotManagement: invalid column %s", entries[i].toUtf8().constData());
            continue;
        }
        const QString name = parts[0];
        headers[i] = name == "Name" ? QString("Shot Name") : name;
        if (name == "Stars") {
            // The delegate is made and connected once and reused if the columns are set up again;
            // a second connection would store each rating twice. The tree is its parent and
            // deletes it.
            if (!starsDelegate) {
                starsDelegate = new StarsItemDelegate(tree);
                tree->starsDelegate = starsDelegate;
                connect(starsDelegate, &StarsItemDelegate::ratingChanged, this,
                        &CWPluginShotManagement::starRatingChanged);
            }
            tree->setItemDelegateForColumn(i, starsDelegate);
        } else if (name == "Color") {
            if (!colorDelegate) {
                colorDelegate = new ColorItemDelegate(tree);
                tree->colorDelegate = colorDelegate;
            }
            tree->setItemDelegateForColumn(i, colorDelegate);
        }
        columnNames[size_t(i)] = name.toStdString();
        columnFlags[size_t(i)] = parts[1].toInt();
        const int width = parts[2].toInt();
        // Width 0 means that none is stored: column 0 then gets the wider default below, and other
        // columns keep the header's own size.
        if (width != 0)
            tree->header()->resizeSection(i, width);
        else if (i == 0)
            // The nested names need more room than the header's default.
            tree->header()->resizeSection(i, DEFAULT_NAME_COLUMN_WIDTH);
        // From the fourth field on everything is a choice, kept in order. The order matters,
        // because a box whose cell text matches no choice shows the first one.
        for (int c = 3; c < parts.size(); ++c) columnChoices[size_t(i)].push_back(parts[c].toStdString());
    }
    tree->setHeaderLabels(headers);
}

// Rebuilds the whole setting from the header, so the argument is not needed. Entries are written
// in visual order: if logical columns 0, 1, 2 are shown as 0, 2, 1, they are stored that way and
// become logical 0, 1, 2 at the next setup.
void CWPluginShotManagement::columnChanged(int) {
    QHeaderView* header = form->shotList->header();
    QStringList entries;
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        // Hidden sections are left out, which is how a deleted column disappears from the setting.
        // The size test covers the moment in addColumn when the header has already grown but the
        // vectors have not.
        if (logical < 0 || header->isSectionHidden(logical) || size_t(logical) >= columnNames.size()) continue;
        QString entry = QString("%1:%2:%3")
                            .arg(QString::fromStdString(columnNames[size_t(logical)]))
                            .arg(columnFlags[size_t(logical)])
                            .arg(header->sectionSize(logical));
        for (const std::string& choice : columnChoices[size_t(logical)])
            entry += QString(":%1").arg(QString::fromStdString(choice));
        entries << entry;
    }
    UiSettings::instance().setString("recording/columns", entries.join(';'));
}

void CWPluginShotManagement::openHeaderContextMenu(QPoint p) {
    // Exceptions end here because Qt does not support them passing through its event handling; the
    // other handlers with such a block do the same.
    try {
        QHeaderView* header = form->shotList->header();
        const int c = header->logicalIndexAt(p);
        // A child of the header, so that it takes the window's style.
        QMenu menu(header);
        QAction* add = menu.addAction("Add Column");
        std::vector<std::pair<QAction*, const char*>> builtins;
        for (const BuiltinColumn& b : BUILTIN_COLUMNS) {
            // A hidden column counts as not shown, so a built-in column that was deleted is
            // offered again.
            bool shown = false;
            for (size_t i = 0; i < columnNames.size(); ++i)
                if (columnNames[i] == b.name && !header->isSectionHidden(int(i))) shown = true;
            if (!shown) builtins.emplace_back(menu.addAction(b.menuText), b.name);
        }
        // Column 0 cannot be deleted, as it carries the names and every row's id and kind. For it
        // remove stays null, and chosen is known to be non-null by the time the two are compared.
        QAction* remove = nullptr;
        if (c != 0) remove = menu.addAction(QIcon(":/Ravarid/trash.png"), "Delete Column");
        QAction* chosen = menu.exec(header->viewport()->mapToGlobal(p));
        if (!chosen) return;
        if (chosen == add) {
            NewShotManagementColumnDialog dialog(interface ? interface->mainWindow : nullptr);
            if (dialog.exec() == QDialog::Accepted)
                addColumn(dialog.name->text().toStdString(), c + 1, dialog.columnFlags(), dialog.choices());
        } else if (chosen == remove) {
            // Deleting only hides the section. Logical indexes stay as they are, so the column
            // numbers stored in existing drop-down boxes remain valid, and addColumn can bring the
            // column back.
            header->setSectionHidden(c, true);
            columnChanged(c);
        } else {
            // Built-in columns get flags 0 and no choices, so no kind mask matches them and their
            // cells stay plain text.
            for (const auto& b : builtins)
                if (chosen == b.first) addColumn(b.second, c + 1, 0, {});
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: header menu: %s", e.what());
    }
}

// Revives a hidden column of the same name or appends a new one, then moves it to the wanted
// visual position. New columns take the highest logical index, so existing indexes do not change.
void CWPluginShotManagement::addColumn(std::string name, int position, int flags, std::vector<std::string> choices) {
    ShotTreeWidget* tree = form->shotList;
    QHeaderView* header = tree->header();
    int column = -1;
    for (size_t i = 0; i < columnNames.size(); ++i) {
        // Only a hidden column is reused, and it takes over the new flags and choices. A visible
        // column of the same name is passed over and a second one is appended.
        if (columnNames[i] == name && header->isSectionHidden(int(i))) {
            column = int(i);
            header->setSectionHidden(column, false);
            columnFlags[i] = flags;
            columnChoices[i] = choices;
            break;
        }
    }
    // The pushes below land at index column only while the tree's column count equals the size of
    // the three vectors, so all four must grow together.
    if (column < 0) {
        column = tree->columnCount();
        tree->setColumnCount(column + 1);
        tree->headerItem()->setText(column, QString::fromStdString(name));
        columnNames.push_back(name);
        columnFlags.push_back(flags);
        columnChoices.push_back(choices);
        if (column > 0) tree->resizeColumnToContents(column - 1);
    }
    const int v = header->visualIndex(column);
    // moveSection takes the section out before putting it back, which shifts everything to its
    // right by one. Moving from 1 to position 4 therefore needs target 3, while moving from 5 to
    // position 2 needs target 2. The result is then clamped to the existing sections.
    int target = v < position ? position - 1 : position;
    target = std::max(0, std::min(target, header->count() - 1));
    header->moveSection(v, target);
    // Saved after the move, so that the setting records the new order.
    columnChanged(column);
}

// Makes the drop-downs and rating marks of one row for the columns whose flags share a bit with
// kindMask, and returns how many cells it set up. The row must already be in the tree, since
// setItemWidget needs its index.
int CWPluginShotManagement::installColumnWidgets(QTreeWidgetItem* item, int kindMask) {
    if (!item) return 0;
    // Made now, so not again when the row is shown.
    if (item->data(0, CELL_WIDGETS_ROLE).isValid()) item->setData(0, CELL_WIDGETS_ROLE, QVariant());
    if (columnNames.empty()) return 0;
    ShotTreeWidget* tree = form->shotList;
    int count = 0;
    for (size_t c = 0; c < columnNames.size(); ++c) {
        if ((columnFlags[c] & kindMask) == 0) continue;
        if (!columnChoices[c].empty()) {
            auto* box = new VellimComboBox(tree);
            for (const std::string& choice : columnChoices[c]) box->addItem(QString::fromStdString(choice));
            // The tree takes ownership of the box and deletes a box that was in this cell before.
            tree->setItemWidget(item, int(c), box);
            const int current = box->findText(item->text(int(c)), Qt::MatchExactly);
            // If the cell's text is not among the choices, the box stays on its first entry;
            // searchChanged assumes the same for rows without a box.
            if (current >= 0) box->setCurrentIndex(current);
            // The first entry carries the logical column and the shot's id under two different
            // roles, because the change signal delivers only an index. dropDownChanged reads both
            // back.
            box->setItemData(0, int(c), Qt::UserRole);
            box->setItemData(0, item->data(0, SHOT_DATA_ID), SHOT_DATA_ID);
            // Connected last, so that filling the box and selecting the current choice do not
            // count as an edit and write the metadata file.
            connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    [this, box](int index) { dropDownChanged(box->itemText(index)); });
            ++count;
        }
        // A rating cell needs no widget, since the column's delegate serves it; the item only gets
        // a mark.
        if (columnNames[c] == "Stars") {
            item->setData(int(c), STARS_CELL_ROLE, STARS_CELL_MARK);
            ++count;
        }
    }
    return count;
}

// The cheap first half of the cell setup: rating marks are set at once, while drop-downs are only
// noted by storing kindMask in column 0. makeShownRowWidgets builds them later from that mask, so
// a row that is not shown costs no combo boxes.
void CWPluginShotManagement::prepareColumnCells(QTreeWidgetItem* item, int kindMask) {
    if (!item) return;
    bool dropDowns = false;
    for (size_t c = 0; c < columnNames.size(); ++c) {
        if ((columnFlags[c] & kindMask) == 0) continue;
        // A box that exists already does not ask for a rebuild, so calling this again on a
        // finished row leaves its boxes alone.
        if (!columnChoices[c].empty() && !form->shotList->itemWidget(item, int(c))) dropDowns = true;
        if (columnNames[c] == "Stars" && item->data(int(c), STARS_CELL_ROLE).toInt() != STARS_CELL_MARK)
            item->setData(int(c), STARS_CELL_ROLE, STARS_CELL_MARK);
    }
    if (dropDowns) item->setData(0, CELL_WIDGETS_ROLE, kindMask);
}

// Prepares newly inserted rows and everything below them. The walk goes down because Qt reports an
// inserted subtree by its top rows only; children that came attached get no report of their own.
void CWPluginShotManagement::rowsEnteredList(const QModelIndex& parent, int first, int last) {
    try {
        ShotTreeWidget* tree = form->shotList;
        // The project's root item owns no cells: its folder is no shot's.
        if (!parent.isValid()) return;
        QTreeWidgetItem* parentItem = tree->itemForIndex(parent);
        if (!parentItem) return;
        // setData would make the tree emit itemChanged for every cell. Only the tree's own signals
        // are blocked; the model still tells the view about the change.
        const QSignalBlocker blocker(tree);
        for (int row = first; row <= last && row < parentItem->childCount(); ++row) {
            std::vector<QTreeWidgetItem*> stack{parentItem->child(row)};
            while (!stack.empty()) {
                QTreeWidgetItem* item = stack.back();
                stack.pop_back();
                // Children are pushed before the enabled test, so a disabled row is skipped itself
                // but its subtree is still visited.
                for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
                // An item that shares its id with an earlier path is shown but
                // owns nothing the panel could act on.
                if (!(item->flags() & Qt::ItemIsEnabled)) continue;
                const int kind = itemKind(item);
                if (kind == itemIsShot)
                    prepareColumnCells(item, COLUMN_EDIT_SHOTS);
                else if (kind == itemIsDir)
                    prepareColumnCells(item, COLUMN_EDIT_DIRS);
            }
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: preparing the cells of new rows failed: %s", e.what());
    }
}

// Second half of the setup that prepareColumnCells began. installColumnWidgets clears the stored
// mask, so later calls for the same row return at the validity test.
void CWPluginShotManagement::makeShownRowWidgets(QTreeWidgetItem* item) {
    try {
        if (!item) return;
        const QVariant mask = item->data(0, CELL_WIDGETS_ROLE);
        if (!mask.isValid()) return;
        const QSignalBlocker blocker(form->shotList);
        installColumnWidgets(item, mask.toInt());
    } catch (const std::exception& e) {
        logWarning("ShotManagement: making the drop-downs of a row failed: %s", e.what());
    }
}

// Copies metadata into the cells whose column name is a key of meta; keys that are absent leave
// their cell untouched, and an empty name does not blank the row. The text set here is also what
// installColumnWidgets picks a box's starting choice from.
void CWPluginShotManagement::updateItemColumns(QTreeWidgetItem* item, const std::map<std::string, std::string>& meta) {
    for (size_t i = 0; i < columnNames.size(); ++i) {
        const auto it = meta.find(columnNames[i]);
        if (it == meta.end()) continue;
        if (columnNames[i] == "Name" && it->second.empty()) continue;
        if (columnNames[i] == "Stars")
            item->setData(int(i), STARS_RATING_ROLE, QString::fromStdString(it->second));
        else
            item->setText(int(i), QString::fromStdString(it->second));
    }
}

namespace {

// The key's value as the shot's file holds it now into the registry entry and
// into the item's cells of that key (null when the file lacks it).
void showFileValue(QTreeWidgetItem* item, shotid_t id, const std::string& file, const std::string& key,
                   const std::vector<std::string>& columnNames, QTreeWidget* tree) {
    std::map<std::string, std::string> read;
    const bool readable = FileSystemDatabase::readMetaData(file, read);
    const auto it = read.find(key);
    // Null both when the file cannot be read and when it lacks the key. The pointer refers into
    // read, which has to outlive its uses below.
    const std::string* value = readable && it != read.end() ? &it->second : nullptr;
    ShotMetaDataRegistry::instance().revertKey(id, key, value);
    if (!item) return;
    const QSignalBlocker blocker(tree);
    const QString text = value ? QString::fromStdString(*value) : QString();
    // The loop goes on after a hit, because addColumn can create more than one column with the
    // same name.
    for (size_t c = 0; c < columnNames.size(); ++c) {
        if (columnNames[c] != key) continue;
        if (key == "Stars") {
            item->setData(int(c), CWPluginShotManagement::STARS_RATING_ROLE, value ? QVariant(text) : QVariant());
        } else if (auto* box = qobject_cast<QComboBox*>(tree->itemWidget(item, int(c)))) {
            // The tree's blocker does not cover the box. Without this one, resetting the choice
            // would run dropDownChanged and start another write from inside the failure handling.
            const QSignalBlocker boxBlocker(box);
            // A value that is not among the choices gives index -1, which leaves the box without a
            // selection.
            box->setCurrentIndex(box->findText(text, Qt::MatchExactly));
        } else {
            item->setText(int(c), text);
        }
    }
    tree->viewport()->update();
}

} // namespace

// Saves one key of a shot whose new value the caller has already put into the registry. On a
// failed write it reports the error to the user itself, so the edit handlers can ignore the
// result.
bool CWPluginShotManagement::writeShotMetaData(shotid_t id, const std::string& key) {
    const auto path = shotPaths.find(id);
    if (path == shotPaths.end() || path->second.empty()) {
        logWarning("ShotManagement: no directory known for shot %zx; its metadata stays unsaved", size_t(id));
        return false;
    }
    // A whole-entry write would put this copy's view of every key over the
    // file, undoing what another program or another copy of this one wrote
    // since the scan: an edit changes its own key only.
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    const std::string file = path->second + "/meta.txt";
    // A file that is not there is made from the entry, unless the entry is a
    // part of a file that was there at the scan.
    const std::set<std::string> only{key};
    if (!registry.writeFile(id, file, true, nullptr, &only)) {
        std::string reason = registry.writeFailure(id);
        // The message names the file separately, so a leading "file: " is cut, the 2 being the
        // colon and the space. With file "a/meta.txt", 10 characters long, "a/meta.txt: disk full"
        // loses 12 and becomes "disk full".
        if (reason.compare(0, file.size() + 2, file + ": ") == 0) reason.erase(0, file.size() + 2);
        if (reason.empty()) reason = "it could not be written";
        logWarning("ShotManagement: %s is not changed: %s; the %s shown is the file's again", file.c_str(),
                   reason.c_str(), key.c_str());
        // May be null when the shot has no row. The registry is still reverted then, and the
        // message shows the directory instead of the name.
        QTreeWidgetItem* item = findItemById(id);
        // The list shows what the file holds, so that what the user sees is
        // what the next start shows. A rename has moved the folder already:
        // its name stays as typed.
        if (key != "Name") showFileValue(item, id, file, key, columnNames, form->shotList);
        const QString shot = item ? item->text(0) : QString::fromStdString(path->second);
        showPanelWarning("Saving failed",
                         QString("The %1 of '%2' could not be saved to %3:\n%4.")
                             .arg(QString::fromStdString(key), shot, QString::fromStdString(file),
                                  QString::fromStdString(reason)));
        return false;
    }
    // The file was read whole for the edit: what it holds is known again.
    registry.refreshIncomplete(id, file);
    return true;
}

void CWPluginShotManagement::starRatingChanged(const QModelIndex& index, int rating) {
    try {
        // The id is stored in column 0 only, while index points at the rating cell, hence the step
        // to the sibling.
        const shotid_t id = index.sibling(index.row(), 0).data(SHOT_DATA_ID).toULongLong();
        // The registry comes first, because writeShotMetaData writes what the registry holds.
        ShotMetaDataRegistry::instance().setValue(id, "Stars", std::to_string(rating));
        writeShotMetaData(id, "Stars");
    } catch (const std::exception& e) {
        logWarning("ShotManagement: storing a rating failed: %s", e.what());
    }
}

void CWPluginShotManagement::dropDownChanged(QString str) {
    try {
        // sender() gives the box because the lambda in installColumnWidgets is connected with this
        // object as its context. Called outside a signal it gives null and nothing is stored.
        auto* box = qobject_cast<QComboBox*>(sender());
        if (!box || box->count() == 0) return;
        const int column = box->itemData(0, Qt::UserRole).toInt();
        const shotid_t id = box->itemData(0, SHOT_DATA_ID).toULongLong();
        if (column < 0 || size_t(column) >= columnNames.size()) return;
        ShotMetaDataRegistry::instance().setValue(id, columnNames[size_t(column)], str.toStdString());
        writeShotMetaData(id, columnNames[size_t(column)]);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: storing a choice failed: %s", e.what());
    }
}

// Hides the rows in which no cell contains the text, ignoring case, and opens the way to those
// that match. An empty text shows every row again and restores the expansion the user had.
void CWPluginShotManagement::searchChanged(QString search) {
    ShotTreeWidget* tree = form->shotList;
    // Expanding rows for a search must not be recorded as the user's doing: expandedDirIds has to
    // survive unchanged, since clearing the search restores from it.
    const QSignalBlocker blocker(tree);
    if (search.isEmpty()) {
        visitAll(tree, [&](QTreeWidgetItem* item) {
            item->setHidden(false);
            if (item->childCount() > 0)
                item->setExpanded(expandedDirIds.count(item->data(0, SHOT_DATA_ID).toULongLong()) != 0);
        });
        return;
    }
    const int columns = tree->columnCount();
    visitAll(tree, [&](QTreeWidgetItem* item) {
        bool match = false;
        for (int i = 0; i < columns && !match; ++i) {
            if (size_t(i) < columnChoices.size() && !columnChoices[size_t(i)].empty()) {
                const std::vector<std::string>& choices = columnChoices[size_t(i)];
                if (auto* box = qobject_cast<QComboBox*>(tree->itemWidget(item, i))) {
                    // An existing box is asked directly, because a choice made in it is not
                    // written back to the item's text.
                    match = box->currentText().contains(search, Qt::CaseInsensitive);
                } else if (item->data(0, CELL_WIDGETS_ROLE).toInt() & columnFlags[size_t(i)]) {
                    // A row not shown yet: the choice its box will show, which
                    // is the first one unless the cell's text is a choice.
                    const std::string text = item->text(i).toStdString();
                    // With choices "open" and "done" and an empty cell, the box will show "open",
                    // so a search for "op" matches. Where the row's mask does not cover the
                    // column, neither branch runs and the cell counts as no match.
                    const bool listed = std::find(choices.begin(), choices.end(), text) != choices.end();
                    match = QString::fromStdString(listed ? text : choices.front())
                                .contains(search, Qt::CaseInsensitive);
                }
            } else {
                match = item->text(i).contains(search, Qt::CaseInsensitive);
            }
        }
        // This works only because parents are visited first: a folder hidden on its own visit is
        // shown again when a row below it matches. A matching folder does not in turn reveal
        // children that do not match.
        item->setHidden(!match);
        if (match)
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) {
                p->setHidden(false);
                p->setExpanded(true);
            }
    });
}

// Each id is followed by a semicolon, the last one included, so ids 17 and 42 take the form
// "17;42;".
void CWPluginShotManagement::storeExpandedDirs() {
    std::string text;
    for (shotid_t id : expandedDirIds) text += std::to_string(id) + ";";
    UiSettings::instance().setString("recording/expandedDirs", QString::fromStdString(text));
}

// Records the directory and saves at once, so the stored list follows each change the user makes.
void CWPluginShotManagement::itemExpanded(QTreeWidgetItem* item) {
    if (!item) return;
    expandedDirIds.insert(item->data(0, SHOT_DATA_ID).toULongLong());
    storeExpandedDirs();
}

// Erasing an id that is not recorded changes nothing, but the setting is still written.
void CWPluginShotManagement::itemCollapsed(QTreeWidgetItem* item) {
    if (!item) return;
    expandedDirIds.erase(item->data(0, SHOT_DATA_ID).toULongLong());
    storeExpandedDirs();
}

// Starts renaming the current row on F2, for directories and shots only; the modifiers are
// ignored.
void CWPluginShotManagement::keyPressed(int key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_F2) return;
    ShotTreeWidget* tree = form->shotList;
    QTreeWidgetItem* item = tree->currentItem();
    if (!item) return;
    const int kind = item->data(0, SHOT_DATA_ROLE).toInt();
    if (kind != itemIsDir && kind != itemIsShot) return;
    {
        const QSignalBlocker blocker(tree);
        // editItem opens an editor only on an editable item, so the flag is set just for this
        // call. Taking it away again keeps other edit triggers from opening the cell, while the
        // open editor stays. The blocker is needed because setFlags makes the tree emit
        // itemChanged.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        tree->editItem(item, 0, item->text(0));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    // Set after the flag changes are over, so that it stands for the open editor and not for them.
    editPending = true;
}

// Whole MiB are counted first, dropping the remainder: 1610612736 bytes are 1536 MiB and give
// "1.50 GiB". The comparisons are strict, so exactly 1024 MiB is still shown as "1024 MiB" and
// exactly 1 TiB as "1024.00 GiB".
QString CWPluginShotManagement::freeSpaceText(uint64_t freeBytes) {
    const uint64_t mib = freeBytes >> 20;
    const float gib = float(mib) / 1024.0f;
    char text[64];
    if (gib / 1024.0f > 1.0f)
        std::snprintf(text, sizeof text, "Free Space: %.2f TiB", double(gib / 1024.0f));
    else if (gib > 1.0f)
        std::snprintf(text, sizeof text, "Free Space: %.2f GiB", double(gib));
    else
        std::snprintf(text, sizeof text, "Free Space: %zu MiB", size_t(mib)); // "%.zu" would print nothing for 0
    return QString(text);
}

// Shows or removes the status button. The space is measured once per call for the configured
// projects directory, so the figure stays as it is until the next call.
void CWPluginShotManagement::showFreeSpace(bool show) {
    if (!interface) return;
    if (!show) {
        interface->hideStatusButton("directorySpace");
        return;
    }
    const uint64_t freeBytes = getFreeDiskSpace(UiSettings::instance().getText("directories/projects").toStdString());
    interface->addStatusButton("directorySpace", freeSpaceText(freeBytes), QColor(Qt::transparent), QIcon());
}
