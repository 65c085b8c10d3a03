/* Smoothing, low-pass filtering, resampling and differentiation of datasets.
 * Every routine leaves its input alone and returns a new array. */
#include "metrics/cproc.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Smooths, low-passes, resamples and differentiates motion channels held as two-row datasets, with
   values in row 0 and times in row 1. The tabulated filters and the difference formulas need
   evenly spaced samples, so cprocLowPass and cprocDerivative count the grid points, spline the
   data onto a uniform grid, work there and spline the result back to the original times. The count
   and the spline call must use the same rate and range. The caller owns the returned arrays. Here
   an interval of 1/120 s, about 0.0083, selects the grid of 120. */
int cprocGridRate(double sampleInterval) { return sampleInterval < 0.0075 ? 240 : 120; }

/* ---- Savitzky-Golay ---- */

/* Least-squares weights of window 2m+1 for the coefficient `order` of a fitted
 * polynomial of degree `degree`: row `order` of (V^T V)^-1 V^T. */
static void polynomialWeights(int m, int degree, int order, double* w) {
    const int p = degree + 1;
    /* V^T V stands on the left and the identity on the right, so four rows of eight columns limit
       the degree to 3. */
    double G[4][8];
    for (int r = 0; r < p; ++r)
        for (int c = 0; c < p; ++c) {
            double s = 0;
            /* Entry (r, c) is the sum of k^(r+c); pow(0, 0) gives 1, so the centre sample counts
               too and G[0][0] is 11 for m = 5. */
            for (int k = -m; k <= m; ++k) s += pow(k, r + c);
            G[r][c] = s;
            G[r][p + c] = r == c ? 1.0 : 0.0;
        }
    for (int c = 0; c < p; ++c) { /* Gauss-Jordan, pivots are positive definite */
        int best = c;
        for (int r = c + 1; r < p; ++r)
            if (fabs(G[r][c]) > fabs(G[best][c])) best = r;
        for (int j = 0; j < 2 * p; ++j) {
            const double t = G[c][j];
            G[c][j] = G[best][j];
            G[best][j] = t;
        }
        /* The pivot is copied because the loop overwrites G[c][c] on its way, while the columns
           after it still need the old value. The factor f below is copied for the same reason. */
        const double d = G[c][c];
        for (int j = 0; j < 2 * p; ++j) G[c][j] /= d;
        for (int r = 0; r < p; ++r) {
            if (r == c) continue;
            const double f = G[r][c];
            for (int j = 0; j < 2 * p; ++j) G[r][j] -= f * G[c][j];
        }
    }
    /* The right half now holds the inverse, and its row `order` times the powers of k gives the
       weight of sample k. For m = 2, degree 2 and order 0 the weights are -3, 12, 17, 12, -3, each
       over 35. */
    for (int k = -m; k <= m; ++k) {
        double s = 0;
        for (int c = 0; c < p; ++c) s += G[order][p + c] * pow(k, c);
        w[k + m] = s;
    }
}

static double roundDecimals(double v, int decimals) {
    const double f = pow(10.0, decimals);
    return round(v * f) / f;
}

static double roundSignificant(double v, int digits) {
    /* Zero has no logarithm, so it must return before log10. */
    if (v == 0) return 0;
    const int e = (int)floor(log10(fabs(v)));
    /* For v = 0.012345678 and 7 digits, e is -2, so 8 decimals are kept and the result is
       0.01234568. */
    return roundDecimals(v, digits - 1 - e);
}

/* The published tables: quadratic smoothing, cubic first derivative and the
 * quadratic's second-order coefficient, rounded as printed (six decimals for
 * windows 11 and 17, seven significant digits for 31). */
