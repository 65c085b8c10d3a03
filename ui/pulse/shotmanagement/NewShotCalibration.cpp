// Matching the cameras of a calibration file to the streams of a new shot, and
// writing the shot's "camera.calib".
#include "shotmanagement/NewProjectDialog.h"

#include <set>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationFile.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderFactory.h"
#include "io/video/VideoLoaderImageSequence.h"

namespace {

// Marks a stream that has no calibration entry yet. With all bits set it stays apart from small
// camera keys, 0 included.
constexpr uint64_t UNASSIGNED = ~uint64_t(0);

// rfind with position 0 can match only at index 0, so this is a prefix test without a scan of the
// rest. "PrimeX" is also a prefix of "PrimeX_13", so the order of the tests below matters.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A null loader and a null serial both become an empty text, which pass 1 of the matching treats
// as no match.
std::string serialOf(VideoLoader* loader) {
    const char* s = loader ? loader->getSerial() : nullptr;
    return s ? std::string(s) : std::string();
}

// Only image-sequence streams carry a camera name (their pattern file's "Name").
std::string cameraNameOf(VideoLoader* loader) {
    // The cast gives null for a null loader and for other loader types, so both end up with an
    // empty name.
    auto* sequence = dynamic_cast<VideoLoaderImageSequence*>(loader);
    const char* name = sequence ? sequence->getName() : nullptr;
    return name ? std::string(name) : std::string();
}

std::string fileNameOf(VideoLoader* loader) { return loader ? loader->getFilename() : std::string(); }

// The canvas rules of PrimeX cameras. The stream's own image size is used for
// every record; an image larger than the canvas its camera implies keeps none.
void applyCanvasRules(NewProjectDialog::Stream& stream, const Camera& record, float& aspect, bool& canvasChanged) {
    const uint32_t width = stream.width, height = stream.height;
    VideoLoader& loader = *stream.loader;
    // The 13 model is tested first because its names also pass the general "PrimeX" test below,
    // which derives the canvas from the sensor ratio instead of a fixed 1280x1024.
    if (startsWith(record.name, "PrimeX_13") || startsWith(record.name, "PrimeX 13")) {
        if (width == 1280) return;
        // Past this check both subtractions below stay at or above zero; the sizes are unsigned,
        // so a larger image would wrap around.
        if (width > 1280 || height > 1024) {
            logWarning("PrimeX 13 stream of %ux%u is larger than its sensor: no canvas", width, height);
            return;
        }
        // Centres the image on the sensor: 640x480 gives x = (1280 - 640) / 2 = 320 and y = (1024
        // - 480) / 2 = 272.
        const int x = int((1280 - width) / 2), y = int((1024 - height) / 2);
        logNote("PrimeX 13 canvas 1280x1024 @ %d,%d", x, y);
        loader.canvasWidth = 1280;
        loader.canvasHeight = 1024;
        loader.canvasX = x;
        loader.canvasY = y;
        canvasChanged = true;
        // This is 1024 / 1280, the ratio of the canvas instead of the image. The caller multiplies
        // the sensor width by it to get the sensor height.
        aspect = 0.8f;
    } else if (startsWith(record.name, "PrimeX")) {
        const CamVec2 sensor = record.getSensorSize();
        // Written as a negation so that a NaN width is refused too, not only zero and negative
        // ones. It protects the division below.
        if (!(sensor.x > 0)) return;
        // The height the stream would have if its full width showed the whole sensor: a width of
        // 2000 on a sensor of 20 by 10 gives 1000.
        const double expectedHeight = double(width) * double(sensor.y / sensor.x);
        // Keeps the cast to uint32_t below defined. The negated comparison catches NaN, and the
        // upper bound catches values too large to be an image height.
        if (!(expectedHeight >= 0) || expectedHeight > 1e6) return;
        const uint32_t expected = uint32_t(expectedHeight);
        if (height == expected) return;
        if (height > expected) {
            logWarning("PrimeX stream of %ux%u is taller than its sensor (%u): no canvas", width, height, expected);
            return;
        }
        // The width is taken as complete, so only the height is padded: 800 rows where 1000 are
        // expected start at y = 100.
        const int y = int((expected - height) / 2);
        logNote("PrimeX canvas %dx%d @ %d,%d", int(width), int(expected), 0, y);
        loader.canvasWidth = int32_t(width);
        loader.canvasHeight = int32_t(expected);
        loader.canvasX = 0;
        loader.canvasY = y;
        canvasChanged = true;
        aspect = float(expected) / float(width);
    }
}

// Builds one item such as "1280x1024@320,272;". The image's own size at offset 0,0 is the starting
// value, and it is what a stream without a loader is given.
std::string canvasItem(NewProjectDialog::Stream& stream) {
    uint32_t w = stream.width, h = stream.height;
    int32_t x = 0, y = 0;
    if (stream.loader) stream.loader->getCanvas(w, h, x, y);
    return std::to_string(int(w)) + "x" + std::to_string(int(h)) + "@" + std::to_string(x) + "," + std::to_string(y) +
           ";";
}

} // namespace

