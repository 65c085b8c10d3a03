/*
 * Holds a shot's actors, cameras, annotations and pose filter, together with the process-wide live
 * and active shots. Actors are entered under actorLock, with names and colours chosen against
 * those already there, and later poses are written into them by id. Camera and sensor lists hold
 * plain pointers beside separate owning lists, so both are always cleared together. The filter
 * works on the shot from its own thread, which the destructor cancels and joins before it takes
 * anything apart. Process-wide values are copied or swapped under one mutex and used after it is
 * released.
 */
#include "common/shot/Shot.h"
#include "core/image/vellimMemPool.h"

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/camera/Device.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "common/shot/filter/PoseFilterThread.h"
#include "io/video/FrameReadAhead.h"
#include "io/video/VideoLoader.h"

namespace {

// Shared dofs (bone lengths and other shape values every pose shares) keep the
// actor's reference value in every pose the shot stores.
constexpr uint8_t FIXED_DOF_FLAG = Dof::SHARED;

const char* const ORIGINAL_SUFFIX = "_original";

// Guards the live shot, the active shot, the character factory and the filter starter. It is not
// recursive, so factories, starters and shot destructors are run only after it has been released.
std::mutex& processShotLock() {
    static std::mutex m;
    return m;
}
Shot*& liveShotPointer() {
    static Shot* live = nullptr;
    return live;
}
std::shared_ptr<Shot>& activeShotPointer() {
    static std::shared_ptr<Shot> active;
    return active;
}
Shot::CharacterFactory& characterFactory() {
    static Shot::CharacterFactory factory;
    return factory;
}
Shot::PoseFilterStarter& poseFilterStarter() {
    static Shot::PoseFilterStarter starter;
    return starter;
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Without a skeleton, or for an index past its dofs, the answer is false, so callers may pass
// poses longer than the skeleton's dof list.
bool isFixedDof(const Skeleton* skeleton, size_t i) {
    if (!skeleton || i >= skeleton->dofs.size()) return false;
    return (skeleton->dofs[i].flags & FIXED_DOF_FLAG) != 0;
}

// The decimal digits plus one, without leading zeros ("" and "0" give "1", "09" gives "10").
std::string incrementDecimal(const std::string& digits) {
    // For "" and "000" the search finds nothing and returns npos; min() turns that into the
    // length, so substr gives an empty string and does not throw.
    std::string d = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (d.empty()) return "1";
    // Carries from the right: "19" becomes "10" and then "20", while "99" runs out of digits as
    // "00" and gets a leading 1, "100". Working on text means that a long number in a name cannot
    // overflow.
    for (size_t i = d.size(); i-- > 0;) {
        if (d[i] != '9') {
            ++d[i];
            return d;
        }
        d[i] = '0';
    }
    return "1" + d;
}

// The next candidate for a clashing actor name: "A" -> "A-2", "A-2" -> "A-3".
std::string nextActorName(const std::string& name) {
    // Only digits after the last dash count as a number: "A-b" becomes "A-b-2" and "A-09" becomes
    // "A-10". With nothing after the dash, "A-" becomes "A-1".
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos) return name + "-2";
    const std::string suffix = name.substr(dash + 1);
    for (char c : suffix)
        if (c < '0' || c > '9') return name + "-2";
    return name.substr(0, dash + 1) + incrementDecimal(suffix);
}

// The actor of the id, made when missing. The caller holds the actor lock.
ShotActor& emplaceActor(Shot::ActorMap& actors, int id) {
    auto it = actors.find(id);
    if (it == actors.end())
        it = actors.emplace(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple()).first;
    return it->second;
}

// Marks kept "_original" actors and the actors that replace them. The caller
// holds the actor lock.
void markOriginalSkeletons(Shot::ActorMap& actors) {
    // The "Name" entry wins over the skeleton's own name, which serves only actors without that
    // entry.
    auto actorName = [](const ShotActor& a) {
        auto it = a.meta.find("Name");
        if (it != a.meta.end()) return it->second;
        return a.skeleton ? a.skeleton->name : std::string();
    };
    // One name ending in "_original" marks every actor without that ending as a replacement, so
    // all names must be looked at before the first flag is set.
    bool anyOriginal = false;
    for (const auto& entry : actors)
        if (endsWith(actorName(entry.second), ORIGINAL_SUFFIX)) anyOriginal = true;
    for (auto& entry : actors) {
        ShotActor& a = entry.second;
        if (!anyOriginal) {
            a.replacesOriginal = false;
        } else if (endsWith(actorName(a), ORIGINAL_SUFFIX)) {
            a.isOriginalCopy = true;
            a.replacesOriginal = false;
        } else {
            a.replacesOriginal = true;
        }
    }
}

} // namespace

