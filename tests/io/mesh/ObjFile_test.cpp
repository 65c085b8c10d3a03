#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/image/ImageBufferCv.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"
#include "io/mesh/ObjFile.h"

namespace {

std::shared_ptr<MeshBuffer> readText(const std::string& obj, const std::string& mtl = std::string(), float scale = 1) {
    VellimIStringStream in(obj);
    VellimIStringStream m(mtl);
    return ReadOBJ(in, mtl.empty() ? nullptr : &m, scale);
}

std::string tempDir(const std::string& name) {
    const std::string d = ::testing::TempDir() + "/" + name;
    std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts that `assimp info` prints for a file; empty when assimp is missing.
std::map<std::string, std::string> assimpInfo(const std::string& path) {
    std::map<std::string, std::string> values;
    if (std::system("command -v assimp >/dev/null 2>&1") != 0) return values;
    const std::string cmd = "assimp info '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return values;
    char line[512];
    while (std::fgets(line, sizeof(line), p)) {
        std::string l(line);
        // "Key: value" lines, and the bounding box lines without a colon.
        size_t colon = l.find(':');
        size_t skip = 1;
        for (const char* prefix : {"Minimum point", "Maximum point"})
            if (l.rfind(prefix, 0) == 0) colon = std::strlen(prefix), skip = 0;
        if (colon == std::string::npos) continue;
        std::string key = l.substr(0, colon);
        std::string value = l.substr(colon + skip);
        key.erase(key.find_last_not_of(" ") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        if (!values.count(key)) values[key] = value;
    }
    pclose(p);
    return values;
}

} // namespace

TEST(ObjFile, PolygonsBecomeTriangleFans) {
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\n"
                            "usemtl b\nf 1 2 3 4\nusemtl a\nf 1 2 3 5 4\nf 3 4 5\n";
    auto m = readText(obj, "newmtl b\nKd 1 0 0\nnewmtl a\nKd 0 1 0\n");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->faces.size(), 6u); // 2 + 3 + 1: storage sized for every corner
    EXPECT_EQ(m->faces[0], (Int3{0, 1, 2}));
    EXPECT_EQ(m->faces[1], (Int3{0, 2, 3}));
    EXPECT_EQ(m->faces[2], (Int3{0, 1, 2}));
    EXPECT_EQ(m->faces[4], (Int3{0, 4, 3}));
    EXPECT_EQ(m->faces[5], (Int3{2, 3, 4}));
    ASSERT_EQ(m->materials.size(), 2u); // name order
    EXPECT_EQ(m->materials[0].name, "a");
    EXPECT_EQ(m->materials[1].diffuse, (Float3{1, 0, 0}));
    EXPECT_EQ(m->faceMaterials, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(m->subMeshes[0].faceCount, 6);
    EXPECT_EQ(m->normals.size(), 5u); // computed from the triangles
    EXPECT_NEAR(m->normals[0][2], 1.0f, 1e-6);
}

TEST(ObjFile, TextureIndicesNormalsAndScale) {
    {
        auto m = readText("v 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                          "f 1/1 2/2 3/3\nf 4 5 6\n",
                          "", 10.0f);
        EXPECT_EQ(m->vertices[0], (Float3{10, 20, 30}));
        ASSERT_EQ(m->texCoordIndices.size(), 2u);
        EXPECT_EQ(m->texCoordIndices[0], (Int3{0, 1, 2}));
        EXPECT_EQ(m->texCoordIndices[1], (Int3{-1, -1, -1}));
        EXPECT_EQ(m->texCoords[2], (Float3{0, 1, 0}));
    }
    {
        // "v//n": no texture coordinate at all.
        auto m = readText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\nf 1//1 2//2 3//3\n");
        EXPECT_TRUE(m->texCoordIndices.empty());
        ASSERT_EQ(m->normals.size(), 3u);
        EXPECT_EQ(m->normals[1], (Float3{0, 1, 0})); // the file's normals in file order, unscaled
    }
    {
        LogCapture log;
        auto m = readText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/3\n");
        EXPECT_TRUE(m->texCoordIndices.empty()); // index 2 and 3 name no coordinate
        EXPECT_EQ(log.count("uv coordinate indices are out of range 1: 1 > 1"), 1);
    }
}

TEST(ObjFile, RelativeAndInvalidVertexIndices) {
    LogCapture log;
    auto m = readText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nf -3/-2 -2/-1 -1/-1\nf 1 2 9\nf 0 1 2\nf 1 x 2\nf 1 2\n"
                      "v 1 1 1\nf -1 1 2\n");
    ASSERT_EQ(m->faces.size(), 2u);
    EXPECT_EQ(m->faces[0], (Int3{0, 1, 2}));
    EXPECT_EQ(m->texCoordIndices[0], (Int3{0, 1, 1}));
    EXPECT_EQ(m->faces[1], (Int3{3, 0, 1}));
    EXPECT_EQ(log.count("ReadOBJ: 3 faces with missing or out-of-range vertex indices dropped"), 1);
}

TEST(ObjFile, SubMeshesMaterialsAndMessages) {
    LogCapture log;
    auto m = readText("# comment\nv 9 9 9\no first\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nf 2 3 4 1\n"
                      "o second part\nv 0 0 1\nv 1 0 1\nv 1 1 1\nusemtl missing\nf 5 6 7\ns 1\nusemtl\n"
                      "mtllib\n");
    // The vertex before the first "o" forms an unnamed part of its own.
    ASSERT_EQ(m->subMeshes.size(), 3u);
    EXPECT_EQ(m->subMeshes[0].vertexCount, 1);
    EXPECT_EQ(m->subMeshes[1].name, "first");
    EXPECT_EQ(m->subMeshes[1].vertexCount, 3);
    EXPECT_EQ(m->subMeshes[1].faceCount, 3);
    EXPECT_EQ(m->subMeshes[2].name, "second part");
    EXPECT_EQ(m->subMeshes[2].vertexCount, 3);
    EXPECT_EQ(m->subMeshes[2].faceCount, 1);
    EXPECT_EQ(log.count("ReadOBJ: SubMesh first: 3 verts, 2 faces"), 1);
    EXPECT_EQ(log.count("ReadOBJ: SubMesh second part: 3 verts, 1 faces"), 1);
    EXPECT_EQ(log.count("ReadOBJ: don't understand 's 1'"), 1);
    EXPECT_EQ(log.count("ReadOBJ: cannot find material 'missing'"), 1);
    EXPECT_EQ(log.count("ReadOBJ: invalid usemtl statement in obj file"), 1);
    EXPECT_EQ(log.count("ReadOBJ: failed to read material library"), 1);
    EXPECT_EQ(log.count("ReadOBJ: cannot open material file. not a file."), 1);
    // The missing material is the mesh's own entry, after the default.
    ASSERT_EQ(m->materials.size(), 1u);
    EXPECT_EQ(m->materials[0].name, "missing");
    EXPECT_EQ(m->faceMaterials.back(), 0);
}

TEST(ObjFile, WriteAndReadBackWithMaterialsAndTexture) {
    const std::string dir = tempDir("objwrite");
    auto mesh = std::make_shared<MeshBuffer>(
        std::vector<Float3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}},
        std::vector<std::array<float, 2>>{{{0, 0}}, {{1, 0}}, {{1, 1}}, {{0, 1}}}, std::vector<Float3>{},
        std::vector<Int3>{{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}},
        std::vector<Int3>{{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}}, "", 0);
    mesh->subMeshes = {SubMesh(4, 2, 0, "left"), SubMesh(4, 2, 0, "right")};
    MeshMaterial red(0), blue(0);
    red.name = "red";
    red.diffuse = {1, 0, 0};
    blue.name = "blue";
    blue.diffuse = {0, 0, 1};
    mesh->materials = {red, blue};
    mesh->faceMaterials = {0, 0, 1, 1};
    cv::Mat texture(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    auto image = ImageBuffer::fromColorImage(texture, false, 0, videoframe_t(), FULL);
    ASSERT_TRUE(WriteOBJ(dir + "/y.obj", mesh, image, 1.0f));

    const std::string obj = slurp(dir + "/y.obj");
    const std::string lastLine = "mtllib y.mtl\n";
    ASSERT_GE(obj.size(), lastLine.size());
    EXPECT_EQ(obj.substr(obj.size() - lastLine.size()), lastLine) << obj;
    EXPECT_NE(obj.find("o left\n"), std::string::npos);
    EXPECT_NE(obj.find("usemtl blue\nf 5/1 6/2 7/3\n"), std::string::npos) << obj;
    const std::string mtl = slurp(dir + "/y.mtl");
    EXPECT_NE(mtl.find("newmtl red\nKa 0 0 0\nKd 1 0 0\nKe 0 0 0\nKs 0 0 0\nNs 40\nmap_Kd y.png\n"), std::string::npos)
        << mtl;
    FILE* png = std::fopen((dir + "/y.png").c_str(), "rb");
    ASSERT_NE(png, nullptr);
    std::fclose(png);

    auto back = readOBJFile(dir + "/y.obj", 1.0f);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->vertices, mesh->vertices);
    EXPECT_EQ(back->faces, mesh->faces);
    EXPECT_EQ(back->texCoordIndices, mesh->texCoordIndices);
    ASSERT_EQ(back->texCoords.size(), 4u);
    EXPECT_EQ(back->texCoords[2], (Float3{1, 1, 0}));
    ASSERT_EQ(back->materials.size(), 2u);
    EXPECT_EQ(back->materials[0].name, "blue"); // name order
    EXPECT_EQ(back->faceMaterials, (std::vector<uint8_t>{1, 1, 0, 0}));
    ASSERT_EQ(back->subMeshes.size(), 2u);
    EXPECT_EQ(back->subMeshes[1].faceCount, 2);

    // Another program reads the same counts.
    const auto info = assimpInfo(dir + "/y.obj");
    if (info.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "assimp not installed";
    EXPECT_EQ(info.at("Vertices"), "8");
    EXPECT_EQ(info.at("Faces"), "4");
    EXPECT_EQ(info.at("Materials"), "2");
    EXPECT_EQ(info.at("Meshes"), "2");
}

