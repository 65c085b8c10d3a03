// The character panel's GL phase: three actors of the default character in mesh
// mode (state upkeep, cache lookup, skinning, upload and draw per actor) in four
// 960 x 540 viewports; against the bare RenderMesh::render of the same skinned
// meshes in the same contexts and run (skinning and upload included, panel
// bookkeeping and actor copies left out). Both paint each viewport's GL phase
// only and wait for the GL to finish. The printed ratio is panel time over
// bare time. Needs a display with GL:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_character_paint
#include <QApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "OrvantiResources.h"
#include "character/CWPluginCharacter.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/renderSkeleton.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/mesh/CharacterFiles.h"

namespace {

// The four viewports form a 2 x 2 grid, so the window is 1920 x 1080 and just fills the screen
// size of the xvfb command above.
constexpr int WIDTH = 960, HEIGHT = 540, VIEWPORTS = 4, ACTORS = 3;

// Shared by both benchmarks, so that they paint the same characters and poses in the same GL
// contexts.
struct Scene {
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    std::vector<std::shared_ptr<Character>> characters;
    std::vector<std::vector<float>> poses;
    QWidget window;
    std::vector<CentralWindow*> views;
    std::shared_ptr<CWPluginCharacter> panel;
    // Stays false when a character does not load or the contexts do not come up; both benchmarks
    // then skip with an error.
    bool ok = false;
};

// Builds the scene on the first call and hands out the same one afterwards. It is never deleted.
// The pointer is set before the building starts because the wait at the end calls scene() again
// from its lambda; a static initialised by the whole building code would be re-entered there.
Scene& scene() {
    static Scene* s = nullptr;
    if (s) return *s;
    s = new Scene;
    initOrvantiResources();
    // The loader takes a file path, so the embedded character files are first copied into a real
    // folder.
    static QTemporaryDir dir;
    for (const char* ext : {".skel", ".dofs", ".obj", ".mtl", ".skin"})
        QFile::copy(QString(":/Ravarid/data/defaultLive") + ext, dir.filePath(QString("defaultLive") + ext));
    for (int a = 0; a < ACTORS; ++a) {
        std::vector<float> dofs;
        auto c = loadCharacter(dir.filePath("defaultLive.skel").toStdString(), dofs, 1.0f);
        if (!c || !c->skeleton || !c->baseMesh) return *s;
        const Skeleton& sk = *c->skeleton;
        // The pose starts at zero and takes over the file's values for shared dofs alone. The loop
        // stops at the shorter of the two lists, so a short dof list leaves the rest at zero.
        std::vector<float> pose(size_t(sk.getNumDofs()), 0.f);
        for (size_t i = 0; i < pose.size() && i < dofs.size(); ++i)
            if (sk.dofs[i].isShared()) pose[i] = dofs[i];
        // A negative index means the skeleton has no such dof, and that change is skipped. The
        // three actors stand at -0.9, 0 and 0.9 along translate_z, with the leg dof at 0, -0.3 and
        // -0.6, so no two share a pose.
        const int tx = sk.getDofIndex("translate_z"), leg = sk.getDofIndex("LeftUpLeg_rx");
        if (tx >= 0) pose[size_t(tx)] = float(a - 1) * 0.9f; // metres
        if (leg >= 0) pose[size_t(leg)] = -0.3f * float(a);
        ShotActor& actor = s->shot->getActor(s->shot->nextActorId());
        actor.character = c;
        actor.skeleton = c->skeleton;
        actor.actorMode = ACTOR_MODE_TRACKING;
        actor.fixedPose = pose;
        actor.currentPose = pose;
        actor.currentPoseTimestamp = 0;
        s->characters.push_back(c);
        // The bare benchmark poses its skeletons from this copy, which equals the pose given to
        // the panel's actor.
        s->poses.push_back(pose);
    }
    Shot::makeActive(s->shot);
    UiSettings::instance().setInt("rendering/skeletonPaintingMode", CWPluginCharacter::PAINT_MESH);
    UiSettings::instance().setBool("rendering/displaySkeletonName", false);
    s->panel = std::make_shared<CWPluginCharacter>(nullptr);
    s->panel->active = true;
    s->window.resize(2 * WIDTH, 2 * HEIGHT);
    for (int i = 0; i < VIEWPORTS; ++i) {
        auto* cw = new CentralWindow(&s->window);
        // Column is i % 2 and row is i / 2: viewport 3 lands at (960, 540).
        cw->setGeometry(WIDTH * (i % 2), HEIGHT * (i / 2), WIDTH, HEIGHT);
        cw->setActive(true);
        cw->focusOn({0, 900, 0});
        s->views.push_back(cw);
    }
    s->window.show();
    // The contexts are checked once the window is exposed, for at most 10 seconds, while qWaitFor
    // keeps processing events. A timeout on either wait leaves ok false.
    s->ok = QTest::qWaitForWindowExposed(&s->window) && QTest::qWaitFor([] {
                for (CentralWindow* cw : scene().views)
                    if (!cw->context() || !cw->context()->isValid()) return false;
                return true;
            }, 10000);
    return *s;
}

// The GL state of the viewport's GL phase, as both loops start it.
void beginFrame(CentralWindow* cw) {
    // The context must be current before any GL call below, or the calls would go to another
    // viewport's context or to none.
    cw->makeCurrent();
    QOpenGLFunctions* gl = cw->context()->functions();
    gl->glViewport(0, 0, WIDTH, HEIGHT);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    cw->setupGLState();
    cw->loadCameraMatrices();
}

// Seconds per frame, left here by the two benchmarks for the ratio in main. Zero means that the
// benchmark did not get to its end.
double g_panelSeconds = 0, g_bareSeconds = 0;

void BM_CharacterPanelMeshes(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no default character or no GL context");
        return;
    }
    // A clock of its own gives main a plain number. The library may call this function several
    // times with growing iteration counts; the last call's value stands.
    auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        for (CentralWindow* cw : s.views) {
            beginFrame(cw);
            s.panel->paintGL(cw);
            // GL commands may be queued and run later. Without this wait the clock would cover
            // little more than their submission.
            cw->context()->functions()->glFinish();
        }
        ++frames;
    }
    g_panelSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(frames);
    // One frame is 4 viewports times 3 actors, so it counts as 12 items.
    state.SetItemsProcessed(frames * VIEWPORTS * ACTORS);
}

