#pragma once
// Gait and squat periods of curves and the stride figures built on them.
//
// Event detection writes period positions into a curve (heel strikes and
// toe-offs of one leg from its knee, foot-height and hip-flexion curves;
// running events shared from the walking ones; squats from a knee curve).
// Period extraction cuts the values between consecutive primary positions,
// keeps the periods whose length lies within the tolerance of the kind's
// period length and resamples each to a common number of samples; the
// statistics are the sample-wise maximum, minimum, mean and population
// deviation over the periods.
//
// Every operation takes the locks it needs, except computePeriodStatistics,
// which runs inside its caller's hold of the curve's lock. Lock orders: knee,
// then hip, then foot curve; stride lengths: left speed, right speed, left
// track, right track; stride widths: left, then right. Shared lists are
// replaced, not edited, so a holder of an earlier list keeps a consistent copy.
#include "common/chart/Curve.h"

#include <cstdint>
#include <memory>
#include <vector>

typedef std::shared_ptr<std::vector<std::vector<float>>> PeriodList;

// Periods of kind k resampled to n samples (0: the kind's period length);
// null when fewer than two primary positions exist or no period is accepted.
// Periods that reach past the curve's values are skipped.
PeriodList resamplePeriods(const Curve_p& curve, int kind, uint64_t length, float tolerance);
// The four statistics of the kind (7: every kind) over its periods; kept as
// they are when all four exist with n samples. The caller holds the lock.
void computePeriodStatistics(const Curve_p& curve, int kind, uint64_t length);
// The periods of several curves of one source in one list (length 0: the
// mean of their period lengths), handed to the target with its statistics.
PeriodList combinePeriods(const std::vector<Curve_p>& curves, int kind, const Curve_p& target, uint64_t length,
                          float tolerance);
// Walking events of the knee curve's side; false when they are present and
// the curve grew by at most 50 values since they were detected.
bool detectWalkingPeriods(const Curve_p& knee, const Curve_p& foot, const Curve_p& hip, bool buildPeriods);
void detectGaitEvents(const Curve_p& knee, const Curve_p& foot, const Curve_p& hip, float fraction, float threshold);
// Running kinds 3 and 4 share the walking events; false when skipped.
bool deriveRunningPeriods(const Curve_p& curve, bool buildPeriods);
// Squat-up (slot 0) and squat-down (slot 1) positions of kind 6; answers slot 0.
PositionList detectSquatPeriods(const Curve_p& curve, bool buildPeriods);
PositionList selectExtremePositions(const Curve_p& curve, bool minima, float fraction, float band);
// Statistics of kind k of the curves, each at n samples (0: the target's
// period length), averaged sample by sample into the target.
bool reinterpolateStatistics(const std::vector<Curve_p>& curves, int kind, const Curve_p& target, uint64_t length);
bool resampleStatistics(const Curve_p& curve, int kind, uint64_t length);

// Stride lengths (mm) from the heel strikes of the speed curves and the feet's
// tracks, with the belt travel at the treadmill speed (0: estimated from the
// mid-stance foot speed). Outputs may be null. Answers the speed used.
float computeStrideLengths(const Curve_p& leftSpeed, const Curve_p& rightSpeed, const Curve3D_p& leftTrack,
                           const Curve3D_p& rightTrack, int frame, float* currentLeft, float* currentRight,
                           float* meanLeft, float* meanRight, float treadmillSpeed, float tolerance);
// Stride widths (mm): the smallest distance over the first third of each stride.
bool computeStrideWidths(const Curve_p& leftDistance, const Curve_p& rightDistance, int frame, float* currentLeft,
                         float* currentRight, float* meanLeft, float* meanRight, float tolerance);

// A one-row linear resampling to n samples as image resizing does it
// (sample i reads position (i + 0.5) * size / n - 0.5, clamped).
std::vector<float> resampleLinear(const float* values, size_t count, uint64_t n);
