/*
 * Turns the choices of the joint box into record slots, names and colours, and reads curves out of
 * a metrics record through those slots. The tables are tied together by position, so an entry
 * moved in one must move in the others. Names and slots come from constant tables, while unit
 * labels and factors live in one shared object that setDistanceUnit changes. extractValues
 * multiplies by the factor current at the call, so curves taken earlier must be extracted again
 * after a change of unit.
 */
#include "chart2/ChartCurveKinds.h"

#include <cmath>
#include <cstdio>

#include "core/misc/log.h"

namespace chart2 {

namespace {

// Indexed by slot, so paired joints appear twice under the same word: slot 2 is the left hip and
// slot 5 the right one. The side is not part of the name; curveName adds it.
const char* const JOINT_NAMES[JOINT_SLOTS] = {"Mid Upper Spine", "Low Mid Spine", "Hip",      "Knee",  "Ankle",
                                              "Hip",             "Knee",          "Ankle",    "Shoulder", "Elbow",
                                              "Wrist",           "Shoulder",      "Elbow",    "Wrist", "Low Upper Spine"};
const char* const BONE_NAMES[SEGMENT_SLOTS] = {"Thorax",   "Lumbar",    "Sacrum",    "Femur",     "Tibia",
                                               "Foot",     "Femur",     "Tibia",     "Foot",      "Cervical",
                                               "Skull",    "Clavicle",  "Upper Arm", "Lower Arm", "Hand",
                                               "Clavicle", "Upper Arm", "Lower Arm", "Hand",      "Pelvis",
                                               "Ankle",    "Pelvis",    "Ankle"};

// Joint box entry -> slot for left / right.
const int JOINT_SLOTS_BY_ENTRY[9][2] = {{0, 0}, {1, 1}, {2, 5}, {3, 6}, {4, 7}, {11, 8}, {12, 9}, {13, 10}, {14, 14}};
// Unpaired bones repeat the same slot in both columns, so the side makes no difference: Skull
// gives 10 either way, while Clavicle gives 15 on the left and 11 on the right.
const int BONE_SLOTS_BY_ENTRY[14][2] = {{0, 0},  {1, 1},   {2, 2},   {3, 6},   {4, 7},   {5, 8},   {9, 9},
                                        {10, 10}, {15, 11}, {16, 12}, {17, 13}, {18, 14}, {21, 19}, {22, 20}};

const char* const DIRECTIONS[4] = {"Flexion", "Abduction", "Rotation", "Total"};
const char* const AXES[4] = {"X", "Y", "Z", "Magnitude"};

struct KindText {
    const char* suffix; // after the joint or bone name and the direction or axis
    int unit;
};
// Indexed by kind. The number is an index into Units::labels and differs from the kind in places:
// velocity is kind 5 but has unit 4.
const KindText KINDS[13] = {{" Angle", 0},        {" Angular Velocity", 1}, {" Angular Accelaration", 2},
                            {" Position", 3},     {" Orientation", 0},      {" Velocity", 4},
                            {" Acceleration", 5}, {" Torque", 6},           {" Force", 7},
                            {"Force Plate Channel", 7}, {"IMU Acceleration", 5}, {"EMG", 10},
                            {"Sync Signal", 11}};

const Color PALETTE[3][4] = {
    {{{1, 1, 1}}, {{0.8f, 0.65f, 0.65f}}, {{0.65f, 0.65f, 0.8f}}, {{0.65f, 0.8f, 0.65f}}},
    {{{1, 0, 0}}, {{1, 0.65f, 0}}, {{0.7f, 0, 0.65f}}, {{0.6f, 0, 1}}},
    {{{0, 0, 0.6f}}, {{0, 0.7f, 0.77f}}, {{0.2f, 0.7f, 0}}, {{0, 0.6f, 0.5f}}},
};

// The two arrays have different keys: labels go by unit index, factors by kind. For a bone
// velocity they are labels[4] and factors[5].
struct Units {
    std::string labels[12] = {"°", "°/s", "°/s²", "m", "m/s", "m/s²", "N⋅m", "N", "", "", "V", ""};
    float factors[13] = {57.29578f, 57.29578f, 57.29578f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};
Units& units() {
    static Units u;
    return u;
}

struct DistanceUnit {
    const char* label;
    float factor;
};
const DistanceUnit DISTANCE_UNITS[6] = {{"m", 1}, {"cm", 100}, {"mm", 1000}, {"in", 39.37f}, {"ft", 3.28f}, {"yd", 1.09f}};

double magnitude(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

} // namespace

const char* jointNameOf(int slot) { return slot >= 0 && slot < JOINT_SLOTS ? JOINT_NAMES[slot] : "unknown"; }
const char* boneNameOf(int slot) { return slot >= 0 && slot < SEGMENT_SLOTS ? BONE_NAMES[slot] : "unknown"; }

// Compares display names, not slots, so a renamed entry in the name tables must be renamed here
// too, or its curves gain a side prefix.
bool isCentralJoint(const std::string& n) {
    for (const char* c : {"Mid Upper Spine", "Low Mid Spine", "Low Upper Spine", "Thorax", "Lumbar", "Sacrum",
                          "Cervical", "Skull"})
        if (n == c) return true;
    return false;
}

const std::vector<std::string>& jointList() {
    static const std::vector<std::string> l = {"Mid Upper Spine", "Low Mid Spine", "Hip",   "Knee",
                                               "Ankle",           "Shoulder",      "Elbow", "Wrist",
                                               "Low Upper Spine"};
    return l;
}

const std::vector<std::string>& boneList() {
    static const std::vector<std::string> l = {"Thorax",   "Lumbar", "Sacrum", "Femur",     "Tibia",
                                               "Foot",     "Cervical", "Skull", "Clavicle", "Upper Arm",
                                               "Lower Arm", "Hand",   "Pelvis", "Ankle"};
    return l;
}

bool usesBoneList(int kind) { return kind >= 3 && kind <= 8; }

// Maps a box entry and a side to a slot. Entry 2 of a joint kind is Hip and gives slot 2 for side
// 0 and 5 for side 1; entry 3 of a bone kind is Femur and gives 3 or 6.
int slotFor(int kind, int entry, int side) {
    const bool bones = usesBoneList(kind);
    const int count = bones ? 14 : 9;
    if (entry < 0 || entry >= count) {
        logWarning("invalid combination of curveType %d, jointIndex %d, and side %d", kind, entry, side);
        return -1;
    }
    const int column = side == 0 ? 0 : 1;
    return bones ? BONE_SLOTS_BY_ENTRY[entry][column] : JOINT_SLOTS_BY_ENTRY[entry][column];
}

// Builds side, joint or bone, direction and suffix in that order. Kind 1, slot 6, side 1 and
// direction 0 give "Right Knee Flexion Angular Velocity" with unit 1. Torque names no axis, since
// its curve has a single value per frame.
bool curveName(int kind, int slot, int side, int direction, std::string& name, int& unit) {
    if (kind < 0 || kind > 12) return false;
    std::string joint;
    std::string n;
    if (kind <= 2) {
        joint = jointNameOf(slot);
        n = joint + " " + (direction >= 0 && direction < 4 ? DIRECTIONS[direction] : "") + KINDS[kind].suffix;
    } else if (kind == 7) {
        joint = boneNameOf(slot);
        n = joint + KINDS[kind].suffix;
    } else if (kind <= 8) {
        joint = boneNameOf(slot);
        n = joint + " " + (direction >= 0 && direction < 4 ? AXES[direction] : "") + KINDS[kind].suffix;
    } else {
        n = KINDS[kind].suffix;
    }
    // For kinds 9 to 12 the joint name is empty and so not central, which is why they get a side
    // as well, as in "Left EMG".
    if (!isCentralJoint(joint)) n = (side == 0 ? "Left " : "Right ") + n;
    name = n;
    unit = KINDS[kind].unit;
    return true;
}

Color paletteColor(int side, int n) {
    const int group = side == 0 ? 1 : side == 1 ? 2 : 0;
    // The double modulo keeps the index in 0..3 for negative n too: 5 gives 1 and -1 gives 3.
    return PALETTE[group][((n % 4) + 4) % 4];
}

const std::string& unitLabel(int unit) {
    static const std::string none;
    return unit >= 0 && unit < 12 ? units().labels[unit] : none;
}

float unitFactor(int kind) { return kind >= 0 && kind < 13 ? units().factors[kind] : 1.0f; }

void setDistanceUnit(int index) {
    const DistanceUnit d = index >= 0 && index < 6 ? DISTANCE_UNITS[index] : DISTANCE_UNITS[0];
    Units& u = units();
    // These are kinds, while the labels below go by unit. With "cm" a velocity is multiplied by
    // factors[5] = 100 and labelled "cm/s". Torque is included because it contains a length; force
    // is not.
    for (int kind : {3, 5, 6, 7}) u.factors[kind] = d.factor;
    const std::string label = d.label;
    u.labels[3] = label;
    u.labels[4] = label + "/s";
    u.labels[5] = label + "/s²";
    u.labels[6] = "N⋅" + label;
}

bool extractValues(const cprocActor& record, int kind, int slot, int boneEnd, int direction,
                   std::vector<float>& values) {
    if (kind < 0 || kind > 8 || direction < 0 || direction > 3) return false;
    const bool joint = kind <= 2;
    if (slot < 0 || slot >= (joint ? JOINT_SLOTS : SEGMENT_SLOTS)) return false;
    const bool usesEnd = kind == 3 || kind == 5 || kind == 6 || kind == 8;
    if (usesEnd && (boneEnd < 0 || boneEnd > 2)) return false;
    // An empty record may have a null frames pointer; it succeeds and gives no values.
    if (record.frameCount < 0 || (record.frameCount > 0 && !record.frames)) return false;
    // Proximal, centre and distal groups of a segment; within each group the
    // position, velocity, acceleration and force.
    static const int END_BASE[3] = {41, 53, 29};
    // Added to the base of the chosen bone end: velocity at the centre starts at 53 + 3 = 56, with
    // y at 57 and z at 58.
    static const int KIND_OFFSET[9] = {0, 0, 0, 0, 0, 3, 6, 0, 9};
    const float factor = unitFactor(kind);
    const float degrees = 57.29578f;
    values.resize(size_t(record.frameCount));
    for (int f = 0; f < record.frameCount; ++f) {
        const double* d = record.frames[f].d;
        double v = 0;
        if (joint) {
            const double* j = d + CPROC_JOINT_BASE + CPROC_JOINT_DOUBLES * slot;
            if (kind == 0) {
                // The total joint angle is stored in the record, whereas totals of the vector
                // kinds are computed as the length of x, y and z.
                v = direction == 3 ? j[CPROC_JOINT_ANGLE] : j[CPROC_JOINT_FLEXION + direction];
            } else {
                const double* xyz = j + (kind == 1 ? CPROC_JOINT_VELOCITY : CPROC_JOINT_ACCELERATION);
                v = direction == 3 ? magnitude(xyz) : xyz[direction];
            }
        } else {
            const double* s = d + CPROC_SEGMENT_BASE + CPROC_SEGMENT_DOUBLES * slot;
            if (kind == 4) {
                const double* a = s + CPROC_SEG_ANGLES;
                // Converted to degrees here because kind 4 has the factor 1; joint angles get the
                // same conversion through unitFactor instead.
                v = (direction == 3 ? magnitude(a) : a[direction]) * degrees;
            } else if (kind == 7) {
                v = s[CPROC_SEG_JOINT_MOMENT];
            } else {
                const double* xyz = s + END_BASE[boneEnd] + KIND_OFFSET[kind];
                v = direction == 3 ? magnitude(xyz) : xyz[direction];
            }
        }
        values[size_t(f)] = float(v) * factor;
    }
    return true;
}

} // namespace chart2
