// What the mesh and skeleton renderers compute before anything reaches GL: the
// mesh's vertex entries, the bone mesh and the AR-tag marker groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/viewport/renderSkeleton.h"
#include "core/mesh/MeshBuffer.h"

namespace {

// Four triangles over five vertices, two sub-meshes of two triangles each.
std::shared_ptr<MeshBuffer> quadMesh() {
    const std::vector<Float3> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    const std::vector<Int3> faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}, {3, 2, 4}};
    auto mesh = std::make_shared<MeshBuffer>(vertices, std::vector<Float3>{}, faces, "quad", 0);
    mesh->subMeshes = {SubMesh(5, 2, 0, "front"), SubMesh(0, 2, 0, "back")};
    mesh->faceMaterials = {0, 1, 2, 3};
    return mesh;
}

bool hidden(const RenderMeshVertex& v) {
    return v.position[0] == RENDER_MESH_HIDDEN && v.position[1] == RENDER_MESH_HIDDEN &&
           v.position[2] == RENDER_MESH_HIDDEN;
}

} // namespace

TEST(RenderMeshFill, OneEntryPerCornerWithMaterialAndSecondCoordinateSet) {
    auto mesh = quadMesh();
    std::vector<RenderMeshVertex> out(12);
    fillRenderMeshVertices(*mesh, out.data());
    EXPECT_EQ(out[3 * 2 + 1].position[0], 2.f); // triangle 2, corner 1 is vertex 4
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].colour[0], float(i / 3));
        EXPECT_EQ(out[i].colour[2], -1.f);
        EXPECT_EQ(out[i].texCoord1[1], -1e9f);
        EXPECT_FALSE(hidden(out[i]));
    }
    // Without per-vertex normals a triangle is lit flat: (0, 0, 1) for this one.
    EXPECT_FLOAT_EQ(out[0].normal[2], 1.f);
}

TEST(RenderMeshFill, HiddenSubMeshesKeepTheirTrianglesOutOfSight) {
    auto mesh = quadMesh();
    mesh->subMeshes.push_back(SubMesh(0, 0, 0, "back"));
    setDisabledSubmeshes(*mesh, {"back", "missing"});
    EXPECT_TRUE(mesh->subMeshes[0].visible);
    EXPECT_FALSE(mesh->subMeshes[1].visible);
    EXPECT_TRUE(mesh->subMeshes[2].visible); // only the first of a name
    std::vector<RenderMeshVertex> out(12);
    fillRenderMeshVertices(*mesh, out.data());
    for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(hidden(out[i])) << i;
    for (size_t i = 6; i < 12; ++i) EXPECT_TRUE(hidden(out[i])) << i;
    setDisabledSubmeshes(*mesh, {});
    EXPECT_FALSE(std::any_of(mesh->subMeshes.begin(), mesh->subMeshes.end(), [](const SubMesh& s) { return !s.visible; }));
}

TEST(RenderMeshFill, UntrustedCountsAndIndicesStayInsideTheBuffer) {
    struct Case {
        const char* what;
        std::vector<SubMesh> subMeshes;
        std::vector<Int3> faces;
        std::vector<int> hiddenTriangles;
        int bad;
    } cases[] = {
        // Sub-meshes claiming more triangles than there are: cut at the end.
        {"overlong", {SubMesh(0, 3, 0, "a", true), SubMesh(0, 1000, 0, "b", false)}, {}, {3}, 0},
        // Triangles no sub-mesh covers are drawn.
        {"uncovered", {SubMesh(0, 1, 0, "a", false)}, {}, {0}, 0},
        // A vertex index outside the mesh moves only its triangle away.
        {"bad index", {}, {{0, 1, 2}, {0, 2, 99}, {-1, 1, 2}, {3, 2, 4}}, {1, 2}, 2},
    };
    for (const Case& c : cases) {
        auto mesh = quadMesh();
        mesh->subMeshes = c.subMeshes;
        if (!c.faces.empty()) mesh->faces = c.faces;
        // One spare entry after the buffer shows any write past its end.
        std::vector<RenderMeshVertex> out(13);
        out[12].position[0] = 42;
        int bad = -1;
        fillRenderMeshVertices(*mesh, out.data(), &bad);
        EXPECT_EQ(out[12].position[0], 42) << c.what;
        EXPECT_EQ(bad, c.bad) << c.what;
        for (int t = 0; t < 4; ++t) {
            const bool expectHidden = std::find(c.hiddenTriangles.begin(), c.hiddenTriangles.end(), t) !=
                                      c.hiddenTriangles.end();
            for (int j = 0; j < 3; ++j) EXPECT_EQ(hidden(out[size_t(3 * t + j)]), expectHidden) << c.what << " " << t;
        }
    }
}

