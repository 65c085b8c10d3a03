#ifndef ORVANTI_METRICS_CPROC_H
#define ORVANTI_METRICS_CPROC_H
/*
 * Movement assessment metrics: a self-contained numeric library over one
 * tracked actor. The caller fills a zeroed cprocActor (segment frames and end
 * points per frame), runs cprocAnalyzeActor once, reads the frame records or
 * named channels (cprocGetDataset), then calls cprocFreeActor and frees the
 * record.
 *
 * Plain C records; arrays come zero-filled from calloc and are released with
 * free. Units: metres, seconds, radians, kilograms, newtons; z points up.
 * Running out of memory in the array allocators prints the library's message
 * on stderr and ends the process with status -1; a channel name the accessors
 * do not know ends it with status 1. The one exception is the large frame block,
 * whose failed allocation is reported to the caller (cprocAllocFrames).
 *
 * No locks and no global state besides cprocVerbose: one record is analysed by
 * one thread, and readers start after cprocAnalyzeActor returned.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CPROC_GRAVITY 9.80665002864

#define CPROC_SEGMENTS 23
#define CPROC_FILLED_SEGMENTS 19
#define CPROC_JOINTS 15

/* Frame record: a header, 23 segment blocks, 15 joint blocks. */
#define CPROC_FRAME_DOUBLES 1754
#define CPROC_HEADER_DOUBLES 19
#define CPROC_SEGMENT_BASE 19
#define CPROC_SEGMENT_DOUBLES 65
#define CPROC_JOINT_BASE 1514
#define CPROC_JOINT_DOUBLES 16

/* Header slots. */
#define CPROC_FRAME_INDEX 0
#define CPROC_TIME 1
#define CPROC_FRAME_INTERVAL 2
#define CPROC_NET_FORCE 4 /* x, y, z */
#define CPROC_FORCE_RIGHT 7
#define CPROC_FORCE_LEFT 8
#define CPROC_GROUND_FORCE 9
#define CPROC_PELVIS_TO_RIGHT_FOOT 10
#define CPROC_PELVIS_TO_LEFT_FOOT 11
#define CPROC_FOOT_DISTANCE_SUM 12
#define CPROC_PERCENT_LEFT 13
#define CPROC_PERCENT_RIGHT 14
#define CPROC_PERCENT_DIFF 15
#define CPROC_CENTER_OF_MASS 16 /* x, y, z */

/* Segment block slots (three doubles each where a point or vector). */
#define CPROC_SEG_AXIS_A 0
#define CPROC_SEG_AXIS_B 4
#define CPROC_SEG_AXIS_C 8
#define CPROC_SEG_ORIGIN 12
#define CPROC_SEG_ANGLES 16
#define CPROC_SEG_VELOCITY 19
#define CPROC_SEG_ACCELERATION 22
#define CPROC_SEG_INERTIAL_FORCE 25
#define CPROC_SEG_JOINT_MOMENT 28
#define CPROC_SEG_END_A 29
#define CPROC_SEG_END_A_VELOCITY 32
#define CPROC_SEG_END_A_ACCELERATION 35
#define CPROC_SEG_END_B 41
#define CPROC_SEG_END_B_VELOCITY 44
#define CPROC_SEG_END_B_ACCELERATION 47
#define CPROC_SEG_JOINT_FORCE 50
#define CPROC_SEG_MASS_CENTER 53
#define CPROC_SEG_MASS_CENTER_VELOCITY 56
#define CPROC_SEG_MASS_CENTER_ACCELERATION 59

/* Joint block slots. */
#define CPROC_JOINT_ANGLE 0
#define CPROC_JOINT_FLEXION 1
#define CPROC_JOINT_ABDUCTION 2
#define CPROC_JOINT_ROTATION 3
#define CPROC_JOINT_VELOCITY 4     /* flexion, abduction, rotation */
#define CPROC_JOINT_ACCELERATION 7 /* flexion, abduction, rotation */
#define CPROC_JOINT_ANGLE_VELOCITY 10
#define CPROC_JOINT_ANGLE_ACCELERATION 13

/* Segments. */
enum {
    cprocUpperTrunk = 0, cprocMidTrunk, cprocPelvis, cprocLeftThigh, cprocLeftShank, cprocLeftFoot,
    cprocRightThigh, cprocRightShank, cprocRightFoot, cprocNeck, cprocHead, cprocRightShoulder,
    cprocRightUpperArm, cprocRightForearm, cprocRightHand, cprocLeftShoulder, cprocLeftUpperArm,
    cprocLeftForearm, cprocLeftHand
};

/* Support labels: bit 0 the left foot is down, bit 1 the right foot. */
enum { cprocNoFoot = 0, cprocLeftFootOnly = 1, cprocRightFootOnly = 2, cprocBothFeet = 3 };

