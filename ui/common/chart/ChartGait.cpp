// The chart's gait and squat periods: the hidden curves of the actor that the
// periods are found on, which curve carries the periods of each type, and the
// period counts, cadence, stride and step figures built on them.
#include "common/chart/Chart.h"
#include "common/chart/GaitPeriods.h"

#include "common/shot/Shot.h"
#include "core/skeleton/Skeleton.h"

#include <mutex>
#include <set>
#include <tuple>

namespace {

// Knee, Hip and FootHeight feed walking detection, and the left Knee alone also feeds squat
// detection. FootSpeed and FootToCentre are needed only for the stride and step figures, so
// prepareFootCurves adds them later.
enum class Aux { Knee, Hip, FootHeight, FootSpeed, FootToCentre };

// These four fields identify an auxiliary curve. find compares them and get hands them to
// addCurve, so both have to build them through keyOf; otherwise get could add a curve that find
// never matches.
struct AuxKey {
    int32_t kind, id, id2nd, axis;
};

const char* kneeJoint(bool left) { return left ? "LeftLeg_rx" : "RightLeg_rx"; }
const char* footJoint(bool left) { return left ? "LeftFootScale" : "RightFootScale"; }

// Fills the key and returns false when there is no skeleton or the joint index comes back
// negative. Joint indices belong to one skeleton, so a key built for one actor must not be reused
// for another.
bool keyOf(const Skeleton* skel, Aux which, bool left, AuxKey& key) {
    if (!skel) return false;
    switch (which) {
    case Aux::Knee: key = {CurveJoint, skel->getJointIndex(kneeJoint(left)), -1, AXIS_ALL}; break;
    // The side is carried by the curve kind here, not by the id, which is the same constant for
    // both legs. No joint is looked up, so this case returns without the index check below.
    case Aux::Hip: key = {left ? CurvePhysiologicalLeft : CurvePhysiologicalRight, 10, -1, AXIS_ALL}; return true;
    case Aux::FootHeight: key = {CurveDistanceAbsolute, skel->getJointIndex(footJoint(left)), 1, AXIS_ALL}; break;
    case Aux::FootSpeed: key = {CurveJointVelocity, skel->getJointIndex(footJoint(left)), -1, AXIS_ALL}; break;
    case Aux::FootToCentre:
        // Reference 2 is the centre of mass track, as appendLiveValue reads it. Only X and Z are
        // in the axis mask, so height is left out and the distance is horizontal; FootHeight uses
        // reference 1, the Y coordinate, instead.
        key = {CurveDistanceAbsolute, skel->getJointIndex(footJoint(left)), 2, AXIS_X | AXIS_Z};
        break;
    }
    return key.id >= 0;
}

} // namespace

namespace chartgait {

// The auxiliary curve of the actor, found among the chart's curves.
Curve_p find(const Chart& chart, Aux which, bool left, bool live) {
    // Only curves with shotId 0 and the chart's own actor match, so a curve that get added for
    // another shot is not found here. The result is null when no actor is set.
    AuxKey k{};
    if (chart.actorId == -1 || !keyOf(chart.skeleton.get(), which, left, k)) return nullptr;
    for (const Curve_p& c : chart.curves) {
        const CurveSource& s = c->curveId;
        if (c->live == live && s.curveType == k.kind && s.id == k.id && s.id2nd == k.id2nd && s.axis == k.axis &&
            s.skelId == chart.actorId && s.shotId == 0)
            return c;
    }
    return nullptr;
}

// Found or added (hidden, a palette colour, no name).
Curve_p get(Chart& chart, Aux which, bool left, bool live, const std::shared_ptr<Shot>& shot) {
    // A joint index is valid only for the skeleton it came from, so a given shot uses its own
    // entry in shotSkeletons. A shot without an entry leaves skel null, keyOf then fails and no
    // curve is added.
    const Skeleton* skel = chart.skeleton.get();
    if (shot) {
        auto it = chart.shotSkeletons.find(shot);
        skel = it == chart.shotSkeletons.end() ? nullptr : it->second.get();
    }
    AuxKey k{};
    if (!keyOf(skel, which, left, k)) return nullptr;
    return chart.addCurve(k.kind, k.id, live, true, shot, k.id2nd, ChartColor(), k.axis, std::string());
}

} // namespace chartgait

using chartgait::find;
using chartgait::get;