TEST(ObjFile, WriteWithoutMaterialsOrMesh) {
    const std::string dir = tempDir("objplain");
    auto mesh = std::make_shared<MeshBuffer>(std::vector<Float3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                             std::vector<Float3>{}, std::vector<Int3>{{0, 1, 2}}, "", 0);
    ASSERT_TRUE(WriteOBJ(dir + "/plain.obj", mesh, nullptr, 2.0f));
    EXPECT_EQ(slurp(dir + "/plain.obj"), "v 0.000000 0.000000 0.000000\nv 2.000000 0.000000 0.000000\n"
                                         "v 0.000000 2.000000 0.000000\nf 1 2 3\n");
    EXPECT_EQ(std::fopen((dir + "/plain.mtl").c_str(), "rb"), nullptr);
    LogCapture log;
    EXPECT_FALSE(WriteOBJ(dir + "/none.obj", nullptr, nullptr, 1.0f));
    EXPECT_EQ(log.count("WriteOBJ: cannot write mesh. Mesh is NULL"), 1);
    EXPECT_FALSE(WriteOBJ(dir + "/missing/dir/x.obj", mesh, nullptr, 1.0f));
}

TEST(ObjFile, RealBlenderFileMatchesAssimp) {
    const std::string path = std::string(ORVANTI_EXTERNAL_DATA) + "/obj/blender_279_ball_0_obj.obj";
    ORVANTI_REQUIRE_EXTERNAL(path);
    auto m = readOBJFile(path, 1.0f);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vertices.size(), 42u);
    EXPECT_EQ(m->faces.size(), 80u);
    ASSERT_EQ(m->materials.size(), 2u);
    EXPECT_EQ(m->materials[0].name, "Red");
    EXPECT_NEAR(m->materials[0].diffuse[0], 0.8f, 1e-6);
    EXPECT_NEAR(m->materials[1].shininess, 96.078421f, 1e-4);
    EXPECT_EQ(m->normals.size(), 42u);
    int red = 0;
    for (uint8_t f : m->faceMaterials) red += f == 0;
    EXPECT_EQ(red, 40);
    const auto info = assimpInfo(path);
    if (info.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "assimp not installed";
    EXPECT_EQ(info.at("Faces"), std::to_string(m->faces.size()));
    EXPECT_EQ(info.at("Materials"), std::to_string(m->materials.size()));
    Float3 mn, mx;
    m->getBoundingBox(mn, mx, -1);
    float a[3], b[3];
    ASSERT_EQ(std::sscanf(info.at("Minimum point").c_str(), "(%f %f %f)", &a[0], &a[1], &a[2]), 3);
    ASSERT_EQ(std::sscanf(info.at("Maximum point").c_str(), "(%f %f %f)", &b[0], &b[1], &b[2]), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(mn[k], a[k], 1e-5);
        EXPECT_NEAR(mx[k], b[k], 1e-5);
    }
}

