#pragma once
// Helpers of the shot-management tests: one application with a private home
// and the program's settings, in-memory shots with actors and pose tracks, and
// a plug-in sink that records what playback delivers.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shotmanagement/PluginBroadcast.h"

class AnnotationDialog;
class Shot;

namespace sm_test {

// QApplication, resources, private home, declared settings and named values.
void ensureApplication();

struct MemoryShotOptions {
    int frames = 20;
    int64_t rateNum = 50, rateDen = 1;
    int actors = 2;
    bool filtered = false;
    std::vector<int> filteredHoles; // frames without a filtered pose
    std::vector<int> poseHoles;     // frames without any pose
};
// A recorded shot in memory (id 0x5eed0000 + n): actors 30000, 30001 … with
// "poses" (value 0 of frame f is f, value 1 the actor index), optionally
// "filteredPoses" (value 0 is f + 1000), "DurationInFrames" set.
std::shared_ptr<Shot> makeMemoryShot(const MemoryShotOptions& options = MemoryShotOptions());

struct DeliveredPose {
    int32_t actorId = 0;
    std::vector<float> values;
    int64_t timestamp = 0;
    int32_t q = 0;
    bool live = false;
    std::string thread;
};

class RecordingSink : public PluginBroadcastSink {
public:
    void pose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t q,
              bool fromLiveShot) override;
    void arTags(const std::shared_ptr<ARTagBuffer>& tags) override;
    void actorModeChanged(int32_t actorId, int32_t mode) override;

    std::vector<DeliveredPose> poses();
    std::vector<std::shared_ptr<ARTagBuffer>> tags();
    std::vector<std::pair<int32_t, int32_t>> modes();
    // Waits until at least n poses arrived.
    void waitForPoses(size_t n);
    // Runs on the delivering thread after each pose is recorded.
    std::function<void(const DeliveredPose&)> onPose;
    void clear();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<DeliveredPose> poses_;
    std::vector<std::shared_ptr<ARTagBuffer>> tags_;
    std::vector<std::pair<int32_t, int32_t>> modes_;
};

// Installs a fresh sink for the life of the object.
struct SinkGuard {
    SinkGuard();
    ~SinkGuard();
    std::shared_ptr<RecordingSink> sink;
};

std::string currentThreadName();

// Runs fn on the next marker dialog once it is shown modally.
void onNextAnnotationDialog(std::function<void(AnnotationDialog*)> fn);

} // namespace sm_test
