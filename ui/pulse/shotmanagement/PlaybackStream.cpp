/*
 * Streams a shot's poses in real time on a thread of its own. startStream points the read-ahead of
 * camera images at the playback clock, sets playing and starts the thread; streamBody then works
 * out the frame due, broadcasts its poses and sleeps until the next frame. The start time and
 * start frame are not set by startStream, so the caller stores them before it. Clearing playing
 * through setPlaying ends the loop and wakes a sleeping stream, and stopStream also joins the
 * thread.
 */
#include "shotmanagement/PlaybackStream.h"

#include <chrono>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/FrameReadAhead.h"
#include "shotmanagement/PluginBroadcast.h"

PlaybackControl::PlaybackControl() = default;

// The stream thread and the read-ahead callbacks use this object, so both are stopped before its
// members go.
PlaybackControl::~PlaybackControl() { stopStream(); }

void PlaybackControl::startStream(std::shared_ptr<Shot> shot, double playbackSpeed) {
    // Ends and joins an earlier stream first, so that thread_ is not overwritten while its thread
    // still runs.
    stopStream();
    // The camera images are read ahead where this clock will be at the next
    // paints; stopping lets go of it.
    const double rs = shot ? rationalToDouble(shot->framerate) * playbackSpeed : 0.0;
    // With no shot or an unusable rate nothing is followed. The thread starts all the same and
    // clears playing itself.
    if (rs > 0.0 && std::isfinite(rs))
        FrameReadAhead::instance().follow(FrameReadAhead::Clock{
            playbackClockSeconds,
            [this, rs](double now) {
                // The start pair is read at each call, so a wrap to the in point is picked up; the
                // rate stays the one of this start.
                return playbackFramePosition(now, playbackStartTime.load(), playbackStartFrame.load(), rs);
            },
            [this] { return framePickedAt.load(); }});
    // Must come before the thread starts: the stream loop ends at once when it finds playing
    // cleared.
    setPlaying(true);
    thread_ = startNamedThread(
        "PlaybackStream", [this, shot, playbackSpeed]() mutable { runPlaybackStream(*this, std::move(shot), playbackSpeed); },
        3);
}

// Not to be called from the stream thread, which would then wait for itself. Playing is cleared
// first because the join lasts until the loop sees it.
void PlaybackControl::stopStream() {
    setPlaying(false);
    if (thread_) VellimThread::join(thread_);
    thread_.reset();
}

// A stream that ended by itself, for instance past the out point, still counts as held until
// stopStream joins it.
bool PlaybackControl::streamHeld() const { return thread_ && thread_->holdsThread(); }

void PlaybackControl::setPlaying(bool yes) {
    {
        // The flag changes under the mutex that sleepWhilePlaying waits with. Otherwise the change
        // could fall between its test and its wait, the notification would be lost and the stream
        // would sleep its full time.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        playing.store(yes);
    }
    // The camera images of the frames to come are decoded ahead only while a
    // shot plays; stopping frees those never shown and lets the shot go.
    if (yes) {
        FrameReadAhead::instance().start();
    } else {
        wake_.notify_all();
        FrameReadAhead::instance().stop();
    }
}

bool PlaybackControl::sleepWhilePlaying(int64_t microseconds) {
    if (microseconds <= 0) return playing.load();
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // The predicate keeps a spurious wake-up from ending the sleep early.
    wake_.wait_for(lock, std::chrono::microseconds(microseconds), [this] { return !playing.load(); });
    return playing.load();
}

double playbackClockSeconds() { return static_cast<double>(getTime()) * 1e-6; }

double playbackFramePosition(double now, double startTime, int startFrame, double rateTimesSpeed) {
    // Started at 10.0 s on frame 100 with 25 frames per second, a clock time of 10.5 s gives
    // 112.5.
    const double v = (now - startTime) * rateTimesSpeed + static_cast<double>(startFrame);
    // NaN would pass both range tests below, and converting it to int is undefined.
    if (!(v == v)) return 0.0; // NaN
    if (v > static_cast<double>(INT_MAX)) return static_cast<double>(INT_MAX);
    if (v < static_cast<double>(INT_MIN)) return static_cast<double>(INT_MIN);
    return v;
}

int playbackFrameAt(double now, double startTime, int startFrame, double rateTimesSpeed) {
    return static_cast<int>(std::trunc(playbackFramePosition(now, startTime, startFrame, rateTimesSpeed)));
}

int64_t shotStartTimestamp(const Shot& shot) {
    bool present = false;
    const std::string text = ShotMetaDataRegistry::instance().value(shot.shotId, "StartTimestamp", &present);
    if (!present || text.empty()) return 0;
    // strtoll sets errno on overflow but never clears it, so an older error would look like a
    // failure here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // A number out of range or a text without leading digits counts as 0; text after the digits is
    // ignored.
    if (errno != 0 || end == text.c_str()) return 0;
    return static_cast<int64_t>(v);
}

