// BVH import: joint records and dofs of a hierarchy, frame conversion, errors,
// and the real CMU file checked against an independent forward kinematics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "core/testutil/LogCapture.h"

namespace {

// Nine channels in all, six on Hips and three on Spine, so a motion line needs nine values to
// count as a pose. Three value lines follow although the header says two frames: one whole, one a
// value short, and one whole but with a token that is no number.
const char* SMALL = "HIERARCHY\n"
                    "ROOT Hips\n{\n  OFFSET 1 2 3\n"
                    "  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"
                    "  JOINT Spine   # comment\n  {\n    OFFSET 0 10 0\n    CHANNELS 3 Zrotation Xrotation Yrotation\n"
                    "    End Site\n    {\n      OFFSET 0 5 0\n    }\n  }\n}\n"
                    "MOTION\nFrames: 2\nFrame Time: .0333333\n"
                    "1 2 3 90 0 0 0 0 180\n"
                    "4 5 6 0 0 0 0 0\n"
                    "7 8 9 0 45 0 x 0 0\n";

// Every call starts with an empty pose list, while the skeleton belongs to the caller, so a test
// can inspect it after a throw or load into it twice. Exceptions pass straight through.
std::vector<std::vector<float>> load(Skeleton& s, const std::string& text, float scale, float* frameTime = nullptr) {
    std::vector<std::vector<float>> poses;
    VellimIStringStream in(text);
    s.loadBVH(in, scale, poses, frameTime);
    return poses;
}

TEST(BVHImport, HierarchyAndFrames) {
    Skeleton s;
    float frameTime = 0;
    const auto poses = load(s, SMALL, 2.0f, &frameTime);
    const char* names[] = {"Hips_tx", "Hips_ty", "Hips_tz", "Hips_rz", "Hips_rx", "Hips_ry",
                           "Spine_rz", "Spine_rx", "Spine_ry", "Spine_EE"};
    // Nine channels give nine records and the end site a tenth. This must be an ASSERT, because
    // the lines below index the joints up to 9.
    ASSERT_EQ(s.getNumJoints(), 10);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(s.joints[j].name, names[j]);
    EXPECT_EQ(s.joints[0].type, 't');
    EXPECT_EQ(s.joints[3].type, 'r');
    EXPECT_EQ(s.joints[3].axis, (Float3{0, 0, 1}));
    // The file's offset 1 2 3 times the scale 2. Only the first record of a joint carries it; the
    // next one has zero, otherwise the offset would add up along the joint's own chain.
    EXPECT_EQ(s.joints[0].offset, (Float3{2, 4, 6}));
    EXPECT_EQ(s.joints[1].offset, (Float3{0, 0, 0}));
    // A child hangs from the last record of its parent, here Hips_ry at index 5, so that it
    // follows all six of the parent's channels.
    EXPECT_EQ(s.joints[6].parent, 5);
    EXPECT_EQ(s.joints[6].offset, (Float3{0, 20, 0}));
    EXPECT_EQ(s.joints[9].parent, 8);
    EXPECT_EQ(s.joints[9].offset, (Float3{0, 10, 0}));
    ASSERT_EQ(s.getNumDofs(), 9);
    // Dof and joint indices agree here only because the single record without a channel, the end
    // site, comes last.
    for (int d = 0; d < 9; ++d) {
        EXPECT_EQ(s.dofs[d].name, names[d]);
        ASSERT_EQ(s.joints[d].influences.size(), 1u);
        EXPECT_EQ(s.joints[d].influences[0].dof, d);
    }
    EXPECT_TRUE(s.joints[9].influences.empty());
    EXPECT_NEAR(frameTime, 0.0333333f, 1e-7f);

    // The 8-value line and the frame-count and frame-time lines are skipped.
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_FLOAT_EQ(poses[0][0], 2.0f);
    EXPECT_FLOAT_EQ(poses[0][2], 6.0f);
    // Rotations go from degrees to radians and ignore the scale: 90 becomes pi/2, while the
    // position 1 before it became 2.
    EXPECT_FLOAT_EQ(poses[0][3], 3.1415927f / 2);
    EXPECT_FLOAT_EQ(poses[0][8], 3.1415927f);
    // Pose 1 is the third value line, since the short one left no gap: its 8 times the scale 2 is
    // 16.
    EXPECT_FLOAT_EQ(poses[1][1], 16.0f);
    EXPECT_FLOAT_EQ(poses[1][4], 45.0f * 3.1415927f / 180.0f);
    EXPECT_GT(poses[1][6], 1e30f); // "x" does not parse
}

TEST(BVHImport, InnerPositionChannelsAreLengths) {
    Skeleton s;
    const std::string text = "ROOT R\n{\n OFFSET 0 0 0\n CHANNELS 3 Zrotation Xrotation Yrotation\n"
                             " JOINT Slide\n {\n  OFFSET 20 0 0\n  CHANNELS 2 Xposition Zrotation\n }\n}\nMOTION\n"
                             "90 0 0 5 90\n";
    const auto poses = load(s, text, 10.0f);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_FLOAT_EQ(poses[0][0], 3.1415927f / 2); // the first values are angles here
    EXPECT_FLOAT_EQ(poses[0][3], 50.0f);          // an inner position is scaled
    EXPECT_FLOAT_EQ(poses[0][4], 3.1415927f / 2);
    // The root's three rotations take records 0 to 2, so the inner joint starts at 3.
    EXPECT_EQ(s.joints[3].name, "Slide_tx");
    EXPECT_EQ(s.joints[3].offset, (Float3{200, 0, 0}));
}

TEST(BVHImport, RulesAndErrors) {
    {
        // A JOINT without CHANNELS repeats the previous channels; "_EE" in a name drops its dofs.
        Skeleton s;
        // Two dofs remain, so only "1 2" has the right length and "1 2 3" is dropped.
        const std::string text = "ROOT A\n{\n CHANNELS 1 Xrotation\n JOINT B\n {\n  OFFSET 0 1 0\n"
                                 "  JOINT C_EE\n  {\n   CHANNELS 1 Yrotation\n  }\n }\n}\nMOTION\n1 2\n1 2 3\n";
        const auto poses = load(s, text, 1.0f);
        ASSERT_EQ(s.getNumJoints(), 3);
        EXPECT_EQ(s.joints[1].name, "B_rx");
        EXPECT_EQ(s.getNumDofs(), 2);
        EXPECT_EQ(poses.size(), 1u);
    }
    {
        Skeleton s;
        try {
            // Channel names are case-sensitive: the lower-case x is enough to be refused, and no
            // dof is left behind.
            load(s, "ROOT A\n{\n CHANNELS 1 xrotation\n}\n", 1.0f);
            FAIL();
        } catch (const VellimException& e) {
            EXPECT_STREQ(e.what(), "loadBVHAddJoints: unknown axis type (xrotation)");
        }
        EXPECT_EQ(s.getNumDofs(), 0);
    }
    {
        Skeleton s;
        load(s, SMALL, 1.0f);
        try {
            // Loading into a skeleton that already holds joints is an error, not a replacement.
            load(s, SMALL, 1.0f);
            FAIL();
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        }
    }
    {
        // An end site outside any joint, and a file without motion.
        Skeleton s;
        load(s, "End Site\n{\n OFFSET 1 2 3\n}\n", 1.0f);
        ASSERT_EQ(s.getNumJoints(), 1);
        EXPECT_EQ(s.joints[0].name, "dummy_EE");
    }
}

// Passing means that each damaged text either loads or throws VellimException; any other exception
// type would fail the test. What was loaded is not looked at.
TEST(BVHImport, DamagedInputIsHandledCleanly) {
    LogCapture quiet;
    const std::string text = SMALL;
    // The fixed seed makes the damage the same on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (size_t cut = 0; cut < text.size(); cut += 3) {
        Skeleton s;
        try {
            load(s, text.substr(0, cut), 1.0f);
        } catch (const VellimException&) {
        }
    }
    for (int k = 0; k < 200; ++k) {
        std::string t = text;
        for (int b = 0; b < 4; ++b) t[rng() % t.size()] = static_cast<char>(rng() % 256);
        Skeleton s;
        try {
            load(s, t, 1.0f);
        } catch (const VellimException&) {
        }
    }
}

