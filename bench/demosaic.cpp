// The three demosaicing kernels on a 2048 x 1536 mosaic.
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

#include "core/image/Debayer.h"

namespace {

constexpr int W = 2048, H = 1536;

// Built on the first call and then shared, so all three kernels read identical bytes.
const std::vector<uint8_t>& mosaic() {
    static const std::vector<uint8_t> m = [] {
        std::vector<uint8_t> v(size_t(W) * H);
        std::mt19937 rng(1);
        // Steps plus noise of 0..15, wrapped to a byte: x = 700, y = 500 gives (100 + 100) * 3 =
        // 600, stored as 88 when the noise is 0.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) v[size_t(y) * W + x] = uint8_t((x / 7 + y / 5) * 3 + (rng() & 15));
        return v;
    }();
    return m;
}

void BM_DebayerBlocks(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(W) * H * 3);
    for (auto _ : state) {
        debayerBlocks(out.data(), mosaic().data(), W, W, H, BAYER_GR);
        benchmark::ClobberMemory();
    }
    // Counts mosaic bytes, one per pixel, not the three-byte output.
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_DebayerBlocks)->Unit(benchmark::kMillisecond);

void BM_DebayerHueRatio(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(W) * H * 3);
    for (auto _ : state) {
        // The output row length is passed in bytes here, 2048 * 3 = 6144.
        debayerHueRatio(out.data(), size_t(W) * 3, mosaic().data(), W, H, W, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_DebayerHueRatio)->Unit(benchmark::kMillisecond);

void BM_DebayerHalfResolution(benchmark::State& state) {
    // Half of each dimension: 1024 x 768 pixels of three bytes.
    std::vector<uint8_t> out(size_t(W / 2) * (H / 2) * 3);
    for (auto _ : state) {
        debayerHalfResolution(out.data(), mosaic().data(), W, W, H, BAYER_RG);
        benchmark::ClobberMemory();
    }
    // Still the full mosaic size, so the rate compares with the other kernels although a quarter
    // of the pixels are written.
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_DebayerHalfResolution)->Unit(benchmark::kMillisecond);

} // namespace