// Looks for a knee joint curve by kind, joint, actor and live flag. Unlike find it does not
// compare axis or second id, so the first such curve in chart order wins. Squat is read from the
// left knee, the same one computeSquatPeriods detects on.
Curve_p Chart::getPeriodSourceCurve(int type, bool live) const {
    if (!skeleton) return nullptr;
    const bool left = type == WalkingLeft || type == RunningLeft || type == Squat;
    const int joint = skeleton->getJointIndex(kneeJoint(left));
    for (const Curve_p& c : curves) {
        const CurveSource& s = c->curveId;
        if (s.curveType == CurveJoint && s.id == joint && c->live == live && s.skelId == actorId && s.shotId == 0)
            return c;
    }
    return nullptr;
}

// Maps a type to the knee curve that stands for it; aligned types and Squat go to the left knee.
// The mapping picks the curve only: a caller such as getPeriodCount still indexes the period
// arrays with the type it asked for.
Curve_p Chart::getPeriodCurve(int type, bool live) const {
    if (type > Squat || type < 0) return nullptr;
    if (type == WalkingAligned || type == Squat) type = WalkingLeft;
    else if (type == RunningAligned) type = RunningLeft;
    return getPeriodSourceCurve(type, live);
}

// True once knee, hip and foot height exist for both sides and each knee holds the walking periods
// of its own side. Running periods are not checked separately, although hasPeriods answers for the
// running types through this method too.
bool Chart::hasGaitPeriods(bool live) const {
    if (actorId == -1) return false;
    for (bool left : {true, false})
        for (Aux a : {Aux::Knee, Aux::Hip, Aux::FootHeight})
            if (!find(*this, a, left, live)) return false;
    // The loop above has already found both knees, which is why these results are dereferenced
    // without a null check.
    return find(*this, Aux::Knee, true, live)->hasPeriods(WalkingLeft) &&
           find(*this, Aux::Knee, false, live)->hasPeriods(WalkingRight);
}

// PeriodizationAll is true only if all five basic types are present. The range test on walking and
// running types relies on their enum values being contiguous, with Squat outside the range.
bool Chart::hasPeriods(bool live, int type) const {
    if (type == PeriodizationAll) {
        for (int t : {WalkingLeft, WalkingRight, RunningLeft, RunningRight, Squat})
            if (!hasPeriods(live, t)) return false;
        return true;
    }
    if (type >= WalkingLeft && type <= RunningAligned) return hasGaitPeriods(live);
    if (type == Squat) {
        const Curve_p knee = find(*this, Aux::Knee, true, live);
        return knee && knee->hasSquatPeriods();
    }
    return false;
}

// Finds the walking periods of each leg from its own three curves, then derives running from them.
// Auxiliary curves missing from the chart are added on the way, so a caller looping over the
// chart's curves must loop over a copy, as keepStatistics does.
bool Chart::computeGaitPeriods(bool live, const std::shared_ptr<Shot>& shot) {
    if (actorId == -1) return false;
    Curve_p knees[2];
    for (bool left : {false, true}) {
        const Curve_p foot = get(*this, Aux::FootHeight, left, live, shot);
        const Curve_p knee = foot ? get(*this, Aux::Knee, left, live, shot) : nullptr;
        const Curve_p hip = knee ? get(*this, Aux::Hip, left, live, shot) : nullptr;
        if (!hip) return false;
        detectWalkingPeriods(knee, foot, hip, false);
        // Left goes to index 0 and right to index 1, although the loop visits the right leg first.
        knees[left ? 0 : 1] = knee;
    }
    // Both walking results are spread before running is derived. deriveRunningPeriods is given
    // only the left knee, and it is the second call here that puts the right leg's walking periods
    // on that curve.
    propagatePeriodization(knees[0], WalkingLeft);
    propagatePeriodization(knees[1], WalkingRight);
    deriveRunningPeriods(knees[0], false);
    propagatePeriodization(knees[0], RunningLeft);
    propagatePeriodization(knees[0], RunningRight);
    // The right knee got its running positions from the two propagations just above, so resampling
    // it has to come after them.
    resamplePeriods(knees[1], RunningLeft, 0, 0.2f);
    resamplePeriods(knees[1], RunningRight, 0, 0.2f);
    return hasGaitPeriods(live);
}

// Detects on the left knee alone and shares the result with the other curves of the same shot and
// actor. The return value tells whether any squat was found: a null or empty list counts as
// failure, though the propagation has run by then.
bool Chart::computeSquatPeriods(bool live, const std::shared_ptr<Shot>& shot) {
    if (actorId == -1) return false;
    const Curve_p knee = get(*this, Aux::Knee, true, live, shot);
    if (!knee) return false;
    const PositionList up = detectSquatPeriods(knee, false);
    propagatePeriodization(knee, Squat);
    return up && !up->empty();
}

