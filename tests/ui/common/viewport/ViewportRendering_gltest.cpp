// Shaders, meshes and skeletons drawn in a real GL context, and the frame's
// guards: what a failing panel leaves behind, offscreen rendering and textures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOffscreenSurface>
#include <QOpenGLFunctions>
#include <QOpenGLTexture>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/renderSkeleton.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/mesh/CharacterFiles.h"
#include "testpaths.h"
#include "ui/common/framework/panel_testutil.h"
#include "ui/common/framework/ui_testutil.h"

namespace {

// Members are built in order, so the shot guard stands before make() runs and outlives what is
// declared below it. Tests register their panels and callbacks first and call show() afterwards;
// until then v is null and must not be used.
struct Fixture : uitest::MainWindowFixture {
    uitest::ActiveShotGuard shot{uitest::makeShot(0)};
    CWInterface& cw = make();
    CentralWindow* v = nullptr;

    // Goes from window to viewport to context, because the context only becomes valid once the
    // exposed window has handled its events. The ASSERT macros need a function returning void, so
    // the viewport is handed on through v instead of a return value.
    void show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        v = cw.getViewports().at(0);
        ASSERT_TRUE(QTest::qWaitFor([this] { return v->context() && v->context()->isValid(); }, 60000))
            << "no OpenGL context";
        // Runs the event loop a little longer, so events still queued from showing the window are
        // handled before a test begins to count frames or log lines.
        QTest::qWait(20);
    }
};

// A panel whose GL phase runs a function.
struct GLPanel : CWPlugin {
    using CWPlugin::CWPlugin;
    // Both callbacks may stay empty. They are looked up at each paint, so a test can set or
    // replace them after the panel is registered.
    std::function<void(CentralWindow*)> gl;
    std::function<void(CentralWindow*, QPainter*)> overlay;
    int frames = 0;
    // Counts before calling gl, so a frame whose callback throws is counted as well. A test that
    // waits for the next good frame has to take its starting count after the failed one.
    void paintGL(CentralWindow* v) override {
        ++frames;
        if (gl) gl(v);
    }
    void paintOverlay(CentralWindow* v, QPainter* p) override {
        if (overlay) overlay(v, p);
    }
};

// Registers the panel before activating it and returns the shared pointer, through which the test
// sets its callbacks and reads the frame count.
std::shared_ptr<GLPanel> addGLPanel(Fixture& f, const std::string& name) {
    auto p = std::make_shared<GLPanel>(&f.cw, name, "");
    f.cw.addPlugin(p);
    p->setActive(true);
    return p;
}

// Asks for a frame and waits until the panel painted in it.
void paintFrame(CentralWindow* v, const GLPanel& panel) {
    // update() only schedules a paint, which then happens inside the waiting event loop. The count
    // is therefore taken first, and one increase proves that a frame was painted after this call.
    const int before = panel.frames;
    v->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.frames > before; }, 60000)) << "no frame painted";
}

// The default character, posed mid-stride.
struct DefaultCharacter {
    std::shared_ptr<Character> character;
    std::vector<float> pose;
    SkeletonState state;

    // If loading fails, the constructor returns early and leaves state without a skeleton and pose
    // empty. Tests assert character and state.isValid() before they use the rest.
    DefaultCharacter() {
        std::vector<float> dofs;
        character = loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel", dofs, 1.0f);
        if (!character || !character->skeleton) return;
        const Skeleton& s = *character->skeleton;
        // The pose has one value per degree of freedom of the skeleton, all zero at first. The
        // loaded dofs may be shorter or longer, hence the double bound in the loop; only the
        // shared ones are taken over, the others stay zero.
        pose.assign(size_t(s.getNumDofs()), 0.f);
        for (size_t i = 0; i < pose.size() && i < dofs.size(); ++i)
            if (s.dofs[i].isShared()) pose[i] = dofs[i];
        // Left and right limbs get opposite signs, and each arm swings against the leg of its
        // side: the left leg has -0.45 where the left arm has 0.4.
        const struct {
            const char* dof;
            float value;
        } stride[] = {{"LeftUpLeg_rx", -0.45f}, {"RightUpLeg_rx", 0.35f}, {"LeftLeg_rx", 0.5f},
                      {"RightLeg_rx", 0.15f},   {"LeftArm_rx", 0.4f},    {"RightArm_rx", -0.4f},
                      {"LeftArm_rz", 1.2f},     {"RightArm_rz", -1.2f},   {"LeftForeArm_ry", 0.5f}};
        // These values go in after the shared ones and so win over them. A name the skeleton does
        // not have yields a negative index and is skipped, which keeps the write inside pose.
        for (const auto& d : stride) {
            const int i = s.getDofIndex(d.dof);
            if (i >= 0) pose[size_t(i)] = d.value;
        }
        // The state has to be bound to the skeleton before it can take a pose whose length follows
        // from that skeleton.
        state.setSkeleton(character->skeleton);
        state.update(pose);
    }
};

// Draws 21 lines in each direction, 250 apart, from -2500 to 2500 at height zero, with the two
// middle lines brighter. The lines are pure grey, about 97 and 140 of 255, so the tests' colour
// checks, which need a gap between channels, do not count them. Lighting goes off so that glColor
// takes effect, and it is still off on return.
void drawFloorGrid() {
    glDisable(GL_LIGHTING);
    glLineWidth(1);
    glBegin(GL_LINES);
    for (int i = -10; i <= 10; ++i) {
        const float c = i == 0 ? 0.55f : 0.38f;
        glColor3f(c, c, c);
        glVertex3f(i * 250.f, 0, -2500);
        glVertex3f(i * 250.f, 0, 2500);
        glVertex3f(-2500, 0, i * 250.f);
        glVertex3f(2500, 0, i * 250.f);
    }
    glEnd();
}

