// Value range, significant extrema by one-dimensional persistence, period
// lengths and phase ratios of a curve, and the reset of its periodization.
#include "common/chart/Curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// Marks a sample the sweep in findExtrema has not reached, and stands in for the missing neighbour
// at either end of the series.
constexpr int32_t UNSET = -1;

bool validKind(int k) { return k >= 0 && k < PeriodizationKindCount; }

// Ascending by value, ties by index; NaN sorts after every number so the
// order stays a strict weak ordering.
bool valueLess(const std::pair<int32_t, float>& a, const std::pair<int32_t, float>& b) {
    const bool an = std::isnan(a.second), bn = std::isnan(b.second);
    if (an != bn) return bn;
    if (!an && a.second != b.second) return a.second < b.second;
    // Makes the order total, so equal values are swept from left to right and the result does not
    // depend on std::sort, which is not stable.
    return a.first < b.first;
}

} // namespace

int32_t Curve::frameEnd() const {
    // An end of -1 means the window runs to the last sample, capped so the cast to int32_t cannot
    // overflow. Any other end is returned as stored, even if it lies beyond the series.
    return valueWindow[1] == -1 ? static_cast<int32_t>(std::min<size_t>(values.size(), INT32_MAX)) : valueWindow[1];
}

namespace {
// Finds the best number inside the value window, where better is "greater" for the maximum and
// "less" for the minimum. If the window holds no number, the cached value comes back.
template <class Better>
float rangeOf(const Curve& c, float cached, Better better) {
    const std::vector<float>& pre = c.filteredValues(-1);
    const size_t first = c.valueWindow[0] < 0 ? 0 : static_cast<size_t>(c.valueWindow[0]);
    const size_t endRaw = c.valueWindow[1] < 0 ? pre.size() : static_cast<size_t>(c.valueWindow[1]);
    // A live curve is measured on its pre-filtered values; otherwise the output of the last post
    // filter is used when there is one.
    const bool usePost = !c.live && !c.postFilterResults.empty();
    const std::vector<float>& src = usePost ? c.postFilterResults.back().filtered : pre;
    const size_t end = std::min(endRaw, src.size());
    bool found = false;
    float best = 0.0f;
    for (size_t i = first; i < end; ++i) {
        const float v = src[i];
        // A NaN taken as the first best would stay, because every later comparison with it is
        // false.
        if (std::isnan(v)) continue;
        if (!found || better(v, best)) best = v;
        found = true;
    }
    if (!found) return cached;
    // For post-filtered values the previous bound still counts: a cached maximum of 8 stays 8 when
    // the filtered values only reach 5.
    if (usePost && better(cached, best)) best = cached;
    return best;
}
} // namespace

float Curve::rangeMax() {
    if (maxKnown) return cachedMax;
    // Returns without setting maxKnown, so the range is worked out once values have arrived.
    // rangeMin does the same.
    if (filteredValues(-1).empty()) return cachedMax;
    cachedMax = rangeOf(*this, cachedMax, [](float a, float b) { return a > b; });
    maxKnown = true;
    return cachedMax;
}

float Curve::rangeMin() {
    if (minKnown) return cachedMin;
    if (filteredValues(-1).empty()) return cachedMin;
    cachedMin = rangeOf(*this, cachedMin, [](float a, float b) { return a < b; });
    minKnown = true;
    return cachedMin;
}

