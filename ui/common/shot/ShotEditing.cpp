// Changing the actors of a loaded shot and the shot-wide state around them.
#include "common/shot/Shot.h"
#include "common/shot/ShotReplace.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"

namespace {

// Process-wide state behind the reference-shot accessors. The lock guards the other three fields,
// which are read and written only while it is held.
struct ReferenceShotSlot {
    std::mutex lock;
    std::shared_ptr<Shot> shot;
    float videoOpacity = 1.0f;
    float skeletonOpacity = 1.0f;
};

// The function-local static is built on first use, in a thread-safe way, so the accessors share
// one slot without depending on the initialization order of globals.
ReferenceShotSlot& referenceSlot() {
    static ReferenceShotSlot slot;
    return slot;
}


// Null when the actor has no track container or no "poses" track, so callers test one pointer. The
// buffer is the track's own: replaceSkeleton writes its converted poses through it.
std::shared_ptr<DataBuffer> posesOf(ShotActor& actor) {
    if (!actor.skeletonData) return nullptr;
    const int index = actor.skeletonData->findTrack("poses");
    return index < 0 ? nullptr : actor.skeletonData->getBuffer(index);
}

// Differences and squares are taken in double, and only the result is narrowed to float.
float distance(const Float3& a, const Float3& b) {
    const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

} // namespace

void Shot::removeActor(int id) {
    VellimMutexLocker lock(actorLock);
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return;
    // The file name is remembered before the erase, because the metadata goes away with the map
    // entry.
    auto file = it->second.meta.find("Filename");
    if (file != it->second.meta.end()) removedActorFiles.push_back(file->second);
    skeletons.erase(it);
    needsSaving = true;
}

namespace {

// The replacement behind Shot::replaceActor and replaceActorInNewOrder: the
// parameters come in the old skeleton's dof order unless parametersInNewOrder
// is set.
bool replaceActorImpl(Shot& s, std::shared_ptr<Character> character, std::vector<float>& parameters, int id,
                      bool parametersInNewOrder) {
    // The order of the steps matters: the dof map is built while the old skeleton is in place, the
    // poses are converted in memory, then the actor is switched, its tracks are rewritten, and the
    // result is written to disk last.
    if (!character || !character->skeleton) raiseError("Shot::replaceActor: no character given");
    Shot::ActorMap::iterator it;
    // With -1 the shot chooses: its sole actor, or among several the flagged one with the highest
    // id. Of the ids 3, 5 and 9 with 3 and 5 flagged, 5 is taken; with none flagged the call
    // returns false and changes nothing.
    if (id != -1) {
        it = s.skeletons.find(id);
        if (it == s.skeletons.end()) {
            logWarning("actor %x not found!", id);
            return false;
        }
    } else {
        VELLIM_CHECK(!s.skeletons.empty());
        if (s.skeletons.size() == 1) {
            it = s.skeletons.begin();
        } else {
            it = s.skeletons.end();
            for (auto a = s.skeletons.begin(); a != s.skeletons.end(); ++a)
                if (a->second.replacesOriginal) it = a; // ascending ids: the last is the highest
            if (it == s.skeletons.end()) {
                logWarning("Cannot replace character (is there more than one skeleton in the shot?)");
                return false;
            }
        }
    }
    ShotActor& actor = it->second;
    const int actorId = it->first;
    const Skeleton& newSkeleton = *character->skeleton;
    // A raw pointer into what the actor owns: assigning actor.skeleton further down may destroy
    // the old skeleton, so it is used only before that.
    const Skeleton* oldSkeleton = actor.skeleton.get();

    // For each new dof the old dof of the same name, or -1.
    const size_t newCount = newSkeleton.dofs.size();
    std::vector<int> dofMap(newCount, -1);
    if (oldSkeleton)
        for (size_t i = 0; i < newCount; ++i) dofMap[i] = oldSkeleton->getDofIndex(newSkeleton.dofs[i].name);

    // parameters is input and output: it leaves with one value per new dof. Values already in the
    // new order are only cut or filled with 0. Otherwise they are remapped from a copy, as assign
    // wipes the source: old {1, 2, 3} with dofMap {2, -1, 0} becomes {3, 0, 1}.
    if (parametersInNewOrder) {
        parameters.resize(newCount, 0.0f);
    } else {
        const std::vector<float> oldParameters = parameters;
        parameters.assign(newCount, 0.0f);
        for (size_t i = 0; i < newCount; ++i) {
            const int m = dofMap[i];
            if (m >= 0 && static_cast<size_t>(m) < oldParameters.size()) parameters[i] = oldParameters[m];
        }
    }

    // The poses, carried over dof by dof.
    std::vector<std::unique_ptr<Buffer>> newPoses;
    if (std::shared_ptr<DataBuffer> poses = posesOf(actor)) {
        for (const auto& slot : poses->data) {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(slot);
            // Empty slots and buffers of another type are skipped; each converted pose keeps its
            // timestamp and length.
            if (!pose) continue;
            std::vector<float> values(newCount, 0.0f);
            for (size_t i = 0; i < newCount; ++i) {
                const int m = dofMap[i];
                // A shared dof gets the same value from parameters in each pose, whatever the
                // recorded pose held. A dof without an old counterpart stays 0.
                if (newSkeleton.dofs[i].isShared()) values[i] = parameters[i];
                else if (m >= 0 && static_cast<size_t>(m) < pose->pose.size()) values[i] = pose->pose[m];
            }
            newPoses.emplace_back(new PoseBuffer(values, pose->getTimestamp(), pose->getLength()));
        }
    }

    {
        // Skeleton and fixed pose change under one lock, so a thread that takes actorLock does not
        // meet the new skeleton with a fixed pose of the old length.
        VellimMutexLocker lock(s.actorLock);
        actor.character = character;
        actor.skeleton = character->skeleton;
        actor.fixedPose = parameters;
    }

    // The actor's pose has to fit the new skeleton as well: it becomes the first converted pose,
    // or the parameters at time 0 when there is no motion. This reads newPoses before its elements
    // are handed to the track below.
    if (!newPoses.empty()) {
        const auto* first = static_cast<const PoseBuffer*>(newPoses.front().get());
        s.setPose(actorId, first->pose, first->getTimestamp());
    } else {
        s.setPose(actorId, parameters, 0);
    }

    // The tracks are rewritten in place: readers on other threads wait.
    VellimMutexLocker rewriting(s.actorLock);
    DataTrack* track = actor.skeletonData.get();
    int index = track->findTrack("poses");
    if (index < 0) index = track->addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0, true);
    std::shared_ptr<DataBuffer> poses = track->getBuffer(index);
    VELLIM_CHECK(poses != nullptr);
    // Emptied before the converted poses go in, so that no pose in the old dof order stays among
    // them.
    poses->clear();
    for (auto& p : newPoses) track->addBuffer(index, p);
    track->consolidate(index);

