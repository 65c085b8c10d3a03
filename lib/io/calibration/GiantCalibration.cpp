/*
 * Reads a line-based camera file with a small state machine and turns each camera's DLT into
 * intrinsics, rotation and translation. Lines inside a CAMERA block fill one reused GiantCamera;
 * nested blocks switch the state and their closing brace returns to the camera. The camera's own
 * closing brace starts the conversion, and only a successful one is copied into the map. A
 * rejected camera is logged and reading goes on with the next.
 */
#include "io/calibration/GiantCalibration.h"

#include <Eigen/Dense>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/misc/log.h"
#include "core/stream/CNumericLocale.h"
#include "core/stream/VellimIStream.h"
#include "io/calibration/ImportSupport.h"

namespace {

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The first word of a line and whether it is the only one.
std::string firstWord(const char* line, bool* onlyWord = nullptr, const char** rest = nullptr) {
    // rest points into the caller's line, so it is valid only until the next line is read into
    // that buffer. An empty line gives an empty word.
    const char* p = skipBlanks(line);
    const char* e = p;
    while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
    std::string word(p, e);
    const char* after = e;
    while (*after && std::isspace(static_cast<unsigned char>(*after))) ++after;
    if (onlyWord) *onlyWord = *after == 0;
    if (rest) *rest = after;
    return word;
}

// Text after the number is ignored, so "12.5 x" gives 12.5. On failure value keeps what it had.
bool parseNumber(const char* text, double& value) {
    double v = 0;
    if (std::sscanf(text, "%lg", &v) != 1 || !std::isfinite(v)) return false;
    value = v;
    return true;
}

enum class State { Outside, Camera, Dlt, Distortion, ImageRegion };

// What has been read of the current camera. Slot 2 of distortion is not filled from the file and
// stays 0.
struct GiantCamera {
    std::string name;
    uint64_t number = 0;
    bool numbered = false;
    double dlt[11] = {0};
    int dltThisCamera = 0;
    double distortion[5] = {0};
    double left = 0, right = 0, top = 0, bottom = 0;
};

// The DLT split into intrinsics, rotation and translation, converted into the
// record's conventions. False when the numbers do not describe a camera.
bool finishCamera(const GiantCamera& g, Camera& record, const std::string& path) {
    const double width = g.right - g.left, height = g.bottom - g.top;
    // dlt is not cleared between cameras, so a shorter block would leave numbers of the camera
    // before in it.
    if (g.dltThisCamera != 11) {
        logWarning("giant calibration %s: camera %s has %d of 11 DLT numbers, skipped", path.c_str(), g.name.c_str(),
                   g.dltThisCamera);
        return false;
    }
    // The sum of the edges is tested as well because the lens values are divided by it further
    // down.
    if (!(width > 0 && height > 0) || g.left + g.right == 0) {
        logWarning("giant calibration %s: camera %s has no usable IMAGE_REGION, skipped", path.c_str(),
                   g.name.c_str());
        return false;
    }
    const double* L = g.dlt;
    Eigen::Matrix<double, 3, 4> P;
    P << L[0], L[1], L[2], L[3], L[4], L[5], L[6], L[7], L[8], L[9], L[10], 1;
    // The third row of M = R * Q is R(2, 2) times a unit row of Q. Dividing by that row's length
    // therefore makes R(2, 2) plus or minus 1.
    const double scale = std::sqrt(L[8] * L[8] + L[9] * L[9] + L[10] * L[10]);
    Eigen::Matrix3d M = P.leftCols<3>() / scale;
    Eigen::Vector3d p4 = P.col(3) / scale;
    // The divisions above may have produced infinities or NaN; a zero or NaN scale is caught here
    // before they are used. A singular M would also make R impossible to invert.
    if (!(scale > 0) || std::fabs(M.determinant()) < 1e-300) {
        logWarning("giant calibration %s: camera %s has a degenerate DLT, skipped", path.c_str(), g.name.c_str());
        return false;
    }

    // M = R * Q with R upper triangular, through the QR decomposition of the
    // row-reversed transpose.
    Eigen::Matrix3d J;
    J << 0, 0, 1, 0, 1, 0, 1, 0, 0;
    // With (J * M)^T = Qt * Rt and J * J = 1, M equals (J * Rt^T * J) * (J * Qt^T). Reversing the
    // rows and columns of the lower triangular Rt^T makes it upper triangular.
    Eigen::HouseholderQR<Eigen::Matrix3d> qr((J * M).transpose());
    Eigen::Matrix3d Qt = qr.householderQ();
    Eigen::Matrix3d Rt = qr.matrixQR().triangularView<Eigen::Upper>();
    Eigen::Matrix3d R = J * Rt.transpose() * J;
    Eigen::Matrix3d Q = J * Qt.transpose();
    // The decomposition leaves the signs of the diagonal open. Negating column i of R together
    // with row i of Q keeps the product and makes the focal lengths positive.
    for (int i = 0; i < 3; ++i)
        if (R(i, i) < 0) {
            R.col(i) = -R.col(i);
            Q.row(i) = -Q.row(i);
        }
    // Solves p4 = R * t, so it needs R as decomposed, before the shift and scaling below.
    Eigen::Vector3d t = R.inverse() * p4;

    // Moves the image origin by half the region and then expresses K in image widths. For a 2000
    // by 1000 region, R(0, 0) = 3000 becomes 1.5, and a centre at 0, 0 becomes 0.5, 0.25. The
    // division also hits R(2, 2), which is why it is set back to 1.
    R(0, 2) += width / 2;
    R(1, 2) += height / 2;
    R /= width;
    R(2, 2) = 1;
    // A determinant of -1 means a mirroring, not a rotation. Negating the first column mirrors the
    // world's x axis and leaves y and z alone.
    if (Q.determinant() < 0) Q.col(0) = -Q.col(0);
    t *= 25.4;
    // The DLT's image axes point left and up from the middle of the region: a
    // half turn about the view axis gives the record's right and down. The
    // translation turns with the axes so that the camera centre stays put.
    Eigen::Matrix3d Rz;
    Rz << -1, 0, 0, 0, -1, 0, 0, 0, 1;
    Eigen::Matrix3d rotation = Rz * Q;
    t = Rz * t;

    CamMat3 K, Rc;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            K(r, c) = static_cast<float>(R(r, c));
            Rc(r, c) = static_cast<float>(rotation(r, c));
        }
    // Gathers K and the translation for the range check. The rotation is left out because no entry
    // of an orthogonal matrix exceeds 1 in size.
    double check[12];
    for (int i = 0; i < 9; ++i) check[i] = R(i / 3, i % 3);
    for (int i = 0; i < 3; ++i) check[9 + i] = t(i);
    double lens[5] = {g.distortion[0], g.distortion[1], 0, g.distortion[3], g.distortion[4]};
    // This is the sum of the edges, not the width: 10 and 2010 give 2020. With a left edge of 0
    // the two agree, and a CENTER_X of 1000 in a region up to 2000 becomes 0.5.
    const double edges = g.left + g.right;
    for (int i : {0, 1, 3, 4}) lens[i] /= edges;
    if (!calibration_import::fitsRecord(check, 12) || !calibration_import::fitsRecord(lens, 5) ||
        !calibration_import::fitsRecord(&width, 1) || !calibration_import::fitsRecord(&height, 1)) {
        logWarning("giant calibration %s: camera %s has out-of-range values, skipped", path.c_str(), g.name.c_str());
        return false;
    }
    // The setters run only after the last check, so a rejected camera does not change the
    // parameters of the reused record.
    record.setParameters(K, Rc, CamVec3{float(t(0)), float(t(1)), float(t(2))});
    record.setSensorSize(static_cast<float>(0.022 * width), static_cast<float>(0.022 * height));
    std::vector<float> parameters;
    for (double v : lens) parameters.push_back(static_cast<float>(v));
    record.setDistortionParameters(parameters);
    return true;
}

} // namespace

