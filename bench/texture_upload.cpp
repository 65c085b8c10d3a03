// How a camera image reaches the screen in the live view, beside bare peers in
// the same process run, as interleaved pairs:
// - the upload of a 1920 x 1080 camera image through uploadTexture (a new image
//   each time, as in playback) against a bare glTexSubImage2D of the same RGB
//   bytes into an existing RGB8 rectangle texture of that size, and against a
//   memcpy of the same bytes; beside them, for reference, what the driver takes
//   without converting (RGBA bytes into an RGBA8 texture, which it copies),
//   what widening the image to RGBA costs on the CPU, and the RGB bytes through
//   a pixel-buffer object;
// - a repaint of the live view at 1920 x 1061 (the tiled eight-camera view and
//   the single view) whose images are all uploaded already, and one whose
//   images all change (a new playback frame), against a bare GL loop that
//   draws the same textured quads into framebuffers of the viewports' sizes
//   with the viewports' multisampling, resolves them and composes them into
//   one framebuffer of the window's size (the structure the widgets impose;
//   the peer leaves out the swap to the window system), and against the
//   minimum: the quads straight into one single-sampled framebuffer of the
//   window's size; and, as the floor the window sets, the same viewports
//   repainted with the live view off. The bare loop's new images are uploaded
//   in the form the driver copies (RGBA bytes widened beforehand, not timed).
// The GL sides wait for the GL to finish. The printed ratios are ours over
// the peer's time (medians of interleaved pairs), beside the machine's load.
// Needs a display with GL:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_texture_upload
#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLTexture>
#include <QSplitter>
#include <QStatusBar>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchLoad.h"
#include "BenchPairs.h"
#include "OrvantiResources.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "io/video/VideoLoader.h"
#include "liveview/CWPluginLiveView.h"
#include "BenchImages.h"
#include "BenchLiveViewWindow.h"

#ifndef GL_TEXTURE_RECTANGLE
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif

