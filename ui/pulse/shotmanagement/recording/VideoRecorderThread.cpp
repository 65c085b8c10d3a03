// The recorder threads: each pass serves the fullest queue, converts the image
// to its video's resolution, closes gaps in the frame numbers with magenta
// frames, writes the frame and its timestamp line, and after the stop pads
// every video to the length the recorded span asks for.
#include "shotmanagement/recording/VideoRecorder.h"

#include <opencv2/core.hpp>
#include <turbojpeg.h>

#include <QMetaType>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <exception>

#include "app/Program.h"
#include "core/camera/CameraBase.h"
#include "core/graph/FrameStatistics.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/stream/VellimOStream.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/ReadCameraStream.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoWriter.h"

// Never destroyed: recorder threads and devices may outlive static destruction.
std::vector<CameraRecording>& cameraRecordings = *new std::vector<CameraRecording>;
std::mutex recorderLock;
std::atomic<int64_t> recorderStartTime{0};
std::atomic<int64_t> recorderStopTime{INT64_MAX};
std::atomic<bool> recorderStopRequested{false};
std::condition_variable recorderWake;
bool recorderFinished = false;
int64_t calibrationWarningTime = 0;

int64_t acceptRecorderStop(int64_t stopTime) {
    int64_t stop = stopTime;
    int latest = -1; // the camera that asks for the latest stop
    {
        std::lock_guard<std::mutex> l(recorderLock);
        const int64_t start = recorderStartTime.load();
        for (const CameraRecording& rec : cameraRecordings) {
            if (rec.framesBeforeStop <= 0 || !rec.writer) continue;
            const Rational rate = rec.writer->frameRate;
            if (rate.num <= 0 || rate.den <= 0) continue;
            // The shortest span that holds n frames: ceil(n * 10^6 / rate) µs.
            const __int128 n = __int128(rec.framesBeforeStop) * 1000000 * rate.den;
            const __int128 need = __int128(start) + (n + rate.num - 1) / rate.num;
            if (need > stop && need < INT64_MAX) {
                stop = int64_t(need);
                latest = rec.cameraNumber;
            }
        }
        recorderStopTime.store(stop);
        recorderStopRequested.store(true);
        recorderWake.notify_all();
    }
    if (latest >= 0)
        logNote("ShotManagement: stop at %zd came after camera %d wrote frames up to %zd: recording until then",
                ssize_t(stopTime), latest, ssize_t(stop));
    return stop;
}

namespace {

// Recorder threads that are not handling an image: looking for work or waiting
// for it. A thread counts itself in before it looks at the queues, so a push
// that finds the count at 0 knows every thread will look again after the image
// it is handling, and need not take the lock to wake anyone.
std::atomic<int> recordersLooking{0};

// An image or a released camera is work for one thread: waking one is enough.
void wakeOneRecorder() {
    if (recordersLooking.load() == 0) return;
    std::lock_guard<std::mutex> l(recorderLock);
    recorderWake.notify_one();
}

} // namespace

