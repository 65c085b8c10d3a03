#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/SkinFile.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimIStream.h"
#include "core/testutil/LogCapture.h"
#include "io/mesh/CharacterFiles.h"
#include "io/mesh/ObjFile.h"

namespace {

std::string tempDir(const std::string& name) {
    const std::string d = ::testing::TempDir() + "/" + name;
    const std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
}

void touch(const std::string& path, const std::string& text = "x\n") { std::ofstream(path) << text; }

} // namespace

TEST(CharacterFiles, BaseNameComesFromTheFileName) {
    const std::string dir = tempDir("charbase.d");
    LogCapture log;
    std::vector<float> dofs{1, 2};
    // The only '.' is in the folder name: the file has no extension.
    EXPECT_FALSE(loadCharacter(dir + "/actor", dofs, 1.0f));
    EXPECT_FALSE(loadCharacter("noextension", dofs, 1.0f));
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(dofs, (std::vector<float>{1, 2}));

    EXPECT_FALSE(loadCharacter(dir + "/actor.skel", dofs, 1.0f));
    EXPECT_EQ(log.count(dir + "/actor.skel: unable to open skeleton for character"), 1);
    touch(dir + "/actor.skel");
    EXPECT_FALSE(loadCharacter(dir + "/actor.dofs", dofs, 1.0f));
    EXPECT_EQ(log.count(dir + "/actor.dofs: unable to open parameter file for character"), 1);
}

// The default character among the resources: its mesh and weights read back
// through the program's readers, one weight record per vertex, on the joints
// of the standard naming scheme.
TEST(CharacterFiles, DefaultCharacterResourceFiles) {
    const std::string base = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultRobo";
    auto mesh = readOBJFile(base + ".obj", 1.0f);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->materials.size(), 2u);
    EXPECT_EQ(mesh->subMeshes.size(), 21u);
    Float3 mn, mx;
    mesh->getBoundingBox(mn, mx, -1);
    EXPECT_NEAR(mn[1], 0.0f, 1e-3);    // standing on the floor
    EXPECT_NEAR(mx[1], 1780.0f, 1e-3); // 1.78 m tall
    EXPECT_LT(mn[0], -800.0f);          // left hand towards -x

    // A skeleton of the segment names the skin map uses.
    auto skeleton = std::make_shared<Skeleton>();
    const char* segments[] = {"Hips", "Spine", "Spine3", "Neck", "Head", "LeftShoulder", "LeftArm", "LeftForeArm",
                              "LeftHand", "LeftUpLeg", "LeftLeg", "LeftFoot", "LeftToeBase", "RightShoulder",
                              "RightArm", "RightForeArm", "RightHand", "RightUpLeg", "RightLeg", "RightFoot",
                              "RightToeBase"};
    for (const char* s : segments) {
        Joint j;
        j.setName(std::string(s) + "_rz");
        skeleton->addJoint(j);
    }
    LogCapture log;
    const auto weights = readSkinningFile(base + ".skin", skeleton, nullptr, nullptr, nullptr,
                                          int64_t(mesh->vertices.size()));
    EXPECT_EQ(log.count("Invalid joint name"), 0);
    ASSERT_EQ(weights.size(), mesh->vertices.size());
    for (const VertexSkinning& w : weights) {
        ASSERT_EQ(w.jointIndices.size(), 1u);
        EXPECT_FLOAT_EQ(w.weights[0], 1.0f);
    }
}
