// Shot exports: one shot on an "Export" thread, a tree of shots on a "Batch
// Export" thread.
//
// Everything the threads need is resolved on the GUI thread before they start:
// the shot (or, for a batch, each shot's directory), the target folder and the
// driver. The threads reach the panel only through its ExportLink, which the
// panel cuts when it goes, so an export outliving the panel neither counts
// into freed memory nor notifies a destroyed interface. Exports into one
// folder run one at a time, with the other export jobs (the recording's, the
// cut's) too: each holds a FolderClaim (common/shot/ExportJobs.h).
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMetaObject>
#include <QString>
#include <QTreeWidgetItem>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/ExportJobs.h"
#include "common/shot/Shot.h"
#include "core/misc/ThreadWarnings.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

struct CWPluginShotManagement::ExportLink {
    std::mutex mutex;
    CWPluginShotManagement* panel = nullptr; // null once the panel is gone

    void count(int delta) {
        std::lock_guard<std::mutex> lock(mutex);
        if (panel) panel->runningExports += delta;
    }
    CWPluginShotManagement* livePanel() {
        std::lock_guard<std::mutex> lock(mutex);
        return panel;
    }
};

// One shot for an "Export" thread.
struct CWPluginShotManagement::SingleExport {
    Shot_p shot;
    std::string path;   // handed to the driver; empty: the shot's own directory
    std::string folder; // where the files go, for the folder claim and messages
    std::string name;   // the shot's directory, for messages
    bool onlyFromPlaybackSlot = true;
    bool notify = true;
    ExportDriver driver;
};

namespace {

std::string shownFolder(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

// An item text as part of a file name: a name holding "/" must not lead the
// files out of the target folder.
QString fileNamePart(const QTreeWidgetItem* item) {
    return QString::fromStdString(FileSystemDatabase::escapeName(item->text(0).toStdString()));
}

// A modal folder dialog with "fileDialogOpen" set while it is open.
QString askForFolder(CWInterface* interface, const QString& caption, const QString& start) {
    int flags = 0;
    try {
        flags = UiSettings::instance().getInt("qfileDialogFlags");
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
    QString answer;
    try {
        answer = QFileDialog::getExistingDirectory(interface ? interface->mainWindow : nullptr, caption, start,
                                                   QFileDialog::Options(flags) | QFileDialog::ShowDirsOnly);
    } catch (...) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        throw;
    }
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
    return answer;
}

// Tells every panel and plug-in on the GUI thread that the shot was exported,
// and waits until they have been told. The call goes through the application
// object, which outlives the panels: whether the panel and its interface are
// still there is asked on the GUI thread, where they are destroyed.
void notifyExported(const std::shared_ptr<CWPluginShotManagement::ExportLink>& link, const Shot_p& shot) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [link, shot] {
            try {
                CWPluginShotManagement* panel = link->livePanel();
                if (panel && panel->interface) panel->interface->notifyExportedShot(shot);
            } catch (const std::exception& e) {
                logWarning("ShotManagement: announcing the export: %s", e.what());
            } catch (...) {
                logWarning("ShotManagement: announcing the export failed");
            }
        },
        Qt::BlockingQueuedConnection);
}

// "The shot walk could not be exported into /p/walk:" and what the writers said.
std::string failureText(const std::string& what, const std::vector<std::string>& reasons) {
    std::string text = what;
    if (reasons.empty()) text += "\nNo writer gave a reason; the log may tell more.";
    for (const std::string& line : reasons) text += "\n" + line;
    return text;
}

} // namespace

void CWPluginShotManagement::onPanelLater(const std::shared_ptr<ExportLink>& link,
                                          std::function<void(CWPluginShotManagement& panel)> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !link) return;
    QMetaObject::invokeMethod(app, [link, fn] {
        try {
            if (CWPluginShotManagement* panel = link->livePanel()) fn(*panel);
        } catch (const std::exception& e) {
            logWarning("ShotManagement: after an export: %s", e.what());
        } catch (...) {
            logWarning("ShotManagement: a step after an export failed");
        }
    });
}

