#include "common/shot/Shot.h"

#include "OrvantiResources.h"
#include "core/camera/Camera.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/CharacterFiles.h"
#include "io/video/LoaderTestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

std::string meshResourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

std::string meshSlurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

// New actors get the configured mesh, which by default is a compiled-in
// resource: it is read through Qt's file layer, with its material and skin.
TEST(ShotMesh, NewActorsGetTheConfiguredMeshFromTheResources) {
    initOrvantiResources();
    std::vector<float> pose;
    auto plain = loadCharacter(meshResourceDir() + "/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(plain && plain->baseMesh);
    setSettingText("rendering/meshFile", ":/Ravarid/data/defaultRobo.obj");
    Shot shot;
    const int id = shot.addSkeleton(std::make_shared<Skeleton>(*plain->skeleton), pose, ACTOR_MODE_TRACKING);
    const ShotActor& a = shot.skeletons.at(id);
    ASSERT_TRUE(a.character && a.character->baseMesh);
    EXPECT_EQ(a.character->baseMesh->vertices.size(), plain->baseMesh->vertices.size());
    EXPECT_EQ(a.character->skinningWeights.size(), plain->skinningWeights.size());

    // A mesh that cannot be read leaves the actor with an empty mesh and a warning.
    LogCapture log;
    setSettingText("rendering/meshFile", ":/Ravarid/data/none.obj");
    const int other = shot.addSkeleton(std::make_shared<Skeleton>(*plain->skeleton), pose, ACTOR_MODE_TRACKING);
    EXPECT_TRUE(shot.skeletons.at(other).character->baseMesh->vertices.empty());
    EXPECT_EQ(log.count("Shot: Cannot open the mesh file :/Ravarid/data/none.obj!"), 1);
    setSettingText("rendering/meshFile", "");
}

TEST(ShotMesh, LoadMeshCompanionsAndRefusals) {
    ScratchDir dir;
    std::vector<float> pose;
    auto plain = loadCharacter(meshResourceDir() + "/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(plain);
    std::shared_ptr<MeshBuffer> mesh;
    std::vector<VertexSkinning> weights;
    {
        // Without material and skin files: a mesh, with two warnings.
        std::ofstream(dir.file("body.obj")) << meshSlurp(meshResourceDir() + "/defaultRobo.obj");
        LogCapture log;
        ASSERT_TRUE(Shot::loadMesh(dir.file("body.obj"), plain->skeleton, mesh, weights));
        EXPECT_EQ(mesh->vertices.size(), plain->baseMesh->vertices.size());
        EXPECT_TRUE(weights.empty());
        EXPECT_EQ(log.count("Shot: Cannot open the mesh material file " + dir.file("body.mtl") + "!"), 1);
        EXPECT_EQ(log.count("Shot: Cannot open the skinning file " + dir.file("body.skin") + "!"), 1);
    }
    {
        // A damaged material file: one warning naming it, not one per statement
        // that selects a material it lacks.
        std::ofstream(dir.file("body.mtl")) << "newmtl sh";
        LogCapture log(LOG_WARNING);
        ASSERT_TRUE(Shot::loadMesh(dir.file("body.obj"), plain->skeleton, mesh, weights));
        EXPECT_EQ(log.count(dir.file("body.mtl")), 1) << log.text();
        EXPECT_EQ(log.count("cannot find material"), 0) << log.text();
        std::remove(dir.file("body.mtl").c_str());
    }
    {
        LogCapture log;
        EXPECT_FALSE(Shot::loadMesh(dir.file("missing.obj"), plain->skeleton, mesh, weights));
        EXPECT_EQ(log.count("Shot: Cannot open the mesh file " + dir.file("missing.obj") + "!"), 1);
        // A damaged FBX mesh is refused with a warning.
        std::ofstream(dir.file("body.fbx")) << "Kaydara FBX Binary";
        EXPECT_FALSE(Shot::loadMesh(dir.file("body.fbx"), plain->skeleton, mesh, weights));
        EXPECT_EQ(log.count("Shot: Cannot open the mesh file " + dir.file("body.fbx") + "!"), 1);
    }
    // setActorMesh replaces the character's mesh only on success.
    Shot shot;
    const int id = shot.addSkeleton(std::make_shared<Skeleton>(*plain->skeleton), pose, ACTOR_MODE_TRACKING);
    shot.needsSaving = false;
    EXPECT_FALSE(shot.setActorMesh(id, dir.file("missing.obj")));
    EXPECT_FALSE(shot.needsSaving);
    EXPECT_TRUE(shot.setActorMesh(id, dir.file("body.obj")));
    EXPECT_TRUE(shot.needsSaving);
    EXPECT_EQ(shot.skeletons.at(id).character->baseMesh->vertices.size(), plain->baseMesh->vertices.size());
    EXPECT_FALSE(shot.setActorMesh(id + 1000, dir.file("body.obj")));
}

// A textured mesh of an earlier build, as an editor leaves it (blanks at line
// ends, a blank last line), loads as that build wrote it, and the log names the
// file the layout rule took; a mesh without texture coordinates is not told.
TEST(ShotMesh, AnEarlierBuildsMeshIsNamedWhenItsLayoutDecides) {
    ScratchDir dir;
    std::vector<float> pose;
    auto plain = loadCharacter(meshResourceDir() + "/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(plain);
    std::string text = meshSlurp(meshResourceDir() + "/defaultRobo.obj");
    std::ofstream(dir.file("plain.obj")) << text;
    const size_t library = text.rfind("mtllib ");
    ASSERT_NE(library, std::string::npos);
    text.insert(library, "vt 0.500000 0.250000 \n");
    std::ofstream(dir.file("edited.obj")) << text << "\n";
    for (const char* name : {"edited", "plain"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<MeshBuffer> mesh;
        std::vector<VertexSkinning> weights;
        LogCapture log;
        const std::string path = dir.file(std::string(name) + ".obj");
        ASSERT_TRUE(Shot::loadMesh(path, plain->skeleton, mesh, weights));
        const bool edited = std::string(name) == "edited";
        EXPECT_EQ(log.count(path + " has no marker line"), edited ? 1 : 0) << log.text();
        ASSERT_EQ(mesh->texCoords.size(), edited ? 1u : 0u);
        if (edited) {
            EXPECT_FLOAT_EQ(mesh->texCoords[0][1], 0.25f);
        }
    }
}

namespace {

std::vector<std::string> meshCommandLines(const std::string& command) {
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

size_t distinctPositions(const std::vector<Float3>& v) {
    std::set<std::array<long long, 3>> keys;
    for (const Float3& p : v)
        keys.insert({std::llround(p[0] * 100.0), std::llround(p[1] * 100.0), std::llround(p[2] * 100.0)});
    return keys.size();
}

} // namespace

// An actor whose mesh is an FBX file gets that mesh, with its skin on the
// actor's own joints (the weights of the same character's OBJ route). assimp
// reads the file with the same faces and vertex positions.
TEST(ShotMesh, FbxMeshOfAnActorOpensWithItsSkin) {
    ORVANTI_REQUIRE_PROGRAMS("assimp");
    ORVANTI_REQUIRE_PYTHON("json");
    initOrvantiResources();
    ScratchDir dir;
    std::vector<float> pose;
    auto robo = loadCharacter(meshResourceDir() + "/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(robo && robo->baseMesh && !robo->skinningWeights.empty());
    const std::string path = dir.file("robo.fbx");
    {
        // The default export's axes (Y up, front -Z), at the rest pose.
        FbxSceneWriter w;
        w.createScene(25.0, 1.0, 1.0, 0.0, 2, -3, 1);
        SkeletonState state(robo->skeleton);
        const std::vector<float> zero(size_t(robo->skeleton->getNumDofs()), 0.0f);
        const auto rest = std::make_shared<PoseBuffer>(zero, 0, 0);
        bool cancel = false;
        ASSERT_TRUE(w.addActor(*robo, state, {}, "robo", {rest, rest}, "", true, false, true, &cancel));
        ASSERT_TRUE(w.save(path));
    }
    setSettingText("rendering/meshFile", path);
    Shot shot;
    const int id = shot.addSkeleton(std::make_shared<Skeleton>(*robo->skeleton), pose, ACTOR_MODE_TRACKING);
    setSettingText("rendering/meshFile", "");
    const ShotActor& a = shot.skeletons.at(id);
    ASSERT_TRUE(a.character && a.character->baseMesh);
    const MeshBuffer& m = *a.character->baseMesh;
    ASSERT_EQ(m.vertices.size(), robo->baseMesh->vertices.size());
    ASSERT_EQ(a.character->skinningWeights.size(), m.vertices.size());

    {
        const auto info = meshCommandLines("assimp info '" + path + "' 2>/dev/null");
        int faces = -1;
        for (const std::string& l : info)
            if (l.rfind("Faces:", 0) == 0) faces = std::atoi(l.c_str() + 6);
        EXPECT_EQ(faces, m.getNumFaces());
        // assimp splits vertices per corner; its distinct positions are the file's vertices.
        ASSERT_EQ(std::system(("assimp export '" + path + "' '" + path + ".json' -fassjson >/dev/null 2>&1").c_str()), 0);
        const auto counted = meshCommandLines(
            "/usr/bin/python3 -c \"import json,sys; m=json.load(open(sys.argv[1]))['meshes']; "
            "print(len({tuple(round(x*100) for x in ms['vertices'][i:i+3]) for ms in m for i in range(0,len(ms['vertices']),3)}))\" '" +
            path + ".json'");
        ASSERT_EQ(counted.size(), 1u);
        EXPECT_EQ(size_t(std::atoi(counted[0].c_str())), distinctPositions(m.vertices));
    }

    // The skin is on the actor's own joints: every vertex keeps the joints and
    // weights that the character's OBJ route gives it.
    for (size_t v = 0; v < m.vertices.size(); ++v) {
        const VertexSkinning& w = a.character->skinningWeights[v];
        const VertexSkinning& o = robo->skinningWeights[v];
        ASSERT_EQ(w.jointIndices.size(), o.jointIndices.size()) << v;
        for (size_t e = 0; e < w.jointIndices.size(); ++e) {
            // The same joint (a chain's last record may be its scale record,
            // "GlobalScale" closing the pelvis's): named by its complex joint.
            auto jointOf = [](const Skeleton& s, int j) {
                return dofNameToJointName(s.joints[size_t(s.joints[size_t(j)].complexJointIndex)].name);
            };
            EXPECT_EQ(jointOf(*a.skeleton, w.jointIndices[e]), jointOf(*robo->skeleton, o.jointIndices[e])) << v;
            EXPECT_NEAR(w.weights[e], o.weights[e], 1e-6f) << v;
        }
    }
    // The file declares the axes it is written in, the system's own: the
    // reader leaves every vertex where it was.
    double worst = 0;
    for (size_t v = 0; v < m.vertices.size(); ++v) {
        const Float3& p = robo->baseMesh->vertices[v];
        worst = std::max({worst, double(std::fabs(m.vertices[v][0] - p[0])), double(std::fabs(m.vertices[v][1] - p[1])),
                          double(std::fabs(m.vertices[v][2] - p[2]))});
    }
    EXPECT_LT(worst, 0.01) << "largest vertex difference in mm";
}

// Skin files may name joints the actor lacks: they resolve through the
// process-wide default skeleton to the nearest ancestor the actor has.
TEST(ShotMesh, ObjSkinningResolvesJointsThroughTheDefaultSkeleton) {
    initOrvantiResources();
    ScratchDir dir;
    std::vector<float> pose;
    auto robo = loadCharacter(meshResourceDir() + "/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(robo);
    ASSERT_LT(robo->skeleton->getJointIndex("LeftHandThumb1_rz"), 0) << "the actor has no thumb";
    const int hand = robo->skeleton->getJointIndex("LeftHand_rz"), head = robo->skeleton->getJointIndex("Head_rz");
    ASSERT_GE(hand, 0);
    ASSERT_GE(head, 0);
    std::ofstream(dir.file("hand.obj")) << "v 0 0 0\nv 10 0 0\nv 0 10 0\nf 1 2 3\n";
    std::ofstream(dir.file("hand.mtl")) << "";
    std::ofstream(dir.file("hand.skin")) << "Skin v0.2\n\nBEGIN skinmap\n  LeftHandThumb1_rz Head_rz\nBEGIN skin\n"
                                            "   0  1.00000\n   1  1.00000\n   0  1.00000\n";
    std::shared_ptr<MeshBuffer> mesh;
    std::vector<VertexSkinning> weights;
    ASSERT_TRUE(Shot::loadMesh(dir.file("hand.obj"), robo->skeleton, mesh, weights));
    ASSERT_EQ(weights.size(), 3u);
    const int expected[] = {hand, head, hand};
    for (size_t v = 0; v < 3; ++v) {
        ASSERT_EQ(weights[v].jointIndices.size(), 1u) << v;
        EXPECT_EQ(weights[v].jointIndices[0], expected[v]) << v;
        EXPECT_FLOAT_EQ(weights[v].weights[0], 1.0f);
    }
}

TEST(ShotMesh, ResourceSkeletons) {
    initOrvantiResources();
    std::shared_ptr<Character> character;
    std::vector<float> pose;
    Shot::loadResourceSkeleton(character, pose, "defaultRobo");
    ASSERT_TRUE(character);
    EXPECT_EQ(pose.size(), size_t(character->skeleton->getNumDofs()));
    EXPECT_FALSE(character->baseMesh->vertices.empty());
    auto kept = character;
    EXPECT_THROW(Shot::loadResourceSkeleton(character, pose, "noSuchCharacter"), VellimException);
    EXPECT_EQ(character, kept);
}

// Boxes around the live shot's tracked actors in one camera: at least 0.07
// beyond the joints on every side; an unknown camera gives none.
TEST(ShotRegions, ActorBoxesInACamera) {
    std::vector<float> pose;
    auto character = loadCharacter(meshResourceDir() + "/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(character);
    Shot* live = Shot::getLiveShot();
    auto loader = std::make_unique<SyntheticLoader>(4, 640, 360, 10);
    Camera c("cam");
    c.setSensorSize(10.0f, 5.625f);
    c.setFocalLength(1.0f, 1.0f);
    CamMat4 C;
    const float m[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 900, 5000, 1};
    for (int k = 0; k < 16; ++k) C.m[k] = m[k];
    c.setCameraToWorld(C);
    loader->setCalibrations({{0, c}});
    live->adoptCamera(std::move(loader));
    const int id = live->addSkeleton(std::make_shared<Skeleton>(*character->skeleton), pose, ACTOR_MODE_TRACKING);
    live->addSkeleton(std::make_shared<Skeleton>(*character->skeleton), pose, ACTOR_MODE_INACTIVE);
    std::vector<std::array<float, 4>> boxes{{9, 9, 9, 9}};
    EXPECT_FALSE(getActorImageRegions(7, boxes));
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(getActorImageRegions(4, boxes));
    ASSERT_EQ(boxes.size(), 1u); // the inactive actor has none
    const auto& b = boxes[0];
    EXPECT_LT(b[0], b[2] - 0.14f);
    EXPECT_LT(b[1], b[3] - 0.14f);
    // The actor stands in the middle of the image.
    EXPECT_LT(b[0], 0.5f);
    EXPECT_GT(b[2], 0.5f);
    (void)id;
    Shot::releaseLiveShot();
}
