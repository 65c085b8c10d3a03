// libFuzzer target: a vpeg container opened and its frames decoded.
// seeds-from: vpeg
#include "FuzzSupport.h"
#include "io/video/VideoLoaderVpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        VideoLoaderVpeg loader(0, 0);
        if (!loader.open(fuzzsupport::writeInput(data, size, ".vpeg"))) return;
        const int32_t n = std::min(loader.getFrameCount(), 6);
        for (int32_t f = 0; f < n; ++f) loader.decodeFrame(videoframe_t{0, f}, f % 3);
    });
    return 0;
}