int64_t addTimestamps(int64_t start, int64_t t) {
    int64_t sum = 0;
    // A sum overflows only when both numbers have the same sign, so the sign of t tells which end
    // was passed.
    if (__builtin_add_overflow(start, t, &sum)) return t > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

bool actorUsesFilteredPoses(const ShotActor& actor, bool showFilteredPoses, bool offlineTracking) {
    return showFilteredPoses && !actor.isOriginalCopy && !offlineTracking;
}

std::shared_ptr<const PoseBuffer> actorPoseAt(ShotActor& actor, int frame, bool filtered, bool* fromFiltered) {
    if (fromFiltered) *fromFiltered = false;
    if (!actor.skeletonData) return nullptr;
    if (filtered) {
        // A missing filtered pose is no failure: control falls through to the "poses" track below.
        std::shared_ptr<const PoseBuffer> pose =
            std::dynamic_pointer_cast<const PoseBuffer>(actor.skeletonData->getFrameBuffer("filteredPoses", frame));
        if (pose) {
            if (fromFiltered) *fromFiltered = true;
            return pose;
        }
    }
    return std::dynamic_pointer_cast<const PoseBuffer>(actor.skeletonData->getFrameBuffer("poses", frame));
}

// Read again for each frame streamed, so a change of the setting shows during playback.
bool showFilteredPosesSetting() {
    UiSettings& settings = UiSettings::instance();
    if (!settings.contains("rendering/showFilteredPoses")) return false;
    try {
        return settings.getBool("rendering/showFilteredPoses");
    } catch (const std::exception&) {
        return false;
    }
}

bool offlineTrackingActive() {
    try {
        return NamedFlags::instance().getBool("tracking/offlineTrackingActive");
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

void streamBody(PlaybackControl& control, Shot& shot, double playbackSpeed, const std::function<double()>& clock) {
    const int64_t startTimestamp = shotStartTimestamp(shot);
    const double rs = rationalToDouble(shot.framerate) * playbackSpeed;
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(rs > 0.0) || !std::isfinite(rs)) {
        logWarning("ShotManagement: cannot stream a shot at %.3f frames per second", rs);
        control.setPlaying(false);
        return;
    }
    int previous = INT_MIN;
    while (control.playing.load()) {
        double now = clock();
        int m = playbackFrameAt(now, control.playbackStartTime.load(), control.playbackStartFrame.load(), rs);
        const int64_t duration = static_cast<int64_t>(shot.durationInFrames());
        // With 200 frames, an out point of 149 gives 149 and one of 250 gives 199. Worked out anew
        // each round.
        const int64_t lastPlayable = std::min<int64_t>(duration - 1, shot.outPoint);
        if (m > lastPlayable) {
            if (!control.loop.load()) {
                control.setPlaying(false);
                break;
            }
            control.playbackStartFrame.store(shot.inPoint);
            control.playbackStartTime.store(clock());
            // The frame past the end is not played: the next round streams the
            // in point.
            previous = INT_MIN;
            continue;
        }
        // A wake-up before the next frame is due must not send the same poses twice; the sleep
        // below still follows.
        if (m == previous) {
            logNote("streaming still on the same frame");
        } else {
            // Frames missed by a late round are only logged, not sent afterwards.
            if (previous != INT_MIN && m > previous + 1) logNote("streaming frame %d last frame was %d", m, previous);
            const bool showFiltered = showFilteredPosesSetting();
            const bool offline = offlineTrackingActive();
            for (auto& entry : shot.skeletons) {
                ShotActor& actor = entry.second;
                const bool filtered = actorUsesFilteredPoses(actor, showFiltered, offline);
                std::shared_ptr<const PoseBuffer> pose = actorPoseAt(actor, m, filtered, nullptr);
                if (!pose) continue;
                broadcastPoseToPlugins(entry.first, pose->getPose(), addTimestamps(startTimestamp, pose->timestamp),
                                       1, false);
            }
        }
        // The broadcast took time, so the clock is read again. If the frame is already over, the
        // sleep is skipped and the next round catches up.
        now = clock();
        const double v =
            playbackFramePosition(now, control.playbackStartTime.load(), control.playbackStartFrame.load(), rs);
        if (static_cast<int>(std::trunc(v)) == m) {
            // Aims a tenth of a frame past the next frame's start, so that a slightly early
            // wake-up does not land on the old frame. At 25 frames per second and position 112.5
            // that is 0.6 of a frame, 24000 microseconds.
            const double us = (1.1 - (v - m)) * 1000000.0 / rs;
            // The cap of one hour keeps the conversion to int64_t in range at tiny rates; a longer
            // frame just takes several sleeps.
            control.sleepWhilePlaying(static_cast<int64_t>(std::min(us, 3600.0e6)));
        } else {
            logNote("playback not sleeping");
        }
        if (!control.playing.load()) break;
        previous = m;
    }
}

} // namespace

void runPlaybackStream(PlaybackControl& control, std::shared_ptr<Shot> shot, double playbackSpeed,
                       const std::function<double()>& clock) {
    if (!shot) {
        control.setPlaying(false);
        return;
    }
    // Exceptions end here instead of leaving the thread's function; clearing playing also stops
    // the read-ahead.
    try {
        streamBody(control, *shot, playbackSpeed, clock);
    } catch (const std::exception& e) {
        logAtLevel(1, "ShotManagement: playback stream stopped: %s", e.what());
        control.setPlaying(false);
    } catch (...) {
        logAtLevel(1, "ShotManagement: playback stream stopped");
        control.setPlaying(false);
    }
    // The thread's closure moved its reference in here, so the shot is let go even while the ended
    // thread is still held.
    shot.reset();
}
