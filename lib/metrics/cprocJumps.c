/* Jump and hop tests: take-off and landing frames from the pelvis and ankle
 * motion; the standing phases get their support label, the flights 0. */
#include "metrics/cprocDetect.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* ---- Two-foot and one-foot vertical jumps (window, frame-number abscissa) ---- */

/* Frames before the take-off's frame number stand, frames from it to the
 * landing's frame number fly; the numbers are the 1-based abscissae. */
static void jumpLabels(cprocActor* actor, int takeOff, int landing, int label) {
    const double t = (double)(actor->windowStart + takeOff + 1), d = (double)(actor->windowStart + landing + 1);
    for (int j = 0; j < actor->frameCount; ++j)
        actor->supportPhase[j] = (double)j < t ? label : ((double)j < d ? cprocNoFoot : label);
}

void cprocJumpEvents7(cprocActor* actor) {
    const int n = actor->windowLength;
    double* z = cprocWindowRow(actor, "LowerTorsoZ");
    double* vz = cprocWindowRow(actor, "LowerTorsoVelocityZ");
    const int apex = cprocArgMax(z, n, 0, n);
    jumpLabels(actor, cprocArgMax(vz, n, 0, apex), cprocArgMin(vz, n, apex, n), cprocBothFeet);
    free(z);
    free(vz);
}

void cprocJumpEvents11(int variant, cprocActor* actor) {
    const int n = actor->windowLength;
    double* vz = cprocWindowRow(actor, "LowerTorsoVelocityZ");
    const int T = cprocArgMax(vz, n, 0, n);
    jumpLabels(actor, T, cprocArgMin(vz, n, T, n), variant);
    free(vz);
}

/* ---- Whole-record channels of the forward jumps and hops ---- */

typedef struct {
    int n;
    double *time, *px, *py, *pz, *pvz, *pelvisSpeed;
    double *rspeed, *lspeed, *rvz, *lvz, *rknee, *lknee;
} Record;

static void recordLoad(cprocActor* actor, Record* r) {
    const int n = actor->frameCount;
    r->n = n;
    r->time = cprocRecordRow(actor, "relativeTime");
    r->px = cprocRecordRow(actor, "LowerTorsoX");
    r->py = cprocRecordRow(actor, "LowerTorsoY");
    r->pz = cprocRecordRow(actor, "LowerTorsoZ");
    r->pvz = cprocRecordRow(actor, "LowerTorsoVelocityZ");
    double* vx = cprocRecordRow(actor, "LowerTorsoVelocityX");
    double* vy = cprocRecordRow(actor, "LowerTorsoVelocityY");
    r->pelvisSpeed = cprocSpeedRow(n, vx, vy, r->pvz);
    free(vx);
    free(vy);
    r->rspeed = cprocDetectRow(n);
    r->lspeed = cprocDetectRow(n);
    r->rvz = cprocDetectRow(n);
    r->lvz = cprocDetectRow(n);
    for (int f = 0; f < n; ++f) {
        const double* R = cprocSegmentBlock(&actor->frames[f], cprocRightShank) + CPROC_SEG_END_B_VELOCITY;
        const double* L = cprocSegmentBlock(&actor->frames[f], cprocLeftShank) + CPROC_SEG_END_B_VELOCITY;
        r->rspeed[f] = sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
        r->lspeed[f] = sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
        r->rvz[f] = R[2];
        r->lvz[f] = L[2];
    }
    r->rknee = cprocRecordRow(actor, "RightKneeFlexion");
    r->lknee = cprocRecordRow(actor, "LeftKneeFlexion");
}

static void recordFree(Record* r) {
    double* rows[] = {r->time, r->px, r->py, r->pz, r->pvz, r->pelvisSpeed, r->rspeed, r->lspeed,
                      r->rvz, r->lvz, r->rknee, r->lknee};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) free(rows[i]);
}

