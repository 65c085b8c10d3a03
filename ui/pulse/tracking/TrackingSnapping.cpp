// Snapping: the snap jobs the panel hands to the live initialiser (a new
// actor at a floor position, the periodic search, an instrument onto a
// tracked actor) and what a finished snap does to the shot.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>

#include <algorithm>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/misc/VellimTime.h"
#include "core/buffer/DataTrack.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/retargeting/Retargeting.h"
#include "tracking/CWPluginTracking.h"
#include "tracking/TrackingPanelSupport.h"

using Snap = ActorInitializationLive::SnapParameters;

namespace {

// These ids stand for an actor that is not in the shot yet. snappedSkeleton replaces them with the
// id addSkeleton returns; NEW_TRACKING_ACTOR also skips the scaling step.
const int NEW_ACTOR = ActorInitializationLive::NEW_ACTOR;
const int NEW_TRACKING_ACTOR = ActorInitializationLive::NEW_TRACKING_ACTOR;

} // namespace

// Collects one point for each person being scaled or tracked. Both snapSkeleton and tryToSnap hand
// the list to the initialiser next to their requests.
std::vector<ActorInitializationLive::Position> CWPluginTracking::trackedActorPositions() {
    std::vector<ActorInitializationLive::Position> out;
    std::shared_ptr<Shot> shot = currentShot();
    if (!shot) return out;
    std::vector<int> ids = shot->actorIds();
    // Sorting makes the order of the result independent of the order in which the shot lists its
    // actors.
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        const int mode = shot->getSkeletonMode(id);
        if (mode != ACTOR_MODE_SCALING && mode != ACTOR_MODE_TRACKING) continue;
        std::shared_ptr<Skeleton> skel = shot->getSkeletonShared(id);
        const std::vector<float>* pose = shot->getCurrentPose(id);
        // Skeletons that are not bodies, such as instruments, give no position.
        if (!skel || !pose || !skel->isBodySkeleton(-1)) continue;
        SkeletonState state(skel.get(), *pose);
        const bool valid = state.isValid();
        // An invalid state ends the whole collection, not just this actor; the callers catch the
        // exception and log it.
        VELLIM_CHECK(valid);
        // Joint 5 is used, or the last one if there are fewer: 20 joints give index 5, 4 joints
        // give index 3.
        const int joint = std::min(5, skel->getNumJoints() - 1);
        const Float3 p = state.jointPositions().jointPositions[size_t(joint)];
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

// Called before every handover of requests. The unique connection makes the repetition harmless;
// without it each further call would let snappedSkeleton run once more per result.
void CWPluginTracking::connectLiveInitializer(ActorInitializationLive* live) {
    // The initialiser may come after the panel; its results reach the panel
    // on the GUI thread, where the initialiser delivers them.
    connect(live, &ActorInitializationLive::snapPoseDelivered, this, &CWPluginTracking::snappedSkeleton,
            Qt::UniqueConnection);
}

// Requests one new actor around a given floor position. The skeleton comes from the name or, if
// that is empty, from the current selection. An unknown name ends the call with a log line, and no
// request is made.
void CWPluginTracking::snapSkeleton(float x, float z, float radius, float headingInRad, QString skelName,
                                    bool quickScaling) {
    try {
        ActorInitializationLive* live = ActorInitializationLive::getInstance();
        VELLIM_CHECK(ActorInitializationLive::getInstance() != nullptr);
        // Cleared first, so that after an unknown name or a failed check the member does not still
        // hold the skeleton of an earlier call.
        nextSnapSkeleton.reset();
        std::shared_ptr<Skeleton> chosen;
        if (!skelName.isEmpty()) {
            // An index found in the combo box is used for the vector below, so both must have the
            // same number of entries.
            VELLIM_CHECK(ui.defaultSkeletons->count() == (int)defaultSnapSkeletons.size());
            for (int i = 0; i < ui.defaultSkeletons->count(); ++i)
                if (ui.defaultSkeletons->itemText(i) == skelName) {
                    chosen = getDefaultSnapSkeleton(i);
                    break;
                }
            if (!chosen) {
                logNoteColored(4, "cannot snap skeleton %s: not found.", skelName.toLocal8Bit().constData());
                return;
            }
        } else {
            chosen = getDefaultSnapSkeleton(ui.defaultSkeletons->currentIndex());
        }
        VELLIM_CHECK(chosen != nullptr);
        nextSnapSkeleton = chosen;
        // getNamedPose leaves zeros when the pose is missing, so the last
        // fallback needs no code of its own.
        if (!chosen->getNamedPose("Snap", nextSnapPose)) chosen->getNamedPose("default", nextSnapPose);
        // The pose must match the dofs exactly: 40 values for 42 dofs get two zeros appended,
        // surplus values are cut off.
        nextSnapPose.resize(size_t(chosen->getNumDofs()), 0.0f);

        const std::vector<ActorInitializationLive::Position> positions = trackedActorPositions();
        // This is how the choice reaches the result: snappedSkeleton reads the combo box again to
        // decide between tracking at once and scaling first.
        ui.quickScaling->setCurrentIndex(quickScaling ? 1 : 0);

        Snap r;
        r.shot = currentShot().get();
        r.actorId = NEW_ACTOR;
        r.skeleton = nextSnapSkeleton;
        r.pose = nextSnapPose;
        r.options.hasColors = false;
        r.options.doScaling = true;
        r.options.useFastOrientationFiltering = true;
        r.options.symmetricColoring = true;
        r.options.location[0] = x;
        r.options.location[1] = 1000;
        r.options.location[2] = z;
        r.options.radius = radius;
        r.options.minHeight = float(ui.minPersonHeight->value() * 10);
        r.options.maxHeight = float(ui.maxPersonHeight->value() * 10);
        r.options.orientationAngle = headingInRad;
        r.options.estimateTorsoColor = UiSettings::instance().getBool("actorInitialization/estimateTorsoColor");
        logNote("snapping actor at %g,%g looking at %g", double(x), double(z), double(headingInRad));
        // Connected before the request is handed over, so that no result can arrive without a
        // receiver.
        connectLiveInitializer(live);
        live->setSnapRequests({r}, positions);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::snapSkeleton: %s", e.what());
    }
}

// Gathers one batch of requests: one for each actor waiting to be found and, while the search is
// on, one for a new actor with the selected default skeleton. The results come back one by one in
// snappedSkeleton.
void CWPluginTracking::tryToSnap() {
    try {
        snapParams_t options;
        options.symmetricColoring = ui.symmetricColoring->isChecked();
        float area[4];
        // The heading starts out as FLT_MAX and goes into the request like that unless
        // getSearchArea sets a direction.
        float heading = FLT_MAX;
        getSearchArea(area, heading);
        options.location[0] = area[0];
        options.location[1] = area[1];
        options.location[2] = area[2];
        options.radius = area[3];
        options.orientationAngle = heading;
        options.minHeight = float(ui.minPersonHeight->value() * 10);
        options.maxHeight = float(ui.maxPersonHeight->value() * 10);
        options.estimateTorsoColor = UiSettings::instance().getBool("actorInitialization/estimateTorsoColor");

        std::vector<Snap> requests;
        std::shared_ptr<Shot> shot = currentShot();
        if (shot) {
            std::vector<int> ids = shot->actorIds();
            std::sort(ids.begin(), ids.end());
            for (int id : ids) {
                const int mode = shot->getSkeletonMode(id);
                if (mode != ACTOR_MODE_SEARCHING && mode != ACTOR_MODE_SEARCHING_FOR_RECOLOR) continue;
                Snap r;
                r.shot = shot.get();
                r.actorId = id;
                r.skeleton = shot->getSkeletonShared(id);
                // An actor without a current pose is requested with an empty one.
                if (const std::vector<float>* pose = shot->getCurrentPose(id)) r.pose = *pose;
                r.options = options;
                // These actors already have their own skeleton, so only position and pose are
                // searched for.
                r.options.doScaling = false;
                if (mode == ACTOR_MODE_SEARCHING) {
                    // A searching actor is recognised by its colours. One waiting for recolouring
                    // goes the other way below, since its colours are about to be replaced.
                    r.options.hasColors = true;
                    const Skeleton* s = r.skeleton.get();
                    if (s && s->hasARTags(-1))
                        r.snapType = Snap::SNAP_AR_TAG_PROP;
                    else if (s && (s->hasGuitarPositiveX(-1) || s->hasGuitarNegativeX(-1)))
                        r.snapType = Snap::SNAP_GUITAR;
                    // Not part of the chain above, so a violin overrides whatever was chosen
                    // there. Between the other two, AR tags win over a guitar.
                    if (s && s->hasViolin(-1)) r.snapType = Snap::SNAP_VIOLIN;
                } else {
                    r.options.hasColors = false;
                    r.snapType = Snap::SNAP_PERSON;
                }
                requests.push_back(std::move(r));
            }
        }
        if (searching) {
            const int i = ui.defaultSkeletons->currentIndex();
            Snap r;
            r.shot = shot.get();
            r.actorId = NEW_ACTOR;
            // Must come before the pose is read: on first use this call loads the skeleton and
            // fills defaultSnapPoses for the entry. The other way round, the first request would
            // go out with the pose from before loading.
            r.skeleton = getDefaultSnapSkeleton(i);
            // The same correction getDefaultSnapSkeleton makes, so that skeleton and pose come
            // from the same entry even when the index is -1.
            const int k = std::max(0, i);
            if (size_t(k) < defaultSnapPoses.size()) r.pose = defaultSnapPoses[size_t(k)];
            r.options = options;
            r.options.hasColors = false;
            r.options.doScaling = true;
            r.snapType = Snap::SNAP_PERSON;
            requests.push_back(std::move(r));
        }
        if (!requests.empty()) {
            const std::vector<ActorInitializationLive::Position> positions = trackedActorPositions();
            ActorInitializationLive* live = ActorInitializationLive::getInstance();
            ui.trackForward->setEnabled(false);
            ui.trackBackward->setEnabled(false);
            ui.optimizeFrame->setEnabled(false);
            VELLIM_CHECK(ActorInitializationLive::getInstance() != nullptr);
            connectLiveInitializer(live);
            live->setSnapRequests(requests, positions);
        }
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::tryToSnap: %s", e.what());
    }
    // Repeated outside the try block so that the buttons end up disabled on every path, after an
    // exception too. snappedSkeleton enables them again.
    ui.trackForward->setEnabled(false);
    ui.trackBackward->setEnabled(false);
    ui.optimizeFrame->setEnabled(false);
}

// Snaps an instrument to a person already in the shot. Either objectActorId is -1 and objectSkel
// supplies a new instrument, or the id names one in the shot and objectSkel must be null; the
// checks reject every other combination.
void CWPluginTracking::snapObjectToActor(int actorId, int objectActorId,
                                         ActorInitializationLive::SnapParameters::SnapType snapType,
                                         Skeleton_p objectSkel) {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot) return;
        Snap r;
        r.shot = shot.get();
        r.options.hasColors = false;
        r.options.doScaling = true;
        r.options.useOnlyProvidedMasks = false;
        r.options.useFastOrientationFiltering = false;
        r.options.symmetricColoring = true;
        if (objectActorId == -1) {
            VELLIM_CHECK(objectSkel != nullptr);
            r.actorId = NEW_ACTOR;
            r.skeleton = objectSkel;
            r.pose.assign(size_t(objectSkel->getNumDofs()), 0.0f);
            // A new violin keeps its size. This fits snappedSkeleton, which sends new violins
            // straight to tracking.
            r.options.doScaling = snapType != Snap::SNAP_VIOLIN;
        } else {
            VELLIM_CHECK(objectSkel == nullptr);
            r.actorId = objectActorId;
            r.skeleton = shot->getSkeletonShared(objectActorId);
            if (const std::vector<float>* pose = shot->getCurrentPose(objectActorId)) r.pose = *pose;
            r.options.doScaling = false;
        }
        std::shared_ptr<Skeleton> skel = shot->getSkeletonShared(actorId);
        const std::vector<float>* pose = shot->getCurrentPose(actorId);
        // The reference state is built from skeleton and pose together, so both must exist and
        // agree in length. Otherwise no request is made.
        if (!skel || !pose || size_t(skel->getNumDofs()) != pose->size()) return;
        r.referenceState = SkeletonState(skel.get(), *pose);
        r.snapType = snapType;
        logNote("snapping guitar/violin to actor %x (do scaling: %d)", unsigned(actorId), int(r.options.doScaling));
        ActorInitializationLive* live = ActorInitializationLive::getInstance();
        if (!live) {
            // Nothing would ever answer the job.
            logNote("snapping to actor %x: no live initialiser, nothing snapped", unsigned(actorId));
            return;
        }
        connectLiveInitializer(live);
        // No list of positions is passed here; the person the instrument belongs to is described
        // by referenceState.
        live->setSnapRequests({r}, {});
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::snapObjectToActor: %s", e.what());
    }
}

