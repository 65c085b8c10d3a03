/*
 * Works in integer arithmetic throughout: the sign is split off, the magnitude is cut to whole
 * milliseconds, and the minute count picks one of two layouts.
 */
#include "common/shot/ShotDuration.h"

#include <cstdio>

std::string shotDurationText(int64_t microseconds) {
    std::string text = microseconds < 0 ? "-" : "";
    // Negated as unsigned, so the most negative span has a magnitude too.
    const uint64_t us = microseconds < 0 ? uint64_t(0) - uint64_t(microseconds) : uint64_t(microseconds);
    const uint64_t ms = us / 1000;
    // 3725000000 microseconds give 3725000 ms and 62 minutes, hence "62:05.000".
    const uint64_t minutes = ms / 60000;
    char buffer[64];
    if (minutes > 0)
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu.%03llu", (unsigned long long)minutes,
                      (unsigned long long)(ms / 1000 % 60), (unsigned long long)(ms % 1000));
    else
        std::snprintf(buffer, sizeof buffer, "%02llu.%03llu", (unsigned long long)(ms / 1000 % 60),
                      (unsigned long long)(ms % 1000));
    return text + buffer;
}
