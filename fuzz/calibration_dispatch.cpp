// libFuzzer target: the calibration dispatch by file name, and the CSV
// calibration set. The first byte picks the name; for the CSV set the rest is
// split at NUL bytes into "camera_extrinsic.csv", "camera_intrinsic.csv",
// "camera_distortion.csv" and "sensor_size.txt" (a missing part: no file).
// seeds-from: calibration_dispatch
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "core/misc/log.h"
#include "io/calibration/CalibrationDispatch.h"

namespace {

// Turns each input into one or several files in a directory of the process's own and runs two
// calibration readers on the same path. The directory outlives a single run, so files are
// overwritten or removed to keep an earlier input from showing through.
const char* const NAMES[] = {"camera_extrinsic.csv", "cameras.calib", "cameras.txt",  "cameras.xml",
                             "cameras.cal",          "cameras.mcal",  "cameras.toml", "cameras.xcp",
                             "cameras.gcalib",       "cameras.giant", "cameras.mayacalibration"};
constexpr int NAME_COUNT = int(sizeof NAMES / sizeof NAMES[0]);

// A size of 0 still creates an empty file, which is a different case for a reader than no file.
void put(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    if (size < 1) return 0;
    static const std::string dir = [] {
        const std::string d = "/tmp/orvanti_fuzz_calibration_" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0755);
        return d;
    }();
    // There are 11 names, so a first byte of 23 picks index 1, "cameras.calib".
    const int pick = data[0] % NAME_COUNT;
    const std::string path = dir + "/" + NAMES[pick];
    if (pick == 0) {
        const char* parts[] = {"camera_extrinsic.csv", "camera_intrinsic.csv", "camera_distortion.csv", "sensor_size.txt"};
        size_t begin = 1;
        for (const char* part : parts) {
            const std::string file = dir + "/" + part;
            // begin passes size only when the previous part ran to the end without a NUL. The
            // bytes {0, 'a', 0, 'b'} write "a" and "b" and unlink the other two files; with {0,
            // 'a', 0} the second part starts exactly at size and becomes an empty file.
            if (begin > size) {
                ::unlink(file.c_str());
                continue;
            }
            size_t end = begin;
            while (end < size && data[end] != 0) ++end;
            put(file, data + begin, end - begin);
            begin = end + 1;
        }
    } else {
        put(path, data + 1, size - 1);
    }
    bool floorNotSet = false, unscaled = false;
    fuzzsupport::refusalsAreFine([&] {
        CalibrationMap calibration;
        CalibrationColorTables colorTables;
        readCalibration(path, calibration, colorTables, {640, 1920}, {480, 1080}, floorNotSet, unscaled);
    });
    // Wrapped separately, so a refusal by the first reader does not keep the second from running.
    fuzzsupport::refusalsAreFine([&] {
        CameraMap cameras;
        CalibrationColorTables colorTables;
        readCalibrationFile(path, cameras, colorTables, floorNotSet, unscaled);
    });
    return 0;
}
