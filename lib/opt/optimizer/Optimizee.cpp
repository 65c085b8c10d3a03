/*
 * Detaches a dying term from its optimizer and guards the order of its time range.
 */
#include "opt/optimizer/Optimizee.h"

#include "core/misc/VellimException.h"
#include "opt/optimizer/Optimizer.h"

Optimizee::Optimizee() = default;

Optimizee::~Optimizee() {
    if (owner) owner->removeOptimizee(this);
}

void Optimizee::setTimeRange(int64_t startTime, int64_t endTime) {
    VELLIM_CHECK(endTime >= startTime);
    start = startTime;
    end = endTime;
}
