// The FBX scene layer: time base, matrices and the node transform model, axis
// conversion, meshes and triangulation, skins and bind poses, curves.
#include <gtest/gtest.h>

#include <cmath>

#include "FbxTestUtil.h"
#include "platform/fbx/FbxScene.h"

using namespace fbxtest;
using fbx::Matrix;
using fbx::Vec3;

namespace {

bool loadScene(const std::vector<uint8_t>& bytes, fbx::Scene& scene, std::string& error) {
    return scene.load(bytes.data(), bytes.size(), error);
}

// Writes the builder's document to bytes and reads it back, so the tests cover the writer and the
// reader together. A failure is recorded here with its message, and the result is also returned so
// that the caller can stop before it uses an unloaded scene.
bool loadBuilt(const fbx::DocumentBuilder& b, fbx::Scene& scene, bool binary = true) {
    const fbx::File f = b.finish(binary);
    std::string error;
    bool ok;
    if (binary) {
        ok = loadScene(fbx::writeBinary(f), scene, error);
    } else {
        const std::string text = fbx::writeAscii(f);
        ok = loadScene(std::vector<uint8_t>(text.begin(), text.end()), scene, error);
    }
    EXPECT_TRUE(ok) << error;
    return ok;
}

// The tolerance is absolute and applies to each component by itself, not to the distance between
// the points.
void expectNear(const Vec3& a, const Vec3& b, double tol = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

} // namespace

TEST(FbxScene, TimeBaseConvertsExactlyAndPicksStandardModes) {
    EXPECT_EQ(fbx::ticksToFileTime(fbx::TICKS_PER_SECOND), fbx::FILE_TIME_PER_SECOND);
    EXPECT_EQ(fbx::fileTimeToTicks(fbx::FILE_TIME_PER_SECOND), fbx::TICKS_PER_SECOND);
    // Frame 10 at 24 frames per second, as the sausage take stores it.
    EXPECT_EQ(fbx::ticksToFileTime(10 * fbx::oneFrameTicks(fbx::TIME_24, 0)), 10 * 1924423250LL);
    // 1 tick is 327.28 file units: rounded to nearest, both ways and for negative times.
    EXPECT_EQ(fbx::ticksToFileTime(1), 327);
    EXPECT_EQ(fbx::ticksToFileTime(-1), -327);
    // The switch from 0 to 1 lies at half a tick, about 163.64 file units, so 164 rounds up and
    // 163 rounds down.
    EXPECT_EQ(fbx::fileTimeToTicks(164), 1);
    EXPECT_EQ(fbx::fileTimeToTicks(163), 0);
    // A long time does not overflow in the conversion.
    const int64_t day = 86400 * fbx::TICKS_PER_SECOND * 365;
    // The value is 365 days, about 4.45e15 ticks. Multiplying it directly by the file units per
    // second would give about 2e26, far over int64, although the result of about 1.46e18 fits. The
    // way back must return the same tick, because a file unit is finer than a tick.
    EXPECT_EQ(fbx::fileTimeToTicks(fbx::ticksToFileTime(day)), day);

    struct Case {
        double rate;
        int mode;
    };
    // A rate close to a standard one snaps to it, as 29.995 does to 30, but the tolerance must
    // stay small enough to keep 29.97 apart from 30 and 23.976 apart from 24. A rate near no
    // standard mode, such as 37, gives TIME_DEFAULT.
    const Case cases[] = {{30, fbx::TIME_30},         {29.995, fbx::TIME_30},   {24, fbx::TIME_24},
                          {25, fbx::TIME_PAL},        {120, fbx::TIME_120},     {23.976, fbx::TIME_FILM_FULL},
                          {29.97, fbx::TIME_NTSC_DROP}, {37, fbx::TIME_DEFAULT}, {59.94, fbx::TIME_59_94}};
    for (const Case& c : cases) EXPECT_EQ(fbx::convertFrameRateToTimeMode(c.rate), c.mode) << c.rate;
    // A second has 141120000 ticks, so a frame at 30 per second is 4704000. At the custom rate 37
    // the quotient is 3814054.05 and the fraction is dropped. TIME_DEFAULT has no frame length and
    // gives 0, which a caller must not divide by.
    EXPECT_EQ(fbx::oneFrameTicks(fbx::TIME_30, 0), 4704000);
    EXPECT_EQ(fbx::oneFrameTicks(fbx::TIME_CUSTOM, 37.0), 3814054);
    EXPECT_EQ(fbx::oneFrameTicks(fbx::TIME_DEFAULT, 0), 0);
}

TEST(FbxScene, EulerOrdersAndInverse) {
    const Vec3 angles{30, -45, 60};
    const Matrix x = Matrix::rotate(0, 30), y = Matrix::rotate(1, -45), z = Matrix::rotate(2, 60);
    // Matrices act on column vectors, so the rightmost factor is applied first: entry 0 turns
    // about X, then Y, then Z, and entry 5 does the reverse. The position in the array is the
    // order number that a file stores in RotationOrder.
    const Matrix expected[6] = {z * y * x, y * z * x, x * z * y, z * x * y, y * x * z, x * y * z};
    for (int order = 0; order < 6; ++order)
        EXPECT_TRUE(Matrix::euler(angles, order).nearlyEquals(expected[order], 1e-12)) << order;
    // A right-handed rotation of 90 degrees about Z takes X to Y.
    expectNear(Matrix::rotate(2, 90).transformVector(Vec3{1, 0, 0}), Vec3{0, 1, 0});
    // The unequal scale factors make the inverse differ from a transposed rotation, and none of
    // them is zero, so an inverse exists.
    const Matrix m = Matrix::translate(Vec3{1, 2, 3}) * Matrix::euler(angles, 3) * Matrix::scale(Vec3{2, 3, 4});
    EXPECT_TRUE((m * m.inverse()).nearlyEquals(Matrix(), 1e-12));
}

// Each case sets a few transform properties on one node and follows one point through the result,
// which pins down the order in which the parts are applied.
TEST(FbxScene, LocalTransformComposesPivotsOffsetsAndPreRotations) {
    struct Case {
        const char* label;
        std::function<void(fbx::Record&)> props;
        Vec3 point;
        Vec3 expected;
    };
    using B = fbx::DocumentBuilder;
    const Case cases[] = {
        {"translation", [](fbx::Record& r) { B::addVector(r, "Lcl Translation", "Lcl Translation", 1, 2, 3, "A"); },
         Vec3{0, 0, 0}, Vec3{1, 2, 3}},
        {"rotation about a pivot",
         [](fbx::Record& r) {
             B::addVector(r, "Lcl Rotation", "Lcl Rotation", 0, 0, 90, "A");
             // The point moves to (-1,0,0) relative to the pivot, turns to (0,-1,0), and moves
             // back to (1,-1,0).
             B::addVector(r, "RotationPivot", "Vector3D", 1, 0, 0);
         },
         Vec3{0, 0, 0}, Vec3{1, -1, 0}},
        {"rotation order ZYX",
         [](fbx::Record& r) {
             B::addVector(r, "Lcl Rotation", "Lcl Rotation", 90, 0, 90, "A");
             // In order 0 the turn about X would come first and leave the point alone, ending at
             // (0,1,0), so the expected (0,0,1) can come only from the stored order.
             // RotationActive is not set here, yet the order applies.
             B::addInteger(r, "RotationOrder", "enum", 5);
         },
         // Z first then Y then X: X-axis -> Y (about Z) -> Z (about X).
         Vec3{1, 0, 0}, Vec3{0, 0, 1}},
        {"pre-rotation only when active",
         [](fbx::Record& r) { B::addVector(r, "PreRotation", "Vector3D", 0, 0, 90); }, Vec3{1, 0, 0}, Vec3{1, 0, 0}},
        {"pre and post rotation",
         [](fbx::Record& r) {
             // This switch lets the two extra rotations take effect. The case before leaves it
             // out, and its point stays at (1,0,0) instead of turning to (0,1,0).
             B::addInteger(r, "RotationActive", "bool", 1);
             B::addVector(r, "PreRotation", "Vector3D", 0, 0, 90);
             B::addVector(r, "PostRotation", "Vector3D", 90, 0, 0);
         },
         // Post-rotation is applied inverted first: (0,1,0) -> (0,0,-1) -> Rz(90) keeps it.
         Vec3{0, 1, 0}, Vec3{0, 0, -1}},
        {"scaling about a pivot with an offset",
         [](fbx::Record& r) {
             B::addVector(r, "Lcl Scaling", "Lcl Scaling", 2, 2, 2, "A");
             B::addVector(r, "ScalingPivot", "Vector3D", 1, 0, 0);
             // The point is (-1,0,0) relative to the pivot, doubles to (-2,0,0), returns to
             // (-1,0,0) and is then lifted by the offset to (-1,5,0).
             B::addVector(r, "ScalingOffset", "Vector3D", 0, 5, 0);
         },
         Vec3{0, 0, 0}, Vec3{-1, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fbx::DocumentBuilder b;
        int64_t id;
        fbx::Record& model = b.addObject("Model", "n", "Model", "Null", id);
        c.props(model);
        // Id 0 stands for the scene root, so the node has no parent transform and its global
        // transform is its local one.
        b.connect(id, 0);
        fbx::Scene scene;
        ASSERT_TRUE(loadBuilt(b, scene));
        const fbx::Node* n = scene.findNode("n");
        ASSERT_TRUE(n);
        expectNear(scene.globalTransform(*n, 0).transformPoint(c.point), c.expected, 1e-9);
    }
}

TEST(FbxScene, AxisConversionCarriesTheFileAxesToYUpFrontZ) {
    struct Case {
        // The axis numbers 0, 1 and 2 mean X, Y and Z, and each sign is 1 or -1. The system is
        // right-handed when up cross front equals coord: for Z up and front -Y that product is +X,
        // matching coord 0 with sign 1. The parity is even when front is the first of the two axes
        // left after up, as X is when Y is up.
        int up, upSign, front, frontSign, coord, coordSign;
        bool rightHanded, parityEven;
    };
    const Case cases[] = {
        {2, 1, 1, -1, 0, 1, true, false}, // Z up, front -Y (Blender, 3ds Max)
        {1, 1, 2, 1, 0, 1, true, false},  // Y up, front +Z (Maya): already the target
        {0, 1, 2, 1, 1, -1, true, false}, // X up
        {1, 1, 0, 1, 2, -1, true, true},  // Y up, front +X
        {1, 1, 2, 1, 0, -1, false, false}, // left-handed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.up << c.front << c.coord);
        fbx::DocumentBuilder b;
        b.setAxes(c.up, c.upSign, c.front, c.frontSign, c.coord, c.coordSign);
        // These are the file's own axis directions as unit vectors. The first case gives up
        // (0,0,1), front (0,-1,0) and coord (1,0,0).
        Vec3 up, front, coord;
        double* u = &up.x;
        double* f = &front.x;
        double* r = &coord.x;
        u[c.up] = c.upSign;
        f[c.front] = c.frontSign;
        r[c.coord] = c.coordSign;
        int64_t ids[3];
        const Vec3 positions[3] = {up, front, coord};
        // One node sits at the tip of each axis, so the positions after conversion show directly
        // where each axis went.
        for (int k = 0; k < 3; ++k) {
            fbx::Record& m = b.addObject("Model", "p" + std::to_string(k), "Model", "Null", ids[k]);
            fbx::DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", positions[k].x, positions[k].y,
                                            positions[k].z);
            b.connect(ids[k], 0);
        }
        fbx::Scene scene;
        ASSERT_TRUE(loadBuilt(b, scene));
        // Handedness and parity describe the file's axes, so they are read before convertAxes
        // makes the scene match the target.
        EXPECT_EQ(scene.rightHanded(), c.rightHanded);
        EXPECT_EQ(scene.frontParityEven(), c.parityEven);
        scene.convertAxes();
        EXPECT_TRUE(scene.isTargetAxisSystem());
        // The same three results hold for every case. The left-handed one needs a mirroring, since
        // a rotation alone cannot bring all three axes into place.
        expectNear(scene.globalTransform(*scene.findNode("p0"), 0).translation(), Vec3{0, 1, 0});
        expectNear(scene.globalTransform(*scene.findNode("p1"), 0).translation(), Vec3{0, 0, 1});
        expectNear(scene.globalTransform(*scene.findNode("p2"), 0).translation(), Vec3{1, 0, 0});
    }
}

TEST(FbxScene, TriangulationFansPolygonsAndCarriesElements) {
    fbx::DocumentBuilder b;
    int64_t model, geometry;
    b.addObject("Model", "shape", "Model", "Mesh", model);
    fbx::Record& g = b.addObject("Geometry", "", "Geometry", "Mesh", geometry);
    std::vector<double> vertices;
    // Control point k lies at (k, k*k, 0).
    for (int k = 0; k < 6; ++k) vertices.insert(vertices.end(), {double(k), double(k * k), 0.0});
    g.add("Vertices").values = {fbx::Value::makeReals(vertices)};
    // A quad, a pentagon and a degenerate two-corner polygon.
    g.add("PolygonVertexIndex").values = {fbx::Value::makeInts({0, 1, 2, -4, 0, 2, 3, 4, -6, 1, -1})};
    fbx::Record& uv = g.add("LayerElementUV");
    uv.add("MappingInformationType").values = {fbx::Value::makeString("ByPolygonVertex")};
    uv.add("ReferenceInformationType").values = {fbx::Value::makeString("IndexToDirect")};
    std::vector<double> uvs;
    // There is one UV for each of the 4 + 5 + 2 = 11 polygon corners, counted across the polygons.
    // As u is 0.1 times the corner number, a value read back tells which corner it came from.
    for (int k = 0; k < 11; ++k) uvs.insert(uvs.end(), {0.1 * k, 0.0});
    uv.add("UV").values = {fbx::Value::makeReals(uvs)};
    uv.add("UVIndex").values = {fbx::Value::makeInts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})};
    // The UV element is complete before this one is added, because adding a child to the same
    // record can move its siblings in memory and leave the earlier reference dangling.
    fbx::Record& mat = g.add("LayerElementMaterial");
    mat.add("MappingInformationType").values = {fbx::Value::makeString("ByPolygon")};
    mat.add("ReferenceInformationType").values = {fbx::Value::makeString("IndexToDirect")};
    // One entry for each source polygon, in polygon order.
    mat.add("Materials").values = {fbx::Value::makeInts({1, 0, 1})};
    b.connect(geometry, model);
    b.connect(model, 0);
    fbx::Scene scene;
    ASSERT_TRUE(loadBuilt(b, scene));
    scene.triangulate();
    const fbx::Mesh* m = scene.findNode("shape")->mesh;
    ASSERT_TRUE(m);
    // A polygon of n corners becomes n - 2 triangles, and the two-corner one is kept as it is.
    ASSERT_EQ(m->polygonCount(), 2 + 3 + 1);
    // Each triangle joins the polygon's first corner to two neighbouring later ones.
    const int expected[5][3] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
    // UVs follow corners, not control points. The pentagon's corners start at number 4, so its
    // first triangle uses control points 0, 2, 3 but UVs 4, 5, 6.
    const int expectedUv[5][3] = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}, {4, 7, 8}};
    for (int p = 0; p < 5; ++p)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(m->polygonVertex(p, c), expected[p][c]) << p << "," << c;
            double u, v;
            // Starting from true shows that the call itself clears the flag.
            bool unmapped = true;
            ASSERT_TRUE(m->polygonVertexUV(p, c, u, v, unmapped));
            EXPECT_FALSE(unmapped);
            EXPECT_NEAR(u, 0.1 * expectedUv[p][c], 1e-12);
        }
    EXPECT_EQ(m->polygonSize(5), 2);
    // Each triangle inherits its polygon's material: 1 twice for the quad, 0 three times for the
    // pentagon, 1 for the leftover polygon.
    EXPECT_EQ(m->materials.index, (std::vector<int64_t>{1, 1, 0, 0, 0, 1}));
    // Both a corner past the polygon's size and a polygon past the last one give -1.
    EXPECT_EQ(m->polygonVertex(0, 3), -1);
    EXPECT_EQ(m->polygonVertex(7, 0), -1);
}

