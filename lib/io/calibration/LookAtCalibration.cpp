/*
 * Reads the camera file line by line and turns each $cam block into one camera in the map, keyed
 * by its position in the file. A keyword line gives the meaning of the line after it, and the
 * converted values gather in local pose and field-of-view variables. These reach the map only when
 * the next $cam or the end of the file closes the camera. They are not reset in between, so a
 * keyword left out of a later camera keeps the value of the one before. Image sizes come from the
 * caller, matched by camera index.
 */
#include "io/calibration/LookAtCalibration.h"

#include <memory>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/stream/VellimIStream.h"

namespace {

constexpr int LINE_LIMIT = 10000;

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

} // namespace

bool readLookAtCalibration(const std::string& path, CalibrationMap& calibration, const std::vector<int32_t>& widths,
                           const std::vector<int32_t>& heights) {
    calibration.clear();
    std::unique_ptr<VellimIFileStream> stream;
    try {
        stream = std::make_unique<VellimIFileStream>(path);
    } catch (const VellimException& e) {
        logWarning("failed to open look-at calibration file %s: %s", path.c_str(), e.what());
        return false;
    }
    std::vector<char> buffer(LINE_LIMIT);
    // At the end of the file this also empties the line, so a caller that ignores the result sees
    // no words and not a stale line.
    auto nextLine = [&](std::string& line) {
        if (!stream->gets(buffer.data(), LINE_LIMIT)) {
            line.clear();
            return false;
        }
        line.assign(buffer.data());
        return true;
    };
    auto words = [](const std::string& line) { return tokenizeLine(line, " \t\r\n", true); };

    int index = -1;
    // A first camera that does not give its pose looks from the origin along +z.
    CamVec3 eye{0, 0, 0}, target{0, 0, 1}, up{0, 1, 0};
    float fovH = 0, fovV = 0;

    // Height over width of the current camera's image: the camera needs an entry
    // in both size lists.
    auto aspect = [&](const char* keyword) -> float {
        if (index < 0) raiseError("look-at calibration %s: %s before the first $cam", path.c_str(), keyword);
        // The cast follows the check for a negative index, since -1 would become a huge unsigned
        // number.
        const size_t i = static_cast<size_t>(index);
        if (i >= widths.size() || i >= heights.size())
            raiseError("look-at calibration %s: camera %d has no image size (%zu video streams)", path.c_str(), index,
                       std::min(widths.size(), heights.size()));
        if (widths[i] <= 0 || heights[i] <= 0)
            raiseError("look-at calibration %s: camera %d has an invalid image size %dx%d", path.c_str(), index,
                       widths[i], heights[i]);
        return float(heights[i]) / float(widths[i]);
    };
    // Does nothing before the first $cam, so a file without cameras gives an empty map and still
    // counts as read.
    auto finishCamera = [&]() {
        if (index < 0) return;
        const float a = aspect("$cam");
        auto& records = calibration[uint64_t(index)];
        auto it = records.find(0);
        if (it == records.end()) it = records.emplace(0, Camera("Camera")).first;
        it->second.lookAt(eye, target, up, fovH, fovV, a);
    };
    // The value line after a keyword, which must hold `count` words.
    auto values = [&](size_t count, const char* expected) {
        std::string line;
        // The result can be ignored: a keyword at the very end of the file yields zero words, and
        // the count check raises.
        nextLine(line);
        std::vector<std::string> w = words(line);
        if (w.size() != count) raiseError("Expected %s, found %s", expected, withoutLineEnd(line).c_str());
        std::vector<float> v;
        for (const auto& s : w) v.push_back(parseFloat(s));
        return v;
    };

    std::string line;
    while (nextLine(line)) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const std::string& key = w[0];
        if (key == "$cam") {
            finishCamera();
            ++index;
            // Refused here already, so that a file with more cameras than the shot
            // has streams fails before any further values are read.
            aspect("$cam");
            calibration[uint64_t(index)][0] = Camera(formatString("Camera_%d", index));
            // Whatever stands directly below $cam is skipped, even a keyword.
            nextLine(line); // the camera's own line carries nothing we use
        } else if (key == "$eye") {
            const std::vector<float> v = values(3, "eye vector");
            // Mirrors x and scales by 1000: "1 2 3" becomes (-1000, 2000, 3000).
            eye = {-1000 * v[0], 1000 * v[1], 1000 * v[2]};
        } else if (key == "$at") {
            const std::vector<float> v = values(3, "at vector");
            target = {-1000 * v[0], 1000 * v[1], 1000 * v[2]};
        } else if (key == "$up") {
            const std::vector<float> v = values(3, "up vector");
            // A direction takes the same mirroring as the points but no scale.
            up = {-v[0], v[1], v[2]};
        } else if (key == "$fov_horiz") {
            const std::vector<float> v = values(1, "fov horiz");
            // Needs the camera's image size, so a $cam must come first. For 1920x1080 the aspect
            // is 0.5625 and the value is divided by that.
            fovH = v[0] / aspect("$fov_horiz");
        } else if (key == "$fov_vert") {
            const std::vector<float> v = values(1, "fov vert");
            fovV = v[0] / aspect("$fov_vert");
        }
    }
    finishCamera();
    return true;
}
