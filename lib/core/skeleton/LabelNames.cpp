/*
 * Maps between numeric label identifiers and their names through one table with fixed blocks and
 * gaps. The table is built on first use and shared by both directions: a name is read by index, an
 * identifier is found by linear search. Joint names rarely equal a table entry exactly, so a
 * looser lookup retries with parts of the ending removed. Slots in the gaps hold empty text, which
 * the searches must never match.
 */
#include "core/skeleton/LabelNames.h"

#include <array>
#include <cstring>

namespace {

// The last block starts at 700 and has 20 names, so 719 is the highest slot used.
constexpr unsigned TABLE_SIZE = 720;
// The search covers everything up to the guitar block at 600 to 619. The violin names from 700 on
// can be read by identifier but are not found by name.
constexpr unsigned SEARCHED_LABELS = 631;

// In this and the following lists the position is part of the identifier, so inserting or
// reordering entries renumbers those after them.
const char* const SEGMENTATION[] = {"Foreground Mask", "Right Arm", "Right Hand", "Left Arm", "Left Hand", "Right Leg",
                                    "Right Foot",      "Left Leg",  "Left Foot",  "Torso",    "XXHead",    "Face"};

// Entries with a trailing underscore are stems for joint names: "RightArm_rx" without its last two
// characters is "RightArm_", at 100 + 1 = 101. Entries without one match as they stand or with two
// extra characters.
const char* const BODY_KEYPOINTS[] = {
    "NeckBase_",      "RightArm_",      "RightForeArm_",  "RightHand_",     "LeftArm_",       "LeftForeArm_",
    "LeftHand_",      "RightUpLeg_",    "RightLeg_",      "RightFoot_",     "LeftUpLeg_",     "LeftLeg_",
    "LeftFoot_",      "Nose",           "LeftEye",        "RightEye",       "LeftEar",        "RightEar",
    "RightThumbBase", "RightPinkyBase", "LeftThumbBase",  "LeftPinkyBase",  "RightToeBase_",  "LeftToeBase_",
    "XXSpine1",       "XXSpine2",       "XXSpine3",       "XXSpine4",       "XXSpine5"};

const char* const DEPTH_KEYPOINTS[] = {
    "NeckBaseDepth_",      "RightArmDepth_",      "RightForeArmDepth_",  "RightHandDepth_",   "LeftArmDepth_",
    "LeftForeArmDepth_",   "LeftHandDepth_",      "RightUpLegDepth_",    "RightLegDepth_",    "RightFootDepth_",
    "LeftUpLegDepth_",     "LeftLegDepth_",       "LeftFootDepth_",      "NoseDepth",         "LeftEyeDepth",
    "RightEyeDepth",       "LeftEarDepth",        "RightEarDepth",       "RightThumbBaseDepth", "RightPinkyBaseDepth",
    "LeftThumbBaseDepth",  "LeftPinkyBaseDepth",  "RightToeBaseDepth",   "LeftToeBaseDepth",  "XXSpine1Depth",
    "XXSpine2Depth",       "XXSpine3Depth",       "XXSpine4Depth",       "XXSpine5Depth"};

const char* const FACE_SHAPES[] = {
    "EyeBlinkLeft",      "EyeLookDownLeft",    "EyeLookInLeft",     "EyeLookOutLeft",     "EyeLookUpLeft",
    "EyeSquintLeft",     "EyeWideLeft",        "EyeBlinkRight",     "EyeDownRight",       "EyeLookInRight",
    "EyeLookOutRight",   "EyeLookUpRight",     "EyeSquintRight",    "EyeWideRight",       "JawForward",
    "JawLeft",           "JawRight",           "JawOpen",           "MouthClose",         "MouthFunnel",
    "MouthPucker",       "MouthRight",         "MouthLeft",         "MouthSmileLeft",     "MouthSmileRight",
    "MouthFrownRight",   "MouthFrownLeft",     "MouthDimpleLeft",   "MouthDimpleRight",   "MouthStretchLeft",
    "MouthStretchRight", "MouthRollLower",     "MouthRollUpper",    "MouthShrugLower",    "MouthShrugUpper",
    "MouthPressLeft",    "MouthPressRight",    "MouthLowerDownLeft", "MouthLowerDownRight", "MouthUpperUpLeft",
    "MouthUpperUpRight", "BrowDownLeft",       "BrowDownRight",     "BrowInnerUp",        "BrowOuterUpLeft",
    "BrowOuterUpRight",  "CheekPuff",          "CheekSquintLeft",   "CheekSquintRight",   "NoseSneerLeft",
    "NoseSneerRight",    "TongueOut"};

const char* const DETECTIONS[] = {"YOLO_Person", "YOLO_Face", "YOLO_Dog"};

// Right-hand keypoints without the leading "Right".
const char* const HAND_KEYPOINTS[] = {"HandThumbEE",  "HandThumb3",  "HandThumb2",  "HandThumb1",  "HandIndexEE",
                                      "HandIndex3",   "HandIndex2",  "HandIndex1",  "HandMiddleEE", "HandMiddle3",
                                      "HandMiddle2",  "HandMiddle1", "HandRingEE",  "HandRing3",   "HandRing2",
                                      "HandRing1",    "HandPinkyEE", "HandPinky3",  "HandPinky2",  "HandPinky1",
                                      "HandBase"};

// Instrument keypoints without the leading instrument name.
const char* const INSTRUMENT_KEYPOINTS[] = {
    "BodyNeckLeftIntersect", "BodyNeckRightIntersect", "Bottom",          "LowerLeft",        "LowerRight",
    "NeckLowerLeft",         "NeckLowerRight",         "NutLowerLeft",    "NutLowerRight",    "TailLeft",
    "TailMiddle",            "TailRight",              "TuningPostLowerLeft", "TuningPegUpperLeft", "TuningPegLowerLeft",
    "TuningPostUpperLeg",    "UpperLeft",              "UpperRight",      "WaistLeft",        "WaistRight"};

// Writes names[i] to slot first + i without a bounds check, so a block must end before the next
// begins. With first 540 and prefix "Left", entry 3 of the hand list becomes slot 543,
// "LeftHandThumb1".
template <size_t N>
void put(std::array<std::string, TABLE_SIZE>& t, unsigned first, const char* const (&names)[N], const char* prefix = "") {
    for (size_t i = 0; i < N; ++i) t[first + i] = std::string(prefix) + names[i];
}

const std::array<std::string, TABLE_SIZE>& table() {
    // A function-local static is initialised once, even when several threads make the first call,
    // and the returned reference stays valid until the program ends.
    static const std::array<std::string, TABLE_SIZE> t = [] {
        std::array<std::string, TABLE_SIZE> r;
        put(r, 0, SEGMENTATION);
        put(r, 100, BODY_KEYPOINTS);
        // Fills 150 to 158 with "Skeleton1" to "Skeleton9".
        for (unsigned i = 0; i < 9; ++i) r[150 + i] = "Skeleton" + std::to_string(i + 1);
        put(r, 200, DEPTH_KEYPOINTS);
        put(r, 300, FACE_SHAPES);
        put(r, 400, DETECTIONS);
        put(r, 500, HAND_KEYPOINTS, "Right");
        put(r, 540, HAND_KEYPOINTS, "Left");
        put(r, 600, INSTRUMENT_KEYPOINTS, "Guitar");
        put(r, 700, INSTRUMENT_KEYPOINTS, "Violin");
        return r;
    }();
    return t;
}

// These counts guard the numbering: a missing comma would silently join two adjacent string
// literals and shift every later name by one.
static_assert(sizeof(BODY_KEYPOINTS) / sizeof(BODY_KEYPOINTS[0]) == 29, "body keypoints");
static_assert(sizeof(DEPTH_KEYPOINTS) / sizeof(DEPTH_KEYPOINTS[0]) == 29, "depth keypoints");
static_assert(sizeof(FACE_SHAPES) / sizeof(FACE_SHAPES[0]) == 52, "face shapes");
static_assert(sizeof(HAND_KEYPOINTS) / sizeof(HAND_KEYPOINTS[0]) == 21, "hand keypoints");
static_assert(sizeof(INSTRUMENT_KEYPOINTS) / sizeof(INSTRUMENT_KEYPOINTS[0]) == 20, "instrument keypoints");

} // namespace

