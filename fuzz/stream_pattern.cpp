// libFuzzer target: a ".pattern" stream file through the loader factory (the
// sequence loaders, or the video file it names), over small PNG and JPEG
// sequences beside it; a loader that opens decodes its first frame.
// seeds-from: stream_pattern
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "FuzzSupport.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/log.h"
#include "io/video/VideoLoaderFactory.h"

namespace {

std::string streamFolder() {
    const std::string dir = "/tmp/orvanti_fuzz_pattern_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    const cv::Mat image(24, 32, CV_8UC3, cv::Scalar(200, 90, 30));
    for (int k = 0; k < 3; ++k) {
        cv::imwrite(dir + "/img_000" + std::to_string(k) + ".png", image);
        cv::imwrite(dir + "/img_000" + std::to_string(k) + ".jpg", image);
    }
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    static const std::string dir = streamFolder();
    const std::string path = dir + "/stream00.pattern";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    fuzzsupport::refusalsAreFine([&] {
        std::unique_ptr<VideoLoader> loader = createVideoLoader(path, 0, 0, false);
        if (!loader || loader->getFrameCount() <= 0) return;
        (void)loader->readTimestampsFile();
        videoframe_t first;
        first.camera = 0;
        first.frame = 0;
        (void)loader->decodeFrame(first, 0);
    });
    return 0;
}
