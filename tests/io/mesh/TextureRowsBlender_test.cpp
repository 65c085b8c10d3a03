// A textured quad passed between the project and Blender through OBJ and FBX,
// both ways: at every corner the colour each reader samples there is the
// image's corner colour. The image has another colour in each quarter, so a
// texture turned upside down or mirrored shows at once.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/fbx/FBXReader.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/ObjFile.h"
#include "testpaths.h"

namespace {

constexpr int SIDE = 8;

// The colour of the image quarter at a corner of the quad, as seen from the
// front: right and upper as 0 or 1.
cv::Vec3b cornerColour(int right, int upper) {
    if (upper) return right ? cv::Vec3b(0, 255, 0) : cv::Vec3b(255, 0, 0); // green, red
    return right ? cv::Vec3b(255, 255, 0) : cv::Vec3b(0, 0, 255);          // yellow, blue
}

// RGB, row 0 at the top: red and green above, blue and yellow below.
cv::Mat quarterImage() {
    cv::Mat rgb(SIDE, SIDE, CV_8UC3);
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) rgb.at<cv::Vec3b>(y, x) = cornerColour(x >= SIDE / 2, y < SIDE / 2);
    return rgb;
}

void writePng(const std::string& path, const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    ASSERT_TRUE(cv::imwrite(path, bgr));
}

// The project's own sampling: v counts down from the image's top row.
cv::Vec3b sampleTopDown(const cv::Mat& rgb, float u, float v) {
    const int x = std::min(std::max(int(u * float(rgb.cols)), 0), rgb.cols - 1);
    const int y = std::min(std::max(int(v * float(rgb.rows)), 0), rgb.rows - 1);
    return rgb.at<cv::Vec3b>(y, x);
}

// A 100 mm quad in the plane z = 0 facing +z, its texture corners at the
// centres of the image's corner texels so that the image shows upright.
std::shared_ptr<MeshBuffer> programQuad(const cv::Mat& rgb) {
    const float lo = 0.5f / SIDE, hi = 1 - 0.5f / SIDE;
    auto mesh = std::make_shared<MeshBuffer>(
        std::vector<Float3>{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}},
        std::vector<std::array<float, 2>>{{{lo, hi}}, {{hi, hi}}, {{hi, lo}}, {{lo, lo}}}, std::vector<Float3>{},
        std::vector<Int3>{{0, 1, 2}, {0, 2, 3}}, std::vector<Int3>{{0, 1, 2}, {0, 2, 3}}, "quad", 0);
    MeshMaterial m(0);
    m.name = "textured";
    mesh->materials = {m};
    mesh->faceMaterials = {0, 0};
    mesh->textures.push_back(rgb.clone());
    return mesh;
}

std::string tempDir(const std::string& name) {
    const std::string d = ::testing::TempDir() + "/" + name;
    EXPECT_EQ(std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str()), 0);
    return d;
}

struct Corner {
    int right, upper;
    cv::Vec3b colour;
};

// Blender's corners (blender_texture_corners.py), from its factory settings,
// with user folders of the case's own and no audio device.
std::vector<Corner> blenderCorners(const std::string& dir, const std::string& mode, const std::string& model,
                                   const std::string& image, std::string& output) {
    const std::string user = dir + "/blender_user";
    EXPECT_EQ(std::system(("mkdir -p '" + user + "'").c_str()), 0);
    const std::string cmd = "env BLENDER_USER_CONFIG='" + user + "' BLENDER_USER_SCRIPTS='" + user +
                            "' BLENDER_USER_DATAFILES='" + user +
                            "' timeout 240 blender -b --factory-startup -noaudio --python-exit-code 2 --python '" +
                            std::string(ORVANTI_TEST_TOOLS) + "/blender_texture_corners.py' -- " + mode + " '" +
                            model + "' '" + image + "' 2>&1";
    std::vector<Corner> corners;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return corners;
    char buf[1024];
    bool ok = false;
    while (std::fgets(buf, sizeof buf, p)) {
        output += buf;
        std::istringstream in(buf);
        std::string tag;
        in >> tag;
        if (tag == "ok") ok = true;
        if (tag != "C") continue;
        Corner c{};
        int r = 0, g = 0, b = 0;
        in >> c.right >> c.upper >> r >> g >> b;
        c.colour = cv::Vec3b(uchar(r), uchar(g), uchar(b));
        corners.push_back(c);
    }
    pclose(p);
    if (!ok) corners.clear();
    return corners;
}

