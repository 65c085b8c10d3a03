#include "io/video/ReadCameraStream.h"

#include "core/graph/FrameStatistics.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/tracking/TrackingNodes.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/StreamManager.h"

#include <algorithm>
#include <atomic>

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

namespace {

std::atomic<uint32_t> generationCounter{0};

// The stream rate chosen for the reading rate, with its subsampling factor.
struct StreamRate {
    Rational fr;
    Rational factor{1, 1};
    double toDouble() const { return fr.den == 0 ? 0.0 : rationalToDouble(fr); }
};

StreamRate streamRateFor(const Rational& maxRate) {
    StreamRate r;
    r.fr = StreamManager::getFramerate(maxRate, &r.factor);
    return r;
}

// 10^6 / rate as a reduced rational (approximated when a product overflows).
Rational periodOf(const Rational& rate) {
    if (rate.num == 0) return Rational{0, 1};
    return multiplyRationalByInteger(invertRational(rate), 1000000);
}

// k * P rounded up to a whole microsecond; a product below one gives 0.
int64_t productRoundedUp(int64_t k, const Rational& p) {
    const __int128 v = __int128(k) * p.num;
    if (v < p.den) return 0;
    return int64_t((v + p.den - 1) / p.den);
}

} // namespace

uint32_t ReadCameraStream::queueGeneration() { return generationCounter.load(); }

ReadCameraStream::~ReadCameraStream() { releaseQueues(); }

bool ReadCameraStream::isRead(LiveCameraDevice& camera) {
    std::shared_ptr<const Camera> calibration = camera.getCamera(-1);
    const bool calibrated = calibration && calibration->hasExtrinsics;
    switch (camera.streamKind) {
    case 0: return calibrated && camera.deviceFlag.load();
    case 1: return true;
    case 2: return calibrated;
    default: return false;
    }
}

void ReadCameraStream::applyRate(BufferQueue& queue) {
    const StreamRate r = streamRateFor(maxRate_);
    queue.setPeriod(periodOf(r.fr), Rational{0, 1}, r.factor);
}

void ReadCameraStream::setRate(const Rational& maxRate) {
    maxRate_ = maxRate;
    const StreamRate r = streamRateFor(maxRate);
    const Rational period = periodOf(r.fr);
    for (auto& reader : readers_)
        if (reader.queue) reader.queue->setPeriod(period, Rational{0, 1}, r.factor);
    for (auto& q : queues_)
        if (q.queue) q.queue->setPeriod(period, Rational{0, 1}, r.factor);
    logNote("reading images from camera streams at %g fps", r.toDouble());
}

void ReadCameraStream::imageCallback(const std::shared_ptr<ImageBuffer>&) {
    if (owner) owner->controllerWakeup.signal();
    else newImage_.signal();
}

void ReadCameraStream::releaseQueues() {
    for (auto& q : queues_) {
        if (!q.queue) continue;
        q.queue->setPushCallback(nullptr);
        if (q.device) q.device->removeTrackingQueue(q.queue.get());
    }
    queues_.clear();
}

void ReadCameraStream::rebuildQueues(const std::vector<std::shared_ptr<CameraBase>>& cameras) {
    releaseQueues();
    const StreamRate fr = streamRateFor(maxRate_);
    VELLIM_CHECK(fr.toDouble() != 0.0);
    const uint32_t generation = generationCounter.load();
    for (size_t i = 0; i < cameras.size(); ++i) {
        TrackingQueue entry;
        entry.camera = cameras[i];
        entry.device = dynamic_cast<LiveCameraDevice*>(cameras[i].get());
        if (entry.device && isRead(*entry.device)) {
            auto q = entry.device->createTrackingQueue(
                formatString("trackingQueue%u-%d", generation, static_cast<int>(i)), 0, imageScale, true,
                Rational{1, 1});
            q->flag = true;
            q->capacity = TRACKING_QUEUE_CAPACITY;
            q->setMaxLength(TRACKING_QUEUE_CAPACITY);
            applyRate(*q);
            q->setPushCallback([this](const std::shared_ptr<ImageBuffer>& image) { imageCallback(image); });
            entry.queue = std::move(q);
        }
        queues_.push_back(std::move(entry));
    }
    logNoteColored(2, "creating trackingQueue%u-*", generation);
    generationCounter.fetch_add(1);
}

