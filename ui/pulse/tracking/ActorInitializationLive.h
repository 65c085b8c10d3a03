#pragma once
// The process-wide live initialiser: snaps people found in the live camera
// images. Its worker is not part of this build, so no instance exists and
// getInstance answers null; the tracking panel's snap requests check for it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Skeleton;

class ActorInitializationLive {
public:
    // One snap job for the live initialiser.
    struct SnapParameters {
        enum SnapType : int32_t {
            SNAP_PERSON = 0,
            SNAP_GUITAR_RIGHTY = 1,
            SNAP_GUITAR_LEFTY = 2,
            SNAP_VIOLIN = 3
        };
        int32_t actorId = 0;
        int32_t objectActorId = -1;
        SnapType snapType = SNAP_PERSON;
        std::shared_ptr<Skeleton> skeleton;
        std::vector<float> pose;
        float area[4] = {0, 0, 0, 0};
        float heading = 0;
        bool quickScaling = false;
    };

    // The live initialiser, read atomically; null when none exists.
    static ActorInitializationLive* getInstance() { return instance_.load(); }

private:
    static std::atomic<ActorInitializationLive*> instance_;
};
