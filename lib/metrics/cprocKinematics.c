/* Segment kinematics (filtered positions, velocities and accelerations of the
 * origin, the two end points and the mass centre of every segment) and the
 * 15-joint angle table with its kinematics. */
#include "metrics/cproc.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* ---- Per-frame sequences ---- */

/* A dataset of one slot of one segment over all frames, with the frame times. */
static cprocDataset segmentSeries(cprocActor* actor, int segment, int slot) {
    /* Row 0 holds the values and row 1 the frame times. The result is a copy, so a later store
       into the frames leaves it unchanged; the caller releases it with cprocFree2D(ds, 2). */
    cprocDataset ds = cprocAlloc2D(2, actor->frameCount);
    for (int f = 0; f < actor->frameCount; ++f) {
        ds[0][f] = cprocSegmentBlock(&actor->frames[f], segment)[slot];
        ds[1][f] = actor->frames[f].d[CPROC_TIME];
    }
    return ds;
}

/* Joint counterpart of segmentSeries, with the same two rows and the same ownership. */
static cprocDataset jointSeries(cprocActor* actor, int joint, int slot) {
    cprocDataset ds = cprocAlloc2D(2, actor->frameCount);
    for (int f = 0; f < actor->frameCount; ++f) {
        ds[0][f] = cprocJointBlock(&actor->frames[f], joint)[slot];
        ds[1][f] = actor->frames[f].d[CPROC_TIME];
    }
    return ds;
}

/* Inverse of segmentSeries: values must hold at least frameCount entries, and whatever the slot
   held before is overwritten. */
static void storeSegment(cprocActor* actor, int segment, int slot, const double* values) {
    for (int f = 0; f < actor->frameCount; ++f) cprocSegmentBlock(&actor->frames[f], segment)[slot] = values[f];
}

static void storeJoint(cprocActor* actor, int joint, int slot, const double* values) {
    for (int f = 0; f < actor->frameCount; ++f) cprocJointBlock(&actor->frames[f], joint)[slot] = values[f];
}

static double* zeroedValues(int n) {
    /* At least one element is requested, so n = 0 still yields a pointer that can be freed.
       Callers need no null check because a failed allocation ends the process. */
    double* v = (double*)calloc((size_t)(n > 0 ? n : 1), sizeof(double));
    if (!v) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    return v;
}

/* ---- Mass centres ---- */

static void massCenters(cprocActor* actor) {
    for (int k = 0; k < actor->segmentCount; ++k) {
        const double L = actor->segments[k].length;
        /* The ratio table is indexed by segment number, so segmentCount must not exceed its
           entries. */
        const double r = cprocMassCenterRatio[k];
        for (int f = 0; f < actor->frameCount; ++f) {
            double* s = cprocSegmentBlock(&actor->frames[f], k);
            const double* C = s + CPROC_SEG_AXIS_C;
            for (int i = 0; i < 3; ++i) {
                /* Below mode 3 the end points are built from the origin, half a length either way
                   along axis C. From mode 3 on they are read as they stand, so they must be in the
                   frame already. */
                if (actor->dataMode < 3) {
                    s[CPROC_SEG_END_A + i] = s[CPROC_SEG_ORIGIN + i] + L / 2 * C[i];
                    s[CPROC_SEG_END_B + i] = s[CPROC_SEG_ORIGIN + i] - L / 2 * C[i];
                }
                /* The ratio is measured from end A towards end B. With L = 0.4 and r = 0.43, end A
                   lies 0.2 from the origin and the mass centre 0.2 - 0.172 = 0.028 from it, still
                   on the A side. */
                s[CPROC_SEG_MASS_CENTER + i] = s[CPROC_SEG_END_A + i] - r * L * C[i];
            }
        }
    }
}

/* cprocSegmentFrames1 and cprocSegmentFrames2 do this step themselves, so it need not be called
   before them. */
void cprocSegmentMassCenters(cprocActor* actor) { massCenters(actor); }

