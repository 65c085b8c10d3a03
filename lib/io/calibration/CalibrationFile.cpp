/*
 * Turns calibration text into Camera records plus colour tables, and writes such records back as
 * text. Both public read functions set the C number locale and enter readCalibrationText, which
 * looks at the first line to choose the keyword format, an XML file that is left unread, or the
 * older numeric format. In the keyword format it handles the camera-level lines itself and passes
 * each frame block to readCameraRecord, which seeks back to the line that ends the block so the
 * outer loop sees it. Writing runs the other way: the path and list overloads end in the map-based
 * writeCalibration, which emits camera-level lines first and then calls writeCameraRecord per
 * record. Inside, K is kept in units of the image width, while the file holds sensor, focal length
 * and offset in millimetres.
 */
#include "io/calibration/CalibrationFile.h"
#include "core/stream/CNumericLocale.h"

#include <sys/types.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/camera/CameraBase.h"
#include "core/devices/ForcePlate.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

namespace {

// A colour table line with 256 values of up to three digits takes about 1 KB, so it fits well
// within this. A longer line would arrive as several pieces, each parsed as a line of its own.
constexpr int LINE_LIMIT = 10000;
// Reference data stands as base64 on a single line, which needs far more room than the other
// lines.
constexpr int REFERENCE_LINE_LIMIT = 1000000;
const char* const DELIMITERS = " \t\r\n";

// One line of at most limit-1 bytes; false at the end of the input.
bool readLine(VellimIStream& stream, std::vector<char>& buffer, std::string& line) {
    if (!stream.gets(buffer.data(), static_cast<int>(buffer.size()))) {
        line.clear();
        return false;
    }
    // The assignment stops at the first zero byte, so anything after one within a line is dropped.
    line.assign(buffer.data());
    return true;
}

// Callers treat an empty result as a blank line, and test the size before they index the words.
std::vector<std::string> tokens(const std::string& line) { return tokenizeLine(line, DELIMITERS, true); }

// The line without its line end, for messages.
std::string quoted(const std::string& line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return line.substr(0, n);
}

// Puts the words from position first back together with single spaces, so a tab inside a camera
// name comes back as a space. The result is empty when there are no words from first on, as for a
// camera line without a name.
std::string joined(const std::vector<std::string>& t, size_t first) {
    std::string out;
    for (size_t i = first; i < t.size(); ++i) {
        if (i > first) out += ' ';
        out += t[i];
    }
    return out;
}

// An entry index from a "camera" line or an older-format index line, bounded
// before any list is sized by it.
int entryIndex(const std::string& token) {
    const int index = parseInt(token);
    // The check has to come before the index is used, because callers resize the colour lists to
    // index + 1. 1023 passes, 1024 and -1 raise.
    if (index < 0 || index >= MAX_CALIBRATION_ENTRIES)
        raiseError("Error during reading camera file!\nInvalid camera index '%s' (expected 0 to %d)", token.c_str(),
                   MAX_CALIBRATION_ENTRIES - 1);
    return index;
}

struct V3 {
    float x = 0, y = 0, z = 0;
};

// Scales to unit length. A zero vector comes back as zero instead of dividing by zero and filling
// the pose with NaN.
V3 normalise(V3 v) {
    const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0 ? V3{v.x / n, v.y / n, v.z / n} : V3{0, 0, 0};
}

V3 cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Takes the words after the keyword, so the caller must have checked that there are at least four.
V3 readVector(const std::vector<std::string>& t) { return {parseFloat(t[1]), parseFloat(t[2]), parseFloat(t[3])}; }

// Rigid inverse of a camera-to-world matrix (rotation columns and centre).
void poseFromCameraToWorld(const V3& right, const V3& down, const V3& view, const V3& origin, CamMat3& R, CamVec3& t) {
    // The axes are the columns of the camera-to-world rotation. Writing them as rows of R
    // transposes it, which is the inverse as long as the axes are perpendicular and of unit
    // length.
    const V3 cols[3] = {right, down, view};
    for (int r = 0; r < 3; ++r) {
        R(r, 0) = cols[r].x;
        R(r, 1) = cols[r].y;
        R(r, 2) = cols[r].z;
    }
    // The translation is -R * origin. With R the identity and the origin at (1, 2, 3), t becomes
    // (-1, -2, -3).
    t.x = -(R(0, 0) * origin.x + R(0, 1) * origin.y + R(0, 2) * origin.z);
    t.y = -(R(1, 0) * origin.x + R(1, 1) * origin.y + R(1, 2) * origin.z);
    t.z = -(R(2, 0) * origin.x + R(2, 1) * origin.y + R(2, 2) * origin.z);
}

void writeColorTable(VellimOStream& out, const char* label, const uint8_t* table) {
    out.printf("\t\t%s", label);
    // The first value has no leading blank because the label already ends in one. The line then
    // holds the name and 256 values, the 257 words readColorTables insists on.
    for (int i = 0; i < 256; ++i) out.printf(i == 0 ? "%d" : " %d", int(table[i]));
    out.printf("\n");
}

void writeColorTables(VellimOStream& out, const uint8_t* red, const uint8_t* green, const uint8_t* blue) {
    out.printf("\tcolorCorrection\n");
    writeColorTable(out, "red   ", red);
    writeColorTable(out, "green ", green);
    writeColorTable(out, "blue  ", blue);
}

// Reads the three table lines after "colorCorrection" into tables.
void readColorTables(VellimIStream& stream, std::vector<char>& buffer, uint8_t* tables) {
    static const char* const names[3] = {"red", "green", "blue"};
    std::string line;
    for (int c = 0; c < 3; ++c) {
        // The return value can be ignored: at the end of the input the line is empty, so the word
        // count below fails and raises.
        readLine(stream, buffer, line);
        const std::vector<std::string> t = tokens(line);
        if (t.size() != 257 || t[0] != names[c])
            raiseError("Expected %s channel color correction values\nThe input line '%s' could not be parsed", names[c],
                       quoted(line).c_str());
        // The channels lie one after another, so the blue value for input 5 goes to 2 * 256 + 5 =
        // 517.
        for (int i = 0; i < 256; ++i) tables[c * 256 + i] = static_cast<uint8_t>(parseUnsigned(t[size_t(i) + 1]));
    }
}

void checkRecordNumber(int n, size_t recordCount) {
    if (n < 0) raiseError("Error during reading camera file!\nInvalid frame number %d", n);
    // A number may replace an existing record or add the next one, which keeps the records
    // numbered from 0 without gaps. With records 0 and 1 present, 2 is accepted and 3 fails.
    if (static_cast<size_t>(n) > recordCount)
        vellimCheckFailed("currentFrame <= videoframe_t(currentFrame.getCamera(), cams[currentFrame.getCamera()].size())",
                          "lib/io/readcamera", __LINE__);
}

void raiseIfIncomplete(int entry, int record, bool intrinsicsRead, bool sensorRead) {
    std::string message;
    if (checkCameraDefinition(entry, record, intrinsicsRead, sensorRead, message)) raiseError("%s", message.c_str());
}

// The older keyword-less format: per camera its index, K, "0.0 0.0", [R | t] and an empty line.
void readOlderFormat(VellimIStream& stream, CalibrationMap* records, std::map<uint64_t, Camera>* single,
                     std::vector<ColorCorrectionTables>& colorTables) {
    // The caller has already consumed the first line to recognise the format, and here that line
    // is the first camera's index.
    stream.rewind();
    if (records) records->clear();
    if (single) single->clear();
    std::vector<char> buffer(LINE_LIMIT);
    std::string line;
    while (!stream.eof()) {
        if (!readLine(stream, buffer, line)) break;
        const std::vector<std::string> t = tokens(line);
        if (t.empty()) continue;
        char* end = nullptr;
        // strtol is used just to see whether the word starts with a number; entryIndex does the
        // actual conversion and the range check.
        std::strtol(t[0].c_str(), &end, 10);
        if (end == t[0].c_str()) break; // not an index line: the list ends
        const int index = entryIndex(t[0]);
        float k[9];
        // The nine values may be spread over lines in any way, since %f skips line breaks. The
        // scan stops right after the last number, so the rest of that row must be read away before
        // the next line is looked at.
        if (!stream.scanf(9, "%f %f %f %f %f %f %f %f %f", &k[0], &k[1], &k[2], &k[3], &k[4], &k[5], &k[6], &k[7],
                          &k[8]))
            raiseError("Error during reading intrinsics of camera %d!", index);
        readLine(stream, buffer, line); // the rest of the last row
        readLine(stream, buffer, line);
        {
            const std::vector<std::string> z = tokens(line);
            float a = 0, b = 0;
            // Both words must parse as numbers, but their values are not compared with zero.
            bool ok = z.size() == 2 && std::sscanf(line.c_str(), "%f %f", &a, &b) == 2;
            if (!ok) raiseError("reading old camera format: 0.0 0.0 expected!");
        }
        float e[12];
        if (!stream.scanf(12, "%f %f %f %f %f %f %f %f %f %f %f %f", &e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &e[6],
                          &e[7], &e[8], &e[9], &e[10], &e[11]))
            raiseError("Error during reading extrinsics of camera %d!", index);
        readLine(stream, buffer, line); // the rest of the last row
        // With records the separating line is checked here, and the end of the file also counts as
        // a separator. Without records a blank line is simply skipped at the top of the loop.
        if (records) {
            std::string next;
            if (readLine(stream, buffer, next) && !tokens(next).empty())
                raiseError("reading old camera format: empty line expected!");
        }
        CamMat3 K, R;
        CamVec3 tr;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // Both arrays are row by row: k has three values per row, e has four with the
                // translation last. So k[5] is K(1, 2) and e[7] is the y translation.
                K(r, c) = k[r * 3 + c];
                R(r, c) = e[r * 4 + c];
            }
        tr = {e[3], e[7], e[11]};
        // In width units the principal point lies near 0.5, so a value above 1 can be told apart
        // as pixels. A centre of 648 becomes 648 / 1296 = 0.5.
        if (K(0, 2) > 1) {
            // Pixel values of a 1296-pixel-wide image.
            K(0, 0) /= 1296;
            // The vertical values are divided by the width too, not by the height, because K uses
            // the image width as its unit on both axes. A vertical centre of 486 becomes 0.375.
            K(1, 1) /= 1296;
            K(0, 2) /= 1296;
            K(1, 2) /= 1296;
        }
        Camera camera("Camera");
        camera.setParameters(K, R, tr);
        if (records) (*records)[uint64_t(index)][0] = camera;
        if (single) {
            (*single)[uint64_t(index)] = camera;
            // Gives every index up to this one a table, identity where the list had none, since
            // this format carries no colour data. Tables already in the list stay as they are.
            if (colorTables.size() < size_t(index) + 1) colorTables.resize(size_t(index) + 1, identityColorCorrection());
        }
    }
}

