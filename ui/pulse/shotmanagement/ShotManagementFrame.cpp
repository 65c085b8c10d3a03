// Per-frame forwarding of the playback shot (its AR tags and every actor's pose
// of the frame shown) and the intake of poses that arrive while a recording runs.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QToolButton>

#include <QPushButton>

#include <limits>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "shotmanagement/PlaybackStream.h"
#include "shotmanagement/PluginBroadcast.h"
#include "common/widgets/SearchBox.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/ShotManagementPoseRecord.h"
#include "shotmanagement/TimelineWidget.h"

namespace {

// A flag whose lookup throws reads as false, so a missing setting does not stop the frame update.
bool namedBool(const char* name) {
    try {
        return NamedFlags::instance().getBool(name);
    } catch (const std::exception&) {
        return false;
    }
}

// Half a frame of the rate in microseconds, truncated: 500000 * den / num.
int64_t halfFrame(const Rational& rate) {
    // At 25/1 the result is 500000 / 25 = 20000; at 30000/1001 it is 500500000 / 30000, cut to
    // 16683. A zero in either part gives 0 and avoids the division.
    if (rate.num == 0 || rate.den == 0) return 0;
    // The product is formed in 128 bits so that a large denominator cannot overflow it. Only a
    // quotient outside the 64-bit range takes the floating-point route below.
    __int128 product = static_cast<__int128>(500000) * rate.den;
    const __int128 value = product / rate.num;
    if (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min()) {
        const Rational r = approximateRational(500000.0 * static_cast<double>(rate.den) / static_cast<double>(rate.num));
        return r.den == 0 ? 0 : r.num / r.den;
    }
    return static_cast<int64_t>(value);
}

} // namespace

// Reads the frame number from the named flag and brings the timeline, the AR tags and each actor's
// pose of the active shot to it. The live shot gets only the timeline update, as its data is
// filled by receivedPoseSlot.
void CWPluginShotManagement::playbackFrameChanged() {
    int frame = 0;
    try {
        frame = NamedFlags::instance().getInt("playbackShot/currentFrame");
    } catch (const std::exception&) {
        return;
    }
    form->tickLabels->setCurrentFrame(frame);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot.get() == Shot::getLiveShot()) return;

    // AR tags stay relative to the shot.
    std::shared_ptr<const ARTagBuffer> tags =
        std::dynamic_pointer_cast<const ARTagBuffer>(shot->defaultTrack.getFrameBuffer("artags", frame));
    if (tags) {
        // Plugins and shot share this new buffer, not the one stored in the track.
        auto copy = std::make_shared<ARTagBuffer>(tags->timestamp, tags->tags, tags->detections);
        broadcastARTagsToPlugins(copy);
        shot->setCurrentARTags(copy);
    } else {
        // Clears the tags, since those of the previously shown frame would otherwise remain.
        shot->setCurrentARTags(nullptr);
    }

    const bool showFiltered = showFilteredPosesSetting();
    const bool offline = offlineTrackingActive();
    const bool tPose = namedBool("skeletons/TPose");
    // While the playback timer runs, poses are not broadcast from here; they are sent only when
    // the frame changes without it.
    const bool stepping = !playbackTimer.isActive();
    const int64_t startTimestamp = shotStartTimestamp(*shot);
    for (auto& entry : shot->skeletons) {
        ShotActor& actor = entry.second;
        const bool filtered = actorUsesFilteredPoses(actor, showFiltered, offline);
        bool fromFiltered = false;
        std::shared_ptr<const PoseBuffer> pose = actorPoseAt(actor, frame, filtered, &fromFiltered);
        if (interface && (pose || !filtered))
            interface->setStatusButtonText("filtered", fromFiltered ? "filtered" : "raw");
        if (!pose) {
            // An actor without a pose at this frame must not keep the last one, so the values are
            // emptied and the timestamp is set to the lowest possible value.
            actor.currentPose.clear();
            actor.currentPoseTimestamp = INT64_MIN;
            continue;
        }
        std::vector<float> values = pose->getPose();
        if (tPose && actor.skeleton) {
            // A T-pose that keeps the fixed dofs; the stored track is not touched.
            const size_t n = std::min(values.size(), actor.skeleton->dofs.size());
            for (size_t i = 0; i < n; ++i)
                if (!actor.skeleton->dofs[i].isShared()) values[i] = 0.0f;
        }
        // The shot keeps the pose's own timestamp, relative to its start, while the broadcast
        // below adds the start timestamp.
        shot->setPose(entry.first, values, pose->timestamp);
        if (stepping && (actor.actorMode == ACTOR_MODE_SCALING || actor.actorMode == ACTOR_MODE_TRACKING))
            broadcastPoseToPlugins(entry.first, values, addTimestamps(startTimestamp, pose->timestamp), 1, false);
    }
    if (interface) interface->requestRefresh();
}

// Empties the queue into the live shot's tracks, one record at a time. A record from after the
// stop time is not stored; it clicks the record button and ends the loop.
void CWPluginShotManagement::receivedPoseSlot() {
    static bool firstStored = true;
    for (;;) {
        std::shared_ptr<ReceivedPoseRecord> record;
        {
            // The lock covers only the removal from the queue, so whoever fills it does not wait
            // while buffers are stored.
            VellimMutexLocker lock(poseQueueMutex);
            if (poseQueue.empty()) return;
            record = poseQueue.front();
            poseQueue.pop_front();
        }
        if (!record) continue;
        if (record->timestamp < recordingStartTime) return;
        if (record->timestamp > recordingStopTime) {
            form->record->click();
            return;
        }
        Shot* live = Shot::getLiveShot();
        // Stored times count from the recording start, less half a frame. At 25 frames per second
        // a record 40000 after the start is stored at 20000, and one exactly at the start at
        // -20000.
        const int64_t t = record->timestamp - recordingStartTime - halfFrame(live->framerate);
        if (firstStored) {
            firstStored = false;
            logNote("ShotManagement: Starting to write poses at ts %zd", static_cast<ssize_t>(record->timestamp));
        }
        if (record->arTags) {
            const int index = live->defaultTrack.findTrack("artags");
            std::unique_ptr<Buffer> buffer(new ARTagBuffer(t, record->arTags->tags, record->arTags->detections));
            // A negative index means there is no such track; testing it first keeps it from
            // reaching addBuffer.
            if (index < 0 || !live->defaultTrack.addBuffer(index, buffer))
                logWarning("ShotManagement: Failed to store artags at timestamp %s (trackId %d)",
                           std::to_string(record->timestamp).c_str(), index);
        }
        for (const ReceivedPoseRecord::ActorPose& p : record->poses) {
            auto actor = live->skeletons.find(p.actorId);
            // Poses for an actor the live shot does not have, or one without skeleton data, are
            // dropped without a warning, and the other actors are still stored.
            if (actor == live->skeletons.end() || !actor->second.skeletonData) continue;
            DataTrack& track = *actor->second.skeletonData;
            const int index = track.findTrack("poses");
            std::unique_ptr<Buffer> buffer(new PoseBuffer(p.values, t, record->extendedValue));
            if (index < 0 || !track.addBuffer(index, buffer))
                logWarning("ShotManagement: Failed to store pose for actor %x at timestamp %s (trackId %d)",
                           static_cast<unsigned>(p.actorId), std::to_string(record->timestamp).c_str(), index);
        }
    }
}
