/*
 * Climbs the energy by repeating evaluation, step adaptation and update until a stop condition
 * holds. Each parameter's step depends on the sign and size of its current and previous gradient,
 * so both step scales and previous gradients persist between iterations. The update follows the
 * evaluation, so the returned energy belongs to the parameters before the last step.
 */
#include "opt/optimizer/LsOptimizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/misc/VellimTime.h"
#include "core/skeleton/SkeletonBuffer.h"

float ls_optimizer::solve(const std::vector<float>& params, std::vector<float>& result,
                          const std::vector<uint8_t>& mask, int32_t* iterationsOut, float* trace, int64_t, int64_t) {
    // The skeleton stays alive for the whole solve even if the input changes.
    std::shared_ptr<Skeleton> held = skeleton;
    const size_t n = static_cast<size_t>(polyOrder + 1) * numParams;
    const double t0 = static_cast<double>(getTime()) * 1e-6;
    iterations = 0;

    previousGradient.assign(n, 0.0f);
    stepScale.assign(n, 0.0f);
    // Masked parameters get a scale of 0 and therefore keep their starting value.
    for (size_t i = 0; i < n && i < mask.size(); ++i) stepScale[i] = mask[i] ? initialStepScale : 0.0f;
    result = params;
    result.resize(std::max(result.size(), n), 0.0f);

    const float threshold = convergence * 1e-7f;
    float previousEnergy = FLT_MAX;
    float energy = 0.0f;
    std::vector<float> gradient;
    for (;;) {
        ++totalIterations;
        energy = evaluateEnergyAndGradient(result, gradient);
        // Relative for energies above 1, absolute below. In the first iteration FLT_MAX makes it
        // about 1, which does not look converged at usual thresholds.
        const float change = std::fabs(energy - previousEnergy) / std::max(std::max(energy, previousEnergy), 1.0f);

        if (iterations > 0) {
            for (size_t i = 0; i < n; ++i) {
                // Without this skip the clamp below would raise a masked scale from 0 to
                // MIN_STEP_SCALE and the parameter would start to move.
                if (i >= mask.size() || !mask[i]) continue;
                const float g = gradient[i], p = previousGradient[i];
                float& s = stepScale[i];
                if (p * g >= 0.0f) s *= STEP_GROWTH;
                else if (std::fabs(g) > std::fabs(p)) s *= STEP_SHRINK * std::fabs(p / g);
                else s *= STEP_SHRINK;
                // A gradient of 2 with a scale of 0.024 would move 0.048, so the scale drops to
                // 0.005.
                if (std::fabs(g) * s > LARGEST_STEP) s = LARGEST_STEP / std::fabs(g);
                s = std::min(std::max(s, MIN_STEP_SCALE), MAX_STEP_SCALE);
            }
        }
        previousGradient = gradient;
        for (size_t i = 0; i < n; ++i) result[i] += gradient[i] * stepScale[i];

        ++iterations;
        if (trace) {
            *trace++ = energy;
            *trace++ = static_cast<float>(static_cast<double>(getTime()) * 1e-6 - t0);
        }
        // minIterations holds back convergence only, not the iteration limit or the late exit
        // below.
        if ((iterations >= int32_t(minIterations) && change < threshold) || iterations >= int32_t(maxIterations))
            break;
        previousEnergy = energy;
        if (!timeout.expired() && !timeout.abortRequested) continue;
        // Late: still as many iterations as recent frames needed, within bounds.
        float average;
        {
            VellimMutexLocker lock(statsMutex);
            average = averageIterations;
        }
        // With an average of 50 and a maximum of 50 the limit is 0.6 * 40 = 24; without history it
        // is 10.
        const int32_t limit =
            std::max(10, static_cast<int32_t>(0.6f * std::min(average, 0.8f * static_cast<float>(maxIterations))));
        if (iterations >= limit) break;
    }
    if (iterationsOut) *iterationsOut = iterations;
    return energy;
}
