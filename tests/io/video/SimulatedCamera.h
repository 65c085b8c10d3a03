#pragma once
// Stand-ins for camera hardware: a camera that delivers numbered frames at its
// rate on the stream clock (JPEG, BayerRG8 or RGB at a resolution level) and
// can skip frames, start late, die, or report an inaccurate calibration, or,
// in step mode, delivers one frame per call at the time the test gives; and a
// sync device that counts its start/stop calls.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "io/video/CameraStreamer.h"
#include "io/video/LiveCameraDevice.h"

namespace rec_test {

enum class FrameKind { Jpeg, BayerRG8, RgbAtLevel };

struct SimulatedCameraOptions {
    int number = 0;
    uint64_t id = 0;
    uint32_t width = 64, height = 48;
    Rational rate{25, 1};
    FrameKind kind = FrameKind::Jpeg;
    int level = 0;                // RgbAtLevel: the level the images come at
    std::set<int> skipped;        // frames (counted from the recording start) never delivered
    int lateFrames = 0;           // the first frames of the recording not delivered
    int dieAfter = -1;            // frames of the recording delivered before the camera dies
};

class SimulatedCamera : public LiveCameraDevice, public CameraStreamer {
public:
    explicit SimulatedCamera(const SimulatedCameraOptions& options);
    ~SimulatedCamera() override;

    // What the device previews ask of a streaming camera; tests set the answers.
    int32_t getState() override { return state.load(); }
    std::string getStatusMessage() override { return statusMessage; }
    bool isConnected() override { return connected.load(); }
    bool isStreaming() override { return streaming.load(); }
    bool getTemperature(float& celsius) override {
        celsius = temperature.load();
        return hasTemperature.load();
    }
    int getSyncMode() override { return syncMode.load(); }
    int getDroppedFrames() override { return droppedFrames.load(); }
    void reset() override { ++resets; }
    std::atomic<int32_t> state{4};
    std::string statusMessage;
    std::atomic<bool> connected{true}, streaming{true}, hasTemperature{true};
    std::atomic<float> temperature{40.0f};
    std::atomic<int> syncMode{0}, droppedFrames{0}, resets{0};

    // Starts delivering from the current stream-clock frame on; stop ends it.
    void run();
    void halt();
    // Frames of the recording delivered so far (counted from the recording start).
    int recordedDelivered() const { return recorded_.load(); }
    // Waits until the camera delivered every frame stamped before the time.
    void waitUntilDelivered(int64_t streamTime);
    // Step mode (without run): delivers one frame stamped t, numbered by the
    // steps so far; answers the number of queues that took it.
    int step(int64_t t);
    // The simulated driver crops to regions of interest.
    bool supportsRois() override { return true; }

    SimulatedCameraOptions options;

private:
    std::shared_ptr<ImageBuffer> makeFrame(int64_t frame, int64_t t);
    void loop();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> recorded_{0};
    std::mutex m_;
    std::condition_variable cv_;
    int64_t deliveredUpTo_ = INT64_MIN; // stream time of the newest frame handled
    int64_t steps_ = 0;
};

class SimulatedSyncDevice : public SyncDevice {
public:
    explicit SimulatedSyncDevice(uint64_t id, bool succeeds = true) : id_(id), succeeds_(succeeds) {}
    uint64_t getId() override { return id_; }
    bool startStop() override {
        ++calls;
        return succeeds_;
    }
    std::atomic<int> calls{0};

private:
    uint64_t id_;
    bool succeeds_;
};

// Stream-clock now.
int64_t streamNow();

} // namespace rec_test
