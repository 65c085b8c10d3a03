/*
 * Renames a skeleton's joints between naming conventions through tables of names. Going out, a
 * scheme number selects one column of SCHEME_ROWS, and the longest prefix that fits a joint name
 * is swapped for that column's name while the rest of the name is carried along. Coming in,
 * renameJointsForExport classifies the joints and builds our names from the canonical word, the
 * side and the old suffix, then names the dofs after their joints. A joint with no fitting entry
 * keeps its name in both directions.
 */
#include "core/bakeskeleton/ExportNaming.h"

#include <cctype>
#include <unordered_map>

#include "core/bakeskeleton/JointNameClassification.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

namespace {

// Our prefix and its name in schemes 0 to 6 (null: the scheme has no row).
struct SchemeRow {
    const char* prefix;
    const char* names[NUM_EXPORT_NAMING_SCHEMES];
};

// Prefixes may contain one another: "LeftHand" also fits "LeftHandThumb1". longestRow picks by
// length, so the order of the rows does not matter.
const SchemeRow SCHEME_ROWS[] = {
    {"Root_", {"Hips_", "Root_", "pelvis_", "HumanoidRoot_", "Hips_", "fSMPLH_Pelvis", "pelvis"}},
    {"Spine", {nullptr, "Chest", nullptr, "vl5", "Chest", "fSMPLH_Spine1", nullptr}},
    {"Spine1", {nullptr, "Chest1", "spine_01", "vl2", "Chest2", nullptr, nullptr}},
    {"Spine2", {nullptr, "Chest2", "spine_02", "vt10", "Chest3", nullptr, "torso"}},
    {"Spine3", {nullptr, "Chest3", "spine_03", nullptr, "Chest4", "fSMPLH_Spine2", nullptr}},
    {"Spine4", {nullptr, "Chest4", nullptr, nullptr, "Chest5", "fSMPLH_Spine3", nullptr}},
    {"Neck", {nullptr, "Neck", "neck_01", "vc7", "Neck", "fSMPLH_Neck", nullptr}},
    {"Head", {nullptr, "Head", "head", "skullbase", "Head", "fSMPLH_Head", "head"}},
    {"LeftShoulder", {nullptr, "LeftCollar", "clavicle_l", "l_sternoclavicular", "LeftCollar", "fSMPLH_L_Collar", "l_clavicle"}},
    {"LeftArm", {nullptr, "LeftShoulder", "upperarm_l", "l_shoulder", "LeftShoulder", "fSMPLH_L_LeftShoulder", "l_uarm"}},
    {"LeftForeArm", {nullptr, "LeftElbow", "lowerarm_l", "l_elbow", "LeftElbow", "fSMPLH_L_Elbow", "l_larm"}},
    {"LeftHand", {nullptr, "LeftWrist", "hand_l", "l_wrist", "LeftWrist", "fSMPLH_L_Wrist", "l_hand"}},
    {"RightShoulder", {nullptr, "RightCollar", "clavicle_r", "r_sternoclavicular", "RightCollar", "fSMPLH_R_Collar", "r_clavicle"}},
    {"RightArm", {nullptr, "RightShoulder", "upperarm_r", "r_shoulder", "RightShoulder", "fSMPLH_R_Shoulder", "r_uarm"}},
    {"RightForeArm", {nullptr, "RightElbow", "lowerarm_r", "r_elbow", "RightElbow", "fSMPLH_R_Elbow", "r_larm"}},
    {"RightHand", {nullptr, "RightWrist", "hand_r", "r_wrist", "RightWrist", "fSMPLH_R_Wrist", "r_hand"}},
    {"LeftUpLeg", {nullptr, "LeftUpLeg", "thigh_l", "l_hip", "LeftHip", "fSMPLH_L_Hip", "l_thigh"}},
    {"LeftLeg", {nullptr, "LeftKnee", "calf_l", "l_knee", "LeftKnee", "fSMPLH_L_Knee", "l_shank"}},
    {"LeftFoot", {nullptr, "LeftFoot", "foot_l", "l_ankle", "LeftAnkle", "fSMPLH_L_Ankle", "l_foot"}},
    {"LeftToeBase", {nullptr, nullptr, "ball_l", "l_metatarsal", "LeftToe", "fSMPLH_L_Foot", "l_toes"}},
    {"RightUpLeg", {nullptr, "RightUpLeg", "thigh_r", "r_hip", "RightHip", "fSMPLH_R_Hip", "r_thigh"}},
    {"RightLeg", {nullptr, "RightKnee", "calf_r", "r_knee", "RightKnee", "fSMPLH_R_Knee", "r_shank"}},
    {"RightFoot", {nullptr, "RightFoot", "foot_r", "r_ankle", "RightAnkle", "fSMPLH_R_Ankle", "r_foot"}},
    {"RightToeBase", {nullptr, nullptr, "ball_r", "r_metatarsal", "RightToe", "fSMPLH_R_Foot", "r_toes"}},
};

const char* const FINGERS[] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};

