/*
 * Checks how a shot's metadata gets from the registry, which the tests share and which is keyed by
 * shot id, to Shot's accessors and to meta.txt. Each test fills the entry for its own id, gives a
 * Shot that id, then checks a returned value or the file on disk. The entry is erased at the end
 * so that it doesn't outlive the test.
 */
#include "common/shot/Shot.h"

#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "support/FaultInjection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

TEST(ShotMetaData, DurationInFramesReadsTheEntryAsAnUnsignedNumber) {
    // Leading blanks and trailing text are tolerated, so "  17 frames" gives 17. A value past the
    // 32-bit maximum gives 0, neither wrapped nor clamped: 4294967295 is kept, 4294967296 is not.
    const struct {
        const char* value; // null: key missing
        unsigned expected;
    } cases[] = {{nullptr, 0}, {"240", 240}, {"  17 frames", 17}, {"", 0}, {"abc", 0}, {"-5", 0},
                 {"4294967295", 4294967295u}, {"4294967296", 0}, {"99999999999999999999", 0}};
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    for (const auto& c : cases) {
        Shot shot;
        shot.shotId = 4711;
        // Without this the null case could read a value left under the same id.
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
    // Only Stars is expected in the file: the empty Name and the Filename entry must not produce
    // lines.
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

// A save on a share whose file system gives no lock (flock answers EBADF, as
// a network file system does for a folder, and so do leases): its meta.txt
// lands, the file's other lines kept.
TEST(ShotMetaData, ASaveOnAShareWithoutLocksWritesItsMetaTxt) {
    namespace faults = orvanti_test::faults;
    ScratchDir dir;
    {
        std::ofstream f(dir.file("meta.txt"), std::ios::binary);
        f << "Comment\tby another copy\nName\tTake\nStars\t3\n";
    }
    Shot shot;
    shot.shotId = 4713;
    shot.directory = dir.path;
    shot.framerate = Rational{25, 1};
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    // Comment is left out of the entry, so after the save it can only have come from the file
    // already on disk.
    r.setFromFile(4713, ShotMetaData{{"Name", "Take"}, {"Stars", "3"}, {"Filename", dir.path}});
    r.setValue(4713, "Stars", "5");
    shot.needsSaving = true;
    bool saved = false;
    {
        faults::Scope scope;
        faults::watch(dir.path, faults::Lock);
        faults::failEvery(EBADF);
        saved = shot.write("");
        // Without this check the test would also pass if the save never tried to lock.
        EXPECT_TRUE(faults::fired()) << "no lock was asked for";
    }
    EXPECT_TRUE(saved) << r.writeFailure(4713);
    std::map<std::string, std::string> meta;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(dir.file("meta.txt"), meta));
    EXPECT_EQ(meta["Stars"], "5");
    EXPECT_EQ(meta["Comment"], "by another copy");
    EXPECT_EQ(meta["Name"], "Take");
    r.erase(4713);
}
