/*
 * Keeps one process-wide registry of live cameras, grouped devices and sync devices, and starts,
 * stops and detaches them together. The first call to instance() creates the manager and
 * destroyInstance() takes it down, while the frame rate, start times and signal count live in a
 * separate Globals object and can be read with no manager present. Inside the manager, streamLock_
 * guards the device lists, snapLock_ the image sets and connectTaskLock_ the request queue. Where
 * locks nest, instanceLock comes before streamLock_ or rateLock, and streamLock_ before a camera's
 * callback lock; new code has to keep that order to avoid a deadlock.
 */
#include "io/video/StreamManager.h"

#include "core/graph/FrameStatistics.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/Clock.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/LiveCameraDevice.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace {

struct Globals {
    std::mutex instanceLock; // creation and destruction of the singleton
    std::atomic<StreamManager*> manager{nullptr};
    std::mutex rateLock;
    // Numerator and denominator have to be read as a pair, hence rateLock instead of an atomic.
    Rational rate{0, 0};
    // A startTime of 0 means "not yet initialised"; initStartTime tests for it.
    std::atomic<int64_t> startTime{0}, localMidnight{0}, gmtMidnight{0};
    std::atomic<int64_t> connectSignals{0};
};

Globals& globals() {
    static Globals* g = new Globals; // read by threads that may outlive static destruction
    return *g;
}

} // namespace

// The address of this record is the identity of an installed callback. callbacks_ holds the record
// at the same index as its camera in cameras_, so the address cannot be reused while disconnectAll
// may still search for it.
struct StreamManager::CallbackRecord {
    DeviceCallback callback;
};

namespace {
// The callback the manager installs with a camera: identified by its record so
// that disconnectAll can find and remove exactly this entry.
struct ManagerImageCallback {
    std::shared_ptr<DeviceCallback> target;
    const void* record;
    void operator()(const std::shared_ptr<Buffer>& b) const {
        if (target && *target) (*target)(b);
    }
};

// Removes at most one entry. target() yields null for a callback of another type, so callbacks
// installed by other code are passed over and stay in the list.
bool removeFirst(std::list<DeviceCallback>& list, const void* record) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        const ManagerImageCallback* cb = it->target<ManagerImageCallback>();
        if (cb && cb->record == record) {
            list.erase(it);
            return true;
        }
    }
    return false;
}
} // namespace

// Holds instanceLock during the whole copy, so destroyInstance cannot clear the pointer and go on
// to delete the manager in between. With no manager the list is empty and none is created.
std::vector<std::shared_ptr<ClockedDevice>> streamManagerConnectedCameras() {
    Globals& g = globals();
    std::lock_guard<std::mutex> l(g.instanceLock);
    StreamManager* m = g.manager.load();
    std::vector<std::shared_ptr<ClockedDevice>> out;
    if (!m) return out;
    std::shared_lock<VellimMutex> lock(m->streamLock_);
    for (const auto& c : m->cameras_) out.push_back(c);
    return out;
}

Rational streamFrameRate() {
    Globals& g = globals();
    std::lock_guard<std::mutex> l(g.rateLock);
    return g.rate;
}
int64_t streamStartTime() { return globals().startTime.load(); }
int64_t streamLocalMidnight() { return globals().localMidnight.load(); }
int64_t streamGmtMidnight() { return globals().gmtMidnight.load(); }
int64_t streamConnectSignalCount() { return globals().connectSignals.load(); }

namespace {
// Read by broadcasting threads without a lock; the streaming panel writes it.
std::atomic<int> timestampModeValue{0};
} // namespace
void StreamManager::setTimestampMode(int mode) { timestampModeValue.store(mode); }
int StreamManager::timestampMode() { return timestampModeValue.load(); }
int64_t StreamManager::applyTimestampMode(int64_t t) { return convertTimestamp(t, timestampMode()); }

StreamManager::StreamManager() : imageSets_(kImageSetCount), ring_(kImageSetCount) {
    // Each ring entry points at an element of imageSets_, so that vector must not grow or
    // reallocate after this.
    for (int i = 0; i < kImageSetCount; ++i) ring_[size_t(i)].set = &imageSets_[size_t(i)];
}

StreamManager::~StreamManager() = default;

