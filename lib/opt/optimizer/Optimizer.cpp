/*
 * Runs one optimisation frame: process builds the starting parameters from the initial poses, lets
 * the terms pull their inputs, assigns skeleton states to timestamps and calls the derived class's
 * solve. The solver calls back into evaluateEnergyAndGradient, which poses those states and sums
 * the terms' energies and gradients. Parameters are laid out as the shared dofs followed by one
 * block per pose, or, for a polynomial, as one full block per power. Iteration counts of recent
 * frames are kept because the solver's limit for late frames depends on them.
 */
#include "opt/optimizer/Optimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/FrameStatistics.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonState.h"

namespace {

double clockSeconds() { return static_cast<double>(getTime()) * 1e-6; }

bool isFinite(float v) { return !std::isnan(v) && !std::isinf(v); }

} // namespace

// ------------------------------------------------------------------ time budget

void timeoutMonitor::start() {
    ReceiverBase* startTimeReceiver = owner ? owner->getReceiver("startTime") : nullptr;
    VELLIM_CHECK(startTimeReceiver != nullptr);
    std::vector<std::shared_ptr<Buffer>> data;
    startTimeReceiver->copyData(data);
    // DBL_MAX stands for an unknown start time, and in deadline for no time limit. It remains
    // unless the receiver holds exactly one buffer and that is a DoubleBuffer.
    startTime = DBL_MAX;
    if (data.size() == 1)
        if (auto d = std::dynamic_pointer_cast<DoubleBuffer>(data[0])) startTime = d->value;
    late = false;
    const double now = clockSeconds();
    // With start 100.0, budget 0.02 and lateBudget 0.03, a call at 100.01 gets the deadline
    // 100.02. A call at 100.025 has already missed that, so it counts as late and gets 100.03.
    if (startTime != DBL_MAX && now - budget > startTime) {
        late = true;
        deadline = startTime + lateBudget;
    } else {
        deadline = (budget <= 0 || startTime == DBL_MAX) ? DBL_MAX : startTime + budget;
    }
}

bool timeoutMonitor::expired() const { return deadline != DBL_MAX && clockSeconds() >= deadline; }

// ------------------------------------------------------------------ polynomial

std::vector<float> evaluateDofPolynomial(const std::vector<float>& coeffs, size_t numdofs, unsigned polyOrder,
                                         int64_t t, int64_t centerTime, int64_t halfRange) {
    // Coefficients are stored power by power: numdofs constants, then numdofs linear factors, and
    // so on.
    VELLIM_CHECK(coeffs.size() == numdofs * (polyOrder + 1));
    if (polyOrder == 0) return coeffs;
    std::vector<float> values(coeffs.begin(), coeffs.begin() + static_cast<std::ptrdiff_t>(numdofs));
    // Time is scaled so that centerTime gives 0 and one halfRange away gives 1 or -1. With center
    // 1000, halfRange 500 and t 1250, s is 0.5, and the coefficients 1, 2, 4 give 1 + 1 + 1 = 3. A
    // zero halfRange leaves only the constant term.
    const double s = halfRange != 0 ? static_cast<double>(t - centerTime) / static_cast<double>(halfRange) : 0.0;
    double power = 1.0;
    for (unsigned i = 1; i <= polyOrder; ++i) {
        power *= s;
        const float p = static_cast<float>(power);
        for (size_t k = 0; k < numdofs; ++k) values[k] += coeffs[i * numdofs + k] * p;
    }
    return values;
}

// ------------------------------------------------------------------ optimizer

Optimizer::Optimizer() { timeout.owner = this; }

// Terms are not owned and may outlive the optimizer; clearing their back pointer keeps ~Optimizee
// from calling into a destroyed object.
Optimizer::~Optimizer() {
    for (Optimizee* term : optimizees)
        if (term) term->owner = nullptr;
}

void Optimizer::addOptimizee(Optimizee* term) {
    // A term listed twice would count twice in the energy and the gradient.
    if (!term || std::find(optimizees.begin(), optimizees.end(), term) != optimizees.end()) return;
    optimizees.push_back(term);
    term->owner = this;
}

void Optimizer::clearOptimizees() {
    for (Optimizee* term : optimizees)
        if (term) term->owner = nullptr;
    optimizees.clear();
}

