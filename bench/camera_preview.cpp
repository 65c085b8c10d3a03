// One refresh of the device preview over six recorded 1920 x 1080 cameras
// (two ticks: three cameras each) beside its bare work: six level-3 image
// requests of the same cameras, each wrapped and scaled to the picture size as
// a QImage. speed_vs_bare near 1 means the refresh adds little around that.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QScrollArea>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "BenchPairs.h"
#include "camerapreview/CWPluginCameraPreview.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "io/video/VideoLoader.h"

namespace {

// A recorded camera that answers every request with the same image of the level.
class StillCamera : public VideoLoader {
public:
    // Camera number and frame 0 go into the id of each image. With the loader marked open and
    // calibrated here, no file is ever opened for it.
    explicit StillCamera(int number) : VideoLoader(number, 0) {
        width = 1920;
        height = 1080;
        setFramerate(Rational{50, 1});
        setOpen(true);
        setCalibration(Camera(), false, true);
        // Each level halves the one before: level 0 is 1920 x 1080 and level 3 is 1920 >> 3 = 240
        // by 1080 >> 3 = 135. Building all five here keeps image creation out of the timed loops.
        for (int level = 0; level < 5; ++level) {
            cv::Mat m(1080 >> level, 1920 >> level, CV_8UC3, cv::Scalar(90, 120, 150));
            images[level] = ImageBuffer::fromColorImage(m, false, 0, videoframe_t{number, 0}, level);
        }
    }
    bool open(const std::string&) override { return true; }
    void close() override {}
    const char* getLoaderName() override { return "Still"; }
    bool canDecodeConcurrently() override { return true; }
    std::vector<std::string> getFileExtensions() override { return {}; }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t&, int32_t) override { return nullptr; }
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t&, bool, int32_t level, bool) override {
        // A level outside 0 to 4 falls back to the full-size image, so the index stays inside the
        // array.
        return images[level < 0 || level > 4 ? 0 : level];
    }
    std::shared_ptr<ImageBuffer> images[5];
};

QApplication& application() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static
    // like the application itself.
    static int argc = 1;
    static char name[] = "bench_camera_preview";
    static char* argv[] = {name, nullptr};
    // Qt reads the platform when the application is constructed, so this must come first. It
    // replaces a value set by the user.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    static bool once = [] {
        registerDefaultSettings(UiSettings::instance());
        NamedFlags::instance().declareStandardNames(false);
        return true;
    }();
    (void)once;
    return app;
}

void BM_CameraPreviewTick(benchmark::State& state) {
    application();
    auto shot = std::make_shared<Shot>();
    std::vector<StillCamera*> cameras;
    for (int i = 0; i < 6; ++i) cameras.push_back(shot->adoptCamera(std::make_unique<StillCamera>(i)));
    Shot::makeActive(shot);
    // Declared outside the block because the panel's clock lambda holds a reference to it; it has
    // to outlive the panel.
    double clock = 100;
    {
        CWPluginCameraPreview panel(nullptr);
        panel.clock = [&] { return clock; };
        panel.scrollPanel->resize(300, 4000);
        panel.scrollPanel->show();
        // Building the device list and a first update happen before timing, so the pairs measure
        // refreshes of an existing panel.
        panel.rebuildDevices();
        panel.update();
        for (auto _ : state) {
            const auto stats = benchpairs::timePairs(
                15,
                [&] {
                    return benchpairs::seconds([&] {
                        // Time moves by hand, a quarter second before each update, and keeps
                        // rising from pair to pair: 100.25, 100.5, 100.75 and so on.
                        clock += 0.25;
                        panel.update();
                        clock += 0.25;
                        panel.update();
                    });
                },
                [&] {
                    return benchpairs::seconds([&] {
                        for (StillCamera* c : cameras) {
                            std::shared_ptr<ImageBuffer> image = c->getImage(videoframe_t{0, 0}, false, 3, true);
                            // This QImage constructor copies no pixels, so the shared pointer
                            // above must stay alive until the scaling is done. The row length is
                            // given as 240 * 3 = 720 bytes because QImage would otherwise assume
                            // rows aligned to 4 bytes.
                            QImage wrapped(image->getCpuData(), int(image->getWidth()), int(image->getHeight()),
                                           int(image->getWidth()) * 3, QImage::Format_RGB888);
                            QPixmap p = QPixmap::fromImage(
                                wrapped.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::FastTransformation));
                            benchmark::DoNotOptimize(p);
                        }
                    });
                });
            benchpairs::report(state, stats, "bare");
        }
    }
    Shot::makeActive(nullptr);
}
// One iteration is enough, since timePairs is asked for 15 pairs itself.
BENCHMARK(BM_CameraPreviewTick)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
