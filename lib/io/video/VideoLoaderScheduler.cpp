#include "io/video/VideoLoaderScheduler.h"

#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace {

double nowSeconds() { return double(getTime()) * 1e-6; }

// The loader of the request the worker on this thread runs, so that a callback
// destroying that loader does not wait for its own worker.
thread_local const DataLoader* loaderOfThisWorker = nullptr;

// Keeps the scheduler alive until process exit, where its destructor stops the
// workers before the members go.
struct SchedulerHolder {
    VideoLoaderScheduler scheduler;
};

} // namespace

VideoLoaderScheduler& VideoLoaderScheduler::instance() {
    static SchedulerHolder holder;
    return holder.scheduler;
}

VideoLoaderScheduler::VideoLoaderScheduler() {
    // Threads started later log and register their names: make sure the registries
    // they use are constructed first (and so destroyed after us).
    listRunningThreads();
}

// The workers are joined, not only told to end: one still leaving its loop
// would touch the members that go next.
VideoLoaderScheduler::~VideoLoaderScheduler() { stop(); }

bool VideoLoaderScheduler::Order::operator()(const std::shared_ptr<ImageRequest>& a,
                                            const std::shared_ptr<ImageRequest>& b) const {
    if (!a || !b) return !a && b; // null entries first: the workers report them
    if (a->priority != b->priority) return a->priority > b->priority;
    if (uint32_t(a->frame.camera) != uint32_t(b->frame.camera))
        return uint32_t(a->frame.camera) < uint32_t(b->frame.camera);
    return a->frame.frame < b->frame.frame;
}

int VideoLoaderScheduler::workerCount() {
    // Decoding a frame keeps one core busy: a worker per core lets playback of
    // many cameras use the whole machine.
    return std::max(4, int(std::thread::hardware_concurrency()));
}

void VideoLoaderScheduler::endRequest(ImageRequest& request) {
    if (request.onEnd) {
        try {
            request.onEnd(request);
        } catch (const std::exception& e) {
            logAtLevel(LOG_ERROR, "image request: end handler failed: %s", e.what());
        } catch (...) {
            logAtLevel(LOG_ERROR, "image request: end handler failed");
        }
    }
    request.done.signal();
}

void VideoLoaderScheduler::start() {
    if (started) return;
    averageLoadTime = 0.01;
    const int n = workerCount();
    for (int i = 0; i < n; ++i) {
        auto holder = startNamedThread("LoaderScheduler", [this] { workerLoop(); }, 1);
        VellimMutexLocker l(mutex);
        workers.push_back(std::move(holder));
    }
    runningWorkers = n;
    for (int i = 0; i < n; ++i) threadSlots.signal();
    started = true;
}

void VideoLoaderScheduler::takeQueued(DataLoader* loader, std::vector<std::shared_ptr<ImageRequest>>& ended) {
    for (auto it = requests.begin(); it != requests.end();) {
        const std::shared_ptr<ImageRequest>& r = *it;
        if (r && r->loader == loader) {
            logNote("cancelling request: c = %u, f = %d", uint32_t(r->frame.camera), r->frame.frame);
            ended.push_back(r);
            it = requests.erase(it);
            ended.back()->status = ImageRequest::CANCELLED;
        } else {
            ++it;
        }
    }
}

void VideoLoaderScheduler::cancelRequest(DataLoader* loader, bool takeLock) {
    std::vector<std::shared_ptr<ImageRequest>> ended;
    if (takeLock) mutex.lock();
    takeQueued(loader, ended);
    // Called under the caller's lock, the requests end under it too.
    if (!takeLock)
        for (auto& r : ended) endRequest(*r);
    if (takeLock) {
        mutex.unlock();
        for (auto& r : ended) endRequest(*r);
    }
}

void VideoLoaderScheduler::withdraw(DataLoader* loader) {
    std::unique_lock<VellimMutex> l(mutex);
    for (;;) {
        // Requests submitted while the loader goes are withdrawn as well.
        std::vector<std::shared_ptr<ImageRequest>> ended;
        takeQueued(loader, ended);
        if (!ended.empty()) {
            l.unlock();
            for (auto& r : ended) endRequest(*r);
            l.lock();
            continue;
        }
        auto running = runningLoaders.find(loader);
        int others = running == runningLoaders.end() ? 0 : running->second;
        if (loaderOfThisWorker == loader) --others;
        if (others <= 0) break;
        // Workers end their requests during a shut-down too, so this wait ends.
        requestEnded.wait(l);
    }
    // A loader made later at the same address starts without a mark.
    busyLoaders.erase(loader);
}

