#pragma once
// A chart's 1-D curve (one value per frame or device sample) and 3-D curve
// (one point per frame), with the source record that says where a curve's
// values come from.
//
// Every Curve and Curve3D carries its own lock. Operations that change a
// curve's values, filter results or periodization, or a 3-D curve's points,
// hold it for the access where their description says so (replaceFilter,
// removeFilter, computePeriodLengths); the others leave locking to their
// caller, who holds the curve's lock first and a 3-D curve's second.
#include "common/chart/ChartTypes.h"
#include "common/chart/CurveFilter.h"
#include "core/misc/VellimMutex.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct CurveSource {
    int32_t curveType = 0;
    int32_t id = 0;
    int32_t id2nd = 0;
    int32_t skelId = -1;
    uint64_t shotId = 0;
    int32_t axis = AXIS_ALL;
    int32_t group = 0;
    int32_t side = SideNone;

    // Every field but side.
    bool operator==(const CurveSource& o) const {
        return curveType == o.curveType && id == o.id && id2nd == o.id2nd && skelId == o.skelId &&
               shotId == o.shotId && axis == o.axis && group == o.group;
    }
    bool operator!=(const CurveSource& o) const { return !(*this == o); }
    bool operator<(const CurveSource& o) const;

    // "curveType: 1 Id: 0 Id2nd: -1 ShotId: 0 SkelId: -1 Axis: XYZ Side: none"
    std::string description() const;
};

// "X", "Y", "Z" for the bits 1, 2 and 4 of the mask, in that order.
std::string axisLetters(int32_t axis);

// The source as eight 32-bit ints (the shot id keeps its low 32 bits), and
// back (a missing key reads as 0, the shot id sign-extended).
std::map<std::string, int32_t> curveSourceToMap(const CurveSource& source);
CurveSource curveSourceFromMap(const std::map<std::string, int32_t>& map);

typedef std::shared_ptr<std::vector<int32_t>> PositionList;
typedef std::shared_ptr<std::vector<float>> ValueList;

class Curve {
public:
    // (curveType, id, id2nd, colour, name): actor -1, own shot, rate 0.
    Curve(int32_t curveType, int32_t id, int32_t id2nd, const ChartColor& color, const std::string& name);
    // The readers' curve before its identity block is read: kind 0, ids 0.
    Curve(int32_t skelId, uint64_t shotId, float frameRate, const std::string& fileName,
          const std::string& skeletonName, bool live);
    // Every source field; id3D is id except for the angle kinds and force plates.
    Curve(int32_t curveType, int32_t id, int32_t id2nd, int32_t skelId, uint64_t shotId, int32_t axis, int32_t group,
          int32_t side, float frameRate, const std::string& fileName, const std::string& skeletonName, bool live,
          const ChartColor& color);
    // Copies the identity (name, texts, rate, 3-D links, source, hidden,
    // scale, offset, colour, live); values, filters, periods, unit and lock
    // state start empty.
    Curve(const Curve& other);
    Curve& operator=(const Curve&) = delete;

    mutable VellimMutex lock;

    bool live = false;
    std::array<int32_t, PeriodizationKindCount> periodizedUpTo{};
    std::array<std::array<PositionList, PERIOD_PHASE_SLOTS>, PeriodizationKindCount> periodPositions;
    std::array<std::shared_ptr<std::vector<std::vector<float>>>, PeriodizationKindCount> periods;
    std::array<ValueList, PeriodizationKindCount> maxValues, minValues, avgValues, devValues;
    std::array<uint64_t, PeriodizationKindCount> periodMaxLength{};
    std::array<uint64_t, PeriodizationKindCount> periodMinLength{};
    std::array<uint64_t, PeriodizationKindCount> periodLength{};
    // The value count at the chart's last attempt to build this live curve's
    // statistics (-1 none), so that a live stream in which no period is
    // found is searched again only after as many new values as make
    // periods stale.
    int64_t statisticsTriedAt = -1;

