#pragma once
// The system's own camera calibration text ("ov camera calibration v0.3"): every
// camera of a shot with its name, colour-correction tables, serial number, model
// and calibration records, followed by the placements of the shot's force
// plates. Also reads the older keyword-less format.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/calibration/CalibrationMap.h"

class CameraBase;
class ForcePlate;
class VellimIStream;
class VellimOStream;

// Red, green and blue tables of 256 entries, in that order.
using ColorCorrectionTables = std::array<uint8_t, 768>;
ColorCorrectionTables identityColorCorrection();

// Entry indices a file may use (cameras and force plates together). Indices are
// bounded before anything is sized by them.
constexpr int MAX_CALIBRATION_ENTRIES = 1024;

// Writes the file through a temporary file that replaces `path` only when every
// byte was written. False (logged, the previous file untouched) when the file
// cannot be created or written.
bool writeCalibrationFile(const std::string& path, const std::vector<CameraBase*>& cameras,
                          const std::vector<ForcePlate*>& forcePlates, bool floorNotSet, bool unscaled);
// An entry as it was read from a calibration file, written back unchanged where
// no camera or force plate of the shot stands at its index (a camera whose
// stream could not be opened, a plate whose data is missing).
struct KeptCalibrationEntry {
    std::map<int32_t, Camera> records;
    ColorCorrectionTables colors;
};
// One entry of the file to write: a camera, a force plate or a kept entry (the
// first that is set).
struct CalibrationFileEntry {
    CameraBase* camera = nullptr;
    ForcePlate* plate = nullptr;
    const KeptCalibrationEntry* kept = nullptr;
};
// The same file with every entry at the index given, in ascending order.
bool writeCalibrationFile(const std::string& path, const std::map<uint64_t, CalibrationFileEntry>& entries,
                          bool floorNotSet, bool unscaled);
void writeCalibration(VellimOStream& stream, const std::map<uint64_t, CalibrationFileEntry>& entries, bool floorNotSet,
                      bool unscaled, bool withHeader);
// The calibration file of a list of cameras without force plates.
bool writeCameraListCalibration(const char* path, const std::vector<CameraBase*>& cameras, bool floorNotSet,
                                bool unscaled);
void writeCalibration(VellimOStream& stream, const std::vector<CameraBase*>& cameras,
                      const std::vector<ForcePlate*>& forcePlates, bool floorNotSet, bool unscaled, bool withHeader);
void writeCameraRecord(VellimOStream& stream, const Camera& camera);

// Reads a native, older-format or project file (the last reads nothing). Raises
// VellimException on malformed content; the outputs keep what was read before.
// skippedLines (when given) counts the lines it could not parse and skipped.
void readCameraCalibration(VellimIStream& stream, CalibrationMap& records,
                           std::vector<ColorCorrectionTables>& colorTables, bool& floorNotSet, bool& unscaled,
                           int* skippedLines = nullptr);
// The same text into one record per camera (later blocks overwrite earlier ones).
void readCameraCalibrationSingle(VellimIStream& stream, std::map<uint64_t, Camera>& cameras,
                                 std::vector<ColorCorrectionTables>& colorTables, bool& floorNotSet, bool& unscaled);

// True when the record lacks intrinsics or a sensor size; message then says what.
bool checkCameraDefinition(int entry, int record, bool hasIntrinsics, bool hasSensorSize, std::string& message);
// One record block, starting right after its "frame" line.
void readCameraRecord(VellimIStream& stream, Camera& camera, bool& extrinsicsRead, bool& intrinsicsRead,
                      bool& sensorRead);
void skipReferenceData(VellimIStream& stream);
