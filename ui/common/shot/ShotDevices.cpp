// The device lists of a shot and the data tracks its devices record into.
#include "common/shot/Shot.h"

#include <cstdio>

#include "core/buffer/AnalogBuffer.h"
#include "core/devices/ADBoard.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

// Drops the group's tracks and adds one empty track per device, named with the
// device's index, at the device's rate.
template <class DeviceKind>
void recreateGroup(DataTrack& group, const std::vector<DeviceKind*>& devices, const char* pattern, int32_t typeId) {
    group.removeAllTracks();
    for (size_t i = 0; i < devices.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), pattern, static_cast<int>(i));
        const Rational rate = devices[i] ? devices[i]->getFramerate() : Rational{0, 1};
        group.addBufferTrack(typeId, name, rate, 0, true);
    }
}

} // namespace

void Shot::setForcePlates(const std::vector<ForcePlate*>& list) {
    if (&list != &forcePlates) forcePlates = list;
    recreateGroup(forcePlateTrack, forcePlates, "ForcePlate%d", BUFFER_TYPE_FORCE_PLATE);
}

void Shot::setADBoards(const std::vector<ADBoard*>& list) {
    if (&list != &adBoards) adBoards = list;
}

void Shot::setIMUs(const std::vector<IMU*>& list) {
    if (&list != &imus) imus = list;
}

void Shot::setEMGs(const std::vector<EMG*>& list) {
    if (&list != &emgs) emgs = list;
}

void Shot::setOtherDevices(const std::vector<Device*>& list) {
    if (&list != &otherDevices) otherDevices = list;
}

void Shot::createRecordingTracks(Rational rate) {
    framerate = rate;
    for (auto& entry : skeletons) {
        DataTrack* track = entry.second.skeletonData.get();
        if (!track) continue;
        track->removeAllTracks();
        track->addBufferTrack(BUFFER_TYPE_POSE, "poses", framerate, 0, true);
    }
    defaultTrack.removeAllTracks();
    defaultTrack.addBufferTrack(BUFFER_TYPE_ARTAG, "artags", framerate, 0, true);
}

void Shot::startCameraRecording(int64_t startTime) {
    for (VideoLoader* c : cameras)
        if (c) c->start(startTime);
}

void Shot::stopCameraRecording() {
    for (VideoLoader* c : cameras)
        if (c) c->stop();
}

void Shot::startForcePlateRecording(int64_t startTime) {
    recreateGroup(forcePlateTrack, forcePlates, "ForcePlate%d", BUFFER_TYPE_FORCE_PLATE);
    for (size_t i = 0; i < forcePlates.size(); ++i)
        if (forcePlates[i]) forcePlates[i]->startRecording(forcePlateTrack.getBuffer(static_cast<int>(i)), startTime);
}

void Shot::stopForcePlateRecording() {
    for (ForcePlate* p : forcePlates)
        if (p) p->stopRecording();
}

void Shot::startIMURecording(int64_t startTime) {
    recreateGroup(imuTrack, imus, "IMU%d", BUFFER_TYPE_IMU);
    for (size_t i = 0; i < imus.size(); ++i)
        if (imus[i]) imus[i]->startRecording(imuTrack.getBuffer(static_cast<int>(i)), startTime);
}

void Shot::stopIMURecording() {
    for (IMU* d : imus)
        if (d) d->stopRecording();
}

void Shot::startEMGRecording(int64_t startTime) {
    recreateGroup(emgTrack, emgs, "EMG%d", BUFFER_TYPE_ANALOG);
    for (size_t i = 0; i < emgs.size(); ++i)
        if (emgs[i]) emgs[i]->startRecording(emgTrack.getBuffer(static_cast<int>(i)), startTime);
}

void Shot::stopEMGRecording() {
    for (EMG* d : emgs)
        if (d) d->stopRecording();
}

// Lock order: a board's listener lock (held while it delivers) before the
// shot's adBoardTrackLock. So the shot never touches a board's listener table
// while it holds its own lock.
void Shot::startADBoardRecording() {
    std::vector<ADBoard*> boards = adBoards;
    {
        VellimMutexLocker lock(adBoardTrackLock);
        recreateGroup(adBoardTrack, boards, "ADBoard%d", BUFFER_TYPE_ANALOG);
        for (size_t i = 0; i < boards.size(); ++i)
            if (boards[i]) adBoardTrackIndex[boards[i]->getUid()] = static_cast<int>(i);
        for (ADBoard* b : boards)
            if (b && std::find(listenedBoards.begin(), listenedBoards.end(), b) == listenedBoards.end())
                listenedBoards.push_back(b);
    }
    for (ADBoard* b : boards) {
        if (!b) continue;
        const uint64_t id = b->getUid();
        b->addListener(this, [this, id](const std::shared_ptr<AnalogBuffer>& buffer) { addAnalogBuffer(buffer, id); });
    }
}

void Shot::stopADBoardRecording() {
    std::vector<ADBoard*> boards = adBoards;
    // Once removeListener returns no delivery into this shot is running.
    for (ADBoard* b : boards)
        if (b) b->removeListener(this);
    VellimMutexLocker lock(adBoardTrackLock);
    for (ADBoard* b : boards) {
        if (!b) continue;
        auto it = adBoardTrackIndex.find(b->getUid());
        if (it != adBoardTrackIndex.end()) {
            adBoardTrack.consolidate(it->second);
            adBoardTrackIndex.erase(it);
        }
        listenedBoards.erase(std::remove(listenedBoards.begin(), listenedBoards.end(), b), listenedBoards.end());
    }
}

void Shot::addAnalogBuffer(std::shared_ptr<AnalogBuffer> buffer) {
    if (!buffer) return;
    addAnalogBuffer(buffer, static_cast<uint64_t>(static_cast<uint32_t>(buffer->getSerialNumber())));
}

void Shot::addAnalogBuffer(std::shared_ptr<AnalogBuffer> buffer, uint64_t boardId) {
    if (!buffer) return;
    std::unique_ptr<Buffer> copy = buffer->copy();
    VellimMutexLocker lock(adBoardTrackLock);
    const int index = adBoardTrackIndex[boardId]; // a board not known yet files into track 0
    // A copy the track does not take (no such track, other type) is dropped here.
    adBoardTrack.addBuffer(index, copy);
}

// Called from the destructor: no board may deliver into a shot that is gone.
void Shot::detachFromADBoards() {
    std::vector<ADBoard*> boards;
    {
        VellimMutexLocker lock(adBoardTrackLock);
        boards.swap(listenedBoards);
    }
    for (ADBoard* b : boards)
        if (b) b->removeListener(this);
}
