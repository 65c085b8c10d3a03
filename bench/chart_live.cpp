// Live data into the "chart" panel: 1000 EMG buffers of 20 samples delivered
// to three charts of two live EMG curves each (the panel's lock, the device
// history, the matching curves, the appends with their refiltering and the
// rescale), beside the bare work of the same deliveries: one mutex, the
// buffer kept and 20 floats appended to six vectors. Goal: at most 3 times
// the bare appends.
#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchPairs.h"
#include "BenchScratch.h"
#include "OrvantiResources.h"
#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/viewport/CentralWindow.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimMutex.h"

namespace {

constexpr int BUFFERS = 1000, SAMPLES = 20, CHARTS = 3, CURVES = 2, REPETITIONS = 15;
constexpr int64_t DEVICE = 0x2000000e1;
double g_ratio = 0;

struct Scene {
    QTemporaryDir data;
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginCurves> panel;
    std::vector<std::shared_ptr<AnalogBuffer>> buffers;

    Scene() {
        setSettingText("dataDirectory", data.path().toStdString());
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        auto* area = new QWidget(splitter);
        new QGridLayout(area);
        auto* dataArea = new QWidget(splitter);
        window.setCentralWidget(splitter);
        window.setStatusBar(new QStatusBar(&window));
        cw = std::make_unique<CWInterface>(area, window.statusBar(), splitter, dataArea, &window);
        cw->setWindowMode(WINDOW_MODE_QUAD);
        panel = std::make_shared<CWPluginCurves>(cw.get());
        cw->addPlugin(panel);
        {
            VellimMutexLocker locker(panel->panelMutex);
            for (CentralWindow* v : cw->getViewports()) panel->selectViewportChart(v);
        }
        while (panel->viewportCharts.size() > size_t(CHARTS)) panel->viewportCharts.erase(--panel->viewportCharts.end());
        for (int b = 0; b < BUFFERS; ++b) {
            auto buffer = std::make_shared<AnalogBuffer>(int64_t(b) * 20000);
            buffer->deviceId = DEVICE;
            for (int i = 0; i < SAMPLES; ++i) buffer->values.push_back(float((b * SAMPLES + i) % 97));
            buffers.push_back(buffer);
        }
    }
    // Every chart with two fresh live EMG curves of the device and no history.
    void reset() {
        for (auto& e : panel->viewportCharts) {
            Chart& c = *e.second;
            c.curves.clear();
            c.emgHistory.clear();
            c.cp.valueScaleAuto = true;
            for (int k = 0; k < CURVES; ++k)
                c.curves.push_back(std::make_shared<Curve>(CurveElectromyography, 0, k, int32_t(uint32_t(DEVICE)), 0,
                                                           AXIS_ALL, 0, SideNone, 2000.0f, "", "", true,
                                                           chartPaletteColor(k)));
        }
    }
};

double panelOnce(Scene& s) {
    s.reset();
    return benchpairs::seconds([&] {
        for (const auto& b : s.buffers) s.panel->receivedEMGBuffer(b);
    });
}

double bareOnce(Scene& s) {
    std::mutex lock;
    std::vector<std::shared_ptr<AnalogBuffer>> kept;
    std::vector<std::vector<float>> series(CHARTS * CURVES);
    return benchpairs::seconds([&] {
        for (const auto& b : s.buffers) {
            std::lock_guard<std::mutex> guard(lock);
            kept.push_back(b);
            for (std::vector<float>& v : series) v.insert(v.end(), b->values.begin(), b->values.end());
        }
    });
}

void BM_ChartLiveVsBareAppends(benchmark::State& state) {
    Scene s;
    benchpairs::PairStats stats;
    for (auto _ : state)
        stats = benchpairs::timePairs(REPETITIONS, [&] { return panelOnce(s); }, [&] { return bareOnce(s); });
    benchpairs::report(state, stats, "bareappends");
    g_ratio = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0;
}

} // namespace

BENCHMARK(BM_ChartLiveVsBareAppends)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // The settings store is a static that writes its file into this home when
    // it is destroyed, after main: the folder goes at exit, after the store.
    QTemporaryDir home;
    home.setAutoRemove(false);
    benchscratch::removeAtExit(home.path().toStdString());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initOrvantiResources();
    registerDefaultSettings();
    NamedFlags::instance().declareStandardNames(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ratio > 0) std::printf("chart live deliveries / bare appends: %.2f (goal <= 3)\n", g_ratio);
    return 0;
}