namespace {

constexpr int IMAGE_W = 1920, IMAGE_H = 1080, AREA_W = 1920, AREA_H = 1061, CAMERAS = 8, REPETITIONS = 30,
              PAINT_REPETITIONS = 16;

cv::Mat texture(int seed) {
    cv::Mat m(IMAGE_H, IMAGE_W, CV_8UC3);
    cv::theRNG().state = uint64(seed + 1);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(m, m, cv::Size(9, 9), 3);
    return m;
}

std::shared_ptr<ImageBuffer> picture(const cv::Mat& m, int camera, int frame) {
    return benchimages::cachedImage(m, camera, frame);
}


struct Window : benchwindow::LiveViewWindow {
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    std::vector<cv::Mat> pixels{texture(0), texture(1)};
    std::vector<std::shared_ptr<ImageBuffer>> even, odd;
    bool ok = false;
    Window() {
        grid->setContentsMargins(0, 0, 0, 0);
        data->setMinimumHeight(0);
        for (int c = 0; c < CAMERAS; ++c) {
            even.push_back(picture(pixels[size_t(c % 2)], c, 0));
            odd.push_back(picture(pixels[size_t(1 - c % 2)], c, 1));
            auto* cam = shot->adoptCamera(std::make_unique<benchimages::CachedCamera>(std::vector<std::shared_ptr<ImageBuffer>>{even.back(), odd.back()}));
            cam->setCalibration(benchwindow::cameraLookingAtTheOrigin("bench" + std::to_string(c), float(c) * 300 - 1200),
                                false, true);
        }
        Shot::makeActive(shot);
        cw->notifyShotChanged();
        window.resize(AREA_W, AREA_H + status->sizeHint().height());
        splitter->setSizes({AREA_H, 0});
        window.show();
        ok = QTest::qWaitForWindowExposed(&window);
        NamedFlags::instance().setInt("playbackShot/currentFrame", 0);
    }
    // The viewports that show a camera, once the layout gave each a context.
    std::vector<CentralWindow*> cameraViews() {
        std::vector<CentralWindow*> out;
        for (CentralWindow* v : cw->getViewports())
            if (!v->isPreview && v->paintingEnabled && v->isVisible() && v->cameraIndex >= 0) out.push_back(v);
        return out;
    }
    bool layout(int mode, size_t views) {
        cw->setWindowMode(mode);
        if (mode == WINDOW_MODE_SINGLE) {
            CentralWindow* v = cw->focusedViewport ? cw->focusedViewport : cw->getViewports().front();
            std::shared_ptr<const Camera> rec = shot->cameras[0]->getCamera(-1);
            if (rec) v->switchCamera(*rec, 0, true);
        }
        const bool laid = QTest::qWaitFor(
            [&] {
                const auto shown = cameraViews();
                if (shown.size() != views) return false;
                // Laid out: the viewports cover the area (the tiled grid leaves a cell free).
                double covered = 0;
                for (CentralWindow* v : shown) {
                    if (!v->context() || !v->context()->isValid()) return false;
                    covered += double(v->width()) * v->height();
                }
                return covered >= 0.85 * area->width() * area->height();
            },
            20000);
        for (CentralWindow* v : cameraViews()) v->setFlyingCameraEnabled(false);
        return laid;
    }
};

Window& window() {
    static Window* w = new Window;
    return *w;
}

void finish(CentralWindow* v) {
    v->makeCurrent();
    v->context()->functions()->glFinish();
}

// ---- the upload

struct UploadFigures {
    double ours = 0, bareRgb = 0, copy = 0, bareRgba = 0, convert = 0, pbo = 0;
    double vsBare = 0, vsCopy = 0, bareVsRgba = 0, convertVsBare = 0, pboVsBare = 0;
} g_upload;

GLuint newTexture(QOpenGLFunctions* gl, GLint internalFormat, GLenum format) {
    GLuint t = 0;
    gl->glGenTextures(1, &t);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, t);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, internalFormat, IMAGE_W, IMAGE_H, 0, format, GL_UNSIGNED_BYTE, nullptr);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return t;
}

