// The live view's sizes and numbers that need no GL context: the floor's
// extent, the centre of pressure, queue lengths, frame times and badge sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "liveview/CWPluginLiveView.h"

namespace {

TEST(LiveViewFloor, SizedToTheCalibratedCameras) {
    const struct {
        const char* what;
        std::vector<std::array<float, 2>> centres;
        float minX, maxX, minZ, maxZ, cell;
    } cases[] = {
        {"no calibrated camera: 10 x 10 cells of 1 m", {}, -5, 5, -5, 5, 1000},
        {"cameras inside 3 m keep the 5 m floor", {{{-3000, 2500}}, {{2900, -1000}}}, -5, 5, -5, 5, 1000},
        {"2 m beyond the outermost camera", {{{-7000, 0}}, {{0, 8000}}}, -9, 5, -5, 10, 1000},
        // 124 m across: 10 m cells, z from -0.5 to 0.5 cells.
        {"cameras at +-60 m", {{{-60000, 0}}, {{60000, 0}}}, -6.2f, 6.2f, -0.5f, 0.5f, 10000},
        {"clamped to 1000 m", {{{-5e6f, 0}}, {{5e6f, 0}}}, -10, 10, -0.05f, 0.05f, 1e5f},
    };
    for (const auto& c : cases) {
        const LiveViewFloor f = liveViewFloorExtent(c.centres);
        EXPECT_NEAR(f.minX, c.minX, 1e-4) << c.what;
        EXPECT_NEAR(f.maxX, c.maxX, 1e-4) << c.what;
        EXPECT_NEAR(f.minZ, c.minZ, 1e-4) << c.what;
        EXPECT_NEAR(f.maxZ, c.maxZ, 1e-4) << c.what;
        EXPECT_EQ(f.cell, c.cell) << c.what;
    }
    // At +-60 m the cells along z truncate to 0: no checkerboard cell, one grid line.
    const LiveViewFloor wide = liveViewFloorExtent({{{-60000, 0}}, {{60000, 0}}});
    EXPECT_EQ(int(wide.minZ), 0);
    EXPECT_EQ(int(wide.maxZ), 0);
}

TEST(LiveViewForcePlate, CentreOfPressureAndWhenNoLineIsDrawn) {
    // F = (30, 700, -20) N, M = (14, 3, -21) N m, top offset 0.01 m:
    // x = (-0.01 * 30 + 21) / 700 * 1000 = 29.571..., z = (14 + 20 * 0.01) / 700 * 1000 = 20.285...
    const float F[3] = {30, 700, -20}, M[3] = {14, 3, -21};
    float x = 0, z = 0;
    ASSERT_TRUE(liveViewCentreOfPressure(F, M, 0.01f, x, z));
    EXPECT_NEAR(x, (-0.01 * 30 + 21) / 700.0 * 1000, 1e-3);
    EXPECT_NEAR(z, (14 + 20 * 0.01) / 700.0 * 1000, 1e-3);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        float F[3];
        float M[3];
    } none[] = {
        {"no vertical force although |F|^2 > 1", {5, 0, 5}, {1, 1, 1}},
        {"|F| of exactly 1 N", {0, 1, 0}, {0, 0, 0}},
        {"|F| below 1 N", {0.3f, 0.5f, 0.2f}, {0, 0, 0}},
        {"a force that is not a number", {nan, 700, 0}, {0, 0, 0}},
        {"a moment that is not a number", {0, 700, 0}, {0, nan, 0}},
    };
    for (const auto& c : none) EXPECT_FALSE(liveViewCentreOfPressure(c.F, c.M, 0, x, z)) << c.what;
}

TEST(LiveViewNumbers, QueueLengthFrameTimeAndBadgeSize) {
    EXPECT_EQ(liveViewQueueLength(4, 1.5f), 16);
    EXPECT_EQ(liveViewQueueLength(4, 0.0f), 10);
    EXPECT_EQ(liveViewQueueLength(1, 1.5f), 11);

    EXPECT_EQ(liveViewFrameTime(50, 25, 1), 2000000);
    EXPECT_EQ(liveViewFrameTime(1, 30000, 1001), 33366); // 33366.67 truncated
    EXPECT_EQ(liveViewFrameTime(-1, 30000, 1001), -33366);
    EXPECT_EQ(liveViewFrameTime(7, 0, 1), 0);

    EXPECT_EQ(liveViewBadgeFontSize(450), 19);
    EXPECT_EQ(liveViewBadgeFontSize(200), 10);
    EXPECT_EQ(liveViewBadgeFontSize(1080), 47);
}

} // namespace
