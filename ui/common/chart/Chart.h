#pragma once
// A chart: 1-D curves, 3-D curves, the filters applied to them, the shots it
// compares and three parameter records (display, colours, reference).
//
// A chart has no lock of its own: one thread changes its lists at a time (the
// GUI thread for the panels' charts, the export thread for the chart the shot
// export builds). Curves and 3-D curves are shared with the panels and widgets
// that show them; copying a chart copies the shared pointers.
#include "common/chart/ChartTypes.h"
#include "common/chart/Curve.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Shot;
class Skeleton;

struct ChartParams {
    bool showMinimas = false;
    bool showMaximas = false;
    bool showExtremeLines = false;
    bool showGridX = true;
    bool showGridY = true;
    bool showZeroLineGridY = false;
    int32_t gridsCountX = 10;
    int32_t gridsCountY = 10;
    float gridOffsetX = 0.08f;
    float gridOffsetY = 0.1f;
    bool fullGridX = false;
    bool fullGridY = false;
    bool timeStretch = true;
    float timeRange = 0.0f;
    bool showPeriodizationMinMax = false;
    bool showPeriodizationDev = false;
    bool showPeriodizationAvg = false;
    bool showPeriodizationCount = false;
    bool showSecondary = false;
    bool showPrimary = false;
    bool showTertiary = false;
    bool showQuaternary = false;
    bool showQuinary = false;
    int32_t chartDisplay = DisplayScaleCurrent;
    int32_t periodizationType = WalkingRight;
    bool showStridesCadence = false;
    bool showStridesLength = false;
    bool showStridesWidth = false;
    float treadmillSpeed = 0.0f;
    bool showCenterOfGravity = false;
    bool fade3DTrack = true;
    int32_t track3DFrameCount = 50;
    int32_t track3DSize = 10;
    bool valueScaleAuto = true;
    float valueScale = 0.5f;
    float valueOffset = 0.5f;
    float distanceScale = 1.0f;
    bool anglesInRadians = true;
    int32_t timeDivision = TimeSeconds;
    bool showLabelX = false;
    bool showLabelY = false;
    bool showBackground = false;
    bool showFrame = true;
    bool showLegend = true;
    bool trackLine = true;
    bool trackPoint = false;
    bool showValuesTrack = false;
    bool showValuesCorner = true;
    bool showValuesJoint = false;
    bool showCurves = true;
    bool showFilter = false;
    bool showAnnotations = false;
    bool showTitle = false;
    bool showReference = false;
    int32_t frameThickness = 2;
    int32_t gridThicknessX = 2;
    int32_t gridThicknessY = 2;
    int32_t trackLineThickness = 2;
    int32_t trackPointThickness = 5;
    int32_t curveThickness = 4;
    int32_t titleSize = 6;
    int32_t fontSize = 6;
    std::string labelX = "Time";
    std::string labelXAlt = "Percent";
    std::string labelY;

    std::string serializeToString(const std::string& sep, const std::string& end) const;
    void deserializeFromString(const std::string& text, const std::string& sep, const std::string& end);
};

struct ChartQParams {
    ChartColor extremesColor{0, 255, 0};
    ChartColor gridColorX{255, 255, 255};
    ChartColor gridColorY{255, 255, 255};
    ChartColor trackLineColor{255, 255, 255};
    ChartColor trackPointColor{255, 0, 0};
    ChartColor backColor{0, 0, 0};
    ChartColor frameColor{255, 255, 255};
    ChartColor titleColor{255, 255, 255};
    ChartColor centerOfMassColor{255, 0, 0};
    ChartColor stridesColor{255, 255, 255};
    float backOpacity = 1.0f;

    std::string serializeToString(const std::string& sep, const std::string& end) const;
    void deserializeFromString(const std::string& text, const std::string& sep, const std::string& end);
};

struct ChartReferenceParams {
    bool isRefChart = false;
    uint64_t interpolation = 100;

