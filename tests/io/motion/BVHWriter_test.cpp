/*
 * Writes motions with writeBVHFile into a temporary folder and checks the files that come out. The
 * CMU walk is compared by geometry: joint positions from the skeleton's own state, scaled and
 * turned into file axes, must match those of a re-import and of a separate Python script. A small
 * hand-built skeleton is compared by its text instead. The remaining tests provoke bad poses, bad
 * rotation orders, a missing folder and a size limit, and where a file already stood they require
 * it to survive unchanged. Each test owns its TempDir, so counting the entries in it reveals
 * leftovers.
 */
#include "io/motion/BVHWriter.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/motion/MotionTestUtil.h"

using namespace motiontest;

namespace {

// The first record's name loses its dof suffix, so Spine_tx becomes Spine. Root turns into Hips
// because that is the name the writer gives the ROOT entry.
std::string bvhName(const Skeleton& s, int first) {
    std::string n = dofNameToJointName(s.joints[static_cast<size_t>(first)].name);
    return n == "Root" ? "Hips" : n;
}

// Our joint positions per BVH joint name: the last record of every chain that
// the file writes as ROOT or JOINT.
std::map<std::string, int> bvhJointRecords(const Skeleton& s) {
    std::map<std::string, int> out;
    // A chain is handled once, at its first record, and mapped to its last, whose position
    // includes the dofs of the whole chain. Leaf chains are left out because the file holds them
    // as an unnamed End Site; record 0 stays even without children, since it is the ROOT.
    for (int i = 0; i < s.getNumJoints(); ++i) {
        const int first = chainFirst(s, i);
        if (first != i) continue;
        const int last = chainLast(s, i);
        bool children = false;
        // Starting after the chain relies on children having higher indices than their parent.
        for (int k = last + 1; k < s.getNumJoints(); ++k) children = children || s.joints[size_t(k)].parent == last;
        if (children || i == 0) out[bvhName(s, i)] = last;
    }
    return out;
}

struct Config {
    // In the file text expected further down, 6 gives the channels X Y Z and 36 gives Z Y X.
    int order;
    bool rootOnly;
};

} // namespace

