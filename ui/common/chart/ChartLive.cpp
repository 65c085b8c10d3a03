// Live samples extending curves and 3-D curves, period results handed on to
// the other curves of a shot and actor, and statistics gathered over shots.
#include "common/chart/Chart.h"
#include "common/chart/GaitPeriods.h"

#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace {
const float NaN = std::numeric_limits<float>::quiet_NaN();
float length(const ChartPoint3& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

// A device sample onto a curve of a device kind, under the curve's lock: an
// EMG curve takes every value of the buffer (its filters catch up once), the
// other kinds the value of their channel.
void appendDeviceValues(Curve& c, const std::vector<float>& sample) {
    if (c.curveId.curveType == CurveElectromyography) c.appendValues(sample.data(), sample.size(), true);
    else if (c.curveId.id >= 0 && size_t(c.curveId.id) < sample.size()) c.appendValue(sample[size_t(c.curveId.id)], true);
}
} // namespace

// Adds one point for a pose to a joint, marker or centre of mass track. An invalid pose or an id
// out of range adds nothing, not even a placeholder.
void Chart::appendCurve3DPoint(const Curve3D_p& curve, const std::vector<float>& pose) {
    if (!skeleton || !curve) return;
    SkeletonState state(skeleton);
    const int limit = curve->Curve3DType == Curve3DJoint ? skeleton->getNumJoints() : skeleton->getNumMarkers();
    // Only the upper bound is tested here, because id -1 is legal for a joint track and means the
    // centre of mass.
    if (curve->id >= limit) return;
    state.update(pose);
    if (!state.isValid()) return;
    std::lock_guard<VellimMutex> guard(curve->lock);
    if (curve->Curve3DType == Curve3DJoint) {
        if (curve->id >= 0) curve->points.push_back(state.jointPositions().jointPositions[size_t(curve->id)]);
        else if (curve->id == -1) curve->points.push_back(centreOfMass(state));
    } else if (curve->id >= 0 && size_t(curve->id) < state.getMarkerPositions().size()) {
        curve->points.push_back(state.getMarkerPositions()[size_t(curve->id)]);
    }
}

