/* Shared tools of the movement-test detectors (see cprocDetect.h). */
#include "metrics/cprocDetect.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

double* cprocDetectRow(int n) {
    double* r = (double*)calloc((size_t)(n > 0 ? n : 1), sizeof(double));
    if (!r) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    return r;
}

/* Copies row 0 out and releases the dataset with its 2 rows, so callers hold one plain array to
   free and must not touch ds again. */
static double* takeRow(cprocDataset ds, int n) {
    double* r = cprocDetectRow(n);
    if (n > 0) memcpy(r, ds[0], (size_t)n * sizeof(double));
    cprocFree2D(ds, 2);
    return r;
}

double* cprocWindowRow(cprocActor* actor, const char* name) {
    const int n = actor->windowLength;
    return takeRow(cprocGetDataset(n, actor->windowStart, 0, name, "relativeTime", actor), n);
}

double* cprocRecordRow(cprocActor* actor, const char* name) {
    const int n = actor->frameCount;
    return takeRow(cprocGetDataset(n, 0, 0, name, "relativeTime", actor), n);
}

double* cprocSmoothRow(cprocActor* actor, const double* values, int cutoff, int derivative) {
    const int n = actor->windowLength;
    const int rate = cprocGridRate(actor->sampleInterval);
    /* Row 0 holds the values and row 1 the frame times. The block must live until the second
       resample, which takes its n points from it to bring the grid back to the window's frames. */
    cprocDataset window = cprocAlloc2D(2, n);
    for (int i = 0; i < n; ++i) {
        window[0][i] = values[i];
        window[1][i] = actor->frames[actor->windowStart + i].d[CPROC_TIME];
    }
    /* The grid length g comes from the same window and rate as the resample below, and every later
       stage works on g values until the way back. */
    const int g = cprocResampleCount(n, window, rate, 0, 0, 0);
    cprocDataset grid = cprocSplineResample(n, window, rate, 0, NULL, 0, 0, g);
    /* Each stage returns a new dataset, so the previous grid is freed before the pointer moves on. */
    if (cutoff != 0) {
        cprocDataset filtered = cprocMotionFilter(g, grid, cutoff, "low", rate);
        cprocFree2D(grid, 2);
        grid = filtered;
    }
    if (derivative) {
        cprocDataset slope = cprocDifferentiate(g, grid, rate);
        cprocFree2D(grid, 2);
        grid = slope;
    }
    cprocDataset back = cprocSplineResample(g, grid, 0, n, window, 0, 0, 0);
    cprocFree2D(grid, 2);
    cprocFree2D(window, 2);
    return takeRow(back, n);
}

double* cprocSmoothChannel(cprocActor* actor, const char* name, int cutoff, int derivative) {
    double* raw = cprocWindowRow(actor, name);
    double* smooth = cprocSmoothRow(actor, raw, cutoff, derivative);
    free(raw);
    return smooth;
}

int cprocClampIndex(int i, int n) {
    /* n is tested first because n - 1 would be -1 for an empty row. With n = 5, index -2 gives 0
       and 7 gives 4. */
    if (n <= 0 || i < 0) return 0;
    return i >= n ? n - 1 : i;
}

int cprocArgMax(const double* y, int n, int from, int to) {
    int best = cprocClampIndex(from, n);
    /* With n = 5 and from = 7, best is already 4 and the loop does not run. With n = 0 no element
       is read. */
    for (int i = from < 0 ? 0 : from; i < to && i < n; ++i)
        if (y[i] > y[best]) best = i;
    return best;
}

int cprocArgMin(const double* y, int n, int from, int to) {
    int best = cprocClampIndex(from, n);
    for (int i = from < 0 ? 0 : from; i < to && i < n; ++i)
        if (y[i] < y[best]) best = i;
    return best;
}

void cprocLabelRange(cprocActor* actor, int from, int to, int label) {
    if (from < 0) from = 0;
    if (to > actor->frameCount) to = actor->frameCount;
    /* With 100 frames, the range -5 to 20 writes frames 0 to 19; a range with from >= to writes
       nothing. */
    for (int f = from; f < to; ++f) actor->supportPhase[f] = label;
}

double* cprocSpeedRow(int n, const double* vx, const double* vy, const double* vz) {
    double* s = cprocDetectRow(n);
    for (int i = 0; i < n; ++i) s[i] = sqrt(vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    return s;
}
