// Exports of an actor whose export root lies on a foot, read back with
// readers we did not write: the FBX file's proxies and skinned mesh as assimp
// composes them follow the shot's poses, and the writers that measure joints
// by name (the CSV table, MVNX, occupancy, the angle and joint-location
// tables) write what they write for the same actor without an export root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "io/mesh/CharacterFiles.h"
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

} // namespace

// A character re-rooted on a foot, exported to FBX and read by assimp: the
// proxies (the writer's spheres under the joint nodes) stand where the shot's
// posed proxies stand, and the mesh that assimp skins from the file's clusters
// and node animation lies on the project's own skinning of the shot's poses.
// On the reversed leg every joint record carries its neighbour's frame, so
// proxies and weights attached by joint name instead of by frame land on the
// wrong segment.
TEST(ShotExportReroot, ARerootedCharacterExportsItsSkinAndProxiesToFbx) {
    if (!have("command -v assimp")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    if (!have("/usr/bin/python3 -c 'import numpy'")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy is not available";
    for (const char* name : {"defaultLive", "defaultLiveHandsFace"}) {
        SCOPED_TRACE(name);
        std::vector<float> dofs;
        std::shared_ptr<Character> character =
            loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name + ".skel", dofs, 1.0f);
        ASSERT_TRUE(character && character->baseMesh && character->skeleton);
        const std::shared_ptr<Skeleton> skel = character->skeleton;
        skel->setExportRoot(skel->getJointIndex("LeftFoot_rz"));
        ASSERT_GE(skel->exportRoot, 0);
        ASSERT_FALSE(skel->proxies.empty());
        std::mt19937 rng(23);
        std::vector<std::vector<float>> poses;
        for (int f = 0; f < 4; ++f) poses.push_back(randomPose(*skel, rng, 0.7f));
        MotionShot m(skel, poses);
        m.shot.getActor(m.id).character = character;
        Folder out;
        Settings settings;
        settings.setBool("recording/saveProxies", true, false);
        settings.setInt("recording/namingConvention", 7, 0);
        ASSERT_TRUE(m.shot.exportData(true, out.path, ""));
        std::string text;
        ASSERT_EQ(run("cd " + out.path + " && assimp export walker.fbx walker.json -fassjson >/dev/null 2>&1; echo $?", text), 0);
        ASSERT_EQ(text, "0\n");

        std::vector<SkeletonState> posed;
        for (const auto& p : poses) posed.emplace_back(std::shared_ptr<const Skeleton>(skel), p);
        std::string frames;
        for (size_t f = 0; f < poses.size(); ++f) frames += (f ? "," : "") + std::to_string(f);

        // Proxies: the nodes the writer names after them, where the names are unique.
        std::map<std::string, int> proxyCount;
        for (const Proxy& p : skel->proxies) ++proxyCount[p.name];
        std::string names;
        for (const auto& e : proxyCount)
            if (e.second == 1) names += " '" + e.first + "'";
        ASSERT_EQ(run("/usr/bin/python3 " + TOOLS + "/assjson_fk.py " + out.file("walker.json") + " " + frames + names, text), 0)
            << text;
        int compared = 0;
        double worst = 0;
        for (const std::string& line : lines(text)) {
            std::istringstream in(line);
            std::string proxy;
            size_t f;
            double x, y, z;
            in >> proxy;
            if (proxy == "N" || proxy == "K") continue;
            ASSERT_TRUE(bool(in >> f >> x >> y >> z)) << line;
            size_t i = 0;
            while (i < skel->proxies.size() && skel->proxies[i].name != proxy) ++i;
            ASSERT_LT(i, skel->proxies.size()) << proxy;
            const Float3& p = posed.at(f).getProxyState().position[i];
            const double e = std::sqrt((p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y) + (p[2] - z) * (p[2] - z));
            worst = std::max(worst, e);
            EXPECT_LT(e, 0.01) << "proxy " << proxy << " on " << skel->joints[size_t(skel->proxies[i].jointIndex)].name
                               << " frame " << f;
            ++compared;
        }
        EXPECT_EQ(compared, int(poses.size()) * int(names.empty() ? 0 : std::count(names.begin(), names.end(), ' ')));
        std::printf("%s: %d proxy positions, largest difference %.3g mm\n", name, compared, worst);

        // Skin: the bind mesh the export writes (the character at the actor's
        // fixed pose) and the project's skinning at every exported frame, keyed
        // one frame after its index.
        {
            std::ofstream truth(out.file("skin.txt"));
            truth.precision(9);
            auto skinned = std::make_shared<MeshBuffer>();
            character->applyToSkinning(SkeletonState(std::shared_ptr<const Skeleton>(skel), m.shot.getActor(m.id).fixedPose), skinned);
            for (const Float3& v : skinned->vertices) truth << "B " << v[0] << " " << v[1] << " " << v[2] << "\n";
            for (size_t f = 0; f < poses.size(); ++f) {
                character->applyToSkinning(posed[f], skinned);
                truth << "T " << double(f + 1) / 100.0 << "\n";
                for (const Float3& v : skinned->vertices) truth << v[0] << " " << v[1] << " " << v[2] << "\n";
            }
        }
        run("/usr/bin/python3 " + TOOLS + "/fbx_skin_check.py " + out.file("walker.fbx") + " " + out.file("skin.txt") +
                " 0.01 2>&1",
            text);
        const std::vector<std::string> result = lines(text);
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result.back().compare(0, 3, "ok "), 0) << text;
        std::printf("%s: skin %s\n", name, result.back().c_str());
    }
}

