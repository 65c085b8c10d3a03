// libFuzzer target: still images decoded through OpenCV into the program's
// frames: a one-image sequence of the format the first byte picks, opened
// through the loader factory and decoded at two levels.
// seeds-from: images
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/log.h"
#include "io/video/VideoLoaderFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    if (size < 1) return 0;
    static const std::string dir = [] {
        const std::string d = "/tmp/orvanti_fuzz_image_" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0755);
        return d;
    }();
    static const char* const extensions[] = {"png", "jpg", "bmp", "tif", "pgm", "ppm", "webp"};
    const std::string ext = extensions[data[0] % 7];
    const std::string file = dir + "/img_0000." + ext;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    fuzzsupport::refusalsAreFine([&] {
        std::unique_ptr<VideoLoader> loader = createVideoLoader(dir + "/img_%04d." + ext, 0, 0, false);
        if (!loader || loader->getFrameCount() <= 0) return;
        videoframe_t first;
        first.camera = 0;
        first.frame = 0;
        (void)loader->decodeFrame(first, 0);
        (void)loader->decodeFrame(first, 2);
    });
    ::unlink(file.c_str());
    return 0;
}
