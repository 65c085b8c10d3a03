/*
 * Builds the calibration map from four text files whose paths are all derived from the extrinsic
 * one. Records are gathered by camera name: the extrinsic pass creates them, then the intrinsic,
 * distortion and sensor passes add to them. The extrinsic pass has to come first because it
 * assigns whole records and would wipe what another pass had set. Only at the end are names turned
 * into ids and the records stored at frame 0, so a failed read leaves the map empty.
 */
#include "io/calibration/CsvCalibration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/stream/CNumericLocale.h"
#include "platform/PlatformFiles.h"

namespace {

// The buffer holds 249 characters and the terminator; a longer line arrives in pieces, each
// matched on its own.
constexpr int LINE_LIMIT = 250;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Only a regular file; error says why not (fileErrorText).
File openText(const std::string& path, int& error) {
    if (path.empty()) { // a path too short to derive the name from
        error = ENOENT;
        return nullptr;
    }
    return File(platform::openRegularStream(path, error));
}

// The path with its last `count` characters replaced; empty when it is shorter.
std::string replaceEnd(const std::string& path, size_t count, const char* replacement) {
    if (path.size() < count) return std::string();
    return path.substr(0, path.size() - count) + replacement;
}

// Every line of the file that matches the pattern completely, in order.
template <class OnLine> void forEachLine(FILE* file, OnLine onLine) {
    char line[LINE_LIMIT];
    while (std::fgets(line, sizeof(line), file)) onLine(line);
}

// Adds a record under a name not seen before, so a camera listed only in a later file still gets
// one. The reference stays valid while other names are added, as map nodes do not move.
Camera& recordFor(std::map<std::string, Camera>& records, const std::string& name) {
    auto it = records.find(name);
    if (it == records.end()) it = records.emplace(name, Camera(name)).first;
    return it->second;
}

} // namespace

// Ids depend on both the tag and the hash seed, so changing either gives the same camera a
// different id.
uint64_t csvCameraId(const std::string& name) {
    return (CSV_CAMERA_ID_TAG << 32) | murmurHash3(name.data(), name.size(), 666);
}

bool readCsvCalibration(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    // Each path is cut from the previous one: "a/camera_extrinsic.csv" loses 13 characters and
    // becomes "a/camera_intrinsic.csv", then "a/camera_distortion.csv", whose last 21 characters
    // give way to "a/sensor_size.txt".
    const std::string intrinsicPath = replaceEnd(path, 13, "intrinsic.csv");
    const std::string distortionPath = replaceEnd(intrinsicPath, 13, "distortion.csv");
    const std::string sensorPath = replaceEnd(distortionPath, 21, "sensor_size.txt");

    int extrinsicError = 0;
    File extrinsic = openText(path, extrinsicError);
    if (!extrinsic) {
        logWarning("failed to open extrinsic calibration file %s: %s", path.c_str(),
                   platform::fileErrorText(extrinsicError).c_str());
        return false;
    }
    // The scanf calls below take their decimal point from the locale, so this has to live until
    // the last file is read.
    ScopedCNumericLocale cLocale;
    std::map<std::string, Camera> records;
    forEachLine(extrinsic.get(), [&](const char* line) {
        float c[3], v[3], d[3];
        char name[101];
        // Headers and incomplete lines convert fewer than 10 fields and are passed over. The width
        // of 100 leaves room for the terminator in name, and a name ends at its first blank.
        if (std::sscanf(line, "%f , %f , %f , %f , %f , %f , %f , %f , %f , %100s", &c[0], &c[1], &c[2], &v[0], &v[1],
                        &v[2], &d[0], &d[1], &d[2], name) != 10)
            return;
        // The cross product d x v completes a right-handed set of axes: d = (0, 0, -1) and v = (0,
        // 1, 0) give (1, 0, 0).
        const float right[3] = {d[1] * v[2] - d[2] * v[1], d[2] * v[0] - d[0] * v[2], d[0] * v[1] - d[1] * v[0]};
        CamMat4 E;
        for (int r = 0; r < 3; ++r) {
            E(r, 0) = right[r];
            E(r, 1) = d[r];
            E(r, 2) = v[r];
            E(r, 3) = c[r];
        }
        // The exporting tool has z up: turn by -90 degrees about x, (x, y, z) -> (x, z, -y).
        CamMat4 C;
        // A centre at (1, 2, 3) becomes (1, 3, -2); the three axis columns turn in the same way.
        for (int col = 0; col < 4; ++col) {
            C(0, col) = E(0, col);
            C(1, col) = E(2, col);
            C(2, col) = -E(1, col);
            C(3, col) = E(3, col);
        }
        Camera record(name);
        record.setCameraToWorld(C);
        records[name] = record;
    });

    int intrinsicError = 0;
    File intrinsic = openText(intrinsicPath, intrinsicError);
    if (!intrinsic) {
        logWarning("failed to open intrinsic calibration file %s: %s", intrinsicPath.c_str(),
                   platform::fileErrorText(intrinsicError).c_str());
        return false;
    }
    forEachLine(intrinsic.get(), [&](const char* line) {
        float fx, skew, cx, fy, cy;
        char name[101];
        if (std::sscanf(line, "%f , %f , %f , %f , %f , %100s", &fx, &skew, &cx, &fy, &cy, name) != 6) return;
        // Pixels of a 4096-pixel reference width.
        CamMat3 K;
        // All entries, cy included, are divided by the width, so fx = 8192 becomes 2 and cx = 2048
        // becomes 0.5.
        K(0, 0) = fx / 4096;
        K(0, 1) = skew / 4096;
        K(0, 2) = cx / 4096;
        K(1, 1) = fy / 4096;
        K(1, 2) = cy / 4096;
        recordFor(records, name).setIntrinsics(K);
    });

    int distortionError = 0;
    File distortion = openText(distortionPath, distortionError);
    if (!distortion) {
        logWarning("failed to open distortion file %s: %s", distortionPath.c_str(),
                   platform::fileErrorText(distortionError).c_str());
    } else {
        forEachLine(distortion.get(), [&](const char* line) {
            std::vector<float> p(8);
            char name[101];
            if (std::sscanf(line, "%f , %f , %f , %f , %f , %f , %f , %f , %100s", &p[0], &p[1], &p[2], &p[3], &p[4],
                            &p[5], &p[6], &p[7], name) != 9)
                return;
            Camera& record = recordFor(records, name);
            record.setDistortionModel("OpenCV");
            record.setDistortionParameters(p);
        });
    }

    int sensorError = 0;
    File sensor = openText(sensorPath, sensorError);
    if (!sensor) {
        logWarning("failed to open sensor size file %s: %s", sensorPath.c_str(),
                   platform::fileErrorText(sensorError).c_str());
    } else {
        float width = 10, height = 10;
        // A partial match may already have overwritten width, so both values go back to 10
        // together.
        if (std::fscanf(sensor.get(), " sensor width: %fmm sensor height: %fmm", &width, &height) != 2) {
            width = 10;
            height = 10;
        }
        for (auto& entry : records) entry.second.setSensorSize(width, height);
    }

    for (auto& entry : records) calibration[csvCameraId(entry.first)][0] = entry.second;
    return true;
}
