// libFuzzer target: a whole AVI file opened and every indexed frame decoded at
// two levels.
// seeds-from: avi
#include "FuzzSupport.h"
#include "io/video/AviStreamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        AviStreamReader reader;
        if (!reader.open(fuzzsupport::writeInput(data, size, ".avi"))) return;
        const int32_t n = std::min(reader.getFrameCount(), 8);
        for (int32_t f = 0; f < n; ++f) {
            reader.decodeFrame(videoframe_t{0, f}, f % 2 ? 2 : 0);
            std::vector<uint8_t> raw;
            reader.readRawFrame(f, raw);
        }
    });
    return 0;
}
