#include "common/shot/Shot.h"

#include "OrvantiResources.h"
#include "core/camera/Camera.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/mesh/CharacterFiles.h"
#include "io/video/LoaderTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string resourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

std::string slurp(const std::string& path) {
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
    auto plain = loadCharacter(resourceDir() + "/defaultRobo.skel", pose, 1.0f);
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
    auto plain = loadCharacter(resourceDir() + "/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(plain);
    std::shared_ptr<MeshBuffer> mesh;
    std::vector<VertexSkinning> weights;
    {
        // Without material and skin files: a mesh, with two warnings.
        std::ofstream(dir.file("body.obj")) << slurp(resourceDir() + "/defaultRobo.obj");
        LogCapture log;
        ASSERT_TRUE(Shot::loadMesh(dir.file("body.obj"), plain->skeleton, mesh, weights));
        EXPECT_EQ(mesh->vertices.size(), plain->baseMesh->vertices.size());
        EXPECT_TRUE(weights.empty());
        EXPECT_EQ(log.count("Shot: Cannot open the mesh material file " + dir.file("body.mtl") + "!"), 1);
        EXPECT_EQ(log.count("Shot: Cannot open the skinning file " + dir.file("body.skin") + "!"), 1);
    }
    {
        LogCapture log;
        EXPECT_FALSE(Shot::loadMesh(dir.file("missing.obj"), plain->skeleton, mesh, weights));
        EXPECT_EQ(log.count("Shot: Cannot open the mesh file " + dir.file("missing.obj") + "!"), 1);
        // FBX meshes wait for the FBX reader: refused with a warning.
        std::ofstream(dir.file("body.fbx")) << "Kaydara FBX Binary";
        EXPECT_FALSE(Shot::loadMesh(dir.file("body.fbx"), plain->skeleton, mesh, weights));
        EXPECT_EQ(log.count("is not supported in this build"), 1);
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
    auto character = loadCharacter(resourceDir() + "/defaultRobo.skel", pose, 1.0f);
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
