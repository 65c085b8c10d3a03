#include "io/video/FrameReadAhead.h"

#include "core/misc/log.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderScheduler.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

// The shown frames go before every frame read ahead; nearer frames before
// farther ones, so that all cameras reach the next frame together.
constexpr uint32_t kShownPriority = 0x7FFF0000u;
constexpr uint32_t kAheadPriority = 0x7FFE0000u;
// Beyond this step between two shown frames the player jumped (a seek): the
// frames after the new one are read one by one again.
constexpr int32_t kMaxStep = 8;
// Frames asked for ahead of the shown one stay within what the frame cache
// keeps for every camera (the shown frame, the reference shot's and a spare).
constexpr int kMaxDepth = 5;

// Twice as many frames on their way as there are workers: a worker that
// finishes always finds the next frame waiting. And at least a few frames per
// camera: a player that waits for the clock lets the workers run that far
// ahead, which carries it through moments when other work takes the cores.
constexpr int kMinDepth = 4;
int depthFor(size_t loaders) {
    loaders = std::max<size_t>(1, loaders);
    const int d = int((2 * size_t(VideoLoaderScheduler::workerCount()) + loaders - 1) / loaders);
    return std::min(kMaxDepth, std::max(kMinDepth, d));
}

bool decodedImage(const ImageRequest& r) {
    if (r.status != ImageRequest::DONE || !r.result) return false;
    auto image = std::dynamic_pointer_cast<ImageBuffer>(r.result);
    return image && image->getWidth() > 1;
}

} // namespace

FrameReadAhead& FrameReadAhead::instance() {
    // Loaders destroyed at process exit still tell it they go.
    static FrameReadAhead* readAhead = new FrameReadAhead;
    return *readAhead;
}

void FrameReadAhead::start() {
    VideoLoaderScheduler& s = VideoLoaderScheduler::instance();
    if (!s.isStarted()) s.start();
    std::lock_guard<std::mutex> l(lock_);
    running_ = true;
}

void FrameReadAhead::stop() {
    {
        std::lock_guard<std::mutex> l(lock_);
        const bool idle = !running_ && pending_.empty() && ready_.empty() && !owner_;
        running_ = false;
        ended_.notify_all(); // a player waiting for its frame stops waiting
        if (idle) return;
    }
    cancelAndWait(false);
}

void FrameReadAhead::cancel() { cancelAndWait(true); }

bool FrameReadAhead::isRunning() {
    std::lock_guard<std::mutex> l(lock_);
    return running_;
}

size_t FrameReadAhead::pendingCount(const VideoLoader* loader) {
    std::lock_guard<std::mutex> l(lock_);
    if (!loader) return pending_.size();
    size_t n = 0;
    for (const auto& p : pending_) n += p.first.first == loader;
    return n;
}

size_t FrameReadAhead::readyCount() {
    std::lock_guard<std::mutex> l(lock_);
    return ready_.size();
}

int FrameReadAhead::depth() {
    std::lock_guard<std::mutex> l(lock_);
    return depthFor(tracks_.size());
}

void FrameReadAhead::cancelAndWait(bool keepRunning) {
    std::vector<std::shared_ptr<ImageRequest>> old;
    std::shared_ptr<void> owner;
    {
        std::lock_guard<std::mutex> l(lock_);
        ++generation_;
        for (const auto& p : pending_) old.push_back(p.second);
        // Frames decoded ahead and never shown: their memory goes now. The
        // loaders are alive: the owner is still held.
        for (const Key& k : ready_) k.first->dropCachedFrame(k.second, undistort_, level_);
        ready_.clear();
        tracks_.clear();
        if (!keepRunning) running_ = false;
    }
    VideoLoaderScheduler::instance().cancelRequests(old);
    {
        std::unique_lock<std::mutex> l(lock_);
        // What was being decoded ends on its worker; its frame is dropped there
        // (it belongs to an older generation).
        ended_.wait(l, [&] {
            for (const auto& r : old) {
                auto it = pending_.find(Key{static_cast<VideoLoader*>(r->loader), r->frame.frame});
                if (it != pending_.end() && it->second == r) return false;
            }
            return true;
        });
        if (pending_.empty()) owner.swap(owner_);
    }
    // The shot may go here, on this thread, with nothing decoding for it.
    owner.reset();
}

void FrameReadAhead::forget(VideoLoader* loader) {
    std::vector<std::shared_ptr<ImageRequest>> mine;
    {
        std::lock_guard<std::mutex> l(lock_);
        for (const auto& p : pending_)
            if (p.first.first == loader) mine.push_back(p.second);
        for (auto it = ready_.begin(); it != ready_.end();) it = it->first == loader ? ready_.erase(it) : std::next(it);
        tracks_.erase(loader);
        if (mine.empty()) return;
    }
    VideoLoaderScheduler::instance().cancelRequests(mine);
    std::unique_lock<std::mutex> l(lock_);
    ended_.wait(l, [&] {
        for (const auto& p : pending_)
            if (p.first.first == loader) return false;
        return true;
    });
}

