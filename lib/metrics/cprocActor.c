/* The actor record: tables of the segment model, allocators, the analysis
 * driver, the release function, per-segment datasets, support-phase
 * bookkeeping and the filling of a record from a posed skeleton. */
#include "metrics/cproc.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds an actor record and runs the analysis over it. cprocInitActor sets defaults and allocates
   the frames, cprocSetSegment and cprocSetFrameTime fill them one at a time, and cprocFinishFrames
   then derives intervals and unwraps angles across neighbouring frames, so it has to come after
   the filling. cprocAnalyzeActor checks the record and runs the passes in dependency order, each
   leaving its results in the same record for the next. cprocFreeActor releases the arrays that
   hang off it. */
int cprocVerbose = 0;

/* Index k names the joint at end A of segment k, and the table below gives end B at the same
   index, so both must be reordered together. */
const char* const cprocSegmentEndA[CPROC_FILLED_SEGMENTS] = {
    "Neck", "Spine3", "Spine", "LeftLeg", "LeftFoot", "LeftToeBase", "RightLeg", "RightFoot", "RightToeBase", "Head",
    "HeadEE", "RightArm", "RightForeArm", "RightHand", "RightHandEE", "LeftArm", "LeftForeArm", "LeftHand",
    "LeftHandEE"};

/* Entry 2 is NULL: that segment has no single joint for end B, so a lookup by name must treat it
   separately. */
const char* const cprocSegmentEndB[CPROC_FILLED_SEGMENTS] = {
    "Spine4", "Spine2", NULL, "LeftUpLeg", "LeftLeg", "LeftFoot", "RightUpLeg", "RightLeg", "RightFoot", "Neck",
    "Head", "RightShoulder", "RightArm", "RightForeArm", "RightHand", "LeftShoulder", "LeftArm", "LeftForeArm",
    "LeftHand"};

/* Left and right limbs carry equal ratios (3 to 5 match 6 to 8, 11 to 14 match 15 to 18). The last
   four segments have 0 here and in the mass table. */
const double cprocMassCenterRatio[CPROC_SEGMENTS] = {0.82,  0.44,  0.105, 0.433, 0.433, 0.5,   0.433, 0.433,
                                                     0.5,   0.5,   1.0,   0.712, 0.436, 0.43,  0.506, 0.712,
                                                     0.436, 0.43,  0.506, 0,     0,     0,     0};

/* The fractions add up to about 0.9998 of the body mass. Segments 9, 11 and 15 weigh 0, so they
   add nothing to a mass-weighted sum. */
const double cprocMassFraction[CPROC_SEGMENTS] = {
    0.201, 0.1306, 0.1366, 0.105,       0.0475,      0.0143,      0.105, 0.0475,      0.0143,      0, 0.0826, 0,
    0.032784091, 0.018863462, 0.006052448, 0, 0.032784091, 0.018863462, 0.006052448, 0, 0, 0, 0};

/* The position is the joint number used by the channel table, for example 2 for the left hip and
   14 for the low upper spine. */
const char* const cprocJointTitles[CPROC_JOINTS] = {
    "Mid Upper Spine", "Low Mid Spine",  "Left Hip",  "Left Knee",   "Left Ankle",           "Right Hip",
    "Right Knee",      "Right Ankle",    "Right Shoulder Joint", "Right Elbow", "Right Wrist", "Left Shoulder Joint",
    "Left Elbow",      "Left Wrist",     "Low Upper Spine"};

/* parent, child, secondChild of the 23 segments. */
static const int32_t SEGMENT_LINKS[CPROC_SEGMENTS][3] = {
    {-1, -1, 0}, {0, 2, 9},   {1, 6, 3},   {2, 4, 0},   {3, 5, 0},   {4, -1, 0},  {2, 7, 0},   {6, 8, 0},
    {7, -1, 0},  {1, 10, 0},  {9, -1, 0},  {0, 12, 0},  {11, 13, 0}, {12, 14, 0}, {13, -1, 0}, {0, 16, 0},
    {15, 17, 0}, {16, 18, 0}, {17, -1, 0}, {-1, -1, 0}, {-1, -1, 0}, {-1, -1, 0}, {-1, -1, 0}};

