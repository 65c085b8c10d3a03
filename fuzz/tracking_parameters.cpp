// Tracking parameter texts and files: any bytes end in a record or a clean
// VellimException.
// seeds: tests/data/tracking/*.txt
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/tracking/TrackingParameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        trackingParameters::loadFromString(text);
    } catch (const VellimException&) {
    }
    static const std::string path = "/tmp/orvanti_fuzz_params_" + std::to_string(getpid()) + ".txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        try {
            trackingParameters::loadFromFile(path);
        } catch (const VellimException&) {
        }
    }
    return 0;
}