TEST(RenderMeshFill, TextureCoordinatesComeFromTheTriangleTriples) {
    auto mesh = quadMesh();
    mesh->texCoords = {{0.1f, 0.2f, 0}, {0.3f, 0.4f, 0}};
    mesh->texCoordIndices = {{0, 1, 0}, {1, 7, -1}}; // triangles 2 and 3 have no triple
    mesh->normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    std::vector<RenderMeshVertex> out(12);
    fillRenderMeshVertices(*mesh, out.data());
    EXPECT_FLOAT_EQ(out[1].texCoord[0], 0.3f);
    EXPECT_FLOAT_EQ(out[1].texCoord[1], 0.4f);
    EXPECT_FLOAT_EQ(out[3].texCoord[0], 0.3f);
    for (size_t i : {4, 5, 6, 11}) {
        EXPECT_EQ(out[i].texCoord[0], 0.f) << i;
        EXPECT_EQ(out[i].texCoord[1], 0.f) << i;
    }
    EXPECT_FLOAT_EQ(out[7].normal[2], -1.f); // one normal per vertex: used as given
}

TEST(BoneMesh, FlatNormalsPointOutOfTheBone) {
    const std::vector<float> data = boneMeshData(BoneShape());
    ASSERT_EQ(data.size() * sizeof(float), 1152u);
    const float* positions = data.data();
    const float* normals = data.data() + 48 * 3;
    for (int t = 0; t < 16; ++t) {
        float c[3] = {0, 0, 0};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[k] += positions[(3 * t + j) * 3 + k] / 3;
        const float* n = normals + 9 * t;
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-5) << t;
        // From a point on the axis at the face's height, the face lies ahead of its normal.
        const float axis[3] = {0, std::min(std::max(c[1], 0.05f), 0.9f), 0};
        const float out = (c[0] - axis[0]) * n[0] + (c[1] - axis[1]) * n[1] + (c[2] - axis[2]) * n[2];
        EXPECT_GT(out, 0) << "triangle " << t << " faces inward";
        // The three corners share the normal.
        for (int j = 1; j < 3; ++j)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(normals[(3 * t + j) * 3 + k], n[k]);
    }
}

TEST(TagMarkers, ConsecutiveMarkersOfOneTagFormAGroup) {
    const std::vector<std::string> names = {"ARTag_3", "ARTag_3", "Nose", "ARTag_3", "ARTag_3",
                                            "ARTag_4", "ARTag_4", "ARTag_4", "ARTag_4", "ARTag_x", "ARTag_7"};
    const std::vector<int> joints = {5, 5, 1, 5, 5, 9, 9, 9, 9, 2, 11};
    std::vector<Float3> positions;
    for (size_t i = 0; i < names.size(); ++i) positions.push_back({float(i), 0, 0});
    const std::vector<TagGroup> groups = groupTagMarkers(names, joints, positions);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].tag, 3);
    EXPECT_EQ(groups[0].joint, 5);
    EXPECT_EQ(groups[0].points.size(), 4u); // "Nose" neither joins nor ends the group
    EXPECT_EQ(groups[1].tag, 4);
    EXPECT_EQ(groups[1].joint, 9);
    EXPECT_EQ(groups[1].points.size(), 4u);
    // A single marker is a group of its own.
    EXPECT_EQ(groups[2].tag, 7);
    EXPECT_EQ(groups[2].points.size(), 1u);
    EXPECT_EQ(groups[2].joint, 11);
}
