// Playback of a four-camera 1920 x 1080 demo shot at resolution level 1, as the
// live view sees it: the "PlaybackStream" thread streams the poses while a
// consumer asks the loader scheduler for every camera's image of every frame
// and waits until all four arrived, at a playback speed that outruns decoding.
// Beside it, in the same run, the same loaders decode the same frames directly
// on four threads (the decoding that cannot be avoided). Prints delivered
// frames per second of both and their ratio (target at least 0.9).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderScheduler.h"
#include "shotmanagement/PlaybackStream.h"

namespace {

constexpr int kFrames = 48;
constexpr int kLevel = 1;

std::string selfDir() {
    char buf[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.find_last_of('/'));
}

std::shared_ptr<Shot>& demoShot() {
    static std::shared_ptr<Shot> shot = [] {
        logLevel = 1;
        const std::string project = "/tmp/orvanti_bench_playback_" + std::to_string(::getpid());
        const std::string tool = selfDir() + "/../tools/orvanti_make_demo_project";
        const std::string cmd = "'" + tool + "' --output='" + project + "' --character='" ORVANTI_SOURCE_DIR
                                "/resources/Ravarid/data/defaultLive.skel' --frames=" +
                                std::to_string(kFrames) + " --width=1920 --height=1080 >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "bench_playback: could not write the demo project with %s\n", tool.c_str());
            std::exit(1);
        }
        auto s = std::make_shared<Shot>();
        const shotid_t id = 0xbe4c000000000001ULL;
        ShotMetaDataRegistry::instance().readFile(id, project + "/walk/meta.txt");
        if (!s->metaData(project + "/walk", id, false, false) || s->cameras.size() != 4) {
            std::fprintf(stderr, "bench_playback: the demo shot did not open with four cameras\n");
            std::exit(1);
        }
        VideoLoaderScheduler::instance().start();
        return s;
    }();
    return shot;
}

double decodeOnlyRate = 0;
double deliveredRate = 0;

void printRatio() {
    if (decodeOnlyRate > 0 && deliveredRate > 0)
        std::printf("playback with four images per frame: %.1f frames/s, decoding alone: %.1f frames/s, ratio %.3f\n",
                    deliveredRate, decodeOnlyRate, deliveredRate / decodeOnlyRate);
}

// The same loaders decode the same frames, one thread per camera.
void BM_DecodeOnly(benchmark::State& state) {
    Shot& shot = *demoShot();
    for (auto _ : state) {
        Shot::clearFrameCache();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (size_t c = 0; c < shot.cameras.size(); ++c)
            threads.emplace_back([&shot, c] {
                VideoLoader* loader = shot.cameras[c];
                for (int f = 0; f < kFrames; ++f) {
                    auto image = loader->decodeFrame(videoframe_t{loader->getCameraNumber(), f}, kLevel);
                    benchmark::DoNotOptimize(image);
                }
            });
        for (std::thread& t : threads) t.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        decodeOnlyRate = kFrames / s;
        state.SetIterationTime(s);
    }
    state.counters["frames/s"] = decodeOnlyRate;
}

// Playback: the stream thread runs at a speed that outruns decoding while the
// consumer takes every frame in turn and waits for its four images.
void BM_PlaybackDelivered(benchmark::State& state) {
    std::shared_ptr<Shot> shot = demoShot();
    VideoLoaderScheduler& scheduler = VideoLoaderScheduler::instance();
    for (auto _ : state) {
        Shot::clearFrameCache();
        PlaybackControl control;
        control.playbackStartTime.store(playbackClockSeconds());
        control.playbackStartFrame.store(0);
        control.loop.store(true);
        control.startStream(shot, 100.0);
        const auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) {
            std::vector<std::shared_ptr<ImageRequest>> requests;
            for (VideoLoader* loader : shot->cameras) {
                auto r = std::make_shared<ImageRequest>();
                r->loader = loader;
                r->frame = videoframe_t{loader->getCameraNumber(), f};
                r->scale = kLevel;
                r->priority = 1;
                scheduler.submit(r);
                requests.push_back(r);
            }
            for (auto& r : requests) r->done.wait();
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        control.stopStream();
        deliveredRate = kFrames / s;
        state.SetIterationTime(s);
    }
    state.counters["frames/s"] = deliveredRate;
    printRatio();
}

BENCHMARK(BM_DecodeOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlaybackDelivered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
