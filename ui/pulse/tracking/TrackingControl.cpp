// Searching for new people, putting an actor straight into tracking, and
// offline tracking of the shown shot forwards or backwards.
#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>

#include <cmath>

#include "common/settings/UiSettings.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "tracking/CWPluginTracking.h"
#include "tracking/TrackingPanelSupport.h"

namespace {

// Turns clicks and calls into actor modes, poses and runs of the shared RealTimeNodeGraph. Live
// shots are searched by flipping the searching flag, which updateSearchTimer reads together with
// the actors' modes; playback shots are tracked by startOfflineRun over a frame range. The click
// handlers keep the running state in the button label, so a second click reaches stopOfflineRun,
// which ends the graph's work before it clears poseQueue and restores the buttons. Methods fetch
// the current shot when they run, and it may be null.
const char* const OFFLINE_ACTIVE = "tracking/offlineTrackingActive";
// Serves as label and as state: a click handler sets it once a run has started and compares
// against it on the next click, so both must use this same string.
const char* const STOP_TEXT = "Stop";

float squaredDistance(const Float3& a, float x, float y, float z) {
    return (a[0] - x) * (a[0] - x) + (a[1] - y) * (a[1] - y) + (a[2] - z) * (a[2] - z);
}

} // namespace

void CWPluginTracking::startSearching() {
    std::shared_ptr<Shot> shot = currentShot();
    if (!shot || !shot->isLiveShot()) {
        logWarning("cannot search in playback shot");
        return;
    }
    startSearchingDelayed();
}

// Toggles rather than starts: a call while searching is set switches it off again. The live-shot
// test is left to startSearching.
void CWPluginTracking::startSearchingDelayed() {
    searching = !searching;
    setStatus(-1, searching ? ACTOR_MODE_SEARCHING : ACTOR_MODE_INACTIVE);
}

void CWPluginTracking::updateSearchTimer() {
    bool wanted = searching;
    if (std::shared_ptr<Shot> shot = currentShot())
        for (int id : shot->actorIds()) {
            const int m = shot->getSkeletonMode(id);
            wanted = wanted || m == ACTOR_MODE_SEARCHING || m == ACTOR_MODE_SEARCHING_FOR_RECOLOR;
        }
    // The isActive tests matter because start on a running Qt timer begins the interval again;
    // calls coming more often than once a second would keep it from firing.
    if (wanted && !searchTimer.isActive())
        searchTimer.start(1000);
    else if (!wanted && searchTimer.isActive())
        searchTimer.stop();
}

void CWPluginTracking::placeSkeletonAt(Skeleton& skeleton, VectorXf& pose, float x, float z,
                                       float headingInRad) {
    if (skeleton.joints.empty()) return;
    // The root may be split over several joints at the front of the list. A count of 0 still gives
    // one joint, and a count of 6 in a skeleton of 4 joints gives 4.
    const int roots =
        std::min<int>(std::max(1, skeleton.joints[0].complexJointCount), skeleton.getNumJoints());
    for (int j = 0; j < roots; ++j) {
        const Joint& joint = skeleton.joints[size_t(j)];
        if (joint.getNumDofs() != 1) {
            logWarning("cannot drag skeletons with multiple dofs for root joints");
            continue;
        }
        const Influence& dof = joint.influences[0];
        if (dof.dof < 0 || size_t(dof.dof) >= pose.size()) continue;
        // Targets are divided by the influence weight so that dof times weight gives them back: x
        // = 2 with weight 0.5 stores 4.
        const float scale = dof.weight;
        if (joint.type == 't') {
            // Axes match within a distance of about 0.03, the root of 0.001. A translation along Y
            // matches neither test, so the actor keeps its height.
            if (squaredDistance(joint.axis, 1, 0, 0) < 0.001f)
                pose[size_t(dof.dof)] = x / scale;
            else if (squaredDistance(joint.axis, 0, 0, 1) < 0.001f)
                pose[size_t(dof.dof)] = z / scale;
        } else if (joint.type == 'r') {
            // Only the rotation about Y takes the heading. Other root rotations become 0, so a
            // tilt in the old pose is not carried over.
            pose[size_t(dof.dof)] =
                squaredDistance(joint.axis, 0, 1, 0) < 0.001f ? headingInRad / scale : 0.0f;
        }
    }
}

