/* Support phases and movement-test events: the test-code dispatch, the
 * per-frame foot-contact classifier, the constant fills and the window
 * statistics and extremum finders the detectors share. */
#include "metrics/cproc.h"
#include "metrics/cprocDetect.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

void cprocFillBothFeet(cprocActor* actor) {
    for (int f = 0; f < actor->frameCount; ++f) actor->supportPhase[f] = cprocBothFeet;
}

void cprocFillSupportPhase(int label, cprocActor* actor) {
    for (int f = 0; f < actor->frameCount; ++f) actor->supportPhase[f] = label;
}

/* Labels each frame of the record from three heights per foot. One point at or below contactHeight
   is enough to count a foot as down, and one at or above it is enough to count it as up, so a
   tilted foot can be both at once. */
void cprocClassifyFootContact(cprocActor* actor, double contactHeight) {
    const int n = actor->frameCount;
    static const char* const RIGHT[3] = {"RightFootZ", "RightToeZ", "RightHeelZ"};
    static const char* const LEFT[3] = {"LeftFootZ", "LeftToeZ", "LeftHeelZ"};
    cprocDataset right[3], left[3];
    for (int i = 0; i < 3; ++i) {
        right[i] = cprocGetDataset(n, 0, 0, RIGHT[i], "relativeTime", actor);
        left[i] = cprocGetDataset(n, 0, 0, LEFT[i], "relativeTime", actor);
    }
    const double h = contactHeight;
    for (int f = 0; f < n; ++f) {
        /* A point at exactly the contact height counts as down. */
        int rightDown = 0, leftDown = 0, rightUp = 0, leftUp = 0;
        for (int i = 0; i < 3; ++i) {
            /* With h = 0.05, right heights 0.04, 0.06 and 0.07 set both rightDown and rightUp;
               left heights all at 0.10 set leftUp alone, and the frame becomes right foot only. */
            if (h >= right[i][0][f]) rightDown = 1;
            if (h >= left[i][0][f]) leftDown = 1;
            if (right[i][0][f] >= h) rightUp = 1;
            if (left[i][0][f] >= h) leftUp = 1;
        }
        /* A height that is not a number is neither down nor up. */
        int label = cprocNoFoot;
        /* Both feet down must be tested first: two tilted feet also satisfy the single-foot
           conditions below and would otherwise be labelled as one foot. */
        if (rightDown && leftDown) label = cprocBothFeet;
        else if (rightDown && leftUp) label = cprocRightFootOnly;
        else if (rightUp && leftDown) label = cprocLeftFootOnly;
        actor->supportPhase[f] = label;
    }
    for (int i = 0; i < 3; ++i) {
        cprocFree2D(right[i], 2);
        cprocFree2D(left[i], 2);
    }
}

static int inList(unsigned code, const unsigned* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == code) return 1;
    return 0;
}

/* Allocates one label per frame, then fills the row by one of three routes: a constant label for
   listed codes, a dedicated detector, or the height classifier. Only the classifier uses
   contactHeight. */
