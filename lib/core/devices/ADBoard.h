#pragma once
// An analog-digital board: a device that delivers AnalogBuffers from its own
// thread to whoever listens. Listeners are keyed by their owner (a shot keys its
// entry with its own address), so an owner can take its entry out again.
//
// Delivery holds the listener lock while it calls the listeners: once
// removeListener has returned, the removed function is not running and will not
// be called again, so an owner may be destroyed right after removing itself.
// A listener must therefore never add or remove listeners of the same board.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/camera/Device.h"
#include "core/misc/VellimMutex.h"

class AnalogBuffer;

class ADBoard : public Device {
public:
    using Listener = std::function<void(const std::shared_ptr<AnalogBuffer>&)>;

    ADBoard(int32_t number, const std::string& name, uint64_t uid, Rational framerate);

    uint64_t getUid() override { return uid_; }
    Rational getFramerate() override { return framerate_; }
    bool setFramerate(Rational rate) override;
    int32_t getFrameCount() override { return 0; }
    // Whether the board delivers samples; a board without a driver never runs.
    virtual bool isRunning() { return false; }
    Rational getNativeFramerate() override { return framerate_; }

    // What the board's settings panel drives; a board without a driver has no
    // channels, never starts and describes itself by its name.
    virtual std::string getDescription() { return deviceName(); }
    virtual bool startBoard() { return false; }
    virtual bool stopBoard() { return true; }
    virtual int getNumChannels() { return 0; }
    virtual bool isChannelEnabled(int) { return false; }
    virtual void setChannelEnabled(int, bool) {}
    virtual int getRangeIndex(int) { return 0; }
    virtual void setRangeIndex(int, int) {}
    // The channel's voltage range at its range index, in millivolts.
    virtual double getVoltageRange(int) { return 0; }

    // Adds or replaces the owner's listener.
    void addListener(const void* owner, Listener listener);
    void removeListener(const void* owner);
    size_t listenerCount();
    // Hands the buffer to every listener, in owner order.
    void deliver(const std::shared_ptr<AnalogBuffer>& buffer);

private:
    uint64_t uid_;
    Rational framerate_;
    VellimMutex listenerLock_;
    std::map<const void*, Listener> listeners_;
};
