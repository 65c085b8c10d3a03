// The actor state of the plug-in interface: baked actors, the cache of actor
// records handed out by pulseGetActor, the pose records, and pulseFree.
#include "plugininterface/PluginInterface.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_set>

#include <opencv2/core.hpp>

#include "common/shot/Shot.h"
#include "core/bakeskeleton/PluginActorRecords.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/retargeting/Retargeting.h"
#include "orvanti/PluginExports.h"

namespace plugininterface {
namespace {

struct ActorState {
    // Guards everything below.
    VellimMutex lock;
    // Actor id -> its bake; shared so that a pose conversion works on its own
    // reference while the entry is replaced.
    std::map<int32_t, std::shared_ptr<const BakedActor>> baked;
    // Skeleton identity -> the record handed out for it.
    std::map<int32_t, OrvantiActor*> records;
    // Records dropped from the cache. Plug-ins may still hold them, so their
    // memory is kept and pulseFree keeps refusing them.
    std::set<const void*> retired;
    float poseScale = 1.0f;
    bool bakeScale = true;
};

ActorState& state() {
    static ActorState* s = new ActorState(); // lives to the end of the process
    return *s;
}

// Under the lock: moves every cached record to the retired set.
void retireAllLocked(ActorState& s) {
    for (auto& entry : s.records) s.retired.insert(entry.second);
    s.records.clear();
    s.baked.clear();
}

// What a shot or the retargeting knows of an actor, copied out.
struct ActorSource {
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> pose;
    int64_t timestamp = INT64_MIN;
    int32_t identity = 0;
    bool inShot = false;
    bool hasPose = false;
    bool retargeted = false;
    size_t retargetScaleCount = 0;
};

// copySkeleton: the skeleton is copied while the shot's actor lock is held,
// so that baking reads no skeleton the GUI thread may be editing; the copy
// keeps the identity of the original in `identity`.
bool findInShot(const std::shared_ptr<Shot>& shot, int32_t actorId, ActorSource& out, bool copySkeleton) {
    if (!shot) return false;
    std::shared_lock<VellimMutex> shared(shot->actorLock);
    auto it = shot->skeletons.find(actorId);
    if (it == shot->skeletons.end() || !it->second.skeleton) return false;
    out.identity = it->second.skeleton->uniqueId;
    out.skeleton = copySkeleton ? std::make_shared<Skeleton>(*it->second.skeleton) : it->second.skeleton;
    out.pose = it->second.currentPose;
    out.timestamp = it->second.currentPoseTimestamp;
    out.hasPose = !it->second.currentPose.empty();
    out.inShot = true;
    return true;
}

// secondPose: the bind pose (what the record describes); else the latest pose.
bool findRetargeted(int32_t actorId, bool secondPose, ActorSource& out) {
    Retargeting* r = Retargeting::instance();
    if (!r) return false;
    RetargetingTarget target;
    if (!r->getMapping(actorId, target)) return false;
    std::shared_ptr<Skeleton> skeleton = target.skeleton;
    if (!secondPose && target.character && target.character->skeleton) skeleton = target.character->skeleton;
    if (!skeleton) return false;
    out.skeleton = skeleton;
    out.pose = secondPose ? target.bindPose : target.pose;
    out.hasPose = true;
    out.retargeted = true;
    out.retargetScaleCount = skeleton->jointScales.size();
    out.identity = skeleton->uniqueId;
    return true;
}

} // namespace

float pluginPoseScale() {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    return s.poseScale;
}

bool pluginBakeScale() {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    return s.bakeScale;
}

void setPluginPoseScale(float scale) {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    if (!std::isnan(scale) && !std::isnan(s.poseScale) && scale == s.poseScale) return;
    s.poseScale = scale;
    retireAllLocked(s);
}

void setPluginBakeScale(bool bakeScale) {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    if (bakeScale == s.bakeScale) return;
    s.bakeScale = bakeScale;
    retireAllLocked(s);
}

void resetPluginActors() {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    retireAllLocked(s);
    s.poseScale = 1.0f;
    s.bakeScale = true;
}

bool forgetBakedActor(int32_t actorId) {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    auto it = s.baked.find(actorId);
    if (it == s.baked.end()) return false;
    logNote("PluginInterface: live retarget changed %x", unsigned(actorId));
    s.baked.erase(it);
    for (auto r = s.records.begin(); r != s.records.end(); ++r) {
        if (r->second->id != actorId) continue;
        // Plug-in threads may still read it (and tell actors apart by its
        // address): the block is kept, only the cache forgets it.
        s.retired.insert(r->second);
        s.records.erase(r);
        break;
    }
    return true;
}

void renamePluginActor(int32_t actorId, const std::string& name) {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    auto it = s.baked.find(actorId);
    if (it != s.baked.end() && it->second && it->second->skeleton) {
        // The entry is shared with conversions in flight: rename a copy.
        auto renamed = std::make_shared<BakedActor>(*it->second);
        renamed->skeleton = std::make_shared<Skeleton>(*it->second->skeleton);
        renamed->skeleton->name = name;
        it->second = renamed;
    }
    for (auto& entry : s.records) {
        if (entry.second->id != actorId) continue;
        const size_t n = std::min(name.size(), sizeof(entry.second->name) - 1);
        std::memset(entry.second->name, 0, sizeof(entry.second->name));
        std::memcpy(entry.second->name, name.data(), n);
        break;
    }
}

OrvantiActor* getActorRecord(int32_t actorId, int32_t live) {
    ActorSource src;
    const std::shared_ptr<Shot> shot = chosenShot(live);
    ActorState& s = state();
    if (findInShot(shot, actorId, src, false)) {
        if (!src.hasPose) {
            logWarning("PluginInterface: pulseGetActor %x no pose for actor in %s shot", unsigned(actorId),
                       shotWord(live));
            return nullptr;
        }
        {
            VellimMutexLocker l(s.lock);
            auto hit = s.records.find(src.identity);
            if (hit != s.records.end()) return hit->second;
        }
        // Building the record: bake a copy taken under the shot's lock.
        if (!findInShot(shot, actorId, src, true)) return nullptr;
    } else if (!findRetargeted(actorId, true, src)) {
        return nullptr;
    }
    const Skeleton& skeleton = *src.skeleton;
    if (src.pose.size() != size_t(skeleton.getNumDofs())) src.pose.assign(size_t(skeleton.getNumDofs()), 0.0f);
    const int32_t identity = src.identity;
    {
        VellimMutexLocker l(s.lock);
        auto hit = s.records.find(identity);
        if (hit != s.records.end()) return hit->second;
    }
    std::unordered_set<std::string> kept;
    bool haveKept = false;
    if (src.retargeted) {
        Retargeting* r = Retargeting::instance();
        haveKept = r && r->getActor(actorId, kept);
    }

    VellimMutexLocker l(s.lock);
    // Another thread may have built it meanwhile.
    auto hit = s.records.find(identity);
    if (hit != s.records.end()) return hit->second;
    auto entry = std::make_shared<BakedActor>();
    OrvantiActor* record =
        createActor(actorId, skeleton, src.pose, *entry, s.bakeScale, nullptr, haveKept ? &kept : nullptr);
    if (s.poseScale != 1.0f || src.retargetScaleCount >= size_t(record->numJoints)) {
        for (int32_t j = 0; j < record->numJoints; ++j) {
            OrvantiJoint& joint = record->joints[j];
            for (int k = 0; k < 3; ++k) joint.offset[k] *= s.poseScale * joint.scale[k];
        }
    }
    s.baked[actorId] = entry;
    s.records[identity] = record;
    return record;
}

namespace {

// What a pose record of an actor is converted from; the steps of
// makePluginPose before the conversion, with all their notes and warnings.
struct PoseSource {
    std::shared_ptr<Shot> shot;
    ActorSource src;
    std::shared_ptr<const BakedActor> entry;
};

bool preparePluginPose(int32_t actorId, int32_t live, PoseSource& out) {
    out.shot = chosenShot(live);
    if (!findInShot(out.shot, actorId, out.src, false) && !findRetargeted(actorId, false, out.src)) {
        logWarning("PluginInterface: no actor with id %x in %s shot", unsigned(actorId), shotWord(live));
        return false;
    }
    ActorState& s = state();
    {
        VellimMutexLocker l(s.lock);
        auto it = s.baked.find(actorId);
        if (it != s.baked.end()) out.entry = it->second;
    }
    if (!out.entry) {
        logNote("PluginInterface: actor with id %x has not been baked yet. baking now.", unsigned(actorId));
        getActorRecord(actorId, live);
        VellimMutexLocker l(s.lock);
        auto& slot = s.baked[actorId];
        if (!slot) slot = std::make_shared<BakedActor>();
        out.entry = slot;
    }
    return true;
}

} // namespace

OrvantiPose* makePluginPose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t live) {
    PoseSource p;
    if (!preparePluginPose(actorId, live, p)) return nullptr;
    OrvantiPose* pose = nullptr;
    if (p.src.inShot) {
        // The shot's skeleton is read while its actor lock is held shared.
        std::shared_lock<VellimMutex> shared(p.shot->actorLock);
        auto it = p.shot->skeletons.find(actorId);
        if (it == p.shot->skeletons.end() || !it->second.skeleton) {
            logWarning("PluginInterface: no actor with id %x in %s shot", unsigned(actorId), shotWord(live));
            return nullptr;
        }
        pose = convertToOrvantiPose(actorId, timestamp, *it->second.skeleton, *p.entry, values);
    } else {
        pose = convertToOrvantiPose(actorId, timestamp, *p.src.skeleton, *p.entry, values);
    }
    std::unique_ptr<OrvantiPose, void (*)(void*)> owned(pose, std::free);
    const OrvantiActor* record = getActorRecord(actorId, live);
    if (!record) return nullptr;
    if (pose->numTransforms != record->numJoints)
        logWarning("pose size (%d) != actor %x joints size (%d)", pose->numTransforms, unsigned(actorId),
                   record->numJoints);
    return owned.release();
}