// Double-checked creation: the usual call costs one atomic load, and the second load under the
// lock stops two threads from both creating a manager. The release store pairs with the acquire
// load, so a thread that sees the pointer also sees the finished object.
StreamManager* StreamManager::instance() {
    Globals& g = globals();
    StreamManager* m = g.manager.load(std::memory_order_acquire);
    if (m) return m;
    std::lock_guard<std::mutex> l(g.instanceLock);
    m = g.manager.load();
    if (m) return m;
    m = new StreamManager;
    {
        // The default rate is set before the pointer is published, so whoever obtains the manager
        // no longer reads 0/0.
        std::lock_guard<std::mutex> r(g.rateLock);
        g.rate = Rational{50, 1};
    }
    FrameStatsRegistry::setStreamFrameRate(Rational{50, 1});
    g.manager.store(m, std::memory_order_release);
    // The Clock Manager reads the connected cameras under our stream lock.
    setConnectedCameraProvider(&streamManagerConnectedCameras);
    return m;
}

void StreamManager::destroyInstance() {
    Globals& g = globals();
    StreamManager* m = g.manager.load();
    if (!m) return;
    // Devices are stopped and callbacks removed while the manager is still published and its lists
    // are intact, since both steps walk those lists.
    m->stopAllDevices();
    m->disconnectAll();
    {
        // Waits for any reader that is copying the camera list under instanceLock; later readers
        // find null.
        std::lock_guard<std::mutex> l(g.instanceLock);
        g.manager.store(nullptr);
    }
    // Containers first, the owned device objects last (members in reverse order would
    // destroy the owners first).
    m->requests_.clear();
    m->lostCameras_.clear();
    m->imageSets_.clear();
    m->ring_.clear();
    for (auto& group : m->groups_) group.clear();
    m->syncDevices_.clear();
    m->cameras_.clear();
    m->callbacks_.clear();
    m->ownedDevices_.clear();
    delete m;
}

bool StreamManager::getCameraIds(std::vector<std::shared_ptr<CameraBase>>& out) {
    out.clear();
    Globals& g = globals();
    std::lock_guard<std::mutex> l(g.instanceLock);
    StreamManager* m = g.manager.load();
    if (!m) return false;
    std::shared_lock<VellimMutex> lock(m->streamLock_);
    out = m->cameras_;
    return true;
}

bool StreamManager::getCameraDevices(std::vector<Device*>& out) {
    Globals& g = globals();
    std::lock_guard<std::mutex> l(g.instanceLock);
    StreamManager* m = g.manager.load();
    if (!m) {
        out.clear();
        return false;
    }
    std::shared_lock<VellimMutex> lock(m->streamLock_);
    for (const auto& c : m->cameras_) out.push_back(c.get());
    return true;
}

int32_t StreamManager::getImageSet(std::vector<std::shared_ptr<ImageBuffer>>& images, bool best) {
    VellimMutexLocker l(snapLock_);
    images.clear();
    if (ring_.empty()) return 0;
    // Without best, the last ring entry is the one returned.
    size_t chosen = ring_.size() - 1;
    if (best) {
        int bestCount = -1;
        // Walks from last to first and accepts equal counts, so the lowest index wins. With 2, 3
        // and 3 images in entries 0 to 2, entry 2 is chosen first, entry 1 replaces it on the tie,
        // and entry 0 falls short.
        for (size_t i = ring_.size(); i-- > 0;) {
            int n = 0;
            for (const auto& img : *ring_[i].set)
                if (img) ++n;
            if (n >= bestCount) { // ties go to the entry nearest the first
                bestCount = n;
                chosen = i;
            }
        }
    }
    // Empty slots are copied as null pointers, so an image keeps its position in the set.
    for (const auto& img : *ring_[chosen].set) images.push_back(img);
    return ring_[chosen].frame;
}

// Tries the divisors 1, 2, 3 and so on until the rate no longer exceeds the request. For a stream
// rate of 50/1 and a request of 20/1, 50 and 25 are too high and 50/3 fits, so the result is 50/3
// with a factor of 1/3.
Rational StreamManager::getFramerate(const Rational& requested, Rational* factor) {
    if (factor) *factor = Rational{1, 1};
    const Rational rate = streamFrameRate();
    Rational candidate{0, 1};
    for (int64_t i = 1; i <= 9999; ++i) {
        int64_t d;
        if (__builtin_mul_overflow(rate.den, i, &d))
            candidate = approximateRational(rationalToDouble(rate) / double(i));
        else
            candidate = makeRational(rate.num, d);
        // Compares the fractions by cross-multiplication, in 128 bits because the product of two
        // 64-bit values may not fit in 64. This needs positive denominators.
        __int128 lhs = __int128(candidate.num) * requested.den, rhs = __int128(requested.num) * candidate.den;
        if (lhs <= rhs) {
            if (factor) *factor = Rational{1, i};
            return candidate;
        }
    }
    return candidate;
}

