// The default export of the demo shot as other tools read it: assimp opens
// every file (the per-actor FBX with its cameras and mesh, the BVH) without a
// validation error and finds the shot's nodes, bones and animation length, and
// the skinned mesh that assimp composes from the FBX file's own offset
// matrices and node transforms lies on the project's skinned mesh. Blender
// imports the FBX file with its joints and skinned vertices where the project
// has them, and the project itself reads it back as an actor's mesh.
#include "common/shot/Shot.h"

#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/testutil/LogCapture.h"
#include "io/motion/BVHWriter.h"
#include "io/video/LoaderTestUtil.h"
#include "platform/fbx/FbxScene.h"
#include "testpaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace {

std::vector<std::string> commandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof(buf), p)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    ::pclose(p);
    return lines;
}

std::string infoValue(const std::vector<std::string>& info, const std::string& label) {
    for (const std::string& l : info)
        if (l.compare(0, label.size(), label) == 0) {
            const size_t k = l.find_first_not_of(' ', label.size());
            return k == std::string::npos ? std::string() : l.substr(k);
        }
    return {};
}

// Node names of assimp's tree, helper nodes left out.
std::set<std::string> treeNames(const std::vector<std::string>& info) {
    std::set<std::string> out;
    bool inTree = false;
    for (const std::string& l : info) {
        if (l == "Node hierarchy:") {
            inTree = true;
            continue;
        }
        if (!inTree || l.empty()) continue;
        const size_t k = l.find_first_not_of(" \xe2\x94\x94\x80\x82\x9c\xb4\x95\xb6");
        std::string name = k == std::string::npos ? std::string() : l.substr(k);
        const size_t paren = name.find(" (");
        if (paren != std::string::npos) name.resize(paren);
        if (!name.empty() && name.find("$AssimpFbx$") == std::string::npos) out.insert(name);
    }
    return out;
}

struct Restore {
    std::vector<std::function<void()>> undo;
    void setBool(const std::string& key, bool v, bool def) {
        setSettingBool(key, v);
        undo.push_back([key, def] { setSettingBool(key, def); });
    }
    ~Restore() {
        for (auto& u : undo) u();
    }
};

struct DemoExport {
    ScratchDir dir;
    std::string shotDir, outDir;
    Shot shot;
    bool made = false;
    std::string why;

    DemoExport() {
        const std::string tool = orvanti_test::binaryDir() + "/../tools/orvanti_make_demo_project";
        const std::string character = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel";
        const std::string cmd = "'" + tool + "' --output='" + dir.file("demo") + "' --character='" + character +
                                "' --width=320 --height=180 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            why = "the demo project generator failed";
            return;
        }
        shotDir = dir.file("demo") + "/walk";
        outDir = dir.file("export");
        std::system(("mkdir -p '" + outDir + "'").c_str());
        // A shot id of the project (the all-ones id is the live shot, which exports nothing).
        if (!shot.metaData(shotDir, 4242, false, true)) {
            why = "the demo shot does not open";
            return;
        }
        Restore r;
        r.setBool("recording/writeBVH", true, false);
        LogCapture log;
        made = shot.exportData(true, outDir, "");
        if (!made) why = "the export failed:\n" + log.text();
    }
};

DemoExport& demo() {
    static DemoExport e;
    return e;
}

bool haveAssimp() { return std::system("command -v assimp >/dev/null 2>&1") == 0; }

// The joints of the actor as FBX nodes name them, each with the last record of
// its chain, which carries the chain's posed frame.
std::vector<std::pair<std::string, int>> chainJoints(const Skeleton& s) {
    const std::vector<std::string> names = bvhJointNames(s);
    std::vector<std::pair<std::string, int>> out;
    for (int i = 0; i < s.getNumJoints(); ++i) {
        if (names[size_t(i)].empty()) continue;
        int e = i;
        while (e + 1 < s.getNumJoints() && names[size_t(e + 1)].empty()) ++e;
        out.emplace_back(names[size_t(i)], e);
    }
    return out;
}

} // namespace

