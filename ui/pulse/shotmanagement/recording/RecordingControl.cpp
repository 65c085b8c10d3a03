// Starting and stopping a recording from the shot-management panel: the
// target shot, the start time on the stream's frame grid, the first metadata,
// the recorder set-up, the devices and the sync devices; the progress timer.
// Everything here runs on the GUI thread.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>

#include <climits>
#include <ctime>
#include <dirent.h>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotDuration.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/ReadCameraStream.h"
#include "io/video/StreamManager.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/recording/VideoRecorder.h"

namespace {

// Placeholder in the same layout that localTimeText writes, so record() can compare the stored
// "Time" as plain text. A shot with exactly this value, or with no time at all, may still be
// recorded into.
const char* const NOT_RECORDED_TIME = "2000-01-01 00:00:00";
// Thirty minutes in microseconds, the span the question in record() promises to stay silent.
constexpr int64_t CALIBRATION_WARNING_SILENCE_US = 1800000000;
constexpr int64_t UNSYNCHRONIZED_MARGIN_US = 5000;

// A null item gives -1.
int kindOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, CWPluginShotManagement::SHOT_DATA_ROLE).toInt() : -1;
}

// A null item gives 0, the same value addShotItem returns on failure, so 0 must not be used as the
// id of a real shot.
shotid_t idOf(const QTreeWidgetItem* item) {
    return item ? shotid_t(item->data(0, CWPluginShotManagement::SHOT_DATA_ID).toULongLong()) : 0;
}

// Microseconds since the stream began. Adding streamStartTime() turns such a value back into
// absolute time, as record() does for the metadata.
int64_t streamNow() { return getTime() - streamStartTime(); }

// floor(t / 10^6 * rate) for a positive rate, exact in 128 bits.
int64_t frameAt(int64_t t, const Rational& rate) {
    const __int128 n = __int128(t) * rate.num, d = __int128(1000000) * rate.den;
    __int128 q = n / d;
    // Integer division truncates towards zero, so a negative quotient with a remainder has to go
    // down by one to be a floor. At 25/1, t = -1 gives n = -25 and q = 0, corrected to frame -1; t
    // = 100000 gives 2.
    if (n < 0 && q * d != n) --q;
    return int64_t(q);
}

// The counterpart of frameAt: the start of a frame in microseconds, rounded down. At 25/1 frame 26
// starts at 1040000; at 30000/1001 frame 1 starts at 33366, the exact value being 33366.67. The
// caller must have ruled out a zero rate.num, which is the divisor here.
int64_t timeOfFrame(int64_t frame, const Rational& rate) {
    const __int128 n = __int128(frame) * 1000000 * rate.den;
    __int128 q = n / rate.num;
    if (n < 0 && q * rate.num != n) --q;
    return int64_t(q);
}

// The first frame boundary (counted from the start) at or after t. Frames
// written before the stop was decided then always lie inside the recorded
// length: a stop between two frames would leave the videos a frame longer
// than the length the metadata announces.
int64_t stopOnFrameGrid(int64_t start, int64_t t, const Rational& rate) {
    // Without a usable rate there is no grid, and a stop at or before the start has no frames to
    // cover, so t comes back unchanged in both cases.
    if (rate.num <= 0 || rate.den <= 0 || t <= start) return t;
    const __int128 span = t - start;
    const __int128 perFrameNum = __int128(1000000) * rate.den; // period = perFrameNum / num
    // Both divisions round up, here to whole frames and below to whole microseconds. At 25/1 with
    // start 0, t = 100000 gives k = 3 and a stop at 120000, while t = 80000 already lies on a
    // boundary and stays there. Rounding the second one down could put the stop just before the
    // end of the last frame.
    const __int128 k = (span * rate.num + perFrameNum - 1) / perFrameNum;
    const __int128 boundary = (k * perFrameNum + rate.num - 1) / rate.num;
    return start + int64_t(boundary);
}

