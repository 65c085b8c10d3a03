#include "io/video/ReadCameraStream.h"

#include "core/image/ImageBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/video/StreamManager.h"

#include <algorithm>

bool BufferQueue::push(const std::shared_ptr<Buffer>& buffer) {
    std::function<void(const std::shared_ptr<ImageBuffer>&)> cb;
    std::function<void()> waker;
    {
        VellimMutexLocker l(lock_);
        if (maxLength_ != 0 && queue_.size() >= maxLength_) return false;
        queue_.push_back(buffer);
        cb = pushCallback_;
        waker = waker_;
    }
    items_.signal();
    if (cb) cb(std::dynamic_pointer_cast<ImageBuffer>(buffer));
    if (waker) waker();
    return true;
}

void BufferQueue::setWaker(std::function<void()> waker) {
    VellimMutexLocker l(lock_);
    waker_ = std::move(waker);
}

bool BufferQueue::hasWaker() {
    VellimMutexLocker l(lock_);
    return bool(waker_);
}

void BufferQueue::wake() {
    std::function<void()> waker;
    {
        VellimMutexLocker l(lock_);
        waker = waker_;
    }
    if (waker) waker();
}

std::shared_ptr<Buffer> BufferQueue::front() {
    VellimMutexLocker l(lock_);
    return queue_.empty() ? nullptr : queue_.front();
}

std::shared_ptr<Buffer> BufferQueue::back() {
    VellimMutexLocker l(lock_);
    return queue_.empty() ? nullptr : queue_.back();
}

std::shared_ptr<Buffer> BufferQueue::takeOldest() { return pop(true); }

std::shared_ptr<Buffer> BufferQueue::pop(bool lock) {
    items_.wait();
    std::unique_lock<VellimMutex> l(lock_, std::defer_lock);
    if (lock) l.lock();
    VELLIM_CHECK(!queue_.empty());
    std::shared_ptr<Buffer> b = queue_.front();
    queue_.pop_front();
    return b;
}

int64_t BufferQueue::getStartTime() {
    VellimMutexLocker l(lock_);
    return startTime_;
}

void BufferQueue::setStartTime(int64_t t) {
    {
        VellimMutexLocker l(lock_);
        startTime_ = t;
    }
    wake();
}

void BufferQueue::setMaxLength(size_t n) {
    VellimMutexLocker l(lock_);
    maxLength_ = n;
}

size_t BufferQueue::getMaxLength() {
    VellimMutexLocker l(lock_);
    return maxLength_;
}

Rational BufferQueue::dutyFrom() {
    VellimMutexLocker l(lock_);
    return dutyFrom_;
}

Rational BufferQueue::dutyTo() {
    VellimMutexLocker l(lock_);
    return dutyTo_;
}

void BufferQueue::setSource(BufferQueueSource* source) {
    VellimMutexLocker l(lock_);
    source_ = source;
}

BufferQueueSource* BufferQueue::getSource() {
    VellimMutexLocker l(lock_);
    return source_;
}

size_t BufferQueue::size() {
    VellimMutexLocker l(lock_);
    return queue_.size();
}

void BufferQueue::setPeriod(const Rational& period, const Rational& dutyFrom, const Rational& dutyTo) {
    VellimMutexLocker l(lock_);
    period_ = period;
    dutyFrom_ = dutyFrom;
    dutyTo_ = dutyTo;
}

void BufferQueue::setPushCallback(std::function<void(const std::shared_ptr<ImageBuffer>&)> cb) {
    VellimMutexLocker l(lock_);
    pushCallback_ = std::move(cb);
}

void ReadCameraStream::setRate(const Rational& maxRate) {
    maxRate_ = maxRate;
    Rational factor;
    const Rational fr = StreamManager::getFramerate(maxRate, &factor);
    Rational period = fr.num == 0 ? Rational{0, 1} : multiplyRationalByInteger(invertRational(fr), 1000000);
    for (auto& r : readers_)
        if (r.queue) r.queue->setPeriod(period, Rational{0, 1}, factor);
    logNote("reading images from camera streams at %g fps", fr.den == 0 ? 0.0 : rationalToDouble(fr));
}

void ReadCameraStream::imageCallback(const std::shared_ptr<ImageBuffer>&) { newImage_.signal(); }

std::shared_ptr<Buffer> ReadCameraStream::queueFront(BufferQueue& queue) { return queue.front(); }

void ReadCameraStream::detach(Reader& reader) {
    if (!reader.camera) return;
    StreamConsumerCamera& cam = *reader.camera;
    VellimMutexLocker l(cam.consumerLock());
    auto& list = cam.consumers();
    auto it = std::find(list.begin(), list.end(), static_cast<const void*>(this));
    if (it != list.end()) list.erase(it);
    cam.consumersChanged(false);
}

void ReadCameraStream::disconnectAll() {
    for (auto& r : readers_)
        if (r.camera) detach(r);
    readers_.clear();
}

void ReadCameraStream::addReader(StreamConsumerCamera* camera, std::shared_ptr<BufferQueue> queue) {
    Reader r;
    r.camera = camera;
    r.queue = std::move(queue);
    if (r.queue)
        r.queue->setPushCallback([this](const std::shared_ptr<ImageBuffer>& image) { imageCallback(image); });
    readers_.push_back(std::move(r));
    if (readers_.back().camera) {
        VellimMutexLocker l(readers_.back().camera->consumerLock());
        readers_.back().camera->consumers().push_back(this);
    }
}
