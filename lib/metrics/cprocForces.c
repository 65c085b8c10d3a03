/* Centre of mass, ground-force estimate and load shares, and the inverse
 * dynamics of both legs (joint forces and moments). No measured forces are
 * used: everything follows from the motion and the body mass. */
#include "metrics/cproc.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Derives body loads from motion alone and writes them into the frames, which the functions share.
   cprocCenterOfMassAndForces leads: it sets the segment masses, sums mass times acceleration,
   estimates how the load divides between the feet, lets cprocWeightShift refine that for some
   tests, and smooths and splits the ground force. Then cprocJointForces and cprocJointMoments run
   up each leg from foot to thigh, since a segment builds on the stored results of its child. This
   table is indexed by segment and scales a length to the radius used in the inertia term of the
   moments. */
static const double GYRATION_RATIO[CPROC_SEGMENTS] = {0, 0, 0, 0.56, 0.735, 0.69, 0.56, 0.735, 0.69};

/* Adds the masses of a segment and everything linked beyond it through `child`. An index outside
   the segment range ends the walk, and guard stops it after CPROC_SEGMENTS steps should the links
   form a loop. The masses must have been set before. */
static double chainMass(const cprocActor* actor, int segment) {
    double m = 0;
    for (int k = segment, guard = 0; k >= 0 && k < CPROC_SEGMENTS && guard < CPROC_SEGMENTS;
         k = actor->segments[k].child, ++guard)
        m += actor->segments[k].mass;
    return m;
}

static double horizontalDistance(const double* p, const double* q) {
    return sqrt(pow(p[0] - q[0], 2.0) + pow(p[1] - q[1], 2.0));
}

/* Each pass replaces a sample by the mean of five weighted 1, 2, 3, 2, 1; these add up to 9, so a
   constant signal keeps its level. A lone 9 among zeros becomes 1, 2, 3, 2, 1. */
static void fivePointPasses(double* x, int n, int passes) {
    /* At least one element is requested, because calloc may return NULL for size zero and that
       would look like a failure. */
    double* previous = (double*)calloc((size_t)(n > 0 ? n : 1), sizeof(double));
    if (!previous) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    for (int p = 0; p < passes; ++p) {
        /* A pass must read the values from before it, not neighbours it has already smoothed,
           hence the copy. */
        for (int j = 0; j < n; ++j) previous[j] = x[j];
        /* The first two and the last four samples keep their values, so a series of fewer than
           seven is left unchanged. */
        for (int j = 2; j < n - 4; ++j)
            x[j] = (previous[j - 2] + 2 * previous[j - 1] + 3 * previous[j] + 2 * previous[j + 1] + previous[j + 2]) /
                   9;
    }
    free(previous);
}

/* A foot takes its share of the net force with reversed sign; the other segments add the force
   stored for their child. The load shares must therefore be final, and the child must be done
   first. */
void cprocJointForces(int segment, cprocActor* actor) {
    const double M = chainMass(actor, segment);
    const int child = actor->segments[segment].child;
    for (int f = 0; f < actor->frameCount; ++f) {
        cprocFrame* frame = &actor->frames[f];
        double* s = cprocSegmentBlock(frame, segment);
        const double* a = s + CPROC_SEG_ACCELERATION;
        double* F = s + CPROC_SEG_JOINT_FORCE;
        if (segment == cprocLeftFoot || segment == cprocRightFoot) {
            const double share = frame->d[segment == cprocLeftFoot ? CPROC_PERCENT_LEFT : CPROC_PERCENT_RIGHT];
            for (int i = 0; i < 3; ++i) F[i] = -share * frame->d[CPROC_NET_FORCE + i] + M * a[i];
        } else {
            const double* Fc = child >= 0 ? cprocSegmentBlock(frame, child) + CPROC_SEG_JOINT_FORCE : NULL;
            for (int i = 0; i < 3; ++i) F[i] = M * a[i] + (Fc ? Fc[i] : 0.0);
        }
        /* Index 2 is the vertical axis, the only one on which weight acts. */
        F[2] += M * CPROC_GRAVITY;
    }
}

