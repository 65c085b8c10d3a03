/*
 * Walks the camera nodes of an XML calibration and stores one record for each complete camera.
 * Pixel values are first brought from sub-pixels to pixels, then shifted to the video window and
 * divided by its width. The pose is taken as world-to-camera or camera-to-world depending on the
 * root node. Incomplete cameras are passed over silently, while an impossible sensor or window is
 * logged and skipped.
 */
#include "io/calibration/QualisysCalibration.h"

#include <cmath>

#include "core/misc/log.h"
#include "io/calibration/ImportSupport.h"

using namespace calibration_import;

namespace {
constexpr double PIXEL_PITCH = 0.0055;

// Stops at the first attribute that cannot be read, leaving the rest of the array unset, so
// callers must drop the values on false.
bool readAll(const XmlNode* node, const char* const* names, int count, double* values) {
    for (int i = 0; i < count; ++i)
        if (!realAttribute(node, names[i], values[i])) return false;
    return fitsRecord(values, static_cast<size_t>(count));
}
} // namespace

uint64_t qualisysCameraUid(int64_t serialNumber) {
    // The fixed high word keeps these keys apart from the small counter keys given to cameras
    // without a serial number.
    return 0x9A11515E00000000ull | static_cast<uint64_t>(serialNumber);
}

bool readQualisysCalibration(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    std::vector<char> data;
    if (!readWholeFile(path, "Qualisys", LOG_ERROR, data)) return false;
    XmlDocument doc;
    if (!parseXml(doc, data, "Qualisys", path, LOG_ERROR)) return false;
    const XmlNode* calib = doc.first_node("calibration");
    if (!calib) {
        logAtLevel(LOG_ERROR, "no node 'calibration' found in Qualisys XML calibration file %s", path.c_str());
        return false;
    }
    const XmlNode* cameras = calib->first_node("cameras");
    if (!cameras) {
        logAtLevel(LOG_ERROR, "no node 'cameras' found in Qualisys XML calibration file %s", path.c_str());
        return false;
    }
    // Only the presence of the attribute counts; its value is not looked at.
    const bool thirdParty = calib->first_attribute("third_party") != nullptr;

    static const char* const transformNames[12] = {"x",   "y",   "z",   "r11", "r12", "r13",
                                                   "r21", "r22", "r23", "r31", "r32", "r33"};
    static const char* const intrinsicNames[11] = {
        "sensorMaxU",        "sensorMaxV",        "focalLengthU",         "focalLengthV",
        "centerPointU",      "centerPointV",      "radialDistortion1",    "radialDistortion2",
        "radialDistortion3", "tangentalDistortion1", "tangentalDistortion2"};
    static const char* const fovMaxNames[2] = {"right", "bottom"};
    static const char* const fovNames[4] = {"left", "top", "right", "bottom"};

    Camera record("Camera");
    uint64_t stored = 0;
    for (const XmlNode* cam = cameras->first_node("camera"); cam; cam = cam->next_sibling("camera")) {
        // The two window arrays are filled only if their nodes exist, so each later use tests the
        // node pointer first.
        double tr[12], in[11], fovMax[2], fov[4];
        const XmlNode* transform = cam->first_node("transform");
        const XmlNode* intrinsic = cam->first_node("intrinsic");
        const XmlNode* videoMax = cam->first_node("fov_video_max");
        const XmlNode* video = cam->first_node("fov_video");
        if (!transform || !readAll(transform, transformNames, 12, tr)) continue;
        if (!intrinsic || !readAll(intrinsic, intrinsicNames, 11, in)) continue;
        // The window nodes may be absent, but one that is present must be complete.
        if (videoMax && !readAll(videoMax, fovMaxNames, 2, fovMax)) continue;
        if (video && !readAll(video, fovNames, 4, fov)) continue;

        const double U = in[0], V = in[1];
        // The limits are inclusive, hence the + 1: a right edge of 1919 means a width of 1920.
        // With sensorMaxU = 122816 the sub-pixel factor is then 122816 / 1919 = 64.
        const double W = videoMax ? fovMax[0] + 1 : U;
        const double H = videoMax ? fovMax[1] + 1 : V;
        const double left = video ? fov[0] : 0, top = video ? fov[1] : 0;
        const double windowWidth = video ? fov[2] + 1 - fov[0] : W;
        const double windowHeight = video ? fov[3] + 1 - fov[1] : H;
        // Intrinsics are in sub-pixels: sensorMaxU is the last pixel column of the
        // full extent (right of fov_video_max) in those units. Without a pixel
        // extent the intrinsics are taken as pixels of a sensorMaxU-wide image.
        const double subPixels = videoMax ? (W > 1 ? U / (W - 1) : 0) : 1;
        // Written as a negated chain so that NaN fails as well. A zero in[2] is refused because
        // the focal ratio divides by it.
        if (!(U > 0 && V > 0 && W > 0 && H > 0 && windowWidth > 0 && windowHeight > 0 && subPixels > 0) ||
            in[2] == 0) {
            logWarning("Qualisys calibration file %s: camera %s has an invalid sensor or window, skipped",
                       path.c_str(), attribute(cam, "serial") ? attribute(cam, "serial") : "");
            continue;
        }

        int64_t serialNumber = 0;
        if (!integerAttribute(cam, "serial", serialNumber)) serialNumber = 0;
        const char* serial = attribute(cam, "serial");
        const char* model = attribute(cam, "model");
        record.serialNumber = serial ? serial : "";
        record.cameraModel = model ? model : "";

        const double R[9] = {tr[3], tr[4], tr[5], tr[6], tr[7], tr[8], tr[9], tr[10], tr[11]};
        const double t[3] = {tr[0], tr[1], tr[2]};
        if (thirdParty) {
            // The quarter turn about x acts on the world side. It stands to the right here and,
            // with the opposite sign, to the left in the other branch, since that matrix maps the
            // other way.
            record.setWorldToCamera(multiply(makeMatrix(R, t), rotationX(M_PI / 2)));
        } else {
            // The file's rotation turns camera axes (y up, z backward) into the world.
            double rd[9];
            const double d[3] = {1, -1, -1};
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) rd[row * 3 + col] = R[col * 3 + row] * d[col];
            // Unlike the branch above, the matrix goes from camera to world, so t is the camera
            // position itself.
            record.setCameraToWorld(multiply(rotationX(-M_PI / 2), makeMatrix(rd, t)));
        }

        record.setSensorSize(float(windowWidth * PIXEL_PITCH), float(windowHeight * PIXEL_PITCH));
        // Both are divided by the window width: 153600 / 64 = 2400 pixels gives 2.5 for a window
        // 960 wide.
        const double fx = in[2] / subPixels / windowWidth, fy = in[3] / subPixels / windowWidth;
        record.setFocalLength(float(fx), float(fy / fx));
        // The window's corner is subtracted before scaling: column 960 in a window from 480 to
        // 1439 gives (960 - 480) / 960 = 0.5.
        setPrincipalPoint(record, float((in[4] / subPixels - left) / windowWidth),
                          float((in[5] / subPixels - top) / windowWidth));
        record.setDistortionModel("OpenCV");
        // OpenCV places the two tangential terms before the third radial one, so in[8] moves to
        // the end.
        record.setDistortionParameters({float(in[6]), float(in[7]), float(in[9]), float(in[10]), float(in[8])});
        record.updateOrientation();

        // A missing, unreadable, zero or negative serial number falls back to the count of cameras
        // stored so far.
        const uint64_t key = serialNumber > 0 ? qualisysCameraUid(serialNumber) : stored;
        calibration[key][0] = record;
        ++stored;
    }
    return true;
}
