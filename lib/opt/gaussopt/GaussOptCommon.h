#pragma once
// The image energy term of the pose optimiser. For the frame being solved it
// pulls its ports, hands cameras, images, background models and colour gains
// with the actor's skeleton and start pose to its compute core, and in every
// iteration returns the core's image energy of the poses (divided by the
// number of cameras) with its gradient, each actor's share normalised by how
// much of the actor the cameras see. It can also publish the core's
// similarity buffers on its "similarity" output and write debug pictures of
// them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/tracking/BodyPartBuffer.h"
#include "core/tracking/CoreBase.h"
#include "core/tracking/TrackingParameters.h"
#include "opt/optimizer/Optimizee.h"

class GaussOptCommon : public Optimizee {
public:
    // Actors seeing less than this much of themselves (summed over views) are
    // normalised as if they saw this much.
    static constexpr float SMALLEST_VISIBILITY = 2.5f;

    GaussOptCommon();
    ~GaussOptCommon() override;

    // deviceIndex < 0: a CPU core; a compute device is refused.
    void createCore(int32_t deviceIndex, bool asynchronous, const std::string& taskLabel);
    void setParameters(const gaussOptParameters& p);
    void useSilhouetteOnly();
    void resetCore();

    void process(int64_t startTime, int64_t endTime) override;
    bool updateInputs() override;
    void finishOptimization() override;
    int64_t getTimeHorizon() override;
    bool getTimestamps(std::set<int64_t>& out) override;
    double energy(const TimedStates& states) override;
    float derivatives(std::vector<float>& gradient, const TimedStates& states) override;
    void prepareDerivatives(size_t gradientSize, const TimedStates& states) override;

    receiver<CameraBuffer> cameraReceiver{"camera", this};
    receiver<SkeletonBuffer> skeletonReceiver{"skeleton", this};
    receiver<SkeletonBuffer> passiveSkeletonReceiver{"passiveSkeleton", this};
    receiver<PoseBuffer> poseReceiver{"pose", this};
    receiver<PoseBuffer> passivePoseReceiver{"passivePose", this};
    receiver<ImageBuffer> imageReceiver{"image", this};
    receiver<ImageBuffer> maskReceiver{"mask", this};
    receiver<BackgroundModelBuffer> backgroundReceiver{"background", this};
    receiver<ColorTransformationsBuffer> ctReceiver{"colorTransformation", this};
    receiver<BodyPartBuffer> bodyPartReceiver{"bodyPart", this};
    receiver<BodyPartBuffer> bodyPartHandsReceiver{"bodyPartHands", this};
    EmitterBase similarityEmitter{"similarity", this};

    std::unordered_map<int32_t, const Camera*> camerasById;
    std::unordered_map<int32_t, std::shared_ptr<BackgroundModelBuffer>> backgroundsById;
    gaussOptParameters parameters;
    std::shared_ptr<CoreBase> core;
    std::vector<float> gradientBuffer;
    float lastEnergy = 0.0f;
    double coreTime = 0.0;
    std::vector<std::shared_ptr<ImageBuffer>> images;
    uint32_t polyOrder = 0;
    bool multiPose = false;
    bool asyncSimilarity = false;
    bool similarityStarted = false;
    int32_t similarityKind = 1;
    struct Testing {
        std::shared_ptr<CoreBase> core;
        FILE* file = nullptr;
        std::string fileNamePattern;
    } testing;
    uint32_t frameCounter = 0;
    uint32_t iterationCounter = 0;
    int32_t writeDebugImages = 0;
    std::string debugImageDir;

private:
    void startSimilarity(const TimedStates& states);
    void writeDebugImageFiles();
    bool hasScorableSkeleton() const;
};