// The test's bool result is added as 0 or 1. pixel() converts from whatever format the image has,
// so callers need not convert first; an empty image gives 0.
int countPixels(const QImage& image, const std::function<bool(QRgb)>& test) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += test(image.pixel(x, y));
    return n;
}

// Accepts 28 to 32 in each colour channel, which leaves room for rounding around the background's
// 30. Alpha is not looked at.
bool isBackground(QRgb p) { return std::abs(qRed(p) - 30) <= 2 && std::abs(qGreen(p) - 30) <= 2 && std::abs(qBlue(p) - 30) <= 2; }

// Log lines arrive on the logging thread in order: once a marker written now
// has arrived, every earlier line has too. The marker goes out at the important
// level, which the notes of a busy second cannot push past the rate limit.
void settle(const uitest::LogCapture& log) {
    // The serial number grows with each call across all tests, so a marker is never a part of one
    // written earlier: waiting for number 12 cannot end on the line of number 1.
    static int serial = 0;
    const std::string marker = "log settled " + std::to_string(++serial);
    logImportant("%s", marker.c_str());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(marker); }, 60000)) << "log lines stopped arriving";
}

// What the user sees: the viewport's picture without its alpha channel.
void saveView(CentralWindow* v, const QString& name) {
    // grabFramebuffer() renders a new frame, so the panels' callbacks run once more here. Tests
    // that count frames or warnings must allow for that.
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    v->grabFramebuffer().convertToFormat(QImage::Format_RGB32).save(dir + "/" + name + ".png");
}

// The file is flushed and closed when f goes out of scope, so the returned path can be read at
// once. It exists only as long as dir does; the caller keeps dir alive while the file is needed.
QString writeFile(const QTemporaryDir& dir, const char* name, const char* text) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return f.fileName();
}

} // namespace

// Good pairs must build without any log line naming a shader; broken ones must fail with the
// warning of the stage that failed. The context stays current throughout, since programs are made
// and destroyed in both loops.
TEST(ShaderPrograms, AllShadersBuildAndBrokenOnesSayWhy) {
    Fixture f;
    f.show();
    f.v->makeCurrent();
    const struct {
        const char* vs;
        const char* fs;
    } pairs[] = {{"default.vs", "blinnPhong.fs"},
                 {"default.vs", "default.fs"},
                 {"default.vs", "directionalLight.fs"},
                 {"background.vs", "badColor.fs"},
                 {"imageBasedLighting.vs", "imageBasedLighting.fs"},
                 {"depthMapRendering.vs", "depthMapRendering.fs"}};
    for (const auto& p : pairs) {
        // A new capture per pair keeps one pair's messages from being blamed on the next.
        uitest::LogCapture log;
        QOpenGLShaderProgram program;
        EXPECT_TRUE(prepareShaderProgram(&program, QString(":/Ravarid/shaders/") + p.vs, QString(":/Ravarid/shaders/") + p.fs))
            << p.vs << " " << p.fs << ": " << program.log().toStdString();
        // Needed before looking for the absence of a line: a warning still on its way would
        // otherwise be missed and the check would pass.
        settle(log);
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find("shader"), std::string::npos) << line;
    }

    QTemporaryDir dir;
    const QString good = ":/Ravarid/shaders/default.vs", goodFs = ":/Ravarid/shaders/default.fs";
    // The three sources fail at different points. An undeclared name stops the vertex compile, an
    // unclosed parenthesis the fragment compile, while a shader without main() compiles alone and
    // fails only at linking. Each is paired with a good partner, so the warning can come from one
    // cause only.
    const QString badVs = writeFile(dir, "bad.vs", "#version 130\nvoid main() { gl_Position = nonsense; }\n");
    const QString badFs = writeFile(dir, "bad.fs", "#version 130\nvoid main() { gl_FragColor = vec4(1; }\n");
    const QString noMain = writeFile(dir, "nomain.vs", "#version 130\nvec4 f() { return ftransform(); }\n");
    const struct {
        QString vs, fs;
        const char* warning;
    } broken[] = {{badVs, goodFs, "vertex shader prepareShaderProgram(): "},
                  {good, badFs, "fragment shader prepareShaderProgram(): "},
                  {noMain, goodFs, "link shader program: "}};
    for (const auto& b : broken) {
        uitest::LogCapture log;
        QOpenGLShaderProgram program;
        EXPECT_FALSE(prepareShaderProgram(&program, b.vs, b.fs)) << b.warning;
        settle(log);
        EXPECT_TRUE(log.contains(b.warning)) << b.warning;
    }
    f.v->doneCurrent();
}

