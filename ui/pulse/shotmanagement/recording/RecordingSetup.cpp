// Setting up a recording's cameras: each camera's format, video file and
// writer with its metadata, the optional timestamps file and the recording
// queue its device fills from the start time on; then the recorder threads.
#include "shotmanagement/CWPluginShotManagement.h"

#include <algorithm>
#include <cstdio>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/ReadCameraStream.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoWriter.h"
#include "shotmanagement/recording/VideoRecorder.h"

// Prepares one CameraRecording per live camera and then starts the threads that drain them. Old
// threads and open timestamps files go first, then each record is reset and given its device,
// writer and queue, and the threads start last because from then on they own the records. Settings
// are keyed by the uid of the live shot's camera i while the device is the stream manager's camera
// i, so both lists must have the same order.
void CWPluginShotManagement::setupCameraRecordings(Shot& live, shotid_t id, int64_t startTime) {
    UiSettings& settings = UiSettings::instance();
    const int quality = settings.getInt("recording/videoQuality");
    const int maxThreads = settings.getInt("recording/maxRecorderThreadCount");
    const int queueSize = settings.getInt("recording/videoQueueSize");
    const size_t cameraCount = live.cameras.size();
    // Never more threads than cameras: 6 cameras with a maximum of 4 give 4. A maximum of zero or
    // less gives none, and stoppedRecording then takes the length from the clock.
    const int threadCount = int(std::min<size_t>(cameraCount, size_t(std::max(0, maxThreads))));

    for (VideoRecorderThread* t : recorderThreads) destroyRecorderThread(t);
    recorderThreads.clear();
    for (int i = 0; i < threadCount; ++i) recorderThreads.push_back(new VideoRecorderThread(i));

    // Records of an earlier recording keep their place and are set up again.
    for (CameraRecording& rec : cameraRecordings)
        if (rec.timestampFile) {
            // The record holds a plain FILE pointer that nothing closes on destruction, so this
            // must precede the resize, which may drop records.
            std::fclose(rec.timestampFile);
            rec.timestampFile = nullptr;
        }
    cameraRecordings.resize(cameraCount);

    const bool timestamps = settings.getBool("recording/recordTimestamps");
    const bool boundingBoxes = settings.getBool("recording/recordBoundingBoxes");
    (void)boundingBoxes; // the live shot offers no bounding-box callback: no queue gets one
    // Cleared before any thread starts; a flag left set would make the new threads treat their
    // first images as coming after the stop.
    recorderStopRequested.store(false);
    recorderStartTime.store(startTime);

    StreamManager* manager = StreamManager::instance();
    // With an empty directory the names below would begin with a slash and point at the file
    // system root.
    const std::string directory = live.directory.empty() ? std::string(".") : live.directory;
    for (size_t i = 0; i < cameraCount; ++i) {
        CameraRecording& rec = cameraRecordings[i];
        VideoLoader* shotCamera = live.cameras[i];
        const uint64_t uid = shotCamera ? shotCamera->getUid() : 0;
        const std::string formatKey = formatString("recording/recordingFormat%zx", size_t(uid));
        // A camera without a stored choice gets format 0. recordingFormatInfo reports that as
        // unsupported, which logs the warning but leaves codec 0 and recording switched on.
        if (!settings.contains(QString::fromStdString(formatKey))) settings.setInt(formatKey, 0);
        const int format = settings.getInt(formatKey);
        RecordingFormat info = recordingFormatInfo(format);
        if (!info.supported) logWarning("ShotManagement: unsupported video compression %d requested", format);
        rec.fileName = formatString(info.pointCloud ? "%s/stream%02d.pc2" : "%s/stream%02d.avi", directory.c_str(),
                                    int(i));
        rec.halfResolution = info.halfResolution ? 1 : 0;
        rec.cameraNumber = int(i);
        rec.camera = manager->cameraDevice(i);
        rec.queue.reset();
        rec.writer.reset();
        rec.lastFrame = -2;
        // -1 means no image yet. The first image sets the real numbers: frame 120 with nothing
        // dropped before it gives firstFrame 120 and lastFrame 119.
        rec.firstFrame = -1;
        rec.busy = false;
        rec.magentaFrames = 0;
        // A count kept from an earlier recording would make acceptRecorderStop push the new stop
        // out: 900 old frames at 30 fps would force at least 30 seconds.
        rec.framesBeforeStop = 0;
        rec.shotId = id;

        const std::string priorityKey = formatString("recording/priority%zx", size_t(uid));
        if (!settings.contains(QString::fromStdString(priorityKey))) settings.setInt(priorityKey, 1);
        // Multiplies the queue length when a thread picks a camera, so 10 images at priority 2
        // rank like 20 at priority 1.
        rec.priority = settings.getInt(priorityKey);

        if (!rec.camera) {
            // More cameras in the live shot than devices streaming: nothing
            // feeds this one, so it gets neither writer nor queue.
            logWarning("ShotManagement: camera %d has no streaming device, not recorded", int(i));
            rec.raw = false;
            // The record stays in place so that indexes keep matching camera numbers; recorder
            // threads pass over records without a queue.
            continue;
        }
        CameraBase& device = *rec.camera;
        const bool depth = device.isDepthCamera();
        // Raw images skip the conversion in handleImage and are written at their source size.
        rec.raw = depth || format == 13;
        const double fps = device.getFramerate().den ? rationalToDouble(device.getFramerate()) : 0.0;
        if (depth)
            logNote("ShotManagement: recording depth %s at %g fps in %s at %s resolution", rec.fileName.c_str(), fps,
                    "raw", rec.halfResolution ? "half" : "full");
        else
            logNote("ShotManagement: recording RGB %s at %g fps in %s at %s resolution%s", rec.fileName.c_str(), fps,
                    info.codecName, rec.halfResolution ? "half" : "full", "");

        auto writer = std::make_shared<VideoWriterMJPEG>(rec.fileName, device.getFramerate());
        writer->softwareName = "Orvanti Viewer";
        writer->softwareVersion = applicationVersionText();
        // startTime counts from the start of the stream, so adding the stream's own start gives
        // clock time, here reduced from microseconds to whole seconds.
        writer->creationTime = (streamStartTime() + startTime) / 1000000;
        writer->cameraManufacturer = device.getName() ? device.getName() : "";
        // A null pointer must not reach std::string, hence the empty text instead.
        writer->cameraSerial = device.getSerial() ? device.getSerial() : "";
        writer->cameraModel = device.getModel() ? device.getModel() : "";
        writer->quality = quality;
        writer->encoding = info.codec;
        writer->label = rec.fileName;
        rec.writer = writer;

        if (timestamps) {
            const std::string path = formatString("%s/stream%02d.txt", directory.c_str(), int(i));
            rec.timestampFile = std::fopen(path.c_str(), "w");
            // Not fatal: the pointer stays null, the line writers test it, and the video is
            // recorded without its timestamps.
            if (!rec.timestampFile) logWarning("ShotManagement: cannot write %s", path.c_str());
        }

        // Format 10 ends here with a writer but no queue, so no image reaches its video.
        if (!info.recorded) continue;
        auto* liveDevice = dynamic_cast<LiveCameraDevice*>(rec.camera.get());
        if (!liveDevice) {
            logWarning("ShotManagement: camera %d does not stream, not recorded", int(i));
            continue;
        }
        rec.queue = liveDevice->createRecordingQueue(formatString("recording-camera%d", int(i)), startTime, 5, false,
                                                     device.getFramerate());
        // A negative setting becomes 0; cast directly to size_t it would turn into a huge limit.
        rec.queue->setMaxLength(size_t(std::max(0, queueSize)));
        logNote("ShotManagement: recording queue running at %g, duty cycle: %g-%g", fps,
                rationalToDouble(rec.queue->dutyFrom()), rationalToDouble(rec.queue->dutyTo()));
    }

    for (VideoRecorderThread* t : recorderThreads) {
        // Connected before the start, so a thread that finishes at once cannot emit unheard. The
        // queued connection runs stoppedRecording on the panel's thread instead of the recorder's.
        connect(t, &VideoRecorderThread::recordingFinished, this, &CWPluginShotManagement::stoppedRecording,
                Qt::QueuedConnection);
        t->start(QThread::InheritPriority);
    }
}
