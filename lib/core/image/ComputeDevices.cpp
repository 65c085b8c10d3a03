/*
 * Tracks which device each thread works on, picks the usable devices once and hands out one mutex
 * per task and device. The selection fills the task locks, so taskLock returns null before it has
 * run. assignmentLock_ guards the thread map, selectionLock_ the device list and everything
 * derived from it. select takes the assignment lock while holding the selection lock, so no code
 * may take them in the opposite order.
 */
#include "core/image/ComputeDevices.h"

#include "core/misc/StringUtils.h"
#include "platform/PlatformThread.h"

namespace {
const char* const kTaskNames[] = {"gridOpt_init", "gaussOpt_similarity", "bpDataCuda_upload", "img_download",
                                  "bpDetector_multisampling"};
}

ComputeDeviceManager& ComputeDeviceManager::instance() {
    // Never deleted, so the manager stays usable while other static objects are destroyed at exit.
    static ComputeDeviceManager* m = new ComputeDeviceManager;
    return *m;
}

int32_t ComputeDeviceManager::threadDevice(uint32_t id) {
    VellimMutexLocker lock(assignmentLock_);
    auto it = assignment_.find(id);
    return it == assignment_.end() ? -1 : it->second;
}

void ComputeDeviceManager::assign(uint32_t id, int32_t device) {
    if (device < 0) return;
    VellimMutexLocker lock(assignmentLock_);
    assignment_[id] = device;
}

int32_t ComputeDeviceManager::getThreadDevice() { return instance().threadDevice(platform::currentThreadId()); }

void ComputeDeviceManager::setThreadDevice(int32_t device) { instance().assign(platform::currentThreadId(), device); }

void ComputeDeviceManager::select() {
    VellimMutexLocker lock(selectionLock_);
    // The first selection is final: a device list replaced later shows up in usableDevices but not
    // in selectedDevices or the task locks.
    if (isSelected_) return;
    selected_.clear();
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].usable) selected_.push_back(int32_t(i));
    // The main processor stands in as -1, so the task locks exist even without a usable device.
    if (selected_.empty()) selected_.push_back(-1);
    for (const char* task : kTaskNames)
        for (int32_t device : selected_) taskLocks_[{task, device}] = std::make_shared<VellimMutex>();
    for (int32_t device : selected_) {
        if (device < 0) continue;
        // Each pass overwrites the previous one, so the calling thread ends on the last usable
        // device: with 0 and 2 usable, it gets 2. Other threads stay at -1 until they are
        // assigned.
        assign(platform::currentThreadId(), device);
        deviceSet_[device] = true;
    }
    isSelected_ = true;
}

void ComputeDeviceManager::selectDevices(const std::vector<int32_t>&) { instance().select(); }

bool ComputeDeviceManager::noCudaMessage(std::string& text) {
    text = "This version is built without CUDA support.";
    return false;
}

std::string ComputeDeviceManager::cudaVersionText() { return formatString("%d.%d", 11, 4); }

std::vector<int32_t> ComputeDeviceManager::selectedDevices() const {
    VellimMutexLocker lock(selectionLock_);
    return selected_;
}

bool ComputeDeviceManager::devicesSelected() const {
    VellimMutexLocker lock(selectionLock_);
    return isSelected_;
}

// Callers share ownership of the mutex. Task names outside kTaskNames and devices that were not
// selected give null.
std::shared_ptr<VellimMutex> ComputeDeviceManager::taskLock(const std::string& task, int32_t device) const {
    VellimMutexLocker lock(selectionLock_);
    auto it = taskLocks_.find({task, device});
    return it == taskLocks_.end() ? nullptr : it->second;
}

size_t ComputeDeviceManager::taskLockCount() const {
    VellimMutexLocker lock(selectionLock_);
    return taskLocks_.size();
}

bool ComputeDeviceManager::gpuAvailable() const { return !usableDevices().empty(); }

std::vector<int32_t> ComputeDeviceManager::usableDevices() const {
    VellimMutexLocker lock(selectionLock_);
    std::vector<int32_t> usable;
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].usable) usable.push_back(int32_t(i));
    return usable;
}

std::string ComputeDeviceManager::deviceName(int32_t index) const {
    VellimMutexLocker lock(selectionLock_);
    if (index < 0 || size_t(index) >= devices_.size()) return std::string();
    return devices_[size_t(index)].name;
}

void ComputeDeviceManager::setDevicesForTesting(const std::vector<ComputeDeviceRecord>& devices) {
    VellimMutexLocker lock(selectionLock_);
    devices_ = devices;
}