/* Forward displacement of the pelvis from frame 0 along (ux, uy). */
static double* forwardDisplacement(const Record* r, double ux, double uy) {
    double* d = cprocDetectRow(r->n);
    for (int i = 0; i < r->n; ++i) d[i] = (r->px[i] - r->px[0]) * ux + (r->py[i] - r->py[0]) * uy;
    return d;
}

/* Settling tests of the landing scan. */
enum { SETTLE_RATE, SETTLE_SHARE };

/* Landing of an ankle after its speed peak at iP, before E: from its fastest
 * descent on to the first frame that has settled: the speed no longer falls
 * faster than 5 m/s^2, or the speed is below 0.6 of the peak. The rate looks
 * at the next frame, so the scan stops before the record's last frame. */
static int landing(const Record* r, const double* speed, const double* vz, int iP, int E, int settle, double peak) {
    const int n = r->n;
    const int start = cprocArgMin(vz, n, iP, E);
    for (int i = start; i < E && i < n; ++i) {
        if (settle == SETTLE_RATE) {
            if (i + 1 >= n) break;
            if ((speed[i + 1] - speed[i]) / (r->time[i + 1] - r->time[i]) >= -5.0) return i;
        } else if (speed[i] / peak < 0.6) {
            return i;
        }
    }
    return start;
}

/* Take-off before the landing L from the countermovement low point u: midway
 * between the pelvis's rise (vp) and the leg's straightest point k, rounded up
 * when the ankle had already slowed below its take-off speed after its rise.
 * moveRise moves vp to the first frame above half the pelvis's peak rise. */
static int takeOff(const Record* r, const double* knee, const double* speed, const double* vz, double peak, int u,
                   int L, int moveRise) {
    const int n = r->n;
    const int k = cprocArgMin(knee, n, u, L);
    int vp = cprocArgMax(r->pvz, n, u, L);
    if (moveRise) {
        const double half = 0.5 * r->pvz[vp];
        for (int i = u < 0 ? 0 : u; i < L && i < n; ++i)
            if (r->pvz[i] > half) {
                vp = i;
                break;
            }
    }
    const int ap = cprocArgMax(vz, n, u, k);
    int c = L;
    for (int j = k - 1 < n ? k - 1 : n - 1; j >= u && j >= 0; --j)
        if (speed[j] < 1.8 && speed[j] < 0.4 * peak) {
            c = j + 1;
            break;
        }
    return cprocTakeOffMidpoint(vp, k, c, ap);
}

int cprocTakeOffMidpoint(int vp, int k, int c, int ap) {
    const double mid = (vp + k) / 2.0;
    return (int)(c >= ap ? ceil(mid) : floor(mid));
}

void cprocForwardJumpLabels(cprocActor* actor, int takeOffRight, int takeOffLeft, int landingRight, int landingLeft) {
    cprocFillBothFeet(actor);
    cprocLabelRange(actor, takeOffRight < takeOffLeft ? takeOffRight : takeOffLeft,
                    landingRight < landingLeft ? landingRight : landingLeft, cprocNoFoot);
}

/* Direction of the pelvis's way from frame 0 to frame number windowLength. */
static void jumpDirection(cprocActor* actor, const Record* r, double* ux, double* uy) {
    const int e = cprocClampIndex(actor->windowLength, r->n);
    const double dx = r->px[e] - r->px[0], dy = r->py[e] - r->py[0];
    const double len = sqrt(dx * dx + dy * dy);
    *ux = dx / len;
    *uy = dy / len;
}

/* One leg of a forward jump: landing and take-off of that side. */
static void forwardLeg(const Record* r, int right, int E, int* landingFrame, int* takeOffFrame) {
    const int n = r->n;
    const double* speed = right ? r->rspeed : r->lspeed;
    const double* vz = right ? r->rvz : r->lvz;
    const int ip = cprocArgMax(r->pelvisSpeed, n, 0, E);
    const int iA = cprocArgMax(speed, n, 0, E);
    const double peak = speed[iA];
    const int u = cprocArgMin(r->pz, n, 0, ip);
    *landingFrame = landing(r, speed, vz, iA, E, SETTLE_RATE, peak);
    *takeOffFrame = takeOff(r, right ? r->rknee : r->lknee, speed, vz, peak, u, *landingFrame, 1);
}