static void savitzkyGolayTables(int w, double* S, double* D1, double* D2) {
    const int m = (w - 1) / 2;
    polynomialWeights(m, 2, 0, S);
    polynomialWeights(m, 3, 1, D1);
    /* This is the coefficient of k squared, not yet the second derivative; cprocSavitzkyGolay
       supplies the missing factor 2. */
    polynomialWeights(m, 2, 2, D2);
    for (int k = 0; k < w; ++k) {
        if (w == 31) {
            S[k] = roundSignificant(S[k], 7);
            D1[k] = roundSignificant(D1[k], 7);
            D2[k] = roundSignificant(D2[k], 7);
        } else {
            S[k] = roundDecimals(S[k], 6);
            D1[k] = roundDecimals(D1[k], 6);
            D2[k] = roundDecimals(D2[k], 6);
        }
    }
}

/* Returns six rows in value/time pairs: the smoothed data in 0 and 1, the first derivative in 2
   and 3, the second in 4 and 5. The weights assume that the samples are spaced 1/rate apart; the
   times are copied, not checked. */
double** cprocSavitzkyGolay(int n, cprocDataset ds, double rate, int unused) {
    (void)unused;
    /* The window grows with the rate so that it covers a similar time: 10 intervals at 60 per
       second are 0.167 s, 16 at 120 are 0.133 s and 30 at 240 are 0.125 s. A wider window would
       need larger weight arrays. */
    const int w = rate < 90 ? 11 : (rate < 180 ? 17 : 31);
    const int m = (w - 1) / 2;
    double S[31], D1[31], D2[31];
    savitzkyGolayTables(w, S, D1, D2);
    double** out = cprocAlloc2D(6, n);
    for (int i = 0; i < n; ++i) out[1][i] = out[3][i] = out[5][i] = ds[1][i];
    if (n <= 0) return out;

    double* padded = (double*)calloc((size_t)(n + 2 * m), sizeof(double));
    if (!padded) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    /* Mirror about the end values without repeating them; a dataset shorter
     * than the window reflects as far as it reaches and then holds its ends. */
    for (int j = 0; j < n + 2 * m; ++j) {
        int i = j - m;
        if (n > 1) {
            /* The index folds with this period, and adding the period makes negative remainders
               positive. With n = 4 the period is 6, so -1 becomes 5 and then 1, and 4 becomes 2. A
               single sample would give period 0, hence the separate branch. */
            const int period = 2 * (n - 1);
            i = ((i % period) + period) % period;
            if (i >= n) i = period - i;
        } else {
            i = 0;
        }
        padded[j] = ds[0][i];
    }
    /* The step is kept in single precision, so both derivatives carry its rounding; a double here
       would change their last digits. */
    const float h = (float)(1.0 / rate);
    const float h2 = h * h;
    for (int i = 0; i < n; ++i) {
        double s = 0, d1 = 0, d2 = 0;
        for (int k = 0; k < w; ++k) {
            const double v = padded[i + k];
            s += S[k] * v;
            d1 += D1[k] * v / h;
            /* The weights count in sample steps, so the first derivative is divided by h and the
               second by h squared; the 2 comes from differentiating c * x^2 twice. */
            d2 += 2 * D2[k] * v / h2;
        }
        out[0][i] = s;
        out[2][i] = d1;
        out[4][i] = d2;
    }
    free(padded);
    return out;
}

/* ---- Butterworth low-pass, run forwards and backwards ---- */

typedef struct {
    /* The key of the row, matched exactly. z0 and z1 are the filter states that hold a constant
       input of 1 at an output of 1: z0 = 1 - b0 and z1 = b2 - a2. */
    int cutoff;
    double b0, b1, a1, a2, z0, z1; /* b2 = b0 */
} LowPassRow;

static const LowPassRow LOW_PASS_120[] = {
    {2, 0.00255054, 0.00510107, -1.85214649, 0.86234863, 0.99744946, -0.85979809},
    {7, 0.02649567, 0.05299134, -1.48967152, 0.59565419, 0.97350433, -0.56915853},
    {10, 0.04948996, 0.09897991, -1.27963242, 0.47759225, 0.95051004, -0.42810229},
    {12, 0.06745527, 0.13491055, -1.1429805, 0.4128016, 0.93254473, -0.34534632},
    {14, 0.08717908, 0.17435817, -1.00892162, 0.35763796, 0.91282092, -0.27045888}};
