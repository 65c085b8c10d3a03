#pragma once
// One record of the pose queue of a recording: what a pose source hands the
// shot-management panel (under poseQueueMutex, followed by receivedPoseSignal).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffer/ARTagBuffer.h"

struct ReceivedPoseRecord {
    struct ActorPose {
        int32_t actorId = 0;
        std::vector<float> values;
    };
    int64_t timestamp = 0; // program clock, microseconds
    int64_t extendedValue = 0;
    std::vector<ActorPose> poses;
    // The AR tags seen with the poses, or none.
    std::shared_ptr<ARTagBuffer> arTags;
};