void BM_Upload(benchmark::State& state) {
    Window& w = window();
    if (!w.ok || !w.layout(WINDOW_MODE_SINGLE, 1)) {
        state.SkipWithError("no GL context");
        return;
    }
    CentralWindow* v = w.cameraViews().front();
    v->makeCurrent();
    QOpenGLFunctions* gl = v->context()->functions();
    const GLuint rgb = newTexture(gl, GL_RGB8, GL_RGB), rgba = newTexture(gl, GL_RGBA8, GL_RGBA);
    const size_t bytes = size_t(IMAGE_W) * IMAGE_H * 3;
    std::vector<uint8_t> target(bytes);
    cv::Mat quad[2], converted;
    for (int k = 0; k < 2; ++k) cv::cvtColor(w.pixels[size_t(k)], quad[k], cv::COLOR_RGB2RGBA);
    std::shared_ptr<QOpenGLTexture> ours;
    int turn = 0;
    auto uploadOurs = [&] {
        ++turn;
        std::shared_ptr<ImageBuffer> image = turn % 2 ? w.odd[0] : w.even[0];
        return benchpairs::seconds([&] {
            uploadTexture(v, ours, image);
            finish(v);
        });
    };
    auto bare = [&](GLuint texture, GLenum format, GLenum type, const cv::Mat* sources) {
        ++turn;
        v->makeCurrent();
        const uint8_t* p = sources[turn % 2].data;
        return benchpairs::seconds([&] {
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            gl->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, IMAGE_W, IMAGE_H, format, type, p);
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            gl->glFinish();
        });
    };
    auto copy = [&] {
        ++turn;
        const uint8_t* p = w.pixels[size_t(turn % 2)].data;
        return benchpairs::seconds([&] {
            std::memcpy(target.data(), p, bytes);
            benchmark::DoNotOptimize(target.data());
        });
    };
    // The same RGB bytes through a pixel-buffer object: written into freshly
    // orphaned storage, then taken by the texture from there.
    QOpenGLBuffer unpack(QOpenGLBuffer::PixelUnpackBuffer);
    unpack.setUsagePattern(QOpenGLBuffer::StreamDraw);
    unpack.create();
    auto throughBuffer = [&] {
        ++turn;
        v->makeCurrent();
        const uint8_t* p = w.pixels[size_t(turn % 2)].data;
        return benchpairs::seconds([&] {
            unpack.bind();
            unpack.allocate(int(bytes));
            void* dst = unpack.mapRange(0, int(bytes), QOpenGLBuffer::RangeWrite | QOpenGLBuffer::RangeInvalidateBuffer);
            if (dst) std::memcpy(dst, p, bytes);
            unpack.unmap();
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, rgb);
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            gl->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, IMAGE_W, IMAGE_H, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            unpack.release();
            gl->glFinish();
        });
    };
    uploadOurs(); // makes the texture
    uploadOurs();
    benchpairs::PairStats vsBare, vsCopy, bareVsRgba, convertVsBare, pboVsBare;
    for (auto _ : state) {
        vsBare = benchpairs::timePairs(REPETITIONS, uploadOurs, [&] { return bare(rgb, GL_RGB, GL_UNSIGNED_BYTE, w.pixels.data()); });
        vsCopy = benchpairs::timePairs(REPETITIONS, uploadOurs, copy);
        bareVsRgba = benchpairs::timePairs(
            REPETITIONS, [&] { return bare(rgb, GL_RGB, GL_UNSIGNED_BYTE, w.pixels.data()); },
            [&] { return bare(rgba, GL_RGBA, GL_UNSIGNED_BYTE, quad); });
        convertVsBare = benchpairs::timePairs(
            REPETITIONS,
            [&] {
                ++turn;
                return benchpairs::seconds([&] { cv::cvtColor(w.pixels[size_t(turn % 2)], converted, cv::COLOR_RGB2RGBA); });
            },
            [&] { return bare(rgba, GL_RGBA, GL_UNSIGNED_BYTE, quad); });
        pboVsBare = benchpairs::timePairs(REPETITIONS, throughBuffer,
                                          [&] { return bare(rgb, GL_RGB, GL_UNSIGNED_BYTE, w.pixels.data()); });
    }
    v->makeCurrent();
    unpack.destroy();
    ours.reset();
    gl->glDeleteTextures(1, &rgb);
    gl->glDeleteTextures(1, &rgba);
    benchpairs::report(state, vsBare, "texsubimage_rgb");
    g_upload = {vsBare.oursSeconds, vsBare.peerSeconds, vsCopy.peerSeconds, bareVsRgba.peerSeconds,
                convertVsBare.oursSeconds, pboVsBare.oursSeconds, vsBare.oursSeconds / vsBare.peerSeconds,
                vsCopy.oursSeconds / vsCopy.peerSeconds, bareVsRgba.oursSeconds / bareVsRgba.peerSeconds,
                convertVsBare.oursSeconds / convertVsBare.peerSeconds, pboVsBare.oursSeconds / pboVsBare.peerSeconds};
}

// ---- the repaint

// The bare loop: per viewport a multisampled framebuffer of its size (the
// samples the viewports got), the camera's texture drawn as one quad, resolved
// into a texture, and all of them composed into one framebuffer of the area's
// size; or, as the minimum, the quads straight into that framebuffer.
struct BarePaint {
    std::vector<std::unique_ptr<QOpenGLFramebufferObject>> drawn, resolved;
    std::vector<QRect> cells;
    std::vector<GLuint> textures;
    std::unique_ptr<QOpenGLFramebufferObject> screen;
    GLint samples = 0;

