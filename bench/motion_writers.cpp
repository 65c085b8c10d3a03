// Motion export of the CMU 01_01 walk (2752 frames, baked as the export driver
// bakes it): the BVH, C3D and table writers, each beside a bare loop that
// produces as many bytes the plainest way (snprintf "%g" or "% .6f" of
// values, fwrite of floats) into a file in the same folder. Each writer's benchmark reports its ratio to the
// bare loop measured in the same run; the target is at most 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchLoad.h"
#include "BakedWalk.h"
#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/BVHWriter.h"
#include "io/motion/C3DWriter.h"
#include "io/motion/TableExport.h"

namespace {

using benchwalk::Motion;

long fileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

const Motion& motion() {
    static const Motion m = benchwalk::loadBakedWalk("/tmp/orvanti_bench_motionXXXXXX", [](Skeleton& skeleton) {
        std::vector<SkeletonMarker> markers;
        makeVirtualMarkers(skeleton, markers);
        skeleton.markers = markers;
    });
    return m;
}

// The bare loops write as many bytes as the writer's file holds, durably like
// the writer (flushed and synced), and answer the seconds they took.
double bareText(const std::string& ours, const char* format, double value) {
    const long target = fileSize(ours);
    const std::string path = motion().folder + "/bare.txt";
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(path.c_str(), "w");
    char buf[64];
    long written = 0;
    for (size_t i = 0; written < target; ++i) {
        const int n = std::snprintf(buf, sizeof buf, format, value + double(i % 97) * 0.37);
        std::fwrite(buf, 1, size_t(n), f);
        written += n;
    }
    std::fflush(f);
    fsync(fileno(f));
    std::fclose(f);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double bareFloats(const std::string& ours) {
    const long target = fileSize(ours);
    const std::string path = motion().folder + "/bare.bin";
    const size_t frames = std::max<size_t>(1, motion().poses.size());
    std::vector<float> frame(size_t(target) / 4 / frames + 1, 1.25f);
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(path.c_str(), "wb");
    for (size_t i = 0; i < frames; ++i) std::fwrite(frame.data(), sizeof(float), frame.size(), f);
    std::fflush(f);
    fsync(fileno(f));
    std::fclose(f);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration times the writer and the bare loop, the one that goes first
// alternating, so that a loaded machine or disk weighs on both alike; ratio is
// the median of the iterations' ratios, writer_ms and bare_ms the medians.
template <typename Writer, typename Bare>
void runWithPeer(benchmark::State& st, Writer writer, Bare bare) {
    if (!motion().skeleton) {
        st.SkipWithError("external BVH not present");
        return;
    }
    std::vector<double> ours, peer, ratios;
    for (auto _ : st) {
        auto timeWriter = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(writer());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        double w, b;
        if (ours.size() % 2 == 0) {
            w = timeWriter();
            b = bare();
        } else {
            b = bare();
            w = timeWriter();
        }
        ours.push_back(w);
        peer.push_back(b);
        ratios.push_back(w / b);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    st.counters["bare_ms"] = 1000.0 * median(peer);
    st.counters["writer_ms"] = 1000.0 * median(ours);
    st.counters["ratio"] = median(ratios);
}

void BM_BVHExport(benchmark::State& st) {
    const Motion& m = motion();
    runWithPeer(
        st,
        [&] {
            SkeletonState state(m.skeleton);
            return writeBVHFile(m.folder + "/walk.bvh", state, m.poses, 120.0f, 1.0, identityAxisMatrix(), true, 6);
        },
        [&] { return bareText(m.folder + "/walk.bvh", " %g", -12.3456); });
}
BENCHMARK(BM_BVHExport)->Unit(benchmark::kMillisecond)->Iterations(7);

// A digest of a C3D file's point data (from the block its header names on): a
// change that should leave the written frames alone can be checked across
// builds by the printed line. The parameters hold the character's name, which
// a skeleton read from BVH takes from its address.
unsigned long long pointDataDigest(const std::string& path) {
    uint64_t digest = 1469598103934665603ull;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char header[18] = {0};
        const long start = std::fread(header, 1, sizeof header, f) == sizeof header
                               ? (long(header[16] | (header[17] << 8)) - 1) * 512
                               : -1;
        int c;
        if (start >= 0 && std::fseek(f, start, SEEK_SET) == 0)
            while ((c = std::fgetc(f)) != EOF) digest = (digest ^ uint64_t(c)) * 1099511628211ull;
        std::fclose(f);
    }
    return static_cast<unsigned long long>(digest);
}

using benchload::loadAverage;

// The C3D bare loop is not the whole of what the format asks: the file holds
// marker positions and the take holds dof values, so any writer poses the
// skeleton every frame, which the loop leaves out (the joints-only posing is
// about 3 of the writer's 11 ms here, load 4). The loop also writes frame by
// frame through the stream's 4 KB buffer, where the writer hands over 256 KB
// pieces: its writes and sync take 9-12 ms, the writer's about 7. Measured in the
// same round (load 4): against a loop that writes the bytes in one piece the
// ratio is 2.0-2.2, against one that also poses each frame 0.8.
void BM_C3DExport(benchmark::State& st) {
    const Motion& m = motion();
    runWithPeer(
        st,
        [&] {
            C3DWriter w(m.folder + "/walk.c3d", Rational{120, 1}, 1.0, 2, 1);
            w.setCharacter(m.skeleton);
            return w.write(m.poses);
        },
        [&] { return bareFloats(m.folder + "/walk.c3d"); });
    if (m.skeleton)
        std::printf("C3D writer: %ld bytes, point data digest %016llx, ratio %.2f to the bare loop, target <= 2; load "
                    "average %s\n",
                    fileSize(m.folder + "/walk.c3d"), pointDataDigest(m.folder + "/walk.c3d"), st.counters["ratio"].value,
                    loadAverage().c_str());
}
BENCHMARK(BM_C3DExport)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_TableExport(benchmark::State& st) {
    const Motion& m = motion();
    runWithPeer(
        st,
        [&] {
            SkeletonState state(m.skeleton);
            return writeTableCSV(m.folder + "/walk.csv", state, m.poses, 120.0, ';', 1.0, 1.0, identityAxisMatrix(), 0,
                                 {}, {}, "", "", false, false);
        },
        [&] { return bareText(m.folder + "/walk.csv", "% .6f;", -12.3456); });
}
BENCHMARK(BM_TableExport)->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace
