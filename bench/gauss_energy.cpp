// The CPU core of the image energy on the default character before four
// cameras (960 x 540, proxy discs, colours learnt at the truth), in one run:
//   (a) one computeEnergyAndGradient against a plain single-threaded loop
//       over the same similarity entries (projection, pair energy and the
//       proxies' gradients, no chain rule): target <= 1.5x;
//   (b) 1, 2, 4 and 8 threads (up to ORVANTI_BENCH_THREADS, by default the
//       physical cores), each on its own copy of the frame, against one
//       thread alone: target >= 0.7 x threads x one thread's throughput by
//       wall time on a quiet machine (printed beside it: by each thread's CPU
//       time, for a shared machine, with each thread's wall time split into
//       running, waiting for a core and asleep, which tells the machine's
//       load from contention of ours);
//   (c) prepareFrame of a core that has prepared a frame before against
//       cv::resize (INTER_AREA) of the same image cells to their downsampled
//       sizes: target <= 2x; the same scene with sensor noise beside it (its
//       samples rarely share a colour), and a digest of each frame's lists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <opencv2/imgproc.hpp>

#include "BenchLoad.h"
#include "TrackingScene.h"
#include "core/buffer/GaussImageBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/ColorEstimation.h"
#include "core/tracking/CpuCore.h"

namespace {

using Clock = std::chrono::steady_clock;
double micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

// Physical cores: distinct (package, core) pairs, or half the hardware threads.
unsigned physicalCores() {
    std::set<std::string> cores;
    for (unsigned cpu = 0; cpu < 1024; ++cpu) {
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream core(base + "core_id"), package(base + "physical_package_id");
        if (!core) break;
        std::string c, p;
        core >> c;
        package >> p;
        cores.insert(p + "/" + c);
    }
    if (!cores.empty()) return unsigned(cores.size());
    return std::max(1u, std::thread::hardware_concurrency() / 2);
}

using benchload::loadAverage;

struct Frame {
    trackingscene::Scene scene;
    std::vector<std::shared_ptr<CameraBuffer>> cameraBuffers;
    std::unordered_map<int32_t, const Camera*> cameras;
    std::vector<std::shared_ptr<ImageBuffer>> images;
    std::unordered_map<int32_t, std::shared_ptr<BackgroundModelBuffer>> backgrounds;
    std::vector<float> truth, at;

