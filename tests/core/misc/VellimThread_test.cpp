#include "core/misc/VellimThread.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>

namespace {

std::vector<std::string> taskComms() {
    std::vector<std::string> names;
    DIR* d = opendir("/proc/self/task");
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(in, n);
        names.push_back(n);
    }
    closedir(d);
    return names;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(VellimThread, NamedThreadIsListedWhileRunningAndLeavesAfterJoin) {
    VellimSemaphore started(0), release(0);
    const std::string name = "Worker With A Long Name";
    auto holder = startNamedThread(name, [&] {
        started.signal();
        release.wait();
    }, 1);
    ASSERT_TRUE(holder->holdsThread());
    started.wait();
    EXPECT_TRUE(contains(listRunningThreads(), name));
    EXPECT_TRUE(contains(taskComms(), name.substr(0, 15)));
    release.signal();
    VellimThread::join(holder);
    EXPECT_FALSE(holder->holdsThread());
    EXPECT_FALSE(contains(listRunningThreads(), name));
    // The join returns once the thread has ended; the kernel reaps the ended
    // task, which takes its /proc entry away, a moment later: wait for that
    // (bounded), rather than expect it to be gone already.
    for (int i = 0; i < 1000 && contains(taskComms(), name.substr(0, 15)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(contains(taskComms(), name.substr(0, 15)));
    VellimThread::join(holder); // already joined: returns at once
    VellimThread::join(std::make_shared<VellimThread::HandleHolder>());
}

int exitWithArgument(void* arg) {
    setCurrentThreadName("renamed later"); // the first name stays
    *static_cast<std::string*>(arg) = listRunningThreads().empty() ? "" : "seen";
    return 7;
}

TEST(VellimThread, FirstNameStaysAndArgumentIsPassed) {
    std::string out;
    auto h = startThread("argThread", exitWithArgument, &out, 0);
    VellimThread::join(h);
    EXPECT_EQ(out, "seen");
}

std::vector<std::string> errors;
void errorSink(int level, const std::string& text) {
    if (level == 1) errors.push_back(text);
}

TEST(VellimThread, EscapingExceptionIsLoggedAndThreadEnds) {
    resetLogForTesting();
    errors.clear();
    addLogCallback(errorSink);
    auto h = startNamedThread("thrower", [] { throw std::runtime_error("boom"); }, 3);
    VellimThread::join(h);
    removeLogCallback(errorSink);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("thrower"), std::string::npos);
    EXPECT_NE(errors[0].find("boom"), std::string::npos);
    EXPECT_FALSE(contains(listRunningThreads(), "thrower"));
    resetLogForTesting();
}

double threadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST(VellimThread, CpuUtilisationUsesCallerInterval) {
    // The spinner burns a fixed 100 ms of its own CPU time between the two
    // samples, so the result does not depend on how loaded the machine is.
    VellimSemaphore go(0), done(0), release(0);
    auto h = startNamedThread("spinner", [&] {
        go.wait();
        const double start = threadCpuMs();
        while (threadCpuMs() - start < 100.0) {
        }
        done.signal();
        release.wait();
    }, 1);
    sleepMicroseconds(20000);
    collectThreadCpuTimes(200);
    go.signal();
    done.wait();
    auto times = collectThreadCpuTimes(200);
    release.signal();
    VellimThread::join(h);
    bool found = false;
    for (const auto& t : times) {
        if (t.second.first != "spinner") continue;
        found = true;
        // 100 ms over an interval of 200 ms; the kernel counts in scheduler ticks.
        EXPECT_NEAR(t.second.second, 50.0, 12.0);
    }
    EXPECT_TRUE(found);
    printThreadStatistics();
}

TEST(VellimThread, ShutdownFlagKeepsEntries) {
    VellimSemaphore done(0);
    setThreadRegistryShutdown(true);
    auto h = startNamedThread("late ender", [] {}, 1);
    VellimThread::join(h);
    EXPECT_TRUE(contains(listRunningThreads(), "late ender"));
    setThreadRegistryShutdown(false);
}

} // namespace