void cprocDetectEvents(int testCode, cprocActor* actor, double contactHeight) {
    const int n = actor->frameCount;
    /* At least one element is requested because calloc may return NULL for a size of zero, which
       would be taken for running out of memory. The zero fill also gives detectors that read a
       label before writing it a defined start. */
    actor->supportPhase = (int32_t*)calloc((size_t)(n > 0 ? n : 1), sizeof(int32_t));
    if (!actor->supportPhase) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    static const unsigned BOTH[] = {1,   2,   3,   6,   15,  16,  17,  18,  30,  31,  32,  33,  34,  35,  42,
                                    43,  44,  52,  68,  73,  74,  75,  76,  77,  90,  91,  92,  95,  100, 101,
                                    102, 103, 104, 105, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
                                    129, 130, 131, 132, 133, 134, 135, 138, 139, 140, 141, 142, 143, 146, 147,
                                    148, 149, 150, 153, 154, 155, 156, 161, 162, 165, 168, 169, 172, 191};
    static const unsigned RIGHT_ONLY[] = {9, 46, 53, 93, 96, 98, 159, 163, 166, 170, 173};
    static const unsigned LEFT_ONLY[] = {10, 47, 54, 94, 97, 99, 160, 164, 167, 171, 174};
    /* Codes are compared as unsigned: negative codes take the default entry. */
    const unsigned code = (unsigned)testCode;
    /* The lists are searched before the switch, so a code found in one of them never reaches a
       detector. */
    if (inList(code, BOTH, sizeof BOTH / sizeof BOTH[0])) {
        cprocFillBothFeet(actor);
    } else if (inList(code, RIGHT_ONLY, sizeof RIGHT_ONLY / sizeof RIGHT_ONLY[0])) {
        cprocFillSupportPhase(cprocRightFootOnly, actor);
    } else if (inList(code, LEFT_ONLY, sizeof LEFT_ONLY / sizeof LEFT_ONLY[0])) {
        cprocFillSupportPhase(cprocLeftFootOnly, actor);
    } else {
        /* Paired tests share a detector and differ by the variant or the test code passed on.
           Codes 26 and 28, for example, pass variant 2, which makes cprocDropEvents26 follow the
           right ankle, while 27 and 29 pass 1 for the left. */
        switch (code) {
        case 81: cprocGaitEvents81(actor, 0); break; /* the smaller height limits */
        case 88: cprocGaitEvents88(actor); break;
        case 144:
        case 145: cprocGaitEvents144(testCode, actor); break;
        case 13: cprocStepEvents13(2, actor); break;
        case 14: cprocStepEvents13(1, actor); break;
        case 20:
        case 21: cprocStepEvents20(testCode, actor); break;
        case 22:
        case 23:
        case 180:
        case 181: cprocStepEvents22(testCode, actor); break;
        case 151:
        case 152: cprocStepEvents151(testCode, actor); break;
        case 157:
        case 158: cprocStepEvents157(testCode, actor); break;
        case 7:
        case 45: cprocJumpEvents7(actor); break;
        case 8: cprocJumpEvents8(actor); break;
        case 11: cprocJumpEvents11(2, actor); break;
        case 12: cprocJumpEvents11(1, actor); break;
        case 19: cprocDropEvents19(actor); break;
        case 24: cprocSideJumpEvents24(2, actor); break;
        case 25: cprocSideJumpEvents24(1, actor); break;
        case 26:
        case 28: cprocDropEvents26(2, actor); break;
        case 27:
        case 29: cprocDropEvents26(1, actor); break;
        case 39: cprocLandingEvents39(actor); break;
        case 40: cprocLandingEvents40(2, actor); break;
        case 50:
        case 51:
        case 62:
        case 63:
        case 71:
        case 72: cprocHopEvents50(2, testCode, actor); break;
        case 66:
        case 67: cprocHopEvents66(testCode, actor); break;
        case 78:
        case 79: cprocHopEvents78(testCode, actor); break;
        case 184:
        case 185: cprocHopEvents184(testCode, actor); break;
        default: cprocClassifyFootContact(actor, contactHeight); break;
        }
    }
}

/* The starting element of a window. A start outside the dataset (n values)
 * takes the nearest element instead of reading past the row, so an empty
 * range at the dataset's end answers its last element; an empty dataset
 * answers zeros. */
static cprocWindowStat newStat(int n, cprocDataset ds, int index) {
    /* Three doubles: value, abscissa and index within the dataset. The caller owns the block and
       frees it. */
    cprocWindowStat s = (cprocWindowStat)calloc(3, sizeof(double));
    if (!s) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    if (n <= 0) return s;
    index = cprocClampIndex(index, n);
    s[0] = ds[0][index];
    s[1] = ds[1][index];
    s[2] = (double)index;
    return s;
}

/* The strict comparison keeps the first of equal maxima: values 2, 5, 5, 1 over [0, 4) answer
   value 5 at index 1. The index counts from the start of the dataset, not from from. */
cprocWindowStat cprocWindowMax(int n, cprocDataset ds, int from, int to) {
    cprocWindowStat s = newStat(n, ds, from);
    for (int i = from < 0 ? 0 : from; i < to && i < n; ++i)
        if (ds[0][i] > s[0]) {
            s[0] = ds[0][i];
            s[1] = ds[1][i];
            s[2] = (double)i;
        }
    return s;
}

/* Mirrors cprocWindowMax, with the same start element and the first of equal minima kept. */
cprocWindowStat cprocWindowMin(int n, cprocDataset ds, int from, int to) {
    cprocWindowStat s = newStat(n, ds, from);
    for (int i = from < 0 ? 0 : from; i < to && i < n; ++i)
        if (ds[0][i] < s[0]) {
            s[0] = ds[0][i];
            s[1] = ds[1][i];
            s[2] = (double)i;
        }
    return s;
}