// The corners of a mesh the project read, sampled as the project samples its
// textures; right and upper from the positions (x right, y up).
std::vector<Corner> programCorners(const MeshBuffer& mesh, const cv::Mat& rgb) {
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (const Float3& v : mesh.vertices) {
        minX = std::min(minX, v[0]);
        maxX = std::max(maxX, v[0]);
        minY = std::min(minY, v[1]);
        maxY = std::max(maxY, v[1]);
    }
    std::vector<Corner> corners;
    for (size_t t = 0; t < mesh.faces.size() && t < mesh.texCoordIndices.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const Float3& p = mesh.vertices[size_t(mesh.faces[t][k])];
            const Float3& uv = mesh.texCoords[size_t(mesh.texCoordIndices[t][k])];
            corners.push_back(Corner{p[0] > (minX + maxX) / 2, p[1] > (minY + maxY) / 2, sampleTopDown(rgb, uv[0], uv[1])});
        }
    return corners;
}

void expectCornerColours(const std::vector<Corner>& corners, size_t expected) {
    ASSERT_EQ(corners.size(), expected);
    std::map<std::pair<int, int>, int> seen;
    for (const Corner& c : corners) {
        ++seen[{c.right, c.upper}];
        EXPECT_EQ(c.colour, cornerColour(c.right, c.upper)) << "corner right " << c.right << ", upper " << c.upper;
    }
    EXPECT_EQ(seen.size(), 4u) << "every corner of the quad";
}

std::shared_ptr<Character> quadCharacter(const cv::Mat& rgb) {
    auto s = std::make_shared<Skeleton>();
    skeltest::addBallJoint(*s, "Hips", -1, {0, 50, 0});
    s->name = "Quad";
    s->finalize();
    auto c = std::make_shared<Character>(programQuad(rgb), s, "Quad");
    std::vector<VertexSkinning> w(4);
    for (VertexSkinning& v : w) {
        v.jointIndices = {0};
        v.weights = {1.0f};
    }
    c->setSkinningWeights(w);
    return c;
}

// The quad as the project writes it: quad.obj (with its library and image)
// and quad.fbx (the actor's mesh export, which names no texture file).
void writeProgramFiles(const std::string& dir, const cv::Mat& rgb) {
    ASSERT_TRUE(WriteOBJ(dir + "/quad.obj", programQuad(rgb), ImageBuffer::fromColorImage(rgb, false, 0, videoframe_t(), FULL),
                         1.0f));
    auto character = quadCharacter(rgb);
    FbxSceneWriter w;
    ASSERT_TRUE(w.createScene(30, 0.1, 1, 0, 2, -3, 1));
    SkeletonState state(character->skeleton);
    bool cancel = false;
    ASSERT_TRUE(w.addActor(*character, state, {}, "Quad",
                           {std::make_shared<PoseBuffer>(std::vector<float>(state.getSkeleton()->getNumDofs(), 0.0f), 0, 0)},
                           "", true, false, true, &cancel));
    ASSERT_TRUE(w.save(dir + "/quad.fbx"));
}

