#include "io/video/LiveCameraDevice.h"

#include <algorithm>

#include "core/misc/StringUtils.h"
#include "core/misc/log.h"

LiveCameraDevice::LiveCameraDevice(int32_t number, uint64_t id, uint32_t w, uint32_t h, Rational rate)
    : VideoLoader(number, 0), id_(id), name_(formatString("camera %d", number)) {
    width = w;
    height = h;
    setFramerate(rate);
    setOpen(true);
}

LiveCameraDevice::~LiveCameraDevice() {
    withdrawRequests();
    VellimMutexLocker l(queueLock_);
    for (Fed& f : queues_)
        if (f.queue) f.queue->setSource(nullptr);
}

std::shared_ptr<ImageBuffer> LiveCameraDevice::decodeFrame(const videoframe_t&, int32_t) { return getImage(); }

std::shared_ptr<ImageBuffer> LiveCameraDevice::getImage(const videoframe_t&, bool, int32_t, bool) {
    return getImage();
}

std::shared_ptr<ImageBuffer> LiveCameraDevice::getImage() {
    VellimMutexLocker l(queueLock_);
    return newest_;
}

bool LiveCameraDevice::start(int64_t recordingStart) {
    recordingStart_.store(recordingStart);
    return true;
}

bool LiveCameraDevice::stop() { return true; }

std::shared_ptr<BufferQueue> LiveCameraDevice::createRecordingQueue(const std::string& name, int64_t startTime,
                                                                    int reserve, bool exclusive, Rational rate) {
    (void)reserve;
    (void)exclusive;
    auto queue = std::make_shared<BufferQueue>(name);
    queue->setStartTime(startTime);
    // The queue takes every image the camera delivers from its start on.
    Rational period = rate.num == 0 ? Rational{0, 1} : multiplyRationalByInteger(invertRational(rate), 1000000);
    queue->setPeriod(period, Rational{0, 1}, Rational{1, 1});
    queue->setSource(this);
    queue->flag = false;
    VellimMutexLocker l(queueLock_);
    queues_.push_back(Fed{queue, true});
    hadRecordingQueue_ = true;
    return queue;
}

void LiveCameraDevice::removeRecordingQueue(const BufferQueue* queue) {
    VellimMutexLocker l(queueLock_);
    auto it = std::find_if(queues_.begin(), queues_.end(),
                           [&](const Fed& f) { return f.queue.get() == queue && !f.tracking; });
    if (it == queues_.end()) return;
    it->queue->setSource(nullptr);
    queues_.erase(it);
    if (std::none_of(queues_.begin(), queues_.end(), [](const Fed& f) { return !f.tracking; }))
        hadRecordingQueue_ = false;
}

bool LiveCameraDevice::hasRecordingQueue() {
    VellimMutexLocker l(queueLock_);
    return hadRecordingQueue_;
}

size_t LiveCameraDevice::recordingQueueCount() {
    VellimMutexLocker l(queueLock_);
    return size_t(std::count_if(queues_.begin(), queues_.end(), [](const Fed& f) { return !f.tracking; }));
}

void LiveCameraDevice::setRoi(uint32_t id, float x, float y, float w, float h, int flag) {
    VellimMutexLocker l(roiLock_);
    rois_[id] = Roi{x, y, w, h, flag};
}

void LiveCameraDevice::getRois(std::vector<std::pair<uint32_t, Roi>>& rois) {
    VellimMutexLocker l(roiLock_);
    rois.assign(rois_.begin(), rois_.end());
}

void LiveCameraDevice::removeRoi(uint32_t id) {
    VellimMutexLocker l(roiLock_);
    rois_.erase(id);
}

std::shared_ptr<BufferQueue> LiveCameraDevice::createTrackingQueue(const std::string& name, int64_t startTime,
                                                                   uint32_t imageScale, bool flag, Rational rate) {
    (void)imageScale;
    auto queue = std::make_shared<BufferQueue>(name);
    queue->setStartTime(startTime);
    Rational period = rate.num == 0 ? Rational{0, 1} : multiplyRationalByInteger(invertRational(rate), 1000000);
    queue->setPeriod(period, Rational{0, 1}, Rational{1, 1});
    queue->setSource(this);
    queue->flag = flag;
    VellimMutexLocker l(queueLock_);
    queues_.push_back(Fed{queue, true, true});
    return queue;
}

void LiveCameraDevice::removeTrackingQueue(const BufferQueue* queue) {
    VellimMutexLocker l(queueLock_);
    auto it = std::find_if(queues_.begin(), queues_.end(),
                           [&](const Fed& f) { return f.queue.get() == queue && f.tracking; });
    if (it == queues_.end()) return;
    it->queue->setSource(nullptr);
    queues_.erase(it);
}

size_t LiveCameraDevice::trackingQueueCount() {
    VellimMutexLocker l(queueLock_);
    return size_t(std::count_if(queues_.begin(), queues_.end(), [](const Fed& f) { return f.tracking; }));
}

int LiveCameraDevice::deliver(const std::shared_ptr<ImageBuffer>& image) {
    if (!image || !alive_.load()) return 0;
    std::vector<std::pair<std::shared_ptr<BufferQueue>, bool>> targets;
    {
        VellimMutexLocker l(queueLock_);
        newest_ = image;
        for (const Fed& f : queues_)
            if (f.feeding) targets.emplace_back(f.queue, f.tracking);
    }
    // Pushing outside the device lock: a queue's callback may ask the device.
    int taken = 0;
    for (const auto& target : targets) {
        BufferQueue& q = *target.first;
        const int64_t start = q.getStartTime();
        if (start == BufferQueue::CLOSED || image->timestamp < start) continue;
        if (q.push(image)) ++taken;
        // A full tracking queue means its reader is behind; it drops old
        // images itself, so a refused one is no loss worth a warning.
        else if (!target.second)
            logWarning("camera %d: recording queue %s is full, image %d dropped", number_, q.name().c_str(),
                       image->getVideoFrame().frame);
    }
    return taken;
}

void LiveCameraDevice::stopFeeding(BufferQueue& queue) {
    {
        VellimMutexLocker l(queueLock_);
        for (Fed& f : queues_)
            if (f.queue.get() == &queue) f.feeding = false;
    }
    queue.wake();
}

void LiveCameraDevice::setAlive(bool alive) {
    alive_.store(alive);
    std::vector<std::shared_ptr<BufferQueue>> fed;
    {
        VellimMutexLocker l(queueLock_);
        for (const Fed& f : queues_) fed.push_back(f.queue);
    }
    for (const auto& q : fed) q->wake();
}

bool LiveCameraDevice::isFeeding(const BufferQueue& queue) {
    if (!alive_.load()) return false;
    VellimMutexLocker l(queueLock_);
    for (const Fed& f : queues_)
        if (f.queue.get() == &queue) return f.feeding;
    return false;
}

void LiveCameraDevice::setIdentification(const std::string& name, const std::string& serial,
                                         const std::string& model) {
    name_ = name;
    serial_ = serial;
    model_ = model;
}