// Shared parser behind both read functions. Exactly one of records and single is set, and that
// choice decides whether every frame is kept under its number or the frames of a camera are merged
// into one Camera.
void readCalibrationText(VellimIStream& stream, CalibrationMap* records, std::map<uint64_t, Camera>* single,
                         std::vector<ColorCorrectionTables>& colorTables, bool& floorNotSet, bool& unscaled,
                         int* skippedLines) {
    std::vector<char> buffer(LINE_LIMIT);
    std::string line;
    readLine(stream, buffer, line);
    std::vector<std::string> t = tokens(line);
    if (t.size() >= 4 && t[0] == "ov" && t[1] == "camera" && t[2] == "calibration") {
        if (records) records->clear();
        if (single) single->clear();
        // An unknown version is no reason to stop: the text is parsed by the same rules, with a
        // warning when records are collected.
        if (records && t[3] != "v0.2" && t[3] != "v0.3") {
            logWarning("unrecognized version of calibration file, expected v0.2 or v0.3, got %s", t[3].c_str());
            logWarning("trying to continue as v0.3...");
        }
    } else if (t.size() >= 3 && t[0] == "<?xml" && t[1] == "version=\"1.0\"" &&
               t[2].rfind("encoding=\"UTF-8\"", 0) == 0) {
        // The outputs are left as the caller passed them, as neither map has been cleared on this
        // path.
        if (single) logWarning("cannot read calibration from project files yet!");
        return;
    } else {
        // Any other first line lands here, including that of an empty file, which leaves the given
        // map cleared and without entries.
        readOlderFormat(stream, records, single, colorTables);
        return;
    }

    // -1 means that no camera line has been seen. A frame line in that state is reported as
    // unparsable, while a colorCorrection line raises.
    int current = -1;
    std::string name, serial, model;
    // With records, the tables are gathered here and copied to colorTables at the very end. An
    // exception on the way, or a file without any colorCorrection section, leaves the caller's
    // tables untouched.
    std::vector<ColorCorrectionTables> work;
    bool colorsRead = false;
    while (readLine(stream, buffer, line)) {
        t = tokens(line);
        if (t.empty()) continue;
        const std::string& key = t[0];
        if (key == "camera" && t.size() >= 2) {
            const int index = entryIndex(t[1]);
            name = joined(t, 2);
            std::vector<ColorCorrectionTables>& list = records ? work : colorTables;
            if (records || list.size() < size_t(index) + 1) list.resize(size_t(index) + 1, identityColorCorrection());
            if (records) {
                (*records)[uint64_t(index)][0] = Camera(name);
            } else {
                // A repeated camera line keeps the values read so far and changes just the name,
                // so that a later block can overwrite them field by field.
                auto it = single->find(uint64_t(index));
                if (it == single->end())
                    single->emplace(uint64_t(index), Camera(name));
                else
                    it->second.name = name;
            }
            // Cleared so that a camera without these lines does not inherit them from the one
            // before.
            serial.clear();
            model.clear();
            current = index;
        } else if (key == "frame" && t.size() == 2 && current >= 0) {
            const int n = parseInt(t[1]);
            bool extrinsicsRead = false, intrinsicsRead = false, sensorRead = false;
            if (records) {
                auto& cams = (*records)[uint64_t(current)];
                // The camera line has already created record 0, so the count is at least 1 here.
                // Frame 0 replaces that placeholder and frame 1 extends the list.
                checkRecordNumber(n, cams.size());
                // Each record starts from a default Camera and takes nothing from the previous
                // frame. The branch without records passes the existing Camera instead, so values
                // missing from this block survive from an earlier one.
                Camera camera("Camera");
                readCameraRecord(stream, camera, extrinsicsRead, intrinsicsRead, sensorRead);
                // These come from camera-level lines seen before this frame. Inside a frame block
                // readCameraRecord passes over such lines, so they have to stand ahead of the
                // first frame, as the writer places them.
                camera.name = name;
                camera.serialNumber = serial;
                camera.cameraModel = model;
                cams[n] = camera;
            } else {
                readCameraRecord(stream, (*single)[uint64_t(current)], extrinsicsRead, intrinsicsRead, sensorRead);
            }
            // The record is stored before this check, so an incomplete one is still in the output
            // when the exception leaves.
            raiseIfIncomplete(current, n, intrinsicsRead, sensorRead);
        } else if (key == "colorCorrection" && t.size() == 1) {
            if (current < 0)
                raiseError("Error during reading camera file!\ncolorCorrection section before the first camera line");
            std::vector<ColorCorrectionTables>& list = records ? work : colorTables;
            // The index is within the list, because the camera line that set current also sized
            // the list to at least current + 1.
            readColorTables(stream, buffer, list[size_t(current)].data());
            colorsRead = true;
        } else if (records && key == "serialNumber" && t.size() >= 2) {
            serial = joined(t, 1);
        } else if (records && key == "cameraModel" && t.size() >= 2) {
            model = joined(t, 1);
        } else if (key == "reference" && t.size() == 3 && t[1] == "data") {
            skipReferenceData(stream);
        } else if (key == "warning") {
            // The flags are set but not cleared anywhere in the parser, so the caller must
            // initialise both.
            if (t.size() >= 4 && t[1] == "Floor" && t[2] == "not" && t[3] == "set") floorNotSet = true;
            if (t.size() >= 2 && t[1] == "Unscaled") unscaled = true;
        } else {
            logWarning("Error during reading camera file!\nThe input line '%s' could not be parsed", quoted(line).c_str());
            // The line is dropped and reading goes on; a caller that needs to know has to pass the
            // counter.
            if (skippedLines) ++*skippedLines;
        }
    }
    if (records && colorsRead) colorTables = work;
}

} // namespace

