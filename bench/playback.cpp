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
//   shot rate:  the shot plays by the clock at its own 60/1 while the player
//               behaves as the program's: its timer looks at the clock every
//               "playback/updateStep" ms, and each paint pays a cost per camera
//               image after fetching it (the upload and draw of a software-GL
//               underlay, about 4.8 ms for a 1080p image), so the clock runs
//               ahead of the paints and the player skips frames. Printed: frames
//               shown per second beside what the timer, decoding alone / 1.2 and
//               the paint alone allow; frames decoded per shown frame and camera
//               (target at most 1.2); frames the clock ran on while a paint
//               waited for its images (target at most 1 when decoding alone and
//               the paint leave room for the rate).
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

#include "BenchLoad.h"
#include "BenchPairs.h"
#include "NoisyShot.h"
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
constexpr int kFrames = 120;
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

Fixture& fixture() {
    static Fixture* f = [] {
        logLevel = 1;
        auto* x = new Fixture;
        x->dir = "/tmp/orvanti_bench_playback_" + std::to_string(::getpid());
        noisyshot::Streams streams;
        streams.cameras = kCameras;
        streams.frames = kFrames;
        streams.width = kWidth;
        streams.height = kHeight;
        streams.rate = kRate;
        streams.noise = 6;
        std::string error;
        if (!noisyshot::makeShot(x->dir, streams, error)) {
            std::fprintf(stderr, "bench_playback: %s\n", error.c_str());
            std::exit(1);
        }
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
    // This player takes every frame in turn, not the clock's: reading ahead
    // follows its steps instead.
    FrameReadAhead::instance().follow(FrameReadAhead::Clock{});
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

// The paint's own cost for one camera image: the processor is busy, as with a
// software-GL upload on the GUI thread.
void paintCost(int64_t microseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

using benchload::loadAverage;

struct ShotRateRound {
    int shown = 0;           // frames painted after the first
    uint64_t decodes = 0;    // frames decoded meanwhile, all cameras
    uint64_t undistorts = 0; // images undistorted meanwhile
    double seconds = 0;      // from the clock's start to the last paint's end
    std::vector<int> behind; // per paint: frames the clock ran while it waited for images
    int found = 0;           // images the paints found decoded ahead
};

// Plays the shot from frame 0 at its rate, as the program's timer and paints do.
ShotRateRound playAtShotRate(int64_t paintMicroseconds, int stepMilliseconds, bool* complete) {
    Fixture& x = fixture();
    FrameReadAhead::instance().cancel();
    Shot::clearFrameCache();
    ShotRateRound out;
    // Frame 0 is on screen when play is pressed, its lead read while stopped.
    if (!showFrame(0)) *complete = false;
    if (!leadWhileStoppedCached()) *complete = false;
    const uint64_t decodes0 = VideoLoader::decodedFrameCount(), undistorts0 = VideoLoader::undistortedImageCount();
    PlaybackControl control;
    const double start = playbackClockSeconds();
    control.playbackStartTime.store(start);
    control.playbackStartFrame.store(0);
    control.startStream(x.shot, 1.0);
    int last = 0;
    double tick = start;
    double end = start;
    for (;;) {
        // The timer fires every step; one that comes late fires once, at once.
        tick += stepMilliseconds * 1e-3;
        const double now = playbackClockSeconds();
        if (tick > now)
            std::this_thread::sleep_for(std::chrono::duration<double>(tick - now));
        else
            tick = now;
        const double paintStart = playbackClockSeconds();
        const int f = playbackFrameAt(paintStart, start, 0, kRate);
        if (f >= kFrames) break;
        if (f == last) continue;
        control.framePickedAt.store(paintStart);
        double waited = 0;
        for (VideoLoader* camera : x.shot->cameras) {
            const int64_t t = int64_t(f) * 1000000 / kRate;
            out.found += camera->isFrameCached(camera->getFrameAtTimestamp(t).frame, true, FULL);
        }
        for (int c = 0; c < kCameras; ++c) {
            const double t0 = playbackClockSeconds();
            auto image = CWPluginLiveView::playedCameraImage(x.shot, x.cameras, c, f);
            waited += playbackClockSeconds() - t0;
            if (!image || image->getVideoFrame().frame != f) *complete = false;
            paintCost(paintMicroseconds);
        }
        out.behind.push_back(playbackFrameAt(paintStart + waited, start, 0, kRate) - f);
        end = playbackClockSeconds();
        last = f;
        ++out.shown;
    }
    out.seconds = end - start;
    control.stopStream();
    out.decodes = VideoLoader::decodedFrameCount() - decodes0;
    out.undistorts = VideoLoader::undistortedImageCount() - undistorts0;
    return out;
}

// Three rounds at the shot's rate with a paint cost per image (microseconds)
// and the panel's timer step (milliseconds).
void BM_PlaybackAtShotRate(benchmark::State& state) {
    fixture();
    const int64_t paintUs = state.range(0);
    const int stepMs = int(state.range(1));
    bool complete = true;
    std::vector<double> perCamera, shownRates, behindMax;
    for (auto _ : state) {
        const double decodeAlone = kFrames / decodeOnly();
        const double paintAlone = 1.0 / (benchpairs::seconds([&] {
                                              for (int c = 0; c < kCameras; ++c) paintCost(paintUs);
                                          }));
        const double allowed = std::min({double(kRate), 1000.0 / stepMs, decodeAlone / 1.2, paintAlone});
        const bool room = decodeAlone / 1.2 >= kRate && paintAlone >= kRate && 1000.0 / stepMs >= kRate;
        const ShotRateRound r = playAtShotRate(paintUs, stepMs, &complete);
        const double decodesPerCamera = r.shown ? double(r.decodes) / (double(r.shown) * kCameras) : 0;
        const double found = r.shown ? double(r.found) / (double(r.shown) * kCameras) : 0;
        std::printf("  %.0f %% of the images found decoded ahead, paint period %.1f ms\n", 100 * found,
                    r.shown ? 1e3 * r.seconds / r.shown : 0.0);
        const double undistortsPerCamera = r.shown ? double(r.undistorts) / (double(r.shown) * kCameras) : 0;
        std::vector<double> behind(r.behind.begin(), r.behind.end());
        // The first paints after play is pressed find the read-ahead still
        // building its lead from the frame on screen.
        const size_t settled = std::min<size_t>(3, behind.size());
        const double worst =
            behind.size() > settled ? *std::max_element(behind.begin() + long(settled), behind.end()) : 0;
        const double shownRate = r.seconds > 0 ? r.shown / r.seconds : 0;
        perCamera.push_back(decodesPerCamera);
        shownRates.push_back(shownRate);
        behindMax.push_back(worst);
        std::printf("shot rate %d/1, paint %.1f ms per image, timer %d ms: %.1f frames/s shown (%.2f of the %.1f "
                    "allowed: timer %.1f, decoding alone %.1f / 1.2, paint alone %.1f); %.2f decodes and %.2f "
                    "undistortions per shown frame and camera (target <= 1.2); frames behind the clock while "
                    "waiting for images: median %.0f, at most %.0f after the first %zu paints (target <= 1%s); "
                    "load %s\n",
                    kRate, paintUs * 1e-3, stepMs, shownRate, allowed > 0 ? shownRate / allowed : 0, allowed,
                    1000.0 / stepMs, decodeAlone, paintAlone, decodesPerCamera, undistortsPerCamera,
                    benchpairs::median(behind), worst, settled, room ? "" : ", no room for the rate: not a target",
                    loadAverage().c_str());
    }
    if (!complete) state.SkipWithError("a frame came without its eight images");
    state.counters["decodes_per_shown_frame_and_camera"] = benchpairs::median(perCamera);
    state.counters["frames_shown/s"] = benchpairs::median(shownRates);
    state.counters["frames_behind_max"] = benchpairs::median(behindMax);
}

BENCHMARK(BM_PlaybackAtShotRate)
    ->Args({4800, 30})
    ->Args({4800, 16})
    ->Args({1000, 16})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PlaybackBesideDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SeekWhileStopped)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlaybackRealTime)->Arg(833)->Arg(900)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
