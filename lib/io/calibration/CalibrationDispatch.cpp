/*
 * Picks an importer by the path's extension and leaves the rest to the reader of the system's own
 * format. Both entry points share one table of importers but treat its outcome differently.
 * readCalibration stops as soon as an extension matches, even if no camera was read, whereas
 * readCalibrationFile collects into a local map and tries the own format when that stays empty.
 */
#include "io/calibration/CalibrationDispatch.h"

#include "core/misc/log.h"
#include "core/stream/VellimIStream.h"
#include "io/calibration/BoujouCalibration.h"
#include "io/calibration/BtsCalibration.h"
#include "io/calibration/FbxCalibration.h"
#include "io/calibration/GiantCalibration.h"
#include "io/calibration/OptiTrackCalibration.h"
#include "io/calibration/ProjectCalibration.h"
#include "io/calibration/QualisysCalibration.h"
#include "io/calibration/TomlCalibration.h"
#include "io/calibration/ViconCalibration.h"

namespace {

// Without a full stop the whole path is returned. A stop in a directory name counts as well:
// "a.b/c" gives "b/c", which matches no importer.
std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Handled means that an importer ran, not that it succeeded; Refused is used for a failed fbx read
// alone.
enum class Row { Handled, Refused, Native };

// The importer rows shared by both entry points; Native when none matches.
Row importByExtension(const std::string& path, const std::string& ext, CalibrationMap& map,
                      CalibrationColorTables& colorTables, const std::vector<int>* widths,
                      const std::vector<int>* heights, bool& floorNotSet, bool& unscaled) {
    if (ext == "fbx") {
        if (!readFbxCalibration(path, map)) return Row::Refused;
    } else if (ext == "mayacalibration") {
        readMayaCalibration(path, map);
    } else if (ext == "gcalib" && widths && heights) {
        // This needs the image sizes. readCalibrationFile passes null for them, so there a gcalib
        // file falls through to Native.
        readLookAtCalibration(path, map, *widths, *heights);
    } else if (ext == "cal") {
        readOptiTrackCal(path, map);
    } else if (ext == "xml") {
        readBtsCalibration(path, map);
    } else if (ext == "txt") {
        // Three formats share this extension, and the first reader to return true ends the chain.
        // The boujou reader leaves the map alone unless the header matches, so the Giant reader
        // can follow it.
        if (!readQualisysCalibration(path, map) && !readBoujouCalibration(path, map)) readGiantCalibration(path, map);
    } else if (ext == "proj") {
        readForgeProjectCalibration(path, map, colorTables, floorNotSet, unscaled);
    } else if (ext == "xcp") {
        readViconXcpCalibration(path, map);
    } else if (ext == "mcal") {
        readOptiTrackMcal(path, map);
    } else if (ext == "giant_calibration" || ext == "giant") {
        readGiantCalibration(path, map);
    } else if (ext == "toml") {
        readTomlCalibration(path, map);
        // The reader has no parameter for this flag, so it is set here, whether or not the read
        // succeeded.
        floorNotSet = true;
    } else if (ext == "csv" && endsWith(path, "camera_extrinsic.csv")) {
        readCsvCalibration(path, map);
        floorNotSet = true;
    } else {
        return Row::Native;
    }
    return Row::Handled;
}

} // namespace

void readCalibration(const std::string& path, CalibrationMap& calibration, CalibrationColorTables& colorTables,
                     const std::vector<int>& imageWidths, const std::vector<int>& imageHeights, bool& floorNotSet,
                     bool& unscaled, int* skippedLines) {
    // Most importers never see these flags, so without the reset a caller's old values would
    // survive. The map and the colour tables are not cleared here.
    floorNotSet = false;
    unscaled = false;
    const std::string ext = extensionOf(path);
    if (importByExtension(path, ext, calibration, colorTables, &imageWidths, &imageHeights, floorNotSet, unscaled) !=
        Row::Native)
        return;
    VellimIFileStream in(path);
    readCameraCalibration(in, calibration, colorTables, floorNotSet, unscaled, skippedLines);
}

void readCalibrationFile(const std::string& path, CameraMap& cameras, CalibrationColorTables& colorTables,
                         bool& floorNotSet, bool& unscaled) {
    colorTables.clear();
    floorNotSet = false;
    unscaled = false;
    CalibrationMap local;
    const std::string ext = extensionOf(path);
    const Row row = importByExtension(path, ext, local, colorTables, nullptr, nullptr, floorNotSet, unscaled);
    // A failed fbx read ends here with cameras unchanged, instead of being retried as the system's
    // own format.
    if (row == Row::Refused) return;
    // An empty map means that no importer matched or that none of its cameras could be used; an
    // xml file whose cameras were all skipped is thus opened again below.
    if (!local.empty()) {
        for (const auto& entry : local) {
            if (entry.second.empty()) continue;
            // A camera already present under this key is overwritten, and cameras whose keys are
            // not in the file stay as they were.
            auto it = cameras.find(entry.first);
            if (it == cameras.end()) it = cameras.emplace(entry.first, Camera("Camera")).first;
            it->second = entry.second.begin()->second;
        }
        return;
    }
    VellimIFileStream in(path);
    readCameraCalibrationSingle(in, cameras, colorTables, floorNotSet, unscaled);
}