namespace {

int64_t streamNow() { return getTime() - streamStartTime(); }

// The longest a recorder thread waits without being woken: a safety net only;
// pushes, closing queues, dying cameras, the stop and released cameras wake it.
constexpr int64_t IDLE_WAIT_US = 100000;

// floor(span / 10^6 * rate) frames.
int framesIn(int64_t span, const Rational& rate) {
    if (rate.num <= 0 || rate.den <= 0 || span <= 0) return 0;
    const __int128 n = __int128(span) * rate.num, d = __int128(1000000) * rate.den;
    return int(n / d);
}

bool isBayer8(uint32_t format) { return format >= SOURCE_BAYER_GR8 && format <= SOURCE_BAYER_BG8; }

// Width and height of an image's source data (bytes per pixel taken into account).
void sourceSize(const ImageBuffer& img, int& w, int& h) {
    w = int(img.getWidth());
    h = int(img.getHeight());
    if (!img.hasSourceData()) return;
    const int bpp = std::max(1, img.sourceDataBytesPerPixel);
    w = img.sourceDataCpu->width / bpp;
    h = img.sourceDataCpu->height;
}

void writeTimestampLine(CameraRecording& rec, int64_t t, int frame) {
    if (rec.timestampFile) std::fprintf(rec.timestampFile, "%zd;%d\n", ssize_t(t), frame);
}

void writeMagentaLine(CameraRecording& rec) {
    if (rec.timestampFile) std::fputs("-1;-1\n", rec.timestampFile);
}

// Unlinks the queue from its camera; the record then serves nothing more.
// The pointer changes under recorderLock, so the panel's fill-level poll
// reads it safely.
void dropQueue(CameraRecording& rec) {
    std::shared_ptr<BufferQueue> queue;
    {
        std::lock_guard<std::mutex> l(recorderLock);
        queue = std::move(rec.queue);
        rec.queue.reset();
    }
    if (!queue) return;
    if (auto* live = dynamic_cast<LiveCameraDevice*>(rec.camera.get())) live->removeRecordingQueue(queue.get());
}

// A camera whose recording is complete closes its video and timestamps file
// right away, on the thread that completed it: closing syncs the file, and the
// videos of a recording then sync side by side instead of one after the other
// on the finishing thread (which closes whatever is still open).
void closeVideo(CameraRecording& rec) {
    // The header's frame count is the length players show: the frames written,
    // magenta padding included.
    if (rec.writer && rec.writer->isOpen() && !rec.writer->close(rec.writer->getFramesWritten()))
        logWarning("ShotManagement: camera %d: the video %s did not close cleanly", rec.cameraNumber,
                   rec.fileName.c_str());
    if (rec.timestampFile) {
        std::fclose(rec.timestampFile);
        rec.timestampFile = nullptr;
    }
}

} // namespace

RecordingFormat recordingFormatInfo(int format) {
    RecordingFormat f;
    f.supported = true;
    switch (format) {
    case 10: f.codecName = "mjpeg"; f.recorded = false; break;
    case 11:
    case 18: f.codecName = "mjpeg"; break;
    case 12: f.codecName = "mjpeg"; f.halfResolution = true; break;
    case 13: f.codecName = "bayer"; f.codec = ENCODING_BAYER; break;
    case 14: f.codecName = "mjpeg"; f.pointCloud = true; break;
    case 15: f.codecName = "raw depth 8"; f.codec = ENCODING_DEPTH8; break;
    case 16: f.codecName = "png16"; f.codec = ENCODING_PNG16; break;
    case 17: f.codecName = "png"; f.codec = ENCODING_PNG; break;
    case 19: f.codecName = "zpng"; f.codec = ENCODING_ZPNG; break;
    case 21: f.codecName = "cineform"; f.codec = ENCODING_CINEFORM; break;
    case 22: f.codecName = "bayer jpeg"; f.codec = ENCODING_BAYER_JPEG; break;
    default: f.codecName = "unsupported"; f.supported = false; break;
    }
    return f;
}

uint32_t magentaFormatForCodec(int codec) {
    switch (codec) {
    case 0: return JPEG;
    case 1:
    case 2:
    case 12:
    case 13: return SOURCE_BAYER_RG8;
    case 4:
    case 5: return SOURCE_MONO8;
    case 15: return BAYER_JPEG;
    default: return SOURCE_NONE;
    }
}

std::string applicationVersionText() {
#ifndef ORVANTI_REVISION
#define ORVANTI_REVISION "unknown"
#endif
    return std::string("0.1.0 (") + __DATE__ + " " + __TIME__ + " +0000, revision " + ORVANTI_REVISION + ")";
}

struct VideoRecorderThread::Local {
    int64_t lastWrittenTime = TIMESTAMP_DUMMY_VALUE;
    int written = 0;
    double writeSeconds = 0;
    bool stuckWarned = false;
    bool stopLogged = false;
    bool passThroughNoted = false;
};