    // For a cut shot the track's offset is moved back by the first cut frame: with "CutFrames" at
    // "100:250" an offset of 130 becomes 30. Text that does not parse as two numbers leaves the
    // offset alone.
    if (poses->frameOffset != 0) {
        int cutFirst = 0, cutLast = 0;
        const std::string cut = ShotMetaDataRegistry::instance().value(s.shotId, "CutFrames");
        if (!cut.empty() && std::sscanf(cut.c_str(), "%d:%d", &cutFirst, &cutLast) == 2)
            poses->frameOffset -= cutFirst;
    }
    // The filtered track keeps its place but loses its contents, which were laid out for the
    // replaced skeleton.
    const int filtered = track->findTrack("filteredPoses");
    if (filtered >= 0)
        if (auto f = track->getBuffer(filtered)) f->clear();

    // Released ahead of the disk write below, so that threads waiting for actorLock do not wait
    // for the disk too.
    rewriting.release();

    // The replaced actor goes to disk at once, skeleton and motion as one set; a
    // failed write leaves the shot unsaved so that the user is asked again. A
    // shot without a s.directory (a new one) keeps the actor in memory until it is
    // saved.
    if (s.directory.empty()) {
        logNote("Shot::replaceActor: the shot has no s.directory yet, actor %d is saved with the shot", actorId);
        s.needsSaving = true;
    } else if (!s.writeActorWithMotion(actorId, s.directory, -1, -1, nullptr)) {
        logWarning("Shot::replaceActor: could not write actor %d and its motion into %s", actorId, s.directory.c_str());
        s.needsSaving = true;
    }
    // True means the actor was replaced in memory. A failed write shows only in the log and in
    // needsSaving.
    return true;
}

} // namespace

