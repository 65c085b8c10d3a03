// Rendered video export of 100 frames at 1280 x 720 into an AVI through the
// export task, against a bare loop in the same window and run that renders the
// same viewport offscreen and hands each frame to the AVI writer. The printed
// ratio is export time over bare time (goal <= 1.25). Needs a display with GL:
// xvfb-run -a -s "-screen 0 1600x1000x24" bench_video_export
#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QMainWindow>
#include <QOpenGLContext>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchPairs.h"
#include "BenchScratch.h"
#include "OrvantiResources.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoWriter.h"
#include "liveview/CWPluginLiveView.h"
#include "videoexport/ExportVideoDialog.h"
#include "videoexport/ExportVideoTask.h"
#include "BenchImages.h"
#include "BenchLiveViewWindow.h"

namespace {

constexpr int W = 1280, H = 720, FRAMES = 100, REPETITIONS = 5;

std::shared_ptr<ImageBuffer> picture() {
    cv::Mat m(H, W, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(m, m, cv::Size(9, 9), 3);
    return benchimages::cachedImage(m, 0, 0);
}


struct Window : benchwindow::LiveViewWindow {
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    CentralWindow* v = nullptr;
    QTemporaryDir dir;
    bool ok = false;
    Window() {
        // The window lives to the end of the process and its folder with it.
        dir.setAutoRemove(false);
        benchscratch::removeAtExit(dir.path().toStdString());
        window.resize(960, 580);
        shot->shotId = 0xbe0c0000;
        shot->framerate = Rational{25, 1};
        ShotMetaDataRegistry::instance().setValue(shot->shotId, "DurationInFrames", std::to_string(FRAMES));
        auto* cam = shot->adoptCamera(std::make_unique<benchimages::CachedCamera>(std::vector<std::shared_ptr<ImageBuffer>>{picture()}));
        cam->setCalibration(benchwindow::cameraLookingAtTheOrigin("bench"), false, true);
        Shot::makeActive(shot);
        cw->notifyShotChanged();
        window.show();
        ok = QTest::qWaitForWindowExposed(&window);
        v = cw->mainViewport();
        ok = ok && v && QTest::qWaitFor([this] { return v->context() && v->context()->isValid(); }, 10000);
        if (ok) v->switchCamera(*cam->getCamera(-1), 0, true);
    }
};

Window& window() {
    static Window* w = new Window;
    return *w;
}

void showFrame(int frame) { NamedFlags::instance().setInt("playbackShot/currentFrame", frame); }

double exportOnce(Window& w) {
    const std::string path = w.dir.filePath("export_%d.avi").toStdString();
    ExportVideoTask task(convertExportPattern(path, 1), W, H, w.shot.get(), w.cw.get(), false, {1}, false, false,
                         false, false, 1.0f);
    QObject::connect(&task, &ExportVideoTask::playbackPositionChanged, &task, &showFrame);
    return benchpairs::seconds([&] { task.process(); });
}

double bareOnce(Window& w) {
    return benchpairs::seconds([&] {
        VideoWriterMJPEG writer(w.dir.filePath("bare.avi").toStdString(), Rational{25, 1});
        for (int f = 0; f < FRAMES; ++f) {
            showFrame(f);
            const QImage rgb = w.v->renderToFramebuffer(W, H).convertToFormat(QImage::Format_RGB888);
            std::vector<uint8_t> packed(size_t(W) * H * 3);
            for (int y = 0; y < H; ++y) std::memcpy(&packed[size_t(y) * W * 3], rgb.constScanLine(y), size_t(W) * 3);
            writer.writeImage(ImageBuffer::createFromImageData(W, H, packed.data(), true, 0, videoframe_t(), 0, false));
            QCoreApplication::processEvents();
        }
        writer.close(-1);
    });
}

double g_ratio = 0;

void BM_ExportVsBareRenderAndWrite(benchmark::State& state) {
    Window& w = window();
    if (!w.ok) {
        state.SkipWithError("no GL viewport");
        return;
    }
    benchpairs::PairStats s;
    for (auto _ : state)
        s = benchpairs::timePairs(REPETITIONS, [&] { return exportOnce(w); }, [&] { return bareOnce(w); });
    benchpairs::report(state, s, "bare");
    g_ratio = s.speedMedian > 0 ? 1.0 / s.speedMedian : 0;
}

BENCHMARK(BM_ExportVsBareRenderAndWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // The settings store is a static that writes its file into this home when
    // it is destroyed, after main: the folder goes at exit, after the store.
    QTemporaryDir home;
    home.setAutoRemove(false);
    benchscratch::removeAtExit(home.path().toStdString());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QApplication app(argc, argv);
    initOrvantiResources();
    registerDefaultSettings();
    NamedFlags::instance().declareStandardNames(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ratio > 0) std::printf("video export / bare render and write: %.2f (goal <= 1.25)\n", g_ratio);
    Shot::makeActive(nullptr);
    return 0;
}
