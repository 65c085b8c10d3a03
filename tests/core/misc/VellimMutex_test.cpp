/*
 * Exercises the semaphore's timed and untimed waits, the mutex's exclusive and shared modes, and
 * the named flags with their change callbacks. The timing checks use wide bounds, so that a busy
 * machine does not fail them.
 */
#include "core/misc/VellimMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Uses the steady clock, so setting the system time during a wait does not distort the result.
double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(VellimSemaphore, TimedWaitTimesOutAndCountsAreTaken) {
    VellimSemaphore empty(0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(empty.waitForEvent(0.5));
    const double waited = secondsSince(t0);
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 2.0);

    VellimSemaphore two(2);
    t0 = std::chrono::steady_clock::now();
    // The initial count of 2 pays for two waits without blocking; the third finds 0 and runs into
    // its timeout.
    EXPECT_TRUE(two.waitForEvent(5));
    EXPECT_TRUE(two.waitForEvent(5));
    EXPECT_LT(secondsSince(t0), 0.2);
    EXPECT_FALSE(two.waitForEvent(0.05));
}

TEST(VellimSemaphore, SignalWakesWaiter) {
    VellimSemaphore s(0);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.signal();
    });
    // Whether the signal comes before or during this wait, it raises the count to 1 and the wait
    // takes it back to 0.
    s.wait();
    t.join();
    EXPECT_EQ(s.count(), 0);
}

TEST(VellimMutex, LockerReleasesEarlyOnce) {
    VellimMutex m;
    {
        VellimMutexLocker l(m);
        EXPECT_FALSE(m.tryLock());
        l.release();
        // After the early release the lock can be taken again while the locker still exists; it is
        // given back here before the locker's destructor runs.
        EXPECT_TRUE(m.tryLock());
        m.unlock();
    }
    m.lockShared();
    m.lockShared(); // shared mode admits several readers
    m.unlockShared();
    m.unlockShared();
    // Exclusive locking succeeds only once both shared holds have been returned.
    EXPECT_TRUE(m.tryLock());
    m.unlock();
}

TEST(NamedFlags, SetCallsCallbacksOnlyOnChange) {
    NamedFlags f;
    int calls = 0, last = 0;
    f.declareInt("playbackShot/currentFrame", 0);
    f.addIntCallback("playbackShot/currentFrame", [&](int v) { ++calls, last = v; });
    f.addIntCallback("playbackShot/currentFrame", [&](int) { ++calls; });
    // Equal to the declared value, so neither callback runs.
    f.setInt("playbackShot/currentFrame", 0);
    EXPECT_EQ(calls, 0);
    f.setInt("playbackShot/currentFrame", 12);
    // Both callbacks registered under the name ran once for the change from 0 to 12.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(last, 12);
    EXPECT_EQ(f.getInt("playbackShot/currentFrame"), 12);

    bool called = false;
    // A callback can be added to a name that has not been declared.
    f.addBoolCallback("new/flag", [&](bool) { called = true; });
    f.setBool("new/flag", false); // created with the default false: no change
    EXPECT_FALSE(called);
    f.setBool("new/flag", true);
    EXPECT_TRUE(called);
}

TEST(NamedFlags, DeclareKeepsExistingValueAndMissingNamesThrow) {
    NamedFlags f;
    f.declareStandardNames(true);
    EXPECT_EQ(f.getInt("skeletons/selected"), -1);
    EXPECT_TRUE(f.getBool("skeletons/dropdownHidden"));
    EXPECT_TRUE(f.getBool("rendering/highQualityDebayer"));
    f.setBool("shuttingDown", true);
    // Declaring a name again does not reset it: the true set above survives the default false.
    f.declareBool("shuttingDown", false);
    EXPECT_TRUE(f.getBool("shuttingDown"));
    EXPECT_EQ(f.getString("skeletons/dropdownSelectedName"), "");
    try {
        f.getInt("not/declared");
        FAIL();
    } catch (const std::out_of_range& e) {
        // The exact message is compared, so rewording it breaks this case.
        EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
    }
    EXPECT_THROW(f.getBool("not/declared"), std::out_of_range);
}

} // namespace
