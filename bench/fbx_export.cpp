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
#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/WriteFBX.h"
#include "io/motion/BVHWriter.h"

namespace {

struct Motion {
    std::shared_ptr<Skeleton> skeleton;
    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    std::string folder;
};

const Motion& motion() {
    static Motion m = [] {
        Motion out;
        const std::string path = std::string(ORVANTI_SOURCE_DIR) + "/../shared/external/bvh/cmu_01_01.bvh";
        char dir[] = "/tmp/orvanti_bench_fbxXXXXXX";
        out.folder = mkdtemp(dir) ? dir : "/tmp";
        if (access(path.c_str(), R_OK) != 0) return out;
        Skeleton imported;
        std::vector<std::vector<float>> poses;
        imported.loadBVHFile(path, 1.0f, poses, nullptr);
        SkeletonState state(&imported);
        BakeResult result;
        out.skeleton = bakeSkeleton(state, std::vector<float>(size_t(imported.getNumDofs()), 0.0f),
                                    bakeSkeletonOptions::forExport(imported), &result);
        for (size_t f = 0; f < poses.size(); ++f) {
            std::vector<float> baked(size_t(out.skeleton->getNumDofs()), 0.0f);
            for (size_t d = 0; d < poses[f].size(); ++d)
                if (result.dofMap[d] >= 0 && size_t(result.dofMap[d]) < baked.size())
                    baked[size_t(result.dofMap[d])] = poses[f][d];
            out.poses.push_back(std::make_shared<PoseBuffer>(baked, int64_t(f) * 8333, 0));
        }
        return out;
    }();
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
