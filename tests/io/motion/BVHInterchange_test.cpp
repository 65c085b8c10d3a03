// BVH files between us and other tools: every JOINT of a written file has a
// name of its own (the FBX export's node name), assimp and an independent
// reader find the project's joints in what we write, and a file whose inner
// position channels hold whole local positions reads with its OFFSETs as bone
// lengths while our older displacement files read as before.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "MotionTestUtil.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/stream/VellimIStream.h"
#include "core/testutil/LogCapture.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/CharacterFiles.h"
#include "io/motion/BVHWriter.h"
#include "platform/fbx/FbxWriteScene.h"
#include "testpaths.h"

using namespace motiontest;

namespace {

std::string tools() { return orvanti_test::sourceDir() + "/tests/tools"; }


std::vector<std::string> commandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof(buf), p)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    pclose(p);
    return lines;
}

std::shared_ptr<Skeleton> defaultCharacter() {
    std::vector<float> dofs;
    auto c = loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel", dofs, 1.0f);
    return c ? c->skeleton : nullptr;
}

// A body with translation dofs below the root (a sliding spine and neck).
std::shared_ptr<Skeleton> slidingSkeleton() {
    using namespace skeltest;
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Hips_tx", -1, 't', 'x', {10, 950, -20});
    j = addJoint(*s, "Hips_ty", j, 't', 'y');
    j = addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = addBallJoint(*s, "Hips", j, {0, 0, 0});
    int spine = addJoint(*s, "Spine_tx", hips, 't', 'x', {0, 120, 10});
    spine = addJoint(*s, "Spine_ty", spine, 't', 'y');
    spine = addJoint(*s, "Spine_tz", spine, 't', 'z');
    spine = addBallJoint(*s, "Spine", spine, {0, 0, 0});
    int neck = addJoint(*s, "Neck_ty", spine, 't', 'y', {0, 380, 0});
    neck = addBallJoint(*s, "Neck", neck, {0, 0, 0});
    addBallJoint(*s, "Head", neck, {0, 150, 20});
    const int arm = addBallJoint(*s, "LeftArm", spine, {-180, 330, 0});
    addBallJoint(*s, "LeftHand", arm, {-520, 0, 0});
    s->name = "Slider";
    s->finalize();
    return s;
}

Poses movingPoses(const Skeleton& s, int frames) {
    Poses out;
    // Translation dofs move their records in millimetres whatever their unit;
    // the body's shape (shared dofs) stays at rest.
    std::vector<float> perMillimetre(size_t(s.getNumDofs()), 0.0f);
    for (const Joint& j : s.joints)
        for (const Influence& inf : j.influences)
            if (j.type == 't' && inf.weight != 0.0f) perMillimetre[size_t(inf.dof)] = 1.0f / inf.weight;
    for (int f = 0; f < frames; ++f) {
        std::vector<float> v(size_t(s.getNumDofs()), 0.0f);
        for (int d = 0; d < s.getNumDofs(); ++d) {
            if (s.dofs[size_t(d)].isShared()) continue;
            const float mm = perMillimetre[size_t(d)];
            const float phase = 0.37f * float(f) + 1.3f * float(d);
            // Root translations of metres (digits above 1 m matter), small inner slides.
            v[size_t(d)] = mm != 0.0f ? (d < 3 ? 1000.0f + 1700.0f * std::sin(phase) : 15.0f * std::sin(phase)) * mm
                                      : 0.9f * std::sin(phase);
        }
        out.push_back(pose(v, int64_t(f) * 40000));
    }
    return out;
}

// BVH joint name -> the last record of its chain (the joint's posed frame).
std::map<std::string, int> jointRecords(const Skeleton& s) {
    const std::vector<std::string> names = bvhJointNames(s);
    std::map<std::string, int> out;
    for (int i = 0; i < s.getNumJoints(); ++i) {
        if (names[size_t(i)].empty()) continue;
        int e = i;
        while (e + 1 < s.getNumJoints() && names[size_t(e + 1)].empty()) ++e;
        bool children = false;
        for (int k = e + 1; k < s.getNumJoints(); ++k) children = children || s.joints[size_t(k)].parent == e;
        if (children || i == 0) out[names[size_t(i)]] = e;
    }
    return out;
}

std::vector<std::string> declaredJoints(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "MOTION") break;
        if (word == "ROOT" || word == "JOINT") {
            in >> word;
            out.push_back(word);
        }
    }
    return out;
}

} // namespace

