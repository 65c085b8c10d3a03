// Working off the queue: the Process/Cancel button, a job per task type, the
// status-bar feedback while a job runs and the step to the next entry after a
// job that ended Finished.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <exception>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "core/misc/log.h"
#include "core/tracking/TrackingParameters.h"
#include "postprocessing/BatchTask.h"
#include "postprocessing/CWPluginPostProcessing.h"
#include "postprocessing/ExportThreads.h"
#include "postprocessing/RecuttingThread.h"
#include "postprocessing/ReplaceSkeletonThread.h"
#include "postprocessing/RescalingThread.h"
#include "postprocessing/RetrackingThread.h"

namespace {

// addStatusButton and hideStatusButton are both called with this name, so the button shown while a
// job runs is the one showIdle takes away again.
const char* const STATUS_BUTTON = "batch processing";

// QColor::darker(200) halves the brightness: orange at 255, 165, 0 comes out at about 127, 82, 0.
QColor processingColor() { return QColor("orange").darker(200); }

// The case numbers are the queue's questType values. Types 7 and 8 share one text, and an unlisted
// type gives an empty text, not a null pointer.
const char* statusText(int type) {
    switch (type) {
    case 0: return "Replacing Skeleton...";
    case 1: return "Rescaling...";
    case 2: return "Retracking...";
    case 3: return "Recutting...";
    case 5: return "Loading Skeleton...";
    case 6: return "Remote Exporting...";
    case 7:
    case 8: return "Downloading from Cameras...";
    default: return "";
    }
}

} // namespace

// Brings button and status bar back to rest. The button text comes first because it must change
// even without an interface; processBatchList reads that text to tell a cancel from a start.
void CWPluginPostProcessing::showIdle() {
    processButton->setText("Process");
    if (!interface) return;
    interface->hideStatusButton(STATUS_BUTTON);
    interface->setStatusBarColor(QColor(Qt::transparent));
}

// Blocks the caller until the job's thread has ended, so a cancel lasts as long as the job needs
// to reach its next check point. Without a job it does nothing.
void CWPluginPostProcessing::stopCurrentTask() {
    if (!currentTask) return;
    // A finished job ignores the request; a running one stops at its next
    // check point. Either way its thread has ended before the job is dropped.
    currentTask->requestStop();
    currentTask->wait();
    currentTask.reset();
}

// Builds the job for an entry without starting it. A null result has two meanings, told apart by
// abandon: true when a skeleton replacement got no character, false when the task type has no job.
// Options are read from the widgets here, so changing them later does not affect a job already
// built.
std::shared_ptr<BatchTask> CWPluginPostProcessing::makeTask(const BatchProcessingList::Entry& e, bool& abandon) {
    abandon = false;
    if (e.questType == 0 && !replacementCharacter) {
        // The character path kept in the settings is tried first; browseForSkeleton is called only
        // when that fails to load.
        const std::string saved = UiSettings::instance().getText("retracking/replacementCharacter").toStdString();
        if (!loadReplacementCharacter(saved) && !browseForSkeleton()) {
            abandon = true;
            return nullptr;
        }
    }
    // An installed factory takes precedence over the built-in jobs. When it returns null for an
    // entry, the switch below decides.
    if (taskFactory)
        if (std::shared_ptr<BatchTask> task = taskFactory(e)) return task;
    switch (e.questType) {
    case 0:
        // With the three keep flags false, the job takes joints and classifiers from the shot's
        // actor, and the mesh too if that actor has a character.
        return std::make_shared<ReplaceSkeletonThread>(replacementCharacter, replacementDofs, e.directory, e.shotId,
                                                       1.0f, false, false, false);
    case 1: {
        // p lives only in this block. The job's constructor takes the parameters by value, so it
        // holds its own copy once the block ends.
        trackingParameters p;
        return std::make_shared<RescalingThread>(getTrackingParameters(p), e.directory, e.shotId, searchAreaRequest(),
                                                 searchOrientationRequest(), numScalingPosesBox->value(), -1);
    }
    case 2: {
        trackingParameters p;
        return std::make_shared<RetrackingThread>(getTrackingParameters(p), e.directory, e.shotId,
                                                  retrackingModeBox->currentIndex());
    }
    case 3:
        return std::make_shared<RecuttingThread>(e.directory, e.shotId, reImportVideos->isChecked(),
                                                 reImportCalibration->isChecked(), reImportMotions->isChecked(),
                                                 reImportAnnotations->isChecked());
    case 6: return std::make_shared<RemoteExportThread>(e.directory, e.shotId);
    case 7: return std::make_shared<ExportToLocalThread>(e.directory, e.shotId);
    case 8: return std::make_shared<ReExportThread>(e.directory, e.shotId);
    default: return nullptr;
    }
}

