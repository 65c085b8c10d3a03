#pragma once
// Base of every recorded data source of a shot (camera streams, force plates,
// EMG sensors, IMUs): name, number, clock, start time, callback lists and the
// identification and frame-rate queries.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "core/misc/Clock.h"
#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

class Buffer;

// Device type codes.
enum DeviceType : int32_t {
    DEVICE_TYPE_CAMERA = 0,
    DEVICE_TYPE_EMG = 7,
    DEVICE_TYPE_IMU = 8,
    DEVICE_TYPE_FORCE_PLATE = 9
};

// Status codes.
enum DeviceStatus : int32_t { DEVICE_STATUS_NOT_READY = 0, DEVICE_STATUS_RUNNING = 2, DEVICE_STATUS_READY = 4 };

// What the consumers of streamed data register; the stream manager owns the
// meaning, the device only keeps and frees them.
using DeviceCallback = std::function<void(const std::shared_ptr<Buffer>&)>;

class Device : public ClockedDevice {
public:
    Device(int32_t number, const std::string& name);
    ~Device() override;

    virtual void setName(const std::string& name);
    virtual int32_t getDeviceType() { return DEVICE_TYPE_CAMERA; }
    virtual uint64_t getUid() = 0;
    // getHostName (ClockedDevice) answers "localhost".
    virtual const char* getManufacturer() { return nullptr; }
    virtual const char* getModel() { return nullptr; }
    virtual const char* getSerial() { return nullptr; }
    virtual const char* getName() { return nullptr; }
    virtual const char* getFirmwareVersion() { return "unknown firmware version"; }
    virtual void setModel(const std::string&) {}
    virtual void setSerial(const std::string&) {}
    virtual int32_t getStatus() { return DEVICE_STATUS_NOT_READY; }
    virtual std::string getFilename() { return std::string(); }
    virtual Rational getFramerate() = 0;
    virtual bool setFramerate(Rational) { return false; }
    virtual int32_t getFrameCount() = 0;
    virtual Rational getNativeFramerate() = 0;
    virtual bool queryFlag() { return true; }
    // What the device previews show: 0 disconnected, 1 connecting, 2 stopped,
    // 3 starting, 4 running, 5 stopping, 6 disconnecting, 7 lost control.
    virtual int32_t getState() { return 0; }
    // A line of detail for the state (empty when there is none).
    virtual std::string getStatusMessage() { return std::string(); }

    // Recorded devices take no part in clock grouping.
    int getConnectionStatus() const override { return 0; }
    int getClockState() const override { return 0; }

    const std::string& deviceName() const { return name_; }
    int32_t deviceNumber() const { return number_; }
    int64_t startTime() const { return startTime_; }
    void setStartTime(int64_t t) { startTime_ = t; }

    VellimMutex& callbackLock() { return callbackLock_; }
    std::list<DeviceCallback>& imageCallbacks() { return callbacks_[0]; }
    std::list<DeviceCallback>& secondaryCallbacks() { return callbacks_[1]; }

    bool trackingEnabled = true;
    bool calibrationEnabled = true;

protected:
    std::string name_;
    int32_t number_;

private:
    VellimMutex callbackLock_; // guards the two callback lists
    std::list<DeviceCallback> callbacks_[2];
    int64_t startTime_ = 0;
    VellimMutex secondLock_;
};
