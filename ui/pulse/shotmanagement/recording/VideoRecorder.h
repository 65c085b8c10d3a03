#pragma once
// The recorder: one CameraRecording per camera of the live shot (its video
// writer, timestamps file and recording queue) and the pool of
// VideoRecorderThread objects that drain the queues into the videos.
//
// Threads: the GUI thread sets the records up before the threads start and
// writes the three recorder times; the recorder threads then own the records.
// recorderLock guards the busy flags, the choice of the next camera, the
// dead-camera decision and the finishing; everything else of a record is
// touched only by the thread that holds it busy.
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/misc/Rational.h"

class BufferQueue;
class CameraBase;
class ImageBuffer;
class VellimOFileStream;
class VideoWriterMJPEG;

using shotid_t = uint64_t;

struct CameraRecording {
    int halfResolution = 0;
    std::string fileName;
    int cameraNumber = 0;
    std::shared_ptr<CameraBase> camera;
    std::shared_ptr<BufferQueue> queue;
    std::shared_ptr<VideoWriterMJPEG> writer;
    std::FILE* timestampFile = nullptr;
    Rational subFrame{0, 0};
    int firstFrame = -1;
    int lastFrame = -2;
    bool busy = false;
    bool raw = false;
    shotid_t shotId = 0;
    int magentaFrames = 0;
    int priority = 1;
    // The queue whose wake-up the recorder threads have set (under recorderLock).
    const BufferQueue* waker = nullptr;
    // The frames the video holds or is about to hold from images taken before
    // the stop was accepted, gaps before them included (under recorderLock):
    // the stop leaves room for all of them.
    int framesBeforeStop = 0;
};

// Process-wide recorder state.
extern std::vector<CameraRecording>& cameraRecordings;
extern std::mutex recorderLock;
extern std::atomic<int64_t> recorderStartTime;
extern std::atomic<int64_t> recorderStopTime;
extern std::atomic<bool> recorderStopRequested;
// Recorder threads with nothing to write wait on it under recorderLock.
extern std::condition_variable recorderWake;
extern bool recorderFinished; // under recorderLock
// Accepts the stop of the recording at stopTime (stream clock) and wakes the
// recorder threads; answers the stop time the recording got. A stop that comes
// after a camera wrote frames at or past stopTime (the GUI thread was held up
// between reading the clock and stopping) is moved to the first time that
// leaves room for every such frame: frames written cannot be taken back, and
// the videos, their timestamps files and the recorded length in the metadata
// all count the frames up to the one stop time.
int64_t acceptRecorderStop(int64_t stopTime);
extern int64_t calibrationWarningTime;

// A closed queue ranks this far below an open queue of the same length.
constexpr int64_t CLOSED_QUEUE_PENALTY = 200;
// A camera with nothing queued this long after the stop is taken for dead.
constexpr int64_t DEAD_CAMERA_GRACE_US = 2000000;

// The writer codec, codec name and half-resolution flag of a recording format.
struct RecordingFormat {
    int codec = 0;
    const char* codecName = "unsupported";
    bool halfResolution = false;
    bool supported = false;
    bool recorded = true;
    bool pointCloud = false;
};
RecordingFormat recordingFormatInfo(int format);
// The source format a magenta frame takes for a writer codec.
uint32_t magentaFormatForCodec(int codec);
// The application's version text: version, build date and time with the zone
// offset, revision.
std::string applicationVersionText();

class VideoRecorderThread : public QThread {
    Q_OBJECT
public:
    explicit VideoRecorderThread(int number);
    ~VideoRecorderThread() override;

    // Writes one magenta frame of the size and format with the writer; false
    // when the writer refused it.
    bool writeMagentaFrame(int width, int height, int64_t time, int cameraNumber, int frameIndex, int level,
                           VideoWriterMJPEG& writer, uint32_t format);

    std::shared_ptr<VellimOFileStream> debugStream;
    int number;
    std::shared_ptr<ImageBuffer> magentaImage;

signals:
    void recordingFinished(shotid_t shotId);

protected:
    void run() override;

private:
    struct Local;
    void loop(Local& local);
    void handleImage(Local& local, size_t c, std::shared_ptr<ImageBuffer> img);
    void completeAtStop(size_t c, const ImageBuffer& img, int64_t t);
    void completeDeadCamera(size_t c);
    void finish();
    void magentaRun(CameraRecording& rec, int from, int to, int width, int height, int64_t time, int level,
                    uint32_t format);
    void debug(const char* format, ...);
};
