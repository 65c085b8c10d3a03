// Tracking results on the GUI thread: each queued result is written into the
// shown shot (poses, the recorded "poses" track of a recorded shot, AR tags,
// the tracking volume test), the playback follows the last tracked frame and
// the follow-person camera picks the camera that sees the actor best.
#include <QCheckBox>

#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/camera/Camera.h"
#include "core/matching/DTWMotionMatching.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/video/VideoLoader.h"
#include "tracking/CWPluginTracking.h"
#include "tracking/TrackingPanelSupport.h"

namespace {

// The AR tags a result carries among its extra buffers, if any.
std::shared_ptr<ARTagBuffer> arTagsOf(const trackingOutput_t& r) {
    // The first tag buffer in the list wins. A null entry is passed over, since casting a null
    // pointer gives null again.
    for (const std::shared_ptr<Buffer>& b : r.extraBuffers)
        if (auto tags = std::dynamic_pointer_cast<ARTagBuffer>(b)) return tags;
    return nullptr;
}

// followPersonCamera compares dot products of this vector with cosines, which relies on the column
// having unit length.
Float3 viewDirection(const Camera& camera) {
    // Column 2 of the camera-to-world rotation: the camera's z axis, along the view.
    const CamMat4& m = camera.getCameraToWorld();
    return Float3{m(0, 2), m(1, 2), m(2, 2)};
}

float dot3(const Float3& a, const Float3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// Empties the queue of tracker results, oldest first, and applies them to the shot that was shown
// when the slot began. The shared pointer keeps that shot alive until the queue is drained.
void CWPluginTracking::receivedPoseSlot() {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        VELLIM_CHECK(shot != nullptr);
        Shot* s = shot.get();
        for (;;) {
            trackingOutput_t R;
            {
                // The lock is held just long enough to take one result, so the code that fills the
                // queue does not wait while a result is applied.
                VellimMutexLocker lock(poseQueueLock);
                if (poseQueue.empty()) return;
                R = poseQueue.front();
                poseQueue.pop_front();
            }
            // Failures are caught per result: one that cannot be applied is logged and the loop
            // goes on to the next.
            try {
                applyResult(*s, R);
            } catch (const std::exception& e) {
                logWarning("CWPluginTracking::receivedPoseSlot: %s", e.what());
            }
        }
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::receivedPoseSlot: %s", e.what());
    }
}

// Writes one result into the shot: AR tags first, then each actor's pose, then the tracking time.
// The filtered pose becomes the actor's current pose, while a recorded shot's "poses" track
// receives the raw one. A VellimException stops only the actor it concerns; other exceptions leave
// the method and are logged by receivedPoseSlot.
void CWPluginTracking::applyResult(Shot& shot, const trackingOutput_t& R) {
    Shot* s = &shot;
    const bool live = s->isLiveShot();
    UiSettings& settings = UiSettings::instance();
    // Read for every result, so that a change of the volume settings takes
    // effect while tracking runs.
    const bool bounds = settings.getBool("tracking/enableTrackingBounds");
    const std::shared_ptr<ARTagBuffer> tags = arTagsOf(R);
    if (!tags) {
        // A result without tags clears the current ones, so tags from an earlier frame do not
        // linger.
        s->setCurrentARTags(nullptr);
    } else if (live) {
        s->setCurrentARTags(tags);
    } else {
        const int index = s->defaultTrack.findTrack("artags");
        if (index >= 0) {
            // The track gets a copy of its own, because the result's buffer is shared with whoever
            // else holds the result.
            std::unique_ptr<Buffer> copy = tags->copy();
            s->defaultTrack.addBuffer(index, copy);
            s->defaultTrack.consolidate(index);
        } else {
            logWarning("no artag data track!");
        }
    }
    const std::shared_ptr<PoseBuffer>& raw = R.pose;
    const std::shared_ptr<PoseBuffer>& filtered = R.filteredPose;
    // Both versions of the pose are needed below. Without them the AR tags are already updated,
    // but the tracking time stays and no refresh is requested.
    if (!raw || !filtered) return;
    const std::vector<PoseBuffer::SubPose>& rawSubposes = raw->getSubposes();
    const std::vector<PoseBuffer::SubPose>& filteredSubposes = filtered->getSubposes();
    // Raw and filtered sub-poses are paired by position in the loop below, so the two lists must
    // have equal length.
    VELLIM_CHECK(rawSubposes.size() == filteredSubposes.size());
    for (size_t i = 0; i < filtered->getSubposes().size(); ++i) {
        try {
            const PoseBuffer::SubPose& fs = filtered->getSubposes()[i];
            const PoseBuffer::SubPose& rs = raw->getSubposes()[i];
            const int id = fs.id;
            // The actor may have been removed or set back to preloaded since the result was
            // queued; such a late result must not give it a pose.
            if (s->findActor(id) == s->skeletons.end() || s->getSkeletonMode(id) == ACTOR_MODE_PRELOADED)
                continue;
            std::shared_ptr<Skeleton> skel = s->getSkeletonShared(id);
            VELLIM_CHECK(skel != nullptr);
            // Working copies, because the next steps overwrite single values. The buffers in the
            // result stay as the tracker delivered them.
            VectorXf F(filtered->subposeValues(i), filtered->subposeValues(i) + fs.count);
            VectorXf W(raw->subposeValues(i), raw->subposeValues(i) + rs.count);
            const std::vector<float>& filteredSubpose = F;
            VELLIM_CHECK(skel->getNumDofs() == (int)filteredSubpose.size());
            VELLIM_CHECK(W.size() == F.size());
            const std::vector<float>& scaling = s->findActor(id)->second.fixedPose;
            // Degrees of freedom marked SHARED take their value from the actor's fixedPose, in the
            // raw and the filtered pose alike, so a result cannot alter them. If fixedPose is
            // shorter than the skeleton, the remaining ones keep the tracked value: with 10 stored
            // values, a shared index 4 is replaced and a shared index 11 is not.
            for (int j = 0; j < skel->getNumDofs(); ++j)
                if ((skel->getDof(j)->flags & Dof::SHARED) && size_t(j) < scaling.size())
                    F[size_t(j)] = W[size_t(j)] = scaling[size_t(j)];

            if (bounds) {
                SkeletonState state(std::shared_ptr<const Skeleton>(skel), F);
                const auto& positions = state.jointPositions().jointPositions;
                // Guards the fixed index 5; a skeleton with fewer joints skips the volume test.
                if (positions.size() > 5) {
                    const Float3 p = positions[5];
                    const double cx = settings.getReal("tracking/volumeCenterX"),
                                 cz = settings.getReal("tracking/volumeCenterZ"),
                                 ex = settings.getReal("tracking/volumeExtentX"),
                                 ez = settings.getReal("tracking/volumeExtentZ"),
                                 h = settings.getReal("tracking/volumeHeight");
                    // The extents reach to both sides of the centre and the border itself is
                    // inside: with centre 0 and extent 2000, x = 2000 passes and x = 2100 is
                    // outside. Height has an upper limit only.
                    const bool outside =
                        p[0] < cx - ex || p[0] > cx + ex || p[2] < cz - ez || p[2] > cz + ez || p[1] > h;
                    if (outside) {
                        // Only a live actor can go back to preloaded, after which the check at the
                        // top of the loop ignores its remaining results. In a recorded shot the
                        // actor is made inactive whatever the setting says.
                        if (settings.getBool("tracking/deleteStoppedSkeletons") && live) {
                            logNote("deleting stopped skeleton...");
                            applyActorMode(s, id, ACTOR_MODE_PRELOADED);
                        } else {
                            applyActorMode(s, id, ACTOR_MODE_INACTIVE);
                        }
                        tracking_panel::setActorShown(*s, id, false);
                        // Rebuilds the parameters so that the graph can drop the actor:
                        // getTrackingParameters lists only actors in scaling or tracking mode. The
                        // rest of this pass still stores the current pose.
                        updateParameters(true, -1, nullptr);
                    }
                }
            }

            // Motion matching sees the pose as it is stored, locked dofs included.
            if (std::shared_ptr<DTWWorker> worker = DTWWorker::instance()) worker->processPose(id, skel, F);

            s->setPose(id, F, filtered->getTimestamp());

            if (!live) {
                DataTrack* track = s->getSkeletonData(id);
                if (track) {
                    const int poses = track->findTrack("poses");
                    const int filteredIndex = track->findTrack("filteredPoses");
                    if (poses >= 0) {
                        std::shared_ptr<DataBuffer> posesTrack = track->getBuffer(poses);
                        {
                            // Adding the raw pose, consolidating and removing the filtered frame
                            // happen under one lock, which is released before the interface is
                            // called.
                            VellimMutexLocker lock(s->actorLock);
                            std::unique_ptr<Buffer> b(
                                new PoseBuffer(W, raw->getTimestamp(), raw->extendedValue));
                            // The pose is added with an open end, as the time of the following
                            // frame is not known here.
                            b->setEndTimestamp(INT64_MAX);
                            track->addBuffer(poses, b);
                            track->consolidate(poses);
                            // The filtered frame at this time belongs to the raw pose that was
                            // just replaced, so it is removed rather than left to disagree with
                            // it.
                            if (filteredIndex >= 0)
                                if (std::shared_ptr<DataBuffer> f = track->getBuffer(filteredIndex))
                                    f->removeFrame(f->frameOf(raw->getTimestamp()));
                        }
                        s->needsSaving = true;
                        if (interface) interface->setNeedsSaving(true);
                        // Looked up after the insertion, so that the frame number counts the pose
                        // just added.
                        if (posesTrack) trackingLastFrame = posesTrack->frameOf(raw->getTimestamp());
                        // Playback follows only while a shot other than the live one is active.
                        // The slot is found by its name at run time, so renaming it would not fail
                        // to compile. The direct connection runs it before the next actor is
                        // handled.
                        if (interface && Shot::getActiveShot().get() != Shot::getLiveShot())
                            if (std::shared_ptr<CWPlugin> panel = interface->getPlugin("shotManagement"))
                                QMetaObject::invokeMethod(panel.get(), "playbackPositionChanged",
                                                          Qt::DirectConnection,
                                                          Q_ARG(int, trackingLastFrame));
                    }
                }
            }
            // The result records carry no per-actor tracking record in
            // this build, so the actor's stored record stays as it is.
            followPersonCamera(id);
        } catch (const VellimException& e) {
            if (interface)
                interface->showWarningMessageBox("Error during processing of tracker output", e.what());
        }
    }
    // Set once after the loop, and also when single actors failed with a VellimException.
    s->setTrackingTimestamp(filtered->getTimestamp());
    if (interface) {
        // Receivers get the tracker's own filtered buffer, without the fixedPose values put into
        // the stored copies.
        emit interface->receivedPose(filtered);
        interface->requestRefresh();
    }
}

// Turns the line between the actor's hips into a wanted view direction and switches to the camera
// whose view matches it best. A negative actorId picks the first actor in scaling or tracking mode
// that has a pose. Two angle limits and a waiting time keep the view from jumping between cameras.
void CWPluginTracking::followPersonCamera(int actorId) {
    CentralWindow* view = interface ? interface->mainViewport() : nullptr;
    if (!view || !NamedFlags::instance().getBool("cameraFollowsPerson") || view->flying) return;
    std::shared_ptr<Shot> shot = currentShot();
    if (!shot) return;
    int id = actorId;
    if (actorId < 0) {
        id = -1;
        for (int candidate : shot->actorIds()) {
            const int m = shot->getSkeletonMode(candidate);
            if (shot->getCurrentPose(candidate) && (m == ACTOR_MODE_SCALING || m == ACTOR_MODE_TRACKING)) {
                id = candidate;
                break;
            }
        }
        if (id < 0) return;
    }
    std::shared_ptr<Skeleton> skel = shot->getSkeletonShared(id);
    const std::vector<float>* pose = shot->getCurrentPose(id);
    if (!skel || !pose) return;
    SkeletonState state(std::shared_ptr<const Skeleton>(skel), *pose);
    const auto& positions = state.jointPositions().jointPositions;
    const int l = skel->getJointIndex("LeftUpLeg_rx"), r = skel->getJointIndex("RightUpLeg_rx");
    // A joint index is negative when the skeleton lacks that joint, and both must lie within the
    // computed positions.
    if (l < 0 || r < 0 || size_t(std::max(l, r)) >= positions.size()) return;
    Float3 d{positions[size_t(r)][0] - positions[size_t(l)][0],
             positions[size_t(r)][1] - positions[size_t(l)][1],
             positions[size_t(r)][2] - positions[size_t(l)][2]};
    const float len = std::sqrt(dot3(d, d));
    // Hips at the same point leave d at zero instead of dividing by zero; the comparisons below
    // then see 0 for each camera.
    if (len > 0) d = Float3{d[0] / len, d[1] / len, d[2] / len};
    UiSettings& s = UiSettings::instance();
    // The setting is in degrees. With hips along x, d = (1, 0, 0) and an angle of 90 turn into (0,
    // 0, -1). The height part is dropped, so for tilted hips d is shorter than 1.
    const float a = float(s.getReal("navigation/followPersonAtAngle") * M_PI / 180.0);
    // About the vertical axis: x' = x cos + z sin, z' = -x sin + z cos.
    d = Float3{d[0] * std::cos(a) + d[2] * std::sin(a), 0.0f, -d[0] * std::sin(a) + d[2] * std::cos(a)};

    // Empty slots stay in the list as null, so an index here means the same camera in
    // shot->cameras and in view->cameraIndex.
    std::vector<std::shared_ptr<const Camera>> cams;
    for (VideoLoader* loader : shot->cameras)
        cams.push_back(loader ? loader->getCamera(-1) : nullptr);
    const int current = view->cameraIndex;
    // -1 is the lowest cosine, so without a usable current camera any view that matches better can
    // win.
    float u = -1;
    std::shared_ptr<const Camera> candidate;
    if (current >= 0) {
        const int bestI = current;
        VELLIM_CHECK(bestI < (int)cams.size());
        if (cams[size_t(current)]) {
            u = dot3(viewDirection(*cams[size_t(current)]), d);
            candidate = cams[size_t(current)];
        }
    }
    // A larger cosine means a smaller angle. With a minimum of 30 degrees the limit is about 0.87:
    // a camera 20 degrees off (0.94) is kept, one 45 degrees off (0.71) lets the search go on.
    if (!(u < float(std::cos(s.getReal("navigation/minimumAngleToSwitchCamera") * M_PI / 180.0)))) return;
    const float f = float(std::cos(s.getReal("navigation/forceSwitchingCameraAngle") * M_PI / 180.0));
    int best = current;
    float bestValue = u;
    for (size_t i = 0; i < cams.size(); ++i) {
        if (!cams[i]) continue;
        const float v = dot3(viewDirection(*cams[i]), d);
        // Strictly greater, so on a tie the current camera stays, or else the one found first.
        if (v > bestValue) {
            best = int(i);
            bestValue = v;
            candidate = cams[i];
        }
    }
    const int64_t now = getTime();
    if (best == view->cameraIndex || best < 0 || !candidate) return;
    // A current view beyond the forcing angle switches at once: at 80 degrees f is about 0.17, and
    // u = 0.1 does not wait. Otherwise the suppress time must have passed since the last switch;
    // the setting is multiplied by 1000 to match getTime, so 2000 becomes 2000000.
    if (!(f > u) &&
        !(lastCameraSwitchTime + int64_t(s.getInt("navigation/suppressSwitchCameraTime")) * 1000 < now))
        return;
    view->setCamera(best, *candidate);
    // Recorded only when a switch really happens, so rejected attempts do not prolong the wait.
    lastCameraSwitchTime = now;
}
