/* Named channels: from a channel name to a per-frame series over a window of
 * frames, with its time base. */
#include "metrics/cproc.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns a channel name into a two-row table, with the values in row 0 and the time base in row 1.
   A name is first looked up among the plain channels, whose kind tells value how to read or
   combine stored numbers frame by frame. A name not answered there is matched to a group, and that
   group's routine computes the whole series at once. The functions read the actor's frames and
   support labels, so the record must be filled, and analysed for channels that use derived
   results, before they are called. A name found in neither table ends the process. */
enum Kind {
    TIME_ROW,      /* the frame's time */
    FRAME_NUMBER,  /* firstFrame + i + 1 */
    FOOT_STATE,    /* the support label */
    HEADER,        /* header slot a */
    SEGMENT,       /* sign x (slot b of segment a + offset) */
    JOINT,         /* sign x slot b of joint a */
    SEGMENT_DIFF,  /* slot c of segment a minus slot c of segment b */
    HORIZONTAL,    /* horizontal distance of slot c of segments a and b */
    MAGNITUDE,     /* length of the vector at slot b of segment a */
    HEAD_FLEXION,  /* pi - head angle 0 (minus the upper trunk's with offset 1) */
    TORSION,       /* sign x (angle 2 of segment a - angle 2 of segment b) */
    ROTATION_FROM_FIRST, /* sign x (angle 2 of segment a - angle 2 of segment b in the first frame) */
    TORSO_TILT,
    HUMERAL_FLEXION, /* arm segment a */
    CLAVICLE,        /* shoulder segment a */
    KNEE_VALGUS,     /* joint a */
    ALT_PLAIN        /* slot b of joint a, a plain channel only below dataMode 3 */
};

/* One plain channel. What a, b and c mean depends on kind: a segment, a joint, a header slot, a
   slot within a block, or a flag. */
typedef struct {
    const char* name;
    int kind;
    int a, b, c;
    /* The offset is added before the sign is applied. value reads offset for SEGMENT alone, and
       sign for SEGMENT, TORSION and ROTATION_FROM_FIRST; in entries of other kinds they have no
       effect. */
    double sign, offset;
} Channel;

#define HALF_PI 1.5707963267948966
#define PI 3.141592653589793

/* Gives a segment slot unchanged, with sign 1 and offset 0. Entries that need a flip or a shift
   are written out in full instead. */
#define SEG(n, s, slot) {n, SEGMENT, s, slot, 0, 1.0, 0.0}
/* Makes three entries from consecutive slots: "RightFoot" with slot 12 yields RightFootX,
   RightFootY and RightFootZ at 12, 13 and 14. The prefix must be a string literal, as the suffix
   is joined to it at compile time. */
#define SEG3(prefix, s, slot) SEG(prefix "X", s, slot), SEG(prefix "Y", s, (slot) + 1), SEG(prefix "Z", s, (slot) + 2)
/* The first number is a joint index in the order of cprocJointTitles, and the second a slot in
   that joint's block. */
#define JNT(n, j, slot) {n, JOINT, j, slot, 0, 1.0, 0.0}

/* Slots are mostly plain numbers, so a change in the layout of the segment or joint block must be
   carried over here by hand. The search takes the first match, so a repeated name would hide the
   later entry. Opposite signs on left and right entries mirror the two sides: a stored rotation of
   -100 degrees gives -10 for the left upper leg and 10 for the right. */
