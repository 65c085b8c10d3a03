/*
 * Parses a text file in which a two-word "name:" line opens a camera and a line of twelve numbers
 * describes it. The numbers are turned into a world-to-camera matrix and an intrinsic matrix
 * normalised by the image width, which are stored under the camera's position in the file. A
 * further number line under the same name overwrites the matrices of the earlier one. Blank lines
 * are skipped and anything else raises, leaving the cameras read so far in the map.
 */
#include "io/calibration/MayaCalibration.h"

#include <cmath>
#include <memory>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/stream/VellimIStream.h"

namespace {

constexpr int LINE_LIMIT = 10000;

using M3 = float[3][3];

// The result must not be one of the inputs, because it is written while they are still being read.
void multiply(const M3& a, const M3& b, M3& out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float v = 0;
            for (int k = 0; k < 3; ++k) v += a[r][k] * b[k][c];
            out[r][c] = v;
        }
}

void axisRotation(int axis, float angle, M3& out) {
    const float c = std::cos(angle), s = std::sin(angle);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) out[r][k] = r == k ? 1.0f : 0.0f;
    // The two other axes in cyclic order keep the sign right for each axis: axis 1 gives i = 2 and
    // j = 0, so -s lands in row 2, column 0.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    out[i][i] = c;
    out[i][j] = -s;
    out[j][i] = s;
    out[j][j] = c;
}

} // namespace

bool readMayaCalibration(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    std::unique_ptr<VellimIFileStream> stream;
    try {
        stream = std::make_unique<VellimIFileStream>(path);
    } catch (const VellimException& e) {
        logWarning("failed to open Maya calibration file %s: %s", path.c_str(), e.what());
        return false;
    }
    std::vector<char> buffer(LINE_LIMIT);
    int index = -1;
    while (stream->gets(buffer.data(), LINE_LIMIT)) {
        std::string line(buffer.data());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::vector<std::string> w = tokenizeLine(line, " \t\r\n", true);
        if (w.empty()) continue;
        if (w.size() == 2 && w[0] == "name:") {
            ++index;
            calibration[uint64_t(index)][0] = Camera(w[1]);
            continue;
        }
        if (index < 0 || w.size() != 12)
            raiseError("Error during reading camera file!\nThe input line '%s' could not be parsed", line.c_str());
        float v[12];
        for (int i = 0; i < 12; ++i) v[i] = parseFloat(w[size_t(i)]);
        const int order = parseInt(w[6]);
        // The order indexes the table below, so it must be checked first.
        if (order < 0 || order > 5)
            raiseError("Error during reading camera file!\nThe input line '%s' could not be parsed, unknown rotation order",
                       line.c_str());
        // The aperture tests are written negated so that NaN fails them too.
        const float f = v[7], ah = v[8], av = v[9], oh = v[10], ov = v[11];
        // Apertures divide every intrinsic value: a zero or negative one is no camera.
        if (!(ah > 0) || !(av > 0))
            raiseError("Error during reading camera file!\nThe input line '%s' could not be parsed", line.c_str());

        // Axis order of each rotation order, the one applied first first.
        static const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
        const float toRadians = 0.017453292f;
        M3 R = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int k = 0; k < 3; ++k) {
            const int axis = orders[order][k];
            M3 A, next;
            // The angles are stored by axis, not by order of use. Order 1 applies y, then z, then
            // x, giving R = Rx * Rz * Ry.
            axisRotation(axis, v[3 + axis] * toRadians, A);
            multiply(A, R, next); // later rotations stand to the left
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) R[r][c] = next[r][c];
        }
        const float C[3] = {100 * v[0], 100 * v[1], 100 * v[2]};
        // [R^T | -R^T C], with the Maya camera's y and z turned round to the
        // record's downward and viewing axes.
        CamMat4 W;
        // With no rotation and v[2] = 5, C is (0, 0, 500) and W(2, 3) becomes 500: the world
        // origin lies 500 in front of the camera.
        const float flip[3] = {1, -1, -1};
        for (int r = 0; r < 3; ++r) {
            float t = 0;
            for (int c = 0; c < 3; ++c) {
                W(r, c) = flip[r] * R[c][r];
                t -= R[c][r] * C[c];
            }
            W(r, 3) = flip[r] * t;
        }
        CamMat4 K;
        // Apertures are in inches, hence 25.4. Both focal entries reduce to f / (25.4 * ah),
        // meaning square pixels.
        K(0, 0) = f / (25.4f * ah);
        K(1, 1) = ((av / ah) * f) / (25.4f * av);
        K(0, 2) = 0.5f - oh / ah;
        // Scaled to width units as well: apertures of 1.6 by 0.9 without offset give 0.5 * 0.5625
        // = 0.28125.
        K(1, 2) = (ov / av + 0.5f) * (av / ah);
        Camera& record = calibration[uint64_t(index)][0];
        record.setMatrices(K, W);
        record.setSensorSize(25.4f * ah, 25.4f * av);
    }
    return true;
}
