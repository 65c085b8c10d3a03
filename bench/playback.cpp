// Playback of a shot of eight 1920 x 1080 MJPEG cameras at 60/1 (noisy,
// camera-like content) through the program's path: the "PlaybackStream" thread
// plays while the live view's image requests (undistorted, full resolution, the
// next frames read ahead) fetch every camera's image of the frame, as the
// viewports' underlay paint does. Beside it, in the same run, decoding alone
// with one thread per camera.
//
//   throughput: the player takes every frame in turn as fast as images come;
//               frames/s of all eight images against decoding alone, as
//               interleaved pairs (target at least 0.9);
//   seeking:    seeks while stopped (three frames on each), whose paints
//               read the next frames ahead, against the same paints without
//               reading ahead, as interleaved pairs (target at least 0.95);
//   real time:  the shot plays by the clock at a share of the decode-only
//               rate measured just before (1/1.2, and 0.9), from frame 0 on
//               screen as when play is pressed (the frames after it read
//               ahead while stopped, as while the user looks at it); after
//               each frame's eight images arrived, how far the clock's frame
//               has run ahead of the frame shown (target at most 1). Decoding
//               alone is measured again right after: a round in which the
//               machine got slower than that share (other work took the cores)
//               shows its lag but does not count for the target, which holds
//               while decoding alone keeps its pace.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchPairs.h"
#include "FixtureShot.h"
#include "common/shot/Shot.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/FrameReadAhead.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoWriter.h"
#include "liveview/CWPluginLiveView.h"
#include "shotmanagement/PlaybackStream.h"