std::string labelName(unsigned identifier) {
    // A negative label converted to unsigned becomes a huge number and so also gives the empty
    // text.
    if (identifier >= TABLE_SIZE) return std::string();
    return table()[identifier];
}

int16_t labelIndex(const std::string& name) {
    // The unnamed identifiers hold the empty text; no name can select them.
    if (name.empty()) return -1;
    const auto& t = table();
    // The scan goes upwards, so the lowest identifier would win if a name occurred twice.
    for (unsigned i = 0; i < SEARCHED_LABELS; ++i)
        if (t[i] == name) return static_cast<int16_t>(i);
    return -1;
}

// Tries the exact name, then the name without its last two characters, then the "Scale" form, and
// returns the first hit or -1. The exact match comes first so that a full table name is never
// shortened.
int16_t jointLabelCode(const std::string& name) {
    int16_t code = labelIndex(name);
    if (code >= 0) return code;
    // At least three characters are needed so that something remains after the cut.
    if (name.size() >= 3) {
        code = labelIndex(name.substr(0, name.size() - 2));
        if (code >= 0) return code;
    }
    // "RightArmScale" fails both earlier attempts, then becomes "RightArm" plus "_" and finds 101,
    // the label its rotation joints have.
    if (name.size() >= 6 && name.compare(name.size() - 5, 5, "Scale") == 0)
        return labelIndex(name.substr(0, name.size() - 5) + "_");
    return -1;
}
