#pragma once
// Device clocks, their registry, and the "Clock Manager" thread that groups the
// connected cameras under the clock of a master camera.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"

class ClockedDevice;

// One clock group.
struct Clock {
    int64_t firstReferenceTime = TIMESTAMP_DUMMY_VALUE;
    int64_t secondReferenceTime = TIMESTAMP_DUMMY_VALUE;
    Rational rate{1, 1};
    VellimMutex mutex;
    const void* key = nullptr;        // identity of the group
    ClockedDevice* owner = nullptr;   // device that leads the group, or none
    std::vector<int64_t> entries;

    // A new clock whose key is itself and whose owner is the device; starts the
    // Clock Manager and enters the clock into the registry.
    static std::shared_ptr<Clock> createForDevice(ClockedDevice* device);
    void reset();
};

// The clock registered under the key, created with that key and owner when missing.
std::shared_ptr<Clock> getClock(ClockedDevice* owner, const void* key);

// What the Clock Manager reads of a connected camera. Devices hold their clock
// under their own lock; the manager reads and replaces it under that lock.
class ClockedDevice {
public:
    ClockedDevice() = default;
    virtual ~ClockedDevice();
    ClockedDevice(const ClockedDevice&) = delete;
    ClockedDevice& operator=(const ClockedDevice&) = delete;

    // 0 and 6 mean the camera cannot take part in clock grouping.
    virtual int getConnectionStatus() const = 0;
    // 5 marks a clock master; 4 and 6 a camera that may follow a master's clock.
    virtual int getClockState() const = 0;
    virtual std::string getHostName() const { return "localhost"; }

    // The Clock Manager's access: it holds deviceLock() around these itself.
    std::shared_ptr<Clock> getDeviceClock() const;
    void setDeviceClock(std::shared_ptr<Clock> clock);
    VellimMutex& deviceLock() const { return deviceMutex_; }
    // Any other thread's access: a copy of the pointer taken under deviceLock(),
    // which keeps that clock alive after the manager re-points the device.
    std::shared_ptr<Clock> getClock() const;

protected:
    // Called by the constructors of concrete devices.
    void createDeviceClock();

private:
    mutable VellimMutex deviceMutex_;
    std::shared_ptr<Clock> clock_;
};

// The list of connected cameras: supplied by the stream manager once it exists.
// The provider copies its list under its own camera lock.
using ConnectedCameraProvider = std::function<std::vector<std::shared_ptr<ClockedDevice>>()>;
void setConnectedCameraProvider(ConnectedCameraProvider provider);

void startClockManager();
// Stops the manager thread and waits for it (also done at process exit).
void stopClockManager();
bool clockManagerRunning();
// Number of clock masters found in the manager's last pass.
int clockMasterCount();
// Runs one grouping pass over the given cameras without waiting (the manager's
// work between its waits); exposed for tests.
void runClockGroupingPass(const std::vector<std::shared_ptr<ClockedDevice>>& cameras);
// Key of the group that cameras join when no master exists.
const void* defaultClockGroupKey();
