// libFuzzer target: the skeleton file reader (".skel"), then the analysis every
// read skeleton goes through.
// seeds: tests/data/skeleton/*.skel resources/Ravarid/data/*.skel
#include "FuzzSupport.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        Skeleton s;
        VellimIStringStream in(reinterpret_cast<const char*>(data), int64_t(size));
        loadSkeleton(s, in, 1.0f);
    });
    return 0;
}
