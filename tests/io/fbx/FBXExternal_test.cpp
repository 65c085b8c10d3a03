// The FBX reader on real files of other tools: both encodings of a cube give
// the same mesh with assimp's face count; the skinned sausage, posed from the
// curves of its take and skinned by Character, matches Maya's own OBJ exports;
// an armature's bones become joints named as assimp names them. Also the
// ".skel.fbx" character route and the FBX calibration route.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <Eigen/Dense>

#include "FbxFixture.h"
#include "core/camera/Camera.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/testutil/LogCapture.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/fbx/FBXReader.h"
#include "io/mesh/CharacterFiles.h"
#include "platform/fbx/FbxScene.h"

namespace {

std::string external(const std::string& name) { return std::string(ORVANTI_EXTERNAL_DATA) + "/fbx/" + name; }

// Runs the command through the shell and returns its output line by line. A command that cannot be
// started gives an empty vector, the same as one that prints nothing, and the exit status is
// dropped.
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

bool haveAssimp() { return std::system("command -v assimp >/dev/null 2>&1") == 0; }

// Takes the first line that starts with label; atoi skips the blanks after it, so "Faces:   12"
// gives 12. The -1 for no such line cannot be mistaken for a count of 0.
int assimpCount(const std::string& path, const std::string& label) {
    for (const std::string& l : commandLines("assimp info '" + path + "' 2>/dev/null"))
        if (l.compare(0, label.size(), label) == 0) return std::atoi(l.c_str() + label.size());
    return -1;
}

std::vector<std::array<double, 3>> objVertices(const std::string& path) {
    std::vector<std::array<double, 3>> v;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        // The blank after v keeps vt and vn lines out. File order is kept, because the skinning
        // test compares vertices by index.
        if (line.compare(0, 2, "v ") != 0) continue;
        std::istringstream in(line.substr(2));
        // A decimal comma in the global locale would otherwise cut 1.5 down to 1.
        in.imbue(std::locale::classic());
        std::array<double, 3> p{};
        in >> p[0] >> p[1] >> p[2];
        v.push_back(p);
    }
    return v;
}

bool lockIsFree() {
    bool free = false;
    std::thread t([&] {
        // The attempt runs in its own thread: with a recursive mutex the thread that holds it
        // would succeed and hide the held lock, and with a plain mutex a second attempt by its
        // owner is undefined.
        free = globalFbxMutex().try_lock();
        if (free) globalFbxMutex().unlock();
    });
    t.join();
    return free;
}

// Rotation part with the columns normalised.
Eigen::Matrix3d rotationOf(const fbx::Matrix& m) {
    Eigen::Matrix3d r;
    // Matrices are stored column by column, element (row, c) at 4 * c + row, so the translation
    // sits at 12 to 14. Normalising removes scale but not shear or mirroring.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r(row, c) = m.m[4 * c + row];
    for (int c = 0; c < 3; ++c) r.col(c).normalize();
    return r;
}

// (a, b, c) with M = Rx(a) Ry(b) Rz(c).
Eigen::Vector3d xyzAngles(const Eigen::Matrix3d& m) {
    // In Rx Ry Rz the element (0, 2) is sin(b). The clamp keeps a rounded value such as 1.0000001
    // from turning asin into NaN.
    const double b = std::asin(std::max(-1.0, std::min(1.0, m(0, 2))));
    // The common factor cos(b) cancels in both atan2 calls, as b lies within 90 degrees of zero.
    // At exactly 90 degrees a and c cannot be told apart.
    return Eigen::Vector3d(std::atan2(-m(1, 2), m(2, 2)), b, std::atan2(-m(0, 1), m(0, 0)));
}

} // namespace

