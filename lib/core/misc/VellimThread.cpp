/*
 * Starts named threads and keeps a table of the running ones, keyed by platform thread id, for
 * listings and CPU statistics. A start function fills a launch record that the new thread takes
 * over; the thread enters its name in the table, runs the function and removes its entry at the
 * end. The caller gets a shared holder through which the thread can be joined. One registry lock
 * guards the table and the CPU readings stored in it, while the shut-down flag is atomic and read
 * without that lock.
 */
#include "core/misc/VellimThread.h"

#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "platform/PlatformThread.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

namespace {

// The two CPU readings are kept apart so that printThreadStatistics and collectThreadCpuTimes each
// measure from their own previous call and do not shorten each other's interval.
struct ThreadRecord {
    std::string name = "invalid";
    double cpuAtLastTable = 0;
    double cpuAtLastSample = 0;
};

struct ThreadRegistry {
    VellimMutex lock;
    std::unordered_map<uint32_t, ThreadRecord> map;
    std::atomic<bool> shutdown{false};
    // The dummy value means that no table has been printed yet.
    int64_t lastTableTime = TIMESTAMP_DUMMY_VALUE;
};

ThreadRegistry& registry() {
    static ThreadRegistry* r = new ThreadRegistry; // threads may still end during exit
    return *r;
}

// The start functions fill either plain or withArgument. The argument pointer is only passed on,
// so the caller keeps what it points to alive while the thread uses it.
struct LaunchRecord {
    std::string name;
    void* argument = nullptr;
    std::function<void()> plain;
    int (*withArgument)(void*) = nullptr;
};

// Catches whatever the thread's function throws, because an exception that leaves a std::thread's
// function ends the process through std::terminate.
int threadMain(std::unique_ptr<LaunchRecord> record) {
    setCurrentThreadName(record->name);
    int exitCode = 0;
    try {
        if (record->withArgument) exitCode = record->withArgument(record->argument);
        else if (record->plain) record->plain();
    } catch (const std::exception& e) {
        logAtLevel(1, "thread %s ended with an exception: %s", record->name.c_str(), e.what());
        exitCode = -1;
    } catch (...) {
        logAtLevel(1, "thread %s ended with an unknown exception", record->name.c_str());
        exitCode = -1;
    }
    // Reached after a normal end and after a caught exception alike, so the entry is gone before
    // the platform can give the id to a new thread.
    unregisterCurrentThread();
    return exitCode;
}

// When the thread cannot be created, the caller still gets a holder, but an empty one: holdsThread
// answers false and join returns at once.
std::shared_ptr<VellimThread::HandleHolder> launch(std::unique_ptr<LaunchRecord> record, int priority) {
    try {
        // The lambda is mutable because it moves the record out of its own capture.
        std::thread t([rec = std::move(record), priority]() mutable {
            // The level is applied by the new thread to itself. With 1 or 3 no call is made and
            // the thread keeps the priority it started with.
            if (priority == 0 || priority == 2) platform::setCurrentThreadPriorityLevel(priority);
            threadMain(std::move(rec));
        });
        return std::make_shared<VellimThread::HandleHolder>(std::move(t));
    } catch (const std::system_error&) {
        return std::make_shared<VellimThread::HandleHolder>();
    }
}

} // namespace

namespace VellimThread {

// Destroying a joinable std::thread calls std::terminate, hence the detach.
HandleHolder::~HandleHolder() {
    // The holder only closes its handle; a thread still running goes on.
    if (thread_.joinable()) thread_.detach();
}

bool HandleHolder::holdsThread() const {
    std::lock_guard<std::mutex> l(mutex_);
    return thread_.joinable();
}

// The handle is moved out under the lock and waited for without it, so holdsThread does not block
// meanwhile. Only one caller gets the handle; another that calls during the wait finds the holder
// empty and returns at once, possibly before the thread has ended.
void join(const std::shared_ptr<HandleHolder>& holder) {
    if (!holder) return;
    std::thread t;
    {
        std::lock_guard<std::mutex> l(holder->mutex_);
        if (!holder->thread_.joinable()) return;
        t = std::move(holder->thread_);
    }
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach(); // a thread cannot wait for itself
        return;
    }
    t.join();
}

} // namespace VellimThread

std::shared_ptr<VellimThread::HandleHolder> startThread(const std::string& name, int (*function)(void*),
                                                        void* argument, int priority) {
    auto rec = std::make_unique<LaunchRecord>();
    rec->name = name;
    rec->argument = argument;
    rec->withArgument = function;
    return launch(std::move(rec), priority);
}

