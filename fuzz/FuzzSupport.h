#pragma once
// Shared pieces of the libFuzzer targets: readers that take a path get the input
// through a file of the process's own, and VellimException (the readers' way of
// refusing malformed input) ends a run quietly. Anything else that escapes, and
// every sanitizer report, is a finding.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/misc/VellimException.h"

namespace fuzzsupport {

// Writes the input to /tmp/orvanti_fuzz_<pid><suffix> and returns that path.
inline std::string writeInput(const uint8_t* data, size_t size, const std::string& suffix) {
    const std::string path = "/tmp/orvanti_fuzz_" + std::to_string(::getpid()) + suffix;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

template <class F> void refusalsAreFine(F&& f) {
    try {
        f();
    } catch (const VellimException&) {
    }
}

} // namespace fuzzsupport
