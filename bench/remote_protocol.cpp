// Building the pose packets of one played frame for network clients: three
// actors of 60 joints, compressed and cut at the default packet limit, beside
// a bare loop that copies the same transforms into a packet buffer. The
// encoding's cost over the copy every sender pays anyway.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "BenchPairs.h"
#include "protocol/RemoteProtocol.h"

namespace {

using namespace remote_orvanti;

// Draws 192 random joint lists, then has timePairs set two closures against each other: one
// encodes and cuts each pose, the other copies its transforms into a reused buffer. Each closure
// handles 200 rounds of three actors, 600 poses, so their seconds compare directly. Both advance
// the same counter k: 600 mod 192 is 24, so each call starts 24 lists after the one before.
void BM_CompressedPosePacketsOfThreeActors(benchmark::State& state) {
    constexpr int kActors = 3, kJoints = 60, kFrames = 64;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> position(-2000.0f, 2000.0f), angle(-170.0f, 170.0f), zAngle(0.0f, 170.0f);
    std::vector<std::vector<PoseJoint>> frames(size_t(kFrames) * kActors, std::vector<PoseJoint>(kJoints));
    for (auto& joints : frames)
        for (int j = 0; j < kJoints; ++j) {
            PoseJoint& p = joints[size_t(j)];
            // Joint 0 gets parent -1 and each later joint hangs on the one before, a single chain
            // of 60.
            p.parent = j - 1;
            p.recordIndex = j;
            // The root lies within 2000 of the origin on each axis, the other joints within 100
            // (2000 * 0.05) of zero.
            for (int c = 0; c < 3; ++c)
                p.transform.translation[c] = j == 0 ? position(rng) : position(rng) * 0.05f;
            p.transform.rotation[0] = angle(rng);
            p.transform.rotation[1] = angle(rng);
            p.transform.rotation[2] = zAngle(rng);
        }
    const WarnFn warn = [](const std::string&) {};
    // 32 + 24 * 60 = 1472 bytes; the copies below fill bytes 24 to 1463, so they stay inside.
    Bytes buffer(32 + 24 * kJoints);
    size_t k = 0;
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            41,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int r = 0; r < 200; ++r)
                        for (int a = 0; a < kActors; ++a) {
                            PoseHeader h;
                            h.actorId = a;
                            h.timestamp = int64_t(r);
                            h.compressed = true;
                            const auto packets =
                                cutPose(encodePose(h, frames[k++ % frames.size()], nullptr, 0, warn), kDefaultPacketLimit);
                            benchmark::DoNotOptimize(packets.data());
                        }
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    for (int r = 0; r < 200; ++r)
                        for (int a = 0; a < kActors; ++a) {
                            const auto& joints = frames[k++ % frames.size()];
                            for (int j = 0; j < kJoints; ++j)
                                std::memcpy(buffer.data() + 24 + 24 * j, &joints[size_t(j)].transform, 24);
                            benchmark::DoNotOptimize(buffer.data());
                            // Makes the copied bytes count as read; otherwise the compiler could
                            // drop stores that the next pose overwrites.
                            benchmark::ClobberMemory();
                        }
                });
            });
        benchpairs::report(state, stats, "bare_copy");
        // Turns speed into cost: a median speed of 0.5 gives a ratio of 2. A zero median reports 0
        // instead of dividing by it.
        state.counters["cost_ratio"] = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0;
    }
}
BENCHMARK(BM_CompressedPosePacketsOfThreeActors)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
