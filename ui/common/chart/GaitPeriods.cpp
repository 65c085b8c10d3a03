// Gait and squat periods, period statistics and stride figures.
#include "common/chart/GaitPeriods.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

namespace {

// Answer of valueAt for a frame without a value. Every comparison with NaN is false, so the way a
// caller writes its test decides what such a frame does: "hipValue > 0" rejects it, while "!(v <
// limit)" ends a walk on it.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// The kind indexes the per-kind arrays of a curve, so functions that take one from outside check
// it here before the first access.
bool validKind(int k) { return k >= 0 && k < PeriodizationKindCount; }

// The pre-filtered value at frame f inside the curve's frame window, else NaN.
float valueAt(const Curve& c, int64_t f) {
    const std::vector<float>& v = c.filteredValues(-1);
    if (f < 0 || f >= static_cast<int64_t>(v.size())) return NaN;
    // A bound of -1 leaves that side open. The start is inclusive and the end exclusive: a window
    // of 10 to 20 answers frames 10 to 19.
    if (c.valueWindow[0] != -1 && f < c.valueWindow[0]) return NaN;
    if (c.valueWindow[1] != -1 && f >= c.valueWindow[1]) return NaN;
    return v[static_cast<size_t>(f)];
}

int64_t valueCountOf(const Curve& c) { return c.frameEnd(); }

// Locks two curves that may be the same object, always in address order, so
// that two threads holding the same pair of curves in either role cannot
// deadlock each other.
struct PairLock {
    // std::less orders pointers to unrelated objects, which a plain < does not guarantee. The
    // lower address becomes a_, the other one b_; when both arguments are one mutex, b_ stays null
    // and the mutex is locked once.
    PairLock(VellimMutex& a, VellimMutex& b)
        : a_(std::less<VellimMutex*>()(&b, &a) ? b : a), b_(&a == &b ? nullptr : (&a_ == &a ? &b : &a)) {
        a_.lock();
        if (b_) b_->lock();
    }
    ~PairLock() {
        if (b_) b_->unlock();
        a_.unlock();
    }
    // Must stay declared before b_: members are initialised in declaration order, and the
    // initialiser of b_ looks at which mutex a_ was bound to.
    VellimMutex& a_;
    VellimMutex* b_;
};

} // namespace

// Each output sample reads the input at the centre of its share. Four values to two samples: scale
// is 2, sample 0 reads position 0.5 and sample 1 position 2.5, so each is the mean of two
// neighbours. Empty input or n of 0 gives an empty list.
std::vector<float> resampleLinear(const float* values, size_t count, uint64_t n) {
    std::vector<float> out;
    if (count == 0 || n == 0) return out;
    out.resize(static_cast<size_t>(n));
    const double scale = static_cast<double>(count) / static_cast<double>(n);
    for (uint64_t i = 0; i < n; ++i) {
        double fx = (static_cast<double>(i) + 0.5) * scale - 0.5;
        int64_t sx = static_cast<int64_t>(std::floor(fx));
        // The fraction is taken before the clamps, which then reset it together with the index.
        // Two values to four samples: sample 0 reads -0.25, floors to -1 and is set to exactly the
        // first value.
        fx -= static_cast<double>(sx);
        if (sx < 0) fx = 0, sx = 0;
        if (sx >= static_cast<int64_t>(count) - 1) fx = 0, sx = static_cast<int64_t>(count) - 1;
        const float a = values[static_cast<size_t>(sx)];
        // The right neighbour is read only for a positive fraction. The clamp above zeroes the
        // fraction at the last index, so the read never passes the end, even with a single value.
        const float b = fx > 0 ? values[static_cast<size_t>(sx) + 1] : a;
        out[static_cast<size_t>(i)] = static_cast<float>(a * (1.0 - fx) + b * fx);
    }
    return out;
}

