// A textured mesh drawn by the viewport's mesh renderer shows its image the
// right way up, whether it is the mesh itself or came back through the
// project's OBJ or FBX files. The image has another colour in each quarter.
#include <gtest/gtest.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_1_3>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

#include "common/viewport/renderSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/FBXReader.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/ObjFile.h"
#include "testpaths.h"

namespace {

// Draws a two-triangle quad with RenderMesh into an offscreen framebuffer and compares one pixel
// in each quarter with cornerColour, the function that also painted the quad's texture. The quad
// comes straight from memory, back from an OBJ file, back from an FBX file, and from a stored
// Blender export. The file helpers attach the image themselves, so what a round trip can spoil is
// the geometry and the texture coordinates. A helper returns null on failure, and the test reports
// it under that case's label.
constexpr int SIDE = 8, VIEW = 240;

// The image quarter at a corner of the quad seen from the front, as RGB.
cv::Vec3b cornerColour(bool right, bool upper) {
    // The four colours all differ, so an image flipped either way or turned puts a wrong colour in
    // every corner.
    if (upper) return right ? cv::Vec3b(0, 255, 0) : cv::Vec3b(255, 0, 0);
    return right ? cv::Vec3b(255, 255, 0) : cv::Vec3b(0, 0, 255);
}

std::shared_ptr<MeshBuffer> quad() {
    cv::Mat rgb(SIDE, SIDE, CV_8UC3);
    // Row 0 is the top of the image: the texel at row 0, column 7 counts as right and upper and
    // becomes green.
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) rgb.at<cv::Vec3b>(y, x) = cornerColour(x >= SIDE / 2, y < SIDE / 2);
    // Texture corners at the corner texels' centres; v counts down from the top row.
    const float lo = 0.5f / SIDE, hi = 1 - 0.5f / SIDE;
    // Vertex 0, the lower left corner, gets (0.0625, 0.9375), the centre of the texel in column 0
    // of the bottom row, which is blue. Both triangles run counter-clockwise seen from +z, in
    // agreement with the normals.
    auto mesh = std::make_shared<MeshBuffer>(
        std::vector<Float3>{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}},
        std::vector<std::array<float, 2>>{{{lo, hi}}, {{hi, hi}}, {{hi, lo}}, {{lo, lo}}},
        std::vector<Float3>{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, std::vector<Int3>{{0, 1, 2}, {0, 2, 3}},
        std::vector<Int3>{{0, 1, 2}, {0, 2, 3}}, "quad", 0);
    MeshMaterial m(0);
    m.name = "textured";
    mesh->materials = {m};
    // One entry per triangle; both point at the single material above.
    mesh->faceMaterials = {0, 0};
    mesh->textures.push_back(rgb);
    return mesh;
}

std::string tempDir(const std::string& name) {
    const std::string d = ::testing::TempDir() + "/" + name;
    // Clearing the folder first keeps files of an earlier run from standing in for ones that were
    // not written. EXPECT is used because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str()), 0);
    return d;
}

std::shared_ptr<MeshBuffer> throughObj(const std::string& dir) {
    auto mesh = quad();
    if (!WriteOBJ(dir + "/quad.obj", mesh, nullptr, 1.0f)) return nullptr;
    auto back = readOBJFile(dir + "/quad.obj", 1.0f);
    if (back) back->textures = mesh->textures; // the character loader adds the set's image so
    return back;
}

// The FBX writer takes a whole character, so the quad is bound to a skeleton of one joint with one
// degree of freedom and written with a single pose.
std::shared_ptr<MeshBuffer> throughFbx(const std::string& dir) {
    auto s = std::make_shared<Skeleton>();
    Joint hips;
    hips.setName("Hips");
    hips.parent = -1;
    hips.type = 'r';
    hips.axisType = 'x';
    hips.axis = Float3{1, 0, 0};
    hips.offset = Float3{50, 50, 0};
    hips.influences.push_back(Influence{0, 1.0f});
    s->resizeDofs(1);
    s->setDofName(0, "Hips_rx");
    s->addJoint(hips);
    s->name = "Quad";
    s->finalize();
    auto c = std::make_shared<Character>(quad(), s, "Quad");
    // One entry for each of the quad's four vertices, each bound fully to joint 0, so the zero
    // pose does not pull the corners apart.
    std::vector<VertexSkinning> w(4);
    for (VertexSkinning& v : w) {
        v.jointIndices = {0};
        v.weights = {1.0f};
    }
    c->setSkinningWeights(w);
    const std::string path = dir + "/quad.fbx";
    {
        // The inner scope destroys the writer before the file is opened for reading.
        FbxSceneWriter writer;
        if (!writer.createScene(30, 0.1, 1, 0, 2, -3, 1)) return nullptr;
        SkeletonState state(s);
        bool cancel = false;
        if (!writer.addActor(*c, state, {}, "Quad", {std::make_shared<PoseBuffer>(std::vector<float>(1, 0.0f), 0, 0)}, "",
                             true, false, true, &cancel) ||
            !writer.save(path))
            return nullptr;
    }
    std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
    if (!reader) return nullptr;
    std::shared_ptr<Character> back = reader->getMesh(-1, false);
    // Called before the result is checked, so the early return for a failed import does not skip
    // it.
    reader->releaseFbxMutex();
    if (!back || !back->baseMesh) return nullptr;
    back->baseMesh->textures = c->baseMesh->textures; // the export names no texture file
    return back->baseMesh;
}