// Sweeps the samples from low to high and grows intervals around local minima. When two intervals
// meet, the sample joining them is a maximum, paired with the higher of the two minima; their
// height difference is the persistence. Pairs with at least fraction of the value range are kept,
// and the indexes are returned in ascending order.
std::pair<std::vector<int32_t>, std::vector<int32_t>> Curve::findExtrema(float fraction) {
    if (!extremaMinima_.empty() && fraction == extremaKey_) return {extremaMinima_, extremaMaxima_};
    const float hi = rangeMax();
    const float lo = rangeMin();

    workValues_ = filteredValues(-1);
    const size_t n = std::min<size_t>(workValues_.size(), INT32_MAX - 1);
    workComponentOf_.assign(n, UNSET);
    workComponents_.clear();
    workPairs_.clear();
    workComponents_.reserve(n / 20 + 1);
    workPairs_.reserve(n / 20 + 1);
    workOrder_.resize(n);
    for (size_t i = 0; i < n; ++i) workOrder_[i] = {static_cast<int32_t>(i), workValues_[i]};
    std::sort(workOrder_.begin(), workOrder_.end(), valueLess);

    auto value = [&](int32_t i) { return workValues_[static_cast<size_t>(i)]; };
    // For values 3, 1, 4, 0, 2, index 3 opens an interval, then index 1 another; 4 and 0 join
    // them, and index 2 merges both into the pair (1, 2) with persistence 3. The range is 4, so
    // fraction 0.1 keeps it and gives minima 1, 3 and maximum 2, while 0.8 needs 3.2 and leaves
    // only minimum 3.
    for (const auto& entry : workOrder_) {
        const int32_t a = entry.first;
        const int32_t l = a > 0 ? workComponentOf_[static_cast<size_t>(a - 1)] : UNSET;
        const int32_t r = static_cast<size_t>(a) + 1 < n ? workComponentOf_[static_cast<size_t>(a + 1)] : UNSET;
        if (l == UNSET && r == UNSET) {
            // No neighbour has been swept yet, so this sample is a local minimum and starts an
            // interval of its own.
            workComponents_.push_back({a, a, a, value(a)});
            workComponentOf_[static_cast<size_t>(a)] = static_cast<int32_t>(workComponents_.size() - 1);
        } else if (l == UNSET || r == UNSET) {
            const int32_t c = l == UNSET ? r : l;
            PersistenceComponent& comp = workComponents_[static_cast<size_t>(c)];
            if (comp.left == a + 1) comp.left = a;
            else if (comp.right == a - 1) comp.right = a;
            workComponentOf_[static_cast<size_t>(a)] = c;
        } else {
            const PersistenceComponent& cl = workComponents_[static_cast<size_t>(l)];
            const PersistenceComponent& cr = workComponents_[static_cast<size_t>(r)];
            int32_t dying, survivor;
            if (cl.birthValue > cr.birthValue) dying = l, survivor = r;
            else if (cr.birthValue > cl.birthValue) dying = r, survivor = l;
            else dying = std::max(l, r), survivor = std::min(l, r);
            // The minimum of the pair is the birth of the higher component
            // (the right one on equal births).
            const int32_t b = cl.birthValue > cr.birthValue ? cl.birth : cr.birth;
            int32_t mi = b, ma = a;
            if (value(a) < value(b) || (value(a) == value(b) && a < b)) mi = a, ma = b;
            workPairs_.push_back({mi, ma, value(ma) - value(mi)});
            const PersistenceComponent d = workComponents_[static_cast<size_t>(dying)];
            // Only the outer ends are relabelled. Later samples can touch an interval only at its
            // ends, so stale labels inside are never read and a merge takes constant time.
            workComponentOf_[static_cast<size_t>(d.left)] = survivor;
            workComponentOf_[static_cast<size_t>(d.right)] = survivor;
            PersistenceComponent& s = workComponents_[static_cast<size_t>(survivor)];
            if (d.birth < s.birth) s.left = d.left;
            else s.right = d.right;
            workComponentOf_[static_cast<size_t>(a)] = survivor;
        }
    }
    std::sort(workPairs_.begin(), workPairs_.end(), [](const PersistencePair& x, const PersistencePair& y) {
        const bool xn = std::isnan(x.persistence), yn = std::isnan(y.persistence);
        if (xn != yn) return yn;
        if (!xn && x.persistence != y.persistence) return x.persistence < y.persistence;
        return x.minIndex < y.minIndex;
    });

    extremaMinima_.clear();
    extremaMaxima_.clear();
    const float t = (hi - lo) * fraction;
    // A NaN threshold or a negative one fails this test and leaves both lists empty. So does a
    // curve without a merge, such as a steadily rising one, whose lowest point is then not
    // reported either.
    if (!workPairs_.empty() && t >= 0) {
        // The first interval starts at the lowest sample and survives every merge, so its minimum
        // is in no pair and is added here. There is thus one minimum more than there are maxima.
        extremaMinima_.push_back(workComponents_.front().birth);
        for (const PersistencePair& p : workPairs_) {
            if (p.persistence >= t) {
                extremaMinima_.push_back(p.minIndex);
                extremaMaxima_.push_back(p.maxIndex);
            }
        }
    }
    std::sort(extremaMinima_.begin(), extremaMinima_.end());
    std::sort(extremaMaxima_.begin(), extremaMaxima_.end());
    extremaKey_ = (hi - lo) / 10.0f;
    return {extremaMinima_, extremaMaxima_};
}