// Appends one value to a live curve. The sample is a pose for skeleton kinds and a channel buffer
// for device kinds, which is why only device kinds work without a skeleton. The index i picks the
// track point for velocity, acceleration and distance kinds, with -1 for the newest.
void Chart::appendLiveValue(const Curve_p& curve, const std::vector<float>& sample, int64_t i) {
    if (!curve) return;
    const int kind = curve->curveId.curveType;
    if (!skeleton && !isDeviceCurveType(kind)) return;
    // The reference track is found (and made) before any lock is taken.
    const int32_t ref = curve->curveId.id2nd;
    Curve3D_p J, Q;
    // The comparisons rely on the enum order: velocity and acceleration come before the two
    // distance kinds. A reference of 3 or more names a joint offset by 3, so 8 means joint 5; 0
    // and 1 need no second track.
    if (kind >= CurveJointVelocity && kind <= CurveDistanceSigned) {
        J = findCurve3D(curve->curveId.id, curve->curveId.skelId, Curve3DJoint);
        if (kind >= CurveDistanceAbsolute && ref == 2) Q = getCenterOfMassTrack(true);
        else if (kind >= CurveDistanceAbsolute && ref >= 3) Q = findCurve3D(ref - 3, curve->curveId.skelId, Curve3DJoint);
    }
    Curve& c = *curve;
    std::lock_guard<VellimMutex> guard(c.lock);
    if (kind >= CurveReference || kind < 0) return;
    auto pose = [&]() { return PoseBuffer(sample, 0, 0); };
    switch (kind) {
    case CurveJoint: {
        SkeletonState state(skeleton);
        state.update(sample);
        if (state.isValid() && c.curveId.id >= 0 && size_t(c.curveId.id) < state.jointParameters.size())
            c.appendValue(*state.jointParameter(c.curveId.id), true);
        break;
    }
    case CurvePhysiologicalLeft:
    case CurvePhysiologicalRight:
    case CurveSagittalAngle:
    case CurveCoronalAngle: {
        // The buffer holds just this one pose, so the first output is the value wanted. An empty
        // output appends nothing.
        std::vector<float> out;
        const PoseBuffer p = pose();
        if (kind <= CurvePhysiologicalRight)
            computePhysiologicalAngle(out, c.curveId.id, *skeleton, nullptr, -1, &p, kind == CurvePhysiologicalLeft,
                                      false);
        else
            computeCurveValues(kind == CurveSagittalAngle ? 0 : 1, out, c.curveId.id, *skeleton, nullptr, -1, &p, true,
                               false);
        if (!out.empty()) c.appendValue(out.front(), true);
        break;
    }
    case CurveJointVelocity:
    case CurveJointAcceleration:
    case CurveDistanceAbsolute:
    case CurveDistanceSigned: {
        // These kinds read the joint's 3-D track, not the sample, so the track must already have
        // the new point when this runs. Without a track, or with an empty one, no value is added.
        if (!J) break;
        std::lock_guard<VellimMutex> jg(J->lock);
        if (J->points.empty()) break;
        const int64_t at = i == -1 ? int64_t(J->points.size()) - 1 : i;
        if (kind == CurveJointVelocity) {
            c.appendValue(J->speedAt(at, 5, &c), true);
            break;
        }
        if (kind == CurveJointAcceleration) {
            c.appendValue(J->accelerationAt(at, 1, 1, &c), true);
            break;
        }
        if (at < 0 || at >= int64_t(J->points.size())) break;
        const ChartPoint3 P = J->maskedPoint(size_t(at), &c);
        float v;
        // The absolute kind takes the length and the signed kind the plain sum of the coordinates.
        // For a masked point (3, -4, 0) that gives 5 and -1. Reference 0 measures from the origin,
        // reference 1 takes the Y coordinate alone.
        if (ref == 0) v = kind == CurveDistanceAbsolute ? length(P) : P[0] + P[1] + P[2];
        else if (ref == 1) v = P[1];
        else if (!Q) break;
        else {
            std::unique_lock<VellimMutex> qg;
            // J is already locked. When a joint is measured against itself Q is the same track,
            // and locking it again would take one mutex twice.
            if (Q != J) qg = std::unique_lock<VellimMutex>(Q->lock);
            // If the reference track is shorter than the joint's, the point becomes NaN and so
            // does the distance. A value is still appended, which keeps the curve in step with the
            // joint track.
            const ChartPoint3 q = size_t(at) < Q->points.size() ? Q->maskedPoint(size_t(at), &c)
                                                                : ChartPoint3{NaN, NaN, NaN};
            const ChartPoint3 d{P[0] - q[0], P[1] - q[1], P[2] - q[2]};
            v = kind == CurveDistanceAbsolute ? length(d) : d[0] + d[1] + d[2];
        }
        c.appendValue(v, true);
        break;
    }
    case CurveForcePlate:
    case CurveAnalogDigitalBoard:
    case CurveInertialMeasurementUnit:
    case CurveElectromyography:
        appendDeviceValues(c, sample);
        break;
    case CurveAngularVelocity: {
        std::vector<float> out;
        if (computePhysiologicalAngles(out, c.curveId.id, *skeleton, nullptr, 0) && !out.empty())
            c.appendValue(out.front(), true);
        break;
    }
    default:
        break;
    }
}

// Appends a sample to the live curves of one device and gathers the value range. The device id is
// held in curveId.skelId. Hidden curves take no part in either step, while visible curves of other
// kinds or devices still widen the range.
void Chart::appendDeviceSample(int32_t kind, int32_t device, const std::vector<float>& sample, float& mn,
                               float& mx) {
    // The range starts inverted, so the first value sets both ends. If no curve widens it, mn
    // stays above mx, which is how a caller can recognise an empty range.
    mn = std::numeric_limits<float>::max();
    mx = -std::numeric_limits<float>::max();
    // The range is widened after each curve's append, as a separate pass
    // after all appends would find it.
    for (const Curve_p& c : curves) {
        if (!c || c->hidden) continue;
        std::lock_guard<VellimMutex> guard(c->lock);
        if (c->live && c->curveId.curveType == kind && c->curveId.skelId == device) appendDeviceValues(*c, sample);
        widenValueRange(*c, mn, mx);
    }
}

