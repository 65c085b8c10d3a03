/* Tests that start above the floor or move sideways: drops from a box with a
 * rebound jump, landings judged from the feet's vertical motion, and a
 * sideways jump across and back. */
#include "metrics/cprocDetect.h"

#include <math.h>
#include <stdlib.h>

static double ankleHeight(cprocActor* actor, int frame, int right) {
    return cprocSegmentBlock(&actor->frames[frame], right ? cprocRightShank : cprocLeftShank)[CPROC_SEG_END_B + 2];
}

/* Apex, take-off, landing and first touch of the rebound after the drop at
 * window index c; the window channels use the frame-number abscissa. */
static void rebound(cprocActor* actor, int c, double* F, double* T, double* D) {
    const int n = actor->windowLength;
    cprocDataset z = cprocGetDataset(n, actor->windowStart, 0, "LowerTorsoZ", "frameID", actor);
    cprocDataset vz = cprocGetDataset(n, actor->windowStart, 0, "LowerTorsoVelocityZ", "frameID", actor);
    c = cprocClampIndex(c, n);
    const int apex = cprocArgMax(z[0], n, c, n);
    const int t = cprocArgMax(vz[0], n, c, apex), d = cprocArgMin(vz[0], n, apex, n);
    const int f = cprocArgMin(vz[0], n, c, apex);
    *F = vz[1][f];
    *T = vz[1][t];
    *D = vz[1][d];
    cprocFree2D(z, 2);
    cprocFree2D(vz, 2);
}

void cprocDropEvents19(cprocActor* actor) {
    const int w = actor->windowStart;
    int c = 0;
    for (int i = w; i <= actor->frameCount - w - 1; ++i)
        if (ankleHeight(actor, i, 1) <= 0.5 * ankleHeight(actor, w, 1) &&
            ankleHeight(actor, i, 0) <= 0.5 * ankleHeight(actor, w, 0)) {
            c = i - w;
            break;
        }
    double F, T, D;
    rebound(actor, c, &F, &T, &D);
    const int f = (int)F, t = (int)T, d = (int)D;
    for (int j = 0; j < actor->frameCount; ++j)
        actor->supportPhase[j] = j <= f ? cprocNoFoot : (j <= t ? cprocBothFeet : (j <= d ? cprocNoFoot : cprocBothFeet));
}

void cprocDropEvents26(int variant, cprocActor* actor) {
    if (variant != 1 && variant != 2) return;
    const int right = variant == 2;
    int c = 0;
    for (int g = 1; g < actor->frameCount; ++g)
        if (ankleHeight(actor, g, right) <= 0.5 * ankleHeight(actor, 0, right)) {
            c = g - actor->windowStart;
            break;
        }
    /* A drop before the window starts the search at the window's first frame. */
    if (c < 0) c = 0;
    double F, T, D;
    rebound(actor, c, &F, &T, &D);
    for (int j = 0; j < actor->frameCount; ++j) {
        const double x = (double)j;
        actor->supportPhase[j] = x < F ? cprocNoFoot : (x < T ? variant : (x < D ? cprocNoFoot : variant));
    }
}

/* Downward speed (all three vertical velocities below 0) and upward
 * acceleration (all three vertical accelerations above 0) of a foot. */
static void footMotion(cprocActor* actor, int frames, int right, double* speed, double* lift) {
    const int seg = right ? cprocRightFoot : cprocLeftFoot;
    for (int f = 0; f < frames; ++f) {
        const double* s = cprocSegmentBlock(&actor->frames[f], seg);
        const double v[3] = {s[CPROC_SEG_VELOCITY + 2], s[CPROC_SEG_END_B_VELOCITY + 2], s[CPROC_SEG_END_A_VELOCITY + 2]};
        const double a[3] = {s[CPROC_SEG_ACCELERATION + 2], s[CPROC_SEG_END_B_ACCELERATION + 2],
                             s[CPROC_SEG_END_A_ACCELERATION + 2]};
        speed[f] = v[0] < 0 && v[1] < 0 && v[2] < 0 ? sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) : 0.0;
        lift[f] = a[0] > 0 && a[1] > 0 && a[2] > 0 ? sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) : 0.0;
    }
}