static const Channel CHANNELS[] = {
    {"relativeTime", TIME_ROW, 0, 0, 0, 1, 0},
    {"frameID", FRAME_NUMBER, 0, 0, 0, 1, 0},
    {"footstate", FOOT_STATE, 0, 0, 0, 1, 0},
    {"forceright", HEADER, CPROC_FORCE_RIGHT, 0, 0, 1, 0},
    {"forceleft", HEADER, CPROC_FORCE_LEFT, 0, 0, 1, 0},
    {"ForcePlate", HEADER, CPROC_GROUND_FORCE, 0, 0, 1, 0},
    {"percentleft", HEADER, CPROC_PERCENT_LEFT, 0, 0, 1, 0},
    {"percentright", HEADER, CPROC_PERCENT_RIGHT, 0, 0, 1, 0},
    {"percentdiff", HEADER, CPROC_PERCENT_DIFF, 0, 0, 1, 0},
    {"CenterOfMassX", HEADER, CPROC_CENTER_OF_MASS, 0, 0, 1, 0},
    {"CenterOfMassY", HEADER, CPROC_CENTER_OF_MASS + 1, 0, 0, 1, 0},
    {"CenterOfMassZ", HEADER, CPROC_CENTER_OF_MASS + 2, 0, 0, 1, 0},

    SEG3("RightFoot", 8, 12),
    SEG("RightFootVelocityZ", 8, 21),
    SEG("RightFootAccelerationZ", 8, 24),
    SEG("RightHeelZ", 8, 31),
    SEG("RightHeelVelocityZ", 8, 34),
    SEG("RightHeelAccelerationZ", 8, 37),
    SEG3("RightToe", 8, 41),
    SEG3("RightToeVelocity", 8, 44),
    SEG("RightToeAccelerationZ", 8, 49),
    SEG3("LeftFoot", 5, 12),
    SEG("LeftFootVelocityZ", 5, 21),
    SEG("LeftFootAccelerationZ", 5, 24),
    SEG("LeftHeelZ", 5, 31),
    SEG("LeftHeelVelocityZ", 5, 34),
    SEG("LeftHeelAccelerationZ", 5, 37),
    SEG3("LeftToe", 5, 41),
    SEG3("LeftToeVelocity", 5, 44),
    SEG("LeftToeAccelerationZ", 5, 49),
    {"FootDX", SEGMENT_DIFF, 8, 5, 12, 1, 0},
    {"FootDY", SEGMENT_DIFF, 8, 5, 13, 1, 0},
    {"StrideLength", HORIZONTAL, 8, 5, 12, 1, 0},
    {"StrideLengthAnkle", HORIZONTAL, 7, 4, 41, 1, 0},
    {"RightCOMSway", HORIZONTAL, 8, 2, 12, 1, 0},
    {"LeftCOMSway", HORIZONTAL, 5, 2, 12, 1, 0},

    SEG3("LeftAnkle", 4, 41),
    SEG3("LeftAnkleVelocity", 4, 44),
    SEG3("RightAnkle", 7, 41),
    SEG3("RightAnkleVelocity", 7, 44),
    SEG3("LeftKnee", 3, 41),
    SEG3("RightKnee", 6, 41),
    SEG3("LeftHip", 3, 29),
    SEG3("RightHip", 6, 29),
    SEG3("LowerTorso", 2, 12),
    SEG3("LowerTorsoVelocity", 2, 19),
    SEG("LowerTorsoAccelerationZ", 2, 24),
    SEG3("Sacrum", 2, 41),

    SEG3("UpperChest", 0, 12),
    SEG("UpperNeckX", 9, 29),
    SEG("UpperNeckY", 9, 30),
    SEG3("HeadNeck", 9, 41),
    SEG3("RightShoulder", 12, 29),
    SEG3("LeftShoulder", 16, 29),
    SEG3("RightElbow", 12, 41),
    SEG3("LeftElbow", 16, 41),
    SEG3("RightWrist", 13, 41),
    SEG3("RightWristVelocity", 13, 44),
    {"RightWristVelocity", MAGNITUDE, 13, 44, 0, 1, 0},
    SEG3("LeftWrist", 17, 41),
    SEG3("LeftWristVelocity", 17, 44),
    {"LeftWristVelocity", MAGNITUDE, 17, 44, 0, 1, 0},
    SEG("RightLowerArmZ", 13, 14),
    SEG("LeftLowerArmZ", 17, 14),

    SEG3("RightHandForce", 14, 25),
    SEG3("RightLowerArmForce", 13, 25),
    SEG3("RightUpperArmForce", 12, 25),
    SEG3("LeftHandForce", 18, 25),
    SEG3("LeftLowerArmForce", 17, 25),
    SEG3("LeftUpperArmForce", 16, 25),
    SEG("LeftHipTorque", 3, 28),
    SEG("RightHipTorque", 6, 28),
    SEG("LeftKneeTorque", 4, 28),
    SEG("RightKneeTorque", 7, 28),
    SEG("LeftAnkleTorque", 5, 28),
    SEG("RightAnkleTorque", 8, 28),

    SEG("UpperChestFlexion", 0, 16),
    SEG("UpperChestAbduction", 0, 17),
    SEG("UpperChestRotation", 0, 18),
    SEG("MidTorsoFlexion", 1, 16),
    SEG("MidTorsoAbduction", 1, 17),
    SEG("MidTorsoRotation", 1, 18),
    SEG("LowerTorsoFlexion", 2, 16),
    SEG("LowerTorsoAbduction", 2, 17),
    SEG("LowerTorsoRotation", 2, 18),
    {"HeadFlexion", HEAD_FLEXION, 0, 0, 0, 1, 0},
    {"HeadFlexionOffset", HEAD_FLEXION, 1, 0, 0, 1, 0},
    {"HeadAbduction", SEGMENT, 10, 17, 0, -1, 0},
    {"LeftUpperLegPosteriorTilt", SEGMENT, 3, 16, 0, -1, 0},
    {"LeftUpperLegLateralTilt", SEGMENT, 3, 17, 0, 1, 0},
    {"LeftUpperLegRotation", SEGMENT, 3, 18, 0, 1, HALF_PI},
    {"RightUpperLegPosteriorTilt", SEGMENT, 6, 16, 0, -1, 0},
    {"RightUpperLegLateralTilt", SEGMENT, 6, 17, 0, -1, 0},
    {"RightUpperLegRotation", SEGMENT, 6, 18, 0, -1, HALF_PI},
    {"LeftLowerLegAnteriorTilt", SEGMENT, 4, 16, 0, 1, 0},
    {"LeftLowerLegLateralTilt", SEGMENT, 4, 17, 0, -1, 0},
    {"LeftLowerLegRotation", SEGMENT, 4, 18, 0, 1, HALF_PI},
    {"RightLowerLegAnteriorTilt", SEGMENT, 7, 16, 0, 1, 0},
    {"RightLowerLegLateralTilt", SEGMENT, 7, 17, 0, 1, 0},
    {"RightLowerLegRotation", SEGMENT, 7, 18, 0, -1, HALF_PI},
    {"lf_rotation", SEGMENT, 5, 18, 0, 1, HALF_PI},
    {"rf_rotation", SEGMENT, 8, 18, 0, -1, HALF_PI},
    {"LeftKneeTorsion", TORSION, 4, 3, 0, 1, 0},
    {"RightKneeTorsion", TORSION, 7, 6, 0, -1, 0},
    {"LeftUpperLegRotationOffset", ROTATION_FROM_FIRST, 3, 4, 0, 1, 0},
    {"LeftLowerLegRotationOffset", ROTATION_FROM_FIRST, 4, 4, 0, 1, 0},
    {"RightUpperLegRotationOffset", ROTATION_FROM_FIRST, 6, 7, 0, -1, 0},
    {"RightLowerLegRotationOffset", ROTATION_FROM_FIRST, 7, 7, 0, -1, 0},
    {"TorsoTilt", TORSO_TILT, 0, 0, 0, 1, 0},
    {"LHumeralFlexion", HUMERAL_FLEXION, 16, 0, 0, 1, 0},
    {"RHumeralFlexion", HUMERAL_FLEXION, 12, 0, 0, 1, 0},
    {"rcc", CLAVICLE, 11, 0, 0, 1, 0},
    {"lcc", CLAVICLE, 15, 0, 0, 1, 0},

    JNT("LeftHipFlexion", 2, 1),
    JNT("LeftHipAbduction", 2, 2),
    JNT("LeftHipRotation", 2, 3),
    JNT("LeftHipFlexionVelocity", 2, 4),
    JNT("LeftHipAngularVelocity", 2, 10),
    JNT("LeftHipAngularAcceleration", 2, 13),
    JNT("RightHipFlexion", 5, 1),
    JNT("RightHipAbduction", 5, 2),
    JNT("RightHipRotation", 5, 3),
    JNT("RightHipFlexionVelocity", 5, 4),
    JNT("RightHipAngularVelocity", 5, 10),
    JNT("RightHipAngularAcceleration", 5, 13),
    JNT("LeftKneeFlexion", 3, 1),
    JNT("LeftKneeRotation", 3, 3),
    JNT("LeftKneeFlexionVelocity", 3, 4),
    JNT("LeftKneeAngularVelocity", 3, 10),
    JNT("LeftKneeAngularAcceleration", 3, 13),
    {"LeftKneeValgus", KNEE_VALGUS, 3, 0, 0, 1, 0},
    JNT("RightKneeFlexion", 6, 1),
    JNT("RightKneeRotation", 6, 3),
    JNT("RightKneeFlexionVelocity", 6, 4),
    JNT("RightKneeAngularVelocity", 6, 10),
    JNT("RightKneeAngularAcceleration", 6, 13),
    {"RightKneeValgus", KNEE_VALGUS, 6, 0, 0, 1, 0},
    JNT("LeftAnkleFlexion", 4, 1),
    JNT("LeftAnkleAbduction", 4, 2),
    JNT("LeftAnkleRotation", 4, 3),
    JNT("LeftAnkleFlexionVelocity", 4, 4),
    JNT("RightAnkleFlexion", 7, 1),
    JNT("RightAnkleAbduction", 7, 2),
    JNT("RightAnkleRotation", 7, 3),
    JNT("RightAnkleFlexionVelocity", 7, 4),
    JNT("RightShoulderHorizontalAbduction", 8, 0),
    JNT("RightShoulderFlexion", 8, 1),
    JNT("RightShoulderAbduction", 8, 2),
    JNT("RightShoulderRotation", 8, 3),
    JNT("LeftShoulderHorizontalAbduction", 11, 0),
    JNT("LeftShoulderFlexion", 11, 1),
    JNT("LeftShoulderAbduction", 11, 2),
    JNT("LeftShoulderRotation", 11, 3),
    JNT("RightElbowFlexion", 9, 1),
    JNT("RightElbowAngularVelocity", 9, 10),
    JNT("LeftElbowFlexion", 12, 1),
    JNT("LeftElbowAngularVelocity", 12, 10),
    JNT("LowUpperSpineFlexion", 14, 1),
    JNT("LowUpperSpineAbduction", 14, 2),
    JNT("LowUpperSpineRotation", 14, 3),

    {"AltLumboPelvicFlexion", ALT_PLAIN, 1, 1, 0, 1, 0},
    {"AltLumboPelvicLateralFlexion", ALT_PLAIN, 1, 2, 0, 1, 0},
    {"AltLumboPelvicRotation", ALT_PLAIN, 1, 3, 0, 1, 0},
    {"AltThoracoLumbarFlexion", ALT_PLAIN, 0, 1, 0, 1, 0},
    {"AltThoracoLumbarLateralFlexion", ALT_PLAIN, 0, 2, 0, 1, 0},
    {"AltThoracoLumbarRotation", ALT_PLAIN, 0, 3, 0, 1, 0},
};

