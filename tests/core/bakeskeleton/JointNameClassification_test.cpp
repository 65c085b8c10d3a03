// Joint-name classification and its finger stage.
#include <gtest/gtest.h>

#include <random>

#include "core/bakeskeleton/BakeTestUtil.h"
#include "core/bakeskeleton/JointNameClassification.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/CmuShapedTake.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "testpaths.h"

#include <map>
#include <unistd.h>

using baketest::LogCapture;

namespace {

// The outputs of one classification call. names and sides run parallel to the input list, with
// side 1 for left, -1 for right and 0 for the centre.
struct Classified {
    std::vector<std::string> names;
    std::vector<int> sides;
    std::string prefix;
};

// The prefix handed over is a fresh empty string, which the call requires: a non-empty one fails a
// check, as a test below shows. Leaving groups out passes an empty list, so such cases run without
// any grouping of records into joints.
Classified classify(const std::vector<std::string>& names, const std::vector<int>& parents,
                    const std::vector<int>& groups = {}) {
    Classified c;
    classifyJointNames(names, c.names, c.sides, c.prefix, parents, groups);
    return c;
}

// Every joint its own group.
std::vector<int> ownGroups(size_t n) {
    std::vector<int> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = static_cast<int>(i);
    return g;
}

} // namespace

// Runs a full humanoid twice, first as plain name lists and then as skeleton joints, and expects
// the same classes from both ways in.
TEST(JointNameClassification, RiggedHumanoidWithPrefix) {
    const std::vector<std::string> names = {
        "rig:Hips",          "rig:Spine",          "rig:Spine1",         "rig:Neck",          "rig:Head",
        "rig:LeftShoulder",  "rig:LeftArm",        "rig:LeftForeArm",    "rig:LeftHand",      "rig:LeftHandIndex1",
        "rig:LeftHandIndex2", "rig:LeftHandIndex3", "rig:RightShoulder",  "rig:RightArm",      "rig:RightForeArm",
        "rig:RightHand",     "rig:LeftUpLeg",      "rig:LeftLeg",        "rig:LeftFoot",      "rig:LeftToeBase",
        "rig:RightUpLeg",    "rig:RightLeg",       "rig:RightFoot",      "rig:RightToeBase"};
    // Entries are indices into names. Both shoulders (5 and 12) hang on index 2 and both upper
    // legs (16 and 20) on index 0, which is why the notes checked below name rig:Spine1 as the
    // arms' split and rig:Hips as the legs'.
    const std::vector<int> parents = {-1, 0, 1, 2, 3, 2, 5, 6, 7, 8, 9, 10, 2, 12, 13, 14, 0, 16, 17, 18, 0, 20, 21, 22};
    // Torso numbers count along the chain from one, so Spine becomes spine1 and Spine1 becomes
    // spine2. LeftShoulder turns into the clavicle because LeftArm below it takes the upper arm.
    const std::vector<std::string> expected = {
        "hips",     "spine1",   "spine2",   "neck1",          "head",         "clavicle",     "upperarm", "forearm",
        "hand",     "index_proximal", "index_medial", "index_distal", "clavicle", "upperarm", "forearm", "hand",
        "upperleg", "lowerleg", "foot",     "toebase",        "upperleg",     "lowerleg",     "foot",     "toebase"};
    const std::vector<int> sides = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1};

    // Has to exist before the call, since the split notes are logged during classification.
    LogCapture log;
    const Classified c = classify(names, parents, ownGroups(names.size()));
    EXPECT_EQ(c.names, expected);
    EXPECT_EQ(c.sides, sides);
    EXPECT_EQ(c.prefix, "rig:");
    EXPECT_TRUE(log.has(LOG_NOTE, "Retargeting: armsSplit rig:Spine1"));
    EXPECT_TRUE(log.has(LOG_NOTE, "Retargeting: legsSplit rig:Hips"));
    EXPECT_EQ(names[0], "rig:Hips");

    // The same through a skeleton's joint records, with dof endings.
    Skeleton s;
    // Joints are added in list order so that the indices in parents stay valid for the skeleton. A
    // parent stands before its children in that list.
    for (size_t i = 0; i < names.size(); ++i) {
        Joint j;
        // Gives names such as "rig:Hips_rx". The expected classes are unchanged, so the dof ending
        // must be gone before the words are matched.
        j.setName(names[i] + "_rx");
        j.parent = parents[i];
        j.type = 'r';
        j.offset = {0, 10, 0};
        s.addJoint(j);
    }
    s.finalize();
    Classified viaSkeleton;
    classifySkeletonJoints(s, viaSkeleton.names, viaSkeleton.sides, viaSkeleton.prefix);
    EXPECT_EQ(viaSkeleton.names, expected);
    EXPECT_EQ(viaSkeleton.sides, sides);
}

