#pragma once
// Named worker threads and the registry of running named threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace VellimThread {

// Owns one thread, or nothing (the "-1" state). Every shared copy refers to the
// same holder. Dropping the last copy of a running thread lets it run on detached.
class HandleHolder {
public:
    HandleHolder() = default;
    explicit HandleHolder(std::thread t) : thread_(std::move(t)) {}
    ~HandleHolder();
    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;
    bool holdsThread() const;

private:
    friend void join(const std::shared_ptr<HandleHolder>& holder);
    mutable std::mutex mutex_;
    std::thread thread_;
};

// Waits until the held thread ends and leaves the holder empty; returns at once
// when it holds none.
void join(const std::shared_ptr<HandleHolder>& holder);

} // namespace VellimThread

// Priority levels: 0 below normal, 1 normal, 2 above normal, 3 unchanged.
std::shared_ptr<VellimThread::HandleHolder> startThread(const std::string& name, int (*function)(void*),
                                                        void* argument, int priority);
std::shared_ptr<VellimThread::HandleHolder> startNamedThread(const std::string& name, std::function<void()> function,
                                                             int priority);

void setCurrentThreadName(const std::string& name);
void unregisterCurrentThread();
void setCurrentThreadPriority(int level);
std::vector<std::string> listRunningThreads();
// Per thread id: (name, CPU percent over the given interval in ms; -1 when unreadable).
std::unordered_map<uint32_t, std::pair<std::string, double>> collectThreadCpuTimes(double intervalMs);
void printThreadStatistics();
// After this, ending threads leave their entries in the registry (set at shut-down).
void setThreadRegistryShutdown(bool shuttingDown);
