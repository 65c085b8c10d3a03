#pragma once
// A camera that streams in real time, as the stream manager lists it and the
// live shot shows it: its id, trigger, frame rate and size, identification
// texts, depth and calibration flags, and the recording queues it fills. A
// driver (or a test's simulated camera) hands every new image to deliver();
// the device passes it to each recording queue that takes images of that time.
//
// Threads: deliver() runs on the driver's thread, the queue operations on the
// GUI thread and the recorder threads; the queue list is guarded by the
// device's queue lock, each queue by its own.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/video/ReadCameraStream.h"
#include "io/video/VideoLoader.h"

class LiveCameraDevice : public VideoLoader, public BufferQueueSource {
public:
    LiveCameraDevice(int32_t number, uint64_t id, uint32_t width, uint32_t height, Rational rate);
    ~LiveCameraDevice() override;

    uint64_t getUid() override { return id_; }
    const char* getName() override { return name_.c_str(); }
    int32_t getStatus() override { return alive_.load() ? DEVICE_STATUS_RUNNING : DEVICE_STATUS_READY; }
    bool isDepthCamera() override { return depth; }
    bool open(const std::string&) override { return true; }
    void close() override {}
    const char* getLoaderName() override { return "LiveCamera"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    // A live camera keeps no frames: the newest image is all it can show.
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override;
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t& frame, bool undistort, int32_t level,
                                          bool useCache) override;
    std::shared_ptr<ImageBuffer> getImage() override;
    // The start of a recording: images before it are not recorded.
    bool start(int64_t recordingStart) override;
    bool stop() override;

    // The hardware trigger; the recording switches the master camera's off.
    void setTrigger(bool on) { trigger_.store(on); }
    bool triggerOn() const { return trigger_.load(); }

    // An inaccurate calibration counts only when the camera checked it (both
    // flags) and does not run in mode 1, the uncalibrated set-up mode.
    bool reportsInaccurateCalibration() const {
        return calibrationChecked && calibrationInaccurate && calibrationMode != 1;
    }

    // A queue that takes this camera's images stamped at or after startTime.
    // reserve and exclusive are kept for drivers that buffer ahead; rate is
    // the rate the consumer expects (logged).
    std::shared_ptr<BufferQueue> createRecordingQueue(const std::string& name, int64_t startTime, int reserve,
                                                      bool exclusive, Rational rate);
    // Unlinks the queue; the camera then knows it has no recording queue.
    void removeRecordingQueue(const BufferQueue* queue);
    bool hasRecordingQueue();
    size_t recordingQueueCount();

    // Regions of interest a streaming camera crops its tracking images to,
    // keyed by id (tracking uses the actor ids). A device that supports them
    // keeps the table for its driver; the base keeps it too but answers false
    // to supportsRois, so tracking leaves it alone.
    struct Roi {
        float x = 0, y = 0, width = 0, height = 0;
        int flag = 0;
    };
    virtual void setRoi(uint32_t id, float x, float y, float width, float height, int flag);
    virtual void getRois(std::vector<std::pair<uint32_t, Roi>>& rois);
    virtual void removeRoi(uint32_t id);
    virtual bool supportsRois() { return false; }

    // A queue for real-time tracking: it takes every image the camera delivers
    // from startTime on and is kept apart from the recording queues. The image
    // scale and the flag are the consumer's wishes (this device delivers one
    // scale); rate is the rate the consumer reads at.
    std::shared_ptr<BufferQueue> createTrackingQueue(const std::string& name, int64_t startTime, uint32_t imageScale,
                                                     bool flag, Rational rate);
    // Unlinks a tracking queue (nothing when it is not this camera's).
    void removeTrackingQueue(const BufferQueue* queue);
    size_t trackingQueueCount();

    // Hands an image to every fed queue whose start time it reaches; the
    // number of queues that took it. Images of a dead camera go nowhere.
    int deliver(const std::shared_ptr<ImageBuffer>& image);
    // A camera that stops delivering (cable pulled, driver crashed).
    // Its queues' consumers are woken: a dead camera feeds none of them.
    void setAlive(bool alive);
    bool isAlive() const { return alive_.load(); }

    void stopFeeding(BufferQueue& queue) override;
    bool isFeeding(const BufferQueue& queue) override;

    void setIdentification(const std::string& name, const std::string& serial, const std::string& model);
    void setFrameSize(uint32_t w, uint32_t h) {
        width = w;
        height = h;
    }
    int64_t recordingStart() const { return recordingStart_.load(); }

    // What the camera streams for tracking: 0 tracking images, 1 images of a
    // second kind (read beside them), 2 both. The device flag switches a
    // camera's tracking images off without removing the camera.
    int32_t streamKind = 0;
    std::atomic<bool> deviceFlag{true};

    bool depth = false;
    bool calibrationChecked = false;
    bool calibrationInaccurate = false;
    int calibrationMode = 0;

private:
    struct Fed {
        std::shared_ptr<BufferQueue> queue;
        bool feeding = true;
        bool tracking = false;
    };
    uint64_t id_;
    std::string name_;
    std::atomic<bool> trigger_{true};
    std::atomic<bool> alive_{true};
    std::atomic<int64_t> recordingStart_{0};
    VellimMutex queueLock_;
    std::vector<Fed> queues_;
    VellimMutex roiLock_;
    std::map<uint32_t, Roi> rois_;
    bool hadRecordingQueue_ = false;
    std::shared_ptr<ImageBuffer> newest_;
};

// A device that starts and stops synchronised capture (a trigger box, a
// genlock master): one operation serves both, called at the start time of a
// recording and again at its stop.
class SyncDevice {
public:
    virtual ~SyncDevice() = default;
    virtual uint64_t getId() = 0;
    virtual bool startStop() = 0;
    // Shown on the device's preview, one word a line.
    virtual std::string getStatusMessage() { return std::string(); }
};