VideoRecorderThread::VideoRecorderThread(int n) : number(n) {
    qRegisterMetaType<shotid_t>("shotid_t");
    if (debugVideoRecording) {
        try {
            debugStream = std::make_shared<VellimOFileStream>(formatString("videoRecordingDebug_%d.txt", n));
        } catch (const std::exception& e) {
            logWarning("ShotManagement: no video recording debug file: %s", e.what());
        }
    }
}

VideoRecorderThread::~VideoRecorderThread() {
    magentaImage.reset();
    if (debugStream) debugStream->close();
    debugStream.reset();
}

void VideoRecorderThread::debug(const char* format, ...) {
    if (!debugStream) return;
    va_list args;
    va_start(args, format);
    const std::string text = formatStringV(format, args);
    va_end(args);
    debugStream->printf("%s", text.c_str());
}

void VideoRecorderThread::run() {
    Local local;
    try {
        setCurrentThreadName("Video Recorder");
        loop(local);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: video recorder %d stopped: %s", number, e.what());
    } catch (...) {
        logWarning("ShotManagement: video recorder %d stopped by an unknown error", number);
    }
    unregisterCurrentThread();
    logNote("ShotManagement: average time to write single frame is %gms for %d frames",
            local.written ? local.writeSeconds / local.written * 1000 : 0.0, local.written);
}

void VideoRecorderThread::loop(Local& local) {
    // Counted out while it handles an image, and when it leaves.
    struct Looking {
        Looking() { ++recordersLooking; }
        ~Looking() {
            if (in) --recordersLooking;
        }
        void leave() {
            --recordersLooking;
            in = false;
        }
        void enter() {
            ++recordersLooking;
            in = true;
        }
        bool in = true;
    } looking;
    std::unique_lock<std::mutex> lk(recorderLock);
    recorderFinished = false;
    for (;;) {
        int64_t best = -1;
        size_t c = 0;
        // Other cameras with images waiting besides the one chosen.
        int waiting = 0;
        for (size_t i = 0; i < cameraRecordings.size(); ++i) {
            CameraRecording& rec = cameraRecordings[i];
            if (!rec.queue) continue;
            // Every change of the queue wakes the recorder threads waiting below.
            if (rec.waker != rec.queue.get()) {
                rec.queue->setWaker(wakeOneRecorder);
                rec.waker = rec.queue.get();
            }
            if (rec.busy) continue;
            const int64_t length = int64_t(rec.queue->size());
            int64_t score = length * rec.priority;
            // A closed queue is drained to its stop frame, after the open ones;
            // an empty closed one has nothing left to wait for.
            if (rec.queue->isClosed()) score = length == 0 ? 0 : std::max<int64_t>(score - CLOSED_QUEUE_PENALTY, 1);
            if (score > 0) ++waiting;
            if (score > best) {
                best = score;
                c = i;
            }
        }
        if (best < 0) {
            // Nothing to serve yet (cameras not recorded to video, or busy with
            // other threads): the recording itself goes on until it is stopped.
            if (recorderStopRequested.load()) break;
            recorderWake.wait_for(lk, std::chrono::microseconds(IDLE_WAIT_US));
            continue;
        }
        CameraRecording& rec = cameraRecordings[c];
        if (best > 0) {
            rec.busy = true;
            // Another camera has images too: hand it to a thread that waits
            // (each one that takes a camera passes the rest on the same way).
            if (waiting > 1) recorderWake.notify_one();
            std::shared_ptr<BufferQueue> queue = rec.queue;
            looking.leave();
            lk.unlock();
            try {
                std::shared_ptr<ImageBuffer> img = std::dynamic_pointer_cast<ImageBuffer>(queue->pop(true));
                if (img) handleImage(local, c, std::move(img));
            } catch (const std::exception& e) {
                logWarning("ShotManagement: camera %d: image not recorded: %s", int(c), e.what());
            } catch (...) {
                logWarning("ShotManagement: camera %d: image not recorded", int(c));
            }
            // Counted in before it looks again: from here on a push may need
            // to wake it.
            looking.enter();
            lk.lock();
            rec.busy = false;
            continue;
        }
        int64_t waitUs = IDLE_WAIT_US;
        if (recorderStopRequested.load()) {
            BufferQueueSource* source = rec.queue->getSource();
            const bool feeding = source && source->isFeeding(*rec.queue);
            const int64_t stop = recorderStopTime.load();
            const int64_t graceLeft =
                stop > INT64_MAX - DEAD_CAMERA_GRACE_US ? INT64_MAX : stop + DEAD_CAMERA_GRACE_US - streamNow();
            if (graceLeft >= 0 && graceLeft < waitUs) waitUs = graceLeft + 1;
            if (!feeding || graceLeft < 0) {
                rec.busy = true;
                lk.unlock();
                try {
                    completeDeadCamera(c);
                } catch (const std::exception& e) {
                    logWarning("ShotManagement: camera %d: %s", int(c), e.what());
                    dropQueue(rec);
                }
                lk.lock();
                rec.busy = false;
                recorderWake.notify_all();
                continue;
            }
        }
        // Nothing queued: wait for an image, the stop, or the dead-camera grace.
        recorderWake.wait_for(lk, std::chrono::microseconds(waitUs));
    }
    // Finishing, still holding recorderLock.
    const bool stillBusy =
        std::any_of(cameraRecordings.begin(), cameraRecordings.end(), [](const CameraRecording& r) { return r.busy; });
    if (stillBusy || recorderFinished) {
        lk.unlock();
        logNote("ShotManagement: not quite finished yet but there are still enough threads running.");
        return;
    }
    logNote("ShotManagement: all image queues are empty. closing video writers");
    for (CameraRecording& rec : cameraRecordings) {
        if (rec.writer && rec.writer->isOpen()) rec.writer->close(rec.writer->getFramesWritten());
        if (rec.timestampFile) {
            std::fclose(rec.timestampFile);
            rec.timestampFile = nullptr;
        }
        rec.camera.reset();
    }
    recorderFinished = true;
    const shotid_t shotId = cameraRecordings.empty() ? 0 : cameraRecordings[0].shotId;
    lk.unlock();
    logNote("ShotManagement: all image queues are empty. emitting recordingFinished");
    logImportant("ShotManagement: Video writing is finished");
    emit recordingFinished(shotId);
}