void BM_BareRenderMesh(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no default character or no GL context");
        return;
    }
    // One render mesh per actor and context, over a copy of the character's mesh.
    struct Bare {
        std::vector<SkeletonState> states;
        std::vector<std::unique_ptr<RenderMesh>> meshes;
    };
    std::vector<Bare> bare(s.views.size());
    for (size_t v = 0; v < s.views.size(); ++v) {
        // GL objects belong to a context, so each mesh is created, drawn and cleared with its own
        // viewport's context current.
        s.views[v]->makeCurrent();
        for (int a = 0; a < ACTORS; ++a) {
            SkeletonState st;
            st.setSkeleton(s.characters[size_t(a)]->skeleton);
            bare[v].states.push_back(st);
            // Skinning below works on the mesh held by the RenderMesh. The copy keeps that apart
            // from the baseMesh of the character, which the panel's actor also uses.
            bare[v].meshes.push_back(
                std::make_unique<RenderMesh>(std::make_shared<MeshBuffer>(*s.characters[size_t(a)]->baseMesh)));
        }
    }
    // Started after the meshes are built, so their construction is not part of the frame time.
    auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        for (size_t v = 0; v < s.views.size(); ++v) {
            CentralWindow* cw = s.views[v];
            beginFrame(cw);
            const CamVec3 d = cw->camera.getViewDirection();
            // The light follows the camera's view direction.
            const float light[3] = {d.x, d.y, d.z};
            for (int a = 0; a < ACTORS; ++a) {
                SkeletonState& st = bare[v].states[size_t(a)];
                // The order matters: the state takes the pose, the skinning reads that state, and
                // the draw uses the skinned mesh.
                st.update(s.poses[size_t(a)]);
                RenderMesh& m = *bare[v].meshes[size_t(a)];
                s.characters[size_t(a)]->applyToSkinning(st, m.getMesh());
                m.setAlpha(1.0f);
                m.render(light, false);
            }
            cw->context()->functions()->glFinish();
        }
        ++frames;
    }
    // Read before the meshes are released, to keep the cleanup out of the result.
    g_bareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(frames);
    for (size_t v = 0; v < s.views.size(); ++v) {
        s.views[v]->makeCurrent();
        bare[v].meshes.clear();
    }
    state.SetItemsProcessed(frames * VIEWPORTS * ACTORS);
}

} // namespace

BENCHMARK(BM_CharacterPanelMeshes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareRenderMesh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    // The settings and data folders are redirected before the application and the settings are set
    // up, so a run works in a temporary home.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QApplication app(argc, argv);
    registerDefaultSettings();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both times are needed. If a filter on the command line leaves one benchmark out, its time
    // stays 0 and no ratio is printed. For example, 3 ms against 2 ms prints 1.50.
    if (g_panelSeconds > 0 && g_bareSeconds > 0)
        std::printf("character panel / bare RenderMesh::render: %.2f (goal <= 1.5)\n", g_panelSeconds / g_bareSeconds);
    // Drops the active shot while the application object still exists.
    Shot::makeActive(nullptr);
    return 0;
}
