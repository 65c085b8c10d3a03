#pragma once
// The small vocabulary of the chart model: curve kinds, filter kinds, chart
// display modes, periodization types, colours and the fixed name tables that
// the chart panels show and the chart CSV files carry. Stored values are the
// indices into these tables; they must never be renumbered.
#include <array>
#include <cstdint>
#include <string>

enum ChartCurveType : int32_t {
    CurveJoint = 0,
    CurvePhysiologicalLeft = 1,
    CurvePhysiologicalRight = 2,
    CurveSagittalAngle = 3,
    CurveCoronalAngle = 4,
    CurveJointVelocity = 5,
    CurveJointAcceleration = 6,
    CurveDistanceAbsolute = 7,
    CurveDistanceSigned = 8,
    CurveForcePlate = 9,
    CurveAnalogDigitalBoard = 10,
    CurveInertialMeasurementUnit = 11,
    CurveElectromyography = 12,
    CurveAngularVelocity = 13,
    CurveReference = 14,
    ChartCurveTypeCount = 15
};

enum Curve3DKind : int32_t { Curve3DJoint = 0, Curve3DMarker = 1 };

enum CurveSide : int32_t { SideNone = 0, SideLeft = 1, SideRight = 2 };

enum CurveFilterType : int32_t {
    FilterPolygon = 0,
    FilterMultiplySingle = 1,
    FilterAddSingle = 2,
    FilterMultiplyAddSingle = 3,
    FilterBilateral = 4,
    FilterGaussianBlur = 5,
    FilterBlur = 6,
    FilterMedianBlur = 7,
    FilterButterworth = 8,
    FilterDoubleButterworth = 9,
    FilterRootMeanSquare = 10,
    CurveFilterTypeCount = 11
};

enum ChartType : int32_t { ChartPeriodic = 0, ChartFull = 1, Chart3D = 2 };

enum ChartDisplay : int32_t {
    DisplayStatsOnly = 0,
    DisplayShowCurrentUnscaled = 1,
    DisplayShowAllUnscaled = 2,
    DisplayScaleCurrent = 3,
    DisplayScaleAllToMean = 4,
    DisplayScaleAllAgainstMax = 5
};

enum TimeDivision : int32_t { TimeFrames = 0, TimeSeconds = 1, TimeMilliseconds = 2, TimeMicroseconds = 3 };

// Periodization types; 2 and 5 combine the two sides and hold nothing of their
// own, 7 stands for every type (or for the chart's own choice where an
// operation says so).
enum PeriodizationKind : int32_t {
    WalkingLeft = 0,
    WalkingRight = 1,
    WalkingAligned = 2,
    RunningLeft = 3,
    RunningRight = 4,
    RunningAligned = 5,
    Squat = 6,
    PeriodizationKindCount = 7,
    PeriodizationAll = 7
};
constexpr int PERIOD_PHASE_SLOTS = 10;

// Axis mask bits of curves and 3-D curves.
constexpr int32_t AXIS_X = 1, AXIS_Y = 2, AXIS_Z = 4, AXIS_ALL = 7;

// Red, green, blue, each 0..255.
struct ChartColor {
    int32_t r = 0, g = 0, b = 0;
    ChartColor() = default;
    ChartColor(int32_t red, int32_t green, int32_t blue) : r(red), g(green), b(blue) {}
    bool isNone() const { return r == 0 && g == 0 && b == 0; }
    bool operator==(const ChartColor& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const ChartColor& o) const { return !(*this == o); }
};

// Six lower-case hexadecimal digits, and back (fewer than six characters: black).
std::string chartColorToText(const ChartColor& c);
ChartColor chartColorFromText(const std::string& text);

// The six colours handed out to curves created without one.
constexpr int CHART_PALETTE_SIZE = 6;
ChartColor chartPaletteColor(int index);

// Name tables. An index outside a table gives "?" (the tables stop there).
const char* chartCurveTypeName(int type);
const char* curve3DTypeName(int type);
const char* curveSideName(int side);
const char* curveFilterTypeName(int type);
const char* chartDisplayName(int display);
const char* timeDivisionName(int division);
const char* builtInChartName(int dci);
const char* sagittalAngleName(int id);
const char* coronalAngleName(int id);
const char* forcePlateChannelName(int id);
const char* imuChannelName(int id);
const char* clinicalAngleName(int id);

constexpr int BUILT_IN_CHART_COUNT = 9;

// Device kinds take their values from a device of the shot; angle kinds are
// clinical or plane angles.
inline bool isDeviceCurveType(int type) { return type >= CurveForcePlate && type <= CurveElectromyography; }
inline bool isAngleCurveType(int type) { return type >= CurvePhysiologicalLeft && type <= CurveCoronalAngle; }
