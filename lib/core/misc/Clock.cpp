/*
 * Keeps the clocks of connected cameras in groups: a background thread repeatedly reads the
 * cameras' states, looks for a single master, and points local cameras at the master's clock, a
 * shared default clock or one of their own. One process-wide object holds the registry of clocks,
 * the source of the camera list and the thread's controls. A pass scans first and assigns
 * afterwards, because the master may stand anywhere in the list. Locks nest in the order device,
 * registry, holder; taking them the other way round could deadlock.
 */
#include "core/misc/Clock.h"

#include "core/misc/VellimThread.h"
#include "core/misc/log.h"

#include <atomic>
#include <map>

namespace {

// Everything the Clock Manager touches lives in one object whose destructor
// stops and joins the thread before the registry and its locks go away.
struct ClockSystem {
    VellimMutex registryLock;
    std::map<const void*, std::shared_ptr<Clock>> registry;

    VellimMutex providerLock;
    ConnectedCameraProvider provider;

    std::atomic<bool> stop{false};
    VellimSemaphore semaphore{0};
    std::mutex holderLock;
    std::shared_ptr<VellimThread::HandleHolder> holder;
    std::atomic<int> masterCount{0};

    ClockSystem() {
        // The manager logs and names its thread: make sure both outlive us.
        listRunningThreads();
        logVerbose("clock system ready");
    }
    ~ClockSystem() { stopThread(); }

    void stopThread() {
        std::shared_ptr<VellimThread::HandleHolder> h;
        {
            std::lock_guard<std::mutex> l(holderLock);
            // The join below works on this copy with the lock released; otherwise
            // clockManagerRunning and startClockManager would block until the thread had ended.
            h = holder;
        }
        if (!h) return;
        // The flag is set before the signal: a thread woken first could see no stop and wait
        // again.
        stop.store(true);
        semaphore.signal();
        VellimThread::join(h);
        std::lock_guard<std::mutex> l(holderLock);
        holder.reset();
    }
};

ClockSystem& clocks() {
    static ClockSystem system;
    return system;
}

// Value the master key keeps when no master is found.
const int kDefaultKeyValue = 2425;
const void* const kDefaultKey = reinterpret_cast<const void*>(static_cast<uintptr_t>(kDefaultKeyValue));

std::vector<std::shared_ptr<ClockedDevice>> connectedCameras() {
    ClockSystem& cs = clocks();
    ConnectedCameraProvider p;
    {
        VellimMutexLocker l(cs.providerLock);
        // The provider is copied out and called without this lock, since it takes a camera lock of
        // its own.
        p = cs.provider;
    }
    if (!p) return {};
    return p();
}

// Waits for the period; false when the manager must end.
bool waitPeriod(double seconds) {
    ClockSystem& cs = clocks();
    if (cs.stop.load()) return false;
    cs.semaphore.waitForEvent(seconds);
    return !cs.stop.load();
}

// Result of one scan: masters is -1 when the scan was broken off, and masterKey is used only when
// there is at most one master.
struct PassState {
    int masters = 0;
    const void* masterKey = kDefaultKey;
    ClockedDevice* master = nullptr;
};

void assignClocks(const std::vector<std::shared_ptr<ClockedDevice>>& cameras, const PassState& st,
                  const std::vector<int>& states) {
    for (size_t i = 0; i < cameras.size(); ++i) {
        ClockedDevice* cam = cameras[i].get();
        if (!cam || cam->getHostName() != "localhost") continue;
        const int clockState = states[i];
        VellimMutexLocker lock(cam->deviceLock());
        std::shared_ptr<Clock> current = cam->getDeviceClock();
        // With more than one master no group can be chosen, so each local camera gets the clock
        // keyed by its own address. The same goes for states other than 4, 5 and 6. Later passes
        // find that clock again in the registry.
        if (st.masters > 1 || (clockState != 4 && clockState != 5 && clockState != 6)) {
            auto own = getClock(cam, cam);
            if (own != current) cam->setDeviceClock(own);
        } else if (!current || current->key != st.masterKey) {
            auto joined = getClock(cam, st.masterKey);
            // Reached only when the camera changes group, so cameras already in the default group
            // do not reset it on each pass.
            if (st.masters == 0) {
                joined->owner = nullptr;
                joined->reset();
            }
            cam->setDeviceClock(joined);
        }
        if (cam == st.master) {
            auto c = cam->getDeviceClock();
            if (c) c->owner = cam;
        }
    }
}

PassState scanCameras(const std::vector<std::shared_ptr<ClockedDevice>>& cameras, std::vector<int>& states,
                      double period, bool wait) {
    PassState st;
    // The 8 stays for null cameras and is also set for connection states 0 and 6; assignClocks
    // then keeps the camera out of shared groups.
    states.assign(cameras.size(), 8);
    for (size_t i = 0; i < cameras.size(); ++i) {
        ClockedDevice* cam = cameras[i].get();
        if (cam) {
            const int status = cam->getConnectionStatus();
            states[i] = (status == 0 || status == 6) ? 8 : cam->getClockState();
            if (states[i] == 5) {
                ++st.masters;
                VellimMutexLocker lock(cam->deviceLock());
                auto c = cam->getDeviceClock();
                st.masterKey = c ? c->key : kDefaultKey;
                st.master = cam;
            }
        }
        if (wait && !waitPeriod(period)) {
            st.masters = -1;
            return st;
        }
    }
    return st;
}

void clockManagerLoop() {
    ClockSystem& cs = clocks();
    while (!cs.stop.load()) {
        auto cameras = connectedCameras();
        // Four cameras give 0.2 s, waited once after each camera and once after the pass, about 1
        // s in all; with 20 cameras, 1/21 is raised to 0.1 s.
        double period = 1.0 / (static_cast<double>(cameras.size()) + 1.0);
        if (period < 0.1) period = 0.1;
        std::vector<int> states;
        PassState st = scanCameras(cameras, states, period, true);
        if (st.masters < 0) return;
        cs.masterCount.store(st.masters);
        assignClocks(cameras, st, states);
        // Hold no camera over the wait: a camera removed meanwhile is released at once.
        cameras.clear();
        if (!waitPeriod(period)) return;
    }
}

} // namespace

