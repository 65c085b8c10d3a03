/* Gait tests: the stride events of both feet (contact and foot off) from the
 * ankle separation along the walking direction, turned into support labels. */
#include "metrics/cprocDetect.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Event codes of the stride lists. */
enum { DISCARDED = 0, LEFT_CONTACT = 1, LEFT_OFF = 2, RIGHT_CONTACT = 3, RIGHT_OFF = 4 };

/* Three parallel arrays in the order in which events were added. A rejected event keeps its slot
   with code DISCARDED, so the count stays the same. */
typedef struct {
    int count, capacity;
    int* code;
    int* frame;
    double* value;
} Events;

static void eventsInit(Events* e, int capacity) {
    e->count = 0;
    /* At least one slot, because calloc may return NULL for size zero and that would end the
       program. */
    e->capacity = capacity > 0 ? capacity : 1;
    e->code = (int*)calloc((size_t)e->capacity, sizeof(int));
    e->frame = (int*)calloc((size_t)e->capacity, sizeof(int));
    e->value = (double*)calloc((size_t)e->capacity, sizeof(double));
    if (!e->code || !e->frame || !e->value) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
}

static void eventsAdd(Events* e, int code, int frame, double value) {
    if (e->count >= e->capacity) return; /* two events per extreme: never reached */
    e->code[e->count] = code;
    e->frame[e->count] = frame;
    e->value[e->count] = value;
    ++e->count;
}

static void eventsFree(Events* e) {
    free(e->code);
    free(e->frame);
    free(e->value);
}

/* Registered extremes of the ankle separation: sign and window frame. */
typedef struct {
    /* A sign of 1 closes a phase with the right ankle ahead and -1 one with the left ahead.
       Neighbouring entries bound one step, and the event searches run between their frames. */
    int count;
    int* sign;
    int* frame;
} Extremes;

static void extremesInit(Extremes* x, int n) {
    x->count = 0;
    x->sign = (int*)calloc((size_t)(n > 0 ? n : 1), sizeof(int));
    x->frame = (int*)calloc((size_t)(n > 0 ? n : 1), sizeof(int));
    if (!x->sign || !x->frame) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
}

/* `n` must be the size given to extremesInit; entries beyond it are dropped. */
static void extremesAdd(Extremes* x, int n, int sign, int frame) {
    if (x->count >= n) return;
    x->sign[x->count] = sign;
    x->frame[x->count] = frame;
    ++x->count;
}

static void extremesFree(Extremes* x) {
    free(x->sign);
    free(x->frame);
}

/* ---- Foot heights (test code 81) ---- */

/* The strict local minimum of a foot's vertical velocity in (f0, t), lowest
 * of them, whose ankle moves forward slower than 1 m/s; 0 when none. */
static int contactFrame(const double* footVelocity, const double* forward, int f0, int t) {
    /* Frame 0 doubles as "nothing found", which cprocValidateStrideEvents later recognises and
       discards. */
    int c = 0;
    double lowest = 10000;
    for (int i = f0 + 1; i < t; ++i) {
        /* Because i runs strictly between f0 and t, both neighbours lie inside the searched range. */
        if (footVelocity[i] < footVelocity[i - 1] && footVelocity[i] < footVelocity[i + 1] &&
            footVelocity[i] < lowest && fabs(forward[i]) < 1.0) {
            lowest = footVelocity[i];
            c = i;
        }
    }
    return c;
}

/* Finds the walking direction, projects the ankle separation on it, cuts the walk into steps at
   the sign changes of that separation, and takes one foot-off and one contact from each step. The
   checked events then become support labels. */