/* The four points of a segment: position, velocity and acceleration slots. */
static const int POINT_SLOTS[4][3] = {
    {CPROC_SEG_ORIGIN, CPROC_SEG_VELOCITY, CPROC_SEG_ACCELERATION},
    {CPROC_SEG_END_A, CPROC_SEG_END_A_VELOCITY, CPROC_SEG_END_A_ACCELERATION},
    {CPROC_SEG_END_B, CPROC_SEG_END_B_VELOCITY, CPROC_SEG_END_B_ACCELERATION},
    {CPROC_SEG_MASS_CENTER, CPROC_SEG_MASS_CENTER_VELOCITY, CPROC_SEG_MASS_CENTER_ACCELERATION}};

static const char* const ORIGIN_NAMES[3] = {"matrix44DA", "matrix44DB", "matrix44DC"};

/* The 12 coordinate sequences of a segment, the origin through the segment accessor. */
static void takeCoordinates(cprocActor* actor, int k, cprocDataset series[12]) {
    for (int c = 0; c < 3; ++c)
        series[c] = cprocGetSegmentDataset(actor->frameCount, 0, 0, ORIGIN_NAMES[c], "relativeTime", k, actor);
    /* Point p, coordinate c lands at index 3 * p + c, so end B's second coordinate is series[7].
       The caller owns all 12 datasets. */
    for (int p = 1; p < 4; ++p)
        for (int c = 0; c < 3; ++c) series[3 * p + c] = segmentSeries(actor, k, POINT_SLOTS[p][0] + c);
}

/* Replaces each point's position by its filtered value and fills velocity and acceleration from
   the same Savitzky-Golay result. Since the positions are overwritten, a second run would filter
   filtered data. */
void cprocSegmentFrames1(cprocActor* actor) {
    /* Must come first: the mass centre and, below mode 3, the end points are filtered as sequences
       of their own and have to exist before they are read. */
    massCenters(actor);
    const int n = actor->frameCount;
    const double rate = 1.0 / actor->sampleInterval;
    for (int k = 0; k < actor->segmentCount; ++k) {
        cprocDataset series[12];
        /* All 12 sequences are copied out before the first store, so no filtered value feeds
           another sequence of this segment. */
        takeCoordinates(actor, k, series);
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 3; ++c) {
                /* Of the six rows returned, row 0 is stored as position, row 2 as velocity and row
                   4 as acceleration. */
                double** sg = cprocSavitzkyGolay(n, series[3 * p + c], rate, 0);
                storeSegment(actor, k, POINT_SLOTS[p][0] + c, sg[0]);
                storeSegment(actor, k, POINT_SLOTS[p][1] + c, sg[2]);
                storeSegment(actor, k, POINT_SLOTS[p][2] + c, sg[4]);
                cprocFree2D(sg, 6);
                cprocFree2D(series[3 * p + c], 2);
            }
    }
}

/* Same results as cprocSegmentFrames1 by another route: a low-pass for position and separate
   derivative calls at grid rate R. It also filters the three segment angles, which
   cprocSegmentFrames1 leaves alone. */
void cprocSegmentFrames2(cprocActor* actor) {
    massCenters(actor);
    const int n = actor->frameCount;
    const int R = cprocGridRate(actor->sampleInterval);
    for (int k = 0; k < actor->segmentCount; ++k) {
        cprocDataset series[12], angles[3];
        takeCoordinates(actor, k, series);
        for (int a = 0; a < 3; ++a) angles[a] = segmentSeries(actor, k, CPROC_SEG_ANGLES + a);
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 3; ++c) {
                cprocDataset raw = series[3 * p + c];
                cprocDataset position = cprocLowPass(n, raw, R, 14);
                /* Velocity is taken from the raw sequence, not from the low-passed position, so
                   the position filter does not act on it twice. */
                cprocDataset velocity = cprocDerivative(n, raw, R, 7, 0);
                /* Acceleration is the derivative of the velocity dataset, which therefore has to
                   stay allocated until this call is done. */
                cprocDataset acceleration = cprocDerivative(n, velocity, R, 7, 7);
                storeSegment(actor, k, POINT_SLOTS[p][0] + c, position[0]);
                storeSegment(actor, k, POINT_SLOTS[p][1] + c, velocity[0]);
                storeSegment(actor, k, POINT_SLOTS[p][2] + c, acceleration[0]);
                cprocFree2D(position, 2);
                cprocFree2D(velocity, 2);
                cprocFree2D(acceleration, 2);
                cprocFree2D(raw, 2);
            }
        /* The angles are only smoothed; no angular velocity or acceleration is stored here. */
        for (int a = 0; a < 3; ++a) {
            cprocDataset filtered = cprocLowPass(n, angles[a], R, 14);
            storeSegment(actor, k, CPROC_SEG_ANGLES + a, filtered[0]);
            cprocFree2D(filtered, 2);
            cprocFree2D(angles[a], 2);
        }
    }
}

