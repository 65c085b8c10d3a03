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

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Buffer;
class Shot;
class Skeleton;
class SkeletonState;
struct PosedTrackCache;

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
    // 0: unbounded; otherwise the oldest tenth goes when more are held.
    uint64_t capacity = 0;
    // Samples per second as a fraction; 0/0 while unknown.
    int64_t rateNumerator = 0, rateDenominator = 0;
};

// The buffers one live device delivered, with their timestamps (microseconds).
struct ChartDeviceHistory {
    uint64_t capacity = 0;
    std::vector<std::shared_ptr<Buffer>> buffers;
    std::vector<int64_t> timestamps;
    int64_t rateNumerator = 0, rateDenominator = 0;
};
// Keyed by the device identifier the buffers carry.
using ChartDeviceHistories = std::map<uint64_t, ChartDeviceHistory>;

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
    // The live histories of the devices, by kind.
    ChartDeviceHistories adBoardHistory, emgHistory, forcePlateHistory, imuHistory;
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
    // Per added shot: values written on the chart, values written in 3-D, and a
    // third switch only its button shows.
    std::map<uint64_t, std::array<bool, 3>> shotDisplay;
    std::map<std::string, std::shared_ptr<void>> panelTableE;
    int32_t colourCounter = 0;
    // The joint positions and centre of mass of every frame of the pose track
    // last posed for 3-D curves, so that the tracks of one actor share one
    // pass of forward kinematics. Rebuilt when the track's frames change.
    std::shared_ptr<PosedTrackCache> posedTrack;

    // ---- shot attachment ----
    // Drops the own shot's unlocked curves, takes the shot's frame timestamps,
    // selects the actor (-1: choose one) and brings the preset's curves.
    void setShot(Shot* shot, int32_t actorId);
    // Hides every unlocked curve, selects the actor (-1: the first tracked one
    // not named "_original", else the last tracked one) and copies the preset
    // of dci; the selected id, -1 when none.
    int32_t selectActor(int32_t actorId);
    size_t shotFrameCount();
    size_t frameCount(bool live);
    // The next palette colour (curves and 3-D curves share the counter).
    ChartColor nextPaletteColor();
    // markOnly: hide every curve that is not locked instead of dropping them.
    void clearCurves(bool markOnly, bool include3D);

    // ---- curves and shots ----
    // The curve of that source, reused when present, else made with the 3-D
    // curves it needs and computed; empty when none results (a placeholder is
    // recorded when no actor is known).
    Curve_p addCurve(int32_t curveType, int32_t id, bool live, bool hidden, const std::shared_ptr<Shot>& shot,
                     int32_t id2nd, ChartColor color, int32_t axis, const std::string& name);
    Curve_p addCurveForShot(const Curve_p& templ, bool live, bool hidden, const std::shared_ptr<Shot>& shot);
    Curve3D_p addCurve3D(int32_t curve3DType, int32_t id, bool live, bool hidden, const std::shared_ptr<Shot>& shot,
                         ChartColor color, const std::string& name);
    // The actor charted in the added shot, -1 when it was not added.
    int32_t addShot(const std::shared_ptr<Shot>& shot, int32_t actorId);
    void setShotActor(uint64_t shotId, int32_t actorId);
    bool setShotGroup(uint64_t shotId, int32_t group);
    void hideCurvesOfShot(const std::shared_ptr<Shot>& shot);
    void clearLiveCurves(bool keepLocked);
    size_t curveCount(bool includeHidden) const;
    size_t curve3DCount(bool includeHidden) const;
    void storeAsPreset();

    // ---- curves from shot data ----
    bool computeCurve(const Curve_p& curve, const std::shared_ptr<Shot>& shot);
    void computeCurve3D(const Curve3D_p& curve, bool live, const std::shared_ptr<Shot>& shot);
    void rebuildTimestamps();
    Curve3D_p getCenterOfMassTrack(bool live);
    Curve3D_p findCurve3D(int32_t id, int32_t actorId, int32_t curve3DType) const;
    float getFrameRate(bool live);
    // Brings the curve's filter results in line with the chart's filters.
    void syncCurveFilters(const Curve_p& curve);
    // Copies the period positions of the chart's period source curves.
    void copyPeriodization(const Curve_p& curve);

    // ---- editing ----
    bool applyFilter(const CurveFilter& filter, bool post);
    void setCurveAxis(const Curve_p& curve, bool live, int32_t axis);
    void setCurveColour(const Curve_p& curve, const ChartColor& colour);
    void updateAutoScale(float lower, float upper);
    // The automatic scale for a starting range and the chart's own range
    // (minimum, maximum as getValueRange gives them).
    void fitValueScale(float lower, float upper, float minimum, float maximum);
    bool removeFilter(size_t index, bool post);
    bool replaceFilter(size_t index, const CurveFilter& filter, bool post);
    bool isFilterIndexValid(size_t index, bool post) const;
    bool removeShot(const std::shared_ptr<Shot>& shot);
    void copyFrom(const Chart& other, bool live);
    void copySettingsFrom(const Chart& other);

    // ---- lookups (mask bits: 1 kind, 2 id and id2nd, 4 shot, 8 actor, 16 axis, 32 group) ----
    Curve_p findCurve(const CurveSource& source, bool live, int mask, bool includeHidden) const;
    std::vector<Curve_p> getCurves(const CurveSource& source, bool live, int mask, bool includeHidden) const;
    std::vector<Curve_p> getCurvesLike(const Curve_p& curve, int mask, bool includeSelf) const;
    std::vector<Curve3D_p> getCurves3D(bool live, int32_t actorId) const;
    std::vector<Curve_p> getCurvesOfShot(uint64_t shotId, bool includeHidden) const;
    std::vector<Curve_p> getCurvesOfActor(bool live, int32_t actorId) const;
    std::shared_ptr<Shot> findShot(uint64_t shotId) const;
    int findShotGroup(uint64_t shotId) const;
    const std::vector<uint64_t>& getTimestamps(bool live) const;
    const std::vector<uint64_t>& getTimestamps() const;
    bool hasOwnCurves(bool include3D) const;
    void getValueRange(float& minimum, float& maximum) const;
    // Widens the range by one shown curve's share of it; the caller holds
    // the curve's lock.
    void widenValueRange(Curve& curve, float& minimum, float& maximum) const;
    // Minima and maxima of the curve for the threshold; false when none.
    bool getCurveExtremes(const Curve_p& curve, float threshold, std::vector<int32_t>& minima,
                          std::vector<int32_t>& maxima) const;

    // ---- periods and gait figures ----
    Curve_p getPeriodSourceCurve(int type, bool live) const;
    Curve_p getPeriodCurve(int type, bool live) const;
    bool hasGaitPeriods(bool live) const;
    bool hasPeriods(bool live, int type) const;
    bool computeGaitPeriods(bool live, const std::shared_ptr<Shot>& shot);
    bool computeSquatPeriods(bool live, const std::shared_ptr<Shot>& shot);
    bool computePeriods(bool live, int type, const std::shared_ptr<Shot>& shot);
    bool prepareFootCurves(bool live);
    bool hasFootGaitCurves(bool live);
    int getCurvePeriodizationType(const Curve& curve) const;
    size_t getPeriodCount(bool live, bool fromPeriods, int type);
    PositionList getPeriodStat(bool live, int type, int phase);
    float getPhaseFraction(bool live, int type, int eventPhase, int basePhase, int eventType);
    float getCadence(bool live);
    // Outputs may be null. The treadmill speed used or estimated.
    float getStrideFigures(int frame, bool live, float* currentLeft, float* currentRight, float* meanLeft,
                           float* meanRight);
    bool getStepFigures(int frame, bool live, float* currentLeft, float* currentRight, float* meanLeft,
                        float* meanRight);
    Curve_p getPeriodizedCurve(const Curve_p& curve, int type, uint64_t interpolation);
    // The statistics the chart keeps for the curve's source and slot: the
    // source's statistics curve over shots, else the curve itself once its
    // periods were resampled; none otherwise. Builds nothing, so the paint
    // can draw from it under the panel's lock.
    Curve_p statisticsCurve(const Curve_p& curve, int slot) const;
    // Builds the statistics a periodic chart draws for each shown curve (the
    // first curve of each source, and every live curve) where none are kept
    // or a live curve's periods went stale. Run wherever the periods may
    // change: a shot, actor, curve, filter, type or periodization change, and
    // live growth. Nothing for other chart types. True when it built any.
    bool keepStatistics();
    bool isPhaseShown(int phase) const;

    // ---- live feeding and statistics over shots ----
    void appendCurve3DPoint(const Curve3D_p& curve, const std::vector<float>& pose);
    void appendLiveValue(const Curve_p& curve, const std::vector<float>& sample, int64_t frame);
    // One device delivery: appends the sample to every shown live curve of
    // the kind (a device kind) whose actor field is the device, and gives
    // the chart's value range after it as getValueRange does, each curve
    // locked once for both.
    void appendDeviceSample(int32_t kind, int32_t device, const std::vector<float>& sample, float& minimum,
                            float& maximum);
    void propagatePeriodization(const Curve_p& curve, int type);
    Curve_p reinterpolatePeriodStats(const Curve_p& curve, int type, uint64_t samples);

    // ---- chart CSV ----
    std::string exportCSVWithOptions(uint64_t interpolation, int flags, char delimiter, std::string inside,
                                     std::string outside);
    // One file per curve (and per 3-D curve for the frame table), each
    // written through a temporary file; false when any could not be written,
    // each such file named in a warning (the earlier file is kept).
    bool exportCSV(const std::string& basePath, uint64_t interpolation, char delimiter, std::string inside,
                   std::string outside);
    std::string exportStridesCSV(const std::string& separator, const std::string& lineEnd);
    void importCSV(const std::string& text, char delimiter, const std::string& inside, const std::string& outside);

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

// The centre of the posed body spheres weighted by their volumes; NaN in each
// coordinate without spheres.
ChartPoint3 centreOfMass(const SkeletonState& state);

// The chart step of the shot export for one actor: mode 0 the chart table
// (statistics with "recording/chartInterpolate", else the stride table), mode
// 1 one file per curve (resampled with "recording/chartInterpolate"). False,
// with a warning naming each file, when a file could not be written.
bool exportChartOfShot(Shot& shot, int actorId, const std::string& path, int mode);