// Also runs from ~Optimizee, when the derived part of the term is already gone, so it may touch
// nothing but the base class's fields.
void Optimizer::removeOptimizee(Optimizee* term) {
    auto it = std::find(optimizees.begin(), optimizees.end(), term);
    if (it != optimizees.end()) optimizees.erase(it);
    if (term) term->owner = nullptr;
}

// process may call this only after reading the result back: with localRotationAxis empty, the
// read-back returns the raw parameters.
void Optimizer::resetStateScratch() {
    auto reset = [](const std::shared_ptr<SkeletonState>& s) {
        if (!s) return;
        s->localRotationAxis.clear();
        s->eulerReferenceParameters.clear();
    };
    for (const auto& s : centralStatesHolder) reset(s);
    for (const auto& s : states) reset(s);
}

void Optimizer::updateIterationStatistics() {
    // The solver reads averageIterations under the same mutex. This method takes the lock itself,
    // so callers do not hold it.
    VellimMutexLocker lock(statsMutex);
    if (iterationHistory.empty()) {
        averageIterations = 0;
        fewestIterations = 0;
        return;
    }
    uint64_t sum = 0;
    uint32_t fewest = 1000000;
    for (const IterationEntry& e : iterationHistory) {
        sum += static_cast<uint32_t>(e.iterations);
        fewest = std::min(fewest, static_cast<uint32_t>(e.iterations));
    }
    fewestIterations = fewest;
    averageIterations = static_cast<float>(sum) / static_cast<float>(iterationHistory.size());
}