    std::string name;
    std::string fileName;
    std::string skeletonName;
    float frameRate = 0.0f;
    int32_t id3D = -1;
    int32_t id3Da = -1;
    int32_t id3Db = -1;
    CurveSource curveId;
    std::map<std::string, std::string> metadata;
    bool hidden = false;
    bool locked = false;
    std::vector<float> values;
    std::vector<CurveFilter> postFilterResults;
    std::vector<CurveFilter> preFilterResults;
    float scale = 1.0f;
    float offset = 0.0f;
    std::string metric;

    // Extremes cache: the value range with its known flags, the frame window
    // (first, end exclusive; -1 = whole series) and the last extrema search.
    bool minKnown = false, maxKnown = false;
    float cachedMin = 0.0f, cachedMax = 0.0f;
    std::array<int32_t, 2> valueWindow{{-1, -1}};

    ChartColor color;

    // ---- filters ----
    // The output of pre filter index; -1 or past the end: the last one; the
    // raw values without pre filters.
    const std::vector<float>& filteredValues(int index = -1) const;
    // The filtered series: the last post filter's output, else filteredValues().
    const std::vector<float>& displayValues() const;
    // One sample as the chart shows it: from the last post filter's output
    // when usePost and there is one, else the last pre filter's, else the raw
    // values; NaN past that series and outside the frame window. The caller
    // holds the lock.
    float displayValue(int64_t index, bool usePost) const;
    bool applyFilter(const CurveFilter& filter, const std::vector<ChartPoint3>* points, bool post);
    bool replaceFilter(size_t index, const CurveFilter& filter, const std::vector<ChartPoint3>* points, bool post);
    bool removeFilter(size_t index, bool post);
    bool reapplyFilters();

    // ---- values ----
    // Appends one value (refilter: brings the filter chains up to date, see
    // refilterAppended) and widens the cached range with it unless it is NaN.
    void appendValue(float value, bool refilter);
    // The same for count values at once, the chains brought up to date once.
    void appendValues(const float* first, size_t count, bool refilter);
    // The series a computation writes into: the last post filter's output
    // (postChain), else the last pre filter's, else the raw values; a
    // filter's output handed out has its applied flag cleared. resetStats
    // drops the period results first.
    std::vector<float>& targetValues(bool postChain, bool resetStats);
    // Empties the values and the post filters' results and drops the periods.
    // The caller holds the lock.
    void clearValues();
    // Raw values; clipped: the frame window's length where it is set.
    size_t valueCount(bool clipped) const;

    // ---- extrema and periods ----
    float rangeMax();
    float rangeMin();
    float maxValue() { return rangeMax(); }
    float minValue() { return rangeMin(); }
    // The largest value of the type's period statistics (maxima, else mean
    // plus deviation, else minima), else maxValue.
    float periodMaxValue(int type);
    // Periods of type t (0..5) present and not stale (a live curve that grew
    // by more than 50 values since); takes the lock.
    bool hasPeriods(int t) const;
    bool hasSquatPeriods() const;
    // Smallest value of frames from..to-1 (the post-filtered one too for a
    // recorded curve with post filters); NaN skipped; from == to: the value at from.
    float minimumBetween(int32_t from, int32_t to) const;
    int32_t frameEnd() const;
    // Significant minima and maxima of the pre-filtered values by persistence.
    std::pair<std::vector<int32_t>, std::vector<int32_t>> findExtrema(float fraction);
    void computePeriodLengths(int kind, double tolerance);
    void resetPeriodization();

    // ---- units ----
    std::string measurementUnit(int channel = -1);
    void setScale(float value);
    void setOffset(float value);
    bool isAngular() const;

    // ---- text forms ----
    std::string serializeToString(const std::string& sep, const std::string& end) const;
    // False (and the warning) without "curveId"; ChartTextError on a number
    // that does not parse.
    bool deserializeFromString(const std::string& text, const std::string& sep, const std::string& end);
    std::string serializeSource(const std::string& sep, const std::string& end) const;
    // The same text for a bare source, with no curve around it.
    static std::string serializeSource(const CurveSource& source, const std::string& sep, const std::string& end);
    void deserializeSource(const std::string& text, const std::string& sep, const std::string& end);
    std::string propertyText(const std::string& property) const;