/* ---- Pipeline kind 3 ---- */

/* Value j: (x[j] - x[j-1]) / frameInterval of frame j; 0 in frame 0. */
static void difference(cprocActor* actor, const double* x, double* out) {
    /* x and out must be different arrays: the value at j - 1 is still needed after out[j - 1] has
       been written. */
    for (int j = 0; j < actor->frameCount; ++j)
        out[j] = j == 0 ? 0.0 : (x[j] - x[j - 1]) / actor->frames[j].d[CPROC_FRAME_INTERVAL];
}

/* Repeated five-point smoothing; frames 0, 1 and the last four keep their value. */
static void smoothPasses(double* x, int n, int passes) {
    /* Zero passes leave the sequence as it is, which callers use to switch smoothing off. */
    if (passes <= 0 || n <= 0) return;
    double* previous = zeroedValues(n);
    for (int p = 0; p < passes; ++p) {
        /* Each pass reads a snapshot; working in place would mix already smoothed neighbours into
           the next frame. */
        for (int j = 0; j < n; ++j) previous[j] = x[j];
        /* The weights 1, 2, 3, 2, 1 add up to 9, so a constant sequence is unchanged and a lone
           spike of 9 spreads to 1, 2, 3, 2, 1. With six frames or fewer the loop body does not
           run. */
        for (int j = 2; j < n - 4; ++j)
            x[j] = (previous[j - 2] + 2 * previous[j - 1] + 3 * previous[j] + 2 * previous[j + 1] + previous[j + 2]) /
                   9;
    }
    free(previous);
}

/* Shorter sample intervals get more smoothing: 0.01 gives 5 passes, 0.02 gives 2. */
static int originPasses(const cprocActor* actor) { return actor->sampleInterval < 0.013 ? 5 : 2; }

/* Grid derivative of a per-frame sequence at rate R, resampled back; optionally low-passed on the grid. */
static void gridDerivative(cprocActor* actor, cprocDataset series, cprocDataset timeBase, int R, int filter,
                           double* out) {
    const int n = actor->frameCount;
    /* The grid length comes from timeBase rather than from the series itself, so sequences sharing
       one time base get grids of equal length. */
    const int g = cprocResampleCount(n, timeBase, R, 0, 0, 0);
    cprocDataset grid = cprocSplineResample(n, series, R, 0, NULL, 0, 0, g);
    cprocDataset slope = cprocDifferentiate(g, grid, R);
    if (filter) {
        cprocDataset filtered = cprocMotionFilter(g, slope, 7, "low", R);
        cprocFree2D(slope, 2);
        /* slope now owns the filtered dataset, so the cleanup below is the same with and without
           the filter. */
        slope = filtered;
    }
    /* The original series is passed along to supply the frame times, which brings the g grid
       values back to n per-frame values. */
    cprocDataset back = cprocSplineResample(g, slope, 0, n, series, 0, 0, 0);
    for (int f = 0; f < n; ++f) out[f] = back[0][f];
    cprocFree2D(grid, 2);
    cprocFree2D(slope, 2);
    cprocFree2D(back, 2);
}