void Optimizer::process(int64_t startTime, int64_t endTime) {
    // Wide arithmetic: a request may span the whole time line.
    const int64_t mid = int64_t((__int128(startTime) + endTime) / 2);
    const bool stats = reportsStatistics();
    // Closes the frame's statistics on each return path below. The end time is recorded even when
    // statistics are off.
    auto finishStats = [&](int32_t iterationCount, const char* message) {
        processEndMicros = getTime();
        if (!stats) return;
        FrameStatsRegistry::setIterations(mid, iterationCount);
        if (message) FrameStatsRegistry::appendMessage(mid, message);
        FrameStatsRegistry::setStageTime(mid, STAGE_OPTIMIZATION_END, processEndMicros);
    };

    // 1-2. Clocks and the time budget.
    timeout.abortRequested = false;
    processStartMicros = getTime();
    startTiming();
    lastPose.reset();
    timeout.start();
    // 9.2e12 seconds is close to the largest microsecond count an int64_t holds. Larger values,
    // DBL_MAX among them, must not reach the cast, whose result would be undefined.
    deadlineMicros = timeout.deadline >= 9.2e12 ? INT64_MAX : static_cast<int64_t>(timeout.deadline * 1000000.0);
    if (stats) {
        FrameStatsRegistry::setStageTime(mid, STAGE_OPTIMIZATION_START, processStartMicros);
        FrameStatsRegistry::setStageTime(mid, STAGE_TIMEOUT_START, processStartMicros);
        FrameStatsRegistry::setStageTime(mid, STAGE_TIMEOUT_END, deadlineMicros);
    }

    // 3-4. The skeleton.
    if (skeletonReceiver.data.size() != 1 || !skeletonReceiver.data[0] || !skeletonReceiver.data[0]->skeleton) {
        poseEmitter.addData(std::make_shared<PoseBuffer>(std::vector<float>(), mid, halfRange));
        finishStats(0, "cannot optimize: no skeleton");
        return;
    }
    skeleton = skeletonReceiver.data[0]->skeleton;
    // Only the count is taken here. The code below relies on the shared dofs standing at the front
    // of the skeleton's dof list.
    numSharedParams = 0;
    for (const Dof& d : skeleton->dofs)
        if (d.isShared()) ++numSharedParams;
    numPoseParams = static_cast<uint32_t>(skeleton->dofs.size()) - numSharedParams;
    FrameStatsRegistry::setNumSkeletons(mid, static_cast<int32_t>(skeleton->getSubSkeletons().size()));

    // 5-7. The initial poses.
    if (multiPose) {
        // Several poses and a polynomial over time exclude each other. In multi-pose mode each
        // buffer on the whole time line supplies one pose.
        VELLIM_CHECK(polyOrder == 0);
        initposeReceiver.pull(TIMESTAMP_MIN, TIMESTAMP_MAX);
    }
    if (initposeReceiver.data.empty()) {
        finishStats(0, "cannot optimize: no input pose");
        return;
    }
    VELLIM_CHECK(multiPose || initposeReceiver.data.size() == 1);

    // 8. Central states, one per initial pose.
    centralTimestamps.clear();
    centralStatesHolder.resize(initposeReceiver.data.size());
    // States are reused from frame to frame and are given the new skeleton only when the skeleton
    // object has changed.
    for (size_t i = 0; i < initposeReceiver.data.size(); ++i) {
        const std::shared_ptr<PoseBuffer>& pose = initposeReceiver.data[i];
        std::shared_ptr<SkeletonState>& state = centralStatesHolder[i];
        const Skeleton* previous = state ? state->getRawSkeleton() : nullptr;
        if (!state) state = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(skeleton));
        else if (state->getRawSkeleton() != skeleton.get()) state->setSkeleton(skeleton);
        const std::vector<float>& centralPose = pose->pose;
        // Logs both sizes ahead of the check, so that a pose that does not fit the skeleton can be
        // diagnosed.
        if (state->getSkeleton()->dofs.size() != centralPose.size()) {
            logNote("old skel %p %d dofs, centralStatesHolder[i] %p %d dofs, centralPose.size() %d",
                    static_cast<const void*>(previous), previous ? int(previous->dofs.size()) : 0,
                    static_cast<const void*>(skeleton.get()), int(skeleton->dofs.size()), int(centralPose.size()));
            VELLIM_CHECK(centralStatesHolder[i]->getSkeleton()->getNumDofs() == int(centralPose.size()));
        }
        state->update(centralPose);
        state->computeEulerAxes();
        centralTimestamps.emplace(pose->getTimestamp(), state);
    }

    // A weight of exactly 0 switches a term off throughout the frame, including its input pull.
    auto active = [](const Optimizee* t) { return t && t->weight != 0.0f; };

    // 9. Starting parameters.
    std::vector<float> params;
    if (!multiPose) {
        VELLIM_CHECK(initposeReceiver.data.size() == 1);
        lastPose = initposeReceiver.data[0];
        params = centralStatesHolder[0]->parameters;
    } else {
        // With 50 dofs, 10 of them shared, and 3 poses this makes 3 * 40 + 10 = 130 parameters.
        params.assign(initposeReceiver.data.size() * numPoseParams + numSharedParams, 0.0f);
        const std::vector<float>& first = initposeReceiver.data[0]->pose;
        for (uint32_t k = 0; k < numSharedParams && k < first.size(); ++k) params[k] = first[k];
        for (const auto& central : centralTimestamps) {
            // The first active term whose time range contains the state's timestamp decides which
            // pose block the state fills. With the sizes above, pose index 2 starts at 10 + 2 * 40
            // = 90. A block that no term claims starts at zero.
            for (Optimizee* term : optimizees) {
                if (!active(term) || term->poseIndex == -1) continue;
                if (central.first < term->start || central.first > term->end) continue;
                VELLIM_CHECK(central.second->isValid());
                const std::vector<float>& values = central.second->parameters;
                const size_t offset = numSharedParams + size_t(term->poseIndex) * numPoseParams;
                for (uint32_t k = 0; k < numPoseParams && offset + k < params.size(); ++k)
                    params[offset + k] = values[numSharedParams + k];
                break;
            }
        }
    }

    // 10-12.
    centerTime = initposeReceiver.data[0]->getTimestamp();
    // The difference of two int64_t values can overflow 64 bits, while half of it fits again.
    halfRange = int64_t((__int128(endTime) - startTime) / 2);
    // In multi-pose mode the terms keep their own ranges, which tie them to their central states
    // above and in step 15.
    if (!multiPose)
        for (Optimizee* term : optimizees)
            if (active(term)) term->setTimeRange(startTime, endTime);
    intermediatePoseEmitter.setCacheSize(keepIntermediatePoses ? maxIterations : 1);
    intermediatePoseEmitter.clearCache();

    // 13. Every term pulls its inputs; a required term without data ends the frame.
    const double prepStart = clockSeconds();
    for (Optimizee* term : optimizees) {
        if (!active(term)) continue;
        // A term that is not required stays in the evaluation even if it answers false, so its
        // derivatives are still called.
        if (!term->updateInputs() && term->required) {
            if (lastPose) {
                // Publishes the initial pose, moved to mid, in place of a result; the single pose
                // in lastposeReceiver, if there is one, supplies the values. In multi-pose mode
                // lastPose is null and nothing is emitted.
                auto fallback = std::shared_ptr<PoseBuffer>(static_cast<PoseBuffer*>(lastPose->copy().release()));
                fallback->setTimestamp(mid);
                if (lastposeReceiver.data.size() == 1 && lastposeReceiver.data[0])
                    fallback->pose = lastposeReceiver.data[0]->pose;
                poseEmitter.addData(fallback);
            }
            finishStats(0, "cannot optimize: optimizee misconfiguration");
            resetStateScratch();
            VellimMutexLocker lock(statsMutex);
            // Forgets the recent frames, so the solver's late limit starts again from an average
            // of 0.
            iterationHistory.clear();
            averageIterations = 0;
            fewestIterations = 0;
            return;
        }
    }
    processStart += clockSeconds() - prepStart;

    // 14. Time horizon.
    int64_t horizon = INT64_MAX;
    for (Optimizee* term : optimizees)
        if (active(term)) horizon = std::min(horizon, term->getTimeHorizon());
    // No term has set a limit, so the result lasts as long as the initial pose.
    if (horizon == INT64_MAX) horizon = initposeReceiver.data[0]->getEndTimestamp();

    // 15. Timed states.
    timedStates.clear();
    size_t counter = 0;
    std::set<int64_t> termTimestamps;
    for (Optimizee* term : optimizees) {
        if (!active(term)) continue;
        // The first central state at or after the term's start; it must also lie within the term's
        // range.
        auto fit = centralTimestamps.lower_bound(term->start);
        const int64_t optEndTime = term->end;
        VELLIM_CHECK(fit != centralTimestamps.end() && fit->first <= optEndTime);
        if (polyOrder == 0) {
            // Without a polynomial the central state itself is posed by the solver. Terms with the
            // same timestamp and pose index work on the same state.
            timedStates.emplace(std::make_pair(fit->first, term->poseIndex), TimedState{0, fit->second});
            continue;
        }
        VELLIM_CHECK(!multiPose);
        term->getTimestamps(termTimestamps);
        for (int64_t t : termTimestamps) {
            const auto key = std::make_pair(t, term->poseIndex);
            // A timestamp that several terms observe gets a single state.
            if (timedStates.count(key)) continue;
            if (states.size() <= counter) states.push_back(std::make_shared<SkeletonState>(
                                                std::shared_ptr<const Skeleton>(skeleton)));
            VELLIM_CHECK(states[counter] != nullptr);
            if (states[counter]->getRawSkeleton() != skeleton.get()) states[counter]->setSkeleton(skeleton);
            // The sample takes over the axes and reference parameters computed for the central
            // state, and needs them before update.
            states[counter]->localRotationAxis = fit->second->localRotationAxis;
            states[counter]->eulerReferenceParameters = fit->second->eulerReferenceParameters;
            // Posed before the first evaluation so that its arrays are valid.
            states[counter]->update(fit->second->parameters);
            // The index is the number of states entered so far. It names this sample's row in the
            // scratch gradient of evaluateEnergyAndGradient, whatever the order of the keys.
            timedStates.emplace(key, TimedState{int32_t(timedStates.size()), states[counter]});
            ++counter;
        }
    }
    // Drops states left from a frame with more samples; without a polynomial this empties the
    // list.
    states.resize(counter);

    // 16.
    if (timedStates.empty()) {
        logWarning("Optimizer: no timestamps with data");
        finishStats(0, "cannot optimize: no timestamps with data");
        resetStateScratch();
        return;
    }

    // 17-18. Mask of the enabled dofs, extended parameters.
    numParams = static_cast<uint32_t>(params.size());
    std::vector<uint8_t> mask(size_t(polyOrder + 1) * numParams, 1);
    const std::vector<Dof>& dofs = skeleton->dofs;
    if (!multiPose) {
        for (uint32_t k = 0; k < numParams && k < dofs.size(); ++k)
            if (!(dofs[k].flags & Dof::ENABLED))
                for (unsigned l = 0; l <= polyOrder; ++l) mask[k + l * numParams] = 0;
    } else {
        for (uint32_t k = 0; k < numSharedParams && k < dofs.size(); ++k)
            if (!(dofs[k].flags & Dof::ENABLED)) mask[k] = 0;
        const uint32_t blocks = numPoseParams ? (numParams - numSharedParams) / numPoseParams : 0;
        for (uint32_t k = 0; k < numPoseParams; ++k) {
            if (numSharedParams + k >= dofs.size() || (dofs[numSharedParams + k].flags & Dof::ENABLED)) continue;
            // With 10 shared and 40 pose dofs in 3 blocks, disabling dof 12 clears entries 12, 52
            // and 92.
            for (uint32_t l = 0; l < blocks; ++l) mask[numSharedParams + l * numPoseParams + k] = 0;
        }
    }
    // The higher coefficients start at zero, so the first evaluation sees the initial pose at each
    // sample time.
    params.resize(size_t(polyOrder + 1) * numParams, 0.0f);
    std::vector<float> result = params;
    int32_t iterationCount = 0;

    // 19-20. Solve.
    if (stats) FrameStatsRegistry::setStageTime(mid, STAGE_ITER_START, getTime());
    const float energy = solve(params, result, mask, &iterationCount, nullptr, startTime, endTime);
    if (stats) FrameStatsRegistry::setStageTime(mid, STAGE_ITER_END, getTime());
    // Keeps the constant coefficients, which are the polynomial's value at centerTime.
    result.resize(numParams);

    // 21. Read back through the states, so each rotation triple is the
    // decomposition the state prefers.
    auto normalised = [](SkeletonState& s) {
        return s.localRotationAxis.empty() ? s.parameters : s.getEulerParameters();
    };
    if (multiPose) {
        // Written to a copy because setParameters still needs the solver's unmodified vector for
        // the remaining states. The shared parameters stay as solved.
        std::vector<float> readBack = result;
        for (auto& entry : timedStates) {
            SkeletonState& s = *entry.second.state;
            s.setParameters(result, entry.first.second);
            const std::vector<float> values = normalised(s);
            const size_t offset = numSharedParams + size_t(entry.first.second) * numPoseParams;
            for (uint32_t k = 0; k < numPoseParams && offset + k < readBack.size(); ++k)
                readBack[offset + k] = values[numSharedParams + k];
        }
        result = readBack;
    } else {
        SkeletonState& s = *timedStates.begin()->second.state;
        s.update(result);
        result = normalised(s);
    }
    resetStateScratch();

    // 23-24. Output and iteration history.
    std::shared_ptr<PoseBuffer> out;
    if (lastPose) {
        // Copying the initial pose carries its other fields over into the output. Multi-pose
        // results have no such template and hold all blocks in one buffer.
        out.reset(static_cast<PoseBuffer*>(lastPose->copy().release()));
        out->setTimestamp(mid);
        out->pose = result;
    } else {
        out = std::make_shared<PoseBuffer>(result, mid, halfRange);
    }
    lastIterations = iterationCount;
    // Frames without joints or dofs stay out of the average that sets the solver's late limit.
    if (!skeleton->joints.empty() && !skeleton->dofs.empty()) iterationHistory.push_back({mid, iterationCount});
    while (!iterationHistory.empty()) {
        // With mid at 5000000, an entry at 3900000 goes and one at 4100000 stays. Testing both
        // signs also removes old entries after a jump back in time.
        const int64_t d = iterationHistory.front().timestamp - mid;
        if (d > 1000000 || d < -1000000) iterationHistory.pop_front();
        else break;
    }
    updateIterationStatistics();

    // 25-27.
    for (Optimizee* term : optimizees)
        if (active(term)) term->finishOptimization();
    out->setEndTimestamp(horizon);
    out->energy = energy;
    poseEmitter.addData(out);
    if (iterationsEmitter.getCacheSize() > 0)
        iterationsEmitter.addData(std::make_shared<DoubleBuffer>(out->getTimestamp(), double(iterationCount)));

    // 28.
    endTiming();
    finishStats(iterationCount, nullptr);
}