// The cast to unsigned char is needed because std::tolower is undefined for most negative values,
// which a plain char can hold.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0 && s.size() >= head.size(); }

} // namespace

std::vector<NamingSchemeRow> exportNamingScheme(int scheme) {
    std::vector<NamingSchemeRow> rows;
    // The conversion turns a negative scheme into a very large number, so one comparison rejects
    // both ends of the range and the list comes back empty.
    const unsigned s = static_cast<unsigned>(scheme);
    if (s >= static_cast<unsigned>(NUM_EXPORT_NAMING_SCHEMES)) return rows;
    for (const SchemeRow& r : SCHEME_ROWS)
        if (r.names[s]) rows.emplace_back(r.prefix, r.names[s]);
    // The body model names every finger segment: fSMPLH_ + l/r + finger + segment - 1.
    if (s == 5) {
        // Adds 2 x 5 x 3 = 30 rows, for example "LeftHandThumb1" to "fSMPLH_lthumb0". Their
        // prefixes are longer than "LeftHand" and so win over that row for finger joints.
        for (const char* side : {"Left", "Right"})
            for (const char* finger : FINGERS)
                for (int segment = 1; segment <= 3; ++segment)
                    rows.emplace_back(std::string(side) + "Hand" + finger + std::to_string(segment),
                                      std::string("fSMPLH_") + (side[0] == 'L' ? "l" : "r") + lower(finger) +
                                          std::to_string(segment - 1));
    }
    return rows;
}

const std::vector<std::string>& exportNamingSchemeLabels() {
    // The position in this list is the scheme number, so its order must match the columns of
    // SCHEME_ROWS.
    static const std::vector<std::string> labels = {"MotionBuilder/Maya", "3ds Max", "Unreal", "HAnim Humanoid",
                                                    "XSens", "SMPL", "Theia"};
    return labels;
}

namespace {
// Returns a pointer into rows, valid as long as that vector is unchanged, or null when no prefix
// fits. The strict comparison keeps the first of two equally long prefixes.
const NamingSchemeRow* longestRow(const std::string& name, const std::vector<NamingSchemeRow>& rows) {
    const NamingSchemeRow* best = nullptr;
    for (const NamingSchemeRow& row : rows)
        if (startsWith(name, row.first) && (!best || row.first.size() > best->first.size())) best = &row;
    return best;
}

// The name under a row. A row that matches only one joint's records ("Root_")
// ends its prefix with the separator of the dof suffix; where its replacement
// lacks one ("fSMPLH_Pelvis", "pelvis") the separator stays, or "Root_tx"
// would become "pelvistx" and the writers, which name a joint after its
// records without their suffix, would name the root "pelvistx".
std::string renamedBy(const NamingSchemeRow& row, const std::string& name) {
    // "Spine1" has no trailing underscore, so under "spine_01" the name "Spine1_rx" simply becomes
    // "spine_01_rx". For "Root_" under "pelvis" the underscore is put back, giving "pelvis_tx".
    const bool keepSeparator = !row.first.empty() && row.first.back() == '_' &&
                               (row.second.empty() || row.second.back() != '_');
    return row.second + (keepSeparator ? "_" : "") + name.substr(row.first.size());
}
} // namespace

std::string exportNameOf(const std::string& name, const std::vector<NamingSchemeRow>& rows) {
    const NamingSchemeRow* best = longestRow(name, rows);
    return best ? renamedBy(*best, name) : name;
}

