// One line through the log file's sink (lock, open, formatted write, flush,
// close) beside the bare loop of fopen, fputs and fclose of the same line on
// another file. Counters: sink_us and bare_us per line, ratio (sink / bare).
#include "BenchScratch.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/LogFile.h"

namespace {

std::string folder() {
    static std::string dir = [] {
        char templ[] = "/tmp/orvanti_bench_log_XXXXXX";
        const char* d = mkdtemp(templ);
        if (d) benchscratch::removeAtExit(d);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void BM_LogFileLine(benchmark::State& state) {
    if (!initLogFile(folder())) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    const std::string message = "PlaybackStream: frame 1234 of camera 3 decoded in 4.2 ms";
    const std::string bare = folder() + "/bare.log";
    const int lines = 200;
    double sinkSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; ++i) logFileCallback(4, message);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; ++i) {
            std::FILE* f = std::fopen(bare.c_str(), "a");
            if (!f) continue;
            std::fputs("12.345 Note:      ", f);
            std::fputs(message.c_str(), f);
            std::fputs("\n", f);
            std::fclose(f);
        }
        auto t2 = std::chrono::steady_clock::now();
        sinkSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations()) * lines;
    state.counters["sink_us"] = sinkSeconds / n * 1e6;
    state.counters["bare_us"] = bareSeconds / n * 1e6;
    state.counters["ratio"] = bareSeconds > 0 ? sinkSeconds / bareSeconds : 0;
    std::remove(bare.c_str());
}
BENCHMARK(BM_LogFileLine)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