void cprocGaitEvents81(cprocActor* actor, int mode) {
    const int n = actor->windowLength;
    double* lfz = cprocSmoothChannel(actor, "LeftFootZ", 7, 0);
    double* rfz = cprocSmoothChannel(actor, "RightFootZ", 7, 0);
    double* lax = cprocSmoothChannel(actor, "LeftAnkleX", 7, 0);
    double* lay = cprocSmoothChannel(actor, "LeftAnkleY", 7, 0);
    double* rax = cprocSmoothChannel(actor, "RightAnkleX", 7, 0);
    double* ray = cprocSmoothChannel(actor, "RightAnkleY", 7, 0);
    double* vlfz = cprocSmoothChannel(actor, "LeftFootZ", 7, 1);
    double* vrfz = cprocSmoothChannel(actor, "RightFootZ", 7, 1);
    double* vlax = cprocSmoothChannel(actor, "LeftAnkleX", 7, 1);
    double* vlay = cprocSmoothChannel(actor, "LeftAnkleY", 7, 1);
    double* vrax = cprocSmoothChannel(actor, "RightAnkleX", 7, 1);
    double* vray = cprocSmoothChannel(actor, "RightAnkleY", 7, 1);
    double* px = cprocWindowRow(actor, "LowerTorsoX");
    double* py = cprocWindowRow(actor, "LowerTorsoY");

    /* Walking direction from the pelvis's way between a quarter and three
     * quarters of its largest distance from the start. */
    double* ex = cprocDetectRow(n);
    double* ey = cprocDetectRow(n);
    double* distance = cprocDetectRow(n);
    for (int i = 0; i < n; ++i) {
        ex[i] = px[i] - px[0];
        ey[i] = py[i] - py[0];
        distance[i] = sqrt(ex[i] * ex[i] + ey[i] * ey[i]);
    }
    const double far = n > 0 ? distance[cprocArgMax(distance, n, 0, n)] : 0.0;
    /* a and b are the first frames at a quarter and three quarters of the largest distance; both
       searches stop at the last frame. */
    int a = 0, b = 0;
    while (a < n - 1 && !(distance[a] >= 0.25 * far)) ++a;
    while (b < n - 1 && !(distance[b] >= 0.75 * far)) ++b;
    /* The change in position over the change in distance is a unit vector when the pelvis moves
       straight away from its start. From (0.6, 0.8) at distance 1 to (1.8, 2.4) at distance 3 it
       is (0.6, 0.8). */
    const double dx = n > 0 ? (ex[b] - ex[a]) / (distance[b] - distance[a]) : 0.0;
    const double dy = n > 0 ? (ey[b] - ey[a]) / (distance[b] - distance[a]) : 0.0;

    double* separation = cprocDetectRow(n);
    double* forwardR = cprocDetectRow(n);
    double* forwardL = cprocDetectRow(n);
    for (int i = 0; i < n; ++i) {
        /* Positive while the right ankle is ahead in the walking direction, negative while the
           left one is. */
        separation[i] = (rax[i] - lax[i]) * dx + (ray[i] - lay[i]) * dy;
        forwardR[i] = vrax[i] * dx + vray[i] * dy;
        forwardL[i] = vlax[i] * dx + vlay[i] * dy;
    }
    const double maxSep = separation[cprocArgMax(separation, n, 0, n - 1)];
    const double minSep = separation[cprocArgMin(separation, n, 0, n - 1)];

    Extremes x;
    extremesInit(&x, n);
    for (int k = 1; k < n; ++k) {
        if (x.count == 0) {
            /* Nothing counts until the ankles are 0.15 apart. Then two entries are made at once, a
               presumed opposite one at frame 0 and one at k, so the stretch before k forms the
               first step. */
            if (fabs(separation[k]) > 0.15) {
                const int sign = separation[k] > 0 ? -1 : 1;
                extremesAdd(&x, n, -sign, 0);
                extremesAdd(&x, n, sign, k);
            }
            continue;
        }
        const int previous = x.frame[x.count - 1];
        if (separation[k - 1] > 0 && separation[k] < 0) {
            /* A sign change counts only if the separation since the last entry passed 30 % of its
               overall peak; with a maximum of 0.6 it must have exceeded 0.18. This keeps jitter
               around zero from making steps. */
            if (separation[cprocArgMax(separation, n, previous, k)] > 0.3 * maxSep) extremesAdd(&x, n, 1, k);
        } else if (separation[k - 1] < 0 && separation[k] > 0) {
            /* minSep is negative here, so the comparison is turned round: for -0.5 the separation
               must have fallen below -0.15. */
            if (separation[cprocArgMin(separation, n, previous, k)] < 0.3 * minSep) extremesAdd(&x, n, -1, k);
        }
    }

    Events e;
    /* A step adds at most two events, so this capacity is enough. */
    eventsInit(&e, 2 * x.count + 2);
    for (int m = 0; m + 1 < x.count; ++m) {
        const int f0 = x.frame[m], f1 = x.frame[m + 1];
        /* The first step gives only a foot-off, because both feet are taken to be on the floor at
           the start. */
        if (m == 0) {
            if (x.sign[0] != 1) {
                const int t = cprocArgMax(vlfz, n, f0, f1);
                eventsAdd(&e, LEFT_OFF, t, lfz[t]);
            } else {
                const int t = cprocArgMax(vrfz, n, f0, f1);
                eventsAdd(&e, RIGHT_OFF, t, rfz[t]);
            }
        } else if (x.sign[m] != 1) {
            /* The foot-off is where the foot rises fastest. The other foot's contact is searched
               for before that frame and added first, which keeps the list in time order for the
               labelling. */
            const int t = cprocArgMax(vlfz, n, f0, f1);
            const int c = contactFrame(vrfz, forwardR, f0, t);
            eventsAdd(&e, RIGHT_CONTACT, c, rfz[c]);
            eventsAdd(&e, LEFT_OFF, t, lfz[t]);
        } else {
            const int t = cprocArgMax(vrfz, n, f0, f1);
            const int c = contactFrame(vlfz, forwardL, f0, t);
            eventsAdd(&e, LEFT_CONTACT, c, lfz[c]);
            eventsAdd(&e, RIGHT_OFF, t, rfz[t]);
        }
    }

    /* This must run before the labels are written, as it takes out contacts that weren't found and
       events at implausible heights. */
    cprocValidateStrideEvents(e.code, e.frame, e.value, e.count, n, mode);

    cprocFillBothFeet(actor);
    int label = cprocBothFeet;
    for (int i = 0; i < e.count; ++i) {
        if (e.code[i] == LEFT_CONTACT || e.code[i] == RIGHT_CONTACT) label = cprocBothFeet;
        else if (e.code[i] == LEFT_OFF) label = cprocRightFootOnly;
        else if (e.code[i] == RIGHT_OFF) label = cprocLeftFootOnly;
        /* Each label is written through to the last frame and the next event overwrites the tail,
           so the events must come in time order. Event frames count from the window's start, hence
           the offset. */
        cprocLabelRange(actor, actor->windowStart + e.frame[i], actor->frameCount, label);
    }

    eventsFree(&e);
    extremesFree(&x);
    /* All these rows belong to this function; a newly added one has to be listed here to be freed. */
    double* rows[] = {lfz, rfz, lax, lay, rax, ray, vlfz, vrfz, vlax, vlay, vrax, vray, px, py,
                      ex, ey, distance, separation, forwardR, forwardL};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) free(rows[i]);
}

