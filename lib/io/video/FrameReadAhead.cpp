#include "io/video/FrameReadAhead.h"

#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderScheduler.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace {

// Requests are served earliest deadline first across the cameras: a frame is
// due as many shown frames from now as it lies ahead of its camera's shown
// frame, and the shown frames are due now. Deadlines count shown frames since
// reading ahead started; the priority falls as the deadline grows, so every
// camera's next frame goes before any camera's frame after it, whichever
// camera or whenever it was asked for. Two billion shown frames (a year at
// 60 frames/s without stopping) exhaust the range; later deadlines share its
// end and are served by camera and frame.
constexpr uint32_t kTopPriority = 0xFFFFFFF0u;
constexpr uint64_t kDeadlineRange = 0x7FFFFFFFu;
uint32_t priorityFor(uint64_t deadline) { return kTopPriority - uint32_t(std::min(deadline, kDeadlineRange)); }
// Beyond this step between two shown frames the player jumped (a seek): the
// frames after the new one are read one by one again.
constexpr int32_t kMaxStep = 8;
// Frames asked for ahead of the shown one, at most; fewer when the frame
// cache's room beside the shown images holds fewer (cacheRoomPerLoader).
constexpr int kMaxDepth = 5;

// Twice as many frames on their way as there are workers: a worker that
// finishes always finds the next frame waiting. And at least a few frames per
// camera: a player that waits for the clock lets the workers run that far
// ahead, which carries it through moments when other work takes the cores.
constexpr int kMinDepth = 4;

// Following a clock: paints read ahead at most (the cache's room decides
// first), and the weight of the newest paint interval in the measured period.
constexpr int kMaxPaintsAhead = 4;
// Paints this many frame periods apart or more skip frames.
constexpr double kSkippingPeriod = 1.5;
constexpr double kPeriodWeight = 0.3;
// A decode's time before one was measured.
constexpr double kFirstServiceSeconds = 0.01;
// Requests of one paint followed, at most (one per camera it paints).
constexpr size_t kMaxRequests = 64;
// A decode begun at a paint's first request counts as done in time for a later
// camera of the paint when that camera's turn comes this many decode times on.
constexpr double kInTimeMargin = 1.5;
// A paint's wait for its images, seconds, from which the frames it asked for
// ahead are estimated again (its next reading comes that much later).
constexpr double kWaitMovingTargets = 0.002;

// While playing, the frames asked for ahead and not shown (queued, decoding,
// decoded and waiting, or decoded and passed) stay within this share of the
// frames shown since play began, plus a few per shown camera.
constexpr double kAheadShare = 0.1;
// Paints further apart than this (seconds) are a pause (a dialog), not a pace.
constexpr double kLongestPaint = 4.0;
// A frame of the clock's next reading is asked for ahead while the readings'
// errors make it at least this likely the frame read; those errors are
// trusted once measured over this many paints, and below this spread
// (frames) a reading counts as exact.
constexpr double kLikelyRead = 0.5;
constexpr int kTrustedErrors = 3;
constexpr double kExactSpread = 0.01;

// How likely a reading estimated at `position` (frames) gives frame f, when
// the readings lie off their estimates by `spread` frames on average, either
// way (a two-sided exponential spread of that mean).
double likelyRead(double position, int64_t f, double spread) {
    const double below = position - double(f), above = double(f) + 1 - position;
    if (below < 0 || above <= 0) return 0;
    return 1 - 0.5 * std::exp(-below / spread) - 0.5 * std::exp(-above / spread);
}

// Bytes of one image of the loader at a level, as the frame cache counts them.
int64_t imageBytes(VideoLoader& loader, int32_t level) {
    int64_t w = loader.getWidth(), h = loader.getHeight();
    if (level > 0) {
        const int s = std::min(level, 30);
        w = (w + (int64_t(1) << s) - 1) >> s;
        h = (h + (int64_t(1) << s) - 1) >> s;
    } else if (level < 0) {
        w <<= std::min(-level, 8);
        h <<= std::min(-level, 8);
    }
    return w * h * 3;
}

// While stopped, the frames after the one on screen are read ahead too, so that
// pressing play finds the first ones cached: without them every camera's first
// frames are due at once when the clock starts, and frame 1 arrives more than a
// period late. Two frames cover the first two periods, while the workers build
// playback's own lead behind them; more would cost every seek and step
// decodes the user may never play (and the cache room of the frames shown).
// They go after everything else asked of the scheduler: the lowest playback
// deadline lies far above them.
constexpr int kStoppedLead = 2;
constexpr uint32_t kStoppedLeadPriority = 0x100u;
static_assert(kStoppedLeadPriority < kTopPriority - kDeadlineRange, "the lead while stopped goes after playback");
static_assert(kStoppedLead <= kMaxDepth, "the lead while stopped is no longer than playback's");