// Small name lists, with one naming rule or edge case to a row.
TEST(JointNameClassification, Cases) {
    // An empty groups list means no group information. A null note means that the log is not
    // checked for that row, not that it must be empty.
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::vector<int> parents;
        std::vector<int> groups;
        std::vector<std::string> outNames;
        std::vector<int> sides;
        std::string prefix;
        const char* note;
    };
    // Several rows work as pairs. Hips and Hand_L_dyn share their first letter, so "h" is cut as
    // the prefix and "and" remains, while Pelvis in place of Hips shares nothing and leaves
    // "hand". A leading l in lshin counts as a side when rshin exists too; alone, the name stays
    // lshin with side 0. LeftShoulder is a clavicle when an upper arm follows it and the upper arm
    // itself when none does. With groups {0, 1, 1} both spine records get the one number, spine1.
    const Case cases[] = {
        {"single root", {"Root"}, {-1}, {}, {"hips"}, {0}, "", nullptr},
        {"common suffix", {"a_jnt", "b_jnt", "c_jnt"}, {-1, 0, 1}, {}, {"hips", "b", "c"}, {0, 0, 0}, "", "removing suffix _jnt"},
        {"dyn side ending", {"Pelvis", "Hand_L_dyn"}, {-1, 0}, {}, {"hips", "hand"}, {0, 1}, "", nullptr},
        {"right ending", {"Hips", "Arm_R"}, {-1, 0}, {}, {"hips", "arm"}, {0, -1}, "", nullptr},
        {"shared first letter", {"Hips", "Hand_L_dyn"}, {-1, 0}, {}, {"hips", "and"}, {0, 1}, "h", nullptr},
        {"mirrored pair", {"Hips", "lshin", "rshin"}, {-1, 0, 0}, {}, {"hips", "lowerleg", "lowerleg"}, {0, 1, -1}, "", nullptr},
        {"no partner", {"Hips", "lshin"}, {-1, 0}, {}, {"hips", "lshin"}, {0, 0}, "", nullptr},
        {"leading l", {"Pelvis", "lowerleg"}, {-1, 0}, {}, {"hips", "lowerleg"}, {0, 1}, "", nullptr},
        {"hip without side", {"Pelvis", "Spine", "Hip"}, {-1, 0, 0}, {0, 1, 2}, {"hips", "spine1", "root"}, {0, 0, 0}, "", nullptr},
        {"one complex joint, one number", {"Hips", "Spine", "Spine_rx"}, {-1, 0, 1}, {0, 1, 1}, {"hips", "spine1", "spine1"},
         {0, 0, 0}, "", nullptr},
        {"first spine group 0", {"Hips", "Spine"}, {-1, 0}, {0, 0}, {"hips", "spine"}, {0, 0}, "", nullptr},
        {"end site", {"Root", "LeftFoot", "LeftFoot_End"}, {-1, 0, 1}, {}, {"hips", "foot", ""}, {0, 1, 1}, "", nullptr},
        {"shoulder beside clavicle", {"Hips", "LeftClavicle", "LeftShoulder", "LeftElbow"}, {-1, 0, 1, 2}, {},
         {"hips", "clavicle", "upperarm", "forearm"}, {0, 1, 1, 1}, "", nullptr},
        {"shoulder without upper arm", {"Hips", "LeftShoulder", "LeftHand"}, {-1, 0, 1}, {},
         {"hips", "upperarm", "hand"}, {0, 1, 1}, "", nullptr},
        {"shoulder above an upper arm", {"Hips", "LeftShoulder", "LeftUpperArm"}, {-1, 0, 1}, {},
         {"hips", "clavicle", "upperarm"}, {0, 1, 1}, "", nullptr},
        {"legs and a pelvis below the spine", {"Root", "Spine", "Pelvis", "LThigh", "RThigh", "LUpperArm", "RUpperArm"},
         {-1, 0, 0, 2, 2, 1, 1}, {0, 1, 2, 3, 4, 5, 6},
         {"hips", "spine1", "pelvis", "upperleg", "upperleg", "upperarm", "upperarm"}, {0, 0, 0, 1, -1, 1, -1}, "", nullptr},
        {"biped rig", {"Bip01", "Bip01 Pelvis", "Bip01 Spine", "Bip01 L Thigh", "Bip01 R Thigh"}, {-1, 0, 1, 1, 1},
         {0, 1, 2, 3, 4}, {"hips", "pelvis", "spine1", "upperleg", "upperleg"}, {0, 0, 0, 1, -1}, "bip01", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture for each row, so that a note logged by an earlier row cannot satisfy this
        // one.
        LogCapture log;
        const Classified r = classify(c.names, c.parents, c.groups);
        EXPECT_EQ(r.names, c.outNames);
        EXPECT_EQ(r.sides, c.sides);
        EXPECT_EQ(r.prefix, c.prefix);
        if (c.note) {
            EXPECT_TRUE(log.has(LOG_NOTE, c.note));
        }
    }
}