/* The coefficients depend only on the ratio of cut-off to rate, so the row for 14 here equals the
   row for 7 in the table for 120. */
static const LowPassRow LOW_PASS_240[] = {
    {2, 0.00066078, 0.00132156, -1.92598397, 0.92862709, 0.99933922, -0.92796631},
    {7, 0.00741682, 0.01483363, -1.74203166, 0.77169892, 0.99258318, -0.7642821},
    {10, 0.01440144, 0.02880288, -1.63299316, 0.69059892, 0.98559856, -0.67619748},
    {12, 0.02008337, 0.04016673, -1.56101808, 0.64135154, 0.97991663, -0.62126817},
    {14, 0.02649567, 0.05299134, -1.48967152, 0.59565419, 0.97350433, -0.56915853}};

int cprocLowPassCoefficients(int cutoff, int rate, double out[7]) {
    /* A rate other than 240 reads the table for 120. On a match the seven values go out as b0, b1,
       b2, a1, a2, z0, z1; otherwise the result is 0 and `out` stays untouched. */
    const LowPassRow* table = rate == 240 ? LOW_PASS_240 : LOW_PASS_120;
    for (int i = 0; i < 5; ++i)
        if (table[i].cutoff == cutoff) {
            const double v[7] = {table[i].b0, table[i].b1, table[i].b0, table[i].a1, table[i].a2, table[i].z0, table[i].z1};
            memcpy(out, v, sizeof v);
            return 1;
        }
    return 0;
}

/* A second-order recursive filter whose whole memory is s0 and s1. They are passed by value, so
   each pass starts from the states its caller gives. */
static void filterPass(const double* x, double* y, int n, double b0, double b1, double b2, double a1, double a2,
                       double s0, double s1) {
    for (int i = 0; i < n; ++i) {
        const double out = b0 * x[i] + s0;
        s0 = b1 * x[i] + s1 - a1 * out;
        s1 = b2 * x[i] - a2 * out;
        y[i] = out;
    }
}

cprocDataset cprocMotionFilter(int n, cprocDataset ds, int cutoff, const char* filterName, int rate) {
    /* A filter that passes the data through unchanged, unless the table has the cut-off. */
    double b0 = 1, b1 = 2, b2 = 1, a1 = 2, a2 = 1, z0 = 0, z1 = 0;
    if (strcmp(filterName, "low") == 0) {
        const LowPassRow* table = rate == 240 ? LOW_PASS_240 : LOW_PASS_120;
        for (int i = 0; i < 5; ++i)
            if (table[i].cutoff == cutoff) {
                b0 = b2 = table[i].b0;
                b1 = table[i].b1;
                a1 = table[i].a1;
                a2 = table[i].a2;
                z0 = table[i].z0;
                z1 = table[i].z1;
            }
    }
    cprocDataset out = cprocAlloc2D(2, n);
    /* The padding below reads x[6] and x[n - 7], so seven samples are the least it can work with. */
    if (n < 7) {
        fputs("The sample is too short to make a motion filter for one or more datasets. Please rerecord the "
              "motion.\n",
              stderr);
        return out;
    }
    const int len = n + 12;
    double* a = (double*)calloc((size_t)len, sizeof(double));
    double* b = (double*)calloc((size_t)len, sizeof(double));
    if (!a || !b) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    const double* x = ds[0];
    for (int i = 0; i < 6; ++i) {
        /* Six samples on each side continue the data by point reflection about the end value,
           which keeps the slope: x[0] = 1 and x[1] = 3 give a[5] = -1. */
        a[i] = 2 * x[0] - x[6 - i];
        a[n + 6 + i] = 2 * x[n - 1] - x[n - 2 - i];
    }
    for (int i = 0; i < n; ++i) a[6 + i] = x[i];
    /* Scaling the steady states by the first sample makes the filter start as if that value had
       been present for ever, which avoids a jump at the beginning. */
    filterPass(a, b, len, b0, b1, b2, a1, a2, z0 * a[0], z1 * a[0]);
    /* The output is reversed and filtered again, so the delay of the first pass is cancelled by
       the second. */
    for (int i = 0; i < len; ++i) a[i] = b[len - 1 - i];
    filterPass(a, b, len, b0, b1, b2, a1, a2, z0 * a[0], z1 * a[0]);
    for (int i = 0; i < n; ++i) {
        /* The second output is still reversed; this index turns it round and skips the six padded
           samples. */
        out[0][i] = b[len - 1 - (6 + i)];
        out[1][i] = ds[1][i];
    }
    free(a);
    free(b);
    return out;
}