ShotActor::ShotActor() : skeletonData(new DataTrack("Skeleton Data")) {}

ShotActor::~ShotActor() = default;

// Starts with a holder in place, so the destructor has one to join even when no filter thread was
// ever set.
Shot::Shot() : filterThread(std::make_shared<VellimThread::HandleHolder>()) {}

Shot::~Shot() {
    detachFromADBoards();
    // The holder is copied under filterLock but joined after the lock is released, so a filter
    // thread that still needs that lock can come to its end.
    std::shared_ptr<VellimThread::HandleHolder> thread;
    {
        VellimMutexLocker lock(filterLock);
        if (runningFilter) runningFilter->cancel();
        thread = filterThread;
    }
    // The filter thread works on this shot through a plain pointer: wait for it
    // before anything it reads goes away.
    VellimThread::join(thread);
    filterThread.reset();
    removedActorFiles.clear();
    // Must be read before clearCameras() empties the list that it looks at.
    const bool hadCameras = !cameras.empty();
    // The device loaders keep plain pointers to the data tracks: delete them first.
    clearCameras();
    clearForcePlates();
    clearIMUs();
    clearEMGs();
    adBoards.clear();
    // The image pool keeps the pixel blocks of this shot's frames for reuse by
    // their exact size, and the C heap the pages of what its threads freed;
    // after a large shot (eight 1080p cameras with their read-ahead and lens
    // maps) that is most of a gigabyte that the next shot's sizes never take.
    // A shot without cameras (one read for its listing) had none of them, and
    // the live shot lives for the whole process.
    if (hadCameras && this != liveShotPointer()) {
        const size_t released = vellimMemPool::releaseAfterShotClosed();
        if (released > 0) logNote("shot closed: %.0f MB of waiting image blocks freed", double(released) / 1048576.0);
    }
}

// Made on the first call, under the lock so that two threads cannot make two. Its id has all bits
// set. The caller gets a plain pointer, which is good until releaseLiveShot().
Shot* Shot::getLiveShot() {
    std::lock_guard<std::mutex> lock(processShotLock());
    Shot*& live = liveShotPointer();
    if (!live) {
        live = new Shot();
        live->shotId = ~shotid_t(0);
    }
    return live;
}

bool Shot::isLiveShot() const {
    std::lock_guard<std::mutex> lock(processShotLock());
    return liveShotPointer() == this;
}

// The pointer is emptied before the delete, so a later getLiveShot() makes a new shot and never
// returns the dying one. The destructor runs outside the lock, which it would otherwise hold up
// while it waits for the filter thread.
void Shot::releaseLiveShot() {
    Shot* live = nullptr;
    {
        std::lock_guard<std::mutex> lock(processShotLock());
        std::swap(live, liveShotPointer());
    }
    delete live;
}

std::shared_ptr<Shot> Shot::getActiveShot() {
    std::lock_guard<std::mutex> lock(processShotLock());
    return activeShotPointer();
}