// Frames at stake per shown camera, beside the share of the frames shown
// (kAheadShare). A player that follows a clock: the
// lead read before its pace is known (its first paint), and as much again;
// more would be the first thing a player that skips frames loses, and one
// that keeps up earns the rest of its lead from the share within a second. A
// player that steps through the frames in turn: a full lead, and as much
// again for its uneven first steps.
constexpr int kAheadFewByClock = 2 * kStoppedLead;
constexpr int kAheadFewInTurn = 2 * kMaxDepth;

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
    Painted painted;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (running_) return;
        running_ = true;
        // What the player repays counts afresh with each play.
        shownImages_ = 0;
        aheadLost_ = 0;
        waitedWhilePlaying_ = 0;
        waitedUnasked_ = 0;
        painted = painted_;
    }
    // Playback starts on the frames on screen: the frames after them are asked
    // for now, not only once the first frame after them is painted (which would
    // then wait for its own decode while the clock runs). What was read ahead
    // while stopped is kept; what is still queued moves up to its deadline.
    std::shared_ptr<void> owner = painted.owner.lock();
    if (owner && !painted.shown.empty()) show(owner, painted.shown, painted.undistort, painted.level);
}

void FrameReadAhead::stop() {
    {
        std::lock_guard<std::mutex> l(lock_);
        // The player's clock goes with it.
        clocked_ = false;
        clock_ = Clock{};
        resetClockLocked();
        // Not playing: what is read ahead belongs to the frame on screen (the
        // player stops before it starts, too) and stays.
        if (!running_) return;
        running_ = false;
        ended_.notify_all(); // a player waiting for its frame stops waiting
    }
    cancelAndWait(false);
}

void FrameReadAhead::close(const void* owner) {
    bool mine = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        mine = owner && owner_.get() == owner;
        std::shared_ptr<void> painted = painted_.owner.lock();
        if (owner && painted.get() == owner) painted_ = Painted{};
    }
    if (mine) cancelAndWait(true);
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

int FrameReadAhead::stoppedLead() { return kStoppedLead; }

int FrameReadAhead::depth() {
    std::lock_guard<std::mutex> l(lock_);
    return std::min(depthFor(tracks_.size()), roomLocked());
}

int FrameReadAhead::paintsAhead() {
    std::lock_guard<std::mutex> l(lock_);
    return paintsAhead_;
}

double FrameReadAhead::paintPeriod() {
    std::lock_guard<std::mutex> l(lock_);
    return period_;
}

uint64_t FrameReadAhead::shownWhilePlaying() {
    std::lock_guard<std::mutex> l(lock_);
    return shownImages_;
}

uint64_t FrameReadAhead::decodedInVain() {
    std::lock_guard<std::mutex> l(lock_);
    return aheadLost_;
}

double FrameReadAhead::waitedWhilePlaying() {
    std::lock_guard<std::mutex> l(lock_);
    return waitedWhilePlaying_;
}

double FrameReadAhead::waitedUnaskedWhilePlaying() {
    std::lock_guard<std::mutex> l(lock_);
    return waitedUnasked_;
}

int FrameReadAhead::cacheRoomPerLoader(const std::vector<VideoLoader*>& loaders, int32_t level) {
    std::set<VideoLoader*> distinct;
    int64_t bytes = 0;
    for (VideoLoader* l : loaders) {
        if (!l || !distinct.insert(l).second) continue;
        bytes = std::max(bytes, imageBytes(*l, level));
    }
    if (distinct.empty()) return 0;
    int64_t images = frameCacheMaxEntries();
    // The cache keeps n images of b bytes while n * b stays below its limit.
    if (bytes > 0) images = std::min<int64_t>(images, (frameCacheMaxBytes() - 1) / bytes);
    const int64_t shown = int64_t(distinct.size());
    return int(std::max<int64_t>(0, (images - shown) / shown));
}

int FrameReadAhead::roomLocked() const {
    std::vector<VideoLoader*> loaders;
    for (const auto& t : tracks_) loaders.push_back(t.first);
    return cacheRoomPerLoader(loaders, level_);
}

void FrameReadAhead::follow(Clock clock) {
    std::lock_guard<std::mutex> l(lock_);
    clocked_ = bool(clock.seconds) && bool(clock.position);
    clock_ = std::move(clock);
    resetClockLocked();
    // What a decode takes is measured afresh for each playback.
    serviceSeconds_ = kFirstServiceSeconds;
}