void cprocJumpEvents8(cprocActor* actor) {
    Record r;
    recordLoad(actor, &r);
    double ux, uy;
    jumpDirection(actor, &r, &ux, &uy);
    double* forward = forwardDisplacement(&r, ux, uy);
    const int E = cprocArgMax(forward, r.n, 0, actor->windowLength);
    int LR, TR, LL, TL;
    forwardLeg(&r, 1, E, &LR, &TR);
    forwardLeg(&r, 0, E, &LL, &TL);
    cprocForwardJumpLabels(actor, TR, TL, LR, LL);
    free(forward);
    recordFree(&r);
}

void cprocHopEvents66(int testCode, cprocActor* actor) {
    Record r;
    recordLoad(actor, &r);
    double ux, uy;
    jumpDirection(actor, &r, &ux, &uy);
    double* forward = forwardDisplacement(&r, ux, uy);
    const int E = cprocArgMax(forward, r.n, 0, actor->windowLength);
    int L, T;
    forwardLeg(&r, testCode == 66, E, &L, &T);
    cprocFillSupportPhase(testCode == 66 ? cprocRightFootOnly : cprocLeftFootOnly, actor);
    cprocLabelRange(actor, T, L, cprocNoFoot);
    free(forward);
    recordFree(&r);
}

void cprocHopEvents184(int testCode, cprocActor* actor) {
    Record r;
    recordLoad(actor, &r);
    const int n = r.n;
    const int fromLeft = testCode == 184;
    /* The horizontal distance in single precision, as the test's timing expects. */
    double* distance = cprocDetectRow(n);
    for (int i = 0; i < n; ++i) {
        const float dx = (float)r.px[i] - (float)r.px[0], dy = (float)r.py[i] - (float)r.py[0];
        distance[i] = (double)sqrtf(dx * dx + dy * dy);
    }
    const double far = distance[cprocArgMax(distance, n, 0, n)];
    int h = 0;
    for (int i = 0; i < n; ++i)
        if (distance[i] > 0.5 * far) {
            h = i;
            break;
        }
    const int m = cprocArgMin(r.pz, n, h, n);
    const double* landSpeed = fromLeft ? r.rspeed : r.lspeed;
    const double* landVz = fromLeft ? r.rvz : r.lvz;
    const double* offSpeed = fromLeft ? r.lspeed : r.rspeed;
    const double* offVz = fromLeft ? r.lvz : r.rvz;
    const int ip = cprocArgMax(r.pelvisSpeed, n, 0, m);
    const int iA = cprocArgMax(landSpeed, n, 0, m);
    const double PA = landSpeed[iA];
    const double PT = offSpeed[cprocArgMax(offSpeed, n, 0, m)];
    const int u = cprocArgMin(r.pz, n, 0, ip);
    const int L = landing(&r, landSpeed, landVz, iA, m, SETTLE_SHARE, PA);
    const int T = takeOff(&r, fromLeft ? r.lknee : r.rknee, offSpeed, offVz, PT, u, L, 0);
    cprocFillSupportPhase(fromLeft ? cprocLeftFootOnly : cprocRightFootOnly, actor);
    cprocLabelRange(actor, T, L, cprocNoFoot);
    cprocLabelRange(actor, L, n, fromLeft ? cprocRightFootOnly : cprocLeftFootOnly);
    free(distance);
    recordFree(&r);
}

