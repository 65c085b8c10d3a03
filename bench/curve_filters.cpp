// The order-4 band-pass of a chart curve (one pass, as a "Butterworth" curve
// filter applies it) over 1,000,000 samples, beside scipy's sosfilt on the
// same samples (tests/tools/curve_filters_reference.py bench), timed as
// interleaved pairs in the same run. speed_vs_scipy above 1: we are faster.
#include "BenchPairs.h"

#include "common/chart/ChartTypes.h"
#include "common/chart/CurveFilter.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t SAMPLES = 1000000;

std::vector<float> series() {
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> v(SAMPLES);
    for (size_t i = 0; i < SAMPLES; ++i)
        v[i] = static_cast<float>(std::sin(2 * M_PI * 5.0 * i / 100.0) + 0.5 * std::sin(2 * M_PI * 0.3 * i / 100.0)) +
               noise(rng);
    return v;
}

double scipySeconds(const std::string& path) {
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_SOURCE_DIR) +
                            "/tests/tools/curve_filters_reference.py' bench '" + path + "' 4 2 10 100 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double s = -1;
    if (std::fscanf(p, "%lf", &s) != 1) s = -1;
    pclose(p);
    return s;
}

void BM_BandPassOrder4Million(benchmark::State& state) {
    const std::vector<float> input = series();
    const std::string path = "/tmp/orvanti_bench_curve_filters_" + std::to_string(::getpid()) + ".f32";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), sizeof(float), input.size(), f);
        std::fclose(f);
    }
    benchpairs::PairStats stats;
    for (auto _ : state) {
        stats = benchpairs::timePairs(
            5,
            [&] {
                CurveFilter filter(FilterButterworth, {4, 2, 10, 100});
                return benchpairs::seconds([&] { filter.apply(input); });
            },
            [&] { return scipySeconds(path); });
    }
    std::remove(path.c_str());
    benchpairs::report(state, stats, "scipy");
    state.counters["ratio_ours_to_scipy"] = stats.peerSeconds > 0 ? stats.oursSeconds / stats.peerSeconds : -1;
}
BENCHMARK(BM_BandPassOrder4Million)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