// One panel draws the same pose in four modes, and the test switches the mode between grabbed
// frames. The checks count pixels by colour instead of comparing with stored pictures, so they do
// not depend on a driver's exact rasterisation.
TEST(SkeletonDrawing, TheDefaultCharacterInEveryMode) {
    Fixture f;
    DefaultCharacter dc;
    ASSERT_TRUE(dc.character && dc.state.isValid()) << "default character missing";
    ASSERT_TRUE(dc.character->baseMesh && dc.character->baseMesh->getNumFaces() > 0);
    auto panel = addGLPanel(f, "character");
    // Both renderers are made inside the GL callback, where a context is current, and have to be
    // destroyed with it current too, as the end of the test does.
    std::unique_ptr<RenderSkeleton> renderer;
    std::unique_ptr<RenderMesh> meshRenderer;
    auto skinned = std::make_shared<MeshBuffer>();
    dc.character->applyToSkinning(dc.state, skinned);
    // One sub-mesh in a colour found nowhere else: pure green.
    const int green = skinned->addMaterial([] {
        // The colour sits in the ambient part alone and diffuse is black, so the head is meant to
        // show the same green from whichever side the light comes.
        MeshMaterial m;
        m.ambient = {0, 1, 0};
        m.diffuse = {0, 0, 0};
        return m;
    }());
    const std::string hiddenPart = "Head";
    // The head's faces form one run, from first up to but not including first + count. A count
    // left at zero means the name was not found.
    size_t first = 0, count = 0;
    for (size_t k = 0; k < skinned->subMeshes.size(); ++k)
        if (skinned->subMeshes[k].name == hiddenPart) {
            first = size_t(skinned->subMeshFaceStart(k));
            count = size_t(skinned->subMeshes[k].faceCount);
        }
    ASSERT_GT(count, 0u) << "no sub-mesh " << hiddenPart;
    // Makes one entry per face before the loop below writes into the run. Faces added here get
    // material 0, and the index is narrowed to eight bits because that is what the list stores.
    skinned->faceMaterials.resize(skinned->faces.size(), 0);
    for (size_t t = first; t < first + count; ++t) skinned->faceMaterials[t] = uint8_t(green);

    // The callback holds mode by reference, so assigning it before a grab is enough to change what
    // that frame draws.
    enum Mode { BONES, LINES, AXES, MESH } mode = BONES;
    panel->gl = [&](CentralWindow* v) {
        if (!renderer) renderer = std::make_unique<RenderSkeleton>();
        drawFloorGrid();
        const Float3 colour{0.9f, 0.55f, 0.1f};
        switch (mode) {
        case BONES:
            renderer->drawSkeleton(dc.state, colour, 1, false, true, true, -1, 1);
            break;
        case LINES:
            renderer->drawSkeleton(dc.state, colour, 1, true, true, true, -1, 2);
            break;
        case AXES:
            renderer->drawSkeleton(dc.state, colour, 0.6f, false, true, true, -1, 1);
            renderer->drawSkeletonJointAxes(dc.state, 1, 1);
            break;
        case MESH: {
            if (!meshRenderer) meshRenderer = std::make_unique<RenderMesh>(skinned);
            // The light is derived from the current view direction with 0.5 taken off its y part,
            // so it turns with the camera and the visible side keeps similar shading.
            const CamVec3 d = v->camera.getViewDirection();
            const float light[3] = {d.x, d.y - 0.5f, d.z};
            meshRenderer->render(light, false);
            renderer->drawSkeleton(dc.state, colour, 1, true, true, true, -1, 1);
            break;
        }
        }
    };
    f.show();
    CentralWindow* v = f.v;
    v->focusOn({0, 900, 0});
    // Gives the dolly calls their earlier cursor position: from y 0.6 to 0.4 is a move up.
    v->lastMousePos[0] = 0.5f;
    v->lastMousePos[1] = 0.6f;
    for (int i = 0; i < 10; ++i) v->dolly({0.5f, 0.4f}); // a move up: closer

    struct Shot {
        Mode mode;
        const char* name;
    } shots[] = {{BONES, "skeleton_bones"}, {LINES, "skeleton_lines"}, {AXES, "skeleton_axes"}, {MESH, "skinned_mesh"}};
    std::map<Mode, QImage> images;
    for (const Shot& s : shots) {
        mode = s.mode;
        images[s.mode] = v->grabFramebuffer();
        saveView(v, s.name);
        // Something besides the background and the grid was drawn in the middle.
        const QImage centre = images[s.mode].copy(v->width() / 3, 0, v->width() / 3, v->height());
        // The bones' orange is about 230, 140, 26, so red exceeds blue by 204 and passes. The
        // grid's brightest grey reaches a red of 140 but has no gap between red and blue, and the
        // background is too dark, so neither counts.
        const int coloured = countPixels(centre, [](QRgb p) { return qRed(p) > 120 && qRed(p) - qBlue(p) > 40; });
        EXPECT_GT(coloured, 150) << s.name;
    }
    // Orange bones in line mode differ from mesh mode's lit shapes.
    EXPECT_NE(images[BONES], images[LINES]);
    // The joint axes add pure red, green and blue lines.
    EXPECT_GT(countPixels(images[AXES], [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; }), 10);

    // Asks for strong green with almost no red and blue. Orange bones fail on red and the grey
    // grid on all three, which leaves the head's material.
    const auto greenPixels = [](const QImage& im) {
        return countPixels(im, [](QRgb p) { return qGreen(p) > 200 && qRed(p) < 40 && qBlue(p) < 40; });
    };
    EXPECT_GT(greenPixels(images[MESH]), 100) << "the head should show in green";
    setDisabledSubmeshes(*skinned, {hiddenPart});
    // The mesh was changed after its renderer was built from it; the renderer has to be told
    // before the next frame is grabbed.
    meshRenderer->setDirty();
    const QImage hidden = v->grabFramebuffer();
    saveView(v, "skinned_mesh_head_hidden");
    EXPECT_EQ(greenPixels(hidden), 0);
    // Destroying the renderers releases GL objects, which needs the context they belong to;
    // outside a paint it has to be made current by hand.
    v->makeCurrent();
    meshRenderer.reset();
    renderer.reset();
    v->doneCurrent();
}

