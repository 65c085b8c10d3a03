#include "core/misc/log.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <string>

namespace {

void nullSink(int, const std::string& text) { benchmark::DoNotOptimize(text.data()); }

// A line above the current level must cost one comparison.
void BM_LogAboveLevel(benchmark::State& state) {
    resetLogForTesting();
    logLevel = 2;
    for (auto _ : state) logNote("frame %d of %s", 12, "shot");
    resetLogForTesting();
}
BENCHMARK(BM_LogAboveLevel);

// A written line: formatting, one sink and the console (sent to /dev/null).
void BM_LogWrittenLine(benchmark::State& state) {
    resetLogForTesting();
    maxLogCount = 1 << 30;
    addLogCallback(nullSink);
    std::fflush(stdout);
    const int saved = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    for (auto _ : state) logWarning("frame %d of %s dropped", 12, "shot");
    std::fflush(stdout);
    dup2(saved, 1);
    close(devNull);
    close(saved);
    resetLogForTesting();
}
BENCHMARK(BM_LogWrittenLine);

} // namespace
