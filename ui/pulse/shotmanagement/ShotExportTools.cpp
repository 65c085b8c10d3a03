// Tools the panel launches on the active shot or a tree entry: video export,
// skeleton replacement and its reset, re-cut requests, the current shot's
// directory.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QMainWindow>
#include <QTreeWidgetItem>

#include <climits>
#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotReplace.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/ShotToolHooks.h"

namespace {

// A single re-cut goes before the shots of a batch.
constexpr int RECUT_PRIORITY_SINGLE = 1;
constexpr int BATCH_TASK_PRIORITY = 10;

// The loaded shot that is shown, or none while the live shot is shown: the
// skeleton tools write into a shot directory, which the live shot lacks.
std::shared_ptr<Shot> shownRecordedShot() {
    // The shared pointer it returns keeps the shot alive while a tool works on it, even if another
    // shot becomes active meanwhile.
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (!active || active.get() == Shot::getLiveShot()) return nullptr;
    return active;
}

// The size is compared first because the subtraction is unsigned: a tail longer than the text
// would wrap to a huge position, and compare() would throw. The match is case-sensitive.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Null covers two cases: the actor has no motion data, or its data has no track named "poses",
// which findTrack() reports as a negative index.
std::shared_ptr<DataBuffer> posesOf(ShotActor& actor) {
    if (!actor.skeletonData) return nullptr;
    const int index = actor.skeletonData->findTrack("poses");
    return index < 0 ? nullptr : actor.skeletonData->getBuffer(index);
}

} // namespace

