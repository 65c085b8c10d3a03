// libFuzzer target: the FFmpeg loader on a short video file: probing, the
// frame index and the first frames decoded. The first byte picks the file's
// extension (the container is probed from the bytes either way).
// seeds-from: video
#include <cstdint>

#include "FuzzSupport.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/log.h"
#include "io/video/VideoLoaderLibAV.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    if (size < 1) return 0;
    static const char* const extensions[] = {".mp4", ".mkv", ".webm", ".mpg", ".mxf", ".avi"};
    const std::string path = fuzzsupport::writeInput(data + 1, size - 1, extensions[data[0] % 6]);
    fuzzsupport::refusalsAreFine([&] {
        VideoLoaderLibAV loader(0, 0);
        if (!loader.open(path)) return;
        videoframe_t frame;
        frame.camera = 0;
        for (int k = 0; k < 3 && k < loader.getFrameCount(); ++k) {
            frame.frame = k;
            (void)loader.decodeFrame(frame, 0);
        }
        frame.frame = 0;
        (void)loader.decodeFrame(frame, 1);
    });
    return 0;
}