    BarePaint(CentralWindow* context, const std::vector<CentralWindow*>& views, const cv::Mat* sources) {
        // The samples of the viewport's own framebuffer, bound by makeCurrent.
        context->makeCurrent();
        glGetIntegerv(GL_SAMPLES, &samples);
        QOpenGLFramebufferObjectFormat ms;
        ms.setSamples(samples);
        ms.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        QOpenGLFramebufferObjectFormat plain;
        plain.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        for (size_t i = 0; i < views.size(); ++i) {
            const QSize s = views[i]->size() * views[i]->devicePixelRatioF();
            cells.push_back(QRect(views[i]->mapTo(views[i]->window(), QPoint(0, 0)), s));
            drawn.push_back(std::make_unique<QOpenGLFramebufferObject>(s, ms));
            resolved.push_back(std::make_unique<QOpenGLFramebufferObject>(s));
            GLuint t = 0;
            glGenTextures(1, &t);
            glBindTexture(GL_TEXTURE_RECTANGLE, t);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, IMAGE_W, IMAGE_H, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         sources[i % 2].data);
            glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            textures.push_back(t);
        }
        screen = std::make_unique<QOpenGLFramebufferObject>(QSize(AREA_W, AREA_H), plain);
    }
    ~BarePaint() { glDeleteTextures(GLsizei(textures.size()), textures.data()); }

    // The camera's texture as the viewport draws it: the image's aspect kept,
    // fitted to the width.
    static void quad(GLuint texture, int w, int h, int x0, int y0, int cw, int ch) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, h, 0, 1, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glDepthMask(GL_FALSE);
        glEnable(GL_TEXTURE_RECTANGLE);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glColor4f(1, 1, 1, 1);
        const float ih = float(cw) * IMAGE_H / IMAGE_W, top = float(y0) + (float(ch) - ih) / 2;
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(float(x0), top);
        glTexCoord2f(0, IMAGE_H);
        glVertex2f(float(x0), top + ih);
        glTexCoord2f(IMAGE_W, IMAGE_H);
        glVertex2f(float(x0 + cw), top + ih);
        glTexCoord2f(IMAGE_W, 0);
        glVertex2f(float(x0 + cw), top);
        glEnd();
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        glDisable(GL_TEXTURE_RECTANGLE);
        glDepthMask(GL_TRUE);
    }

    // New images in the form the driver copies without converting (RGBA,
    // widened beforehand): the least an upload can cost.
    void upload(const cv::Mat* sources, int turn) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        for (size_t i = 0; i < textures.size(); ++i) {
            glBindTexture(GL_TEXTURE_RECTANGLE, textures[i]);
            glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, IMAGE_W, IMAGE_H, GL_RGBA, GL_UNSIGNED_BYTE,
                            sources[(i + size_t(turn)) % 2].data);
        }
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }

    void composed() {
        for (size_t i = 0; i < textures.size(); ++i) {
            const int w = drawn[i]->width(), h = drawn[i]->height();
            drawn[i]->bind();
            glViewport(0, 0, w, h);
            glClearColor(30 / 255.f, 30 / 255.f, 30 / 255.f, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            quad(textures[i], w, h, 0, 0, w, h);
            QOpenGLFramebufferObject::blitFramebuffer(resolved[i].get(), drawn[i].get());
        }
        screen->bind();
        glViewport(0, 0, AREA_W, AREA_H);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, AREA_W, AREA_H, 0, 1, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_TEXTURE_2D);
        for (size_t i = 0; i < textures.size(); ++i) {
            glBindTexture(GL_TEXTURE_2D, resolved[i]->texture());
            const QRect& r = cells[i];
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1);
            glVertex2f(float(r.left()), float(r.top()));
            glTexCoord2f(0, 0);
            glVertex2f(float(r.left()), float(r.top() + r.height()));
            glTexCoord2f(1, 0);
            glVertex2f(float(r.left() + r.width()), float(r.top() + r.height()));
            glTexCoord2f(1, 1);
            glVertex2f(float(r.left() + r.width()), float(r.top()));
            glEnd();
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        screen->release();
        glFinish();
    }

    void minimum() {
        screen->bind();
        glViewport(0, 0, AREA_W, AREA_H);
        glClearColor(30 / 255.f, 30 / 255.f, 30 / 255.f, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (size_t i = 0; i < textures.size(); ++i) {
            const QRect& r = cells[i];
            glViewport(r.left(), AREA_H - r.top() - r.height(), r.width(), r.height());
            quad(textures[i], r.width(), r.height(), 0, 0, r.width(), r.height());
        }
        screen->release();
        glFinish();
    }
};