// Serves both roles of the button. Its text is the state: a click while it reads "Cancel" stops
// the job, and any other call starts the next waiting entry.
void CWPluginPostProcessing::processBatchList() {
    try {
        BatchProcessingList& queue = BatchProcessingList::instance();
        if (sender() == processButton && processButton->text() == "Cancel") {
            // Must be read before stopCurrentTask, which clears currentTask.
            const bool hadTask = currentTask != nullptr;
            stopCurrentTask();
            // The list may be sorted: the job's entry is the one of its shot and
            // task type that is still being processed, not the first row.
            BatchProcessingList::Entry running;
            if (hadTask && queue.findShot(currentShotId, currentTaskType, running) &&
                running.status == BatchProcessingList::STATUS_PROCESSING)
                queue.setShotStatus(currentShotId, BatchProcessingList::STATUS_WAITING, nullptr);
            currentTaskType = -1;
            updateBatchList();
            showIdle();
            return;
        }
        processNextEntry();
    } catch (const std::exception& e) {
        logWarning("batch processing failed: %s", e.what());
        showIdle();
    }
}

// Takes the first waiting entry in list order and either handles it here (quit, load skeleton) or
// starts a job for it. Exits that leave nothing running go through showIdle, which undoes the
// "Cancel" set at the start.
void CWPluginPostProcessing::processNextEntry() {
    try {
        BatchProcessingList& queue = BatchProcessingList::instance();
        if (queue.entries().empty()) {
            logImportant("nothing to process");
            showIdle();
            return;
        }
        processButton->setText("Cancel");
        BatchProcessingList::Entry entry;
        // An id of -1 marks that no waiting entry was found.
        entry.shotId = shotid_t(-1);
        for (const BatchProcessingList::Entry& e : queue.entries())
            if (e.status == BatchProcessingList::STATUS_WAITING) {
                // A copy, so its fields stay usable after queue.remove below.
                entry = e;
                break;
            }
        if (entry.shotId == shotid_t(-1)) {
            showIdle();
            return;
        }
        logNote("batch processing shot %zx, path = %s, basename = %s, task = %d", size_t(entry.shotId),
                entry.directory.c_str(), entry.name.c_str(), entry.questType);
        stopCurrentTask();

        if (entry.questType == BatchProcessingList::QUEST_QUIT) {
            queue.remove(entry.id);
            // quit() only asks the event loop to end; this method still runs to its end.
            QCoreApplication::quit();
        } else if (entry.questType == BatchProcessingList::QUEST_LOAD_SKELETON) {
            logNote("loading skeleton %s for replacement", entry.directory.c_str());
            queue.remove(entry.id);
            // For this task type the entry's directory holds the skeleton's path. It is remembered
            // only after it has loaded, under the key makeTask falls back on.
            if (loadReplacementCharacter(entry.directory))
                UiSettings::instance().setString("retracking/replacementCharacter",
                                                 QString::fromStdString(entry.directory));
            BatchTask::setEntryStatus(queue, entry.shotId, BatchProcessingList::STATUS_FINISHED, nullptr);
            processNextEntry();
            // With nothing left to work on the panel stays idle.
            if (!currentTask) return;
        } else {
            bool abandon = false;
            std::shared_ptr<BatchTask> task = makeTask(entry, abandon);
            if (abandon) {
                showIdle();
                return;
            }
            if (!task) {
                logWarning("batch processing: no job for task type %d", entry.questType);
                showIdle();
                return;
            }
            // The three members are set before the start because finishedBatchProcessing and the
            // cancel branch identify the running job by them.
            currentTask = task;
            currentShotId = entry.shotId;
            currentTaskType = entry.questType;
            task->setInterface(interface);
            // Connected before start(), or a very short job could end unnoticed. The signal is
            // emitted in the job's thread and delivered through this object's event loop.
            connect(task.get(), &QThread::finished, this, &CWPluginPostProcessing::finishedBatchProcessing);
            connect(task.get(), &BatchTask::updateProgressSignal, this, &CWPluginPostProcessing::updateProgress);
            task->start(QThread::InheritPriority);
        }
        if (interface) {
            const QColor colour = processingColor();
            interface->addStatusButton(STATUS_BUTTON, statusText(entry.questType), colour, QIcon());
            interface->setStatusBarColor(colour);
        }
    } catch (const std::exception& e) {
        logWarning("batch processing failed: %s", e.what());
        showIdle();
    }
}

// Drives the queue: a job that ended Finished is dropped and the next waiting entry started.
void CWPluginPostProcessing::finishedBatchProcessing() {
    try {
        // The end of an earlier job, announced late, is not the current one's.
        if (!currentTask || (sender() && sender() != currentTask.get())) return;
        if (currentTask->getState() != BatchTask::Finished) return;
        // QThread emits finished() shortly before the thread is really over, so the wait inside
        // this call is still needed before the object is released.
        stopCurrentTask();
        processNextEntry();
    } catch (const std::exception& e) {
        logWarning("batch processing: going on with the next entry failed: %s", e.what());
    }
}
