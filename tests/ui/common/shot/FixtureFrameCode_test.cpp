// The fixture shots' frame code on frames narrower than the code or lower than
// a block: drawn clipped to the frame (the buffers are exactly the frame's size,
// so a pixel outside it is a heap overflow), and read back only where it fits.
#include "FixtureShot.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FixtureFrameCode, SmallFramesGetTheClippedCode) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {64, 48}, {320, 240}, {639, 39}, {640, 20}, {800, 30}};
    for (const auto& s : sizes) {
        std::vector<uint8_t> rgb(size_t(s.width) * size_t(s.height) * 3, 128);
        drawFrameCode(rgb.data(), s.width, s.height, 0xffff);
        // The centre pixel lies in a block: bit 7 or 8, both on.
        const uint8_t* centre = rgb.data() + (size_t(s.height / 2) * size_t(s.width) + size_t(s.width / 2)) * 3;
        EXPECT_EQ(centre[0], 240) << s.width << "x" << s.height;
        EXPECT_EQ(readFrameCode(rgb.data(), s.width, s.height), -1) << s.width << "x" << s.height;
    }
    // A frame that holds the whole code reads it back.
    std::vector<uint8_t> rgb(size_t(640) * 40 * 3, 128);
    drawFrameCode(rgb.data(), 640, 40, 0x5a3c);
    EXPECT_EQ(readFrameCode(rgb.data(), 640, 40), 0x5a3c);
}