ColorCorrectionTables identityColorCorrection() {
    ColorCorrectionTables t;
    // Each channel maps a value to itself, so entry 256 + 7 of the array, green 7, holds 7.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) t[size_t(c * 256 + i)] = static_cast<uint8_t>(i);
    return t;
}

bool checkCameraDefinition(int entry, int record, bool hasIntrinsics, bool hasSensorSize, std::string& message) {
    // A complete definition returns false and leaves message untouched; true means that something
    // is missing.
    if (hasIntrinsics && hasSensorSize) return false;
    std::string missing;
    if (!hasIntrinsics) missing += "Intrinsic matrix\n";
    if (!hasSensorSize) missing += "Sensor size\n";
    message = formatString("The definition of camera %d at frame %d is missing required parameters:\n%s", entry,
                           record, missing.c_str());
    return true;
}

void readCameraRecord(VellimIStream& stream, Camera& camera, bool& extrinsicsRead, bool& intrinsicsRead,
                      bool& sensorRead) {
    CamMat3 K, R;
    CamVec3 t;
    // Starts from what the camera already holds. setParameters takes K, R and t together, so a
    // block that gives just one of them must pass the others back unchanged.
    camera.getParameters(K, R, t);
    // fN is the focal length in image widths. A ratio of -1 stands for an aspect not known yet.
    float fN = 0, pixelAspect = 1, ratio = -1, sensorWidth = 0;
    bool focalKnown = false, offsetSet = false, offsetPending = false, orientationRead = false, poseSeen = false;
    float offsetX = 0, offsetY = 0;
    bool haveOrigin = false, haveDown = false, haveRight = false;
    V3 origin, down, right;
    extrinsicsRead = intrinsicsRead = sensorRead = false;

    std::vector<char> buffer(LINE_LIMIT);
    std::string line;
    for (;;) {
        // Remembered before every line so that the line which starts the next block can be given
        // back.
        const int64_t position = stream.tell();
        if (!readLine(stream, buffer, line)) break;
        const std::vector<std::string> w = tokens(line);
        if (w.empty()) continue;
        const std::string& key = w[0];
        const size_t n = w.size();
        if ((key == "sensorSize" || key == "sensorsize") && n == 3) {
            float sw = parseFloat(w[1]), sh = parseFloat(w[2]);
            // A 1 x 1 sensor is handled as one of unknown shape: the height becomes -1, which
            // makes ratio 1 / -1 = -1, the same marker as for an aspect that was not given.
            if (sw == 1 && sh == 1) sh = -1;
            camera.setSensorSize(sw, sh);
            sensorRead = true;
            sensorWidth = sw;
            ratio = sw / sh;
        } else if ((key == "focalLength" || key == "focallength") && n == 2) {
            if (!sensorRead) raiseError("sensorSize must be set before setting focalLength");
            // Needs the width from sensorSize, hence the order enforced above. 8 mm on a sensor
            // 6.4 mm wide gives 1.25.
            fN = parseFloat(w[1]) / sensorWidth;
            K(0, 0) = fN;
            K(1, 1) = pixelAspect * fN;
            focalKnown = true;
            // The camera gets its intrinsics once focal length and centre offset are both known.
            // The two lines may come in either order, so each branch checks for the other.
            if (offsetSet) {
                camera.setParameters(K, R, t);
                intrinsicsRead = true;
            }
        } else if (key == "aspect" && n == 2) {
            // Affects just the centerOffset lines that follow, since that is where ratio is used.
            ratio = parseFloat(w[1]);
        } else if (key == "pixelAspect" && n == 2) {
            pixelAspect = parseFloat(w[1]);
            // A pixelAspect that comes after focalLength has to rebuild K. One that comes before
            // is picked up when the focal length is read.
            if (focalKnown) {
                K(0, 0) = fN;
                K(1, 1) = pixelAspect * fN;
                if (offsetSet) {
                    camera.setParameters(K, R, t);
                    intrinsicsRead = true;
                }
            }
        } else if (key == "centerOffset" && n == 3) {
            if (!sensorRead) raiseError("sensorSize must be set before setting centerOffset");
            const float dx = parseFloat(w[1]), dy = parseFloat(w[2]);
            offsetX = dx / sensorWidth;
            offsetY = dy / sensorWidth;
            // With the shape still unknown the image is taken as square.
            if (ratio == -1) ratio = 1;
            // The image centre in width units is 0.5 across and 0.5 / ratio down. For a 6.4 x 4.8
            // sensor and an offset of 0.32, 0 this gives 0.5 + 0.05 = 0.55 and 0.5 / 1.3333 =
            // 0.375.
            K(0, 2) = 0.5f + offsetX;
            K(1, 2) = 0.5f / ratio + offsetY;
            if (focalKnown) {
                camera.setParameters(K, R, t);
                intrinsicsRead = true;
            }
            // The pending flag stays set until an intrinsics matrix has taken up the offset or the
            // block ends, because such a matrix replaces the centre just computed.
            offsetSet = offsetPending = true;
        } else if ((key == "origin" || key == "up" || key == "right") && n == 4) {
            const V3 v = readVector(w);
            if (key == "origin") {
                origin = v;
                haveOrigin = true;
            } else if (key == "up") {
                const V3 u = normalise(v);
                // The file stores the up direction, while the camera's second axis points down.
                down = {-u.x, -u.y, -u.z};
                haveDown = true;
            } else {
                right = normalise(v);
                haveRight = true;
            }
            poseSeen = true;
            // The three lines may come in any order, and the pose is built as soon as the last one
            // is in. A later repeat of one of them builds it again.
            if (haveOrigin && haveDown && haveRight) {
                // The view axis is not in the file but follows from the other two: right (1, 0, 0)
                // and down (0, 1, 0) give (0, 0, 1).
                poseFromCameraToWorld(right, down, normalise(cross(right, down)), origin, R, t);
                camera.setParameters(K, R, t);
                extrinsicsRead = true;
            }
        } else if (key == "extrinsics" && n == 1) {
            // Origin, up and right take precedence over a matrix that follows them. Its number
            // rows are then read as ordinary lines and match no keyword.
            if (poseSeen) continue;
            float e[12];
            // The white space at the end of the format also consumes the line end after the last
            // number, so the next readLine starts on fresh text.
            if (!stream.scanf(12, "%f %f %f %f\n %f %f %f %f\n %f %f %f %f\n", &e[0], &e[1], &e[2], &e[3], &e[4], &e[5],
                              &e[6], &e[7], &e[8], &e[9], &e[10], &e[11]))
                raiseError("Error during reading extrinsics of camera!");
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) R(r, c) = e[r * 4 + c];
            t = {e[3], e[7], e[11]};
            camera.setParameters(K, R, t);
            extrinsicsRead = true;
        } else if (key == "intrinsics" && n == 1) {
            float k[9];
            if (!stream.scanf(9, "%f %f %f\n %f %f %f\n %f %f %f\n", &k[0], &k[1], &k[2], &k[3], &k[4], &k[5], &k[6],
                              &k[7], &k[8]))
                raiseError("Error during reading intrinsics of camera!");
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) K(r, c) = k[r * 3 + c];
            camera.setParameters(K, R, t);
            if (offsetPending) {
                camera.setCenterOffset(offsetX, offsetY);
                CamMat3 R2;
                CamVec3 t2;
                // K is fetched again so that later setParameters calls in this block carry the
                // shifted centre. R2 and t2 just receive the pose that comes along with it.
                camera.getParameters(K, R2, t2);
                offsetPending = false;
            }
            intrinsicsRead = true;
        } else if (key == "distortionModel") {
            if (n == 2)
                camera.setDistortionModel(w[1]);
            else
                logWarning("expected distortionModel <name>, got %s", quoted(line).c_str());
        } else if (key == "distortion") {
            std::vector<float> values;
            values.reserve(n - 1);
            for (size_t i = 1; i < n; ++i) {
                // atof turns text that is no number into 0, whereas "nan" and "inf" are accepted
                // as such and caught by the check below.
                const float v = static_cast<float>(std::atof(w[i].c_str()));
                // A non-finite parameter would poison every projection through the lens.
                if (!std::isfinite(v))
                    raiseError("Error during reading camera file!\nInvalid distortion parameter '%s'", w[i].c_str());
                values.push_back(v);
            }
            camera.setDistortionParameters(values);
        } else if (key == "orientation" && n == 2) {
            int code = parseInt(w[1]);
            if (code > 8 || code < 1) {
                logWarning("invalid orientation: expected number 1 <= X <= 8");
                code = 1;
            }
            camera.setOrientation(code);
            orientationRead = true;
        } else if (key == "corners" && n >= 3 && n % 2 == 1) {
            // The odd word count means the keyword plus whole x y pairs. A new line replaces the
            // earlier corners instead of adding to them; a line with an incomplete pair is passed
            // over.
            camera.corners.clear();
            for (size_t i = 1; i + 1 < n; i += 2) camera.corners.emplace_back(parseFloat(w[i]), parseFloat(w[i + 1]));
        } else if (key == "intrinsicError" && n == 2) {
            camera.intrinsicError = parseFloat(w[1]);
        } else if (key == "time" && n == 2) {
            camera.time = parseInt64(w[1]);
        } else if ((key == "frame" && n == 2) || (key == "camera" && n >= 2)) {
            // readCalibrationText must see this line itself to start the next record or camera.
            // Other unknown lines are passed over here without a warning or a count.
            stream.seek(position);
            break;
        }
    }
    // An orientation given in the file wins; otherwise it is derived from the pose. A block
    // without a pose marks the camera as having none, even though the setParameters calls for the
    // intrinsics passed R and t along.
    if (!orientationRead) {
        if (extrinsicsRead)
            camera.updateOrientation();
        else
            camera.hasExtrinsics = false;
    } else if (!extrinsicsRead) {
        camera.hasExtrinsics = false;
    }
    // Covers an offset that no intrinsics matrix took up, including one that came without a focal
    // length. In that last case intrinsicsRead stays false, so the caller reports the record as
    // incomplete.
    if (offsetPending) camera.setCenterOffset(offsetX, offsetY);
}

