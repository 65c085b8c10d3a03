/*
 * Reads the file line by line and gathers one camera at a time in a single working record. A
 * "[cam_N]" header resets the progress flags, "key = value" lines fill the record or the local
 * arrays, and the camera is converted and stored once size, matrix, rotation and translation have
 * all been read. Name and distortions are optional and belong to a camera only when they stand
 * before the last of those four. A value that fails its check leaves its flag unset, so an
 * incomplete camera is not stored.
 */
#include "io/calibration/TomlCalibration.h"

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/misc/log.h"
#include "io/calibration/ImportSupport.h"

using namespace calibration_import;

namespace {

// A flat or nested array of numbers ("[ [ 1, 2 ], [ 3, 4 ] ]", trailing commas
// allowed). False for anything else.
bool parseNumberArray(const char* p, std::vector<double>& values) {
    values.clear();
    int depth = 0;
    bool opened = false;
    while (*p) {
        const char c = *p;
        // Commas count as blanks and the nesting is not recorded, so "[ [ 1, 2 ], [ 3, 4 ] ]"
        // yields 1, 2, 3, 4 and the caller has to check the count.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            ++p;
        } else if (c == '[') {
            ++depth;
            opened = true;
            ++p;
        } else if (c == ']') {
            if (--depth < 0) return false;
            ++p;
            // Stops at the bracket that closes the outermost array, which leaves the rest of the
            // line to the check for a trailing comment.
            if (depth == 0) break;
        } else if (depth > 0) {
            double v = 0;
            if (!readLeadingReal(p, v)) return false;
            values.push_back(v);
        } else {
            return false;
        }
    }
    // An array that is still open at the end of the text is refused; since the caller passes one
    // line at a time, an array has to close on the line where it starts.
    if (!opened || depth != 0) return false;
    // Only a comment may follow the array.
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return *p == 0 || *p == '#';
}

} // namespace

