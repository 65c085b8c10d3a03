#pragma once
// Reading ahead for a player: while a shot plays, the loader scheduler's workers
// decode the frames the player will show next, in the form the player asks for
// them (undistorted or not, at one resolution level), into the loaders' frame
// cache. The player's own image request then finds them there instead of
// decoding on its thread, one camera after the other.
//
// The player tells which frame of which camera it shows (show); the next frames
// of every camera, at the step the shown frames advance by, are asked for at
// once. The workers serve them earliest deadline first across the cameras: the
// shown frames, then every camera's next frame, then the one after it, so one
// camera's frames never wait behind another camera's later ones. Frames
// already cached or on their way are not asked for twice (they move up as
// their turn nears); frames the player has passed are cancelled and dropped.
//
// A player that follows a clock (follow()) reads ahead where the clock will be:
// the frames it will read off the clock for its next paints, at its next
// readings as measured (clockFrames() tells the player which, it hands them
// to show() in each loader's frame numbers). A player whose paints cost more
// than a frame period skips frames; only those it will show are decoded. A
// paint of several cameras gets them at its last request that still leaves
// the decodes time, and only for the cameras it paints first: the later ones
// are decoded at the next paint's first request, for the frame read then. How far ahead is
// bounded by the frame cache's room (the shown images and those read ahead
// must fit it together) and by the decode time: the frames of the paints
// after the next one are asked for only when a decode takes longer than a
// paint. Otherwise what is begun for the next paint ends before it, and a
// shown frame the clock took elsewhere finds the workers free (a decode
// cannot be interrupted).
//
// What is read ahead while playing is a bet on the frames the player will
// show, and a player that skips frames loses some of it. The bets are held to
// what the player repays: at any time, the frames asked for ahead and not (yet)
// shown, those decoded in vain included, stay within a tenth of the frames
// shown since play began plus a few per camera it paints. A player whose
// frames keep missing what was read ahead has its images decoded when it asks
// for them, at most a tenth more than it shows. And a frame of the clock's next reading is asked
// for only when the player's readings have lain close enough to their
// estimates that the frame is more likely shown than not: a reading due near
// the change of two frames, as the paints' times vary, is left to the paint
// that reads it. Until a second paint has shown the player's pace, only the
// lead read while stopped is read ahead.
//
// While stopped, a paint (after a seek or a step) has its frames decoded the
// same way, and once they are there a small lead of the next frames is read
// at the lowest priority, so that pressing play finds the first frames to come
// cached. The lead follows the frame on screen: a paint elsewhere cancels and
// frees it (its frames go first), and so does closing the shot (close()) or
// showing another one.
//
// Across threads: every operation may run on any thread. stop(), cancel() and
// forget() return only when nothing they ended is being decoded any more, so a
// loader (or the shot owning it) may be destroyed right after; the owner given
// to show() is held until then, so the loaders it keeps alive do not go while a
// worker decodes for them.
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class VideoLoader;
struct ImageRequest;

class FrameReadAhead {
public:
    static FrameReadAhead& instance();

    struct Shown {
        VideoLoader* loader = nullptr;
        int32_t frame = 0; // in the loader's own frame numbers
    };

    // Reading ahead runs between start() and stop() (while a shot plays);
    // start() starts the scheduler's workers when they are not running, and
    // reads ahead at once from the frames last shown (on screen when playback
    // starts), when their owner is still alive.
    void start();
    // Ends reading ahead: cancels what is queued, waits for what is being
    // decoded, drops every frame it decoded that was not shown, and releases the
    // owner. Does nothing while not playing: the lead read while stopped
    // belongs to the frame on screen.
    void stop();
    // The playback clock while playing: its time now (seconds) and the
    // playback shot's frame position (fractional frames) at a time. stop()
    // lets go of it.
    struct Clock {
        std::function<double()> seconds;
        std::function<double(double)> position;
        // When the player read the frame it shows now off the clock (seconds;
        // its paint comes later). Unset, or a time that did not give that
        // frame: the paint's first request stands for it.
        std::function<double()> picked;
    };
    void follow(Clock clock);
    // The playback shot's frames the clock reaches at the next paints after
    // the one of shotFrame, in order. Empty while not following a clock, and
    // while the paints keep up with the frames (or their period is not known
    // yet): the player then shows the next frames in turn. Each call is one
    // request of the paint (one per camera it paints, in its order). The next
    // paint's frame is the one the player will read off the clock next: when
    // that happens is estimated from the readings before (their period beside
    // the paints' waits for images), or from the time the paint's request of
    // this rank lay before the next reading, whichever has erred less. The
    // frames are given once the decodes can still end before that reading
    // but the next request would be too late (the paint's last request at
    // the latest); the requests before get none, and every request after gets
    // the same frames.
    std::vector<int32_t> clockFrames(int32_t shotFrame);
    // After a request of the paint of shotFrame waited for its image: the
    // frames of the next paints again, when that wait moved them (the next
    // reading comes that much later), else empty. The player hands them to
    // show() once more, without waiting.
    std::vector<int32_t> clockFramesAfterWait(int32_t shotFrame);
    // The paint period measured, seconds, beside the time paints waited for
    // their images (0 before two paints).
    double paintPeriod();
    // As stop(), but reading ahead goes on with the next show() (a seek, another
    // shot).
    void cancel();
    // The owner's shot is no longer shown (closed, or another one opened):
    // everything read ahead for it ends and is freed as by cancel(), and it is
    // released, so that it may go right after.
    void close(const void* owner);
    // Ends everything that concerns one loader (it is about to go).
    void forget(VideoLoader* loader);
    bool isRunning();

