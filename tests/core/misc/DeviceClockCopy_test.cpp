// The copy of a device's clock pointer that other threads take: it keeps the
// clock it copied alive while the Clock Manager re-points the device, and it
// never creates a clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/misc/Clock.h"

namespace {

class BareDevice : public ClockedDevice {
public:
    int getConnectionStatus() const override { return 1; }
    int getClockState() const override { return 6; }
};

// What the manager does: replace the pointer under the device's lock.
void repoint(BareDevice& device, std::shared_ptr<Clock> clock) {
    VellimMutexLocker lock(device.deviceLock());
    device.setDeviceClock(std::move(clock));
}

TEST(DeviceClockCopy, ACopyKeepsTheOldClockAliveAcrossARepoint) {
    BareDevice empty;
    EXPECT_EQ(empty.getClock(), nullptr);
    EXPECT_EQ(empty.getClock(), nullptr); // asking never makes one

    BareDevice device;
    auto old = std::make_shared<Clock>();
    old->entries = {1, 2, 3};
    std::weak_ptr<Clock> watch = old;
    repoint(device, old);
    old.reset();
    std::shared_ptr<Clock> copy = device.getClock();
    ASSERT_TRUE(copy);
    auto next = std::make_shared<Clock>();
    repoint(device, next);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(copy->entries, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(device.getClock(), next);
    copy.reset();
    EXPECT_TRUE(watch.expired());

    // Two devices sharing a clock: each copy is one more owner.
    BareDevice other;
    repoint(other, next);
    const long owners = next.use_count();
    auto c1 = device.getClock(), c2 = other.getClock();
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(next.use_count(), owners + 2);
}

TEST(DeviceClockCopy, CopiesOnManyThreadsSeeOneOfTheClocksTheDeviceHeld) {
    BareDevice device;
    auto a = std::make_shared<Clock>(), b = std::make_shared<Clock>();
    repoint(device, a);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::shared_ptr<Clock> c = device.getClock();
                if (c != a && c != b) ++wrong;
            }
        });
    for (int i = 0; i < 2000; ++i) repoint(device, i % 2 ? a : b);
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