std::shared_ptr<Clock> Clock::createForDevice(ClockedDevice* device) {
    auto clock = std::make_shared<Clock>();
    clock->key = clock.get();
    clock->owner = device;
    ClockSystem& cs = clocks();
    VellimMutexLocker lock(cs.registryLock);
    startClockManager();
    cs.registry[clock->key] = clock;
    return clock;
}

void Clock::reset() {
    VellimMutexLocker lock(mutex);
    firstReferenceTime = TIMESTAMP_DUMMY_VALUE;
    secondReferenceTime = TIMESTAMP_DUMMY_VALUE;
    rate = Rational{1, 1};
}

std::shared_ptr<Clock> getClock(ClockedDevice* owner, const void* key) {
    ClockSystem& cs = clocks();
    VellimMutexLocker lock(cs.registryLock);
    // Search and insertion share one lock, so two callers with the same key get the same clock;
    // the owner argument counts only when the clock is created.
    auto it = cs.registry.find(key);
    if (it != cs.registry.end()) return it->second;
    auto clock = std::make_shared<Clock>();
    clock->key = key;
    clock->owner = owner;
    cs.registry[key] = clock;
    return clock;
}

ClockedDevice::~ClockedDevice() {
    // The registry may keep this device's group alive: it must not point at us.
    ClockSystem& cs = clocks();
    VellimMutexLocker lock(cs.registryLock);
    // The whole registry is searched because a device can lead several clocks, such as the one it
    // created and the one keyed by its address.
    for (auto& e : cs.registry)
        if (e.second->owner == this) e.second->owner = nullptr;
}

std::shared_ptr<Clock> ClockedDevice::getDeviceClock() const { return clock_; }

std::shared_ptr<Clock> ClockedDevice::getClock() const {
    VellimMutexLocker lock(deviceMutex_);
    return clock_;
}

void ClockedDevice::setDeviceClock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }

void ClockedDevice::createDeviceClock() {
    auto c = Clock::createForDevice(this);
    VellimMutexLocker lock(deviceMutex_);
    clock_ = std::move(c);
}

void setConnectedCameraProvider(ConnectedCameraProvider provider) {
    ClockSystem& cs = clocks();
    VellimMutexLocker l(cs.providerLock);
    cs.provider = std::move(provider);
}

void startClockManager() {
    ClockSystem& cs = clocks();
    std::lock_guard<std::mutex> l(cs.holderLock);
    // Cleared before the thread starts, because after an earlier stop clockManagerLoop would
    // otherwise leave at its first test.
    cs.stop.store(false);
    if (cs.holder && cs.holder->holdsThread()) return;
    cs.holder = startNamedThread("Clock Manager", clockManagerLoop, 1);
}

void stopClockManager() { clocks().stopThread(); }

bool clockManagerRunning() {
    ClockSystem& cs = clocks();
    std::lock_guard<std::mutex> l(cs.holderLock);
    return cs.holder && cs.holder->holdsThread();
}

int clockMasterCount() { return clocks().masterCount.load(); }

void runClockGroupingPass(const std::vector<std::shared_ptr<ClockedDevice>>& cameras) {
    std::vector<int> states;
    // Without waits the scan cannot be broken off, so the -1 case needs no check here.
    PassState st = scanCameras(cameras, states, 0, false);
    clocks().masterCount.store(st.masters);
    assignClocks(cameras, st, states);
}

const void* defaultClockGroupKey() { return kDefaultKey; }