// One pass over the periods collects extremes and sums, a second one the squared distances from
// the finished means. The results are stored only at the end, as new lists.
void computePeriodStatistics(const Curve_p& curve, int k, uint64_t n) {
    if (!curve) return;
    // n is handed on unchanged, so with 0 each kind falls back to its own period length.
    if (k == PeriodizationAll) {
        for (int t = 0; t < PeriodizationKindCount; ++t) computePeriodStatistics(curve, t, n);
        return;
    }
    if (!validKind(k)) return;
    Curve& c = *curve;
    if (n == 0) n = c.periodLength[k];
    auto has = [n](const ValueList& l) { return l && l->size() == n; };
    if (has(c.maxValues[k]) && has(c.minValues[k]) && has(c.avgValues[k]) && has(c.devValues[k])) return;
    const size_t N = static_cast<size_t>(n);
    // Start values that the first sample within their range replaces. Without periods, the maxima
    // and minima keep them.
    std::vector<float> mx(N, -1000000.0f), mn(N, 1000000.0f), sum(N, 0.0f);
    const auto& periods = c.periods[k];
    const size_t count = periods ? periods->size() : 0;
    for (size_t p = 0; p < count; ++p) {
        const std::vector<float>& v = (*periods)[p];
        for (size_t i = 0; i < N && i < v.size(); ++i) {
            sum[i] += v[i];
            if (v[i] > mx[i]) mx[i] = v[i];
            if (v[i] < mn[i]) mn[i] = v[i];
        }
    }
    const float Nf = static_cast<float>(count);
    auto mean = std::make_shared<std::vector<float>>(N), dev = std::make_shared<std::vector<float>>(N);
    for (size_t i = 0; i < N; ++i) {
        (*mean)[i] = sum[i] / Nf;
        // The squares are divided by the number of periods, not by one less: values 1 and 3 have
        // mean 2 and deviation 1, and a single period has deviation 0.
        float sq = 0.0f;
        for (size_t p = 0; p < count; ++p) {
            const std::vector<float>& v = (*periods)[p];
            if (i < v.size()) sq += (v[i] - (*mean)[i]) * (v[i] - (*mean)[i]);
        }
        (*dev)[i] = std::sqrt(sq / Nf);
    }
    c.maxValues[k] = std::make_shared<std::vector<float>>(std::move(mx));
    c.minValues[k] = std::make_shared<std::vector<float>>(std::move(mn));
    c.avgValues[k] = mean;
    c.devValues[k] = dev;
}

// Slot 0 of the kind's positions marks the cuts. Accepted pieces are brought to n samples, stored
// in the curve and passed on to the statistics, all under one hold of the lock.
PeriodList resamplePeriods(const Curve_p& curve, int k, uint64_t n, float t) {
    if (!curve || !validKind(k)) return nullptr;
    Curve& c = *curve;
    std::lock_guard<VellimMutex> guard(c.lock);
    // The tolerance band is always centred on the curve's own period length, even when the caller
    // asks for another number of samples.
    const uint64_t L = c.periodLength[k];
    if (n == 0) n = L;
    const PositionList starts = c.periodPositions[k][0];
    if (!starts || starts->size() < 2) return nullptr;
    auto out = std::make_shared<std::vector<std::vector<float>>>();
    // Stored while still empty. The loop below fills the same shared list, and
    // computePeriodStatistics later reads it through the curve. When no period is accepted the
    // caller gets null, but the curve holds this empty list.
    c.periods[k] = out;
    const float centre = static_cast<float>(static_cast<int32_t>(L));
    const float width = static_cast<float>(L) * t;
    const std::vector<float>& values = c.filteredValues(-1);
    for (size_t i = 0; n > 0 && i + 1 < starts->size(); ++i) {
        const int64_t h = (*starts)[i], g = (*starts)[i + 1];
        const int64_t d = g - h;
        const float df = static_cast<float>(d);
        // Both ends of the band count: with length 100 and tolerance 0.2, distances 80 to 120 pass
        // and 121 does not. The test on d also drops repeated or descending positions, which would
        // have no values to cut.
        if (!(centre - width <= df && df <= centre + width) || d <= 0) continue;
        // A period past the last value has nothing to cut.
        if (h < 0 || g > static_cast<int64_t>(values.size())) continue;
        // The piece runs from h up to but not including g, the first frame of the next period, so
        // g may equal the number of values.
        const float* first = values.data() + h;
        if (static_cast<uint64_t>(d) == n) out->emplace_back(first, first + d);
        else out->push_back(resampleLinear(first, static_cast<size_t>(d), n));
    }
    if (out->empty()) return nullptr;
    computePeriodStatistics(curve, k, n);
    return out;
}