// ORVANTI_EXTERNAL_DIR overrides the folder beside the checkout (for checkouts elsewhere).
std::string cmuPath() {
    const char* dir = std::getenv("ORVANTI_EXTERNAL_DIR");
    return std::string(dir ? dir : ORVANTI_EXTERNAL_DATA) + "/bvh/cmu_01_01.bvh";
}

TEST(BVHImport, CmuFileAgainstIndependentForwardKinematics) {
    ORVANTI_REQUIRE_EXTERNAL(cmuPath());
    Skeleton s;
    std::vector<std::vector<float>> poses;
    float frameTime = 0;
    s.loadBVHFile(cmuPath(), 1.0f, poses, &frameTime);
    EXPECT_EQ(poses.size(), 2752u);
    EXPECT_NEAR(frameTime, 1.0f / 120.0f, 1e-6f);
    EXPECT_EQ(s.getNumDofs(), 96);
    std::vector<std::string> bvhJoints;
    for (const Joint& j : s.joints) {
        if (j.name.find("_EE") != std::string::npos) continue;
        // Cuts the three-character channel suffix, such as "_tx". Comparing with the last name
        // alone is enough because the records of one joint are adjacent.
        const std::string base = j.name.substr(0, j.name.size() - 3);
        if (bvhJoints.empty() || bvhJoints.back() != base) bvhJoints.push_back(base);
    }
    EXPECT_EQ(bvhJoints.size(), 31u);

    if (access("/usr/bin/python3", X_OK) != 0 || std::system("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy not available";
    // Includes both ends: 2751 is the last index of the 2752 poses.
    const int frames[] = {0, 1, 700, 1500, 2751};
    // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
    char out[] = "/tmp/bvhfkXXXXXX";
    const int fd = mkstemp(out);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/bvh_fk.py " + cmuPath() + " " + out;
    for (int f : frames) cmd += " " + std::to_string(f);
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    // The position of a BVH joint is that of its last record.
    std::map<std::string, int> lastRecord;
    // Later records overwrite earlier ones, which leaves the highest index for each name.
    for (int j = 0; j < s.getNumJoints(); ++j) {
        const std::string& n = s.joints[j].name;
        if (n.find("_EE") == std::string::npos) lastRecord[n.substr(0, n.size() - 3)] = j;
    }
    std::ifstream in(out);
    int frame, checked = 0;
    std::string name;
    double x, y, z;
    std::map<int, SkeletonState> states;
    double worst = 0;
    while (in >> frame >> name >> x >> y >> z) {
        // The state is built once per frame and reused for the other joints of that frame.
        if (!states.count(frame)) states.emplace(frame, SkeletonState(&s, poses[static_cast<size_t>(frame)]));
        const SkeletonState& st = states.at(frame);
        ASSERT_TRUE(st.isValid());
        // Has to come before the lookup below: operator[] would insert an unknown name with index
        // 0 and silently compare against the first record.
        ASSERT_EQ(lastRecord.count(name), 1u) << name;
        const Float3& p = st.jointPositions().jointPositions[static_cast<size_t>(lastRecord[name])];
        worst = std::max({worst, std::fabs(p[0] - x), std::fabs(p[1] - y), std::fabs(p[2] - z)});
        ++checked;
    }
    unlink(out);
    // 31 joints in 5 frames make 155 rows. Without this count, an empty output would leave the
    // largest difference at 0 and pass.
    EXPECT_EQ(checked, 31 * 5);
    RecordProperty("largestDifference", std::to_string(worst));
    EXPECT_LT(worst, 0.01) << "largest difference " << worst;
}

} // namespace
