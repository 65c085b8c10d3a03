#pragma once
// The posed states an optimiser evaluates in one step, keyed by (timestamp,
// pose index). Terms of the optimiser and the image energy's compute cores
// both read them, so they live below either.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

class SkeletonState;

// A posed state of a frame: the sample index in a polynomial layout (the
// block of the state in the gradient vector) and the state.
struct TimedState {
    int32_t sampleIndex = 0;
    std::shared_ptr<SkeletonState> state;
};
// (timestamp, pose index) -> timed state, ordered by timestamp, then pose index.
using TimedStates = std::map<std::pair<int64_t, int32_t>, TimedState>;