void CWPluginShotManagement::tellExportFailure(const std::shared_ptr<ExportLink>& link, const std::string& title,
                                               const std::string& what, const std::vector<std::string>& reasons) {
    const std::string text = failureText(what, reasons);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !link) return;
    // Queued, not blocking: the export thread ends without waiting for the
    // user, and the box runs on the GUI thread, where the panel is destroyed.
    QMetaObject::invokeMethod(
        app,
        [link, title, text] {
            try {
                CWPluginShotManagement* panel = link->livePanel();
                if (panel && panel->interface) panel->interface->showWarningMessageBox(title.c_str(), text.c_str());
            } catch (const std::exception& e) {
                logWarning("ShotManagement: telling of the failed export: %s", e.what());
            } catch (...) {
                logWarning("ShotManagement: telling of the failed export failed");
            }
        },
        Qt::QueuedConnection);
}

CWPluginShotManagement::ExportLinkOwner::ExportLinkOwner(CWPluginShotManagement* panel)
    : link(std::make_shared<ExportLink>()) {
    link->panel = panel;
}

CWPluginShotManagement::ExportLinkOwner::~ExportLinkOwner() {
    std::lock_guard<std::mutex> lock(link->mutex);
    link->panel = nullptr;
}

int CWPluginShotManagement::exportsWaitingForFolder() { return ::exportsWaitingForFolder(); }

CWPluginShotManagement::ExportDriver& CWPluginShotManagement::exportDriver() { return ::exportDriver(); }

