#pragma once
// The camera stream reader of real-time tracking. It asks every camera of the
// stream manager that it reads for a tracking queue and, per call of run(),
// cuts the next frame-sized time slot out of the queues: images not newer than
// the last frame are dropped, the slot of the oldest remaining image is taken,
// every camera's image inside it is collected, and the frame counts as
// complete when every active camera has one or enough cameras are already
// past it. It also keeps the readers the stream manager connects to
// consumer-listing cameras.
//
// Threads: run, setRate and releaseQueues are called from the tracking
// controller's thread only; the reader has no lock of its own. The cameras
// push into the queues from their own threads; each queue's lock guards it.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class Buffer;
class CameraBase;
class ImageBuffer;
class LiveCameraDevice;
class TrackingControllerRT;

class BufferQueue;

// The stream that feeds a queue: it can be told to stop feeding it, and asked
// whether it still delivers at all (a camera that died does not).
class BufferQueueSource {
public:
    virtual ~BufferQueueSource() = default;
    virtual void stopFeeding(BufferQueue& queue) = 0;
    virtual bool isFeeding(const BufferQueue& queue) = 0;
};

// Images of one camera waiting for their consumer (the stream reader, or a
// recorder draining a camera's recording queue). Every field below is read and
// written under the queue's lock; the semaphore holds one count per entry.
class BufferQueue {
public:
    // The start time of a queue that takes no more images.
    static constexpr int64_t CLOSED = INT64_MAX;

    explicit BufferQueue(std::string name) : name_(std::move(name)) {}

    // Appends an image and runs the push callback (outside the lock). A queue
    // with a maximum length that is full refuses the image (false).
    bool push(const std::shared_ptr<Buffer>& buffer);
    // Copies of the oldest and the newest entry; empty when the queue is empty.
    std::shared_ptr<Buffer> front();
    std::shared_ptr<Buffer> back();
    // Waits for an entry and unlinks the oldest.
    std::shared_ptr<Buffer> takeOldest();
    // The same; lock false is for callers that hold the queue's lock already.
    std::shared_ptr<Buffer> pop(bool lock);
    size_t size();

    void setPeriod(const Rational& period, const Rational& dutyFrom, const Rational& dutyTo);
    void setPushCallback(std::function<void(const std::shared_ptr<ImageBuffer>&)> cb);
    // A consumer of many queues waits on one condition of its own: the waker
    // runs (outside the queue's lock) after every push, when the start time
    // changes (a queue that closes) and when the queue's source changes its
    // feeding. Setting the same kind of waker again replaces it.
    void setWaker(std::function<void()> waker);
    bool hasWaker();
    void wake();
    const std::string& name() const { return name_; }

    // Images stamped before the start time are not for this queue;
    // CLOSED marks a queue whose feeding has ended.
    int64_t getStartTime();
    void setStartTime(int64_t t);
    bool isClosed() { return getStartTime() == CLOSED; }
    // 0: unbounded.
    void setMaxLength(size_t n);
    size_t getMaxLength();
    Rational dutyFrom();
    Rational dutyTo();
    // Not owned: the source outlives the queues it feeds.
    void setSource(BufferQueueSource* source);
    BufferQueueSource* getSource();
    VellimMutex& lock() { return lock_; }

    int32_t capacity = 20;
    bool flag = true;

private:
    std::string name_;
    VellimMutex lock_;
    VellimSemaphore items_{0};
    std::list<std::shared_ptr<Buffer>> queue_;
    Rational period_{0, 1}, dutyFrom_{0, 1}, dutyTo_{1, 1};
    std::function<void(const std::shared_ptr<ImageBuffer>&)> pushCallback_;
    std::function<void()> waker_;
    int64_t startTime_ = INT64_MIN;
    size_t maxLength_ = 0;
    BufferQueueSource* source_ = nullptr;
};

// A streaming camera that keeps a list of consumers (no camera of this system does).
class StreamConsumerCamera {
public:
    virtual ~StreamConsumerCamera() = default;
    VellimMutex& consumerLock() { return consumerLock_; }
    std::vector<const void*>& consumers() { return consumers_; }
    virtual void consumersChanged(bool active) = 0;

private:
    VellimMutex consumerLock_;
    std::vector<const void*> consumers_;
};

class ReadCameraStream {
public:
    // Queue settings of the tracking queues.
    static constexpr int32_t TRACKING_QUEUE_CAPACITY = 20;

    // Whether a camera is read for tracking, and whether its queue then counts.
    static bool isRead(LiveCameraDevice& camera);

    // One frame cut out of the queues.
    struct Frame {
        int64_t start = 0, end = 0; // inclusive, microseconds
        int32_t delay = 0;          // frames the newest image lies beyond the frame
        std::vector<std::shared_ptr<ImageBuffer>> trackingImages;
        std::vector<std::shared_ptr<ImageBuffer>> secondaryImages;
        bool gotFrame = false;
        bool nextReady = false;
    };
    // Reads the frame after lastEnd (INT64_MIN before the first frame) at the
    // tracking frame rate. Rebuilds the queues when the number of cameras
    // changed. Start, end and delay are left as they were when no image waits.
    void run(int64_t lastEnd, const Rational& trackingRate, Frame& frame);
    // Gives every tracking queue back to its camera.
    void releaseQueues();
    size_t queueCount() const { return queues_.size(); }
    // The queue of camera i of the stream manager (null when it is not read).
    std::shared_ptr<BufferQueue> queue(size_t i) const { return i < queues_.size() ? queues_[i].queue : nullptr; }
    // Incremented after each rebuild of the queues (process-wide).
    static uint32_t queueGeneration();

    // Every image that enters a tracking queue signals the owner's wake-up.
    TrackingControllerRT* owner = nullptr;
    uint32_t imageScale = 0;

    struct Reader {
        StreamConsumerCamera* camera = nullptr;
        std::shared_ptr<BufferQueue> queue;
    };

    ReadCameraStream() = default;
    ~ReadCameraStream();
    ReadCameraStream(const ReadCameraStream&) = delete;
    ReadCameraStream& operator=(const ReadCameraStream&) = delete;

    // Stores the rate; the queues read at the stream rate chosen for it.
    void setRate(const Rational& maxRate);
    const Rational& getRate() const { return maxRate_; }

    // The callback registered with each camera: wakes the reader, drops the image.
    void imageCallback(const std::shared_ptr<ImageBuffer>& image);
    // Shared reference to the first image of a queue, or empty.
    static std::shared_ptr<Buffer> queueFront(BufferQueue& queue);
    // Removes this reader from the camera's consumers and tells the camera.
    void detach(Reader& reader);
    void disconnectAll();

    void addReader(StreamConsumerCamera* camera, std::shared_ptr<BufferQueue> queue);
    std::vector<Reader>& readers() { return readers_; }
    VellimSemaphore& newImage() { return newImage_; }

private:
    struct TrackingQueue {
        std::shared_ptr<CameraBase> camera;
        LiveCameraDevice* device = nullptr; // the camera as a streaming device, when it is one
        std::shared_ptr<BufferQueue> queue;  // null for a camera that is not read
    };
    void rebuildQueues(const std::vector<std::shared_ptr<CameraBase>>& cameras);
    void applyRate(BufferQueue& queue);

    std::vector<TrackingQueue> queues_;
    Rational maxRate_{0, 1};
    std::vector<Reader> readers_;
    VellimSemaphore newImage_{0};
};