/* Rejects events in place by foot height. The looser limits of mode 3 let a contact at 0.12 pass,
   while other modes discard it. */
void cprocValidateStrideEvents(int* codes, int* frames, const double* values, int count, int n, int mode) {
    /* Contacts must lie near the floor and foot-offs not far above it. */
    const double contactLimit = mode == 3 ? 0.15 : 0.1, offLimit = mode == 3 ? 0.2 : 0.15;
    for (int i = 0; i < count; ++i) {
        const int contact = codes[i] == LEFT_CONTACT || codes[i] == RIGHT_CONTACT;
        const int off = codes[i] == LEFT_OFF || codes[i] == RIGHT_OFF;
        /* Frame 0 is the mark of a contact that wasn't found, so it is accepted only for the first
           event. */
        if ((contact && values[i] > contactLimit) || (off && values[i] > offLimit) || (i > 0 && frames[i] == 0)) {
            codes[i] = DISCARDED;
            /* Frame n puts the event behind the window, so the label range that starts there
               leaves the window's frames alone. */
            frames[i] = n;
        }
    }
}

/* ---- Knee flexion and ankle height (test codes 88, 144, 145) ---- */

typedef struct {
    /* The length of every row below. The struct owns its rows: strideLoad fills them,
       strideSeparation adds the last two, and strideFree releases them all. */
    int n;
    double *px, *py, *lax, *lay, *rax, *ray, *laz, *raz, *vlaz, *vraz, *lkf, *rkf;
    double *separation, *velocity;
} Stride;