// assimp's corners (assimp_uv_corners.py), sampled as glTF samples: t counts
// down from the image's top row. Sets skipped when assimp is missing.
std::vector<Corner> assimpCorners(const std::string& model, const cv::Mat& rgb, std::string& output, bool& missing) {
    std::vector<Corner> corners;
    FILE* p = popen(("/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/assimp_uv_corners.py' '" + model + "' 2>&1")
                        .c_str(),
                    "r");
    if (!p) return corners;
    std::vector<std::array<float, 5>> points;
    char buf[512];
    bool ok = false;
    while (std::fgets(buf, sizeof buf, p)) {
        output += buf;
        std::array<float, 5> q{};
        if (std::sscanf(buf, "P %f %f %f %f %f", &q[0], &q[1], &q[2], &q[3], &q[4]) == 5) points.push_back(q);
        if (std::strncmp(buf, "ok ", 3) == 0) ok = true;
    }
    const int status = pclose(p);
    missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    if (!ok || points.empty()) return corners;
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (const auto& q : points) {
        minX = std::min(minX, q[0]);
        maxX = std::max(maxX, q[0]);
        minY = std::min(minY, q[1]);
        maxY = std::max(maxY, q[1]);
    }
    for (const auto& q : points)
        corners.push_back(Corner{q[0] > (minX + maxX) / 2, q[1] > (minY + maxY) / 2, sampleTopDown(rgb, q[3], q[4])});
    return corners;
}

} // namespace

TEST(TextureRows, ProgramToBlender) {
    ORVANTI_REQUIRE_PROGRAMS("blender");
    const std::string dir = tempDir("texrows_out");
    const cv::Mat rgb = quarterImage();
    const std::string png = dir + "/quarters.png";
    writePng(png, rgb);
    writeProgramFiles(dir, rgb);
    // Blender takes the texture the OBJ library names (the written quad.png);
    // the FBX names none, so its corners sample the image itself.
    for (const char* ext : {"obj", "fbx"}) {
        SCOPED_TRACE(ext);
        std::string output;
        expectCornerColours(blenderCorners(dir, "import", dir + "/quad." + ext, png, output), 6);
        if (HasFailure()) std::cout << output;
    }
    if (!HasFailure())
        std::cout << "[ EXTERNAL ] Blender reads the textured OBJ and FBX exports the right way up" << std::endl;
}

TEST(TextureRows, ProgramToAssimp) {
    ORVANTI_REQUIRE_PROGRAMS("assimp");
    const std::string dir = tempDir("texrows_assimp");
    const cv::Mat rgb = quarterImage();
    writeProgramFiles(dir, rgb);
    for (const char* ext : {"obj", "fbx"}) {
        SCOPED_TRACE(ext);
        std::string output;
        bool missing = false;
        const std::vector<Corner> corners = assimpCorners(dir + "/quad." + ext, rgb, output, missing);
        if (missing) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "assimp not installed";
        expectCornerColours(corners, 6);
        if (HasFailure()) std::cout << output;
    }
    if (!HasFailure())
        std::cout << "[ EXTERNAL ] assimp reads the textured OBJ and FBX exports the right way up" << std::endl;
}

TEST(TextureRows, BlenderToProgram) {
    ORVANTI_REQUIRE_PROGRAMS("blender");
    const std::string dir = tempDir("texrows_in");
    const cv::Mat rgb = quarterImage();
    const std::string png = dir + "/quarters.png";
    writePng(png, rgb);
    for (const char* ext : {"obj", "fbx"}) {
        SCOPED_TRACE(ext);
        const std::string model = dir + "/blender." + ext;
        std::string output;
        // Blender's own sampling of what it built: the image upright.
        expectCornerColours(blenderCorners(dir, "export", model, png, output), 4);
        if (HasFailure()) {
            std::cout << output;
            continue;
        }
        std::shared_ptr<MeshBuffer> mesh;
        cv::Mat texture;
        if (std::string(ext) == "obj") {
            mesh = readOBJFile(model, 1.0f);
            ASSERT_TRUE(mesh);
            cv::cvtColor(cv::imread(png), texture, cv::COLOR_BGR2RGB);
        } else {
            std::shared_ptr<FBXReader> reader = loadFbxFile(model, true);
            ASSERT_TRUE(reader);
            std::shared_ptr<Character> c = reader->getMesh(-1, false);
            reader->releaseFbxMutex();
            ASSERT_TRUE(c && c->baseMesh);
            mesh = c->baseMesh;
            // The texture the file names, as the import loaded it.
            ASSERT_EQ(mesh->textures.size(), 1u);
            texture = mesh->textures[0];
        }
        ASSERT_FALSE(mesh->texCoordIndices.empty());
        expectCornerColours(programCorners(*mesh, texture), 3 * mesh->faces.size());
    }
}