void FrameReadAhead::resetClockLocked() {
    clockShown_ = INT32_MIN;
    clockPickedAt_ = 0;
    waitedThisPaint_ = waitedAtTargets_ = 0;
    period_ = readingPeriod_ = 0;
    requests_.clear();
    lastPaintRequests_ = 0;
    lastPaintOrder_.clear();
    leads_.clear();
    clockAsked_ = clockDeferred_ = clockRegime_ = false;
    clockTargets_.clear();
    nextReadingError_ = -1;
}

std::vector<int32_t> FrameReadAhead::clockFrames(int32_t shotFrame) {
    std::lock_guard<std::mutex> l(lock_);
    clockDeferred_ = clockRegime_ = false;
    if (!running_ || !clocked_) return {};
    // The clock's functions only read the player's atomics: called with the
    // lock held, they cannot outlive the player, which stops reading ahead
    // (and lets go of them) before it goes.
    const double now = clock_.seconds();
    if (shotFrame != clockShown_) beginClockPaintLocked(shotFrame, now);
    if (requests_.size() >= kMaxRequests) {
        clockRegime_ = clockAsked_;
        return clockTargets_;
    }
    requests_.push_back(Request{nullptr, now, waitedThisPaint_, {-1, -1, -1}});
    const size_t k = requests_.size() - 1;
    const double next = nextReadingLocked(k);
    if (clockAsked_) {
        // The paint waited for images since: the next reading comes that much
        // later.
        if (waitedThisPaint_ != waitedAtTargets_) clockTargetsLocked(next);
        clockRegime_ = true;
        return clockTargets_;
    }
    const double framesPerSecond = clock_.position(now + 1.0) - clock_.position(now);
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return {};
    // A player that shows the frames in turn (its paints keep up with the
    // clock), or whose pace is not known yet, shows the next frames: reading
    // ahead follows its steps. Only one the clock runs ahead of skips frames.
    if (!(period_ * framesPerSecond >= kSkippingPeriod) || next < 0) return {};
    // The later a paint's request, the nearer the next reading and the
    // better it is known: the frames of the next paint are asked for at the
    // last request that still leaves the decodes time to end before it. What
    // is begun earlier is mostly decoded in vain when the paint takes longer
    // or shorter than the last ones (a decode cannot be called back).
    bool due = lastPaintRequests_ == 0 || k + 1 >= lastPaintRequests_ || k + 1 >= leads_.size();
    if (!due) {
        const double untilNextRequest =
            leads_[k].seconds >= 0 && leads_[k + 1].seconds >= 0 ? leads_[k].seconds - leads_[k + 1].seconds : 0;
        const size_t loaders = std::max<size_t>(1, lastPaintRequests_);
        const size_t workers = size_t(std::max(1, VideoLoaderScheduler::workerCount()));
        const double decodes = serviceSeconds_ * double((loaders + workers - 1) / workers);
        due = next - now - std::max(0.0, untilNextRequest) < decodes;
    }
    clockRegime_ = true;
    if (!due) {
        clockDeferred_ = true;
        return {};
    }
    clockAsked_ = true;
    clockTargetsLocked(next);
    return clockTargets_;
}

void FrameReadAhead::beginClockPaintLocked(int32_t shotFrame, double now) {
    double reading = now;
    if (clock_.picked) {
        const double p = clock_.picked();
        const double position = std::isfinite(p) ? clock_.position(p) : NAN;
        if (p <= now && p > now - 1.0 && std::isfinite(position) && int64_t(std::trunc(position)) == shotFrame)
            reading = p;
    }
    if (clockShown_ != INT32_MIN) {
        // The period of readings whose paints had their images: what the last
        // one took beside its waits for images. Paints a second apart and
        // more are a pace too, on a loaded machine; a longer pause (a
        // dialog) says nothing of the paints to come.
        const double gap = reading - clockPickedAt_;
        if (gap > 0 && gap < kLongestPaint) {
            const double busy = std::max(0.0, gap - waitedThisPaint_);
            auto mean = [](double& m, double sample) {
                m = m > 0 ? (1 - kPeriodWeight) * m + kPeriodWeight * sample : sample;
            };
            mean(period_, busy);
            mean(readingPeriod_, gap);
            if (leads_.size() < requests_.size()) leads_.resize(requests_.size());
            for (size_t k = 0; k < requests_.size(); ++k) {
                const Request& r = requests_[k];
                Lead& lead = leads_[k];
                for (int e = 0; e < ESTIMATES; ++e) {
                    if (r.estimate[e] < 0) continue;
                    // An error of 0 is a measurement too: the first one
                    // starts the mean, whatever it is.
                    const double err = std::fabs(reading - r.estimate[e]);
                    lead.error[e] = lead.errors[e] > 0 ? (1 - kPeriodWeight) * lead.error[e] + kPeriodWeight * err : err;
                    if (lead.errors[e] < kTrustedErrors) ++lead.errors[e];
                }
                mean(lead.seconds, std::max(0.0, reading - r.at - (waitedThisPaint_ - r.waited)));
                mean(lead.offset, std::max(0.0, r.at - clockPickedAt_ - r.waited));
            }
        }
    }
    lastPaintRequests_ = requests_.size();
    lastPaintOrder_.clear();
    for (const Request& r : requests_) lastPaintOrder_.push_back(r.loader);
    requests_.clear();
    clockShown_ = shotFrame;
    clockPickedAt_ = reading;
    waitedThisPaint_ = waitedAtTargets_ = 0;
    clockAsked_ = false;
    clockTargets_.clear();
}

