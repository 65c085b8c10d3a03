#pragma once
// The processing devices image work may use. This build has no GPU support: the
// device list stays empty and the main processor (index -1) does all the work.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/misc/VellimMutex.h"

struct ComputeDeviceRecord {
    std::string name;
    bool usable = false;
};

class ComputeDeviceManager {
public:
    static ComputeDeviceManager& instance();

    // Device of the calling thread; -1 (main processor) when none was assigned.
    static int32_t getThreadDevice();
    // Assigns a device (index >= 0) to the calling thread; negative indices change nothing.
    static void setThreadDevice(int32_t device);
    // Builds the selection and the task locks once; the request list has no influence.
    static void selectDevices(const std::vector<int32_t>& requested);
    // Always false, with the text explaining why.
    static bool noCudaMessage(std::string& text);
    static std::string cudaVersionText();

    std::vector<int32_t> selectedDevices() const;
    // Whether a GPU can take image and AI work: never so in this build, unless a
    // test put usable devices in place.
    bool gpuAvailable() const;
    // The indices of the usable devices, in device order, and a device's name
    // (empty for an index out of range).
    std::vector<int32_t> usableDevices() const;
    std::string deviceName(int32_t index) const;
    // Replaces the device list (for tests: the program detects no devices).
    void setDevicesForTesting(const std::vector<ComputeDeviceRecord>& devices);
    bool devicesSelected() const;
    // Lock shared by the users of one task on one device; null when none exists.
    std::shared_ptr<VellimMutex> taskLock(const std::string& task, int32_t device) const;
    size_t taskLockCount() const;

    ComputeDeviceManager() = default;

private:
    int32_t threadDevice(uint32_t threadId);
    void assign(uint32_t threadId, int32_t device);
    void select();

    mutable VellimMutex assignmentLock_;
    std::unordered_map<uint32_t, int32_t> assignment_;

    mutable VellimMutex selectionLock_;
    std::vector<ComputeDeviceRecord> devices_;
    std::vector<int32_t> selected_;
    bool isSelected_ = false;
    std::map<int32_t, bool> deviceSet_;
    std::map<std::pair<std::string, int32_t>, std::shared_ptr<VellimMutex>> taskLocks_;
};
