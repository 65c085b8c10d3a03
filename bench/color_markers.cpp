// Colour-marker detection on a 1920 x 1080 image with scattered discs, beside
// the bare OpenCV calls it is built from (HSV conversion, threshold seeds,
// watershed, outer contours, moments): speed_vs_opencv near 1 means the
// per-pixel tests and the marker statistics add little.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "BenchPairs.h"
#include "colormarker/ColorMarkerDetection.h"
#include "core/misc/log.h"

namespace {

// The fixed seed makes repeated runs of one build measure the same image.
cv::Mat scene() {
    cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar(40, 120, 60));
    std::mt19937 rng(7);
    // Centres span x 10..1909 and y 10..1069 with radii of 4 to 6, so no disc is cut by the
    // border. Discs may overlap, so fewer than 60 separate blobs are possible.
    for (int i = 0; i < 60; ++i)
        cv::circle(image, cv::Point(int(rng() % 1900) + 10, int(rng() % 1060) + 10), 4 + int(rng() % 3),
                   cv::Scalar(230, 38, 25), cv::FILLED);
    return image;
}

void BM_ColorMarkerDetection(benchmark::State& state) {
    const cv::Mat source = scene();
    ColorMarkerParameters p;
    // The discs' 230, 38, 25 is this colour times 255, red first, which is why the peer converts
    // with RGB2HSV.
    markerColorHsv(0.9f, 0.15f, 0.1f, p.hue, p.saturation, p.value);
    size_t found = 0;
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            9,
            [&] {
                // Each run gets its own pixels, copied before the clock starts.
                cv::Mat image = source.clone();
                std::vector<ColorMarker> markers;
                const double t = benchpairs::seconds([&] { detectColorMarkers(image, p, markers); });
                found = markers.size();
                return t;
            },
            [&] {
                cv::Mat image = source.clone();
                return benchpairs::seconds([&] {
                    // Watershed needs 32-bit signed labels, where 0 means undecided.
                    cv::Mat hsv, marker, background, seeds(image.size(), CV_32SC1, cv::Scalar(0));
                    cv::cvtColor(image, hsv, cv::COLOR_RGB2HSV_FULL);
                    const cv::Scalar lo(p.hue - 15, p.saturation - 60, p.value - 180);
                    const cv::Scalar hi(p.hue + 15, p.saturation + 60, p.value + 180);
                    cv::inRange(hsv, lo, hi, marker);
                    // This hue band is wider than the marker's, so pixels inside it that miss the
                    // marker range stay 0 and watershed assigns them.
                    cv::inRange(hsv, cv::Scalar(p.hue - 20, 0, 0), cv::Scalar(p.hue + 20, 255, 255), background);
                    seeds.setTo(1, ~background);
                    seeds.setTo(255, marker);
                    cv::watershed(hsv, seeds);
                    // Keeps label 255 only, dropping background 1 and the -1 that watershed writes
                    // on boundaries.
                    cv::Mat mask = seeds > 1;
                    std::vector<std::vector<cv::Point>> contours;
                    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
                    for (const auto& c : contours) benchmark::DoNotOptimize(cv::moments(c));
                });
            });
        benchpairs::report(state, stats, "opencv");
    }
    state.counters["markers"] = double(found);
}
// One iteration suffices because timePairs does the repeating.
BENCHMARK(BM_ColorMarkerDetection)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