static void strideLoad(cprocActor* actor, Stride* s) {
    s->n = actor->windowLength;
    s->px = cprocSmoothChannel(actor, "LowerTorsoX", 10, 0);
    s->py = cprocSmoothChannel(actor, "LowerTorsoY", 10, 0);
    s->lax = cprocSmoothChannel(actor, "LeftAnkleX", 10, 0);
    s->lay = cprocSmoothChannel(actor, "LeftAnkleY", 10, 0);
    s->rax = cprocSmoothChannel(actor, "RightAnkleX", 10, 0);
    s->ray = cprocSmoothChannel(actor, "RightAnkleY", 10, 0);
    s->laz = cprocSmoothChannel(actor, "LeftAnkleZ", 10, 0);
    s->raz = cprocSmoothChannel(actor, "RightAnkleZ", 10, 0);
    s->vlaz = cprocSmoothChannel(actor, "LeftAnkleZ", 10, 1);
    s->vraz = cprocSmoothChannel(actor, "RightAnkleZ", 10, 1);
    s->lkf = cprocWindowRow(actor, "LeftKneeFlexion");
    s->rkf = cprocWindowRow(actor, "RightKneeFlexion");
    /* These stay NULL until strideSeparation runs; free accepts NULL, so strideFree may be called
       before that. */
    s->separation = NULL;
    s->velocity = NULL;
}

static void strideFree(Stride* s) {
    double* rows[] = {s->px, s->py, s->lax, s->lay, s->rax, s->ray, s->laz, s->raz,
                      s->vlaz, s->vraz, s->lkf, s->rkf, s->separation, s->velocity};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) free(rows[i]);
}

/* Least-squares line of pelvis y over pelvis x on [from, n); the separation
 * along it and its velocity (differentiated on the grid, not low-passed). */
static void strideSeparation(cprocActor* actor, Stride* s, int from) {
    /* `from` must leave at least two frames with different pelvis x, because the spread of x is
       the divisor of the slope. */
    const int n = s->n;
    cprocDataset x = cprocAlloc2D(2, n), y = cprocAlloc2D(2, n);
    for (int i = 0; i < n; ++i) {
        x[0][i] = s->px[i];
        y[0][i] = s->py[i];
    }
    double* mx = cprocWindowMeanStd(n, x, from, n);
    double* my = cprocWindowMeanStd(n, y, from, n);
    double sxy = 0, sxx = 0;
    for (int i = from; i < n; ++i) {
        sxy += s->px[i] * s->py[i];
        sxx += s->px[i] * s->px[i];
    }
    const int count = n - from;
    /* Covariance over variance, each written as a sum of products less count times the product of
       the means. */
    const double slope = (sxy - count * mx[0] * my[0]) / (sxx - count * mx[0] * mx[0]);
    /* Turns the slope into a unit vector pointing towards growing x. A slope of 0.75 gives a root
       of 1.25 and the direction (0.8, 0.6). */
    const double dx = 1.0 / sqrt(slope * slope + 1.0), dy = slope / sqrt(slope * slope + 1.0);
    free(mx);
    free(my);
    cprocFree2D(x, 2);
    cprocFree2D(y, 2);
    s->separation = cprocDetectRow(n);
    for (int i = 0; i < n; ++i) s->separation[i] = (s->rax[i] - s->lax[i]) * dx + (s->ray[i] - s->lay[i]) * dy;
    s->velocity = cprocSmoothRow(actor, s->separation, 0, 1);
}

