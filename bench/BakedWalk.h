#pragma once
// The CMU 01_01 walk (2752 frames) baked as the export driver bakes it, with a
// scratch folder for the benchmarks' output files. Without the external file
// the skeleton is null and there are no poses.
#include "BenchScratch.h"
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace benchwalk {

struct Motion {
    std::shared_ptr<Skeleton> skeleton;
    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    std::string folder;
};

// folderPattern: a mkdtemp template such as "/tmp/orvanti_bench_xXXXXXX".
// prepare runs on the baked skeleton before the poses are made.
template <class Prepare> Motion loadBakedWalk(std::string folderPattern, Prepare&& prepare) {
    Motion out;
    const std::string path = std::string(ORVANTI_SOURCE_DIR) + "/../shared/external/bvh/cmu_01_01.bvh";
    out.folder = mkdtemp(&folderPattern[0]) ? folderPattern : "/tmp";
    benchscratch::removeAtExit(out.folder);
    if (access(path.c_str(), R_OK) != 0) return out;
    Skeleton imported;
    std::vector<std::vector<float>> poses;
    imported.loadBVHFile(path, 1.0f, poses, nullptr);
    SkeletonState state(&imported);
    BakeResult result;
    out.skeleton = bakeSkeleton(state, std::vector<float>(size_t(imported.getNumDofs()), 0.0f),
                                bakeSkeletonOptions::forExport(imported), &result);
    prepare(*out.skeleton);
    for (size_t f = 0; f < poses.size(); ++f) {
        std::vector<float> baked(size_t(out.skeleton->getNumDofs()), 0.0f);
        for (size_t d = 0; d < poses[f].size(); ++d)
            if (result.dofMap[d] >= 0 && size_t(result.dofMap[d]) < baked.size())
                baked[size_t(result.dofMap[d])] = poses[f][d];
        out.poses.push_back(std::make_shared<PoseBuffer>(baked, int64_t(f) * 8333, 0));
    }
    return out;
}

} // namespace benchwalk
