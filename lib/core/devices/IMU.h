#pragma once
// An inertial measurement unit of a shot: its latest sample, its origin (the
// orientation and position that count as zero), recording, and the loader that
// serves a recorded unit's samples frame by frame.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/camera/Device.h"
#include "core/devices/SensorDevice.h"

class DataBuffer;
class DataTrack;
class IMUBuffer;

class IMU : public Device {
public:
    using Quaternion = std::array<float, 4>; // x, y, z, w
    using Vec3 = std::array<float, 3>;

    IMU(int32_t number, const std::string& name);
    ~IMU() override;

    int32_t getDeviceType() override { return DEVICE_TYPE_IMU; }
    int32_t getStatus() override { return DEVICE_STATUS_NOT_READY; }
    bool setFramerate(Rational) override { return false; }
    int32_t getFrameCount() override { return 0; }
    bool queryFlag() override { return true; }

    virtual bool isConnected() = 0;
    virtual void refreshStatus() = 0;
    virtual bool isReady() = 0;
    virtual bool hasError() { return false; }
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool isStarted() = 0;
    virtual bool getTemperature(float& value);
    virtual bool getStatusValue(int& value);
    virtual std::shared_ptr<IMUBuffer> getLatestSample();
    virtual std::shared_ptr<const IMUBuffer> getSampleAtFrame(int) { return nullptr; }
    // Makes the latest orientation (and position, when valid) the origin.
    virtual void resetOrigin();
    virtual void setOrigin(const Quaternion& orientation, const Vec3& position);
    virtual Quaternion getOriginOrientation() { return originOrientation_; }
    virtual Vec3 getOriginPosition() { return originPosition_; }
    virtual void startRecording(std::shared_ptr<DataBuffer> target, int64_t startTimestamp);
    virtual void stopRecording();

    // What a live sensor sets with each sample.
    void setLatestSample(std::shared_ptr<IMUBuffer> sample, float temperature, int statusValue);

    SampleCallbacks& sampleCallbacks() { return callbacks_; }
    // What each listener wants of the unit's data, one bit per kind (bits 0 to
    // 5; 63 asks for everything), keyed like the sample callbacks. Storing
    // under an existing key replaces its mask.
    void setDataMask(const void* listener, uint8_t mask);
    void removeDataMask(const void* listener);
    // The listener's mask; false when it has stored none.
    bool dataMask(const void* listener, uint8_t& mask);
    std::shared_ptr<DataBuffer> recordingTarget() { return recording_.target(); }

private:
    SampleCallbacks callbacks_;
    VellimMutex dataMaskLock_;
    std::map<const void*, uint8_t> dataMasks_;
    VellimMutex latestLock_;
    std::shared_ptr<IMUBuffer> latest_;
    float temperature_ = 0;
    int32_t statusValue_ = 0;
    Vec3 originPosition_{0, 0, 0};
    Quaternion originOrientation_{0, 0, 0, 1};
    RecordingTarget recording_;
};

class IMULoader : public IMU {
public:
    // The unit's track is entry `number` of the shot's "IMUs" data track.
    IMULoader(DataTrack* track, int32_t number, const std::string& name, Rational shotFrameRate);
    ~IMULoader() override;

    uint64_t getUid() override { return source_.uid(); }
    int32_t getStatus() override { return started_ ? DEVICE_STATUS_RUNNING : DEVICE_STATUS_READY; }
    Rational getFramerate() override { return source_.trackRate(); }
    int32_t getFrameCount() override { return source_.lastFrame(); }
    Rational getNativeFramerate() override { return source_.trackRate(); }
    bool queryFlag() override { return true; }

    bool isConnected() override { return true; }
    void refreshStatus() override {}
    bool isReady() override { return true; }
    bool hasError() override { return false; }
    bool start() override;
    // A recorded device runs from the start; stop() stops it.
    int32_t getState() override { return stopped_ ? 2 : 4; }
    bool stop() override;
    bool isStarted() override { return started_; }
    std::shared_ptr<const IMUBuffer> getSampleAtFrame(int frame) override;

    const Rational& getMultiplier() const { return source_.multiplier(); }
    // The shot's frame rate, once the shot reader has settled it.
    void setShotFrameRate(Rational shotFrameRate) { source_.setShotFrameRate(shotFrameRate); }

private:
    RecordedTrackSource source_;
    bool stopped_ = false;
    bool started_ = false;
};
