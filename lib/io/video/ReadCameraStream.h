#pragma once
// The parts of the camera stream reader that the stream manager connects: the
// per-camera image queues, the image-arrival callback, the queue front, and the
// detaching of readers from their cameras. The reading loop itself belongs to
// real-time tracking.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class Buffer;
class ImageBuffer;

// Images of one camera waiting for the reader.
class BufferQueue {
public:
    explicit BufferQueue(std::string name) : name_(std::move(name)) {}

    // Appends an image and runs the push callback (outside the lock).
    void push(const std::shared_ptr<Buffer>& buffer);
    // Copies of the oldest and the newest entry; empty when the queue is empty.
    std::shared_ptr<Buffer> front();
    std::shared_ptr<Buffer> back();
    // Waits for an entry and unlinks the oldest.
    std::shared_ptr<Buffer> takeOldest();
    size_t size();

    void setPeriod(const Rational& period, const Rational& dutyFrom, const Rational& dutyTo);
    void setPushCallback(std::function<void(const std::shared_ptr<ImageBuffer>&)> cb);
    const std::string& name() const { return name_; }

    int32_t capacity = 20;
    bool flag = true;

private:
    std::string name_;
    VellimMutex lock_;
    VellimSemaphore items_{0};
    std::list<std::shared_ptr<Buffer>> queue_;
    Rational period_{0, 1}, dutyFrom_{0, 1}, dutyTo_{1, 1};
    std::function<void(const std::shared_ptr<ImageBuffer>&)> pushCallback_;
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
    struct Reader {
        StreamConsumerCamera* camera = nullptr;
        std::shared_ptr<BufferQueue> queue;
    };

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
    Rational maxRate_{0, 1};
    std::vector<Reader> readers_;
    VellimSemaphore newImage_{0};
};