// A directory that holds the stream files of a recording is never recorded
// over, whatever its metadata says.
bool holdsStreamFiles(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    // A directory that can't be opened, for instance because it does not exist yet, counts as
    // holding no stream files.
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // rfind with position 0 can match only at the very beginning, so this is a prefix test. A
        // name counts when it starts with "stream" and ends in one of the three extensions; one
        // hit ends the search.
        if (name.rfind("stream", 0) != 0) continue;
        for (const char* ext : {".avi", ".pc2", ".txt"})
            if (name.size() > std::strlen(ext) && name.compare(name.size() - std::strlen(ext), std::string::npos, ext) == 0)
                found = true;
        if (found) break;
    }
    ::closedir(d);
    return found;
}

// Formats in the local time zone and drops the fraction of a second. The failure text differs from
// NOT_RECORDED_TIME, so a shot stamped with it still counts as recorded.
std::string localTimeText(int64_t absoluteMicroseconds) {
    const time_t seconds = time_t(absoluteMicroseconds / 1000000);
    struct tm local {};
    char text[64];
    if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "invalid time";
    return text;
}

} // namespace

// Ends and frees a recorder thread; null is accepted. A running thread is first asked to stop, at
// the planned stop time or now, whichever is earlier, unless a stop has been requested already.
// The wait blocks the GUI thread, but it must come before the delete, since the object may not go
// away while its thread still runs.
void CWPluginShotManagement::destroyRecorderThread(VideoRecorderThread* thread) {
    if (!thread) return;
    if (thread->isRunning()) {
        // A thread still recording runs out within the dead-camera grace once
        // the stop is requested.
        if (!recorderStopRequested.load()) acceptRecorderStop(std::min(recorderStopTime.load(), streamNow()));
        thread->wait();
    }
    delete thread;
}