std::shared_ptr<VellimThread::HandleHolder> CWPluginShotManagement::startSingleExport(SingleExport job) {
    job.driver = exportDriver();
    if (job.shot) {
        job.name = shownFolder(job.shot->directory);
        job.folder = job.path.empty() ? job.shot->directory : job.path;
    }
    // Counted from the start, so the main window shows the export at once.
    std::shared_ptr<ExportLink> link = exportLink.link;
    link->count(1);
    exportJobStarted();
    std::shared_ptr<VellimThread::HandleHolder> holder;
    try {
        holder = startNamedThread("Export", [link, job]() mutable { runShotExport(link, std::move(job)); }, 1);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
    if (!holder || !holder->holdsThread()) {
        link->count(-1);
        exportJobEnded();
        logWarning("ShotManagement: the export thread could not be started");
    }
    return holder ? holder : std::make_shared<VellimThread::HandleHolder>();
}

void CWPluginShotManagement::runShotExport(std::shared_ptr<ExportLink> link, SingleExport job) {
    // What the writers say while this export runs is what the user is told
    // when it fails.
    ThreadWarnings capture;
    const auto fail = [&] {
        tellExportFailure(link, job.path.empty() ? "Re-Export" : "Export to Folder",
                          "The shot " + job.name + " could not be exported into " + shownFolder(job.folder) + ":",
                          capture.lines());
    };
    try {
        if (job.shot) {
            bool attempted = false, exported = false;
            {
                FolderClaim claim(job.folder);
                // Another shot loaded (or the shot deleted) since the command:
                // the user no longer looks at this one, so it is not exported.
                if (!job.onlyFromPlaybackSlot || job.shot == Shot::getPlaybackShot()) {
                    attempted = true;
                    exported = job.driver && job.driver(*job.shot, true, job.path, std::string());
                }
            }
            if (exported) {
                logImportant("Export finished.");
                if (job.notify) notifyExported(link, job.shot);
            } else if (attempted) {
                fail();
                logWarning("ShotManagement: exporting the shot %s into %s failed", job.name.c_str(),
                           shownFolder(job.folder).c_str());
            }
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: exporting the shot %s: %s", job.name.c_str(), e.what());
        fail();
    } catch (...) {
        logWarning("ShotManagement: exporting the shot %s failed", job.name.c_str());
        fail();
    }
    // A shot that left the playback slot meanwhile goes here, before the
    // export counts as ended.
    job.shot.reset();
    link->count(-1);
    exportJobEnded();
}

std::shared_ptr<VellimThread::HandleHolder> CWPluginShotManagement::exportShot(Shot_p shot, std::string path) {
    try {
        SingleExport job;
        job.shot = shot ? std::move(shot) : Shot::getPlaybackShot();
        job.path = std::move(path);
        return startSingleExport(std::move(job));
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
    return std::make_shared<VellimThread::HandleHolder>();
}

void CWPluginShotManagement::exportSavedShot(Shot_p shot) {
    try {
        if (!shot) return;
        SingleExport job;
        job.shot = std::move(shot);
        // The shot is closed right after its save; it is exported all the same.
        job.onlyFromPlaybackSlot = false;
        startSingleExport(std::move(job));
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::reexportCurrentShot() {
    try {
        Shot_p slot = Shot::getPlaybackShot();
        if (slot && Shot::getActiveShot() == slot) exportShot(slot);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::reexportShot(shotid_t shotId) {
    try {
        Shot_p slot = Shot::getPlaybackShot();
        if (slot && slot->shotId == shotId) {
            if (Shot::getActiveShot() == slot) exportShot(slot);
            return;
        }
        if (!shotPaths.count(shotId)) return;
        SingleExport job;
        job.shot = openEntryShot(shotId);
        if (!job.shot) return;
        job.onlyFromPlaybackSlot = false;
        job.notify = false;
        logNote("ShotManagement: exporting %s", job.shot->directory.c_str());
        startSingleExport(std::move(job));
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::exportShotTo(shotid_t shotId) {
    try {
        const auto path = shotPaths.find(shotId);
        if (path == shotPaths.end()) return;
        const QString folder =
            askForFolder(interface, "Open Project Directory", QString::fromStdString(path->second));
        if (folder.isEmpty()) return;
        const std::string target = folder.toStdString();
        Shot_p slot = Shot::getPlaybackShot();
        if (slot && slot->shotId == shotId) {
            exportShot(slot, target);
            return;
        }
        // Any other shot is read afresh here and exported like one job of a
        // batch, with its actors: it is in no slot that a load could change.
        SingleExport job;
        job.shot = openEntryShot(shotId);
        if (!job.shot) return;
        job.path = target;
        job.onlyFromPlaybackSlot = false;
        job.notify = false;
        logNote("ShotManagement: exporting %s to %s", job.shot->directory.c_str(), target.c_str());
        startSingleExport(std::move(job));
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::batchExport(QTreeWidgetItem* item, QString directory, QString prefix, bool reExport,
                                         std::vector<BatchExportJob>* jobs, bool top) {
    try {
        if (reExport) {
            directory.clear();
        } else if (directory.isEmpty()) {
            UiSettings& settings = UiSettings::instance();
            directory = askForFolder(interface, "Open Export Directory", settings.getText("recording/batchExportPath"));
            if (directory.isEmpty()) return;
            settings.setString("recording/batchExportPath", directory);
        }
        std::vector<BatchExportJob> ownJobs;
        if (!jobs) jobs = &ownJobs;

        const int kind = itemKind(item);
        if (kind == itemIsShot) {
            const shotid_t id = itemId(item);
            const auto path = shotPaths.find(id);
            if (path != shotPaths.end()) {
                const QString text = fileNamePart(item);
                const QString name = prefix.isEmpty() ? text : prefix + "_" + text + "_";
                jobs->push_back({id, directory.toStdString(), name.toStdString(), path->second});
            }
        } else if (kind == itemIsDir) {
            QString childPrefix;
            if (!top) childPrefix = prefix.isEmpty() ? fileNamePart(item) : prefix + "_" + fileNamePart(item);
            // The child count is read again after every child.
            for (int i = 0; i < item->childCount(); ++i)
                batchExport(item->child(i), directory, childPrefix, reExport, jobs, false);
        }

        if (!top) return;
        std::vector<BatchExportJob> taken = std::move(*jobs);
        jobs->clear();
        std::shared_ptr<ExportLink> link = exportLink.link;
        link->count(1);
        exportJobStarted();
        std::shared_ptr<VellimThread::HandleHolder> holder;
        try {
            holder = startNamedThread(
                "Batch Export",
                [link, driver = exportDriver(), taken = std::move(taken)]() mutable {
                    runBatchExport(link, std::move(driver), std::move(taken));
                },
                1);
        } catch (const std::exception& e) {
            logWarning("ShotManagement: %s", e.what());
        }
        if (!holder || !holder->holdsThread()) {
            link->count(-1);
            exportJobEnded();
            logWarning("ShotManagement: the batch export thread could not be started");
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::runBatchExport(std::shared_ptr<ExportLink> link, ExportDriver driver,
                                            std::vector<BatchExportJob> jobs) {
    // One box at the end for every shot that failed, each with what its
    // writers said.
    std::vector<std::string> failures;
    size_t failed = 0;
    for (const BatchExportJob& job : jobs) {
        ThreadWarnings capture;
        const auto fail = [&](const std::string& heading) {
            ++failed;
            if (!heading.empty()) failures.push_back(heading);
            failures.insert(failures.end(), capture.lines().begin(), capture.lines().end());
        };
        try {
            auto shot = std::make_unique<Shot>();
            // An unreadable shot has no directory: exporting it anyway would
            // write into the working directory.
            if (!shot->metaData(job.shotDirectory, job.id, true, true)) {
                logWarning("ShotManagement: the shot %s cannot be opened; it is not exported",
                           shownFolder(job.shotDirectory).c_str());
                fail(std::string());
                continue;
            }
            const std::string folder = job.directory.empty() ? shot->directory : job.directory;
            FolderClaim claim(folder);
            bool exported = false;
            if (!job.directory.empty()) {
                logNote("exporting to %s as %s", job.directory.c_str(), job.prefix.c_str());
                exported = driver && driver(*shot, false, job.directory, job.prefix);
            } else {
                exported = driver && driver(*shot, false, std::string(), std::string());
            }
            if (!exported) {
                fail("The shot " + job.shotDirectory + " into " + shownFolder(folder) + ":");
                logWarning("ShotManagement: exporting the shot %s into %s failed", job.shotDirectory.c_str(),
                           shownFolder(folder).c_str());
            }
        } catch (const std::exception& e) {
            logWarning("ShotManagement: exporting the shot %s: %s", job.shotDirectory.c_str(), e.what());
            fail(std::string());
        } catch (...) {
            logWarning("ShotManagement: exporting the shot %s failed", job.shotDirectory.c_str());
            fail(std::string());
        }
    }
    if (failed) {
        // A box the user can read: the first lines, and how many more the log holds.
        const size_t shown = std::min(failures.size(), ThreadWarnings::MAX_LINES);
        std::vector<std::string> lines(failures.begin(), failures.begin() + long(shown));
        if (failures.size() > shown) lines.push_back("(" + std::to_string(failures.size() - shown) + " more in the log)");
        tellExportFailure(link, "Batch Export",
                          std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                              " shots could not be exported:",
                          lines);
    }
    jobs.clear();
    link->count(-1);
    exportJobEnded();
}

std::function<void(Shot_p shot)> CWPluginShotManagement::exportAfterSaveHook() {
    std::shared_ptr<ExportLink> link = exportLink.link;
    return [link](Shot_p shot) {
        if (CWPluginShotManagement* panel = link->livePanel()) panel->exportSavedShot(std::move(shot));
    };
}
