// One optimisation of a skeleton over several poses of the same person at
// once, and the graph it runs in: the controller holds every pose's inputs,
// one least-squares optimiser solves all poses together, and each pose has its
// own image, matte, limit, floor and marker terms, active only inside that
// pose's time range. The scaling dofs are shared by all poses; every other dof
// has one value per pose.
#include <algorithm>
#include <cmath>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/TrackingParameters.h"
#include "opt/actorinit/ActorInitialization.h"
#include "opt/actorinit/ActorInitializationController.h"
#include "opt/flooropt/FloorContactOptimizeeNode.h"
#include "opt/gaussopt/GaussOptCommon.h"
#include "opt/limitopt/LimitOpt.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {

// The controller's pull covers the whole time line but for a margin, so that
// the saturated interval arithmetic never reaches the ends.
constexpr int64_t WHOLE_TIME_LINE = INT64_MAX - 10;

// A new pose with the header fields of from and the given values.
std::shared_ptr<PoseBuffer> withValues(const PoseBuffer& from, std::vector<float> values) {
    auto p = std::make_shared<PoseBuffer>(from);
    p->pose = std::move(values);
    return p;
}

// Empties a node's caches and inputs so that a reused node computes afresh.
void resetNode(Node& node) {
    node.resetEmitters();
    for (ReceiverBase* r : node.getReceivers()) r->clearData();
}

// Moves a marker buffer of the input skeleton's joints onto the augmented
// skeleton's joints (matched by name), then onto the baked skeleton.
std::shared_ptr<MarkerBuffer> rebaseMarkers(const std::shared_ptr<MarkerBuffer>& source, const Skeleton& input,
                                            const SkeletonState& augmentedState, const BakeResult& bake) {
    if (!source || source->markers.empty()) return nullptr;
    const Skeleton& augmented = *augmentedState.getRawSkeleton();
    MarkerBuffer moved(*source);
    for (Marker& m : moved.markers) {
        if (m.joint < 0) continue;
        const Joint* j = input.getJoint(m.joint);
        m.joint = j ? augmented.getJointIndex(j->name) : -1;
        if (m.otherJoint >= 0) {
            const Joint* o = input.getJoint(m.otherJoint);
            m.otherJoint = o ? augmented.getJointIndex(o->name) : -1;
        }
    }
    return bakeMarkers(moved, augmentedState, bake, 0);
}

} // namespace

void ActorInitialization::releaseOptimizationGraph() {
    if (mOptimizer) mOptimizer->clearOptimizees();
    mAllNodes.clear();
    // The terms listen to the controller and report to the optimiser: they go first.
    mImageNodes.clear();
    mMatteNodes.clear();
    mLimitNodes.clear();
    mFloorNodes.clear();
    mMarkerNodes.clear();
    mOptimizer.reset();
    mController.reset();
}