TEST(FBXExternal, BothCubeEncodingsGiveTheSameMeshWithAssimpsFaceCount) {
    ORVANTI_REQUIRE_EXTERNAL(external("maya_cube_7400_binary.fbx"));
    std::shared_ptr<MeshBuffer> meshes[2];
    int k = 0;
    for (const char* name : {"maya_cube_7400_binary.fbx", "maya_cube_7400_ascii.fbx"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<FBXReader> r = loadFbxFile(external(name), true);
        ASSERT_TRUE(r->scene());
        EXPECT_EQ(r->getNumCharacters(), 0);
        EXPECT_EQ(r->getNumMeshes(), 1);
        std::shared_ptr<Character> c = r->getMesh(-1, false);
        ASSERT_TRUE(c && c->baseMesh);
        meshes[k++] = c->baseMesh;
        // The reader handle is dropped before the lock is probed; the mesh lives on through its
        // own shared pointer.
        r.reset();
        EXPECT_TRUE(lockIsFree());
    }
    // Exact equality, with no tolerance: numbers parsed from text and from binary must end in the
    // same values.
    EXPECT_EQ(meshes[0]->vertices, meshes[1]->vertices);
    EXPECT_EQ(meshes[0]->faces, meshes[1]->faces);
    EXPECT_EQ(meshes[0]->texCoords, meshes[1]->texCoords);
    EXPECT_EQ(meshes[0]->vertices.size(), 8u);
    EXPECT_EQ(meshes[0]->faces.size(), 12u);
    // The cube is one unit wide in a centimetre file: 10 mm.
    float lo = 1e9f, hi = -1e9f;
    for (const Float3& v : meshes[0]->vertices) {
        lo = std::min(lo, v[0]);
        hi = std::max(hi, v[0]);
    }
    EXPECT_NEAR(hi - lo, 10.0f, 1e-4f);
    if (haveAssimp()) {
        EXPECT_EQ(assimpCount(external("maya_cube_7400_binary.fbx"), "Faces:"), 12);
    } else {
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp: the meshes were not compared with its reading";
    }
}

TEST(FBXExternal, SausagePosedFromItsTakeMatchesMayasObjExports) {
    ORVANTI_REQUIRE_EXTERNAL(external("maya_cube_7400_binary.fbx"));
    for (const char* name : {"maya_game_sausage_7500_binary_wiggle.fbx", "maya_game_sausage_7500_ascii_wiggle.fbx"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<FBXReader> r = loadFbxFile(external(name), true);
        ASSERT_EQ(r->getNumCharacters(), 1);
        std::shared_ptr<Character> c = r->getMesh(-1, false);
        ASSERT_TRUE(c && c->baseMesh);
        const Skeleton& sk = *c->skeleton;
        // Four joints: 6 records for the first, 3 for each other.
        ASSERT_EQ(sk.getNumJoints(), 6 + 3 * 3);
        EXPECT_EQ(sk.joints[0].name, "joint1_tx");
        EXPECT_EQ(sk.joints[14].name, "joint4_rz");
        // Three clusters, every vertex fully weighted.
        ASSERT_EQ(c->skinningWeights.size(), 24u);
        std::set<int> joints;
        for (const VertexSkinning& w : c->skinningWeights) {
            float sum = 0;
            for (size_t e = 0; e < w.weights.size(); ++e) {
                sum += w.weights[e];
                joints.insert(w.jointIndices[e]);
            }
            EXPECT_NEAR(sum, 1.0f, 1e-6f);
        }
        EXPECT_EQ(joints.size(), 3u);

        // The take, evaluated by the layer itself.
        fbx::Scene take;
        std::string error;
        const std::vector<uint8_t> bytes = fbxfixture::readBytes(external(name));
        ASSERT_TRUE(take.load(bytes.data(), bytes.size(), error)) << error;
        // Rest pose and take come from two separate loads: the reader's scene at time 0 and the
        // scene loaded above at the frame's time. The reference points into the reader's scene, so
        // r must stay alive through the loop.
        const fbx::Scene& rest = *r->scene();
        // Times are in ticks; at 24 frames a second, frame 10 lies 10 / 24 s into the take.
        const int64_t oneFrame = fbx::oneFrameTicks(take.timeMode, take.customFrameRate);
        ASSERT_EQ(oneFrame, fbx::TICKS_PER_SECOND / 24);

        for (int frame : {10, 18}) {
            SCOPED_TRACE(frame);
            std::vector<float> dofs(size_t(sk.getNumDofs()), 0.0f);
            Eigen::Matrix3d parentDelta = Eigen::Matrix3d::Identity();
            // The root comes first, since each later pass needs the delta that the joint before it
            // left in parentDelta.
            for (int n = 0; n < 4; ++n) {
                const std::string node = "joint" + std::to_string(n + 1);
                const fbx::Node* restNode = rest.findNode(node);
                const fbx::Node* takeNode = take.findNode(node);
                ASSERT_TRUE(restNode && takeNode);
                const fbx::Matrix w0 = rest.globalTransform(*restNode, 0);
                const fbx::Matrix wt = take.globalTransform(*takeNode, frame * oneFrame);
                const Eigen::Matrix3d B = rotationOf(w0);
                // The world rotation that carries the joint from rest to the frame: delta * B is
                // the posed orientation. Multiplying by the inverse of parentDelta then removes
                // what the joint inherits from its parent.
                const Eigen::Matrix3d delta = rotationOf(wt) * B.transpose();
                const Eigen::Matrix3d local = parentDelta.transpose() * delta;
                // The same rotation seen in the joint's rest axes, which is where its three angles
                // act.
                const Eigen::Vector3d angles = xyzAngles(B.transpose() * local * B);
                // The root's rotations follow its three translations, at 3 to 5; the next joints
                // start at 6, 9 and 12.
                const int first = n == 0 ? 3 : 6 + 3 * (n - 1);
                // Root angles carry a factor of 3 in the skeleton, so 0.3 rad is stored as 0.1.
                const float coefficient = n == 0 ? 3.0f : 1.0f;
                for (int a = 0; a < 3; ++a) dofs[size_t(first + a)] = static_cast<float>(angles[a] / coefficient);
                if (n == 0) {
                    // Root translation in metres (coefficient 1000 to millimetres).
                    const Eigen::Vector3d p0(w0.m[12], w0.m[13], w0.m[14]);
                    const Eigen::Vector3d pt(wt.m[12], wt.m[13], wt.m[14]);
                    // With a scale of 10, a move of 2 file units is 20 mm and is stored as 0.02.
                    // The other joints get no translation, so bone lengths stay as at rest.
                    const Eigen::Vector3d tr = (pt - p0) * r->getScale();
                    for (int a = 0; a < 3; ++a) dofs[size_t(a)] = static_cast<float>(tr[a] / 1000.0);
                }
                parentDelta = delta;
            }
            SkeletonState state(std::shared_ptr<const Skeleton>(c->skeleton));
            state.update(dofs);
            auto skinned = std::make_shared<MeshBuffer>();
            c->applyToSkinning(state, skinned);
            const std::vector<std::array<double, 3>> truth =
                objVertices(external("maya_game_sausage_wiggle_" + std::to_string(frame) + ".obj"));
            // A missing OBJ file gives no vertices and stops here, before the loop indexes both
            // lists together.
            ASSERT_EQ(truth.size(), skinned->vertices.size());
            // One maximum over all coordinates, so a bad pose reports one number and not up to 72
            // failures. The OBJ values are multiplied by 10 to match the mesh's millimetres.
            double worst = 0;
            for (size_t v = 0; v < truth.size(); ++v)
                for (int a = 0; a < 3; ++a)
                    worst = std::max(worst, std::fabs(skinned->vertices[v][size_t(a)] - 10.0 * truth[v][size_t(a)]));
            EXPECT_LT(worst, 0.01) << "largest vertex difference in mm";
        }
    }
}

TEST(FBXExternal, ArmatureBonesBecomeJointsNamedAsAssimpNamesThem) {
    ORVANTI_REQUIRE_EXTERNAL(external("maya_cube_7400_binary.fbx"));
    const std::string path = external("blender_279_bone_radius_7400_binary.fbx");
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    ASSERT_EQ(r->getNumCharacters(), 1);
    std::shared_ptr<Character> c = r->getMesh(0, false);
    ASSERT_TRUE(c);
    std::set<std::string> ours;
    for (const Joint& j : c->skeleton->joints) ours.insert(dofNameToJointName(j.name));
    EXPECT_EQ(c->skeleton->getNumJoints(), 6 + 5 * 3);
    EXPECT_EQ(ours, (std::set<std::string>{"Armature", "Bone", "Bone.001", "Bone.002", "Bone.003", "Bone.003_end"}));
    if (!haveAssimp()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp: the bones were not compared with its node tree";
    // assimp's node hierarchy below its RootNode.
    std::set<std::string> theirs;
    // Lines before the heading are skipped; after it, each non-empty line counts as a node.
    bool inTree = false;
    for (const std::string& l : commandLines("assimp info '" + path + "' 2>/dev/null")) {
        if (l == "Node hierarchy:") {
            inTree = true;
            continue;
        }
        if (!inTree || l.empty()) continue;
        // Leading blanks and tree-drawing characters are stripped byte by byte. A line with
        // nothing else gives npos, which substr would answer with an exception.
        const size_t k = l.find_first_not_of(" \xe2\x94\x94\x80\x82\x9c\xb4\x95\xb6");
        const std::string name = k == std::string::npos ? std::string() : l.substr(k);
        if (!name.empty() && name != "RootNode") theirs.insert(name);
    }
    EXPECT_EQ(ours, theirs);
}

TEST(FBXExternal, OldFileIsRefusedWithTheLockReleased) {
    ORVANTI_REQUIRE_EXTERNAL(external("maya_cube_7400_binary.fbx"));
    LogCapture log;
    std::shared_ptr<FBXReader> r = loadFbxFile(external("maya_cube_6100_ascii.fbx"), true);
    EXPECT_EQ(log.count("Unable to initialize FBX Importer: " + external("maya_cube_6100_ascii.fbx") + ": FBX version 6100"), 1);
    EXPECT_EQ(r->getNumCharacters(), 0);
    // The reader is still alive here, so the refusal itself has to let go of the lock, not the
    // destructor.
    EXPECT_FALSE(r->holdsFbxMutex());
    EXPECT_TRUE(lockIsFree());
}

TEST(FBXExternal, SkelFbxCharacterLoadsThroughLoadCharacter) {
    ORVANTI_REQUIRE_EXTERNAL(external("maya_cube_7400_binary.fbx"));
    // The character set: the skeleton and dofs written from the FBX character, the mesh left in the FBX file.
    const std::string dir = ::testing::TempDir() + "/fbx_skelfbx_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    std::shared_ptr<Character> source;
    {
        std::shared_ptr<FBXReader> r = loadFbxFile(external("maya_game_sausage_7500_binary_wiggle.fbx"), true);
        source = r->getMesh(-1, false);
        ASSERT_TRUE(source);
    }
    // No mesh goes into the exported character, so the 24 vertices checked below have to come from
    // the FBX file next to it.
    auto bare = std::make_shared<Character>(nullptr, source->skeleton, "sausage");
    ASSERT_TRUE(exportCharacter(dir + "/sausage.skel", bare, {}));
    const std::vector<uint8_t> fbxBytes = fbxfixture::readBytes(external("maya_game_sausage_7500_binary_wiggle.fbx"));
    {
        // The enclosing block closes the stream, so that the bytes are written out before
        // loadCharacter opens the file.
        std::ofstream f(dir + "/sausage.skel.fbx", std::ios::binary);
        f.write(reinterpret_cast<const char*>(fbxBytes.data()), static_cast<std::streamsize>(fbxBytes.size()));
    }
    std::vector<float> dofs;
    std::shared_ptr<Character> c = loadCharacter(dir + "/sausage.skel", dofs, 1.0f);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->baseMesh);
    EXPECT_EQ(c->baseMesh->vertices.size(), 24u);
    EXPECT_EQ(c->skinningWeights.size(), 24u);
    ASSERT_TRUE(c->fbxSource);
    // The loaded character keeps its reader; a lock held with it would block other FBX work for as
    // long as the character lives.
    EXPECT_FALSE(c->fbxSource->holdsFbxMutex());
    EXPECT_TRUE(lockIsFree());
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(FBXExternal, FbxCalibrationGivesItsCamerasThroughTheDispatch) {
    fbxfixture::Scene s;
    for (int k = 0; k < 2; ++k) {
        fbx::Record* attr = nullptr;
        // node hands back the camera's attribute record through attr, and the film values below
        // are added to that record.
        s.node("studio:cam" + std::to_string(k), "Camera", 0, {100.0 * k, 150, 200}, {0, 0, 0}, {1, 1, 1}, nullptr,
               &attr);
        fbx::DocumentBuilder::addNumber(*attr, "FilmWidth", "double", 1.417);
        fbx::DocumentBuilder::addNumber(*attr, "FilmHeight", "double", 0.945);
        fbx::DocumentBuilder::addNumber(*attr, "FocalLength", "double", 35.0 + k);
    }
    const std::string path = s.write("calibration.fbx");
    CameraMap cameras;
    CalibrationColorTables tables;
    bool floorNotSet = true, unscaled = true;
    readCalibrationFile(path, cameras, tables, floorNotSet, unscaled);
    ASSERT_EQ(cameras.size(), 2u);
    // Only the part of studio:cam0 before the colon becomes the name.
    EXPECT_EQ(cameras[0].name, "studio");
    EXPECT_NEAR(cameras[1].getCameraToWorld()(0, 3), 1000.0f, 1e-2f);
    // Focal length 35 + 1 = 36 mm over the film width 1.417 * 25.4 = 35.9918 mm, about 1.0002.
    EXPECT_NEAR(cameras[1].getIntrinsics()(0, 0), 36.0f / 35.9918f, 1e-4f);
    EXPECT_TRUE(lockIsFree());

    // A file that is no FBX answers false and leaves the map alone.
    {
        // Opening without append empties the file, so nothing of the scene written above is left.
        std::ofstream f(path, std::ios::binary);
        f << "no FBX here";
    }
    CalibrationMap map;
    // This entry must survive the call, so a read that fails may not clear the map first.
    map[7][0] = Camera("kept");
    LogCapture log;
    CalibrationColorTables t2;
    readCalibration(path, map, t2, {}, {}, floorNotSet, unscaled);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(log.count("Unable to initialize FBX Importer"), 1);
    std::remove(path.c_str());
}