// The sample count is settled first, so that every curve delivers periods of one length.
// resamplePeriods also replaces each source curve's own periods of this kind on the way.
PeriodList combinePeriods(const std::vector<Curve_p>& curves, int k, const Curve_p& target, uint64_t n, float t) {
    auto out = std::make_shared<std::vector<std::vector<float>>>();
    if (!validKind(k)) return out;
    if (n == 0) {
        uint64_t sum = 0, count = 0;
        for (const Curve_p& c : curves) {
            if (!c) continue;
            std::lock_guard<VellimMutex> guard(c->lock);
            sum += c->periodLength[k];
            ++count;
        }
        // Without curves there is no length to resample to.
        if (count == 0) return out;
        // Integer division drops the remainder: lengths 100 and 103 give 101 samples.
        n = sum / count;
    }
    for (const Curve_p& c : curves) {
        const PeriodList p = resamplePeriods(c, k, n, t);
        if (p) out->insert(out->end(), p->begin(), p->end());
    }
    // No source curve is locked at this point, so the target may itself be one of the curves; its
    // own periods then give way to the combined list. The periods must be set before the
    // statistics, which read them from the target.
    if (target) {
        std::lock_guard<VellimMutex> guard(target->lock);
        target->periods[k] = out;
        target->periodLength[k] = n;
        computePeriodStatistics(target, k, n);
    }
    return out;
}

