// Saving and loading a motion track of 100,000 poses of 150 dofs, next to a plain
// read() of the same file for scale.
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/log.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FRAMES = 100000;
constexpr int DOFS = 150;

std::string benchPath() { return "/tmp/orvanti_bench_track_" + std::to_string(getpid()) + ".motion"; }

DataTrack& sampleTrack() {
    static DataTrack* track = [] {
        auto* t = new DataTrack("motion");
        const int i = t->addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0);
        for (int f = 0; f < FRAMES; ++f) {
            std::vector<float> v(DOFS);
            for (int d = 0; d < DOFS; ++d) v[d] = 0.001f * f + d;
            std::unique_ptr<Buffer> b = std::make_unique<PoseBuffer>(v, int64_t(f) * 20000, 10000);
            t->addBuffer(i, b);
        }
        t->consolidateAll();
        return t;
    }();
    return *track;
}

void save(const std::string& path) {
    DataBlockWriter w(path);
    sampleTrack().serialize(w, 0, -1);
    w.finish();
}

// The same bytes through one read() into fresh memory of the file's size.
double plainReadSeconds(const std::string& path) {
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        std::unique_ptr<char[]> all(new char[static_cast<size_t>(st.st_size)]);
        size_t done = 0;
        ssize_t n;
        while (done < size_t(st.st_size) && (n = ::read(fd, all.get() + done, size_t(st.st_size) - done)) > 0) done += size_t(n);
        ::close(fd);
        benchmark::DoNotOptimize(all.get());
        benchmark::ClobberMemory();
        all.reset();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void BM_SaveTrack(benchmark::State& state) {
    logLevel = 1;
    sampleTrack();
    const std::string path = benchPath();
    for (auto _ : state) save(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * FRAMES * (44 + 4 * DOFS));
    ::unlink(path.c_str());
}
BENCHMARK(BM_SaveTrack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadTrack(benchmark::State& state) {
    logLevel = 1;
    const std::string path = benchPath();
    save(path);
    const double plain = plainReadSeconds(path);
    double total = 0;
    double best = 1e30;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        DataBlockReader r(path);
        r.openGroup("motion");
        DataTrack t;
        t.deserialize(r);
        benchmark::DoNotOptimize(t.getFrameBuffer(0, FRAMES - 1));
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += dt;
        best = std::min(best, dt);
    }
    state.counters["plain_read_ms"] = plain * 1000;
    state.counters["ratio_to_plain_read"] = (total / double(state.iterations())) / plain;
    state.counters["best_ratio"] = best / plain;
    ::unlink(path.c_str());
}
BENCHMARK(BM_LoadTrack)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PackUnpackPose(benchmark::State& state) {
    PoseBuffer p(std::vector<float>(DOFS, 1.5f), 1000, 0);
    std::vector<uint8_t> bytes(p.getPackedSize());
    for (auto _ : state) {
        p.pack(bytes.data(), static_cast<uint32_t>(bytes.size()));
        auto b = unpackBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        benchmark::DoNotOptimize(b.get());
    }
}
BENCHMARK(BM_PackUnpackPose);

} // namespace
