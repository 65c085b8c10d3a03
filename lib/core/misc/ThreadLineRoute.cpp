/*
 * Keeps the line route in a thread-local variable, so threads need no lock.
 */
#include "core/misc/ThreadLineRoute.h"

namespace {
thread_local LineRoute lineRoute = nullptr;
} // namespace

LineRoute setThreadLineRoute(LineRoute route) {
    const LineRoute outer = lineRoute;
    lineRoute = route;
    return outer;
}

LineRoute threadLineRoute() { return lineRoute; }