float Optimizer::evaluateEnergyAndGradient(const std::vector<float>& params, std::vector<float>& gradient) {
    // Stops a diverged solve here, before such values reach the skeleton states.
    for (size_t i = 0; i < params.size(); ++i) VELLIM_CHECK((!std::isnan(params[i])) && (!std::isinf(params[i])));
    gradient.assign(size_t(polyOrder + 1) * numParams, 0.0f);

    // All states are posed before the first term runs, because each term receives the whole set.
    for (auto& entry : timedStates) {
        SkeletonState& s = *entry.second.state;
        if (polyOrder == 0)
            s.setParameters(params, entry.first.second);
        else
            s.setParameters(evaluateDofPolynomial(params, numParams, polyOrder, entry.first.first, centerTime, halfRange),
                            entry.first.second);
    }

    // Runs one call on behalf of a term, books its duration on the term and shifts processStart by
    // the same amount.
    auto timed = [this](Optimizee* term, auto&& call) {
        term->startTiming();
        const double before = term->processStart;
        auto value = call();
        term->endTiming();
        // The terms' time is not the optimizer's own.
        processStart += clockSeconds() - before;
        return value;
    };

    float total = 0.0f;
    if (polyOrder > 0) {
        logWarning("Dof updateSpeed not integrated into the higher order tracking!!!");
        // One row of numParams per sample: the terms write derivatives by the dofs at each sample
        // time, not by the coefficients.
        std::vector<float> scratch(size_t(numParams) * timedStates.size(), 0.0f);
        for (Optimizee* term : optimizees) {
            if (!term || term->weight == 0.0f) continue;
            VELLIM_CHECK(term->getPoseIndex() == 0);
            total += timed(term, [&] { return term->derivatives(scratch, timedStates); });
        }
        for (const auto& entry : timedStates) {
            const size_t m = size_t(entry.second.sampleIndex);
            const double s = halfRange != 0 ? double(entry.first.first - centerTime) / double(halfRange) : 0.0;
            for (uint32_t k = 0; k < numParams; ++k) {
                const float g = m * numParams + k < scratch.size() ? scratch[m * numParams + k] : 0.0f;
                gradient[k] += g;
                double power = 1.0;
                for (unsigned i = 1; i <= polyOrder; ++i) {
                    power *= s;
                    // Chain rule: a dof is the sum of c_i * s^i, so its gradient passes to c_i
                    // multiplied by s^i. With g = 2 and s = 0.5 the three lowest coefficients
                    // receive 2, 1 and 0.5.
                    gradient[i * numParams + k] += g * static_cast<float>(power);
                }
            }
        }
    } else {
        // A pass of its own, so that each active term is prepared before any derivatives are
        // taken. The returned 0 merely gives timed a value to pass on.
        for (Optimizee* term : optimizees)
            if (term && term->weight != 0.0f)
                timed(term, [&] {
                    term->prepareDerivatives(gradient.size(), timedStates);
                    return 0;
                });
        int32_t largestPose = 0;
        std::vector<float> scratch;
        for (Optimizee* term : optimizees) {
            if (!term || term->weight == 0.0f) continue;
            const int32_t p = term->getPoseIndex();
            // Shared dofs plus block 0 look like a single pose, so these terms, index -1 included,
            // can add straight into the gradient.
            if (p <= 0) {
                total += timed(term, [&] { return term->derivatives(gradient, timedStates); });
                continue;
            }
            largestPose = std::max(largestPose, p);
            // Terms of later poses also write in single-pose layout. Their part is then spread
            // out: shared entries to the front, the rest to the block of pose p.
            scratch.assign(size_t(numSharedParams) + numPoseParams, 0.0f);
            total += timed(term, [&] { return term->derivatives(scratch, timedStates); });
            for (uint32_t k = 0; k < numSharedParams; ++k) gradient[k] += scratch[k];
            const size_t offset = numSharedParams + size_t(p) * numPoseParams;
            for (uint32_t k = 0; k < numPoseParams && offset + k < gradient.size(); ++k)
                gradient[offset + k] += scratch[numSharedParams + k];
        }
        if (largestPose != 0) {
            // Every pose contributes to the shared dofs, so their gradient is averaged: a largest
            // index of 2 gives a factor of 1/3. The pose blocks are not scaled.
            const float f = 1.0f / float(largestPose + 1);
            for (uint32_t k = 0; k < numSharedParams && k < gradient.size(); ++k) gradient[k] *= f;
        }
    }
    // A NaN or infinite entry would spoil the parameter in the solver's next step and fail the
    // check at the top. With 0 the parameter rests for this step.
    for (float& g : gradient)
        if (!isFinite(g)) g = 0.0f;
    return total;
}