void cprocHopEvents78(int testCode, cprocActor* actor) {
    Record r;
    recordLoad(actor, &r);
    const int n = r.n;
    const int leftFirst = testCode == 78;
    /* Across the line: the shank's lateral axis at the window's start. */
    const double* A = cprocSegmentBlock(&actor->frames[cprocClampIndex(actor->windowStart, n)],
                                        leftFirst ? cprocLeftShank : cprocRightShank) +
                      CPROC_SEG_AXIS_A;
    const double len = sqrt(A[0] * A[0] + A[1] * A[1]);
    const double ux = A[0] / len, uy = A[1] / len;
    double* forward = forwardDisplacement(&r, ux, uy);
    double* rfx = cprocRecordRow(actor, "RightFootX");
    double* rfy = cprocRecordRow(actor, "RightFootY");
    double* lfx = cprocRecordRow(actor, "LeftFootX");
    double* lfy = cprocRecordRow(actor, "LeftFootY");
    cprocDataset fwd = cprocAlloc2D(2, n), sep = cprocAlloc2D(2, n);
    for (int i = 0; i < n; ++i) {
        fwd[0][i] = forward[i];
        sep[0][i] = (rfx[i] - lfx[i]) * ux + (rfy[i] - lfy[i]) * uy;
        fwd[1][i] = sep[1][i] = r.time[i];
    }
    /* The crossings; without one the ranges fall back to the record's ends. */
    const int capacity = n / 10 + 1;
    double* values = cprocDetectRow(capacity);
    double* abscissae = cprocDetectRow(capacity);
    double* indices = cprocDetectRow(capacity);
    int E = 0;
    if (leftFirst) {
        if (cprocFindPeaks(n, fwd, 0, n, 10, 0.1, 1, values, abscissae, indices) > 0) E = (int)indices[0];
    } else {
        int count = 0;
        double** valleys = cprocFindValleys(n, fwd, 0, n, 10, -0.1, 0, &count);
        if (count > 0) E = (int)valleys[2][0];
        cprocFree2D(valleys, 3);
    }
    E = cprocClampIndex(E, n);
    int K2 = n;
    if (cprocFindPeaks(n, sep, E, n, 10, 0.1, 0, values, abscissae, indices) > 0) K2 = (int)indices[0];

    const double* land1Speed = leftFirst ? r.rspeed : r.lspeed;
    const double* land1Vz = leftFirst ? r.rvz : r.lvz;
    const double* off1Speed = leftFirst ? r.lspeed : r.rspeed;
    const double* off1Vz = leftFirst ? r.lvz : r.rvz;
    const double* off1Knee = leftFirst ? r.lknee : r.rknee;
    const double* land1Knee = leftFirst ? r.rknee : r.lknee;

    const int ip1 = cprocArgMax(r.pelvisSpeed, n, 0, E);
    const int i1 = cprocArgMax(land1Speed, n, 0, E);
    const double P1 = land1Speed[i1];
    const double PT1 = off1Speed[cprocArgMax(off1Speed, n, 0, E)];
    const int ip2 = cprocArgMax(r.pelvisSpeed, n, E, n);
    const double P2 = land1Speed[cprocArgMax(land1Speed, n, E, n)];
    const int iT2 = cprocArgMax(off1Speed, n, E, n);
    const double PT2 = off1Speed[iT2];
    const int u1 = cprocArgMin(r.pz, n, 0, ip1);
    const int u2 = cprocArgMin(r.pz, n, ip2, n);

    const int L1 = landing(&r, land1Speed, land1Vz, i1, E, SETTLE_SHARE, P1);
    const int T1 = takeOff(&r, off1Knee, off1Speed, off1Vz, PT1, u1, L1, 0);
    const int from2 = iT2 < K2 ? iT2 : K2;
    const int L2 = landing(&r, off1Speed, off1Vz, from2, u2, SETTLE_SHARE, PT2);
    const int T2 = takeOff(&r, land1Knee, land1Speed, land1Vz, P2, E, L2, 0);

    const int first = leftFirst ? cprocLeftFootOnly : cprocRightFootOnly;
    const int second = leftFirst ? cprocRightFootOnly : cprocLeftFootOnly;
    cprocFillSupportPhase(first, actor);
    cprocLabelRange(actor, T1, L1, cprocNoFoot);
    cprocLabelRange(actor, L1, T2, second);
    cprocLabelRange(actor, T2, L2, cprocNoFoot);
    free(values);
    free(abscissae);
    free(indices);
    cprocFree2D(fwd, 2);
    cprocFree2D(sep, 2);
    free(forward);
    free(rfx);
    free(rfy);
    free(lfx);
    free(lfy);
    recordFree(&r);
}

