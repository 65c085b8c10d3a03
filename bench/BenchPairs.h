#pragma once
// Times our code beside its peer as interleaved pairs: each repetition runs both,
// the one that goes first alternating, so that a loaded machine, a warming cache
// or a clock change weighs on both sides alike. Reports medians of each side and
// the median and spread (lowest, highest) of the per-pair ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace benchpairs {

struct PairStats {
    double oursSeconds = 0;  // median
    double peerSeconds = 0;  // median
    double speedMedian = 0;  // median of peer time / our time (above 1: we are faster)
    double speedLow = 0;
    double speedHigh = 0;
};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Seconds taken by f().
template <class F> double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds the process (all its threads) spent in f(): for work that
// only computes, the measure that other programs on a loaded machine disturb least.
template <class F> double cpuSeconds(F&& f) {
    auto now = [] {
        timespec t;
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    const double t0 = now();
    f();
    return now() - t0;
}

// Processor seconds the calling thread alone spent in f(): work that other
// threads of the process do meanwhile (a thread pool finishing or waiting for
// its next task) is not counted. The measure for comparing two serial pieces
// of work, either of which may leave a pool running behind it.
template <class F> double threadCpuSeconds(F&& f) {
    auto now = [] {
        timespec t;
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    const double t0 = now();
    f();
    return now() - t0;
}

// ours() and peer() each answer the seconds their work took (so that a peer can
// leave out its own start-up); a negative answer marks a failed run.
template <class Ours, class Peer> PairStats timePairs(int repetitions, Ours&& ours, Peer&& peer, bool* failed = nullptr) {
    std::vector<double> a, b, speed;
    for (int r = 0; r < repetitions; ++r) {
        double ta, tb;
        if (r % 2 == 0) {
            ta = ours();
            tb = peer();
        } else {
            tb = peer();
            ta = ours();
        }
        if (ta <= 0 || tb <= 0) {
            if (failed) *failed = true;
            continue;
        }
        a.push_back(ta);
        b.push_back(tb);
        speed.push_back(tb / ta);
    }
    PairStats s;
    s.oursSeconds = median(a);
    s.peerSeconds = median(b);
    s.speedMedian = median(speed);
    if (!speed.empty()) {
        s.speedLow = *std::min_element(speed.begin(), speed.end());
        s.speedHigh = *std::max_element(speed.begin(), speed.end());
    }
    return s;
}

// Writes the figures as counters: ours_ms and <peer>_ms (medians), speed_vs_<peer>
// (median of the per-pair ratios) and its spread.
inline void report(benchmark::State& state, const PairStats& s, const std::string& peer) {
    state.counters["ours_ms"] = s.oursSeconds * 1000;
    state.counters[peer + "_ms"] = s.peerSeconds * 1000;
    state.counters["speed_vs_" + peer] = s.speedMedian;
    state.counters["speed_min"] = s.speedLow;
    state.counters["speed_max"] = s.speedHigh;
}

} // namespace benchpairs
