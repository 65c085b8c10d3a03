// Reading a skeleton file with two proxy levels of 16 x 16 x 16 colour
// histograms (13 and 26 proxies; the histogram text dominates), beside a bare
// strtof pass over the same text; and clamping triples on a rotation-limit grid.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/log.h"
#include "core/skeleton/JointLimits.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

namespace {

// Generates a skeleton file as text in memory and times loadSkeleton on it, next to a plain number
// conversion over the same characters. The text is built once from a fixed seed and shared by both
// benchmarks, which report bytes processed so that their throughputs compare directly. The random
// histograms made here are written into that text by the set's own writer, behind hand-built joint
// and proxy sections. The clamping benchmark at the end is independent of the text and builds its
// own limits.
std::shared_ptr<HistogramClassifiers> randomSet(size_t n, std::mt19937& rng) {
    auto c = std::make_shared<HistogramClassifiers>(n, Int3{16, 16, 16}, true);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto fill = [&](HistogramClassifier& h) {
        // About one bin in five gets a value, below 0.01, and the rest are zero: of 16 x 16 x 16 =
        // 4096 bins, some 819 are filled.
        for (float& v : h.binsNormalized) v = u(rng) < 0.2f ? u(rng) * 0.01f : 0.0f;
        h.color = Float3{u(rng), u(rng), u(rng)};
    };
    for (HistogramClassifier& h : c->histograms) fill(h);
    fill(c->background);
    c->isInitialized = true;
    return c;
}

const std::string& skeletonText() {
    static const std::string text = [] {
        std::mt19937 rng(11);
        std::string t = "Skeleton v0.13\n\nBEGIN joints global\n  Root_tx -1 t 0 900 0 1 0 0\n";
        std::string prev = "Root_tx";
        // The joints form a single chain, each the child of the one before, rising by 10 from y =
        // 900 at J0 to 1090 at J19.
        for (int j = 0; j < 20; ++j) {
            const std::string name = "J" + std::to_string(j) + "_rx";
            t += "  " + name + " " + prev + " r 0 " + std::to_string(900 + 10 * j) + " 0 1 0 0\n";
            prev = name;
        }
        for (int level = 0; level < 2; ++level) {
            const int n = level == 0 ? 13 : 26;
            t += "BEGIN proxies global level " + std::to_string(level) + "\n";
            // The modulo spreads the proxies over the 20 joints. On the second level proxies 20 to
            // 25 wrap round to J0 to J5, so those joints carry two each.
            for (int p = 0; p < n; ++p)
                t += "  p" + std::to_string(p) + " J" + std::to_string(p % 20) + "_rx 0 " +
                     std::to_string(900 + 10 * (p % 20)) + " 0 50\n";
            t += "BEGIN textures histogramNew level " + std::to_string(level) + "\n";
            auto set = randomSet(static_cast<size_t>(n), rng);
            VellimOStringStream out(1 << 20);
            // One histogram per proxy in proxy order, then the background: 14 blocks on the first
            // level and 27 on the second.
            for (int p = 0; p < n; ++p) set->writeHistogram(static_cast<size_t>(p), out);
            set->writeBackground(out);
            t += std::string(out.str(), static_cast<size_t>(out.size()));
        }
        return t;
    }();
    return text;
}

void BM_ReadSkeletonTwoHistogramLevels(benchmark::State& state) {
    const std::string& text = skeletonText();
    logLevel = 0;
    for (auto _ : state) {
        // A new skeleton and stream for each iteration, because reading uses the stream up;
        // building and destroying the skeleton is part of the measured time.
        Skeleton s;
        VellimIStringStream in(text);
        loadSkeleton(s, in, 1.0f);
        benchmark::DoNotOptimize(s.classifiers.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadSkeletonTwoHistogramLevels)->Unit(benchmark::kMillisecond);

// The floor: converting every number of the same text with strtof.
void BM_StrtofOverSameText(benchmark::State& state) {
    const std::string& text = skeletonText();
    for (auto _ : state) {
        const char* p = text.c_str();
        float sum = 0;
        while (*p) {
            char* end = nullptr;
            const float v = std::strtof(p, &end);
            // strtof leaves end at p when no number starts there, so one character is skipped to
            // keep the loop moving. In "J12_rx" the J is skipped, 12 is converted, and the
            // remaining letters are skipped one at a time.
            if (end == p) {
                ++p;
                continue;
            }
            sum += v;
            p = end;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StrtofOverSameText)->Unit(benchmark::kMillisecond);

void BM_ClampOnGrid(benchmark::State& state) {
    std::vector<JointLimit> limits(3);
    for (JointLimit& l : limits) {
        l.lower = -1.5f;
        l.upper = 1.5f;
    }
    limits[0].gridSize = Int3{8, 8, 8};
    limits[0].gridCells.resize(512);
    for (int k = 0; k < 512; ++k) {
        // Splits the flat index with a slowest and c fastest, k = 64a + 8b + c: k = 200 gives a =
        // 3, b = 1, c = 0.
        const int a = k / 64, b = (k / 8) % 8, c = k % 8;
        // Marks a ball around the grid's centre, 3.5 on each axis. Cell (1, 3, 3) gives 6.25 +
        // 0.25 + 0.25 = 6.75 and is inside; (1, 2, 3) gives 8.75 and is outside. In all 88 of the
        // 512 cells are inside.
        const bool inside = (a - 3.5) * (a - 3.5) + (b - 3.5) * (b - 3.5) + (c - 3.5) * (c - 3.5) < 7.0;
        limits[0].gridCells[static_cast<size_t>(k)] = GridCell{inside ? GRID_INSIDE : GRID_OUTSIDE, 0};
    }
    logLevel = 0;
    JointLimitGrid::validate(limits, 0);
    const JointLimitGrid grid(limits, 0);
    std::mt19937 rng(2);
    // Wider than the limits of -1.5 to 1.5, so only about 42 % of the triples (0.75 cubed) lie
    // within all three ranges.
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::vector<Float3> triples(1024);
    for (Float3& t : triples) t = Float3{u(rng), u(rng), u(rng)};
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index without a division and works because 1024 is a power of two.
        const Float3& t = triples[i++ & 1023];
        benchmark::DoNotOptimize(grid.clamp(t[0], t[1], t[2]));
    }
}
BENCHMARK(BM_ClampOnGrid);

} // namespace
