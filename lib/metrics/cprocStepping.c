/* Stepping tests: one foot at a time swings while the body otherwise stands.
 * The swing of the moving foot starts and ends where its ankle speed crosses
 * a share of its peak; the swing frames get the other foot's support label,
 * every other frame both feet. */
#include "metrics/cprocDetect.h"

#include <math.h>
#include <stdlib.h>

double cprocSwingStartThreshold(double peak) { return fmin(0.4 * peak, 0.6); }
double cprocSwingEndThreshold(double peak) { return fmin(0.2 * peak, 0.3); }
#define startThreshold cprocSwingStartThreshold
#define endThreshold cprocSwingEndThreshold

/* Smoothed speed of one ankle over the window. */
static double* ankleSpeed(cprocActor* actor, int right) {
    double* vx = cprocSmoothChannel(actor, right ? "RightAnkleX" : "LeftAnkleX", 7, 1);
    double* vy = cprocSmoothChannel(actor, right ? "RightAnkleY" : "LeftAnkleY", 7, 1);
    double* vz = cprocSmoothChannel(actor, right ? "RightAnkleZ" : "LeftAnkleZ", 7, 1);
    double* s = cprocSpeedRow(actor->windowLength, vx, vy, vz);
    free(vx);
    free(vy);
    free(vz);
    return s;
}

/* First index in [from, to) whose value lies above (below) the limit; the
 * fallback otherwise. */
static int firstAbove(const double* y, int n, int from, int to, double limit, int fallback) {
    for (int i = from < 0 ? 0 : from; i < to && i < n; ++i)
        if (y[i] > limit) return i;
    return fallback;
}

static int firstBelow(const double* y, int n, int from, int to, double limit, int fallback) {
    for (int i = from < 0 ? 0 : from; i < to && i < n; ++i)
        if (y[i] < limit) return i;
    return fallback;
}

/* As firstBelow, with the ankle also below 0.15 m when a height row is given. */
static int firstSettled(const double* speed, const double* height, int n, int from, int to, double limit,
                        int fallback) {
    for (int i = from < 0 ? 0 : from; i < to && i < n; ++i)
        if (speed[i] < limit && (!height || height[i] < 0.15)) return i;
    return fallback;
}

static void labelWindow(cprocActor* actor, int from, int to, int label) {
    cprocLabelRange(actor, actor->windowStart + (from < 0 ? 0 : from), actor->windowStart + to, label);
}

void cprocStepEvents157(int testCode, cprocActor* actor) {
    const int n = actor->windowLength;
    double* C = ankleSpeed(actor, testCode == 158);
    double* stride = cprocWindowRow(actor, "StrideLength");
    const int F = cprocArgMax(stride, n, 0, n);
    const int i1 = cprocArgMax(C, n, 0, F), i2 = cprocArgMax(C, n, F, n);
    const double P1 = C[i1], P2 = C[i2];
    const int R = firstAbove(C, n, 0, i1, startThreshold(P1), 0);
    const int S = firstAbove(C, n, F, i2, startThreshold(P2), n);
    const int U = firstBelow(C, n, i1, S, endThreshold(P1), n);
    const int E = firstBelow(C, n, S, n, endThreshold(P2), n);
    const int label = testCode == 158 ? cprocLeftFootOnly : cprocRightFootOnly;
    cprocFillBothFeet(actor);
    labelWindow(actor, R, U, label);
    labelWindow(actor, S, E, label);
    free(C);
    free(stride);
}

/* The peak of a speed over [0, limit) and the frame just before its swing
 * starts: after the quiet frame M, the frame before the speed first exceeds
 * the start threshold. lastQuiet picks the last quiet frame before the peak
 * (else the first). */
static int swingStart(const double* speed, int n, int limit, int lastQuiet, double* peak) {
    int A = cprocArgMax(speed, n, 0, limit);
    *peak = speed[A];
    int M = 0;
    if (lastQuiet) {
        for (int i = 0; i < A; ++i)
            if (speed[i] < 0.2) M = i;
    } else {
        M = firstBelow(speed, n, 0, A, 0.2, 0);
    }
    for (int j = M + 1; j <= A; ++j)
        if (speed[j] > startThreshold(*peak)) return j - 1;
    return A;
}

/* The labels of two feet stepping in turn: the first foot's swing [A1, O)
 * with label1, both feet [O, A2), the second swing [A2, Q) with label2. */
static void twoSwings(cprocActor* actor, const double* speed1, const double* height1, double peak1, int A1,
                      const double* speed2, const double* height2, double peak2, int A2, int label1, int label2) {
    const int n = actor->windowLength;
    const int O = A2 < A1 ? A2 : firstSettled(speed1, height1, n, A1, A2 + 1, endThreshold(peak1), A2);
    const int Q = firstSettled(speed2, height2, n, A2, n, endThreshold(peak2), n - 1);
    cprocFillBothFeet(actor);
    labelWindow(actor, A1, O, label1);
    labelWindow(actor, O, A2, cprocBothFeet);
    labelWindow(actor, A2, Q, label2);
}

