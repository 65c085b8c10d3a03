/*
 * Writes a file two mapping granules long, maps it read-only and checks which views the platform
 * layer grants. Descriptor, mapping and view are taken in that order and given back in reverse,
 * since each rests on the one before.
 */
#include "platform/MappedFile.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

TEST(PlatformMappedFile, MapsAlignedViewsAndRefusesOthers) {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("orvanti_platform_map_" + std::to_string(::getpid()))).string();
    const uint64_t g = platform::mappingGranularity();
    {
        // The inner scope closes the stream, so the bytes are on file before the size is asked.
        std::ofstream f(p, std::ios::binary);
        std::string bytes(size_t(2 * g), 'a');
        // Marks the second granule's first byte: a view wrongly taken from offset 0 would show
        // 'a'.
        bytes[size_t(g)] = 'B';
        f << bytes;
    }
    const int fd = platform::openFileShared(p);
    ASSERT_GE(fd, 0);
    uint64_t size = 0;
    ASSERT_TRUE(platform::fileSizeOf(fd, size));
    EXPECT_EQ(size, 2 * g);
    platform::FileMapping m;
    ASSERT_TRUE(platform::createReadOnlyMapping(fd, size, m));
    const uint8_t* v = platform::mapReadOnlyView(m, g, g);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], 'B');
    platform::unmapView(v, g);
    EXPECT_EQ(platform::mapReadOnlyView(m, 1, 10), nullptr);     // not on the granularity
    EXPECT_EQ(platform::mapReadOnlyView(m, g, g + 1), nullptr);  // past the mapping
    EXPECT_EQ(platform::mapReadOnlyView(m, 0, 0), nullptr);
    EXPECT_FALSE(platform::lastSystemErrorText().empty());
    platform::closeMapping(m);
    EXPECT_FALSE(m.valid());
    platform::closeFile(fd);
    EXPECT_EQ(platform::openFileShared(p + ".missing"), -1);
    std::remove(p.c_str());
}

} // namespace