// Works in three passes: strikes from the knee's maxima, a shift of the strikes towards the foot's
// minima, then one toe-off search per pair of shifted strikes. The lists are stored at the end and
// replace the former ones even when they are empty.
void detectGaitEvents(const Curve_p& knee, const Curve_p& foot, const Curve_p& hip, float x, float a) {
    if (!knee || !foot || !hip) return;
    PairLock kneeHip(knee->lock, hip->lock);
    auto strikes = std::make_shared<std::vector<int32_t>>();
    auto toeOffs = std::make_shared<std::vector<int32_t>>();
    const auto extrema = knee->findExtrema(x);
    const std::vector<int32_t>& minima = extrema.first;
    const std::vector<int32_t>& maxima = extrema.second;
    if (minima.size() >= 2 && maxima.size() >= 2) {
        const float lo = knee->rangeMin(), hi = knee->rangeMax();
        // The limit lies the share a above the lowest knee value, but never under -0.7853982. With
        // a of 0.3, a range of -1 to 0 gives -0.7; a range of -1.2 to 0 would give -0.84 and is
        // raised to -0.7853982.
        const float T = std::max(-0.7853982f, lo + a * (hi - lo));
        const int64_t first = knee->valueWindow[0] < 0 ? 0 : knee->valueWindow[0];
        const int64_t count = valueCountOf(*knee);
        // Moves only forward, as both lists are walked in ascending order. Minima 10, 110, 210
        // with maxima 40, 140, 240 give candidates 40 and 140; the third minimum meets the last
        // maximum and is dropped.
        size_t j = 0;
        for (int32_t m : minima) {
            if (valueAt(*knee, m) > T) continue;
            while (j < maxima.size() - 1 && maxima[j] < m) ++j;
            if (j == maxima.size() - 1) continue; // the last maximum is never taken
            const int32_t h = maxima[j];
            const bool sameAsKnee = hip.get() == knee.get();
            const float hipValue = sameAsKnee ? valueAt(*knee, h) : valueAt(*hip, h);
            // The hip value must be positive at the strike. A frame outside the hip curve's values
            // answers NaN and fails here too.
            if (hipValue > 0 && h >= first && h <= count) strikes->push_back(h);
        }
    }
    // When the foot curve is also the knee or the hip, its lock is already held and must not be
    // taken again. Both foot passes are then left out: strikes stay on the knee's maxima and the
    // toe-off list stays empty.
    const bool footIsOther = foot.get() != knee.get() && foot.get() != hip.get();
    if (!strikes->empty() && footIsOther) {
        // Heel strikes move half-way towards the foot's next low point.
        std::lock_guard<VellimMutex> guard(foot->lock);
        // This pass uses its own fixed fraction of 0.01; the toe-off pass below asks for the
        // minima again with the caller's x.
        const std::vector<int32_t> footMinima = foot->findExtrema(0.01f).first;
        size_t c = 0;
        for (size_t i = 0; i < strikes->size() && !footMinima.empty(); ++i) {
            const int32_t h = (*strikes)[i];
            while (c < footMinima.size() && footMinima[c] < h) ++c;
            if (c >= footMinima.size()) break;
            const int32_t f = footMinima[c];
            const bool last = i + 1 == strikes->size();
            // Strikes 100 and 200 with a foot minimum at 110 move the first to 105. A minimum at
            // or after the next strike belongs to a later stride and moves nothing. The last
            // strike has no successor, so its minimum only has to come after it.
            if (last ? f > h : f < (*strikes)[i + 1]) (*strikes)[i] = (h + f) / 2;
        }
    }
    if (strikes->size() > 1 && footIsOther) {
        std::lock_guard<VellimMutex> guard(foot->lock);
        const std::vector<int32_t> footMinima = foot->findExtrema(x).first;
        const float range = foot->rangeMax() - foot->rangeMin();
        const int64_t raw = static_cast<int64_t>(foot->values.size());
        size_t c = 0;
        for (size_t i = 0; i + 1 < strikes->size() && !footMinima.empty(); ++i) {
            const int32_t h = (*strikes)[i], next = (*strikes)[i + 1];
            while (c < footMinima.size() && footMinima[c] < h) ++c;
            if (c >= footMinima.size()) break;
            // Finds the lowest foot minimum from this strike up to the next; of equal ones the
            // first is kept. q stays -1 when the stride has none, and no toe-off is added.
            float best = 100000000.0f;
            int64_t q = -1;
            for (size_t m = c; m < footMinima.size() && footMinima[m] < next; ++m) {
                const float v = valueAt(*foot, footMinima[m]);
                if (v < best) best = v, q = footMinima[m];
            }
            if (q < 0) continue;
            // From the lowest point the foot has to rise by half the share a of its range. Lowest
            // value 10, range 200 and a of 0.3 give a limit of 40, and the first frame at 40 or
            // more is the toe-off. A NaN or the end of the raw values also stops the walk.
            const float limit = best + range * a * 0.5f;
            while (q < raw) {
                const float v = valueAt(*foot, q);
                if (!(v < limit)) break;
                ++q;
            }
            toeOffs->push_back(static_cast<int32_t>(q));
        }
    }
    const int k = knee->curveId.side == SideLeft ? WalkingLeft : WalkingRight;
    knee->periodPositions[k][0] = strikes;
    knee->periodPositions[k][1] = toeOffs;
}