/* Fills velocities for segment origins, both end points and the included joint angles, but not for
   mass centres. Only origins in mode 3 go through the spline grid; the rest use frame differences.
   Positions and joint angles must be in place before the call, and cprocAccelerations reads what
   is stored here. */
void cprocVelocities(cprocActor* actor) {
    const int n = actor->frameCount;
    const int R = cprocGridRate(actor->sampleInterval);
    const int mode3 = actor->dataMode == 3;
    /* One scratch buffer serves every sequence; each result is copied into the frames before the
       next overwrites it. */
    double* out = zeroedValues(n);
    cprocDataset timeBase = mode3 ? cprocGetDataset(n, 0, 0, "LeftLowerArmZ", "relativeTime", actor) : NULL;
    for (int k = 0; k < actor->segmentCount; ++k) {
        for (int c = 0; c < 3; ++c) {
            cprocDataset origin = segmentSeries(actor, k, CPROC_SEG_ORIGIN + c);
            if (mode3) {
                gridDerivative(actor, origin, timeBase, R, 1, out);
            } else {
                difference(actor, origin[0], out);
                smoothPasses(out, n, originPasses(actor));
            }
            storeSegment(actor, k, CPROC_SEG_VELOCITY + c, out);
            cprocFree2D(origin, 2);
            for (int e = 0; e < 2; ++e) {
                const int slot = e == 0 ? CPROC_SEG_END_A : CPROC_SEG_END_B;
                cprocDataset end = segmentSeries(actor, k, slot + c);
                difference(actor, end[0], out);
                /* The short-interval test wins over the mode: 0.01 gives 4 passes even in mode 3,
                   while 0.02 gives none in mode 3 and 2 otherwise. */
                smoothPasses(out, n, actor->sampleInterval < 0.013 ? 4 : (mode3 ? 0 : 2));
                /* This relies on the block layout: an end point's velocity must start three slots
                   after its position. */
                storeSegment(actor, k, slot + 3 + c, out);
                cprocFree2D(end, 2);
            }
        }
    }
    for (int j = 0; j < CPROC_JOINTS; ++j) {
        cprocDataset angle = jointSeries(actor, j, CPROC_JOINT_ANGLE);
        difference(actor, angle[0], out);
        smoothPasses(out, n, mode3 ? 0 : originPasses(actor));
        storeJoint(actor, j, CPROC_JOINT_ANGLE_VELOCITY, out);
        for (int f = 0; f < n; ++f) {
            /* Slots 11 and 12 receive the joint number and a constant 1.0, the same values
               jointKinematics writes there. */
            cprocJointBlock(&actor->frames[f], j)[11] = j;
            cprocJointBlock(&actor->frames[f], j)[12] = 1.0;
        }
        cprocFree2D(angle, 2);
    }
    if (timeBase) cprocFree2D(timeBase, 2);
    free(out);
}

/* Differentiates the stored velocities, so cprocVelocities has to run first. The split between
   grid and frame differences is the same, but the origin's grid derivative is not filtered here. */