// Gives the loaders their camera records and then writes them to the shot directory. The loaders
// must already know their serials and the streams their sizes, since both steer the matching and
// the canvas. On false, failure holds the text for the user; the loaders may have been changed by
// then.
bool matchCalibrationToStreams(std::vector<NewProjectDialog::Stream>& streams, const std::string& calibrationPath,
                               float scale, const std::string& shotDirectory, std::string& canvasText,
                               bool& canvasChanged, std::string& failure) {
    canvasText.clear();
    canvasChanged = false;
    // These values go into the written file when no calibration is chosen; otherwise they are
    // cleared and handed to the reader.
    bool floorNotSet = true, unscaled = true;

    if (calibrationPath.empty()) {
        for (NewProjectDialog::Stream& stream : streams) {
            if (!stream.loader) continue;
            // Makes sure a default record exists, because begin() is dereferenced below without a
            // check for an empty map.
            stream.loader->getCamera(-1);
            // This is a copy of the loader's map, so the changed serial takes effect only through
            // setCalibrations.
            std::map<int32_t, Camera> records = stream.loader->getCalibrations();
            records.begin()->second.setSerial(serialOf(stream.loader.get()));
            stream.loader->setCalibrations(records);
        }
    } else {
        CalibrationMap calibration;
        CalibrationColorTables colorTables;
        std::vector<int> widths, heights;
        // Streams without a loader are included, so index s means the same stream here, in
        // assigned and in the list of cameras.
        for (const NewProjectDialog::Stream& stream : streams) {
            widths.push_back(int(stream.width));
            heights.push_back(int(stream.height));
        }
        floorNotSet = unscaled = false;
        try {
            readCalibration(calibrationPath, calibration, colorTables, widths, heights, floorNotSet, unscaled);
        } catch (const std::exception& e) {
            // A reader's exception ends here as a failure text, so the caller has one way to
            // handle a bad calibration.
            failure = "Could not read the calibration " + calibrationPath + ": " + e.what();
            return false;
        }
        if (calibration.empty()) {
            failure = "The calibration " + calibrationPath + " holds no camera.";
            return false;
        }

        // assigned maps a stream index to a calibration key and used holds the keys already taken.
        // They are updated together, which keeps the pairing one to one.
        std::vector<uint64_t> assigned(streams.size(), UNASSIGNED);
        std::set<uint64_t> used;
        // Pass 1: by serial or camera name. Empty texts never match, and a
        // stream matched once is not taken again.
        for (const auto& entry : calibration) {
            // Without a record there is no serial or name to compare. Such an entry can still be
            // handed out by order in pass 2.
            if (entry.second.empty()) continue;
            const Camera& first = entry.second.begin()->second;
            // The low 32 bits of the key decide where the serial comes from. Up to 200 they count
            // as a plain index and the record's serial is used; above that the number is the
            // serial itself, so 12345 is compared as "12345".
            const int32_t low = int32_t(uint32_t(entry.first));
            const std::string serial = low <= 200 ? first.serialNumber : std::to_string(low);
            const std::string& name = first.name;
            if (serial.empty() && name.empty()) continue;
            for (size_t s = 0; s < streams.size(); ++s) {
                VideoLoader* loader = streams[s].loader.get();
                if (!loader || assigned[s] != UNASSIGNED) continue;
                const std::string streamSerial = serialOf(loader), streamName = cameraNameOf(loader);
                // Either text is enough. The checks for empty keep a record without a serial from
                // pairing with a stream that has none either.
                if ((!serial.empty() && streamSerial == serial) || (!name.empty() && streamName == name)) {
                    assigned[s] = entry.first;
                    used.insert(entry.first);
                    break;
                }
            }
        }
        // Pass 2: the rest by order.
        for (size_t s = 0; s < streams.size(); ++s) {
            // Streams without a loader take an entry here as well, which keeps the order of the
            // remaining ones. With more streams than entries, the last ones stay unassigned.
            if (assigned[s] != UNASSIGNED) continue;
            for (const auto& entry : calibration) {
                if (used.count(entry.first)) continue;
                assigned[s] = entry.first;
                used.insert(entry.first);
                VideoLoader* loader = streams[s].loader.get();
                const std::string streamSerial = serialOf(loader);
                // Pairing by order is expected when the stream has no serial and the key is a
                // small index. Other pairings are logged, since a serial or a larger key found no
                // partner.
                if (!(streamSerial.empty() && entry.first <= 50)) {
                    const std::string name = entry.second.empty() ? std::string() : entry.second.begin()->second.name;
                    logWarning("Calibration loading: matching calib %zd (%s) to video index %d (serial %s) %s",
                               size_t(entry.first), name.c_str(), int(s), streamSerial.c_str(),
                               fileNameOf(loader).c_str());
                }
                break;
            }
        }
        // Pass 3: positions, canvases and sensors.
        for (size_t s = 0; s < streams.size(); ++s) {
            NewProjectDialog::Stream& stream = streams[s];
            if (!stream.loader) continue;
            // Stays empty for an unassigned stream, and the empty map then goes to the loader in
            // place of its earlier records.
            std::map<int32_t, Camera> records;
            if (assigned[s] != UNASSIGNED) {
                const auto it = calibration.find(assigned[s]);
                if (it != calibration.end()) records = it->second;
            }
            // Starts as the image's height over its width; applyCanvasRules may replace it with
            // the canvas ratio.
            float aspect = stream.width > 0 ? float(stream.height) / float(stream.width) : 1.0f;
            for (auto& record : records) {
                Camera& camera = record.second;
                const CamMat4& C = camera.getCameraToWorld();
                // The translation is in column 3 and is divided by the homogeneous element; a zero
                // there counts as 1 to avoid the division. With w = 2, scale = 10 and an entry of
                // 4, the coordinate is 20.
                const float w = C(3, 3) != 0 ? C(3, 3) : 1.0f;
                CamVec3 centre;
                centre.x = C(0, 3) / w * scale;
                centre.y = C(1, 3) / w * scale;
                centre.z = C(2, 3) / w * scale;
                // The three coordinates are computed before this call, because C may refer to the
                // matrix that it changes.
                camera.setPosition(centre);
                // Has to run before the sensor is resized: it reads the sensor size from the
                // calibration and settles the aspect used two lines below.
                applyCanvasRules(stream, camera, aspect, canvasChanged);
                const CamVec2 sensor = camera.getSensorSize();
                camera.setSensorSize(sensor.x, sensor.x * aspect);
            }
            stream.loader->setCalibrations(records);
        }
    }

    // One canvas item per stream, so the items line up with the cameras.
    std::vector<std::unique_ptr<VideoLoader>> placeholders;
    // Holds plain pointers. The streams and placeholders own the objects and must live until the
    // file is written.
    std::vector<CameraBase*> cameras;
    for (size_t s = 0; s < streams.size(); ++s) {
        if (!calibrationPath.empty()) canvasText += canvasItem(streams[s]);
        if (streams[s].loader) {
            cameras.push_back(streams[s].loader.get());
        } else {
            // A stream that did not open keeps its place with an empty record.
            placeholders.emplace_back(new VideoLoaderDummy(int32_t(s), 0, Rational{1, 1}, 0));
            cameras.push_back(placeholders.back().get());
        }
    }
    const std::string target = shotDirectory + "/camera.calib";
    if (!writeCalibrationFile(target, cameras, {}, floorNotSet, unscaled)) {
        failure = "Could not write " + target;
        return false;
    }
    return true;
}