typedef struct cprocFrame {
    double d[CPROC_FRAME_DOUBLES];
} cprocFrame;

typedef struct cprocSegmentInfo {
    int32_t parent;
    int32_t child;
    int32_t secondChild;
    double mass;
    double length;
} cprocSegmentInfo;

typedef struct cprocActor {
    char name[28];
    int32_t bodyMass;
    double bodyWeight;
    int32_t segmentCount;
    cprocSegmentInfo segments[CPROC_SEGMENTS];
    int32_t frameCount;
    cprocFrame* frames;
    int32_t windowStart;
    int32_t windowEndMargin;
    int32_t windowLength;
    double sampleInterval;
    int32_t* supportPhase;
    int32_t* phaseChanged;
    int32_t** phaseTransitions;
    int32_t transitionCount;
    double legLength;
    int32_t dataMode;
    int32_t skeletonKind;
} cprocActor;

/* Row 0 values, row 1 times in seconds (or 1-based frame numbers). */
typedef double** cprocDataset;

/* Value, abscissa and index (as a double) of a window extreme. */
typedef double* cprocWindowStat;

extern int cprocVerbose;

/* Tables of the segment model. */
extern const char* const cprocSegmentEndA[CPROC_FILLED_SEGMENTS];
/* Null for the pelvis, whose endB is the mean of "LeftUpLeg", "RightUpLeg" and "Spine". */
extern const char* const cprocSegmentEndB[CPROC_FILLED_SEGMENTS];
extern const double cprocMassCenterRatio[CPROC_SEGMENTS];
extern const double cprocMassFraction[CPROC_SEGMENTS];
extern const char* const cprocJointTitles[CPROC_JOINTS];

static inline double* cprocSegmentBlock(cprocFrame* f, int segment) {
    return f->d + CPROC_SEGMENT_BASE + CPROC_SEGMENT_DOUBLES * segment;
}
static inline double* cprocJointBlock(cprocFrame* f, int joint) {
    return f->d + CPROC_JOINT_BASE + CPROC_JOINT_DOUBLES * joint;
}

/* ---- Record, allocators, driver ---- */

/* Zero-filled arrays; exit(-1) with the library's message when memory runs out. */
double** cprocAlloc2D(int rows, int n);
int32_t** cprocAlloc2DInt(int rows, int n);
double*** cprocAlloc3D(int a, int b, int c);
void cprocFree2D(double** a, int rows);
void cprocFree2DInt(int32_t** a, int rows);

/* Allocates actor->frames zero-filled for frameCount records and sets
 * frameCount. Unlike the other allocators a failure (the block is large: 60,000
 * frames need 0.84 GB) is reported: it prints the allocation message on stderr
 * and answers 0, leaving frames null. */
int cprocAllocFrames(cprocActor* actor, int frameCount);

/* Runs the analysis passes in their fixed order. Answers 0 without touching
 * the record when it has fewer than 21 frames (the passes need a non-empty
 * analysis window) or no frames block; a message names the count on stderr. */
int cprocAnalyzeActor(cprocActor* actor, int testCode, int pipelineKind, double contactHeight);
#define CPROC_MIN_FRAMES 21

/* Frees the arrays the record owns (not the record; the pointers keep their values). */
void cprocFreeActor(cprocActor* actor);

cprocDataset cprocGetSegmentDataset(int length, int firstFrame, int skipTail, const char* name,
                                    const char* timeName, int segment, cprocActor* actor);
void cprocMarkPhaseChanges(cprocActor* actor);
void cprocListPhaseTransitions(cprocActor* actor);

/* ---- Filling a record from a posed skeleton ---- */

/* Sets the descriptors the filler owns: name (cut to 27 characters), body mass
 * 80 kg and its weight, 21 visited segments with their chain links, the
 * analysis window (from frame 10 to 10 frames before the end), dataMode 3,
 * skeletonKind 1 and the sample interval 1 / frameRate. Allocates the frames
 * (cprocAllocFrames); answers 0 when that fails. */
int cprocInitActor(cprocActor* actor, const char* name, int frameCount, double frameRate);

/* Stores one segment of one frame from skeleton data in millimetres with y up:
 * the two end points and the segment's axes A, B, C (unit columns, C the long
 * axis pointing from endB to endA). Points become (z, x, y) x 0.001, axes
 * (z, x, y); the origin lies midway; the segment angles follow from the axes. */
void cprocSetSegment(cprocActor* actor, int frame, int segment, const double endA[3], const double endB[3],
                     const double axisA[3], const double axisB[3], const double axisC[3]);

/* Frame number and time of one frame (also for frames without segment data). */
void cprocSetFrameTime(cprocActor* actor, int frame, double time);

/* After every frame is stored: frame intervals, and each segment angle moved by
 * 2 pi towards the previous frame's where they differ by more than pi. */