/* Adds force times lever arm at the segment's ends, the child's moment and an inertia term, mass
   times squared radius times angular acceleration. It needs the joint forces of the segment and
   its child, and for segments above the foot also the child's moment. */
void cprocJointMoments(int segment, cprocActor* actor) {
    const double M = chainMass(actor, segment);
    const double q = GYRATION_RATIO[segment];
    const int child = actor->segments[segment].child;
    /* Relies on the numbering of the segments: those up to cprocLeftFoot belong to the left leg,
       the later ones to the right. */
    const int foot = segment <= cprocLeftFoot ? cprocLeftFoot : cprocRightFoot;
    for (int f = 0; f < actor->frameCount; ++f) {
        cprocFrame* frame = &actor->frames[f];
        double* s = cprocSegmentBlock(frame, segment);
        const double* O = s + CPROC_SEG_ORIGIN;
        const double* F = s + CPROC_SEG_JOINT_FORCE;
        /* the joint whose distal segment this is */
        const double alpha = cprocJointBlock(frame, segment - 1)[CPROC_JOINT_ANGLE_ACCELERATION];
        double moment;
        if (segment == cprocLeftFoot || segment == cprocRightFoot) {
            /* The segment numbered just before the foot must be the one it hangs from, as its far
               end gives the lever arms here. */
            const double* K = cprocSegmentBlock(frame, segment - 1) + CPROC_SEG_END_B;
            const double L = actor->segments[segment].length;
            const double dx = O[0] - K[0], dz = O[2] - K[2];
            moment = fabs(dx) * F[2] + fabs(dz) * F[0] - 0.06 * frame->d[CPROC_NET_FORCE] +
                     0.04 * frame->d[CPROC_NET_FORCE + 2] + M * pow(q * L, 2.0) * alpha;
        } else {
            const double* E = s + CPROC_SEG_END_A;
            const double* B = s + CPROC_SEG_END_B;
            const double* footOrigin = cprocSegmentBlock(frame, foot) + CPROC_SEG_ORIGIN;
            /* Above the foot the radius is scaled from the distance between this segment's upper
               end and the foot, because the inertia term covers the whole chain below the joint. */
            const double D = sqrt(pow(E[0] - footOrigin[0], 2.0) + pow(E[1] - footOrigin[1], 2.0) +
                                  pow(E[2] - footOrigin[2], 2.0));
            const double* c = cprocSegmentBlock(frame, child);
            const double* Fc = c + CPROC_SEG_JOINT_FORCE;
            moment = fabs(O[2] - E[2]) * F[0] + c[CPROC_SEG_JOINT_MOMENT] + fabs(O[0] - E[0]) * F[2] +
                     fabs(O[2] - B[2]) * Fc[0] + fabs(O[0] - B[0]) * Fc[2] + M * pow(q * D, 2.0) * alpha;
        }
        /* Only the magnitude is kept, and that is what the parent segment adds in. */
        s[CPROC_SEG_JOINT_MOMENT] = fabs(moment);
    }
}

/* ---- Weight shift around support transitions ---- */

typedef struct {
    /* 1 means the left foot joins, 2 the left foot leaves, 3 the right foot joins and 4 the right
       foot leaves. */
    int code;
    int frame;
} ShiftEvent;

/* Evaluates the natural spline through the knots (frames) of one sequence at
 * the times of frames from..to and stores the values into out[from..to]. */
static void splineThroughFrames(cprocActor* actor, const int* knots, const double* values, int count, int from,
                                int to, double* out) {
    /* Two knots are the least for a curve; with fewer, or with an empty range, `out` is left as it
       was. */
    if (count < 2 || to < from) return;
    cprocDataset knotSet = cprocAlloc2D(2, count);
    for (int i = 0; i < count; ++i) {
        knotSet[0][i] = values[i];
        knotSet[1][i] = actor->frames[knots[i]].d[CPROC_TIME];
    }
    const int m = to - from + 1;
    cprocDataset times = cprocAlloc2D(2, m);
    /* Only the time row is filled, since a call with rate 0 reads nothing else from this dataset. */
    for (int i = 0; i < m; ++i) times[1][i] = actor->frames[from + i].d[CPROC_TIME];
    cprocDataset s = cprocSplineResample(count, knotSet, 0, m, times, 0, 0, 0);
    for (int i = 0; i < m; ++i) out[from + i] = s[0][i];
    cprocFree2D(knotSet, 2);
    cprocFree2D(times, 2);
    cprocFree2D(s, 2);
}