// Moves the stream past the reference data and checks its size, but hands nothing to the caller.
void skipReferenceData(VellimIStream& stream) {
    const int64_t position = stream.tell();
    std::vector<char> buffer(REFERENCE_LINE_LIMIT);
    std::string line;
    readLine(stream, buffer, line);
    const std::vector<std::string> t = tokens(line);
    if (t.size() != 8 || t[0] != "scale" || t[2] != "width" || t[4] != "height" || t[6] != "patches") {
        // Without the expected heading the line belongs to something else, so it is given back for
        // the caller to parse.
        stream.seek(position);
        return;
    }
    const int width = parseInt(t[3]);
    const int64_t patches = parseInt64(t[7]);
    readLine(stream, buffer, line);
    const std::vector<std::string> data = tokens(line);
    bool knownWidth = width == 0;
    // Accepts 0 or a width reached by halving 10000 with integer division: 5000, 2500, 1250, 625,
    // 312 and so on down to 1. For another width the two lines are already consumed and the
    // function ends quietly.
    for (int w = 10000; w >= 1 && !knownWidth; w /= 2) knownWidth = width == w;
    if (data.size() != 1 || !knownWidth) return;
    const std::vector<uint8_t> decoded = base64Decode(data[0]);
    // The division comes first so that patches * 224 cannot overflow. Ten patches must decode to
    // exactly 2240 bytes.
    const bool sizeMatches = patches >= 0 && uint64_t(patches) <= UINT64_MAX / 224 &&
                             uint64_t(decoded.size()) == uint64_t(patches) * 224;
    if (!sizeMatches) logWarning("Encountered corrupted background patch data in camera calibration, ignoring.");
}