bool Chart::computePeriods(bool live, int type, const std::shared_ptr<Shot>& shot) {
    // Curves of a given shot are recorded ones, so the live flag is dropped whatever the caller
    // passed.
    if (shot) live = false;
    if (type == PeriodizationAll) {
        bool all = true;
        // The call stands before "&& all" so that one failing type does not stop the rest from
        // being computed. With no squats but good walking data, the gait periods are still stored
        // and the result is false.
        for (int t : {WalkingLeft, WalkingRight, RunningLeft, RunningRight, Squat})
            all = computePeriods(live, t, shot) && all;
        return all;
    }
    if (type >= WalkingLeft && type <= RunningAligned) return computeGaitPeriods(live, shot);
    if (type == Squat) return computeSquatPeriods(live, shot);
    return false;
}

// True when speed and centre distance curves exist for both feet and have values, and each speed
// curve carries phases 0 and 1 of its own side's walking. The locks are taken one after another,
// never two together.
bool Chart::hasFootGaitCurves(bool live) {
    if (actorId == -1) return false;
    const Curve_p VL = find(*this, Aux::FootSpeed, true, live), VR = find(*this, Aux::FootSpeed, false, live);
    const Curve_p DL = find(*this, Aux::FootToCentre, true, live), DR = find(*this, Aux::FootToCentre, false, live);
    if (!VL || !VR || !DL || !DR) return false;
    bool ok = true;
    for (const Curve_p& c : {VL, VR, DL, DR}) {
        std::lock_guard<VellimMutex> guard(c->lock);
        ok = ok && !c->values.empty();
    }
    {
        std::lock_guard<VellimMutex> guard(VL->lock);
        ok = ok && VL->periodPositions[WalkingLeft][0] && VL->periodPositions[WalkingLeft][1];
    }
    {
        std::lock_guard<VellimMutex> guard(VR->lock);
        ok = ok && VR->periodPositions[WalkingRight][0] && VR->periodPositions[WalkingRight][1];
    }
    return ok && hasGaitPeriods(live);
}

bool Chart::prepareFootCurves(bool live) {
    if (!hasGaitPeriods(live) && !computeGaitPeriods(live, nullptr)) return false;
    Curve_p c[4] = {get(*this, Aux::FootSpeed, true, live, nullptr), get(*this, Aux::FootSpeed, false, live, nullptr),
                    get(*this, Aux::FootToCentre, true, live, nullptr),
                    get(*this, Aux::FootToCentre, false, live, nullptr)};
    for (const Curve_p& x : c)
        if (!x) return false;
    // Foot curves just added by get were not in the chart when the gait periods were propagated,
    // so they have no positions yet. copyPeriodization supplies them, and the final check decides
    // whether that was enough.
    if (!hasFootGaitCurves(live))
        for (const Curve_p& x : c) copyPeriodization(x);
    return hasFootGaitCurves(live);
}

// Resolves an aligned type to the side of the given curve. Any side other than SideLeft, including
// SideNone, is treated as right.
int Chart::getCurvePeriodizationType(const Curve& curve) const {
    const int t = cp.periodizationType;
    if (t == WalkingAligned) return curve.curveId.side == SideLeft ? WalkingLeft : WalkingRight;
    if (t == RunningAligned) return curve.curveId.side == SideLeft ? RunningLeft : RunningRight;
    return t;
}

// Counts resampled periods when fromPeriods is set, otherwise the entries of the phase 0 position
// list. Nothing is computed here: absent periods count as 0.
size_t Chart::getPeriodCount(bool live, bool fromPeriods, int type) {
    if (type == PeriodizationAll) type = cp.periodizationType;
    auto countOf = [&](int t) -> size_t {
        const Curve_p c = getPeriodCurve(t, live);
        if (!c || t < 0 || t >= PeriodizationKindCount) return 0;
        std::lock_guard<VellimMutex> guard(c->lock);
        if (fromPeriods) return c->periods[t] ? c->periods[t]->size() : 0;
        return c->periodPositions[t][0] ? c->periodPositions[t][0]->size() : 0;
    };
    // The left and right types must sit directly before their aligned type in the enum, since they
    // are reached as type - 2 and type - 1. The mean is an integer division, so 5 left and 4 right
    // periods give 4.
    if (type == WalkingAligned || type == RunningAligned) {
        if (!getPeriodCurve(type - 2, live) || !getPeriodCurve(type - 1, live)) return 0;
        return (countOf(type - 2) + countOf(type - 1)) / 2;
    }
    return countOf(type);
}

