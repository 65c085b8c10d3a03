/*
 * Exercises a mesh container from construction to its binary form: index checks, blend shapes,
 * merging, bounding boxes, normals and packing. The tests are independent, and several start from
 * makeMesh, whose vertex positions follow from the vertex number, so expected boxes and offsets
 * can be worked out by hand. Refused input is checked twice, by the text that LogCapture collected
 * and by the mesh being unchanged afterwards. Message wording is therefore part of what is tested
 * here.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <random>

#include "core/mesh/MeshBufferCv.h"
#include "core/testutil/LogCapture.h"

namespace {

// Vertex i sits at (i, 2i, -i), so n vertices span 0..n-1 in x, 0..2(n-1) in y and -(n-1)..0 in z.
// The mesh is created with a face count of 0, so a test that adds faces also has to set faceCount
// on the first sub mesh.
std::shared_ptr<MeshBuffer> makeMesh(int n, const std::string& name) {
    auto m = std::make_shared<MeshBuffer>(n, 0, name, 0);
    for (int i = 0; i < n; ++i) m->vertices[size_t(i)] = Float3{float(i), float(2 * i), float(-i)};
    return m;
}

} // namespace

TEST(MeshBuffer, ConstructorsAndMaterialDefaults) {
    MeshBuffer m(3, 2, "body", 77);
    EXPECT_EQ(m.getTypeId(), BUFFER_TYPE_MESH);
    EXPECT_EQ(m.getTimestamp(), 77);
    ASSERT_EQ(m.subMeshes.size(), 1u);
    EXPECT_EQ(m.subMeshes[0].vertexCount, 3);
    EXPECT_EQ(m.subMeshes[0].faceCount, 2);
    EXPECT_EQ(m.subMeshes[0].name, "body");
    EXPECT_TRUE(m.subMeshes[0].visible);
    // The vertex history has the size of the vertex list from the start, before any update of the
    // positions.
    EXPECT_EQ(m.previousVertices.size(), 3u);

    // The constructor argument selects a set of defaults: 0 gives a grey diffuse colour, while 2
    // gives a grey ambient and a white diffuse colour.
    MeshMaterial phong(0);
    EXPECT_EQ(phong.name, "default");
    EXPECT_EQ(phong.diffuse, (Float3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(phong.shininess, 40.0f);
    MeshMaterial other(2);
    EXPECT_EQ(other.ambient, (Float3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(other.diffuse, (Float3{1, 1, 1}));

    // Texture coordinates go in as pairs but are stored as Float3 with a third component of 0, so
    // {0.25, 0.5} becomes {0.25, 0.5, 0}.
    MeshBuffer withUv({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0.25f, 0.5f}}, {{1, 1}}, {{0, 1}}}, {}, {{0, 1, 2}},
                      {{0, 1, 2}}, "uv", 5);
    ASSERT_EQ(withUv.texCoords.size(), 3u);
    EXPECT_EQ(withUv.texCoords[0], (Float3{0.25f, 0.5f, 0}));

    // A copy is a buffer of its own and gets a new serial number, although its contents are equal.
    MeshBuffer copy(withUv);
    EXPECT_NE(copy.getSerialNumber(), withUv.getSerialNumber());
    EXPECT_EQ(copy.texCoordIndices, withUv.texCoordIndices);
    MeshBuffer assigned;
    // Assignment differs from copying: the target keeps the serial it already had, and takes over
    // the timestamp and the geometry.
    const int32_t serial = assigned.getSerialNumber();
    assigned = withUv;
    EXPECT_EQ(assigned.getSerialNumber(), serial);
    EXPECT_EQ(assigned.getTimestamp(), 5);
    EXPECT_EQ(assigned.vertices, withUv.vertices);
}

TEST(MeshBuffer, CheckTexCoordIndices) {
    // A null message means that no log text is checked for that case.
    struct Case {
        Int3 triple;
        bool ok;
        const char* message;
    };
    // With four coordinates, 0..3 and -1 are accepted. The message gives the corner first, then
    // the value and the count, so "2: 4 > 4" means corner 2 holds 4. A value that is too low is
    // reported with the same wording, hence "-2 > 4".
    const Case cases[] = {
        {{0, 3, 2}, true, nullptr},
        {{0, 3, -1}, true, nullptr},   // -1: corner without a coordinate
        {{0, 3, 4}, false, "out of range 2: 4 > 4"}, // equal to the count names nothing
        {{0, 5, 1}, false, "out of range 1: 5 > 4"},
        {{-2, 0, 0}, false, "out of range 0: -2 > 4"},
    };
    for (const Case& c : cases) {
        MeshBuffer m(3, 1, "m", 0);
        m.texCoords.assign(4, Float3{0, 0, 0});
        m.texCoordIndices = {c.triple};
        LogCapture log;
        EXPECT_EQ(m.checkTexCoordIndices(), c.ok) << c.triple[0] << " " << c.triple[1] << " " << c.triple[2];
        if (c.message) { EXPECT_EQ(log.count(std::string("uv coordinate indices are ") + c.message), 1); }
    }
    // A mesh with neither coordinates nor indices passes the check, so untextured meshes are
    // valid.
    MeshBuffer empty(3, 1, "m", 0);
    EXPECT_TRUE(empty.checkTexCoordIndices());
}

TEST(MeshBuffer, BlendShapes) {
    auto m = makeMesh(3, "face");
    // Kept as a copy because applyBlendShapes overwrites m->vertices.
    const std::vector<Float3> neutral = m->vertices;
    const std::vector<Float3> s0{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<Float3> s1{{2, 2, 2}, {-2, 0, 4}, {0, 6, 0}};
    {
        LogCapture log;
        // Two offsets for three vertices are refused, and neither the shape nor its name is
        // stored, which keeps the two lists the same length.
        m->addBlendShape({{1, 1, 1}, {1, 1, 1}}, "short");
        EXPECT_EQ(log.count("cannot add blend shape: size (2) doesn't match vertex count (3)"), 1);
        EXPECT_TRUE(m->blendShapes.empty());
        EXPECT_TRUE(m->blendShapeNames.empty());
    }
    m->addBlendShape(s0, "a");
    m->addBlendShape(s1, "b");
    // Each shape holds one offset per vertex, scaled by its activation and added to the neutral
    // position. For y of vertex 2 that is 4 + 1.0 * 0 + 0.5 * 6 = 7.
    m->applyBlendShapes({1.0f, 0.5f});
    for (size_t i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(m->vertices[i][a], neutral[i][a] + s0[i][a] + 0.5f * s1[i][a]);
    // Activations are absolute and don't add up over calls: after the previous call, zeros bring
    // back the neutral positions exactly.
    m->applyBlendShapes({0.0f, 0.0f});
    EXPECT_EQ(m->vertices, neutral);
    {
        LogCapture log;
        // One activation for two shapes is refused as a whole; the first shape isn't applied on
        // its own.
        m->applyBlendShapes({1.0f});
        EXPECT_EQ(log.count("cannot apply blend shapes. activations (1) != blend shapes (2)"), 1);
        EXPECT_EQ(m->vertices, neutral);
    }
}

TEST(MeshBuffer, MergeSubMeshes) {
    // A has four vertices, two faces, one material and no texture data. B below differs in each of
    // these, so the merge has to shift, pad or append every list.
    auto a = makeMesh(4, "A");
    a->faces = {{0, 1, 2}, {0, 2, 3}};
    a->subMeshes[0].faceCount = 2;
    MeshMaterial skinA(0);
    skinA.name = "skin";
    a->addMaterial(skinA);
    a->faceMaterials = {0, 0};
    a->addBlendShape(std::vector<Float3>(4, Float3{1, 1, 1}), "smile");

    auto b = makeMesh(3, "B");
    b->faces = {{0, 1, 2}};
    b->subMeshes[0].faceCount = 1;
    MeshMaterial cloth(0), skinB(0);
    cloth.name = "cloth";
    skinB.name = "skin";
    b->addMaterial(cloth);
    b->addMaterial(skinB);
    // B's face uses B's material 1, which is "skin". In A that name has index 0, so the value must
    // be remapped by name and not shifted by A's material count.
    b->faceMaterials = {1};
    b->addBlendShape({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, "blink");
    b->texCoords = {{0, 0, 0}, {1, 1, 0}};
    b->texCoordIndices = {{0, -1, 1}};
    b->textures.push_back(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)));

    LogCapture log;
    a->mergeSubMeshes(b);
    ASSERT_EQ(a->faces.size(), 3u);
    // B's corners move up by A's four vertices: {0, 1, 2} becomes {4, 5, 6}.
    EXPECT_EQ(a->faces[2], (Int3{4, 5, 6}));
    EXPECT_EQ(a->subMeshes.size(), 2u);
    EXPECT_EQ(a->previousVertices.size(), 7u);
    ASSERT_EQ(a->materials.size(), 2u); // "skin" shared, "cloth" appended
    EXPECT_EQ(a->materials[1].name, "cloth");
    EXPECT_EQ(a->faceMaterials, (std::vector<uint8_t>{0, 0, 0}));
    // A had no texture indices: its triangles get "no coordinate", B's keep -1.
    ASSERT_EQ(a->texCoordIndices.size(), 3u);
    EXPECT_EQ(a->texCoordIndices[0], (Int3{-1, -1, -1}));
    // Texture indices shift by A's number of coordinates, which is 0 here, so the valid ones keep
    // their values.
    EXPECT_EQ(a->texCoordIndices[2], (Int3{0, -1, 1}));
    EXPECT_EQ(log.count("texture coordinate indices are out of range"), 0);
    // The shape only A has is padded with zeros; the one only B has is added.
    ASSERT_EQ(a->blendShapes.size(), 2u);
    EXPECT_EQ(a->blendShapes[0].size(), 7u);
    EXPECT_EQ(a->blendShapes[0][5], (Float3{0, 0, 0}));
    EXPECT_EQ(a->blendShapeNames[1], "blink");
    // Entry 3 is A's last vertex, padded with zeros because A had no "blink". Entry 6 is 4 + 2,
    // B's last vertex, and keeps its own offset.
    EXPECT_EQ(a->blendShapes[1][3], (Float3{0, 0, 0}));
    EXPECT_EQ(a->blendShapes[1][6], (Float3{3, 0, 0}));
    EXPECT_EQ(log.count("adding blend shape blink"), 1);
    EXPECT_EQ(log.count("have 2 submeshes, 2 materials, 7 verts, 3 faces, 2 texcoords, 3 texcoord indices, 1 textures after merge"), 1);

    // Bounding boxes: whole mesh and the second part only.
    Float3 mn, mx;
    // Part -1 means the whole mesh. Its largest x and y and its smallest z come from A's vertex 3
    // at (3, 6, -3).
    a->getBoundingBox(mn, mx, -1);
    EXPECT_EQ(mn, (Float3{0, 0, -3}));
    EXPECT_EQ(mx, (Float3{3, 6, 0}));
    // Part 1 covers B's three vertices only, and they end at (2, 4, -2).
    a->getBoundingBox(mn, mx, 1);
    EXPECT_EQ(mn, (Float3{0, 0, -2}));
    EXPECT_EQ(mx, (Float3{2, 4, 0}));
    // A part number that doesn't exist yields zeros and leaves nothing from the previous call in
    // mn.
    a->getBoundingBox(mn, mx, 5);
    EXPECT_EQ(mn, (Float3{0, 0, 0}));
}

TEST(MeshBuffer, MergeReplacesIndicesBeyondTheCoordinates) {
    auto a = makeMesh(3, "A");
    a->faces = {{0, 1, 2}};
    a->texCoords = {{0, 0, 0}};
    a->texCoordIndices = {{0, 0, 0}};
    auto b = makeMesh(3, "B");
    b->faces = {{0, 1, 2}};
    b->texCoords = {{0, 0, 0}};
    // B has a single coordinate, so 0 is valid, 7 is not, and -1 means none.
    b->texCoordIndices = {{0, 7, -1}};
    LogCapture log;
    a->mergeSubMeshes(b);
    // A's one coordinate shifts B's 0 to 1. The invalid 7 is replaced by 0 in the merged list, and
    // -1 must not be shifted, as it would turn into a real index.
    EXPECT_EQ(a->texCoordIndices[1], (Int3{1, 0, -1}));
    EXPECT_EQ(log.count("texture coordinate indices are out of range"), 1);
}

TEST(MeshBuffer, ComputeNormalsOfAQuad) {
    // Both triangles run counter-clockwise in the xy plane, so their normals point along +z.
    // Corners 0 and 2 belong to both triangles and must still end up with length 1.
    MeshBuffer m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, {}, {{0, 1, 2}, {0, 2, 3}}, "q", 0);
    m.computeNormals();
    ASSERT_EQ(m.normals.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.normals[size_t(i)], (Float3{0, 0, 1}));
    EXPECT_EQ(m.normals[4], (Float3{0, 0, 0})); // unused vertex stays zero
}

TEST(MeshBuffer, PackedFormRoundTrip) {
    MeshBuffer m({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{{0.5f, 0.25f}}, {{1, 0}}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
                 {{0, 1, 2}}, {{0, 1, -1}}, "p", 1234);
    m.normalIndices = {{2, 1, 0}};
    const uint32_t size = m.getPackedSize();
    // 36 bytes of header, then 12 bytes for each of the 3 vertices, 3 normals, 1 face and 2 index
    // triples, and 8 for each of the 2 texture coordinates, which are packed as pairs: 36 + 108 +
    // 16 = 160.
    EXPECT_EQ(size, 36u + 12u * (3 + 3 + 1 + 1 + 1) + 8u * 2);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(m.pack(bytes.data(), size), size);
    // A buffer one byte too small makes pack return 0.
    EXPECT_EQ(m.pack(bytes.data(), size - 1), 0u);
    std::unique_ptr<Buffer> b = unpackBuffer(bytes.data(), size);
    // The unique_ptr keeps ownership; u is a typed view of the same object and is valid only while
    // b lives.
    auto* u = dynamic_cast<MeshBuffer*>(b.get());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->getTimestamp(), 1234);
    EXPECT_EQ(u->vertices, m.vertices);
    EXPECT_EQ(u->normals, m.normals);
    EXPECT_EQ(u->faces, m.faces);
    EXPECT_EQ(u->texCoordIndices, m.texCoordIndices);
    EXPECT_EQ(u->normalIndices, m.normalIndices);
    EXPECT_EQ(u->texCoords, m.texCoords);

    // Every truncation and an oversized count are refused before anything is resized.
    for (uint32_t n = 0; n < size; ++n) {
        // The target starts with two vertices so that a resize during a refused unpack would show.
        MeshBuffer target(2, 1, "t", 9);
        EXPECT_EQ(target.unpack(bytes.data(), n), 0u) << n;
        EXPECT_EQ(target.vertices.size(), 2u);
    }
    std::vector<uint8_t> huge = bytes;
    // Bytes 12 to 15 now read 0x7fffffff in little-endian order. Twelve bytes for each such
    // element no longer fit in 32 bits, so a size check that wrapped around could let this count
    // through.
    huge[12] = 0xff, huge[13] = 0xff, huge[14] = 0xff, huge[15] = 0x7f;
    EXPECT_EQ(MeshBuffer().unpack(huge.data(), size), 0u);

    // The fixed seed gives the same noise in every run, so a failure can be repeated. Noise may be
    // accepted or refused, but unpack must not report more bytes than it was given.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> noise(size_t(rng() % 200));
        for (auto& x : noise) x = uint8_t(rng());
        MeshBuffer target;
        const uint32_t used = target.unpack(noise.data(), uint32_t(noise.size()));
        EXPECT_LE(used, noise.size());
    }
}
