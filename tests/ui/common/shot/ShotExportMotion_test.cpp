// The motion the export driver writes, read back with readers we did not
// write: the joint names of every naming convention in the demo shot's FBX
// (assimp), BVH, C3D and CSV; a skeleton re-rooted on a foot whose BVH joints
// stand where the shot's posed joints stand; annotations of a subsampled
// export at their times, and the C3D file's version label.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "testpaths.h"
#include "ui/common/shot/ShotExportTestUtil.h"

namespace {

using exporttest::Folder;
using exporttest::have;
using exporttest::lines;
using skeltest::loadActorSkeleton;
using exporttest::MotionShot;
using exporttest::randomPose;
using exporttest::run;
using exporttest::Settings;

const std::string TOOLS = ORVANTI_TEST_TOOLS;

// The demo project's walk (the default character walking, four cameras),
// generated into the folder and opened.
bool openDemoShot(const Folder& folder, Shot& shot, std::string& why) {
    const std::string tool = orvanti_test::binaryDir() + "/../tools/orvanti_make_demo_project";
    const std::string character = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel";
    std::string text;
    if (run("'" + tool + "' --output='" + folder.file("demo") + "' --character='" + character +
                "' --width=320 --height=180 2>&1",
            text) != 0) {
        why = "the demo project generator failed:\n" + text;
        return false;
    }
    // An id of the project's (the all-ones id is the live shot, which exports nothing).
    if (!shot.metaData(folder.file("demo/walk"), 4343, false, true)) {
        why = "the demo shot does not open";
        return false;
    }
    return true;
}

} // namespace

