// The transport controls and the GUI side of playback: the timer that turns
// clock time into the frame shown, and playbackPositionChanged, through which
// every frame change of the playback shot passes. The stream side runs in
// PlaybackStream.cpp on the same start pair.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QToolButton>

#include <QSignalBlocker>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/PlaybackStream.h"
#include "common/widgets/SearchBox.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

namespace {

// Six steps double the speed.
constexpr double SPEED_STEP = 1.12246204831;

// A flag whose lookup throws reads as false, so a flag that was not set cannot break off play() or
// a timer tick with an exception.
bool namedBool(const char* name) {
    try {
        return NamedFlags::instance().getBool(name);
    } catch (const std::exception&) {
        return false;
    }
}

int namedInt(const char* name, int fallback) {
    try {
        return NamedFlags::instance().getInt(name);
    } catch (const std::exception&) {
        return fallback;
    }
}

bool isLiveActive(const std::shared_ptr<Shot>& active) { return !active || active.get() == Shot::getLiveShot(); }

// The shot's frame rate times the speed: 30 frames per second at speed 2 give 60. No shot gives 0,
// which the callers take as "cannot play".
double framesPerSecond(const std::shared_ptr<Shot>& shot, double speed) {
    return shot ? rationalToDouble(shot->framerate) * speed : 0.0;
}

} // namespace

// Works as a toggle: with the timer already running it stops. With wasPlaying false the start time
// and frame are taken anew from the clock and the timeline; with true the earlier pair is kept, so
// playback goes on as if not interrupted.
void CWPluginShotManagement::play(bool wasPlaying) {
    if (playbackTimer.isActive() || namedBool("tracking/offlineTrackingActive")) {
        stop();
        return;
    }
    // Leaving the live view may load the selected shot, so the playback shot is fetched only after
    // this block.
    if (form->showLiveShot->isChecked()) {
        if (!form->showLiveShot->isEnabled() || !form->showPlaybackShot->isEnabled()) return;
        form->showPlaybackShot->setChecked(true);
        toggleShowLiveShot();
    }
    std::shared_ptr<Shot> shot = Shot::getPlaybackShot();
    const double rs = framesPerSecond(shot, playbackSpeed);
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    // The button is then unchecked with signals blocked, so that undoing the click does not count
    // as another one.
    if (!(rs > 0.0) || !std::isfinite(rs)) {
        logWarning("ShotManagement: cannot play at %.3f frames per second", rs);
        const QSignalBlocker blocker(form->play);
        form->play->setChecked(false);
        return;
    }
    if (!wasPlaying) {
        playback.playbackStartTime.store(playbackClockSeconds());
        const int current = form->tickLabels->currentFrame;
        std::shared_ptr<Shot> active = Shot::getActiveShot();
        const int64_t last = active ? static_cast<int64_t>(active->durationInFrames()) - 1 : -1;
        // Starting on the last frame begins again at 0. In a shot of 100 frames, 99 becomes 0
        // while 98 stays 98.
        playback.playbackStartFrame.store(current == last ? 0 : current);
    }
    // A stream left from before (a shot change clears playing without
    // waiting) must be gone before the next one starts.
    playback.stopStream();
    playback.loop.store(form->playbackRepeat->isChecked());
    playbackTimer.start();
    const double speed = playbackSpeed;
    playback.startStream(shot, speed);
    const QSignalBlocker blocker(form->play);
    form->play->setChecked(true);
}

// The timer and the playing flag go first, so that no further tick is due and the stream is told
// to end before stopStream() deals with it. Callers such as stepLeft() run this whether or not
// playback is on.
void CWPluginShotManagement::stop() {
    playbackTimer.stop();
    playback.setPlaying(false);
    {
        const QSignalBlocker blocker(form->play);
        form->play->setChecked(false);
    }
    playback.stopStream();
}

// The frame comes from the time passed since the start pair and not from counting ticks, so a late
// tick skips frames and does not slow playback down.
void CWPluginShotManagement::playbackUpdate() {
    if (namedBool("fileDialogOpen")) return;
    std::shared_ptr<Shot> slot = Shot::getPlaybackShot();
    const double rs = framesPerSecond(slot, playbackSpeed);
    if (!(rs > 0.0)) return;
    const double now = playbackClockSeconds();
    int frame = playbackFrameAt(now, playback.playbackStartTime.load(), playback.playbackStartFrame.load(), rs);
    // Most ticks may fall within the frame already shown, and those end here. INT_MIN as fallback
    // makes an unset flag count as a different frame.
    if (frame == namedInt("playbackShot/currentFrame", INT_MIN)) return;
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (isLiveActive(active)) return;
    // The earlier of the timeline's end and the out point. With 100 frames, an out point of 79
    // gives 79 and one of 150 gives 99.
    const int last = std::min(form->tickLabels->frameCount - 1, active->outPoint);
    if (frame > last) {
        if (form->playbackRepeat->isChecked()) {
            form->tickLabels->setCurrentFrame(active->inPoint);
            // Looping moves the start pair to the in point and the present moment, so later ticks
            // count from there; otherwise the next one would be past the end again.
            playback.playbackStartFrame.store(active->inPoint);
            playback.playbackStartTime.store(playbackClockSeconds());
            return;
        }
        stop();
        // Time may have run well past the end, so the last frame is still announced below after
        // the stop.
        frame = last;
    }
    playback.framePickedAt.store(now);
    playbackPositionChanged(frame);
}