std::vector<int32_t> FrameReadAhead::clockFramesAfterWait(int32_t shotFrame) {
    std::lock_guard<std::mutex> l(lock_);
    if (!running_ || !clocked_ || shotFrame != clockShown_ || !clockAsked_ || requests_.empty()) return {};
    if (waitedThisPaint_ - waitedAtTargets_ < kWaitMovingTargets) return {};
    const std::vector<int32_t> before = clockTargets_;
    clockTargetsLocked(nextReadingLocked(requests_.size() - 1));
    if (clockTargets_ == before) return {};
    return clockTargets_;
}

std::set<VideoLoader*> FrameReadAhead::decodedInTimeLocked() const {
    // A paint asks for all its shown images at its first request, and paints
    // its cameras one after the other. A camera whose turn comes later than
    // the decodes begun then take (those ahead of it on the workers too) needs
    // nothing read ahead: its frame, read off the clock by then, is decoded
    // exactly, where a frame read ahead is a guess that misses now and then.
    std::set<VideoLoader*> inTime, early;
    if (lastPaintOrder_.size() < 2 || leads_.empty() || leads_[0].offset < 0) return inTime;
    const size_t workers = size_t(std::max(1, VideoLoaderScheduler::workerCount()));
    size_t later = 0;
    for (size_t r = 0; r < lastPaintOrder_.size() && r < leads_.size(); ++r) {
        VideoLoader* loader = lastPaintOrder_[r];
        if (!loader || inTime.count(loader) || early.count(loader)) continue;
        const double ready = leads_[0].offset + kInTimeMargin * serviceSeconds_ * double(1 + later / workers);
        if (r > 0 && leads_[r].offset >= ready) {
            inTime.insert(loader);
            ++later;
        } else {
            early.insert(loader);
        }
    }
    return inTime;
}

double FrameReadAhead::nextReadingLocked(size_t k) {
    // A paint that takes longer than the timer's interval gives the first; a
    // timer that reads the clock at its own pace, the second; the third
    // follows how the paint's own requests lay before the readings.
    Request& r = requests_[k];
    if (period_ > 0) r.estimate[BY_BUSY_PERIOD] = clockPickedAt_ + waitedThisPaint_ + period_;
    if (readingPeriod_ > 0) r.estimate[BY_PERIOD] = clockPickedAt_ + readingPeriod_;
    if (k < leads_.size() && leads_[k].seconds >= 0)
        r.estimate[BY_REQUEST] = r.at + (waitedThisPaint_ - r.waited) + leads_[k].seconds;
    // The one that erred least so far, at this rank; before any error is
    // known, the first one there is.
    int best = -1;
    for (int e = 0; e < ESTIMATES; ++e) {
        if (r.estimate[e] < 0) continue;
        if (best < 0) {
            best = e;
            continue;
        }
        const double err = k < leads_.size() ? leads_[k].error[e] : -1;
        const double bestErr = k < leads_.size() ? leads_[k].error[best] : -1;
        if (err >= 0 && (bestErr < 0 || err < bestErr)) best = e;
    }
    nextReadingError_ = best >= 0 && k < leads_.size() && leads_[k].errors[best] >= kTrustedErrors
                            ? leads_[k].error[best]
                            : -1;
    return best < 0 ? -1 : r.estimate[best];
}