void readCameraCalibration(VellimIStream& stream, CalibrationMap& records,
                           std::vector<ColorCorrectionTables>& colorTables, bool& floorNotSet, bool& unscaled,
                           int* skippedLines) {
    ScopedCNumericLocale cNumbers; // sscanf and atof below follow the thread's locale
    readCalibrationText(stream, &records, nullptr, colorTables, floorNotSet, unscaled, skippedLines);
}

void readCameraCalibrationSingle(VellimIStream& stream, std::map<uint64_t, Camera>& cameras,
                                 std::vector<ColorCorrectionTables>& colorTables, bool& floorNotSet, bool& unscaled) {
    // Under a locale with a decimal comma, sscanf and atof would stop at the point and read "0.5"
    // as 0.
    ScopedCNumericLocale cNumbers;
    readCalibrationText(stream, nullptr, &cameras, colorTables, floorNotSet, unscaled, nullptr);
}

// ------------------------------------------------------------------- writing

void writeCameraRecord(VellimOStream& out, const Camera& camera) {
    const CamVec2 sensor = camera.getSensorSize();
    const float w = sensor.x, h = sensor.y;
    const CamMat4& K = camera.getIntrinsics();
    const float fx = K(0, 0), fy = K(1, 1), cx = K(0, 2), cy = K(1, 2);
    out.printf("\t\tsensorSize\t\t% 13.9f\t% 13.9f\t# in mm\n", double(w), double(h));
    // Undoes the reader's division by the sensor width, so 1.25 on a 6.4 mm sensor is written as 8
    // mm. sensorSize has to be written first, as the reader raises on a focalLength or
    // centerOffset without it.
    out.printf("\t\tfocalLength\t\t% 13.9f\t\t\t\t\t# in mm\n", double(w * fx));
    out.printf("\t\tpixelAspect\t\t% 13.9f\t\t\t\t\t# y / x\n", double(fy / fx));
    // The reverse of the centerOffset step in readCameraRecord: a centre of 0.55 on a 6.4 mm
    // sensor gives 6.4 * 0.05 = 0.32.
    out.printf("\t\tcenterOffset\t\t% 13.9f\t% 13.9f\t# in mm (positive values move right and down)\n",
               double(w * (cx - 0.5f)), double(w * (cy - camera.getImageAspect() * 0.5f)));
    out.printf("\t\tdistortionModel\t%s\n", camera.getDistortionModel().c_str());
    const std::vector<float>& distortion = camera.getDistortion();
    if (!distortion.empty()) {
        out.printf("\t\tdistortion\t\t");
        for (float d : distortion) out.printf("% 13.9f\t", double(d));
        out.printf("\n");
    }
    if (!camera.corners.empty()) {
        out.printf("\t\tcorners\t\t");
        for (size_t i = 0; i < camera.corners.size(); ++i)
            out.printf(i == 0 ? "%f %f" : "    %f %f", double(camera.corners[i].first),
                       double(camera.corners[i].second));
        out.printf("\n");
    }
    if (camera.hasExtrinsics) {
        const CamMat4& C = camera.getCameraToWorld();
        // The camera centre is the last column of the camera-to-world matrix, right is the first
        // and up the negated second. The view column is left out because the reader rebuilds it
        // from the other two.
        out.printf("\t\torigin\t\t\t% 13.4f\t% 13.4f\t% 13.4f\n", double(C(0, 3)), double(C(1, 3)), double(C(2, 3)));
        out.printf("\t\tup\t\t\t% 13.9f\t% 13.9f\t% 13.9f\n", double(-C(0, 1)), double(-C(1, 1)), double(-C(2, 1)));
        out.printf("\t\tright\t\t\t% 13.9f\t% 13.9f\t% 13.9f\n", double(C(0, 0)), double(C(1, 0)), double(C(2, 0)));
        const CamMat4& W = camera.getWorldToCamera();
        // The matrices below are comments for the reader of the file; a zero is
        // printed without its sign, so an inverted matrix reads the same as the one
        // it came from.
        auto z = [](float v) { return v == 0.0f ? 0.0 : double(v); };
        out.printf("#    extrinsics\n");
        for (int r = 0; r < 3; ++r)
            out.printf("#      % 3.9f % 3.9f % 3.9f % 3.9f\n", z(W(r, 0)), z(W(r, 1)), z(W(r, 2)), z(W(r, 3)));
        out.printf("#    intrinsics\n");
        for (int r = 0; r < 3; ++r)
            out.printf("#      % 3.9f % 3.9f % 3.9f\n", double(K(r, 0)), double(K(r, 1)), double(K(r, 2)));
    }
    // Written even without a pose, so that reading the file back does not depend on deriving the
    // orientation.
    out.printf("\t\torientation\t\t%d\n", camera.getOrientation());
    if (camera.intrinsicError > 0) out.printf("\t\tintrinsicError\t\t%f\n", double(camera.intrinsicError));
    out.printf("\t\ttime\t\t\t%zd # unix timestamp\n", static_cast<ssize_t>(camera.time));
}