/* The foot-off frame between the knee's straightest point p and its most
 * bent point q: midway between the ankle's fastest rise and the frame after
 * the ankle drops below 0.13 m, searched down from q. */
int cprocFootOffFrame(const double* height, const double* rise, int n, int p, int q) {
    /* The fastest rise is the answer by itself when the range is empty or the ankle never drops
       below the height limit in it. */
    const int v = cprocArgMax(rise, n, p, q);
    if (q <= p) return v;
    /* With the fastest rise at 40 and the drop at m = 49 the result is (40 + 49 + 1) / 2 = 45.
       Stopping above p keeps m - 1 inside the range. */
    for (int m = cprocClampIndex(q, n); m > p; --m)
        if (height[m - 1] >= 0.13 && height[m] < 0.13) return (v + m + 1) / 2;
    return v;
}

/* Keeps a running label in which the left foot counts 1 and the right foot 2, starting with both
   on the floor. Unlike the labelling in cprocGaitEvents81 it can reach 0, with no foot down: from
   both feet, a left foot-off leaves 2 and a right foot-off then leaves 0. */
void cprocRunningLabels(cprocActor* actor, const int* codes, const int* frames, int count) {
    cprocFillBothFeet(actor);
    int label = cprocBothFeet;
    for (int i = 0; i < count; ++i) {
        switch (codes[i]) {
        case LEFT_CONTACT: label += 1; break;
        case LEFT_OFF: label -= 1; break;
        case RIGHT_CONTACT: label += 2; break;
        case RIGHT_OFF: label -= 2; break;
        default: break;
        }
        /* A contact of a foot already counted as down would push the label past both feet, so it
           is capped. */
        if (label > cprocBothFeet) label = cprocBothFeet;
        cprocLabelRange(actor, actor->windowStart + frames[i], actor->frameCount, label);
    }
}

/* Marks steps at the velocity peaks of the ankle separation instead of its sign changes, then
   places the changes of support by knee flexion and ankle height. */