    // The player shows these frames now, of loaders that owner keeps alive, and
    // will ask for them in this form; they are remembered for start() (without
    // holding the owner). With the scheduler started (a paint while stopped
    // starts it), the shown frames that are neither cached nor on their way
    // are asked for first; while playing, the next frames of every loader
    // with them, while stopped the next stoppedLead() frames once the shown
    // ones are decoded, at the lowest priority. The owner is held while
    // anything asked for is kept. When waitFor is one of the loaders, this
    // returns once its shown frame is no longer being decoded (then cached,
    // unless it failed). Another owner or another form than before cancels
    // what was asked for.
    //
    // ahead (while following a clock): per next paint, in order, the frames it
    // will show, in the loaders' frame numbers (clockFrames() mapped to each
    // loader). They replace the frames after the shown ones at a fixed step.
    void show(const std::shared_ptr<void>& owner, const std::vector<Shown>& shown, bool undistort, int32_t level,
              VideoLoader* waitFor = nullptr, const std::vector<std::vector<Shown>>& ahead = {});

    // Frames asked for and not yet ended (queued or being decoded), of one
    // loader or of all.
    size_t pendingCount(const VideoLoader* loader = nullptr);
    // Frames decoded ahead that the player has not shown yet.
    size_t readyCount();
    // Frames asked for ahead of each shown frame, per loader, while playing.
    int depth();
    // Frames read ahead of the frame on screen while stopped, per loader.
    static int stoppedLead();
    // Paints read ahead of the shown one while following a clock, by the last
    // show().
    int paintsAhead();
    // Since play began: frames shown (per camera) and frames decoded ahead
    // that the player passed without showing them.
    uint64_t shownWhilePlaying();
    uint64_t decodedInVain();
    // Since play began: seconds the paints waited for their images (those not
    // decoded ahead in time), and the share of them spent on images that no
    // one had asked for before the paint (not read ahead at all, against read
    // ahead but not decoded yet). A frame asked for by an earlier request of
    // the same paint (another camera's) counts as not read ahead.
    double waitedWhilePlaying();
    double waitedUnaskedWhilePlaying();
    // Per shown loader, how many images the frame cache holds beside the shown
    // ones: its room in images of that size, less the shown ones, shared out.
    static int cacheRoomPerLoader(const std::vector<VideoLoader*>& loaders, int32_t level);

    FrameReadAhead() = default;
    FrameReadAhead(const FrameReadAhead&) = delete;
    FrameReadAhead& operator=(const FrameReadAhead&) = delete;

private:
    using Key = std::pair<VideoLoader*, int32_t>;
    struct Track {
        int32_t shown = INT32_MIN;
        int32_t step = 1;
        int32_t seen = 0; // the last step between two shown frames (0: none forward)
        // Following a clock: the frames of the next paints, in order.
        bool byClock = false;
        std::vector<int32_t> targets;
    };
    struct Pending {
        std::shared_ptr<ImageRequest> request;
        uint32_t priority = 0; // as last given to the scheduler
        bool ahead = false;    // asked for ahead of the shown frames while playing, not shown yet
        uint64_t askedAt = 0;  // the paint (tick_) that asked for it first
    };
    // What the player painted last, kept while stopped too. Weak: a shot on
    // screen while nothing plays is not held here.
    struct Painted {
        std::weak_ptr<void> owner;
        std::vector<Shown> shown;
        bool undistort = true;
        int32_t level = 0;
    };
    // A queued request's new place in the scheduler's queue.
    struct Schedule {
        std::shared_ptr<ImageRequest> request;
        uint32_t priority = 0;
    };
    using Reschedule = std::vector<Schedule>;
    void endOf(ImageRequest& request, uint64_t generation);
    void keepReadyFrames(bool undistort, int32_t level); // with lock_ held
    // Whether the frame is the shown one or one of those asked for ahead of it.
    bool expectedLocked(const Key& k) const;
    // With lock_ held: whether a shown frame is still on its way; asking for a
    // frame in the current form (raised when pending, nothing when cached);
    // asking for the lead while stopped.
    bool shownPendingLocked() const;
    void askLocked(VideoLoader* loader, int32_t frame, uint32_t priority,
                   std::vector<std::shared_ptr<ImageRequest>>& submit, Reschedule& raise);
    void askLeadLocked(std::vector<std::shared_ptr<ImageRequest>>& submit, Reschedule& raise);
    // Asking for a frame ahead of the shown ones while playing, within what
    // the player repays (false: not asked, nor pending before).
    bool askAheadLocked(VideoLoader* loader, int32_t frame, uint32_t priority,
                        std::vector<std::shared_ptr<ImageRequest>>& submit, Reschedule& raise);
    // A frame the player shows now: what was bet on it is repaid.
    void repaidLocked(const Key& k);
    // Frames decoded ahead that the player passed count as lost.
    void settleAheadLocked();
    // The cache room per loader of the frames shown now (with lock_ held).
    int roomLocked() const;
    // A new frame on screen: learns from the last paint how its readings and
    // requests lay, and starts this one.
    void beginClockPaintLocked(int32_t shotFrame, double now);
    // The estimate, at this paint's request k, of when the player reads the
    // next frame off the clock (negative: none yet); the estimates are kept
    // with the request to measure their errors.
    double nextReadingLocked(size_t k);
    void clockTargetsLocked(double nextReading);
    void resetClockLocked();
    // The cameras of the next paint whose images, asked for at that paint's
    // first request, are decoded before their turn in it comes.
    std::set<VideoLoader*> decodedInTimeLocked() const;
    void cancelAndWait(bool keepRunning);