// If the given shot is already the active one, previous equals it and its read-ahead stays open. A
// null shot leaves no shot active and does not clear the frame cache.
void Shot::makeActive(std::shared_ptr<Shot> shot) {
    // Read before the shot pointer is moved away below; afterwards it is empty.
    const bool withCameras = shot && !shot->cameras.empty();
    std::shared_ptr<Shot> previous;
    {
        std::lock_guard<std::mutex> lock(processShotLock());
        previous = std::move(activeShotPointer());
        activeShotPointer() = std::move(shot);
    }
    // What was read ahead for the shot no longer shown ends and lets it go,
    // before this last reference may.
    if (previous && previous != getActiveShot()) FrameReadAhead::instance().close(previous.get());
    if (withCameras) clearFrameCache();
    // previous may be the last reference; it dies here, outside the lock.
}

void Shot::clearFrameCache() { ::clearFrameCache(); }

std::shared_ptr<Character> Shot::makeCharacter(std::shared_ptr<Skeleton> skeleton, std::shared_ptr<MeshBuffer> mesh,
                                               const std::string& name) {
    return std::make_shared<Character>(std::move(mesh), std::move(skeleton), name);
}

void Shot::setCharacterFactory(CharacterFactory factory) {
    std::lock_guard<std::mutex> lock(processShotLock());
    characterFactory() = std::move(factory);
}

// ---------------------------------------------------------------- actors

int Shot::nextActorId() { return nextActorIdCounter.fetch_add(1); }

// Keeps the low 31 bits, so the counter starts at zero or above: an id ending in 0x80000005 gives
// 5 as the next actor id.
void Shot::seedActorIds(shotid_t id) { nextActorIdCounter = static_cast<int32_t>(id & 0x7fffffffu); }

// Enters a new actor and returns its id. Everything that can fail on outside data comes before the
// actor is listed, and the marks are renewed last because they depend on the new name.
int Shot::addSkeleton(std::shared_ptr<Skeleton> skeleton, const std::vector<float>& pose, int mode) {
    if (!skeleton) raiseError("Shot::addSkeleton: no skeleton given");
    const int id = nextActorId();
    // Seeding can move the counter back, so a fresh id is checked against the actors already
    // listed.
    VELLIM_CHECK(skeletons.find(id) == skeletons.end());

    const ActorColor color = getDefaultActorColor();
    std::string name = skeleton->name;
    // On a clash the skeleton itself is renamed, so that skeleton, character and "Name" entry
    // agree. The caller's skeleton object is changed by this.
    if (makeUniqueActorName(name, id)) skeleton->name = name;

    // The character (which may read a mesh file) is built before the actor is
    // listed: a failure leaves no half-built actor, and readers of the actor
    // map are not held up by the file.
    const std::string meshFile = settingText("rendering/meshFile", std::string());
    // The factory is copied under the lock and called without it, so it may take its time over a
    // mesh file or use functions that need the same lock.
    CharacterFactory factory;
    {
        std::lock_guard<std::mutex> lock(processShotLock());
        factory = characterFactory();
    }
    std::shared_ptr<Character> character =
        factory ? factory(skeleton, meshFile, name) : meshCharacter(skeleton, meshFile, name);

    VellimMutexLocker lock(actorLock);
    ShotActor& actor = emplaceActor(skeletons, id);
    actor.character = std::move(character);
    actor.skeleton = skeleton;
    actor.actorMode = mode;
    actor.currentPose = pose;
    actor.meta["Name"] = name;
    actor.meta["Color"] = formatString("%g,%g,%g", color[0], color[1], color[2]);

    // Holds the reference values of the shared dofs and 0 elsewhere. setPose() copies the shared
    // ones back into each current pose, so the pose given here fixes them for later.
    actor.fixedPose.assign(pose.size(), 0.0f);
    for (size_t i = 0; i < pose.size(); ++i)
        if (isFixedDof(skeleton.get(), i)) actor.fixedPose[i] = pose[i];

    actor.skeletonData->addBufferTrack(BUFFER_TYPE_POSE, "poses", framerate, 0, true);
    actor.skeletonData->addBufferTrack(BUFFER_TYPE_DOUBLE, "consistency", framerate, 0, true);

    actor.color = color;
    // Runs after the name is entered. A new actor ending in "_original" changes the flags of the
    // others as well.
    markOriginalSkeletons(skeletons);
    needsSaving = true;
    return id;
}