TEST(ShotDemoExport, AssimpOpensEveryFileWithTheShotsNodesAndLength) {
    if (!haveAssimp()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    DemoExport& e = demo();
    ASSERT_TRUE(e.made) << e.why;
    ASSERT_EQ(e.shot.skeletons.size(), 1u);
    const ShotActor& actor = e.shot.skeletons.begin()->second;
    const std::string fbxPath = e.outDir + "/Walker.fbx", bvhPath = e.outDir + "/Walker.bvh";
    const int frames = int(e.shot.durationInFrames());
    ASSERT_GT(frames, 10);
    const double fps = double(e.shot.framerate.num) / double(e.shot.framerate.den);

    // Every chain of the actor is a node of both files; the BVH names its
    // joints as the FBX names its nodes.
    const std::vector<std::string> heads = bvhJointNames(*actor.skeleton);
    for (const std::string& path : {fbxPath, bvhPath}) {
        SCOPED_TRACE(path);
        const std::vector<std::string> info = commandLines("assimp info '" + path + "' 2>&1");
        ASSERT_FALSE(info.empty());
        for (const std::string& l : info) {
            EXPECT_EQ(l.find("Validation failed"), std::string::npos) << l;
            EXPECT_EQ(l.find("same name"), std::string::npos) << l;
            EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
        }
        ASSERT_FALSE(infoValue(info, "Nodes:").empty()) << "assimp did not load the file";
        EXPECT_EQ(infoValue(info, "Animations:"), "1");
        const std::set<std::string> names = treeNames(info);
        int found = 0;
        for (const std::string& h : heads) {
            if (h.empty()) continue;
            const bool fbxNode = names.count("Walker:" + h) || names.count(h);
            if (path == bvhPath && !fbxNode) continue; // end sites have no name in a BVH file
            EXPECT_TRUE(fbxNode) << h;
            ++found;
        }
        EXPECT_GT(found, 20);
        if (path == fbxPath) {
            EXPECT_EQ(infoValue(info, "Cameras:"), std::to_string(e.shot.cameras.size()));
            EXPECT_NE(infoValue(info, "Meshes:"), "0") << "the actor's mesh";
            EXPECT_NE(infoValue(info, "Bones:"), "0");
        }
    }

    // Animation length: frames and seconds of the shot, in assimp's own JSON.
    for (const std::string& path : {fbxPath, bvhPath}) {
        SCOPED_TRACE(path);
        const std::string json = path + ".json";
        ASSERT_EQ(std::system(("assimp export '" + path + "' '" + json + "' -fassjson >/dev/null 2>&1").c_str()), 0);
        const std::vector<std::string> lines = commandLines(
            "/usr/bin/python3 -c \"import json,sys; a=json.load(open(sys.argv[1]))['animations'][0]; "
            "k=max(len(c['positionkeys']) for c in a['channels']); "
            "print(k, a['duration'], a['tickspersecond'])\" '" + json + "'");
        ASSERT_EQ(lines.size(), 1u);
        std::istringstream in(lines[0]);
        int keys = 0;
        double duration = 0, ticks = 0;
        in >> keys >> duration >> ticks;
        EXPECT_EQ(keys, frames);
        ASSERT_GT(ticks, 0);
        // One key per frame of the shot at its rate, up to the last frame's key:
        // FBX keys frame i at i + 1 frames, BVH frame i at i frames.
        const int firstKey = path == fbxPath ? 1 : 0;
        EXPECT_NEAR(duration / ticks, double(frames - 1 + firstKey) / fps, 1e-6) << duration << " ticks at " << ticks;
    }
}

// The skinned mesh at frame 0 and two posed frames, composed by the Python
// checker from assimp's glTF conversion of the FBX file, lies within 1 mm of
// the project's own skinning of the actor's character.
TEST(ShotDemoExport, AssimpSkinsTheFbxMeshLikeTheProject) {
    if (!haveAssimp()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no numpy";
    DemoExport& e = demo();
    ASSERT_TRUE(e.made) << e.why;
    ShotActor& actor = e.shot.skeletons.begin()->second;
    ASSERT_TRUE(actor.character && actor.character->baseMesh);
    const std::string fbxPath = e.outDir + "/Walker.fbx";

    // The bind positions the file holds (the written control points); the
    // default export keeps the system's millimetres and axes.
    std::vector<Float3> bind;
    {
        std::ifstream f(fbxPath, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        fbx::Scene scene;
        std::string error;
        ASSERT_TRUE(scene.load(bytes.data(), bytes.size(), error)) << error;
        for (const auto& n : scene.nodes())
            if (n->mesh)
                for (size_t k = 0; k < n->mesh->controlPointCount(); ++k)
                    bind.push_back(Float3{float(n->mesh->controlPoints[3 * k]), float(n->mesh->controlPoints[3 * k + 1]),
                                          float(n->mesh->controlPoints[3 * k + 2])});
    }
    ASSERT_EQ(bind.size(), actor.character->baseMesh->vertices.size());

    std::shared_ptr<DataBuffer> track = actor.skeletonData->getBuffer(actor.skeletonData->findTrack("filteredPoses"));
    ASSERT_TRUE(track && track->size() > 100);
    const double fps = double(e.shot.framerate.num) / double(e.shot.framerate.den);
    const std::string truth = e.outDir + "/skin_truth.txt";
    {
        std::ofstream out(truth);
        out.precision(9);
        for (const Float3& p : bind) out << "B " << p[0] << " " << p[1] << " " << p[2] << "\n";
        SkeletonState state(actor.skeleton);
        auto skinned = std::make_shared<MeshBuffer>();
        for (int frame : {0, 37, 111}) {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(track->getFrameOffset() + frame));
            ASSERT_TRUE(pose);
            state.update(pose->getPose());
            actor.character->applyToSkinning(state, skinned);
            // The file's own time: exported frame i is keyed one frame after i frames.
            out << "T " << double(frame + 1) / fps << "\n";
            for (const Float3& v : skinned->vertices) out << v[0] << " " << v[1] << " " << v[2] << "\n";
        }
    }
    const std::vector<std::string> lines = commandLines("/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) +
                                                        "/fbx_skin_check.py '" + fbxPath + "' '" + truth + "' 1.0 2>&1");
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().compare(0, 3, "ok "), 0) << all;
    RecordProperty("fbx_skin_check", all);
}

// Blender's own importer (headless) opens the default FBX export without an
// error, with one armature and the actor's skinned mesh; at two frames every
// joint's bone head and every vertex of Blender's evaluated mesh lies within
// 1 mm of the project's, under the fixed map of a Y-up millimetre file into
// Blender's Z-up metres. Its verdict is printed as an "[ EXTERNAL ]" line,
// which tools/test repeats at the end of its run.
TEST(ShotDemoExport, BlenderImportsTheFbxWithTheProjectsJointsAndMesh) {
    ORVANTI_REQUIRE_PROGRAMS("blender");
    DemoExport& e = demo();
    ASSERT_TRUE(e.made) << e.why;
    ShotActor& actor = e.shot.skeletons.begin()->second;
    ASSERT_TRUE(actor.character && actor.character->baseMesh);
    const std::string fbxPath = e.outDir + "/Walker.fbx";
    std::shared_ptr<DataBuffer> track = actor.skeletonData->getBuffer(actor.skeletonData->findTrack("filteredPoses"));
    ASSERT_TRUE(track && track->size() > 100);
    const double fps = double(e.shot.framerate.num) / double(e.shot.framerate.den);

    const std::string truth = e.outDir + "/blender_truth.txt";
    {
        std::ofstream out(truth);
        out.precision(9);
        // The default export keeps the project's millimetres: 1 mm is 0.001 of
        // Blender's metres.
        out << "FPS " << fps << "\nSCALE 0.001\n";
        SkeletonState state(actor.skeleton);
        auto skinned = std::make_shared<MeshBuffer>();
        const auto joints = chainJoints(*actor.skeleton);
        for (int frame : {37, 111}) {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(track->getFrameOffset() + frame));
            ASSERT_TRUE(pose);
            state.update(pose->getPose());
            actor.character->applyToSkinning(state, skinned);
            // Exported frame i is keyed one frame after i frames.
            out << "T " << double(frame + 1) / fps << "\n";
            for (const auto& [name, record] : joints) {
                const Float3& p = state.jointPositions().jointPositions[size_t(record)];
                out << "J " << name << " " << p[0] << " " << p[1] << " " << p[2] << "\n";
            }
            for (const Float3& v : skinned->vertices) out << "V " << v[0] << " " << v[1] << " " << v[2] << "\n";
        }
    }
    // Blender in the background, from its factory settings, with user
    // folders of the case's own (so no preferences, add-ons or start-up file
    // of whoever runs the tests take part) and without an audio device, which
    // a CI machine lacks. It starts in a few seconds; the import and two
    // evaluated frames take a few more. The bound (within the case's own time
    // limit) only keeps a hung Blender from holding the run.
    const std::string user = e.outDir + "/blender_user";
    ASSERT_EQ(std::system(("mkdir -p '" + user + "'").c_str()), 0);
    const std::vector<std::string> lines = commandLines(
        "env BLENDER_USER_CONFIG='" + user + "' BLENDER_USER_SCRIPTS='" + user + "' BLENDER_USER_DATAFILES='" + user +
        "' timeout 240 blender -b --factory-startup -noaudio --python-exit-code 2 --python '" +
        std::string(ORVANTI_TEST_TOOLS) + "/blender_fbx_check.py' -- '" + fbxPath + "' '" + truth + "' 1.0 2>&1");
    std::string all, verdict, version;
    for (const std::string& l : lines) {
        all += l + "\n";
        if (l.compare(0, 3, "ok ") == 0 || l.compare(0, 6, "fail: ") == 0) verdict += l + "\n";
        if (version.empty() && l.compare(0, 8, "Blender ") == 0) version = l.substr(0, l.find(" ("));
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(verdict.compare(0, 3, "ok "), 0) << (verdict.empty() ? all : verdict);
    RecordProperty("blender_fbx_check", verdict);
    std::cout << "[ EXTERNAL ] " << (version.empty() ? std::string("Blender") : version)
              << " reads the FBX export: " << verdict << std::flush;
}

// The FBX export read back by the project as the actor's mesh (its skin on the
// actor's own joints) skins within 1 mm of the mesh the actor has from its OBJ
// file, at the rest pose and at two frames of the walk.
TEST(ShotDemoExport, TheFbxReadBackAsTheActorsMeshSkinsLikeTheObjMesh) {
    DemoExport& e = demo();
    ASSERT_TRUE(e.made) << e.why;
    const ShotActor& fromObj = e.shot.skeletons.begin()->second;
    ASSERT_TRUE(fromObj.character && fromObj.character->baseMesh);

    // A second opening of the shot, whose actor then takes the exported file.
    Shot shot;
    ASSERT_TRUE(shot.metaData(e.shotDir, 4243, false, true));
    ASSERT_EQ(shot.skeletons.size(), 1u);
    const int id = shot.skeletons.begin()->first;
    LogCapture log;
    ASSERT_TRUE(shot.setActorMesh(id, e.outDir + "/Walker.fbx")) << log.text();
    const ShotActor& fromFbx = shot.skeletons.at(id);
    ASSERT_TRUE(fromFbx.character && fromFbx.character->baseMesh);
    ASSERT_EQ(fromFbx.character->baseMesh->vertices.size(), fromObj.character->baseMesh->vertices.size());

    std::shared_ptr<DataBuffer> track = fromObj.skeletonData->getBuffer(fromObj.skeletonData->findTrack("filteredPoses"));
    ASSERT_TRUE(track && track->size() > 100);
    SkeletonState objState(fromObj.skeleton), fbxState(fromFbx.skeleton);
    auto objSkinned = std::make_shared<MeshBuffer>(), fbxSkinned = std::make_shared<MeshBuffer>();
    for (int frame : {-1, 37, 111}) {
        SCOPED_TRACE(frame < 0 ? std::string("rest pose") : "frame " + std::to_string(frame));
        if (frame < 0) {
            objState.resetPose();
            fbxState.resetPose();
        } else {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(track->getFrameOffset() + frame));
            ASSERT_TRUE(pose);
            objState.update(pose->getPose());
            fbxState.update(pose->getPose());
        }
        fromObj.character->applyToSkinning(objState, objSkinned);
        fromFbx.character->applyToSkinning(fbxState, fbxSkinned);
        ASSERT_EQ(fbxSkinned->vertices.size(), objSkinned->vertices.size());
        double worst = 0;
        size_t worstAt = 0;
        for (size_t v = 0; v < objSkinned->vertices.size(); ++v) {
            const Float3& a = objSkinned->vertices[v];
            const Float3& b = fbxSkinned->vertices[v];
            const double d = std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                                       double(a[2] - b[2]) * (a[2] - b[2]));
            if (d > worst) worst = d, worstAt = v;
        }
        EXPECT_LT(worst, 1.0) << "mm, at vertex " << worstAt;
    }
}