void CWPluginTracking::startTracking(int id, float x, float z, float headingInRad) {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        const std::vector<float>* current = shot ? shot->getCurrentPose(id) : nullptr;
        Skeleton* skel = shot ? shot->getSkeleton(id) : nullptr;
        if (!current || !skel) {
            logWarning("cannot start tracking: no pose for actor %x", id);
            return;
        }
        // A copy, so that the shot's own pose changes only through setPose; joints outside the
        // root keep their current values.
        VectorXf pose = *current;
        placeSkeletonAt(*skel, pose, x, z, headingInRad);
        applyActorMode(shot.get(), id, ACTOR_MODE_TRACKING);
        shot->setPose(id, pose, TIMESTAMP_DUMMY_VALUE);
        updateParameters(true, -1, nullptr);
        updateActorIcons();
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::startTracking: %s", e.what());
    }
}

void CWPluginTracking::stopOfflineRun() {
    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
    graph.stopTracking();
    // Waits for the loop: no result is produced after it returns, so the
    // queue holds everything still to be dropped.
    graph.finishTracking();
    {
        VellimMutexLocker lock(poseQueueLock);
        poseQueue.clear();
    }
    updateActorInitializationStatus();
    restoreTrackingButtons();
    std::shared_ptr<Shot> shot = currentShot();
    if (shot)
        for (int id : shot->actorIds())
            if (shot->getSkeletonMode(id) == ACTOR_MODE_SCALING)
                shot->setSkeletonEnabled(id, ACTOR_MODE_TRACKING);
}

void CWPluginTracking::trackForwardClicked() {
    try {
        if (!checkComputeDevice()) return;
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot || shot->isLiveShot()) return;
        if (ui.trackForward->text() == STOP_TEXT) {
            stopOfflineRun();
            return;
        }
        RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
        if (graph.isTracking(false) || graph.isTracking(true)) {
            graph.stopTracking();
            graph.finishTracking();
            // Pending Qt events are handled before currentFrame is read below, so a change they
            // make to it counts for the new range.
            QCoreApplication::processEvents();
        }
        const int frames = int(shot->durationInFrames());
        const int first = std::max(0, shot->currentFrame);
        int last = shot->outPoint;
        // An out point before the start or past the end means the last frame. With 100 frames and
        // currentFrame 40, outPoint 80 gives 40 to 80, while 20 or 100 gives 40 to 99.
        if (last < first || last >= frames) last = frames - 1;
        if (startOfflineRun(first, last, graph.getBenchmarkSettings())) {
            ui.trackForward->setText(STOP_TEXT);
            ui.trackBackward->setEnabled(false);
            ui.optimizeFrame->setEnabled(false);
            ui.search->setEnabled(false);
        }
        // Runs whether or not the run started; the list is refreshed once at most, after all
        // actors have been looked at.
        bool changed = false;
        for (int id : shot->actorIds())
            if (shot->getSkeletonMode(id) != ACTOR_MODE_INACTIVE &&
                !tracking_panel::isActorShown(*shot, id)) {
                tracking_panel::setActorShown(*shot, id, true);
                changed = true;
            }
        if (changed) updateActorList();
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::trackForwardClicked: %s", e.what());
    }
}

void CWPluginTracking::trackBackwardClicked() {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot || shot->isLiveShot()) return;
        if (ui.trackBackward->text() == STOP_TEXT) {
            stopOfflineRun();
            return;
        }
        RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
        if (graph.isTracking(false) || graph.isTracking(true)) {
            graph.stopTracking();
            graph.finishTracking();
            QCoreApplication::processEvents();
        }
        const int first = std::max(0, shot->currentFrame);
        int last = shot->inPoint;
        // Here first is the higher frame. With currentFrame 50, inPoint 10 gives 50 down to 10,
        // while 70 or -1 gives 50 down to 0.
        if (first < last || last < 0) last = 0;
        if (startOfflineRun(first, last, graph.getBenchmarkSettings())) {
            ui.trackBackward->setText(STOP_TEXT);
            ui.trackForward->setEnabled(false);
            ui.optimizeFrame->setEnabled(false);
            ui.search->setEnabled(false);
        }
    } catch (const std::exception& e) {
        // Exceptions end here as a warning because Qt does not support them passing through its
        // event loop.
        logWarning("CWPluginTracking::trackBackwardClicked: %s", e.what());
    }
}
