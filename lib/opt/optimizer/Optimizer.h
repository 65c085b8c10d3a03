#pragma once
// The driver node of the pose optimiser: it takes a skeleton and one or more
// initial poses from its input ports, poses the states its terms need, runs the
// numeric solver of a subclass and emits the optimised pose. One process call
// optimises one interval of time (normally one frame).
//
// Parameter layouts: one value per dof (single pose); the shared dofs once and
// then one block of the other dofs per initial pose (multi-pose; the shared
// dofs must come first in the skeleton); or, for a single pose, polyOrder + 1
// coefficients per dof over time, coefficient i of dof k at i * numParams + k.
#include <cfloat>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "opt/optimizer/Optimizee.h"

class Skeleton;

// The time budget of one frame, measured from the "startTime" input.
struct timeoutMonitor {
    Node* owner = nullptr;
    double budget = 0;
    double lateBudget = 0;
    double startTime = 0;
    bool late = false;
    double deadline = DBL_MAX;
    bool abortRequested = false;

    void start();
    bool expired() const;
};

// The dof values at time t of a polynomial parameter vector.
std::vector<float> evaluateDofPolynomial(const std::vector<float>& coeffs, size_t numdofs, unsigned polyOrder,
                                         int64_t t, int64_t centerTime, int64_t halfRange);

class Optimizer : public Node {
public:
    Optimizer();
    // Clears the owner of every registered term; the terms remain.
    ~Optimizer() override;

    void process(int64_t startTime, int64_t endTime) override;
    virtual bool isReady() = 0;
    // Runs the solver from params; result receives the final parameters.
    virtual float solve(const std::vector<float>& params, std::vector<float>& result,
                        const std::vector<uint8_t>& mask, int32_t* iterationsOut, float* trace, int64_t startTime,
                        int64_t endTime) = 0;

    void setMultiPose(bool on) { multiPose = on; }
    void setPolyOrder(unsigned order) { polyOrder = order; }
    void setMinIterations(unsigned n) { minIterations = n; }
    void setMaxIterations(unsigned n) { maxIterations = n; }
    void setConvergence(float c) { convergence = c; }
    void addOptimizee(Optimizee* term);
    void clearOptimizees();
    // Removes the first occurrence (the term's destructor).
    void removeOptimizee(Optimizee* term);

    // The energy of the parameters; gradient receives its derivatives.
    float evaluateEnergyAndGradient(const std::vector<float>& params, std::vector<float>& gradient);

    std::vector<Optimizee*> optimizees;
    uint32_t numParams = 0;
    uint32_t numSharedParams = 0;
    uint32_t numPoseParams = 0;
    uint32_t totalIterations = 0;
    int32_t lastIterations = 0;
    VellimMutex statsMutex; // guards averageIterations and fewestIterations
    struct IterationEntry {
        int64_t timestamp;
        int32_t iterations;
    };
    std::deque<IterationEntry> iterationHistory;
    float averageIterations = 0;
    uint32_t fewestIterations = 0;
    int64_t centerTime = 0;
    int64_t halfRange = 0;
    bool multiPose = false;
    unsigned polyOrder = 0;
    bool keepIntermediatePoses = false;
    unsigned minIterations = 10;
    unsigned maxIterations = 500;
    float convergence = 10;
    TimedStates timedStates;
    std::vector<std::shared_ptr<SkeletonState>> centralStatesHolder;
    std::map<int64_t, std::shared_ptr<SkeletonState>> centralTimestamps;
    std::vector<std::shared_ptr<SkeletonState>> states;
    std::shared_ptr<Skeleton> skeleton;
    receiver<PoseBuffer> initposeReceiver{"initpose", this};
    receiver<PoseBuffer> lastposeReceiver{"lastpose", this};
    receiver<SkeletonBuffer> skeletonReceiver{"skeleton", this};
    receiver<DoubleBuffer> startTimeReceiver{"startTime", this};
    EmitterBase intermediatePoseEmitter{"intermediatePose", this};
    EmitterBase poseEmitter{"pose", this};
    EmitterBase iterationsEmitter{"iterations", this};
    std::shared_ptr<const PoseBuffer> lastPose;
    int64_t processStartMicros = 0;
    int64_t processEndMicros = 0;
    int64_t deadlineMicros = 0;
    timeoutMonitor timeout;

protected:
    bool reportsStatistics() const { return name == "optimizer"; }
    void resetStateScratch();
    void updateIterationStatistics();
};
