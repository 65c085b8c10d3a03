// One chart view of 12 curves over 10,000 frames painted into a 1200 x 400
// image, beside bare QPainter polylines of the same points with the same pens
// into an image of the same size, timed as interleaved pairs in the same run.
// The printed ratio is chart time over bare time (goal <= 1.5). Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchPairs.h"
#include "common/widgets/ChartWidget.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

namespace {

constexpr int CURVES = 12, FRAMES = 10000, WIDTH = 1200, HEIGHT = 400;
double g_ratio = 0;

// Each curve is a sine of height 40 with its own period and an offset of 3 * c. Curve 0 spans -40
// to 40 with a period of about 188 frames; curve 11 spans -7 to 73 with about 672.
std::vector<std::vector<float>> curveValues() {
    std::vector<std::vector<float>> all;
    for (int c = 0; c < CURVES; ++c) {
        std::vector<float> v(FRAMES);
        for (int f = 0; f < FRAMES; ++f) v[size_t(f)] = float(40 * std::sin(f / (30.0 + 7 * c) + c) + 3 * c);
        all.push_back(std::move(v));
    }
    return all;
}

void BM_ChartWidget12CurvesOf10000Frames(benchmark::State& state) {
    const auto values = curveValues();
    ChartWidget chart;
    chart.resize(WIDTH, HEIGHT);
    chart.settings.title = "Left Knee Flexion Angle";
    // The colours are spread by remainders and stay within 0 to 1: curve 5 gets red 2 / 2 = 1,
    // green 0.5 and blue 1 - 1 / 4 = 0.75.
    for (int c = 0; c < CURVES; ++c)
        chart.addCurve(c, values[size_t(c)], "curve", {float(c % 3) / 2, 0.5f, 1.0f - float(c % 4) / 4}, 1);
    QImage chartImage(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    QImage bareImage(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    auto ours = [&] {
        // Clearing happens outside the clock on both sides, so just the painting is compared.
        chartImage.fill(Qt::transparent);
        // QWidget::render paints into the image directly, so the widget never has to be shown.
        return benchpairs::seconds([&] { chart.render(&chartImage); });
    };
    auto bare = [&] {
        bareImage.fill(Qt::transparent);
        return benchpairs::seconds([&] {
            QPainter p(&bareImage);
            p.setRenderHint(QPainter::Antialiasing);
            // The scales leave a margin of 60 pixels in total each way. Frames take 1140 / 9999,
            // about 0.114 pixels each, from x = 40 to 1180. A unit of value is -3.4 pixels, so -50
            // lands at y = 370 and 50 at y = 30.
            const double w = (WIDTH - 60.0) / (FRAMES - 1), k = -(HEIGHT - 60.0) / 100.0;
            for (int c = 0; c < CURVES; ++c) {
                // With 12 curves the largest product is 11 * 20 = 220. More than 13 curves would
                // push a colour part beyond 0 to 255.
                p.setPen(QPen(QColor(c * 20, 127, 255 - c * 20), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                QPolygonF line;
                const std::vector<float>& v = values[size_t(c)];
                for (int f = 0; f < FRAMES; ++f) line << QPointF(40 + f * w, (v[size_t(f)] + 50) * k + HEIGHT - 30);
                p.drawPolyline(line);
            }
        });
    };
    benchpairs::PairStats stats;
    for (auto _ : state) stats = benchpairs::timePairs(15, ours, bare);
    // Above 1 the chart is slower than the bare lines: 12 ms against 10 ms gives 1.2.
    g_ratio = stats.oursSeconds / stats.peerSeconds;
    state.counters["chart_ms"] = 1000 * stats.oursSeconds;
    state.counters["bare_ms"] = 1000 * stats.peerSeconds;
    state.counters["ratio_chart_to_bare"] = g_ratio;
}
BENCHMARK(BM_ChartWidget12CurvesOf10000Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    logLevel = 1;
    // Declared before the benchmark builds its chart; 5000 is half way through the 10,000 frames.
    NamedFlags::instance().declareInt("playbackShot/currentFrame", 5000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is still 0 if a command-line filter left the benchmark out, and nothing is printed
    // then.
    if (g_ratio > 0) std::printf("chart widget / bare polylines: %.2f (goal <= 1.5)\n", g_ratio);
    return 0;
}
