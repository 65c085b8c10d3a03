#pragma once
// The joint-centre and landmark markers a rescale from a file reads, with the
// joints they sit on, as the rescale tests of the fit and of the panel write
// them into their files. Paired landmarks (medial and lateral) share a code of
// opposite signs, the medial one positive, and stand for the point between them.

namespace rescaletest {

struct Landmark {
    const char* name;
    const char* joint;
    int pair;
};

inline constexpr Landmark kLandmarks[16] = {
    {"JC.L.Shoulder", "LeftArm_ry", 0},  {"JC.L.Elbow", "LeftForeArm_rz", 0},  {"JC.L.Wrist", "LeftHand_ry", 0},
    {"JC_L.Hip", "LeftUpLeg_ry", 0},     {"L.Knee.Medial", "LeftLeg_rz", 1},   {"L.Knee.Lateral", "LeftLeg_rz", -1},
    {"L.Ankle.Medial", "LeftFoot_rz", 2}, {"L.Ankle.Lateral", "LeftFoot_rz", -2}, {"JC.R.Shoulder", "RightArm_ry", 0},
    {"JC.R.Elbow", "RightForeArm_rz", 0}, {"JC.R.Wrist", "RightHand_ry", 0},   {"JC_R.Hip", "RightUpLeg_ry", 0},
    {"R.Knee.Medial", "RightLeg_rz", 3},  {"R.Knee.Lateral", "RightLeg_rz", -3}, {"R.Ankle.Medial", "RightFoot_rz", 4},
    {"R.Ankle.Lateral", "RightFoot_rz", -4},
};

} // namespace rescaletest
