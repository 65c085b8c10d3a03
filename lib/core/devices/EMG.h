#pragma once
// An EMG sensor of a shot: its latest sample and status values, recording, and
// the loader that stands for a recorded sensor.
#include <cstdint>
#include <memory>
#include <string>

#include "core/camera/Device.h"
#include "core/devices/SensorDevice.h"

class Buffer;
class DataBuffer;
class DataTrack;

class EMG : public Device {
public:
    EMG(int32_t number, const std::string& name);
    ~EMG() override;

    int32_t getDeviceType() override { return DEVICE_TYPE_EMG; }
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
    virtual std::shared_ptr<Buffer> getLatestSample();
    virtual std::shared_ptr<Buffer> getSampleAtFrame(int) { return nullptr; }
    virtual void startRecording(std::shared_ptr<DataBuffer> target, int64_t startTimestamp);
    virtual void stopRecording();

    // What a live sensor sets with each sample.
    void setLatestSample(std::shared_ptr<Buffer> sample, float temperature, int statusValue);

    SampleCallbacks& sampleCallbacks() { return callbacks_; }
    std::shared_ptr<DataBuffer> recordingTarget() { return recording_.target(); }

private:
    SampleCallbacks callbacks_;
    VellimMutex latestLock_;
    std::shared_ptr<Buffer> latest_;
    float temperature_ = 0;
    int32_t statusValue_ = 0;
    RecordingTarget recording_;
};

class EMGLoader : public EMG {
public:
    // The sensor's track is entry `number` of the shot's "EMGs" data track.
    EMGLoader(DataTrack* track, int32_t number, const std::string& name, Rational shotFrameRate);
    ~EMGLoader() override;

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
    std::shared_ptr<Buffer> getSampleAtFrame(int) override { return nullptr; }

    const Rational& getMultiplier() const { return source_.multiplier(); }
    // The shot's frame rate, once the shot reader has settled it.
    void setShotFrameRate(Rational shotFrameRate) { source_.setShotFrameRate(shotFrameRate); }

private:
    RecordedTrackSource source_;
    bool stopped_ = false;
    bool started_ = false;
};