// On return parameters follows the new skeleton's dof order, so the same vector no longer fits as
// input in the old order.
bool Shot::replaceActor(std::shared_ptr<Character> character, std::vector<float>& parameters, int id) {
    return replaceActorImpl(*this, std::move(character), parameters, id, false);
}

// For callers whose parameters already follow the dofs of the character's skeleton; no remapping
// by name is done on them.
bool replaceActorInNewOrder(Shot& shot, std::shared_ptr<Character> character, std::vector<float>& parameters,
                            int actorId) {
    return replaceActorImpl(shot, std::move(character), parameters, actorId, true);
}

// Unlike replaceActor this keeps the actor's character and writes nothing to disk; it only marks
// the shot for saving. scalingPose needs exactly one value per dof of the new skeleton, though
// only the shared dofs are taken from it.
bool Shot::replaceSkeleton(int id, std::shared_ptr<Skeleton> skeleton, const std::vector<float>& scalingPose) {
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    if (!skeleton) raiseError("Shot::replaceSkeleton: no skeleton given");
    // Checked before anything changes: a refused call leaves the actor as it was.
    VELLIM_CHECK(static_cast<size_t>(skeleton->getNumDofs()) == scalingPose.size());
    VellimMutexLocker lock(actorLock);
    ShotActor& actor = it->second;
    const Skeleton* oldSkeleton = actor.skeleton.get();
    const int oldCount = oldSkeleton ? oldSkeleton->getNumDofs() : 0;
    const int newCount = skeleton->getNumDofs();

    std::shared_ptr<DataBuffer> poses = posesOf(actor);
    // Every pose is carried over, a track of one frame too: a pose left at the
    // old dof count would make the saved motion disagree with the skeleton, and
    // the motion would be dropped when the shot is opened again.
    if (oldSkeleton && oldCount != newCount && poses && poses->size() > 0) {
        if (poses->size() > 1)
            logWarning("replacing the skeleton will break the .motion. The old skeleton has %d dofs, the new one has "
                       "%d. Trying to fix it.",
                       oldCount, newCount);
        std::vector<int32_t> dofMap;
        std::vector<float> factors;
        // For each new dof, dofMap names the old dof and factors its multiplier. With dofMap {1,
        // -1} and factors {2, 1} an old pose {5, 7} becomes {14, 0}.
        skeleton->mapDofsByName(*oldSkeleton, dofMap, factors);
        for (auto& slot : poses->data) {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(slot);
            if (!pose) continue;
            std::vector<float> values(static_cast<size_t>(newCount), 0.0f);
            for (int j = 0; j < newCount && static_cast<size_t>(j) < dofMap.size(); ++j) {
                const int m = dofMap[j];
                const float f = static_cast<size_t>(j) < factors.size() ? factors[j] : 1.0f;
                if (m >= 0 && static_cast<size_t>(m) < pose->pose.size()) values[j] = pose->pose[m] * f;
            }
            auto replaced = std::make_shared<PoseBuffer>(values, pose->getTimestamp(), pose->getLength());
            // The slot gets a new object instead of an edited one, so whoever still holds the old
            // pose keeps it unchanged.
            slot = replaced;
        }
    }
    // Filtered poses are not carried over but dropped: they are the filter's
    // result for the old skeleton, and the pose filter makes them again from the
    // converted poses when the shot is opened next.
    if (oldSkeleton && oldCount != newCount && actor.skeletonData) {
        const int filtered = actor.skeletonData->findTrack("filteredPoses");
        if (filtered >= 0)
            if (auto f = actor.skeletonData->getBuffer(filtered)) f->clear();
    }

    // Character and actor must refer to the same skeleton, as they do after replaceActor. The
    // character is changed in place, so other holders of it see the new skeleton too.
    if (actor.character) actor.character->skeleton = skeleton;
    actor.skeleton = skeleton;
    actor.fixedPose.resize(static_cast<size_t>(newCount), 0.0f);
    for (size_t d = 0; d < static_cast<size_t>(newCount); ++d) {
        if (!skeleton->dofs[d].isShared()) continue;
        actor.fixedPose[d] = scalingPose[d];
        // currentPose is not resized here and may be shorter than the new skeleton, hence the
        // bounds check.
        if (!actor.currentPose.empty() && d < actor.currentPose.size()) actor.currentPose[d] = scalingPose[d];
    }
    needsSaving = true;
    return true;
}