void cprocLandingEvents39(cprocActor* actor) {
    /* The last 25 frames are left out of the search. */
    int m = actor->frameCount - 25;
    if (m < 0) m = 0;
    double* SR = cprocDetectRow(m);
    double* SL = cprocDetectRow(m);
    double* AR = cprocDetectRow(m);
    double* AL = cprocDetectRow(m);
    footMotion(actor, m, 1, SR, AR);
    footMotion(actor, m, 0, SL, AL);
    const int aR = cprocArgMax(AR, m, 0, m), aL = cprocArgMax(AL, m, 0, m);
    const int sR = cprocArgMax(SR, m, 0, m), sL = cprocArgMax(SL, m, 0, m);
    const int a1 = aR < aL ? aR : aL, a2 = aR < aL ? aL : aR;
    for (int j = 0; j < actor->frameCount; ++j) {
        int label = actor->supportPhase[j];
        if (j <= a1) label = cprocBothFeet;
        else if (aR > aL && j <= aR) label = cprocRightFootOnly;
        else if (aR < aL && j <= aL) label = cprocLeftFootOnly;
        /* Second pass: both feet in the air from the later take-off until
         * the first foot's fastest descent, that foot alone until the other's,
         * then both. The foot that lands first carries alone. */
        const int s1 = sR < sL ? sR : sL, s2 = sR < sL ? sL : sR;
        if (a2 < j && j <= s1) label = cprocNoFoot;
        else if (sR != sL && s1 < j && j <= s2) label = sR < sL ? cprocRightFootOnly : cprocLeftFootOnly;
        else if (j > s2) label = cprocBothFeet;
        actor->supportPhase[j] = label;
    }
    free(SR);
    free(SL);
    free(AR);
    free(AL);
}

void cprocLandingEvents40(int variant, cprocActor* actor) {
    if (variant != 2) return;
    const int n = actor->frameCount;
    double* S = cprocDetectRow(n);
    double* A = cprocDetectRow(n);
    footMotion(actor, n, 1, S, A);
    /* Frame numbers j + 1 of the peaks. */
    const int a = cprocArgMax(A, n, 0, n) + 1, s = cprocArgMax(S, n, 0, n) + 1;
    for (int j = 0; j < n; ++j) actor->supportPhase[j] = j < a ? cprocRightFootOnly : (j < s - 1 ? cprocNoFoot : cprocRightFootOnly);
    free(S);
    free(A);
}

void cprocSideJumpEvents24(int variant, cprocActor* actor) {
    if (variant != 1 && variant != 2) return;
    const int n = actor->frameCount;
    const int end = n - 10;
    double* y = cprocRecordRow(actor, "LowerTorsoY");
    double* rvz = cprocRecordRow(actor, "RightAnkleVelocityZ");
    double* lvz = cprocRecordRow(actor, "LeftAnkleVelocityZ");
    int s, p3, a, p4, first, second;
    if (variant == 2) {
        const int q = cprocArgMax(y, n, 0, end);
        s = cprocArgMax(lvz, n, 0, q);
        p3 = cprocArgMin(rvz, n, 0, q);
        p4 = cprocArgMin(lvz, n, q, end);
        a = cprocArgMax(rvz, n, q, end);
        first = cprocLeftFootOnly;
        second = cprocRightFootOnly;
    } else {
        const int q = cprocArgMin(y, n, 0, end);
        s = cprocArgMax(rvz, n, 0, q);
        p3 = cprocArgMin(lvz, n, 0, q);
        p4 = cprocArgMin(rvz, n, q, end);
        a = cprocArgMax(lvz, n, q, p4);
        first = cprocRightFootOnly;
        second = cprocLeftFootOnly;
    }
    /* Compared with the frame numbers (index + 1) of the extremes. */
    ++s, ++p3, ++a, ++p4;
    for (int j = 0; j < n; ++j)
        actor->supportPhase[j] =
            j < s ? first : (j < p3 ? cprocNoFoot : (j < a ? second : (j < p4 ? cprocNoFoot : first)));
    free(y);
    free(rvz);
    free(lvz);
}
