// Scaling a snapped skeleton to a person over several poses at once: person
// masks for every pose, then up to five multi-pose optimisation stages, each
// starting from the skeleton of the one before, and the colour model between
// the third and the fourth.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/actorinit/ActorInitialization.h"

namespace {

const char* yesNo(bool b) { return b ? "yes" : "no"; }

// Lets a watching owner see the stage's result before the next one starts.
constexpr uint64_t STAGE_PAUSE_US = 50000;

// The settings of stage 1 (pose, and scaling when asked), 2 (with the matte),
// 3 (everything, proxies too with several cameras) and 4 (proxy variances
// only, no body parts).
optimizationParams_t stageParameters(int stage, bool doScaling, size_t cameras) {
    optimizationParams_t p;
    p.imageWeight = 0;
    p.markerWeight = 1;
    p.silhouetteWeight = 1;
    p.bodyPartWeight = stage == 4 ? 0.0f : 1.0f;
    p.limitWeight = 1;
    p.collisionWeight = 0;
    p.floorWeight = 4;
    p.boneGroups = 1;
    switch (stage) {
    case 1: p.optimizeFlag = doScaling ? (OPTIMIZE_POSE | OPTIMIZE_SCALING) : OPTIMIZE_POSE; break;
    case 2:
        p.optimizeFlag = cameras == 1 ? (OPTIMIZE_POSE | OPTIMIZE_SCALING)
                                      : (OPTIMIZE_POSE | OPTIMIZE_SCALING | OPTIMIZE_AUGMENT_VARIANCES);
        break;
    case 3:
        p.optimizeFlag = cameras > 1 ? (OPTIMIZE_POSE | OPTIMIZE_SCALING | OPTIMIZE_AUGMENT_VARIANCES |
                                        OPTIMIZE_AUGMENT_HEAD)
                                     : (OPTIMIZE_POSE | OPTIMIZE_SCALING);
        break;
    default: p.optimizeFlag = OPTIMIZE_AUGMENT_VARIANCES; break;
    }
    p.useCuda = true;
    p.showNodeTimes = false;
    p.matteOption = stage != 1;
    p.minIterations = 20;
    p.maxIterations = 150;
    p.convergence = 0;
    p.similarity = 0.7f;
    p.pruning = stage == 4 ? 120.0f : 100.0f;
    p.sampleResolution = 25;
    return p;
}

void takeStagePoses(std::vector<multiposeData_t>& poses, const multiposeResult_t& result) {
    if (!result.error.empty()) raiseError("%s", result.error.c_str());
    VELLIM_CHECK(result.poses.size() == poses.size());
    for (size_t i = 0; i < poses.size(); ++i) poses[i].pose = result.poses[i];
}

} // namespace