void StreamManager::setStreamFrameRate(const Rational& rate) {
    // Creates the manager first; otherwise its later creation would overwrite the rate set here
    // with the default.
    instance();
    Globals& g = globals();
    {
        std::lock_guard<std::mutex> r(g.rateLock);
        g.rate = rate;
    }
    FrameStatsRegistry::setStreamFrameRate(rate);
}

// A pair of id and kind that is still queued is dropped without a signal, so the semaphore is
// raised once per queued entry.
void StreamManager::requestCamera(uint64_t id, int32_t kind) {
    VellimMutexLocker l(connectTaskLock_);
    for (const auto& r : requests_)
        if (r.first == id && r.second == kind) return;
    if (requests_.size() >= requests_.max_size()) throw std::length_error("list too long");
    requests_.emplace_back(id, kind);
    ++requestCount_;
    connectSemaphore_.signal();
    globals().connectSignals.fetch_add(1);
}

size_t StreamManager::requestCount() {
    VellimMutexLocker l(connectTaskLock_);
    return requests_.size();
}

// The reference times are 0 until initStartTime has run, so modes 1 to 3 return t unchanged before
// that. Any other mode raises an error.
int64_t StreamManager::convertTimestamp(int64_t t, int mode) {
    Globals& g = globals();
    switch (mode) {
    case 0: return t;
    case 1: return t - g.localMidnight.load();
    case 2: return t - g.gmtMidnight.load();
    case 3: return t - g.startTime.load();
    default: raiseError("invalid timestamp mode %d", mode);
    }
}

bool StreamManager::isRunning() {
    std::shared_lock<VellimMutex> lock(streamLock_);
    return running_;
}

bool StreamManager::stopAllDevices() {
    // Works on a copy of the list so that the cameras are stopped without the stream lock being
    // held.
    std::vector<std::shared_ptr<CameraBase>> cameras;
    {
        std::shared_lock<VellimMutex> lock(streamLock_);
        cameras = cameras_;
    }
    bool ok = true;
    for (const auto& c : cameras)
        if (c->getStatus() == DEVICE_STATUS_RUNNING) ok = c->stop() && ok;
    VellimMutexLocker l(streamLock_);
    // The same groups in the same order as in initStartTime; a group added to one list belongs in
    // the other too, or its devices would be started and never stopped.
    for (int group : {1, 2, 3, 5, 6})
        for (const auto& d : groups_[group - 1])
            if (d->isRunning()) ok = d->stop() && ok;
    // After a failed stop the manager still counts as running.
    if (ok) running_ = false;
    return ok;
}

void StreamManager::disconnectAll() {
    VellimMutexLocker l(streamLock_);
    for (size_t i = 0; i < cameras_.size(); ++i) {
        CameraBase& cam = *cameras_[i];
        // Recorded cameras have no stream to stop; only the callback goes.
        const void* record = i < callbacks_.size() ? callbacks_[i].get() : nullptr;
        VellimMutexLocker cl(cam.callbackLock());
        // The callback may sit in either of the camera's lists, so the second is searched when the
        // first has no match.
        if (!removeFirst(cam.imageCallbacks(), record)) removeFirst(cam.secondaryCallbacks(), record);
    }
    for (int group : {2, 3, 4, 6, 5})
        for (const auto& d : groups_[group - 1]) d->releaseStreams();
}

// Fixes the time references once, then starts whatever is not yet running. A repeated call keeps
// the first start time and only retries the idle devices.
bool StreamManager::initStartTime() {
    Globals& g = globals();
    if (g.startTime.load() == 0) {
        // Rounds down to a whole second: 12345678 becomes 12000000.
        const int64_t start = getTime() / 1000000 * 1000000;
        const time_t seconds = time_t(start / 1000000);
        struct tm local {}, utc {};
        localtime_r(&seconds, &local);
        gmtime_r(&seconds, &utc);
        struct tm midnight = local;
        midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
        const int64_t localMidnight = int64_t(mktime(&midnight)) * 1000000;
        // Reads the local and the UTC clock fields both as local time, so their difference is the
        // zone offset. At two hours ahead of UTC the offset is 7200 seconds, and local midnight
        // plus that gives midnight UTC of the same calendar date.
        struct tm a = local, b = utc;
        a.tm_isdst = -1;
        b.tm_isdst = -1;
        const double offset = difftime(mktime(&a), mktime(&b));
        const int64_t gmtMidnight = int64_t(double(localMidnight) + offset * 1e6);
        g.localMidnight.store(localMidnight);
        g.gmtMidnight.store(gmtMidnight);
        // Stored after both midnights, so a thread that sees a non-zero start time also sees them.
        g.startTime.store(start);
        FrameStatsRegistry::setStreamStartTime(start);
        logNote("stream manager start time %zd (gmt %zd, local %zd)", ssize_t(start), ssize_t(gmtMidnight),
                ssize_t(localMidnight));
    }
    bool ok = true;
    VellimMutexLocker l(streamLock_);
    for (const auto& c : cameras_)
        if (c->getStatus() != DEVICE_STATUS_RUNNING) ok = c->start(g.startTime.load()) && ok;
    for (int group : {1, 2, 3, 5, 6})
        for (const auto& d : groups_[group - 1])
            if (!d->isRunning()) ok = d->start() && ok;
    if (ok) running_ = true;
    return ok;
}

