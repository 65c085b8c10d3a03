#pragma once
// The machine's load average as /proc/loadavg gives it, printed beside a
// benchmark's figures: a figure taken while other work held the cores reads
// differently from one taken on a quiet machine.
#include <cstdio>
#include <string>

namespace benchload {

inline std::string loadAverage() {
    char text[128] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

} // namespace benchload