/* Replaces the distance-based load shares around support changes in three steps: full load on one
   foot in single support, a fade to zero before an opening foot-off, and ramps across double
   support. The steps work on L and R, and the frames are updated at the end. Without transitions
   the shares stay as they are. */
void cprocWeightShift(cprocActor* actor) {
    const int n = actor->frameCount;
    if (actor->transitionCount <= 0 || !actor->phaseTransitions) return;
    cprocDataset left = cprocGetDataset(n, 0, 0, "percentleft", "relativeTime", actor);
    cprocDataset right = cprocGetDataset(n, 0, 0, "percentright", "relativeTime", actor);
    /* Two slots per transition, because a direct swap of feet yields two events. */
    ShiftEvent* events = (ShiftEvent*)calloc((size_t)(2 * actor->transitionCount), sizeof(ShiftEvent));
    if (!events) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    int count = 0;
    for (int t = 0; t < actor->transitionCount; ++t) {
        const int from = actor->phaseTransitions[0][t], to = actor->phaseTransitions[1][t];
        const int frame = actor->phaseTransitions[2][t];
        /* A swap such as 1 to 2 is split into the right foot joining (3) and the left leaving (2),
           both at the same frame. Other pairs leave the codes at 0 and add no event. */
        int codes[2] = {0, 0};
        if (from == 2 && to == 3) codes[0] = 1;
        else if (from == 1 && to == 3) codes[0] = 3;
        else if (from == 3 && to == 2) codes[0] = 2;
        else if (from == 3 && to == 1) codes[0] = 4;
        else if (from == 1 && to == 2) codes[0] = 3, codes[1] = 2;
        else if (from == 2 && to == 1) codes[0] = 1, codes[1] = 4;
        for (int c = 0; c < 2; ++c)
            if (codes[c]) events[count++] = (ShiftEvent){codes[c], frame};
    }
    double* L = left[0];
    double* R = right[0];
    for (int e = 0; e + 1 < count; ++e) {
        const ShiftEvent a = events[e], b = events[e + 1];
        /* Between a foot's leaving and its return the other foot carries everything. This must
           come before the ramps, which take their end values from these frames. */
        if ((a.code == 2 && b.code == 1) || (a.code == 4 && b.code == 3)) {
            for (int f = a.frame; f < b.frame && f < n; ++f) {
                L[f] = a.code == 2 ? 0.0 : 1.0;
                R[f] = a.code == 2 ? 1.0 : 0.0;
            }
        }
    }
    if (count >= 2) {
        const ShiftEvent last = events[count - 1];
        /* A foot that leaves and doesn't return within the recording stays unloaded to the last
           frame. */
        if (last.code == 2 || last.code == 4)
            for (int f = last.frame; f < n; ++f) {
                L[f] = last.code == 2 ? 0.0 : 1.0;
                R[f] = last.code == 2 ? 1.0 : 0.0;
            }
    }
    int* knots = (int*)calloc((size_t)n + 4, sizeof(int));
    double* values = (double*)calloc((size_t)n + 4, sizeof(double));
    if (!knots || !values) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    if (count > 0 && (events[0].code == 2 || events[0].code == 4) && events[0].frame + 1 < n) {
        const int first = events[0].frame;
        /* Both choices span about the same time: 16 frames at 1/120 s and 8 frames at 1/60 s are
           each 0.133 s. */
        const int c = actor->sampleInterval < 0.013 ? 16 : 8;
        double* shifted = events[0].code == 2 ? L : R;
        double* other = events[0].code == 2 ? R : L;
        int k = 0;
        /* The last c frames before the foot-off get no knots, so the spline bridges them. With
           first = 100 and c = 16 the knots are frames 0 to 83, then 100 and 101, and frames 84 to
           99 are interpolated. */
        for (int f = 0; f < first - c; ++f) {
            knots[k] = f;
            values[k++] = shifted[f];
        }
        /* A foot-off within the first c frames leaves no measured knots, so frame 0 alone starts
           the curve. */
        if (k == 0) {
            knots[k] = 0;
            values[k++] = shifted[0];
        }
        knots[k] = first;
        values[k++] = 0.0;
        /* A second zero right after the first makes the share level off as it reaches the foot-off
           instead of running through zero at a slope. */
        knots[k] = first + 1;
        values[k++] = 0.0;
        double* out = (double*)calloc((size_t)n, sizeof(double));
        if (!out) {
            fputs("Memory allocation failed while allocating for arr[].\n", stderr);
            exit(-1);
        }
        splineThroughFrames(actor, knots, values, k, 0, first + 1, out);
        for (int f = 0; f <= first; ++f) {
            shifted[f] = out[f];
            /* The shares are complements, so whatever one foot loses the other gains. */
            other[f] = 1.0 - out[f];
        }
        free(out);
    }
    for (int e = 0; e + 1 < count; ++e) {
        const ShiftEvent a = events[e], b = events[e + 1];
        /* Double support between one foot's joining and the other's leaving: the right foot's
           share is ramped for 1 then 4, the left foot's for 3 then 2. */
        const int ramp14 = a.code == 1 && b.code == 4, ramp32 = a.code == 3 && b.code == 2;
        if (!ramp14 && !ramp32) continue;
        const int u = a.frame, t = b.frame;
        /* The knots need two frames before u and one after t, and must increase in time; a direct
           swap, where t equals u, is passed over. */
        if (u - 2 < 0 || t + 1 >= n || t <= u) continue;
        double* ramped = ramp14 ? R : L;
        double* other = ramp14 ? L : R;
        /* With u = 50 and t = 60 the knots are frames 48, 49, 60 and 61, and the spline fills the
           frames between them. */
        const int k4[4] = {u - 2, u - 1, t, t + 1};
        double v4[4];
        for (int i = 0; i < 4; ++i) v4[i] = ramped[k4[i]];
        double* out = (double*)calloc((size_t)n, sizeof(double));
        if (!out) {
            fputs("Memory allocation failed while allocating for arr[].\n", stderr);
            exit(-1);
        }
        splineThroughFrames(actor, k4, v4, 4, u - 2, t + 1, out);
        for (int f = u - 2; f <= t + 1; ++f) {
            ramped[f] = out[f];
            other[f] = 1.0 - out[f];
        }
        free(out);
    }
    for (int f = 0; f < n; ++f) {
        actor->frames[f].d[CPROC_PERCENT_LEFT] = L[f];
        actor->frames[f].d[CPROC_PERCENT_RIGHT] = R[f];
    }
    free(knots);
    free(values);
    free(events);
    cprocFree2D(left, 2);
    cprocFree2D(right, 2);
}