size_t VideoLoaderScheduler::cancelRequests(const std::vector<std::shared_ptr<ImageRequest>>& which) {
    std::vector<std::shared_ptr<ImageRequest>> ended;
    {
        VellimMutexLocker l(mutex);
        for (const auto& r : which) {
            if (!r) continue;
            auto range = requests.equal_range(r);
            for (auto it = range.first; it != range.second; ++it)
                if (*it == r) {
                    requests.erase(it);
                    r->status = ImageRequest::CANCELLED;
                    ended.push_back(r);
                    break;
                }
        }
    }
    for (auto& r : ended) endRequest(*r);
    return ended.size();
}

bool VideoLoaderScheduler::setPriority(const std::shared_ptr<ImageRequest>& r, uint32_t priority) {
    if (!r) return false;
    VellimMutexLocker l(mutex);
    auto range = requests.equal_range(r);
    for (auto it = range.first; it != range.second; ++it)
        if (*it == r) {
            requests.erase(it);
            r->priority = priority;
            requests.insert(r);
            for (uint32_t i = 0; i < idleWorkers; ++i) workAvailable.signal();
            return true;
        }
    return false;
}

void VideoLoaderScheduler::cancelAll() {
    std::vector<std::shared_ptr<ImageRequest>> ended;
    int n = 0;
    {
        VellimMutexLocker l(mutex);
        if (!started || stopping) return;
        for (const auto& r : requests) {
            if (!r) continue;
            r->status = ImageRequest::CANCELLED;
            ended.push_back(r);
        }
        requests.clear();
        stopping = true;
        n = runningWorkers;
        for (uint32_t i = 0; i < idleWorkers; ++i) workAvailable.signal();
    }
    for (auto& r : ended) endRequest(*r);
    for (int i = 0; i < n; ++i) threadsExited.wait();
    VellimMutexLocker l(mutex);
    stopping = false;
    started = false;
}

void VideoLoaderScheduler::stop() {
    cancelAll();
    std::vector<std::shared_ptr<VellimThread::HandleHolder>> ending;
    {
        VellimMutexLocker l(mutex);
        ending.swap(workers);
    }
    for (const auto& h : ending) VellimThread::join(h);
}

void VideoLoaderScheduler::submit(const std::shared_ptr<ImageRequest>& request) {
    VELLIM_CHECK(request != nullptr);
    request->submitTime = nowSeconds();
    request->status = ImageRequest::QUEUED;
    VellimMutexLocker l(mutex);
    requests.insert(request);
    // Every idle worker looks again: the new request may be the only one it can take.
    for (uint32_t i = 0; i < idleWorkers; ++i) workAvailable.signal();
}

bool VideoLoaderScheduler::isStarted() {
    VellimMutexLocker l(mutex);
    return started;
}

size_t VideoLoaderScheduler::queuedCount() {
    VellimMutexLocker l(mutex);
    return requests.size();
}

std::vector<videoframe_t> VideoLoaderScheduler::queuedFrames() {
    std::vector<videoframe_t> out;
    VellimMutexLocker l(mutex);
    for (const auto& r : requests)
        if (r) out.push_back(r->frame);
    return out;
}

double VideoLoaderScheduler::getAverageLoadTime() {
    VellimMutexLocker l(mutex);
    return averageLoadTime;
}