// Returns the stored positions of one phase, computing the periods first if they are absent. The
// list is shared with the curve, and through propagatePeriodization possibly with others, so
// callers should treat it as read-only.
PositionList Chart::getPeriodStat(bool live, int type, int phase) {
    if (type == PeriodizationAll) type = cp.periodizationType;
    if (!hasPeriods(live, type) && !computePeriods(live, type, nullptr)) return nullptr;
    const Curve_p c = getPeriodSourceCurve(type, live);
    if (!c || type < 0 || type >= PeriodizationKindCount || phase < 0 || phase >= PERIOD_PHASE_SLOTS) return nullptr;
    std::lock_guard<VellimMutex> guard(c->lock);
    return c->periodPositions[type][phase];
}

float Chart::getPhaseFraction(bool live, int type, int eventPhase, int basePhase, int eventType) {
    if (type == PeriodizationAll) type = cp.periodizationType;
    if (eventType == PeriodizationAll) eventType = type;
    // These calls are made for their side effect of computing missing periods; the lists they
    // return are dropped. They must come before the lock below, because getPeriodStat locks the
    // period curve itself.
    getPeriodStat(live, type, 0);
    if (eventType != type) getPeriodStat(live, eventType, 0);
    const Curve_p c = getPeriodSourceCurve(type, live);
    if (!c) return 0.0f;
    std::lock_guard<VellimMutex> guard(c->lock);
    return phaseRatio(*c, type, eventPhase, basePhase, eventType);
}

float Chart::getCadence(bool live) {
    if (!hasGaitPeriods(live) && !computeGaitPeriods(live, nullptr)) return 0.0f;
    const Curve_p knee = getPeriodSourceCurve(WalkingLeft, live);
    if (!knee) return 0.0f;
    std::lock_guard<VellimMutex> guard(knee->lock);
    // Both sides are read from the left knee, under one lock, because propagation has put the
    // right side's length there as well. Lengths are in frames, so longer periods lower the
    // cadence: at 100 frames per second with both lengths 120, 240 * 100 / 240 gives 100.
    const float L = static_cast<float>(knee->periodLength[WalkingLeft] + knee->periodLength[WalkingRight]);
    return 240.0f * knee->frameRate / L;
}

float Chart::getStrideFigures(int frame, bool live, float* cl, float* cr, float* ml, float* mr) {
    // The outputs are zeroed before the first early return, so a caller never reads leftovers
    // after a failure. Null pointers are skipped here.
    for (float* o : {cl, cr, ml, mr})
        if (o) *o = 0;
    if (!hasFootGaitCurves(live) && !prepareFootCurves(live)) return 0.0f;
    if (!skeleton) return 0.0f;
    const int jl = skeleton->getJointIndex(footJoint(true)), jr = skeleton->getJointIndex(footJoint(false));
    return computeStrideLengths(find(*this, Aux::FootSpeed, true, live), find(*this, Aux::FootSpeed, false, live),
                                findCurve3D(jl, actorId, Curve3DJoint), findCurve3D(jr, actorId, Curve3DJoint), frame,
                                cl, cr, ml, mr, cp.treadmillSpeed, 0.2f);
}

// Shares the preparation of getStrideFigures but works on the foot to centre distances, so it
// needs neither the 3-D joint tracks nor the treadmill speed.
bool Chart::getStepFigures(int frame, bool live, float* cl, float* cr, float* ml, float* mr) {
    for (float* o : {cl, cr, ml, mr})
        if (o) *o = 0;
    if (!hasFootGaitCurves(live) && !prepareFootCurves(live)) return false;
    return computeStrideWidths(find(*this, Aux::FootToCentre, true, live), find(*this, Aux::FootToCentre, false, live),
                               frame, cl, cr, ml, mr, 0.2f);
}