void CWPluginTracking::setActorTarget(int id, int target) {
    std::shared_ptr<Shot> shot = currentShot();
    if (!shot) return;
    shot->setRetargetingCharacter(id, target);
    if (interface) interface->notifyActorLinkChanged(id, target);
}

// Receives each finished snap. The result is first checked against the shot as it is now, since
// shot and actors may have changed while the job ran. A new actor is then added and either scaled
// or tracked at once; a known one gets the new skeleton and pose, and its mode decides whether
// recolouring or tracking follows.
void CWPluginTracking::snappedSkeleton(int id, shotid_t shotId, Skeleton_p skel, multiposeData_t snappedPoseData) {
    try {
        // The buttons come back before any of the early returns, because tryToSnap has disabled
        // them and a dropped result must not leave them that way.
        ui.search->setEnabled(!ui.continuousSearch->isChecked());
        ui.trackForward->setEnabled(true);
        ui.trackBackward->setEnabled(true);
        ui.optimizeFrame->setEnabled(true);
        logNote("CWPluginTracking::snappedSkeleton: %12.6f", double(getTime()) * 1e-6);

        // A shot id with all bits set stands for the live shot.
        const bool toLive = shotId == ~shotid_t(0);
        std::shared_ptr<Shot> current = currentShot();
        // The live shot is wrapped with an empty owner: the pointer can be used like the other one
        // but never deletes the shot. For the current shot, target shares ownership and keeps it
        // alive until the end of this method.
        std::shared_ptr<Shot> target = toLive ? Shot_p(Shot_p(), Shot::getLiveShot()) : current;
        // The user may have opened another shot in the meantime; the result must not end up there.
        if (!toLive && (!current || current->shotId != shotId)) {
            logNote("snapped to shot that is not there any longer");
            return;
        }
        if (id == -1 || !skel || !target) return;
        Shot& shot = *target;
        const bool live = shot.isLiveShot();
        const std::vector<float> snapped = snappedPoseData.pose ? snappedPoseData.pose->pose : std::vector<float>();
        // A result without pose data arrives here as an empty vector and is dropped by the same
        // test. Everything below relies on one value per dof.
        if (snapped.size() != size_t(skel->getNumDofs())) {
            logWarning("snap result for actor %x dropped: its pose has %zu values for %d dofs", unsigned(id),
                       snapped.size(), skel->getNumDofs());
            return;
        }
        const bool newActor = id == NEW_ACTOR || id == NEW_TRACKING_ACTOR;
        // Only known ids can have gone missing; the two placeholder ids are never found in the
        // shot.
        if (!newActor && shot.findActor(id) == shot.skeletons.end()) {
            logNote("snapped actor %x is no longer in the shot", unsigned(id));
            return;
        }
        UiSettings& s = UiSettings::instance();

        if (newActor) {
            // Scaling comes first only if quick scaling is off, the job did not ask for immediate
            // tracking and the skeleton has no violin. One of these is enough to start tracking at
            // once.
            int m = (ui.quickScaling->currentIndex() != 0 || id == NEW_TRACKING_ACTOR || skel->hasViolin(-1))
                              ? ACTOR_MODE_TRACKING
                              : ACTOR_MODE_SCALING;
            const int newId = shot.addSkeleton(skel, snapped, m);
            NamedFlags::instance().setInt("skeletons/selected", newId);
            if (s.getBool("tracking/alwaysSearch")) {
                int count = 0;
                // The new actor is already in the shot and counts too. With a maximum of 2 and one
                // actor tracked before, the count is 2, 2 < 2 is false, and the search is switched
                // off.
                for (int other : shot.actorIds()) {
                    const int mode = shot.getSkeletonMode(other);
                    if (mode == ACTOR_MODE_SCALING || mode == ACTOR_MODE_TRACKING) ++count;
                }
                if (count < s.getInt("tracking/maxNumSkeletons")) {
                    logNoteColored(2, "snapped -> reactivating search");
                    setStatus(-1, ACTOR_MODE_SEARCHING);
                    ui.search->setEnabled(false);
                } else {
                    logNoteColored(4, "snapped -> disabling search, have %d skeletons", count);
                    setStatus(-1, ACTOR_MODE_INACTIVE);
                }
            }
            // In a shot that is not live, the pose is also entered in the actor's "poses" track,
            // if it has one.
            if (!live && snappedPoseData.pose) {
                DataTrack* track = shot.getSkeletonData(newId);
                const int index = track ? track->findTrack("poses") : -1;
                if (index >= 0) {
                    // The track receives a buffer of its own, because the snap data is still
                    // needed for the scaling request below.
                    std::unique_ptr<Buffer> copy = std::make_unique<PoseBuffer>(*snappedPoseData.pose);
                    track->addBuffer(index, copy);
                    track->consolidate(index);
                }
            }
            shot.setActorModified(newId, true);
            tracking_panel::setActorShown(shot, newId, true);
            // Only an actor without a retargeting character gets one assigned; an existing link is
            // left alone.
            if (shot.findActor(newId) != shot.skeletons.end() &&
                shot.findActor(newId)->second.retargetingCharacterId == -1) {
                std::vector<int32_t> targets;
                if (Retargeting* r = Retargeting::instance()) {
                    // The lock covers just the copying of the ids, so it is already free again
                    // when setActorTarget notifies the interface.
                    VellimMutexLocker lock(r->lock);
                    for (const auto& t : r->targets) targets.push_back(t.first);
                }
                // Sorted so that the lowest free target wins: with targets 3, 1 and 2, and 1 in
                // use, the new actor gets 2.
                std::sort(targets.begin(), targets.end());
                for (int32_t t : targets) {
                    bool used = false;
                    for (const auto& a : shot.skeletons) used = used || a.second.retargetingCharacterId == t;
                    if (!used) {
                        setActorTarget(newId, t);
                        break;
                    }
                }
            }
            updateActorList();
            if (id == NEW_ACTOR && m == ACTOR_MODE_SCALING) {
                scalingRequest_t q;
                q.actorId = newId;
                q.pose = snapped;
                // The request gets its own shared copy, so it does not depend on the parameter of
                // this call.
                q.snappedPoseData = std::make_shared<multiposeData_t>(snappedPoseData);
                q.parameters.doScaling = true;
                q.parameters.doColoring = true;
                q.parameters.useSymmetricColoring = ui.symmetricColoring->isChecked();
                q.parameters.useDynamicLighting = false;
                q.parameters.updateColors = false;
                q.parameters.numPoses = s.getInt("tracking/numScalingPoses");
                q.parameters.simThreshold = 0.8f;
                q.parameters.foregroundWeight = 2.0f;
                q.parameters.searchArea[0] = float(s.getReal("actorInitialization/searchAreaX") * 1000);
                q.parameters.searchArea[1] = 0;
                q.parameters.searchArea[2] = float(s.getReal("actorInitialization/searchAreaZ") * 1000);
                q.parameters.searchArea[3] = float(s.getReal("actorInitialization/searchAreaRad") * 1000);
                if (skel->hasGuitarNegativeX(-1)) q.instrument = guitarSkeletonRighty;
                if (skel->hasGuitarPositiveX(-1)) q.instrument = guitarSkeletonLefty;
                if (skel->hasViolin(-1)) q.instrument = violinSkeleton;
                // Nothing to scale it: the snapped skeleton is tracked as it is.
                if (!requestScaling(q, &shot, ACTOR_MODE_TRACKING)) m = ACTOR_MODE_TRACKING;
            } else if (!live) {
                // The other branch needs no such call, as requestScaling starts tracking itself
                // for a shot that is not live.
                startForwardWhenIdle();
            }
            // Comes after the request on purpose: if the job was dropped, m has been changed to
            // tracking by now, and the actor is not put back into a scaling mode that nothing
            // would end.
            applyActorMode(&shot, newId, m);
        } else {
            const int mode = shot.getSkeletonMode(id);
            if (mode == ACTOR_MODE_SEARCHING_FOR_RECOLOR) {
                // Skeleton and pose are in place before the request below, because requestScaling
                // fetches the skeleton from the shot by id.
                shot.replaceSkeleton(id, skel, snapped);
                shot.setPose(id, snapped, TIMESTAMP_DUMMY_VALUE);
                applyActorMode(&shot, id, ACTOR_MODE_SCALING);
                tracking_panel::setActorShown(shot, id, true);
                if (ui.quickScaling->currentIndex() == 0) {
                    scalingRequest_t q;
                    q.actorId = id;
                    q.pose = snapped;
                    q.snappedPoseData = std::make_shared<multiposeData_t>(snappedPoseData);
                    // The body size is kept; this job only learns the colours anew.
                    q.parameters.doScaling = false;
                    q.parameters.doColoring = true;
                    q.parameters.useSymmetricColoring = ui.symmetricColoring->isChecked();
                    q.parameters.useDynamicLighting = false;
                    q.parameters.updateColors = false;
                    q.parameters.numPoses = s.getInt("tracking/numScalingPoses");
                    q.parameters.simThreshold = 0.8f;
                    q.parameters.foregroundWeight = 2.0f;
                    requestScaling(q, &shot);
                }
            } else {
                // An actor that already had its colours needs no further job and is tracked from
                // the snapped pose.
                applyActorMode(&shot, id, ACTOR_MODE_TRACKING);
                shot.replaceSkeleton(id, skel, snapped);
                shot.setPose(id, snapped, TIMESTAMP_DUMMY_VALUE);
                tracking_panel::setActorShown(shot, id, true);
                if (!live) startForwardWhenIdle();
            }
        }
        // Without continuous search a single result ends the search. As this runs last, it also
        // overrides a search that was switched on again above for a new actor.
        if (!ui.continuousSearch->isChecked()) setStatus(-1, ACTOR_MODE_INACTIVE);
        updateParameters(true, -1, nullptr);
        updateActorIcons();
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::snappedSkeleton: %s", e.what());
    }
}