// The lock is held only for the short checks and released in between, because detectGaitEvents and
// resamplePeriods take it themselves.
bool detectWalkingPeriods(const Curve_p& knee, const Curve_p& foot, const Curve_p& hip, bool build) {
    if (!knee) return false;
    const int k = knee->curveId.side == SideLeft ? WalkingLeft : WalkingRight;
    {
        std::lock_guard<VellimMutex> guard(knee->lock);
        const PositionList& p = knee->periodPositions[k][0];
        // With events detected up to 1000 values, a curve of 1050 is skipped and one of 1051 is
        // detected anew. An empty strike list never skips, so a search that found nothing is
        // repeated on the next call.
        if (p && !p->empty() && valueCountOf(*knee) - knee->periodizedUpTo[k] <= 50) return false;
    }
    detectGaitEvents(knee, foot, hip, 0.03f, 0.3f);
    {
        std::lock_guard<VellimMutex> guard(knee->lock);
        knee->periodizedUpTo[k] = static_cast<int32_t>(valueCountOf(*knee));
    }
    // Stands before the cut, since resamplePeriods with n of 0 takes both its band and its sample
    // count from the kind's period length.
    knee->computePeriodLengths(k, 0.2);
    if (build) resamplePeriods(knee, k, 0, 0.2f);
    return true;
}

bool deriveRunningPeriods(const Curve_p& curve, bool build) {
    if (!curve) return false;
    {
        std::lock_guard<VellimMutex> guard(curve->lock);
        Curve& c = *curve;
        const int64_t n = valueCountOf(c);
        // Skips only when both legs are up to date; one lagging leg renews both.
        if (n - c.periodizedUpTo[RunningLeft] <= 50 && n - c.periodizedUpTo[RunningRight] <= 50) return false;
        auto& P = c.periodPositions;
        // Slots 0 and 1 hold the leg's own strikes and toe-offs, slots 2 and 3 those of the other
        // leg. Only the pointers are copied, so a later walking detection, which stores new lists,
        // does not show here until this runs again.
        P[RunningLeft][0] = P[WalkingLeft][0];
        P[RunningLeft][1] = P[WalkingLeft][1];
        P[RunningLeft][2] = P[WalkingRight][0];
        P[RunningLeft][3] = P[WalkingRight][1];
        P[RunningRight][0] = P[WalkingRight][0];
        P[RunningRight][1] = P[WalkingRight][1];
        P[RunningRight][2] = P[WalkingLeft][0];
        P[RunningRight][3] = P[WalkingLeft][1];
        c.periodizedUpTo[RunningLeft] = c.periodizedUpTo[RunningRight] = static_cast<int32_t>(n);
    }
    curve->computePeriodLengths(RunningLeft, 0.2);
    curve->computePeriodLengths(RunningRight, 0.2);
    if (build) {
        resamplePeriods(curve, RunningLeft, 0, 0.2f);
        resamplePeriods(curve, RunningRight, 0, 0.2f);
    }
    return true;
}

PositionList selectExtremePositions(const Curve_p& curve, bool minima, float x, float b) {
    auto out = std::make_shared<std::vector<int32_t>>();
    if (!curve) return out;
    std::lock_guard<VellimMutex> guard(curve->lock);
    const auto extrema = curve->findExtrema(x);
    // Fewer than two minima or two maxima answer an empty list, not null.
    if (extrema.first.size() < 2 || extrema.second.size() < 2) return out;
    const float lo = curve->rangeMin(), hi = curve->rangeMax(), range = hi - lo;
    // With values from 0 to 2 and b of 0.1, minima below 0.2 or maxima above 1.8 are kept; a
    // position exactly on the limit is not.
    if (minima) {
        for (int32_t m : extrema.first)
            if (valueAt(*curve, m) < lo + b * range) out->push_back(m);
    } else {
        for (int32_t m : extrema.second)
            if (valueAt(*curve, m) > hi - b * range) out->push_back(m);
    }
    return out;
}

// Unlike walking and running there is no growth check, so each call searches the whole curve
// again. Both selections lock the curve themselves and must run before the lock is taken here.
PositionList detectSquatPeriods(const Curve_p& curve, bool build) {
    if (!curve) return nullptr;
    const PositionList up = selectExtremePositions(curve, false, 0.04f, 0.1f);
    const PositionList down = selectExtremePositions(curve, true, 0.04f, 0.1f);
    {
        std::lock_guard<VellimMutex> guard(curve->lock);
        curve->periodPositions[Squat][0] = up;
        curve->periodPositions[Squat][1] = down;
        curve->periodizedUpTo[Squat] = static_cast<int32_t>(valueCountOf(*curve));
    }
    curve->computePeriodLengths(Squat, 0.2);
    if (build) resamplePeriods(curve, Squat, 0, 0.2f);
    return up;
}