void ActorInitialization::buildOptimizationGraph(const std::vector<multiposeData_t>& poses,
                                                 const optimizationParams_t& mParams) {
    VELLIM_CHECK(mParams.useCuda);
    mAllNodes.clear();

    if (mController) {
        resetNode(*mController);
    } else {
        mController = std::make_shared<ActorInitializationController>();
        mController->setName("ai controller");
    }
    mAllNodes.push_back(mController.get());

    if (mOptimizer) {
        resetNode(*mOptimizer);
    } else {
        mOptimizer = std::make_shared<ls_optimizer>();
        mOptimizer->setName("ai lsOptimizer");
    }
    mOptimizer->setMinIterations(unsigned(std::max(0, mParams.minIterations)));
    mOptimizer->setMaxIterations(unsigned(std::max(0, mParams.maxIterations)));
    mOptimizer->setConvergence(mParams.convergence);
    // All poses in one parameter vector, no polynomial over time.
    mOptimizer->setMultiPose(true);
    mOptimizer->setPolyOrder(0);
    mAllNodes.push_back(mOptimizer.get());

    EmitterBase* poseEmitter = mOptimizer->getEmitter("pose");
    if (!poseEmitter) raiseError("no emitter %s on %s", "pose", mOptimizer->getName().c_str());
    poseEmitter->setCacheSize(unsigned(poses.size()));
    connectNodes(mOptimizer.get(), "skeleton", mController.get(), "skeleton");
    connectNodes(mOptimizer.get(), "initpose", mController.get(), "pose");
    connectNodes(mController.get(), "optimized pose", mOptimizer.get(), "pose");
    {
        std::vector<std::pair<int32_t, Camera>> cameras;
        for (const auto& c : mCameras) cameras.emplace_back(int32_t(c.first), c.second);
        std::sort(cameras.begin(), cameras.end(),
                  [](const std::pair<int32_t, Camera>& a, const std::pair<int32_t, Camera>& b) { return a.first < b.first; });
        mController->setCameras(cameras);
    }

    if (mFloorNodes.size() == poses.size() && mImageNodes.size() == poses.size() && !poses.empty()) {
        for (size_t l = 0; l < poses.size(); ++l)
            for (Node* n : std::initializer_list<Node*>{mImageNodes[l].get(), mMatteNodes[l].get(), mLimitNodes[l].get(),
                                                        mFloorNodes[l].get(), mMarkerNodes[l].get()})
                resetNode(*n);
    } else {
        mOptimizer->clearOptimizees();
        mImageNodes.clear();
        mMatteNodes.clear();
        mLimitNodes.clear();
        mFloorNodes.clear();
        mMarkerNodes.clear();
        Node* c = mController.get();
        for (size_t l = 0; l < poses.size(); ++l) {
            const int32_t index = int32_t(l);
            auto image = std::make_shared<GaussOptCommon>();
            for (const char* port : {"image", "camera", "skeleton", "pose"}) connectNodes(image.get(), port, c, port);
            image->setName(formatString("gaussOpt %u", unsigned(l)));
            image->setPoseIndex(index);
            image->createCore(mComputeDevice, false, "actorInit");
            if (mParams.imageWeight > 0) mOptimizer->addOptimizee(image.get());
            mImageNodes.push_back(image);

            auto matte = std::make_shared<GaussOptCommon>();
            connectNodes(matte.get(), "image", c, "mask image");
            for (const char* port : {"camera", "skeleton", "pose", "bodyPart"}) connectNodes(matte.get(), port, c, port);
            matte->setName(formatString("gaussOptMatte %u", unsigned(l)));
            matte->setPoseIndex(index);
            matte->createCore(mComputeDevice, false, "matte");
            if (mParams.bodyPartWeight > 0 || mParams.silhouetteWeight > 0) mOptimizer->addOptimizee(matte.get());
            mMatteNodes.push_back(matte);

            auto limit = std::make_shared<LimitOpt>();
            limit->setName(formatString("limitOpt %u", unsigned(l)));
            limit->setPoseIndex(index);
            mOptimizer->addOptimizee(limit.get());
            mLimitNodes.push_back(limit);

            auto floor = std::make_shared<FloorContactOptimizeeNode>();
            floor->setName(formatString("floorOpt %u", unsigned(l)));
            floor->setPoseIndex(index);
            mOptimizer->addOptimizee(floor.get());
            mFloorNodes.push_back(floor);

            auto marker = std::make_shared<MarkerOptimizeeNode>();
            connectNodes(marker.get(), "marker", c, "marker");
            connectNodes(marker.get(), "camera", c, "camera");
            marker->setName(formatString("markerOpt %u", unsigned(l)));
            marker->setPoseIndex(index);
            mOptimizer->addOptimizee(marker.get());
            mMarkerNodes.push_back(marker);
        }
    }

    for (size_t l = 0; l < poses.size(); ++l) {
        gaussOptParameters p;
        p.pruningThreshold = mParams.pruning;
        p.textureThreshold = mParams.similarity;
        p.pixelResolution = mParams.sampleResolution;
        p.colorRelativeWeight = mParams.imageWeight;
        p.bodyPartRelativeWeight = 0;
        p.markerRelativeWeight = 0;
        p.useNegativeBlobs = mParams.matteOption;
        mImageNodes[l]->setParameters(p);
        mImageNodes[l]->useSilhouetteOnly();

        gaussOptParameters m = p;
        m.useSilhouettes = true;
        m.colorRelativeWeight = mParams.silhouetteWeight;
        m.bodyPartRelativeWeight = mParams.bodyPartWeight;
        m.markerRelativeWeight = 25.0f * mParams.bodyPartWeight;
        mMatteNodes[l]->setParameters(m);
        mMatteNodes[l]->useSilhouetteOnly();

        mAllNodes.push_back(mImageNodes[l].get());
        mAllNodes.push_back(mMatteNodes[l].get());
        mLimitNodes[l]->setWeight(mParams.limitWeight);
        mFloorNodes[l]->setWeight(mParams.floorWeight);
        mMarkerNodes[l]->setWeight(mParams.markerWeight);
        mAllNodes.push_back(mLimitNodes[l].get());
        mAllNodes.push_back(mFloorNodes[l].get());
        mAllNodes.push_back(mMarkerNodes[l].get());

        VELLIM_CHECK(poses[l].pose != nullptr);
        const int64_t t = poses[l].pose->getTimestamp(), e = poses[l].pose->getLength();
        const int64_t start = t - e - 1, end = t + e + 1;
        VELLIM_CHECK(end >= start);
        for (Optimizee* term : std::initializer_list<Optimizee*>{mImageNodes[l].get(), mMatteNodes[l].get(),
                                                                 mLimitNodes[l].get(), mFloorNodes[l].get(),
                                                                 mMarkerNodes[l].get()})
            term->setTimeRange(start, end);
    }
}