// An unknown id creates an empty actor, unlike the lookups below, which report it as missing.
ShotActor& Shot::getActor(int id) {
    VellimMutexLocker lock(actorLock);
    return emplaceActor(skeletons, id);
}

std::vector<int> Shot::actorIds() {
    // A shared lock lets several readers list the ids at once while still keeping out writers.
    std::shared_lock<VellimMutex> lock(actorLock);
    std::vector<int> ids;
    ids.reserve(skeletons.size());
    for (const auto& entry : skeletons) ids.push_back(entry.first);
    return ids;
}

// The lookups from here to getSkeletonData() take no lock themselves. An iterator or pointer into
// an actor is good only while that actor stays in the map.
Shot::ActorMap::iterator Shot::findActor(int id) { return skeletons.find(id); }

Skeleton* Shot::getSkeleton(int id) {
    auto it = skeletons.find(id);
    return it == skeletons.end() ? nullptr : it->second.skeleton.get();
}

// The returned pointer keeps the skeleton alive even if its actor goes, which the plain pointer of
// getSkeleton() does not.
std::shared_ptr<Skeleton> Shot::getSkeletonShared(int id) {
    auto it = skeletons.find(id);
    return it == skeletons.end() ? nullptr : it->second.skeleton;
}

bool Shot::isSkeletonChanged(int id) {
    auto it = skeletons.find(id);
    return it != skeletons.end() && it->second.skeletonChanged;
}

int Shot::getSkeletonMode(int id) {
    auto it = skeletons.find(id);
    return it == skeletons.end() ? ACTOR_MODE_INACTIVE : it->second.actorMode;
}

ActorColor Shot::getSkeletonColor(int id) {
    auto it = skeletons.find(id);
    return it == skeletons.end() ? getDefaultActorColor() : it->second.color;
}

std::map<std::string, std::string>* Shot::getActorMeta(int id) {
    auto it = skeletons.find(id);
    return it == skeletons.end() ? nullptr : &it->second.meta;
}

// An actor without a pose gives null just like an unknown id, so a non-null result has at least
// one value.
std::vector<float>* Shot::getCurrentPose(int id) {
    auto it = skeletons.find(id);
    if (it == skeletons.end() || it->second.currentPose.empty()) return nullptr;
    return &it->second.currentPose;
}

int64_t Shot::getCurrentPoseTimestamp(int id) {
    auto it = skeletons.find(id);
    return it == skeletons.end() ? INT64_MIN : it->second.currentPoseTimestamp;
}

DataTrack* Shot::getSkeletonData(int id) {
    auto it = skeletons.find(id);
    return it == skeletons.end() ? nullptr : it->second.skeletonData.get();
}

bool Shot::hasFlaggedActor() {
    for (const auto& entry : skeletons)
        if (entry.second.replacesOriginal) return true;
    return false;
}

// With the static colour set, all actors get that colour and the hues in use are not looked at.
// Otherwise preloaded actors do not count, and the first actor gets a fixed blue.
ActorColor Shot::getDefaultActorColor() {
    if (settingBool("rendering/staticSkeletonColor", false)) {
        const std::array<int, 4> c = settingColor("rendering/skeletonColor", {255, 255, 255, 255});
        return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
    }
    std::vector<float> hues;
    for (const auto& entry : skeletons) {
        const ShotActor& a = entry.second;
        if (a.actorMode == ACTOR_MODE_PRELOADED) continue;
        hues.push_back(rgb2hsv(a.color[0], a.color[1], a.color[2])[0]);
    }
    if (hues.empty()) return {0.0f, 0.5f, 1.0f};

    // The new hue lies in the middle of the widest gap between the hues in use,
    // going round the circle (hence the first hue plus one turn at the end).
    std::sort(hues.begin(), hues.end());
    // Hues 0.0 and 0.5 become 0.0, 0.5, 1.0 with two equal gaps of 0.5. A single hue of 0.6
    // becomes 0.6, 1.6 and gives 1.1, so hsv2rgb can receive a hue past one turn.
    hues.push_back(hues.front() + 1.0f);
    float widest = -1.0f;
    float hue = 0.0f;
    for (size_t i = 0; i + 1 < hues.size(); ++i) {
        const float gap = hues[i + 1] - hues[i];
        // Of equal gaps the last wins: for hues 0.0 and 0.5 the result is 0.75, not 0.25.
        if (gap >= widest) {
            widest = gap;
            hue = 0.5f * (hues[i] + hues[i + 1]);
        }
    }
    return hsv2rgb(hue, 1.0f, 1.0f);
}

