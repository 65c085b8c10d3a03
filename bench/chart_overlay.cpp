// The 2-D chart of the "chart" panel over a viewport: six curves of 10,000
// frames in full mode painted by the panel's overlay, beside the same six
// polylines drawn as bare QPainter paths into the same image with the same
// pens. The panel adds the window and page logic, the value series with its
// frame window, NaN gaps, the frame, grids and labels; goal: at most twice the
// bare paths.
#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

#include "BenchPairs.h"
#include "BenchScratch.h"
#include "OrvantiResources.h"
#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimMutex.h"

namespace {

constexpr int FRAMES = 10000, CURVES = 6, REPETITIONS = 15, W = 1280, H = 720;
double g_ratio = 0;

// Members are destroyed in reverse order of declaration: the interface goes before the window
// whose widgets it was given, and the data folder goes last. Keep that in mind when moving or
// adding members.
struct Scene {
    QTemporaryDir data;
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginCurves> panel;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    CentralWindow* viewport = nullptr;
    Chart* chart = nullptr;

    Scene() {
        // Set before the interface and the panel are built, so that they start with the temporary
        // data folder.
        setSettingText("dataDirectory", data.path().toStdString());
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        auto* area = new QWidget(splitter);
        // The layout attaches itself to its parent widget, which owns it from then on.
        new QGridLayout(area);
        auto* dataArea = new QWidget(splitter);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, dataArea, &window);
        panel = std::make_shared<CWPluginCurves>(cw.get());
        cw->addPlugin(panel);
        viewport = cw->getViewports()[0];
        cw->focusedViewport = viewport;
        {
            // The panel's lock is held just for the two calls that choose the viewport's chart.
            // The inner block releases it before the chart is filled.
            VellimMutexLocker locker(panel->panelMutex);
            panel->selectViewportChart(viewport);
            panel->followFocusedViewport(viewport);
        }
        // A plain pointer into the panel's chart table; the panel remains the owner.
        chart = panel->viewportCharts[0].get();
        shot->framerate = Rational{100, 1};
        chart->shot = shot.get();
        chart->timestamps.resize(FRAMES);
        chart->type = ChartFull;
        chart->curves.clear();
        ChartParams& cp = chart->cp;
        cp.timeRange = 0;
        cp.timeStretch = true;
        // A fixed scale makes the chart comparable with the bare paths, which use the same 0.004
        // and 0.5. Values of -100 to 100 then span 0.4 of the height on either side of the middle.
        cp.valueScaleAuto = false;
        cp.valueScale = 0.004f;
        cp.valueOffset = 0.5f;
        cp.showGridX = cp.showGridY = cp.showFrame = cp.showLegend = true;
        for (int c = 0; c < CURVES; ++c) {
            auto curve = std::make_shared<Curve>(CurveDistanceAbsolute, c, 0, chartPaletteColor(c), "curve");
            curve->frameRate = 100;
            curve->values.resize(FRAMES);
            // One wave is 2 * pi / 0.01, about 628 frames, so each curve shows about 16 waves.
            // Adding c shifts the curves against each other.
            for (int i = 0; i < FRAMES; ++i) curve->values[size_t(i)] = float(100 * std::sin(0.01 * i + c));
            chart->curves.push_back(curve);
        }
        // Puts the current frame in the middle, at 5000.
        NamedFlags::instance().setInt("playbackShot/currentFrame", FRAMES / 2);
    }
    // The shot member is destroyed before the panel, which owns the chart. Clearing the pointer
    // keeps the chart from holding the address of a deleted shot.
    ~Scene() { chart->shot = nullptr; }
};

// The image is cleared before the clock starts. The painter lives inside the timed part, so its
// construction and its end, where pending drawing is finished, are both counted.
double panelOnce(Scene& s, QImage& image) {
    image.fill(Qt::black);
    return benchpairs::seconds([&] {
        QPainter painter(&image);
        s.panel->paintOverlay(s.viewport, &painter);
    });
}

double barePathsOnce(Scene& s, QImage& image) {
    image.fill(Qt::black);
    return benchpairs::seconds([&] {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        for (const Curve_p& c : s.chart->curves) {
            QPainterPath path;
            for (int i = 0; i < FRAMES; ++i) {
                // The x values run from 0 at frame 0 to 1280 at frame 9999. Whole pixels mean that
                // about 8 neighbouring frames share one x.
                const int x = int(int64_t(W) * i / (FRAMES - 1));
                // A value of 100 gives (0.5 - 0.4) * 720 = 72, near the top, and -100 gives 648.
                // The minus sign is there because y grows downwards in the image.
                const int y = int((0.5 - c->values[size_t(i)] * 0.004) * H);
                if (i == 0) path.moveTo(x, y);
                else path.lineTo(x, y);
            }
            // Colour and thickness come from the chart itself, so a change to its defaults reaches
            // both sides.
            painter.setPen(QPen(QBrush(QColor(c->color.r, c->color.g, c->color.b)), s.chart->cp.curveThickness,
                                Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(path);
        }
    });
}

void BM_ChartOverlayVsBarePaths(benchmark::State& state) {
    Scene s;
    // Each side has its own image of equal size and format, so neither paints over the other's
    // pixels.
    QImage a(W, H, QImage::Format_ARGB32_Premultiplied), b(W, H, QImage::Format_ARGB32_Premultiplied);
    benchpairs::PairStats stats;
    for (auto _ : state)
        stats = benchpairs::timePairs(REPETITIONS, [&] { return panelOnce(s, a); }, [&] { return barePathsOnce(s, b); });
    benchpairs::report(state, stats, "barepaths");
    // The speed is bare time over panel time, so its inverse is the cost: a speed of 0.5 gives
    // 2.0. A speed of 0 leaves the ratio at 0, and main then prints nothing.
    g_ratio = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0;
}

} // namespace

BENCHMARK(BM_ChartOverlayVsBarePaths)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // The settings store is a static that writes its file into this home when
    // it is destroyed, after main: the folder goes at exit, after the store.
    QTemporaryDir home;
    home.setAutoRemove(false);
    benchscratch::removeAtExit(home.path().toStdString());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    // The offscreen platform is a default; a value from the environment wins. It has to be set
    // before the application is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initOrvantiResources();
    registerDefaultSettings();
    // Runs before the benchmarks because Scene sets one of the named values, the current frame.
    NamedFlags::instance().declareStandardNames(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ratio > 0) std::printf("chart overlay / bare QPainter paths: %.2f (goal <= 2)\n", g_ratio);
    return 0;
}