TEST(FbxScene, SausageSkinBindPoseAndCurves) {
    ORVANTI_REQUIRE_EXTERNAL(externalFbx("maya_game_sausage_7500_binary_wiggle.fbx"));
    for (const char* name : {"maya_game_sausage_7500_binary_wiggle.fbx", "maya_game_sausage_7500_ascii_wiggle.fbx"}) {
        SCOPED_TRACE(name);
        fbx::Scene scene;
        std::string error;
        ASSERT_TRUE(loadScene(readBytes(externalFbx(name)), scene, error)) << error;
        EXPECT_EQ(scene.timeMode, fbx::TIME_24);
        EXPECT_TRUE(scene.isTargetAxisSystem());
        EXPECT_DOUBLE_EQ(scene.unitScaleFactor, 1.0);
        ASSERT_EQ(scene.root()->children.size(), 2u);
        const fbx::Node* mesh = scene.findNode("pCube1");
        const fbx::Node* joint1 = scene.findNode("joint1");
        ASSERT_TRUE(mesh && joint1 && mesh->mesh);
        EXPECT_EQ(mesh->type, fbx::ATTR_MESH);
        for (const char* j : {"joint1", "joint2", "joint3", "joint4"}) EXPECT_EQ(scene.findNode(j)->type, fbx::ATTR_SKELETON);
        EXPECT_EQ(mesh->mesh->controlPointCount(), 24u);
        EXPECT_EQ(mesh->mesh->polygonCount(), 22);
        ASSERT_EQ(mesh->mesh->skins.size(), 1u);
        // The skeleton has four joints but the skin only three clusters, so code must not expect a
        // cluster for every joint.
        EXPECT_EQ(mesh->mesh->skins[0].clusters.size(), 3u);
        ASSERT_EQ(mesh->materials.size(), 1u);
        EXPECT_TRUE(mesh->materials[0]->isLambert);
        EXPECT_FALSE(mesh->materials[0]->isPhong);

        // The file's bind pose is valid for the mesh, and its link matrices are the
        // joints' global transforms without the animation (PreRotation in degrees).
        ASSERT_EQ(scene.poses().size(), 1u);
        const fbx::Pose& pose = *scene.poses()[0];
        EXPECT_TRUE(pose.bindPose);
        fbx::BindPoseCheck check;
        EXPECT_TRUE(scene.isValidBindPose(pose, *mesh, 1e-4, &check));
        for (const fbx::Cluster& c : mesh->mesh->skins[0].clusters) {
            ASSERT_TRUE(c.link);
            // The bind matrix is stored twice, in the pose entry and in the cluster, and the two
            // must agree for each linked joint.
            EXPECT_TRUE(pose.entries[size_t(pose.indexOf(c.link))].matrix.nearlyEquals(c.transformLink, 1e-9));
        }
        // joint1's PreRotation of 90 degrees about Z turns its X axis to +Y at bind
        // time; animated, its rotation about Z adds to that (degrees, not radians).
        expectNear(pose.entries[size_t(pose.indexOf(joint1))].matrix.column(0), Vec3{0, 1, 0}, 1e-6);
        const int64_t oneFrame = fbx::oneFrameTicks(scene.timeMode, scene.customFrameRate);
        ASSERT_TRUE(joint1->curves[1][2]);
        // The keys start at frame 1, so index 4 is the key of frame 5, the time used below. The
        // angles may simply be added because both rotations are about Z.
        const double angle = 90.0 + joint1->curves[1][2]->values[4];
        expectNear(scene.globalTransform(*joint1, 5 * oneFrame).column(0), Matrix::rotate(2, angle).column(0), 1e-6);

        // Curves: keys at every frame from 1 to 20; the key value is what the node evaluates to.
        const fbx::Node* joint2 = scene.findNode("joint2");
        const fbx::AnimCurve* rz = joint2->curves[1][2];
        ASSERT_TRUE(rz);
        ASSERT_EQ(rz->times.size(), 20u);
        const int64_t frame = fbx::oneFrameTicks(scene.timeMode, scene.customFrameRate);
        // A curve is evaluated in file time, while the node transforms take ticks, hence the
        // conversion in this call only. Frame 10 falls on key index 9.
        EXPECT_FLOAT_EQ(static_cast<float>(rz->evaluate(fbx::ticksToFileTime(10 * frame))), rz->values[9]);
        const Matrix local = scene.localTransform(*joint2, 10 * frame);
        expectNear(local.column(0), Matrix::rotate(2, rz->values[9]).column(0), 1e-6);
    }
}