// Stretches the finished statistics instead of computing them from periods, which also works for a
// curve that has no raw values. Missing or empty lists are passed over, and the new length is
// recorded all the same.
bool resampleStatistics(const Curve_p& curve, int k, uint64_t n) {
    if (!curve || n == 0 || !validKind(k)) return false;
    std::lock_guard<VellimMutex> guard(curve->lock);
    for (ValueList* l : {&curve->maxValues[k], &curve->minValues[k], &curve->avgValues[k], &curve->devValues[k]})
        if (*l && !(*l)->empty()) **l = resampleLinear((*l)->data(), (*l)->size(), n);
    curve->periodLength[k] = n;
    return true;
}

// Brings each source curve to n samples first, either by cutting its periods again or by
// stretching its statistics, and then averages the lists. The target is left out of the sources.
bool reinterpolateStatistics(const std::vector<Curve_p>& curves, int k, const Curve_p& target, uint64_t n) {
    if (!target || !validKind(k)) return false;
    if (n == 0) {
        std::lock_guard<VellimMutex> guard(target->lock);
        n = target->periodLength[k];
    }
    if (n == 0) return false;
    const size_t N = static_cast<size_t>(n);
    std::vector<float> sums[4] = {std::vector<float>(N, 0.0f), std::vector<float>(N, 0.0f),
                                  std::vector<float>(N, 0.0f), std::vector<float>(N, 0.0f)};
    // Counted per statistic, as a curve may have some of the four lists and lack others.
    float counters[4] = {0, 0, 0, 0};
    for (const Curve_p& c : curves) {
        if (!c || c == target) continue;
        bool periodize = false, hasRaw = false, restate = false;
        {
            std::lock_guard<VellimMutex> guard(c->lock);
            hasRaw = !c->values.empty();
            const auto present = [&](int kind) {
                const PositionList& p = c->periodPositions[kind][0];
                return p && !p->empty();
            };
            const auto fresh = [&](int kind) {
                // A curve that is not live always passes. A live one that grew by more than 50
                // values since its detection is not cut again and contributes the statistics it
                // already has.
                return !(c->live && valueCountOf(*c) - c->periodizedUpTo[kind] > 50);
            };
            if (hasRaw) {
                if (k <= WalkingAligned) {
                    // The aligned kind draws on both legs, so positions of kinds 0 and 1 must both
                    // exist.
                    periodize = fresh(k) && (k == WalkingAligned ? present(0) && present(1) : present(k));
                } else if (k <= RunningAligned) {
                    periodize = fresh(k) && (k == RunningAligned ? present(3) && present(4) : present(k));
                } else {
                    const PositionList& a = c->periodPositions[Squat][0];
                    const PositionList& b = c->periodPositions[Squat][1];
                    periodize = a && !a->empty() && b && !b->empty();
                }
            } else {
                restate = n != c->periodLength[k];
            }
        }
        // Decided under the lock but done after its release, because both calls take the curve's
        // lock themselves.
        if (periodize) resamplePeriods(c, k, n, 0.2f);
        if (restate && !resampleStatistics(c, k, n)) return false;
        std::lock_guard<VellimMutex> guard(c->lock);
        const ValueList lists[4] = {c->maxValues[k], c->minValues[k], c->avgValues[k], c->devValues[k]};
        for (int s = 0; s < 4; ++s) {
            if (!lists[s]) continue;
            counters[s] += 1;
            for (size_t i = 0; i < N && i < lists[s]->size(); ++i) sums[s][i] += (*lists[s])[i];
        }
    }
    // The result is a mean of each statistic, not a statistic over all periods: maxima of 10 and
    // 20 give 15.
    for (int s = 0; s < 4; ++s)
        for (float& v : sums[s]) v /= counters[s];
    std::lock_guard<VellimMutex> guard(target->lock);
    target->maxValues[k] = std::make_shared<std::vector<float>>(std::move(sums[0]));
    target->minValues[k] = std::make_shared<std::vector<float>>(std::move(sums[1]));
    target->avgValues[k] = std::make_shared<std::vector<float>>(std::move(sums[2]));
    target->devValues[k] = std::make_shared<std::vector<float>>(std::move(sums[3]));
    target->periodLength[k] = n;
    return true;
}