TEST(BVHInterchange, JointNamesAreUniqueAndAreTheFbxNodeNames) {
    auto s = defaultCharacter();
    ASSERT_TRUE(s);
    TempDir dir;
    const std::string path = dir.file("walker.bvh");
    SkeletonState state(s);
    ASSERT_TRUE(writeBVHFile(path, state, movingPoses(*s, 2), 25.0f, 1.0, identityAxisMatrix(), true, 6));
    const std::vector<std::string> joints = declaredJoints(readFile(path));
    const std::set<std::string> unique(joints.begin(), joints.end());
    EXPECT_EQ(unique.size(), joints.size()) << "a JOINT name repeats";
    EXPECT_EQ(unique.count("LeftForeArm"), 1u);
    EXPECT_EQ(unique.count("LeftForeArm_2"), 1u) << "the twist chain beside the forearm";

    // The FBX export of the same skeleton names its nodes alike.
    FbxSceneWriter w;
    w.createScene(25.0, 1.0, 1.0, 0.0, 2, -3, 1);
    w.setUseSkeletonName(false);
    SkeletonState fbxState(s);
    Character character(nullptr, s, s->name);
    bool cancel = false;
    ASSERT_TRUE(w.addActor(character, fbxState, {}, "", movingPoses(*s, 2), "", false, false, true, &cancel));
    std::set<std::string> nodes;
    for (const auto& n : w.context().scene->nodes()) nodes.insert(n->name);
    for (const std::string& j : joints) EXPECT_EQ(nodes.count(j), 1u) << j << " is no node of the FBX export";
}

// Our file read by the Python reader written from the format and by assimp,
// with root channels only and with inner position channels: every joint
// where the project's forward kinematics puts it, at five frames.
TEST(BVHInterchange, OtherReadersFindTheProjectsJoints) {
    ORVANTI_REQUIRE_PYTHON("numpy scipy");
    ORVANTI_REQUIRE_PROGRAMS("assimp");
    auto walker = defaultCharacter();
    ASSERT_TRUE(walker);
    auto slider = slidingSkeleton();
    const struct {
        const char* what;
        std::shared_ptr<Skeleton> skeleton;
        bool rootOnly;
    } cases[] = {{"default character, root channels only", walker, true},
                 {"sliding spine, inner position channels", slider, false}};
    TempDir dir;
    const int frameList[] = {0, 3, 7, 12, 19};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Poses poses = movingPoses(*c.skeleton, 20);
        const std::string path = dir.file("m.bvh");
        SkeletonState state(c.skeleton);
        ASSERT_TRUE(writeBVHFile(path, state, poses, 25.0f, 1.0, identityAxisMatrix(), c.rootOnly, 6));
        const std::string text = readFile(path);
        EXPECT_EQ(text.find("Xposition") != text.rfind("Xposition"), !c.rootOnly) << "position channels below the root";
        const std::map<std::string, int> records = jointRecords(*c.skeleton);
        std::map<std::string, Eigen::Vector3d> ours;
        SkeletonState fk(c.skeleton);
        for (int f : frameList) {
            fk.update(poses[size_t(f)]->getPose());
            for (const auto& [name, rec] : records) {
                const Float3& q = fk.jointPositions().jointPositions[size_t(rec)];
                ours[name + "@" + std::to_string(f)] = Eigen::Vector3d(q[0], q[1], q[2]);
            }
        }
        auto compare = [&](const std::vector<std::string>& lines, bool nameFirst, const char* reader) {
            double worst = 0;
            int checked = 0;
            for (const std::string& l : lines) {
                std::istringstream in(l);
                std::string name;
                int frame;
                double x, y, z;
                if (nameFirst) {
                    if (!(in >> name >> frame >> x >> y >> z)) continue;
                } else if (!(in >> frame >> name >> x >> y >> z)) {
                    continue;
                }
                const auto it = ours.find(name + "@" + std::to_string(frame));
                if (it == ours.end()) continue;
                worst = std::max(worst, (it->second - Eigen::Vector3d(x, y, z)).norm());
                ++checked;
            }
            EXPECT_EQ(checked, int(ours.size())) << reader;
            EXPECT_LT(worst, 0.01) << reader << ": largest joint distance in mm";
            ::testing::Test::RecordProperty(std::string("worst_mm_") + reader + "_" + (c.rootOnly ? "root" : "inner"),
                                            std::to_string(worst));
        };
        {
            std::string cmd = "/usr/bin/python3 " + tools() + "/bvh_fk.py " + path + " " + path + ".fk";
            for (int f : frameList) cmd += " " + std::to_string(f);
            ASSERT_EQ(run(cmd), 0);
            std::vector<std::string> lines;
            std::ifstream in(path + ".fk");
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            compare(lines, false, "bvh_fk.py");
        }
        {
            const auto info = commandLines("assimp info " + path + " 2>&1");
            for (const std::string& l : info) EXPECT_EQ(l.find("rror"), std::string::npos) << l;
            ASSERT_EQ(run("assimp export " + path + " " + path + ".json -fassjson >/dev/null 2>&1"), 0);
            std::string cmd = "/usr/bin/python3 " + tools() + "/assjson_fk.py --first-key=0 " + path + ".json ";
            for (size_t k = 0; k < std::size(frameList); ++k) cmd += (k ? "," : "") + std::to_string(frameList[k]);
            for (const auto& [name, rec] : records) cmd += " " + name;
            compare(commandLines(cmd), true, "assimp");
        }
    }
}

