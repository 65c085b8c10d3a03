#pragma once
// The source node of the optimisation graph of actor initialisation.
//
// It holds every input of the optimisation in seven emitters that the energy
// terms read (skeleton, camera images, masks, cameras, initial poses, markers,
// body-part images) and receives the optimiser's result. It computes nothing
// when pulled: its owner pushes all inputs first, then pulls the result with
// getOptimizedPose. No lock of its own: one thread at a time drives it, and the
// ports guard their caches.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/graph/Emitter.h"
#include "core/graph/Node.h"
#include "core/graph/Receiver.h"
#include "opt/actorinit/ActorInitializationTypes.h"

class Skeleton;

class ActorInitializationController : public Node {
public:
    ActorInitializationController();
    ~ActorInitializationController() override;

    // Camera index and calibration of every camera, in port order.
    void setCameras(const std::vector<std::pair<int32_t, Camera>>& cameras);
    void prepareForMultipose(const std::vector<multiposeData_t>& poses);
    void setSkeleton(std::shared_ptr<Skeleton> skeleton);
    // Pulls the optimised pose of [t - w, t + w]; the text is empty on success
    // and holds the error otherwise (pose then null).
    std::string getOptimizedPose(int64_t timestamp, int64_t window, std::shared_ptr<PoseBuffer>& pose);

    EmitterBase skeletonOutput{"skeleton", this};
    EmitterBase imageOutput{"image", this};
    EmitterBase maskOutput{"mask image", this};
    EmitterBase cameraOutput{"camera", this};
    EmitterBase poseOutput{"pose", this};
    EmitterBase markerOutput{"marker", this};
    EmitterBase bodyPartOutput{"bodyPart", this};
    receiver<PoseBuffer> poseReceiver{"optimized pose", this, 1};
};
