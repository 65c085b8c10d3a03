#include "common/shot/Shot.h"

#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

TEST(ShotMetaData, DurationInFramesReadsTheEntryAsAnUnsignedNumber) {
    const struct {
        const char* value; // null: key missing
        unsigned expected;
    } cases[] = {{nullptr, 0}, {"240", 240}, {"  17 frames", 17}, {"", 0}, {"abc", 0}, {"-5", 0},
                 {"4294967295", 4294967295u}, {"4294967296", 0}, {"99999999999999999999", 0}};
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    for (const auto& c : cases) {
        Shot shot;
        shot.shotId = 4711;
        r.erase(4711);
        if (c.value) r.setValue(4711, "DurationInFrames", c.value);
        EXPECT_EQ(shot.durationInFrames(), c.expected) << (c.value ? c.value : "(missing)");
    }
    r.erase(4711);
}

TEST(ShotMetaData, WriteMetaDataWritesTheShotsEntryIntoItsDirectory) {
    ScratchDir dir;
    Shot shot;
    shot.shotId = 4712;
    ShotMetaDataRegistry::instance().set(4712, ShotMetaData{{"Name", ""}, {"Stars", "4"}, {"Filename", dir.path}});
    EXPECT_FALSE(shot.writeMetaData()); // no directory yet: nothing lands in "/"
    shot.directory = dir.path;
    ASSERT_TRUE(shot.writeMetaData());
    std::ifstream f(dir.file("meta.txt"), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "Stars\t4\n");
    ShotMetaDataRegistry::instance().erase(4712);
}