// Changes name in place until no other actor has it, and tells whether it changed. Each new
// candidate is checked against all actors again, because it may clash with one already passed:
// with "A" and "A-2" present, "A" becomes "A-2", then "A-3". The actor ownId and preloaded actors
// are left out.
bool Shot::makeUniqueActorName(std::string& name, int ownId) {
    bool changed = false;
    for (;;) {
        bool clash = false;
        for (auto& entry : skeletons) {
            if (entry.first == ownId || entry.second.actorMode == ACTOR_MODE_PRELOADED) continue;
            if (entry.second.meta["Name"] == name) {
                name = nextActorName(name);
                changed = clash = true;
                break;
            }
        }
        if (!clash) return changed;
    }
}

bool Shot::setPose(int id, const std::vector<float>& values, int64_t timestamp) {
    VellimMutexLocker lock(actorLock);
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    ShotActor& a = it->second;
    a.currentPose = values;
    // Shared dofs go back to the values from addSkeleton(), whatever the caller sent. Both sizes
    // bound the loop, so a pose shorter or longer than the first one is accepted.
    for (size_t i = 0; i < a.currentPose.size() && i < a.fixedPose.size(); ++i)
        if (isFixedDof(a.skeleton.get(), i)) a.currentPose[i] = a.fixedPose[i];
    a.currentPoseTimestamp = timestamp;
    // poseLock is taken while actorLock is held; code that needs both must take them in this order
    // or risk a deadlock.
    VellimMutexLocker history(a.poseLock);
    a.poseHistory.push_back(TimedPose{timestamp, values});
    while (a.poseHistory.size() > POSE_HISTORY_LIMIT) a.poseHistory.pop_front();
    return true;
}

// mode is one of the actor modes and is stored as given, not reduced to on or off. An unknown id
// changes nothing and gives false.
bool Shot::setSkeletonEnabled(int id, int mode) {
    VellimMutexLocker lock(actorLock);
    auto it = skeletons.find(id);
    if (it == skeletons.end()) return false;
    it->second.actorMode = mode;
    needsSaving = true;
    return true;
}

void Shot::setRetargetingCharacter(int id, int characterId) {
    VellimMutexLocker lock(actorLock);
    auto it = skeletons.find(id);
    if (it == skeletons.end()) {
        // The lock is given up before logging, so writing the message does not hold up other users
        // of the actors.
        lock.release();
        logWarning("Shot::setRetargetingCharacter: skeletonId %d not found!", id);
        return;
    }
    it->second.retargetingCharacterId = characterId;
}

// Only works out the marks again from the current names, for use after names have changed; no
// skeleton or pose is replaced.
void Shot::restoreOriginalSkeletons() {
    VellimMutexLocker lock(actorLock);
    markOriginalSkeletons(skeletons);
}

// ---------------------------------------------------------------- cameras

VideoLoader* Shot::getVideoLoaderByIndex(unsigned index) { return index < cameras.size() ? cameras[index] : nullptr; }

VideoLoader* Shot::getVideoLoaderByNumber(int number) {
    for (VideoLoader* c : cameras)
        if (c && c->getCurrentVideoFrame().camera == number) return c;
    return nullptr;
}