// Calls the drawing methods with a state that was never bound and with one whose skeleton has no
// joints. Besides leaving the picture empty, they must leave blending as they found it and no
// shader program in use.
TEST(SkeletonDrawing, NothingIsDrawnForAnUnposedOrEmptySkeleton) {
    Fixture f;
    auto panel = addGLPanel(f, "character");
    auto empty = std::make_shared<Skeleton>();
    SkeletonState unposed;       // never bound
    SkeletonState noRecords;     // a skeleton without joints
    noRecords.setSkeleton(empty);
    noRecords.update(std::vector<float>{});
    // The -1 cannot come from the GL queries used here. If the callback never ran, both blend
    // values would still be equal, but programAfter would stay -1 and fail its check.
    GLint blendBefore = -1, blendAfter = -1, programAfter = -1;
    panel->gl = [&](CentralWindow*) {
        // Made and destroyed within the callback, so it lives entirely while the context is
        // current.
        RenderSkeleton r;
        blendBefore = glIsEnabled(GL_BLEND);
        r.drawSkeleton(unposed, {1, 1, 1}, 0.5f, false, true, true, -1, 1);
        r.drawSkeleton(noRecords, {1, 1, 1}, 0.5f, true, true, true, -1, 1, nullptr);
        r.drawSkeletonJointAxes(unposed, 0.5f, 1);
        r.drawSkeletonMarkers(unposed, nullptr, {1, 1, 1}, -1);
        blendAfter = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_CURRENT_PROGRAM, &programAfter);
    };
    f.show();
    // A focus frame would be counted among the pixels that differ from the background, and the
    // test expects exactly none.
    f.cw.focusedViewport = nullptr; // no focus frame
    const QImage image = f.v->grabFramebuffer();
    saveView(f.v, "skeleton_nothing");
    EXPECT_EQ(blendBefore, blendAfter);
    EXPECT_EQ(programAfter, 0);
    EXPECT_EQ(countPixels(image, [](QRgb p) { return !isBackground(p); }), 0);
}

// Depths of the GL matrix and attribute stacks tell whether a failed frame left pushes behind: the
// frame after it must start at the same depths as a healthy one.
TEST(ViewportFrame, AThrowingPanelCostsOneFrameOnly) {
    Fixture f;
    auto panel = addGLPanel(f, "thrower");
    int throwsLeft = 0;
    // Row 0 takes the depths of healthy frames and row 1 those of the failing one; frame selects
    // the row. The healthy values are copied out before row 0 is written again by the frame after
    // the failure.
    GLint depths[2][2] = {{0, 0}, {0, 0}};
    int frame = 0;
    panel->gl = [&](CentralWindow*) {
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depths[frame % 2][0]);
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depths[frame % 2][1]);
        // The depths are read before the throw. The counter drops first, so throwsLeft = 1 gives
        // exactly one failing frame and later frames run through.
        if (throwsLeft > 0) {
            --throwsLeft;
            throw std::runtime_error("panel failed");
        }
    };
    f.show();
    CentralWindow* v = f.v;
    paintFrame(v, *panel);
    frame = 1;
    const GLint healthy[2] = {depths[0][0], depths[0][1]};
    uitest::LogCapture log;
    throwsLeft = 1;
    v->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return throwsLeft == 0; }, 60000)) << "no frame painted";
    // The painting flag has to be cleared on the way out of the exception as well; refresh()
    // depends on it to tell whether it is called from within a paint.
    EXPECT_FALSE(v->isPainting);
    settle(log);
    EXPECT_EQ(log.count("frame abandoned: panel failed"), 1);
    const int framesBefore = panel->frames;
    // Directs the next frame's depths into row 0 again; this must be set before the refresh, which
    // may paint right away.
    frame = 0;
    v->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->frames > framesBefore; }, 60000)) << "no frame after the failure";
    EXPECT_EQ(depths[0][0], healthy[0]);
    EXPECT_EQ(depths[0][1], healthy[1]);
    settle(log);
    // Still one in total: the good frame added no second report.
    EXPECT_EQ(log.count("frame abandoned"), 1);
}

TEST(ViewportFrame, RefreshWhilePaintingWarnsOnceAndZoomSurvivesOffscreenFrames) {
    Fixture f;
    auto panel = addGLPanel(f, "refresher");
    bool refreshInside = false;
    panel->gl = [&](CentralWindow* v) {
        if (refreshInside) v->refresh();
        // A white triangle in the plane x = 0 gives the camera something to magnify. With an empty
        // scene, zoomed and unzoomed pictures would be equal and the comparisons would prove
        // little.
        glColor3f(1, 1, 1);
        glBegin(GL_TRIANGLES);
        glVertex3f(0, 0, 0);
        glVertex3f(0, 1500, 0);
        glVertex3f(0, 0, 1500);
        glEnd();
    };
    f.show();
    CentralWindow* v = f.v;
    {
        uitest::LogCapture log;
        refreshInside = true;
        paintFrame(v, *panel);
        refreshInside = false;
        settle(log);
        EXPECT_EQ(log.count("Immediate refresh not allowed while painting!"), 1);
    }
    // Set before the first offscreen picture, so that both are rendered with the same camera and
    // only the zoom differs between them.
    v->switchCamera(CentralWindow::defaultCamera(), 0, true);
    const QImage unzoomed = v->renderToFramebuffer(320, 240);
    v->zoom = 3;
    v->zoomCentre[0] = 0.4f;
    v->zoomCentre[1] = 0.45f;
    const QImage atZoom3 = v->renderToFramebuffer(320, 240);
    // The offscreen frame ignores the zoom, but the viewport must have its own values back
    // afterwards, bit for bit, hence the exact comparison.
    EXPECT_EQ(v->zoom, 3.f);
    EXPECT_EQ(v->zoomCentre[0], 0.4f);
    EXPECT_FALSE(v->renderingToFramebuffer);
    ASSERT_EQ(atZoom3.size(), QSize(320, 240));
    EXPECT_EQ(atZoom3.format(), QImage::Format_ARGB32);
    EXPECT_EQ(atZoom3, unzoomed);
    // The on-screen view is zoomed and shows the inset; the offscreen one neither.
    EXPECT_NE(v->grabFramebuffer().scaled(320, 240), atZoom3);
}

