/*
 * Swaps the character of one actor in a recorded shot, in a thread of its own. The work falls into
 * two halves: first the shot is opened, an actor chosen and a new character assembled in memory,
 * where an error can simply end the job. Then a restore point is taken, and the replacement, the
 * export and the metadata record follow in that order. From there on a failing step has to go
 * through the local fail helper, which rolls the folder back before the failure is reported.
 */
#include "postprocessing/ReplaceSkeletonThread.h"

#include "common/shot/Shot.h"
#include "core/mesh/Character.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "postprocessing/RetrackedActors.h"
#include "postprocessing/ShotFolderRestorePoint.h"

// The colour model flag comes before the joints flag here, while the fields are declared the other
// way round. All three are plain bools, so a swapped call would still compile.
ReplaceSkeletonThread::ReplaceSkeletonThread(std::shared_ptr<Character> character, std::vector<float> dofs,
                                             std::string path, shotid_t id, float scale_, bool keepColorModel,
                                             bool keepJoints, bool keepMesh)
    : BatchTask(std::move(path), id), replacementCharacter(std::move(character)), replacementDofs(std::move(dofs)),
      keepReplacementJoints(keepJoints), keepReplacementColorModel(keepColorModel), keepReplacementMesh(keepMesh),
      scale(scale_) {}

// The thread uses this object's fields, so it must have ended before they are destroyed. No stop
// is requested here: the destructor waits for the job to run out.
ReplaceSkeletonThread::~ReplaceSkeletonThread() { wait(); }

// An exception leaving run() would end the whole program, so both handlers turn it into a failed
// entry.
void ReplaceSkeletonThread::run() {
    try {
        work();
    } catch (const std::exception& e) {
        logWarning("replace skeleton %s: %s", shotPath.c_str(), e.what());
        endFailed(e.what());
    } catch (...) {
        logWarning("replace skeleton %s: unknown error", shotPath.c_str());
        endFailed("Cannot Replace Skeleton");
    }
}

void ReplaceSkeletonThread::work() {
    beginRun("Replace Skeleton");
    ensureMetaData();
    if (!openShot(false)) {
        endFailed(formatString("Could not load shot %s", shotPath.c_str()));
        return;
    }
    // The first actor in the map's order that is neither an original copy nor named as a backup.
    // With a backup under id 0 and the tracked actor under id 1, id 1 is taken; -1 means there was
    // none.
    int actorId = -1;
    for (auto& e : shot->skeletons)
        if (!e.second.isOriginalCopy && !isBackupName(actorName(e.second))) {
            actorId = e.first;
            break;
        }
    if (actorId == -1 || !replacementCharacter || !replacementCharacter->skeleton) {
        endFailed("No Skeleton in Shot");
        return;
    }
    ShotActor& actor = shot->skeletons.at(actorId);
    // Character, skeleton and pose are held separately from here on, so the old values stay
    // available while the new character is put together.
    const std::shared_ptr<Character> actorCharacter = actor.character;
    const std::shared_ptr<Skeleton> actorSkeleton = actorCharacter ? actorCharacter->skeleton : actor.skeleton;
    const std::vector<float> actorDofs = actor.currentPose;
    if (!actorSkeleton) {
        endFailed("No Skeleton in Shot");
        return;
    }

    // The panel keeps the character it handed over: the job changes copies.
    const std::shared_ptr<Character> given = replacementCharacter;
    auto replacementSkeleton = std::make_shared<Skeleton>(*given->skeleton);
    replacementSkeleton->classifiers = given->skeleton->classifiers;
    // Pose values belong to a set of joints: if the actor's joints are taken over, the actor's
    // current pose has to come with them.
    std::vector<float> dofs = replacementDofs;
    // The joints and colour model come first: the actor's skinning weights name
    // the actor's joints, so the new character is built on them.
    if (!keepReplacementJoints) {
        replacementSkeleton->setJoints(actorSkeleton->joints);
        dofs = actorDofs;
    }
    if (!keepReplacementColorModel) replacementSkeleton->classifiers = actorSkeleton->classifiers;
    std::shared_ptr<Character> character;
    // Mesh and skinning weights are taken from the same character, because the weights are given
    // for that mesh's vertices. An actor without a character has no mesh to offer, so the
    // replacement's is used.
    if (!keepReplacementMesh && actorCharacter) {
        character = std::make_shared<Character>(actorCharacter->baseMesh, replacementSkeleton, replacementSkeleton->name);
        character->setSkinningWeights(actorCharacter->skinningWeights);
    } else {
        character = std::make_shared<Character>(given->baseMesh, replacementSkeleton, replacementSkeleton->name);
        character->setSkinningWeights(given->skinningWeights);
    }
    if (replacementSkeleton->markers.size() != actorSkeleton->markers.size())
        logWarning("replace skeleton: number of markers doesn't match");
    logNoteColored(15, "replacing skeleton %x on shot %zx %s with %s", unsigned(actorId), size_t(shotId),
                   shotPath.c_str(), replacementSkeleton->fileName.c_str());

    // The actor's files, the export and the metadata are one change of the
    // shot: a step that fails takes the steps before it back.
    ShotFolderRestorePoint restorePoint(shot->directory);
    if (!restorePoint.take()) {
        endFailed("Could not prepare " + shot->directory + " for the replacement");
        return;
    }
    // Restores first and reports second. If the restore itself fails, its reason is appended to
    // the message after a semicolon.
    const auto fail = [&](const std::string& message) {
        endFailed(restorePoint.restore() ? message : message + "; " + restorePoint.failure());
    };

    // The actor is saved under the replacement's name (its files keep theirs).
    shot->setActorMeta(actorId, "Name", replacementSkeleton->name);
    // Cleared after the name change and before the replacement, so that a flag found set below
    // comes from replaceActor.
    shot->needsSaving = false;
    if (!shot->replaceActor(character, dofs, actorId)) {
        fail("Cannot Replace Skeleton");
        return;
    }
    // The replacement wrote the actor's files; a failed write left the shot unsaved.
    if (shot->needsSaving) {
        fail("Could not write the actor into " + shot->directory);
        return;
    }
    if (!exportShot("")) {
        fail("Could not export " + shot->directory);
        return;
    }
    if (!recordProcessed("replacedSkeleton")) {
        fail("Could not write " + shotPath + "/meta.txt");
        return;
    }
    // Only after the last write has succeeded are the changes accepted; a return before this point
    // goes through fail.
    restorePoint.keep();
    endFinished();
}
