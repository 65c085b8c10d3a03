// Stand-ins until the readers of the system's own calibration file and the CSV,
// look-at and Maya importers are merged; delete this file then.
#include "io/calibration/CalibrationDispatchTargets.h"

#include "core/misc/VellimException.h"

void readCameraCalibration(VellimIStream&, CalibrationMap&, CalibrationColorTables&, bool&, bool&) {
    raiseError("reading calibration files of this system is not available in this build");
}

void readCameraCalibrationSingle(VellimIStream&, CameraMap&, CalibrationColorTables&, bool&, bool&) {
    raiseError("reading calibration files of this system is not available in this build");
}

bool readCsvCalibration(const std::string& path, CalibrationMap&) {
    raiseError("reading CSV calibration %s is not available in this build", path.c_str());
}

bool readLookAtCalibration(const std::string& path, CalibrationMap&, const std::vector<int>&,
                           const std::vector<int>&) {
    raiseError("reading look-at calibration %s is not available in this build", path.c_str());
}

bool readMayaCalibration(const std::string& path, CalibrationMap&) {
    raiseError("reading Maya calibration %s is not available in this build", path.c_str());
}
