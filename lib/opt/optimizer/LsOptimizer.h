#pragma once
// The optimiser's solver: gradient ascent with one adaptive step factor per
// parameter. A parameter whose gradient keeps its sign takes growing steps, one
// whose gradient changes sign shrinking ones, and no step moves a parameter by
// more than 0.01. It stops on convergence, at the iteration limit, or, once the
// frame's time budget has expired, after a number of iterations derived from
// the recent frames.
#include "opt/optimizer/Optimizer.h"

class ls_optimizer : public Optimizer {
public:
    static constexpr float INITIAL_STEP_SCALE = 0.015f;
    static constexpr float STEP_GROWTH = 1.6f;
    static constexpr float STEP_SHRINK = 0.6f;
    static constexpr float LARGEST_STEP = 0.01f;
    static constexpr float MIN_STEP_SCALE = 1e-7f;
    static constexpr float MAX_STEP_SCALE = 1.0f;

    bool isReady() override { return true; }
    float solve(const std::vector<float>& params, std::vector<float>& result, const std::vector<uint8_t>& mask,
                int32_t* iterationsOut, float* trace, int64_t startTime, int64_t endTime) override;

    int32_t iterations = 0;
    std::vector<float> previousGradient;
    std::vector<float> stepScale;
    float initialStepScale = INITIAL_STEP_SCALE;
};