void cprocFinishFrames(cprocActor* actor);

/* ---- Filtering, resampling, differentiation ---- */

double** cprocSavitzkyGolay(int n, cprocDataset ds, double rate, int unused);
cprocDataset cprocMotionFilter(int n, cprocDataset ds, int cutoff, const char* filterName, int rate);
int cprocResampleCount(int n, cprocDataset ds, int rate, int unused, int first, int last);
cprocDataset cprocSplineResample(int n, cprocDataset ds, int rate, int outLength, cprocDataset timeSource, int first,
                                 int last, int gridLength);
cprocDataset cprocDifferentiate(int n, cprocDataset ds, int rate);
cprocDataset cprocLowPass(int n, cprocDataset ds, int rate, int cutoff);
cprocDataset cprocDerivative(int n, cprocDataset ds, int rate, int preCutoff, int postCutoff);
/* The motion filter's second-order low-pass for a cut-off (2, 7, 10, 12, 14 Hz)
 * and grid rate (240, or 120 for any other): b0, b1, b2, a1, a2 and the settled
 * state z0, z1. 0 for a cut-off outside the table. */
int cprocLowPassCoefficients(int cutoff, int rate, double out[7]);
/* The grid rate for a sample interval: 240 below 0.0075 s, else 120. */
int cprocGridRate(double sampleInterval);

/* ---- Passes ---- */

void cprocSegmentMassCenters(cprocActor* actor);
void cprocSegmentFrames1(cprocActor* actor);
void cprocSegmentFrames2(cprocActor* actor);
void cprocVelocities(cprocActor* actor);
void cprocAccelerations(cprocActor* actor);

void cprocRelativeAngles(int proximal, int distal, int frame, double out[6], int joint, cprocActor* actor);
void cprocJointAngles(cprocActor* actor);
void cprocJointAngleKinematics1(cprocActor* actor);
void cprocJointAngleKinematics2(cprocActor* actor);

void cprocCenterOfMassAndForces(int testCode, cprocActor* actor);
void cprocJointForces(int segment, cprocActor* actor);
void cprocJointMoments(int segment, cprocActor* actor);
void cprocWeightShift(cprocActor* actor);

/* ---- Named channels ---- */

cprocDataset cprocGetDataset(int length, int firstFrame, int skipTail, const char* name, const char* timeName,
                             cprocActor* actor);

/* ---- Derived joint metrics (channels computed on demand) ----
 * Each answers a new zero-filled row of `length` doubles: entry i holds the
 * named value of frame firstFrame + i, the last skipTail entries stay 0; a
 * name the routine does not know leaves the row zero. */

/* Shoulder and trunk angles of one side (rightSide 1: the "Right..." names,
 * 0: the "Left..." names), each frame unwrapped towards the one before. */
double* cprocShoulderASMI(int rightSide, int length, int firstFrame, int skipTail, const char* name,
                          cprocActor* actor);
/* Flexion, lateral flexion and rotation of five spinal relations ("Alt..."). */
double* cprocSpineAngles(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor);
/* The head against a trunk frame of the whole body ("...FullBody"). */
double* cprocCervicalAngles(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor);
/* The centre of mass against a line between two foot points ("COMDisp...", "COMPct..."). */
double* cprocCenterOfMassDisplacement(int length, int firstFrame, int skipTail, const char* name,
                                      cprocActor* actor);
/* Sideways distance of a knee from its hip-to-ankle plane ("RightKneeDev", "LeftKneeDev"), m. */
double* cprocKneeDeviation(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor);
/* Dynamic valgus in degrees from the knee deviation of the analysis window:
 * entry i is window frame i whatever firstFrame is; at most windowLength
 * entries are filled, the rest stay 0. */
double* cprocDynamicValgus(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor);
/* Angles by which each upper arm leaves the trunk's coronal, sagittal and transverse planes. */
double* cprocShoulderDeviation(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor);

/* ---- Events and phases ---- */

void cprocDetectEvents(int testCode, cprocActor* actor, double contactHeight);
void cprocClassifyFootContact(cprocActor* actor, double contactHeight);
void cprocFillSupportPhase(int label, cprocActor* actor);
void cprocFillBothFeet(cprocActor* actor);
cprocWindowStat cprocWindowMax(int n, cprocDataset ds, int from, int to);
cprocWindowStat cprocWindowMin(int n, cprocDataset ds, int from, int to);
double* cprocWindowMeanStd(int n, cprocDataset ds, int from, int to);
int cprocFindPeaks(int n, cprocDataset ds, int from, int limit, int span, double threshold, int useStartSlope,
                   double* outValues, double* outAbscissae, double* outIndices);
double** cprocFindValleys(int n, cprocDataset ds, int from, int limit, int span, double threshold, int useStartSlope,
                          int* count);

#ifdef __cplusplus
}
#endif

#endif