void cprocStepEvents22(int testCode, cprocActor* actor) {
    const int n = actor->windowLength;
    double* ER = ankleSpeed(actor, 1);
    double* EL = ankleSpeed(actor, 0);
    double* rz = cprocWindowRow(actor, "RightAnkleZ");
    double* lz = cprocWindowRow(actor, "LeftAnkleZ");
    int HR = n - 1, HL = n - 1;
    for (int i = 0; i < n; ++i) {
        if (rz[i] > 0.2) {
            HR = i;
            break;
        }
        if (lz[i] > 0.2) {
            HL = i;
            break;
        }
    }
    double PR, PL;
    const int AR = swingStart(ER, n, HR, 1, &PR);
    const int AL = swingStart(EL, n, HL, 1, &PL);
    if (testCode == 23 || testCode == 181)
        twoSwings(actor, EL, NULL, PL, AL, ER, NULL, PR, AR, cprocRightFootOnly, cprocLeftFootOnly);
    else
        twoSwings(actor, ER, rz, PR, AR, EL, lz, PL, AL, cprocLeftFootOnly, cprocRightFootOnly);
    free(ER);
    free(EL);
    free(rz);
    free(lz);
}

void cprocStepEvents20(int testCode, cprocActor* actor) {
    const int n = actor->windowLength;
    double* ER = ankleSpeed(actor, 1);
    double* EL = ankleSpeed(actor, 0);
    double* rz = cprocWindowRow(actor, "RightAnkleZ");
    double* lz = cprocWindowRow(actor, "LeftAnkleZ");
    const double r0 = rz[0], l0 = lz[0];
    const double rmin = rz[cprocArgMin(rz, n, 0, n)], lmin = lz[cprocArgMin(lz, n, 0, n)];
    int HR = n - 1, HL = n - 1;
    for (int i = 0; i < n; ++i) {
        if (rz[i] < rmin + 0.15 * (r0 - rmin)) {
            HR = i;
            break;
        }
        if (lz[i] < lmin + 0.15 * (l0 - lmin)) {
            HL = i;
            break;
        }
    }
    double PR, PL;
    const int AR = swingStart(ER, n, HR, 0, &PR);
    const int AL = swingStart(EL, n, HL, 0, &PL);
    if (testCode == 20)
        twoSwings(actor, EL, lz, PL, AL, ER, rz, PR, AR, cprocRightFootOnly, cprocLeftFootOnly);
    else
        twoSwings(actor, ER, rz, PR, AR, EL, lz, PL, AL, cprocLeftFootOnly, cprocRightFootOnly);
    free(ER);
    free(EL);
    free(rz);
    free(lz);
}

void cprocStepEvents151(int testCode, cprocActor* actor) {
    const int n = actor->windowLength;
    double* C = ankleSpeed(actor, testCode == 151);
    double* pz = cprocWindowRow(actor, "LowerTorsoZ");
    const int L0 = cprocArgMin(pz, n, 0, n);
    const int i1 = cprocArgMax(C, n, 0, L0), i2 = cprocArgMax(C, n, L0, n);
    const double P1 = C[i1], P2 = C[i2];
    const int O = firstAbove(C, n, 0, i1, fmin(0.3 * P1, 0.75), 0);
    const int Q = firstBelow(C, n, i1, L0, fmin(0.55 * P1, 1.15), L0);
    const int P = firstAbove(C, n, L0, i2, fmin(0.5 * P2, 1.25), L0);
    const int E = firstBelow(C, n, i2, n, fmin(0.1 * P2, 0.3), n);
    const int label = testCode == 151 ? cprocLeftFootOnly : cprocRightFootOnly;
    cprocFillBothFeet(actor);
    labelWindow(actor, O, Q, label);
    labelWindow(actor, P, E, label);
    free(C);
    free(pz);
}

void cprocStepEvents13(int variant, cprocActor* actor) {
    const int n = actor->windowLength;
    const int right = variant == 2;
    double* vx = cprocWindowRow(actor, right ? "RightAnkleVelocityX" : "LeftAnkleVelocityX");
    double* vy = cprocWindowRow(actor, right ? "RightAnkleVelocityY" : "LeftAnkleVelocityY");
    double* vz = cprocWindowRow(actor, right ? "RightAnkleVelocityZ" : "LeftAnkleVelocityZ");
    double* C = cprocSpeedRow(n, vx, vy, vz);
    double* height = cprocWindowRow(actor, right ? "RightAnkleZ" : "LeftAnkleZ");
    double* pz = cprocWindowRow(actor, "LowerTorsoZ");
    const int L0 = cprocArgMin(pz, n, 0, n);
    const int i1 = cprocArgMax(C, n, 0, L0), i2 = cprocArgMax(C, n, L0, n);
    const double P1 = C[i1], P2 = C[i2];
    /* The frame before the speed first exceeds the start threshold; never
     * before the window's first frame. */
    int H = i1;
    for (int j = 1; j <= i1; ++j)
        if (C[j] > startThreshold(P1)) {
            H = j - 1;
            break;
        }
    const int K = firstSettled(C, height, n, i1, L0, endThreshold(P1), L0);
    const int M = firstAbove(C, n, L0, i2, startThreshold(P2), i2);
    const int T = firstSettled(C, height, n, i2, n, endThreshold(P2), actor->windowLength - actor->windowStart);
    const int label = right ? cprocLeftFootOnly : cprocRightFootOnly;
    cprocFillBothFeet(actor);
    labelWindow(actor, H, K, label);
    labelWindow(actor, M, T, label);
    free(vx);
    free(vy);
    free(vz);
    free(C);
    free(height);
    free(pz);
}