bool canMakePluginPose(int32_t actorId, int32_t live) {
    PoseSource p;
    if (!preparePluginPose(actorId, live, p)) return false;
    if (p.src.inShot) {
        std::shared_lock<VellimMutex> shared(p.shot->actorLock);
        auto it = p.shot->skeletons.find(actorId);
        if (it == p.shot->skeletons.end() || !it->second.skeleton) {
            logWarning("PluginInterface: no actor with id %x in %s shot", unsigned(actorId), shotWord(live));
            return false;
        }
    }
    return getActorRecord(actorId, live) != nullptr;
}

int32_t mapJoint(int32_t actorId, int32_t index) {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    auto it = s.baked.find(actorId);
    if (it == s.baked.end() || !it->second) return -1;
    const std::vector<int32_t>& map = it->second->sourceJoints;
    return index >= 0 && size_t(index) < map.size() ? map[size_t(index)] : -1;
}

bool isHostActorRecord(const void* block) {
    ActorState& s = state();
    VellimMutexLocker l(s.lock);
    if (s.retired.count(block)) return true;
    for (const auto& entry : s.records)
        if (entry.second == block) return true;
    return false;
}

} // namespace plugininterface

using namespace plugininterface;

void pulseFree(void* block) {
    guardedVoid("pulseFree", [&] {
        if (!block) return;
        if (isHostActorRecord(block)) {
            logWarning("PluginInterface: YOU ARE TRYING TO pulseFree() a OrvantiActor! DON'T!");
            return;
        }
        std::free(block);
    });
}

