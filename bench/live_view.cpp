// The live view's two per-paint costs beside their bare peers, as interleaved
// pairs in one run:
// - the underlay of a camera view showing a 1920 x 1080 camera whose image the
//   loader has cached (fetch, upload into the viewport's texture, draw) against
//   a bare glTexSubImage2D of the same pixels into a texture of that size;
// - ofImageBlending of two 1920 x 1080 images against a bare OpenCV resize of
//   both to the blend's size, two perspective warps and addWeighted.
// Both GL sides wait for the GL to finish. The printed ratios are ours over the
// peer's time (goal <= 1.3 each). Needs a display with GL:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_live_view
#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <memory>
#include <vector>

#include "BenchPairs.h"
#include "OrvantiResources.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ofImageBlending.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/video/VideoLoader.h"
#include "liveview/CWPluginLiveView.h"
#include "BenchImages.h"
#include "BenchLiveViewWindow.h"

#ifndef GL_TEXTURE_RECTANGLE
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif

namespace {

// The viewport is half the image in each direction, 960 x 540 for 1920 x 1080, so both have the
// same 16:9 shape.
constexpr int IMAGE_W = 1920, IMAGE_H = 1080, VIEW_W = 960, VIEW_H = 540, REPETITIONS = 40;

// Blurred noise from OpenCV's default generator, whose state moves on with every call, so two
// pictures differ even though seed goes only to cachedImage and not into the noise.
std::shared_ptr<ImageBuffer> picture(int seed) {
    cv::Mat m(IMAGE_H, IMAGE_W, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(m, m, cv::Size(9, 9), 3);
    return benchimages::cachedImage(m, seed, 0);
}


// A shown camera view with one cached image as its camera's picture. Callers must check ok before
// they use v: it stays false when the window is not exposed, no viewport exists or no valid GL
// context appears in time.
struct Window : benchwindow::LiveViewWindow {
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    std::shared_ptr<ImageBuffer> image = picture(0);
    CentralWindow* v = nullptr;
    bool ok = false;
    Window() {
        window.resize(VIEW_W, VIEW_H + 40);
        // The camera gets the same buffer that texSubImageOnce reads, so both sides of the
        // comparison start from the same pixels.
        auto* cam = shot->adoptCamera(std::make_unique<benchimages::CachedCamera>(std::vector<std::shared_ptr<ImageBuffer>>{image}));
        cam->setCalibration(benchwindow::cameraLookingAtTheOrigin("bench"), false, true);
        Shot::makeActive(shot);
        cw->notifyShotChanged();
        window.show();
        ok = QTest::qWaitForWindowExposed(&window);
        v = cw->getViewports().empty() ? nullptr : cw->getViewports()[0];
        // The context may appear only some time after the window is shown, hence the wait of up to
        // 10 seconds. The && chain keeps the lambda from running with a null v.
        ok = ok && v && QTest::qWaitFor([this] { return v->context() && v->context()->isValid(); }, 10000);
        if (ok) v->switchCamera(*cam->getCamera(-1), 0, true);
        NamedFlags::instance().setInt("playbackShot/currentFrame", 0);
    }
};

// Built on the first call, which must come after main has created the QApplication, and never
// deleted: a static object would be destroyed after main returns, when the application its widgets
// need is already gone.
Window& window() {
    static Window* w = new Window;
    return *w;
}

// The painter needs the viewport's context to be current when it begins, so makeCurrent comes
// first. Setting up and ending the painter stay outside the timed part.
double underlayOnce(Window& w) {
    w.v->makeCurrent();
    QOpenGLPaintDevice device(VIEW_W, VIEW_H);
    QPainter painter(&device);
    return benchpairs::seconds([&] {
        w.panel->paintUnderlay(w.v, &painter);
        // GL calls may return before their work is done; without this wait the time would cover
        // little more than queueing the commands.
        w.v->context()->functions()->glFinish();
    });
}

double texSubImageOnce(Window& w, GLuint texture) {
    w.v->makeCurrent();
    QOpenGLFunctions* gl = w.v->context()->functions();
    const uint8_t* pixels = w.image->getCpuData();
    return benchpairs::seconds([&] {
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        // Rows are tightly packed, 1920 * 3 = 5760 bytes. That happens to be a multiple of the
        // default alignment of 4, but a width such as 1918 (5754 bytes) would be read skewed
        // without this.
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, IMAGE_W, IMAGE_H, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        gl->glFinish();
    });
}

// Both stay 0 when their benchmark is filtered out or skipped, and main then prints no line for
// them.
double g_underlayRatio = 0, g_blendRatio = 0;

void BM_UnderlayVsTexSubImage(benchmark::State& state) {
    Window& w = window();
    if (!w.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    w.v->makeCurrent();
    QOpenGLFunctions* gl = w.v->context()->functions();
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // Storage is allocated once with no pixels, so the timed call only replaces contents.
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGB8, IMAGE_W, IMAGE_H, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    underlayOnce(w); // creates the viewport's texture
    benchpairs::PairStats s;
    for (auto _ : state)
        s = benchpairs::timePairs(REPETITIONS, [&] { return underlayOnce(w); }, [&] { return texSubImageOnce(w, texture); });
    // A texture name belongs to its context, so that context must be current again for the delete.
    w.v->makeCurrent();
    gl->glDeleteTextures(1, &texture);
    benchpairs::report(state, s, "texsubimage");
    g_underlayRatio = s.oursSeconds / s.peerSeconds;
}

// A simple standing figure, each joint placed relative to its parent. With all angles zero the
// heights add up from the hips at 1000: head 1000 + 250 + 350 = 1600, its end 1780, feet 1000 - 60
// - 420 - 420 = 100.
std::shared_ptr<Skeleton> person() {
    using skeltest::addBallJoint;
    using skeltest::addJoint;
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 1000, 0});
    j = addJoint(*s, "Hips_ty", j, 't', 'y');
    j = addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = addBallJoint(*s, "Hips", j, {0, 0, 0});
    const int spine = addBallJoint(*s, "Spine", hips, {0, 250, 0});
    const int head = addBallJoint(*s, "Head", spine, {0, 350, 0});
    addJoint(*s, "HeadEE", head, 'a', '-', {0, 180, 0}, false);
    std::vector<int> bodies = {hips, spine, head};
    for (int side = 0; side < 2; ++side) {
        const std::string S = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? -1.0f : 1.0f;
        bodies.push_back(addBallJoint(*s, S + "Arm", spine, {x * 180, 200, 0}));
        const int up = addBallJoint(*s, S + "UpLeg", hips, {x * 90, -60, 0});
        bodies.push_back(up);
        const int leg = addBallJoint(*s, S + "Leg", up, {0, -420, 0});
        addBallJoint(*s, S + "Foot", leg, {0, -420, 0});
    }
    // Seven joints get a proxy: hips, spine, head, both arms and both upper legs. Lower legs, feet
    // and the head's end get none.
    for (int b : bodies) {
        Proxy p;
        p.jointIndex = b;
        p.size = 80;
        s->proxies.push_back(p);
    }
    s->finalize();
    return s;
}

void BM_BlendVsOpenCV(benchmark::State& state) {
    auto skeleton = person();
    SkeletonState st(skeleton);
    st.update(std::vector<float>(size_t(skeleton->getNumDofs()), 0.0f));
    Camera a("a"), b("b");
    // The last argument, 0.5625, is 1080 / 1920, the shape of the pictures.
    a.lookAt(CamVec3{-3500, 1600, 3500}, CamVec3{0, 900, 0}, CamVec3{0, 1, 0}, 1.0f, 0.6f, 0.5625f);
    b.lookAt(CamVec3{3000, 1400, 4000}, CamVec3{0, 900, 0}, CamVec3{0, 1, 0}, 1.0f, 0.6f, 0.5625f);
    auto A = picture(1), B = picture(2);
    // Converted before timing starts, so the peer does not pay for it.
    const cv::Mat ma = A->convertToOpenCV(), mb = B->convertToOpenCV();
    // The peer's homographies: a mild perspective each way.
    const cv::Point2f src[4] = {{100, 100}, {800, 90}, {120, 500}, {820, 520}};
    // The points lie in the half-size 960 x 540 picture and move by 5 or 10 pixels per axis.
    const cv::Point2f dst[4] = {{110, 95}, {790, 100}, {115, 505}, {830, 510}};
    const cv::Mat HA = cv::getPerspectiveTransform(src, dst), HB = cv::getPerspectiveTransform(dst, src);
    // Kept across repetitions, so OpenCV reuses their memory after the first pair.
    cv::Mat ra, rb, wa, wb, out;
    benchpairs::PairStats s;
    for (auto _ : state)
        s = benchpairs::timePairs(
            REPETITIONS,
            [&] { return benchpairs::seconds([&] { benchmark::DoNotOptimize(ofImageBlending(A, B, 0.5f, st, a, b).result); }); },
            [&] {
                return benchpairs::seconds([&] {
                    // At exactly half size, INTER_AREA averages each 2 x 2 block of source pixels
                    // into one.
                    cv::resize(ma, ra, cv::Size(IMAGE_W / 2, IMAGE_H / 2), 0, 0, cv::INTER_AREA);
                    cv::resize(mb, rb, cv::Size(IMAGE_W / 2, IMAGE_H / 2), 0, 0, cv::INTER_AREA);
                    cv::warpPerspective(ra, wa, HA, ra.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
                    cv::warpPerspective(rb, wb, HB, rb.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
                    // Equal weights match the 0.5f passed to ofImageBlending.
                    cv::addWeighted(wa, 0.5, wb, 0.5, 0.0, out, ra.depth());
                    benchmark::DoNotOptimize(out.data);
                });
            });
    benchpairs::report(state, s, "opencv");
    g_blendRatio = s.oursSeconds / s.peerSeconds;
}

} // namespace

// One iteration is enough, as it already runs 40 pairs; the reported time covers that whole set,
// not one paint.
BENCHMARK(BM_UnderlayVsTexSubImage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BlendVsOpenCV)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // The variables are set before the QApplication exists, so that settings and data go to a
    // temporary folder instead of the user's own. Declared first, the folder is also removed last.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QApplication app(argc, argv);
    initOrvantiResources();
    registerDefaultSettings();
    NamedFlags::instance().declareStandardNames(false);
    // QApplication has already taken its own options out of argv, which leaves the rest for the
    // benchmark library.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_underlayRatio > 0)
        std::printf("underlay per paint / bare glTexSubImage2D: %.2f (goal <= 1.3)\n", g_underlayRatio);
    if (g_blendRatio > 0)
        std::printf("ofImageBlending / bare resize, warps and addWeighted: %.2f (goal <= 1.3)\n", g_blendRatio);
    // Drops the active shot while the QApplication still exists.
    Shot::makeActive(nullptr);
    return 0;
}
