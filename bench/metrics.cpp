// The whole analysis of a 10,000-frame actor (pipeline kind 2, the one the
// application runs) beside scipy running the same resample-filter-resample
// chains (tests/tools/metrics_reference.py bench) on sequences as long.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "metrics/cproc.h"

namespace {

constexpr int FRAMES = 10000;
// Chains of kind 2: per segment 12 coordinates x 6 (position 1, velocity 2,
// acceleration 3) and 3 angles; per joint 4 series x 6.
constexpr int CHAINS = 21 * (12 * 6 + 3) + 15 * 4 * 6;

// Segments swinging about their proximal ends, stored through the filler's calls.
void fill(cprocActor& a) {
    std::memset(&a, 0, sizeof a);
    cprocInitActor(&a, "bench", FRAMES, 100.0);
    for (int k = 0; k < 19; ++k) a.segments[k].length = 0.3;
    for (int f = 0; f < FRAMES; ++f) {
        cprocSetFrameTime(&a, f, f / 100.0);
        for (int k = 0; k < 19; ++k) {
            const double t = f / 100.0, w = 0.5 + 0.1 * k, q = 0.6 * std::sin(w * t + k);
            const double A[3] = {1, 0, 0}, B[3] = {0, std::cos(q), std::sin(q)}, C[3] = {0, -std::sin(q), std::cos(q)};
            const double base[3] = {100.0 * (k % 3), 1000.0 + 50.0 * k + 20 * std::sin(t), 10.0 * k};
            const double endA[3] = {base[0] + 300 * C[0], base[1] + 300 * C[1], base[2] + 300 * C[2]};
            cprocSetSegment(&a, f, k, endA, base, A, B, C);
        }
    }
    cprocFinishFrames(&a);
}

// scipy's time for all the chains, from a sample of them (each chain costs the same).
double scipySeconds() {
    const int sample = 100;
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_SOURCE_DIR) +
                            "/tests/tools/metrics_reference.py' bench " + std::to_string(FRAMES) + " " +
                            std::to_string(sample) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
    return seconds < 0 ? seconds : seconds * CHAINS / sample;
}

void BM_AnalyzeActor10000Frames(benchmark::State& state) {
    double ours = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cprocActor a;
        fill(a);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        cprocAnalyzeActor(&a, 60, 2, 0.0);
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        cprocFreeActor(&a);
        state.ResumeTiming();
    }
    const double scipy = scipySeconds();
    state.counters["ours_s"] = ours;
    state.counters["scipy_s"] = scipy;
    state.counters["ratioToScipy"] = scipy > 0 ? ours / scipy : -1;
}
BENCHMARK(BM_AnalyzeActor10000Frames)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