multiposeResult_t ActorInitialization::runMultiposeOptimization(const std::shared_ptr<Skeleton>& initSkeleton,
                                                                const std::vector<multiposeData_t>& inputPoses,
                                                                const optimizationParams_t& params) {
    VELLIM_CHECK(initSkeleton != nullptr);
    VELLIM_CHECK(initSkeleton->getSubSkeletons().size() <= 1);
    logNote("multipose params:\n%s",
            formatString("image weight: %g\nsilhouette weight: %g\nbody part weight: %g\nlimit weight: %g\nmarker: "
                         "%g, collision: %g, floor: %g\n\nbone groups: %d\noptimize flag: %d\nshowNodeTimes: "
                         "%d\n\niterations: %d ... %d\nconvergence: %g\nsimilarity: %g\npruning: %g, "
                         "sampleResolution: %g",
                         double(params.imageWeight), double(params.silhouetteWeight), double(params.bodyPartWeight),
                         double(params.limitWeight), double(params.markerWeight), double(params.collisionWeight),
                         double(params.floorWeight), int(params.boneGroups), params.optimizeFlag,
                         int(params.showNodeTimes), params.minIterations, params.maxIterations,
                         double(params.convergence), double(params.similarity), double(params.pruning),
                         double(params.sampleResolution))
                .c_str());
    multiposeResult_t result;
    // Everything below reads the first pose.
    if (inputPoses.empty()) {
        result.error = "runMultiposeOptimization: no poses";
        return result;
    }
    for (const multiposeData_t& p : inputPoses) VELLIM_CHECK(p.pose != nullptr);

    std::vector<multiposeData_t> poses = inputPoses;
    buildOptimizationGraph(poses, params);
    if (params.showNodeTimes)
        for (Node* n : mAllNodes) n->resetTiming();

    const Skeleton& input = *initSkeleton;
    const size_t inputDofs = input.dofs.size();
    std::vector<std::shared_ptr<PoseBuffer>> initialPoses;
    for (const multiposeData_t& p : poses) {
        initialPoses.push_back(std::make_shared<PoseBuffer>(*p.pose));
        if (!p.pose->subposes.empty()) {
            size_t covered = 0;
            for (const PoseBuffer::SubPose& s : p.pose->subposes) covered += s.count;
            if (covered != p.pose->pose.size())
                logWarning("Posebuffer with subposes found that do not cover all coefficients!");
        }
    }

    // The augmented skeleton: which dofs are free, and the extra dofs.
    mAugmentedSkeleton = std::make_shared<Skeleton>(input);
    Skeleton& aug = *mAugmentedSkeleton;
    for (Dof& d : aug.dofs) {
        if (!(params.optimizeFlag & OPTIMIZE_POSE))
            d.flags = uint8_t(d.flags & ~Dof::ENABLED);
        else if (!(params.optimizeFlag & OPTIMIZE_SCALING) && (d.flags & Dof::SHARED))
            d.flags = uint8_t(d.flags & ~Dof::ENABLED);
    }
    for (Dof& d : aug.dofs)
        if (d.name == "spine_stretch") {
            d.flags = uint8_t(d.flags & ~Dof::ENABLED);
            logNote("disabling 'spine_stretch' joint during multipoose optimization!");
        }
    std::vector<float> defaults;
    if (params.optimizeFlag & (OPTIMIZE_AUGMENT_PROXIES | OPTIMIZE_AUGMENT_VARIANCES))
        Skeleton::insertJoints(aug, defaults, params.optimizeFlag, 10.0f);
    else
        defaults.assign(aug.dofs.size(), 0.0f);
    // The extra dofs follow the input's own, which keep their places.
    VELLIM_CHECK(aug.dofs.size() >= inputDofs && defaults.size() == aug.dofs.size());
    for (size_t i = 0; i < inputDofs; ++i) VELLIM_CHECK(aug.dofs[i].name == input.dofs[i].name);

    assignActorId(mAugmentedSkeleton,
                  input.getSubSkeletons().empty() ? 0u : input.getSubSkeletons().begin()->first);
    VELLIM_CHECK(mAugmentedSkeleton->getSubSkeletons().size() == 1);

    std::vector<std::vector<float>> augmentedValues;
    for (multiposeData_t& p : poses) {
        std::vector<float> v = defaults;
        std::copy_n(p.pose->pose.begin(), std::min(p.pose->pose.size(), v.size()), v.begin());
        p.pose = withValues(*p.pose, v);
        augmentedValues.push_back(std::move(v));
    }
    mScalingValues = augmentedValues[0];
    std::fill_n(mScalingValues.begin(), std::min(inputDofs, mScalingValues.size()), 0.0f);

    // The multi-pose skeleton: shared dofs first, so that one parameter vector
    // holds them once and then one block per pose. Disabled dofs stay too:
    // folded into the geometry at the first pose they would impose that pose
    // on every other.
    bakeSkeletonOptions options;
    options.keepSharedDofs = true;
    options.sharedDofsFirst = true;
    options.keepDisabledDofs = true;
    mBakeInfo = BakeResult();
    std::shared_ptr<Skeleton> multiposeSkeleton;
    {
        SkeletonState state(std::shared_ptr<const Skeleton>(mAugmentedSkeleton), defaults);
        multiposeSkeleton = bakeSkeleton(state, augmentedValues[0], options, &mBakeInfo);
    }
    VELLIM_CHECK(multiposeSkeleton != nullptr);
    const size_t bakedDofs = multiposeSkeleton->dofs.size();
    const std::vector<int32_t>& dofMap = mBakeInfo.dofMap;
    VELLIM_CHECK(dofMap.size() == aug.dofs.size());

    // The marker offsets move from the augmented joints' frames into the baked
    // joints' frames, both at the multi-pose skeleton's zero pose: the dofs
    // that stay keep their zero, the folded ones their baked value.
    std::vector<float> bakedZero = augmentedValues[0];
    for (size_t i = 0; i < dofMap.size(); ++i)
        if (dofMap[i] >= 0) bakedZero[i] = 0.0f;
    const SkeletonState zeroState(std::shared_ptr<const Skeleton>(mAugmentedSkeleton), bakedZero);
    for (size_t k = 0; k < poses.size(); ++k) {
        multiposeData_t& p = poses[k];
        std::vector<float> baked(bakedDofs, 0.0f);
        for (size_t i = 0; i < dofMap.size(); ++i)
            if (dofMap[i] >= 0 && size_t(dofMap[i]) < bakedDofs) baked[size_t(dofMap[i])] = augmentedValues[k][i];
        const SkeletonState& posed = zeroState;
        p.markers3D = rebaseMarkers(p.sourceMarkers3D, input, posed, mBakeInfo);
        p.markers2D = rebaseMarkers(p.sourceMarkers2D, input, posed, mBakeInfo);
        p.constraintMarkers = rebaseMarkers(p.sourceConstraintMarkers, input, posed, mBakeInfo);
        p.pose = withValues(*p.pose, std::move(baked));
    }
    VELLIM_CHECK(!multiposeSkeleton->getSubSkeletons().empty());

    mController->prepareForMultipose(poses);
    mController->setSkeleton(multiposeSkeleton);
    mOptimizing = true;
    const int64_t startTime = getTime();
    std::shared_ptr<PoseBuffer> optimized;
    const std::string error = mController->getOptimizedPose(0, WHOLE_TIME_LINE, optimized);
    const int64_t endTime = getTime();
    mOptimizing = false;
    if (!optimized || !error.empty()) {
        result.error = error.empty() ? std::string("runMultiposeOptimization: no pose came back") : error;
        releaseOptimizationGraph();
        return result;
    }
    if (params.showNodeTimes) {
        logNote(" ");
        logNote("Tracking statistics:");
        logNote("  Total optimization time : %7.2fs", double(endTime - startTime) * 1e-6);
        logNote("Node statistics:");
        printNodeTimingTable(1, mAllNodes);
        logNote(" ");
    }

    size_t shared = 0;
    for (const Dof& d : multiposeSkeleton->dofs)
        if (d.isShared()) ++shared;
    const size_t block = bakedDofs - shared;
    const std::vector<float>& values = optimized->pose;
    VELLIM_CHECK(values.size() >= shared + block * poses.size());
    // Value of augmented dof i in pose k of the optimised vector.
    auto optimisedValue = [&](size_t i, size_t k, float otherwise) {
        const int32_t b = dofMap[i];
        if (b < 0 || size_t(b) >= bakedDofs) return otherwise;
        return size_t(b) < shared ? values[size_t(b)] : values[shared + k * block + (size_t(b) - shared)];
    };

    std::vector<float> extras = mScalingValues;
    for (size_t i = inputDofs; i < aug.dofs.size(); ++i) extras[i] = optimisedValue(i, 0, extras[i]);
    SkeletonState extraState(std::shared_ptr<const Skeleton>(mAugmentedSkeleton), extras);
    VELLIM_CHECK(extraState.isValid() && "valid");

    std::vector<Joint> joints = input.joints;
    for (Joint& j : joints) {
        const int a = aug.getJointIndex(j.name);
        if (a >= 0 && size_t(a) < extraState.jointParameters.size()) j.mapConstant = extraState.jointParameters[size_t(a)];
    }
    result.skeleton = std::make_shared<Skeleton>(input);
    result.skeleton->setJoints(joints);

    for (size_t k = 0; k < poses.size(); ++k) {
        auto out = std::make_shared<PoseBuffer>(*initialPoses[k]);
        out->energy = optimized->energy;
        std::vector<float> full(inputDofs);
        for (size_t i = 0; i < inputDofs; ++i) {
            full[i] = optimisedValue(i, k, augmentedValues[k][i]);
            VELLIM_CHECK((!std::isnan(full[i])) && (!std::isinf(full[i])));
        }
        out->pose = std::move(full);
        result.poses.push_back(std::move(out));
    }
    logNote("runMultiposeOptimization finished!");
    return result;
}
