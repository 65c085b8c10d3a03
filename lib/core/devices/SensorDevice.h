#pragma once
// What the force-plate, EMG and IMU sensors share: the per-owner sample
// callbacks, the recording target, and (for the loaders that replay a shot's
// recorded tracks) the conversion of shot frames to sample indices.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class Buffer;
class DataBuffer;
class DataTrack;

using SampleCallback = std::function<void(const std::shared_ptr<Buffer>&)>;

// Sample callbacks keyed by their owner; guarded by the device's callback lock.
class SampleCallbacks {
public:
    void add(const void* owner, SampleCallback callback);
    void remove(const void* owner);
    // Calls every registered callable with the sample.
    void notify(const std::shared_ptr<Buffer>& sample);
    size_t size();

private:
    VellimMutex lock_;
    std::map<const void*, SampleCallback> callbacks_;
};

// The track a live sensor records into between startRecording and stopRecording.
class RecordingTarget {
public:
    void start(std::shared_ptr<DataBuffer> target, int64_t startTimestamp);
    // Places the pending samples of the target into its frames and forgets it.
    void stop();
    std::shared_ptr<DataBuffer> target();
    int64_t startTimestamp();

private:
    VellimMutex lock_;
    std::shared_ptr<DataBuffer> target_;
    int64_t startTimestamp_ = 0;
};

// The replay side of a sensor loader: the shot's data track for its kind (not
// owned), the track index and the ratio of sample rate to shot frame rate.
class RecordedTrackSource {
public:
    RecordedTrackSource(DataTrack* track, int32_t trackIndex, Rational shotFrameRate);

    // Sample rate over shot rate, reduced; the double quotient approximated when
    // the exact products do not fit 64 bits.
    static Rational makeMultiplier(const Rational& sampleRate, const Rational& shotRate);
    // frame * multiplier truncated toward zero (0 for a zero denominator).
    static int64_t sampleIndex(int64_t frame, const Rational& multiplier);

    // Recomputes the multiplier for a shot rate known only after the loader was made.
    void setShotFrameRate(Rational shotFrameRate) { multiplier_ = makeMultiplier(trackRate(), shotFrameRate); }
    Rational trackRate() const;
    // Stored frames minus one (-1 for an empty or missing track).
    int32_t lastFrame() const;
    // The stored sample for a shot frame, or none.
    std::shared_ptr<const Buffer> sampleAtFrame(int32_t frame) const;
    uint64_t uid() const;
    const Rational& multiplier() const { return multiplier_; }
    DataTrack* dataTrack() const { return track_; }

private:
    DataTrack* track_;
    int32_t index_;
    Rational multiplier_{1, 1};
};