// An export root re-roots only the files that write a joint hierarchy. The
// writers that measure joints found by our names get the skeleton as tracked:
// the CSV table, MVNX, occupancy and angle table files of an actor with an
// export root on a foot are the files of the same actor without one. (On the
// re-rooted skeleton the left leg's records carry their neighbours' frames:
// its angles in the CSV table would be 33 to 55 degrees off and the MVNX
// pelvis would stand at the foot.)
TEST(ShotExportReroot, AnExportRootLeavesTheMeasuringWritersAlone) {
    std::mt19937 rng(5);
    std::vector<std::vector<float>> poses;
    {
        auto skel = loadActorSkeleton("defaultLive");
        // The angle table needs 21 frames at least.
        for (int f = 0; f < 24; ++f) poses.push_back(randomPose(*skel, rng, 0.5f));
    }
    const char* files[] = {"walker.csv", "walker.mvnx", "walker.occupancy.csv", "walker.alt.csv", "walker.bvh"};
    // What a file says about the motion: the MVNX file's segment orientations
    // and positions (its header holds the export's time and path); the BVH
    // file's hierarchy.
    auto motion = [](const std::string& file, const std::string& text) {
        if (file == "walker.bvh") return text.substr(0, text.find("MOTION"));
        if (file != "walker.mvnx") return text;
        std::string kept;
        for (const std::string& l : lines(text))
            if (l.find("<orientation>") != std::string::npos || l.find("<position>") != std::string::npos) kept += l + "\n";
        return kept;
    };
    std::map<std::string, std::string> plain;
    for (bool rerooted : {false, true}) {
        SCOPED_TRACE(rerooted ? "export root on the left foot" : "no export root");
        auto skel = loadActorSkeleton("defaultLive");
        if (rerooted) {
            skel->setExportRoot(skel->getJointIndex("LeftFoot_rz"));
            ASSERT_GE(skel->exportRoot, 0);
        }
        MotionShot m(skel, poses);
        Folder out;
        Settings settings;
        settings.setBool("recording/writeFBX", false, true);
        settings.setBool("recording/writeBVH", true, false);
        settings.setBool("recording/writePluginGait", true, false);
        settings.setBool("recording/writeMVNX", true, false);
        settings.setBool("recording/writeOccupancy", true, false);
        settings.setBool("recording/writeNuvaAngles", true, false);
        ASSERT_TRUE(m.shot.exportData(true, out.path, ""));
        for (const char* file : files) {
            const std::string text = motion(file, out.read(file));
            ASSERT_FALSE(text.empty()) << file;
            if (!rerooted)
                plain[file] = text;
            else if (std::string(file) == "walker.bvh")
                EXPECT_NE(text, plain[file]) << "the BVH hierarchy hangs from the foot";
            else
                EXPECT_TRUE(text == plain[file]) << file << " differs";
        }
    }
}

// The joint-location tables measure joints by name too: those of the demo
// shot's walker (four cameras) with an export root on a foot are the tables
// of the same walker without one, whose root column stands at the pelvis
// rather than at the foot.
TEST(ShotExportReroot, JointLocationTablesIgnoreTheExportRoot) {
    Folder work;
    const std::string tool = orvanti_test::binaryDir() + "/../tools/orvanti_make_demo_project";
    const std::string character = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel";
    std::string text;
    ASSERT_EQ(run("'" + tool + "' --output='" + work.file("demo") + "' --character='" + character +
                      "' --width=320 --height=180 2>&1",
                  text),
              0)
        << text;
    std::map<std::string, std::string> plain;
    for (bool rerooted : {false, true}) {
        SCOPED_TRACE(rerooted ? "export root on the left foot" : "no export root");
        Shot shot;
        ASSERT_TRUE(shot.metaData(work.file("demo") + "/walk", 4242, false, true));
        ASSERT_EQ(shot.skeletons.size(), 1u);
        ASSERT_FALSE(shot.cameras.empty());
        const std::shared_ptr<Skeleton> skel = shot.skeletons.begin()->second.skeleton;
        if (rerooted) {
            skel->setExportRoot(skel->getJointIndex("LeftFoot_rz"));
            ASSERT_GE(skel->exportRoot, 0);
        }
        const std::string folder = work.file(rerooted ? "rerooted" : "plain");
        Settings settings;
        settings.setBool("recording/writeFBX", false, true);
        settings.setBool("recording/write2dJointLocations", true, false);
        settings.setBool("recording/writeProjectedJointLocations", true, false);
        ASSERT_TRUE(shot.exportData(true, folder, ""));
        ASSERT_EQ(run("cd '" + folder + "' && ls *projected*.csv", text), 0);
        const std::vector<std::string> files = lines(text);
        EXPECT_EQ(files.size(), 2 * shot.cameras.size()) << text;
        for (const std::string& file : files) {
            std::ifstream in(folder + "/" + file, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            if (!rerooted)
                plain[file] = ss.str();
            else
                EXPECT_TRUE(plain.count(file) && ss.str() == plain[file]) << file << " differs";
        }
    }
}
