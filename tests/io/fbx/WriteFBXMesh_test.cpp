// The FBX export of skinned meshes, cameras and annotation poses, checked in
// the writer's scene and, where assimp is installed, in what assimp imports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "../motion/MotionTestUtil.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/testutil/LogCapture.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/CharacterFiles.h"
#include "testpaths.h"
#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxWriteScene.h"

namespace {

using motiontest::TempDir;

// Three hip rotations and one spine rotation make four degrees of freedom, which is why the poses
// in these tests hold four floats. A joint added here means longer pose vectors there.
std::shared_ptr<Skeleton> twoBones() {
    auto s = std::make_shared<Skeleton>();
    const int hips = skeltest::addBallJoint(*s, "Hips", -1, {0, 900, 0});
    skeltest::addJoint(*s, "Spine_rx", hips, 'r', 'x', {0, 300, 0});
    s->name = "Bob";
    s->finalize();
    return s;
}

// Five vertices, three triangles with two per-triangle materials, texture
// coordinates and weights on both joints.
std::shared_ptr<Character> meshCharacter(const std::shared_ptr<Skeleton>& s) {
    std::vector<Float3> v = {{0, 800, 0}, {100, 800, 0}, {0, 1000, 0}, {100, 1000, 0}, {0, 1200, 0}};
    std::vector<std::array<float, 2>> uv = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 1}};
    std::vector<Int3> faces = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}};
    auto mesh = std::make_shared<MeshBuffer>(v, uv, std::vector<Float3>{}, faces, faces, "body", 0);
    // Two entries for three triangles on purpose: the third has none and must fall back to
    // material 0, so the export is expected to give 0, 1, 0.
    mesh->faceMaterials = {0, 1};
    MeshMaterial a, b;
    a.name = "skin";
    a.diffuse = {0.8f, 0.6f, 0.5f};
    b.name = "cloth";
    mesh->materials = {a, b};
    auto c = std::make_shared<Character>(mesh, s, "Bob");
    const int spine = s->getJointIndex("Spine_rx"), hips = s->getJointIndex("Hips_rz");
    std::vector<VertexSkinning> w(5);
    for (int k = 0; k < 5; ++k) {
        // Vertices 0 and 1 follow the hips, the others the spine. Vertex 2 is then overwritten
        // with half of each, so it belongs to both clusters: 0, 1, 2 for the hips and 2, 3, 4 for
        // the spine.
        w[size_t(k)].jointIndices = {k < 2 ? hips : spine};
        w[size_t(k)].weights = {1.0f};
    }
    w[2].jointIndices = {hips, spine};
    w[2].weights = {0.5f, 0.5f};
    c->setSkinningWeights(w);
    return c;
}

// Returns the first node of that name, or null. The node belongs to the scene, so the pointer must
// not be used after the writer is gone.
const fbx::WriteNode* find(const fbx::WriteScene& scene, const std::string& name) {
    for (const auto& n : scene.nodes())
        if (n->name == name) return n.get();
    return nullptr;
}

