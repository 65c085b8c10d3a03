// Undistorting a 1920 x 1080 camera image as the loader scheduler's workers do
// (ImageBuffer::undistortOrDistort with the camera's bilinear maps, inside
// SerialImageWork), beside cv::remap with the same maps, bilinear, into an
// output allocated once. Two settings, each as interleaved pairs of the two:
// - one thread: processor time of the calling thread, OpenCV held to one
//   thread, so that neither side gets help from a pool;
// - eight threads at once, each undistorting its own camera's image with that
//   camera's own maps (the eight-camera shot: one lens, eight focal lengths, so
//   eight maps of 12 MB streaming through the shared cache), against eight
//   threads each running cv::remap; wall time of the round from the common
//   start to the last thread's end, and the threads' processor time.
// Every setting prints ours over cv::remap (at most 1 is the target) and the
// load average it ran under. The first lines check that both give the same
// pixels, so that a figure never compares different work.
#include "BenchLoad.h"
#include "BenchOpenCVThreads.h"
#include "BenchPairs.h"
#include "core/camera/Camera.h"
#include "core/camera/DistortionMap.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080;
constexpr int kCameras = 8;
// The eight-camera shot's lens.
constexpr float kK1 = -0.06f, kK2 = 0.012f;

// Camera i of the eight-camera shot: the same lens, its own focal length and
// centre, so that its maps are its own.
Camera camera(int i) {
    Camera c("bench");
    c.setSensorSize(10.0f, 10.0f * float(H) / float(W));
    c.setFocalLength(1.1f + 0.1f * float(i), 1.0f);
    c.setCenterOffset(0.01f * float(i + 1), -0.005f);
    c.setDistortionModel("OpenCV");
    c.setDistortionParameters({kK1, kK2, 0, 0, 0, 0, 0, 0});
    return c;
}

