#include "io/video/LiveImageStream.h"

#include <algorithm>

#include "core/image/ImageBuffer.h"

LiveImageListener* LiveImageStream::createListener(const std::string& name, int32_t, int32_t, bool,
                                                   const Rational&) {
    auto l = std::make_unique<LiveImageListener>();
    l->name = name;
    l->stream = this;
    LiveImageListener* raw = l.get();
    VellimMutexLocker lock(listenerLock_);
    listeners_.push_back(std::move(l));
    return raw;
}

bool LiveImageStream::removeListener(LiveImageListener* l) {
    std::unique_ptr<LiveImageListener> gone;
    {
        VellimMutexLocker lock(listenerLock_);
        auto it = std::find_if(listeners_.begin(), listeners_.end(),
                               [l](const std::unique_ptr<LiveImageListener>& p) { return p.get() == l; });
        if (it == listeners_.end()) return false;
        gone = std::move(*it);
        listeners_.erase(it);
    }
    return true;
}

size_t LiveImageStream::listenerCount() {
    VellimMutexLocker lock(listenerLock_);
    return listeners_.size();
}

void LiveImageStream::deliver(const std::shared_ptr<ImageBuffer>& image) {
    if (!image) return;
    VellimMutexLocker lock(listenerLock_);
    for (auto& l : listeners_) {
        std::function<void(std::shared_ptr<ImageBuffer>)> callback;
        {
            VellimMutexLocker own(l->lock);
            if (l->endTimestamp == INT64_MAX) continue;
            l->queue.push_back(image);
            ++l->count;
            l->queueSemaphore.signal();
            while (l->queueLength > 0 && int32_t(l->queue.size()) > l->queueLength) {
                l->queue.pop_front();
                --l->count;
            }
            callback = l->callback;
        }
        if (callback) callback(image);
    }
}

VellimMutex& LiveImageStreams::lock() {
    static VellimMutex m;
    return m;
}

std::vector<std::shared_ptr<LiveImageStream>>& LiveImageStreams::list() {
    static std::vector<std::shared_ptr<LiveImageStream>> streams;
    return streams;
}