/* Channels computed on demand by the joint-metric routines. */
enum Group { ASMI_RIGHT, ASMI_LEFT, SPINE, CERVICAL, COM_DISPLACEMENT, KNEE_DEVIATION, DYNAMIC_VALGUS, SHOULDER_DEVIATION };

/* The group picks the routine, and the name is passed on so that the routine can choose the
   series. Six Alt names are also in the plain table; they are reached here when findChannel
   declines them. */
static const struct {
    const char* name;
    int group;
} ON_DEMAND[] = {
    {"COMDispBilateralRL", COM_DISPLACEMENT}, {"COMDispBilateralAP", COM_DISPLACEMENT},
    {"COMDispRightTandemRL", COM_DISPLACEMENT}, {"COMDispRightTandemAP", COM_DISPLACEMENT},
    {"COMDispLeftTandemRL", COM_DISPLACEMENT}, {"COMDispLeftTandemAP", COM_DISPLACEMENT},
    {"COMDispRightUnilateralRL", COM_DISPLACEMENT}, {"COMDispRightUnilateralAP", COM_DISPLACEMENT},
    {"COMDispLeftUnilateralRL", COM_DISPLACEMENT}, {"COMDispLeftUnilateralAP", COM_DISPLACEMENT},
    {"COMPctBilateralRLDist", COM_DISPLACEMENT}, {"COMPctBilateralRight", COM_DISPLACEMENT},
    {"COMPctBilateralLeft", COM_DISPLACEMENT},
    {"CervicalFlexionFullBody", CERVICAL}, {"CervicalLatFlexionFullBody", CERVICAL},
    {"CervicalRotationFullBody", CERVICAL},
    {"AltLumboPelvicFlexion", SPINE}, {"AltLumboPelvicLateralFlexion", SPINE}, {"AltLumboPelvicRotation", SPINE},
    {"AltThoracoLumbarFlexion", SPINE}, {"AltThoracoLumbarLateralFlexion", SPINE},
    {"AltThoracoLumbarRotation", SPINE}, {"AltCervicoThoracicFlexion", SPINE},
    {"AltCervicoThoracicLateralFlexion", SPINE}, {"AltCervicoThoracicRotation", SPINE},
    {"AltTrunkLocalFlexion", SPINE}, {"AltTrunkLocalLateralFlexion", SPINE}, {"AltTrunkLocalRotation", SPINE},
    {"AltTrunkGlobalFlexion", SPINE}, {"AltTrunkGlobalLateralFlexion", SPINE}, {"AltTrunkGlobalRotation", SPINE},
    {"RightShoulderAbductionASMI", ASMI_RIGHT}, {"RightShoulderHorizontalAdductionASMI", ASMI_RIGHT},
    {"RightShoulderFlexionASMI", ASMI_RIGHT}, {"RightShoulderRotationASMI", ASMI_RIGHT},
    {"RightTrunkLateralTiltASMI", ASMI_RIGHT}, {"RightTrunkSeparationASMI", ASMI_RIGHT},
    {"LeftShoulderAbductionASMI", ASMI_LEFT}, {"LeftShoulderHorizontalAdductionASMI", ASMI_LEFT},
    {"LeftShoulderFlexionASMI", ASMI_LEFT}, {"LeftShoulderRotationASMI", ASMI_LEFT},
    {"LeftTrunkLateralTiltASMI", ASMI_LEFT}, {"LeftTrunkSeparationASMI", ASMI_LEFT},
    {"RightShoulderCoronalDeviation", SHOULDER_DEVIATION}, {"RightShoulderSagittalDeviation", SHOULDER_DEVIATION},
    {"RightShoulderTransverseDeviation", SHOULDER_DEVIATION}, {"LeftShoulderCoronalDeviation", SHOULDER_DEVIATION},
    {"LeftShoulderSagittalDeviation", SHOULDER_DEVIATION}, {"LeftShoulderTransverseDeviation", SHOULDER_DEVIATION},
    {"RightKneeDev", KNEE_DEVIATION}, {"LeftKneeDev", KNEE_DEVIATION},
    {"RightDynValgusAng", DYNAMIC_VALGUS}, {"LeftDynValgusAng", DYNAMIC_VALGUS},
};