// A right hand under a left arm: the hand ends with side 1, not the -1 its own name asks for. Its
// class is still read from its name.
TEST(JointNameClassification, SideConflictsTakeTheParentsSide) {
    LogCapture log;
    const Classified r = classify({"Hips", "LeftArm", "RightHand"}, {-1, 0, 1});
    EXPECT_EQ(r.names, (std::vector<std::string>{"hips", "arm", "hand"}));
    EXPECT_EQ(r.sides, (std::vector<int>{0, 1, 1}));
    const std::vector<std::string> warnings = log.at(LOG_WARNING);
    // Stops the test when the count is wrong, because the next line reads element 0. It also shows
    // that the conflict is reported once.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Retargeting: messed up sides for LeftArm (left) -> RightHand (right). using parent's side.");
}

// Covers the two early ways out of the classification and what they leave in the caller's output
// arguments.
TEST(JointNameClassification, EmptyListsAndThePrefixCheck) {
    Classified c;
    c.prefix = "kept";
    // With no names the call returns without reaching the prefix check, so a prefix that is
    // already set neither throws nor changes.
    classifyJointNames({}, c.names, c.sides, c.prefix, {}, {});
    EXPECT_TRUE(c.names.empty());
    EXPECT_TRUE(c.sides.empty());
    EXPECT_EQ(c.prefix, "kept");

    Classified d;
    d.prefix = "x";
    try {
        // Two names are enough to reach the check that prefix is empty on entry, and "x" breaks
        // it.
        classifyJointNames({"A", "B"}, d.names, d.sides, d.prefix, {-1, 0}, {});
        // Reached only when nothing was thrown. It records a failure without throwing, so the
        // handler below is not involved.
        ADD_FAILURE() << "no check failure";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        EXPECT_NE(std::string(e.what()).find("prefix.empty()"), std::string::npos);
    }
    // The check comes after the outputs have been started: the names are already in lower case,
    // and the sides hold -10, the mark for undecided. A caller that catches the exception must not
    // use them as results.
    EXPECT_EQ(d.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.sides, (std::vector<int>{-10, -10}));
}