// Runs the dialog, turns the user's choice into task arguments and hands them to the export task.
// A null shot means the active one.
void CWPluginShotManagement::exportVideo(Shot_p shot) {
    try {
        ShotToolHooks& hooks = shotToolHooks();
        // Both hooks are checked before the dialog opens, so the user is not asked for settings
        // that no task could carry out.
        if (!hooks.runVideoExportDialog || !hooks.runVideoExportTask) {
            logWarning("ShotManagement: video export is not available");
            return;
        }
        QWidget* parent = interface ? interface->mainWindow : nullptr;
        VideoExportChoice choice;
        if (!hooks.runVideoExportDialog(interface, parent, choice)) return;
        // The negated comparison also catches NaN, for which every comparison is false. Infinity
        // passes the first test and needs the second; it would give a scale of 0.
        if (!(choice.cropFactor > 0.0) || !std::isfinite(choice.cropFactor)) {
            logWarning("ShotManagement: crop factor %g cannot be used, the video is not exported", choice.cropFactor);
            return;
        }
        // Held for the whole run: the task only borrows the shot.
        Shot_p held = shot ? shot : Shot::getActiveShot();
        VideoExportTaskArguments arguments;
        arguments.pattern = choice.pattern;
        arguments.width = choice.width;
        arguments.height = choice.height;
        // With no shot passed in and none active, the live shot is rendered.
        arguments.shot = held ? held.get() : Shot::getLiveShot();
        arguments.interface = interface;
        // The ending alone decides: "take.avi" becomes one video, "take.png" an image sequence.
        arguments.imageSequence = !endsWith(choice.pattern, ".avi");
        arguments.cameras = choice.cameras;
        // Range 1 sets inToOut, range 2 sets cameraFrameRange, and any other value leaves both
        // false. The two flags are never set together.
        arguments.inToOut = choice.exportRange == 1;
        arguments.cameraFrameRange = choice.exportRange == 2;
        arguments.cameraFrameRate = choice.frameRate == 1;
        arguments.distort = choice.distort;
        // The scale is the reciprocal of the crop factor: a factor of 2 gives 0.5. The check above
        // rules out a division by zero.
        arguments.scale = static_cast<float>(1.0 / choice.cropFactor);
        // The panel follows the frame being rendered, so the viewport shows it.
        const auto followFrame = [this](int frame) {
            // Caught here, so a failure to move the panel is logged and does not unwind through
            // the running export task.
            try {
                playbackPositionChanged(frame);
            } catch (const std::exception& e) {
                logWarning("ShotManagement: %s", e.what());
            }
        };
        hooks.runVideoExportTask(arguments, followFrame, parent);
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

// Offers the replacement dialog for one actor after another, leaving out the backup copies of
// original skeletons.
void CWPluginShotManagement::replaceSkeleton() {
    try {
        const std::shared_ptr<Shot> shot = shownRecordedShot();
        if (!shot) return;
        ShotToolHooks& hooks = shotToolHooks();
        if (!hooks.runReplaceActorDialog) {
            logWarning("ShotManagement: skeleton replacement is not available");
            return;
        }
        // The playback stream reads the poses that a replacement re-maps.
        if (playback.playing.load() || playback.streamHeld()) stop();
        // The ids are collected first, so the loop holds no iterator into the actor map while a
        // replacement may change it. Each id is looked up again when its turn comes.
        std::vector<int> ids;
        for (const auto& entry : shot->skeletons)
            if (!entry.second.isOriginalCopy) ids.push_back(entry.first);
        for (const int id : ids) {
            const auto it = shot->skeletons.find(id);
            if (it == shot->skeletons.end()) continue;
            ShotActor& actor = it->second;
            ReplaceActorRequest request;
            request.character = actor.character;
            request.skeleton = actor.skeleton;
            request.dofs = actor.currentPose;
            request.skeletonName = "defaultLive";
            ReplaceActorResult result;
            // Declining the dialog skips this actor only; the next one is still offered.
            if (!hooks.runReplaceActorDialog(request, result)) continue;
            if (!result.character || !result.character->skeleton) {
                logWarning("ShotManagement: the replacement of actor %x has no skeleton", unsigned(id));
                continue;
            }
            // The flag tells which order the DOF values follow. It has to pick the matching call,
            // or values would land on the wrong joints.
            if (result.dofsInNewOrder) replaceActorInNewOrder(*shot, result.character, result.dofs, id);
            else shot->replaceActor(result.character, result.dofs, id);
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

// Undoes a replacement from the backups kept in the shot itself: it puts the backup's character
// back, refills the actor's poses from the backup's, then writes the actor if the panel knows the
// shot's directory.
void CWPluginShotManagement::resetSkeletonToOriginal() {
    try {
        const std::shared_ptr<Shot> shot = shownRecordedShot();
        if (!shot) return;
        // The poses buffer is cleared and refilled below, so playback must not be reading it.
        if (playback.playing.load() || playback.streamHeld()) stop();
        const auto path = shotPaths.find(shot->shotId);
        const std::string dir = path == shotPaths.end() ? std::string() : path->second;
        std::vector<int> ids;
        for (const auto& entry : shot->skeletons)
            if (!entry.second.isOriginalCopy) ids.push_back(entry.first);
        for (const int a : ids) {
            auto itA = shot->skeletons.find(a);
            if (itA == shot->skeletons.end() || !itA->second.skeleton) continue;
            // Backups are found by skeleton name: for a skeleton "hero" the match is a copy named
            // "hero_original". The name is built before the replacement exchanges the actor's
            // skeleton.
            const std::string name = itA->second.skeleton->name + "_original";
            std::vector<int> backups;
            for (const auto& entry : shot->skeletons)
                if (entry.second.isOriginalCopy && entry.second.skeleton && entry.second.skeleton->name == name)
                    backups.push_back(entry.first);
            for (const int b : backups) {
                ShotActor& backup = shot->skeletons.at(b);
                if (!backup.character) {
                    logWarning("ShotManagement: the backup %s has no character", name.c_str());
                    continue;
                }
                std::vector<float> dofs = backup.currentPose;
                // If the replacement is refused, the actor's motion stays untouched.
                if (!shot->replaceActor(backup.character, dofs, a)) continue;

                // Looked up anew, since the replacement may have changed the actor's entry.
                ShotActor& actor = shot->skeletons.at(a);
                DataTrack& track = *actor.skeletonData;
                int index = track.findTrack("poses");
                const std::shared_ptr<DataBuffer> original = posesOf(backup);
                if (index < 0)
                    index = track.addBufferTrack(BUFFER_TYPE_POSE, "poses",
                                                 original ? original->getFrameRate() : shot->framerate, 0);
                const std::shared_ptr<DataBuffer> poses = track.getBuffer(index);
                if (!poses) continue;
                // Emptied first, so no frame of the replaced motion survives outside the
                // original's range.
                poses->clear();
                // The widest integer range takes in every frame, whatever offset the backup's
                // buffer starts at.
                if (original) original->copyRange(INT32_MIN, INT32_MAX, poses);
                track.consolidate(index);
                // Inclusive frame number: an offset of 100 with 50 frames gives 149.
                const int lastFrame = poses->getFrameOffset() + poses->size() - 1;

                if (dir.empty()) {
                    // Writing needs the shot's directory; the files of "/" are
                    // no place for an actor. The user is asked on closing.
                    logWarning("ShotManagement: the shot has no directory, %s is restored in memory only",
                               name.c_str());
                    shot->needsSaving = true;
                    continue;
                }
                // Skeleton and motion as one set: the restored actor is never on
                // disk with the skeleton of one and the motion of the other.
                shot->writeActorWithMotion(a, dir, 0, lastFrame, nullptr);
            }
        }
    } catch (const std::exception& e) {
        logWarning("ShotManagement: %s", e.what());
    }
}

// Queues one shot for a re-cut. An entry without a known path or without "CutFrom" metadata is
// ignored silently.
void CWPluginShotManagement::requestRecut(QTreeWidgetItem* item) {
    if (!item) return;
    const shotid_t id = shotid_t(item->data(0, SHOT_DATA_ID).toULongLong());
    const auto path = shotPaths.find(id);
    if (path == shotPaths.end() || !ShotMetaDataRegistry::instance().has(id, "CutFrom")) return;
    BatchProcessingList::instance().add(id, path->second, BatchProcessingList::QUEST_RECUT, RECUT_PRIORITY_SINGLE,
                                        true);
}

// Walks directories recursively and queues each shot below with the same task: a directory holding
// two shots and a subdirectory with one more leads to three entries.
void CWPluginShotManagement::queueBatchTask(QTreeWidgetItem* item, int questType) {
    if (!item) return;
    const int kind = item->data(0, SHOT_DATA_ROLE).toInt();
    if (kind == itemIsDir) {
        for (int i = 0; i < item->childCount(); ++i) queueBatchTask(item->child(i), questType);
        return;
    }
    if (kind != itemIsShot) return;
    const shotid_t id = shotid_t(item->data(0, SHOT_DATA_ID).toULongLong());
    const auto path = shotPaths.find(id);
    if (path == shotPaths.end()) return;
    // Only a re-cut depends on "CutFrom". In a mixed directory, shots lacking it are passed over
    // and the rest are still queued.
    if (questType == BatchProcessingList::QUEST_RECUT && !ShotMetaDataRegistry::instance().has(id, "CutFrom")) return;
    BatchProcessingList::instance().add(id, path->second, questType, BATCH_TASK_PRIORITY, false);
}

// The result is never empty: without a recorded shot that has a directory it is ".", the working
// directory.
std::string CWPluginShotManagement::currentShotDirectory() {
    const std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (!active || active.get() == Shot::getLiveShot() || active->directory.empty()) return ".";
    return active->directory;
}