OrvantiActor* pulseGetActor(int32_t actorId, int32_t live) {
    return guarded<OrvantiActor*>("pulseGetActor", nullptr, [&] { return getActorRecord(actorId, live); });
}

OrvantiPose* pulseGetCurrentPose(int32_t actorId, int32_t live) {
    return guarded<OrvantiPose*>("pulseGetCurrentPose", nullptr, [&]() -> OrvantiPose* {
        ActorSource src;
        if (!findInShot(chosenShot(live), actorId, src, false) && findRetargeted(actorId, false, src))
            src.timestamp = INT64_MIN;
        return makePluginPose(actorId, src.pose, src.timestamp, live);
    });
}

int32_t pulseMapJoint(int32_t actorId, int32_t jointIndex) {
    return guarded<int32_t>("pulseMapJoint", -1, [&] { return mapJoint(actorId, jointIndex); });
}

int32_t pulseGetActorIds(int32_t capacity, int64_t* ids, int32_t live) {
    return guarded<int32_t>("pulseGetActorIds", 0, [&]() -> int32_t {
        if (capacity <= 0) return 0;
        if (!ids) {
            refuse("pulseGetActorIds", "ids is null");
            return 0;
        }
        int32_t n = 0;
        if (const std::shared_ptr<Shot> shot = chosenShot(live)) {
            std::shared_lock<VellimMutex> shared(shot->actorLock);
            for (const auto& entry : shot->skeletons) {
                const int mode = entry.second.actorMode;
                if ((mode == ACTOR_MODE_SCALING || mode == ACTOR_MODE_TRACKING) && !entry.second.currentPose.empty()) {
                    ids[n++] = int64_t(entry.first);
                    if (n == capacity) return n;
                }
            }
        }
        Retargeting* r = Retargeting::instance();
        if (!r) return n;
        std::shared_lock<VellimMutex> shared(r->lock);
        for (const auto& target : r->targets) {
            if (n == capacity) break;
            ids[n++] = int64_t(target.first);
        }
        return n;
    });
}

