// Binary FBX export of the CMU 01_01 walk (2752 frames x 31 joints, baked as
// the export driver bakes it) beside the project's BVH writer of the same
// motion in the same run, as interleaved pairs; the target ratio FBX / BVH is
// at most 2. Also reports the key reduction of the compressed export and the
// time `assimp export` takes to turn the written FBX into another format.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "BakedWalk.h"
#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/WriteFBX.h"
#include "io/motion/BVHWriter.h"

namespace {

using benchwalk::Motion;

const Motion& motion() {
    static const Motion m = benchwalk::loadBakedWalk("/tmp/orvanti_bench_fbxXXXXXX", [](Skeleton&) {});
    return m;
}

// Seconds of one export; keys and samples of the last one through the pointers.
double exportFbx(const std::string& path, bool compress, uint64_t* keys = nullptr, uint64_t* samples = nullptr) {
    const Motion& m = motion();
    return benchpairs::seconds([&] {
        SkeletonState state(m.skeleton);
        Character character(nullptr, m.skeleton, "cmu");
        FbxSceneWriter w;
        w.createScene(120, 1, 1, 0, 2, -3, 1);
        w.setCompressCurves(compress);
        bool cancel = false;
        w.addActor(character, state, {}, "cmu", m.poses, "", false, false, true, &cancel);
        if (keys) *keys = w.context().keysWritten;
        if (samples) *samples = w.context().samplesWritten;
        if (!w.save(path)) std::fprintf(stderr, "fbx_export: could not write %s\n", path.c_str());
    });
}

void BM_FbxExportVsBvh(benchmark::State& st) {
    const Motion& m = motion();
    if (!m.skeleton) {
        st.SkipWithError("the CMU walk is not in ../shared/external");
        return;
    }
    const std::string fbx = m.folder + "/walk.fbx", bvh = m.folder + "/walk.bvh";
    benchpairs::PairStats s;
    for (auto _ : st) {
        s = benchpairs::timePairs(
            5, [&] { return exportFbx(fbx, false); },
            [&] {
                return benchpairs::seconds([&] {
                    SkeletonState state(m.skeleton);
                    writeBVHFile(bvh, state, m.poses, 120.0f, 1.0, identityAxisMatrix(), true, 6);
                });
            });
    }
    benchpairs::report(st, s, "bvh");
    st.counters["ratio_fbx_over_bvh"] = s.peerSeconds > 0 ? s.oursSeconds / s.peerSeconds : 0;

    uint64_t keys = 0, samples = 0;
    const double compressed = exportFbx(m.folder + "/walk_compressed.fbx", true, &keys, &samples);
    st.counters["compressed_ms"] = compressed * 1000;
    st.counters["keys_percent"] = samples ? 100.0 * double(keys) / double(samples) : 0;

    // assimp reading our file and writing it as COLLADA, in the same run.
    if (std::system("command -v assimp >/dev/null 2>&1") == 0) {
        const double t = benchpairs::seconds([&] {
            std::system(("assimp export " + fbx + " " + m.folder + "/walk.dae >/dev/null 2>&1").c_str());
        });
        st.counters["assimp_export_ms"] = t * 1000;
    }
}
BENCHMARK(BM_FbxExportVsBvh)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