VideoLoader* Shot::getVideoLoader(uint64_t uid) {
    // A uid that fits in 32 bits is compared with the low half only: 0x5 finds a camera with uid
    // 0x100000005. If several cameras share that low half, the first in the list is returned.
    const bool full = uid > 0xffffffffull;
    for (VideoLoader* c : cameras) {
        if (!c) continue;
        const uint64_t id = full ? c->getUid() : (c->getUid() & 0xffffffffull);
        if (id == uid) return c;
    }
    return nullptr;
}

VideoLoader* Shot::getVideoLoaderBySerial(const std::string& serial) {
    for (VideoLoader* c : cameras) {
        // A missing camera and a null or empty serial are passed over, so searching for an empty
        // serial finds nothing.
        const char* s = c ? c->getSerial() : nullptr;
        if (s && *s && serial == s) return c;
    }
    return nullptr;
}

VideoLoader* Shot::getVideoLoaderByName(const std::string& name) {
    for (VideoLoader* c : cameras) {
        const char* s = c ? c->getName() : nullptr;
        if (s && *s && name == s) return c;
    }
    return nullptr;
}

// A camera without a recorded place, and an index past the list, give the index itself.
int Shot::recordedCameraPlace(size_t index) const {
    if (index < cameras.size()) {
        auto it = recordedPlaces.find(cameras[index]);
        if (it != recordedPlaces.end()) return it->second;
    }
    return int(index);
}

// The count must reach past the highest recorded place. Two cameras at places 0 and 5 with
// recordedCameras at 4 start from 4 and end at 6.
size_t Shot::recordedCameraCount() const {
    size_t count = std::max(recordedCameras, cameras.size());
    for (size_t i = 0; i < cameras.size(); ++i) count = std::max(count, size_t(recordedCameraPlace(i)) + 1);
    return count;
}

// The plain pointers go before the owners, so no list is left pointing at a deleted camera.
// recordedPlaces is keyed by those pointers and must go as well: a later camera at the same
// address would otherwise inherit an old place.
void Shot::clearCameras() {
    cameras.clear();
    cameraUids.clear();
    recordedPlaces.clear();
    recordedCameras = 0;
    keptCalibration.reset();
    ownedCameras.clear();
}

void Shot::clearForcePlates() {
    forcePlates.clear();
    ownedForcePlates.clear();
}

void Shot::clearIMUs() {
    imus.clear();
    ownedImus.clear();
}

void Shot::clearEMGs() {
    emgs.clear();
    ownedEmgs.clear();
}

// ---------------------------------------------------------------- annotations

void Shot::addAnnotation(int start, const std::string& text, int length, const std::array<float, 3>& point) {
    // Start and text together identify an annotation: adding the same pair again updates its
    // length and point, while another text at the same frame is kept beside it.
    auto range = annotations.equal_range(start);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.text == text) {
            it->second.length = length;
            it->second.point = point;
            needsSaving = true;
            return;
        }
    }
    ShotAnnotation a;
    a.start = start;
    a.length = length;
    a.text = text;
    a.point = point;
    annotations.emplace(start, std::move(a));
    needsSaving = true;
}

// Looks only at annotations that start at this frame, not at those that span it. An empty text
// takes the first one there. The pointer is good until that annotation is removed.
ShotAnnotation* Shot::findAnnotation(int frame, const std::string& text) {
    auto range = annotations.equal_range(frame);
    for (auto it = range.first; it != range.second; ++it)
        if (text.empty() || it->second.text == text) return &it->second;
    return nullptr;
}

namespace {
// Both ends are included: start 10 and length 5 cover frames 10 to 15, and length 0 covers the
// start frame alone. The sum is made in 64 bits so that a large start plus length cannot overflow.
bool covers(const ShotAnnotation& a, int frame) {
    return static_cast<int64_t>(a.start) <= frame &&
           frame <= static_cast<int64_t>(a.start) + static_cast<int64_t>(a.length);
}
} // namespace

std::vector<ShotAnnotation> Shot::getAnnotationsAtFrame(int frame, bool spanning) {
    std::vector<ShotAnnotation> result;
    if (spanning) {
        for (const auto& entry : annotations) {
            // Entries are ordered by start frame, so nothing after this one can cover the frame.
            if (entry.first > frame) break;
            if (covers(entry.second, frame)) result.push_back(entry.second);
        }
    } else {
        auto range = annotations.equal_range(frame);
        for (auto it = range.first; it != range.second; ++it) result.push_back(it->second);
    }
    return result;
}

std::string Shot::getAnnotationText(int frame, int offset, bool spanning, const std::string& separator) {
    std::string text;
    for (const ShotAnnotation& a : getAnnotationsAtFrame(frame, spanning)) {
        if (spanning) {
            // The offset shifts only the printed numbers, not the search: start 10, length 5 and
            // offset 100 print "110-115 " before the text.
            const long long first = static_cast<long long>(a.start) + offset;
            const long long last = static_cast<long long>(a.start) + a.length + offset;
            text += formatString("%lld-%lld ", first, last);
        }
        text += a.text;
        text += separator;
    }
    // Takes off the separator after the last entry, so "a, b, " becomes "a, b". Text that is not
    // empty has had at least one separator added, so the position is never below zero.
    if (!text.empty()) text.erase(text.size() - separator.size());
    return text;
}

// Frame -1 stands for all frames and removes every annotation with exactly this text; substring
// plays no part there. At any other frame an empty text removes all that start there, and a given
// text removes the first match only. Returns the number removed.
int Shot::removeAnnotations(int frame, const std::string& text, bool substring) {
    int removed = 0;
    if (frame == -1) {
        for (auto it = annotations.begin(); it != annotations.end();) {
            if (it->second.text == text) {
                // erase() returns the next entry; stepping on from the erased one would be
                // invalid.
                it = annotations.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    } else if (text.empty()) {
        removed = static_cast<int>(annotations.erase(frame));
    } else {
        auto range = annotations.equal_range(frame);
        for (auto it = range.first; it != range.second; ++it) {
            const std::string& t = it->second.text;
            if (substring ? t.find(text) != std::string::npos : t == text) {
                // The iterator and the text reference are dead after this, so the loop has to end
                // here.
                annotations.erase(it);
                removed = 1;
                break;
            }
        }
    }
    if (removed) needsSaving = true;
    return removed;
}

// ---------------------------------------------------------------- pose filter

void Shot::setRunningFilter(std::shared_ptr<RunningPoseFilter> filter) {
    VellimMutexLocker lock(filterLock);
    runningFilter = std::move(filter);
}

// The shared pointer keeps the filter alive for the caller even if setRunningFilter() replaces it
// meanwhile.
std::shared_ptr<RunningPoseFilter> Shot::getRunningFilter() {
    VellimMutexLocker lock(filterLock);
    return runningFilter;
}

// The destructor joins the holder stored here, so a thread that works on this shot has to be
// entered for the shot to outlive it.
void Shot::setFilterThread(std::shared_ptr<VellimThread::HandleHolder> thread) {
    VellimMutexLocker lock(filterLock);
    filterThread = std::move(thread);
}

// An empty starter brings back the built-in worker, since startPoseFilter() tests for it.
void Shot::setPoseFilterStarter(PoseFilterStarter starter) {
    std::lock_guard<std::mutex> lock(processShotLock());
    poseFilterStarter() = std::move(starter);
}

void Shot::startPoseFilter(int first, int last, bool writeBack) {
    // Copied under the lock and called without it, so a starter may itself use functions that take
    // the process lock.
    PoseFilterStarter starter;
    {
        std::lock_guard<std::mutex> lock(processShotLock());
        starter = poseFilterStarter();
    }
    // An installed starter takes the request over (tests watch requests so);
    // otherwise the shot's own "PoseFilter" worker runs.
    if (!starter) {
        ::startPoseFilter(*this, first, last, writeBack);
        return;
    }
    starter(*this, first, last, writeBack);
}

// Gives 200 when no filter is set; otherwise the value is the filter's own progress.
float Shot::getFilterProgress() {
    VellimMutexLocker lock(filterLock);
    return runningFilter ? runningFilter->progress() : 200.0f;
}
