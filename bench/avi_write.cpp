// Writing 1920x1080 frames into an MJPEG AVI file on one thread, and a ZPNG
// Bayer stream beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "io/video/VideoWriter.h"

namespace {

std::vector<ImageBuffer::Ptr> frames(int count) {
    std::vector<ImageBuffer::Ptr> out;
    std::vector<uint8_t> rgb(size_t(1920) * 1080 * 3);
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x) {
                uint8_t* p = &rgb[(size_t(y) * 1920 + x) * 3];
                // Adding i makes every image differ. Values wrap at 256: in the green channel row
                // 1023 gives 255 and row 1024 gives 0.
                p[0] = uint8_t(x / 8 + i);
                p[1] = uint8_t(y / 4);
                p[2] = uint8_t((x ^ y) / 16 + 2 * i);
            }
        out.push_back(ImageBuffer::createFromImageData(1920, 1080, rgb.data(), false, 0, {0, i}, FULL, false));
    }
    return out;
}

void BM_WriteMjpeg300(benchmark::State& state) {
    // The images are built before the timed loop, so drawing them does not count. Eight are cycled
    // through the 300 writes: frame 299 takes image 299 % 8 = 3.
    const auto images = frames(8);
    const std::string path = "/tmp/orvanti_bench_write.avi";
    for (auto _ : state) {
        VideoWriterMJPEG writer(path, Rational{30, 1});
        for (int i = 0; i < 300; ++i)
            if (!writer.writeImage(images[size_t(i) % images.size()])) state.SkipWithError("write failed");
        // Closing inside the loop puts finishing the file into the measured time, along with
        // opening it.
        writer.close(300);
    }
    // kIsRate divides the total by elapsed time, which UseRealTime makes wall time: two iterations
    // in 3 s give 600 / 3 = 200 frames/s.
    state.counters["frames/s"] = benchmark::Counter(300.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    unlink(path.c_str());
}
BENCHMARK(BM_WriteMjpeg300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteZpngBayer300(benchmark::State& state) {
    std::vector<ImageBuffer::Ptr> images;
    for (int i = 0; i < 8; ++i) {
        cv::Mat mosaic(1080, 1920, CV_8UC1);
        // One byte per pixel, a diagonal ramp in steps of 8 pixels; the mask wraps it, so 239 +
        // 134 + 7 = 380 becomes 124.
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x) mosaic.at<uint8_t>(y, x) = uint8_t((x / 8 + y / 8 + i) & 0xFF);
        auto img = ImageBuffer::create(1920, 1080, false, 0, {0, i}, FULL, false);
        img->fromOpenCV(mosaic, SOURCE_BAYER_RG8, true, true);
        images.push_back(img);
    }
    const std::string path = "/tmp/orvanti_bench_write_zpng.avi";
    for (auto _ : state) {
        VideoWriterMJPEG writer(path, Rational{30, 1});
        // Set before the first write so that all 300 frames of the stream use the same encoding.
        writer.encoding = ENCODING_ZPNG;
        for (int i = 0; i < 300; ++i)
            if (!writer.writeImage(images[size_t(i) % images.size()])) state.SkipWithError("write failed");
        writer.close(300);
    }
    state.counters["frames/s"] = benchmark::Counter(300.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    unlink(path.c_str());
}
BENCHMARK(BM_WriteZpngBayer300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
