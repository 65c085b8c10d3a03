// The metadata CSV export of a directory's shots and the import of a shot list,
// both from a directory item of the shot list.
#include "shotmanagement/ShotMetaDataCsv.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

const char* const CSV_FILTER = "CSV (*.csv);;All Files (*.*)";

// Blank-only text returns early because substr() throws for a start of npos. In " a b " the first
// and last non-blanks are at 1 and 3, giving three characters.
std::string trimmed(const std::string& s) {
    const char* const blanks = " \t\n\r\f\v";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

QFileDialog::Options dialogOptions() {
    return QFileDialog::Options(UiSettings::instance().getInt("qfileDialogFlags"));
}

} // namespace

// Gathers the whole text in memory before the target is opened, so an exception while collecting
// rows leaves an existing file untouched. Exceptions are only logged, while open and write
// failures also show a panel warning.
void CWPluginShotManagement::exportMetaDataAsCSV(QTreeWidgetItem* parent) {
    try {
        if (!parent || itemKind(parent) != itemIsDir) raiseError("can only export meta data on directories");
        const auto known = shotPaths.find(parent->data(0, SHOT_DATA_ID).toULongLong());
        const QString start =
            known == shotPaths.end() || known->second.empty() ? QString(".") : QString::fromStdString(known->second);
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        QString file = QFileDialog::getSaveFileName(interface ? interface->mainWindow : nullptr, "Save Meta Data",
                                                    start, CSV_FILTER, nullptr, dialogOptions());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (file.isEmpty()) return;
        if (!file.endsWith(".csv")) file += ".csv";

        // The rows: the directory itself and everything below it, in tree order.
        std::string text = shotcsv::formatRecord(columnNames);
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        // Depth-first walk with an explicit stack. Children are pushed last to first so that the
        // first is popped next: a directory D holding A (with child A1) and B is written as D, A,
        // A1, B.
        std::vector<QTreeWidgetItem*> stack{parent};
        while (!stack.empty()) {
            QTreeWidgetItem* item = stack.back();
            stack.pop_back();
            for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
            const int kind = itemKind(item);
            // Tested after the children are pushed, so an item of another kind gets no row but
            // what lies below it is still visited.
            if (kind != itemIsDir && kind != itemIsShot) continue;
            const ShotMetaData meta = registry.get(item->data(0, SHOT_DATA_ID).toULongLong());
            std::vector<std::string> cells;
            // One cell per header column, whether or not the item has a value, so the row lines up
            // with the header. A stored value wins even when empty; otherwise the column's first
            // choice is used, then an empty cell.
            for (size_t c = 0; c < columnNames.size(); ++c) {
                const auto value = meta.find(columnNames[c]);
                if (value != meta.end())
                    cells.push_back(trimmed(value->second));
                else if (c < columnChoices.size() && !columnChoices[c].empty())
                    cells.push_back(columnChoices[c].front());
                else
                    cells.emplace_back();
            }
            text += shotcsv::formatRecord(cells);
        }

        const std::string path = file.toStdString();
        SafeFileWriter writer;
        if (!writer.open(path)) {
            logImportant("ShotManagement: Could not open %s for writing", path.c_str());
            showPanelWarning("Export failed", QString("Could not open %1 for writing.").arg(file));
            return;
        }
        // A short write has to be marked before commit(), whose result is the one test for
        // reporting a failed write.
        if (std::fwrite(text.data(), 1, text.size(), writer.file()) != text.size()) writer.markFailed();
        if (!writer.commit()) {
            logImportant("ShotManagement: Could not write %s", path.c_str());
            showPanelWarning("Export failed", QString("Could not write %1.").arg(file));
        }
    } catch (const std::exception& e) {
        // The throw may have come while the dialog was open, before the normal reset of the flag.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("ShotManagement: %s", e.what());
    }
}

// Creates one shot below the directory for each non-empty cell of a Name column; other columns are
// ignored. With the header "Name;Notes", the row "walk_01;good" creates walk_01 and drops "good".
void CWPluginShotManagement::importMetaDataFromCSV(QTreeWidgetItem* parent) {
    try {
        if (!parent || itemKind(parent) != itemIsDir) raiseError("can only import shot list on directories");
        const auto known = shotPaths.find(parent->data(0, SHOT_DATA_ID).toULongLong());
        const QString start =
            known == shotPaths.end() || known->second.empty() ? QString(".") : QString::fromStdString(known->second);
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QString file = QFileDialog::getOpenFileName(interface ? interface->mainWindow : nullptr,
                                                          "Import Shot List", start, CSV_FILTER, nullptr,
                                                          dialogOptions());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (file.isEmpty()) return;
        const std::string path = file.toStdString();

        struct stat st;
        std::ifstream in;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
        if (!in) {
            logImportant("ShotManagement: Could not open %s for reading", path.c_str());
            showPanelWarning("Import failed", QString("Could not open %1 for reading.").arg(file));
            return;
        }
        std::string error;
        std::vector<std::vector<std::string>> records;
        // Checked by size before the content is loaded into memory; parseRecords() applies the
        // same limit to the text it is given.
        if (uint64_t(st.st_size) > shotcsv::MAX_FILE_BYTES) {
            error = "the file is larger than " + std::to_string(shotcsv::MAX_FILE_BYTES >> 20) + " MiB";
        } else {
            std::stringstream text;
            text << in.rdbuf();
            shotcsv::parseRecords(text.str(), records, error);
        }
        // parseRecords() clears its records when it sets an error, so a bad line late in the list
        // creates no shots at all.
        if (!error.empty()) {
            logImportant("ShotManagement: cannot import shot list %s: %s", path.c_str(), error.c_str());
            showPanelWarning("Import failed", QString("Cannot import the shot list %1:\n%2.")
                                                  .arg(file, QString::fromStdString(error)));
            return;
        }
        if (records.empty()) return;
        const std::vector<std::string>& header = records.front();
        // Record 0 is the header. A row may be shorter or longer than it; the inner loop stops at
        // the shorter of the two.
        for (size_t r = 1; r < records.size(); ++r) {
            const std::vector<std::string>& cells = records[r];
            for (size_t i = 0; i < cells.size() && i < header.size(); ++i) {
                if (header[i] != "Name" || cells[i].empty()) continue;
                auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(cells[i])));
                parent->addChild(item);
                // 0 means the shot was made. A failure removes only this item, and the rows after
                // it are still tried.
                if (addShotItem(item, cells[i], true) != 0) continue;
                // The shot could not be made: no item stands for it.
                logWarning("ShotManagement: could not create shot '%s' of %s", cells[i].c_str(), path.c_str());
                // Must be cleared before the delete below, or it would point to a freed item.
                if (recordTargetItem == item) recordTargetItem = nullptr;
                // Keeps the list from emitting signals while the row is taken out; the blocker
                // ends with this pass of the loop.
                const QSignalBlocker blocker(form->shotList);
                // takeChild() detaches the item and hands over ownership, so it has to be deleted
                // here.
                delete parent->takeChild(parent->indexOfChild(item));
            }
        }
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("ShotManagement: %s", e.what());
    }
}