// Resamples a curve over its periods, computing those first if needed. A live curve or a lone
// match keeps the result itself and is returned; several matching curves are merged into an entry
// of statsCurves. One failed resampling makes the whole call return null.
Curve_p Chart::getPeriodizedCurve(const Curve_p& curve, int type, uint64_t interpolation) {
    if (!curve || type < 0 || type >= PeriodizationKindCount) return nullptr;
    bool available;
    if (type <= RunningAligned) available = curve->hasPeriods(type);
    else available = curve->hasSquatPeriods();
    if (!available &&
        !computePeriods(curve->live, type, curve->curveId.shotId == 0 ? nullptr : findShot(curve->curveId.shotId)))
        return nullptr;
    const std::vector<Curve_p> matching = getCurves(curve->curveId, false, 1 | 2 | 16 | 32, false);
    if (curve->live || matching.size() == 1) return resamplePeriods(curve, type, interpolation, 0.2f) ? curve : nullptr;
    for (const Curve_p& c : matching)
        if (!resamplePeriods(c, type, interpolation, 0.2f)) return nullptr;
    CurveSource key = curve->curveId;
    // Clearing actor and shot gives the matching curves of all shots one common key. The side
    // stays in the key, which is why statisticsCurve has a second lookup.
    key.skelId = -1;
    key.shotId = 0;
    Curve_p& group = statsCurves[key];
    if (!group) group = std::make_shared<Curve>(*curve);
    combinePeriods(matching, type, group, interpolation, 0.2f);
    return group;
}

// Looks for averages first among the merged entries, without and then with a side, and then on the
// curve itself, where getPeriodizedCurve leaves the result of a live or lone curve.
Curve_p Chart::statisticsCurve(const Curve_p& curve, int slot) const {
    if (!curve || slot < 0 || slot >= PeriodizationKindCount) return nullptr;
    const size_t t = size_t(slot);
    auto holds = [t](const Curve& c) {
        std::lock_guard<VellimMutex> guard(c.lock);
        return c.avgValues[t] && !c.avgValues[t]->empty();
    };
    CurveSource key = curve->curveId;
    key.skelId = -1;
    key.shotId = 0;
    key.side = SideNone;
    auto it = statsCurves.find(key);
    if (it == statsCurves.end() || !it->second) {
        // Statistics merged over shots are kept under the source's side.
        key.side = curve->curveId.side;
        it = statsCurves.find(key);
    }
    if (it != statsCurves.end() && it->second && holds(*it->second)) return it->second;
    return holds(*curve) ? curve : nullptr;
}

bool Chart::keepStatistics() {
    if (type != ChartPeriodic) return false;
    bool built = false;
    std::set<std::tuple<int, int, int, int, int>> done;
    // Finding periods may add the hidden auxiliary curves: walk a copy.
    const std::vector<Curve_p> list = curves;
    for (const Curve_p& c : list) {
        if (!c || c->hidden) continue;
        int64_t count;
        {
            std::lock_guard<VellimMutex> guard(c->lock);
            count = int64_t(c->values.size());
        }
        if (count < 2) continue;
        // The same curves whose band the paint draws: every live curve, and
        // the first curve of each source.
        const CurveSource& s = c->curveId;
        const auto key = std::make_tuple(s.curveType, s.id, s.id2nd, s.axis, s.group);
        // Actor and shot are not part of this key, so recorded curves of the same source in
        // several shots are handled once; getPeriodizedCurve merges them anyway. Live curves are
        // never skipped here.
        if (!c->live && done.count(key)) continue;
        done.insert(key);
        const int slot = getCurvePeriodizationType(*c);
        if (slot < 0 || slot >= PeriodizationKindCount) continue;
        // A live curve can still hold averages after its gait periods are gone. Those averages
        // must not count as up to date, so the lookup on the next line is bypassed.
        const bool stale = c->live && slot <= RunningAligned && !c->hasPeriods(slot);
        if (!stale && statisticsCurve(c, slot)) continue;
        if (c->live) {
            std::lock_guard<VellimMutex> guard(c->lock);
            const int64_t tried = c->statisticsTriedAt;
            // Limits retries on a growing live curve. After a try at 1000 samples, counts from
            // 1000 to 1050 are skipped and 1051 tries again. A count below the last try means the
            // curve was restarted, and it is tried at once.
            if (tried >= 0 && count >= tried && count - tried <= 50) continue;
            c->statisticsTriedAt = count;
        }
        // The call comes before "|| built" so that it runs for every remaining curve, even after
        // one has succeeded.
        built = getPeriodizedCurve(c, slot, 100) != nullptr || built;
    }
    return built;
}

bool Chart::isPhaseShown(int phase) const {
    switch (phase) {
    case 0: return cp.showPrimary;
    case 1: return cp.showSecondary;
    case 2: return cp.showTertiary;
    case 3: return cp.showQuaternary;
    case 4: return cp.showQuinary;
    default: return false;
    }
}