bool readTomlCalibration(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    LineReader in(path, 300);
    if (!in.isOpen()) {
        logWarning("failed to open TOML calibration file %s: %s", path.c_str(), in.openError().c_str());
        return false;
    }
    Camera record("Camera");
    record.setDistortionModel("OpenCV");
    // Turns the file's camera frame half a turn about the world's z axis.
    const CamMat4 F = rotationZ(M_PI);

    bool haveSize = false, haveMatrix = false, haveRotation = false, haveTranslation = false;
    double w = 0, h = 0, K[9] = {0}, rvec[3] = {0}, t[3] = {0};
    // Counts stored cameras, not sections, so an incomplete section leaves no gap in the keys.
    uint64_t nextKey = 0;
    std::string line;
    while (in.next(line)) {
        int section = 0;
        // The number only serves to recognise the header; the camera's key comes from nextKey.
        if (std::sscanf(line.c_str(), "[cam_%d]", &section) == 1) {
            record.name.clear();
            haveSize = haveMatrix = haveRotation = haveTranslation = false;
            continue;
        }
        const size_t eq = line.find('=');
        // A line without '=' gives an empty key text and thus no words, so it is passed over.
        const std::vector<std::string> keyWords = splitWords(line.substr(0, eq == std::string::npos ? 0 : eq));
        if (eq != std::string::npos && keyWords.size() == 1) {
            const std::string& key = keyWords[0];
            const char* value = line.c_str() + eq + 1;
            std::vector<double> v;
            if (key == "name") {
                const char* q = std::strchr(value, '"');
                const std::vector<std::string> words = q ? splitWords(q + 1) : std::vector<std::string>();
                if (!words.empty()) {
                    std::string name = words[0];
                    if (!name.empty() && name.back() == '"') name.pop_back();
                    record.name = name;
                }
            } else if (key == "size") {
                // Image sizes are written as integers or as reals ("1088.0").
                if (parseNumberArray(value, v) && v.size() == 2 && v[0] >= 1 && v[1] >= 1 && v[0] <= 1e6 &&
                    v[1] <= 1e6) {
                    // Rounds to the nearest whole pixel. The lower bound of 1 above also keeps the
                    // later divisions by w valid.
                    w = std::floor(v[0] + 0.5);
                    h = std::floor(v[1] + 0.5);
                    haveSize = true;
                }
            } else if (key == "matrix") {
                if (parseNumberArray(value, v) && v.size() == 9 && fitsRecord(v.data(), 9)) {
                    std::copy(v.begin(), v.end(), K);
                    haveMatrix = true;
                }
            } else if (key == "distortions") {
                // k1 k2 p1 p2 [k3]: the fifth is often left out.
                if (parseNumberArray(value, v) && (v.size() == 5 || v.size() == 4) && fitsRecord(v.data(), v.size())) {
                    // With four values k3 becomes 0, so the five reads below stay within the
                    // vector.
                    v.resize(5, 0.0);
                    record.setDistortionParameters(
                        {float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4])});
                }
            } else if (key == "rotation") {
                if (parseNumberArray(value, v) && v.size() == 3 && fitsRecord(v.data(), 3)) {
                    std::copy(v.begin(), v.end(), rvec);
                    haveRotation = true;
                }
            } else if (key == "translation") {
                if (parseNumberArray(value, v) && v.size() == 3 && fitsRecord(v.data(), 3)) {
                    std::copy(v.begin(), v.end(), t);
                    haveTranslation = true;
                }
            } else if (key == "date_time_calibrated") {
                int Y, M, D, hh, mm, ss;
                if (std::sscanf(value, " %d-%d-%dT%d:%d:%d", &Y, &M, &D, &hh, &mm, &ss) == 6) {
                    std::tm tm{};
                    // std::tm counts years from 1900 and months from 0, so 2023-04 becomes 123 and
                    // 3.
                    tm.tm_year = Y - 1900;
                    tm.tm_mon = M - 1;
                    tm.tm_mday = D;
                    tm.tm_hour = hh;
                    tm.tm_min = mm;
                    tm.tm_sec = ss;
                    // A negative value lets mktime work out whether daylight saving applies; the
                    // fields are taken as local time.
                    tm.tm_isdst = -1;
                    const std::time_t when = std::mktime(&tm);
                    // The time goes to the cameras stored so far, so the key takes effect when it
                    // follows them in the file.
                    if (when != static_cast<std::time_t>(-1))
                        for (auto& entry : calibration)
                            for (auto& frame : entry.second) frame.second.time = static_cast<int64_t>(when);
                }
            }
        }

        if (haveSize && haveMatrix && haveRotation && haveTranslation) {
            // The width is fixed at 10 and the height keeps the image's proportions: 1920 x 1080
            // gives 5.625.
            record.setSensorSize(10.0f, float(10.0 * h / w));
            CamMat3 Kn, R;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) Kn(r, c) = float(r < 2 ? K[r * 3 + c] / w : K[r * 3 + c]);
            const Eigen::Vector3d rv(rvec[0], rvec[1], rvec[2]);
            Eigen::Matrix3d Rm = Eigen::Matrix3d::Identity();
            // The vector's direction is the axis and its length the angle in radians. A zero
            // vector has no direction to divide out and keeps the identity.
            if (rv.norm() > 0) Rm = Eigen::AngleAxisd(rv.norm(), rv / rv.norm()).toRotationMatrix();
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) R(r, c) = float(Rm(r, c));
            record.setParameters(Kn, R, CamVec3{float(t[0]), float(t[1]), float(t[2])});
            // Has to follow setParameters, as it reads back the pose set there. The half turn is
            // applied on the world side, so a camera at (1, 2, 3) ends at (-1, -2, 3).
            record.setCameraToWorld(multiply(F, record.getCameraToWorld()));
            calibration[nextKey++][0] = record;
            record.name.clear();
            haveSize = haveMatrix = haveRotation = haveTranslation = false;
        }
    }
    return true;
}