/* Returns the mean in element 0 and the standard deviation in element 1, in a block the caller
   frees. An empty range returns two zeros. */
double* cprocWindowMeanStd(int n, cprocDataset ds, int from, int to) {
    double* r = (double*)calloc(2, sizeof(double));
    if (!r) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    double sum = 0;
    int count = 0;
    if (from < 0) from = 0;
    for (int i = from; i < to && i < n; ++i) {
        sum += ds[0][i];
        ++count;
    }
    if (count == 0) return r;
    const double mean = sum / count;
    double squares = 0;
    for (int i = from; i < to && i < n; ++i) squares += (mean - ds[0][i]) * (mean - ds[0][i]);
    r[0] = mean;
    /* Divides by count, not count - 1, so a single value gives 0; the values 1 and 3 give mean 2
       and deviation 1. */
    r[1] = sqrt(squares / count);
    return r;
}

/* Finds peaks where the difference across span samples turns from positive to negative, and
   returns how many it stored. The caller must supply three output arrays with room for every peak
   found. With values 1, 2, 4, 3, 1, 0, span 2 and threshold 0, the differences 3, 1, -3 give a hit
   at i = 2, and the maximum over [2, 4) is 4 at index 2. */
int cprocFindPeaks(int n, cprocDataset ds, int from, int limit, int span, double threshold, int useStartSlope,
                   double* outValues, double* outAbscissae, double* outIndices) {
    const double* y = ds[0];
    double previous = useStartSlope == 1 && from + span < n ? y[from + span] - y[from] : 0.0;
    /* A threshold of 0 selects the default, 5 percent above the dataset's first value, whatever
       from is: y[0] = 2 gives 2.1. */
    if (threshold == 0) threshold = 1.05 * y[0];
    int count = 0;
    for (int i = from; i < limit - span && i < n - span; ++i) {
        const double slope = y[i + span] - y[i];
        if (slope < 0 && previous > 0) {
            cprocWindowStat m = cprocWindowMax(n, ds, i, i + span);
            if (m[0] > threshold) {
                outValues[count] = m[0];
                outAbscissae[count] = m[1];
                outIndices[count] = m[2];
                ++count;
                /* Together with the loop's own increment this moves on by span + 1 samples, so the
                   same peak is not searched again. A rejected candidate advances by one sample
                   only. */
                i += span;
            }
            free(m);
        }
        previous = slope;
    }
    return count;
}

double** cprocFindValleys(int n, cprocDataset ds, int from, int limit, int span, double threshold, int useStartSlope,
                          int* count) {
    /* Accepted valleys start at least span + 1 samples apart, so n / span columns hold them. The
       test on span also avoids a division by zero. */
    const int capacity = span > 0 ? n / span : 0;
    double** out = cprocAlloc2D(3, capacity);
    *count = 0;
    /* Even without a search the caller receives the three-row block, with *count at 0, and has to
       release it. */
    if (span <= 0 || from >= limit - span) return out;
    const double* y = ds[0];
    /* Without the start slope previous is 0, which the test below accepts, so a row rising from
       its first sample can give a valley at from. Seeding with the real slope prevents that. */
    double previous = useStartSlope == 1 && from + span < n ? y[from + span] - y[from] : 0.0;
    if (threshold == 0) threshold = 0.95 * y[0];
    for (int i = from; i < n - span; ++i) {
        if (i >= limit - span) break;
        const double slope = y[i + span] - y[i];
        /* A flat stretch before the rise still counts: values 5, 3, 3, 3, 6, 7 with span 1 give a
           valley of 3 at index 3. cprocFindPeaks instead needs a strictly positive slope just
           before the fall. */
        if (slope > 0 && previous <= 0) {
            cprocWindowStat m = cprocWindowMin(n, ds, i, i + span);
            if (m[0] < threshold && *count < capacity) {
                out[0][*count] = m[0];
                out[1][*count] = m[1];
                out[2][*count] = m[2];
                ++*count;
                i += span;
            }
            free(m);
        }
        /* After an accepted valley this keeps the rising slope seen before the jump, so another
           valley needs a slope of 0 or below first. */
        previous = slope;
    }
    return out;
}