/* Failure is -1 because 0 is a valid group, ASMI_RIGHT. */
static int onDemandGroup(const char* name) {
    for (size_t i = 0; i < sizeof ON_DEMAND / sizeof ON_DEMAND[0]; ++i)
        if (strcmp(ON_DEMAND[i].name, name) == 0) return ON_DEMAND[i].group;
    return -1;
}

/* The returned buffer becomes row 0 of the dataset and is later released with free, so a routine
   added here must return a heap block of at least length doubles that it does not keep. */
static double* computeGroup(int group, int length, int firstFrame, int skipTail, const char* name, cprocActor* actor) {
    switch (group) {
    /* The first argument selects the side, 1 for right and 0 for left; the rest is shared by both. */
    case ASMI_RIGHT: return cprocShoulderASMI(1, length, firstFrame, skipTail, name, actor);
    case ASMI_LEFT: return cprocShoulderASMI(0, length, firstFrame, skipTail, name, actor);
    case SPINE: return cprocSpineAngles(length, firstFrame, skipTail, name, actor);
    case CERVICAL: return cprocCervicalAngles(length, firstFrame, skipTail, name, actor);
    case COM_DISPLACEMENT: return cprocCenterOfMassDisplacement(length, firstFrame, skipTail, name, actor);
    case KNEE_DEVIATION: return cprocKneeDeviation(length, firstFrame, skipTail, name, actor);
    case DYNAMIC_VALGUS: return cprocDynamicValgus(length, firstFrame, skipTail, name, actor);
    /* SHOULDER_DEVIATION has no case of its own and is handled here. A new group without a case
       would therefore also end up in the shoulder routine. */
    default: return cprocShoulderDeviation(length, firstFrame, skipTail, name, actor);
    }
}

