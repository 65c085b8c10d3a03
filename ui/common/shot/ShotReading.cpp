// Opening a recorded shot: a shot directory, a Vicon calibration beside split
// videos, or a TrackingProject file. Shot::metaData is the one entry; the
// readers of single files live beside it (devices and annotations, actors,
// project files).
#include "common/shot/Shot.h"
#include "common/shot/ShotFileChecks.h"
#include "common/shot/ShotFileSets.h"

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/camera/Camera.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/image/ImageHeader.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "platform/PlatformFiles.h"
#include "core/skeleton/Skeleton.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationFile.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoaderFactory.h"
#include "io/video/VideoLoaderMJPEG.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <set>
#include <sys/stat.h>

namespace {

// Shots recorded before this time (12 December 2016, 15:00 UTC) may hold
// dropped frames that their AVI files do not mark.
constexpr int64_t DROPPED_FRAME_MARKING_START = 1481554800000000LL;
constexpr int MAX_CAMERA_NUMBER = 200;
// A canvas side beyond this is no canvas of a camera.
constexpr int MAX_CANVAS_SIDE = 1 << 15;
// A frame rate beyond this in numerator or denominator is no camera's; the
// per-camera timing arithmetic relies on it.
constexpr int64_t MAX_RATE_TERM = int64_t(1) << 31;

// What keeps a positive rate from being a camera's, or null when it can be one.
const char* rateBeyondACamera(const Rational& r) {
    if (r.num > MAX_RATE_TERM && r.den > MAX_RATE_TERM) return "numerator and denominator above 2^31";
    if (r.num > MAX_RATE_TERM) return "numerator above 2^31";
    if (r.den > MAX_RATE_TERM) return "denominator above 2^31";
    return nullptr;
}

bool pathExists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a stream's file is there to be read; a FIFO, socket or device in
// its place is named and passed over.
bool canRead(const std::string& p) {
    int error = 0;
    if (platform::isRegularFile(p, error)) return true;
    if (error < 0) logWarning("Shot: %s: %s", p.c_str(), platform::fileErrorText(error).c_str());
    return false;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// a < b for fractions with positive denominators.
bool rationalLess(const Rational& a, const Rational& b) {
    return static_cast<__int128>(a.num) * b.den < static_cast<__int128>(b.num) * a.den;
}

// A decimal number at the start of text (after blanks); false when there is none
// or it does not fit.
bool readInt64(const char*& p, int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    value = v;
    p = end;
    return true;
}

// "n/d" with a positive denominator and a numerator of zero or more.
bool readFraction(const std::string& text, int64_t& n, int64_t& d) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-' || !readInt64(p, n) || n < 0 || *p != '/') return false;
    ++p;
    if (*p == '-' || !readInt64(p, d) || d <= 0) return false;
    return true;
}

std::vector<std::string> splitNonEmpty(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(separator, begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// How many entries of a shot's calibration belong to cameras: all but the
// force plates' entries that close it. A trailing entry is a plate's when it
// carries the name of one of the shot's plates or a plate's name as the
// recorder gives it ("ForcePlate<n>"), so that plates without data are told
// too; without named plates, one entry per plate of the shot's data.
size_t calibrationCameraEntries(const CalibrationMap& calibration, const std::vector<ForcePlate*>& plates) {
    if (calibration.empty()) return 0;
    const size_t end = size_t(std::min<uint64_t>(calibration.rbegin()->first, MAX_CALIBRATION_ENTRIES)) + 1;
    auto plateName = [&plates](const std::string& name) {
        for (ForcePlate* plate : plates)
            if (plate && plate->deviceName() == name) return true;
        static const std::string prefix = "ForcePlate";
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
        return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
    size_t cameras = end;
    while (cameras > 0) {
        auto it = calibration.find(cameras - 1);
        if (it == calibration.end() || it->second.empty() || !plateName(it->second.begin()->second.name)) break;
        --cameras;
    }
    if (cameras == end && plates.size() < end) cameras = end - plates.size();
    return cameras;
}

struct StreamEntry {
    std::string path;
    std::string name;
    // The camera's place among the shot's recorded cameras: its stream number.
    int place = 0;
};

// Reads "WxH@X,Y" with sane sizes; false leaves the camera's canvas as it was.
bool readCanvas(const std::string& part, int& w, int& h, int& x, int& y) {
    char tail = 0;
    if (std::sscanf(part.c_str(), "%dx%d@%d,%d%c", &w, &h, &x, &y, &tail) < 4) return false;
    return w > 0 && h > 0 && w <= MAX_CANVAS_SIDE && h <= MAX_CANVAS_SIDE && x > -MAX_CANVAS_SIDE &&
           x < MAX_CANVAS_SIDE && y > -MAX_CANVAS_SIDE && y < MAX_CANVAS_SIDE;
}

// The background model of camera i from the shot directory's images, or none.
// An image file that exists, else the empty image (without OpenCV's complaint).
// An image file that does not decode is named in a warning.
cv::Mat readImage(const std::string& path, int flags) {
    if (!readableShotFile(path)) return cv::Mat();
    std::string refusal;
    if (!imageFileSizeAllowed(path, refusal)) {
        logWarning("Shot: %s", refusal.c_str());
        return cv::Mat();
    }
    cv::Mat image;
    try {
        image = cv::imread(path, flags);
    } catch (const cv::Exception& e) {
        logWarning("Shot: %s is not a readable image: %s", path.c_str(), e.what());
        return cv::Mat();
    }
    if (image.empty()) logWarning("Shot: %s is not a readable image", path.c_str());
    return image;
}

std::shared_ptr<BackgroundModelBuffer> readBackgroundModel(const std::string& shotPath, unsigned i, VideoLoader* camera) {
    const cv::Mat occluder = readImage(formatString("%s/occluder%02u.png", shotPath.c_str(), i), cv::IMREAD_GRAYSCALE);
    if (occluder.empty()) return nullptr;
    cv::Mat background = readImage(formatString("%s/background%02u.png", shotPath.c_str(), i), cv::IMREAD_UNCHANGED);
    if (background.empty()) return nullptr;
    if (background.channels() == 3) cv::cvtColor(background, background, cv::COLOR_BGR2RGB);
    cv::Mat noise = readImage(formatString("%s/noise%02u.png", shotPath.c_str(), i), cv::IMREAD_UNCHANGED);
    if (!noise.empty()) {
        if (noise.channels() == 4) cv::cvtColor(noise, noise, cv::COLOR_BGRA2RGBA);
    } else {
        cv::Mat rgb = background;
        if (rgb.depth() != CV_8U) rgb.convertTo(rgb, CV_8U);
        if (rgb.channels() == 1) cv::cvtColor(rgb, rgb, cv::COLOR_GRAY2RGB);
        else if (rgb.channels() == 4) cv::cvtColor(rgb, rgb, cv::COLOR_RGBA2RGB);
        noise = defaultBackgroundNoise(rgb);
    }
    if (!camera || camera->getWidth() == 0) return nullptr;
    const int32_t number = camera->getCurrentVideoFrame().camera;
    auto model = std::make_shared<BackgroundModelBuffer>(number, 0, background, noise);
    logNote("loading background model %u (cameraId: %u)", i, static_cast<unsigned>(number));
    model->shareOccluder(occluder);
    logNote("loaded occluder for camera %d", static_cast<int>(i));
    return model;
}

// "Actors" lists names joined by ", "; the same names in another order (or
// with blanks around them) are the same actors.
bool sameActorNames(const std::string& a, const std::string& b) {
    auto names = [](const std::string& text) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find(',', pos);
            if (end == std::string::npos) end = text.size();
            std::string n = text.substr(pos, end - pos);
            const size_t first = n.find_first_not_of(' ');
            n = first == std::string::npos ? std::string() : n.substr(first, n.find_last_not_of(' ') - first + 1);
            if (!n.empty()) out.push_back(n);
            pos = end + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    return names(a) == names(b);
}

} // namespace

bool Shot::readCameraUids(shotid_t id, std::vector<uint64_t>& uids) {
    uids.clear();
    bool present = false;
    const std::string text = ShotMetaDataRegistry::instance().value(id, "CameraUids", &present);
    if (!present) return false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        uint64_t v = 0;
        for (size_t k = begin; k < end; ++k) {
            const char c = text[k];
            v <<= 4;
            if (c >= '0' && c <= '9') v += uint64_t(c - '0');
            else if (c >= 'a' && c <= 'f') v += uint64_t(c - 'a' + 10);
        }
        uids.push_back(v);
        begin = end + 1;
    }
    return !uids.empty();
}

namespace {

// Names for a box: the first few, then how many more.
std::string fileList(const std::vector<std::string>& names) {
    constexpr size_t SHOWN = 8;
    std::string text;
    for (size_t i = 0; i < names.size() && i < SHOWN; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > SHOWN) text += formatString(" and %zu more", names.size() - SHOWN);
    return text;
}

// What the user is told of the saves an open completed or undid.
std::string interruptedSaveText(const std::string& directory, const InterruptedSaves& r) {
    std::string text;
    if (r.completed > 0)
        text = formatString("The last save of the shot %s was interrupted. It has been completed: the shot holds "
                            "all of that save.",
                            directory.c_str());
    if (r.undone > 0) {
        if (!text.empty()) text += "\n";
        text += formatString("A save of the shot %s was interrupted before it was complete. It has been undone: "
                             "the shot holds none of that save.",
                             directory.c_str());
    }
    if (!r.jobFilesRemoved.empty() || !r.jobFilesPutBack.empty()) {
        if (!text.empty()) text += "\n";
        text += r.jobRestoreFailure.empty()
                    ? formatString("A job on the shot %s was interrupted. Its changes have been undone: the shot "
                                   "is as it was before the job.",
                                   directory.c_str())
                    : formatString("A job on the shot %s was interrupted. Its changes could only in part be undone "
                                   "(%s); the next open of the shot undoes the rest.",
                                   directory.c_str(), r.jobRestoreFailure.c_str());
        if (!r.jobFilesPutBack.empty()) text += " Put back: " + fileList(r.jobFilesPutBack) + ".";
        if (!r.jobFilesRemoved.empty()) text += " Removed: " + fileList(r.jobFilesRemoved) + ".";
    }
    return text;
}

} // namespace

bool Shot::metaData(const std::string& P, shotid_t id, bool skipCameras, bool filterPoses) {
    // 1-3: which layout.
    std::string calibrationPath, metaPath, shotDirectory, scanDirectory;
    std::vector<std::string> patterns;
    int scanMode = 0;
    if (pathExists(P)) {
        calibrationPath = P + "/camera.calib";
        metaPath = P + "/meta.txt";
        for (const char* suffix : {"/stream%02d.avi", "/stream%02d.pc2", "/stream%02d.pattern", "/stream%02d.remote",
                                   "/stream%02d.mp4"})
            patterns.push_back(P + suffix);
        shotDirectory = P;
    }
    const size_t slash = P.rfind('/');
    std::string base = slash == std::string::npos ? P : P.substr(slash + 1);
    if (pathExists(P + ".xcp")) {
        scanDirectory = slash == std::string::npos ? "." : P.substr(0, slash);
        calibrationPath = P + ".xcp";
        if (metaPath.empty()) metaPath = P + ".meta";
        patterns.assign(1, base + ".%zd.%zd.avi");
        scanMode = 2;
    } else if (pathExists(P + ".proj")) {
        const std::string prefix = slash == std::string::npos ? std::string() : P.substr(0, slash + 1);
        return readForgeProject(*this, P + ".proj", prefix, id, skipCameras, filterPoses);
    }
    if (calibrationPath.empty()) return false;

    // What an interrupted save left is completed or removed before anything is
    // read, so that every actor is read from one save.
    InterruptedSaves recovered;
    if (!shotDirectory.empty()) recovered = recoverInterruptedSaves(shotDirectory);
    interruptedSaveNotice = interruptedSaveText(shotDirectory, recovered);
    if (!interruptedSaveNotice.empty()) logImportant("%s", interruptedSaveNotice.c_str());

    // 4-5: identity and metadata.
    clearFrameCache();
    shotId = id;
    seedActorIds(id);
    ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
    if ((id & 0xffffffffull) == 0xffffffffull) registry.readFile(~shotid_t(0), metaPath);
    // A shot no scan has listed (another project's, a moved one) has no keys
    // yet: it opens with those of its own file, not as a shot without any.
    // A completed save put its keys into the file after the scan read it.
    else if ((registry.get(id).empty() || recovered.metaTxtEdited) && isRegularFile(metaPath))
        registry.readFile(id, metaPath);
    bool metaWhole = false;
    if (isRegularFile(metaPath)) {
        // A folder's meta.txt is whole whenever the key edit takes it, as
        // editors save it included: the actors below are written back through
        // that edit.
        const std::string damage = !shotDirectory.empty() && metaPath == shotDirectory + "/meta.txt"
                                       ? metaTxtDamage(metaPath)
                                       : keyValueFileDamage(metaPath);
        if (!damage.empty()) logWarning("Shot: %s is damaged: %s", metaPath.c_str(), damage.c_str());
        metaWhole = damage.empty();
    }
    ShotMetaData meta = registry.get(shotId);
    auto has = [&meta](const char* key) { return meta.count(key) != 0; };

    // What an earlier open could read only in part is read afresh below (the
    // calibration only when the cameras are).
    partlyReadFiles.erase(std::remove_if(partlyReadFiles.begin(), partlyReadFiles.end(),
                                         [skipCameras](const PartlyReadFile& f) {
                                             return !skipCameras || f.kind != PartlyRead::Calibration;
                                         }),
                          partlyReadFiles.end());

    // 6: devices from the recorded tracks.
    clearForcePlates();
    readForcePlateData(P);
    if (!forcePlateTrack.isEmpty())
        for (int n = 0;; ++n) {
            const std::string name = formatString("ForcePlate%d", n);
            const int index = forcePlateTrack.findTrack(name);
            if (index < 0) break;
            adoptForcePlate(std::make_unique<ForcePlateLoader>(&forcePlateTrack, index, name, framerate));
        }
    adBoards.clear();
    readADBoardData(P);
    clearIMUs();
    readIMUData(P);
    if (!imuTrack.isEmpty())
        for (int n = 0;; ++n) {
            const std::string name = formatString("IMU%d", n);
            const int index = imuTrack.findTrack(name);
            if (index < 0) break;
            adoptIMU(std::make_unique<IMULoader>(&imuTrack, index, name, framerate));
        }
    clearEMGs();
    readEMGData(P);
    if (!emgTrack.isEmpty())
        for (int n = 0;; ++n) {
            const std::string name = formatString("EMG%d", n);
            const int index = emgTrack.findTrack(name);
            if (index < 0) break;
            adoptEMG(std::make_unique<EMGLoader>(&emgTrack, index, name, framerate));
        }

    // 7: in and out point.
    if (has("InPoint")) inPoint = parseInt(meta["InPoint"]);
    if (has("OutPoint")) outPoint = parseInt(meta["OutPoint"]);

    // 8: cameras.
    if (!skipCameras) {
        clearCameras();
        {
            VellimMutexLocker lock(backgroundLock);
            undistortedStale = true;
        }
        const bool fromTimestamps = settingBool("recording/framerateFromTimestamps", false);
        // A cached rate of 0/0 marks a position without a usable entry.
        std::vector<Rational> rateCache;
        bool rateCacheChanged = false;
        if (fromTimestamps && has("tweakedFramerate"))
            for (const std::string& part : splitNonEmpty(meta["tweakedFramerate"], ';')) {
                int64_t n = 0, d = 0;
                rateCache.push_back(readFraction(part, n, d) && n > 0 ? makeRational(n, d) : Rational{0, 0});
            }
        std::vector<int64_t> startOffsets;
        if (has("StartOffset")) {
            const std::string& text = meta["StartOffset"];
            const char* p = text.c_str();
            int64_t v = 0;
            while (readInt64(p, v)) {
                startOffsets.push_back(v);
                if (*p != ';') break;
                ++p;
            }
        }

        std::vector<StreamEntry> streams;
        if (scanMode == 0) {
            for (int i = 0; i < MAX_CAMERA_NUMBER; ++i)
                for (const std::string& pattern : patterns) {
                    const std::string path = formatString(pattern.c_str(), i);
                    if (canRead(path)) {
                        streams.push_back({path, std::to_string(i), i});
                        break;
                    }
                }
        } else {
            DIR* dir = ::opendir(scanDirectory.c_str());
            if (!dir) {
                logWarning("Shot: directory '%s' is unreadable", scanDirectory.c_str());
                return false;
            }
            const std::string prefix = base + ".";
            while (dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                const std::string full = scanDirectory + "/" + name;
                if (name.compare(0, prefix.size(), prefix) != 0 || !endsWith(name, ".avi") || !isRegularFile(full))
                    continue;
                const char* p = name.c_str() + prefix.size();
                int64_t n = 0, m = 0;
                if (!readInt64(p, n) || *p != '.') continue;
                ++p;
                if (!readInt64(p, m) || std::string(p) != ".avi") continue;
                streams.push_back({full, std::to_string(n)});
            }
            ::closedir(dir);
        }
        std::sort(streams.begin(), streams.end(), [](const StreamEntry& a, const StreamEntry& b) {
            return a.path != b.path ? a.path < b.path : a.name < b.name;
        });
        // Split videos name their cameras by device numbers, not by places: they
        // take their places in path order.
        if (scanMode == 2)
            for (size_t k = 0; k < streams.size(); ++k) streams[k].place = int(k);

        framerate = Rational{1000, 1};
        int32_t largestFrameCount = 0;
        const bool oldShot = has("StartTimestamp") && parseInt64(meta["StartTimestamp"]) < DROPPED_FRAME_MARKING_START;
        // Per-camera entries of the metadata (start offsets, cached rates) are
        // found by the camera's place among the recorded cameras, not by its
        // position among the streams found: a stream missing before it must not
        // hand it its neighbour's entry.
        std::map<const VideoLoader*, int> places;
        for (size_t k = 0; k < streams.size(); ++k) {
            const size_t place = size_t(streams[k].place);
            const int64_t start = place < startOffsets.size() ? startOffsets[place] : 0;
            struct stat st;
            if (::stat(streams[k].path.c_str(), &st) == 0 && st.st_size == 0) {
                logWarning("Shot: the camera stream %s is empty; the shot opens without it", streams[k].path.c_str());
                continue;
            }
            std::unique_ptr<VideoLoader> loader = createVideoLoader(streams[k].path, int32_t(k), start, false);
            if (!loader) {
                logWarning("Shot: the camera stream %s cannot be opened; the shot opens without it",
                           streams[k].path.c_str());
                continue;
            }
            // A stream that opens but holds no frames, or fewer than the shot
            // recorded, was cut short or damaged: the shot opens with what it has.
            const int32_t frames = loader->getFrameCount();
            const int64_t recorded = has("DurationInFrames") ? parseInt64(meta["DurationInFrames"]) : 0;
            if (frames <= 0)
                logWarning("Shot: the camera stream %s holds no frames", streams[k].path.c_str());
            else if (recorded > 0 && frames < recorded)
                logWarning("Shot: the camera stream %s holds %d of the shot's %lld frames", streams[k].path.c_str(),
                           static_cast<int>(frames), static_cast<long long>(recorded));
            loader->setSerial(streams[k].name);
            largestFrameCount = std::max(largestFrameCount, loader->getFrameCount());
            const Rational rate = loader->getFramerate();
            if (const char* fault = rateBeyondACamera(rate)) {
                logWarning("%s: frame rate %" PRId64 "/%" PRId64 " is no camera's (%s); the stream is left out",
                           streams[k].path.c_str(), rate.num, rate.den, fault);
                continue;
            }
            if (rate.den > 0 && rate.num > 0 && rationalLess(rate, framerate)) framerate = rate;
            if (fromTimestamps) {
                if (place < rateCache.size() && rateCache[place].den > 0 && !rateBeyondACamera(rateCache[place])) {
                    loader->setFramerate(rateCache[place]);
                    logNote("tweaked framerate to %g (cached)", rationalToDouble(rateCache[place]));
                } else {
                    const Rational measured = loader->readTimestampsFile();
                    if (measured.num != 0 && measured.den != 0 && !rateBeyondACamera(measured)) {
                        logNote("tweaked framerate to %g", rationalToDouble(measured));
                        if (rateCache.size() < place + 1) rateCache.resize(place + 1, Rational{0, 0});
                        rateCache[place] = measured;
                        rateCacheChanged = true;
                    }
                }
            }
            if (oldShot)
                if (auto* mjpeg = dynamic_cast<VideoLoaderMJPEG*>(loader.get())) mjpeg->enableSkipDropFrames();
            places[loader.get()] = streams[k].place;
            ownedCameras.push_back(std::move(loader));
        }
        if (!streams.empty() && largestFrameCount != 0) {
            meta["DurationInFrames"] = std::to_string(largestFrameCount);
            registry.setMemoryValue(shotId, "DurationInFrames", meta["DurationInFrames"]);
        }
        readCameraUids(shotId, cameraUids);
        for (auto& c : ownedCameras) cameras.push_back(c.get());
        recordedPlaces = places;
        // No recorder writes more cameras than stream numbers exist.
        recordedCameras = std::min(cameraUids.size(), size_t(MAX_CAMERA_NUMBER));
        for (const StreamEntry& e : streams) recordedCameras = std::max(recordedCameras, size_t(e.place) + 1);

        // The calibration is read before the per-camera entries apply: when the
        // last streams are gone and the uid list is short or missing, its camera
        // entries are what still tells how many cameras the shot was recorded
        // with, and so where the plates' entries begin.
        CalibrationMap calibration;
        CalibrationColorTables colorTables;
        int skippedLines = 0;
        std::exception_ptr calibrationFailure;
        try {
            std::vector<int> widths, heights;
            for (VideoLoader* c : cameras) {
                widths.push_back(c ? c->getWidth() : 0);
                heights.push_back(c ? c->getHeight() : 0);
            }
            readCalibration(calibrationPath, calibration, colorTables, widths, heights, floorNotSet, unscaled,
                            &skippedLines);
        } catch (const std::exception&) {
            calibrationFailure = std::current_exception();
        }
        if (scanMode == 0)
            recordedCameras = std::max(
                recordedCameras, std::min(calibrationCameraEntries(calibration, forcePlates), size_t(MAX_CAMERA_NUMBER)));
        if (ownedCameras.size() < cameraUids.size())
            logWarning("CameraUids count (%d) does not match streamXX.YYY file count (%d)",
                       static_cast<int>(cameraUids.size()), static_cast<int>(ownedCameras.size()));
        // Name each recorded camera that has no stream file at all; a file that
        // exists but did not open was named when it was tried. Split videos have
        // no numbered places to tell which one is missing.
        if (scanMode == 0)
            for (size_t place = 0; place < recordedCameras; ++place) {
                bool found = false;
                for (const StreamEntry& e : streams) found = found || e.place == int(place);
                if (found) continue;
                const std::string file = formatString("%s/stream%02d.*", P.c_str(), int(place));
                if (place < cameraUids.size())
                    logWarning("Shot: the camera stream %s is missing; camera %d (uid %zx) is left out", file.c_str(),
                               int(place), static_cast<size_t>(cameraUids[place]));
                else
                    logWarning("Shot: the camera stream %s is missing; camera %d is left out", file.c_str(),
                               int(place));
            }

        // A per-camera list applies when it has one part per recorded camera (or
        // per opened camera, for shots whose uid list says otherwise), each
        // camera taking the part at its place.
        auto perCameraEntriesFit = [this](size_t parts) {
            if (parts != recordedCameraCount() && parts != cameras.size()) return false;
            for (size_t k = 0; k < cameras.size(); ++k)
                if (size_t(recordedCameraPlace(k)) >= parts) return false;
            return true;
        };
        if (has("SubFrame")) {
            const std::vector<std::string> parts = splitNonEmpty(meta["SubFrame"], ';');
            if (perCameraEntriesFit(parts.size()))
                for (size_t k = 0; k < cameras.size(); ++k) {
                    int64_t s = 0, d = 0;
                    const Rational f = cameras[k]->getFramerate();
                    const size_t place = size_t(recordedCameraPlace(k));
                    if (!readFraction(parts[place], s, d) || f.num <= 0 || f.den <= 0 || rateBeyondACamera(f)) continue;
                    // (s * 10^6 / d - 500000) / f, exact, truncated toward zero.
                    const __int128 num = (static_cast<__int128>(s) * 1000000 - static_cast<__int128>(500000) * d) * f.den;
                    const __int128 den = static_cast<__int128>(d) * f.num;
                    const __int128 shift = num / den;
                    if (shift > INT64_MAX / 2 || shift < INT64_MIN / 2) continue;
                    cameras[k]->setStartTime(cameras[k]->startTime() + static_cast<int64_t>(shift));
                }
        }
        if (has("Canvas")) {
            const std::vector<std::string> parts = splitNonEmpty(meta["Canvas"], ';');
            if (perCameraEntriesFit(parts.size()))
                for (size_t k = 0; k < cameras.size(); ++k) {
                    int w, h, x, y;
                    if (!readCanvas(parts[size_t(recordedCameraPlace(k))], w, h, x, y)) continue;
                    cameras[k]->canvasWidth = w;
                    cameras[k]->canvasHeight = h;
                    cameras[k]->canvasX = x;
                    cameras[k]->canvasY = y;
                }
        }
        if (rateCacheChanged) {
            std::string text;
            for (const Rational& r : rateCache)
                appendFormat(text, "%zu/%zu;", static_cast<size_t>(r.num), static_cast<size_t>(r.den));
            meta["tweakedFramerate"] = text;
            registry.setValue(shotId, "tweakedFramerate", text);
            directory = P;
            // Only this key: the file's other lines are not the open's to write.
            const std::set<std::string> only{"tweakedFramerate"};
            if (!directory.empty()) registry.writeFile(shotId, directory + "/meta.txt", true, nullptr, &only);
        }

        // 12-13: calibration and background models. The shot's own camera.calib
        // is written back on a save; one the open could not read whole is
        // remembered as such, so that the save does not replace it by what was
        // read (see notePartlyRead).
        const bool ownCalibration =
            shotDirectory.size() && calibrationPath == shotDirectory + "/camera.calib" && isRegularFile(calibrationPath);
        try {
            logNote("path: %s", readableLogText(P).c_str());
            if (calibrationFailure) std::rethrow_exception(calibrationFailure);
            // A calibration that names none of the cameras leaves them all
            // uncalibrated: say so rather than open as if calibrated.
            bool calibrationTold = false;
            if (!cameras.empty() && isRegularFile(calibrationPath)) {
                std::string missing;
                int missingCount = 0;
                for (size_t i = 0; i < cameras.size(); ++i) {
                    bool found = false;
                    for (const auto& entry : calibration)
                        if (!entry.second.empty() && std::to_string(entry.first) == cameras[i]->getSerial()) found = true;
                    if (found) continue;
                    if (!missing.empty()) missing += ", ";
                    missing += std::to_string(recordedCameraPlace(i));
                    ++missingCount;
                }
                if (calibration.empty())
                    logWarning("Shot: %s holds no camera calibration; the cameras stay uncalibrated",
                               calibrationPath.c_str());
                else if (missingCount)
                    logWarning("Shot: %s holds no calibration for camera%s %s", calibrationPath.c_str(),
                               missingCount > 1 ? "s" : "", missing.c_str());
                calibrationTold = calibration.empty() || missingCount;
            }
            std::vector<std::shared_ptr<BackgroundModelBuffer>> models(std::min(cameras.size(), calibration.size()));
            for (const auto& entry : calibration) {
                const std::string key = std::to_string(entry.first);
                size_t i = 0;
                while (i < cameras.size() && key != cameras[i]->getSerial()) ++i;
                if (i == cameras.size() || entry.second.empty()) continue;
                if (entry.first < uint64_t(MAX_CAMERA_NUMBER))
                    cameras[i]->setSerial(entry.second.begin()->second.serialNumber);
                cameras[i]->setCalibrations(entry.second);
                // The images are numbered by the camera's place, like its entry.
                auto model = readBackgroundModel(P, static_cast<unsigned>(recordedCameraPlace(i)), cameras[i]);
                if (model && i < models.size()) models[i] = model;
            }
            bool anyModel = false;
            for (const auto& m : models) anyModel = anyModel || m;
            {
                VellimMutexLocker lock(backgroundLock);
                backgroundModelsDistorted = anyModel ? models : decltype(models)();
                if (!anyModel) backgroundModelsUndistorted.clear();
                undistortedStale = true;
            }
            // The plates' entries follow those of every recorded camera, also of
            // cameras that did not open this time (counted above).
            const size_t cameraCount = recordedCameraCount();
            bool platesMissing = false;
            for (uint64_t c = cameraCount; c + 1 <= cameraCount + forcePlates.size(); ++c) {
                const size_t j = size_t(c - cameraCount);
                auto entry = calibration.find(c);
                if (j < forcePlates.size() && (entry == calibration.end() || entry->second.empty()))
                    platesMissing = true;
                if (j >= forcePlates.size() || entry == calibration.end() || entry->second.empty()) continue;
                const Camera& record = entry->second.begin()->second;
                forcePlates[j]->plateToWorld = record.getWorldToCamera();
                forcePlates[j]->transformSet = true;
                forcePlates[j]->coverThickness = record.getIntrinsics()(0, 0);
            }
            // The shot's own calibration file is written back on a save: keep
            // what it holds, so that the entries of cameras and plates that
            // could not be opened this time go back in their places.
            if (shotDirectory.size() && calibrationPath == shotDirectory + "/camera.calib" && !calibration.empty()) {
                auto kept = std::make_shared<std::map<uint64_t, KeptCalibrationEntry>>();
                for (const auto& entry : calibration) {
                    KeptCalibrationEntry& k = (*kept)[entry.first];
                    k.records = entry.second;
                    k.colors = entry.first < colorTables.size() ? colorTables[size_t(entry.first)]
                                                                : identityColorCorrection();
                }
                keptCalibration = kept;
            }
            if (ownCalibration) {
                // Read whole: an entry for every camera and plate, and text as
                // this program writes it (a cut last line, binary or non-UTF-8
                // bytes tell a damaged file the parser may have half read).
                std::string bytes;
                bool tooLarge = false;
                std::vector<std::string> problems;
                if (readWholeFile(calibrationPath, bytes, MAX_SHOT_TEXT_FILE_BYTES, tooLarge)) {
                    if (bytes.empty()) problems.push_back("it is empty");
                    else problems = textProblems(bytes);
                }
                if (platesMissing) problems.push_back("it holds no entry for a force plate");
                if (skippedLines)
                    problems.push_back(formatString("%d line%s could not be parsed", skippedLines,
                                                    skippedLines > 1 ? "s" : ""));
                if (calibrationTold || calibration.empty() || !problems.empty()) {
                    if (!calibrationTold && !problems.empty())
                        logWarning("Shot: %s is damaged: %s", calibrationPath.c_str(), joinProblems(problems).c_str());
                    notePartlyRead(calibrationPath, PartlyRead::Calibration);
                } else {
                    noteReadWhole(calibrationPath, PartlyRead::Calibration);
                }
            }
        } catch (const std::exception& e) {
            logWarning("Shot: could not read the calibration %s: %s", calibrationPath.c_str(), e.what());
            if (ownCalibration) notePartlyRead(calibrationPath, PartlyRead::Calibration);
            for (VideoLoader* c : cameras) {
                Camera record = *c->getCamera(-1);
                const float w = record.getStoredSensorSize()[0];
                const int iw = c->getWidth(), ih = c->getHeight();
                if (iw > 0) {
                    record.setSensorSize(w, w * float(ih) / float(iw));
                    c->setCalibration(record, true, true);
                }
            }
        }
    }

    // 10: shot-level data.
    readARTagData(P);
    directory = P;
    skeletons.clear();
    unloadedActorFiles.clear();

    // 11: actors.
    std::vector<std::string> skeletonFiles;
    if (!shotDirectory.empty()) {
        DIR* dir = ::opendir(shotDirectory.c_str());
        if (!dir) {
            logWarning("failed to open shot directory %s", shotDirectory.c_str());
            return false;
        }
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (endsWith(name, ".skel")) skeletonFiles.push_back(formatString("%s/%s", shotDirectory.c_str(), name.c_str()));
        }
        ::closedir(dir);
        // Actor ids follow this order: make it the same on every machine.
        std::sort(skeletonFiles.begin(), skeletonFiles.end());
    } else if (isRegularFile(P + ".skel")) {
        skeletonFiles.push_back(P + ".skel");
    }
    bool filterNeeded = false;
    for (const std::string& S : skeletonFiles) {
        const bool originalExists = pathExists(S.substr(0, S.size() - 5) + "_original.skel");
        const int actorId = nextActorId();
        const int mode = endsWith(S, "_original.skel") ? ACTOR_MODE_INACTIVE : ACTOR_MODE_TRACKING;
        if (!loadActor(actorId, S, mode)) {
            logWarning("failed to read skeleton from %s", S.c_str());
            // Kept from the save's clean-up and from being written over; a
            // folder of that name holds no actor and is not ours to keep.
            if (isRegularFile(S)) unloadedActorFiles.push_back(S);
            continue;
        }
        const std::string motionPath = S.substr(0, S.size() - 4) + "motion";
        ShotActor& actor = skeletons.at(actorId);
        if (loadActorMotion(actorId, motionPath)) {
            if (auto poses = actor.skeletonData->getBuffer(actor.skeletonData->findTrack("poses")))
                framerate = poses->getFrameRate();
        } else {
            logWarning("failed to load motion from %s", motionPath.c_str());
            if (actor.skeletonData->trackCount() == 0) {
                logWarning("removing partially loaded skeleton %s", actor.meta["Name"].c_str());
                skeletons.erase(actorId);
                unloadedActorFiles.push_back(S);
                continue;
            }
        }
        const unsigned n = durationInFrames();
        std::shared_ptr<DataBuffer> poses = actor.skeletonData->getBuffer(actor.skeletonData->findTrack("poses"));
        if (n != 0 && filterPoses && poses) {
            const int64_t first = poses->getFrameOffset();
            const int64_t last = first + poses->size() - 1;
            if (last > first + int64_t(n) - 1) poses->setFrameRange(int32_t(first), int32_t(first + n - 1));
            std::shared_ptr<DataBuffer> filtered =
                actor.skeletonData->getBuffer(actor.skeletonData->findTrack("filteredPoses"));
            if (!filtered || filtered->getFrameOffset() != poses->getFrameOffset() ||
                filtered->getFrameOffset() + filtered->size() != poses->getFrameOffset() + poses->size()) {
                logNote("skeleton %d %s: not all filtered poses there. filtering now.", actorId,
                        actor.skeleton->name.c_str());
                filterNeeded = true;
            }
        }
        actor.hasOriginalFile = originalExists;
    }

    // 12-13: names, annotations and the actor list.
    restoreOriginalSkeletons();
    readAnnotations(P);
    std::string names;
    for (auto& entry : skeletons) {
        const std::string& name = entry.second.meta["Name"];
        if (name.find("_original") != std::string::npos) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    // The file is asked, not the entry (which may be another view of it), and
    // the same names in another order are the same actors.
    if (sameActorNames(meta["Actors"], names)) {
        // Nothing to write.
    } else if (!directory.empty() && metaWhole && directory + "/meta.txt" == metaPath) {
        registry.editFile(shotId, directory + "/meta.txt", [&names](const std::map<std::string, std::string>* file) {
            FileSystemDatabase::MetaEdit edit;
            const auto it = file ? file->find("Actors") : std::map<std::string, std::string>::const_iterator();
            if (!file || it == file->end() || !sameActorNames(it->second, names)) edit.set["Actors"] = names;
            return edit;
        });
        if (!sameActorNames(registry.value(shotId, "Actors"), names)) registry.setMemoryValue(shotId, "Actors", names);
    } else {
        registry.setMemoryValue(shotId, "Actors", names);
    }

    // 14.
    needsSaving = false;
    if (!registry.has(shotId, "Framerate"))
        registry.setMemoryValue(shotId, "Framerate",
                          formatString("%zd/%zu", static_cast<ssize_t>(framerate.num), static_cast<size_t>(framerate.den)));

    // The device loaders replay their tracks against the shot's frames: give them
    // the rate the shot ended with, not the one it had when they were made.
    for (auto& d : ownedForcePlates)
        if (auto* l = dynamic_cast<ForcePlateLoader*>(d.get())) l->setShotFrameRate(framerate);
    for (auto& d : ownedImus)
        if (auto* l = dynamic_cast<IMULoader*>(d.get())) l->setShotFrameRate(framerate);
    for (auto& d : ownedEmgs)
        if (auto* l = dynamic_cast<EMGLoader*>(d.get())) l->setShotFrameRate(framerate);

    // The shot now holds what it took from files it could read only in part:
    // a save compares with this to tell an edit from no edit.
    settlePartlyReadFiles();

    // The filter works on the shot from its own thread: start it only once every
    // actor is in place.
    if (filterNeeded) startPoseFilter(-1, -1, true);
    return true;
}