// Works as a toggle: with recordingItem set it stops the running recording, otherwise it starts
// one on recordTargetItem. The start settles everything that may refuse first (selection,
// calibration question, frame rate, what to record, target shot), then writes metadata, sets up
// recorders and devices, and only near the end sets recordingItem.
void CWPluginShotManagement::record() {
    try {
        const int64_t now = streamNow();
        Shot* live = Shot::getLiveShot();
        UiSettings& settings = UiSettings::instance();
        StreamManager* manager = StreamManager::instance();

        if (recordingItem) {
            // Stopping.
            form->record->setEnabled(false);
            form->timeLimit->setEnabled(true);
            live->stopForcePlateRecording();
            live->stopADBoardRecording();
            live->stopIMURecording();
            live->stopEMGRecording();
            live->stopCameraRecording();
            // Devices are numbered without gaps as far as this loop is concerned: the first null
            // ends it. startStop() is the same call that startSyncDevices() makes to start them,
            // so starts and stops have to stay paired.
            for (size_t i = 0;; ++i) {
                std::shared_ptr<SyncDevice> device = manager->syncDevice(i);
                if (!device) break;
                if (!device->startStop())
                    logNote("ShotManagement: Could not stop sync device %lu", static_cast<unsigned long>(device->getId()));
            }
            recordingTimer.stop();
            // Without recorder threads there is nothing to wait for, so the recording is finished
            // here directly. Otherwise the threads are given a stop time and run on until they
            // reach it.
            if (recorderThreads.empty()) {
                stoppedRecording(idOf(recordingItem));
            } else {
                // Uses the time read on entry, before the devices were stopped, so the time spent
                // stopping them does not lengthen the recording. The delay is in microseconds and
                // is added before rounding up to the frame grid.
                acceptRecorderStop(stopOnFrameGrid(recordingStartTime, now + settings.getInt("recording/stopTimeDelay"),
                                                   streamFrameRate()));
            }
            if (interface) {
                interface->hideStatusButton("recording");
                interface->setStatusBarColor(Qt::transparent);
            }
            return;
        }

        // Starting.
        if (!recordTargetItem) {
            logImportant("ShotManagement: No item selected in ShotManagement panel!");
            return;
        }
        shotid_t id = idOf(recordTargetItem);

        const int64_t wallNow = getTime();
        // The cameras are examined again only once the silence has run out.
        if (wallNow > calibrationWarningTime + CALIBRATION_WARNING_SILENCE_US) {
            bool inaccurate = false;
            for (VideoLoader* camera : live->cameras) {
                auto* device = dynamic_cast<LiveCameraDevice*>(camera);
                // Entries that are not live devices give null from the cast and are passed over.
                if (device && device->reportsInaccurateCalibration()) {
                    inaccurate = true;
                    break;
                }
            }
            if (inaccurate) {
                // Starts as Yes so that recording goes ahead when there is no interface to ask
                // through; the box itself preselects No.
                QMessageBox::StandardButton answer = QMessageBox::Yes;
                if (interface)
                    interface->showWarningMessageBox(
                        "Calibration Inaccurate",
                        "The calibration of some cameras is inaccurate.\nWould you like to record anyway?\nIf you "
                        "select Yes this message will be silenced for 30 minutes.",
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No, &answer);
                // Returning before the time is stored means that a No does not silence the
                // question: the next attempt asks again.
                if (answer != QMessageBox::Yes) return;
            }
            calibrationWarningTime = wallNow;
        }

        const Rational rate = streamFrameRate();
        // Must precede the frame arithmetic below, which divides by both parts of the rate.
        if (rate.num <= 0 || rate.den <= 0) {
            logWarning("ShotManagement: no stream frame rate, nothing recorded");
            return;
        }
        // Taken after the question: the user may have thought it over for a while.
        const int64_t startNow = streamNow();
        const int64_t simpleStart = startNow + settings.getInt("recording/startTimeDelay");
        // Takes the frame after the one that contains the delayed start, so recording begins on
        // the stream's grid and not before the delay is over. At 25/1 a simpleStart of 1010000
        // lies in frame 25, so frame 26 is chosen and startTime is 1040000.
        const int64_t startFrame = frameAt(simpleStart, rate) + 1;
        const int64_t startTime = timeOfFrame(startFrame, rate);

        form->timeLimit->setEnabled(false);
        if (live->cameras.empty() && live->forcePlates.empty()) return;

        bool hexOk = false;
        // The setting holds the camera's uid in hexadecimal. Text that does not parse leaves every
        // trigger as it is.
        const uint64_t master = settings.getText("cameraSettings/masterCamera").toULongLong(&hexOk, 16);
        if (hexOk) {
            for (size_t i = 0;; ++i) {
                std::shared_ptr<CameraBase> device = manager->cameraDevice(i);
                if (!device) break;
                if (device->getUid() != master) continue;
                logNote("disabling master camera trigger");
                if (auto* liveDevice = dynamic_cast<LiveCameraDevice*>(device.get())) liveDevice->setTrigger(false);
                break;
            }
        }

        if (!form->recordVideos->isChecked() && !form->recordActors->isChecked()) {
            logWarning("ShotManagement: not recording anything...");
            return;
        }

        live->createRecordingTracks(rate);

        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        switch (kindOf(recordTargetItem)) {
        case itemIsShot: {
            bool hasTime = false;
            const std::string time = registry.value(id, "Time", &hasTime);
            const auto path = shotPaths.find(id);
            // A shot whose meta.txt was not read whole may well hold a
            // recording: it is never taken for an empty prepared shot.
            const bool recorded = (hasTime && time != NOT_RECORDED_TIME) || registry.isIncomplete(id) ||
                                  (path != shotPaths.end() && holdsStreamFiles(path->second));
            // An existing recording is kept: a new entry is made after the selected shot and
            // becomes the target, and id must follow it because the metadata and path below are
            // looked up by id.
            if (recorded) {
                std::string name;
                QTreeWidgetItem* entry = createShotEntryAfter(recordTargetItem, true, name);
                if (!entry) {
                    logWarning("ShotManagement: could not make copy of shot");
                    return;
                }
                recordTargetItem = entry;
                form->shotList->setCurrentItem(entry);
                // Set again because setCurrentItem emits its selection signals before it returns,
                // and a connected slot could have changed the target.
                recordTargetItem = entry;
                id = idOf(entry);
                settings.setInt("recording/selected", int32_t(uint32_t(id)));
            }
            break;
        }
        // For a directory a provisional child is added first and then turned into a shot by
        // addShotItem.
        case itemIsDir: {
            auto* child = new QTreeWidgetItem(QStringList("shot_001"));
            child->setData(0, SHOT_DATA_ROLE, int(itemIsNewShot));
            recordTargetItem->addChild(child);
            const shotid_t made = addShotItem(child, "shot_001", true);
            if (made == 0) {
                logWarning("ShotManagement: could not create new shot");
                // The target must not keep pointing at the child about to be deleted. Deleting the
                // item also takes it out of the tree.
                if (recordTargetItem == child) recordTargetItem = nullptr;
                delete child;
                return;
            }
            recordTargetItem = child;
            id = made;
            break;
        }
        case itemIsNewShot:
            // The negated string literal is always false, so the check fails whenever this case is
            // reached.
            VELLIM_CHECK(!"newshot items should not exist any more");
            return;
        default:
            logWarning("ShotManagement: recording on something not a shot (type %d)", kindOf(recordTargetItem));
            return;
        }

        recordingStartTime = startTime;
        // The limit is entered in seconds and counted from the grid-aligned start, not from the
        // click: 2.5 gives startTime + 2500000. INT64_MAX stands for no limit.
        if (form->timeLimit->isChecked()) {
            recordingStopTime = startTime + int64_t(form->recordingTimeLimit->value() * 1e6);
            recorderStopTime.store(recordingStopTime);
        } else {
            recordingStopTime = INT64_MAX;
        }
        logNote("ShotManagement: now %zd, recordingStartTime %zd, simple start time %zd, start frame %d", ssize_t(startNow),
                ssize_t(startTime), ssize_t(simpleStart), int(startFrame));
        recordingStartFrame = int(startFrame);

        // Metadata holds absolute time, while the recorders and devices below are given stream
        // time.
        const int64_t absoluteStart = streamStartTime() + startTime;
        // The count() test keeps operator[] from adding an empty path for an unknown id.
        const std::string path = shotPaths.count(id) ? shotPaths[id] : std::string();
        // From here on the shot no longer carries the placeholder time, so a later record() on it
        // makes a new entry instead of writing over it.
        registry.setValue(id, "Time", localTimeText(absoluteStart));
        registry.setValue(id, "StartTimestamp", formatString("%zd", ssize_t(absoluteStart)));
        registry.setValue(id, "Filename", path);
        live->directory = path;

        form->record->setEnabled(true);
        form->record->setText("Stop");
        form->recordVideos->setEnabled(false);
        form->recordActors->setEnabled(false);
        updateItemColumns(recordTargetItem, registry.get(id));

        bool anyVideo = false;
        if (form->recordVideos->isChecked()) {
            for (VideoLoader* camera : live->cameras) {
                if (!camera) continue;
                const uint64_t uid = camera->getUid();
                const std::string key = formatString("recording/recordingFormat%zx", size_t(uid));
                settings.defineInt(key.c_str(), camera->isDepthCamera() ? 13 : 0);
                const int format = settings.getInt(key.c_str());
                logNote("ShotManagement: camera %lx: recording format: %d", static_cast<unsigned long>(uid), format);
                // A camera set to format 10 does not by itself call for the recorder set-up below;
                // one camera with another format is enough.
                if (format != 10) anyVideo = true;
            }
        }
        const bool devices = !live->forcePlates.empty() || !live->imus.empty() || !live->emgs.empty() ||
                             !live->adBoards.empty();
        // Other devices need the set-up too, even when no camera video is to be written.
        if (anyVideo || devices) {
            setupCameraRecordings(*live, id, startTime);
            live->startForcePlateRecording(startTime);
            live->startADBoardRecording();
            live->startIMURecording(startTime);
            live->startEMGRecording(startTime);
            form->bufferFillStatus->setValue(0);
            form->bufferFillStatus->setMaximum(settings.getInt("recording/videoQueueSize"));
            form->bufferFillStatus->show();
        }

        live->startCameraRecording(startTime);

        // The clock is read again because the set-up above takes time; the delay for the sync
        // devices has to be counted from now. Whole milliseconds are used, so 12700 microseconds
        // left becomes a 12 ms timer.
        const int64_t later = streamNow();
        logNote("starting trigger in %zdms at %zd", ssize_t((startTime - later) / 1000), ssize_t(startTime));
        // A start time already passed starts the sync devices at once.
        QTimer::singleShot(int(std::max<int64_t>(0, (startTime - later) / 1000)), this, [this] { startSyncDevices(); });

        recordingTimer.start();
        // Marks the recording as running: the next record() takes the stopping branch, and
        // recordingUpdate() stops ignoring the timer.
        recordingItem = recordTargetItem;

        if (interface) {
            interface->addStatusButton("recording", "recording", QColor("#be4948"), QIcon());
            interface->setStatusBarColor(QColor("#be4948"));
        }

        // Warns when less than 5 ms was left before the start, but the recording carries on. With
        // a start at 1040000 and the clock at 1036000 only 4 ms remain, so the warning appears.
        if (startTime < later + UNSYNCHRONIZED_MARGIN_US) {
            logWarning("ShotManagement: recording may be unsynchronized. recording setup took too long. start time: %zd, "
                       "now: %zd",
                       ssize_t(startTime), ssize_t(later));
            const std::string text = formatString(
                "Recording setup took too long (<i>&gt; %dms</i>).\nThe recording is very likely unsynchronized.\nIf "
                "this problem persists increase the <strong>startTimeDelay</strong> value in the config file.",
                settings.getInt("recording/startTimeDelay") / 1000);
            if (interface) interface->showWarningMessageBox("Recording unsynchronized", text.c_str());
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: recording: %s", e.what());
    }
}

// Runs from the timer after record() has returned, so the handler there no longer covers it and it
// needs its own.
void CWPluginShotManagement::startSyncDevices() {
    try {
        logNote("starting sync devices now %zd", ssize_t(streamNow()));
        StreamManager* manager = StreamManager::instance();
        for (size_t i = 0;; ++i) {
            std::shared_ptr<SyncDevice> device = manager->syncDevice(i);
            if (!device) break;
            if (!device->startStop())
                logNote("ShotManagement: Could not start sync device %lu", static_cast<unsigned long>(device->getId()));
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: sync devices: %s", e.what());
    }
}

// The test matters because record() is a toggle: without it, a stop request while idle would start
// a recording.
void CWPluginShotManagement::stopRecording() {
    if (recordingItem) record();
}

void CWPluginShotManagement::recordingUpdate() {
    if (!recordingItem) return;
    try {
        const int64_t elapsed = streamNow() - recordingStartTime;
        // The timer already runs during the start delay; nothing is written until the start time
        // has been reached.
        if (elapsed < 0) return;
        const shotid_t id = idOf(recordingItem);
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        // Both values are rewritten on each tick, so the metadata follows the recording while it
        // runs. At 25 frames per second, 2020000 microseconds elapsed give 50 whole frames.
        registry.setValue(id, "Duration", shotDurationText(elapsed));
        registry.setValue(id, "DurationInFrames",
                          formatString("%d", int(frameAt(elapsed, Shot::getLiveShot()->framerate))));
        updateItemColumns(recordingItem, registry.get(id));
        size_t fill = 0;
        for (CameraRecording& rec : cameraRecordings) {
            // The recorder threads may drop a queue at any moment: take a copy first.
            std::shared_ptr<BufferQueue> queue;
            {
                // The lock covers only the copy of the pointer. The copy keeps the queue alive
                // while its size is read, even if a recorder thread lets go of it meanwhile.
                std::lock_guard<std::mutex> l(recorderLock);
                queue = rec.queue;
            }
            // The bar shows the fullest queue of all cameras, not their sum, against the maximum
            // that record() set.
            if (queue) fill = std::max(fill, queue->size());
        }
        form->bufferFillStatus->setValue(int(std::min<size_t>(fill, INT_MAX)));
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

void CWPluginShotManagement::recordActorsOrVideo() {}

// Stores the choice and swaps the check box's caption for the spin box, which is visible only
// while the limit is on.
void CWPluginShotManagement::timeLimitToggled(bool on) {
    UiSettings::instance().setBool("recording/timeLimitOn", on);
    form->timeLimit->setText(on ? "" : "Time Limit");
    form->recordingTimeLimit->setVisible(on);
}

// The setting keeps whole seconds, so 2.9 is stored as 2; record() reads the spin box and not this
// setting.
void CWPluginShotManagement::timeLimitChanged(double v) { UiSettings::instance().setInt("recording/timeLimit", int(v)); }
