// Finishing a recording: the recorded length, the actors' pose tracks cut to
// the stop, the final metadata, then the "Export" thread that writes the live
// shot into its directory and exports it. A failed write or export is shown
// to the user: the next recording empties the live tracks, so this is the
// last moment to save them elsewhere.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCheckBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "common/framework/CWInterface.h"
#include "common/shot/ExportJobs.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotDuration.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimThread.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/StreamManager.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/recording/VideoRecorder.h"

namespace {

// Turns a stopped recording into a saved shot across two threads. stoppedRecording fills the
// shot's metadata and starts the "Export" thread. There writeRecordedShot writes and exports the
// live shot, then leaves one result in recordedShotResults under recordedShotsMutex.
// recordedShotWritten, queued back to the panel, collects the results and gives the controls back
// to the user. runningExports goes up before the thread starts and down once per result, so each
// started export has to deliver exactly one.
const char* const NOT_RECORDED_TIME = "2000-01-01 00:00:00";

// Floor division, so times before zero round down rather than towards zero: at 30/1, t = 1050000
// gives frame 31 and t = -1 gives frame -1, not 0. The product is 128 bits wide because
// microseconds times a numerator such as 30000 can exceed 64 bits.
int64_t frameAt(int64_t t, const Rational& rate) {
    if (rate.num <= 0 || rate.den <= 0) return 0;
    const __int128 n = __int128(t) * rate.num, d = __int128(1000000) * rate.den;
    __int128 q = n / d;
    if (n < 0 && q * d != n) --q;
    return int64_t(q);
}

// Null when the actor has no skeleton data or no "poses" track, so callers test the result before
// use.
std::shared_ptr<DataBuffer> posesOf(ShotActor& actor) {
    if (!actor.skeletonData) return nullptr;
    const int index = actor.skeletonData->findTrack("poses");
    return index >= 0 ? actor.skeletonData->getBuffer(index) : nullptr;
}

} // namespace

// Recorder threads reach this through a queued connection. The one that finds no camera busy emits
// the signal after closing the writers, so the camera records read below no longer change.
void CWPluginShotManagement::stoppedRecording(shotid_t id) {
    try {
        Shot* live = Shot::getLiveShot();
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        std::string names;
        for (auto& entry : live->skeletons) {
            DataTrack* track = entry.second.skeletonData.get();
            if (!track) continue;
            const int index = track->findTrack("poses");
            if (index < 0) continue;
            track->consolidate(index);
            std::shared_ptr<DataBuffer> poses = track->getBuffer(index);
            if (!poses || poses->isEmpty()) continue;
            if (!names.empty()) names += ", ";
            const auto name = entry.second.meta.find("Name");
            if (name != entry.second.meta.end()) names += name->second;
        }
        const int artags = live->defaultTrack.findTrack("artags");
        if (artags >= 0) live->defaultTrack.consolidate(artags);
        if (form->recordActors->isChecked() && !names.empty()) registry.setValue(id, "Actors", names);

        const Rational rate = live->framerate;
        int64_t u = 0;
        if (recorderThreads.empty()) {
            // Without recorder threads there is no accepted start and stop time to subtract, so
            // the length comes from the stream clock, as the current frame number less the one
            // noted at the start.
            u = frameAt(getTime() - streamStartTime() + 300000, rate) - recordingStartFrame;
        } else {
            const int64_t start = recorderStartTime.load(), stop = recorderStopTime.load();
            // These are the same two times the recorder threads pad the videos to, which keeps the
            // metadata length in step with the files.
            u = frameAt(stop - start, rate);
            std::string subFrames;
            for (size_t i = 0; i < cameraRecordings.size(); ++i) {
                if (i) subFrames += ";";
                // One numerator/denominator pair per camera, joined by semicolons in camera order;
                // the position in the list is what ties a value to its camera.
                subFrames += formatString("%zd/%zu", ssize_t(cameraRecordings[i].subFrame.num),
                                          size_t(cameraRecordings[i].subFrame.den));
            }
            registry.setValue(id, "SubFrame", subFrames);
            // Pose times count from the recording's start.
            const int64_t limit = stop - start;
            for (auto& entry : live->skeletons) {
                std::shared_ptr<DataBuffer> poses = posesOf(entry.second);
                if (!poses || poses->isEmpty()) continue;
                const int32_t first = poses->getFrameOffset(), count = poses->size();
                logNote("ShotManagement: skeleton had %d frames: %ld - %ld, resizing to %ld %d-%d", count,
                        long(poses->timestampOf(first)), long(poses->timestampOf(first + count - 1)), long(limit),
                        first, int(first + u - 1));
                for (int32_t j = first; j < first + count - 1; ++j) {
                    if (poses->timestampOf(j) > limit) {
                        poses->setFrameRange(first, j);
                        u = j - first + 1;
                        break;
                    }
                }
            }
        }
        // The clock-based count can fall below zero when the recording is stopped right after its
        // start; negative lengths never reach the metadata.
        if (u < 0) u = 0;
        // Converts whole frames back to microseconds, so both duration entries describe the same
        // length: 90 frames at 30000/1001 give 3003000. A rate without a positive numerator gives
        // 0 instead of a division by zero.
        const int64_t span = rate.num > 0 ? int64_t(__int128(u) * 1000000 * rate.den / rate.num) : 0;
        const std::string duration = shotDurationText(span);
        registry.setValue(id, "Duration", duration);
        registry.setValue(id, "DurationInFrames", formatString("%d", int(u)));
        registry.setValue(id, "RecordedWith", "Orvanti Viewer " + applicationVersionText());
        registry.setValue(id, "Framerate", formatString("%zd/%zu", ssize_t(rate.num), size_t(rate.den)));
        registry.setValue(id, "Processed", "");

        // Comes after the last setValue, since the row is filled from the registry entry as it
        // stands now.
        if (recordingItem) updateItemColumns(recordingItem, registry.get(id));
        form->bufferFillStatus->hide();
        logImportant("ShotManagement: Recorded %s", duration.c_str());

        const std::string path = shotPaths.count(id) ? shotPaths[id] : live->directory;
        ++runningExports;
        // The path and the driver are captured by value: the thread outlives this call and must
        // not read shotPaths while the GUI changes it.
        startNamedThread(
            "Export", [this, id, path, driver = exportDriver()] { writeRecordedShot(this, id, path, driver); }, 1);
        showFreeSpace(true);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: finishing the recording: %s", e.what());
    }
}

