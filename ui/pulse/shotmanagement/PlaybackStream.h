#pragma once
// Playback of a recorded shot runs on two clocks that never talk to each other:
// the panel's timer on the GUI thread and the "PlaybackStream" thread, which
// hands every actor's pose of the frame due to the plug-ins and sleeps until the
// next frame. Both turn clock time into a frame with the same formula over the
// same start pair (the clock time and the frame at which playback last started),
// which PlaybackControl keeps in atomics: a reader may see a new start time with
// an old start frame for one round, never a torn value.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class PoseBuffer;
class Shot;
struct ShotActor;
namespace VellimThread {
class HandleHolder;
}

class PlaybackControl {
public:
    PlaybackControl();
    // Ends a running stream and waits for it.
    ~PlaybackControl();
    PlaybackControl(const PlaybackControl&) = delete;
    PlaybackControl& operator=(const PlaybackControl&) = delete;

    // The stream thread runs while this is set.
    std::atomic<bool> playing{false};
    // Clock time in seconds at which playback last started or wrapped, and the
    // frame shown then.
    std::atomic<double> playbackStartTime{0.0};
    std::atomic<int> playbackStartFrame{0};
    // A copy of the loop button's state, for the stream thread.
    std::atomic<bool> loop{false};
    // Clock time in seconds at which the GUI's timer read the frame now shown
    // off the clock (its paint comes later): the camera images are read ahead
    // for the frames later readings will give.
    std::atomic<double> framePickedAt{0.0};

    // Sets playing; clearing it also wakes a stream that sleeps between frames.
    void setPlaying(bool yes);
    // Sleeps up to the given microseconds; returns early (false) once playing
    // is cleared.
    bool sleepWhilePlaying(int64_t microseconds);

    // Sets playing and starts the thread "PlaybackStream" on its own copy of
    // the shot, at the speed of this moment.
    void startStream(std::shared_ptr<Shot> shot, double playbackSpeed);
    // Clears playing and waits until the stream thread has ended (at once when
    // none runs).
    void stopStream();
    // Whether a stream thread is still held (running or not yet joined).
    bool streamHeld() const;

private:
    std::shared_ptr<VellimThread::HandleHolder> thread_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};

// Seconds of the program clock (the configured clock source).
double playbackClockSeconds();

// The frame position (before truncation) at a clock time; rateTimesSpeed is
// frames per second. Kept inside the int range.
double playbackFramePosition(double now, double startTime, int startFrame, double rateTimesSpeed);
// Its integer part, truncated towards zero.
int playbackFrameAt(double now, double startTime, int startFrame, double rateTimesSpeed);

// The shot's "StartTimestamp": the absolute time of its time 0. Absent or
// unreadable counts as 0, so that absolute pose times never overflow.
int64_t shotStartTimestamp(const Shot& shot);
// start + t without overflow (saturates at the int64 ends).
int64_t addTimestamps(int64_t start, int64_t t);

// Whether an actor shows its filtered poses: the setting is on, the actor is
// not the kept copy of an original skeleton, and no offline tracking runs.
bool actorUsesFilteredPoses(const ShotActor& actor, bool showFilteredPoses, bool offlineTracking);
// The actor's pose at a frame: from "filteredPoses" when filtered (falling back
// to "poses" where the filtered track has none), else from "poses". fromFiltered
// tells which track gave it. Null when neither has a pose there.
std::shared_ptr<const PoseBuffer> actorPoseAt(ShotActor& actor, int frame, bool filtered, bool* fromFiltered);

// Reads of the two switches that pick the pose track; false when the key is
// not declared (tests, early start-up).
bool showFilteredPosesSetting();
bool offlineTrackingActive();

// The body of the "PlaybackStream" thread: while control.playing is set, it
// streams the poses of the frame due to the plug-ins (broadcastPoseToPlugins),
// wraps to the in point when looping and clears playing past the last playable
// frame otherwise. It holds its own copy of the shot. Never throws.
void runPlaybackStream(PlaybackControl& control, std::shared_ptr<Shot> shot, double playbackSpeed,
                       const std::function<double()>& clock = playbackClockSeconds);