void cprocGaitEvents88(cprocActor* actor) {
    if (cprocVerbose == 1) printf("case 88 ground beginning\n");
    Stride s;
    strideLoad(actor, &s);
    const int n = s.n;
    /* Starting at 0 fits the walking line to the whole window. */
    strideSeparation(actor, &s, 0);
    const double* sep = s.separation;
    const double* vel = s.velocity;
    const double maxSep = sep[cprocArgMax(sep, n, 0, n - 1)];
    const double minSep = sep[cprocArgMin(sep, n, 0, n - 1)];

    Extremes x;
    extremesInit(&x, n);
    int firstDecided = 0;
    for (int k = 1; k < n; ++k) {
        if (x.count == 0) {
            /* The first entry waits for a speed above 2.0. A growing separation means the right
               foot is swinging forward, so the phase being closed is the one with the left foot
               ahead, sign -1. */
            if (fabs(vel[k]) > 2.0) extremesAdd(&x, n, vel[k] > 0 ? -1 : 1, k);
            continue;
        }
        const int previous = x.frame[x.count - 1];
        int sign = 0, frame = 0;
        /* When the velocity falls through zero the right ankle has just finished its swing. The
           entry is placed back at the velocity peak of that swing, not at k. */
        if (vel[k - 1] > 0 && vel[k] < 0) {
            const int peak = cprocArgMax(vel, n, previous, k);
            /* The swing counts only if the separation before its peak had reached 30 % of the
               overall minimum, which shows that the left foot was clearly ahead. */
            if (sep[cprocArgMin(sep, n, previous, peak)] < 0.3 * minSep) {
                sign = 1;
                frame = peak;
            }
        } else if (vel[k - 1] < 0 && vel[k] > 0) {
            const int peak = cprocArgMin(vel, n, previous, k);
            if (sep[cprocArgMax(sep, n, previous, peak)] > 0.3 * maxSep) {
                sign = -1;
                frame = peak;
            }
        }
        if (sign == 0) continue;
        if (!firstDecided) {
            /* The second entry repeats the first one's sign. */
            firstDecided = 1;
            /* Only the first candidate is tested. If its sign differs it is dropped, and later
               candidates are added without this check. */
            if (sign != x.sign[0]) continue;
        }
        extremesAdd(&x, n, sign, frame);
    }

    Events e;
    /* Three slots per entry, because the first step adds three events and the later ones two. */
    eventsInit(&e, 3 * x.count + 3);
    for (int m = 0; m + 1 < x.count; ++m) {
        const int f0 = x.frame[m], f1 = x.frame[m + 1];
        if (m == 0 && x.sign[0] == 1) {
            /* The knee's straightest point is searched before the first entry and its most bent
               point after it, so together they enclose the foot-off. */
            const int p = cprocArgMin(s.rkf, n, 0, f0), q = cprocArgMax(s.rkf, n, f0, f1);
            const int off = cprocFootOffFrame(s.raz, s.vraz, n, p, q);
            /* The value is a filler: this list isn't passed to cprocValidateStrideEvents, so no
               heights are needed. */
            eventsAdd(&e, RIGHT_OFF, off, 0);
            /* Support passes from the left foot to the right where the left knee is straightest
               after the right foot-off. Both events share that frame, so no frame between them has
               both feet down. */
            const int c = cprocArgMin(s.lkf, n, off, f1);
            eventsAdd(&e, RIGHT_CONTACT, c, 0);
            eventsAdd(&e, LEFT_OFF, c, 0);
        } else if (m == 0) {
            const int p = cprocArgMin(s.lkf, n, 0, f0), q = cprocArgMax(s.lkf, n, f0, f1);
            const int off = cprocFootOffFrame(s.laz, s.vlaz, n, p, q);
            eventsAdd(&e, LEFT_OFF, off, 0);
            const int c = cprocArgMin(s.rkf, n, off, f1);
            eventsAdd(&e, LEFT_CONTACT, c, 0);
            eventsAdd(&e, RIGHT_OFF, c, 0);
        } else if (x.sign[m] == 1) {
            /* From the second step on, one frame per step swaps the feet, at the straightest point
               of the knee whose foot leaves the floor. */
            const int c = cprocArgMin(s.rkf, n, f0, f1);
            eventsAdd(&e, LEFT_CONTACT, c, 0);
            eventsAdd(&e, RIGHT_OFF, c, 0);
        } else {
            const int c = cprocArgMin(s.lkf, n, f0, f1);
            eventsAdd(&e, RIGHT_CONTACT, c, 0);
            eventsAdd(&e, LEFT_OFF, c, 0);
        }
    }
    cprocRunningLabels(actor, e.code, e.frame, e.count);
    eventsFree(&e);
    extremesFree(&x);
    strideFree(&s);
}

/* Handles a recording that has a movement before the walk: the pelvis's largest x splits the
   window, the steps are searched only after it, and the part before it is labelled separately at
   the end. */