/* NULL does not by itself mean an unknown name, since the caller still tries the on-demand table. */
static const Channel* findChannel(const char* name, const cprocActor* actor) {
    for (size_t i = 0; i < sizeof CHANNELS / sizeof CHANNELS[0]; ++i) {
        const Channel* c = &CHANNELS[i];
        if (strcmp(c->name, name) != 0) continue;
        /* From data mode 3 on, these names must be computed. For AltLumboPelvicFlexion, mode 2
           returns the entry for joint 1, slot 1, while mode 3 returns NULL and the caller goes on
           to the spine group. */
        if (c->kind == ALT_PLAIN && actor->dataMode >= 3) return NULL;
        return c;
    }
    return NULL;
}

/* f is the absolute frame and i the position in the window, so f equals firstFrame + i. firstFrame
   is passed as well because ROTATION_FROM_FIRST needs the window's first frame as its reference. */
static double value(const Channel* c, cprocActor* actor, int f, int firstFrame, int i) {
    cprocFrame* frame = &actor->frames[f];
    switch (c->kind) {
    case TIME_ROW: return frame->d[CPROC_TIME];
    case FRAME_NUMBER: return (double)(firstFrame + i + 1);
    /* Needs the support labels, one for each frame, so the actor must have them before this
       channel is requested. */
    case FOOT_STATE: return (double)actor->supportPhase[f];
    case HEADER: return frame->d[c->a];
    /* With sign -1 and offset pi/2, a stored -100 degrees becomes -(-100 + 90) = 10. */
    case SEGMENT: return c->sign * (cprocSegmentBlock(frame, c->a)[c->b] + c->offset);
    case JOINT:
    /* ALT_PLAIN reads exactly like JOINT, since the check on data mode has already been made in
       findChannel. The slot is returned as stored, without the sign. */
    case ALT_PLAIN: return cprocJointBlock(frame, c->a)[c->b];
    case SEGMENT_DIFF: return cprocSegmentBlock(frame, c->a)[c->c] - cprocSegmentBlock(frame, c->b)[c->c];
    /* Leaves out the third component, which is the vertical one, so a height difference does not
       count. Offsets of 0.3 and 0.4 give 0.5. */
    case HORIZONTAL: {
        const double* p = cprocSegmentBlock(frame, c->a) + c->c;
        const double* q = cprocSegmentBlock(frame, c->b) + c->c;
        return sqrt(pow(p[0] - q[0], 2.0) + pow(p[1] - q[1], 2.0));
    }
    case MAGNITUDE: {
        /* Slot b is the first of three consecutive components. The names RightWristVelocity and
           LeftWristVelocity without a suffix get this length, and those ending in X, Y or Z get
           single components. */
        const double* v = cprocSegmentBlock(frame, c->a) + c->b;
        return sqrt(pow(v[0], 2.0) + pow(v[1], 2.0) + pow(v[2], 2.0));
    }
    /* Here a is a flag rather than a segment. With 1, the upper trunk's first angle is subtracted,
       so the head is measured relative to the trunk. */
    case HEAD_FLEXION: {
        const double head = PI - cprocSegmentBlock(frame, cprocHead)[CPROC_SEG_ANGLES];
        return c->a ? head - cprocSegmentBlock(frame, cprocUpperTrunk)[CPROC_SEG_ANGLES] : head;
    }
    case TORSION:
        /* Compares both segments in the same frame, so a turn shared by the two cancels out and
           the twist between them remains. */
        return c->sign * (cprocSegmentBlock(frame, c->a)[CPROC_SEG_ANGLES + 2] -
                          cprocSegmentBlock(frame, c->b)[CPROC_SEG_ANGLES + 2]);
    /* The reference is segment b in the window's first frame, so the same frame can give different
       values in different windows. When a and b are the same segment, as for the lower legs, the
       series starts at 0; the upper legs start at their difference from the lower leg. */
    case ROTATION_FROM_FIRST:
        return c->sign * (cprocSegmentBlock(frame, c->a)[CPROC_SEG_ANGLES + 2] -
                          cprocSegmentBlock(&actor->frames[firstFrame], c->b)[CPROC_SEG_ANGLES + 2]);
    /* The angle between the line from the pelvis to the top of the trunk and the vertical axis.
       Upright gives 0; a line of (0, 0.1, 0.5) gives acos(0.5 / 0.51), about 11 degrees. */
    case TORSO_TILT: {
        const double* top = cprocSegmentBlock(frame, cprocUpperTrunk) + CPROC_SEG_END_A;
        const double* bottom = cprocSegmentBlock(frame, cprocPelvis) + CPROC_SEG_END_B;
        const double D[3] = {top[0] - bottom[0], top[1] - bottom[1], top[2] - bottom[2]};
        return acos(D[2] / sqrt(pow(D[0], 2.0) + pow(D[1], 2.0) + pow(D[2], 2.0)));
    }
    /* The angle comes from the dot product of the trunk's B axis and the arm's C axis, both taken
       as unit vectors. Perpendicular axes give 0, and a product of -0.5 gives 30 degrees. */
    case HUMERAL_FLEXION: {
        const double* B = cprocSegmentBlock(frame, cprocUpperTrunk) + CPROC_SEG_AXIS_B;
        const double* C = cprocSegmentBlock(frame, c->a) + CPROC_SEG_AXIS_C;
        return asin(-(B[0] * C[0] + B[1] * C[1] + B[2] * C[2]));
    }
    case CLAVICLE: {
        /* Uses the vertical component of the C axis, so a level axis gives 0 and a component of
           -0.5 gives 30 degrees. An axis slightly longer than 1 makes asin return NaN, which is
           replaced by 0 so that the series stays numeric. */
        const double r = asin(-cprocSegmentBlock(frame, c->a)[CPROC_SEG_AXIS_C + 2]);
        return isnan(r) ? 0.0 : r;
    }
    case KNEE_VALGUS: {
        const double v = cprocJointBlock(frame, c->a)[CPROC_JOINT_ABDUCTION];
        /* The sign is reversed only when both conditions hold. With the defaults of
           cprocInitActor, mode 3 and kind 1, the stored value is returned as it is. */
        return actor->dataMode == 3 && actor->skeletonKind >= 2 ? -v : v;
    }
    }
    /* Every kind listed above returns inside the switch; this gives a defined result if a kind is
       added without a case. */
    return 0.0;
}