// The CMU walk written in every rotation order, with and without translation
// channels below the root, through a scale and a change of axes: both our own
// BVH import and an independent forward kinematics in Python find every joint
// at M' times our position, in every written frame.
TEST(BVHWriter, CmuWalkMatchesReimportAndIndependentKinematics) {
    const CmuMotion cmu = loadCmuBaked(25);
    // Everything below dereferences the skeleton, so the check for missing data has to come first.
    if (!cmu.skeleton) ORVANTI_REQUIRE_EXTERNAL(motiontest::cmuBvhPath());
    ORVANTI_REQUIRE_PYTHON("numpy scipy");
    TempDir dir;
    // Scale 0.1, scene up (+y) to file +Z, scene forward (+z) to file +Y.
    const AxisMatrix axes{1, 0, 0, 0, 0, 1, 0, 1, 0};
    const double scale = 0.1;
    // The matrix swaps y and z, so with the scale (10, 20, 30) becomes (1, 3, 2). It equals its
    // own transpose, so reading it by rows or by columns gives the same result. Its determinant is
    // -1: the change mirrors space, and the written rotations have to account for that.
    Eigen::Matrix3d Mp = Eigen::Map<const Eigen::Matrix3f>(axes.data()).cast<double>() * scale;
    const std::map<std::string, int> records = bvhJointRecords(*cmu.skeleton);
    // The comparisons below loop over this map and would pass without checking anything if it were
    // empty.
    ASSERT_GE(records.size(), 20u);

    // Our FK, once per frame.
    std::vector<std::vector<Eigen::Vector3d>> ours;
    SkeletonState st(cmu.skeleton);
    for (const auto& p : cmu.poses) {
        // The state has to take the new pose before jointPositions() is read, or the frame would
        // repeat the previous one.
        st.update(p->getPose());
        std::vector<Eigen::Vector3d> frame;
        for (const Float3& q : st.jointPositions().jointPositions) frame.push_back(Mp * Eigen::Vector3d(q[0], q[1], q[2]));
        ours.push_back(frame);
    }

    // Each of the six axis orders appears once, with the translation flag alternating; 6 and 36
    // then come back with the opposite flag.
    const Config configs[] = {{6, true}, {9, false}, {18, true}, {24, false}, {33, true}, {36, false}, {6, false}, {36, true}};
    for (const Config& c : configs) {
        SCOPED_TRACE("order " + std::to_string(c.order) + (c.rootOnly ? " root translation only" : " all translations"));
        // The suffix r or a keeps the two runs of order 6, and those of order 36, in separate
        // files.
        const std::string path = dir.file("walk" + std::to_string(c.order) + (c.rootOnly ? "r" : "a") + ".bvh");
        SkeletonState state(cmu.skeleton);
        int32_t progress = 0;
        ASSERT_TRUE(writeBVHFile(path, state, cmu.poses, cmu.frameRate, scale, axes, c.rootOnly, c.order, &progress));
        EXPECT_EQ(progress, int32_t(cmu.poses.size()));

        // Our import of what we wrote.
        Skeleton back;
        std::vector<std::vector<float>> poses;
        float frameTime = 0;
        // Importing at scale 1 leaves the positions in file units, the same units as the expected
        // ones.
        back.loadBVHFile(path, 1.0f, poses, &frameTime);
        ASSERT_EQ(poses.size(), cmu.poses.size());
        EXPECT_NEAR(frameTime, 1.0 / cmu.frameRate, 1e-6);
        std::map<std::string, int> backRecords;
        for (int j = 0; j < back.getNumJoints(); ++j) {
            const std::string& n = back.joints[size_t(j)].name;
            // Three characters of dof suffix are cut off to get the joint name. Later records
            // overwrite earlier ones, so the last record of a joint remains, as in
            // bvhJointRecords. Names with _EE must be skipped, because cutting their suffix would
            // put an end point in place of its joint.
            if (n.find("_EE") == std::string::npos) backRecords[n.substr(0, n.size() - 3)] = j;
        }
        double worst = 0;
        for (size_t f = 0; f < poses.size(); ++f) {
            SkeletonState b(&back, poses[f]);
            for (const auto& [name, rec] : records) {
                // Without this check, operator[] below would insert index 0 for a missing name and
                // compare the wrong joint.
                ASSERT_EQ(backRecords.count(name), 1u) << name;
                const Float3& q = b.jointPositions().jointPositions[size_t(backRecords[name])];
                worst = std::max(worst, (Eigen::Vector3d(q[0], q[1], q[2]) - ours[f][size_t(rec)]).cwiseAbs().maxCoeff());
            }
        }
        // The limit is on a single coordinate in file units; at scale 0.1 it amounts to 0.1 in
        // scene units.
        EXPECT_LT(worst, 0.01) << "re-import differs by " << worst;

        const std::string out = path + ".fk";
        std::string cmd = std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/bvh_fk.py " + path + " " + out;
        // The script gets the frame numbers as arguments, so each frame has to be listed.
        for (size_t f = 0; f < cmu.poses.size(); ++f) cmd += " " + std::to_string(f);
        ASSERT_EQ(run(cmd), 0);
        std::ifstream in(out);
        int frame, checked = 0;
        std::string name;
        double x, y, z;
        worst = 0;
        while (in >> frame >> name >> x >> y >> z) {
            ASSERT_EQ(records.count(name), 1u) << name;
            worst = std::max(worst, (Eigen::Vector3d(x, y, z) - ours[size_t(frame)][size_t(records.at(name))]).cwiseAbs().maxCoeff());
            ++checked;
        }
        // An empty or shortened output would leave the largest difference small, so the number of
        // lines has to be exactly joints times frames.
        EXPECT_EQ(checked, int(records.size() * cmu.poses.size()));
        EXPECT_LT(worst, 0.01) << "independent forward kinematics differs by " << worst;
    }
}