// Takes the median distance between neighbouring starts as the period length, then the longest and
// shortest distances within tolerance of it, so that a missed or extra start does not distort
// them.
void Curve::computePeriodLengths(int k, double tolerance) {
    if (!validKind(k)) return;
    std::lock_guard<VellimMutex> guard(lock);
    const PositionList& starts = periodPositions[k][0];
    if (!starts || starts->size() < 2) {
        periodLength[k] = periodMaxLength[k] = periodMinLength[k] = 0;
        return;
    }
    std::vector<int64_t> d;
    d.reserve(starts->size() - 1);
    for (size_t i = 0; i + 1 < starts->size(); ++i)
        d.push_back(static_cast<int64_t>((*starts)[i + 1]) - (*starts)[i]);
    std::sort(d.begin(), d.end());
    // For an even count this is the upper of the two middle values. Starts 0, 10, 21, 29, 69 give
    // sorted distances 8, 10, 11, 40 and L = 11; a tolerance of 0.2 allows 8.8 to 13.2, so the
    // maximum is 11 and the minimum 10.
    const int64_t L = d[d.size() / 2];
    const double upper = L + L * tolerance, lower = L - L * tolerance;
    int64_t mx = L, mn = L;
    for (auto it = d.rbegin(); it != d.rend(); ++it)
        if (static_cast<double>(*it) <= upper) {
            mx = *it;
            break;
        }
    for (int64_t v : d)
        if (static_cast<double>(v) >= lower) {
            mn = v;
            break;
        }
    // Starts that are out of order give negative distances, which would become huge as unsigned
    // numbers; they are stored as 0.
    auto len = [](int64_t v) { return v < 0 ? uint64_t(0) : static_cast<uint64_t>(v); };
    periodLength[k] = len(L);
    periodMaxLength[k] = len(mx);
    periodMinLength[k] = len(mn);
}

void Curve::resetPeriodization() {
    // Only the flags are cleared. The cached bounds stay and are still returned while the curve
    // has no values.
    minKnown = maxKnown = false;
    for (int k = 0; k < PeriodizationKindCount; ++k) {
        periodizedUpTo[k] = 0;
        for (PositionList& p : periodPositions[k]) p.reset();
        periods[k].reset();
        maxValues[k].reset();
        minValues[k].reset();
        avgValues[k].reset();
        devValues[k].reset();
        periodLength[k] = periodMaxLength[k] = periodMinLength[k] = 0;
    }
}

// Gives the mean delay from a start (kind a, slot c) to the next event (kind d, slot b) as a
// fraction of the mean period. Starts 0, 10, 20 with events 4 and 13 give (4 + 3) / 2 over 20 / 2,
// which is 0.35.
float phaseRatio(const Curve& curve, int a, int b, int c, int d) {
    if (d == PeriodizationAll) d = a;
    if (!validKind(a) || !validKind(d) || b < 0 || b >= PERIOD_PHASE_SLOTS || c < 0 || c >= PERIOD_PHASE_SLOTS)
        return 0.0f;
    const PositionList& starts = curve.periodPositions[a][c];
    const PositionList& events = curve.periodPositions[d][b];
    if (!starts || !events || starts->size() < 2) return 0.0f;
    double sum = 0, total = 0;
    // i only moves forward, so both lists are walked once and must be ascending. An event is not
    // tied to its period: if the next one lies after the following start, it serves both starts,
    // and the ratio can exceed 1.
    size_t p = 0, i = 0;
    // The last start only closes the period before it, as it has no successor to measure a length
    // with.
    for (size_t j = 0; j + 1 < starts->size(); ++j) {
        while (i < events->size() && (*events)[i] < (*starts)[j]) ++i;
        if (i >= events->size()) break;
        sum += (*events)[i] - (*starts)[j];
        total += (*starts)[j + 1] - (*starts)[j];
        ++p;
    }
    // Without a matched event, or with periods adding up to zero, there is nothing to divide by
    // and the result is 0.
    if (p == 0 || total == 0) return 0.0f;
    return static_cast<float>((sum / p) / (total / p));
}