/* Ends the process, so the table allocators that call it do not return NULL and their callers need
   no check. */
static void outOfMemory(const char* what) {
    fputs(what, stderr);
    exit(-1);
}

/* calloc of at least one element, so that empty arrays are distinct from failures. */
static void* zeroed(size_t count, size_t size) { return calloc(count ? count : 1, size); }

/* Each row is its own allocation, which lets cprocGetDataset free and replace a single row.
   Negative sizes count as 0, and cells start at zero, which the dataset functions rely on for
   their unfilled tail. */
double** cprocAlloc2D(int rows, int n) {
    double** a = (double**)zeroed((size_t)(rows > 0 ? rows : 0), sizeof(double*));
    if (!a) outOfMemory("Memory allocation failed while allocating for arr[].\n");
    for (int r = 0; r < rows; ++r) {
        a[r] = (double*)zeroed((size_t)(n > 0 ? n : 0), sizeof(double));
        if (!a[r]) outOfMemory("Memory allocation failed while allocating for arr[x][].\n");
    }
    return a;
}

int32_t** cprocAlloc2DInt(int rows, int n) {
    int32_t** a = (int32_t**)zeroed((size_t)(rows > 0 ? rows : 0), sizeof(int32_t*));
    if (!a) outOfMemory("Memory allocation failed while allocating for arr[].\n");
    for (int r = 0; r < rows; ++r) {
        a[r] = (int32_t*)zeroed((size_t)(n > 0 ? n : 0), sizeof(int32_t));
        if (!a[r]) outOfMemory("Memory allocation failed while allocating for arr[x][].\n");
    }
    return a;
}

/* Each of the a layers is a separate cprocAlloc2D table, so release takes cprocFree2D(p[i], b) for
   every layer and then free(p). */
double*** cprocAlloc3D(int a, int b, int c) {
    double*** p = (double***)zeroed((size_t)(a > 0 ? a : 0), sizeof(double**));
    if (!p) outOfMemory("Memory allocation failed while allocating for arr[].\n");
    for (int i = 0; i < a; ++i) p[i] = cprocAlloc2D(b, c);
    return p;
}

/* rows must equal the count given at allocation, since the table does not store it. */
void cprocFree2D(double** a, int rows) {
    if (!a) return;
    for (int r = 0; r < rows; ++r) free(a[r]);
    free(a);
}

void cprocFree2DInt(int32_t** a, int rows) {
    if (!a) return;
    for (int r = 0; r < rows; ++r) free(a[r]);
    free(a);
}

/* Reports failure by returning 0 instead of ending the process. The fields are cleared first, so
   after a failure the record shows no frames; a count of 0 succeeds with a non-NULL array. */
int cprocAllocFrames(cprocActor* actor, int frameCount) {
    actor->frames = NULL;
    actor->frameCount = 0;
    if (frameCount < 0) return 0;
    actor->frames = (cprocFrame*)zeroed((size_t)frameCount, sizeof(cprocFrame));
    if (!actor->frames) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        return 0;
    }
    actor->frameCount = frameCount;
    return 1;
}