TEST(ViewportDrawing, LabelsStayInsideTheWidget) {
    // Anchor and label size in pixels, then the expected left and top edge, all in an 800 x 600
    // widget.
    struct Case {
        float ax, ay, w, h;
        float left, top;
    } cases[] = {
        {400, 300, 60, 16, 370, 269},  // centred above the anchor
        {400, 0, 60, 16, 370, 15},     // at the top edge: 15 below the anchor
        {800, 300, 60, 16, 735, 269},  // at the right edge: ends 5 before it
        {0, 300, 60, 16, 5, 269},      // left edge
        {400, 600, 60, 16, 370, 569},  // bottom edge: above
    };
    for (const Case& c : cases) {
        // For an anchor at 400, 300 the label is centred, 400 - 60 / 2 = 370, and ends 15 above
        // it, 300 - 16 - 15 = 269. At y 0 the same sum gives -31, so the label goes below. At x
        // 800 it would reach 830, so its left edge becomes 800 - 5 - 60 = 735.
        const QRectF r = CentralWindow::labelRect(c.ax, c.ay, c.w, c.h, 800, 600);
        EXPECT_FLOAT_EQ(float(r.left()), c.left) << c.ax << "," << c.ay;
        EXPECT_FLOAT_EQ(float(r.top()), c.top) << c.ax << "," << c.ay;
    }
    // Drawn: the label at the top-right image corner keeps inside the viewport.
    Fixture f;
    auto panel = addGLPanel(f, "labels");
    panel->overlay = [](CentralWindow* v, QPainter* p) { v->drawLabel(1.0f, 0.0f, "Camera 12", p); };
    f.show();
    CentralWindow* v = f.v;
    v->switchCamera(CentralWindow::defaultCamera(), -1, true);
    // At zoom 1 the whole image is in view, so its top-right corner, where the label is anchored,
    // lies within the widget.
    v->zoom = 1;
    const QImage image = v->grabFramebuffer();
    saveView(v, "viewport_label");
    // The limits start inverted, so the first bright pixel sets all of them, and maxX stays -1 if
    // there is none.
    int minX = image.width(), maxX = -1, minY = image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 150) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
            }
    ASSERT_GE(maxX, 0) << "no label drawn";
    // The label's rectangle ends 5 pixels before the edge; 2 more are allowed for the drawn
    // outline.
    EXPECT_LE(maxX, image.width() - 5 + 2);
    EXPECT_GE(minY, 3);
}

TEST(ViewportTextures, UploadsReadBackEqualToTheirSource) {
    Fixture f;
    f.show();
    CentralWindow* v = f.v;
    cv::RNG rng(7);
    // Rows of 640 pixels take 1920 bytes, a multiple of 4; 641 and 3 pixels take 1923 and 9, which
    // GL's default row alignment would pad.
    for (int width : {640, 641, 3}) {
        cv::Mat image(5, width, CV_8UC3);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        // A view into a wider image: rows are further apart than the width.
        cv::Mat wide(5, width + 7, CV_8UC3);
        rng.fill(wide, cv::RNG::UNIFORM, 0, 256);
        // Starts 3 columns in, and its rows lie (width + 7) * 3 bytes apart. An upload that
        // assumed tightly packed rows would come out sheared from the second row on.
        const cv::Mat view = wide(cv::Rect(3, 0, width, 5));
        for (const cv::Mat& source : {image, view}) {
            std::shared_ptr<QOpenGLTexture> texture;
            // Called without making the context current first; only the reading back below needs
            // the test to do that.
            uploadTexture(v, texture, source);
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->width(), width);
            EXPECT_EQ(texture->target(), QOpenGLTexture::TargetRectangle);
            v->makeCurrent();
            texture->bind();
            std::vector<uint8_t> back(size_t(width) * 3 * 5);
            // With the default alignment of 4, rows of 1923 bytes would be written 1924 apart,
            // shifting against the tightly sized buffer and running over its end.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
            texture->release();
            for (int y = 0; y < 5; ++y)
                ASSERT_EQ(std::memcmp(back.data() + size_t(y) * width * 3, source.ptr(y), size_t(width) * 3), 0)
                    << "width " << width << " row " << y;
            texture.reset();
            v->doneCurrent();
        }
    }
    // Other pixel kinds are refused with a warning, and nothing is made.
    uitest::LogCapture log;
    std::shared_ptr<QOpenGLTexture> texture;
    uploadTexture(v, texture, cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)));
    uploadTexture(v, texture, cv::Mat(4, 4, CV_16UC3, cv::Scalar(1)));
    EXPECT_FALSE(texture);
    settle(log);
    // Counted before the empty matrix is tried, so the two warnings belong to the single-channel
    // and the 16-bit image.
    EXPECT_EQ(log.count("uploadTexture: only 8-bit images with 3 channels"), 2);
    uploadTexture(v, texture, cv::Mat());
    EXPECT_FALSE(texture);
}

