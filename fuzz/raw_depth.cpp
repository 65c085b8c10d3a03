// libFuzzer target: the raw depth sequence loader. A frame file must hold the
// whole 1920 x 1080 frame of floats, so the opening check sees the input as a
// file of the sequence, and the rendering of depths sees its bytes as floats.
// seeds-from: raw_depth
#include "FuzzSupport.h"
#include "io/video/VideoLoaderRawDepthSequence.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = "/tmp/orvanti_fuzz_depth_" + std::to_string(::getpid());
    static const bool made = ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
    (void)made;
    fuzzsupport::refusalsAreFine([&] {
        const std::string path = dir + "/depth_000000.depth_f";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        VideoLoaderRawDepthSequence loader(0, 0);
        if (loader.open(path)) loader.decodeFrame(videoframe_t{0, 0}, 2);
    });
    const size_t count = size / 4;
    std::vector<float> depth(count);
    if (count) std::memcpy(depth.data(), data, count * 4);
    std::vector<uint8_t> rgb(count * 3);
    renderDepthImage(depth.data(), count, rgb.data());
    return 0;
}
