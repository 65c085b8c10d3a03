/*
 * Turns stream times into frame numbers and files stage times, device times, counts and messages
 * under those frames in a fixed ring of slots. Writers take the registry lock, let getLocked find
 * or create the frame's record and change it in place; snapshot copies it out under the same lock.
 * The stream clock has its own lock, taken while the registry lock is held and never the other way
 * round.
 */
#include "core/graph/FrameStatistics.h"

#include <atomic>
#include <limits>

#include "core/misc/VellimException.h"

namespace {

// Indexed by FrameStage, so the order must match the enum. With a name too few this still
// compiles, and frameStageName returns null for the last stage.
const char* const kStageNames[FRAME_STAGE_COUNT] = {
    "AiBodyStart",  "AiBodyEnd",      "AiHandsStart",      "AiHandsEnd",          "AiFaceStart",
    "AiFaceEnd",    "OptimizationStart", "OptimizationEnd", "SetTrackingParamsStart", "SetTrackingParamsEnd",
    "SleepStart",   "SleepEnd",       "FilterStart",       "FilterEnd",           "ReadCameraStart",
    "ReadCameraEnd", "NodeGraphStart", "NodeGraphEnd",     "TimeoutStart",        "TimeoutEnd",
    "AiTimeoutStart", "AiTimeoutEnd", "RetargetStart",     "RetargetEnd",         "IterStart",
    "IterEnd",      "BroadcastPose"};

struct StreamClock {
    VellimMutex lock;
    Rational rate{50, 1};
    std::atomic<int64_t> startTime{0};
};

StreamClock& streamClock() {
    // Never deleted, so threads still running during static destruction can go on using the clock.
    static StreamClock* c = new StreamClock;
    return *c;
}

// t / 1e6 * rate, exact where 64 bits allow, else from the double approximation.
Rational framesOf(int64_t t, const Rational& rate) {
    return multiplyRationals(makeRational(t, 1000000), rate);
}

} // namespace

const char* frameStageName(int stage) { return stage >= 0 && stage < FRAME_STAGE_COUNT ? kStageNames[stage] : ""; }

FrameData::FrameData() { stages.fill(std::numeric_limits<int64_t>::min()); }

FrameStatsRegistry& FrameStatsRegistry::instance() {
    static FrameStatsRegistry* r = new FrameStatsRegistry;
    return *r;
}

void FrameStatsRegistry::setStreamFrameRate(const Rational& rate) {
    StreamClock& c = streamClock();
    VellimMutexLocker lock(c.lock);
    c.rate = makeRational(rate.num, rate.den);
}

Rational FrameStatsRegistry::streamFrameRate() {
    StreamClock& c = streamClock();
    VellimMutexLocker lock(c.lock);
    return c.rate;
}

void FrameStatsRegistry::setStreamStartTime(int64_t us) { streamClock().startTime = us; }
int64_t FrameStatsRegistry::streamStartTime() { return streamClock().startTime; }

// At 50/1, t = 1010000 gives 50.5 and so frame 50. Truncation puts every time from -19999 to 19999
// in frame 0.
int64_t FrameStatsRegistry::frameNumber(int64_t t) {
    const Rational rate = streamFrameRate();
    if (rate.num == 0 || rate.den == 0) return 0; // no stream rate yet: every time is frame 0
    return rationalToInteger(framesOf(t, rate));
}

// The caller must hold lock_. Without create the slot comes back as found, empty or holding
// another frame, so the caller has to compare frame numbers as snapshot does.
std::shared_ptr<FrameData> FrameStatsRegistry::getLocked(int64_t t, bool create) {
    const Rational rate = streamFrameRate();
    const int64_t frame = frameNumber(t);
    // The unsigned cast keeps the index in range for negative frames. Frames 50 and 10050 share
    // slot 50, and whichever is written last takes it.
    const size_t slot = static_cast<size_t>(static_cast<uint64_t>(frame) % kSlotCount);
    std::shared_ptr<FrameData>& entry = slots_[slot];
    if (create && (!entry || entry->frame != static_cast<int32_t>(frame))) {
        auto record = std::make_shared<FrameData>();
        record->frame = static_cast<int32_t>(frame);
        if (rate.num != 0 && rate.den != 0) {
            // At 50/1 a frame lasts 20000 µs, so frame 50 runs from 1000000 to 1019999 inclusive.
            // Without a rate both bounds stay 0.
            const Rational perFrame = multiplyRationalByInteger(invertRational(rate), 1000000); // µs per frame
            record->frameStartTime = rationalToInteger(multiplyRationalByInteger(perFrame, frame));
            record->frameEndTime = record->frameStartTime + rationalToInteger(addRationals(perFrame, Rational{-1, 1}));
        }
        // Swaps the pointer instead of clearing the old record, so a pointer handed out earlier by
        // get keeps its frame's data.
        entry = std::move(record);
    }
    return entry;
}

std::shared_ptr<FrameData> FrameStatsRegistry::get(int64_t t, bool create) {
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    return r.getLocked(t, create);
}

bool FrameStatsRegistry::snapshot(int64_t t, FrameData& out) {
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    std::shared_ptr<FrameData> d = r.getLocked(t, false);
    if (!d || d->frame != static_cast<int32_t>(frameNumber(t))) return false;
    out = *d;
    return true;
}

void FrameStatsRegistry::setStageTime(int64_t t, int stage, int64_t value) {
    VELLIM_CHECK(stage >= 0 && stage < FRAME_STAGE_COUNT);
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    std::shared_ptr<FrameData> d = r.getLocked(t, true);
    if (stage == STAGE_AI_BODY_END) ++d->numAiBody;
    if (stage == STAGE_AI_HANDS_END) ++d->numAiHands;
    if (stage == STAGE_AI_FACE_END) ++d->numAiFace;
    int64_t& s = d->stages[size_t(stage)];
    // The minimum int64 marks a stage not yet reported; std::min would otherwise keep it for good.
    // Even stages are starts and keep the earliest time, odd ones are ends and keep the latest:
    // starts 500 and 300 give 300, ends 700 and 900 give 900. New stages must keep this parity.
    if (s == std::numeric_limits<int64_t>::min())
        s = value;
    else if ((stage & 1) == 0)
        s = std::min(s, value);
    else
        s = std::max(s, value);
}

void FrameStatsRegistry::setDeviceTime(int64_t t, int32_t device, int32_t slot, int64_t value) {
    VELLIM_CHECK(slot >= 0 && slot < DEVICE_TIME_SLOT_COUNT);
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    std::shared_ptr<FrameData> d = r.getLocked(t, true);
    DeviceTimes& times = d->deviceTimes[device];
    times.baseTime = t + streamStartTime();
    times.times[size_t(slot)] = value;
}

void FrameStatsRegistry::appendMessage(int64_t t, const std::string& text) {
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    std::shared_ptr<FrameData> d = r.getLocked(t, true);
    if (!d->message.empty()) d->message += '\n';
    d->message += text;
}

void FrameStatsRegistry::setIterations(int64_t t, int32_t n) {
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    r.getLocked(t, true)->iterations = n;
}

void FrameStatsRegistry::setNumSkeletons(int64_t t, int32_t n) {
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    r.getLocked(t, true)->numSkeletons = n;
}

// Leaves the stream rate and start time as they are; a test that changes them has to restore them
// itself.
void FrameStatsRegistry::clearForTesting() {
    FrameStatsRegistry& r = instance();
    VellimMutexLocker lock(r.lock_);
    for (auto& s : r.slots_) s.reset();
}
