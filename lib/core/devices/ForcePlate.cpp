/*
 * Serves a plate's force and moment, either as zeros from the base class or from a recorded track
 * in the loader. The loader turns a shot frame into a stored sample through its
 * RecordedTrackSource, and getForceAndMoment also publishes what it read through setLatest, where
 * getLatest picks it up. Reading force or moment alone leaves the latest values as they were.
 */
#include "core/devices/ForcePlate.h"

#include "core/buffer/DataBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/misc/log.h"

ForcePlate::ForcePlate(int32_t number, const std::string& name) : Device(number, name) {}

ForcePlate::~ForcePlate() = default;

void ForcePlate::startRecording(std::shared_ptr<DataBuffer> target, int64_t startTimestamp) {
    recording_.start(std::move(target), startTimestamp);
}

void ForcePlate::stopRecording() { recording_.stop(); }

Vec3f ForcePlate::getForce(int) { return {0, 0, 0}; }

Vec3f ForcePlate::getMoment(int) { return {0, 0, 0}; }

void ForcePlate::getForceAndMoment(int, Vec3f& force, Vec3f& moment) {
    force = {0, 0, 0};
    moment = {0, 0, 0};
}

void ForcePlate::setLatest(const Vec3f& force, const Vec3f& moment) {
    // Both vectors change under one lock, so getLatest cannot pair a new force with an old moment.
    VellimMutexLocker guard(latestLock_);
    latestForce_ = force;
    latestMoment_ = moment;
}

void ForcePlate::getLatest(Vec3f& force, Vec3f& moment) {
    VellimMutexLocker guard(latestLock_);
    force = latestForce_;
    moment = latestMoment_;
}

ForcePlateLoader::ForcePlateLoader(DataTrack* track, int32_t number, const std::string& name, Rational shotFrameRate)
    : ForcePlate(number, name), source_(track, number, shotFrameRate) {
    // The multiplier is samples per shot frame: a 1000 Hz track in a 100 Hz shot logs 10.
    logNote("ForcePlate %d: setting framerate to %g -> multiplier %g", number, rationalToDouble(shotFrameRate),
            rationalToDouble(source_.multiplier()));
}

ForcePlateLoader::~ForcePlateLoader() = default;

std::shared_ptr<const ForcePlateBuffer> ForcePlateLoader::sampleAt(int frame) const {
    // A missing sample and a sample of another buffer type both come out as null, which callers
    // treat as no data.
    return std::dynamic_pointer_cast<const ForcePlateBuffer>(source_.sampleAtFrame(frame));
}

Vec3f ForcePlateLoader::getForce(int frame) {
    auto s = sampleAt(frame);
    if (!s) return {0, 0, 0};
    return {s->force[0], s->force[1], s->force[2]};
}

Vec3f ForcePlateLoader::getMoment(int frame) {
    auto s = sampleAt(frame);
    if (!s) return {0, 0, 0};
    return {s->moment[0], s->moment[1], s->moment[2]};
}

void ForcePlateLoader::getForceAndMoment(int frame, Vec3f& force, Vec3f& moment) {
    // One lookup serves both vectors, so they come from the same sample.
    auto s = sampleAt(frame);
    if (s) {
        force = {s->force[0], s->force[1], s->force[2]};
        moment = {s->moment[0], s->moment[1], s->moment[2]};
        logNoteColored(2, "ForcePlate %d: getting force at frame %d: f %g %g %g", deviceNumber(), frame,
                       double(force[0]), double(force[1]), double(force[2]));
    } else {
        force = {0, 0, 0};
        moment = {0, 0, 0};
        logNoteColored(4, "ForcePlate %d: getting force at frame %d: no data", deviceNumber(), frame);
    }
    // This also runs for a frame without data, so the latest values drop to zero instead of
    // keeping the load of an earlier frame.
    setLatest(force, moment);
}

bool ForcePlateLoader::start() {
    started_ = true;
    return true;
}

bool ForcePlateLoader::stop() {
    started_ = false;
    stopped_ = true;
    return true;
}