void cprocAccelerations(cprocActor* actor) {
    const int n = actor->frameCount;
    const int R = cprocGridRate(actor->sampleInterval);
    const int mode3 = actor->dataMode == 3;
    double* out = zeroedValues(n);
    cprocDataset timeBase =
        mode3 ? cprocGetSegmentDataset(n, 0, 0, "matrix44DA", "relativeTime", cprocUpperTrunk, actor) : NULL;
    for (int k = 0; k < actor->segmentCount; ++k) {
        for (int c = 0; c < 3; ++c) {
            cprocDataset velocity = segmentSeries(actor, k, CPROC_SEG_VELOCITY + c);
            if (mode3) {
                gridDerivative(actor, velocity, timeBase, R, 0, out);
            } else {
                difference(actor, velocity[0], out);
                smoothPasses(out, n, originPasses(actor));
            }
            storeSegment(actor, k, CPROC_SEG_ACCELERATION + c, out);
            cprocFree2D(velocity, 2);
            for (int e = 0; e < 2; ++e) {
                const int slot = e == 0 ? CPROC_SEG_END_A_VELOCITY : CPROC_SEG_END_B_VELOCITY;
                cprocDataset v = segmentSeries(actor, k, slot + c);
                difference(actor, v[0], out);
                /* Unlike the velocity step, mode 3 gets no smoothing here whatever the sample
                   interval. */
                smoothPasses(out, n, mode3 ? 0 : originPasses(actor));
                /* As with the velocities, the acceleration is expected three slots further on. */
                storeSegment(actor, k, slot + 3 + c, out);
                cprocFree2D(v, 2);
            }
        }
    }
    for (int j = 0; j < CPROC_JOINTS; ++j) {
        cprocDataset velocity = jointSeries(actor, j, CPROC_JOINT_ANGLE_VELOCITY);
        difference(actor, velocity[0], out);
        smoothPasses(out, n, mode3 ? 0 : originPasses(actor));
        storeJoint(actor, j, CPROC_JOINT_ANGLE_ACCELERATION, out);
        for (int f = 0; f < n; ++f) {
            cprocJointBlock(&actor->frames[f], j)[14] = j;
            cprocJointBlock(&actor->frames[f], j)[15] = 1.0;
        }
        cprocFree2D(velocity, 2);
    }
    if (timeBase) cprocFree2D(timeBase, 2);
    free(out);
}

/* ---- Joint angle table ---- */