// The texture drawn 1:1 into a framebuffer of its own size and read back as
// RGB rows, top row first.
QImage drawnTexture(CentralWindow* v, QOpenGLTexture& texture) {
    // The viewport's context must be current on entry. The matrices are restored, but the GL
    // viewport, the clear colour and the disabled depth, blend and lighting states stay as set
    // here.
    const int w = texture.width(), h = texture.height();
    QOpenGLFramebufferObject fbo(w, h);
    fbo.bind();
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Puts y = 0 at the top, one unit per pixel. Pixel centres then fall on texel centres, so
    // filtering cannot mix neighbours.
    glOrtho(0, w, h, 0, 1, -1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_RECTANGLE);
    texture.bind();
    // The texture is multiplied by the current colour in the fixed pipeline's default mode, so
    // only white returns its values unchanged.
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // Rectangle textures are addressed in texels, not from 0 to 1, so the coordinates equal the
    // vertex positions.
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(0, float(h));
    glVertex2f(0, float(h));
    glTexCoord2f(float(w), float(h));
    glVertex2f(float(w), float(h));
    glTexCoord2f(float(w), 0);
    glVertex2f(float(w), 0);
    glEnd();
    texture.release();
    glDisable(GL_TEXTURE_RECTANGLE);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    fbo.release();
    (void)v;
    // Gives three bytes per pixel in red, green, blue order. QImage pads its rows to multiples of
    // 4 bytes, so callers must go through constScanLine() and not treat the data as one block.
    return fbo.toImage().convertToFormat(QImage::Format_RGB888);
}

// Camera images reach their textures in the form the driver keeps, a band of
// rows at a time, into storage made once per size: whatever the width, the
// row stride and the band boundaries, the drawn texture shows the image pixel
// for pixel, a new image of the same size replaces the old one in the same
// texture, and the caller's pixel-unpack state is left as it was.
TEST(ViewportTextures, DrawnCameraImagesEqualTheImagePixelForPixel) {
    Fixture f;
    f.show();
    CentralWindow* v = f.v;
    struct Case {
        int width, height, padding; // padding: bytes after each row of the source
        bool imageBuffer;           // through the camera image's overload, else the matrix's
    };
    // 641 and 643 columns give rows of a length no multiple of 4; 250 rows of
    // 641 end in a partial band; 1920 columns are a camera's width over two bands.
    const Case cases[] = {{641, 250, 0, true}, {643, 7, 0, true},  {1920, 40, 0, true}, {1, 3, 0, true},
                          {641, 250, 5, false}, {643, 7, 1, false}, {640, 9, 12, false}, {3, 5, 2, false}};
    cv::RNG rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " padding " << c.padding
                                        << (c.imageBuffer ? " image" : " matrix"));
        std::shared_ptr<QOpenGLTexture> texture;
        const QOpenGLTexture* first = nullptr;
        // The first round makes the texture and the second, with new pixels of the same size, has
        // to reuse it. The texture is therefore declared outside this loop.
        for (int round = 0; round < 2; ++round) {
            // Built as single bytes so that the padding need not be a multiple of 3: 641 pixels
            // and 5 bytes make rows 1928 bytes apart. source only points into this memory, so wide
            // has to live as long as source is read.
            cv::Mat wide(c.height, c.width * 3 + c.padding, CV_8UC1);
            rng.fill(wide, cv::RNG::UNIFORM, 0, 256);
            const cv::Mat source(c.height, c.width, CV_8UC3, wide.data, wide.step[0]);
            std::shared_ptr<ImageBuffer> image;
            if (c.imageBuffer) {
                videoframe_t frame;
                frame.camera = 0;
                frame.frame = round;
                image = ImageBuffer::fromColorImage(source, true, 0, frame, 0);
                ASSERT_TRUE(image);
            }
            v->makeCurrent();
            // Values chosen to be noticed: a row length of 7 would scramble an upload that did not
            // set its own, and both must read back unchanged afterwards.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
            if (image)
                uploadTexture(v, texture, image);
            else
                uploadTexture(v, texture, source);
            ASSERT_TRUE(texture);
            // The upload may have changed which context is current, so it is set again before the
            // state is queried.
            v->makeCurrent();
            GLint alignment = 0, rowLength = 0;
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
            EXPECT_EQ(alignment, 2);
            EXPECT_EQ(rowLength, 7);
            // Back to GL's defaults, so the odd values do not reach the drawing below or later
            // uploads.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            ASSERT_EQ(texture->width(), c.width);
            ASSERT_EQ(texture->height(), c.height);
            if (round == 0) first = texture.get();
            EXPECT_EQ(texture.get(), first) << "a new image of the same size makes a new texture";
            const QImage back = drawnTexture(v, *texture);
            v->doneCurrent();
            ASSERT_EQ(back.width(), c.width);
            ASSERT_EQ(back.height(), c.height);
            for (int y = 0; y < c.height; ++y)
                ASSERT_EQ(std::memcmp(back.constScanLine(y), source.ptr(y), size_t(c.width) * 3), 0)
                    << "round " << round << " row " << y;
        }
        v->makeCurrent();
        texture.reset();
        v->doneCurrent();
    }
}

