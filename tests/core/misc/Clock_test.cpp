/*
 * Tests how clocks are looked up by key and how a grouping pass hands devices a shared clock or
 * leaves them their own. Clocks, the manager and its master count are shared by the whole process,
 * so the tests affect each other's state. A test that runs a pass by hand first stops the
 * background manager, and the last one lets the manager do the work.
 */
#include "core/misc/Clock.h"

#include <gtest/gtest.h>

namespace {

// Reports a fixed connection status and clock state. The constructor creates the device's clock,
// which also starts the manager, so a manual pass needs stopClockManager after the last camera has
// been built.
class FakeCamera : public ClockedDevice {
public:
    FakeCamera(int status, int state) : status_(status), state_(state) { createDeviceClock(); }
    int getConnectionStatus() const override { return status_; }
    int getClockState() const override { return state_; }
    int status_, state_;
};

TEST(Clock, GetClockReturnsTheSameClockForAKey) {
    // Only the address matters as a key; the value of the int is never used.
    int keyObject = 0;
    auto a = getClock(nullptr, &keyObject);
    auto b = getClock(nullptr, &keyObject);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->key, &keyObject);
    a->firstReferenceTime = 5;
    a->rate = Rational{3, 2};
    a->reset();
    EXPECT_EQ(a->firstReferenceTime, TIMESTAMP_DUMMY_VALUE);
    EXPECT_EQ(a->rate, (Rational{1, 1}));
}

TEST(Clock, DeviceClockStartsManagerAndOwnsItself) {
    auto cam = std::make_shared<FakeCamera>(1, 0);
    auto c = cam->getDeviceClock();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->key, c.get());
    EXPECT_EQ(c->owner, cam.get());
    EXPECT_TRUE(clockManagerRunning());
}

TEST(Clock, FollowersJoinDefaultGroupWithoutMaster) {
    auto follower = std::make_shared<FakeCamera>(1, 4);
    auto loner = std::make_shared<FakeCamera>(1, 2);
    auto offline = std::make_shared<FakeCamera>(0, 4); // status 0: clock state 8
    stopClockManager(); // its own passes would publish their master count meanwhile
    auto own = offline->getDeviceClock();
    auto g = getClock(nullptr, defaultClockGroupKey());
    // A leftover value that the pass has to clear when the first follower joins the group.
    g->firstReferenceTime = 77;
    runClockGroupingPass({follower, loner, offline});
    EXPECT_EQ(clockMasterCount(), 0);
    auto fc = follower->getDeviceClock();
    EXPECT_EQ(fc->key, defaultClockGroupKey());
    EXPECT_EQ(fc->owner, nullptr);
    EXPECT_EQ(fc->firstReferenceTime, TIMESTAMP_DUMMY_VALUE);
    EXPECT_EQ(loner->getDeviceClock()->key, loner.get());
    EXPECT_EQ(offline->getDeviceClock()->key, offline.get());
}

TEST(Clock, FollowersJoinTheMastersClock) {
    auto master = std::make_shared<FakeCamera>(1, 5);
    auto follower = std::make_shared<FakeCamera>(1, 6);
    const void* masterKey = master->getDeviceClock()->key;
    stopClockManager(); // its own passes would publish their master count meanwhile
    runClockGroupingPass({master, follower});
    EXPECT_EQ(clockMasterCount(), 1);
    EXPECT_EQ(follower->getDeviceClock()->key, masterKey);
    EXPECT_EQ(follower->getDeviceClock(), master->getDeviceClock());
    EXPECT_EQ(master->getDeviceClock()->owner, master.get());

    // Two masters: everyone falls back to a group of its own.
    auto second = std::make_shared<FakeCamera>(1, 5);
    // Building the second master started the manager again, so it must be stopped once more.
    stopClockManager();
    runClockGroupingPass({master, follower, second});
    EXPECT_EQ(clockMasterCount(), 2);
    EXPECT_EQ(follower->getDeviceClock()->key, follower.get());
}

TEST(Clock, ManagerReadsProviderAndStopsCleanly) {
    auto master = std::make_shared<FakeCamera>(1, 5);
    auto follower = std::make_shared<FakeCamera>(1, 4);
    setConnectedCameraProvider([&]() -> std::vector<std::shared_ptr<ClockedDevice>> { return {master, follower}; });
    startClockManager();
    // The manager works on its own thread, so the test polls, for about 100 * 20 ms = 2 seconds at
    // most.
    for (int i = 0; i < 100 && follower->getDeviceClock() != master->getDeviceClock(); ++i) sleepMicroseconds(20000);
    EXPECT_EQ(follower->getDeviceClock(), master->getDeviceClock());
    // The provider captures local variables by reference. The manager stops first and the provider
    // is then removed, so nothing calls it after this test returns.
    stopClockManager();
    EXPECT_FALSE(clockManagerRunning());
    setConnectedCameraProvider(nullptr);
}

} // namespace
