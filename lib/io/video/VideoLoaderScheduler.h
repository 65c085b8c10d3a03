#pragma once
// Background decoding of camera frames: a queue of image requests ordered by
// priority, served by "LoaderScheduler" worker threads, one per processor core
// (at least four). A loader that cannot decode two frames at once is served by
// at most one worker at a time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"

class Buffer;
class DataLoader;

struct ImageRequest {
    enum Status : int32_t { QUEUED = 0, LOADING = 1, DONE = 3, CANCELLED = 4, FAILED = 5 };

    DataLoader* loader = nullptr; // not owned: a loader cancels its requests before it goes
    videoframe_t frame;
    std::vector<std::function<void(ImageRequest&)>> callbacks;
    uint32_t priority = 0;
    bool undistort = false;
    int32_t scale = FULL;
    double submitTime = 0; // seconds at submission; the load time once finished
    int32_t status = QUEUED;
    std::shared_ptr<Buffer> result;
    // Read through the loader's own image request in the request's form
    // (undistorted when asked), which leaves the image in the frame cache where
    // a later getImage finds it, instead of decoding and undistorting apart.
    bool intoCache = false;
    // Seconds from the moment a worker took the request to its end.
    double serviceSeconds = 0;
    // Someone waits for this image and can do nothing else meanwhile (a paint
    // of the frame on screen): its decoding's image work, from the moment this
    // is set, spreads over OpenCV's pool instead of the worker's one core.
    std::atomic<bool> awaited{false};
    // Runs once when the request ends, whatever the outcome (done, failed or
    // cancelled), just before `done` is signalled; on a worker thread or on the
    // thread that cancels, never with the scheduler's lock held.
    std::function<void(ImageRequest&)> onEnd;
    VellimSemaphore done{0};
};

class VideoLoaderScheduler {
public:
    static VideoLoaderScheduler& instance();

    void start();
    void cancelRequest(DataLoader* loader, bool takeLock);
    // For a loader about to go: cancels its queued requests as cancelRequest
    // does, then waits until no worker runs a request of it any more (its
    // decode, undistortion, callbacks and end), so that nothing touches the
    // loader once this returns. A request the calling thread itself runs (a
    // callback that destroys the loader) is not waited for; another worker's
    // is, during a shut-down too.
    void withdraw(DataLoader* loader);
    void cancelAll();
    // Cancels every request and waits until every worker thread has ended and
    // left the thread registry (shut-down). start() may run again afterwards.
    void stop();

    // Queues a request (submit time and queued status are set here) and wakes an
    // idle worker.
    void submit(const std::shared_ptr<ImageRequest>& request);
    // Cancels those of the requests that are still queued (status 4, `done`
    // signalled); requests being decoded go on. Answers how many were queued.
    size_t cancelRequests(const std::vector<std::shared_ptr<ImageRequest>>& requests);
    // Gives a queued request a new priority; false when it is no longer queued.
    bool setPriority(const std::shared_ptr<ImageRequest>& request, uint32_t priority);

    bool isStarted();
    size_t queuedCount();
    // The frames of the queued requests, in the order the workers take them.
    std::vector<videoframe_t> queuedFrames();
    double getAverageLoadTime();

    VideoLoaderScheduler();
    ~VideoLoaderScheduler();
    VideoLoaderScheduler(const VideoLoaderScheduler&) = delete;
    VideoLoaderScheduler& operator=(const VideoLoaderScheduler&) = delete;

    // Workers started by start(): the processor cores, at least four.
    static int workerCount();

private:
    struct Order {
        bool operator()(const std::shared_ptr<ImageRequest>& a, const std::shared_ptr<ImageRequest>& b) const;
    };
    void workerLoop();
    void finishRequest(ImageRequest& request, double takenAt);
    static void endRequest(ImageRequest& request);
    // Takes the loader's queued requests out of the queue as cancelled (with
    // mutex held); the caller ends them.
    void takeQueued(DataLoader* loader, std::vector<std::shared_ptr<ImageRequest>>& ended);

    std::multiset<std::shared_ptr<ImageRequest>, Order> requests;
    std::map<DataLoader*, bool> busyLoaders;
    // Requests taken by workers and not ended yet, per loader; requestEnded is
    // notified (with mutex) whenever one ends.
    std::map<DataLoader*, int> runningLoaders;
    std::condition_variable_any requestEnded;
    VellimMutex mutex;
    VellimSemaphore workAvailable{0};
    uint32_t idleWorkers = 0;
    VellimSemaphore threadSlots{0};   // start gate: no worker runs before all of them exist
    VellimSemaphore threadsExited{0}; // exit barrier, apart from the gate so that a stop
                                      // right after a start cannot take a gate slot
    std::vector<std::shared_ptr<VellimThread::HandleHolder>> workers; // guarded by mutex
    bool stopping = false;
    bool started = false;
    int runningWorkers = 0; // started by the last start()
    double averageLoadTime = 0.01;
};