struct PaintFigures {
    std::string view;
    int views = 0, samples = 0, cellW = 0, cellH = 0;
    double still = 0, stillComposed = 0, stillMinimum = 0, change = 0, changeComposed = 0, empty = 0;
    double stillVsComposed = 0, stillVsMinimum = 0, changeVsComposed = 0, stillVsEmpty = 0;
};
std::vector<PaintFigures> g_paint;

void BM_Repaint(benchmark::State& state, bool tiled) {
    Window& w = window();
    const size_t views = tiled ? size_t(CAMERAS) : 1;
    if (!w.ok || !w.layout(tiled ? WINDOW_MODE_TILED : WINDOW_MODE_SINGLE, views)) {
        state.SkipWithError("no GL context or no such layout");
        return;
    }
    const std::vector<CentralWindow*> shown = w.cameraViews();
    CentralWindow* first = shown.front();
    int frame = 0;
    // A repaint as the program makes it: every viewport asks for one, and the
    // window's update request paints them all, composes them and swaps.
    auto repaint = [&](bool change) {
        if (change) ++frame;
        NamedFlags::instance().setInt("playbackShot/currentFrame", frame);
        return benchpairs::seconds([&] {
            for (CentralWindow* v : shown) v->update();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            finish(first);
        });
    };
    repaint(false);
    repaint(true);
    repaint(false);
    bool painted = true;
    for (CentralWindow* v : shown) {
        const unsigned long long before = v->paintedFrames;
        repaint(false);
        painted = painted && v->paintedFrames > before;
    }
    if (!painted) {
        state.SkipWithError("the area's repaint does not paint every viewport");
        return;
    }
    cv::Mat rgba[2];
    for (int k = 0; k < 2; ++k) cv::cvtColor(w.pixels[size_t(k)], rgba[k], cv::COLOR_RGB2RGBA);
    first->makeCurrent();
    BarePaint bare(first, shown, rgba);
    int turn = 0;
    auto composed = [&](bool change) {
        first->makeCurrent();
        if (change) ++turn;
        return benchpairs::seconds([&] {
            if (change) bare.upload(rgba, turn);
            bare.composed();
        });
    };
    auto minimum = [&] {
        first->makeCurrent();
        return benchpairs::seconds([&] { bare.minimum(); });
    };
    // The same viewports with the live view off: their clear, the window's
    // composition and swap, what a repaint costs before any camera image.
    auto empty = [&] {
        w.panel->setActive(false);
        const double t = repaint(false);
        w.panel->setActive(true);
        return t;
    };
    benchpairs::PairStats still, stillMin, change, stillEmpty;
    for (auto _ : state) {
        stillEmpty = benchpairs::timePairs(PAINT_REPETITIONS, [&] { return repaint(false); }, empty);
        still = benchpairs::timePairs(PAINT_REPETITIONS, [&] { return repaint(false); }, [&] { return composed(false); });
        stillMin = benchpairs::timePairs(PAINT_REPETITIONS, [&] { return repaint(false); }, minimum);
        change = benchpairs::timePairs(PAINT_REPETITIONS, [&] { return repaint(true); }, [&] { return composed(true); });
    }
    benchpairs::report(state, still, "bare");
    PaintFigures f;
    f.view = tiled ? "tiled" : "single";
    f.views = int(shown.size());
    f.samples = bare.samples;
    f.cellW = bare.cells.front().width();
    f.cellH = bare.cells.front().height();
    f.still = still.oursSeconds;
    f.stillComposed = still.peerSeconds;
    f.stillMinimum = stillMin.peerSeconds;
    f.change = change.oursSeconds;
    f.changeComposed = change.peerSeconds;
    f.stillVsComposed = still.oursSeconds / still.peerSeconds;
    f.stillVsMinimum = stillMin.oursSeconds / stillMin.peerSeconds;
    f.changeVsComposed = change.oursSeconds / change.peerSeconds;
    f.empty = stillEmpty.peerSeconds;
    f.stillVsEmpty = stillEmpty.oursSeconds / stillEmpty.peerSeconds;
    g_paint.push_back(f);
}