// Random bytes as names, with broken parent and group lists: no crash, one
// output per name, every side decided.
TEST(JointNameClassification, RandomNamesAreHandledSafely) {
    // A fixed seed makes mt19937 give the same sequence in every run, so a failing round can be
    // repeated.
    std::mt19937 rng(9204);
    // Built from side letters, separators, endings and finger and limb words, so that random picks
    // often come close to real joint names instead of being rejected at once.
    const char alphabet[] = "lLrR_-. .:endleftrightthumbindex0123456789fingbip01handarmshoulderspine";
    for (int round = 0; round < 300; ++round) {
        const size_t n = 1 + rng() % 12;
        std::vector<std::string> names(n);
        // The lengths run from 0 to n + 1, so either list may be empty, too short or one entry
        // longer than names.
        std::vector<int> parents(rng() % (n + 2)), groups(rng() % (n + 2));
        for (std::string& s : names) {
            const size_t len = rng() % 14;
            // About one character in five is an arbitrary byte, which may be zero or, where char
            // is signed, negative. The others come from the alphabet, where the - 1 leaves out the
            // string's terminator. Names may be empty.
            for (size_t k = 0; k < len; ++k) s += (rng() % 5 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        // The range is -2 to n + 1. With n = 3 that gives -2 to 4 where only 0 to 2 are real
        // joints, and a joint may also be its own parent or part of a cycle.
        for (int& p : parents) p = static_cast<int>(rng() % (n + 4)) - 2;
        // The range is -1 to n, so groups can be negative, repeated or out of order.
        for (int& g : groups) g = static_cast<int>(rng() % (n + 2)) - 1;
        const Classified r = classify(names, parents, groups);
        ASSERT_EQ(r.names.size(), n);
        ASSERT_EQ(r.sides.size(), n);
        // The undecided mark -10 must not survive a call that completes.
        for (int side : r.sides) EXPECT_TRUE(side == -1 || side == 0 || side == 1) << side;
    }
}

// Tests the finger stage alone, on names that are already in lower case and free of side words.
TEST(FingerClassification, Cases) {
    // One side serves for all names of a row. A name that comes back unchanged in expected was not
    // taken as a finger segment.
    struct Case {
        const char* label;
        std::vector<std::string> names;
        int side;
        std::vector<std::string> expected;
    };
    // How digits map to segments depends on how many there are. Three index joints numbered 1 to 3
    // become proximal, medial and distal, and a fourth keeps its name. Four thumb joints, or four
    // right pinky joints numbered 0 to 3, start one segment lower, at the metacarpal. On side 0
    // that shift does not happen: index0 to index3 become proximal, medial, distal and segment3.
    const Case cases[] = {
        {"digits from one", {"handindex1", "handindex2", "handindex3", "handindex4"}, 1,
         {"index_proximal", "index_medial", "index_distal", "handindex4"}},
        {"four thumb segments", {"handthumb1", "handthumb2", "handthumb3", "handthumb4"}, 1,
         {"thumb_metacarpal", "thumb_proximal", "thumb_medial", "thumb_distal"}},
        {"centre side never lowered", {"index1", "index2", "index3", "index0"}, 0,
         {"index_medial", "index_distal", "index_segment3", "index_proximal"}},
        {"four right segments lowered", {"pinky0", "pinky1", "pinky2", "pinky3"}, -1,
         {"pinky_metacarpal", "pinky_proximal", "pinky_medial", "pinky_distal"}},
        {"own word middle", {"handmiddle1", "handmiddle2", "handmiddle3"}, 1,
         {"middle_proximal", "middle_medial", "middle_distal"}},
        {"numbered fingers", {"finger0", "finger01", "finger02", "finger1", "finger12", "finger11"}, 1,
         {"thumb_proximal", "thumb_medial", "thumb_distal", "index_medial", "index_distal", "finger11"}},
        {"finger five alone", {"fing5"}, 1, {"thumb_metacarpal"}},
        {"tips and carpals", {"thumbtip", "indexmeta", "ringcarpal"}, 1, {"thumb_ee", "index_ee", "ring_metacarpal"}},
        {"toes are not fingers", {"toe_index1"}, 1, {"toe_index1"}},
        // Words name absolute segments; without digits nothing is rebased.
        {"words only", {"thumb_mc", "thumb_pp", "thumb_dp", "index_proximal", "f_ring_b"}, 1,
         {"thumb_proximal", "thumb_medial", "thumb_distal", "index_proximal", "ring_medial"}},
        {"words beside digits", {"thumb_mc", "handindex1", "handindex2"}, 1, {"thumb_proximal", "index_proximal", "index_medial"}},
        {"cut numbered names", {"fing2abc", "fing2bxy"}, 1, {"middle_proximal", "middle_medial"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The finger stage rewrites the names in place, so it works on a copy of the constant row.
        std::vector<std::string> names = c.names;
        classifyFingerJoints(names, std::vector<int>(names.size(), c.side));
        EXPECT_EQ(names, c.expected);
    }

    // Through the whole classification the leftover joint becomes a hand.
    const Classified r = classify({"Hips", "LeftHandIndex1", "LeftHandIndex2", "LeftHandIndex3", "LeftHandIndex4"},
                                  {-1, 0, 1, 2, 3});
    EXPECT_EQ(r.names, (std::vector<std::string>{"hips", "index_proximal", "index_medial", "index_distal", "hand"}));
}

// The arguments after the two outputs are finger, segment, joint index and side.
TEST(FingerClassification, AddFingerJointCountsDistinctSegments) {
    std::vector<FingerSegmentGroup> groups;
    FingerGroupCounts counts;
    addFingerJoint(groups, counts, 1, 0, 7, 1);
    // Same finger, segment and side as the call before, so joint 3 joins the existing group and
    // the count stays at one. The next call differs only in its side and opens a second group.
    addFingerJoint(groups, counts, 1, 0, 3, 1);
    addFingerJoint(groups, counts, 1, 0, 9, -1);
    addFingerJoint(groups, counts, 5, 2, 4, 0);
    addFingerJoint(groups, counts, 0, 2, 5, 0);
    ASSERT_EQ(groups.size(), 4u);
    // Joints stay in the order they were added; they are not sorted.
    EXPECT_EQ(groups[0].joints, (std::vector<int>{7, 3}));
    EXPECT_EQ(counts.other[1], 1);
    // Side -1 is counted apart from the others. Side 0 shares the "other" counter with side 1, as
    // the last two calls show.
    EXPECT_EQ(counts.right[1], 1);
    // Finger 5 counts in the thumb's slot; finger 0 of the same segment is a group of its own.
    EXPECT_EQ(counts.other[0], 2);
}

// Our own skeletons hold several records per joint (rotation triples, a roll, a
// scale record, end effectors): each record takes the class of its joint. The
// default characters and the CMU take classify every standard joint as its
// name says.
TEST(JointNameClassification, SkeletonsWithSeveralRecordsPerJoint) {
    struct Expected {
        const char* cls;
        int side;
    };
    // Limb and head classes do not depend on how the spine is divided, so these 17 entries serve
    // all the skeletons. The torso tables differ: the CMU chain starts at LowerBack, which takes
    // spine1 and moves Spine on to spine2.
    const std::map<std::string, Expected> limbs = {
        {"LeftShoulder", {"clavicle", 1}},   {"LeftArm", {"upperarm", 1}},    {"LeftForeArm", {"forearm", 1}},
        {"LeftHand", {"hand", 1}},           {"LeftUpLeg", {"upperleg", 1}},  {"LeftLeg", {"lowerleg", 1}},
        {"LeftFoot", {"foot", 1}},           {"LeftToeBase", {"toebase", 1}}, {"RightShoulder", {"clavicle", -1}},
        {"RightArm", {"upperarm", -1}},      {"RightForeArm", {"forearm", -1}}, {"RightHand", {"hand", -1}},
        {"RightUpLeg", {"upperleg", -1}},    {"RightLeg", {"lowerleg", -1}},  {"RightFoot", {"foot", -1}},
        {"RightToeBase", {"toebase", -1}},   {"Head", {"head", 0}}};
    const std::map<std::string, Expected> ourTorso = {{"Root", {"hips", 0}},     {"Spine", {"spine1", 0}},
                                                      {"Spine2", {"spine2", 0}}, {"Spine3", {"spine3", 0}},
                                                      {"Spine4", {"spine4", 0}}, {"Neck", {"neck1", 0}}};
    const std::map<std::string, Expected> cmuTorso = {{"Hips", {"hips", 0}},    {"LowerBack", {"spine1", 0}},
                                                      {"Spine", {"spine2", 0}}, {"Spine1", {"spine3", 0}},
                                                      {"Neck", {"neck1", 0}},   {"Neck1", {"neck2", 0}}};
    const std::string data = orvanti_test::sourceDir() + "/resources/Ravarid/data/";
    const std::string cmu = std::string(ORVANTI_EXTERNAL_DATA) + "/bvh/cmu_01_01.bvh";
    // Present without the external data: LowerBack on the hips, Neck and the
    // shoulders on Spine1, as in the CMU skeletons.
    const std::string cmuShaped = "our CMU-shaped take";
    // The rows point at the torso maps above, which outlive the loop. The path also selects the
    // loader.
    const struct {
        std::string what;
        const std::map<std::string, Expected>* torso;
    } cases[] = {{data + "defaultLive.skel", &ourTorso},
                 {data + "defaultRobo.skel", &ourTorso},
                 {data + "defaultLiveHandsFace.skel", &ourTorso},
                 {cmu, &cmuTorso},
                 {cmuShaped, &cmuTorso}};
    bool cmuMissing = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = std::make_shared<Skeleton>();
        std::vector<std::vector<float>> poses;
        if (c.what == cmuShaped) {
            s = skeltest::loadCmuShapedTake(poses);
        } else if (c.what == cmu) {
            // The other takes are checked first: the external one's absence
            // skips the case only after them.
            if (!orvanti_test::readable(cmu)) {
                cmuMissing = true;
                continue;
            }
            s->loadBVHFile(cmu, 1.0f, poses);
        } else {
            VellimIFileStream in(c.what);
            loadSkeleton(*s, in, 1.0f);
            std::vector<float> scaling;
            // Replaces the five characters of ".skel", so defaultLive.skel is paired with
            // defaultLive.dofs.
            s->loadParametersFile(c.what.substr(0, c.what.size() - 5) + ".dofs", scaling);
        }
        Classified out;
        classifySkeletonJoints(*s, out.names, out.sides, out.prefix);
        // There is one result per joint record, not per joint. The loop below indexes both lists
        // with k and relies on this.
        ASSERT_EQ(out.names.size(), s->joints.size());
        std::map<std::string, int> seen;
        for (size_t k = 0; k < s->joints.size(); ++k) {
            // Takes the dof ending off, so that the several records of one joint find the same
            // table entry.
            const std::string joint = dofNameToJointName(s->joints[k].name);
            const Expected* e = nullptr;
            if (limbs.count(joint)) e = &limbs.at(joint);
            if (c.torso->count(joint)) e = &c.torso->at(joint);
            // Joints in neither table, such as extra ones for fingers or the face, carry no
            // expectation here.
            if (!e) continue;
            ++seen[joint];
            EXPECT_EQ(out.names[k], e->cls) << s->joints[k].name;
            EXPECT_EQ(out.sides[k], e->side) << s->joints[k].name;
        }
        // Counts distinct joints, 17 + 6 = 23. Without this, a skeleton that lacks a listed joint
        // would pass, since the loop never looks for it.
        EXPECT_EQ(seen.size(), limbs.size() + c.torso->size());
    }
    if (cmuMissing) ORVANTI_REQUIRE_EXTERNAL(cmu);
}
