// libFuzzer target: one JPEG frame of a stream decoded at every level, the
// stream sized by the frame's own header as the sequence loaders do.
// seeds-from: jpeg
#include "FuzzSupport.h"
#include "io/video/JpegFrameDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        int w = 0, h = 0;
        if (!readJpegHeaderSize(data, size, w, h)) return;
        for (int level = 0; level <= 4; level += 2)
            decodeJpegFrame(data, size, uint32_t(w), uint32_t(h), level, 0, videoframe_t{0, 0}, false, "fuzz.jpg");
    });
    return 0;
}
