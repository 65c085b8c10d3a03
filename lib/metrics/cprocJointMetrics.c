/* Derived joint metrics computed on demand of the named-channel accessor:
 * shoulder and trunk angles, spine and cervical decompositions, the centre of
 * mass against the feet, knee deviation and dynamic valgus, and the upper
 * arms' deviation from the trunk's planes. Every routine answers a new row of
 * `length` doubles for frames firstFrame onwards, the last skipTail left 0.
 * Degenerate geometry (coincident points) gives not-a-number values. */
#include "metrics/cproc.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PI 3.141592653589793
#define HALF_PI 1.5707963267948966

typedef struct {
    double x, y, z;
} V;

static V vec(const double* p) { return (V){p[0], p[1], p[2]}; }
static V sub(V a, V b) { return (V){a.x - b.x, a.y - b.y, a.z - b.z}; }
static V mid(V a, V b) { return (V){(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }
static double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static V cross(V a, V b) { return (V){a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
/* No guard for a zero length: 0/0 makes every component not-a-number, and that spreads to the
   frame's result instead of stopping the run. */
static V unit(V a) {
    const double l = sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return (V){a.x / l, a.y / l, a.z / l};
}
/* Rounding can push the product of two unit vectors just past 1, say 1.0000000002, where asin and
   acos have no answer. A not-a-number input fails both comparisons and passes through, so
   degenerate frames still show. */
static double clampUnit(double v) { return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v); }

/* The slot is an offset in doubles inside the segment's block, and three consecutive values are
   read from there. */
static V point(cprocActor* actor, int f, int segment, int slot) {
    return vec(cprocSegmentBlock(&actor->frames[f], segment) + slot);
}

static double* newRow(int length) {
    /* The zero fill is what leaves the skipped tail, and the whole row after an unknown name, at
       0. A length of 0 or less still gets one element, so the caller has a row to free. */
    double* r = (double*)calloc((size_t)(length > 0 ? length : 1), sizeof(double));
    if (!r) {
        fputs("Memory allocation failed while allocating for arr[].\n", stderr);
        exit(-1);
    }
    return r;
}

/* Name without its side prefix ("Right"/"Left"), or NULL when it has neither. */
static const char* sideless(const char* name, int* right) {
    /* *right is written only when a prefix matches; on NULL it keeps the caller's value, so
       callers set it beforehand. */
    if (strncmp(name, "Right", 5) == 0) {
        *right = 1;
        return name + 5;
    }
    if (strncmp(name, "Left", 4) == 0) {
        *right = 0;
        return name + 4;
    }
    return NULL;
}

/* ---- Shoulder and trunk angles ---- */

double* cprocShoulderASMI(int rightSide, int length, int firstFrame, int skipTail, const char* name,
                          cprocActor* actor) {
    double* out = newRow(length);
    const int n = length - skipTail;
    int nameRight = 0;
    const char* what = sideless(name, &nameRight);
    /* A name of the other side is not an error: "LeftShoulderAbductionASMI" with rightSide 1 gives
       a row of zeros. The comparison is with exactly 0 or 1, so rightSide must be one of these. */
    if (n <= 0 || !what || nameRight != rightSide) return out;
    enum { NONE, ABDUCTION, HORIZONTAL, FLEXION, ROTATION, TILT, SEPARATION } kind = NONE;
    if (strcmp(what, "ShoulderAbductionASMI") == 0) kind = ABDUCTION;
    else if (strcmp(what, "ShoulderHorizontalAdductionASMI") == 0) kind = HORIZONTAL;
    else if (strcmp(what, "ShoulderFlexionASMI") == 0) kind = FLEXION;
    else if (strcmp(what, "ShoulderRotationASMI") == 0) kind = ROTATION;
    else if (strcmp(what, "TrunkLateralTiltASMI") == 0) kind = TILT;
    else if (strcmp(what, "TrunkSeparationASMI") == 0) kind = SEPARATION;
    if (kind == NONE) return out;
    const double side = rightSide ? 1.0 : -1.0;
    for (int i = 0; i < n; ++i) {
        const int f = firstFrame + i;
        /* Segment ends stand in for the joints: END_A of the thigh is the hip and of the upper arm
           the shoulder, END_B of the upper arm is the elbow and of the forearm the wrist. */
        const V lh = point(actor, f, cprocLeftThigh, CPROC_SEG_END_A), rh = point(actor, f, cprocRightThigh, CPROC_SEG_END_A);
        const V ls = point(actor, f, cprocLeftUpperArm, CPROC_SEG_END_A);
        const V rs = point(actor, f, cprocRightUpperArm, CPROC_SEG_END_A);
        const int arm = rightSide ? cprocRightUpperArm : cprocLeftUpperArm;
        const V shoulder = rightSide ? rs : ls, elbow = point(actor, f, arm, CPROC_SEG_END_B);
        const V wrist = point(actor, f, rightSide ? cprocRightForearm : cprocLeftForearm, CPROC_SEG_END_B);
        /* t runs up the trunk, from the middle of the hips to the middle of the shoulders. */
        const V t = unit(sub(mid(ls, rs), mid(lh, rh)));
        /* h, like s below, points from the opposite side towards the measured one, so it turns
           round between left and right. */
        const V h = unit(rightSide ? sub(rh, lh) : sub(lh, rh));
        /* n1 is perpendicular to the trunk and the hip line. Crossing h with it gives back t
           without its part along h, so p1 is the trunk direction squared up to the hips. */
        const V n1 = unit(cross(t, h)), p1 = unit(cross(h, n1));
        const V s = unit(rightSide ? sub(rs, ls) : sub(ls, rs));
        /* Same construction on the shoulder line: p2 is the trunk direction squared up to the
           shoulders. */
        const V n2 = unit(cross(t, s)), p2 = unit(cross(s, n2));
        const V u = unit(sub(elbow, shoulder)), fa = unit(sub(wrist, elbow));
        /* v and w span the plane perpendicular to the upper arm, w being the part of t in that
           plane. An arm exactly parallel to the trunk leaves v without a direction, which affects
           the rotation only. */
        const V v = unit(cross(t, u)), w = unit(cross(u, v));
        double value = 0.0;
        switch (kind) {
        /* An arm hanging along the trunk has u = -p2, so acos gives PI and the angle is 0; level
           with the shoulders it is PI/2, overhead PI. */
        case ABDUCTION: value = PI - acos(dot(p2, u)); break;
        /* fabs drops whether the arm points outwards or across the body, which keeps the angle
           within a quarter turn of 0. n2 turns round with s on the left, and side undoes that. */
        case HORIZONTAL: value = side * atan(dot(n2, u) / fabs(dot(s, u))); break;
        case FLEXION: value = 0.0; break;
        case ROTATION: {
            const double a = dot(w, fa), b = dot(v, fa);
            /* atan covers only half a turn, so PI is added in one quadrant: a = 1, b = -1 gives
               -PI/4 + PI = 3PI/4. The left arm is the mirror image with b reversed, hence its
               minus sign and its test for b > 0. */
            if (rightSide) value = atan(a / b) + (a > 0 && b < 0 ? PI : 0.0);
            else value = -atan(a / b) + (a > 0 && b > 0 ? PI : 0.0);
            break;
        }
        /* Leaning towards the measured side makes dot(h, t) positive and the tilt negative.
           dot(p1, t) is not negative, so the result stays within a quarter turn of 0. */
        case TILT: value = -atan2(dot(h, t), dot(p1, t)); break;
        /* Angle of the shoulder line in the plane of h and n1, 0 when shoulders and hips are
           parallel. For the left side h, n1 and s all turn round and both products stay the same,
           so side alone gives the two sides opposite signs. */
        case SEPARATION: value = -side * atan2(dot(n1, s), dot(h, s)); break;
        default: break;
        }
        /* Frames must be filled in order, since each is compared with its corrected predecessor;
           the first frame fixes the branch for the rest. The full-turn tests come before the
           half-turn ones, which would otherwise catch those jumps too. Example: 1.5 followed by
           -1.6 differs by -3.1, so PI is added and 1.54 is stored. */
        if (i > 0) {
            /* One correction at most towards the value just stored. */
            const double d = value - out[i - 1];
            if (d > 3 * HALF_PI) value -= 2 * PI;
            else if (d < -3 * HALF_PI) value += 2 * PI;
            else if (d > HALF_PI) value -= PI;
            else if (d < -HALF_PI) value += PI;
        }
        out[i] = value;
    }
    return out;
}

/* ---- Spine and cervical angles ---- */

/* The quadrant rule of the decompositions: c beyond a right angle takes the
 * sign of s. */
static double pick(double s, double c) {
    /* s comes from asin and knows the sign but not angles past a right angle; c comes from acos
       and knows the size but not the sign. With s = -0.5 and c = 2.6 the angle is -2.6. */
    if (c > HALF_PI) {
        if (s > 0) return c;
        if (s < 0) return -c;
    }
    return s;
}

typedef struct {
    V a, b, c;
} Frame3;

/* The axes are taken as stored, without normalising them again. */
static Frame3 axes(cprocActor* actor, int f, int segment) {
    const double* s = cprocSegmentBlock(&actor->frames[f], segment);
    return (Frame3){vec(s + CPROC_SEG_AXIS_A), vec(s + CPROC_SEG_AXIS_B), vec(s + CPROC_SEG_AXIS_C)};
}

double* cprocSpineAngles(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor) {
    double* out = newRow(length);
    const int n = length - skipTail;
    if (n <= 0) return out;
    static const char* const RELATIONS[5] = {"AltLumboPelvic", "AltThoracoLumbar", "AltCervicoThoracic", "AltTrunkLocal",
                                             "AltTrunkGlobal"};
    int relation = -1, angle = -1;
    /* Prefix and remainder must both match in full: "AltTrunkLocalRotation" gives relation 3 and
       angle 2. With an unknown remainder angle stays -1, so relation does too and the row is left
       at 0. */
    for (int r = 0; r < 5 && relation < 0; ++r) {
        const size_t len = strlen(RELATIONS[r]);
        if (strncmp(name, RELATIONS[r], len) != 0) continue;
        const char* rest = name + len;
        if (strcmp(rest, "Flexion") == 0) angle = 0;
        else if (strcmp(rest, "LateralFlexion") == 0) angle = 1;
        else if (strcmp(rest, "Rotation") == 0) angle = 2;
        if (angle >= 0) relation = r;
    }
    if (relation < 0) return out;
    for (int i = 0; i < n; ++i) {
        const int f = firstFrame + i;
        const Frame3 pelvis = axes(actor, f, cprocPelvis), mid3 = axes(actor, f, cprocMidTrunk);
        const Frame3 upper = axes(actor, f, cprocUpperTrunk), head = axes(actor, f, cprocHead);
        const V pelvisTop = point(actor, f, cprocPelvis, CPROC_SEG_END_A);
        const V midBottom = point(actor, f, cprocMidTrunk, CPROC_SEG_END_B);
        const V upperTop = point(actor, f, cprocUpperTrunk, CPROC_SEG_END_A);
        V pA, pB, pC, dT, dS, dL;
        /* Each case sets up two frames: pA, pB, pC is the reference, and dT, dS, dL is the one
           measured against it, with dL and pC as the long axes. */
        switch (relation) {
        case 0:
            pA = pelvis.a, pB = pelvis.b, pC = pelvis.c;
            /* The long axis follows the line between the two joint points, not the segment's own
               axis. The double cross product then keeps the part of mid3.a perpendicular to it,
               which makes the three axes orthogonal. */
            dL = unit(sub(midBottom, pelvisTop));
            dS = unit(cross(dL, mid3.a));
            dT = unit(cross(dS, dL));
            break;
        case 1:
            pC = unit(sub(midBottom, pelvisTop));
            pB = unit(cross(pC, mid3.a));
            pA = unit(cross(pB, pC));
            dL = unit(sub(upperTop, midBottom));
            dS = unit(cross(dL, upper.a));
            dT = unit(cross(dS, dL));
            break;
        case 2:
            pC = unit(sub(upperTop, midBottom));
            pB = unit(cross(pC, upper.a));
            pA = unit(cross(pB, pC));
            dT = head.a, dS = head.b, dL = head.c;
            break;
        case 3:
            pA = pelvis.a, pB = pelvis.b, pC = pelvis.c;
            dL = unit(sub(upperTop, pelvisTop));
            dT = unit(cross(dL, upper.b));
            dS = unit(cross(dL, dT));
            break;
        default:
            /* Here the roles are exchanged: the trunk is the reference and the fixed axes are
               measured in it. The output line below treats the signs of this relation differently
               for that reason. */
            pC = unit(sub(upperTop, pelvisTop));
            pA = unit(cross(pC, upper.b));
            pB = unit(cross(pC, pA));
            dT = (V){1, 0, 0}, dS = (V){0, 1, 0}, dL = (V){0, 0, 1};
            break;
        }
        /* In the reference frame dL is (sin lat, -sin fl * cos lat, cos fl * cos lat), so dividing
           by c leaves the sine and cosine of the flexion. Example: (0.5, -0.612, 0.612) gives lat
           30 degrees, c 0.866, and 0.707 for both quotients, a flexion of 45 degrees. */
        double lat = asin(clampUnit(dot(dL, pA)));
        const double c = cos(lat);
        const double f1 = asin(clampUnit(-dot(dL, pB) / c)), f2 = acos(clampUnit(dot(dL, pC) / c));
        const double r1 = asin(clampUnit(-dot(dS, pA) / c)), r2 = acos(clampUnit(dot(dT, pA) / c));
        const double fl = pick(f1, f2);
        /* Moves lat to within half a turn of the flexion; the rotation is then aligned to this
           moved lat, so the order matters. c was taken before and is not affected. */
        if (lat - fl > PI) lat -= 2 * PI;
        else if (lat - fl < -PI) lat += 2 * PI;
        double ro = pick(r1, r2);
        if (ro - lat > PI) ro -= 2 * PI;
        else if (ro - lat < -PI) ro += 2 * PI;
        const int global = relation == 4;
        out[i] = angle == 0 ? (global ? fl : -fl) : angle == 1 ? (global ? lat : -lat) : (global ? -(ro + HALF_PI) : ro);
    }
    return out;
}

double* cprocCervicalAngles(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor) {
    double* out = newRow(length);
    const int n = length - skipTail;
    if (n <= 0) return out;
    const int angle = strcmp(name, "CervicalFlexionFullBody") == 0      ? 0
                      : strcmp(name, "CervicalLatFlexionFullBody") == 0 ? 1
                      : strcmp(name, "CervicalRotationFullBody") == 0   ? 2
                                                                        : -1;
    if (angle < 0) return out;
    for (int i = 0; i < n; ++i) {
        const int f = firstFrame + i;
        const V T = unit(sub(point(actor, f, cprocNeck, CPROC_SEG_END_A), point(actor, f, cprocPelvis, CPROC_SEG_ORIGIN)));
        const V S = unit(sub(point(actor, f, cprocRightUpperArm, CPROC_SEG_END_A),
                             point(actor, f, cprocLeftUpperArm, CPROC_SEG_END_A)));
        /* M is the shoulder line without its part along the trunk, N is perpendicular to both, and
           K runs along T. */
        const V N = cross(T, S), M = cross(N, T), K = cross(M, N);
        /* These are the rows of the matrix whose columns are M, N and K, so dot(rx, v) is the x
           component of v.x * M + v.y * N + v.z * K. */
        const V rx = {M.x, N.x, K.x}, ry = {M.y, N.y, K.y}, rz = {M.z, N.z, K.z};
        const Frame3 head = axes(actor, f, cprocHead);
        const double lat = asin(clampUnit(dot(rx, head.c)));
        const double c = cos(lat);
        const double f1 = asin(clampUnit(-dot(ry, head.c) / c)), f2 = acos(clampUnit(dot(rz, head.c) / c));
        const double r1 = asin(clampUnit(dot(rx, head.b) / c)), r2 = acos(clampUnit(-dot(rx, head.a) / c));
        /* No alignment between the angles follows as in cprocSpineAngles: lat stays within a
           quarter turn of 0, the other two within half a turn. */
        out[i] = angle == 0 ? pick(f1, f2) : angle == 1 ? lat : pick(r1, r2);
    }
    return out;
}

/* ---- Centre of mass against the feet ---- */

double* cprocCenterOfMassDisplacement(int length, int firstFrame, int skipTail, const char* name,
                                      cprocActor* actor) {
    double* out = newRow(length);
    const int n = length - skipTail;
    if (n <= 0) return out;
    /* Reference line P1 to P2: 0 right foot endA to endB, 1 the left foot's,
     * 2 right to left origin, 3 left to right origin (tandem and bilateral). */
    static const struct {
        const char* name;
        int line;
        /* Enters the across value only; in rows with another output it changes nothing. */
        double sign;
        int output; /* 0 along, 1 across, 2 share, 3 share + 0.5, 4 0.5 - share */
    } TABLE[] = {
        {"COMDispRightUnilateralRL", 0, -1, 1}, {"COMDispRightUnilateralAP", 0, -1, 0},
        {"COMDispLeftUnilateralRL", 1, -1, 1},  {"COMDispLeftUnilateralAP", 1, -1, 0},
        {"COMDispLeftTandemRL", 2, -1, 1},      {"COMDispLeftTandemAP", 2, -1, 0},
        {"COMDispRightTandemRL", 3, -1, 1},     {"COMDispRightTandemAP", 3, -1, 0},
        {"COMDispBilateralRL", 3, 1, 0},        {"COMDispBilateralAP", 3, 1, 1},
        {"COMPctBilateralRLDist", 3, 1, 2},     {"COMPctBilateralRight", 3, 1, 3},
        {"COMPctBilateralLeft", 3, 1, 4},
    };
    int row = -1;
    for (int k = 0; k < (int)(sizeof TABLE / sizeof TABLE[0]); ++k)
        if (strcmp(TABLE[k].name, name) == 0) row = k;
    if (row < 0) return out;
    for (int i = 0; i < n; ++i) {
        const int f = firstFrame + i;
        const double* C = actor->frames[f].d + CPROC_CENTER_OF_MASS;
        const double* rf = cprocSegmentBlock(&actor->frames[f], cprocRightFoot);
        const double* lf = cprocSegmentBlock(&actor->frames[f], cprocLeftFoot);
        const double *P1, *P2;
        switch (TABLE[row].line) {
        case 0: P1 = rf + CPROC_SEG_END_A, P2 = rf + CPROC_SEG_END_B; break;
        case 1: P1 = lf + CPROC_SEG_END_A, P2 = lf + CPROC_SEG_END_B; break;
        case 2: P1 = rf + CPROC_SEG_ORIGIN, P2 = lf + CPROC_SEG_ORIGIN; break;
        default: P1 = lf + CPROC_SEG_ORIGIN, P2 = rf + CPROC_SEG_ORIGIN; break;
        }
        /* Only x and y are used, so heights play no part. */
        const double dx = P2[0] - P1[0], dy = P2[1] - P1[1];
        const double L = sqrt(dx * dx + dy * dy);
        /* Measured from the middle of the line, so the ends lie at -L/2 and L/2 and the share is
           -0.5 and 0.5 there. Example: P1 (0,0), P2 (4,0), C (3,1) gives along 1, share 0.25, and
           0.75 and 0.25 for outputs 3 and 4. Nothing limits the share when C lies beyond an end. */
        const double ex = C[0] - (P1[0] + dx / 2), ey = C[1] - (P1[1] + dy / 2);
        const double along = (ex * dx + ey * dy) / L;
        const double across = TABLE[row].sign * (dx * ey - dy * ex) / L;
        switch (TABLE[row].output) {
        case 0: out[i] = along; break;
        case 1: out[i] = across; break;
        case 2: out[i] = along / L; break;
        case 3: out[i] = along / L + 0.5; break;
        default: out[i] = 0.5 - along / L; break;
        }
    }
    return out;
}

/* ---- Knee and shoulder deviation ---- */

double* cprocKneeDeviation(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor) {
    double* out = newRow(length);
    const int n = length - skipTail;
    const int right = strcmp(name, "RightKneeDev") == 0;
    if (n <= 0 || (!right && strcmp(name, "LeftKneeDev") != 0)) return out;
    const int thigh = right ? cprocRightThigh : cprocLeftThigh, shank = right ? cprocRightShank : cprocLeftShank;
    for (int i = 0; i < n; ++i) {
        const int f = firstFrame + i;
        const V hip = point(actor, f, thigh, CPROC_SEG_END_A), knee = point(actor, f, thigh, CPROC_SEG_END_B);
        const V ankle = point(actor, f, shank, CPROC_SEG_END_B);
        /* The leg line is reversed between the sides, which turns the normal below round, so
           mirrored knee positions get the same sign. */
        const V a = unit(right ? sub(hip, ankle) : sub(ankle, hip));
        const double* B = cprocSegmentBlock(&actor->frames[f], cprocPelvis) + CPROC_SEG_AXIS_B;
        /* The pelvis axis is flattened to the horizontal and rescaled, so a tilted pelvis does not
           tilt the reference plane. */
        const double l = sqrt(B[0] * B[0] + B[1] * B[1]);
        const V b = {B[0] / l, B[1] / l, 0.0};
        /* Signed distance of the knee from the plane through hip and ankle that contains b. With a
           vertical leg and b = (0,1,0), a knee at x = -0.05 from the hip gives 0.05 on the right
           and -0.05 on the left. */
        out[i] = dot(sub(knee, hip), unit(cross(a, b)));
    }
    return out;
}

double* cprocDynamicValgus(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor) {
    (void)firstFrame;
    double* out = newRow(length);
    const int right = strcmp(name, "RightDynValgusAng") == 0;
    /* Names are checked before the datasets are fetched, so this return has only the zero row to
       hand over. */
    if (!right && strcmp(name, "LeftDynValgusAng") != 0) return out;
    const int w = actor->windowLength;
    cprocDataset rightDev = cprocGetDataset(w, actor->windowStart, 0, "RightKneeDev", "relativeTime", actor);
    cprocDataset leftDev = cprocGetDataset(w, actor->windowStart, 0, "LeftKneeDev", "relativeTime", actor);
    /* Segment lengths come from the actor, one value for all frames, not from the distance between
       joints in each frame. */
    const double Ls = actor->segments[right ? cprocRightShank : cprocLeftShank].length;
    const double Lt = actor->segments[right ? cprocRightThigh : cprocLeftThigh].length;
    /* Entry i is window frame i: the window holds no more entries than that. */
    int n = length - skipTail;
    if (n > w) n = w;
    for (int i = 0; i < n; ++i) {
        const double d = (right ? rightDev : leftDev)[0][i];
        /* Equals asin(d / Ls) + asin(d / Lt) in degrees, where the other angles in this code are
           in radians. With d = 0.04 and both lengths 0.4 it is 180 - (84.26 + 84.26) = 11.48; a
           deviation longer than either segment gives not-a-number. */
        out[i] = 180 - ((90 - asin(d / Ls) * 180 / PI) + (90 - asin(d / Lt) * 180 / PI));
    }
    cprocFree2D(rightDev, 2);
    cprocFree2D(leftDev, 2);
    return out;
}

double* cprocShoulderDeviation(int length, int firstFrame, int skipTail, const char* name, cprocActor* actor) {
    double* out = newRow(length);
    const int n = length - skipTail;
    int right = 0;
    const char* what = sideless(name, &right);
    if (n <= 0 || !what) return out;
    const int plane = strcmp(what, "ShoulderCoronalDeviation") == 0      ? 0
                      : strcmp(what, "ShoulderSagittalDeviation") == 0   ? 1
                      : strcmp(what, "ShoulderTransverseDeviation") == 0 ? 2
                                                                          : -1;
    if (plane < 0) return out;
    for (int i = 0; i < n; ++i) {
        const int f = firstFrame + i;
        const V rs = point(actor, f, cprocRightUpperArm, CPROC_SEG_END_A);
        const V ls = point(actor, f, cprocLeftUpperArm, CPROC_SEG_END_A);
        const V T = unit(sub(mid(rs, ls), point(actor, f, cprocPelvis, CPROC_SEG_ORIGIN)));
        const V S = unit(sub(rs, ls));
        /* The trunk's three plane normals: N is perpendicular to trunk and shoulder line, Q is the
           shoulder line squared up to the trunk, R runs along the trunk. */
        const V N = cross(T, S), Q = cross(N, T), R = cross(Q, N);
        const int arm = right ? cprocRightUpperArm : cprocLeftUpperArm;
        const V u = unit(sub(point(actor, f, arm, CPROC_SEG_END_B), right ? rs : ls));
        /* PI/2 - acos(x) is the angle by which the arm leaves the plane with that normal, 0 when
           it lies in it; an arm hanging along the trunk has a transverse value of -PI/2. Q points
           to the right for both arms, so the sagittal case negates it for the right one, and an
           arm held straight outwards gives -PI/2 on either side. */
        if (plane == 0) out[i] = HALF_PI - acos(dot(u, N));
        else if (plane == 2) out[i] = HALF_PI - acos(dot(u, R));
        else out[i] = HALF_PI - acos(right ? -dot(u, Q) : dot(u, Q));
    }
    return out;
}
