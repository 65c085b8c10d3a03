// Appending and clearing a curve's values, its value counts, minima over a
// range and the availability of its periods.
#include "common/chart/Curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// Stores a curve's samples and answers questions about them: counts, single values, minima and
// whether periods exist. New samples go to the end of values and widen the cached range, while
// targetValues hands out the buffer that a writer should fill. Reads respect a window whose bounds
// are -1 when open, with the start included and the end not. A curve reports a value it does not
// have as NaN, a 3-D track as the origin.
void Curve::appendValue(float value, bool refilter) { appendValues(&value, 1, refilter); }

void Curve::appendValues(const float* first, size_t count, bool refilter) {
    if (count == 0) return;
    // The old size is the index of the first new value, which tells the filter step where the
    // appended part begins. The input must not point into values itself, because the insert may
    // move that storage.
    const size_t before = values.size();
    values.insert(values.end(), first, first + count);
    if (refilter) refilterAppended(before);
    float lo = cachedMin, hi = cachedMax;
    for (size_t i = 0; i < count; ++i) {
        const float v = first[i];
        // NaN fails both comparisons and leaves the range as it was.
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    cachedMin = lo;
    cachedMax = hi;
}

// Picks the last post-filter result if asked for and present, else the last pre-filter result,
// else the raw values. Clearing applied marks the result as no longer matching its filter, since
// the caller is about to write into it. The reference dies with its container, so do not hold it
// across clearValues.
std::vector<float>& Curve::targetValues(bool postChain, bool resetStats) {
    if (resetStats) resetPeriodization();
    if (postChain && !postFilterResults.empty()) {
        postFilterResults.back().applied = false;
        return postFilterResults.back().filtered;
    }
    if (!preFilterResults.empty()) {
        preFilterResults.back().applied = false;
        return preFilterResults.back().filtered;
    }
    return values;
}

void Curve::clearValues() {
    values.clear();
    postFilterResults.clear();
    resetPeriodization();
}

// With a window of 10 to 40 the clipped count is 30; with 10 and an open end over 100 values it is
// 90. A start beyond the end gives 0.
size_t Curve::valueCount(bool clipped) const {
    size_t n = values.size();
    if (!clipped) return n;
    int64_t end = valueWindow[1] != -1 ? valueWindow[1] : static_cast<int64_t>(n);
    if (valueWindow[0] != -1) end -= valueWindow[0];
    return end < 0 ? 0 : static_cast<size_t>(end);
}

// The index counts from the start of the whole series, not of the window. With a window of 10 to
// 40, index 10 has a value and index 40 gives NaN.
float Curve::displayValue(int64_t index, bool usePost) const {
    const std::vector<float>& series =
        usePost && !postFilterResults.empty() ? postFilterResults.back().filtered : filteredValues(-1);
    const float none = std::numeric_limits<float>::quiet_NaN();
    if (index < 0 || index >= static_cast<int64_t>(series.size())) return none;
    if (valueWindow[1] != -1 && index >= valueWindow[1]) return none;
    if (valueWindow[0] != -1 && index < valueWindow[0]) return none;
    return series[static_cast<size_t>(index)];
}

ChartPoint3 Curve3D::pointAt(uint64_t frame) const {
    // Held for the whole read, so the size check and the access see the same points.
    VellimMutexLocker locker(lock);
    if (frame >= points.size()) return {0.0f, 0.0f, 0.0f};
    if (pointWindow[1] != -1 && frame >= static_cast<uint64_t>(static_cast<int64_t>(pointWindow[1])))
        return {0.0f, 0.0f, 0.0f};
    if (pointWindow[0] != -1 && static_cast<int64_t>(frame) < pointWindow[0]) return {0.0f, 0.0f, 0.0f};
    ChartPoint3 p = points[static_cast<size_t>(frame)];
    // Masks with the track's own axis, where maskedPoint uses the curve's.
    if (!(axis & AXIS_X)) p[0] = 0.0f;
    if (!(axis & AXIS_Y)) p[1] = 0.0f;
    if (!(axis & AXIS_Z)) p[2] = 0.0f;
    return p;
}

size_t Curve3D::valueCount(bool clipped) const {
    size_t n = points.size();
    if (!clipped) return n;
    int64_t end = pointWindow[1] != -1 ? pointWindow[1] : static_cast<int64_t>(n);
    if (pointWindow[0] != -1) end -= pointWindow[0];
    return end < 0 ? 0 : static_cast<size_t>(end);
}

namespace {
bool nonEmpty(const ValueList& l) { return l && !l->empty(); }
// Needs a non-empty list. A leading NaN is replaced by the next value and later ones fail the
// comparison, so {NaN, 3, NaN, 5} gives 5.
float largest(const std::vector<float>& v) {
    float m = v.front();
    for (float x : v)
        if (std::isnan(m) || x > m) m = x;
    return m;
}
} // namespace

// Falls back from the maxima to averages plus deviation, then the minima, then the whole curve.
// The two peaks are added even if they lie at different positions: averages {1, 4} and deviations
// {2, 0.5} give 6.
float Curve::periodMaxValue(int type) {
    if (type < 0 || type >= PeriodizationKindCount) return maxValue();
    if (nonEmpty(maxValues[type])) return largest(*maxValues[type]);
    if (nonEmpty(avgValues[type]))
        return largest(*avgValues[type]) + (nonEmpty(devValues[type]) ? largest(*devValues[type]) : 0.0f);
    if (nonEmpty(minValues[type])) return largest(*minValues[type]);
    return maxValue();
}

bool Curve::hasPeriods(int t) const {
    std::lock_guard<VellimMutex> guard(lock);
    if (t < 0 || t > RunningAligned) return false;
    // Relies on the enum order: the other side directly follows the left one, and the walking
    // kinds come before the running ones.
    const int a = t <= WalkingAligned ? WalkingLeft : RunningLeft;
    const int b = a + 1;
    const int64_t count = valueWindow[1] != -1 ? valueWindow[1] : static_cast<int64_t>(values.size());
    const int own = (t == WalkingAligned || t == RunningAligned) ? b : t;
    // A live curve may run at most 50 values ahead of its periodization: 180 values with 120 done
    // give false, with 135 done the check goes on.
    if (live && count - periodizedUpTo[own] > 50) return false;
    auto present = [&](int kind) {
        const PositionList& p = periodPositions[kind][0];
        return p && !p->empty();
    };
    // An aligned kind has no list of its own here; it needs both sides.
    if (t == WalkingAligned || t == RunningAligned) return present(a) && present(b);
    return present(t);
}

bool Curve::hasSquatPeriods() const {
    std::lock_guard<VellimMutex> guard(lock);
    const PositionList& a = periodPositions[Squat][0];
    const PositionList& b = periodPositions[Squat][1];
    return a && !a->empty() && b && !b->empty();
}

// Covers from up to but not including to, and takes the lower of the pre-filter and post-filter
// series. Equal bounds read the single pre-filter value instead of an empty range.
float Curve::minimumBetween(int32_t from, int32_t to) const {
    const std::vector<float>& pre = filteredValues(-1);
    auto at = [](const std::vector<float>& v, int64_t i) {
        return i >= 0 && i < static_cast<int64_t>(v.size()) ? v[static_cast<size_t>(i)]
                                                             : std::numeric_limits<float>::quiet_NaN();
    };
    if (from == to) return at(pre, from);
    auto smallest = [&](const std::vector<float>& v) {
        float m = at(v, from);
        for (int64_t i = from; i < to && i < static_cast<int64_t>(v.size()); ++i) {
            const float x = at(v, i);
            // The NaN test lets the first real value replace a NaN start; the minimum stays NaN
            // only if no real value is found.
            if (std::isnan(m) || x < m) m = x;
        }
        return m;
    };
    float m = smallest(pre);
    // While the curve is live, the post-filter results are left out.
    if (!live && !postFilterResults.empty()) {
        const float p = smallest(postFilterResults.back().filtered);
        if (std::isnan(m) || p < m) m = p;
    }
    return m;
}