void ReadCameraStream::run(int64_t lastEnd, const Rational& trackingRate, Frame& frame) {
    frame.trackingImages.clear();
    frame.secondaryImages.clear();
    std::vector<std::shared_ptr<CameraBase>> cameras;
    StreamManager::getCameraIds(cameras);
    if (cameras.size() != queues_.size()) rebuildQueues(cameras);

    struct Active {
        BufferQueue* queue;
        LiveCameraDevice* device;
        std::shared_ptr<Buffer> oldest, newest;
        bool consume = false;
    };
    std::vector<Active> active;
    bool anyImage = false;
    int64_t oldest = INT64_MAX, newest = INT64_MIN;
    for (auto& q : queues_) {
        if (!q.queue || !q.device) continue;
        if (!q.device->deviceFlag.load() && q.device->streamKind == 0) continue;
        // Only this reader takes images off its queues, so a front seen here
        // is still there when it is taken.
        for (std::shared_ptr<Buffer> b = q.queue->front(); b && b->timestamp <= lastEnd; b = q.queue->front())
            q.queue->takeOldest();
        Active a{q.queue.get(), q.device, q.queue->front(), q.queue->back()};
        if (a.oldest) {
            anyImage = true;
            oldest = std::min(oldest, a.oldest->timestamp);
            newest = std::max(newest, a.newest ? a.newest->timestamp : a.oldest->timestamp);
        }
        active.push_back(std::move(a));
    }
    if (!anyImage) {
        frame.gotFrame = frame.nextReady = false;
        return;
    }

    // The slot of the oldest image. Timestamps are microseconds of the
    // program clock (epoch based), so the slot number needs 64 bits.
    const Rational period = periodOf(trackingRate);
    const int64_t k = period.num == 0 ? 0 : int64_t(__int128(oldest) * period.den / period.num);
    const int64_t start = productRoundedUp(k, period);
    const int64_t end = productRoundedUp(k + 1, period) - 1;
    const int64_t wholePeriod = period.den == 0 ? 0 : period.num / period.den;
    frame.start = start;
    frame.end = end;
    frame.delay = wholePeriod == 0 ? 0 : int32_t((newest - end) / wholePeriod);
    FrameStatsRegistry::setStageTime((start + end) / 2, STAGE_READ_CAMERA_START, getTime());
    const int64_t nextEnd = period.den == 0 ? end : int64_t(start - 1 + __int128(2) * period.num / period.den);
    const int64_t afterNextEnd = period.den == 0 ? end : int64_t(start - 1 + __int128(3) * period.num / period.den);

    int a1 = 0, a2 = 0, a3 = 0;
    for (Active& a : active) {
        if (!a.oldest) continue;
        const int64_t to = a.oldest->timestamp;
        if (to > end) ++a1;
        if (to > nextEnd) ++a2;
        if (to > afterNextEnd) ++a3;
        if (to >= start && to <= end) {
            auto image = std::dynamic_pointer_cast<ImageBuffer>(a.oldest);
            switch (a.device->streamKind) {
            case 0:
                if (image) frame.trackingImages.push_back(image);
                break;
            case 1:
                if (image) frame.secondaryImages.push_back(image);
                break;
            case 2:
                if (image && a.device->deviceFlag.load()) frame.trackingImages.push_back(image);
                if (image) frame.secondaryImages.push_back(image);
                break;
            default: break;
            }
            a.consume = true;
        }
        if (a.newest && a.newest != a.oldest) {
            if (a.newest->timestamp > end) ++a1;
            if (a.newest->timestamp > nextEnd) ++a2;
        }
    }
    const float total = float(frame.trackingImages.size() + frame.secondaryImages.size());
    const float count = float(active.size());
    frame.gotFrame = total == count || float(a1) >= 0.8f * count || float(a2) >= 0.5f * count;
    frame.nextReady = float(a1) == count || float(a2) >= 0.8f * count || float(a3) >= 0.5f * count;
    if (!frame.gotFrame) return;
    for (Active& a : active)
        if (a.consume) a.queue->takeOldest();
}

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
