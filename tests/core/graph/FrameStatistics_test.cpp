#include "core/graph/FrameStatistics.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

class FrameStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FrameStatsRegistry::clearForTesting();
        FrameStatsRegistry::setStreamFrameRate({50, 1});
        FrameStatsRegistry::setStreamStartTime(0);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(FrameStatsTest, FrameSlotAndBoundsAt50Fps) {
    auto d = FrameStatsRegistry::get(1000000, true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->frame, 50);
    EXPECT_EQ(d->frameStartTime, 1000000);
    EXPECT_EQ(d->frameEndTime, 1019999);
    EXPECT_EQ(d->stages[0], INT64_MIN);
    EXPECT_EQ(FrameStatsRegistry::get(1019999, false), d); // same frame
    EXPECT_EQ(FrameStatsRegistry::get(1020000, false), nullptr);
    EXPECT_STREQ(frameStageName(0), "AiBodyStart");
    EXPECT_STREQ(frameStageName(26), "BroadcastPose");
    EXPECT_STREQ(frameStageName(27), "");
}

TEST_F(FrameStatsTest, NonIntegerRatesAreExact) {
    FrameStatsRegistry::setStreamFrameRate({30000, 1001});
    // Frame 30 starts at 30 * 1001000 / 30000 = 1001000 µs.
    EXPECT_EQ(FrameStatsRegistry::frameNumber(1001000), 30);
    EXPECT_EQ(FrameStatsRegistry::frameNumber(1000999), 29);
    auto d = FrameStatsRegistry::get(1001000, true);
    EXPECT_EQ(d->frameStartTime, 1001000);
    EXPECT_EQ(d->frameEndTime, 1001000 + 33365);
    // Large timestamps (microseconds since the epoch) do not overflow.
    EXPECT_GT(FrameStatsRegistry::frameNumber(int64_t(1700000000) * 1000000), 0);
}

TEST_F(FrameStatsTest, A10000FramesLaterFrameReplacesTheRecord) {
    FrameStatsRegistry::setStageTime(0, STAGE_OPTIMIZATION_START, 5);
    auto old = FrameStatsRegistry::get(0, false);
    FrameStatsRegistry::setStageTime(200 * 1000000LL, STAGE_OPTIMIZATION_START, 7); // frame 10000
    auto now = FrameStatsRegistry::get(0, false);
    EXPECT_NE(now, old);
    EXPECT_EQ(now->frame, 10000);
    EXPECT_EQ(old->stages[STAGE_OPTIMIZATION_START], 5); // still valid for its holder
    FrameData snap;
    EXPECT_FALSE(FrameStatsRegistry::snapshot(0, snap));
}

TEST_F(FrameStatsTest, StagesSpanEarliestStartToLatestEndAndCountReports) {
    const int64_t t = 40000;
    FrameStatsRegistry::setStageTime(t, STAGE_OPTIMIZATION_START, 100);
    FrameStatsRegistry::setStageTime(t, STAGE_OPTIMIZATION_START, 90);
    FrameStatsRegistry::setStageTime(t, STAGE_OPTIMIZATION_END, 200);
    FrameStatsRegistry::setStageTime(t, STAGE_OPTIMIZATION_END, 150);
    for (int i = 0; i < 3; ++i) FrameStatsRegistry::setStageTime(t, STAGE_AI_BODY_END, 10 + i);
    FrameStatsRegistry::setStageTime(t, STAGE_AI_HANDS_END, 1);
    FrameStatsRegistry::appendMessage(t, "A");
    FrameStatsRegistry::appendMessage(t, "B");
    FrameStatsRegistry::setIterations(t, 12);
    FrameStatsRegistry::setNumSkeletons(t, 2);
    FrameStatsRegistry::setStreamStartTime(1000);
    FrameStatsRegistry::setDeviceTime(t, 3, 5, 777);
    FrameData d;
    ASSERT_TRUE(FrameStatsRegistry::snapshot(t, d));
    EXPECT_EQ(d.stages[STAGE_OPTIMIZATION_START], 90);
    EXPECT_EQ(d.stages[STAGE_OPTIMIZATION_END], 200);
    EXPECT_EQ(d.numAiBody, 3);
    EXPECT_EQ(d.numAiHands, 1);
    EXPECT_EQ(d.numAiFace, 0);
    EXPECT_EQ(d.message, "A\nB");
    EXPECT_EQ(d.iterations, 12);
    EXPECT_EQ(d.numSkeletons, 2);
    ASSERT_EQ(d.deviceTimes.count(3), 1u);
    EXPECT_EQ(d.deviceTimes[3].times[5], 777);
    EXPECT_EQ(d.deviceTimes[3].times[4], 0);
    EXPECT_EQ(d.deviceTimes[3].baseTime, t + 1000);
    EXPECT_THROW(FrameStatsRegistry::setDeviceTime(t, 3, 12, 1), std::exception);
    EXPECT_THROW(FrameStatsRegistry::setStageTime(t, 27, 1), std::exception);
}

// Producers on several threads: no report is lost.
TEST_F(FrameStatsTest, ConcurrentWritersAreSerialised) {
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([k] {
            for (int i = 0; i < 500; ++i) {
                FrameStatsRegistry::setStageTime(20000, STAGE_AI_FACE_END, i);
                FrameStatsRegistry::setDeviceTime(20000, k, 4, i);
                if (i % 100 == 0) FrameStatsRegistry::appendMessage(20000, "x");
            }
        });
    for (auto& t : threads) t.join();
    FrameData d;
    ASSERT_TRUE(FrameStatsRegistry::snapshot(20000, d));
    EXPECT_EQ(d.numAiFace, 2000);
    EXPECT_EQ(d.deviceTimes.size(), 4u);
    EXPECT_EQ(d.message.size(), size_t(20 * 2 - 1));
}

} // namespace