void VideoLoaderScheduler::workerLoop() {
    threadSlots.wait();
    mutex.lock();
    while (!stopping) {
        std::shared_ptr<ImageRequest> taken;
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            const std::shared_ptr<ImageRequest>& r = *it;
            if (!r || !r->loader) {
                logWarning("got invalid image request");
                continue;
            }
            if (r->loader->canDecodeConcurrently()) {
                taken = r;
            } else {
                bool& busy = busyLoaders[r->loader];
                if (!busy || r->result) taken = r;
            }
            if (taken) {
                requests.erase(it);
                break;
            }
        }
        if (!taken) {
            ++idleWorkers;
            mutex.unlock();
            workAvailable.wait();
            mutex.lock();
            --idleWorkers;
            continue;
        }
        DataLoader* markedBusy = nullptr;
        if (!taken->result && !taken->loader->canDecodeConcurrently()) {
            busyLoaders[taken->loader] = true;
            markedBusy = taken->loader;
        }
        // Counted in the same hold of the lock that took it from the queue: a
        // loader's withdrawal sees the request either queued or running.
        DataLoader* const runningFor = taken->loader;
        ++runningLoaders[runningFor];
        loaderOfThisWorker = runningFor;
        mutex.unlock();
        const double takenAt = nowSeconds();
        // The worker's share of the machine is one core: OpenCV's own pool
        // inside it would only compete with the other workers. Not so for an
        // image someone waits for.
        const SerialImageWork serial(taken->awaited);

        bool failed = false;
        if (taken->status != ImageRequest::CANCELLED) {
            taken->status = ImageRequest::LOADING;
            // A decoder that throws fails this request only: the worker, the busy mark
            // and whoever waits for the request are not left behind.
            try {
                // Images of this system carry no colour map, so none is applied here.
                taken->result = taken->loader->getData(taken->frame, taken->intoCache && taken->undistort,
                                                       taken->scale, true);
            } catch (const std::exception& e) {
                logAtLevel(LOG_ERROR, "An error occured during image loading : %s", e.what());
                failed = true;
            } catch (...) {
                logAtLevel(LOG_ERROR, "An error occured during image loading");
                failed = true;
            }
            if (failed) taken->result.reset();
        }

        mutex.lock();
        if (markedBusy) busyLoaders[markedBusy] = false;
        // The loader that just became free may have requests other workers passed over.
        if (markedBusy)
            for (uint32_t i = 0; i < idleWorkers; ++i) workAvailable.signal();
        mutex.unlock();

        if (!failed && taken->undistort && !taken->intoCache) {
            auto image = std::dynamic_pointer_cast<ImageBuffer>(taken->result);
            if (image) {
                try {
                    taken->result = taken->loader->undistortImage(image, true);
                } catch (const std::exception& e) {
                    logAtLevel(LOG_ERROR, "An error occured during image loading : %s", e.what());
                    taken->result.reset();
                }
            }
        }
        try {
            finishRequest(*taken, takenAt);
        } catch (const std::exception& e) {
            logAtLevel(LOG_ERROR, "An error occured during image loading : %s", e.what());
        } catch (...) {
            // Leaving the loop here would leave the request counted as running
            // and its loader's destructor waiting for good.
            logAtLevel(LOG_ERROR, "An error occured during image loading");
        }
        taken.reset();
        mutex.lock();
        loaderOfThisWorker = nullptr;
        auto running = runningLoaders.find(runningFor);
        if (running != runningLoaders.end() && --running->second <= 0) runningLoaders.erase(running);
        requestEnded.notify_all();
    }
    mutex.unlock();
    threadsExited.signal();
}

void VideoLoaderScheduler::finishRequest(ImageRequest& request, double takenAt) {
    const double now = nowSeconds();
    request.serviceSeconds = now - takenAt;
    request.submitTime = now - request.submitTime;
    {
        VellimMutexLocker l(mutex);
        averageLoadTime = 0.9 * averageLoadTime + 0.1 * request.submitTime;
        if (averageLoadTime == 0) averageLoadTime = request.submitTime;
    }
    if (request.result) {
        auto image = std::dynamic_pointer_cast<ImageBuffer>(request.result);
        if (image) {
            const videoframe_t f = image->getVideoFrame();
            if (f.camera != request.frame.camera || f.frame != request.frame.frame) image->setVideoFrame(request.frame);
        }
        for (auto& cb : request.callbacks) cb(request);
        request.status = ImageRequest::DONE;
        endRequest(request);
        return;
    }
    if (request.status == ImageRequest::CANCELLED) return; // the canceller ended it
    const uint8_t black[3] = {0, 0, 0};
    auto placeholder = ImageBuffer::createFromImageData(1, 1, black, request.undistort, 0, request.frame,
                                                        request.scale, false);
    request.result = placeholder;
    for (auto& cb : request.callbacks) cb(request);
    request.status = ImageRequest::FAILED;
    endRequest(request);
}
