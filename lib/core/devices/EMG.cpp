/*
 * Stores an EMG sensor's newest sample with its temperature and status, all written by
 * setLatestSample under one lock and read back singly by the getters. Recording is passed on to a
 * RecordingTarget, while the loader takes its rate and length from a RecordedTrackSource.
 */
#include "core/devices/EMG.h"

#include "core/buffer/Buffer.h"
#include "core/buffer/DataBuffer.h"

EMG::EMG(int32_t number, const std::string& name) : Device(number, name) {}

EMG::~EMG() = default;

bool EMG::getTemperature(float& value) {
    VellimMutexLocker guard(latestLock_);
    // Before the first sample this is the initial 0, and the result is still true.
    value = temperature_;
    return true;
}

bool EMG::getStatusValue(int& value) {
    VellimMutexLocker guard(latestLock_);
    value = statusValue_;
    return true;
}

std::shared_ptr<Buffer> EMG::getLatestSample() {
    VellimMutexLocker guard(latestLock_);
    return latest_;
}

void EMG::setLatestSample(std::shared_ptr<Buffer> sample, float temperature, int statusValue) {
    VellimMutexLocker guard(latestLock_);
    latest_ = std::move(sample);
    temperature_ = temperature;
    statusValue_ = statusValue;
}

void EMG::startRecording(std::shared_ptr<DataBuffer> target, int64_t startTimestamp) {
    recording_.start(std::move(target), startTimestamp);
}

void EMG::stopRecording() { recording_.stop(); }

EMGLoader::EMGLoader(DataTrack* track, int32_t number, const std::string& name, Rational shotFrameRate)
    : EMG(number, name), source_(track, number, shotFrameRate) {}

EMGLoader::~EMGLoader() = default;

bool EMGLoader::start() {
    started_ = true;
    return true;
}

bool EMGLoader::stop() {
    // Two flags are kept because getState() reports 4 for a loader that was never started, until
    // the first stop().
    started_ = false;
    stopped_ = true;
    return true;
}