TEST(ObjFile, DamagedInputGivesACleanResult) {
    const std::string good = "mtllib none.mtl\no part\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                             "usemtl x\nf 1/1/1 2/1/1 3/1/1\nf 3 2 1 -1 -2\n";
    for (size_t n = 0; n <= good.size(); ++n) {
        auto m = readText(good.substr(0, n));
        ASSERT_TRUE(m);
        for (const Int3& f : m->faces)
            for (int32_t i : f) ASSERT_TRUE(i >= 0 && i < m->getNumVertices());
        EXPECT_TRUE(m->checkTexCoordIndices());
    }
    std::mt19937 rng(11);
    const char alphabet[] = "vfnt o/-0123456789 .\n\n#usemtl";
    for (int round = 0; round < 300; ++round) {
        std::string text(size_t(rng() % 400), ' ');
        for (char& c : text) c = round % 3 == 0 ? char(rng()) : alphabet[rng() % (sizeof(alphabet) - 1)];
        auto m = readText(text);
        ASSERT_TRUE(m);
        for (const Int3& f : m->faces)
            for (int32_t i : f) ASSERT_TRUE(i >= 0 && i < m->getNumVertices());
        EXPECT_TRUE(m->checkTexCoordIndices());
        EXPECT_TRUE(m->normals.empty() || m->normals.size() == m->vertices.size());
    }
    EXPECT_FALSE(readOBJFile("/nonexistent/file.obj", 1.0f));
}
