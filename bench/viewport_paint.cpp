// Four 960 x 540 viewports in a 2 x 2 window, each painting three posed default
// characters as bone skeletons and one skinned mesh (re-skinned every frame);
// against a bare GL loop in the same context and run that draws the same
// triangles and lines from prepared vertex buffers into a framebuffer of the
// same size. Both wait for the GL to finish each frame. The printed ratio is
// viewport time over bare time. Needs a display with GL and room for the
// window: xvfb-run -a -s "-screen 0 1920x1080x24" bench_viewport_paint
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "OrvantiResources.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/SettingsRegistry.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/renderSkeleton.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/mesh/CharacterFiles.h"

namespace {

// scene() loads and poses the character once, and viewports() builds the four widgets around one
// shared ScenePanel. BM_ViewportPaint paints through those widgets, while BM_BareLoop borrows the
// first one's context and camera to draw the geometry that prepareBare flattened from the same
// scene. Each benchmark leaves its mean seconds per iteration in a global, and main divides the
// two once both have run. The set-up functions report failure through ok or ready flags, which the
// benchmarks check before timing anything.
constexpr int WIDTH = 960, HEIGHT = 540, VIEWPORTS = 4, ACTORS = 3;

// ok turns true only at the end of scene(), so the other members may be null or empty while it is
// false. The skinned buffer is shared: ScenePanel rewrites it at each paint and prepareBare reads
// it.
struct Scene {
    std::shared_ptr<Character> character;
    std::vector<SkeletonState> states;
    std::shared_ptr<MeshBuffer> skinned = std::make_shared<MeshBuffer>();
    bool ok = false;
};

// loaded is set before the work starts, so a failed load is not tried again and later calls return
// the same Scene with ok false.
Scene& scene() {
    static Scene s;
    static bool loaded = false;
    if (loaded) return s;
    loaded = true;
    initOrvantiResources();
    // loadCharacter takes a path, so the files are copied out of the Qt resources into one
    // directory under one base name. Being static, the directory lasts until the process exits.
    static QTemporaryDir dir;
    for (const char* ext : {".skel", ".dofs", ".obj", ".mtl", ".skin"})
        QFile::copy(QString(":/Ravarid/data/defaultLive") + ext, dir.filePath(QString("defaultLive") + ext));
    std::vector<float> dofs;
    s.character = loadCharacter(dir.filePath("defaultLive.skel").toStdString(), dofs, 1.0f);
    if (!s.character || !s.character->skeleton || !s.character->baseMesh) return s;
    const Skeleton& sk = *s.character->skeleton;
    for (int a = 0; a < ACTORS; ++a) {
        std::vector<float> pose(size_t(sk.getNumDofs()), 0.f);
        // Degrees of freedom that are not shared stay at zero, and the double bound copes with a
        // dofs list shorter than the pose.
        for (size_t i = 0; i < pose.size() && i < dofs.size(); ++i)
            if (sk.dofs[i].isShared()) pose[i] = dofs[i];
        const int tx = sk.getDofIndex("translate_z"), leg = sk.getDofIndex("LeftUpLeg_rx");
        // For actors 0, 1 and 2 this gives -0.9, 0 and 0.9, and the leg angle below gives 0, -0.3
        // and -0.6. A negative index leaves the pose as it is.
        if (tx >= 0) pose[size_t(tx)] = float(a - 1) * 0.9f; // metres
        if (leg >= 0) pose[size_t(leg)] = -0.3f * float(a);
        SkeletonState state;
        state.setSkeleton(s.character->skeleton);
        state.update(pose);
        s.states.push_back(state);
    }
    // Fills the buffer before its first use. Later paints skin the same states[0], so the bare
    // loop's copy matches what the viewports show.
    s.character->applyToSkinning(s.states[0], s.skinned);
    s.ok = true;
    return s;
}

// What the character panel would do in the GL phase.
struct ScenePanel : CWPlugin {
    using CWPlugin::CWPlugin;
    // Both renderers are made in the first paintGL, when a GL context is current, not with the
    // panel, which exists before the window is shown.
    std::unique_ptr<RenderSkeleton> skeleton;
    std::unique_ptr<RenderMesh> mesh;
    void paintGL(CentralWindow*) override {
        Scene& s = scene();
        if (!skeleton) skeleton = std::make_unique<RenderSkeleton>();
        if (!mesh) mesh = std::make_unique<RenderMesh>(s.skinned);
        for (const SkeletonState& st : s.states) skeleton->drawSkeleton(st, {0.9f, 0.55f, 0.1f}, 1, false, true, true, -1, 1);
        s.character->applyToSkinning(s.states[0], s.skinned);
        // The vertices changed in place behind the pointer the RenderMesh was given once, so it
        // has to be told after each skinning.
        mesh->setDirty();
        const float light[3] = {0.5f, -0.7f, 0.2f};
        mesh->render(light, false);
    }
};

// The views are children of window, which owns them; the vector only points at them.
struct Viewports {
    QWidget window;
    std::vector<CentralWindow*> views;
    std::shared_ptr<ScenePanel> panel;
    bool ok = false;
};

Viewports& viewports() {
    static Viewports* v = nullptr;
    if (v) return *v;
    // The pointer is set before the waiting below because the lambda there calls viewports() again
    // and must get this object back. It is never deleted, so no widget is destroyed after main's
    // QApplication has gone.
    v = new Viewports;
    v->window.resize(2 * WIDTH, 2 * HEIGHT);
    v->panel = std::make_shared<ScenePanel>(nullptr, "character", "");
    v->panel->active = true;
    for (int i = 0; i < VIEWPORTS; ++i) {
        auto* cw = new CentralWindow(&v->window);
        // Column is i % 2 and row is i / 2: view 3 lands at (960, 540).
        cw->setGeometry(WIDTH * (i % 2), HEIGHT * (i / 2), WIDTH, HEIGHT);
        cw->addPlugin(v->panel);
        cw->setActive(true);
        cw->focusOn({0, 900, 0});
        v->views.push_back(cw);
    }
    v->window.show();
    // Both waits run the event loop, which lets the widgets create their contexts. A timeout
    // leaves ok false and both benchmarks skip.
    v->ok = QTest::qWaitForWindowExposed(&v->window) && QTest::qWaitFor([] {
                for (CentralWindow* cw : viewports().views)
                    if (!cw->context() || !cw->context()->isValid()) return false;
                return true;
            }, 10000);
    return *v;
}

// The same triangles and lines, prepared once in world coordinates.
struct BareScene {
    QOpenGLBuffer triangles{QOpenGLBuffer::VertexBuffer}, lines{QOpenGLBuffer::VertexBuffer};
    int triangleVertices = 0, lineVertices = 0;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    bool ready = false;
};

// Needs a loaded scene and a view with a valid context, and leaves that context current.
void prepareBare(BareScene& b, CentralWindow* cw) {
    Scene& s = scene();
    std::vector<float> tri, lin;
    const std::vector<float> bone = boneMeshData(boneShape());
    const Skeleton& sk = *s.character->skeleton;
    for (const SkeletonState& st : s.states) {
        const auto& posed = st.jointPositions();
        for (size_t r = 0; r < sk.joints.size(); ++r) {
            const int p = sk.joints[r].parent;
            // A joint without a parent has no bone to draw.
            if (p < 0) continue;
            const Float3 a = posed.jointPositions[size_t(p)], c = posed.jointPositions[r];
            // 16 triangles per bone stretched between the joints (no shading).
            for (int k = 0; k < 48; ++k) {
                // The template's y coordinate is the fraction of the way from parent joint a to
                // child joint c.
                const float t = bone[size_t(3 * k + 1)];
                // The factor (d != 1) drops the template's y from the offset, as t has already
                // used it. With t = 0.5 between heights 100 and 500 the vertex gets y = 300, while
                // x and z get 30 times the template's x and z added.
                for (int d = 0; d < 3; ++d) tri.push_back(a[size_t(d)] + t * (c[size_t(d)] - a[size_t(d)]) + 30 * bone[size_t(3 * k + d)] * (d != 1));
            }
            for (const Float3& q : {a, c})
                for (float e : q) lin.push_back(e);
        }
    }
    // Faces are expanded to three full vertices each, behind the bones in the same array, so one
    // glDrawArrays without indices draws both.
    for (const Int3& f : s.skinned->faces)
        for (int j = 0; j < 3; ++j)
            for (float e : s.skinned->vertices[size_t(f[j])]) tri.push_back(e);
    b.triangleVertices = int(tri.size() / 3);
    b.lineVertices = int(lin.size() / 3);
    cw->makeCurrent();
    b.triangles.create();
    b.triangles.bind();
    b.triangles.allocate(tri.data(), int(tri.size() * sizeof(float)));
    b.lines.create();
    b.lines.bind();
    b.lines.allocate(lin.data(), int(lin.size() * sizeof(float)));
    b.lines.release();
    QOpenGLFramebufferObjectFormat format;
    // A framebuffer object has no depth buffer by default, and bareFrame's depth test needs one.
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    b.fbo = std::make_unique<QOpenGLFramebufferObject>(WIDTH, HEIGHT, format);
    b.ready = b.fbo->isValid();
}

// The context of cw must already be current; BM_BareLoop sees to that once before its loop.
void bareFrame(BareScene& b, CentralWindow* cw) {
    auto* gl = cw->context()->versionFunctions<QOpenGLFunctions_2_0>();
    b.fbo->bind();
    gl->glViewport(0, 0, WIDTH, HEIGHT);
    gl->glClearColor(30 / 255.f, 30 / 255.f, 30 / 255.f, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glEnable(GL_CULL_FACE);
    // The projection the viewport loads, so both draw the same pixels.
    const CamMat4 projection = viewportProjectionMatrix(cw->camera, cw->mapping(), false, cw->orbitCentre);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadMatrixf(projection.m);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadMatrixf(cw->camera.getGLModelView().m);
    gl->glEnableClientState(GL_VERTEX_ARRAY);
    gl->glColor3f(0.6f, 0.6f, 0.6f);
    // glVertexPointer records the buffer bound at the time of the call, and nullptr then means
    // offset 0 in it. Hence each buffer is bound before its own pointer call.
    b.triangles.bind();
    gl->glVertexPointer(3, GL_FLOAT, 0, nullptr);
    gl->glDrawArrays(GL_TRIANGLES, 0, b.triangleVertices);
    b.lines.bind();
    gl->glVertexPointer(3, GL_FLOAT, 0, nullptr);
    gl->glDrawArrays(GL_LINES, 0, b.lineVertices);
    b.lines.release();
    gl->glDisableClientState(GL_VERTEX_ARRAY);
    gl->glDisable(GL_CULL_FACE);
    gl->glFinish();
    b.fbo->release();
}

// Seconds per iteration, meaning all four viewports. The library may call a benchmark several
// times while it looks for an iteration count; each call overwrites the value, so the last one
// stands. Zero means it was skipped or not run.
double g_viewportSeconds = 0, g_bareSeconds = 0;

void BM_ViewportPaint(benchmark::State& state) {
    if (!scene().ok || !viewports().ok) {
        state.SkipWithError("no default character or no GL context");
        return;
    }
    auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        // One frame of each viewport into its own framebuffer, as its paint
        // event does, without the window's compositing.
        for (CentralWindow* cw : viewports().views) {
            cw->makeCurrent();
            QOpenGLPaintDevice device(WIDTH, HEIGHT);
            QPainter painter(&device);
            cw->paint(&painter);
            // Ending the painter hands over its outstanding GL work, so it must come before
            // glFinish for that work to be timed.
            painter.end();
            cw->context()->functions()->glFinish();
        }
        ++frames;
    }
    g_viewportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(frames);
    state.SetItemsProcessed(frames * VIEWPORTS);
}

void BM_BareLoop(benchmark::State& state) {
    if (!scene().ok || !viewports().ok) {
        state.SkipWithError("no default character or no GL context");
        return;
    }
    // Static, so that repeated calls by the library reuse the buffers.
    static BareScene bare;
    CentralWindow* cw = viewports().views[0];
    if (!bare.ready) prepareBare(bare, cw);
    if (!bare.ready) {
        state.SkipWithError("no framebuffer");
        return;
    }
    cw->makeCurrent();
    auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        // Four draws into the one framebuffer stand against the four viewports of an iteration.
        for (int i = 0; i < VIEWPORTS; ++i) bareFrame(bare, cw);
        ++frames;
    }
    g_bareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(frames);
    cw->doneCurrent();
    state.SetItemsProcessed(frames * VIEWPORTS);
}

} // namespace

BENCHMARK(BM_ViewportPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    // The viewports read their settings from a store of their own.
    QTemporaryDir home;
    // Set before the QApplication and the settings exist, so that nothing looks up the user's own
    // directories first.
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QApplication app(argc, argv);
    registerDefaultSettings();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both values are positive only if both benchmarks ran, so a filter that selects one prints no
    // ratio. For example, 0.012 s over 0.008 s prints 1.50.
    if (g_viewportSeconds > 0 && g_bareSeconds > 0)
        std::printf("viewport paint / bare GL loop: %.2f (goal <= 2)\n", g_viewportSeconds / g_bareSeconds);
    return 0;
}