// Blender's export of the quad, with the image beside it.
std::shared_ptr<MeshBuffer> fromBlender() {
    const std::string dir = std::string(ORVANTI_TEST_DATA) + "/mesh/blender_quad";
    auto mesh = readOBJFile(dir + "/quad.obj", 1.0f);
    // imread reports an unreadable file by an empty matrix, not by an exception, hence the check
    // below.
    const cv::Mat bgr = cv::imread(dir + "/quarters.png");
    if (!mesh || bgr.empty()) return nullptr;
    cv::Mat rgb;
    // imread delivers BGR, while cornerColour and the textures here are RGB. Without the swap the
    // red and blue quarters would trade colours and the yellow one would turn cyan.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    mesh->textures = {rgb};
    return mesh;
}

} // namespace

TEST(TextureRows, TheRendererDrawsTheImageUpright) {
    QSurfaceFormat format;
    // The matrix calls below belong to the fixed-function pipeline, which a core profile does not
    // offer.
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.makeCurrent(&surface));
    QOpenGLFunctions_1_3 gl;
    // The function table can only be resolved while a context is current, so this follows
    // makeCurrent.
    ASSERT_TRUE(gl.initializeOpenGLFunctions());

    const std::string dir = tempDir("texrows_gl");
    struct Case {
        const char* label;
        const char* file;
        std::shared_ptr<MeshBuffer> mesh;
    };
    const std::vector<Case> cases = {{"the mesh", "mesh", quad()},
                                     {"through OBJ", "obj", throughObj(dir)},
                                     {"through FBX", "fbx", throughFbx(dir)},
                                     {"Blender's OBJ", "blender", fromBlender()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.mesh);
        ASSERT_EQ(c.mesh->textures.size(), 1u);
        // The FBX import holds the quad in its own length unit: frame what it has.
        Float3 mn{1e30f, 1e30f, 1e30f}, mx{-1e30f, -1e30f, -1e30f};
        // The box starts inverted, so the first vertex sets both ends of every axis.
        for (const Float3& v : c.mesh->vertices)
            for (int k = 0; k < 3; ++k) {
                mn[k] = std::min(mn[k], v[k]);
                mx[k] = std::max(mx[k], v[k]);
            }
        // For the 100-unit quad the margin is 10, so the view spans 120 units over 240 pixels and
        // the quad covers pixels 20 to 220.
        const float margin = 0.1f * (mx[0] - mn[0]);
        QOpenGLFramebufferObject fbo(VIEW, VIEW, QOpenGLFramebufferObject::Depth);
        ASSERT_TRUE(fbo.bind());
        gl.glViewport(0, 0, VIEW, VIEW);
        gl.glClearColor(0.5f, 0.5f, 0.5f, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDisable(GL_DEPTH_TEST);
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        gl.glOrtho(mn[0] - margin, mx[0] + margin, mn[1] - margin, mx[1] + margin, -1e4, 1e4);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        {
            // The scope destroys the renderer while the context is still current.
            RenderMesh renderer(c.mesh);
            const float light[3] = {0, 0, -1};
            renderer.render(light, false);
        }
        const QImage image = fbo.toImage().convertToFormat(QImage::Format_RGB888);
        fbo.release();
        const std::string shot = dir + "/drawn_" + c.file + ".png";
        image.save(QString::fromStdString(shot));
        // A point well inside each quarter of the drawn quad (the image's row 0 at the top).
        const int lo = VIEW * 3 / 12, hi = VIEW * 9 / 12;
        // The samples are at pixels 60 and 180, which is 20% and 80% across the quad, clear of the
        // colour borders at its middle.
        for (bool right : {false, true})
            for (bool upper : {false, true}) {
                // Rows count downwards, so the upper quarters are read at the smaller coordinate.
                const QRgb p = image.pixel(right ? hi : lo, upper ? lo : hi);
                const cv::Vec3b want = cornerColour(right, upper);
                // The tolerance of 8 allows for shading and rounding; two different quarter
                // colours are 255 apart in at least one channel.
                EXPECT_TRUE(std::abs(qRed(p) - want[0]) < 8 && std::abs(qGreen(p) - want[1]) < 8 &&
                            std::abs(qBlue(p) - want[2]) < 8)
                    << "right " << right << ", upper " << upper << ": drawn " << qRed(p) << " " << qGreen(p) << " "
                    << qBlue(p) << " (" << shot << ")";
            }
    }
    context.doneCurrent();
}