void FrameReadAhead::clockTargetsLocked(double nextReading) {
    clockTargets_.clear();
    waitedAtTargets_ = waitedThisPaint_;
    if (nextReading < 0) return;
    const double framesPerSecond = clock_.position(nextReading + 1.0) - clock_.position(nextReading);
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return;
    // Never less than a frame apart: a paint shows at most every frame.
    const double period = std::max(period_, 1.0 / framesPerSecond);
    // How far the readings lay off their estimates, in frames: a frame read
    // ahead that the reading misses is decoded in vain, and the paint decodes
    // the one it read after all.
    const double spread = nextReadingError_ > 0 ? nextReadingError_ * framesPerSecond : 0;
    int64_t previous = clockShown_;
    for (int k = 0; k < kMaxPaintsAhead; ++k) {
        const double position = clock_.position(nextReading + k * period);
        int64_t f = std::isfinite(position) ? int64_t(std::floor(position)) : previous + 1;
        f = std::max(f, previous + 1);
        if (f > INT32_MAX) break;
        // The later paints' errors add up: once one paint's frame is more
        // likely missed than read, those after it are too.
        if (spread >= kExactSpread && likelyRead(position, f, spread * double(k + 1)) < kLikelyRead) break;
        clockTargets_.push_back(int32_t(f));
        previous = f;
    }
}


void FrameReadAhead::cancelAndWait(bool keepRunning) {
    std::vector<std::shared_ptr<ImageRequest>> old;
    std::shared_ptr<void> owner;
    {
        std::lock_guard<std::mutex> l(lock_);
        ++generation_;
        for (const auto& p : pending_) old.push_back(p.second.request);
        // Frames decoded ahead and never shown: their memory goes now. The
        // loaders are alive: the owner is still held.
        for (const Key& k : ready_) k.first->dropCachedFrame(k.second, undistort_, level_);
        ready_.clear();
        aheadLost_ += aheadReady_.size();
        aheadReady_.clear();
        tracks_.clear();
        leadDue_ = false;
        tick_ = 0; // nothing is pending any more: deadlines count afresh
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
                if (it != pending_.end() && it->second.request == r) return false;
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
            if (p.first.first == loader) mine.push_back(p.second.request);
        for (auto it = ready_.begin(); it != ready_.end();) it = it->first == loader ? ready_.erase(it) : std::next(it);
        // Its frames leave the accounts now: another loader may come at its address.
        for (auto it = aheadReady_.begin(); it != aheadReady_.end();) {
            if (it->first == loader) {
                ++aheadLost_;
                it = aheadReady_.erase(it);
            } else {
                ++it;
            }
        }
        tracks_.erase(loader);
        auto& p = painted_.shown;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const Shown& s) { return s.loader == loader; }), p.end());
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
    bool ahead = false;
    if (it != pending_.end() && it->second.request.get() == &r) {
        ahead = it->second.ahead;
        if (ahead) --aheadPending_;
        pending_.erase(it);
    }
    if (r.status != ImageRequest::CANCELLED && r.serviceSeconds > 0)
        serviceSeconds_ = 0.8 * serviceSeconds_ + 0.2 * r.serviceSeconds;
    if (decodedImage(r)) {
        auto t = tracks_.find(loader);
        if (generation != generation_ || t == tracks_.end() || !expectedLocked(k)) {
            // Nobody will show it: asked for before a cancel, passed, or off
            // the frames now expected (a seek back).
            loader->dropCachedFrame(r.frame.frame, r.undistort, r.scale);
            if (ahead) ++aheadLost_;
        } else if (r.frame.frame != t->second.shown) {
            ready_.insert(k);
            if (ahead) aheadReady_.insert(k);
        }
    }
    // A cancelled request (the scheduler stopping) leaves the lead alone.
    if (leadDue_ && !running_ && generation == generation_ && r.status != ImageRequest::CANCELLED &&
        !shownPendingLocked()) {
        leadDue_ = false;
        std::vector<std::shared_ptr<ImageRequest>> submit;
        Reschedule raise; // none: nothing of it is pending
        askLeadLocked(submit, raise);
        // Queued before the lock goes: the next paint, which cancels what it
        // no longer needs, finds them in the queue. (The scheduler runs end
        // handlers without its own lock: the order of the locks is this one
        // first.)
        for (const auto& q : submit) VideoLoaderScheduler::instance().submit(q);
    }
    ended_.notify_all();
}

bool FrameReadAhead::shownPendingLocked() const {
    for (const auto& t : tracks_)
        if (pending_.count(Key{t.first, t.second.shown})) return true;
    return false;
}

void FrameReadAhead::askLeadLocked(std::vector<std::shared_ptr<ImageRequest>>& submit, Reschedule& raise) {
    const int lead = std::min(kStoppedLead, roomLocked());
    for (int k = 1; k <= lead; ++k)
        for (const auto& t : tracks_) {
            const int64_t f = int64_t(t.second.shown) + k;
            if (t.second.shown >= 0 && f < t.first->getFrameCount())
                askLocked(t.first, int32_t(f), kStoppedLeadPriority - uint32_t(k), submit, raise);
        }
}