bool ActorInitialization::doScaling(const std::shared_ptr<Skeleton>& initialSkeleton,
                                    std::vector<multiposeData_t>& poses, std::shared_ptr<Skeleton>& outputSkeleton,
                                    const multiposeParameters& params, const debugOutput_t& debug,
                                    std::atomic<int>* cancelFlag, std::atomic<double>* progressValue) {
    logNote("full multipose scaling parameters:");
    logNote("doScaling: %s, doColoring: %s, useSymmetricColoring: %s, updateColors: %s, useDynamicLighting: %s",
            yesNo(params.doScaling), yesNo(params.doColoring), yesNo(params.useSymmetricColoring),
            yesNo(params.updateColors), yesNo(params.useDynamicLighting));
    logNote("numPoses %d, simThreshold: %g, foregroundWeight: %g", params.numPoses, double(params.simThreshold),
            double(params.foregroundWeight));
    logNote("histogramSize: (%d, %d, %d)", params.histogramSize[0], params.histogramSize[1], params.histogramSize[2]);

    VellimMutexLocker lock(mLock);
    std::atomic<int> localCancel{0};
    std::atomic<double> localProgress{0.0};
    std::atomic<int>& cancel = cancelFlag ? *cancelFlag : localCancel;
    std::atomic<double>& progress = progressValue ? *progressValue : localProgress;
    auto cancelled = [&] { return cancel.load() != 0; };

    const auto& cameras = mCameras;
    VELLIM_CHECK((!cameras.empty()));
    logNote("runFullMultiposeScaling with %d poses, fms says %d", int(poses.size()), params.numPoses);
    if (poses.empty()) raiseError("ActorInitialization::doScaling: no poses to scale from");
    VELLIM_CHECK(initialSkeleton != nullptr);

    if (debug.enabled) {
        for (size_t i = 0; i < poses.size(); ++i)
            for (size_t j = 0; j < poses[i].images.size(); ++j) {
                const std::shared_ptr<ImageBuffer>& image = poses[i].images[j];
                if (!image) continue;
                cv::Mat bgr;
                cv::cvtColor(image->convertToOpenCV(), bgr, cv::COLOR_RGB2BGR);
                try {
                    cv::imwrite(formatString("%s/input%u_%u.png", debug.folder.c_str(), unsigned(i), unsigned(j)), bgr);
                } catch (const cv::Exception&) {
                    // Debug pictures only.
                }
            }
    }

    {
        std::set<std::pair<uint32_t, int32_t>> providedMasks;
        for (size_t i = 0; i < poses.size(); ++i) {
            updateMasks(poses[i], providedMasks, false);
            if (cancelled()) return false;
            progress = double(float(i) * 0.1f / float(poses.size()));
        }
    }
    if (debug.enabled) writeDebugImages(formatString("%s/Multipose_Input", debug.folder.c_str()), poses, nullptr);

    const size_t cams = mCameras.size();
    multiposeResult_t stage1 = runMultiposeOptimization(initialSkeleton, poses, stageParameters(1, params.doScaling, cams));
    takeStagePoses(poses, stage1);
    sleepMicroseconds(STAGE_PAUSE_US);
    if (cancelled()) return false;
    progress = double(0.25f);
    if (debug.enabled) writeDebugImages(formatString("%s/Multipose_1", debug.folder.c_str()), poses, stage1.skeleton);

    colorParams_t colors;
    colors.symmetric = params.useSymmetricColoring;
    for (int i = 0; i < 3; ++i) colors.histogramSize[i] = params.histogramSize[i];
    colors.classifierWeight = 2.0f;
    colors.classifierThreshold = 0.8f;
    colors.smoothHistograms = true;
    colors.update = params.updateColors;
    colors.fast = false;
    colors.sampleWeight = 1.0f;

    std::shared_ptr<Skeleton> scaled;
    if (!params.doScaling) {
        scaled = stage1.skeleton;
    } else {
        multiposeResult_t stage2 = runMultiposeOptimization(stage1.skeleton, poses, stageParameters(2, true, cams));
        takeStagePoses(poses, stage2);
        if (cancelled()) return false;
        progress = double(0.4f);
        sleepMicroseconds(STAGE_PAUSE_US);
        if (debug.enabled) writeDebugImages(formatString("%s/Multipose_2", debug.folder.c_str()), poses, stage2.skeleton);
        if (cancelled()) return false;
        progress = double(0.45f);

        for (Dof& d : stage2.skeleton->dofs)
            if (d.name.find("_filtering") == std::string::npos) d.flags = uint8_t(d.flags | Dof::ENABLED);

        multiposeResult_t stage3 = runMultiposeOptimization(stage2.skeleton, poses, stageParameters(3, true, cams));
        takeStagePoses(poses, stage3);
        if (cancelled()) return false;
        progress = double(0.6f);
        sleepMicroseconds(STAGE_PAUSE_US);
        if (debug.enabled) writeDebugImages(formatString("%s/Multipose_3", debug.folder.c_str()), poses, stage3.skeleton);
        scaled = stage3.skeleton;
    }

    if (params.doColoring)
        colorActor(scaled, poses, colors, debug.enabled ? debug.folder : std::string(), &cancel);
    else
        scaled->setClassifiers(initialSkeleton->getClassifiers());

    if (params.doScaling && cams > 1) {
        multiposeResult_t stage4 = runMultiposeOptimization(scaled, poses, stageParameters(4, true, cams));
        if (!stage4.error.empty()) raiseError("%s", stage4.error.c_str());
        sleepMicroseconds(STAGE_PAUSE_US);
        multiposeResult_t stage5 = runMultiposeOptimization(stage4.skeleton, poses, stageParameters(4, true, cams));
        if (!stage5.error.empty()) raiseError("%s", stage5.error.c_str());
        scaled = stage5.skeleton;
    }
    outputSkeleton = scaled;
    releaseOptimizationGraph();
    return !cancelled();
}
