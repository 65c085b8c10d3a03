#include "io/calibration/CalibrationMap.h"
