/*
 * Supplies the shared parts of the sensors: callbacks per owner, the buffer being recorded into,
 * and the lookup of recorded samples. For replay, a shot frame is multiplied by the ratio of track
 * rate to shot rate and truncated to a sample index. The ratio is computed once and kept, so it
 * must be set again when the shot rate changes.
 */
#include "core/devices/SensorDevice.h"

#include <climits>
#include <cmath>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"

void SampleCallbacks::add(const void* owner, SampleCallback callback) {
    VellimMutexLocker guard(lock_);
    callbacks_[owner] = std::move(callback);
}

void SampleCallbacks::remove(const void* owner) {
    VellimMutexLocker guard(lock_);
    callbacks_.erase(owner);
}

void SampleCallbacks::notify(const std::shared_ptr<Buffer>& sample) {
    // The lock is held during the calls, so a remove() from another thread returns only when no
    // callback is running.
    VellimMutexLocker guard(lock_);
    for (auto& entry : callbacks_)
        if (entry.second) entry.second(sample);
}

size_t SampleCallbacks::size() {
    VellimMutexLocker guard(lock_);
    return callbacks_.size();
}

void RecordingTarget::start(std::shared_ptr<DataBuffer> target, int64_t startTimestamp) {
    VellimMutexLocker guard(lock_);
    target_ = std::move(target);
    startTimestamp_ = startTimestamp;
}

void RecordingTarget::stop() {
    VellimMutexLocker guard(lock_);
    // A second stop() finds no target and does nothing. Consolidating must come before the reset,
    // which may release the last reference to the buffer.
    if (!target_) return;
    target_->consolidate();
    target_.reset();
}

std::shared_ptr<DataBuffer> RecordingTarget::target() {
    VellimMutexLocker guard(lock_);
    return target_;
}

int64_t RecordingTarget::startTimestamp() {
    VellimMutexLocker guard(lock_);
    return startTimestamp_;
}

RecordedTrackSource::RecordedTrackSource(DataTrack* track, int32_t trackIndex, Rational shotFrameRate)
    : track_(track), index_(trackIndex) {
    multiplier_ = makeMultiplier(trackRate(), shotFrameRate);
}

Rational RecordedTrackSource::makeMultiplier(const Rational& rate, const Rational& shot) {
    int64_t n, d;
    // Cross-multiplies to keep the ratio exact: 1000/1 over 30000/1001 gives 1001000/30000, which
    // is 1001/30.
    if (__builtin_mul_overflow(rate.num, shot.den, &n) || __builtin_mul_overflow(rate.den, shot.num, &d))
        return approximateRational(rationalToDouble(rate) / rationalToDouble(shot));
    return makeRational(n, d);
}

int64_t RecordedTrackSource::sampleIndex(int64_t frame, const Rational& m) {
    if (m.den == 0) return 0;
    int64_t p;
    if (__builtin_mul_overflow(frame, m.num, &p)) {
        const double x = std::trunc(double(frame) * double(m.num) / double(m.den));
        // double(INT64_MAX) rounds up to 2^63, which does not fit, so the comparison is strict and
        // anything outside is clamped before the cast.
        if (!(x > double(INT64_MIN) && x < double(INT64_MAX))) return x < 0 ? INT64_MIN : INT64_MAX;
        return static_cast<int64_t>(x);
    }
    // With 1001/30, frame 10 gives 10010/30 = 333.
    return p / m.den; // C++ division truncates toward zero
}

Rational RecordedTrackSource::trackRate() const {
    if (!track_) return Rational{0, 1};
    auto buffer = track_->getBuffer(index_);
    return buffer ? buffer->getFrameRate() : Rational{0, 1};
}

int32_t RecordedTrackSource::lastFrame() const {
    if (!track_) return -1;
    auto buffer = track_->getBuffer(index_);
    return buffer ? buffer->size() - 1 : -1;
}

std::shared_ptr<const Buffer> RecordedTrackSource::sampleAtFrame(int32_t frame) const {
    if (!track_) return nullptr;
    const int64_t index = sampleIndex(frame, multiplier_);
    // Without this check the narrowing cast could wrap a huge index onto a stored sample.
    if (index < INT32_MIN || index > INT32_MAX) return nullptr;
    return track_->getFrameBuffer(index_, static_cast<int32_t>(index));
}

uint64_t RecordedTrackSource::uid() const {
    // Built from the track's address, so it tells sensors of one data track apart but does not
    // persist between runs.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(track_)) + static_cast<uint64_t>(int64_t(index_));
}