bool CWPluginShotManagement::refreshPlaybackPosition(int frame) {
    if (isLiveActive(Shot::getActiveShot())) return false;
    playbackPositionChanged(frame);
    return true;
}

// Must be called on the GUI thread, which the check enforces. Does nothing while the live shot is
// active.
void CWPluginShotManagement::playbackPositionChanged(int pos) {
    VELLIM_CHECK(QThread::currentThread() == this->thread());
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (isLiveActive(active)) return;
    if (active->reloadNeeded.load()) {
        logImportant("ShotManagement: really need to reload shot now!");
        loadShot(active->shotId);
        // loadShot() puts a new Shot object into the slot, so the pointer taken above no longer
        // names the active shot. After a failed load none is active and the method ends.
        active = Shot::getActiveShot();
        if (isLiveActive(active)) return;
    }
    // This value is what storedCurrentFrame() reads when the shot is opened again, so the shot
    // comes back at the same frame.
    ShotMetaDataRegistry::instance().setValue(active->shotId, "CurrentFrame", std::to_string(pos));
    if (interface) {
        interface->updateFrameDisplay(pos);
    } else {
        // Without a panel manager (tests) this panel is the only one told.
        NamedFlags::instance().setInt("playbackShot/currentFrame", pos);
        playbackFrameChanged();
        active->currentFrame = pos;
    }
}

// Playback is stopped first; otherwise the next timer tick would move the position away from the
// in point again.
void CWPluginShotManagement::jumpStart() {
    stop();
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (isLiveActive(active)) return;
    playbackPositionChanged(active->inPoint);
}

void CWPluginShotManagement::jumpEnd() {
    stop();
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (isLiveActive(active)) return;
    playbackPositionChanged(std::min(form->tickLabels->frameCount - 1, active->outPoint));
}

void CWPluginShotManagement::stepLeft() {
    stop();
    // Clamped to frame 0 and not to the in point, so single steps can leave the marked range.
    // stepRight() likewise goes up to the last frame, past the out point.
    playbackPositionChanged(std::max(form->tickLabels->currentFrame - 1, 0));
}

void CWPluginShotManagement::stepRight() {
    stop();
    playbackPositionChanged(std::min(form->tickLabels->currentFrame + 1, form->tickLabels->frameCount - 1));
}

// A running playback is stopped before the speed changes and started again after it. Its start
// pair belongs to the old speed: applying the new one to all the time already passed would make
// the frame jump. Two steps from 1.0 give about 1.12 and 1.26.
void CWPluginShotManagement::increasePlaybackSpeed() {
    if (playbackTimer.isActive()) {
        stop();
        playbackSpeed *= SPEED_STEP;
        play(false);
    } else {
        playbackSpeed *= SPEED_STEP;
    }
    logImportant("ShotManagement: playback speed %.2f", playbackSpeed);
}

// Divides by the same factor, so one step up and one down return to the old speed apart from
// rounding.
void CWPluginShotManagement::decreasePlaybackSpeed() {
    if (playbackTimer.isActive()) {
        stop();
        playbackSpeed /= SPEED_STEP;
        play(false);
    } else {
        playbackSpeed /= SPEED_STEP;
    }
    logImportant("ShotManagement: playback speed %.2f", playbackSpeed);
}

void CWPluginShotManagement::enablePlaybackRepeat(bool yes) {
    if (form->playbackRepeat->isChecked() != yes) form->playbackRepeat->setChecked(yes);
    // Kept in three places: the button for the timer side, this value for the playback object, and
    // the UI settings.
    playback.loop.store(yes);
    UiSettings::instance().setBool("playback/loop", yes);
}

// Returns -1 while the live shot is active, which no frame of a recorded shot can be.
int CWPluginShotManagement::getCurrentFrame() {
    if (isLiveActive(Shot::getActiveShot())) return -1;
    return form->tickLabels->currentFrame;
}

// Returns false and changes nothing while live. The frame is handed on as given, without clamping
// to the shot's length.
bool CWPluginShotManagement::setCurrentFrame(int frame) {
    if (isLiveActive(Shot::getActiveShot())) return false;
    playbackPositionChanged(frame);
    return true;
}