bool readGiantCalibration(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    VellimIFileStream in(path);
    // parseNumber goes through sscanf, which follows the locale's decimal point, so this must
    // outlive the loop.
    ScopedCNumericLocale cLocale;
    char line[100];
    if (!in.gets(line, sizeof(line)) || !startsWith(line, "Bio Camera Calibration File")) return false;
    if (!in.gets(line, sizeof(line)) || !startsWith(line, "v1.00")) return false;

    // One record serves all cameras and is copied into the map at each closing brace. The
    // distortion model is the same for all and is set just once.
    Camera record("Camera");
    record.setDistortionModel("Vicon");
    GiantCamera g;
    int dltCount = 0;
    uint64_t fileCameras = 0;
    State state = State::Outside;
    while (in.gets(line, sizeof(line))) {
        const char* text = skipBlanks(line);
        bool onlyWord = false;
        const char* rest = nullptr;
        const std::string word = firstWord(text, &onlyWord, &rest);
        // The brace counts only when it stands alone on its line.
        const bool closing = word == "}" && onlyWord;
        switch (state) {
        case State::Outside:
            if (startsWith(text, "CAMERA {")) {
                g.name.clear();
                g.number = 0;
                g.numbered = false;
                g.dltThisCamera = 0;
                std::fill(std::begin(g.distortion), std::end(g.distortion), 0.0);
                // A camera without a digit in its NAME must not inherit the serial before it.
                record.serialNumber.clear();
                state = State::Camera;
            }
            break;
        case State::Camera:
            if (closing) {
                record.name = g.name;
                // Skipped cameras are counted too, so a rejected one does not shift the positions
                // of those after it. When two cameras end up with the same key, the later one
                // replaces the earlier.
                const uint64_t key = g.numbered ? g.number : fileCameras;
                ++fileCameras;
                if (finishCamera(g, record, path)) calibration[key][0] = record;
                state = State::Outside;
            } else if (startsWith(text, "NAME: ")) {
                const std::string nameWord = firstWord(text + 6);
                g.name = nameWord;
                // The serial runs from the first digit to the end of the word, while the number
                // stops at the next non-digit: "Cam12b" gives serial "12b" and number 12.
                size_t digit = nameWord.find_first_of("0123456789");
                if (digit != std::string::npos) {
                    const std::string serial = nameWord.substr(digit);
                    record.serialNumber = serial;
                    errno = 0;
                    g.number = std::strtoull(serial.c_str(), nullptr, 10);
                    g.numbered = true;
                }
            } else if (!word.empty()) {
                bool blockOnly = false;
                const std::string second = firstWord(rest, &blockOnly);
                if (second == "{" && blockOnly) {
                    if (word == "DLT") {
                        state = State::Dlt;
                        dltCount = 0;
                    } else if (word == "DISTORTION") {
                        state = State::Distortion;
                        dltCount = 0;
                    } else if (word == "IMAGE_REGION") {
                        state = State::ImageRegion;
                    }
                }
            }
            break;
        case State::Dlt: {
            // Tested before the count, so that the brace after the eleventh number ends the block
            // without a warning.
            if (closing) {
                state = State::Camera;
            } else if (dltCount >= 11) {
                logWarning("parsing giant calibration failed during DLT reading");
                state = State::Camera;
            } else {
                double v = 0;
                // Only the first number of a line is taken, and a line that does not start with
                // one is passed over without using up a slot.
                if (parseNumber(text, v)) {
                    g.dlt[dltCount++] = v;
                    g.dltThisCamera = std::min(11, g.dltThisCamera + 1);
                }
            }
            break;
        }
        case State::Distortion: {
            if (closing) {
                state = State::Camera;
                break;
            }
            double v = 0;
            // The number is parsed before the keyword is looked at; blank lines fail here too but
            // are not logged.
            if (!parseNumber(rest, v)) {
                if (!word.empty()) logWarning("parsing giant calibration failed during DISTORTION reading");
            } else if (word == "RADIAL1:") {
                g.distortion[0] = v;
            } else if (word == "RADIAL2:") {
                g.distortion[1] = v;
            } else if (word == "CENTER_X:") {
                g.distortion[3] = v;
            } else if (word == "CENTER_Y:") {
                g.distortion[4] = v;
            } else {
                logWarning("parsing giant calibration failed during DISTORTION reading");
            }
            break;
        }
        case State::ImageRegion: {
            if (closing) {
                state = State::Camera;
                break;
            }
            double v = 0;
            if (!parseNumber(rest, v) || std::fabs(v) > 1e9) {
                if (!word.empty()) logWarning("parsing giant calibration failed during IMAGE_REGION reading");
            } else if (word == "LEFT_EDGE_X:") {
                // Edges are rounded up to whole numbers: -0.5 and 1919.5 become 0 and 1920, a
                // width of 1920.
                g.left = std::ceil(v);
            } else if (word == "RIGHT_EDGE_X:") {
                g.right = std::ceil(v);
            } else if (word == "TOP_EDGE_Y:") {
                g.top = std::ceil(v);
            } else if (word == "BOTTOM_EDGE_Y:") {
                g.bottom = std::ceil(v);
            } else {
                logWarning("parsing giant calibration failed during IMAGE_REGION reading");
            }
            break;
        }
        }
    }
    // A camera whose closing brace never came is not in the map, since storing happens only there.
    return true;
}
