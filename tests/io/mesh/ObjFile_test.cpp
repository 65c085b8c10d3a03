/*
 * Checks the OBJ reader and writer against values worked out by hand and, where it is installed,
 * against assimp's reading of the same file. Short texts go through readText straight into
 * ReadOBJ. Round trips write into a directory from tempDir, look at the raw text with slurp and
 * load it again with readOBJFile. Messages count as part of the result, so a LogCapture has to
 * exist before the read whose messages are counted. Checks that need assimp stand at the end of
 * their tests, after those that run without it.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <sys/wait.h>

#include <cmath>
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
#include "testpaths.h"

namespace {

// An empty mtl becomes a null library stream, not an empty one, so leaving the argument out tests
// a read without any material library. A test that names materials in its text must pass a library
// or expect the "cannot find material" message.
std::shared_ptr<MeshBuffer> readText(const std::string& obj, const std::string& mtl = std::string(), float scale = 1) {
    VellimIStringStream in(obj);
    VellimIStringStream m(mtl);
    return ReadOBJ(in, mtl.empty() ? nullptr : &m, scale);
}

// Deletes what an earlier run left before creating the directory, so a stale file cannot make a
// check pass. The name goes into a shell command between single quotes and must not contain one
// itself. EXPECT is used because gtest's ASSERT macros need a function that returns void.
std::string tempDir(const std::string& name) {
    const std::string d = ::testing::TempDir() + "/" + name;
    std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
}

// A file that cannot be opened gives an empty string, not an error, so callers that depend on the
// content check for that first.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts that `assimp info` prints for a file; empty when assimp is missing.
std::map<std::string, std::string> assimpInfo(const std::string& path) {
    std::map<std::string, std::string> values;
    // Without this check a missing program would look the same as one that printed nothing. The
    // callers treat an empty map as "not installed".
    if (std::system("command -v assimp >/dev/null 2>&1") != 0) return values;
    const std::string cmd = "assimp info '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return values;
    char line[512];
    // The buffer takes 511 characters at a time; a longer line would arrive in pieces, each
    // handled as a line of its own.
    while (std::fgets(line, sizeof(line), p)) {
        std::string l(line);
        // "Key: value" lines, and the bounding box lines without a colon.
        size_t colon = l.find(':');
        // Number of separator characters between key and value: one for the colon, none after the
        // two bounding box prefixes, where the value starts right behind the key.
        size_t skip = 1;
        for (const char* prefix : {"Minimum point", "Maximum point"})
            if (l.rfind(prefix, 0) == 0) colon = std::strlen(prefix), skip = 0;
        if (colon == std::string::npos) continue;
        std::string key = l.substr(0, colon);
        std::string value = l.substr(colon + skip);
        // For a key of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole key is erased. An ordinary "Vertices:  8" ends up as key "Vertices" with value
        // "8".
        key.erase(key.find_last_not_of(" ") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        // The first line with a given key wins, so a later line that repeats the key cannot
        // replace the count already stored.
        if (!values.count(key)) values[key] = value;
    }
    pclose(p);
    return values;
}

} // namespace

// A polygon with n corners becomes n - 2 triangles that share its first corner, in file order. The
// two materials appear in the library in the reverse of their name order, so an index taken from
// the library's order would show up.
TEST(ObjFile, PolygonsBecomeTriangleFans) {
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\n"
                            "usemtl b\nf 1 2 3 4\nusemtl a\nf 1 2 3 5 4\nf 3 4 5\n";
    auto m = readText(obj, "newmtl b\nKd 1 0 0\nnewmtl a\nKd 0 1 0\n");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->faces.size(), 6u); // 2 + 3 + 1: storage sized for every corner
    EXPECT_EQ(m->faces[0], (Int3{0, 1, 2}));
    EXPECT_EQ(m->faces[1], (Int3{0, 2, 3}));
    EXPECT_EQ(m->faces[2], (Int3{0, 1, 2}));
    // The five-cornered face lists vertices 0, 1, 2, 4, 3. Its fan is (0,1,2), (0,2,4), (0,4,3),
    // and this is the last of them: the corner order of the statement counts, not the numeric
    // order.
    EXPECT_EQ(m->faces[4], (Int3{0, 4, 3}));
    EXPECT_EQ(m->faces[5], (Int3{2, 3, 4}));
    ASSERT_EQ(m->materials.size(), 2u); // name order
    EXPECT_EQ(m->materials[0].name, "a");
    // Index 1 is "b", although the library defines it first.
    EXPECT_EQ(m->materials[1].diffuse, (Float3{1, 0, 0}));
    // Both triangles of the quad repeat its material b, which is 1. The four triangles after
    // "usemtl a" get 0.
    EXPECT_EQ(m->faceMaterials, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(m->subMeshes[0].faceCount, 6);
    EXPECT_EQ(m->normals.size(), 5u); // computed from the triangles
    // The polygons lie in the plane z = 0 and run counterclockwise, so the computed normal points
    // along +z.
    EXPECT_NEAR(m->normals[0][2], 1.0f, 1e-6);
}

TEST(ObjFile, TextureIndicesNormalsAndScale) {
    {
        auto m = readText("v 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                          "f 1/1 2/2 3/3\nf 4 5 6\n",
                          "", 10.0f);
        // The scale of 10 multiplies the positions; the texture coordinates checked below keep
        // their range.
        EXPECT_EQ(m->vertices[0], (Float3{10, 20, 30}));
        ASSERT_EQ(m->texCoordIndices.size(), 2u);
        EXPECT_EQ(m->texCoordIndices[0], (Int3{0, 1, 2}));
        // A face without texture indices still gets an entry, filled with -1, so that
        // texCoordIndices stays parallel to faces as soon as one face has coordinates.
        EXPECT_EQ(m->texCoordIndices[1], (Int3{-1, -1, -1}));
        // The file counts v up from the image's bottom row, the mesh down from its top.
        EXPECT_EQ(m->texCoords[2], (Float3{0, 0, 0}));
        // The file's "vt 1 0" becomes (1, 1 - 0), and its "vt 0 1", checked above, becomes (0, 1 -
        // 1).
        EXPECT_EQ(m->texCoords[1], (Float3{1, 1, 0}));
    }
    {
        // "v//n": no texture coordinate at all.
        auto m = readText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\nf 1//1 2//2 3//3\n");
        EXPECT_TRUE(m->texCoordIndices.empty());
        // One normal per vertex is expected here because the file has as many "vn" as "v"
        // statements.
        ASSERT_EQ(m->normals.size(), 3u);
        EXPECT_EQ(m->normals[1], (Float3{0, 1, 0})); // the file's normals in file order, unscaled
    }
    {
        LogCapture log;
        auto m = readText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/3\n");
        // One bad index discards the texture indices of the whole mesh, including the valid corner
        // 1/1. The faces themselves do not depend on them.
        EXPECT_TRUE(m->texCoordIndices.empty()); // index 2 and 3 name no coordinate
        EXPECT_EQ(log.count("uv coordinate indices are out of range 1: 1 > 1"), 1);
    }
}

TEST(ObjFile, RelativeAndInvalidVertexIndices) {
    LogCapture log;
    // Negative indices count back from the vertices read so far. With three vertices, -3 -2 -1 are
    // 0 1 2; after the fourth "v", -1 means 3. Resolving them at the end of the file would turn
    // the first face's -1 into 3 as well.
    auto m = readText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nf -3/-2 -2/-1 -1/-1\nf 1 2 9\nf 0 1 2\nf 1 x 2\nf 1 2\n"
                      "v 1 1 1\nf -1 1 2\n");
    ASSERT_EQ(m->faces.size(), 2u);
    EXPECT_EQ(m->faces[0], (Int3{0, 1, 2}));
    // Texture indices are relative to their own list: with two "vt" lines, -2 is 0 and -1 is 1.
    EXPECT_EQ(m->texCoordIndices[0], (Int3{0, 1, 1}));
    EXPECT_EQ(m->faces[1], (Int3{3, 0, 1}));
    // Dropped faces are reported in one summary line, not one message per face. Four statements in
    // the text yield no triangle, while the count expected here is three.
    EXPECT_EQ(log.count("ReadOBJ: 3 faces with missing or out-of-range vertex indices dropped"), 1);
}

// Statements the reader cannot use (a bare "usemtl", a bare "mtllib", "s 1", an unknown material)
// must leave a message and not stop the read. Indices run through the whole file and not per part:
// "f 2 3 4 1" in the part "first" uses vertex 1, which stands before any "o".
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
    // One triangle plus a quad split in two makes 3. The log message checked below says 2 faces
    // for the same part, because it counts the file's "f" statements.
    EXPECT_EQ(m->subMeshes[1].faceCount, 3);
    // The name is the rest of the line, including the blank inside it.
    EXPECT_EQ(m->subMeshes[2].name, "second part");
    EXPECT_EQ(m->subMeshes[2].vertexCount, 3);
    EXPECT_EQ(m->subMeshes[2].faceCount, 1);
    EXPECT_EQ(log.count("ReadOBJ: SubMesh first: 3 verts, 2 faces"), 1);
    EXPECT_EQ(log.count("ReadOBJ: SubMesh second part: 3 verts, 1 faces"), 1);
    EXPECT_EQ(log.count("ReadOBJ: don't understand 's 1'"), 1);
    EXPECT_EQ(log.count("ReadOBJ: cannot find material 'missing'"), 1);
    EXPECT_EQ(log.count("ReadOBJ: invalid usemtl statement in obj file"), 1);
    // A bare "mtllib" gives two messages, this one and the one about opening the file.
    EXPECT_EQ(log.count("ReadOBJ: failed to read material library"), 1);
    EXPECT_EQ(log.count("ReadOBJ: cannot open material file. not a file."), 1);
    // The missing material is the mesh's own entry, after the default.
    ASSERT_EQ(m->materials.size(), 1u);
    EXPECT_EQ(m->materials[0].name, "missing");
    EXPECT_EQ(m->faceMaterials.back(), 0);
}

TEST(ObjFile, WriteAndReadBackWithMaterialsAndTexture) {
    const std::string dir = tempDir("objwrite");
    // Two separate quads that share one set of four texture coordinates, so vertex and texture
    // indices differ in the second quad and mixing them up would be noticed.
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
    // Indices into the list in the order given here, red = 0 and blue = 1. The reader sorts by
    // name, so the same faces come back below as 1, 1, 0, 0.
    mesh->faceMaterials = {0, 0, 1, 1};
    cv::Mat texture(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    auto image = ImageBuffer::fromColorImage(texture, false, 0, videoframe_t(), FULL);
    ASSERT_TRUE(WriteOBJ(dir + "/y.obj", mesh, image, 1.0f));

    const std::string obj = slurp(dir + "/y.obj");
    const std::string lastLine = "mtllib y.mtl\n";
    ASSERT_GE(obj.size(), lastLine.size());
    // The library is named on the last line, behind the "usemtl" statements that refer to it, so
    // the reader has to match materials to faces independently of that order.
    EXPECT_EQ(obj.substr(obj.size() - lastLine.size()), lastLine) << obj;
    EXPECT_NE(obj.find("o left\n"), std::string::npos);
    // Indices in the file start at 1. Vertices count on across the parts, so the second quad
    // starts at 5, while its texture indices start again at 1 because the quads share them.
    EXPECT_NE(obj.find("usemtl blue\nf 5/1 6/2 7/3\n"), std::string::npos) << obj;
    const std::string mtl = slurp(dir + "/y.mtl");
    // The image handed to WriteOBJ is written as a PNG with the OBJ file's base name and is
    // referenced from the material by that name alone, without a directory.
    EXPECT_NE(mtl.find("newmtl red\nKa 0 0 0\nKd 1 0 0\nKe 0 0 0\nKs 0 0 0\nNs 40\nmap_Kd y.png\n"), std::string::npos)
        << mtl;
    FILE* png = std::fopen((dir + "/y.png").c_str(), "rb");
    ASSERT_NE(png, nullptr);
    std::fclose(png);

    auto back = readOBJFile(dir + "/y.obj", 1.0f);
    ASSERT_TRUE(back);
    // Exact comparison works because the coordinates are small whole numbers, which survive being
    // written as text.
    EXPECT_EQ(back->vertices, mesh->vertices);
    EXPECT_EQ(back->faces, mesh->faces);
    EXPECT_EQ(back->texCoordIndices, mesh->texCoordIndices);
    ASSERT_EQ(back->texCoords.size(), 4u);
    // This v is turned over twice, once by the writer (1 becomes 0 in the file) and once by the
    // reader, and so returns to 1.
    EXPECT_EQ(back->texCoords[2], (Float3{1, 1, 0}));
    ASSERT_EQ(back->materials.size(), 2u);
    EXPECT_EQ(back->materials[0].name, "blue"); // name order
    EXPECT_EQ(back->faceMaterials, (std::vector<uint8_t>{1, 1, 0, 0}));
    ASSERT_EQ(back->subMeshes.size(), 2u);
    EXPECT_EQ(back->subMeshes[1].faceCount, 2);

    // Another program reads the same counts.
    const auto info = assimpInfo(dir + "/y.obj");
    // Placed last, so the project's own round trip has been checked even where assimp is missing.
    if (info.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "assimp not installed";
    EXPECT_EQ(info.at("Vertices"), "8");
    EXPECT_EQ(info.at("Faces"), "4");
    EXPECT_EQ(info.at("Materials"), "2");
    EXPECT_EQ(info.at("Meshes"), "2");
}

namespace {

// A textured cylinder with a seam (the seam's vertices carry two texture
// coordinates each), in two parts with a material each, with normals: what a
// character's mesh exports as.
std::shared_ptr<MeshBuffer> seamedCylinder() {
    // Gives 36 vertices, 39 coordinates for the side and 12 for the cap. The odd offsets and steps
    // leave no side v equal to another one's 1 - v: the rings have 0.1129, 0.4316 and 0.7503, so a
    // flipped row cannot match by accident.
    const int segments = 12, rings = 3;
    std::vector<Float3> vertices, normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<Int3> faces, uvFaces;
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < segments; ++k) {
            const float a = 6.2831853f * float(k) / float(segments);
            vertices.push_back(Float3{std::cos(a), 0.75f * float(r), std::sin(a)});
            normals.push_back(Float3{std::cos(a), 0.0f, std::sin(a)});
        }
    // The side's coordinates: one more column than segments, so the seam has two.
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k <= segments; ++k) uvs.push_back({{0.0371f + 0.0773f * float(k), 0.1129f + 0.3187f * float(r)}});
    // Index of a side coordinate. A ring has 13 coordinate columns but 12 vertices, so this stride
    // must not be used for vertices.
    auto side = [&](int r, int k) { return r * (segments + 1) + k; };
    for (int r = 0; r + 1 < rings; ++r)
        for (int k = 0; k < segments; ++k) {
            // Vertices wrap around at the seam and texture columns do not. For r = 0, k = 11 the
            // first triangle has vertices 11, 0, 12 but coordinates 11, 12, 25, so vertex 0 is
            // used with column 12 here and with column 0 at k = 0.
            const int k1 = (k + 1) % segments;
            const int a = r * segments + k, b = r * segments + k1, c = (r + 1) * segments + k1, d = (r + 1) * segments + k;
            faces.push_back(Int3{a, b, c});
            uvFaces.push_back(Int3{side(r, k), side(r, k + 1), side(r + 1, k + 1)});
            faces.push_back(Int3{a, c, d});
            uvFaces.push_back(Int3{side(r, k), side(r + 1, k + 1), side(r + 1, k)});
        }
    // The top cap, a fan of its own texture coordinates.
    const int capUv0 = int(uvs.size());
    for (int k = 0; k < segments; ++k) {
        const float a = 6.2831853f * float(k) / float(segments);
        uvs.push_back({{0.5f + 0.4321f * std::cos(a), 0.5f + 0.4321f * std::sin(a)}});
    }
    // The cap adds no vertices. It reuses the top ring, 24 to 35, so those vertices carry a cap
    // coordinate besides their side coordinates.
    const int top = (rings - 1) * segments;
    // A fan from the ring's first vertex: 12 corners give 10 triangles, k = 1 to 10.
    for (int k = 1; k + 1 < segments; ++k) {
        faces.push_back(Int3{top, top + k + 1, top + k});
        uvFaces.push_back(Int3{capUv0, capUv0 + k + 1, capUv0 + k});
    }
    auto mesh = std::make_shared<MeshBuffer>(vertices, uvs, normals, faces, uvFaces, "", 0);
    // 2 triangles × 2 bands × 12 segments = 48. The split of sub-meshes and materials below relies
    // on the side's faces having been added before the cap's.
    const int sideFaces = 2 * (rings - 1) * segments;
    // The first part owns the 36 vertices and the cap owns none, which makes the second part one
    // whose faces refer back to vertices of the first.
    mesh->subMeshes = {SubMesh(int32_t(vertices.size()), sideFaces, 0, "side", true),
                       SubMesh(0, int32_t(faces.size()) - sideFaces, 0, "cap", true)};
    MeshMaterial skin(0), cloth(0);
    skin.name = "skin";
    cloth.name = "cloth";
    mesh->materials = {cloth, skin};
    mesh->faceMaterials.assign(faces.size(), 0);
    // Faces 48 to 57, the cap, get material 1; the side keeps 0.
    for (size_t t = size_t(sideFaces); t < faces.size(); ++t) mesh->faceMaterials[t] = 1;
    return mesh;
}

} // namespace

// An export read by assimp keeps every texture coordinate of every triangle
// (assimp takes the file in one pass); the project reads it back as before,
// and a file with its coordinates after the faces, as exports used to be
// written, still reads the same.
TEST(ObjFile, ExportsKeepEveryTextureCoordinateInOtherReaders) {
    const std::string dir = tempDir("objuv");
    const std::shared_ptr<MeshBuffer> mesh = seamedCylinder();
    const std::string path = dir + "/cylinder.obj";
    ASSERT_TRUE(WriteOBJ(path, mesh, nullptr, 1.0f));
    const std::string text = slurp(path);
    ASSERT_NE(text.find("\nvt "), std::string::npos);
    // Compares the last "vt" with the first "f", so a single coordinate behind any face fails. The
    // line feed in the search text ties the match to the start of a line.
    EXPECT_LT(text.rfind("\nvt "), text.find("\nf ")) << "a texture coordinate after a face";
    EXPECT_LT(text.rfind("\nvn "), text.find("\nf "));

    // The project reads back what it wrote (to the six decimals of the file).
    auto expectSame = [&](const MeshBuffer& back) {
        // Sizes are asserted before the loops index both meshes. A failed ASSERT leaves just this
        // lambda, so the test goes on with its next block.
        ASSERT_EQ(back.vertices.size(), mesh->vertices.size());
        // Six decimals are off by at most 0.0000005, which the tolerance of 1e-6 covers.
        for (size_t v = 0; v < back.vertices.size(); ++v)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.vertices[v][k], mesh->vertices[v][k], 1e-6) << v;
        ASSERT_EQ(back.normals.size(), mesh->normals.size());
        for (size_t v = 0; v < back.normals.size(); ++v)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.normals[v][k], mesh->normals[v][k], 1e-6) << v;
        EXPECT_EQ(back.faces, mesh->faces);
        EXPECT_EQ(back.texCoordIndices, mesh->texCoordIndices);
        ASSERT_EQ(back.texCoords.size(), mesh->texCoords.size());
        for (size_t t = 0; t < back.texCoords.size(); ++t)
            for (int k = 0; k < 2; ++k) EXPECT_NEAR(back.texCoords[t][k], mesh->texCoords[t][k], 1e-6) << t;
        ASSERT_EQ(back.subMeshes.size(), 2u);
        EXPECT_EQ(back.subMeshes[0].faceCount, mesh->subMeshes[0].faceCount);
        EXPECT_EQ(back.subMeshes[1].faceCount, mesh->subMeshes[1].faceCount);
        EXPECT_EQ(back.faceMaterials, mesh->faceMaterials); // "cloth" before "skin" in name order too
    };
    {
        SCOPED_TRACE("as written");
        auto back = readOBJFile(path, 1.0f);
        ASSERT_TRUE(back);
        expectSame(*back);
    }
    {
        SCOPED_TRACE("coordinates after the faces");
        std::istringstream in(text);
        std::string line, rest, coordinates, libraryLine;
        // Moves the "vt" lines behind the faces and keeps their order among themselves, so the
        // face indices still fit. The marker line goes into rest and stays first, so the direction
        // of v is read the same way as before.
        while (std::getline(in, line)) {
            if (line.rfind("vt ", 0) == 0) coordinates += line + "\n";
            else if (line.rfind("mtllib ", 0) == 0) libraryLine = line + "\n";
            else rest += line + "\n";
        }
        const std::string old = dir + "/old.obj";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(old) << rest << coordinates << libraryLine;
        std::ofstream(dir + "/old.mtl") << slurp(dir + "/cylinder.mtl");
        auto back = readOBJFile(old, 1.0f);
        ASSERT_TRUE(back);
        expectSame(*back);
    }

    // assimp's reading, through its glTF conversion.
    const std::string truth = dir + "/uv_truth.txt";
    {
        // The block closes the file before the Python script opens it.
        std::ofstream out(truth);
        // Nine significant digits are enough to identify any float, so the text adds no error of
        // its own to the comparison.
        out.precision(9);
        // One line per triangle: "F" and then x y z u v for each of three corners, 15 numbers in
        // all. Corners are described by values and not by indices, since another reader may number
        // its vertices differently.
        for (size_t t = 0; t < mesh->faces.size(); ++t) {
            out << "F";
            for (int c = 0; c < 3; ++c) {
                const Float3& p = mesh->vertices[size_t(mesh->faces[t][c])];
                const Float3& uv = mesh->texCoords[size_t(mesh->texCoordIndices[t][c])];
                // In the file's terms: v counts up from the image's bottom row.
                out << " " << p[0] << " " << p[1] << " " << p[2] << " " << uv[0] << " " << 1.0 - double(uv[1]);
            }
            out << "\n";
        }
    }
    std::string verdict;
    // The script's error output is joined to its normal output, so a failure message below shows
    // why it stopped.
    FILE* p = popen(("/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/obj_uv_check.py' '" + path + "' '" +
                     truth + "' 1e-6 2>&1")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p)) verdict += buf;
    const int status = pclose(p);
    // Exit status 77 is the script's sign for a missing assimp. WIFEXITED comes first because
    // WEXITSTATUS has a meaning only after a normal exit.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "assimp not installed";
    EXPECT_EQ(verdict.compare(0, 3, "ok "), 0) << verdict;
    // Stores the script's result line with the test in gtest's report, also when the check passes.
    RecordProperty("obj_uv_check", verdict);
}

// Which way a file counts its texture rows comes from who wrote it: the
// program's files say so in their first line and count v up from the image's
// bottom row as the format does, other programs' files follow the format, and a
// file in the layout of the program's earlier writer (no marker) holds the
// mesh's own values, v counting down from the top row.
TEST(ObjFile, TextureRowsFollowWhoWroteTheFile) {
    // Numbers with six decimals are part of this layout, as the hand-written case below shows. The
    // assimp case cuts the first line off with substr(6), the length of "o arm" and its line feed,
    // so a change to that line needs a change there.
    const std::string earlier = "o arm\nv -200.000000 1400.000000 0.000000\nv -400.000000 1400.000000 0.000000\n"
                                "v -600.000000 1400.000000 0.000000\nvn 0.000000 0.000000 1.000000\n"
                                "vn 0.000000 0.000000 1.000000\nvn 0.000000 0.000000 1.000000\n";
    // The first v is 0.25 because its flipped value, 0.75, is different; 0.5 would hide the
    // direction. These values are exact in binary.
    const std::string coordinates = "vt 0.125000 0.250000\nvt 1.000000 0.000000\nvt 1.000000 1.000000\n";
    const std::string faces = "usemtl default\nf 1/1 2/2 3/3\n";
    auto crlf = [](std::string t) {
        std::string out;
        for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    struct Case {
        const char* label;
        std::string text;
        float v; // the mesh's v of the file's first coordinate, written as 0.25
    };
    // The 0.25 cases show what the earlier layout may vary: the place of the coordinates, a
    // missing library, CRLF, a lost final line feed. Most of the 0.75 cases add one thing that
    // layout lacks, such as a comment, normal indices, a quad, a library before the faces or a
    // group, and that alone makes the reader follow the format.
    const std::vector<Case> cases = {
        {"the program's file", std::string(OBJ_FILE_MARKER) + "\n" + earlier + coordinates + faces + "mtllib a.mtl\n", 0.75f},
        {"earlier writer, coordinates before the faces", earlier + coordinates + faces + "mtllib a.mtl\n", 0.25f},
        {"earlier writer, coordinates after the faces", earlier + faces + coordinates + "mtllib a.mtl\n", 0.25f},
        {"earlier writer, no library", earlier + coordinates + "f 1/1 2/2 3/3\n", 0.25f},
        {"earlier writer, line ends changed to CRLF", crlf(earlier + coordinates + faces + "mtllib a.mtl\n"), 0.25f},
        {"earlier writer, final line feed lost", earlier + coordinates + faces + "mtllib a.mtl", 0.25f},
        {"Blender's export",
         "# Blender v3.4.1 OBJ File: ''\n# www.blender.org\nmtllib a.mtl\no Plane\nv -200.000000 1400.000000 0.000000\n"
         "v -400.000000 1400.000000 0.000000\nv -600.000000 1400.000000 0.000000\n" + coordinates +
             "vn -0.0000 1.0000 -0.0000\nusemtl default\ns off\nf 1/1/1 2/2/1 3/3/1\n",
         0.75f},
        {"assimp's export", "# File produced by Open Asset Import Library (http://www.assimp.sf.net)\n"
                            "# (assimp v5.2.5)\n\nmtllib a.mtl\n\n# 3 vertex positions\n" + earlier.substr(6) + "\n" +
                                coordinates + faces,
         0.75f},
        {"a comment only", "# a mesh\n" + earlier + coordinates + faces, 0.75f},
        {"numbers written by hand", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.125 0.25\nvt 1 0\nvt 1 1\nf 1/1 2/2 3/3\n", 0.75f},
        {"faces with normal indices", earlier + coordinates + "f 1/1/1 2/2/2 3/3/3\n", 0.75f},
        {"a quad", earlier + "v 0.000000 0.000000 0.000000\n" + coordinates + "f 1/1 2/2 3/3 4/1\n", 0.75f},
        {"library before the faces", earlier + coordinates + "mtllib a.mtl\n" + faces, 0.75f},
        {"a group statement", earlier + coordinates + "g arm\n" + faces, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto m = readText(c.text, "newmtl default\n");
        ASSERT_TRUE(m);
        ASSERT_EQ(m->texCoords.size(), 3u);
        EXPECT_FLOAT_EQ(m->texCoords[0][0], 0.125f);
        EXPECT_FLOAT_EQ(m->texCoords[0][1], c.v);
        // Shows that the faces kept their coordinates, whichever direction was chosen.
        EXPECT_FALSE(m->texCoordIndices.empty());
    }

    // What the program writes now: the marker first, v counted up, and the same
    // values back when read.
    const std::string dir = tempDir("objrows");
    auto mesh = std::make_shared<MeshBuffer>(std::vector<Float3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                             std::vector<std::array<float, 2>>{{{0.125f, 0.2f}}, {{1, 0}}, {{0, 1}}},
                                             std::vector<Float3>{}, std::vector<Int3>{{0, 1, 2}},
                                             std::vector<Int3>{{0, 1, 2}}, "", 0);
    ASSERT_TRUE(WriteOBJ(dir + "/rows.obj", mesh, nullptr, 1.0f));
    const std::string text = slurp(dir + "/rows.obj");
    // With start position 0, rfind can match only at the beginning, so this is a test for a
    // prefix.
    EXPECT_EQ(text.rfind(std::string(OBJ_FILE_MARKER) + "\n", 0), 0u) << text;
    // The mesh's v values 0.2, 0 and 1 appear as 0.8, 1 and 0.
    EXPECT_NE(text.find("\nvt 0.125000 0.800000\nvt 1.000000 1.000000\nvt 0.000000 0.000000\n"), std::string::npos)
        << text;
    auto back = readOBJFile(dir + "/rows.obj", 1.0f);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->texCoords.size(), 3u);
    for (size_t t = 0; t < 3; ++t)
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(back->texCoords[t][k], mesh->texCoords[t][k], 1e-6) << t;
}

// The v values of a text's "vt" statements as the text has them, read without
// the reader under test.
std::vector<float> writtenV(const std::string& text) {
    std::vector<float> v;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Both numbers must be present for a line to count. "v" and "vn" lines fail at the letter
        // t, and whatever follows the second number, such as a carriage return, is ignored.
        float a = 0, b = 0;
        if (std::sscanf(line.c_str(), "vt %f %f", &a, &b) == 2) v.push_back(b);
    }
    return v;
}

// The rule that takes an unmarked file for the program's earlier writer's is a
// guess: whenever it decides, the log names the file and says how a file of
// another program is marked; and what an editor does to such a file (blank
// lines, blanks at line ends) does not change the decision.
TEST(ObjFile, TheEarlierWritersRuleIsToldAndEditsLeaveIt) {
    const std::string bare = slurp(std::string(ORVANTI_TEST_DATA) + "/mesh/earlier_writer/bare.obj");
    ASSERT_FALSE(bare.empty());
    // Inserts the given text in front of every line feed; a text ending in a carriage return
    // therefore produces CRLF line ends.
    auto everyLineEnd = [](const std::string& text, const std::string& before) {
        std::string out;
        for (char c : text) out += c == '\n' ? before + "\n" : std::string(1, c);
        return out;
    };
    auto afterFirstLine = [](const std::string& text, const std::string& insert) {
        return text.substr(0, text.find('\n') + 1) + insert + text.substr(text.find('\n') + 1);
    };
    // As numpy's savetxt (fmt "v %f %f %f", "vt %f %f", "f %d/%d %d/%d %d/%d")
    // or a C program's printf writes a textured quad: no comment, no names.
    const std::string numpy = "v 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\n"
                              "v 1.000000 1.000000 0.000000\nv 0.000000 1.000000 0.000000\n"
                              "vt 0.000000 0.000000\nvt 1.000000 0.000000\nvt 1.000000 1.000000\n"
                              "vt 0.000000 1.000000\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
    const std::string blender = slurp(std::string(ORVANTI_TEST_DATA) + "/mesh/blender_quad/quad.obj");
    ASSERT_FALSE(blender.empty());
    struct Case {
        const char* label;
        std::string text;
        bool asWritten; // read by the earlier writer's rule, v as the text has it
    };
    // numpy's output is taken for the earlier writer's although it is not, which is the price of
    // guessing from the layout. One comment line in front is enough to have the same text read by
    // the format's rule.
    const std::vector<Case> cases = {
        {"the earlier build's file", bare, true},
        {"a blank last line", bare + "\n", true},
        {"blank lines at the end", bare + "\n\n\n", true},
        {"a line of blanks at the end", bare + "  \t\n", true},
        {"a blank line between statements", afterFirstLine(bare, "\n"), true},
        {"a blank at every line's end", everyLineEnd(bare, " "), true},
        {"blanks and a tab at every line's end, CRLF", everyLineEnd(bare, " \t\r"), true},
        {"blanks at line ends and a blank last line", everyLineEnd(bare, "  ") + "\n", true},
        {"numpy's savetxt", numpy, true},
        {"numpy's savetxt after a comment line", "# mesh\n" + numpy, false},
        {"the program's marked file", std::string(OBJ_FILE_MARKER) + "\n" + bare, false},
        {"Blender's export", blender, false},
    };
    const std::string dir = tempDir("objrule");
    // Gives each case a file name of its own, so the search of the log for the path cannot match
    // another case.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/" + std::to_string(k++) + ".obj";
        // Binary mode writes line ends exactly as the case has them.
        std::ofstream(path, std::ios::binary) << c.text;
        // Created inside the loop, so the count below covers this case's messages alone.
        LogCapture log;
        auto m = readOBJFile(path, 1.0f);
        ASSERT_TRUE(m);
        const std::vector<float> v = writtenV(c.text);
        ASSERT_FALSE(v.empty());
        // Also guards the loop below, which indexes both lists by the same t.
        ASSERT_EQ(m->texCoords.size(), v.size());
        for (size_t t = 0; t < v.size(); ++t)
            EXPECT_FLOAT_EQ(m->texCoords[t][1], c.asWritten ? v[t] : 1.0f - v[t]) << "coordinate " << t;
        // One line naming the file, the rule and the mark; none for a file
        // the rule does not take.
        int told = 0;
        std::istringstream lines(log.text());
        std::string line;
        while (std::getline(lines, line))
            told += line.find(path) != std::string::npos && line.find("earlier OBJ writer") != std::string::npos &&
                    line.find("comment line") != std::string::npos;
        // Exactly one line has to contain the path, the rule and the advice together; the same
        // words spread over several lines do not count.
        EXPECT_EQ(told, c.asWritten ? 1 : 0) << log.text();
    }

    // A caller that takes the report tells the decision itself; a file with no
    // texture coordinates is not told (the rule changes nothing in it).
    const std::string untextured = "o arm\nv 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\n"
                                   "v 1.000000 1.000000 0.000000\nf 1 2 3\n\n";
    // The untextured text also ends in a blank line, so the two inputs differ in having
    // coordinates and not in how they end.
    for (const std::string& text : {bare + "\n", untextured}) {
        SCOPED_TRACE(text);
        VellimIStringStream in(text);
        ObjReadReport report;
        LogCapture log;
        ASSERT_TRUE(ReadOBJ(in, nullptr, 1.0f, &report));
        EXPECT_EQ(report.earlierLayout, text != untextured);
        EXPECT_EQ(log.count("earlier OBJ writer"), 0) << log.text();
    }
}

TEST(ObjFile, WriteWithoutMaterialsOrMesh) {
    const std::string dir = tempDir("objplain");
    auto mesh = std::make_shared<MeshBuffer>(std::vector<Float3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                             std::vector<Float3>{}, std::vector<Int3>{{0, 1, 2}}, "", 0);
    ASSERT_TRUE(WriteOBJ(dir + "/plain.obj", mesh, nullptr, 2.0f));
    // Compares the whole file: the scale of 2 is applied on writing, the faces have no slashes,
    // and there are no "vn", "o", "usemtl" or "mtllib" lines for data the mesh does not have.
    EXPECT_EQ(slurp(dir + "/plain.obj"), std::string(OBJ_FILE_MARKER) + "\nv 0.000000 0.000000 0.000000\nv 2.000000 0.000000 0.000000\n"
                                         "v 0.000000 2.000000 0.000000\nf 1 2 3\n");
    EXPECT_EQ(std::fopen((dir + "/plain.mtl").c_str(), "rb"), nullptr);
    LogCapture log;
    EXPECT_FALSE(WriteOBJ(dir + "/none.obj", nullptr, nullptr, 1.0f));
    EXPECT_EQ(log.count("WriteOBJ: cannot write mesh. Mesh is NULL"), 1);
    // The writer does not create missing directories; it returns false.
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
    // Material 0 is "Red" by name order, and half of the 80 triangles use it.
    for (uint8_t f : m->faceMaterials) red += f == 0;
    EXPECT_EQ(red, 40);
    const auto info = assimpInfo(path);
    if (info.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "assimp not installed";
    EXPECT_EQ(info.at("Faces"), std::to_string(m->faces.size()));
    EXPECT_EQ(info.at("Materials"), std::to_string(m->materials.size()));
    Float3 mn, mx;
    m->getBoundingBox(mn, mx, -1);
    float a[3], b[3];
    // The value has the form "(x y z)". Requiring three converted numbers keeps the comparison
    // below from using uninitialised entries of a and b.
    ASSERT_EQ(std::sscanf(info.at("Minimum point").c_str(), "(%f %f %f)", &a[0], &a[1], &a[2]), 3);
    ASSERT_EQ(std::sscanf(info.at("Maximum point").c_str(), "(%f %f %f)", &b[0], &b[1], &b[2]), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(mn[k], a[k], 1e-5);
        EXPECT_NEAR(mx[k], b[k], 1e-5);
    }
}

TEST(ObjFile, DamagedInputGivesACleanResult) {
    // Contains every kind of index the reader resolves: plain, with texture and normal, and
    // negative ones in a five-cornered face.
    const std::string good = "mtllib none.mtl\no part\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
                             "usemtl x\nf 1/1/1 2/1/1 3/1/1\nf 3 2 1 -1 -2\n";
    // Cuts the text after each possible length, from empty to complete, so it also ends inside
    // keywords, numbers and "1/1/1" groups. Whatever is lost, the result is a mesh whose indices
    // stay in range, not a null pointer.
    for (size_t n = 0; n <= good.size(); ++n) {
        auto m = readText(good.substr(0, n));
        ASSERT_TRUE(m);
        for (const Int3& f : m->faces)
            for (int32_t i : f) ASSERT_TRUE(i >= 0 && i < m->getNumVertices());
        EXPECT_TRUE(m->checkTexCoordIndices());
    }
    // The fixed seed makes the same texts on each run, so a failing round can be repeated.
    std::mt19937 rng(11);
    const char alphabet[] = "vfnt o/-0123456789 .\n\n#usemtl";
    for (int round = 0; round < 300; ++round) {
        std::string text(size_t(rng() % 400), ' ');
        // Every third round uses arbitrary bytes, zero bytes included. The others draw from
        // characters of real statements, which get further into the parser; the line feed is
        // listed twice to make more, shorter lines. The - 1 leaves out the terminating zero.
        for (char& c : text) c = round % 3 == 0 ? char(rng()) : alphabet[rng() % (sizeof(alphabet) - 1)];
        auto m = readText(text);
        ASSERT_TRUE(m);
        for (const Int3& f : m->faces)
            for (int32_t i : f) ASSERT_TRUE(i >= 0 && i < m->getNumVertices());
        EXPECT_TRUE(m->checkTexCoordIndices());
        // Normals are either absent or one per vertex, even when the text has a different number
        // of "vn" lines.
        EXPECT_TRUE(m->normals.empty() || m->normals.size() == m->vertices.size());
    }
    // A file that cannot be opened gives a null pointer, unlike damaged content, which gives a
    // mesh.
    EXPECT_FALSE(readOBJFile("/nonexistent/file.obj", 1.0f));
}