void cprocCenterOfMassAndForces(int testCode, cprocActor* actor) {
    const int n = actor->frameCount;
    /* The masses come first, because the sums below and chainMass in the joint routines read them. */
    for (int k = 0; k < actor->segmentCount; ++k) actor->segments[k].mass = actor->bodyMass * cprocMassFraction[k];
    double* ground = (double*)calloc((size_t)(n > 0 ? n : 1), sizeof(double));
    if (!ground) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    for (int f = 0; f < n; ++f) {
        cprocFrame* frame = &actor->frames[f];
        double* net = frame->d + CPROC_NET_FORCE;
        double* com = frame->d + CPROC_CENTER_OF_MASS;
        for (int i = 0; i < 3; ++i) net[i] = com[i] = 0.0;
        for (int k = 0; k < actor->segmentCount; ++k) {
            double* s = cprocSegmentBlock(frame, k);
            const double m = actor->segments[k].mass;
            for (int i = 0; i < 3; ++i) {
                s[CPROC_SEG_INERTIAL_FORCE + i] = m * s[CPROC_SEG_ACCELERATION + i];
                net[i] += s[CPROC_SEG_INERTIAL_FORCE + i];
                com[i] += m * s[CPROC_SEG_MASS_CENTER + i];
            }
        }
        /* Dividing by the whole body mass gives a true mean only if the mass fractions of the
           segments add up to 1. */
        for (int i = 0; i < 3; ++i) com[i] /= actor->bodyMass;
        const double* pelvis = cprocSegmentBlock(frame, cprocPelvis) + CPROC_SEG_ORIGIN;
        const double toRight = horizontalDistance(pelvis, cprocSegmentBlock(frame, cprocRightFoot) + CPROC_SEG_ORIGIN);
        const double toLeft = horizontalDistance(pelvis, cprocSegmentBlock(frame, cprocLeftFoot) + CPROC_SEG_ORIGIN);
        const double sum = toRight + toLeft;
        frame->d[CPROC_PELVIS_TO_RIGHT_FOOT] = toRight;
        frame->d[CPROC_PELVIS_TO_LEFT_FOOT] = toLeft;
        frame->d[CPROC_FOOT_DISTANCE_SUM] = sum;
        /* The foot nearer to the pelvis bears more: distances of 0.1 left and 0.3 right give
           shares of 0.75 and 0.25. The sum is a divisor, so both distances must not be zero
           together. */
        frame->d[CPROC_PERCENT_LEFT] = 1 - toLeft / sum;
        frame->d[CPROC_PERCENT_RIGHT] = 1 - toRight / sum;
        frame->d[CPROC_PERCENT_DIFF] = fabs(frame->d[CPROC_PERCENT_LEFT] - frame->d[CPROC_PERCENT_RIGHT]);
        /* Body weight is added on the vertical axis before the magnitude is taken, so a body
           without acceleration presses with exactly its weight. */
        ground[f] = sqrt(net[0] * net[0] + net[1] * net[1] + pow(net[2] + actor->bodyWeight, 2.0));
    }
    /* This has to happen before the force is split and the joint forces are computed, as both read
       the shares. */
    if (testCode == 81 || testCode == 88) cprocWeightShift(actor);
    if (actor->dataMode == 3 && actor->sampleInterval >= 0.013) {
        if (cprocVerbose == 1) fputs("NO FORCE PASSES!\n", stdout);
    } else {
        fivePointPasses(ground, n, 4);
    }
    for (int f = 0; f < n; ++f) {
        cprocFrame* frame = &actor->frames[f];
        frame->d[CPROC_GROUND_FORCE] = ground[f];
        /* Without support labels, or with a label other than 1, 2 or 3, both feet get zero. In
           double support a force of 800 with shares 0.75 and 0.25 splits into 600 and 200. */
        const int label = actor->supportPhase ? actor->supportPhase[f] : 0;
        double left = 0, right = 0;
        if (label == 1) left = ground[f];
        else if (label == 2) right = ground[f];
        else if (label == 3) {
            right = frame->d[CPROC_PERCENT_RIGHT] * ground[f];
            left = frame->d[CPROC_PERCENT_LEFT] * ground[f];
        }
        frame->d[CPROC_FORCE_LEFT] = left;
        frame->d[CPROC_FORCE_RIGHT] = right;
    }
    free(ground);
    static const int LEG_ORDER[6] = {cprocLeftFoot, cprocLeftShank, cprocLeftThigh,
                                     cprocRightFoot, cprocRightShank, cprocRightThigh};
    /* The forces of all segments are finished before the first moment, since the moments read
       them; within each leg the order runs from the foot upwards. */
    for (int i = 0; i < 6; ++i) cprocJointForces(LEG_ORDER[i], actor);
    for (int i = 0; i < 6; ++i) cprocJointMoments(LEG_ORDER[i], actor);
}