// A decoded frame: smooth shading with noise, as the shot's MJPEG frames.
ImageBuffer::Ptr frame(int i) {
    cv::Mat m(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uint8_t(60 + (x * 120) / W), uint8_t(80 + (y * 100) / H), uint8_t(90 + 20 * i));
    cv::Mat noise(H, W, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
    m += noise;
    return ImageBuffer::fromColorImage(m, false, 0, videoframe_t{i, 0}, FULL);
}

struct Work {
    std::shared_ptr<distortionMap_t> map;
    ImageBuffer::Ptr image;
    cv::Mat src, out; // the image's pixels as a matrix; cv::remap's output, allocated once
    explicit Work(int i) : map(buildDistortionMap(camera(i), W, H)), image(frame(i)) {
        src = image->convertToOpenCV();
        out.create(H, W, CV_8UC3);
    }
    void ours() {
        const SerialImageWork serial; // as the workers hold it
        ImageBuffer::Ptr u = image->undistortOrDistort(*map, true, true);
        benchmark::DoNotOptimize(u->imageData().ptr);
    }
    void peer() {
        cv::remap(src, out, map->undistortBilinear[0], map->undistortBilinear[1], cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar::all(0));
        benchmark::DoNotOptimize(out.data);
    }
};

using benchopencv::OpenCVThreads;

// Page faults the calling thread took so far: an output that came as fresh
// pages every frame would show here as about 1500 faults an image.
long threadPageFaults() {
    rusage u;
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

double threadSeconds() {
    timespec t;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void printSame(Work& w) {
    ImageBuffer::Ptr u;
    {
        const SerialImageWork serial;
        u = w.image->undistortOrDistort(*w.map, true, true);
    }
    w.peer();
    const double d = cv::norm(u->convertToOpenCV(), w.out, cv::NORM_INF);
    std::printf("ours and cv::remap differ by at most %.0f in any channel (0 expected)\n", d);
}

void BM_UndistortOneThread(benchmark::State& state) {
    const OpenCVThreads one(1);
    Work w(0);
    printSame(w);
    constexpr int kCalls = 4;
    for (auto _ : state) {
        long oursFaults = 0;
        int oursCalls = 0;
        const benchpairs::PairStats r = benchpairs::timePairs(
            15,
            [&] {
                const long f0 = threadPageFaults();
                const double t = benchpairs::threadCpuSeconds([&] {
                    for (int k = 0; k < kCalls; ++k) w.ours();
                });
                oursFaults += threadPageFaults() - f0;
                oursCalls += kCalls;
                return t / kCalls;
            },
            [&] {
                return benchpairs::threadCpuSeconds([&] {
                    for (int k = 0; k < kCalls; ++k) w.peer();
                }) / kCalls;
            });
        benchpairs::report(state, r, "remap");
        const double ratio = r.speedMedian > 0 ? 1.0 / r.speedMedian : 0.0;
        state.counters["ratio"] = ratio;
        std::printf("one thread: ours %.2f ms beside cv::remap %.2f ms per 1920x1080 image (processor time of the "
                    "thread), ratio %.3f (pairs %.3f to %.3f), target <= 1; load average %s\n",
                    r.oursSeconds * 1000, r.peerSeconds * 1000, ratio, r.speedHigh > 0 ? 1.0 / r.speedHigh : 0.0,
                    r.speedLow > 0 ? 1.0 / r.speedLow : 0.0, benchload::loadAverage().c_str());
        std::printf("  page faults per image of ours (output from the image pool): %.1f\n",
                    oursCalls ? double(oursFaults) / oursCalls : 0.0);
    }
}
BENCHMARK(BM_UndistortOneThread)->Unit(benchmark::kMillisecond)->Iterations(1);

// Eight threads that wait for a round, run their job on their own camera, and
// report when all are done.
class Crew {
public:
    explicit Crew(int n) : seconds_(size_t(n)) {
        for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { loop(i); });
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
            ++round_;
        }
        go_.notify_all();
        for (auto& t : threads_) t.join();
    }
    // Runs job(i) on every thread i; answers the wall seconds from the start
    // to the last end and the processor seconds of all threads.
    std::pair<double, double> run(std::function<void(int)> job) {
        std::unique_lock<std::mutex> l(m_);
        job_ = std::move(job);
        pending_ = int(threads_.size());
        const auto t0 = std::chrono::steady_clock::now();
        ++round_;
        go_.notify_all();
        done_.wait(l, [&] { return pending_ == 0; });
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = 0;
        for (double s : seconds_) cpu += s;
        return {wall, cpu};
    }

private:
    void loop(int i) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            go_.wait(l, [&] { return round_ != seen; });
            seen = round_;
            if (stop_) return;
            std::function<void(int)> job = job_;
            l.unlock();
            const double t0 = threadSeconds();
            job(i);
            const double cpu = threadSeconds() - t0;
            l.lock();
            seconds_[size_t(i)] = cpu;
            if (--pending_ == 0) done_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable go_, done_;
    std::vector<std::thread> threads_;
    std::vector<double> seconds_;
    std::function<void(int)> job_;
    uint64_t round_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

void BM_UndistortEightThreads(benchmark::State& state) {
    const OpenCVThreads one(1);
    std::vector<std::unique_ptr<Work>> work;
    for (int i = 0; i < kCameras; ++i) work.push_back(std::make_unique<Work>(i));
    printSame(*work[kCameras - 1]);
    Crew crew(kCameras);
    constexpr int kCalls = 4; // per thread and round
    for (auto _ : state) {
        std::vector<double> oursCpu, peerCpu;
        const benchpairs::PairStats r = benchpairs::timePairs(
            11,
            [&] {
                const auto t = crew.run([&](int i) {
                    for (int k = 0; k < kCalls; ++k) work[size_t(i)]->ours();
                });
                oursCpu.push_back(t.second / (kCameras * kCalls));
                return t.first / kCalls;
            },
            [&] {
                const auto t = crew.run([&](int i) {
                    for (int k = 0; k < kCalls; ++k) work[size_t(i)]->peer();
                });
                peerCpu.push_back(t.second / (kCameras * kCalls));
                return t.first / kCalls;
            });
        benchpairs::report(state, r, "remap");
        const double ratio = r.speedMedian > 0 ? 1.0 / r.speedMedian : 0.0;
        state.counters["ratio"] = ratio;
        const double oc = benchpairs::median(oursCpu), pc = benchpairs::median(peerCpu);
        std::printf("eight threads, own maps each: ours %.2f ms beside cv::remap %.2f ms per round of 8 images (wall), "
                    "ratio %.3f (pairs %.3f to %.3f), target <= 1; per image %.2f beside %.2f ms processor time "
                    "(ratio %.3f); load average %s\n",
                    r.oursSeconds * 1000, r.peerSeconds * 1000, ratio, r.speedHigh > 0 ? 1.0 / r.speedHigh : 0.0,
                    r.speedLow > 0 ? 1.0 / r.speedLow : 0.0, oc * 1000, pc * 1000, pc > 0 ? oc / pc : 0.0,
                    benchload::loadAverage().c_str());
    }
}
BENCHMARK(BM_UndistortEightThreads)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