// Each naming convention reaches the joint names of the demo shot's export:
// FBX (as assimp reads the nodes), BVH, the C3D labels of the markers named
// after joints (the Python C3D reader) and the CSV column groups named after
// joints (Python's csv). A number outside the schemes keeps our names; a
// skeleton with stream joint names of its own exports those under the first
// convention.
TEST(ShotExportMotion, NamingConventionsReachEveryWriterThatNamesJoints) {
    ORVANTI_REQUIRE_PYTHON("numpy");
    ORVANTI_REQUIRE_PROGRAMS("assimp");
    struct Case {
        int convention;
        const char* root;
        const char* leftArm;
        const char* leftUpLeg;
        const char* spine2;
        const char* head;
        const char* leftArmMarker;
        bool allRenamed; // no joint keeps a name of ours beginning with a side
        bool streamNames = false; // the skeleton names LeftArm, Spine2 and Head itself
    } cases[] = {
        {7, "Hips", "LeftArm", "LeftUpLeg", "Spine2", "Head", "LeftArm_", false},
        {0, "Hips", "LeftArm", "LeftUpLeg", "Spine2", "Head", "LeftArm_", false},
        {1, "Hips", "LeftShoulder", "LeftUpLeg", "Chest2", "Head", "LeftShoulder_", false},
        {2, "pelvis", "upperarm_l", "thigh_l", "spine_02", "head", "upperarm_l_", true},
        {3, "HumanoidRoot", "l_shoulder", "l_hip", "vt10", "skullbase", "l_shoulder_", true},
        {4, "Hips", "LeftShoulder", "LeftHip", "Chest3", "Head", "LeftShoulder_", false},
        {5, "fSMPLH_Pelvis", "fSMPLH_L_LeftShoulder", "fSMPLH_L_Hip", "fSMPLH_Spine12", "fSMPLH_Head",
         "fSMPLH_L_LeftShoulder_", true},
        {6, "pelvis", "l_uarm", "l_thigh", "torso", "head", "l_uarm_", true},
        {0, "Hips", "L_UpperArm", "LeftUpLeg", "Chest", "Skull", "L_UpperArm_", false, true},
        {2, "pelvis", "upperarm_l", "thigh_l", "spine_02", "head", "upperarm_l_", true, true},
    };
    Folder out;
    std::string why;
    Shot shot;
    ASSERT_TRUE(openDemoShot(out, shot, why)) << why;
    for (const Case& c : cases) {
        SCOPED_TRACE("naming convention " + std::to_string(c.convention) + (c.streamNames ? " with stream names" : ""));
        const std::string dir = out.file("export" + std::to_string(c.convention) + (c.streamNames ? "s" : ""));
        Settings settings;
        settings.setInt("recording/namingConvention", c.convention, 0);
        Skeleton& skeleton = *shot.skeletons.begin()->second.skeleton;
        skeleton.streamJointNames.clear();
        if (c.streamNames)
            skeleton.streamJointNames = {{"LeftArm", "L_UpperArm"}, {"Spine2", "Chest"}, {"Head", "Skull"}};
        settings.setBool("recording/writeBVH", true, false);
        settings.setBool("recording/writeC3D", true, false);
        settings.setBool("recording/writePluginGait", true, false);
        settings.setInt("recording/c3dMaxMarkerNameLength", 40, 4);
        ASSERT_TRUE(shot.exportData(true, dir, ""));
        const std::string bvhPath = dir + "/Walker.bvh", c3dPath = dir + "/Walker.c3d", csvPath = dir + "/Walker.csv";

        // BVH: the ROOT and JOINT names.
        std::set<std::string> bvh;
        std::ifstream bvhFile(bvhPath);
        for (std::string w; bvhFile >> w;) {
            if (w == "MOTION") break;
            if (w == "ROOT" || w == "JOINT") {
                bvhFile >> w;
                bvh.insert(w);
            }
        }
        for (const char* n : {c.root, c.leftArm, c.leftUpLeg, c.spine2, c.head}) EXPECT_EQ(bvh.count(n), 1u) << n;
        if (c.allRenamed) {
            for (const std::string& n : bvh)
                EXPECT_TRUE(n.rfind("Left", 0) != 0 && n.rfind("Right", 0) != 0) << n;
        }

        // C3D: the labels of the markers, read by the Python reader.
        out.write("labels.py", "import json, subprocess, sys\n"
                               "subprocess.check_call([sys.executable, '" + TOOLS + "/c3d_read.py', sys.argv[1], sys.argv[2]])\n"
                               "for l in json.load(open(sys.argv[2]))['groups']['POINT']['LABELS']['value']: print(l)\n");
        std::string text;
        ASSERT_EQ(run("/usr/bin/python3 " + out.file("labels.py") + " " + c3dPath + " " + out.file("c3d.json"), text), 0);
        const std::vector<std::string> labels = lines(text);
        EXPECT_NE(std::find(labels.begin(), labels.end(), c.leftArmMarker), labels.end()) << text;
        EXPECT_NE(std::find(labels.begin(), labels.end(), "LeftHeelInner"), labels.end())
            << "a marker not named after a joint keeps its name";

        // CSV: the column groups of line 3, read by Python's csv module.
        ASSERT_EQ(run("/usr/bin/python3 " + TOOLS + "/csv_rows.py " + csvPath +
                          " | /usr/bin/python3 -c 'import json,sys; print(\"\\n\".join(json.load(sys.stdin)[2]))'",
                      text),
                  0);
        const std::vector<std::string> groups = lines(text);
        EXPECT_NE(std::find(groups.begin(), groups.end(), std::string(c.spine2) + "Position"), groups.end()) << text;
        EXPECT_NE(std::find(groups.begin(), groups.end(), std::string(c.head) + "Angles"), groups.end()) << text;
        EXPECT_NE(std::find(groups.begin(), groups.end(), "RClaviclePosition"), groups.end())
            << "groups not named after a joint keep their names";

        // FBX: the node names as assimp reads them.
        ASSERT_EQ(run("cd '" + dir + "' && assimp export Walker.fbx walker.json >/dev/null 2>&1; echo $?", text), 0);
        out.write("nodes.py", "import json, sys\n"
                              "def walk(n):\n"
                              "    print(n['name'])\n"
                              "    for c in n.get('children', []): walk(c)\n"
                              "walk(json.load(open(sys.argv[1]))['rootnode'])\n");
        ASSERT_EQ(run("/usr/bin/python3 " + out.file("nodes.py") + " " + dir + "/walker.json", text), 0);
        std::set<std::string> nodes;
        for (const std::string& n : lines(text)) nodes.insert(n.substr(n.find(':') == std::string::npos ? 0 : n.find(':') + 1));
        for (const char* n : {c.root, c.leftArm, c.leftUpLeg, c.spine2, c.head}) EXPECT_EQ(nodes.count(n), 1u) << n << "\n" << text;
    }
}