/* ---- Resampling ---- */

int cprocResampleCount(int n, cprocDataset ds, int rate, int unused, int first, int last) {
    (void)unused;
    /* Zero stands for the last sample, so a range that ends at sample 0 can't be requested. */
    if (last == 0) last = n - 1;
    if (n <= 0 || rate <= 0 || first < 0 || last < first || last >= n) return n > 0 ? 1 : 0;
    /* The grid is counted by repeated addition, as cprocSplineResample builds it, so that rounding
       affects both alike. The last point may lie past the data: 0.02 s at rate 120 gives 0,
       0.0083, 0.0167 and 0.025, a count of 4. */
    const double step = 1.0 / rate;
    double t = ds[1][first];
    int count = 1;
    while (t < ds[1][last]) {
        t += step;
        ++count;
    }
    return count;
}

/* Evaluates a natural cubic spline through samples first..last. A nonzero rate yields gridLength
   points from the first sample's time on; rate 0 yields outLength points at the times of
   timeSource, which is read only then and may otherwise be NULL. */
cprocDataset cprocSplineResample(int n, cprocDataset ds, int rate, int outLength, cprocDataset timeSource, int first,
                                 int last, int gridLength) {
    if (last == 0) last = n - 1;
    const int length = rate != 0 ? gridLength : outLength;
    cprocDataset out = cprocAlloc2D(2, length);
    if (n <= 0 || length <= 0 || first < 0 || last < first || last >= n) return out;
    const int N = last - first; /* intervals */
    const double* t = ds[1] + first;
    const double* y = ds[0] + first;

    /* M holds the second derivatives at the knots. The loops fill only 1..N-1, so the zeros at
       both ends come from calloc. */
    double* M = (double*)calloc((size_t)N + 1, sizeof(double));
    double* c = (double*)calloc((size_t)N + 1, sizeof(double));
    double* d = (double*)calloc((size_t)N + 1, sizeof(double));
    if (!M || !c || !d) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    /* Natural spline: M_0 = M_N = 0, tridiagonal system for the interior knots
     * (forward elimination into c (super-diagonal) and d (right side)). */
    for (int j = 1; j < N; ++j) {
        /* Both intervals are divisors, so neighbouring knots must differ in time. */
        const double h0 = t[j] - t[j - 1], h1 = t[j + 1] - t[j];
        const double rhs = 6 * ((y[j + 1] - y[j]) / h1 - (y[j] - y[j - 1]) / h0);
        const double diag = 2 * (h0 + h1) - (j > 1 ? h0 * c[j - 1] : 0.0);
        c[j] = h1 / diag;
        d[j] = (rhs - (j > 1 ? h0 * d[j - 1] : 0.0)) / diag;
    }
    for (int j = N - 1; j >= 1; --j) M[j] = d[j] - c[j] * M[j + 1];

    const double step = rate != 0 ? 1.0 / rate : 0.0;
    double u = t[0];
    /* The interval index only moves forward, so the requested times must not decrease. Times
       outside the knots are extrapolated with the first or last cubic. */
    int i = 0;
    for (int k = 0; k < length; ++k) {
        if (rate != 0) {
            if (k > 0) u += step;
        } else {
            u = timeSource[1][k];
        }
        out[1][k] = u;
        if (N == 0) { /* one knot: no interval to interpolate in */
            out[0][k] = y[0];
            continue;
        }
        while (i < N - 1 && u > t[i + 1]) ++i;
        const double h = t[i + 1] - t[i];
        /* The slope of the cubic at its left knot; the next lines evaluate the polynomial in e,
           the time since that knot. */
        const double b = (y[i + 1] - y[i]) / h - h * M[i] / 3 - h * M[i + 1] / 6;
        const double e = u - t[i];
        out[0][k] = y[i] + e * (b + e * (M[i] / 2 + e * (M[i + 1] - M[i]) / (6 * h)));
    }
    free(M);
    free(c);
    free(d);
    return out;
}