void writeCalibration(VellimOStream& out, const std::map<uint64_t, CalibrationFileEntry>& entries, bool floorNotSet,
                      bool unscaled, bool withHeader) {
    int cameraCount = 0;
    for (const auto& entry : entries) cameraCount += entry.second.camera ? 1 : 0;
    logNote("writing camera calibration with %d cameras", cameraCount);
    // Without this line readCalibrationText would take the text for the older format, so a caller
    // that leaves it out has to supply the heading itself.
    if (withHeader) out.printf("ov camera calibration v0.3\n");
    if (floorNotSet) out.printf("warning\tFloor not set\n");
    if (unscaled) out.printf("warning\tUnscaled\n");
    const ColorCorrectionTables identity = identityColorCorrection();
    for (const auto& entry : entries) {
        // Refuses what entryIndex would reject on reading, and makes the conversion to int below
        // lossless.
        if (entry.first >= uint64_t(MAX_CALIBRATION_ENTRIES))
            raiseError("writing camera calibration: entry index %llu is beyond %d",
                       static_cast<unsigned long long>(entry.first), MAX_CALIBRATION_ENTRIES - 1);
        const int i = static_cast<int>(entry.first);
        const CalibrationFileEntry& e = entry.second;
        if (CameraBase* device = e.camera) {
            // Held in a local map because first points into it until the block has been written.
            const std::map<int32_t, Camera> records = device->getCalibrations();
            const Camera fallback("Camera");
            const Camera* first = records.empty() ? &fallback : &records.begin()->second;
            out.printf("camera\t%d\t%s\n", i, first->name.c_str());
            writeColorTables(out, device->colorCorrectionTable(0), device->colorCorrectionTable(1),
                             device->colorCorrectionTable(2));
            if (!first->serialNumber.empty()) out.printf("\tserialNumber\t%s\n", first->serialNumber.c_str());
            if (!first->cameraModel.empty()) out.printf("\tcameraModel\t%s\n", first->cameraModel.c_str());
            if (records.empty()) {
                logWarning("no calibration for camera %d. storing dummy.", i);
                out.printf("\tframe\t0\n");
                writeCameraRecord(out, Camera("Camera"));
            }
            for (const auto& record : records) {
                // The numbers are written as stored, in ascending order. The reader accepts them
                // if they leave no gap: 0, 1, 2 loads, while 0, 2 is refused by checkRecordNumber.
                out.printf("\tframe\t%d\n", record.first);
                writeCameraRecord(out, record.second);
            }
        } else if (ForcePlate* plate = e.plate) {
            out.printf("camera\t%d\t%s\n", i, plate->deviceName().c_str());
            writeColorTables(out, identity.data(), identity.data() + 256, identity.data() + 512);
            out.printf("\tframe\t0\n");
            Camera placement("Camera");
            // A force plate is stored in the fields of a camera: size[0] and size[2] as the sensor
            // size, the cover thickness as the focal length. plateToWorld goes into the
            // world-to-camera matrix as it is, without being inverted, so code that reads plates
            // back must use the same mapping.
            placement.setSensorSize(plate->size[0], plate->size[2]);
            placement.setFocalLength(plate->coverThickness, plate->coverThickness);
            placement.setWorldToCamera(plate->plateToWorld);
            writeCameraRecord(out, placement);
        } else if (const KeptCalibrationEntry* kept = e.kept) {
            // Written as the reader left it: name, serial and model from the
            // first record, every record under its own number.
            const Camera fallback("Camera");
            const Camera* first = kept->records.empty() ? &fallback : &kept->records.begin()->second;
            out.printf("camera\t%d\t%s\n", i, first->name.c_str());
            writeColorTables(out, kept->colors.data(), kept->colors.data() + 256, kept->colors.data() + 512);
            if (!first->serialNumber.empty()) out.printf("\tserialNumber\t%s\n", first->serialNumber.c_str());
            if (!first->cameraModel.empty()) out.printf("\tcameraModel\t%s\n", first->cameraModel.c_str());
            if (kept->records.empty()) {
                out.printf("\tframe\t0\n");
                writeCameraRecord(out, fallback);
            }
            for (const auto& record : kept->records) {
                out.printf("\tframe\t%d\n", record.first);
                writeCameraRecord(out, record.second);
            }
        } else {
            // An entry with none of its three pointers set stops the writing, as leaving it out
            // would silently lose an index.
            raiseError("writing camera calibration: entry %d is missing", i);
        }
    }
}