// An export root on a foot re-roots the exported skeleton: the joints of the
// BVH file (forward kinematics of the Python reader) stand where the shot's
// posed joints stand, frame by frame, and its root at the mean place of the
// foot and the joints right under it, where the bake puts the new top.
TEST(ShotExportMotion, ARerootedSkeletonExportsThePosedJoints) {
    if (!have("/usr/bin/python3 -c 'import numpy, scipy'")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    for (const char* name : {"humanoid", "defaultLive"}) {
        SCOPED_TRACE(name);
        auto skel = std::string(name) == "humanoid" ? skeltest::makeHumanoid() : loadActorSkeleton(name);
        skel->setExportRoot(skel->getJointIndex("LeftFoot_rz"));
        ASSERT_GE(skel->exportRoot, 0);
        std::mt19937 rng(9);
        std::vector<std::vector<float>> poses;
        for (int f = 0; f < 8; ++f) poses.push_back(randomPose(*skel, rng, 0.7f));
        MotionShot m(skel, poses);
        Folder out;
        Settings settings;
        settings.setBool("recording/writeFBX", false, true);
        settings.setBool("recording/writeBVH", true, false);
        settings.setInt("recording/namingConvention", 7, 0);
        ASSERT_TRUE(m.shot.exportData(true, out.path, ""));
        const std::string bvh = out.read("walker.bvh");
        const std::string rootLine = bvh.substr(bvh.find("ROOT "), bvh.find('\n', bvh.find("ROOT ")) - bvh.find("ROOT "));
        const std::string bvhRoot = rootLine.substr(5);

        auto occurrences = [&bvh](const std::string& joint) {
            int n = 0;
            for (size_t at = bvh.find("JOINT " + joint + "\n"); at != std::string::npos;
                 at = bvh.find("JOINT " + joint + "\n", at + 1))
                ++n;
            return n == 0 ? 1 : n;
        };
        std::string frames;
        for (size_t f = 0; f < poses.size(); ++f) frames += " " + std::to_string(f);
        std::string text;
        ASSERT_EQ(run("/usr/bin/python3 " + TOOLS + "/bvh_fk.py " + out.file("walker.bvh") + " " + out.file("fk.txt") + frames, text), 0);
        // Our joints by name: the first record of each complex joint is where its frame sits.
        std::map<std::string, int> ours;
        for (int k = 0; k < skel->getNumJoints(); ++k) {
            const Joint& j = skel->joints[size_t(k)];
            if (j.complexJointIndex != k) continue;
            std::string base = dofNameToJointName(j.name);
            if (base == "Root") base = "Hips";
            ours.emplace(base, k);
        }
        int compared = 0;
        double worst = 0;
        std::istringstream fk(out.read("fk.txt"));
        std::vector<SkeletonState> posed;
        for (const auto& p : poses) posed.emplace_back(skel.get(), p);
        auto distanceTo = [&](size_t f, int record, double x, double y, double z) {
            const Float3& p = posed.at(f).jointPositions().jointPositions[size_t(record)];
            return std::sqrt((p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y) + (p[2] - z) * (p[2] - z));
        };
        for (std::string line; std::getline(fk, line);) {
            std::istringstream in(line);
            size_t f;
            std::string joint;
            double x, y, z;
            ASSERT_TRUE(bool(in >> f >> joint >> x >> y >> z)) << line;
            // Every joint but the root where its namesake stands.
            double e = 0;
            if (joint == bvhRoot) {
                // The root stands at the mean place of the foot and the joints
                // right under it.
                const int foot = skel->joints[size_t(skel->exportRoot)].complexJointIndex +
                                 skel->joints[size_t(skel->exportRoot)].complexJointCount - 1;
                std::vector<int> places = {foot};
                for (int k = 0; k < skel->getNumJoints(); ++k)
                    if (skel->joints[size_t(k)].parent == foot) places.push_back(k);
                double c[3] = {0, 0, 0};
                for (int k : places)
                    for (int i = 0; i < 3; ++i) c[i] += posed.at(f).jointPositions().jointPositions[size_t(k)][i] / places.size();
                e = std::sqrt((c[0] - x) * (c[0] - x) + (c[1] - y) * (c[1] - y) + (c[2] - z) * (c[2] - z));
            } else {
                // A name the file gives twice (the roll record under its arm
                // joint) names no one joint; nor does the second one made
                // unique with a number ("LeftForeArm_2").
                if (occurrences(joint) != 1) continue;
                if (!ours.count(joint) && joint.find('_') != std::string::npos &&
                    ours.count(joint.substr(0, joint.rfind('_'))))
                    continue;
                const int record = ours.count(joint) ? ours.at(joint) : -1;
                ASSERT_GE(record, 0) << joint;
                e = distanceTo(f, record, x, y, z);
            }
            worst = std::max(worst, e);
            EXPECT_LT(e, 0.01) << joint << " frame " << f;
            ++compared;
        }
        EXPECT_GE(compared, int(poses.size()) * 15);
        std::printf("%s: %d joint positions, largest difference %.3g mm\n", name, compared, worst);
    }
}

// Subsampled exports place annotations by time: C3D events keep their exact
// times (the Python C3D reader), the CSV rows that carry them are the exported
// frames nearest to those times (Python's csv), and no event is lost. The C3D
// file carries the program's version text.
TEST(ShotExportMotion, SubsampledExportsPlaceEventsByTime) {
    if (!have("/usr/bin/python3 -c 'import json'")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is not available";
    auto skel = skeltest::makeHumanoid();
    skel->addKeypointMarkers();
    std::mt19937 rng(4);
    std::vector<std::vector<float>> poses;
    for (int f = 0; f < 400; ++f) poses.push_back(randomPose(*skel, rng, 0.2f));
    const struct {
        int frame;
        const char* text;
    } events[] = {{200, "heel strike"}, {333, "toe off"}};
    for (int step : {2, 3}) {
        SCOPED_TRACE("every " + std::to_string(step) + " frames");
        MotionShot m(skel, poses);
        for (const auto& e : events) {
            ShotAnnotation a;
            a.start = e.frame;
            a.length = 1;
            a.text = e.text;
            m.shot.annotations.emplace(e.frame, a);
        }
        Folder out;
        Settings settings;
        settings.setBool("recording/writeFBX", false, true);
        settings.setBool("recording/writeC3D", true, false);
        settings.setBool("recording/writePluginGait", true, false);
        settings.setInt("recording/c3dMaxMarkerNameLength", 40, 4);
        settings.setInt("recording/exportFramerateSubsampling", step - 1, 0);
        ASSERT_TRUE(m.shot.exportData(true, out.path, ""));

        out.write("events.py", "import json, subprocess, sys\n"
                               "subprocess.check_call([sys.executable, '" + TOOLS + "/c3d_read.py', sys.argv[1], sys.argv[2]])\n"
                               "g = json.load(open(sys.argv[2]))['groups']\n"
                               "t = g['EVENT']['TIMES']['value']\n"
                               "v = g['MANUFACTURER']['VERSION_LABEL']['value']\n"
                               "print((''.join(v) if isinstance(v, list) else str(v)).strip())\n"
                               "print(g['POINT']['RATE']['value'])\n"
                               "for k, l in enumerate(g['EVENT']['LABELS']['value']): print('%s|%.6f' % (l, 60 * t[2 * k] + t[2 * k + 1]))\n");
        std::string text;
        ASSERT_EQ(run("/usr/bin/python3 " + out.file("events.py") + " " + out.file("walker.c3d") + " " + out.file("c3d.json"), text), 0);
        std::vector<std::string> c3d = lines(text);
        ASSERT_EQ(c3d.size(), 4u) << text;
        // The build's version text: build number, build time and commit.
        EXPECT_EQ(c3d[0], "267v 2025-04-08 16:30:17 +0200 f9a7e907f");
        EXPECT_NEAR(std::stod(c3d[1]), 100.0 / step, 1e-3);
        std::map<std::string, double> times;
        for (size_t k = 2; k < c3d.size(); ++k) times[c3d[k].substr(0, c3d[k].find('|'))] = std::stod(c3d[k].substr(c3d[k].find('|') + 1));
        EXPECT_NEAR(times.at("heel strike"), 2.0, 1e-5);
        EXPECT_NEAR(times.at("toe off"), 3.33, 1e-5);

        // The CSV rows (frame number in the first column, annotation in the third).
        ASSERT_EQ(run("/usr/bin/python3 " + TOOLS + "/csv_rows.py " + out.file("walker.csv") +
                          " | /usr/bin/python3 -c 'import json,sys\nfor r in json.load(sys.stdin)[5:]:\n"
                          "    if len(r) > 2 and r[2]: print(r[0] + \"|\" + r[2])'",
                      text),
                  0);
        std::map<std::string, int> rows;
        for (const std::string& l : lines(text)) rows[l.substr(l.find('|') + 1)] = std::stoi(l.substr(0, l.find('|')));
        ASSERT_EQ(rows.size(), 2u) << text;
        for (const auto& e : events) {
            ASSERT_EQ(rows.count(e.text), 1u) << e.text << "\n" << text;
            EXPECT_LE(std::abs(rows[e.text] * step - e.frame), step / 2) << e.text;
        }
    }
}