    std::string serializeToString(const std::string& sep, const std::string& end) const;
    void deserializeFromString(const std::string& text, const std::string& sep, const std::string& end);
};

// The live pose buffers received during live display.
struct ChartLiveBuffer {
    struct Entry {
        int32_t actorId = -1;
        std::vector<float> values;
    };
    std::vector<std::shared_ptr<std::vector<Entry>>> buffers;
    std::vector<uint64_t> liveTimestamps;
};

class Chart {
public:
    // Every field at its default; shot is the application's active shot.
    explicit Chart(int32_t slot = 0);
    // A preset: slot 0, no shot, the given records over the defaults.
    Chart(int32_t dci, const std::string& title, const std::vector<Curve_p>& curves,
          const std::vector<Curve3D_p>& curves3D, int32_t type, const ChartParams* cp = nullptr,
          const ChartQParams* cqp = nullptr);
    // For the shot export: type full, dci the chart index, then setShot.
    Chart(Shot* shot, int32_t actorId, int32_t chartIndex);
    Chart(const Chart&) = default;
    Chart& operator=(const Chart&) = default;

    int32_t type = ChartPeriodic;
    int32_t slot = 0;
    int32_t dci = 0;
    std::string title;
    std::vector<Curve_p> curves;
    std::map<CurveSource, Curve_p> statsCurves;
    std::vector<Curve_p> referenceCurves;
    std::vector<Curve3D_p> curves3D;
    std::vector<uint64_t> timestamps;
    std::map<int32_t, std::vector<uint64_t>> deviceTimestamps;
    ChartLiveBuffer liveBuffer;
    // Keyed tables that only the chart panels fill and read.
    std::map<std::string, std::shared_ptr<void>> panelTableA, panelTableB, panelTableC, panelTableD;
    std::vector<CurveFilter> curveFilters;
    std::vector<CurveFilter> curvePostFilters;
    std::map<std::shared_ptr<Shot>, std::shared_ptr<Skeleton>> shotSkeletons;
    std::map<std::shared_ptr<Shot>, int32_t> shotActors;
    std::vector<std::set<uint64_t>> shotGroups{std::set<uint64_t>()};
    int32_t actorId = -1;
    std::shared_ptr<Skeleton> skeleton;
    Shot* shot = nullptr;
    ChartParams cp;
    ChartQParams cqp;
    ChartReferenceParams crp;
    std::map<uint64_t, std::array<bool, 2>> shotDisplay;
    std::map<std::string, std::shared_ptr<void>> panelTableE;
    int32_t colourCounter = 0;

    // Attaches the shot and the actor (the skeleton is the caller's to set).
    void setShot(Shot* shot, int32_t actorId);
    // The next palette colour (curves and 3-D curves share the counter).
    ChartColor nextPaletteColor();
    // markOnly: hide every curve that is not locked instead of dropping them.
    void clearCurves(bool markOnly, bool include3D);

    // ---- names and units ----
    std::string getCurveName(Curve& curve);
    std::string getCurve3DName(Curve3D& curve);
    std::string getCurveNameBySource(const CurveSource& source);
    std::string getTitle() const;
    std::string getUnitLabel() const;
    bool hasOnlyAngleCurves() const;

    // ---- text forms ----
    std::string serializeToString(const std::string& sep, const std::string& end) const;
    // Fills this (new) chart; ChartTextError on a conversion failure, with
    // what was read until then kept.
    void deserializeFromString(const std::string& text, const std::string& sep, const std::string& end);
    // Reads a chart CSV file: its "Chart Options" block, then its curves,
    // which replace any the options brought. A conversion failure leaves an
    // empty chart with a warning naming the source; false then, and for
    // separators that do not contain the delimiter.
    bool importCSVWithOptions(const std::string& text, char delimiter, const std::string& keySeparator,
                              const std::string& recordSeparator, const std::string& sourceName = std::string());
};

typedef std::shared_ptr<Chart> Chart_p;