void FrameReadAhead::askLocked(VideoLoader* loader, int32_t frame, uint32_t priority,
                               std::vector<std::shared_ptr<ImageRequest>>& submit, Reschedule& raise) {
    const Key k{loader, frame};
    auto p = pending_.find(k);
    if (p != pending_.end()) {
        // Asked for earlier, it is due sooner now: it moves up to its new
        // deadline, not past the frames due before it.
        if (p->second.priority < priority) {
            p->second.priority = priority;
            raise.push_back(Schedule{p->second.request, priority});
        }
        return;
    }
    if (loader->isFrameCached(frame, undistort_, level_)) return;
    auto r = std::make_shared<ImageRequest>();
    r->loader = loader;
    r->frame.camera = loader->getCameraNumber();
    r->frame.frame = frame;
    r->priority = priority;
    r->undistort = undistort_;
    r->scale = level_;
    r->intoCache = true;
    const uint64_t generation = generation_;
    r->onEnd = [this, generation](ImageRequest& q) { endOf(q, generation); };
    pending_[k] = Pending{r, priority, false, tick_};
    submit.push_back(r);
}

bool FrameReadAhead::askAheadLocked(VideoLoader* loader, int32_t frame, uint32_t priority,
                                    std::vector<std::shared_ptr<ImageRequest>>& submit, Reschedule& raise) {
    const Key k{loader, frame};
    if (pending_.count(k) || loader->isFrameCached(frame, undistort_, level_)) {
        askLocked(loader, frame, priority, submit, raise);
        return true;
    }
    const int few = clocked_ ? kAheadFewByClock : kAheadFewInTurn;
    const double repaid = kAheadShare * double(shownImages_) + double(few) * double(paintedCameras_);
    if (double(aheadPending_ + aheadReady_.size() + aheadLost_ + 1) > repaid) return false;
    askLocked(loader, frame, priority, submit, raise);
    auto p = pending_.find(k);
    if (p != pending_.end()) {
        p->second.ahead = true;
        ++aheadPending_;
    }
    return true;
}

void FrameReadAhead::repaidLocked(const Key& k) {
    aheadReady_.erase(k);
    auto p = pending_.find(k);
    if (p != pending_.end() && p->second.ahead) {
        p->second.ahead = false;
        --aheadPending_;
    }
}

void FrameReadAhead::settleAheadLocked() {
    for (auto it = aheadReady_.begin(); it != aheadReady_.end();) {
        auto t = tracks_.find(it->first);
        if (t == tracks_.end() || it->second < t->second.shown) {
            ++aheadLost_;
            it = aheadReady_.erase(it);
        } else {
            ++it;
        }
    }
}

bool FrameReadAhead::expectedLocked(const Key& k) const {
    auto t = tracks_.find(k.first);
    if (t == tracks_.end()) return false;
    const int64_t ahead = int64_t(k.second) - t->second.shown;
    if (ahead == 0) return true;
    if (t->second.byClock)
        return std::find(t->second.targets.begin(), t->second.targets.end(), k.second) != t->second.targets.end();
    return ahead > 0 && ahead % t->second.step == 0 && ahead / t->second.step <= depth_;
}

void FrameReadAhead::keepReadyFrames(bool undistort, int32_t level) {
    // Frames decoded ahead stay more recent in the frame cache than the frames
    // shown since they were decoded, the nearest most recent of all. Otherwise
    // a lead of d frames and the d frames shown while it was built would have
    // to fit each camera's room in the cache, and the frames due soonest,
    // decoded first, would be the first pushed out. What the player has passed
    // is dropped; a frame that left the cache anyway is asked for again.
    std::vector<Key> keep;
    for (auto it = ready_.begin(); it != ready_.end();) {
        auto t = tracks_.find(it->first);
        if (t != tracks_.end() && it->second < t->second.shown) {
            it->first->dropCachedFrame(it->second, undistort, level);
            it = ready_.erase(it);
        } else {
            keep.push_back(*it);
            ++it;
        }
    }
    std::sort(keep.begin(), keep.end(), [](const Key& a, const Key& b) { return a.second > b.second; });
    for (const Key& k : keep)
        if (!k.first->refreshCachedFrame(k.second, undistort, level)) ready_.erase(k);
}

