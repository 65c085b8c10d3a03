/*
 * Walks the Camera elements of the XML tree and, below each, its KeyFrame elements, turning every
 * usable key frame into one stored record. A single working record is reused: the camera level
 * sets serial number, name and sensor size, and the key frame level adds intrinsics, distortion
 * and pose before the record is assigned to the map. Lengths in pixels are divided by the sensor
 * width, so SENSOR_SIZE has to be valid before a key frame is read. An unusable camera or key
 * frame is skipped and the reading goes on with the next one.
 */
#include "io/calibration/ViconCalibration.h"

#include <Eigen/Geometry>
#include <cmath>
#include <cstring>

#include "core/misc/log.h"
#include "io/calibration/ImportSupport.h"

using namespace calibration_import;

namespace {

// Rotation matrix of the unit quaternion (x, y, z, w), row by row.
void quaternionMatrix(const double q[4], double r[9]) {
    // Eigen's constructor takes w first, while the array holds it last.
    Eigen::Quaterniond quat(q[3], q[0], q[1], q[2]);
    // Rescales a quaternion that was rounded in the file. The caller has to refuse a zero one
    // beforehand, as it has no direction to keep.
    quat.normalize();
    Eigen::Matrix3d m = quat.toRotationMatrix();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[row * 3 + col] = m(row, col);
}

// Succeeds only for exactly two numbers and leaves a and b untouched otherwise.
bool parsePair(const char* text, double& a, double& b) {
    std::vector<double> v;
    if (!parseReals(text, v) || v.size() != 2) return false;
    a = v[0];
    b = v[1];
    return true;
}

// "Vicon3Parameter dx dy k1 k2 k3".
bool parseRadial(const char* text, double out[5]) {
    // A key frame without the attribute arrives here as null and counts as having no distortion.
    if (!text) return false;
    const char* tag = "Vicon3Parameter";
    const size_t n = std::strlen(tag);
    while (*text == ' ' || *text == '\t') ++text;
    if (std::strncmp(text, tag, n) != 0) return false;
    std::vector<double> v;
    if (!parseReals(text + n, v) || v.size() != 5) return false;
    for (int i = 0; i < 5; ++i) out[i] = v[static_cast<size_t>(i)];
    return true;
}

} // namespace

bool readViconXcpCalibration(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    std::vector<char> data;
    if (!readWholeFile(path, "Vicon", LOG_WARNING, data)) return false;
    XmlDocument doc;
    if (!parseXml(doc, data, "Vicon", path, LOG_WARNING)) return false;
    const XmlNode* cameras = doc.first_node("Cameras");
    if (!cameras) {
        logWarning("no node 'Cameras' found in Vicon XML calibration file %s", path.c_str());
        return false;
    }

    Camera record("Camera");
    uint64_t position = 0; // among the Camera elements with a DEVICEID
    for (const XmlNode* cam = cameras->first_node("Camera"); cam; cam = cam->next_sibling("Camera")) {
        const char* sensor = attribute(cam, "SENSOR");
        // The pixel size depends on the sensor name. The 31 characters compared are the whole
        // literal, so whatever model suffix follows it still matches. A sensor 2000 pixels wide
        // becomes 6.9 wide with the first size and 11 with the second.
        const double pixelSize =
            (sensor && std::strncmp(sensor, "VideoInputDevice:Blackfly S BFS", 31) == 0) ? 0.00345 : 0.0055;
        if (sensor) record.cameraModel = sensor;

        int64_t deviceId = 0;
        // A camera without the attribute is left out before position is advanced, so it does not
        // shift the fallback keys of later cameras.
        if (!attribute(cam, "DEVICEID")) continue;
        if (!integerAttribute(cam, "DEVICEID", deviceId) || deviceId < 0 || deviceId > 0xffffffffLL) {
            logWarning("Vicon calibration file %s: camera %llu has an invalid DEVICEID '%s', skipped", path.c_str(),
                       static_cast<unsigned long long>(position), attribute(cam, "DEVICEID"));
            // A camera with an invalid id still takes up a position, unlike one without the
            // attribute.
            ++position;
            continue;
        }
        // If the third counted camera has DEVICEID 0, its key is 2, while its serial number and
        // name remain "0".
        const uint64_t id = deviceId != 0 ? static_cast<uint64_t>(deviceId) : position;
        ++position;
        record.serialNumber = std::to_string(deviceId);
        record.name = record.serialNumber;

        double skew = 0;
        if (realAttribute(cam, "SKEW", skew) && skew != 0)
            logWarning("importing Vicon calibration with skew! Ignoring sensor skew (%g)", skew);

        double w = 0, h = 0;
        if (const char* size = attribute(cam, "SENSOR_SIZE")) {
            // An unreadable size becomes 0, which the check before the key frames then refuses.
            if (!parsePair(size, w, h)) w = h = 0;
        }
        double aspect = 1;
        if (attribute(cam, "PIXEL_ASPECT_RATIO") && !realAttribute(cam, "PIXEL_ASPECT_RATIO", aspect)) aspect = 1;

        const XmlNode* keyFrames = cam->first_node("KeyFrames");
        // Left out before the size check, so a camera without key frames causes no warning about
        // its size.
        if (!keyFrames) continue;
        // Every value below is relative to the sensor width.
        if (!(w > 0 && h > 0 && w <= 1e6 && h <= 1e6) || !(aspect > 0)) {
            // The conditions are written as negated comparisons so that a NaN is refused as well.
            logWarning("Vicon calibration file %s: camera %lld has no usable SENSOR_SIZE or PIXEL_ASPECT_RATIO, "
                       "skipped",
                       path.c_str(), static_cast<long long>(deviceId));
            continue;
        }
        record.setSensorSize(static_cast<float>(w * pixelSize), static_cast<float>(h * pixelSize));

        for (const XmlNode* kf = keyFrames->first_node("KeyFrame"); kf; kf = kf->next_sibling("KeyFrame")) {
            double focal = 0, px = 0, py = 0;
            std::vector<double> orientation, positionValues;
            if (!realAttribute(kf, "FOCAL_LENGTH", focal) || !parsePair(attribute(kf, "PRINCIPAL_POINT"), px, py))
                continue;
            if (!parseReals(attribute(kf, "ORIENTATION"), orientation) || orientation.size() != 4 ||
                !parseReals(attribute(kf, "POSITION"), positionValues) || positionValues.size() != 3)
                continue;
            // The values are tested in the form in which they are stored, already divided by the
            // width. The fourth quaternion component is tested separately below.
            const double values[9] = {focal / w, px / w, py / w, orientation[0], orientation[1], orientation[2],
                                      positionValues[0], positionValues[1], positionValues[2]};
            if (!fitsRecord(values, 9) || !fitsRecord(&orientation[3], 1)) {
                logWarning("Vicon calibration file %s: camera %lld has a key frame with out-of-range values, skipped",
                           path.c_str(), static_cast<long long>(deviceId));
                continue;
            }
            const double qn = std::sqrt(orientation[0] * orientation[0] + orientation[1] * orientation[1] +
                                        orientation[2] * orientation[2] + orientation[3] * orientation[3]);
            int64_t frame = 0;
            // A missing FRAME means frame 0. The upper bound is the largest int32_t, so the cast
            // to the map's key loses nothing.
            if (attribute(kf, "FRAME") && (!integerAttribute(kf, "FRAME", frame) || frame < 0 || frame > 0x7fffffff)) {
                logWarning("Vicon calibration file %s: camera %lld has a key frame with an invalid FRAME, skipped",
                           path.c_str(), static_cast<long long>(deviceId));
                continue;
            }
            if (!(qn > 1e-9)) {
                logWarning("Vicon calibration file %s: camera %lld has a zero ORIENTATION, key frame skipped",
                           path.c_str(), static_cast<long long>(deviceId));
                continue;
            }

            // The principal point's row is divided by the width too, not by the height. For w =
            // 2000 a focal length of 1200 becomes 0.6.
            record.setFocalLength(static_cast<float>(focal / w), static_cast<float>(aspect));
            setPrincipalPoint(record, static_cast<float>(px / w), static_cast<float>(py / w));
            double imageError = 0;
            if (!realAttribute(kf, "IMAGE_ERROR", imageError)) imageError = 0;
            record.intrinsicError = static_cast<float>(imageError);

            double radial[5];
            if (parseRadial(attribute(kf, "VICON_RADIAL2"), radial)) {
                const double w2 = w * w;
                // The coefficients of the second, fourth and sixth power of the radius are
                // multiplied by the same power of the width, to suit a radius measured in widths.
                // For w = 2000, k1 = 1e-8 becomes 0.04. The order changes as well: the three
                // coefficients come first, then the centre offset.
                const double lens[5] = {radial[2] * w2, radial[3] * w2 * w2, radial[4] * w2 * w2 * w2, radial[0] / w,
                                        radial[1] / w};
                if (fitsRecord(lens, 5)) {
                    record.setDistortionModel("Vicon");
                    record.setDistortionParameters({static_cast<float>(lens[0]), static_cast<float>(lens[1]),
                                                    static_cast<float>(lens[2]), static_cast<float>(lens[3]),
                                                    static_cast<float>(lens[4])});
                } else {
                    logWarning("Vicon calibration file %s: camera %lld has out-of-range VICON_RADIAL2 values, "
                               "distortion ignored",
                               path.c_str(), static_cast<long long>(deviceId));
                }
            }

            // The quaternion turns world into camera axes; the file's world is z-up.
            double b[9];
            quaternionMatrix(orientation.data(), b);
            // The transpose of a rotation is its inverse, so this one turns camera axes into world
            // axes and can stand beside the camera's position in one matrix.
            const double bt[9] = {b[0], b[3], b[6], b[1], b[4], b[7], b[2], b[5], b[8]};
            // The quarter turn about x makes the file's z axis the new y axis: position (1, 2, 3)
            // becomes (1, 3, -2).
            CamMat4 cameraToWorld = multiply(rotationX(-M_PI / 2), makeMatrix(bt, positionValues.data()));
            record.setCameraToWorld(cameraToWorld);
            record.updateOrientation();
            // The working record is assigned to its own entry, so the next key frame may overwrite
            // it. A repeated FRAME of the same camera replaces the earlier record.
            calibration[id][static_cast<int32_t>(frame)] = record;
        }
    }
    return true;
}
