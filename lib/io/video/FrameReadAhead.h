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
    void show(const std::shared_ptr<void>& owner, const std::vector<Shown>& shown, bool undistort, int32_t level,
              VideoLoader* waitFor = nullptr);

    // Frames asked for and not yet ended (queued or being decoded), of one
    // loader or of all.
    size_t pendingCount(const VideoLoader* loader = nullptr);
    // Frames decoded ahead that the player has not shown yet.
    size_t readyCount();
    // Frames asked for ahead of each shown frame, per loader, while playing.
    int depth();
    // Frames read ahead of the frame on screen while stopped, per loader.
    static int stoppedLead();

    FrameReadAhead() = default;
    FrameReadAhead(const FrameReadAhead&) = delete;
    FrameReadAhead& operator=(const FrameReadAhead&) = delete;

private:
    using Key = std::pair<VideoLoader*, int32_t>;
    struct Track {
        int32_t shown = INT32_MIN;
        int32_t step = 1;
        int32_t seen = 0; // the last step between two shown frames (0: none forward)
    };
    struct Pending {
        std::shared_ptr<ImageRequest> request;
        uint32_t priority = 0; // as last given to the scheduler
    };
    // What the player painted last, kept while stopped too. Weak: a shot on
    // screen while nothing plays is not held here.
    struct Painted {
        std::weak_ptr<void> owner;
        std::vector<Shown> shown;
        bool undistort = true;
        int32_t level = 0;
    };
    void endOf(ImageRequest& request, uint64_t generation);
    void keepReadyFrames(bool undistort, int32_t level); // with lock_ held
    // Whether the frame is the shown one or one of those asked for ahead of it.
    bool expectedLocked(const Key& k) const;
    // With lock_ held: whether a shown frame is still on its way; asking for a
    // frame in the current form (raised when pending, nothing when cached);
    // asking for the lead while stopped.
    bool shownPendingLocked() const;
    void askLocked(VideoLoader* loader, int32_t frame, uint32_t priority,
                   std::vector<std::shared_ptr<ImageRequest>>& submit,
                   std::vector<std::pair<std::shared_ptr<ImageRequest>, uint32_t>>& raise);
    void askLeadLocked(std::vector<std::shared_ptr<ImageRequest>>& submit,
                       std::vector<std::pair<std::shared_ptr<ImageRequest>, uint32_t>>& raise);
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
};