static double clampUnit(double v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

/* s is an arcsine within ±pi/2 and c the arccosine of the same angle within 0 to pi. A c above
   pi/2 means the angle lies beyond the arcsine's range, so c gives the size and s the sign. For an
   angle of -2.0, s is -1.14 and c is 2.0, and the result is -2.0. */
static double quadrantFix(double s, double c) {
    if (c > M_PI / 2 && s > 0) return c;
    if (c > M_PI / 2 && s < 0) return -c;
    return s;
}

static double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cprocRelativeAngles(int proximal, int distal, int frame, double out[6], int joint, cprocActor* actor) {
    (void)joint;
    const double* p = cprocSegmentBlock(&actor->frames[frame], proximal);
    const double* d = cprocSegmentBlock(&actor->frames[frame], distal);
    const double *pA = p + CPROC_SEG_AXIS_A, *pB = p + CPROC_SEG_AXIS_B, *pC = p + CPROC_SEG_AXIS_C;
    const double *dA = d + CPROC_SEG_AXIS_A, *dB = d + CPROC_SEG_AXIS_B, *dC = d + CPROC_SEG_AXIS_C;
    /* Each product is the cosine between a proximal and a distal axis, which makes them entries of
       the relative rotation matrix. The formulas below need both axis sets to be orthogonal and of
       unit length. */
    const double AA = dot3(pA, dA), AB = dot3(pA, dB), AC = dot3(pA, dC);
    const double BB = dot3(pB, dB), BC = dot3(pB, dC);
    const double CA = dot3(pC, dA), CB = dot3(pC, dB), CC = dot3(pC, dC);
    /* Rounding can push a product just past 1, where asin would return NaN, hence the clamp.
       out[0] to out[2] form one angle sequence with this as the middle angle; dividing by its
       cosine k isolates the other two. */
    out[1] = asin(clampUnit(AC));
    const double k = cos(out[1]);
    out[0] = quadrantFix(asin(clampUnit(-BC / k)), acos(clampUnit(CC / k)));
    out[2] = quadrantFix(asin(clampUnit(-AB / k)), acos(clampUnit(AA / k)));
    /* out[3] to out[5] are alternative readings of the same matrix, each with its own normalising
       cosine. If the distal axes are turned by 0.5 about the shared B axis so that AC = sin 0.5,
       then out[1] and out[4] are 0.5 and out[3] is -0.5. */
    out[3] = asin(clampUnit(CA));
    const double k2 = cos(asin(clampUnit(-BC)));
    out[4] = quadrantFix(asin(clampUnit(AC / k2)), acos(clampUnit(CC / k2)));
    const double k3 = cos(asin(clampUnit(-AB)));
    out[5] = quadrantFix(asin(clampUnit(CB / k3)), acos(clampUnit(BB / k3)));
}

/* Proximal segment first, distal second. The row number is the joint number tested in
   cprocJointAngles, so reordering rows would apply its special cases to the wrong joints. */
static const int JOINT_SEGMENTS[CPROC_JOINTS][2] = {{0, 1}, {1, 2},  {2, 3},   {3, 4},   {4, 5},
                                                    {2, 6}, {6, 7},  {7, 8},   {0, 12},  {12, 13},
                                                    {13, 14}, {0, 16}, {16, 17}, {17, 18}, {0, 2}};

/* The included angle: pi - acos of the long axes' cosine, the lengths' square
 * roots taken in single precision. */
static double includedAngle(const double* p, const double* d) {
    const double* a = p + CPROC_SEG_AXIS_C;
    const double* b = d + CPROC_SEG_AXIS_C;
    const double la = (double)sqrtf((float)dot3(a, a)), lb = (double)sqrtf((float)dot3(b, b));
    double c = dot3(a, b) / (la * lb);
    /* The single precision lengths can lift the cosine of parallel axes slightly above 1, where
       acos gives NaN. Axes pointing the same way yield pi, perpendicular ones pi/2. */
    if (c > 1.0) c = 1.0;
    return M_PI - acos(c);
}

/* Rebuilds the four angles of each joint from the segment axes of the same frame, so those axes
   must be set beforehand. The derivative slots are not touched. */
void cprocJointAngles(cprocActor* actor) {
    for (int f = 0; f < actor->frameCount; ++f) {
        cprocFrame* frame = &actor->frames[f];
        for (int j = 0; j < CPROC_JOINTS; ++j) {
            const int prox = JOINT_SEGMENTS[j][0], dist = JOINT_SEGMENTS[j][1];
            double T[6], h, g, o, m, angle;
            cprocRelativeAngles(prox, dist, f, T, j, actor);
            if (j == 8 || j == 11) {
                double S[6];
                /* Joints 8 and 11 take their main angle from the shoulder segment paired with the
                   same distal segment, while the other three angles stay relative to the table's
                   proximal segment. */
                cprocRelativeAngles(j == 8 ? cprocRightShoulder : cprocLeftShoulder, dist, f, S, j, actor);
                angle = S[0];
                h = T[0];
                g = T[4];
                o = T[5];
                m = T[3];
            } else {
                h = T[0];
                g = T[1];
                o = T[2];
                m = T[3];
                angle = includedAngle(cprocSegmentBlock(frame, prox), cprocSegmentBlock(frame, dist));
            }
            /* The sign change comes before the per-joint cases, which therefore see the flipped
               values: joint 3 with abduction = m stores -T[3], whereas joint 6 stores T[3]. */
            if (j == 2 || j == 3 || j == 4 || j == 12 || j == 13) {
                g = -g;
                o = -o;
                m = -m;
            }
            double flexion = h, abduction = g, rotation = o;
            if (j == 3 || j == 6) {
                flexion = -h;
                abduction = (actor->dataMode == 3 && actor->skeletonKind > 1) ? g : m;
            } else if (j == 4 || j == 7) {
                /* Shifts the zero by a quarter turn, so a raw angle of pi/2 is stored as 0. */
                flexion = h - M_PI / 2;
            } else if (j == 8) {
                abduction = g + M_PI / 2;
                rotation = -o;
            } else if (j == 11) {
                /* Mirror of joint 8: g = -1.2 there and g = 1.2 here both give an abduction of
                   about 0.37. */
                abduction = M_PI / 2 - g;
                rotation = -o;
            }
            double* block = cprocJointBlock(frame, j);
            block[CPROC_JOINT_ANGLE] = angle;
            block[CPROC_JOINT_FLEXION] = flexion;
            block[CPROC_JOINT_ABDUCTION] = abduction;
            block[CPROC_JOINT_ROTATION] = rotation;
        }
    }
}

/* Steps of more than pi between frames are taken as wraps of the angle. */
static void unwrap(double* x, int n) {
    for (int f = 1; f < n; ++f) {
        /* The predecessor is already corrected, so a wrap carries on into later frames: 3.0, -3.1,
           -3.0 becomes 3.0, 3.18, 3.28. */
        const double d = x[f] - x[f - 1];
        if (d > M_PI) x[f] -= 2 * M_PI;
        else if (d < -M_PI) x[f] += 2 * M_PI;
    }
}

/* Filters the four angles of every joint and stores their first and second derivatives. Kind 1
   uses Savitzky-Golay, any other kind the low-pass and derivative calls. cprocJointAngles must
   have run, and its values are replaced by the filtered ones. */
static void jointKinematics(cprocActor* actor, int kind) {
    const int n = actor->frameCount;
    const int R = cprocGridRate(actor->sampleInterval);
    /* series 0 angle, 1 flexion, 2 abduction, 3 rotation */
    static const int VELOCITY_SLOT[4] = {CPROC_JOINT_ANGLE_VELOCITY, CPROC_JOINT_VELOCITY, CPROC_JOINT_VELOCITY + 1,
                                         CPROC_JOINT_VELOCITY + 2};
    static const int ACCELERATION_SLOT[4] = {CPROC_JOINT_ANGLE_ACCELERATION, CPROC_JOINT_ACCELERATION,
                                             CPROC_JOINT_ACCELERATION + 1, CPROC_JOINT_ACCELERATION + 2};
    for (int j = 0; j < CPROC_JOINTS; ++j) {
        for (int s = 0; s < 4; ++s) {
            /* s serves as series number and slot number at once, so angle, flexion, abduction and
               rotation must occupy slots 0 to 3 in that order. */
            cprocDataset series = jointSeries(actor, j, s);
            /* Unwrapping has to precede filtering; otherwise a 2 pi jump would be smeared over
               neighbouring frames and show up as a velocity spike. Stored angles can therefore lie
               outside ±pi. */
            unwrap(series[0], n);
            if (kind == 1) {
                double** sg = cprocSavitzkyGolay(n, series, 1.0 / actor->sampleInterval, 0);
                storeJoint(actor, j, s, sg[0]);
                storeJoint(actor, j, VELOCITY_SLOT[s], sg[2]);
                storeJoint(actor, j, ACCELERATION_SLOT[s], sg[4]);
                cprocFree2D(sg, 6);
            } else {
                cprocDataset value = cprocLowPass(n, series, R, 14);
                cprocDataset velocity = cprocDerivative(n, series, R, 7, 0);
                /* Built from the velocity dataset, as in cprocSegmentFrames2, so velocity is freed
                   only afterwards. */
                cprocDataset acceleration = cprocDerivative(n, velocity, R, 7, 7);
                storeJoint(actor, j, s, value[0]);
                storeJoint(actor, j, VELOCITY_SLOT[s], velocity[0]);
                storeJoint(actor, j, ACCELERATION_SLOT[s], acceleration[0]);
                cprocFree2D(value, 2);
                cprocFree2D(velocity, 2);
                cprocFree2D(acceleration, 2);
            }
            cprocFree2D(series, 2);
        }
        for (int f = 0; f < n; ++f) {
            double* block = cprocJointBlock(&actor->frames[f], j);
            /* One loop writes both pairs that cprocVelocities and cprocAccelerations set
               separately. */
            block[11] = block[14] = j;
            block[12] = block[15] = 1.0;
        }
    }
}

/* Uses the same filter as cprocSegmentFrames1. */
void cprocJointAngleKinematics1(cprocActor* actor) { jointKinematics(actor, 1); }
/* Uses the same filters and settings as cprocSegmentFrames2. */
void cprocJointAngleKinematics2(cprocActor* actor) { jointKinematics(actor, 2); }