int cprocAnalyzeActor(cprocActor* actor, int testCode, int pipelineKind, double contactHeight) {
    if (!actor || !actor->frames || actor->frameCount < CPROC_MIN_FRAMES) {
        fprintf(stderr, "cprocAnalyzeActor: %d frames are too few to analyse (at least %d are needed).\n",
                actor && actor->frames ? actor->frameCount : 0, CPROC_MIN_FRAMES);
        return 0;
    }
    /* The window must lie wholly inside the frames. With the defaults, 100 frames give start 10
       and length 80, and 90 <= 100 passes; 20 frames give length 0 and are refused. */
    if (actor->windowStart < 0 || actor->windowLength < 1 ||
        actor->windowStart + actor->windowLength > actor->frameCount) {
        fprintf(stderr, "cprocAnalyzeActor: the analysis window (%d frames from frame %d) lies outside the %d frames.\n",
                actor->windowLength, actor->windowStart, actor->frameCount);
        return 0;
    }
    if (actor->segmentCount < 0 || actor->segmentCount > CPROC_SEGMENTS) actor->segmentCount = 21;
    cprocSegmentMassCenters(actor);
    /* Kinds 1 and 2 rebuild the segment frames before the joint angles and use their own
       kinematics pass. Any other value skips the rebuild, so later passes work from the segment
       data already stored. */
    if (pipelineKind == 1) {
        cprocSegmentFrames1(actor);
        cprocJointAngles(actor);
        cprocJointAngleKinematics1(actor);
    } else if (pipelineKind == 2) {
        cprocSegmentFrames2(actor);
        cprocJointAngles(actor);
        cprocJointAngleKinematics2(actor);
    } else {
        cprocJointAngles(actor);
        cprocVelocities(actor);
        cprocAccelerations(actor);
    }
    /* The order matters: cprocMarkPhaseChanges reads supportPhase and sets transitionCount, and
       cprocListPhaseTransitions sizes its table from that count. */
    cprocDetectEvents(testCode, actor, contactHeight);
    cprocMarkPhaseChanges(actor);
    cprocListPhaseTransitions(actor);
    cprocCenterOfMassAndForces(testCode, actor);
    return 1;
}

/* The record itself stays with the caller. The pointers must be NULL or heap blocks on entry, and
   they are not cleared afterwards. */
void cprocFreeActor(cprocActor* actor) {
    if (!actor) return;
    if (actor->frames) free(actor->frames);
    if (actor->phaseChanged) free(actor->phaseChanged);
    if (actor->phaseTransitions) cprocFree2DInt(actor->phaseTransitions, 3);
    if (actor->supportPhase) free(actor->supportPhase);
}

/* Returns a table of two rows, values then time base, which the caller releases with
   cprocFree2D(ds, 2). An unknown channel name ends the process, while an unknown timeName leaves
   row 1 at zero. */
cprocDataset cprocGetSegmentDataset(int length, int firstFrame, int skipTail, const char* name,
                                    const char* timeName, int segment, cprocActor* actor) {
    int slot = -1;
    if (strcmp(name, "matrix44DA") == 0) slot = CPROC_SEG_ORIGIN;
    else if (strcmp(name, "matrix44DB") == 0) slot = CPROC_SEG_ORIGIN + 1;
    else if (strcmp(name, "matrix44DC") == 0) slot = CPROC_SEG_ORIGIN + 2;
    else if (strcmp(name, "velocityx") == 0) slot = CPROC_SEG_VELOCITY;
    else if (strcmp(name, "velocityy") == 0) slot = CPROC_SEG_VELOCITY + 1;
    else if (strcmp(name, "velocityz") == 0) slot = CPROC_SEG_VELOCITY + 2;
    if (slot < 0) {
        fprintf(stderr, "No dataset found for one of these:%s, %s\n", name, timeName);
        exit(1);
    }
    cprocDataset ds = cprocAlloc2D(2, length);
    const int relative = strcmp(timeName, "relativeTime") == 0, frameId = strcmp(timeName, "frameID") == 0;
    /* The last skipTail entries keep their zeros: length 80 with skipTail 10 fills 0 to 69. The
       frames from firstFrame up to that point must exist, as no check is made here. */
    for (int i = 0; i < length - skipTail; ++i) {
        cprocFrame* f = &actor->frames[firstFrame + i];
        ds[0][i] = cprocSegmentBlock(f, segment)[slot];
        if (relative) ds[1][i] = f->d[CPROC_TIME];
        else if (frameId) ds[1][i] = (double)(firstFrame + i + 1);
    }
    return ds;
}

/* Flags the first frame of each new phase. Labels 2, 2, 3, 3, 1 give flags 0, 0, 1, 0, 1 and a
   count of 2; frame 0 has no predecessor and stays 0. */