// A repaint of the image in its texture uploads nothing, but another image
// always arrives, also one made in the memory of an image gone meanwhile.
TEST(ViewportTextures, ANewImageInPlaceOfAGoneOneIsUploaded) {
    Fixture f;
    f.show();
    CentralWindow* v = f.v;
    constexpr int W = 37, H = 5;
    // Fills the image with one value, so a single byte of the drawn result tells which image the
    // texture holds.
    auto make = [](uint8_t value, int frame) {
        videoframe_t vf;
        vf.camera = 0;
        vf.frame = frame;
        return ImageBuffer::fromColorImage(cv::Mat(H, W, CV_8UC3, cv::Scalar::all(value)), true, 0, vf, 0);
    };
    auto shown = [&](QOpenGLTexture& t) {
        v->makeCurrent();
        const QImage back = drawnTexture(v, t);
        v->doneCurrent();
        // Reads the first channel of the middle pixel: row 2, byte 3 * 18 = 54.
        return int(back.constScanLine(H / 2)[3 * (W / 2)]);
    };
    std::shared_ptr<QOpenGLTexture> texture;
    std::shared_ptr<ImageBuffer> image = make(10, 0);
    uploadTexture(v, texture, image);
    ASSERT_TRUE(texture);
    EXPECT_EQ(shown(*texture), 10);
    // Pixels written into the texture behind its back stay while the same image
    // is uploaded again: nothing was sent.
    v->makeCurrent();
    texture->bind();
    // Four bytes per pixel of 99, with each fourth byte then set to 255. The opaque alpha keeps
    // the colour at 99 when the framebuffer is read back and converted.
    std::vector<uint8_t> other(size_t(W) * H * 4, 99);
    for (size_t k = 3; k < other.size(); k += 4) other[k] = 255;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Goes past uploadTexture(), which therefore still takes the texture to hold the image. A
    // second upload of that image would turn the 99 back into 10.
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, other.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    texture->release();
    v->doneCurrent();
    uploadTexture(v, texture, image);
    EXPECT_EQ(shown(*texture), 99);
    // Reuse of the freed memory is likely but not certain, so it is tried 20 times. The values run
    // from 11 to 30, and a skipped upload would show the previous round's number.
    for (int round = 1; round <= 20; ++round) {
        image.reset(); // its memory may well hold the next one
        image = make(uint8_t(10 + round), round);
        uploadTexture(v, texture, image);
        ASSERT_EQ(shown(*texture), 10 + round) << "round " << round;
    }
    // A matrix carries no identity: every one is uploaded.
    const cv::Mat m(H, W, CV_8UC3, cv::Scalar::all(200));
    uploadTexture(v, texture, m);
    EXPECT_EQ(shown(*texture), 200);
    // The last image was already uploaded in round 20 with the value 30. The matrix must have made
    // the texture forget it, or this call would send nothing and leave 200 on show.
    uploadTexture(v, texture, image);
    EXPECT_EQ(shown(*texture), 30) << "the image after a matrix";
    v->makeCurrent();
    texture.reset();
    v->doneCurrent();
}

// An upload ahead of a viewport's paint, by another viewport's context within
// its paint: it fills the texture the viewport made, and the viewport's own
// upload of that image then sends nothing. No texture yet, another size, or no
// context that shares the viewport's: it is left to the viewport's paint.
TEST(ViewportTextures, AnUploadAheadFillsOnlyATextureTheViewportMade) {
    Fixture f;
    f.show();
    CentralWindow* v = f.v;
    constexpr int W = 41, H = 9;
    cv::RNG rng(5);
    auto make = [&](int w, int h, int frame) {
        cv::Mat m(h, w, CV_8UC3);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        videoframe_t vf;
        vf.camera = 0;
        vf.frame = frame;
        return ImageBuffer::fromColorImage(m, true, 0, vf, 0);
    };
    const std::shared_ptr<ImageBuffer> first = make(W, H, 0), second = make(W, H, 1), wider = make(W + 1, H, 2);
    // The counter runs on across uploads made elsewhere, so the test compares differences from a
    // value taken just before.
    auto uploads = [] { return textureUploadsSoFar().count; };
    // Sizes are compared first, so the row loop cannot read beyond the image. A blob step of zero
    // or less is taken as tightly packed rows.
    auto holds = [&](QOpenGLTexture& t, const ImageBuffer& image) {
        v->makeCurrent();
        const QImage back = drawnTexture(v, t);
        v->doneCurrent();
        if (back.width() != int(image.getWidth()) || back.height() != int(image.getHeight())) return false;
        const ImageBuffer::dataBlob_t& blob = image.imageData();
        const size_t step = blob.step > 0 ? size_t(blob.step) : size_t(image.getWidth()) * 3;
        for (int y = 0; y < back.height(); ++y)
            if (std::memcmp(back.constScanLine(y), blob.ptr + size_t(y) * step, size_t(back.width()) * 3) != 0)
                return false;
        return true;
    };

    // A context needs a surface to be made current. This one has the viewport's format and is
    // declared before the contexts, so it outlives them.
    QOffscreenSurface surface;
    surface.setFormat(v->context()->format());
    surface.create();
    QOpenGLContext sharing, alone;
    for (QOpenGLContext* c : {&sharing, &alone}) c->setFormat(v->context()->format());
    // Sharing is decided when a context is created, so it has to be set before create(). The
    // asserts that follow make sure the two contexts really differ in this.
    sharing.setShareContext(v->context());
    ASSERT_TRUE(sharing.create() && alone.create());
    ASSERT_TRUE(QOpenGLContext::areSharing(&sharing, v->context()));
    ASSERT_FALSE(QOpenGLContext::areSharing(&alone, v->context()));

    std::shared_ptr<QOpenGLTexture> texture;
    ASSERT_TRUE(sharing.makeCurrent(&surface));
    // Without a texture the call refuses and leaves the pointer empty, so that the viewport's own
    // context makes the object.
    EXPECT_FALSE(uploadTextureAhead(v, texture, first));
    EXPECT_FALSE(texture) << "a texture made by another context";
    sharing.doneCurrent();

    uploadTexture(v, texture, first);
    ASSERT_TRUE(texture);
    const QOpenGLTexture* made = texture.get();
    ASSERT_TRUE(sharing.makeCurrent(&surface));
    uint64_t before = uploads();
    EXPECT_TRUE(uploadTextureAhead(v, texture, second));
    EXPECT_EQ(uploads(), before + 1);
    // True means that the texture holds the image, whether or not anything was sent: the counter
    // stays where the first call left it.
    EXPECT_TRUE(uploadTextureAhead(v, texture, second)) << "held already";
    EXPECT_EQ(uploads(), before + 1);
    // An image one column wider does not fit, so the call returns false and the texture keeps its
    // object, size and pixels, as checked below.
    EXPECT_FALSE(uploadTextureAhead(v, texture, wider));
    sharing.doneCurrent();
    EXPECT_EQ(texture.get(), made);
    EXPECT_EQ(texture->width(), W);
    EXPECT_TRUE(holds(*texture, *second));

    ASSERT_TRUE(alone.makeCurrent(&surface));
    // A texture's name means nothing in a context outside the sharing group, so writing there
    // could not reach the viewport's texture.
    EXPECT_FALSE(uploadTextureAhead(v, texture, first)) << "a context that does not share the viewport's";
    alone.doneCurrent();
    EXPECT_FALSE(uploadTextureAhead(v, texture, first)) << "no context current";
    EXPECT_EQ(uploads(), before + 1);

    // The viewport's own paint finds the image there; a new size it makes anew.
    uploadTexture(v, texture, second);
    EXPECT_EQ(uploads(), before + 1);
    // The change of size costs one upload, and the viewport may replace the texture here, which
    // the call ahead of its paint may not.
    uploadTexture(v, texture, wider);
    EXPECT_EQ(uploads(), before + 2);
    EXPECT_TRUE(holds(*texture, *wider));
    v->makeCurrent();
    texture.reset();
    v->doneCurrent();
}