// Returns what the assimp tool prints about a file, or an empty string if it cannot be started.
// Callers search the text for exact fragments, so they depend on the tool's column layout.
std::string assimpInfo(const std::string& path) {
    std::string out;
    FILE* p = popen(("assimp info " + path + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    // Lines that end in a blank and a percent sign are left out of the text that is searched and
    // printed on failure.
    while (std::fgets(buf, sizeof buf, p))
        if (!std::strstr(buf, " %\n")) out += buf;
    pclose(p);
    return out;
}

TEST(FbxMeshExport, SkinnedMeshWithMaterialsAndBindPose) {
    auto s = twoBones();
    auto character = meshCharacter(s);
    TempDir dir;
    const std::string path = dir.file("mesh.fbx");
    {
        // The inner scope destroys the writer, and so gives back the FBX lock, before the saved
        // file is handed to assimp.
        FbxSceneWriter w;
        // The arguments are frame rate, scene scale, extra scale, extra rotation in degrees, up
        // axis (2 is +Y), forward axis (-3 is -Z) and root mode (1 puts one extra root node above
        // the hips).
        ASSERT_TRUE(w.createScene(30, 0.1, 1, 0, 2, -3, 1));
        SkeletonState state(s);
        bool cancel = false;
        LogCapture log;
        // After the take name come three switches: write the mesh, write the proxies, and turn the
        // bone frames along the bones by pre-rotations. The one pose is all zeros, with an entry
        // for each of the four degrees of freedom.
        ASSERT_TRUE(w.addActor(*character, state, {}, "Bob", {std::make_shared<PoseBuffer>(std::vector<float>(4, 0.0f), 0, 0)},
                               "", true, false, true, &cancel));
        EXPECT_EQ(log.count("invalid bind pose"), 0) << log.text();
        const fbx::WriteScene& scene = *w.context().scene;
        const fbx::WriteNode* node = find(scene, "MeshNode");
        ASSERT_TRUE(node && node->mesh);
        const fbx::WriteMesh& m = *node->mesh;
        EXPECT_EQ(m.polygonMaterials, (std::vector<int32_t>{0, 1, 0})) << "a triangle past the list uses material 0";
        // Five vertices of three coordinates each.
        EXPECT_EQ(m.controlPoints.size(), 15u);
        // Element 1 is the y of vertex 0: 800 times the scene scale 0.1 gives 80.
        EXPECT_NEAR(m.controlPoints[1], 80, 1e-4) << "vertices in export units";
        EXPECT_EQ(m.uvName, "DiffuseUV");
        // One index per triangle corner, 3 times 3.
        EXPECT_EQ(m.uvIndex.size(), 9u);
        ASSERT_EQ(m.clusters.size(), 2u);
        EXPECT_EQ(m.clusters[0].link, find(scene, "Bob:Hips"));
        EXPECT_EQ(m.clusters[0].indices, (std::vector<int32_t>{0, 1, 2}));
        // Vertex 2 appears in both lists because its weight is split between the joints.
        EXPECT_EQ(m.clusters[1].indices, (std::vector<int32_t>{2, 3, 4}));
        ASSERT_EQ(node->materials.size(), 2u);
        EXPECT_EQ(node->materials[0]->name, "skin");
        ASSERT_EQ(scene.poses().size(), 1u);
        EXPECT_TRUE(scene.poses()[0]->bindPose);
        EXPECT_EQ(scene.poses()[0]->name, "MeshNode");
        // The extra root is linked by no cluster, yet the bind pose must hold it as an ancestor of
        // the bones.
        EXPECT_TRUE(scene.poses()[0]->contains(find(scene, "Bob:Root")));
        ASSERT_TRUE(w.save(path));
    }
    // The checks on the writer's scene have already run by now; a machine without assimp misses
    // the file checks alone.
    if (motiontest::run("command -v assimp >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    const std::string info = assimpInfo(path);
    // assimp splits the mesh by material: two meshes, each bound to both joints.
    EXPECT_NE(info.find("Meshes:             2"), std::string::npos) << info;
    EXPECT_NE(info.find("Faces:              3"), std::string::npos) << info;
    // The brackets hold vertices, bones and faces. Material 0 has triangles 0 and 2, hence 6
    // unshared corners and 2 faces; material 1 has triangle 1, hence 3 corners and 1 face.
    EXPECT_NE(info.find("(mesh): [6 / 2 / 2 | triangle]"), std::string::npos) << info;
    EXPECT_NE(info.find("(mesh): [3 / 2 / 1 | triangle]"), std::string::npos) << info;
    EXPECT_NE(info.find("Materials:          2"), std::string::npos) << info;
}

// The mesh switch is on although the character has no mesh, and the single pose is null. Both are
// accepted: the joint nodes are built and just the mesh node is absent.
TEST(FbxMeshExport, WithoutBaseMeshTheActorIsStillExported) {
    auto s = twoBones();
    Character character(nullptr, s, "Bob");
    FbxSceneWriter w;
    ASSERT_TRUE(w.createScene(30, 1, 1, 0, 2, -3, 1));
    SkeletonState state(s);
    bool cancel = false;
    ASSERT_TRUE(w.addActor(character, state, {}, "Bob", {nullptr}, "", true, false, true, &cancel));
    EXPECT_EQ(find(*w.context().scene, "MeshNode"), nullptr);
    EXPECT_TRUE(find(*w.context().scene, "Bob:Spine"));
}

TEST(FbxCameraExport, IntrinsicsPlacementAndView) {
    struct Case {
        // A sensor height of 0 means it follows from the width and the aspect: 36 * 0.5625 = 20.25
        // mm. In the second case the given 24 mm is used. The film sizes are in inches, hence the
        // division by 25.4.
        float sensorHeight;
        float aspect;
        double filmHeight;
    } cases[] = {{0, 0.5625f, 36 * 0.5625 / 25.4}, {24, 24.0f / 36.0f, 24 / 25.4}};
    for (const Case& c : cases) {
        Camera cam("cam0");
        cam.setSensorSize(36, c.sensorHeight);
        // fx = 1 (one image width): a horizontal angle of 2 atan(1/2).
        cam.lookAt({1000, 0, 0}, {0, 0, 0}, {0, 1, 0}, float(2 * std::atan(0.5)), float(2 * std::atan(0.5 * c.aspect)),
                   c.aspect);
        FbxSceneWriter w;
        ASSERT_TRUE(w.createScene(30, 0.1, 1, 0, 2, -3, 1));
        ASSERT_TRUE(w.addCamera(cam));
        const fbx::WriteScene& scene = *w.context().scene;
        const fbx::WriteNode* node = find(scene, "cam0");
        ASSERT_TRUE(node && node->camera);
        // The focal length is fx times the sensor width, 1 * 36 mm.
        EXPECT_NEAR(node->camera->focalLength, 36, 1e-4);
        EXPECT_NEAR(node->camera->filmWidth, 36 / 25.4, 1e-6);
        EXPECT_NEAR(node->camera->filmHeight, c.filmHeight, 1e-5);
        // 2 atan(0.5) is about 53.13 degrees, the horizontal angle given to lookAt() in radians.
        EXPECT_NEAR(node->camera->fieldOfView, 2 * std::atan(0.5) * 180 / M_PI, 1e-4);
        EXPECT_EQ(node->camera->gateFit, 4);
        // 1000 times the scene scale 0.1.
        EXPECT_NEAR(node->translation.x, 100, 1e-4);
        EXPECT_NEAR(node->translation.y, 0, 1e-4);
        // The FBX camera looks along its +X with +Y up.
        const fbx::Matrix g = scene.globalTransform(*node, 0);
        const fbx::Vec3 view = g.transformVector({1, 0, 0}), up = g.transformVector({0, 1, 0});
        // The camera stands on +X and looks at the origin, so its view direction is -X.
        EXPECT_NEAR(view.x, -1, 1e-5);
        EXPECT_NEAR(up.y, 1, 1e-5);
    }
}

// A rig's cameras often share one name: their nodes are numbered as joint
// nodes are, each camera attribute keeps the camera's own name, and assimp,
// which names cameras after their nodes, takes the file.
TEST(FbxCameraExport, CamerasOfOneNameGetNodesOfTheirOwn) {
    TempDir dir;
    const std::string path = dir.file("cameras.fbx");
    {
        FbxSceneWriter w;
        ASSERT_TRUE(w.createScene(30, 0.1, 1, 0, 2, -3, 1));
        // The numbering counts per name: the first "Camera" keeps the plain name, and "side" in
        // between does not advance the count, so the last one becomes "Camera_3".
        const char* names[] = {"Camera", "Camera", "side", "Camera"};
        for (int k = 0; k < 4; ++k) {
            Camera cam(names[k]);
            cam.setSensorSize(36, 24);
            cam.lookAt({1000.0f * float(k + 1), 1500, -3000}, {0, 1000, 0}, {0, 1, 0}, 1.0f, 0.7f, 24.0f / 36.0f);
            ASSERT_TRUE(w.addCamera(cam));
        }
        const fbx::WriteScene& scene = *w.context().scene;
        const struct {
            const char* node;
            const char* camera;
        } expected[] = {{"Camera", "Camera"}, {"Camera_2", "Camera"}, {"side", "side"}, {"Camera_3", "Camera"}};
        for (const auto& e : expected) {
            const fbx::WriteNode* node = find(scene, e.node);
            ASSERT_TRUE(node && node->camera) << e.node;
            EXPECT_EQ(node->camera->name, e.camera);
        }
        ASSERT_TRUE(w.save(path));
    }
    if (motiontest::run("command -v assimp >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    const std::string info = assimpInfo(path);
    // An empty output would pass this line too; the camera count on the next one rules that out.
    EXPECT_EQ(info.find("same name"), std::string::npos) << info;
    EXPECT_NE(info.find("Cameras:            4"), std::string::npos) << info;
}

TEST(FbxAnnotationExport, PosesAtTheAnnotatedFrame) {
    auto s = twoBones();
    Character character(nullptr, s, "Bob");
    FbxSceneWriter w;
    ASSERT_TRUE(w.createScene(30, 1, 1, 0, 2, -3, 1));
    SkeletonState state(s);
    bool cancel = false;
    std::vector<float> p0(4, 0.0f), p1(4, 0.0f);
    // The spine bends by 0.5 radians in frame 1 and not in frame 0, so a pose taken at the wrong
    // frame shows up in the matrix checks below.
    p1[size_t(s->getDofIndex("Spine_rx"))] = 0.5f;
    ASSERT_TRUE(w.addActor(character, state, {}, "Bob",
                           {std::make_shared<PoseBuffer>(p0, 0, 0), std::make_shared<PoseBuffer>(p1, 0, 0)}, "", false,
                           false, true, &cancel));
    EXPECT_TRUE(w.addAnnotation(s, "step", 1));
    // twoBones() builds an equal but separate skeleton, so the refusal shows that actors are found
    // by the skeleton object and not by its name.
    EXPECT_FALSE(w.addAnnotation(twoBones(), "stranger", 0)) << "an actor that was not added";
    const fbx::WriteScene& scene = *w.context().scene;
    ASSERT_EQ(scene.poses().size(), 1u);
    const fbx::WritePose& pose = *scene.poses()[0];
    EXPECT_EQ(pose.name, "step");
    EXPECT_FALSE(pose.bindPose);
    // The extra root first, then one entry per node.
    ASSERT_EQ(pose.entries.size(), 3u);
    EXPECT_EQ(pose.entries[0].node, find(scene, "Bob:Root"));
    const fbx::WriteNode* spine = find(scene, "Bob:Spine");
    EXPECT_EQ(pose.entries[2].node, spine);
    // Frame 0 lies one frame after time zero, so frame 1 is at 2 * 4704000 ticks. The next check
    // compares with the time of frame 0 and must find a different matrix.
    EXPECT_TRUE(pose.entries[2].matrix.nearlyEquals(scene.globalTransform(*spine, 2 * 4704000), 1e-9));
    EXPECT_FALSE(pose.entries[2].matrix.nearlyEquals(scene.globalTransform(*spine, 4704000), 1e-3));
}

} // namespace
namespace {

// The default character has two chains per forearm named alike: every FBX node
// still gets a name of its own, and each bone one cluster.
TEST(FbxMeshExport, DefaultCharacterNodesAndClustersAreUnique) {
    std::vector<float> pose;
    // loadCharacter() also fills pose, which then serves as the one exported frame.
    auto robo = loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultRobo.skel", pose, 1.0f);
    ASSERT_TRUE(robo && robo->skeleton && robo->baseMesh);
    FbxSceneWriter w;
    ASSERT_TRUE(w.createScene(30, 1, 1, 0, 2, -3, 1));
    SkeletonState state(robo->skeleton);
    bool cancel = false;
    ASSERT_TRUE(w.addActor(*robo, state, {}, "robo", {std::make_shared<PoseBuffer>(pose, 0, 0)}, "", true, false, true,
                           &cancel));
    std::set<std::string> names;
    // insert() reports false for a name already in the set, so the message names the duplicate
    // node.
    for (const auto& n : w.context().scene->nodes()) EXPECT_TRUE(names.insert(n->name).second) << n->name;
    const fbx::WriteNode* mesh = find(*w.context().scene, "MeshNode");
    ASSERT_TRUE(mesh && mesh->mesh);
    // Two clusters on one bone would split its weights, so a link may appear once.
    std::set<const fbx::WriteNode*> links;
    for (const fbx::WriteCluster& c : mesh->mesh->clusters) {
        EXPECT_TRUE(links.insert(c.link).second) << c.link->name;
        // Strictly ascending indices also mean that no vertex is listed twice in a cluster.
        for (size_t k = 1; k < c.indices.size(); ++k) EXPECT_LT(c.indices[k - 1], c.indices[k]);
    }
}

} // namespace

namespace {

// Every "P" entry below a record: (type, second label) by property name.
void collectLabels(const fbx::Record& r, std::vector<std::array<std::string, 3>>& out) {
    // A property record starts with name, type and label, followed by flags and then the value.
    // Shorter records, or ones whose first three values are not strings, are passed over.
    if (r.name == "P" && r.values.size() >= 4 && r.values[0].isString() && r.values[1].isString() &&
        r.values[2].isString())
        out.push_back({r.values[0].s, r.values[1].s, r.values[2].s});
    for (const fbx::Record& c : r.children) collectLabels(c, out);
}

// Gathers name, type and label from the whole file, whichever top-level record they lie in. A
// parse error fails the test without stopping it.
std::vector<std::array<std::string, 3>> labelsOf(const std::string& path) {
    fbx::File file;
    std::string error;
    std::vector<std::array<std::string, 3>> out;
    EXPECT_TRUE(fbx::parseFile(path, file, error)) << path << ": " << error;
    for (const fbx::Record& r : file.records) collectLabels(r, out);
    return out;
}

// Every property our files hold, binary and ASCII, carries the second type
// label that the FBX files of 3-D suites give its type ("double" "Number",
// "int" "Integer", "Vector3D" "Vector" ...): readers such as Blender's refuse
// a global setting without it.
TEST(FbxExportLabels, EveryPropertyCarriesTheLabelOtherToolsGiveItsType) {
    const std::string externalDir = std::string(ORVANTI_EXTERNAL_DATA) + "/fbx/";
    const char* const samples[] = {"maya_cube_7400_binary.fbx", "maya_cube_7400_ascii.fbx",
                                   "maya_game_sausage_7500_binary_wiggle.fbx",
                                   "maya_transform_animation_7500_binary.fbx", "blender_279_bone_radius_7400_binary.fbx"};
    for (const char* sample : samples) ORVANTI_REQUIRE_EXTERNAL(externalDir + sample);
    // The labels real files give each type.
    std::map<std::string, std::set<std::string>> labelsOfType;
    for (const char* sample : samples)
        for (const auto& p : labelsOf(externalDir + sample)) labelsOfType[p[1]].insert(p[2]);
    // Guards the comparison itself: had the samples yielded nothing, operator[] would give an
    // empty set here and the test would stop.
    ASSERT_EQ(labelsOfType["double"], std::set<std::string>{"Number"});
    ASSERT_EQ(labelsOfType["int"], std::set<std::string>{"Integer"});

    // A skinned mesh with materials, a camera, an animated actor and an
    // annotation: every kind of object the export writes.
    auto s = twoBones();
    auto character = meshCharacter(s);
    Camera cam("cam0");
    cam.setSensorSize(36, 24);
    cam.lookAt({1000, 0, 0}, {0, 0, 0}, {0, 1, 0}, 1.0f, 0.7f, 1.5f);
    TempDir dir;
    for (bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ASCII" : "binary");
        const std::string path = dir.file(ascii ? "a.fbx" : "b.fbx");
        {
            FbxSceneWriter w;
            // 37 is not a standard rate, so the file needs its custom frame rate property, which
            // is among the names required below.
            ASSERT_TRUE(w.createScene(37, 1, 1, 0, 2, -3, 1));
            w.setAscii(ascii);
            SkeletonState state(s);
            bool cancel = false;
            std::vector<float> p0(4, 0.0f), p1(4, 0.0f);
            p1[size_t(s->getDofIndex("Spine_rx"))] = 0.5f;
            ASSERT_TRUE(w.addActor(*character, state, {}, "Bob",
                                   {std::make_shared<PoseBuffer>(p0, 0, 0), std::make_shared<PoseBuffer>(p1, 0, 0)}, "",
                                   true, false, true, &cancel));
            ASSERT_TRUE(w.addAnnotation(s, "step", 1));
            ASSERT_TRUE(w.addCamera(cam));
            ASSERT_TRUE(w.save(path));
        }
        std::set<std::string> checked;
        for (const auto& p : labelsOf(path)) {
            auto known = labelsOfType.find(p[1]);
            // A type the sample files do not use cannot be judged and is skipped. The checked set
            // makes sure that the properties listed below were really compared and did not slip
            // through here.
            if (known == labelsOfType.end()) continue;
            EXPECT_EQ(known->second.count(p[2]), 1u)
                << "\"" << p[0] << "\", \"" << p[1] << "\", \"" << p[2] << "\": files of other tools label the type "
                << p[1] << " \"" << *known->second.begin() << "\"";
            checked.insert(p[0]);
        }
        // The global settings Blender reads first are among them.
        for (const char* name : {"UnitScaleFactor", "OriginalUnitScaleFactor", "CustomFrameRate", "UpAxis", "UpAxisSign",
                                 "FrontAxis", "FrontAxisSign", "CoordAxis", "CoordAxisSign", "TimeSpanStop",
                                 "PreRotation", "Lcl Translation", "DefaultAttributeIndex", "Size"})
            EXPECT_EQ(checked.count(name), 1u) << name;
    }
}

} // namespace
