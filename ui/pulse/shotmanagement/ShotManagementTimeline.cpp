// The timeline kept in step with the active shot (frame count, pose coverage,
// in and out points, markers) and the marker commands of the panel.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QToolButton>

#include <QMainWindow>

#include <algorithm>
#include <cstdio>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/AnnotationDialog.h"
#include "common/widgets/SearchBox.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

namespace {

// Null both when no shot is active and when the active one is the live shot, so callers need a
// single test before touching recorded data.
std::shared_ptr<Shot> recordedActiveShot() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot.get() == Shot::getLiveShot()) return nullptr;
    return shot;
}

int currentFrameValue() {
    try {
        return NamedFlags::instance().getInt("playbackShot/currentFrame");
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

// Gives 0 for a missing entry or text that does not begin with a number; sscanf takes only the
// leading integer, so "120 frames" gives 120.
int CWPluginShotManagement::storedDuration(shotid_t id) {
    bool present = false;
    const std::string text = ShotMetaDataRegistry::instance().value(id, "DurationInFrames", &present);
    int value = 0;
    if (!present || std::sscanf(text.c_str(), "%d", &value) != 1) return 0;
    return value;
}

void CWPluginShotManagement::updateTickScale() {
    TimelineWidget* timeline = form->tickLabels;
    std::shared_ptr<Shot> shot = recordedActiveShot();
    if (!shot) {
        timeline->reset();
        return;
    }
    const int read = storedDuration(shot->shotId);
    int count = read;
    // Poses can only raise the duration. A buffer with offset 100 and size 50 reaches frame 149: a
    // stored 120 becomes 149, a stored 200 stays.
    for (auto& entry : shot->skeletons) {
        DataTrack* track = entry.second.skeletonData.get();
        const int index = track ? track->findTrack("poses") : -1;
        std::shared_ptr<DataBuffer> poses = index >= 0 ? track->getBuffer(index) : nullptr;
        if (poses && poses->size() > 0) count = std::max(count, poses->getFrameOffset() + poses->size() - 1);
    }
    // Written back only when the poses raised it, so an ordinary refresh leaves the registry
    // alone.
    if (count != read) ShotMetaDataRegistry::instance().setValue(shot->shotId, "DurationInFrames", std::to_string(count));
    timeline->setFrameCount(count);
    timeline->layOut();

    // Coverage: one row per actor with poses.
    timeline->clearPoseRanges();
    int row = 0;
    for (auto& entry : shot->skeletons) {
        ShotActor& actor = entry.second;
        const bool active = actor.actorMode != ACTOR_MODE_INACTIVE;
        // An inactive actor is still drawn while visible, and an active one even when hidden; only
        // one that is neither is skipped.
        if (!active && !actor.visible) continue;
        DataTrack* track = actor.skeletonData.get();
        const int index = track ? track->findTrack("poses") : -1;
        std::shared_ptr<DataBuffer> poses = index >= 0 ? track->getBuffer(index) : nullptr;
        if (!poses) continue;
        const int first = poses->getFrameOffset();
        const int end = first + poses->size();
        bool any = false;
        // Splits the buffer into runs of frames that have data. With first 3, end 8 and frame 6
        // missing, the ranges are 3 to 5 and 7 to 7; both ends are inclusive.
        for (int f = first; f < end;) {
            if (!track->getFrameBuffer(index, f)) {
                ++f;
                continue;
            }
            int last = f;
            while (last + 1 < end && track->getFrameBuffer(index, last + 1)) ++last;
            timeline->addPoseRange(f, last, actor.color[0], actor.color[1], actor.color[2], row, active, actor.visible);
            any = true;
            f = last + 1;
        }
        // A row is used up only if something was drawn, so actors without any frame data leave no
        // gap.
        if (any) ++row;
    }
    timeline->updateAnnotationMarkers(shot->annotations);
}

void CWPluginShotManagement::setInPoint() { form->tickLabels->setInPoint(form->tickLabels->currentFrame); }

void CWPluginShotManagement::setOutPoint() { form->tickLabels->setOutPoint(form->tickLabels->currentFrame); }

void CWPluginShotManagement::updateAnnotations() {
    if (std::shared_ptr<Shot> shot = recordedActiveShot()) form->tickLabels->updateAnnotationMarkers(shot->annotations);
}

void CWPluginShotManagement::jumpNextMarker() {
    std::shared_ptr<Shot> shot = recordedActiveShot();
    const int current = getCurrentFrame();
    if (!shot || current == -1) return;
    const std::multimap<int, ShotAnnotation> annotations = shot->annotations;
    // Finds the first marker strictly after the current frame: with markers at 10, 20 and 30,
    // frame 20 jumps to 30. Searching a copy keeps the iterator valid whatever the position change
    // does to the shot's annotations.
    auto next = annotations.upper_bound(current);
    if (next != annotations.end()) playbackPositionChanged(next->first);
}

void CWPluginShotManagement::jumpPreviousMarker() {
    std::shared_ptr<Shot> shot = recordedActiveShot();
    const int current = getCurrentFrame();
    if (!shot || current == -1) return;
    const std::multimap<int, ShotAnnotation> annotations = shot->annotations;
    // The first marker at or after the current frame, so the one before it is strictly earlier:
    // frame 20 among 10, 20 and 30 goes to 10. The begin() test also covers an empty map.
    auto it = annotations.lower_bound(current);
    if (it == annotations.begin()) return;
    --it;
    playbackPositionChanged(it->first);
}

void CWPluginShotManagement::runMarkerDialog(int startFrame, int endFrame) {
    std::shared_ptr<Shot> shot = recordedActiveShot();
    if (!shot) return;
    QWidget* parent = interface ? interface->mainWindow : nullptr;
    AnnotationDialog dialog(parent, shot.get(), "Set Marker", startFrame, endFrame);
    if (dialog.exec() != QDialog::Accepted) return;
    rangeAnnotationStart = dialog.startFrame->value();
    shot->needsSaving = true;
    if (interface) interface->setNeedsSaving(true);
    form->tickLabels->updateAnnotationMarkers(shot->annotations);
}

// The dialog is given the playback frame plus one, as both start and end: playback frame 9 opens
// it with 10 to 10.
void CWPluginShotManagement::editAnnotation() {
    const int c = currentFrameValue();
    runMarkerDialog(c + 1, c + 1);
}

// The range begins at the start last accepted in the dialog. After a marker accepted at 10,
// playback frame 29 offers 10 to 30.
void CWPluginShotManagement::editRangeAnnotation() { runMarkerDialog(rangeAnnotationStart, currentFrameValue() + 1); }

void CWPluginShotManagement::deleteAnnotation() {
    std::shared_ptr<Shot> shot = recordedActiveShot();
    if (!shot) return;
    const int c = currentFrameValue();
    // The markers are taken off while the shot still holds the annotations, because this lookup
    // needs them; removeAnnotations() has to come after.
    for (const ShotAnnotation& a : shot->getAnnotationsAtFrame(c, false)) form->tickLabels->removeAnnotationMarker(a);
    shot->removeAnnotations(c, std::string(), false);
    shot->needsSaving = true;
    if (interface) interface->setNeedsSaving(true);
    form->tickLabels->updateAnnotationMarkers(shot->annotations);
}