void VideoRecorderThread::handleImage(Local& local, size_t c, std::shared_ptr<ImageBuffer> img) {
    CameraRecording& rec = cameraRecordings[c];
    VideoWriterMJPEG& writer = *rec.writer;
    const int g = img->getVideoFrame().frame;
    const int64_t t = img->timestamp;
    debug("%u: queue size: %u, frame: %u\n", unsigned(c), unsigned(rec.queue->size()), unsigned(g));
    FrameStatsRegistry::setDeviceTime(t, rec.cameraNumber, 8, getTime());

    // Conversion to the video's resolution and format.
    if (!rec.raw) {
        const uint32_t source = img->getSourceType();
        if (img->getScale() == rec.halfResolution && img->hasData()) {
        } else if (source == JPEG && writer.encoding == ENCODING_MJPEG) {
            if (!local.passThroughNoted) logNote("not doing any re-encoding");
            local.passThroughNoted = true;
            debug("%u: no re-encoding\n", unsigned(c));
        } else if (source == SOURCE_NONE) {
            if (!local.stuckWarned)
                logWarning("ShotManagement: cannot redebayer. video recording of camera %d is stuck at low resolution.",
                           int(c));
            local.stuckWarned = true;
        } else if (rec.halfResolution == 1) {
            img = img->subsampleColorMap(1);
            debug("%u: subsampleRaw\n", unsigned(c));
        } else {
            // Also an image of the right level whose pixels were never made.
            img = img->colorMapCopy();
            debug("%u: debayerCopy\n", unsigned(c));
        }
        FrameStatsRegistry::setDeviceTime(t, rec.cameraNumber, 9, getTime());
    }

    const Rational rate = writer.frameRate;
    if (rec.firstFrame == -1) {
        rec.firstFrame = g;
        rec.lastFrame = g - 1;
        const int64_t d = rate.num > 0 ? int64_t(__int128(1000000) * rate.den / rate.num) : 0;
        const int64_t s = rec.queue->getStartTime();
        if (d > 0 && s != BufferQueue::CLOSED && s + d < t) {
            const int k = int((t - s) / d);
            logNote("ShotManagement: dropped first %d frames for camera %d", k, int(c));
            debug("dropped first %d frames\n", k);
            rec.firstFrame -= k;
            rec.lastFrame -= k;
        }
        if (rate.num > 0) {
            const __int128 n = __int128(t) * rate.num, den = __int128(1000000) * rate.den;
            __int128 whole = n / den;
            if (n < 0 && whole * den != n) --whole;
            rec.subFrame = makeRational(int64_t(n - whole * den), int64_t(den));
        }
        logNote("ShotManagement: Starting to write images for camera %d at %zd (frame %d), supposed to start after %zd",
                img->getCamera(), ssize_t(t), g, ssize_t(s));
        debug("start writing at %zd (frame %d)\n", ssize_t(t), g);
    }

    // Decided under recorderLock against the stop's acceptance: either the
    // stop is known here, or the stop makes room for this frame.
    bool stopping;
    {
        std::lock_guard<std::mutex> l(recorderLock);
        stopping = recorderStopRequested.load();
        if (!stopping) rec.framesBeforeStop = std::max(rec.framesBeforeStop, g - rec.firstFrame + 1);
    }
    if (stopping) {
        const int64_t stop = recorderStopTime.load();
        const int u = framesIn(stop - recorderStartTime.load(), rate);
        if (!local.stopLogged) {
            logNote("ShotManagement: stop recording camera %d at frame %d (run %d-%d, %d frames total, recorded %d)",
                    int(c), g, rec.firstFrame, rec.firstFrame + u, u, writer.getFramesWritten());
            debug("stop recording at frame %d\n", g);
            local.stopLogged = true;
        }
        if (!rec.queue->isClosed()) {
            std::shared_ptr<Buffer> head = rec.queue->front();
            auto headImage = std::dynamic_pointer_cast<ImageBuffer>(head);
            if (headImage && (headImage->timestamp > stop || headImage->getVideoFrame().frame >= rec.firstFrame + u)) {
                rec.queue->setStartTime(BufferQueue::CLOSED);
                if (BufferQueueSource* source = rec.queue->getSource()) source->stopFeeding(*rec.queue);
                logNote("ShotManagement: stopped image queue for camera %d at frame %d (> %d)", int(c),
                        headImage->getVideoFrame().frame, u + rec.firstFrame);
                debug("stopped queue at frame %d\n", headImage->getVideoFrame().frame);
            }
        }
        // An image at the stop time, or one that the video's length has no
        // room for, ends this camera's recording.
        if (t >= stop || g >= rec.firstFrame + u) {
            completeAtStop(c, *img, t);
            return;
        }
    }
    FrameStatsRegistry::setDeviceTime(t, rec.cameraNumber, 10, getTime());

    if (g <= rec.lastFrame) {
        // A frame number seen before would make the video longer than its frames.
        logWarning("ShotManagement: camera %d delivered frame %d again, skipped", img->getCamera(), g);
        return;
    }

    int mw = 0, mh = 0;
    uint32_t magentaFormat = magentaFormatForCodec(writer.encoding);
    if (rec.raw) {
        sourceSize(*img, mw, mh);
        magentaFormat = img->getSourceType();
    } else {
        mw = int(img->getWidth());
        mh = int(img->getHeight());
    }
    if (rec.lastFrame < g - 1) {
        logWarning("ShotManagement: dropped %d frames while recording camera %d (%d .. %d)", g - rec.lastFrame - 1,
                   img->getCamera(), rec.lastFrame, g);
        debug("dropped %d frames\n", g - rec.lastFrame - 1);
        magentaRun(rec, rec.lastFrame + 1, g - 1, mw, mh, local.lastWrittenTime, img->getScale(), magentaFormat);
    }

    VELLIM_CHECK(rec.cameraNumber == int(c));
    VELLIM_CHECK(img->getVideoFrame().camera == rec.cameraNumber);

    if (rec.raw) {
        int sw = 0, sh = 0;
        sourceSize(*img, sw, sh);
        img->roiLeft = 0;
        img->roiTop = 0;
        img->roiWidth = sw;
        img->roiHeight = sh;
    }

    const auto began = std::chrono::steady_clock::now();
    bool ok;
    if (img->getSourceType() == JPEG && writer.encoding == ENCODING_MJPEG && img->hasSourceData()) {
        const cv::Mat bytes = img->getSourceData();
        ok = writer.writeFrame(bytes.data, bytes.total(), int32_t(img->getWidth()), int32_t(img->getHeight()), JPEG);
    } else {
        ok = writer.writeImage(img);
    }
    writeTimestampLine(rec, t, g);
    ++local.written;
    if (!ok) logWarning("ShotManagement: error writing frame");
    FrameStatsRegistry::setDeviceTime(t, rec.cameraNumber, 11, getTime());

    local.lastWrittenTime = t;
    rec.lastFrame = g;
    // The thread's own sum: no lock.
    local.writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void VideoRecorderThread::magentaRun(CameraRecording& rec, int from, int to, int width, int height, int64_t time,
                                     int level, uint32_t format) {
    for (int f = from; f <= to; ++f) {
        if (!writeMagentaFrame(width, height, time, rec.cameraNumber, f - rec.firstFrame, level, *rec.writer, format))
            logWarning("ShotManagement: error writing empty frame");
        writeMagentaLine(rec);
        ++rec.magentaFrames;
        rec.lastFrame = f;
    }
}

void VideoRecorderThread::completeAtStop(size_t c, const ImageBuffer& img, int64_t t) {
    CameraRecording& rec = cameraRecordings[c];
    VideoWriterMJPEG& writer = *rec.writer;
    const int u = framesIn(recorderStopTime.load() - recorderStartTime.load(), writer.frameRate);
    logNote("ShotManagement: camera %d should have %d frames, have %d, at %d", int(c), u, writer.getFramesWritten(),
            rec.lastFrame - rec.firstFrame);
    debug("camera should have %d frames, has %d\n", u, writer.getFramesWritten());
    int mw = 0, mh = 0;
    // The padding takes the video's own frame kind, as a gap does: a camera
    // delivering Bayer data into an MJPEG video gets JPEG frames.
    uint32_t format = magentaFormatForCodec(writer.encoding);
    if (rec.raw) {
        sourceSize(img, mw, mh);
        format = img.getSourceType();
    } else {
        mw = int(img.getWidth());
        mh = int(img.getHeight());
    }
    magentaRun(rec, rec.lastFrame + 1, rec.firstFrame + u - 1, mw, mh, t, img.getScale(), format);
    dropQueue(rec);
    closeVideo(rec);
    logNote("ShotManagement: camera %d recorded %d frames, wrote %d", int(c), u, writer.getFramesWritten());
    debug("camera recorded %d frames, wrote %d\n", u, writer.getFramesWritten());
}

void VideoRecorderThread::completeDeadCamera(size_t c) {
    CameraRecording& rec = cameraRecordings[c];
    VideoWriterMJPEG& writer = *rec.writer;
    logNote("ShotManagement: camera %d died during recording (wrote %d frames before dying)", int(c),
            writer.getFramesWritten());
    debug("camera died after %d frames\n", writer.getFramesWritten());
    if (rec.firstFrame == -1) {
        rec.firstFrame = 1;
        rec.lastFrame = 0;
    }
    const int u = framesIn(recorderStopTime.load() - recorderStartTime.load(), writer.frameRate);
    const int shift = rec.halfResolution;
    const int w = rec.camera ? (rec.camera->getWidth() + (1 << shift) - 1) >> shift : 0;
    const int h = rec.camera ? (rec.camera->getHeight() + (1 << shift) - 1) >> shift : 0;
    magentaRun(rec, rec.lastFrame + 1, rec.firstFrame + u - 1, w, h, 0, rec.halfResolution, SOURCE_NONE);
    dropQueue(rec);
    closeVideo(rec);
    logNote("ShotManagement: camera %d recorded %d frames, wrote %d incl. %d magenta", int(c), u,
            writer.getFramesWritten(), rec.magentaFrames);
}

bool VideoRecorderThread::writeMagentaFrame(int width, int height, int64_t time, int cameraNumber, int frameIndex,
                                            int level, VideoWriterMJPEG& writer, uint32_t format) {
    if (width <= 0 || height <= 0 || !imageSizeAllowed(uint64_t(width), uint64_t(height))) {
        logWarning("ShotManagement: no magenta frame of %dx%d pixels", width, height);
        return false;
    }
    videoframe_t frame;
    frame.camera = cameraNumber;
    frame.frame = frameIndex;
    if (!magentaImage || magentaImage->getSourceType() != format || int(magentaImage->getWidth()) != width ||
        int(magentaImage->getHeight()) != height) {
        // Made at the full level and then marked with the asked one: the level
        // is only a label here, and wide cameras at half resolution need
        // magenta frames as much as any.
        auto img = ImageBuffer::create(uint32_t(width), uint32_t(height), false, time, frame, FULL, false);
        img->scale = level;
        uint8_t* p = img->getCpuDataForWriting();
        for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
            p[3 * i] = 255;
            p[3 * i + 1] = 0;
            p[3 * i + 2] = 255;
        }
        img->setHasData(true);
        if (isBayer8(format)) {
            cv::Mat mosaic(height, width, CV_8UC1, cv::Scalar(0));
            const bool redFirst = format == SOURCE_BAYER_RG8 || format == SOURCE_BAYER_BG8;
            for (int y = 0; y < height; ++y) {
                uint8_t* row = mosaic.ptr<uint8_t>(y);
                const int start = ((y & 1) == 0) == redFirst ? 0 : 1;
                for (int x = start; x < width; x += 2) row[x] = 255;
            }
            img->fromOpenCV(mosaic, format, true, false);
            img->setHasData(true);
        } else if (format == JPEG) {
            tjhandle tj = tjInitCompress();
            if (!tj) return false;
            const int subsampling = level == 1 ? TJSAMP_422 : TJSAMP_444;
            unsigned long size = tjBufSize(width, height, subsampling);
            std::vector<uint8_t> out(size);
            uint8_t* dst = out.data();
            const int rc = tjCompress2(tj, p, width, width * 3, height, TJPF_RGB, &dst, &size, subsampling,
                                       writer.quality, TJFLAG_NOREALLOC);
            tjDestroy(tj);
            if (rc != 0) return false;
            cv::Mat bytes(1, int(size), CV_8UC1, out.data());
            img->fromOpenCV(bytes, JPEG, true, false);
        }
        magentaImage = img;
    }
    magentaImage->timestamp = time;
    magentaImage->setVideoFrame(frame);
    const uint32_t have = magentaImage->getSourceType();
    if (format != 0 && format == have) {
        const cv::Mat bytes = magentaImage->getSourceData();
        return writer.writeFrame(bytes.data, bytes.total(), width, height, format);
    }
    if (format != 0)
        logWarning("ShotManagement: type of magenta frame doesn't match video type %d != %d", int(have), int(format));
    return writer.writeImage(magentaImage);
}