void FrameReadAhead::endOf(ImageRequest& r, uint64_t generation) {
    std::lock_guard<std::mutex> l(lock_);
    VideoLoader* loader = static_cast<VideoLoader*>(r.loader);
    const Key k{loader, r.frame.frame};
    auto it = pending_.find(k);
    if (it != pending_.end() && it->second.get() == &r) pending_.erase(it);
    if (decodedImage(r)) {
        auto t = tracks_.find(loader);
        if (generation != generation_ || t == tracks_.end() || r.frame.frame < t->second.shown) {
            // Nobody will show it: asked for before a cancel, or already passed.
            loader->dropCachedFrame(r.frame.frame, r.undistort, r.scale);
        } else if (r.frame.frame != t->second.shown) {
            ready_.insert(k);
        }
    }
    ended_.notify_all();
}

void FrameReadAhead::show(const std::shared_ptr<void>& owner, const std::vector<Shown>& shown, bool undistort,
                          int32_t level, VideoLoader* waitFor) {
    VideoLoaderScheduler& scheduler = VideoLoaderScheduler::instance();
    if (shown.empty() || !scheduler.isStarted()) return;
    bool other = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (!running_) return;
        other = owner_ && (owner_ != owner || undistort_ != undistort || level_ != level);
    }
    // Another shot (or another form): what was asked for goes first.
    if (other) cancelAndWait(true);

    std::vector<std::shared_ptr<ImageRequest>> submit, stale;
    std::vector<std::shared_ptr<ImageRequest>> raise;
    int d = 2;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (!running_) return;
        if (owner_ && (owner_ != owner || undistort_ != undistort || level_ != level))
            return; // a concurrent show of another shot won
        owner_ = owner;
        undistort_ = undistort;
        level_ = level;
        const uint64_t generation = generation_;
        auto ask = [&](VideoLoader* loader, int32_t frame, uint32_t priority) {
            const Key k{loader, frame};
            auto p = pending_.find(k);
            if (p != pending_.end()) {
                if (p->second->priority < priority) raise.push_back(p->second);
                return;
            }
            if (loader->isFrameCached(frame, undistort, level)) return;
            auto r = std::make_shared<ImageRequest>();
            r->loader = loader;
            r->frame.camera = loader->getCameraNumber();
            r->frame.frame = frame;
            r->priority = priority;
            r->undistort = undistort;
            r->scale = level;
            r->intoCache = true;
            r->onEnd = [this, generation](ImageRequest& q) { endOf(q, generation); };
            pending_[k] = r;
            submit.push_back(r);
        };
        for (const Shown& s : shown) {
            if (!s.loader || s.frame < 0 || s.frame >= s.loader->getFrameCount()) continue;
            Track& t = tracks_[s.loader];
            if (s.frame != t.shown) {
                const int64_t step = int64_t(s.frame) - int64_t(t.shown);
                const bool forward = t.shown != INT32_MIN && step > 0 && step <= kMaxStep;
                // A step is followed once seen twice in a row: a player at a
                // higher speed skips evenly, while one the clock runs ahead of
                // skips unevenly and shows one of the next frames whichever it is.
                t.step = forward && step == t.seen ? int32_t(step) : 1;
                t.seen = forward ? int32_t(step) : 0;
                t.shown = s.frame;
            }
            ready_.erase(Key{s.loader, s.frame});
            ask(s.loader, s.frame, kShownPriority);
        }
        d = depthFor(tracks_.size());
        for (int k = 1; k <= d; ++k)
            for (const Shown& s : shown) {
                auto t = tracks_.find(s.loader);
                if (t == tracks_.end()) continue;
                const int64_t f = int64_t(t->second.shown) + int64_t(k) * t->second.step;
                if (f < s.loader->getFrameCount()) ask(s.loader, int32_t(f), kAheadPriority - uint32_t(k));
            }
        // What lies behind the shown frames, or off the frames now expected, is
        // not needed any more.
        for (const auto& p : pending_) {
            auto t = tracks_.find(p.first.first);
            if (t == tracks_.end()) continue;
            const int64_t ahead = int64_t(p.first.second) - t->second.shown;
            const bool expected = ahead == 0 || (ahead > 0 && ahead % t->second.step == 0 && ahead / t->second.step <= d);
            if (!expected) stale.push_back(p.second);
        }
        for (auto it = ready_.begin(); it != ready_.end();) {
            auto t = tracks_.find(it->first);
            if (t != tracks_.end() && it->second < t->second.shown) {
                it->first->dropCachedFrame(it->second, undistort, level);
                it = ready_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!stale.empty()) scheduler.cancelRequests(stale);
    for (const auto& r : raise) scheduler.setPriority(r, kShownPriority);
    for (const auto& r : submit) scheduler.submit(r);

    if (!waitFor) return;
    std::unique_lock<std::mutex> l(lock_);
    auto t = tracks_.find(waitFor);
    if (t == tracks_.end()) return;
    const Key k{waitFor, t->second.shown};
    auto settled = [&] { return !running_ || pending_.find(k) == pending_.end(); };
    while (!settled()) {
        // Woken by the request's end; the scheduler stopped by someone else
        // would leave the request queued for good, hence the look now and then.
        if (ended_.wait_for(l, std::chrono::milliseconds(200), settled)) break;
        l.unlock();
        const bool started = scheduler.isStarted();
        l.lock();
        if (!started) break;
    }
}