namespace {

// Root chain "Root" with translations and rotations, a spine, a dof-less
// joint with a child, and a leaf chain with dofs.
std::shared_ptr<Skeleton> smallSkeleton() {
    using namespace skeltest;
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Root_tx", -1, 't', 'x', {5, 900, 0});
    j = addJoint(*s, "Root_ty", j, 't', 'y');
    j = addJoint(*s, "Root_tz", j, 't', 'z');
    const int root = addBallJoint(*s, "Root", j, {0, 0, 0});
    // The offset sits on the translation record and the ball joint adds none, so the file's OFFSET
    // for Spine has to come from the chain as a whole.
    int spine = addJoint(*s, "Spine_tx", root, 't', 'x', {0, 100, 0});
    spine = addBallJoint(*s, "Spine", spine, {0, 0, 0});
    const int fixed = addJoint(*s, "Fixed", spine, 'r', 'x', {0, 50, 0}, false);
    addBallJoint(*s, "Head", fixed, {0, 80, 0});
    s->finalize();
    return s;
}

} // namespace

TEST(BVHWriter, HierarchyAndMotionLayout) {
    auto s = smallSkeleton();
    TempDir dir;
    std::vector<float> p = zeros(*s);
    setDof(*s, p, "Root_tx", 10);
    setDof(*s, p, "Spine_tx", 3);
    // The null entry stands for the rest pose: its line in the file shows the plain offsets, 5 900
    // 0 for the root.
    const Poses poses{pose(p), nullptr};

    struct Case {
        bool rootOnly;
        int order;
        const char* expected;
    } cases[] = {
        {true, 6,
         "HIERARCHY\nROOT Hips\n{\n\tOFFSET\t0\t0\t0\n\tCHANNELS 6  Xposition Yposition Zposition Xrotation Yrotation Zrotation\n"
         "\tJOINT Spine\n\t{\n\t\tOFFSET\t0\t100\t0\n\t\tCHANNELS 3  Xrotation Yrotation Zrotation\n"
         "\t\tJOINT Fixed\n\t\t{\n\t\t\tOFFSET\t0\t50\t0\n\t\t\tEnd Site\n\t\t\t{\n\t\t\t\tOFFSET\t0\t80\t0\n\t\t\t}\n\t\t}\n\t}\n}\n"
         "MOTION\nFrames: 2\nFrame Time: 0.04\n 15 900 0 0 -0 0 0 -0 0\n 5 900 0 0 -0 0 0 -0 0\n"},
        {false, 36,
         "HIERARCHY\nROOT Hips\n{\n\tOFFSET\t0\t0\t0\n\tCHANNELS 6  Xposition Yposition Zposition Zrotation Yrotation Xrotation\n"
         "\tJOINT Spine\n\t{\n\t\tOFFSET\t0\t100\t0\n\t\tCHANNELS 6  Xposition Yposition Zposition Zrotation Yrotation Xrotation\n"
         "\t\tJOINT Fixed\n\t\t{\n\t\t\tOFFSET\t0\t50\t0\n\t\t\tEnd Site\n\t\t\t{\n\t\t\t\tOFFSET\t0\t80\t0\n\t\t\t}\n\t\t}\n\t}\n}\n"
         "MOTION\nFrames: 2\nFrame Time: 0.04\n 15 900 0 0 -0 0 3 100 0 0 -0 0\n 5 900 0 0 -0 0 0 100 0 0 -0 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const std::string path = dir.file("small.bvh");
        SkeletonState state(s);
        ASSERT_TRUE(writeBVHFile(path, state, poses, 25.0f, 1.0, identityAxisMatrix(), c.rootOnly, c.order));
        std::string text = readFile(path);
        // Zero angles come out of the decomposition as 0 or -0 depending on the
        // order; the layout is what this case checks.
        for (std::string neg : {" -0 ", " -0\n"}) {
            // The search restarts from the beginning after each replacement because neighbouring
            // zeros share a space: in " -0 -0 " the second match exists only once the first has
            // been rewritten. Each pass removes a minus sign, so the loop ends.
            size_t at;
            while ((at = text.find(neg)) != std::string::npos) text.replace(at, neg.size(), neg == " -0 " ? " 0 " : " 0\n");
        }
        std::string expected = c.expected;
        for (std::string neg : {" -0 ", " -0\n"}) {
            // The expected text gets the same treatment, so the minus signs in the literals above
            // are not a requirement.
            size_t at;
            while ((at = expected.find(neg)) != std::string::npos)
                expected.replace(at, neg.size(), neg == " -0 " ? " 0 " : " 0\n");
        }
        EXPECT_EQ(text, expected);
    }
}

TEST(BVHWriter, NoPosesAndBadInput) {
    auto s = smallSkeleton();
    TempDir dir;
    const std::string path = dir.file("m.bvh");
    {
        SkeletonState state(s);
        ASSERT_TRUE(writeBVHFile(path, state, {}, 30.0f, 1.0, identityAxisMatrix(), true, 6));
        const std::string text = readFile(path);
        EXPECT_NE(text.find("MOTION\nFrames: 0\nFrame Time: 0.0333333333\n"), std::string::npos);
        // The line has 25 characters including its line end, so the file stops right after the
        // frame time with no motion line.
        EXPECT_EQ(text.substr(text.size() - 25), "Frame Time: 0.0333333333\n");
    }
    const std::string before = readFile(path);
    {
        // A pose of the wrong size: the check fires, the previous file stays and
        // no temporary file is left beside it.
        SkeletonState state(s);
        // The valid pose comes first, so the size check has to cover more than the first entry.
        const Poses bad{pose(zeros(*s)), pose(std::vector<float>(3, 0.0f))};
        try {
            writeBVHFile(path, state, bad, 30.0f, 1.0, identityAxisMatrix(), true, 6);
            FAIL() << "no exception";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
            EXPECT_NE(std::string(e.what()).find("state.getNumParameters() == pose->getPoseSize()"), std::string::npos);
        }
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
    }
    {
        SkeletonState state(s);
        // An unusable rotation order is reported by returning false, not by an exception, and must
        // leave the existing file alone.
        EXPECT_FALSE(writeBVHFile(path, state, {}, 30.0f, 1.0, identityAxisMatrix(), true, 3)); // X, X, Z
        EXPECT_FALSE(writeBVHFile(path, state, {}, 30.0f, 1.0, identityAxisMatrix(), true, 0x3F));
        EXPECT_EQ(readFile(path), before);
    }
    {
        SkeletonState state(s);
        try {
            writeBVHFile(dir.file("missing/m.bvh"), state, {}, 30.0f, 1.0, identityAxisMatrix(), true, 6);
            FAIL() << "no exception";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), VELLIM_ERROR_CODE);
            EXPECT_NE(std::string(e.what()).find("writeBVH: unable to open file"), std::string::npos);
        }
    }
}

TEST(BVHWriter, FullDiskAndReadOnlyFolderKeepThePreviousFile) {
    auto s = smallSkeleton();
    TempDir dir;
    const std::string path = dir.file("m.bvh");
    writeFile(path, "previous");
    Poses many;
    // A motion line takes at least 21 bytes here, so 2000 of them need over 42000 bytes, far
    // beyond the 4096 allowed below.
    for (int i = 0; i < 2000; ++i) many.push_back(pose(zeros(*s)));
    auto writer = [&] {
        SkeletonState state(s);
        return writeBVHFile(path, state, many, 30.0f, 1.0, identityAxisMatrix(), true, 6);
    };
    EXPECT_EQ(runWriter(writer, 4096), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    // The open failure is an error the export driver reports.
    EXPECT_EQ(runWriter(writer, 0, dir.path(), true), Outcome::Threw);
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
}
