/*
 * Checks that a character saved as a set of sibling files sharing one base name loads back intact,
 * and that missing or damaged members of the set cost no more than they should. The round-trip
 * tests build or copy a set in their own temporary folder, write it with exportCharacter, alter or
 * delete files, then read it with loadCharacter. They compare both the returned character and the
 * captured log, so a LogCapture has to exist before the load whose messages it counts. Tests that
 * need skeleton files skip themselves where characterSkeletonFilesAvailable() is false.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/SkinFile.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimIStream.h"
#include "core/testutil/LogCapture.h"
#include "io/mesh/CharacterFiles.h"
#include "io/mesh/ObjFile.h"
#include "testpaths.h"

namespace {

// Deletes and recreates the folder, so files left by an earlier run cannot satisfy or spoil a
// check on what exists. A failing command is recorded as a test failure, but the path is still
// returned and the test goes on.
std::string tempDir(const std::string& name) {
    const std::string d = ::testing::TempDir() + "/" + name;
    const std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line runs. An existing file is replaced.
void touch(const std::string& path, const std::string& text = "x\n") { std::ofstream(path) << text; }

} // namespace

TEST(CharacterFiles, BaseNameComesFromTheFileName) {
    // The dot in the folder name is the point: a search for the last '.' over the whole path would
    // split it into ".../charbase" and "d/actor" and go on with the wrong base.
    const std::string dir = tempDir("charbase.d");
    LogCapture log;
    // Starts non-empty so that the comparison after the two rejected names can show that the
    // caller's values were neither cleared nor resized.
    std::vector<float> dofs{1, 2};
    // The only '.' is in the folder name: the file has no extension.
    EXPECT_FALSE(loadCharacter(dir + "/actor", dofs, 1.0f));
    EXPECT_FALSE(loadCharacter("noextension", dofs, 1.0f));
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(dofs, (std::vector<float>{1, 2}));

    // Neither file exists yet, and the skeleton is the one reported. Once it can be opened, though
    // it holds only "x", the message moves on to the parameter file. The second call passes the
    // .dofs name, so either member of the pair leads to the same base.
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
    EXPECT_EQ(mesh->subMeshes.size(), 25u);
    Float3 mn, mx;
    mesh->getBoundingBox(mn, mx, -1);
    EXPECT_NEAR(mn[1], 0.0f, 1e-3);    // standing on the floor
    EXPECT_NEAR(mx[1], 1750.0f, 1e-3); // 1.75 m tall
    EXPECT_LT(mn[0], -800.0f);          // left hand towards -x

    // A skeleton of the joint names the skin map uses.
    auto skeleton = std::make_shared<Skeleton>();
    // With the nine segments for each side this makes 7 + 2 * 9 = 25 joints, as many as the
    // sub-meshes expected above.
    std::vector<std::string> riders = {"Root_rz", "Spine_rz", "Spine2_rz", "Spine3_rz", "Spine4_rz", "Neck_rz", "Head_rz"};
    for (const char* side : {"Left", "Right"})
        for (const char* seg : {"Shoulder_rz", "Arm_rz", "ForeArm_rz", "ForeArmRoll", "Hand_rz", "UpLeg_rz", "Leg_rz",
                                "Foot_rz", "ToeBase_rz"})
            riders.push_back(std::string(side) + seg);
    // Names are all this skeleton needs here, as the skin reader is only asked to match them;
    // parents, offsets and dofs keep their defaults.
    for (const std::string& s : riders) {
        Joint j;
        j.setName(s);
        skeleton->addJoint(j);
    }
    LogCapture log;
    const auto weights = readSkinningFile(base + ".skin", skeleton, nullptr, nullptr, nullptr,
                                          int64_t(mesh->vertices.size()));
    EXPECT_EQ(log.count("Invalid joint name"), 0);
    ASSERT_EQ(weights.size(), mesh->vertices.size());
    for (const VertexSkinning& w : weights) {
        // Each vertex rides rigidly on one joint with full weight. The ASSERT also ends the test
        // at the first bad vertex instead of repeating the failure for the rest of the mesh.
        ASSERT_EQ(w.jointIndices.size(), 1u);
        EXPECT_FLOAT_EQ(w.weights[0], 1.0f);
    }
}

#include <opencv2/core.hpp>

#include "core/mesh/MeshBufferCv.h"
#include "io/mesh/CharacterSkeletonFiles.h"

namespace {

// Builds a fresh three-joint arm with a four-vertex skinned mesh on each call, so a test may
// change its copy freely. Summed along the chain, the offsets put the joints at x = -150, -430 and
// -680, at the height of the vertices. Several values are chosen to be uneven so that a faulty
// round trip shows.
std::shared_ptr<Character> makeArmCharacter() {
    auto s = std::make_shared<Skeleton>();
    const char* names[] = {"LeftArm_rz", "LeftForeArm_rz", "LeftHand_rx"};
    const Float3 offsets[] = {{-150, 1400, 0}, {-280, 0, 0}, {-250, 0, 0}};
    // The three dofs have to exist before the loop names them and refers to them by index.
    s->resizeDofs(3);
    for (int i = 0; i < 3; ++i) {
        Joint j;
        j.setName(names[i]);
        // Gives -1, no parent, for the first joint and the joint just added for the others, so a
        // parent precedes its child.
        j.parent = i - 1;
        j.type = 'r';
        // Type letter and vector must agree: the first two joints turn about z and the last about
        // x, as their name suffixes say.
        j.axisType = i == 2 ? 'x' : 'z';
        j.axis = i == 2 ? Float3{1, 0, 0} : Float3{0, 0, 1};
        j.offset = offsets[i];
        j.influences.push_back(Influence{i, 1.0f});
        s->setDofName(i, names[i]);
        s->addJoint(j);
    }
    // Comes after the last joint is added and before the skeleton is handed to the character.
    s->finalize();
    // There are four vertices but only three texture coordinates, and the second face uses {1, 3,
    // 2} for one and {1, 2, 0} for the other. Mixing up the two index lists would therefore change
    // the result or run out of range.
    auto mesh = std::make_shared<MeshBuffer>(
        std::vector<Float3>{{-200, 1400, 0}, {-400, 1400, 0}, {-600, 1400, 0}, {-800, 1400, 0}},
        std::vector<std::array<float, 2>>{{{0, 0}}, {{1, 0}}, {{1, 1}}}, std::vector<Float3>{},
        std::vector<Int3>{{0, 1, 2}, {1, 3, 2}}, std::vector<Int3>{{0, 1, 2}, {1, 2, 0}}, "arm", 0);
    // One entry per face, both referring to the single material added next.
    mesh->faceMaterials = {0, 0};
    mesh->addMaterial(MeshMaterial(0));
    // Two rows by three columns with three unequal channels, so swapped dimensions or a blue and
    // red exchange can be told apart from a correct image.
    mesh->textures.push_back(cv::Mat(2, 3, CV_8UC3, cv::Scalar(200, 100, 50)));
    auto c = std::make_shared<Character>(mesh, s, "arm");
    std::vector<VertexSkinning> w(4);
    w[0].jointIndices = {0};
    w[0].weights = {1};
    w[1].jointIndices = {0, 1};
    w[1].weights = {0.5f, 0.5f};
    w[2].jointIndices = {1};
    w[2].weights = {1};
    w[3].jointIndices = {2};
    // Deliberately does not sum to 1: a writer or reader that normalised weights would return 1
    // instead of 0.75 and fail the comparison after loading.
    w[3].weights = {0.75f};
    c->setSkinningWeights(w);
    return c;
}

} // namespace

TEST(CharacterFiles, ExportedSetLoadsBack) {
    if (!characterSkeletonFilesAvailable()) GTEST_SKIP() << "skeleton files not in this build";
    const std::string dir = tempDir("charexport");
    auto c = makeArmCharacter();
    ASSERT_TRUE(exportCharacter(dir + "/arm.skel", c, {0.1f})); // wrong length: zeros are written
    for (const char* ext : {".skel", ".dofs", ".obj", ".mtl", ".png", ".skin"}) {
        FILE* f = std::fopen((dir + "/arm" + ext).c_str(), "rb");
        EXPECT_NE(f, nullptr) << ext;
        if (f) std::fclose(f);
    }
    std::vector<float> dofs;
    auto back = loadCharacter(dir + "/arm.dofs", dofs, 1.0f);
    ASSERT_TRUE(back);
    // The name "arm" does not survive the round trip; the loaded character is called "default".
    EXPECT_EQ(back->getName(), "default");
    EXPECT_EQ(back->skeleton->fileName, dir + "/arm.skel");
    // The single value 0.1 was dropped altogether, not padded to {0.1, 0, 0}.
    EXPECT_EQ(dofs, (std::vector<float>{0, 0, 0}));
    ASSERT_EQ(back->skeleton->getNumJoints(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back->skeleton->joints[size_t(i)].name, c->skeleton->joints[size_t(i)].name);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back->skeleton->joints[size_t(i)].offset[k], c->skeleton->joints[size_t(i)].offset[k], 1e-3);
    }
    ASSERT_TRUE(back->baseMesh);
    EXPECT_EQ(back->baseMesh->vertices, c->baseMesh->vertices);
    EXPECT_EQ(back->baseMesh->faces, c->baseMesh->faces);
    EXPECT_EQ(back->baseMesh->texCoordIndices, c->baseMesh->texCoordIndices);
    ASSERT_EQ(back->baseMesh->textures.size(), 1u);
    // The last pixel of the 2 by 3 image. PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(back->baseMesh->textures[0].at<cv::Vec3b>(1, 2), (cv::Vec3b(200, 100, 50)));
    ASSERT_EQ(back->skinningWeights.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back->skinningWeights[i].jointIndices, c->skinningWeights[i].jointIndices);
        for (size_t k = 0; k < c->skinningWeights[i].weights.size(); ++k)
            EXPECT_NEAR(back->skinningWeights[i].weights[k], c->skinningWeights[i].weights[k], 1e-5);
    }

    // A character whose mesh has no weights yet still comes back with its mesh.
    auto bare = std::make_shared<Character>(std::make_shared<MeshBuffer>(*c->baseMesh), c->skeleton, "bare");
    // The empty parameter list is again the wrong length for three dofs, which does not stop the
    // export.
    ASSERT_TRUE(exportCharacter(dir + "/bare.skel", bare, {}));
    auto bareBack = loadCharacter(dir + "/bare.skel", dofs, 1.0f);
    ASSERT_TRUE(bareBack);
    ASSERT_TRUE(bareBack->baseMesh);
    EXPECT_EQ(bareBack->baseMesh->vertices.size(), 4u);

    // Without the skin file the set has no mesh; with neither OBJ nor FBX, the
    // mesh is reported missing.
    std::remove((dir + "/arm.skin").c_str());
    // Created only now, so messages from the earlier loads are not counted; it spans both loads
    // below, which is why each count looks for its own file name.
    LogCapture log;
    auto noSkin = loadCharacter(dir + "/arm.skel", dofs, 1.0f);
    ASSERT_TRUE(noSkin);
    EXPECT_FALSE(noSkin->baseMesh);
    EXPECT_EQ(log.count("arm.skin: unable to open skin for character"), 1);
    std::remove((dir + "/arm.obj").c_str());
    // The FBX name is added to the full skeleton name, not put in place of its extension. The file
    // exists here but holds only "x", so it yields no mesh, and the character still loads.
    touch(dir + "/arm.skel.fbx");
    auto fbx = loadCharacter(dir + "/arm.skel", dofs, 1.0f);
    ASSERT_TRUE(fbx);
    EXPECT_FALSE(fbx->baseMesh);
    EXPECT_EQ(log.count("arm.skel.fbx: unable to open mesh for character"), 1);
}

// A damaged file of the mesh costs the mesh, not the character: its skeleton
// and parameters load, and one warning names the damaged file.
TEST(CharacterFiles, DamagedMeshFilesCostOnlyTheMesh) {
    if (!characterSkeletonFilesAvailable()) GTEST_SKIP() << "skeleton files not in this build";
    const std::string dir = tempDir("chardamaged");
    // Fixed bytes, the same on every run: 17, 148, 23 and so on. As 131 is odd, the first 256 are
    // all different, so the 300 bytes contain every byte value, including zero and line ends.
    const std::string garbage = [] {
        std::string g(300, '\0');
        for (size_t i = 0; i < g.size(); ++i) g[i] = char((i * 131 + 17) & 0xff);
        return g;
    }();
    struct Case {
        const char* ext;
        bool cut; // cutting it in half damages it
    };
    for (const Case& c : {Case{".obj", true}, Case{".mtl", false}, Case{".skin", true}, Case{".png", true}}) {
        for (int damage = 0; damage < 3; ++damage) {
            // Leaves out the halved .mtl, which is not counted as damage, so 11 of the 12
            // combinations run.
            if (damage == 2 && !c.cut) continue;
            SCOPED_TRACE(std::string(c.ext) + (damage == 0 ? " empty" : damage == 1 ? " garbage" : " cut"));
            // Exported again in each round because the round before left a damaged file behind;
            // this way exactly one file of the set is bad at a time.
            ASSERT_TRUE(exportCharacter(dir + "/arm.skel", makeArmCharacter(), {0.1f, 0.2f, 0.3f}));
            const std::string path = dir + "/arm" + c.ext;
            std::string bytes;
            {
                std::ifstream in(path, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            // With an empty original, the cut case would be no different from the empty one.
            ASSERT_FALSE(bytes.empty());
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                << (damage == 0 ? std::string() : damage == 1 ? garbage : bytes.substr(0, bytes.size() / 2));
            LogCapture log(LOG_WARNING);
            std::vector<float> dofs;
            auto back = loadCharacter(dir + "/arm.skel", dofs, 1.0f);
            ASSERT_TRUE(back);
            ASSERT_TRUE(back->skeleton);
            EXPECT_EQ(back->skeleton->getNumJoints(), 3);
            // Compared exactly, so the parameter file must carry enough digits to restore the same
            // floats.
            EXPECT_EQ(dofs, (std::vector<float>{0.1f, 0.2f, 0.3f}));
            EXPECT_FALSE(back->baseMesh);
            EXPECT_EQ(log.count(path), 1) << log.text();
            EXPECT_EQ(log.count("without its mesh"), 1) << log.text();
        }
    }
}

TEST(CharacterFiles, DefaultCharacterLoadsAsACharacter) {
    if (!characterSkeletonFilesAvailable()) GTEST_SKIP() << "skeleton files not in this build";
    const std::string base = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultRobo";
    std::vector<float> dofs;
    auto c = loadCharacter(base + ".skel", dofs, 1.0f);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->baseMesh);
    // A negative index means the name was not found; the list mixes rotation joints with names
    // that have no axis suffix.
    for (const char* name : {"Root_rx", "Spine_rx", "Spine3_rx", "Spine4_rx", "Neck_rx", "Head_rx", "HeadEE",
                             "LeftUpLeg_rx", "LeftLeg_rx", "LeftFoot_rx", "LeftToeBase_rx", "LeftFootScale", "LeftArm_rz",
                             "LeftForeArm_rx", "LeftForeArmRoll", "LeftHand_rx", "LeftHandEE", "RightToeBase_rx"})
        EXPECT_GE(c->skeleton->getJointIndex(name), 0) << name;
    EXPECT_GE(c->skeleton->getMarkerIndex("Nose"), 0);
    EXPECT_GE(c->skeleton->getMarkerIndex("LeftHeelOuter"), 0);
    EXPECT_EQ(dofs.size(), size_t(c->skeleton->getNumDofs()));
}

// An actor's files as the previous build saved them (its OBJ without the
// marker, the mesh's own texture coordinates unchanged): the mesh reaches the
// renderer as it did then, and a save now writes it in the format's terms and
// loads back the same.
TEST(CharacterFiles, AnEarlierBuildsActorKeepsItsTextureRows) {
    if (!characterSkeletonFilesAvailable()) GTEST_SKIP() << "skeleton files not in this build";
    const std::string source = std::string(ORVANTI_TEST_DATA) + "/mesh/earlier_writer";
    const std::string dir = tempDir("charearlier");
    // Works on a copy, since the test later overwrites bare.obj and adds files beside it. The
    // texture is not copied but generated below.
    for (const char* ext : {".obj", ".mtl", ".skel", ".dofs", ".skin"}) {
        std::ifstream in(source + "/bare" + ext, std::ios::binary);
        ASSERT_TRUE(in) << ext;
        std::ofstream(dir + "/bare" + ext, std::ios::binary) << in.rdbuf();
    }
    // A texture with another colour in each quarter.
    cv::Mat bgr(4, 4, CV_8UC3);
    // Channels are in blue, green, red order: blue is full in the upper half and green in the left
    // half, so the top left is (255, 255, 7) and the bottom right (0, 0, 7).
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(y < 2 ? 255 : 0), uchar(x < 2 ? 255 : 0), 7);
    ASSERT_TRUE(cv::imwrite(dir + "/bare.png", bgr));

    const std::vector<Float3> asRead = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}; // the file's numbers
    const std::vector<Int3> indices = {{0, 1, 2}, {1, 2, 0}};
    std::vector<float> dofs;
    auto earlier = loadCharacter(dir + "/bare.skel", dofs, 1.0f);
    ASSERT_TRUE(earlier && earlier->baseMesh);
    EXPECT_EQ(earlier->baseMesh->texCoords, asRead);
    EXPECT_EQ(earlier->baseMesh->texCoordIndices, indices);
    ASSERT_EQ(earlier->baseMesh->textures.size(), 1u);

    // Saved under a second name so that both sets remain for the comparison at the end.
    ASSERT_TRUE(exportCharacter(dir + "/again.skel", earlier, dofs));
    std::ifstream in(dir + "/again.obj");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // marker is the very first line.
    EXPECT_EQ(text.rfind(std::string(OBJ_FILE_MARKER) + "\n", 0), 0u) << text;
    // The second coordinate is written as 1 - v: (0, 0), (1, 0), (1, 1) become (0, 1), (1, 1), (1,
    // 0). Loading turns it back, which is why the values read next equal the originals again.
    EXPECT_NE(text.find("vt 0.000000 1.000000\nvt 1.000000 1.000000\nvt 1.000000 0.000000\n"), std::string::npos)
        << text;
    auto again = loadCharacter(dir + "/again.skel", dofs, 1.0f);
    ASSERT_TRUE(again && again->baseMesh);
    EXPECT_EQ(again->baseMesh->texCoords, asRead);
    EXPECT_EQ(again->baseMesh->texCoordIndices, indices);

    // The earlier file as an editor leaves it (blanks at line ends, a blank
    // last line) is still that build's, and the open says how it took it,
    // naming the file; the file saved now is not guessed about.
    std::ifstream saved(source + "/bare.obj", std::ios::binary);
    std::string edited;
    // Turns "a\nb\n" into "a \t\nb \t\n"; the extra "\n" written below adds the blank last line.
    for (char c; saved.get(c);) edited += c == '\n' ? std::string(" \t\n") : std::string(1, c);
    std::ofstream(dir + "/bare.obj", std::ios::binary) << edited << "\n";
    for (const char* name : {"bare", "again"}) {
        SCOPED_TRACE(name);
        // A new capture for each name keeps the message about bare.obj out of the count for
        // again.obj, which starts with the marker and must give none.
        LogCapture log;
        auto read = loadCharacter(dir + "/" + name + ".skel", dofs, 1.0f);
        ASSERT_TRUE(read && read->baseMesh);
        EXPECT_EQ(read->baseMesh->texCoords, asRead);
        EXPECT_EQ(read->baseMesh->texCoordIndices, indices);
        EXPECT_EQ(log.count(dir + "/" + name + ".obj has no marker line"), std::string(name) == "bare" ? 1 : 0)
            << log.text();
    }
}
