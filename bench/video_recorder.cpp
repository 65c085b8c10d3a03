// Recording four 1080p JPEG cameras: the recorder threads draining the
// cameras' recording queues into MJPEG videos (JPEG passed through), beside
// a bare writeFrame loop per camera writing the same frames on as many
// threads. speed_vs_bare_loop above 0.8 means the recorder's choosing,
// bookkeeping and timestamps cost less than a fifth of the writing itself.
// The recording's times lie on the stream clock, the frames stamped from its
// start on: every camera delivers its whole run, so a recording that pads a
// single magenta frame fails the run.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchPairs.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/ReadCameraStream.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoWriter.h"
#include "shotmanagement/recording/VideoRecorder.h"

namespace {

constexpr int CAMERAS = 4;
constexpr int FRAMES = 60;
constexpr int W = 1920, H = 1080;
constexpr int64_t PERIOD = 40000; // 25 fps

std::vector<std::vector<uint8_t>> jpegFrames(int count) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    tjhandle tj = tjInitCompress();
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
                p[0] = uint8_t(x / 8 + i);
                p[1] = uint8_t(y / 4);
                p[2] = uint8_t((x ^ y) / 16 + 2 * i);
            }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, rgb.data(), W, W * 3, H, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
        out.emplace_back(jpeg, jpeg + size);
        tjFree(jpeg);
    }
    tjDestroy(tj);
    return out;
}

std::shared_ptr<ImageBuffer> jpegImage(const std::vector<uint8_t>& bytes, int camera, int frame, int64_t start) {
    auto img = ImageBuffer::create(W, H, false, start + int64_t(frame) * PERIOD, {camera, frame}, FULL, false);
    cv::Mat m(1, int(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    img->fromOpenCV(m, JPEG, true, false);
    return img;
}

std::string pathOf(const char* kind, int camera) {
    return "/tmp/orvanti_bench_recorder_" + std::to_string(::getpid()) + "_" + kind + std::to_string(camera) + ".avi";
}

// The recorder: queues filled as the cameras would fill them, the cameras
// then gone quiet, four recorder threads drained to the recorded length.
double recordOnce(const std::vector<std::vector<uint8_t>>& jpegs) {
    // Now on the stream clock: the stop time lies ahead, as when a user stops.
    const int64_t start = getTime() - streamStartTime();
    std::vector<std::vector<std::shared_ptr<ImageBuffer>>> images(CAMERAS);
    for (int c = 0; c < CAMERAS; ++c)
        for (int f = 0; f < FRAMES; ++f)
            images[size_t(c)].push_back(jpegImage(jpegs[size_t(f) % jpegs.size()], c, f, start));
    std::vector<std::shared_ptr<LiveCameraDevice>> devices;
    cameraRecordings.clear();
    cameraRecordings.resize(CAMERAS);
    for (int c = 0; c < CAMERAS; ++c) {
        auto device = std::make_shared<LiveCameraDevice>(c, 0x100 + uint64_t(c), W, H, Rational{25, 1});
        CameraRecording& rec = cameraRecordings[size_t(c)];
        rec.cameraNumber = c;
        rec.camera = device;
        rec.fileName = pathOf("rec", c);
        rec.writer = std::make_shared<VideoWriterMJPEG>(rec.fileName, Rational{25, 1});
        rec.queue =
            device->createRecordingQueue("recording-camera" + std::to_string(c), start, 5, false, Rational{25, 1});
        devices.push_back(device);
    }
    recorderStartTime = start;
    recorderStopTime = start + int64_t(FRAMES) * PERIOD;
    recorderStopRequested = true;
    const double s = benchpairs::seconds([&] {
        std::vector<std::unique_ptr<VideoRecorderThread>> threads;
        for (int i = 0; i < CAMERAS; ++i) threads.push_back(std::make_unique<VideoRecorderThread>(i));
        for (auto& t : threads) t->start();
        for (int c = 0; c < CAMERAS; ++c) {
            for (const auto& img : images[size_t(c)]) devices[size_t(c)]->deliver(img);
            devices[size_t(c)]->setAlive(false);
        }
        for (auto& t : threads) t->wait();
    });
    bool ok = true;
    for (auto& rec : cameraRecordings) {
        if (rec.magentaFrames != 0)
            std::fprintf(stderr, "bench_video_recorder: camera %d padded %d magenta frames\n", rec.cameraNumber,
                         rec.magentaFrames);
        ok = ok && rec.writer->getFramesWritten() == FRAMES && rec.magentaFrames == 0;
    }
    cameraRecordings.clear();
    for (int c = 0; c < CAMERAS; ++c) unlink(pathOf("rec", c).c_str());
    return ok ? s : -1;
}

double bareLoopOnce(const std::vector<std::vector<uint8_t>>& jpegs) {
    const double s = benchpairs::seconds([&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < CAMERAS; ++c)
            threads.emplace_back([&, c] {
                VideoWriterMJPEG writer(pathOf("bare", c), Rational{25, 1});
                for (int f = 0; f < FRAMES; ++f) {
                    const auto& b = jpegs[size_t(f) % jpegs.size()];
                    writer.writeFrame(b.data(), b.size(), W, H, JPEG);
                }
                writer.close(-1);
            });
        for (auto& t : threads) t.join();
    });
    for (int c = 0; c < CAMERAS; ++c) unlink(pathOf("bare", c).c_str());
    return s;
}

void BM_RecordFourCameras(benchmark::State& state) {
    logLevel = 1; // the recorder's notes would time the terminal
    const auto jpegs = jpegFrames(8);
    for (auto _ : state) {
        bool failed = false;
        const auto stats = benchpairs::timePairs(
            9, [&] { return recordOnce(jpegs); }, [&] { return bareLoopOnce(jpegs); }, &failed);
        if (failed) state.SkipWithError("a recording did not write every frame, or padded magenta frames");
        benchpairs::report(state, stats, "bare_loop");
    }
    state.counters["frames"] = CAMERAS * FRAMES;
}
BENCHMARK(BM_RecordFourCameras)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
