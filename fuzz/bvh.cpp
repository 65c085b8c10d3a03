// libFuzzer target: BVH import into an empty skeleton.
// seeds-from: bvh
#include "FuzzSupport.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimIStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        Skeleton s;
        std::vector<std::vector<float>> poses;
        float frameTime = 0;
        VellimIStringStream in(reinterpret_cast<const char*>(data), int64_t(size));
        s.loadBVH(in, 1.0f, poses, &frameTime);
    });
    return 0;
}