void cprocGaitEvents144(int testCode, cprocActor* actor) {
    Stride s;
    strideLoad(actor, &s);
    const int n = s.n;
    double* vlax = cprocSmoothChannel(actor, "LeftAnkleX", 10, 1);
    double* vrax = cprocSmoothChannel(actor, "RightAnkleX", 10, 1);
    const int L = cprocArgMax(s.px, n, 0, n);
    /* The walking line is fitted from L on, so the movement before it can't tilt the direction. */
    strideSeparation(actor, &s, L);
    const double* sep = s.separation;
    const double* vel = s.velocity;

    /* The start: going back from the pelvis's most forward point, the first
     * frame where the ankle's forward velocity had been rising. */
    const double* ankle = testCode == 145 ? vrax : vlax;
    /* Stays 0 if no rising velocity is found, and the range without foot contact is then empty. */
    int S = 0;
    for (int i = L - 1; i >= 1; --i)
        if (ankle[i] > ankle[i - 1]) {
            S = i;
            break;
        }

    /* The peaks are taken from L on, so larger separations before the walk don't raise the 30 %
       limits. */
    const double maxSep = sep[cprocArgMax(sep, n, L, n - 1)];
    const double minSep = sep[cprocArgMin(sep, n, L, n - 1)];
    Extremes x;
    extremesInit(&x, n);
    for (int k = L + 1; k < n; ++k) {
        if (x.count == 0) {
            /* The entry is placed at L, not at the frame where the speed was reached, so the first
               step covers the walk from its beginning. */
            if (fabs(vel[k]) > 2.0) extremesAdd(&x, n, vel[k] > 0 ? -1 : 1, L);
            continue;
        }
        const int previous = x.frame[x.count - 1];
        if (vel[k - 1] > 0 && vel[k] < 0) {
            const int peak = cprocArgMax(vel, n, previous, k);
            /* The same 30 % test as in cprocGaitEvents88, but each sign is accepted as it comes,
               without comparing the first candidate to the opening entry. */
            if (sep[cprocArgMin(sep, n, previous, peak)] < 0.3 * minSep) extremesAdd(&x, n, 1, peak);
        } else if (vel[k - 1] < 0 && vel[k] > 0) {
            const int peak = cprocArgMin(vel, n, previous, k);
            if (sep[cprocArgMax(sep, n, previous, peak)] > 0.3 * maxSep) extremesAdd(&x, n, -1, peak);
        }
    }

    Events e;
    eventsInit(&e, 2 * x.count + 2);
    for (int m = 0; m + 1 < x.count; ++m) {
        const int f0 = x.frame[m], f1 = x.frame[m + 1];
        if (m == 0 && x.sign[0] == 1) {
            const int p = cprocArgMin(s.rkf, n, f0, f1), q = cprocArgMax(s.rkf, n, f0, f1);
            /* The first step gives only a foot-off, since both feet are taken to be down when the
               walk begins. */
            eventsAdd(&e, RIGHT_OFF, cprocFootOffFrame(s.raz, s.vraz, n, p, q), 0);
        } else if (m == 0) {
            const int p = cprocArgMin(s.lkf, n, L, f0), q = cprocArgMax(s.lkf, n, f0, f1);
            eventsAdd(&e, LEFT_OFF, cprocFootOffFrame(s.laz, s.vlaz, n, p, q), 0);
        } else if (x.sign[m] == -1) {
            /* As in cprocGaitEvents88, the contact of one foot and the foot-off of the other share
               the frame where the leaving leg's knee is straightest. */
            const int c = cprocArgMin(s.lkf, n, f0, f1);
            eventsAdd(&e, RIGHT_CONTACT, c, 0);
            eventsAdd(&e, LEFT_OFF, c, 0);
        } else {
            const int c = cprocArgMin(s.rkf, n, f0, f1);
            eventsAdd(&e, LEFT_CONTACT, c, 0);
            eventsAdd(&e, RIGHT_OFF, c, 0);
        }
    }
    /* This goes first because it begins by filling the labels with both feet, which would wipe out
       the two ranges set after it. */
    cprocRunningLabels(actor, e.code, e.frame, e.count);
    /* Before the start no foot is on the floor; from it to the walk, both. */
    cprocLabelRange(actor, 0, S, cprocNoFoot);
    cprocLabelRange(actor, S, L, cprocBothFeet);
    eventsFree(&e);
    extremesFree(&x);
    free(vlax);
    free(vrax);
    strideFree(&s);
}