// An empty function is accepted: the thread then registers its name, does nothing and ends.
std::shared_ptr<VellimThread::HandleHolder> startNamedThread(const std::string& name, std::function<void()> function,
                                                             int priority) {
    auto rec = std::make_unique<LaunchRecord>();
    rec->name = name;
    rec->plain = std::move(function);
    return launch(std::move(rec), priority);
}

void setCurrentThreadName(const std::string& name) {
    platform::setCurrentThreadOsName(name);
    ThreadRegistry& r = registry();
    VellimMutexLocker lock(r.lock);
    const uint32_t id = platform::currentThreadId();
    // The first name registered for an id stays in the table. A later call from the same thread
    // changes only the name given to the platform.
    if (r.map.find(id) == r.map.end()) {
        ThreadRecord rec;
        rec.name = name;
        r.map.emplace(id, rec);
    }
}

void unregisterCurrentThread() {
    ThreadRegistry& r = registry();
    // Tested before locking, so a thread that ends after shut-down began touches neither the lock
    // nor the map.
    if (r.shutdown.load()) return;
    VellimMutexLocker lock(r.lock);
    r.map.erase(platform::currentThreadId());
}

void setCurrentThreadPriority(int level) { platform::setCurrentThreadPriorityLevel(level); }

std::vector<std::string> listRunningThreads() {
    ThreadRegistry& r = registry();
    VellimMutexLocker lock(r.lock);
    std::vector<std::string> names;
    for (const auto& e : r.map) names.push_back(e.second.name);
    return names;
}

std::unordered_map<uint32_t, std::pair<std::string, double>> collectThreadCpuTimes(double intervalMs) {
    ThreadRegistry& r = registry();
    VellimMutexLocker lock(r.lock);
    std::unordered_map<uint32_t, std::pair<std::string, double>> out;
    for (auto& e : r.map) {
        double cpu = 0;
        double util = -1;
        if (platform::threadCpuTimeMs(e.first, cpu)) {
            // Example: a reading that rose from 1200 to 1450 ms over an interval of 1000 ms gives
            // 25 percent. The first sample counts from 0, so it covers all CPU time the thread has
            // used so far. An interval of 0 or less yields 0 but still moves the stored reading.
            util = intervalMs > 0 ? (cpu - e.second.cpuAtLastSample) / intervalMs * 100.0 : 0.0;
            e.second.cpuAtLastSample = cpu;
        }
        out.emplace(e.first, std::make_pair(e.second.name, util));
    }
    return out;
}

void printThreadStatistics() {
    ThreadRegistry& r = registry();
    VellimMutexLocker lock(r.lock);
    // Utilisation over the time that actually passed since the previous table.
    const int64_t now = getTime(CLOCK_SOURCE_MONOTONIC);
    // Used for the first table and when the clock has not advanced, which also keeps the divisor
    // below from being zero.
    double intervalMs = 5000.0;
    if (r.lastTableTime != TIMESTAMP_DUMMY_VALUE && now > r.lastTableTime)
        intervalMs = static_cast<double>(now - r.lastTableTime) / 1000.0;
    r.lastTableTime = now;

    logNote(" ");
    logNote("Pid    Name                      Cpu [ms] Util.");
    logNote("------ ------------------------- -------- ------");
    std::vector<std::pair<double, std::string>> lines;
    double sum = 0;
    for (auto& e : r.map) {
        double cpu = 0;
        if (platform::threadCpuTimeMs(e.first, cpu)) {
            const double util = (cpu - e.second.cpuAtLastTable) / intervalMs * 100.0;
            lines.emplace_back(util, formatString("%6d %-25s   %6d %5.1f%%", static_cast<int>(e.first),
                                                  e.second.name.c_str(), static_cast<int>(cpu), util));
            e.second.cpuAtLastTable = cpu;
            sum += util;
        } else {
            lines.emplace_back(0.0, formatString("%6d %-25s", static_cast<int>(e.first), e.second.name.c_str()));
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::pair<double, std::string>& a, const std::pair<double, std::string>& b) {
                         return a.first > b.first;
                     });
    // The registry lock is still held here, so a log sink must not call functions that take it,
    // such as listRunningThreads.
    for (const auto& l : lines) logNote("%s", l.second.c_str());
    logNote("                                          ------");
    logNote("                                          %5.1f%%", sum);
}

void setThreadRegistryShutdown(bool shuttingDown) { registry().shutdown.store(shuttingDown); }
