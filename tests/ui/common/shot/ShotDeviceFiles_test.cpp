// Damaged device files of a shot: each reader refuses them and leaves no file
// open behind (a reader that throws while opening must still close the file).
#include "common/shot/Shot.h"

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "testpaths.h"
#include "io/video/LoaderTestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    // The warnings of the read (this file compiles beside others that bring
    // their own log captures, so it keeps a plain callback).
    static std::vector<std::string> warnings;
    warnings.clear();
    const LogCallback sink = [](int level, const std::string& text) {
        if (level <= LOG_WARNING) warnings.push_back(text);
    };
    resetLogForTesting();
    addLogCallback(sink);
    Shot shot;
    const bool read = shot.readForcePlateData(dir.path);
    removeLogCallback(sink);
    EXPECT_FALSE(read);
    int found = 0;
    for (const std::string& w : warnings) found += w.find("starts at frame -2147483648, outside the frame range") != std::string::npos;
    EXPECT_EQ(found, 1);
}