void FrameReadAhead::show(const std::shared_ptr<void>& owner, const std::vector<Shown>& shown, bool undistort,
                          int32_t level, VideoLoader* waitFor, const std::vector<std::vector<Shown>>& ahead) {
    VideoLoaderScheduler& scheduler = VideoLoaderScheduler::instance();
    bool other = false, playing = false;
    double waitFrom = -1; // on the clock followed: when this paint began to wait for its image
    {
        std::lock_guard<std::mutex> l(lock_);
        if (waitFor && running_ && clocked_) {
            waitFrom = clock_.seconds();
            if (!requests_.empty() && !requests_.back().loader) requests_.back().loader = waitFor;
        }
        // Kept while stopped too: start() reads ahead from what is on screen.
        painted_.owner = owner;
        painted_.shown = shown;
        painted_.undistort = undistort;
        painted_.level = level;
        if (shown.empty() || !owner) return;
        playing = running_;
    }
    if (!scheduler.isStarted()) {
        // While playing, whoever stopped the scheduler meant it (start() starts
        // it). While stopped it is started for the lead, as play would.
        if (playing) return;
        scheduler.start();
    }
    {
        std::lock_guard<std::mutex> l(lock_);
        if (running_ != playing) return; // play pressed or stopped meanwhile: that call reads ahead
        other = owner_ && (owner_ != owner || undistort_ != undistort || level_ != level);
    }
    // Another shot (or another form): what was asked for goes first.
    if (other) cancelAndWait(true);

    std::vector<std::shared_ptr<ImageRequest>> submit, stale;
    Reschedule raise;
    int d = 2;
    bool waitUnasked = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (running_ != playing) return;
        if (owner_ && (owner_ != owner || undistort_ != undistort || level_ != level))
            return; // a concurrent show of another shot won
        owner_ = owner;
        undistort_ = undistort;
        level_ = level;
        auto ask = [&](VideoLoader* loader, int32_t frame, uint32_t priority) {
            askLocked(loader, frame, priority, submit, raise);
        };
        bool moved = false;
        for (const Shown& s : shown) {
            if (!s.loader || s.frame < 0 || s.frame >= s.loader->getFrameCount()) continue;
            Track& t = tracks_[s.loader];
            if (s.frame != t.shown) {
                moved = moved || t.shown != INT32_MIN;
                const int64_t step = int64_t(s.frame) - int64_t(t.shown);
                const bool forward = t.shown != INT32_MIN && step > 0 && step <= kMaxStep;
                // A step is followed once seen twice in a row: a player at a
                // higher speed skips evenly, while one the clock runs ahead of
                // skips unevenly and shows one of the next frames whichever it is.
                // While stopped, steps and seeks say nothing of how play will
                // advance: the lead is the next frames.
                t.step = playing && forward && step == t.seen ? int32_t(step) : 1;
                t.seen = playing && forward ? int32_t(step) : 0;
                t.shown = s.frame;
                if (playing) ++shownImages_;
            }
        }
        // The cameras of this paint: those read ahead for (a camera shown
        // before and not now gets nothing read ahead).
        paintedCameras_ = 0;
        for (const Shown& s : shown)
            if (s.loader && s.frame >= 0 && s.frame < s.loader->getFrameCount()) ++paintedCameras_;
        // The next frame on screen: every deadline is one shown frame nearer.
        if (moved) {
            ++tick_;
            keepReadyFrames(undistort, level);
        }
        for (const Shown& s : shown) {
            if (!s.loader || s.frame < 0 || s.frame >= s.loader->getFrameCount()) continue;
            ready_.erase(Key{s.loader, s.frame});
            repaidLocked(Key{s.loader, s.frame});
            ask(s.loader, s.frame, priorityFor(tick_));
        }
        settleAheadLocked();
        const int room = roomLocked();
        d = playing ? std::min(depthFor(tracks_.size()), room) : std::min(kStoppedLead, room);
        // Following a clock, before a second paint has shown the player's
        // pace: it may keep up, or skip many frames at every paint. The lead
        // read while stopped (cached when play was pressed) carries it that
        // far; a full lead would mostly be decoded in vain by a player that
        // skips.
        if (playing && clocked_ && !(period_ > 0)) d = std::min(d, kStoppedLead);
        leadDue_ = false;
        paintsAhead_ = 0;
        if (playing && (!ahead.empty() || clockRegime_)) {
            // Where the clock will be at the next paints: those frames only,
            // and no more paints than the cache holds beside the shown frames.
            // The next paint's frames, and the later paints' only as far as a
            // decode takes longer than a paint: the further a paint lies
            // ahead, the less its frames are those it will show (the paints'
            // times vary), and the frames read for it are mostly decoded in
            // vain. With a decode shorter than a paint, what is begun for the
            // next paint has ended when it comes: its shown frames, when the
            // clock went elsewhere, find every worker free.
            const int needed = period_ > 0 ? 1 + int(std::min(serviceSeconds_ / period_, double(kMaxPaintsAhead))) : 1;
            const int paints = std::min({int(ahead.size()), room, needed});
            paintsAhead_ = paints;
            for (const Shown& s : shown) {
                auto t = tracks_.find(s.loader);
                if (t == tracks_.end()) continue;
                t->second.byClock = true;
                auto& targets = t->second.targets;
                if (!ahead.empty()) {
                    targets.clear();
                } else {
                    // Asked for by a later request of this paint: until then
                    // what lies ahead stays, what the clock passed goes.
                    const int32_t at = t->second.shown;
                    targets.erase(std::remove_if(targets.begin(), targets.end(), [at](int32_t f) { return f <= at; }),
                                  targets.end());
                }
            }
            const std::set<VideoLoader*> inTime = decodedInTimeLocked();
            for (int k = 0; k < paints; ++k) {
                for (const Shown& s : ahead[size_t(k)]) {
                    if (k == 0 && inTime.count(s.loader)) continue;
                    auto t = tracks_.find(s.loader);
                    if (t == tracks_.end() || s.frame <= t->second.shown || s.frame >= s.loader->getFrameCount())
                        continue;
                    auto& targets = t->second.targets;
                    if (std::find(targets.begin(), targets.end(), s.frame) != targets.end()) continue;
                    if (askAheadLocked(s.loader, s.frame, priorityFor(tick_ + uint64_t(k) + 1), submit, raise))
                        targets.push_back(s.frame);
                }
            }
        } else if (playing) {
            for (const Shown& s : shown) {
                auto t = tracks_.find(s.loader);
                if (t != tracks_.end()) t->second.byClock = false;
            }
            for (int k = 1; k <= d; ++k)
                for (const Shown& s : shown) {
                    auto t = tracks_.find(s.loader);
                    if (t == tracks_.end()) continue;
                    const int64_t f = int64_t(t->second.shown) + int64_t(k) * t->second.step;
                    if (f < s.loader->getFrameCount())
                        askAheadLocked(s.loader, int32_t(f), priorityFor(tick_ + uint64_t(k)), submit, raise);
                }
        } else if (shownPendingLocked()) {
            // While stopped, the lead waits until the paint's frames are all
            // decoded: until then it would only take cores from them.
            leadDue_ = true;
        } else {
            askLeadLocked(submit, raise);
        }
        // What lies behind the shown frames, or off the frames now expected, is
        // not needed any more: queued, it is cancelled; decoded, it is freed
        // (after a seek back, the frames read ahead of the old place too).
        depth_ = d;
        for (const auto& p : pending_)
            if (!expectedLocked(p.first)) stale.push_back(p.second.request);
        for (auto it = ready_.begin(); it != ready_.end();) {
            if (tracks_.count(it->first) && !expectedLocked(*it)) {
                it->first->dropCachedFrame(it->second, undistort, level);
                it = ready_.erase(it);
            } else {
                ++it;
            }
        }
        // Whether the image this paint will wait for was first asked for by
        // it, told now, before its request can end.
        if (waitFor)
            if (auto t = tracks_.find(waitFor); t != tracks_.end())
                if (auto p = pending_.find(Key{waitFor, t->second.shown}); p != pending_.end())
                    waitUnasked = p->second.askedAt == tick_;
    }
    if (!stale.empty()) scheduler.cancelRequests(stale);
    for (const auto& r : raise) scheduler.setPriority(r.request, r.priority);
    for (const auto& r : submit) scheduler.submit(r);

    if (!waitFor) return;
    std::unique_lock<std::mutex> l(lock_);
    struct Waited {
        FrameReadAhead& self;
        double from;
        bool unasked = false; // asked for first by this paint, not read ahead
        ~Waited() {
            // (lock_ held.) The paint's time spent waiting for its images.
            if (self.running_ && self.clocked_ && from >= 0) {
                const double waited = std::max(0.0, self.clock_.seconds() - from);
                self.waitedThisPaint_ += waited;
                self.waitedWhilePlaying_ += waited;
                if (unasked) self.waitedUnasked_ += waited;
            }
        }
    } waited{*this, waitFrom, waitUnasked};
    auto t = tracks_.find(waitFor);
    if (t == tracks_.end()) return;
    const Key k{waitFor, t->second.shown};
    // The paint waits for this image: its worker may take the idle cores.
    if (auto p = pending_.find(k); p != pending_.end() && p->second.request) p->second.request->awaited = true;
    auto settled = [&] { return running_ != playing || pending_.find(k) == pending_.end(); };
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
