// libFuzzer target: every importer of other programs' calibrations. The first
// byte picks the importer, the rest is the file.
// seeds: tests/data/calibration/*
// seeds-from: foreign_calibration
#include "FuzzSupport.h"
#include "io/calibration/BoujouCalibration.h"
#include "io/calibration/BtsCalibration.h"
#include "io/calibration/CsvCalibration.h"
#include "io/calibration/GiantCalibration.h"
#include "io/calibration/LookAtCalibration.h"
#include "io/calibration/MayaCalibration.h"
#include "io/calibration/OptiTrackCalibration.h"
#include "io/calibration/QualisysCalibration.h"
#include "io/calibration/TomlCalibration.h"
#include "io/calibration/ViconCalibration.h"

// Saves the input without its first byte under a name ending that suits the chosen importer, then
// has that importer read the file into a calibration map. The map is new for each input, so no
// result carries over to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is nothing to choose by, and size - 1 would wrap round to a huge
    // length. A single byte is enough and gives an empty file.
    if (size < 1) return 0;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    fuzzsupport::refusalsAreFine([&] {
        CalibrationMap c;
        // Remainders 0 to 9 have their own case and 10 takes the default: a first byte of 21 gives
        // 21 % 11 = 10, the XCP reader. A new case needs a larger divisor.
        switch (data[0] % 11) {
        case 0: readBoujouCalibration(fuzzsupport::writeInput(body, n, ".txt"), c); break;
        case 1: readBtsCalibration(fuzzsupport::writeInput(body, n, ".xml"), c); break;
        case 2: readCsvCalibration(fuzzsupport::writeInput(body, n, "_intrinsic.csv"), c); break;
        case 3: readGiantCalibration(fuzzsupport::writeInput(body, n, ".gcalib"), c); break;
        case 4: readLookAtCalibration(fuzzsupport::writeInput(body, n, ".txt"), c, {640, 640}, {480, 480}); break;
        case 5: readMayaCalibration(fuzzsupport::writeInput(body, n, ".mayacalibration"), c); break;
        case 6: readOptiTrackCal(fuzzsupport::writeInput(body, n, ".cal"), c); break;
        case 7: readOptiTrackMcal(fuzzsupport::writeInput(body, n, ".mcal"), c); break;
        case 8: readQualisysCalibration(fuzzsupport::writeInput(body, n, ".qca.txt"), c); break;
        case 9: readTomlCalibration(fuzzsupport::writeInput(body, n, ".toml"), c); break;
        default: readViconXcpCalibration(fuzzsupport::writeInput(body, n, ".xcp"), c); break;
        }
    });
    return 0;
}
