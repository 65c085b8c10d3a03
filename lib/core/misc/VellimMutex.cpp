/*
 * Implements a counting semaphore on a mutex and condition variable, and a process-wide table of
 * named values with change callbacks. After construction the semaphore's count changes only under
 * its mutex, so a signal sent before anyone waits is kept in the count. The table has one map and
 * one lock per value type, and the typed public methods forward to four shared templates.
 * Declaring a name seeds its value, setting it runs its callbacks on a change, and reading needs
 * an existing entry.
 */
#include "core/misc/VellimMutex.h"

#include <chrono>

void VellimSemaphore::signal() {
    // Notified under the lock: a waiter that takes the count may destroy the
    // semaphore at once (a worker's last "exited" signal), and must not find
    // this thread still about to touch the condition variable.
    std::lock_guard<std::mutex> l(m_);
    ++count_;
    cv_.notify_one();
}

void VellimSemaphore::wait() {
    std::unique_lock<std::mutex> l(m_);
    while (count_ <= 0) cv_.wait(l);
    --count_;
}

bool VellimSemaphore::waitForEvent(double timeoutSeconds) {
    std::unique_lock<std::mutex> l(m_);
    // The product is cut to whole milliseconds: 0.25 s gives 250 ms, while 0.0005 s gives 0 and
    // amounts to a poll of the count.
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000.0));
    for (;;) {
        if (count_ > 0) {
            --count_;
            return true;
        }
        if (cv_.wait_for(l, timeout) == std::cv_status::timeout) {
            if (count_ > 0) { // a signal raced with the time-out: take it
                --count_;
                return true;
            }
            return false;
        }
    }
}

int VellimSemaphore::count() const {
    std::lock_guard<std::mutex> l(m_);
    return count_;
}

NamedFlags& NamedFlags::instance() {
    static NamedFlags flags;
    return flags;
}

// emplace leaves an existing entry alone, so a name that was already declared, set or given a
// callback keeps its value and its callbacks.
template <class T> void NamedFlags::declare(Kind<T>& k, const std::string& name, const T& value) {
    VellimMutexLocker lock(k.mutex);
    k.map.emplace(name, Entry<T>{value, {}});
}

template <class T> void NamedFlags::set(Kind<T>& k, const std::string& name, const T& value) {
    VellimMutexLocker lock(k.mutex);
    // A missing name is created here with a zero, false or empty value. Setting an unknown int to
    // 0 therefore creates the entry but counts as no change.
    Entry<T>& e = k.map[name];
    if (e.value == value) return;
    e.value = value;
    // The new value is stored before the callbacks run, and they run in the order of registration.
    for (size_t i = 0; i < e.callbacks.size(); ++i) e.callbacks[i](e.value);
}

// Returns a copy made under the lock, so the result stays valid when another thread changes the
// entry afterwards.
template <class T> T NamedFlags::get(Kind<T>& k, const std::string& name) {
    VellimMutexLocker lock(k.mutex);
    auto it = k.map.find(name);
    if (it == k.map.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return it->second.value;
}

// Does not call cb for the present value; it first runs at the next change. A missing name is
// created with the type's default value, so a later get finds it instead of throwing.
template <class T>
void NamedFlags::addCallback(Kind<T>& k, const std::string& name, std::function<void(const T&)> cb) {
    VellimMutexLocker lock(k.mutex);
    k.map[name].callbacks.push_back(std::move(cb));
}

void NamedFlags::declareInt(const std::string& n, int v) { declare(ints_, n, v); }
void NamedFlags::declareReal(const std::string& n, double v) { declare(reals_, n, v); }
void NamedFlags::declareBool(const std::string& n, bool v) { declare(bools_, n, v); }
void NamedFlags::declareString(const std::string& n, const std::string& v) { declare(strings_, n, v); }
void NamedFlags::setInt(const std::string& n, int v) { set(ints_, n, v); }
void NamedFlags::setReal(const std::string& n, double v) { set(reals_, n, v); }
void NamedFlags::setBool(const std::string& n, bool v) { set(bools_, n, v); }
void NamedFlags::setString(const std::string& n, const std::string& v) { set(strings_, n, v); }
int NamedFlags::getInt(const std::string& n) { return get(ints_, n); }
double NamedFlags::getReal(const std::string& n) { return get(reals_, n); }
bool NamedFlags::getBool(const std::string& n) { return get(bools_, n); }
std::string NamedFlags::getString(const std::string& n) { return get(strings_, n); }

void NamedFlags::addIntCallback(const std::string& n, std::function<void(int)> cb) {
    addCallback<int>(ints_, n, [cb](const int& v) { cb(v); });
}
void NamedFlags::addRealCallback(const std::string& n, std::function<void(double)> cb) {
    addCallback<double>(reals_, n, [cb](const double& v) { cb(v); });
}
void NamedFlags::addBoolCallback(const std::string& n, std::function<void(bool)> cb) {
    addCallback<bool>(bools_, n, [cb](const bool& v) { cb(v); });
}
void NamedFlags::addStringCallback(const std::string& n, std::function<void(const std::string&)> cb) {
    addCallback<std::string>(strings_, n, std::move(cb));
}

// Calling this again resets nothing, because declare keeps entries that exist.
void NamedFlags::declareStandardNames(bool highQualityDebayer) {
    declareInt("playbackShot/currentFrame", 0);
    declareInt("skeletons/selected", -1);
    declareReal("tracking/latency", 0);
    declareReal("calibration/backgroundQuality", 0);
    declareBool("playbackShot/showReference", false);
    declareBool("tracking/offlineTrackingActive", false);
    declareBool("skeletons/hidden", false);
    declareBool("skeletons/TPose", false);
    declareBool("skeletons/dropdownHidden", true);
    declareBool("rendering/showVideos", true);
    declareBool("rendering/showCameras", true);
    declareBool("rendering/highQualityDebayer", highQualityDebayer);
    declareBool("shuttingDown", false);
    declareBool("autoStartCameras", true);
    declareBool("cameraFollowsPerson", false);
    declareBool("fileDialogOpen", false);
    declareBool("enableDnnBP", false);
    declareBool("retargeting/autoLoading", false);
    declareString("skeletons/dropdownSelectedName", std::string());
}
