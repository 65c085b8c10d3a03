// Saving and loading a motion track of 100,000 poses of 150 dofs, the load in
// interleaved pairs with a plain read() of the same file.
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/log.h"

#include "BenchPairs.h"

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

// Drops the file from the page cache, so that the next read comes from the disk.
void evict(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The same bytes through one read() into fresh memory of the file's size.
double plainReadSeconds(const std::string& path, bool cold) {
    if (cold) evict(path);
    std::unique_ptr<char[]> all;
    const double t = benchpairs::seconds([&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        all.reset(new char[static_cast<size_t>(st.st_size)]);
        size_t done = 0;
        ssize_t n;
        while (done < size_t(st.st_size) && (n = ::read(fd, all.get() + done, size_t(st.st_size) - done)) > 0)
            done += size_t(n);
        ::close(fd);
        benchmark::DoNotOptimize(all.get());
        benchmark::ClobberMemory();
    });
    return t;
}

// Opening the file and reading its track, up to the point where every frame can
// be asked for; the track is released outside the time, as the plain read's bytes are.
double loadSeconds(const std::string& path, bool cold) {
    if (cold) evict(path);
    std::unique_ptr<DataTrack> t;
    const double s = benchpairs::seconds([&] {
        DataBlockReader r(path);
        r.openGroup("motion");
        t = std::make_unique<DataTrack>();
        t->deserialize(r);
        benchmark::DoNotOptimize(t->getFrameBuffer(0, FRAMES - 1));
    });
    if (!t->getFrameBuffer(0, FRAMES - 1)) return -1;
    return s;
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

// Interleaved pairs of our load and a plain read() of the same file, with the
// file in the page cache (warm) and dropped from it before every read (cold).
// speed_vs_read is read()'s time over ours: the target is at least 0.5.
void BM_LoadTrackBesidePlainRead(benchmark::State& state) {
    logLevel = 1;
    const bool cold = state.range(0) != 0;
    const std::string path = benchPath();
    save(path);
    bool failed = false;
    for (auto _ : state) {
        const benchpairs::PairStats r = benchpairs::timePairs(
            cold ? 7 : 11, [&] { return loadSeconds(path, cold); }, [&] { return plainReadSeconds(path, cold); },
            &failed);
        benchpairs::report(state, r, "read");
    }
    if (failed) state.SkipWithError("the track did not load");
    ::unlink(path.c_str());
}
BENCHMARK(BM_LoadTrackBesidePlainRead)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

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