    explicit Frame(double noiseSigma = 0.0) {
        auto skel = trackingscene::loadDefaultHandsFace(ORVANTI_SOURCE_DIR, truth);
        trackingscene::SceneOptions options;
        options.noiseSigma = noiseSigma;
        scene = trackingscene::renderDiscScene(skel, truth, options);
        std::vector<ColorEstimationView> views;
        for (size_t i = 0; i < scene.views.size(); ++i) {
            cameraBuffers.push_back(trackingscene::cameraBuffer(scene, i, 0));
            cameras[int32_t(i)] = &cameraBuffers.back()->camera;
            images.push_back(trackingscene::imageBuffer(scene, i, 0));
            views.push_back({images.back(), trackingscene::maskBuffer(scene, i, 0), cv::Mat(), scene.cameras[i].record,
                             truth});
        }
        skel->setClassifiers(estimateColors(*skel, views, ColoringOptions(), nullptr, nullptr, nullptr));
        at = truth;
        for (size_t i = 3; i < at.size(); ++i) at[i] += (i % 2 ? 0.03f : -0.03f);
    }
    void prepare(CpuCore& core) const {
        PoseBuffer initial(truth, 0, 1);
        core.prepareFrame(0, scene.skeleton, &initial, cameras, images, backgrounds, nullptr, 0);
    }
};

// The plain loop: the same positive and gradient passes over the same entries.
float plainLoop(const CpuCore& core, const SkeletonState& state, std::vector<float>& proxyGradient) {
    const auto& ps = state.getProxyState();
    const size_t n = ps.position.size();
    std::vector<float> px(n), py(n), sig(n), acc, neg;
    float total = 0;
    proxyGradient.assign(n * 3, 0.0f);
    for (size_t v = 0; v < core.viewData.size(); ++v) {
        const CamMat4& M = core.viewData[v].camera->getProjection();
        const float f = core.viewData[v].camera->getFocalLength();
        const float maxY = core.viewData[v].camera->getImageAspect();
        for (size_t i = 0; i < n; ++i) {
            const Float3& c = ps.position[i];
            const float w = M(2, 0) * c[0] + M(2, 1) * c[1] + M(2, 2) * c[2] + M(2, 3);
            px[i] = (M(0, 0) * c[0] + M(0, 1) * c[1] + M(0, 2) * c[2] + M(0, 3)) / w;
            py[i] = (M(1, 0) * c[0] + M(1, 1) * c[1] + M(1, 2) * c[2] + M(1, 3)) / w;
            sig[i] = ps.variance[i] * f / w;
        }
        const SimilarityBuffer& S = *core.simBuffers[v];
        const GaussImageBuffer& G = *S.gaussImage;
        acc.assign(G.gaussians.size(), 0.0f);
        neg.assign(G.gaussians.size(), 0.0f);
        auto pair = [&](const SimilarityEntry& e, float* grad) {
            const uint32_t p = e.gauss3;
            if (px[p] < 0 || px[p] > 1 || py[p] < 0 || py[p] > maxY) return 0.0f;
            const auto& g = G.gaussians[e.gauss2];
            const float dx = g[0] - px[p], dy = g[1] - py[p], l = sig[p] * sig[p], s = l + g[3];
            const float r = 2 * (dx * dx + dy * dy) / s;
            if (r > 20) return 0.0f;
            const float E = l * g[3] / s * e.value * G.weights[e.gauss2] * std::exp(-r);
            if (grad) {
                grad[0] = 4 * E / s * dx;
                grad[1] = 4 * E / s * dy;
                grad[2] = 2 * E * (1 / sig[p] - sig[p] / s + sig[p] * r / s);
            }
            return E;
        };
        for (const SimilarityEntry& e : S.positiveSimilarities) acc[e.gauss2] += pair(e, nullptr);
        for (const SimilarityEntry& e : S.groupSimilarities) {
            const float self = G.gaussians[e.gauss2][3] * 0.5f * G.weights[e.gauss2];
            if (!(self > acc[e.gauss2] || e.value < 0)) continue;
            float grad[3] = {0, 0, 0};
            const float E = pair(e, grad);
            for (int k = 0; k < 3; ++k) proxyGradient[e.gauss3 * 3 + size_t(k)] += grad[k];
            if (E < 0) neg[e.gauss2] += E;
        }
        for (size_t g = 0; g < acc.size(); ++g)
            total += std::min(acc[g], G.gaussians[g][3] * 0.5f * G.weights[g]) + neg[g];
    }
    return total;
}

// (c) of one frame; label names the scene in the printed lines.
void prepareAgainstResize(const Frame& frame, const char* label) {
    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
    };
    // The two sides are timed as pairs, one right after the other, the side
    // that goes first alternating, and the ratio is the median of the pairs'
    // ratios. On a shared host the speed of a core changes over seconds (other
    // guests on its sibling, its clock), and the two sides do not slow alike:
    // the least time of each side taken apart pairs a prepareFrame from one
    // state of the machine with a resize from another, which swung the ratio
    // by half from run to run. The cells' resizes are small enough that
    // OpenCV runs them on this thread, so this thread's CPU time holds all of
    // their work.
    auto resizeCells = [&](const CpuCore& core) {
        for (const ImageCell& c : core.imageCells) {
            if (c.rect.width <= 0 || c.rect.height <= 0) continue;
            const cv::Mat image = frame.images[c.viewIndex]->convertToOpenCV();
            cv::Mat small;
            cv::resize(image(c.rect), small, cv::Size(c.rectSteps.width, c.rectSteps.height), 0, 0, cv::INTER_AREA);
            benchmark::DoNotOptimize(small.data);
        }
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t h = v.size() / 2;
        return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
    };
    const int pairs = 41;
    std::vector<double> prepUs, resizeUs, ratios, firstUs, firstRatios;
    CpuCore warm;
    frame.prepare(warm);
    resizeCells(warm);
    for (int r = 0; r < pairs; ++r) {
        double prep = 0, resize = 0;
        const bool prepareFirst = r % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const double t0 = cpuNow();
            if ((side == 0) == prepareFirst) {
                frame.prepare(warm);
                prep = cpuNow() - t0;
            } else {
                resizeCells(warm);
                resize = cpuNow() - t0;
            }
        }
        // A fresh core's first frame (the colour table baked), paired with the
        // resize just timed.
        CpuCore fresh;
        const double t0 = cpuNow();
        frame.prepare(fresh);
        const double first = cpuNow() - t0;
        prepUs.push_back(prep);
        resizeUs.push_back(resize);
        ratios.push_back(prep / resize);
        firstUs.push_back(first);
        firstRatios.push_back(first / resize);
    }
    // A digest of what the frame produced (every Gaussian, weight and list
    // entry, bit for bit): a change that should leave results alone can be
    // checked across builds by this line.
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t bytes) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i) digest = (digest ^ b[i]) * 1099511628211ull;
    };
    size_t gaussians = 0, listed = 0;
    for (const auto& sb : warm.simBuffers) {
        const GaussImageBuffer& G = *sb->gaussImage;
        gaussians += G.gaussians.size();
        listed += sb->positiveSimilarities.size() + sb->groupSimilarities.size();
        mix(G.gaussians.data(), G.gaussians.size() * sizeof(G.gaussians[0]));
        mix(G.weights.data(), G.weights.size() * sizeof(float));
        mix(sb->positiveSimilarities.data(), sb->positiveSimilarities.size() * sizeof(SimilarityEntry));
        mix(sb->groupSimilarities.data(), sb->groupSimilarities.size() * sizeof(SimilarityEntry));
    }
    std::printf("frame%s: %zu Gaussians, %zu entries, digest %016llx\n", label, gaussians, listed,
                static_cast<unsigned long long>(digest));
    std::sort(ratios.begin(), ratios.end());
    std::printf("prepareFrame%s (CPU time): %.1f us, cv::resize of the cells %.1f us (ratio %.2f, target <= 2; median of "
                "%d alternating pairs, their quartiles %.2f-%.2f); a fresh core's first frame %.1f us (ratio %.2f); "
                "load average %s\n",
                label, median(prepUs), median(resizeUs), median(ratios), pairs, ratios[size_t(pairs) / 4],
                ratios[size_t(pairs) * 3 / 4], median(firstUs), median(firstRatios), loadAverage().c_str());
}