// Both panels write their events into one list, and the first consumes the press, so it must not
// reach the second. The viewport has to start navigating all the same.
TEST(ViewportInputGuards, AConsumedMiddlePressStillNavigates) {
    Fixture f;
    auto a = std::make_shared<uitest::RecordingPanel>(&f.cw, "alpha", "", false);
    auto b = std::make_shared<uitest::RecordingPanel>(&f.cw, "beta", "", false);
    for (auto& p : {a, b}) {
        f.cw.addPlugin(p);
        p->setActive(true);
        p->order = &a->ownOrder;
    }
    a->consumeInput = true;
    f.show();
    CentralWindow* v = f.v;
    // Drops what the panels recorded while the window was being shown, so the list can be compared
    // as a whole.
    a->ownOrder.clear();
    const QPoint at(100, 80);
    QTest::mousePress(v, Qt::MiddleButton, Qt::NoModifier, at);
    EXPECT_TRUE(v->navigating);
    EXPECT_EQ(a->ownOrder, std::vector<std::string>{"alpha:press"});
    float x, y;
    // The press is expected to store the cursor in image coordinates, so the expected value comes
    // from the viewport's own conversion of the same pixel.
    v->widgetToImage(float(at.x()), float(at.y()), x, y);
    EXPECT_FLOAT_EQ(v->lastMousePos[0], x);
    EXPECT_FLOAT_EQ(v->lastMousePos[1], y);
    QTest::mouseRelease(v, Qt::MiddleButton, Qt::NoModifier, at);
    EXPECT_FALSE(v->navigating);
}

TEST(ViewportFollowPerson, TheZoomWindowFramesTheTrackedActor) {
    Fixture f;
    DefaultCharacter dc;
    ASSERT_TRUE(dc.character && dc.state.isValid());
    auto shot = uitest::makeShot(1);
    ShotActor& actor = shot->getActor(7);
    // The actor shares this skeleton object with dc, so the proxies changed further down are those
    // of the default character itself.
    actor.skeleton = dc.character->skeleton;
    actor.actorMode = ACTOR_MODE_TRACKING;
    actor.currentPose = dc.pose;
    // Takes over from the fixture's shot and, being declared later, is undone before it.
    uitest::ActiveShotGuard guard(shot);
    auto counter = addGLPanel(f, "counter");
    f.show();
    CentralWindow* v = f.v;
    // A camera 4 m in front of the actor, looking at its hips.
    Camera cam("front");
    // 27 / 36 = 0.75 agrees with the aspect ratio given to lookAt().
    cam.setSensorSize(36, 27);
    cam.lookAt({0, 1000, 4000}, {0, 1000, 0}, {0, 1, 0}, 1, 1, 0.75f);
    v->switchCamera(cam, 0, true);
    // The flag belongs to a process-wide object, so it is on for one painted frame and then off
    // again; left on, it would change the zoom in later tests.
    NamedFlags::instance().setBool("cameraFollowsPerson", true);
    paintFrame(v, *counter);
    NamedFlags::instance().setBool("cameraFollowsPerson", false);
    // 0.67 of the person's height fills half the picture's height.
    EXPECT_GT(v->zoom, 1.2f);
    EXPECT_LT(v->zoom, 4.f);
    EXPECT_NEAR(v->zoomCentre[0], 0.5f, 0.05f);

    // Without sized proxies there is nothing to frame: the window stays.
    for (Proxy& p : actor.skeleton->proxies) p.size = 0;
    // Set by hand while the flag is off, then compared exactly: any new framing, even one close to
    // these values, would be seen.
    v->zoom = 1.5f;
    v->zoomCentre[0] = 0.45f;
    NamedFlags::instance().setBool("cameraFollowsPerson", true);
    paintFrame(v, *counter);
    NamedFlags::instance().setBool("cameraFollowsPerson", false);
    EXPECT_EQ(v->zoom, 1.5f);
    EXPECT_EQ(v->zoomCentre[0], 0.45f);
}