void cprocMarkPhaseChanges(cprocActor* actor) {
    const int n = actor->frameCount;
    actor->phaseChanged = (int32_t*)zeroed((size_t)(n > 0 ? n : 0), sizeof(int32_t));
    if (!actor->phaseChanged) outOfMemory("Memory allocation failed while allocating for arr[].\n");
    int changes = 0;
    if (n > 0) {
        int32_t current = actor->supportPhase[0];
        for (int i = 0; i < n; ++i) {
            if (actor->supportPhase[i] != current) {
                actor->phaseChanged[i] = 1;
                current = actor->supportPhase[i];
                ++changes;
            }
        }
    }
    actor->transitionCount = changes;
}

/* Rows hold the old label, the new label and the frame of the change. Labels 2, 2, 3, 3, 1 give
   {2, 3}, {3, 1} and {2, 4}. */
void cprocListPhaseTransitions(cprocActor* actor) {
    actor->phaseTransitions = cprocAlloc2DInt(3, actor->transitionCount);
    const int n = actor->frameCount;
    if (n <= 0) return;
    int32_t current = actor->supportPhase[0];
    int k = 0;
    for (int i = 0; i < n && k < actor->transitionCount; ++i) {
        if (actor->supportPhase[i] != current) {
            /* Reading i - 1 is in range because current starts as the label of frame 0, so no
               change can be found at i = 0. */
            actor->phaseTransitions[0][k] = actor->supportPhase[i - 1];
            actor->phaseTransitions[1][k] = actor->supportPhase[i];
            actor->phaseTransitions[2][k] = i;
            ++k;
            current = actor->supportPhase[i];
        }
    }
}

/* ---- Filling ---- */

int cprocInitActor(cprocActor* actor, const char* name, int frameCount, double frameRate) {
    /* Clearing the buffer and copying at most size - 1 characters keeps the name terminated; a
       longer name is cut. */
    memset(actor->name, 0, sizeof actor->name);
    if (name) strncpy(actor->name, name, sizeof actor->name - 1);
    actor->bodyMass = 80;
    /* This is 80 times about 9.80665, so a change of bodyMass needs a matching change here. */
    actor->bodyWeight = 784.5320022912;
    actor->segmentCount = 21;
    for (int k = 0; k < CPROC_SEGMENTS; ++k) {
        actor->segments[k].parent = SEGMENT_LINKS[k][0];
        actor->segments[k].child = SEGMENT_LINKS[k][1];
        actor->segments[k].secondChild = SEGMENT_LINKS[k][2];
    }
    actor->windowStart = 10;
    actor->windowEndMargin = 10;
    /* Ten frames are dropped at each end: 100 frames leave 10 to 89. Fewer than 21 frames give a
       length below 1, which cprocAnalyzeActor refuses. */
    actor->windowLength = frameCount - 20;
    actor->sampleInterval = frameRate > 0 ? 1.0 / frameRate : 0.0;
    /* These two values also steer the channels: mode 3 sends six spine names to the on-demand
       routine, and kind 1 keeps the stored sign of knee valgus. */
    actor->dataMode = 3;
    actor->skeletonKind = 1;
    return cprocAllocFrames(actor, frameCount);
}