void BM_GaussEnergy(benchmark::State& st) {
    static const Frame frame;
    CpuCore core;
    frame.prepare(core);
    TimedStates poses;
    poses[{0, 0}] = TimedState{0, std::make_shared<SkeletonState>(frame.scene.skeleton, frame.at)};
    std::vector<float> gradient(frame.truth.size());
    size_t entries = 0;
    for (const auto& s : core.simBuffers) entries += s->positiveSimilarities.size() + s->groupSimilarities.size();
    for (auto _ : st) {
        std::fill(gradient.begin(), gradient.end(), 0.0f);
        benchmark::DoNotOptimize(core.computeEnergyAndGradient(0, false, gradient, poses, 1.0f));
    }
    if (st.thread_index() != 0) return;

    // (a) The core against the plain loop, interleaved.
    const int rounds = 20;
    double coreUs = 1e30, plainUs = 1e30;
    std::vector<float> proxyGradient;
    float plainEnergy = 0, coreEnergy = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        std::fill(gradient.begin(), gradient.end(), 0.0f);
        coreEnergy = core.computeEnergyAndGradient(0, false, gradient, poses, 1.0f);
        auto t1 = Clock::now();
        plainEnergy = plainLoop(core, *poses.begin()->second.state, proxyGradient);
        auto t2 = Clock::now();
        coreUs = std::min(coreUs, micros(t0, t1));
        plainUs = std::min(plainUs, micros(t1, t2));
    }
    std::printf("energy and gradient: %.1f us over %zu entries, plain loop %.1f us (ratio %.2f, target <= 1.5); "
                "energies %.6g / %.6g\n",
                coreUs, entries, plainUs, coreUs / plainUs, double(coreEnergy), double(plainEnergy));

    // (b) 1, 2, 4, 8 threads (up to the count ORVANTI_BENCH_THREADS gives, the
    // physical cores by default, which is also run), each on its own copy of
    // the frame. Every thread evaluates without pause through one common
    // window of time; the throughput is what all of them finished in it, so a
    // thread that starts late or is held off a core counts only for the time
    // it lost, not for the others'. Beside the wall figure, each thread's
    // own CPU time, and where each thread's wall time went: its CPU time, the
    // time it stood runnable in the kernel's run queue (waiting for a core
    // other programs held: the machine's load) and the rest, when it slept (a
    // lock, a page fault served from disk, an allocator waiting for the
    // address-space lock: contention in the process). Its voluntary context
    // switches count those sleeps. If the threads scale by CPU time and the
    // rest is near zero, a wall figure below target is the machine's.
    const unsigned cores = physicalCores();
    unsigned most = cores;
    if (const char* e = std::getenv("ORVANTI_BENCH_THREADS")) {
        const long n = std::strtol(e, nullptr, 10);
        if (n >= 1 && n <= 1024) most = unsigned(n);
    }
    struct ThreadTimes {
        double wall = 0, cpu = 0, runQueue = 0;
        long voluntary = 0, involuntary = 0, minorFaults = 0, evaluations = 0;
    };
    struct Throughput {
        double wall, cpu; // evaluations per second: in the window, and by each thread's CPU time
        ThreadTimes sum;
    };
    auto runQueueSeconds = [] {
        // cpu time, run-queue wait, time slices of the calling thread (ns)
        std::ifstream in("/proc/thread-self/schedstat");
        unsigned long long run = 0, wait = 0;
        in >> run >> wait;
        return in ? double(wait) * 1e-9 : 0.0;
    };
    const double windowSeconds = 1.0;
    auto run = [&](unsigned threads) -> Throughput {
        std::vector<std::unique_ptr<CpuCore>> copies(threads);
        std::vector<TimedStates> statesOf(threads);
        for (unsigned t = 0; t < threads; ++t) {
            copies[t] = std::make_unique<CpuCore>();
            frame.prepare(*copies[t]);
            statesOf[t][{0, 0}] = TimedState{0, std::make_shared<SkeletonState>(frame.scene.skeleton, frame.at)};
        }
        std::vector<ThreadTimes> times(threads);
        std::atomic<unsigned> ready{0};
        std::atomic<bool> go{false}, stop{false};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                std::vector<float> g(frame.truth.size());
                // A few evaluations first: the copy's pages and caches are warm
                // when the window opens.
                for (int i = 0; i < 3; ++i) copies[t]->computeEnergyAndGradient(0, false, g, statesOf[t], 1.0f);
                ready.fetch_add(1);
                while (!go.load()) std::this_thread::yield();
                timespec a{}, b{};
                rusage ua{}, ub{};
                getrusage(RUSAGE_THREAD, &ua);
                const double qa = runQueueSeconds();
                const auto wa = Clock::now();
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                long done = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    std::fill(g.begin(), g.end(), 0.0f);
                    copies[t]->computeEnergyAndGradient(0, false, g, statesOf[t], 1.0f);
                    if (!stop.load(std::memory_order_relaxed)) ++done; // finished inside the window
                }
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                const auto wb = Clock::now();
                const double qb = runQueueSeconds();
                getrusage(RUSAGE_THREAD, &ub);
                ThreadTimes& tt = times[t];
                tt.cpu = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
                tt.wall = micros(wa, wb) * 1e-6;
                tt.runQueue = qb - qa;
                tt.voluntary = ub.ru_nvcsw - ua.ru_nvcsw;
                tt.involuntary = ub.ru_nivcsw - ua.ru_nivcsw;
                tt.minorFaults = ub.ru_minflt - ua.ru_minflt;
                tt.evaluations = done;
            });
        while (ready.load() < threads) std::this_thread::yield();
        const auto t0 = Clock::now();
        go.store(true);
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(windowSeconds));
        stop.store(true);
        const double wall = micros(t0, Clock::now()) * 1e-6;
        for (auto& w : workers) w.join();
        Throughput r{0.0, 0.0, {}};
        for (const ThreadTimes& tt : times) {
            r.wall += double(tt.evaluations);
            // Each thread's rate by its own CPU time (its unfinished last evaluation is in the time).
            r.cpu += tt.cpu > 0 ? double(tt.evaluations) / tt.cpu : 0.0;
            r.sum.wall += tt.wall;
            r.sum.cpu += tt.cpu;
            r.sum.runQueue += tt.runQueue;
            r.sum.voluntary += tt.voluntary;
            r.sum.involuntary += tt.involuntary;
            r.sum.minorFaults += tt.minorFaults;
            r.sum.evaluations += tt.evaluations;
        }
        r.wall /= wall;
        return r;
    };
    auto account = [](const Throughput& t) {
        const ThreadTimes& s = t.sum;
        const double rest = s.wall - s.cpu - s.runQueue;
        std::printf("      threads' wall %.3f s = CPU %.3f s (%.0f %%) + run queue %.3f s (%.0f %%) + asleep %.3f s "
                    "(%.1f %%); context switches %ld voluntary, %ld involuntary; %ld minor page faults\n",
                    s.wall, s.cpu, 100 * s.cpu / s.wall, s.runQueue, 100 * s.runQueue / s.wall, rest,
                    100 * rest / s.wall, s.voluntary, s.involuntary, s.minorFaults);
    };
    std::vector<unsigned> counts;
    for (unsigned n : {1u, 2u, 4u, 8u})
        if (n <= most) counts.push_back(n);
    if (counts.back() != most) counts.push_back(most);
    std::printf("threads (%u physical cores; parallel efficiency = throughput / (threads x one thread's), target >= "
                "0.7 by wall time on a quiet machine):\n",
                cores);
    Throughput one{};
    for (unsigned n : counts) {
        const Throughput t = run(n);
        if (n == 1) one = t;
        std::printf("  %2u: %.0f evaluations/s, efficiency %.2f by wall time; by each thread's CPU time %.0f/s, "
                    "efficiency %.2f; load average %s\n",
                    n, t.wall, one.wall > 0 ? t.wall / (one.wall * n) : 0.0, t.cpu,
                    one.cpu > 0 ? t.cpu / (one.cpu * n) : 0.0, loadAverage().c_str());
        account(t);
    }

    // (c) The frame's preparation against resizing its cells. A tracker keeps
    // its core from frame to frame, so the colour table is baked once: the
    // target compares a core that has prepared a frame before; the first
    // frame of a fresh core (baking included) is shown beside it.
    // Both sides are timed by this thread's CPU time (the time it waits for a
    // core held by other programs left out), in alternating pairs.
    prepareAgainstResize(frame, "");
    // The same on the scene with sensor noise, where neighbouring samples
    // rarely share a colour.
    static const Frame noisy(4.0);
    prepareAgainstResize(noisy, " (sensor noise 4)");
}
BENCHMARK(BM_GaussEnergy)->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace
