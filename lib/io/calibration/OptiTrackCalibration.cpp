/*
 * Reads two camera file formats into the same kind of record. The binary reader holds the file in
 * memory, takes fields at fixed offsets within a record and searches for a byte marker to reach
 * the next one. The XML reader converts UTF-16 text to UTF-8, parses it and walks the camera
 * nodes. Both normalise focal length and principal point by the image width, scale positions by
 * 1000 and share the rotation conversion, the model names and the key scheme. A camera with
 * unusable values is skipped without failing the file.
 */
#include "io/calibration/OptiTrackCalibration.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <cstdint>
#include "core/misc/log.h"
#include "io/calibration/ImportSupport.h"
#include "platform/PlatformFiles.h"

using namespace calibration_import;

namespace {

constexpr uint32_t CAL_SIGNATURE = 0x46FEF3D3u;
constexpr size_t CAL_HEADER_SIZE = 14;
// Covers every field read below: the last of the nine rotation values ends at 257 + 9 * 8 = 329.
constexpr size_t CAL_RECORD_SIZE = 329;
// Turns a pixel count into a sensor length: 1280 pixels give 7.04.
constexpr double PIXEL_PITCH = 0.0055;

// Both patterns must stay 16 bytes long, because findMarker compares and steps over exactly that
// many.
const uint8_t MARKER_A[16] = {0x01, 0x00, 0x00, 0x80, 0x3F, 0x01, 0x00, 0x00,
                              0x80, 0x3F, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x01};
const uint8_t MARKER_B[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                              0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01};

// Assembled byte by byte, so neither the alignment of the pointer nor the byte order of the
// machine matters. The casts come before the shifts to keep a high top byte out of the sign bit of
// an int.
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t i32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }
double f64(const uint8_t* p) {
    uint64_t v = 0;
    // Runs from the last byte down so that p[0] ends up lowest; the bits are then copied into the
    // double unchanged.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    double d;
    std::memcpy(&d, &v, sizeof(d));
    return d;
}

// World-to-camera rotation D * R^T: the systems' cameras look along -z with y up.
CamMat4 worldToCameraFromOptiTrack(const double R[9]) {
    // Negating rows 1 and 2 turns y-up, backward-looking axes into y-down, forward-looking ones;
    // an identity R gives diag(1, -1, -1).
    const double d[3] = {1, -1, -1};
    double r[9];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[row * 3 + col] = d[row] * R[col * 3 + row];
    // The translation stays zero here, so callers set the position after they have set this
    // matrix.
    const double t[3] = {0, 0, 0};
    return makeMatrix(r, t);
}

// Looks for the marker from `from` on; answers the offset just past it.
bool findMarker(const std::vector<uint8_t>& data, size_t from, bool allowB, size_t& after) {
    // The bound keeps both comparisons inside the data. A start too close to the end simply finds
    // nothing and leaves `after` untouched.
    for (size_t i = from; i + 16 <= data.size(); ++i) {
        if (std::memcmp(&data[i], MARKER_A, 16) == 0 || (allowB && std::memcmp(&data[i], MARKER_B, 16) == 0)) {
            after = i + 16;
            return true;
        }
    }
    return false;
}

// UTF-16LE without its byte-order mark into UTF-8; unpaired surrogates become U+FFFD.
std::vector<char> utf16ToUtf8(const uint8_t* p, size_t bytes) {
    std::vector<char> out;
    out.reserve(bytes / 2 + 1);
    // Appends one code point as one to four bytes: 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F
    // 98 80.
    auto put = [&out](uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    // An odd byte at the end is dropped.
    const size_t units = bytes / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            uint32_t lo = uint32_t(p[2 * i + 2]) | uint32_t(p[2 * i + 3]) << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra increment then skips the low half. A high half without a
                // matching low one falls through, and the unit after it is handled on its own.
                put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        // A NUL inside the text would end the XML early; it has no place in a profile.
        if (u == 0) u = 0xFFFD;
        put(u);
    }
    // Terminates the text for the XML parser, so the result is one longer than its content.
    out.push_back(0);
    return out;
}

} // namespace

uint64_t optiTrackCameraUid(int64_t serialNumber) {
    // The cast keeps just the low 32 bits, so no serial number, not even a negative one, can
    // disturb the fixed high word. Serial 1234 gives 0x0B710014000004D2.
    return 0x0B71001400000000ull | static_cast<uint32_t>(serialNumber);
}

// Serves the model field of the binary records and the "Revision" attribute of the profile.
// Several codes share a name, so the code cannot be recovered from it.
std::string optiTrackModelName(int code) {
    switch (code) {
    case 5: return "TrackIR4";
    case 6: return "C120";
    case 7: return "V100";
    case 8: return "SmartNav4";
    case 9:
    case 18:
    case 35: return "TrackIR5";
    case 11: return "S250e";
    case 12:
    case 15: return "Flex 3";
    case 13: return "OptiHub";
    case 14: return "Slim 3U";
    case 16: return "TBar:Trio";
    case 17: return "TBar:Duo";
    case 21: return "Flex 13";
    case 23: return "eSync";
    case 25: return "IZ120";
    case 26:
    case 29: return "Prime 41";
    case 30: return "Prime 17W";
    case 31: return "Prime 13";
    case 32: return "Prime 13W";
    case 33: return "Slim 13E";
    case 34: return "eSync_2";
    case 36: return "GT Color";
    case 37: return "Prime Color";
    case 38: return "Base Station";
    case 39: return "T-Bar Sync";
    case 49: return "PrimeX 41";
    case 50: return "PrimeX 22";
    case 51: return "PrimeX 13";
    case 52: return "PrimeX 13W";
    case 53: return "SlimX 13";
    case 54: return "SlimX 41";
    case 55: return "PrimeX 120";
    case 56: return "SlimX 120";
    case 57: return "Active IO Base Station";
    case 58: return "Wired Cine Puck";
    case 59: return "PrimeX 41W";
    case 60: return "OEMSlimX 41";
    case 61: return "SlimX 41W";
    case 62: return "OEMPrimeX 41";
    case 63: return "PrimeX 22W";
    case 64: return "PrimeX 120W";
    case 65: return "SlimX 120W";
    case 74: return "Flex 13 DUO OVERMATCH";
    case 75: return "Wired Anchor Puck";
    default: return "OptiTrack";
    }
}

bool readOptiTrackCal(const std::string& path, CalibrationMap& calibration) {
    int error = 0;
    FILE* f = platform::openRegularStream(path, error);
    if (!f) {
        logAtLevel(LOG_ERROR, "failed to open OptiTrack calibration file %s: %s", path.c_str(),
                   platform::fileErrorText(error).c_str());
        return false;
    }
    // The records are found by searching, so the file is held whole; calibration
    // files are small, anything past 256 MiB is not one.
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        // A chunk that would pass the limit is dropped whole, and what was read before it is still
        // used.
        if (data.size() + n > (256u << 20)) {
            tooLarge = true;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    std::fclose(f);
    // The size test comes first: it guards the signature read here and the version read at offset
    // 4.
    if (data.size() < CAL_HEADER_SIZE || u32(&data[0]) != CAL_SIGNATURE) {
        logAtLevel(LOG_ERROR, "failed to read OptiTrack calibration file %s: invalid signature", path.c_str());
        return false;
    }
    if (tooLarge) logWarning("OptiTrack calibration file %s is too large; reading its first 256 MiB", path.c_str());
    const uint32_t version = u32(&data[4]);

    // One record is reused for all cameras; each field set below is set again for every camera
    // that is stored.
    Camera record("Camera");
    size_t pos = CAL_HEADER_SIZE;
    while (pos + CAL_RECORD_SIZE <= data.size()) {
        const uint8_t* r = &data[pos];
        // A record that does not start as expected ends the reading, but the cameras found so far
        // are kept and the result is still true.
        if (r[0] != 1 || r[5] != 1) break;
        const int32_t serial = i32(r + 6);
        const int32_t model = i32(r + 11);
        const uint32_t w = u32(r + 26), h = u32(r + 31);
        double values[17];
        // These doubles lie 9 bytes apart, 8 of value and one between, whereas the rotation values
        // further on are packed 8 apart.
        for (int i = 0; i < 8; ++i) values[i] = f64(r + 150 + 9 * i); // pp, focal, distortion 1..4
        values[8] = f64(r + 222);                                       // distortion 5
        for (int i = 0; i < 3; ++i) values[9 + i] = f64(r + 231 + 9 * i);
        double R[9];
        for (int i = 0; i < 9; ++i) R[i] = f64(r + 257 + 8 * i);

        // The upper limits bound the size fields, and values[2] must not be zero because the focal
        // ratio divides by it. The record is skipped, but the search for the next one goes on.
        if (w == 0 || h == 0 || w > 1000000 || h > 1000000 || !fitsRecord(values, 12) || !fitsRecord(R, 9) ||
            values[2] == 0) {
            logWarning("OptiTrack calibration file %s: camera %d has invalid values, skipped", path.c_str(), serial);
        } else {
            record.name = record.cameraModel = optiTrackModelName(model);
            record.serialNumber = std::to_string(serial);
            record.setWorldToCamera(worldToCameraFromOptiTrack(R));
            record.setPosition(CamVec3{float(values[9] * 1000), float(values[10] * 1000), float(values[11] * 1000)});
            // Both coordinates are divided by the width, not each by its own side: in a 1280x1024
            // image a centre row of 512 becomes 0.4.
            setPrincipalPoint(record, float(values[0] / w), float(values[1] / w));
            // The second argument is the ratio of vertical to horizontal focal length, not a
            // second focal length.
            record.setFocalLength(float(values[2] / w), float(values[3] / values[2]));
            record.setSensorSize(float(w * PIXEL_PITCH), float(h * PIXEL_PITCH));
            record.updateOrientation();
            record.setDistortionModel("OptiTrack");
            record.setDistortionParameters(
                {float(values[4]), float(values[5]), float(values[6]), float(values[7]), float(values[8])});
            // A serial number that occurs twice keeps the later record.
            calibration[optiTrackCameraUid(serial)][0] = record;
        }

        size_t after = 0;
        // The part after the fixed fields varies in length, so the marker is searched for. Only
        // model 37 may also end at the second pattern.
        if (!findMarker(data, pos + CAL_RECORD_SIZE, model == 37, after)) break;
        // Bytes between the marker and the next record: version 24 with model 37 skips 11 + 15 =
        // 26.
        size_t skip = (version < 24 ? 8 : 11) + (model == 37 ? 15 : 0);
        if (after + skip > data.size()) break;
        pos = after + skip;
    }
    return true;
}

bool readOptiTrackMcal(const std::string& path, CalibrationMap& calibration) {
    calibration.clear();
    std::vector<char> raw;
    if (!readWholeFile(path, "OptiTrack", LOG_ERROR, raw)) return false;
    // Without it, the size tests and the conversion below would count one byte that is not in the
    // file.
    raw.pop_back(); // the terminating NUL of the whole-file read
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    // The file must open with the little-endian UTF-16 byte-order mark, which is then left out of
    // the conversion.
    if (raw.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
        logAtLevel(LOG_ERROR, "failed to read OptiTrack calibration file %s: not an mcal file", path.c_str());
        return false;
    }
    std::vector<char> text = utf16ToUtf8(bytes + 2, raw.size() - 2);
    XmlDocument doc;
    if (!parseXml(doc, text, "OptiTrack", path, LOG_ERROR)) return false;
    const XmlNode* profile = doc.first_node("calibrationProfile");
    const XmlNode* calib = profile ? profile->first_node("Calibration") : nullptr;
    const XmlNode* cameras = calib ? calib->first_node("Cameras") : nullptr;
    if (!cameras) {
        logAtLevel(LOG_ERROR, "no node 'calibrationProfile/Calibration/Cameras' found in OptiTrack calibration file %s",
                   path.c_str());
        return false;
    }

    Camera record("Camera");
    uint64_t stored = 0;
    for (const XmlNode* cam = cameras->first_node("Camera"); cam; cam = cam->next_sibling("Camera")) {
        const XmlNode* attributes = cam->first_node("Attributes");
        const XmlNode* intrinsic = cam->first_node("Intrinsic");
        const XmlNode* extrinsic = cam->first_node("Extrinsic");
        int64_t w = 0, h = 0;
        double lens[4];
        // Cameras without a usable image size or lens are passed over silently; the warning
        // further down is for values that are present but unusable. The size check also protects
        // the divisions by w.
        if (!attributes || !integerAttribute(attributes, "ImagerPixelWidth", w) ||
            !integerAttribute(attributes, "ImagerPixelHeight", h) || w <= 0 || h <= 0 || w > 1000000 || h > 1000000)
            continue;
        if (!intrinsic || !realAttribute(intrinsic, "LensCenterX", lens[0]) ||
            !realAttribute(intrinsic, "LensCenterY", lens[1]) ||
            !realAttribute(intrinsic, "HorizontalFocalLength", lens[2]) ||
            !realAttribute(intrinsic, "VerticalFocalLength", lens[3]))
            continue;
        if (!extrinsic) continue;
        // Distortion, rotation and position attributes are optional and count as zero when absent,
        // but one that is present and unreadable rejects the camera.
        double distortion[5] = {0, 0, 0, 0, 0};
        const char* distortionNames[5] = {"k1", "k2", "k3", "TangentialX", "TangentialY"};
        bool valid = fitsRecord(lens, 4);
        for (int i = 0; i < 5; ++i)
            if (attribute(intrinsic, distortionNames[i]) && !realAttribute(intrinsic, distortionNames[i], distortion[i]))
                valid = false;
        double R[9] = {0};
        for (int i = 0; i < 9; ++i) {
            const std::string name = "OrientMatrix" + std::to_string(i);
            if (attribute(extrinsic, name.c_str()) && !realAttribute(extrinsic, name.c_str(), R[i])) valid = false;
        }
        double centre[3] = {0, 0, 0};
        const char* axes[3] = {"X", "Y", "Z"};
        for (int i = 0; i < 3; ++i)
            if (attribute(extrinsic, axes[i]) && !realAttribute(extrinsic, axes[i], centre[i])) valid = false;
        if (!valid || !fitsRecord(distortion, 5) || !fitsRecord(R, 9) || !fitsRecord(centre, 3)) {
            logWarning("OptiTrack calibration file %s: camera %s has invalid values, skipped", path.c_str(),
                       attribute(cam, "Serial") ? attribute(cam, "Serial") : "");
            continue;
        }

        // "Serial": a letter followed by the serial number.
        int64_t serialNumber = 0;
        const char* serial = attribute(cam, "Serial");
        std::string serialText = serial ? serial : "";
        // Reading serial[1] is in bounds: serial[0] is a letter, so at worst the next character is
        // the terminator. "M12345" gives the number 12345 and the text "12345"; without the
        // leading letter the text is kept whole and the number stays 0.
        if (serial && std::isalpha(static_cast<unsigned char>(serial[0])) &&
            std::isdigit(static_cast<unsigned char>(serial[1]))) {
            // strtoll sets errno only on failure, so an old value has to be cleared first.
            errno = 0;
            char* end = nullptr;
            long long v = std::strtoll(serial + 1, &end, 10);
            if (errno != ERANGE) {
                serialNumber = v;
                serialText = serial + 1;
            }
        }
        record.serialNumber = serialText;

        record.setSensorSize(float(w * PIXEL_PITCH), float(h * PIXEL_PITCH));
        int64_t revision = 0;
        // The range is tested before the 64-bit value is narrowed to int.
        if (integerAttribute(attributes, "Revision", revision) && revision >= INT32_MIN && revision <= INT32_MAX)
            record.name = record.cameraModel = optiTrackModelName(static_cast<int>(revision));
        record.setDistortionModel("OptiTrack");
        std::vector<float> parameters;
        for (double v : distortion) parameters.push_back(float(v));
        record.setDistortionParameters(parameters);
        CamMat3 K;
        // All four entries are in units of the image width: a focal length of 1600 pixels at width
        // 1280 gives 1.25.
        K(0, 0) = float(lens[2] / w);
        K(1, 1) = float(lens[3] / w);
        K(0, 2) = float(lens[0] / w);
        K(1, 2) = float(lens[1] / w);
        record.setIntrinsics(K);
        record.setWorldToCamera(worldToCameraFromOptiTrack(R));
        record.setPosition(CamVec3{float(centre[0] * 1000), float(centre[1] * 1000), float(centre[2] * 1000)});

        // The count includes cameras stored under a serial key, so a third stored camera without a
        // number gets key 2.
        const uint64_t key = serialNumber != 0 ? optiTrackCameraUid(serialNumber) : stored;
        calibration[key][0] = record;
        ++stored;
    }
    return true;
}