// Measures the actor in its fixed pose and stores the results as text in its metadata. Arms, legs
// and widths are handled as separate groups: one that lacks a joint is logged and keeps its
// earlier entries, while the others are still updated.
void Shot::updateAnthropometry(int id) {
    auto it = skeletons.find(id);
    if (it == skeletons.end() || !it->second.skeleton) {
        logNote("Shot: invalid skel id '%d' to update Anthropometry Data!", id);
        return;
    }
    ShotActor& actor = it->second;
    const std::shared_ptr<Skeleton> skeleton = actor.skeleton;
    std::vector<float> reference = actor.fixedPose;
    // The state needs a value for each dof; those fixedPose lacks count as 0.
    reference.resize(skeleton->dofs.size(), 0.0f);
    SkeletonState state(skeleton.get(), reference);
    VELLIM_CHECK(state.isValid());

    const float height = state.getExtent(-1);
    logNote("updating height of %u to %g", static_cast<unsigned>(id), height);
    actor.meta["Height"] = formatString("%g", height);

    const auto& positions = state.jointPositions().jointPositions;
    // For an unknown joint, or one without a computed position, this returns false and leaves out
    // untouched, so the && chains below stop at the first missing joint.
    auto position = [&](const char* name, Float3& out) {
        const int j = skeleton->getJointIndex(name);
        if (j < 0 || static_cast<size_t>(j) >= positions.size()) return false;
        out = positions[static_cast<size_t>(j)];
        return true;
    };
    auto store = [&](const char* key, float value) { actor.meta[key] = formatString("%g", value); };

    Float3 arm, foreArm, hand;
    // A limb is the sum of its two segments, not the straight line between its ends, so a bent
    // elbow does not shorten it: 0.3 and 0.25 give an ArmLength of 0.55. Only the left side is
    // measured.
    if (position("LeftArm_ry", arm) && position("LeftForeArm_rx", foreArm) && position("LeftHand_rx", hand)) {
        const float upper = distance(arm, foreArm), lower = distance(hand, foreArm);
        store("UpperArmLength", upper);
        store("LowerArmLength", lower);
        store("ArmLength", upper + lower);
    } else {
        logNote("Shot: missing joints to update Anthropometry Data!");
    }
    Float3 upLeg, leg, foot;
    if (position("LeftUpLeg_ry", upLeg) && position("LeftLeg_rx", leg) && position("LeftFoot_rx", foot)) {
        const float upper = distance(upLeg, leg), lower = distance(foot, leg);
        store("UpperLegLength", upper);
        store("LowerLegLength", lower);
        store("LegLength", upper + lower);
    } else {
        logNote("Shot: missing joints to update Anthropometry Data!");
    }
    Float3 leftArm, rightArm, leftUpLeg, rightUpLeg;
    // One missing joint of the four leaves both widths as they were.
    if (position("LeftArm_ry", leftArm) && position("RightArm_ry", rightArm) && position("LeftUpLeg_ry", leftUpLeg) &&
        position("RightUpLeg_ry", rightUpLeg)) {
        store("ShoulderWidth", distance(leftArm, rightArm));
        store("HipWidth", distance(leftUpLeg, rightUpLeg));
    } else {
        logNote("Shot: missing joints to update Anthropometry Data!");
    }
}