void renameJoint(Skeleton& skeleton, int scheme) {
    const std::vector<NamingSchemeRow> rows = exportNamingScheme(scheme);
    // An out-of-range scheme gives no rows and leaves the skeleton as it is.
    if (rows.empty()) return;
    for (int i = 0; i < skeleton.getNumJoints(); ++i) {
        Joint& joint = *skeleton.getJoint(i);
        const NamingSchemeRow* best = longestRow(joint.name, rows);
        if (!best) continue;
        const std::string renamed = renamedBy(*best, joint.name);
        logNote("joint renamed: %s -> %s", joint.name.c_str(), renamed.c_str());
        joint.setName(renamed);
    }
}

void renameJointsForExport(Skeleton& skeleton) {
    std::vector<std::string> canonical;
    std::vector<int> sides;
    std::string prefix;
    classifySkeletonJoints(skeleton, canonical, sides, prefix);

    // Keys are canonical joint words, values our names without side and suffix.
    std::unordered_map<std::string, std::string> table = {
        {"root", "Root"},     {"spine0", "Spine"},      {"spine1", "Spine1"}, {"spine2", "Spine2"},
        {"spine3", "Spine3"}, {"spine4", "Spine4"},     {"neck", "Neck"},     {"head", "Head"},
        {"clavicle", "Shoulder"}, {"upperarm", "Arm"},  {"forearm", "ForeArm"}, {"hand", "Hand"},
        {"upperleg", "UpLeg"}, {"lowerleg", "Leg"},     {"foot", "Foot"},     {"toebase", "ToeBase"},
    };
    const char* const segmentWords[] = {"_proximal", "_medial", "_distal"};
    for (const char* finger : FINGERS) {
        const std::string word = lower(finger);
        for (int segment = 0; segment < 3; ++segment) {
            const std::string ours = std::string("Hand") + finger + std::to_string(segment + 1);
            // Two spellings of a segment lead to one name: "thumb0" and "thumb_proximal" both give
            // "HandThumb1", as the numbered words count from 0 and our names from 1.
            table[word + std::to_string(segment)] = ours;
            table[word + segmentWords[segment]] = ours;
        }
    }

    // Dofs are matched to joints by name, so this has to come before the loop that renames the
    // joints; afterwards the old dof names could miss them.
    std::vector<int> dofJoint(static_cast<size_t>(skeleton.getNumDofs()));
    for (int d = 0; d < skeleton.getNumDofs(); ++d) dofJoint[static_cast<size_t>(d)] = skeleton.getJointIndex(skeleton.getDofName(d));

    for (int i = 0; i < skeleton.getNumJoints(); ++i) {
        Joint& joint = *skeleton.getJoint(i);
        const std::string base = dofNameToJointName(joint.name);
        // Whatever follows the base name is put back behind the new one; a name with nothing after
        // its base gets an empty suffix.
        const std::string suffix = base.size() < joint.name.size() ? joint.name.substr(base.size()) : std::string();
        // Where the classification has no entry for a joint, its base name is looked up instead.
        const std::string& name = i < static_cast<int>(canonical.size()) ? canonical[static_cast<size_t>(i)] : base;
        auto it = table.find(name);
        if (it == table.end()) {
            logNoteColored(4, "cannot map joint %s (%s) to our naming convention", joint.name.c_str(), name.c_str());
            continue;
        }
        const int side = i < static_cast<int>(sides.size()) ? sides[static_cast<size_t>(i)] : 0;
        // Side -1 is right, 1 is left and other values add no side word: "upperarm" with side 1
        // and suffix "_rx" becomes "LeftArm_rx".
        const std::string renamed = std::string(side == -1 ? "Right" : (side == 1 ? "Left" : "")) + it->second + suffix;
        logNoteColored(2, "mapping joint %s to %s", joint.name.c_str(), renamed.c_str());
        joint.setName(renamed);
    }
    for (int d = 0; d < skeleton.getNumDofs(); ++d) {
        const int j = dofJoint[static_cast<size_t>(d)];
        // A dof takes its joint's full name, suffix included, even when that joint could not be
        // mapped. A dof that matched no joint keeps its own.
        if (j >= 0) skeleton.setDofName(d, skeleton.getJoint(j)->name);
    }
}