/* The caller owns the result and releases it with cprocFree2D(ds, 2). Frames firstFrame to
   firstFrame + length - skipTail - 1 must exist, as the range is not checked here. */
cprocDataset cprocGetDataset(int length, int firstFrame, int skipTail, const char* name, const char* timeName,
                             cprocActor* actor) {
    cprocDataset ds = cprocAlloc2D(2, length);
    /* Below data mode 3 six of the spine names are stored joint angles; the
     * plain table answers them only then, the spine routine otherwise. */
    const Channel* channel = findChannel(name, actor);
    /* The plain table has priority, and -1 marks that no group is needed. Both lookups have to
       fail before the name is rejected. */
    const int group = channel ? -1 : onDemandGroup(name);
    if (!channel && group < 0) {
        fprintf(stderr, "No dataset found for one of these:%s, %s\n", name, timeName);
        exit(1);
    }
    /* Plain channels and the time base are filled up to n, and the remaining skipTail entries keep
       their zeros. If skipTail reaches length, both stay zero throughout. */
    const int n = length - skipTail;
    if (channel) {
        for (int i = 0; i < n; ++i) ds[0][i] = value(channel, actor, firstFrame + i, firstFrame, i);
    } else {
        /* The routine brings its own buffer, so the zeroed row is released first; otherwise it
           would be lost when the pointer is overwritten. */
        free(ds[0]);
        ds[0] = computeGroup(group, length, firstFrame, skipTail, name, actor);
    }
    const int relative = strcmp(timeName, "relativeTime") == 0, frameId = strcmp(timeName, "frameID") == 0;
    /* Stricter than cprocGetSegmentDataset: an unknown time base ends the process here instead of
       leaving row 1 at zero. */
    if (!relative && !frameId) {
        fprintf(stderr, "No dataset found for one of these:%s, %s\n", name, timeName);
        exit(1);
    }
    /* Frame numbers count from 1, so a window starting at frame 10 begins with 11. Times are
       copied from the frames and do not restart at 0 for the window. */
    for (int i = 0; i < n; ++i)
        ds[1][i] = relative ? actor->frames[firstFrame + i].d[CPROC_TIME] : (double)(firstFrame + i + 1);
    return ds;
}