void CWPluginShotManagement::writeRecordedShot(CWPluginShotManagement* panel, shotid_t id, std::string path,
                                               ExportDriver driver) {
    const int64_t t0 = getTime();
    Shot* live = Shot::getLiveShot();
    bool written = false, exported = false;
    // Starts equal to t0, so if the write throws, the closing log line reports zero for writing
    // and counts all the time as exporting.
    int64_t t1 = t0;
    try {
        // The shot's folder is a tree entry: a Re-Export of it (or any other
        // export into it) waits until the recorded shot is written and
        // exported, and the recording's export waits for one already running.
        FolderClaim claim(path);
        // The live shot carries the recorded shot's id just while it is written and exported.
        live->shotId = id;
        // A write that returns false does not stop the export, whereas one that throws skips it
        // and leaves both flags false.
        written = live->write(path);
        t1 = getTime();
        // An empty driver counts as a failed export, so the user is told about it.
        exported = driver && driver(*live, true, std::string(), std::string());
    } catch (const std::exception& e) {
        logWarning("ShotManagement: writing the recorded shot: %s", e.what());
    } catch (...) {
        logWarning("ShotManagement: writing the recorded shot failed");
    }
    // Outside the try block, so the id is taken back after a failure too.
    live->shotId = ~shotid_t(0);
    {
        // The lock ends before the call is queued; the result must be in the list by then, or the
        // GUI thread could look and find nothing.
        VellimMutexLocker l(panel->recordedShotsMutex);
        panel->recordedShotResults.push_back(RecordedShotResult{written, exported, path});
    }
    // Named, so that the queued call carries no data of this thread.
    QMetaObject::invokeMethod(panel, "recordedShotWritten", Qt::QueuedConnection);
    logNote("ShotManagement: Exporting took %s, writing shot took %s", shotDurationText(getTime() - t1).c_str(),
            shotDurationText(t1 - t0).c_str());
}

// On the GUI thread, once per recorded shot that its "Export" thread has
// written (or failed to write).
void CWPluginShotManagement::recordedShotWritten() {
    std::vector<RecordedShotResult> results;
    {
        VellimMutexLocker l(recordedShotsMutex);
        // Swapping keeps the lock short, so a message box below cannot hold up an "Export" thread.
        // If two threads finish close together, the first call may take both results and the
        // second then finds an empty list.
        results.swap(recordedShotResults);
    }
    for (const RecordedShotResult& result : results) {
        const bool written = result.written, exported = result.exported;
        const std::string& path = result.path;
        ShotManagementPanel& shown = *form;
        shown.record->setText("Record");
        shown.recordVideos->setEnabled(true);
        shown.recordActors->setEnabled(true);
        shown.record->setEnabled(true);
        QTreeWidgetItem* item = recordingItem;
        ShotTreeWidget* tree = shown.shotList;
        // The selection moves on if the user still has the recorded shot selected; a choice made
        // in the meantime is left alone.
        if (item && tree->currentItem() == item) {
            QTreeWidgetItem* parent = item->parent();
            const int index = parent ? parent->indexOfChild(item) : tree->indexOfTopLevelItem(item);
            // The row directly above among the siblings, or null when the recorded shot is the
            // first one.
            QTreeWidgetItem* before =
                index > 0 ? (parent ? parent->child(index - 1) : tree->topLevelItem(index - 1)) : nullptr;
            if (before && before->data(0, SHOT_DATA_ROLE).toInt() == itemIsShot) {
                bool hasTime = false;
                const std::string time = ShotMetaDataRegistry::instance().value(
                    shotid_t(before->data(0, SHOT_DATA_ID).toULongLong()), "Time", &hasTime);
                // A shot with no time, or with the placeholder time, has not been recorded yet and
                // becomes the next one selected.
                if (!hasTime || time == NOT_RECORDED_TIME) {
                    tree->scrollToItem(before);
                    tree->setCurrentItem(before);
                    selectionChanged(before, before);
                }
            }
        }
        // Cleared inside the loop, so a second result in the same pass does not move the selection
        // again.
        recordingItem = nullptr;
        shown.showLiveShot->setEnabled(true);
        shown.showPlaybackShot->setEnabled(true);
        --runningExports;
        // A failed write takes precedence in the text: written = false says "written" whatever the
        // export did, and written = true with exported = false says "exported".
        if (!written || !exported) {
            const std::string text =
                formatString("The recorded shot could not be %s completely into %s.\nSee the log for the "
                             "reason, and save the shot before recording again: the next recording replaces "
                             "the recorded motion.",
                             written ? "exported" : "written", path.c_str());
            logWarning("ShotManagement: %s", text.c_str());
            if (interface) interface->showWarningMessageBox("Recording not saved", text.c_str());
        }
        // Playback is offered again after a failure as well, since the controls must not stay
        // locked.
        emit canEnablePlayback(true);
    }
}