/* Rounding can push a sine or cosine slightly past 1, where asin and acos would return NaN. */
static double clampUnit(double v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

/* c when c > pi/2 and s > 0, -c when c > pi/2 and s < 0, s otherwise. */
static double quadrantFix(double s, double c) {
    /* asin cannot tell 150 from 30 degrees, but acos can. For 150 degrees s is 30 and c is 150,
       giving 150; for -150 they are -30 and 150, giving -150. */
    if (c > M_PI / 2 && s > 0) return c;
    if (c > M_PI / 2 && s < 0) return -c;
    return s;
}

/* Cycles the axes, so (1, 2, 3) becomes (3, 1, 2). A cyclic shift keeps handedness, and the
   input's second component becomes the third. */
static void toLibrary(const double p[3], double scale, double* out) {
    out[0] = p[2] * scale;
    out[1] = p[0] * scale;
    out[2] = p[1] * scale;
}

void cprocSetSegment(cprocActor* actor, int frame, int segment, const double endA[3], const double endB[3],
                     const double axisA[3], const double axisB[3], const double axisC[3]) {
    double* s = cprocSegmentBlock(&actor->frames[frame], segment);
    toLibrary(axisA, 1.0, s + CPROC_SEG_AXIS_A);
    toLibrary(axisB, 1.0, s + CPROC_SEG_AXIS_B);
    toLibrary(axisC, 1.0, s + CPROC_SEG_AXIS_C);
    /* With four slots to a row, these form the closing column 0, 0, 0, 1 of a homogeneous
       transform. */
    s[3] = s[7] = s[11] = 0.0;
    s[15] = 1.0;
    /* End points are scaled by 0.001, while the axes above keep their length because they are
       directions. */
    toLibrary(endA, 0.001, s + CPROC_SEG_END_A);
    toLibrary(endB, 0.001, s + CPROC_SEG_END_B);
    for (int i = 0; i < 3; ++i) s[CPROC_SEG_ORIGIN + i] = (s[CPROC_SEG_END_A + i] + s[CPROC_SEG_END_B + i]) / 2;

    const double* A = s + CPROC_SEG_AXIS_A;
    const double* B = s + CPROC_SEG_AXIS_B;
    const double* C = s + CPROC_SEG_AXIS_C;
    /* The angles come from the reordered axes, which must be orthonormal. Near A[2] = 1, k is
       about 6e-17 rather than 0, so the quotients below stay finite and clampUnit bounds them. */
    const double b = asin(clampUnit(A[2]));
    const double k = cos(b);
    double a0 = quadrantFix(asin(clampUnit(-B[2] / k)), acos(clampUnit(C[2] / k)));
    double a1 = b;
    double a2 = quadrantFix(asin(clampUnit(-A[1] / k)), acos(clampUnit(A[0] / k)));
    if (segment <= cprocPelvis) {
        /* Moves the zero of the third angle and reverses its sense for these segments: -90 degrees
           becomes 0, and 0 becomes -90. */
        a2 = -(a2 + M_PI / 2);
    } else if (segment == cprocNeck || segment == cprocHead) {
        /* The head flexion channel subtracts this angle from pi, which gives back the raw a0, so
           the two must change together. */
        a0 = M_PI - a0;
        a1 = -b;
        a2 = a2 + M_PI;
    }
    s[CPROC_SEG_ANGLES] = a0;
    s[CPROC_SEG_ANGLES + 1] = a1;
    s[CPROC_SEG_ANGLES + 2] = a2;
}

void cprocSetFrameTime(cprocActor* actor, int frame, double time) {
    /* The stored index counts from 0, whereas the frameID time base counts from 1. */
    actor->frames[frame].d[CPROC_FRAME_INDEX] = (double)frame;
    actor->frames[frame].d[CPROC_TIME] = time;
}

/* Frames are visited in rising order because each is compared with a predecessor that has already
   been unwrapped. */
void cprocFinishFrames(cprocActor* actor) {
    for (int f = 0; f < actor->frameCount; ++f) {
        cprocFrame* frame = &actor->frames[f];
        frame->d[CPROC_FRAME_INTERVAL] = f == 0 ? 0.0 : frame->d[CPROC_TIME] - actor->frames[f - 1].d[CPROC_TIME];
        if (f == 0) continue;
        for (int k = 0; k < CPROC_FILLED_SEGMENTS; ++k) {
            double* a = cprocSegmentBlock(frame, k) + CPROC_SEG_ANGLES;
            const double* before = cprocSegmentBlock(&actor->frames[f - 1], k) + CPROC_SEG_ANGLES;
            for (int i = 0; i < 3; ++i) {
                /* Removes jumps at the half turn, which would show up as false velocity peaks.
                   From 3.10 to -3.10 the difference is -6.20, so 2 pi is added and the angle
                   becomes about 3.18. */
                if (a[i] - before[i] > M_PI) a[i] -= 2 * M_PI;
                else if (a[i] - before[i] < -M_PI) a[i] += 2 * M_PI;
            }
        }
    }
}