void StreamManager::addCamera(const std::shared_ptr<CameraBase>& camera, DeviceCallback callback) {
    VELLIM_CHECK(camera != nullptr);
    auto record = std::make_shared<CallbackRecord>();
    record->callback = std::move(callback);
    // The callback is held through a shared pointer, so copies of this object made by the camera's
    // list all refer to one target.
    ManagerImageCallback installed{std::make_shared<DeviceCallback>(record->callback), record.get()};
    {
        // The callback lock is released before the stream lock is taken. Nesting them here would
        // reverse the order used by disconnectAll.
        VellimMutexLocker cl(camera->callbackLock());
        camera->imageCallbacks().push_back(installed);
    }
    VellimMutexLocker l(streamLock_);
    // cameras_ and callbacks_ grow together under one lock, which keeps their indices matched.
    cameras_.push_back(camera);
    callbacks_.push_back(record);
    ownedDevices_.push_back(camera);
}

void StreamManager::addDevice(int group, const std::shared_ptr<StreamedDevice>& device) {
    // Groups are numbered from 1, the array from 0.
    if (group < 1 || group > kGroupCount) raiseError("StreamManager: no device group %d", group);
    VELLIM_CHECK(device != nullptr);
    VellimMutexLocker l(streamLock_);
    groups_[group - 1].push_back(device);
    ownedDevices_.push_back(device);
}

void StreamManager::addLiveDevice(ForcePlate* device) {
    VellimMutexLocker l(streamLock_);
    liveDevices_.forcePlates.push_back(device);
}

void StreamManager::addLiveDevice(ADBoard* device) {
    VellimMutexLocker l(streamLock_);
    liveDevices_.adBoards.push_back(device);
}

void StreamManager::addLiveDevice(IMU* device) {
    VellimMutexLocker l(streamLock_);
    liveDevices_.imus.push_back(device);
}

void StreamManager::addLiveDevice(EMG* device) {
    VellimMutexLocker l(streamLock_);
    liveDevices_.emgs.push_back(device);
}

void StreamManager::addLiveDevice(Device* device) {
    VellimMutexLocker l(streamLock_);
    liveDevices_.otherDevices.push_back(device);
}

LiveDeviceLists StreamManager::liveDeviceLists() {
    std::shared_lock<VellimMutex> lock(streamLock_);
    return liveDevices_;
}

size_t StreamManager::deviceCount(int group) {
    std::shared_lock<VellimMutex> lock(streamLock_);
    // Group 0 stands for the cameras; an unknown group counts as empty instead of raising an error
    // as addDevice does.
    if (group == 0) return cameras_.size();
    if (group < 1 || group > kGroupCount) return 0;
    return groups_[group - 1].size();
}

std::shared_ptr<CameraBase> StreamManager::cameraDevice(size_t i) {
    std::shared_lock<VellimMutex> lock(streamLock_);
    return i < cameras_.size() ? cameras_[i] : nullptr;
}

void StreamManager::addSyncDevice(const std::shared_ptr<SyncDevice>& device) {
    VELLIM_CHECK(device != nullptr);
    VellimMutexLocker l(streamLock_);
    syncDevices_.push_back(device);
}

std::shared_ptr<SyncDevice> StreamManager::syncDevice(size_t i) {
    std::shared_lock<VellimMutex> lock(streamLock_);
    return i < syncDevices_.size() ? syncDevices_[i] : nullptr;
}

size_t StreamManager::syncDeviceCount() {
    std::shared_lock<VellimMutex> lock(streamLock_);
    return syncDevices_.size();
}