namespace {

constexpr int kCameras = 8;
constexpr int kFrames = 40;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRate = 60;

struct Fixture {
    std::string dir;
    std::shared_ptr<Shot> shot;
    std::vector<int> cameras;
    ~Fixture() {
        shot.reset();
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// A lit scene that moves a little from frame to frame, with sensor noise.
void writeNoisyStream(const std::string& path, int camera) {
    VideoWriterMJPEG writer(path, Rational{kRate, 1});
    writer.quality = 90;
    cv::Mat base(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            base.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(60 + (x * 120) / kWidth), uint8_t(80 + (y * 100) / kHeight),
                                                 uint8_t(90 + 20 * camera));
    cv::RNG rng(uint64_t(1234 + camera));
    for (int f = 0; f < kFrames; ++f) {
        cv::Mat frame = base.clone();
        cv::circle(frame, cv::Point(300 + 30 * f, 540), 160, cv::Scalar(200, 180, 160), -1);
        cv::rectangle(frame, cv::Rect(1200, 200 + 10 * f, 300, 500), cv::Scalar(40, 50, 60), -1);
        cv::Mat noise(kHeight, kWidth, CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 6);
        cv::Mat noisy;
        frame.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(frame, CV_8UC3);
        auto image = ImageBuffer::createFromImageData(uint32_t(kWidth), uint32_t(kHeight), frame.data, false, 0,
                                                      videoframe_t{camera, f}, FULL, false);
        if (!writer.writeImage(image)) {
            std::fprintf(stderr, "bench_playback: cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    writer.close(kFrames);
}

Fixture& fixture() {
    static Fixture* f = [] {
        logLevel = 1;
        auto* x = new Fixture;
        x->dir = "/tmp/orvanti_bench_playback_" + std::to_string(::getpid());
        FixtureShotOptions o;
        o.cameras = kCameras;
        o.frames = 2; // the streams are written again below
        o.width = kWidth;
        o.height = kHeight;
        o.frameRate = Rational{kRate, 1};
        o.withActors = false;
        o.withDevices = false;
        o.withBackgrounds = false;
        FixtureShotTruth truth;
        std::string error;
        if (!makeFixtureShot(x->dir, ORVANTI_SOURCE_DIR "/resources/Ravarid/data", truth, error, o)) {
            std::fprintf(stderr, "bench_playback: %s\n", error.c_str());
            std::exit(1);
        }
        std::vector<std::thread> writers;
        for (int c = 0; c < kCameras; ++c)
            writers.emplace_back([x, c] { writeNoisyStream(formatString("%s/stream%02d.avi", x->dir.c_str(), c), c); });
        for (auto& t : writers) t.join();
        x->shot = std::make_shared<Shot>();
        if (!x->shot->metaData(x->dir, 0xbe4c000000000001ULL, false, false) || int(x->shot->cameras.size()) != kCameras ||
            x->shot->cameras[0]->getFrameCount() != kFrames) {
            std::fprintf(stderr, "bench_playback: the shot did not open with %d cameras of %d frames\n", kCameras,
                         kFrames);
            std::exit(1);
        }
        for (int c = 0; c < kCameras; ++c) x->cameras.push_back(c);
        std::atexit([] { delete &fixture(); });
        return x;
    }();
    return *f;
}

// Every camera decodes its frames on a thread of its own.
double decodeOnly() {
    Shot& shot = *fixture().shot;
    Shot::clearFrameCache();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (size_t c = 0; c < shot.cameras.size(); ++c)
        threads.emplace_back([&shot, c] {
            VideoLoader* loader = shot.cameras[c];
            for (int f = 0; f < kFrames; ++f) {
                auto image = loader->decodeFrame(videoframe_t{loader->getCameraNumber(), f}, FULL);
                benchmark::DoNotOptimize(image);
            }
        });
    for (std::thread& t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The frame's eight images as the underlay paint asks for them, one camera
// after the other.
bool showFrame(int f) {
    Fixture& x = fixture();
    bool all = true;
    for (int c = 0; c < kCameras; ++c) {
        auto image = CWPluginLiveView::playedCameraImage(x.shot, x.cameras, c, f);
        all = all && image && image->getVideoFrame().frame == f;
        benchmark::DoNotOptimize(image);
    }
    return all;
}

// Seconds of playing every frame in turn through the program's path.
double playEveryFrame(bool* complete) {
    Fixture& x = fixture();
    Shot::clearFrameCache();
    PlaybackControl control;
    control.playbackStartTime.store(playbackClockSeconds());
    control.playbackStartFrame.store(0);
    control.loop.store(true);
    control.startStream(x.shot, 1.0);
    const double s = benchpairs::seconds([&] {
        for (int f = 0; f < kFrames; ++f)
            if (!showFrame(f)) *complete = false;
    });
    control.stopStream();
    return s;
}

// Waits until the frames read ahead of frame 0 while stopped have been decoded
// (nothing is on its way any more) and answers whether every camera's are in
// the cache, in the paint's form.
bool leadWhileStoppedCached() {
    Fixture& x = fixture();
    FrameReadAhead& readAhead = FrameReadAhead::instance();
    while (readAhead.pendingCount() != 0) std::this_thread::yield();
    for (VideoLoader* camera : x.shot->cameras)
        for (int f = 1; f <= FrameReadAhead::stoppedLead(); ++f)
            if (!camera->isFrameCached(f, true, FULL)) return false;
    return true;
}

// The clock drives the frame at the rate, as the panel's timer does; answers
// how many frames the clock had run ahead of the shown frame, at most, once
// its eight images were there, and how many frames were two or more behind:
// late in all, lateAfterStart past the first kStartFrames (while the read-ahead
// builds its lead from the frame on screen, every decode is due at once).
constexpr int kStartFrames = 10;
int playByTheClock(double rate, bool* complete, int* shown, int* late, int* lateAfterStart) {
    Fixture& x = fixture();
    Shot::clearFrameCache();
    // When play is pressed, the frame it starts from is on screen: the paint
    // while stopped decoded it, and the read-ahead read the first frames after
    // it while the user looked at it. The clock starts once those are cached.
    if (!showFrame(0)) *complete = false;
    if (!leadWhileStoppedCached()) *complete = false;
    PlaybackControl control;
    const double start = playbackClockSeconds();
    control.playbackStartTime.store(start);
    control.playbackStartFrame.store(0);
    control.startStream(x.shot, rate / kRate);
    int last = -1, lag = 0;
    *shown = 0;
    *late = 0;
    *lateAfterStart = 0;
    for (;;) {
        const int f = playbackFrameAt(playbackClockSeconds(), start, 0, rate);
        if (f >= kFrames) break;
        if (f == last) {
            // The panel's timer fires again at the next frame's time.
            const double next = start + double(f + 1) / rate;
            std::this_thread::sleep_for(std::chrono::duration<double>(next - playbackClockSeconds()));
            continue;
        }
        if (!showFrame(f)) *complete = false;
        const int behind = playbackFrameAt(playbackClockSeconds(), start, 0, rate) - f;
        lag = std::max(lag, behind);
        if (behind >= 2) ++*late;
        if (behind >= 2 && f >= kStartFrames) ++*lateAfterStart;
        last = f;
        ++*shown;
    }
    control.stopStream();
    return lag;
}

// Interleaved pairs: the playback of every frame beside decoding alone, the one
// that goes first alternating, so that the load of the machine weighs on both.
void BM_PlaybackBesideDecodeOnly(benchmark::State& state) {
    fixture();
    bool complete = true;
    benchpairs::PairStats s;
    for (auto _ : state)
        s = benchpairs::timePairs(
            5, [&] { return playEveryFrame(&complete); }, [] { return decodeOnly(); });
    if (!complete) state.SkipWithError("a frame came without its eight images");
    // Both sides handle the same frames: the speed is the ratio of frame rates.
    state.counters["playback_frames/s"] = kFrames / s.oursSeconds;
    state.counters["decode_only_frames/s"] = kFrames / s.peerSeconds;
    state.counters["ratio"] = s.speedMedian;
    state.counters["ratio_min"] = s.speedLow;
    state.counters["ratio_max"] = s.speedHigh;
    std::printf("playback of every frame, eight images each: %.1f frames/s, decoding alone: %.1f frames/s, "
                "ratio %.3f (pairs %.3f to %.3f; target >= 0.9)\n",
                kFrames / s.oursSeconds, kFrames / s.peerSeconds, s.speedMedian, s.speedLow, s.speedHigh);
}

// Seeking while stopped: each seek paints the eight images of a frame three on
// from the last (the frames read ahead of the one before are never used and
// only take the cores), against the same paints asking the cameras directly,
// without reading ahead. Seconds of one pass over the shot.
double seekWhileStopped(bool readingAhead) {
    Fixture& x = fixture();
    FrameReadAhead& readAhead = FrameReadAhead::instance();
    readAhead.cancel();
    Shot::clearFrameCache();
    bool all = true;
    const double s = benchpairs::seconds([&] {
        for (int f = 0; f < kFrames; f += 3) {
            if (readingAhead) {
                all = showFrame(f) && all;
                continue;
            }
            for (VideoLoader* camera : x.shot->cameras) {
                const int64_t t = int64_t(f) * 1000000 / kRate;
                auto image = camera->getImage(camera->getFrameAtTimestamp(t), true, FULL, true);
                all = all && image && image->getVideoFrame().frame == f;
                benchmark::DoNotOptimize(image);
            }
        }
    });
    readAhead.cancel();
    if (!all) std::fprintf(stderr, "bench_playback: a seek came without its eight images\n");
    return s;
}

void BM_SeekWhileStopped(benchmark::State& state) {
    fixture();
    benchpairs::PairStats s;
    for (auto _ : state)
        s = benchpairs::timePairs(
            5, [] { return seekWhileStopped(true); }, [] { return seekWhileStopped(false); });
    const double seeks = (kFrames + 2) / 3;
    state.counters["seeks/s"] = seeks / s.oursSeconds;
    state.counters["seeks/s_without_read_ahead"] = seeks / s.peerSeconds;
    state.counters["ratio"] = s.speedMedian;
    std::printf("seeking while stopped, eight images each: %.1f seeks/s, without reading ahead: %.1f seeks/s, "
                "ratio %.3f (pairs %.3f to %.3f; target >= 0.95)\n",
                seeks / s.oursSeconds, seeks / s.peerSeconds, s.speedMedian, s.speedLow, s.speedHigh);
}

// Each round measures decoding alone, plays the shot by the clock right after
// at the given share (per mille) of that rate, and measures decoding alone
// again.
void BM_PlaybackRealTime(benchmark::State& state) {
    fixture();
    const double share = double(state.range(0)) / 1000.0;
    bool complete = true;
    std::vector<double> lags, rates, counted;
    int lateFrames = 0, lateAfterStartFrames = 0, shownFrames = 0;
    for (auto _ : state) {
        const double rate = kFrames / decodeOnly() * share;
        int shown = 0, late = 0, lateAfterStart = 0;
        const int lag = playByTheClock(rate, &complete, &shown, &late, &lateAfterStart);
        lateFrames += late;
        lateAfterStartFrames += lateAfterStart;
        shownFrames += shown;
        const double after = kFrames / decodeOnly();
        const bool kept = after * share >= rate * 0.98; // the machine kept its pace
        lags.push_back(lag);
        rates.push_back(rate);
        if (kept) counted.push_back(lag);
        std::printf("real-time playback at %.1f frames/s (%.3f of decoding alone): %d of %d frames shown, at most %d "
                    "frame(s) behind the clock (target <= 1), %d two or more behind (%d from frame %d on)%s; "
                    "decoding alone after it: %.1f frames/s\n",
                    rate, share, shown, kFrames, lag, late, lateAfterStart, kStartFrames,
                    kept ? "" : " [machine slowed down: not counted]", after);
    }
    if (!complete) state.SkipWithError("a frame came without its eight images");
    state.counters["shot_frames/s"] = benchpairs::median(rates);
    state.counters["frames_behind_median"] = benchpairs::median(lags);
    state.counters["frames_behind_max"] = lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end());
    state.counters["frames_shown"] = shownFrames;
    state.counters["frames_2_behind"] = lateFrames;
    state.counters["frames_2_behind_after_start"] = lateAfterStartFrames;
    state.counters["rounds_counted"] = double(counted.size());
    state.counters["frames_behind_max_counted"] =
        counted.empty() ? -1 : *std::max_element(counted.begin(), counted.end());
}

BENCHMARK(BM_PlaybackBesideDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SeekWhileStopped)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlaybackRealTime)->Arg(833)->Arg(900)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