// Keeps the skeleton's name and the "Name" metadata equal. The stored name may differ from the
// requested one, because makeUniqueActorName can change it, and the call still returns true.
bool Shot::setSkeletonName(int id, const std::string& requested) {
    VellimMutexLocker lock(actorLock);
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    auto name = it->second.meta.find("Name");
    // Setting the name the actor already has succeeds without marking the shot for saving.
    if (name != it->second.meta.end() && name->second == requested) return true;
    std::string unique = requested;
    makeUniqueActorName(unique, id);
    if (it->second.skeleton) it->second.skeleton->name = unique;
    it->second.meta["Name"] = unique;
    needsSaving = true;
    return true;
}

bool Shot::setActorMeta(int id, const std::string& key, const std::string& value) {
    needsSaving = true;
    // A name takes the other path so that it stays unique and reaches the skeleton as well.
    // setSkeletonName takes actorLock itself, so it is called before the lock is taken here.
    if (key == "Name") return setSkeletonName(id, value);
    VellimMutexLocker lock(actorLock);
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    it->second.meta[key] = value;
    return true;
}

bool Shot::setSkeletonColor(int id, const ActorColor& color) {
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    it->second.color = color;
    // The text form must follow the numeric color: {1, 0.5, 0} is stored as "1,0.5,0". "%g" keeps
    // six significant digits.
    it->second.meta["Color"] = formatString("%g,%g,%g", color[0], color[1], color[2]);
    return true;
}

bool Shot::setActorModified(int id, bool modified) {
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    it->second.skeletonChanged = modified;
    return true;
}

bool Shot::setActorTrackingResult(int id, const ActorTrackingRecord& record) {
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    it->second.trackingRecord = record;
    return true;
}

// The shot's own camera list may be passed in; the copy is then skipped, but the shot is still
// marked for saving and the undistorted state as stale.
void Shot::setVideoLoaders(const std::vector<VideoLoader*>& list) {
    needsSaving = true;
    if (&list != &cameras) cameras = list;
    VellimMutexLocker lock(backgroundLock);
    undistortedStale = true;
}

// Takes ownership of the shot. The caller must not delete it, nor pass one that a shared_ptr
// already owns, the current reference shot included. Null removes the reference shot, while both
// opacities are still set.
void Shot::setReferenceShot(Shot* shot, float videoOpacity, float skeletonOpacity) {
    std::shared_ptr<Shot> previous;
    // Read before the shot enters the slot: from then on another thread may replace and delete it,
    // so the raw pointer is not dereferenced again.
    const bool withCameras = shot && !shot->ownedCameras.empty();
    {
        ReferenceShotSlot& slot = referenceSlot();
        std::lock_guard<std::mutex> lock(slot.lock);
        slot.videoOpacity = videoOpacity;
        slot.skeletonOpacity = skeletonOpacity;
        // Moved out first, because reset would otherwise run the old shot's destructor with the
        // lock held, and the accessors would have to wait for it.
        previous = std::move(slot.shot);
        slot.shot.reset(shot);
    }
    if (withCameras) clearFrameCache();
    // The previous reference shot is deleted here, outside the lock, unless a
    // reader still holds it.
}

// The caller shares ownership, so the shot stays valid even if it is replaced meanwhile. Null when
// none is set. Two calls may return different shots, so keep the pointer for related work.
std::shared_ptr<Shot> Shot::getReferenceShot() {
    ReferenceShotSlot& slot = referenceSlot();
    std::lock_guard<std::mutex> lock(slot.lock);
    return slot.shot;
}

float Shot::referenceVideoOpacity() {
    ReferenceShotSlot& slot = referenceSlot();
    std::lock_guard<std::mutex> lock(slot.lock);
    return slot.videoOpacity;
}

// Leaves the shot and the skeleton opacity alone and stores the value as given, without limiting
// its range.
void Shot::setReferenceVideoOpacity(float opacity) {
    ReferenceShotSlot& slot = referenceSlot();
    std::lock_guard<std::mutex> lock(slot.lock);
    slot.videoOpacity = opacity;
}

// Each getter locks separately, so a setReferenceShot between two calls can pair one shot's
// opacity with the next one's.
float Shot::referenceSkeletonOpacity() {
    ReferenceShotSlot& slot = referenceSlot();
    std::lock_guard<std::mutex> lock(slot.lock);
    return slot.skeletonOpacity;
}