namespace {

// A BVH file as 3-D suites write it: inner position channels hold each
// joint's whole local position (at rest its OFFSET), here moving by a few
// millimetres; or, in our older form, the displacement alone.
std::string suiteFile(bool wholePositions) {
    const double spine[3] = {0, 100, 5}, head[3] = {0, 60, 0};
    std::ostringstream f;
    f << "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
         "Yrotation\n\tJOINT Spine\n\t{\n\t\tOFFSET "
      << spine[0] << " " << spine[1] << " " << spine[2]
      << "\n\t\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n\t\tJOINT Head\n\t\t{\n\t\t\tOFFSET "
      << head[0] << " " << head[1] << " " << head[2]
      << "\n\t\t\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n\t\t\tEnd Site\n\t\t\t{\n"
         "\t\t\t\tOFFSET 0 20 0\n\t\t\t}\n\t\t}\n\t}\n}\nMOTION\nFrames: 3\nFrame Time: 0.04\n";
    for (int frame = 0; frame < 3; ++frame) {
        const double d = 2.0 * frame; // the displacement of this frame
        f << "10 900 -30 " << 10 * frame << " 0 0";
        for (const double* o : {spine, head}) {
            for (int a = 0; a < 3; ++a) f << " " << (wholePositions ? o[a] : 0.0) + (a == 0 ? d : 0.0);
            f << " " << 5 * frame << " 0 0";
        }
        f << "\n";
    }
    return f.str();
}

} // namespace

TEST(BVHInterchange, InnerPositionChannelsAreReadByWhatTheFileHolds) {
    ORVANTI_REQUIRE_PYTHON("numpy scipy");
    TempDir dir;
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole local positions" : "displacements");
        const std::string path = dir.file(whole ? "suite.bvh" : "older.bvh");
        writeFile(path, suiteFile(whole));
        Skeleton s;
        std::vector<std::vector<float>> poses;
        LogCapture log;
        s.loadBVHFile(path, 1.0f, poses);
        ASSERT_EQ(poses.size(), 3u);
        EXPECT_EQ(log.count(whole ? "replace the OFFSETs" : "add to the OFFSETs"), 1) << log.text();
        const int spine = s.getJointIndex("Spine_ry"), head = s.getJointIndex("Head_ry"), hips = s.getJointIndex("Hips_ry");
        ASSERT_GE(spine, 0);
        ASSERT_GE(head, 0);
        // Both forms describe one motion: at frame 0 the bones are the OFFSETs
        // long, and each frame slides the spine and head by 2 mm along x.
        for (size_t f = 0; f < poses.size(); ++f) {
            SCOPED_TRACE(f);
            SkeletonState st(&s, poses[f]);
            const auto& p = st.jointPositions().jointPositions;
            auto at = [&](int j) { return Eigen::Vector3d(p[size_t(j)][0], p[size_t(j)][1], p[size_t(j)][2]); };
            if (f == 0) {
                EXPECT_NEAR((at(spine) - at(hips)).norm(), std::sqrt(100.0 * 100.0 + 25.0), 1e-3);
                EXPECT_NEAR((at(head) - at(spine)).norm(), 60.0, 1e-3);
            }
            // The spine slides along the hips' x, and the hips turn about z
            // by 10 degrees per frame.
            const double angle = 10.0 * double(f) * 3.14159265358979 / 180.0;
            const Eigen::Vector3d local(2.0 * double(f), 100, 5);
            const Eigen::Vector3d expected(10 + std::cos(angle) * local.x() - std::sin(angle) * local.y(),
                                           900 + std::sin(angle) * local.x() + std::cos(angle) * local.y(), -30 + 5);
            EXPECT_LT((at(spine) - expected).norm(), 1e-3);
        }
        if (!whole) continue;
        // The independent reader takes the suite's file the same way.
        ASSERT_EQ(run("/usr/bin/python3 " + tools() + "/bvh_fk.py " + path + " " + path + ".fk 0 1 2"), 0);
        std::ifstream in(path + ".fk");
        int frame;
        std::string name;
        double x, y, z;
        int checked = 0;
        while (in >> frame >> name >> x >> y >> z) {
            SkeletonState st(&s, poses[size_t(frame)]);
            const Float3& q = st.jointPositions().jointPositions[size_t(s.getJointIndex(name + "_ry"))];
            EXPECT_LT((Eigen::Vector3d(q[0], q[1], q[2]) - Eigen::Vector3d(x, y, z)).norm(), 1e-3) << name << " " << frame;
            ++checked;
        }
        EXPECT_EQ(checked, 9);
    }
}