/* ---- Series of hops on one foot (window, frame-number abscissa) ---- */

void cprocHopEvents50(int variant, int testCode, cprocActor* actor) {
    if (variant != 2) return;
    const int n = actor->windowLength, w = actor->windowStart;
    const int right = testCode == 50 || testCode == 62 || testCode == 71;
    const int hop = right ? cprocRightFootOnly : cprocLeftFootOnly;
    cprocDataset z = cprocGetDataset(n, w, 0, "LowerTorsoZ", "frameID", actor);
    double* vz = cprocWindowRow(actor, "LowerTorsoVelocityZ");
    double* toe = cprocWindowRow(actor, right ? "RightToeZ" : "LeftToeZ");
    const double first = n > 0 ? z[0][0] : 0.0;
    const double largest = n > 0 ? z[0][cprocArgMax(z[0], n, 0, n)] : 0.0;
    const int capacity = n / 10 + 1;
    double* values = cprocDetectRow(capacity);
    double* abscissae = cprocDetectRow(capacity);
    double* indices = cprocDetectRow(capacity);
    const int N = n > 0 ? cprocFindPeaks(n, z, 0, n, 10, first + (largest - first) / 3, 1, values, abscissae, indices)
                        : 0;
    if (N == 0) {
        /* No hop at all: the whole take stands on the hopping foot. */
        cprocFillSupportPhase(hop, actor);
    } else {
        int* p = (int*)calloc((size_t)N, sizeof(int));
        int* b = (int*)calloc((size_t)N, sizeof(int));
        int* up = (int*)calloc((size_t)N, sizeof(int));
        int* down = (int*)calloc((size_t)N, sizeof(int));
        if (!p || !b || !up || !down) {
            fputs("Memory allocation failed while allocating for arr[].\n", stderr);
            exit(-1);
        }
        for (int i = 0; i < N; ++i) p[i] = cprocClampIndex((int)indices[i], n);
        const int u = cprocArgMin(z[0], n, 0, p[0]);
        up[0] = cprocArgMax(vz, n, u, p[0]);
        for (int i = 0; i + 1 < N; ++i) {
            b[i] = cprocArgMin(z[0], n, p[i], p[i + 1]);
            down[i] = cprocArgMin(vz, n, p[i], b[i]);
            up[i + 1] = cprocArgMax(vz, n, b[i], p[i + 1]);
        }
        down[N - 1] = cprocArgMin(vz, n, p[N - 1], n);
        double contact = 0;
        for (int i = 0; i < N; ++i) contact += toe[down[i]];
        contact /= N;
        /* The toe leaving the floor marks a take-off more exactly than the
         * pelvis's rise; one correction at most. */
        int corrected = 0;
        for (int j = u; j < p[0]; ++j)
            if (toe[j] > contact) {
                if (j > up[0]) up[0] = j;
                corrected = 1;
                break;
            }
        for (int i = 0; !corrected && i + 1 < N; ++i)
            for (int j = b[i]; j < p[i + 1]; ++j)
                if (toe[j] > contact) {
                    if (j > up[i + 1]) up[i + 1] = j;
                    corrected = 1;
                    break;
                }
        /* Each phase starts where the one before ended, in the order of the hops. */
        cprocFillSupportPhase(hop, actor);
        cprocLabelRange(actor, w + up[0], w + down[0], cprocNoFoot);
        for (int i = 0; i + 1 < N; ++i) {
            cprocLabelRange(actor, w + down[i], w + up[i + 1], hop);
            cprocLabelRange(actor, w + up[i + 1], w + down[i + 1], cprocNoFoot);
        }
        cprocLabelRange(actor, w + down[N - 1], actor->frameCount, hop);
        free(p);
        free(b);
        free(up);
        free(down);
    }
    free(values);
    free(abscissae);
    free(indices);
    cprocFree2D(z, 2);
    free(vz);
    free(toe);
}
