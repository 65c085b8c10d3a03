/*
 * Turns a boujou text export into camera records. The first line must be the export header; after
 * it, '#' lines may carry the image size, and each line of 13 numbers gives one camera. The size
 * is kept from line to line, so it has to stand before the cameras it applies to. Lines of another
 * shape are skipped without a message, and a file with a header but no camera still counts as
 * read.
 */
#include "io/calibration/BoujouCalibration.h"

#include <cmath>

#include "core/misc/log.h"
#include "io/calibration/ImportSupport.h"

using namespace calibration_import;

bool readBoujouCalibration(const std::string& path, CalibrationMap& calibration) {
    LineReader in(path, 10000);
    if (!in.isOpen()) {
        logWarning("failed to open boujou calibration file %s: %s", path.c_str(), in.openError().c_str());
        return false;
    }
    std::string line;
    if (!in.next(line) || line.empty() || line[0] != '#') return false;
    const std::vector<std::string> header = splitWords(line.substr(1));
    if (header.size() != 3 || header[0] != "boujou" || header[1] != "export:" || header[2] != "text") return false;

    double W = 0, aspect = 1;
    Camera record("Camera");
    while (in.next(line)) {
        if (!line.empty() && line[0] == '#') {
            const std::vector<std::string> words = splitWords(line.substr(1));
            int64_t w = 0, h = 0;
            if (words.size() == 4 && words[0] == "Image" && words[1] == "Size") {
                if (parseInteger(words[2].c_str(), w) && parseInteger(words[3].c_str(), h) && w > 0 && h > 0 &&
                    w <= 1000000 && h <= 1000000) {
                    W = double(w);
                    aspect = double(h) / double(w);
                } else {
                    logWarning("boujou calibration file %s: invalid image size '%s %s' ignored", path.c_str(),
                               words[2].c_str(), words[3].c_str());
                }
            }
            continue;
        }
        const std::vector<std::string> words = splitWords(line);
        if (words.size() != 13) continue;
        double v[13];
        bool numbers = true;
        for (size_t i = 0; i < 13 && numbers; ++i) numbers = parseReal(words[i].c_str(), v[i]);
        if (!numbers || !fitsRecord(v, 13)) continue;

        // Counting from 0, numbers 9 to 11 are the translation, scaled by 100, and number 12 is
        // the focal length.
        const double t[3] = {100 * v[9], 100 * v[10], 100 * v[11]};
        record.setWorldToCamera(makeMatrix(v, t));
        const CamMat4& C = record.getCameraToWorld();
        const float cw = C(3, 3);
        const CamVec3 c{C(0, 3) / cw, C(1, 3) / cw, C(2, 3) / cw};
        // A quarter turn back about x: (x, y, z) -> (x, z, -y).
        record.setPosition(CamVec3{c.x, c.z, -c.y});
        // The sensor is taken as 10 wide: an image of 1920 x 1080 gives 10 x 5.625, and a focal
        // length of 2400 becomes 2400 * 10 / 1920 = 12.5.
        record.setSensorSize(10.0f, float(10.0 * aspect));
        // Without an image size the focal length is not finite; the record then
        // falls back to its default intrinsics.
        record.setFocalLength(float(v[12] * 10 / W), 1.0f);
        // Existing entries are kept, so this key is free only while the keys run from 0 without
        // gaps.
        const uint64_t key = calibration.size();
        calibration[key][0] = record;
    }
    return true;
}
