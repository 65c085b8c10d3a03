#ifndef ORVANTI_METRICS_CPROC_DETECT_H
#define ORVANTI_METRICS_CPROC_DETECT_H
/*
 * Shared tools of the movement-test detectors: channel rows over the analysis
 * window or the whole record, the smoothing chain (resample onto the
 * processing grid, low-pass, optionally differentiate, resample back), bounded
 * extremum and threshold searches, and bounded label writes.
 *
 * Every index these tools hand out lies inside the row they searched, and every
 * label write is clamped to the record, so a detector whose arithmetic yields
 * an index before the start or past the end of its data reads and writes only
 * inside the record. Library-internal; not part of the caller's interface.
 */
#include "metrics/cproc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A zero-filled row of n doubles (at least one); ends the process like the
 * library's allocators when memory runs out. */
double* cprocDetectRow(int n);

/* Row 0 of a channel, copied: over the analysis window (window != 0,
 * windowLength values from windowStart) or over every frame. */
double* cprocWindowRow(cprocActor* actor, const char* name);
double* cprocRecordRow(cprocActor* actor, const char* name);

/* The smoothing chain on a row of window values (windowLength of them) with
 * the window's frame times: cut-off 0 skips the low-pass, derivative != 0
 * differentiates on the grid. The result has windowLength values. */
double* cprocSmoothRow(cprocActor* actor, const double* values, int cutoff, int derivative);
/* The same for a named window channel. */
double* cprocSmoothChannel(cprocActor* actor, const char* name, int cutoff, int derivative);

/* Index of the largest (smallest) value over [from, to) of n values, the first
 * one on ties, starting from element from as the window extremes do. The start
 * is clamped into the row, so an empty or out-of-range window answers the
 * nearest element; n <= 0 answers 0. */
int cprocArgMax(const double* y, int n, int from, int to);
int cprocArgMin(const double* y, int n, int from, int to);

/* Writes label into absolute frames [from, to), clamped to the record. */
void cprocLabelRange(cprocActor* actor, int from, int to, int label);

int cprocClampIndex(int i, int n);

/* Speed per frame from three velocity rows. */
double* cprocSpeedRow(int n, const double* vx, const double* vy, const double* vz);

/* Rules of the detectors, apart for their own tests. */

/* Swing thresholds of a speed peak: start min(0.4 P, 0.6), end min(0.2 P, 0.3) m/s. */
double cprocSwingStartThreshold(double peak);
double cprocSwingEndThreshold(double peak);
/* Stride events of the foot-height gait test: a contact (1, 3) above 0.1 m or
 * a foot-off (2, 4) above 0.15 m (0.15 m and 0.2 m in mode 3), or any event
 * after the first at frame 0, becomes code 0 at frame n. */
void cprocValidateStrideEvents(int* codes, int* frames, const double* values, int count, int n, int mode);
/* The running label of the knee-flexion gait tests: from 3, +1, -1, +2, -2
 * for codes 1 to 4, capped at 3, written from windowStart + frame on. */
void cprocRunningLabels(cprocActor* actor, const int* codes, const int* frames, int count);
/* Foot-off between the knee's frames p and q: midway (integer) between the
 * ankle's fastest rise and the frame after its drop below 0.13 m. */
int cprocFootOffFrame(const double* height, const double* rise, int n, int p, int q);
/* Take-off midway between vp and k, rounded up when c >= ap, down otherwise. */
int cprocTakeOffMidpoint(int vp, int k, int c, int ap);
/* Labels of the two-foot forward jump: 0 from the earlier take-off to the earlier landing, 3 elsewhere. */
void cprocForwardJumpLabels(cprocActor* actor, int takeOffRight, int takeOffLeft, int landingRight, int landingLeft);

/* The detectors. */
void cprocGaitEvents81(cprocActor* actor, int mode);
void cprocGaitEvents88(cprocActor* actor);
void cprocGaitEvents144(int testCode, cprocActor* actor);
void cprocStepEvents157(int testCode, cprocActor* actor);
void cprocStepEvents22(int testCode, cprocActor* actor);
void cprocStepEvents20(int testCode, cprocActor* actor);
void cprocStepEvents151(int testCode, cprocActor* actor);
void cprocStepEvents13(int variant, cprocActor* actor);
void cprocJumpEvents7(cprocActor* actor);
void cprocJumpEvents8(cprocActor* actor);
void cprocJumpEvents11(int variant, cprocActor* actor);
void cprocHopEvents66(int testCode, cprocActor* actor);
void cprocHopEvents184(int testCode, cprocActor* actor);
void cprocHopEvents78(int testCode, cprocActor* actor);
void cprocHopEvents50(int variant, int testCode, cprocActor* actor);
void cprocDropEvents19(cprocActor* actor);
void cprocDropEvents26(int variant, cprocActor* actor);
void cprocLandingEvents39(cprocActor* actor);
void cprocLandingEvents40(int variant, cprocActor* actor);
void cprocSideJumpEvents24(int variant, cprocActor* actor);

#ifdef __cplusplus
}
#endif

#endif
