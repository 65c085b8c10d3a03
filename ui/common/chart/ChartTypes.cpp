/*
 * Turns the chart model's stored integers into the texts shown for them, and converts colours
 * between three channel values and hexadecimal text. Nearly all name functions hand a table and
 * the caller's number to one bounds-checked helper, so a number without an entry yields "?" rather
 * than a read outside the table. The tables are constant and nothing else is kept between calls,
 * so the functions can be called in any order. The names returned from the tables here are string
 * literals, which callers must neither free nor change.
 */
#include "common/chart/ChartTypes.h"

#include "core/jointangles/PhysiologicalAngles.h"
#include "core/misc/StringUtils.h"

namespace {

// N is deduced from the array itself, so the bound follows a table when entries are added. For
// example, sideNames has three entries: index 2 gives "right", while 3 and -1 both give "?".
template <size_t N> const char* lookup(const char* const (&table)[N], int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : "?";
}

// The position is the ChartCurveType value, so CurveReference = 14 has to be the fifteenth entry.
// The compiler does not compare the length with ChartCurveTypeCount; an entry left out in the
// middle would shift the names after it.
const char* const curveTypeNames[] = {"Joint",
                                      "Physiological Left",
                                      "Physiological Right",
                                      "Sagittal Angle",
                                      "Coronal Angle",
                                      "Joint Velocity",
                                      "Joint Acceleration",
                                      "Distance Absolute",
                                      "Distance Signed",
                                      "Force Plate",
                                      "Analog Digital Board",
                                      "Inertial Measurement Unit",
                                      "Electromyography",
                                      "Angular Velocity",
                                      "Reference"};
const char* const curve3DTypeNames[] = {"Joint", "Marker"};
const char* const sideNames[] = {"none", "left", "right"};
// Follows CurveFilterType; the filter warnings logged by Curve take their names from here too.
const char* const filterTypeNames[] = {"Polygon",          "Multiply Single",  "Add Single",  "Multiply Add Single",
                                       "Bilateral Filter", "Gaussian Blur",    "Blur",        "Median Blur",
                                       "Butterworth",      "Double Butterworth", "Root Mean Square"};
const char* const displayNames[] = {"Stats Only",    "Show Current Unscaled", "Show All Unscaled",
                                    "Scale Current", "Scale All to Mean",     "Scale All against Max"};
const char* const divisionNames[] = {"Frames", "Seconds", "Milliseconds", "Microseconds"};
const char* const builtInNames[] = {"Custom",
                                    "Knee Flexions",
                                    "Knee Rotations",
                                    "Hip Flexions",
                                    "Hip Ab- & Adductions",
                                    "Ankle Pronation & Supinations",
                                    "Hand Velocity",
                                    "Foot Positions",
                                    "Hand Positions"};
const char* const sagittalNames[] = {"Knee Flexion", "Hip Flexion", "Ankle Flexion", "Shoulder Flexion",
                                     "Elbow Flexion"};
const char* const coronalNames[] = {"Knee Flexion", "Hip Abduction", "Shoulder Abduction"};
const char* const forcePlateNames[] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
const char* const imuNames[] = {"Ax", "Ay", "Az", "Gx", "Gy", "Gz", "Mx", "My", "Mz"};

// The fixed size rejects a seventh colour at compile time, but with fewer than six the remaining
// entries would silently be black.
const ChartColor palette[CHART_PALETTE_SIZE] = {{0, 255, 0},   {0, 0, 255},   {255, 0, 0},
                                                {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

} // namespace

std::string chartColorToText(const ChartColor& c) { return colorToHex(c.r, c.g, c.b); }

ChartColor chartColorFromText(const std::string& text) {
    const std::array<int, 3> rgb = hexToColor(text);
    return ChartColor(rgb[0], rgb[1], rgb[2]);
}

// The index does not wrap: 5 gives the last colour and 6 gives black, for which isNone() is true.
// A caller that wants to cycle through the colours has to reduce the index first.
ChartColor chartPaletteColor(int index) {
    return index >= 0 && index < CHART_PALETTE_SIZE ? palette[index] : ChartColor();
}

const char* chartCurveTypeName(int type) { return lookup(curveTypeNames, type); }
const char* curve3DTypeName(int type) { return lookup(curve3DTypeNames, type); }
const char* curveSideName(int side) { return lookup(sideNames, side); }
const char* curveFilterTypeName(int type) { return lookup(filterTypeNames, type); }
const char* chartDisplayName(int display) { return lookup(displayNames, display); }
const char* timeDivisionName(int division) { return lookup(divisionNames, division); }
const char* builtInChartName(int dci) { return lookup(builtInNames, dci); }
const char* sagittalAngleName(int id) { return lookup(sagittalNames, id); }
const char* coronalAngleName(int id) { return lookup(coronalNames, id); }
const char* forcePlateChannelName(int id) { return lookup(forcePlateNames, id); }
const char* imuChannelName(int id) { return lookup(imuNames, id); }
// This table is defined outside this file, so the check uses the count that comes with it instead
// of lookup's deduced length.
const char* clinicalAngleName(int id) {
    return id >= 0 && id < PhysiologicalAngleCount ? physiologicalAngleNames[id] : "?";
}
