#pragma once
// A force plate of a shot: its placement and size, its latest force and moment,
// and the loader that serves a recorded plate's samples frame by frame.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/camera/Camera.h" // CamMat4
#include "core/camera/Device.h"
#include "core/devices/SensorDevice.h"

class DataBuffer;
class DataTrack;
class ForcePlateBuffer;

using Vec3f = std::array<float, 3>;

class ForcePlate : public Device {
public:
    ForcePlate(int32_t number, const std::string& name);
    ~ForcePlate() override;

    int32_t getDeviceType() override { return DEVICE_TYPE_FORCE_PLATE; }
    int32_t getStatus() override { return DEVICE_STATUS_NOT_READY; }
    bool setFramerate(Rational) override { return false; }
    bool queryFlag() override { return true; }

    virtual int getAverage() = 0;
    virtual bool setAverage(int value) = 0;
    virtual int getFilter() = 0;
    virtual bool setFilter(int) { return false; }
    virtual int getSyncMode() = 0;
    virtual bool setSyncMode(int value) = 0;
    virtual void startRecording(std::shared_ptr<DataBuffer> target, int64_t startTimestamp);
    virtual void stopRecording();
    virtual Vec3f getForce(int frame);
    virtual Vec3f getMoment(int frame);
    virtual void getForceAndMoment(int frame, Vec3f& force, Vec3f& moment);
    virtual int getChannelCount() = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool isStarted() = 0;
    // True for a plate whose samples come from a recording.
    virtual bool isRecorded() = 0;
    // Takes the present load as the new zero; recorded plates ignore it.
    virtual void zero() {}

    SampleCallbacks& sampleCallbacks() { return callbacks_; }
    std::shared_ptr<DataBuffer> recordingTarget() { return recording_.target(); }

    // Latest values, under the latest-sample lock.
    void setLatest(const Vec3f& force, const Vec3f& moment);
    void getLatest(Vec3f& force, Vec3f& moment);

    // Placement: width, thickness, length in mm; plate-to-world transform.
    Vec3f size{400, 50, 600};
    float coverThickness = 0;
    CamMat4 plateToWorld;
    bool transformSet = false;
    // The plate's pose from its calibration entry; marks the pose as set.
    virtual void setTransform(const CamMat4& transform) {
        plateToWorld = transform;
        transformSet = true;
    }

private:
    SampleCallbacks callbacks_;
    RecordingTarget recording_;
    VellimMutex latestLock_;
    Vec3f latestForce_{0, 0, 0};
    Vec3f latestMoment_{0, 0, 0};
};

class ForcePlateLoader : public ForcePlate {
public:
    // The plate's track is entry `number` of the shot's "ForcePlates" data track.
    ForcePlateLoader(DataTrack* track, int32_t number, const std::string& name, Rational shotFrameRate);
    ~ForcePlateLoader() override;

    uint64_t getUid() override { return source_.uid(); }
    int32_t getStatus() override { return started_ ? DEVICE_STATUS_RUNNING : DEVICE_STATUS_READY; }
    Rational getFramerate() override { return source_.trackRate(); }
    int32_t getFrameCount() override { return source_.lastFrame(); }
    Rational getNativeFramerate() override { return source_.trackRate(); }
    bool queryFlag() override { return false; }

    int getAverage() override { return 1; }
    bool setAverage(int) override { return false; }
    int getFilter() override { return 1; }
    int getSyncMode() override { return 0; }
    bool setSyncMode(int) override { return false; }
    Vec3f getForce(int frame) override;
    Vec3f getMoment(int frame) override;
    void getForceAndMoment(int frame, Vec3f& force, Vec3f& moment) override;
    int getChannelCount() override { return 6; }
    bool start() override;
    // A recorded device runs from the start; stop() stops it.
    int32_t getState() override { return stopped_ ? 2 : 4; }
    bool stop() override;
    bool isStarted() override { return started_; }
    bool isRecorded() override { return true; }

    const Rational& getMultiplier() const { return source_.multiplier(); }
    // The shot's frame rate, once the shot reader has settled it.
    void setShotFrameRate(Rational shotFrameRate) { source_.setShotFrameRate(shotFrameRate); }
    DataTrack* dataTrack() const { return source_.dataTrack(); }

private:
    std::shared_ptr<const ForcePlateBuffer> sampleAt(int frame) const;

    RecordedTrackSource source_;
    bool stopped_ = false;
    bool started_ = false;
};