// Hands one type's positions and lengths to the other curves of the same shot and actor, so that
// periods found on a knee can be used on any of them. Existing results of that type are replaced.
void Chart::propagatePeriodization(const Curve_p& curve, int t) {
    if (!curve || t < 0 || t >= PeriodizationKindCount) return;
    // A snapshot of the source, so no two curve locks are held at once.
    std::array<PositionList, PERIOD_PHASE_SLOTS> lists;
    uint64_t maxLength, minLength, periodLen;
    int32_t upTo;
    float rate;
    {
        std::lock_guard<VellimMutex> guard(curve->lock);
        // This copies the pointers, not the positions, so the lists stay shared with the source
        // after its lock is released.
        lists = curve->periodPositions[t];
        maxLength = curve->periodMaxLength[t];
        minLength = curve->periodMinLength[t];
        periodLen = curve->periodLength[t];
        upTo = curve->periodizedUpTo[t];
        rate = curve->frameRate;
    }
    for (const Curve_p& d : curves) {
        if (d == curve || d->curveId.shotId != curve->curveId.shotId || d->curveId.skelId != curve->curveId.skelId)
            continue;
        std::lock_guard<VellimMutex> guard(d->lock);
        // Positions are frame numbers and have to be rescaled when the rates differ. From 100 to
        // 50 frames per second e is 0.5, and position 121 becomes 60 because the cast truncates. A
        // source rate of 0 leaves the numbers unscaled.
        const float e = rate != 0.0f ? d->frameRate / rate : 1.0f;
        for (int s = 0; s < PERIOD_PHASE_SLOTS; ++s) {
            if (e == 1.0f) {
                d->periodPositions[t][s] = lists[s];
            } else if (lists[s]) {
                // Scaling fills a new list, since the original is shared with the source and with
                // other curves at the same rate. At equal rates the pointer alone is passed on.
                auto l = std::make_shared<std::vector<int32_t>>(lists[s]->size());
                for (size_t k = 0; k < l->size(); ++k) (*l)[k] = static_cast<int32_t>((*lists[s])[k] * e);
                d->periodPositions[t][s] = l;
            }
        }
        d->periodMaxLength[t] = static_cast<uint64_t>(maxLength * e);
        d->periodMinLength[t] = static_cast<uint64_t>(minLength * e);
        d->periodLength[t] = static_cast<uint64_t>(periodLen * e);
        d->periodizedUpTo[t] = static_cast<int32_t>(upTo * e);
    }
}

// Rebuilds the statistics of a curve with n values and returns them on a copy, leaving the curve
// itself alone. PeriodizationAll handles the five basic types in turn; an aligned type matches
// none of them, so the copy then comes back as it was.
Curve_p Chart::reinterpolatePeriodStats(const Curve_p& curve, int t, uint64_t n) {
    if (!curve) return nullptr;
    // 51 is the same selection of matching fields as 1 | 2 | 16 | 32 in getPeriodizedCurve.
    const std::vector<Curve_p> L = getCurves(curve->curveId, curve->live, 51, false);
    if (L.empty()) return nullptr;
    // The result is ignored on purpose of the loop below: a type whose statistics can't be built
    // is logged there and the others still go ahead.
    computePeriods(curve->live, t, nullptr);
    auto S = std::make_shared<Curve>(*curve);
    for (int k : {WalkingLeft, WalkingRight, RunningLeft, RunningRight, Squat}) {
        if (t != PeriodizationAll && k != t) continue;
        if (!reinterpolateStatistics(L, k, S, n)) {
            // Nothing the user could act on: the type stays empty.
            logVerbose("Charts: couldn't reinterpolate stats of curve %s periodization %s to %zu values",
                       getCurveName(*curve).c_str(), periodizationEventName(k, 0).c_str(), static_cast<size_t>(n));
        }
    }
    CurveSource key = curve->curveId;
    key.skelId = -1;
    key.shotId = 0;
    // The side is cleared, so this is the key statisticsCurve tries first. An entry already there
    // is kept, and the new copy then reaches only the caller.
    key.side = SideNone;
    if (!statsCurves.count(key)) statsCurves[key] = S;
    return S;
}
