#pragma once
// An energy term of the pose optimiser. Terms are graph nodes with input ports
// of their own, but the optimizer drives them directly: it asks them to pull
// their inputs, then evaluates their energy and gradient over the posed states
// of a frame. Every term returns an energy that is higher for better poses
// (penalties are negative) and adds the derivative of that energy with respect
// to the parameters into the gradient.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/graph/Node.h"
#include "core/tracking/TimedState.h"

class Optimizer;
class SkeletonState;

class Optimizee : public Node {
public:
    Optimizee();
    // Unregisters the term from its owner.
    ~Optimizee() override;

    // Pulls what the term needs for [start, end]; false when it has no usable data.
    virtual bool updateInputs() = 0;
    virtual void finishOptimization() {}
    // Last timestamp for which the term's data keep the result valid.
    virtual int64_t getTimeHorizon() { return INT64_MAX; }
    // The timestamps at which the term has observations (polynomial mode).
    virtual bool getTimestamps(std::set<int64_t>& out) { return false; }
    float evaluate(const TimedStates& states) { return static_cast<float>(energy(states)); }
    virtual double energy(const TimedStates& states) = 0;
    // Adds the gradient into gradient and answers the energy.
    virtual float derivatives(std::vector<float>& gradient, const TimedStates& states) = 0;
    virtual void prepareDerivatives(size_t gradientSize, const TimedStates& states) {}

    void setTimeRange(int64_t startTime, int64_t endTime);
    void setWeight(float w) { weight = w; }
    float getWeight() const { return weight; }
    int32_t getPoseIndex() const { return poseIndex; }
    void setPoseIndex(int32_t p) { poseIndex = p; }
    void setRequired(bool r) { required = r; }
    Optimizer* getOwner() const { return owner; }

    float weight = 1.0f;
    int64_t start = 0;
    int64_t end = 1;
    int32_t poseIndex = 0;
    Optimizer* owner = nullptr;
    bool required = false;
};
