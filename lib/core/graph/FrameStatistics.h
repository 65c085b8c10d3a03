#pragma once
// Per-frame record of when the stages of the processing pipeline ran, kept in a
// process-wide ring of 10000 frames for the latency view.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/misc/Rational.h"
#include "core/misc/VellimMutex.h"

enum FrameStage {
    STAGE_AI_BODY_START = 0,
    STAGE_AI_BODY_END,
    STAGE_AI_HANDS_START,
    STAGE_AI_HANDS_END,
    STAGE_AI_FACE_START,
    STAGE_AI_FACE_END,
    STAGE_OPTIMIZATION_START,
    STAGE_OPTIMIZATION_END,
    STAGE_SET_TRACKING_PARAMS_START,
    STAGE_SET_TRACKING_PARAMS_END,
    STAGE_SLEEP_START,
    STAGE_SLEEP_END,
    STAGE_FILTER_START,
    STAGE_FILTER_END,
    STAGE_READ_CAMERA_START,
    STAGE_READ_CAMERA_END,
    STAGE_NODE_GRAPH_START,
    STAGE_NODE_GRAPH_END,
    STAGE_TIMEOUT_START,
    STAGE_TIMEOUT_END,
    STAGE_AI_TIMEOUT_START,
    STAGE_AI_TIMEOUT_END,
    STAGE_RETARGET_START,
    STAGE_RETARGET_END,
    STAGE_ITER_START,
    STAGE_ITER_END,
    STAGE_BROADCAST_POSE,
    FRAME_STAGE_COUNT
};

// Column name of a stage ("AiBodyStart" ...); empty for an index out of range.
const char* frameStageName(int stage);

// Processing slots of a camera image within one frame.
enum DeviceTimeSlot {
    DEVICE_SLOT_CONVERSION_START = 4,
    DEVICE_SLOT_CONVERSION_END = 5,
    DEVICE_SLOT_UNDISTORT_START = 6,
    DEVICE_SLOT_UNDISTORT_END = 7,
    DEVICE_TIME_SLOT_COUNT = 12
};

struct DeviceTimes {
    std::array<int64_t, DEVICE_TIME_SLOT_COUNT> times{};
    int64_t baseTime = 0;
};

struct FrameData {
    int64_t frameStartTime = 0;
    int64_t frameEndTime = 0;
    int32_t frame = 0;
    std::unordered_map<int32_t, DeviceTimes> deviceTimes;
    std::array<int64_t, FRAME_STAGE_COUNT> stages;
    int32_t numAiBody = 0;
    int32_t numAiHands = 0;
    int32_t numAiFace = 0;
    int32_t iterations = 0;
    int32_t numSkeletons = 0;
    std::string message;
    FrameData();
};

// Every write and the copy for readers run under the registry lock, so producers
// on decoding and tracking threads and the reader on the GUI thread may overlap.
class FrameStatsRegistry {
public:
    static constexpr int kSlotCount = 10000;

    // The record of t's frame slot; with create set, a fresh record replaces an
    // empty slot or one holding another frame. Its fields change under the lock:
    // read them through snapshot().
    static std::shared_ptr<FrameData> get(int64_t t, bool create);
    // Copy of t's record taken under the lock; false when the slot holds no record
    // of t's frame.
    static bool snapshot(int64_t t, FrameData& out);

    static void setStageTime(int64_t t, int stage, int64_t value);
    static void setDeviceTime(int64_t t, int32_t device, int32_t slot, int64_t value);
    static void appendMessage(int64_t t, const std::string& text);
    static void setIterations(int64_t t, int32_t n);
    static void setNumSkeletons(int64_t t, int32_t n);

    // Frame number of t at the stream frame rate (exact, truncated toward zero).
    static int64_t frameNumber(int64_t t);

    // The stream clock the registry counts frames by: the camera-stream manager sets
    // its frame rate (50/1 until then) and its start time (0 until then).
    static void setStreamFrameRate(const Rational& rate);
    static Rational streamFrameRate();
    static void setStreamStartTime(int64_t microseconds);
    static int64_t streamStartTime();

    // Empties every slot (for tests).
    static void clearForTesting();

private:
    static FrameStatsRegistry& instance();
    std::shared_ptr<FrameData> getLocked(int64_t t, bool create);

    VellimMutex lock_;
    std::array<std::shared_ptr<FrameData>, kSlotCount> slots_;
};
