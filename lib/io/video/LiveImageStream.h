#pragma once
// Live camera streams as their consumers see them: a stream hands each image
// it receives to its image listeners. A listener is created on the stream by
// name and owned by it; it keeps a bounded queue of the images not yet taken,
// the frame interval, offset and divisor the consumer reads at, an end
// timestamp (INT64_MAX closes it) and a callback run for every image.
//
// Threads: deliver runs on the stream's thread; listeners are created and
// removed on the consumer's thread. The stream's listener list changes only
// under listenerLock(); a listener's fields only under its own lock. The
// callback runs under the list lock only (so a removed listener's consumer is
// never called afterwards); it must not create or remove listeners.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class ImageBuffer;
class LiveImageStream;

struct LiveImageListener {
    std::string name;
    std::deque<std::shared_ptr<ImageBuffer>> queue;
    VellimSemaphore queueSemaphore{0};
    int32_t count = 0;
    int32_t queueLength = 0;
    Rational frameInterval{0, 1};
    Rational offset{0, 1};
    Rational divisor{1, 1};
    int64_t endTimestamp = 0;
    LiveImageStream* stream = nullptr;
    std::function<void(std::shared_ptr<ImageBuffer>)> callback;
    VellimMutex lock;
};

class LiveImageStream {
public:
    explicit LiveImageStream(int32_t cameraIndex) : cameraIndex_(cameraIndex) {}
    virtual ~LiveImageStream() = default;
    LiveImageStream(const LiveImageStream&) = delete;
    LiveImageStream& operator=(const LiveImageStream&) = delete;

    // A new listener owned by the stream. The integer, bool and rational
    // parameters name the reading mode of camera drivers; the streams of this
    // system keep them only.
    LiveImageListener* createListener(const std::string& name, int32_t mode, int32_t priority, bool blocking,
                                      const Rational& rate);
    // Unlinks the first listener equal to l and destroys it; false when it is
    // not one of this stream's.
    bool removeListener(LiveImageListener* l);
    // Told before (true) and after (false) the listener list changes.
    virtual void listenersChanged(bool changing) { (void)changing; }

    // Queues the image at every open listener (dropping the oldest image past
    // the queue length) and runs their callbacks.
    void deliver(const std::shared_ptr<ImageBuffer>& image);

    VellimMutex& listenerLock() { return listenerLock_; }
    size_t listenerCount();
    int32_t cameraIndex() const { return cameraIndex_; }

private:
    int32_t cameraIndex_;
    VellimMutex listenerLock_;
    std::vector<std::unique_ptr<LiveImageListener>> listeners_;
};

// The process-wide list of live streams, indexed like the live shot's cameras.
// Camera drivers add their streams; this system has none, so it stays empty
// outside tests.
struct LiveImageStreams {
    static VellimMutex& lock();
    // Read and changed under lock().
    static std::vector<std::shared_ptr<LiveImageStream>>& list();
};