int32_t pulseGetActorNames(int32_t capacity, char** names, int32_t live) {
    return guarded<int32_t>("pulseGetActorNames", 0, [&]() -> int32_t {
        if (capacity <= 0) return 0;
        if (!names) {
            refuse("pulseGetActorNames", "names is null");
            return 0;
        }
        for (int32_t i = 0; i < capacity; ++i)
            if (!names[i]) {
                refuse("pulseGetActorNames", "a name slot is null");
                return 0;
            }
        auto put = [names](int32_t slot, const std::string& text) {
            const size_t len = std::min<size_t>(text.size(), 31);
            std::memcpy(names[slot], text.data(), len);
            names[slot][len] = '\0';
        };
        int32_t n = 0;
        const std::shared_ptr<Shot> shot = chosenShot(live);
        if (!shot) return 0;
        std::shared_lock<VellimMutex> shared(shot->actorLock);
        for (const auto& entry : shot->skeletons) {
            const ShotActor& a = entry.second;
            if (!(a.actorMode == ACTOR_MODE_SCALING || a.actorMode == ACTOR_MODE_TRACKING) || a.currentPose.empty() ||
                !a.skeleton)
                continue;
            put(n++, a.skeleton->name);
            if (n == capacity) break;
            if (a.retargetingCharacterId != -1) {
                put(n++, a.skeleton->name + "_retargeted");
                if (n == capacity) break;
            }
        }
        return n;
    });
}

int32_t pulseGetNumActors(int32_t live) {
    return guarded<int32_t>("pulseGetNumActors", 0, [&]() -> int32_t {
        size_t n = 0;
        if (const std::shared_ptr<Shot> shot = chosenShot(live)) {
            std::shared_lock<VellimMutex> shared(shot->actorLock);
            n = shot->skeletons.size();
        }
        Retargeting* r = Retargeting::instance();
        if (!r) return int32_t(n);
        std::shared_lock<VellimMutex> shared(r->lock);
        return int32_t(n + r->targets.size());
    });
}

OrvantiImage* pulseGetTexture(int32_t actorId, int32_t live) {
    return guarded<OrvantiImage*>("pulseGetTexture", nullptr, [&]() -> OrvantiImage* {
        const std::shared_ptr<Shot> shot = chosenShot(live);
        if (!shot) return nullptr;
        cv::Mat texture;
        {
            std::shared_lock<VellimMutex> shared(shot->actorLock);
            auto it = shot->skeletons.find(actorId);
            if (it == shot->skeletons.end() || !it->second.skeleton || !it->second.character ||
                !it->second.character->baseMesh || it->second.character->baseMesh->textures.empty())
                return nullptr;
            texture = it->second.character->baseMesh->textures.front();
        }
        if (texture.empty() || texture.type() != CV_8UC3) return nullptr;
        const size_t rowBytes = size_t(texture.cols) * 3;
        uint8_t* block = static_cast<uint8_t*>(std::calloc(1, sizeof(OrvantiImage) + rowBytes * size_t(texture.rows)));
        if (!block) return nullptr;
        OrvantiImage* image = reinterpret_cast<OrvantiImage*>(block);
        image->width = texture.cols;
        image->height = texture.rows;
        image->camera = -1;
        image->timestamp = 0;
        image->data = block + sizeof(OrvantiImage);
        image->reserved = nullptr;
        for (int r = 0; r < texture.rows; ++r)
            std::memcpy(block + sizeof(OrvantiImage) + rowBytes * size_t(r), texture.ptr(r), rowBytes);
        return image;
    });
}

int32_t pulseGetActorMode(int32_t, int32_t) { return ACTOR_MODE_PLAYBACK; }
int32_t pulseGetScalingProgress(int32_t, int32_t) { return 0; }