    std::mutex lock_;
    std::condition_variable ended_;
    bool running_ = false;
    uint64_t generation_ = 1;  // changes with every cancel: what ends later belongs to no one
    std::shared_ptr<void> owner_;
    bool undistort_ = true;
    int32_t level_ = 0;
    std::map<Key, Pending> pending_;
    std::set<Key> ready_;        // decoded ahead, not shown yet
    std::map<VideoLoader*, Track> tracks_;
    bool leadDue_ = false; // stopped: the lead is asked for once the shown frames are decoded
    int depth_ = 0;     // frames asked for ahead of each shown frame, by the last show
    uint64_t tick_ = 0; // shown frames since reading ahead began: the deadlines' clock
    Painted painted_;
    // Following a clock.
    Clock clock_;
    bool clocked_ = false;
    int32_t clockShown_ = INT32_MIN;  // the shot frame of the last paint
    double waitedThisPaint_ = 0;      // seconds it waited for its images so far
    double waitedAtTargets_ = 0;      // ... when clockTargets_ were computed
    double period_ = 0;               // measured paint period beside waits, seconds
    double clockPickedAt_ = 0;        // when the player read the shown frame off the clock
    double readingPeriod_ = 0;        // measured period of those readings, seconds
    // This paint's requests, in order: when each came, the paint's waits for
    // images by then, and the estimates of the next reading made at it.
    // The estimates of the next reading: the last reading plus this paint's
    // waits and the period of readings beside waits; the last reading plus
    // their period; this request plus its rank's lead (and the waits since).
    enum Estimate { BY_BUSY_PERIOD, BY_PERIOD, BY_REQUEST, ESTIMATES };
    struct Request {
        VideoLoader* loader = nullptr; // the camera it painted (show()'s waitFor)
        double at = 0;
        double waited = 0;
        double estimate[ESTIMATES] = {-1, -1, -1};
    };
    std::vector<Request> requests_;
    size_t lastPaintRequests_ = 0;
    std::vector<VideoLoader*> lastPaintOrder_; // the cameras of the last paint's requests, in order
    // Per request rank, from the paints before: the time from that request to
    // the next reading beside waits after it, and the mean absolute error of
    // each estimate made there (negative: not measured yet).
    struct Lead {
        double offset = -1; // from the paint's reading to the request, beside waits before it
        double seconds = -1;
        double error[ESTIMATES] = {-1, -1, -1};
        int errors[ESTIMATES] = {0, 0, 0}; // paints those errors were measured over
    };
    std::vector<Lead> leads_;
    bool clockAsked_ = false;    // this paint's frames ahead were given
    bool clockDeferred_ = false; // ... not yet: a later request of the paint gives them
    std::vector<int32_t> clockTargets_;
    double serviceSeconds_ = 0.01;    // measured time of one decode (and undistortion)
    int paintsAhead_ = 0;
    // This request of the paint follows the clock (its frames ahead are the
    // clock's, none when they are withheld or deferred): the frames after the
    // shown ones at a fixed step are not read for it.
    bool clockRegime_ = false;
    // The mean error, seconds, of the estimate of the next reading given last
    // (negative: not measured yet).
    double nextReadingError_ = -1;
    // What reading ahead has at stake while playing: requests ahead pending
    // (Pending::ahead), frames decoded ahead not shown yet, frames decoded
    // ahead and passed, against the frames shown since play began.
    size_t aheadPending_ = 0;
    std::set<Key> aheadReady_;
    uint64_t aheadLost_ = 0;
    uint64_t shownImages_ = 0;
    double waitedWhilePlaying_ = 0;
    double waitedUnasked_ = 0;
    size_t paintedCameras_ = 0; // by the last show()
};