void BM_RepaintTiled(benchmark::State& state) { BM_Repaint(state, true); }
void BM_RepaintSingle(benchmark::State& state) { BM_Repaint(state, false); }

} // namespace

BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RepaintTiled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RepaintSingle)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    // The program's own surface format: its viewports are multisampled.
    QSurfaceFormat format;
    format.setSamples(10);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    initOrvantiResources();
    registerDefaultSettings();
    NamedFlags::instance().declareStandardNames(false);
    const std::string loadBefore = benchload::loadAverage();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load average: %s (start) / %s (end)\n", loadBefore.c_str(), benchload::loadAverage().c_str());
    const UploadFigures& u = g_upload;
    if (u.ours > 0) {
        std::printf("upload of a %d x %d camera image (medians, ms): uploadTexture %.2f, bare glTexSubImage2D RGB %.2f, "
                    "memcpy %.2f, bare RGBA into RGBA8 %.2f, RGB to RGBA on the CPU %.2f, RGB through a pixel-buffer "
                    "object %.2f\n",
                    IMAGE_W, IMAGE_H, u.ours * 1e3, u.bareRgb * 1e3, u.copy * 1e3, u.bareRgba * 1e3, u.convert * 1e3,
                    u.pbo * 1e3);
        std::printf("  uploadTexture / bare glTexSubImage2D RGB: %.2f\n", u.vsBare);
        std::printf("  uploadTexture / memcpy: %.2f\n", u.vsCopy);
        std::printf("  bare RGB / bare RGBA (the driver's conversion): %.2f\n", u.bareVsRgba);
        std::printf("  RGB to RGBA on the CPU / bare RGBA upload: %.2f\n", u.convertVsBare);
        std::printf("  RGB through a pixel-buffer object / bare RGB: %.2f\n", u.pboVsBare);
    }
    for (const PaintFigures& f : g_paint) {
        std::printf("repaint, %s view at %d x %d (%d viewports of %d x %d, %d samples; medians, ms): images uploaded "
                    "already %.2f, bare composed %.2f, bare minimum %.2f; new images %.2f, bare with uploads %.2f\n",
                    f.view.c_str(), AREA_W, AREA_H, f.views, f.cellW, f.cellH, f.samples, f.still * 1e3,
                    f.stillComposed * 1e3, f.stillMinimum * 1e3, f.change * 1e3, f.changeComposed * 1e3);
        std::printf("  %s, uploaded already / bare composed: %.2f, / bare minimum: %.2f; new images / bare with "
                    "uploads: %.2f\n",
                    f.view.c_str(), f.stillVsComposed, f.stillVsMinimum, f.changeVsComposed);
        std::printf("  %s, uploaded already / the viewports with the live view off (%.2f ms): %.2f\n", f.view.c_str(),
                    f.empty * 1e3, f.stillVsEmpty);
    }
    Shot::makeActive(nullptr);
    return 0;
}