namespace {

float distance(const ChartPoint3& p, const ChartPoint3& q) {
    const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The stride from heel strike b to e counts when its length lies strictly
// inside the band around L.
struct Band {
    float lower, upper;
    Band(uint64_t L, float t) : lower(float(L) - float(L) * t), upper(float(L) + float(L) * t) {}
    // Both ends are excluded, unlike in resamplePeriods: with length 100 and tolerance 0.2,
    // distances 80 and 120 do not count here.
    bool counts(int64_t d) const { return lower < float(d) && float(d) < upper; }
};

// The stride (b, e) of the heel strikes that contains frame a, when a lies
// between the first and the last strike.
bool strideAt(const std::vector<int32_t>& H, int64_t a, int64_t& b, int64_t& e) {
    if (H.size() < 2 || !(H.front() <= a && a < H.back())) return false;
    // Finds the first strike after a, so a frame on a strike belongs to the stride it starts:
    // strikes 10, 110, 210 and frame 110 give 110 to 210. The strikes must be in ascending order.
    const auto it = std::upper_bound(H.begin(), H.end(), a);
    if (it == H.end() || it == H.begin()) return false;
    e = *it;
    b = *(it - 1);
    return true;
}

void set(float* out, float v) {
    if (out) *out = v;
}

// Locks in the order of the add calls, so callers must keep to one order. A mutex added twice, as
// when both legs share a curve, is locked and released once.
struct LockAll {
    std::vector<VellimMutex*> held;
    void add(VellimMutex& m) {
        for (VellimMutex* h : held)
            if (h == &m) return;
        m.lock();
        held.push_back(&m);
    }
    ~LockAll() {
        for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->unlock();
    }
};

} // namespace

float computeStrideLengths(const Curve_p& VL, const Curve_p& VR, const Curve3D_p& PL, const Curve3D_p& PR, int a,
                           float* cl, float* cr, float* ml, float* mr, float s, float t) {
    set(cl, 0), set(cr, 0), set(ml, 0), set(mr, 0);
    if (!VL || !VR || !PL || !PR) return 0.0f;
    LockAll locks;
    locks.add(VL->lock), locks.add(VR->lock), locks.add(PL->lock), locks.add(PR->lock);
    if (!VL->periodPositions[0][0] || !VL->periodPositions[0][1] || !VR->periodPositions[1][0] ||
        !VR->periodPositions[1][1])
        return 0.0f;
    const std::vector<int32_t> HL = *VL->periodPositions[0][0], TL = *VL->periodPositions[0][1];
    const std::vector<int32_t> HR = *VR->periodPositions[1][0], TR = *VR->periodPositions[1][1];
    const uint64_t LL = VL->periodLength[0], LR = VR->periodLength[1];

    float speed = s;
    if (s <= 0) {
        float acc = s;
        int count = 0;
        auto stance = [&](const Curve& v, const std::vector<int32_t>& H, const std::vector<int32_t>& T) {
            for (size_t i = 0; i < T.size() && i < H.size(); ++i) {
                // Only the middle third between strike and toe-off is averaged: strike 100 and
                // toe-off 160 give m of 20 and frames 120 to 139.
                const int64_t m = (int64_t(T[i]) - H[i]) / 3;
                float sum = 0;
                for (int64_t f = H[i] + m; f < H[i] + 2 * m; ++f) sum += valueAt(v, f);
                acc += sum / static_cast<float>(m);
                ++count;
            }
        };
        stance(*VL, HL, TL);
        stance(*VR, HR, TR);
        if (acc > 0 && count != 0) acc /= static_cast<float>(count);
        // Only an estimate above 0.3 becomes the belt speed used for the lengths. A smaller one is
        // still returned, but no belt travel is added.
        if (acc > 0.3f) s = acc;
        speed = acc;
    }
    if (HL.size() < 2 || HR.size() < 2) return speed;

    auto side = [&](const Curve& V, const Curve3D& P, const std::vector<int32_t>& H, uint64_t L, float* current,
                    float* mean) {
        // On a live curve the requested frame gives way to the second last strike, the start of
        // the latest complete stride.
        if (V.live) a = H[H.size() - 2];
        const Band band(L, t);
        auto length = [&](int64_t b, int64_t e, float& out) {
            // Strides past the end of the foot's track are left out.
            if (b < 0 || e >= static_cast<int64_t>(P.points.size())) return false;
            out = distance(P.points[static_cast<size_t>(b)], P.points[static_cast<size_t>(e)]);
            // Adds the way the belt moved during the stride, in millimetres: 100 frames at 100
            // frames per second and speed 1.2 add 1200.
            if (s > 0) out += static_cast<float>(e - b) / V.frameRate * s * 1000.0f;
            return true;
        };
        int64_t b = 0, e = 0;
        float v = 0;
        // Written only when the frame lies in a stride, its length is in the band and the track
        // covers it; otherwise the 0 set at the start remains.
        if (current && strideAt(H, a, b, e) && band.counts(e - b) && length(b, e, v)) *current = v;
        if (mean) {
            float sum = 0;
            int n = 0;
            for (size_t i = 0; i + 1 < H.size(); ++i)
                if (band.counts(int64_t(H[i + 1]) - H[i]) && length(H[i], H[i + 1], v)) sum += v, ++n;
            *mean = sum / static_cast<float>(n);
        }
    };
    side(*VL, *PL, HL, LL, cl, ml);
    side(*VR, *PR, HR, LR, cr, mr);
    return speed;
}

bool computeStrideWidths(const Curve_p& DL, const Curve_p& DR, int a, float* cl, float* cr, float* ml, float* mr,
                         float t) {
    set(cl, 0), set(cr, 0), set(ml, 0), set(mr, 0);
    if (!DL || !DR) return false;
    LockAll locks;
    locks.add(DL->lock), locks.add(DR->lock);
    const PositionList& pl = DL->periodPositions[0][0];
    const PositionList& pr = DR->periodPositions[1][0];
    if (!pl || !pr || pl->size() < 2 || pr->size() < 2) return false;
    auto side = [&](const Curve& D, const std::vector<int32_t>& H, uint64_t L, float* current, float* mean) {
        const Band band(L, t);
        if (D.live) a = H[H.size() - 2];
        auto width = [&](int64_t b, int64_t d, float& out) {
            // Only the first third of the stride has to lie within the values, not its end: a
            // stride from 100 with length 90 needs values up to 130.
            if (b < 0 || b + d / 3 > static_cast<int64_t>(D.filteredValues(-1).size())) return false;
            out = D.minimumBetween(static_cast<int32_t>(b), static_cast<int32_t>(b + d / 3));
            return true;
        };
        int64_t b = 0, e = 0;
        float v = 0;
        if (current && strideAt(H, a, b, e) && band.counts(e - b) && width(b, e - b, v)) *current = v;
        if (mean) {
            float sum = 0;
            int n = 0;
            // The mean takes the same band and range tests as the current stride, so outliers and
            // uncovered strides count neither in the sum nor in n.
            for (size_t i = 0; i + 1 < H.size(); ++i) {
                const int64_t d = int64_t(H[i + 1]) - H[i];
                if (band.counts(d) && width(H[i], d, v)) sum += v, ++n;
            }
            *mean = sum / static_cast<float>(n);
        }
    };
    side(*DL, *pl, DL->periodLength[0], cl, ml);
    side(*DR, *pr, DR->periodLength[1], cr, mr);
    return true;
}