/* ---- Differentiation ---- */

cprocDataset cprocDifferentiate(int n, cprocDataset ds, int rate) {
    cprocDataset out = cprocAlloc2D(2, n);
    /* Uses the five-point formula inside, the three-point one beside the ends and one-sided
       differences at the ends, so the samples must be 1/rate apart. For 0, 1, 4, 9, 16 and h = 1
       the middle slope is (0 - 8 + 72 - 16) / 12 = 4. */
    const double h = 1.0 / rate;
    const double* y = ds[0];
    for (int i = 0; i < n; ++i) {
        out[1][i] = ds[1][i];
        if (n == 1) out[0][i] = 0;
        else if (i == 0) out[0][i] = (y[1] - y[0]) / h;
        else if (i == n - 1) out[0][i] = (y[n - 1] - y[n - 2]) / h;
        else if (i == 1 || i == n - 2) out[0][i] = (y[i + 1] - y[i - 1]) / (2 * h);
        else out[0][i] = (y[i - 2] - 8 * y[i - 1] + 8 * y[i + 1] - y[i + 2]) / (12 * h);
    }
    return out;
}

cprocDataset cprocLowPass(int n, cprocDataset ds, int rate, int cutoff) {
    const int g = cprocResampleCount(n, ds, rate, 0, 0, 0);
    cprocDataset grid = cprocSplineResample(n, ds, rate, 0, NULL, 0, 0, g);
    cprocDataset filtered = cprocMotionFilter(g, grid, cutoff, "low", rate);
    /* Rate 0 makes the spline take the times of ds, so the result lines up with the input sample
       by sample. */
    cprocDataset back = cprocSplineResample(g, filtered, 0, n, ds, 0, 0, 0);
    cprocFree2D(grid, 2);
    cprocFree2D(filtered, 2);
    return back;
}

cprocDataset cprocDerivative(int n, cprocDataset ds, int rate, int preCutoff, int postCutoff) {
    /* Without a first filter `source` is the caller's own dataset, which is why it is freed below
       only when it differs from ds. */
    cprocDataset source = preCutoff != 0 ? cprocLowPass(n, ds, rate, preCutoff) : ds;
    const int g = cprocResampleCount(n, source, rate, 0, 0, 0);
    cprocDataset grid = cprocSplineResample(n, source, rate, 0, NULL, 0, 0, g);
    cprocDataset slope = cprocDifferentiate(g, grid, rate);
    cprocDataset back = cprocSplineResample(g, slope, 0, n, ds, 0, 0, 0);
    cprocFree2D(grid, 2);
    cprocFree2D(slope, 2);
    if (source != ds) cprocFree2D(source, 2);
    if (postCutoff != 0) {
        cprocDataset filtered = cprocLowPass(n, back, rate, postCutoff);
        cprocFree2D(back, 2);
        back = filtered;
    }
    return back;
}