    // ---- curve CSV ----
    std::string exportCSV(char delimiter, const std::string& inside, const std::string& outside, bool raw, bool avg,
                          bool dev, bool minMax) const;
    bool deserializeFromCSV(const std::string& text, char delimiter, const std::string& inside,
                            const std::string& outside);

private:
    bool runFilter(CurveFilter& filter, const std::vector<float>& input, const char* failureFormat);
    // Re-runs pre filters from preStart (none when past the end) and post
    // filters from postStart; the result of the last run, true for none.
    bool rerun(size_t preStart, size_t postStart, const char* failureFormat, bool* allOk = nullptr);
    // The chains after values grew at their end from `unchanged` values: each
    // filter extends its output where its kind allows (the same result as a
    // rerun) and runs over its whole input otherwise.
    void refilterAppended(size_t unchanged);

    // The persistence work object and the last result of findExtrema.
    struct PersistenceComponent {
        int32_t left, right, birth;
        float birthValue;
    };
    struct PersistencePair {
        int32_t minIndex, maxIndex;
        float persistence;
    };
    std::vector<float> workValues_;
    std::vector<std::pair<int32_t, float>> workOrder_;
    std::vector<int32_t> workComponentOf_;
    std::vector<PersistenceComponent> workComponents_;
    std::vector<PersistencePair> workPairs_;
    std::vector<int32_t> extremaMinima_, extremaMaxima_;
    float extremaKey_ = 0.0f;
};

// Mean relative position of the slot-b events of kind d (7: kind a) inside
// the periods started by the slot-c positions of kind a.
float phaseRatio(const Curve& curve, int kindA, int slotB, int slotC, int kindD);

class Curve3D {
public:
    // Joint track of the own shot: type 0, actor -1.
    Curve3D(int32_t id, const ChartColor& color, const std::string& name);
    Curve3D(int32_t id, int32_t actor, uint64_t shotId, float frameRate, bool live, const ChartColor& color,
            const std::string& name);
    Curve3D(const Curve3D&) = delete;
    Curve3D& operator=(const Curve3D&) = delete;

    std::string name;
    bool live = false;
    mutable VellimMutex lock;
    int32_t Curve3DType = Curve3DJoint;
    int32_t id = 0;
    int32_t actor = -1;
    uint64_t shotId = 0;
    int32_t axis = AXIS_ALL;
    bool hidden = false;
    bool locked = false;
    float frameRate = 0.0f;
    std::array<int32_t, 2> pointWindow{{-1, -1}};
    std::vector<ChartPoint3> points;
    ChartColor color;

    // The point with the coordinates outside the curve's axis mask set to 0.
    ChartPoint3 maskedPoint(size_t frame, const Curve* curve) const;
    // The point of a frame with the coordinates outside the track's own axis
    // mask set to 0; (0, 0, 0) past the points and outside the frame window.
    // Takes the track's lock, so the drawing may read while live data append.
    ChartPoint3 pointAt(uint64_t frame) const;
    size_t valueCount(bool clipped) const;
    // Mean speed in m/s over the w steps ending at frame f (points in mm).
    float speedAt(int64_t f, int64_t w, const Curve* curve) const;
    // Mean absolute change of the b-step speed over the a steps ending at f.
    float accelerationAt(int64_t f, int64_t a, int64_t b, const Curve* curve) const;

    std::string serializeToString(const std::string& sep, const std::string& end) const;
    void deserializeFromString(const std::string& text, const std::string& sep, const std::string& end);
};

typedef std::shared_ptr<Curve> Curve_p;
typedef std::shared_ptr<Curve3D> Curve3D_p;

// The process-wide table (kind, slot) -> event name, filled on first use with
// the gait and squat events; capitalised initials make the CSV keys.
std::string periodizationEventName(int kind, int slot);
std::string periodizationEventAbbreviation(int kind, int slot);
std::string capitalizeWords(const std::string& text, bool initialsOnly);