void writeCalibration(VellimOStream& out, const std::vector<CameraBase*>& cameras,
                      const std::vector<ForcePlate*>& forcePlates, bool floorNotSet, bool unscaled, bool withHeader) {
    // Cameras first, then the force plates, numbered by their position.
    std::map<uint64_t, CalibrationFileEntry> entries;
    uint64_t index = 0;
    for (CameraBase* device : cameras) {
        if (!device) raiseError("writing camera calibration: camera %d is missing", static_cast<int>(index));
        entries[index++].camera = device;
    }
    // The index runs on from the cameras: after four cameras the first plate is entry 4.
    for (ForcePlate* plate : forcePlates) {
        if (!plate) raiseError("writing camera calibration: force plate %d is missing", static_cast<int>(index));
        entries[index++].plate = plate;
    }
    writeCalibration(out, entries, floorNotSet, unscaled, withHeader);
}

bool writeCalibrationFile(const std::string& path, const std::map<uint64_t, CalibrationFileEntry>& entries,
                          bool floorNotSet, bool unscaled) {
    // Any standard exception ends up as false, including the writer's own for an index out of
    // range or an entry without content. It also skips close(), the step that replaces the
    // existing file.
    try {
        VellimOFileStream out(path);
        writeCalibration(out, entries, floorNotSet, unscaled, true);
        out.close(); // replaces the previous file only now, and raises when that fails
        return true;
    } catch (const std::exception& e) {
        (void)e; // the stream or the writer has logged what went wrong
        logWarning("writing camera calibration file %s failed", path.c_str());
        return false;
    }
}

bool writeCalibrationFile(const std::string& path, const std::vector<CameraBase*>& cameras,
                          const std::vector<ForcePlate*>& forcePlates, bool floorNotSet, bool unscaled) {
    // A null camera or plate in the lists raises inside this block as well, so the caller sees it
    // as a failed write.
    try {
        VellimOFileStream out(path);
        writeCalibration(out, cameras, forcePlates, floorNotSet, unscaled, true);
        out.close(); // replaces the previous file only now, and raises when that fails
        return true;
    } catch (const std::exception& e) {
        (void)e; // the stream or the writer has logged what went wrong
        logWarning("writing camera calibration file %s failed", path.c_str());
        return false;
    }
}

bool writeCameraListCalibration(const char* path, const std::vector<CameraBase*>& cameras, bool floorNotSet,
                                bool unscaled) {
    const std::vector<CameraBase*> list(cameras.begin(), cameras.end());
    // A null path is turned into an empty string because std::string cannot be built from a null
    // pointer. The empty braces are the force plate list.
    return writeCalibrationFile(path ? path : "", list, {}, floorNotSet, unscaled);
}
