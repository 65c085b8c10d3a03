// Damaged device files of a shot: each reader refuses them and leaves no file
// open behind (a reader that throws while opening must still close the file).
#include "common/shot/Shot.h"

#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "testpaths.h"
#include "io/video/LoaderTestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>

namespace {

int openFileCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

} // namespace

TEST(ShotDeviceFiles, DamagedFilesAreRefusedAndClosed) {
    ScratchDir dir;
    const struct {
        const char* file;
        bool (Shot::*read)(const std::string&);
    } readers[] = {
        {"forcePlate.data", &Shot::readForcePlateData}, {"adBoard.data", &Shot::readADBoardData},
        {"imu.data", &Shot::readIMUData},               {"emg.data", &Shot::readEMGData},
        {"arTag.data", &Shot::readARTagData},
    };
    // Not a data-track file at all, and a header that claims more than the file holds.
    const std::string damaged[] = {std::string("not a data file\n"), std::string("\x01\x00\x00\x00\xff\xff\xff\x7f", 8) +
                                                                          std::string(40, '\xff')};
    for (const auto& r : readers)
        for (const std::string& bytes : damaged) {
            {
                std::ofstream f(dir.file(r.file), std::ios::binary);
                f << bytes;
            }
            const int before = openFileCount();
            Shot shot;
            bool read = true;
            try {
                read = (shot.*r.read)(dir.path);
            } catch (const VellimException&) {
                read = false;
            }
            EXPECT_FALSE(read) << r.file;
            EXPECT_EQ(openFileCount(), before) << r.file << ": a file stays open";
        }
}

// A force-plate track that claims to start at the lowest 32-bit frame (found by
// fuzzing): moving it to frame 0 does not fit, so the file is refused with a
// message instead of the shift overflowing.
TEST(ShotDeviceFiles, ATrackStartingAtTheLowestFrameIsRefused) {
    ScratchDir dir;
    {
        std::ifstream in(std::string(ORVANTI_TEST_DATA) + "/shot/forcePlate_first_frame_int_min.data", std::ios::binary);
        ASSERT_TRUE(in.good());
        std::ofstream out(dir.file("forcePlate.data"), std::ios::binary);
        out << in.rdbuf();
    }
    LogCapture log(LOG_WARNING);
    Shot shot;
    EXPECT_FALSE(shot.readForcePlateData(dir.path));
    EXPECT_EQ(log.count("starts at frame -2147483648, outside the frame range"), 1) << log.text();
}
