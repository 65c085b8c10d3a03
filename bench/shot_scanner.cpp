// Scanning a generated 2,000-shot project with the shot list's scanner beside a
// bare recursive walk of the same tree in the same run (list every directory,
// read every meta file it holds: "meta.txt" and the actors' ".meta"), which is
// the least any scan that shows the shots' metadata does; prints the ratio
// (target: at most 3). The walk runs on a thread of its own at the scanner's
// below-normal priority, so that on a loaded machine both wait alike for the
// processor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>

#include "BenchPairs.h"
#include "GeneratedProject.h"
#include "core/misc/VellimThread.h"
#include "shotmanagement/DirectoryScannerThread.h"

namespace {

const std::string& projectDir() {
    static QTemporaryDir dir;
    static std::string root;
    if (root.empty()) {
        root = QDir::cleanPath(dir.path()).toStdString();
        GeneratedProject project;
        std::string error;
        if (!makeGeneratedProject(root, GeneratedProjectOptions(), project, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    return root;
}

void ensureApplication() {
    static int argc = 1;
    static char name[] = "bench_shot_scanner";
    static char* argv[] = {name, nullptr};
    if (!qApp) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

size_t readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[65536];
    size_t n = 0;
    for (;;) {
        const ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r <= 0) break;
        n += size_t(r);
    }
    ::close(fd);
    return n;
}

bool endsWith(const char* s, const char* suffix) {
    const size_t a = std::strlen(s), b = std::strlen(suffix);
    return a >= b && std::strcmp(s + a - b, suffix) == 0;
}

size_t bareWalk(const std::string& directory) {
    size_t n = 0;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const std::string path = directory + "/" + e->d_name;
        ++n;
        if (e->d_type == DT_DIR)
            n += bareWalk(path);
        else if (!std::strcmp(e->d_name, "meta.txt") || endsWith(e->d_name, ".meta"))
            n += readWhole(path);
    }
    ::closedir(dir);
    return n;
}

void scanOnce() {
    DirectoryScannerThread scanner;
    scanner.projectDirectory = QString::fromStdString(projectDir());
    scanner.columnKeys = {"Name", "Stars", "Comment", "Time", "Duration", "Actors", "Filename"};
    scanner.start();
    scanner.wait();
    size_t items = 0;
    while (QTreeWidgetItem* item = scanner.takeItem()) {
        items += size_t(item->childCount());
        delete item;
    }
    benchmark::DoNotOptimize(items);
}

void walkOnce() {
    const std::string& root = projectDir();
    size_t n = 0;
    std::thread walker([&] {
        setCurrentThreadPriority(0);
        n = bareWalk(root);
    });
    walker.join();
    benchmark::DoNotOptimize(n);
}

void BM_ScanProject(benchmark::State& state) {
    ensureApplication();
    scanOnce(); // the first scan writes the AVI-only shots' meta.txt
    for (auto _ : state) scanOnce();
    // Interleaved pairs, so a loaded machine weighs on both sides alike.
    const benchpairs::PairStats s = benchpairs::timePairs(
        9, [] { return benchpairs::seconds(scanOnce); }, [] { return benchpairs::seconds(walkOnce); });
    state.counters["walk_s"] = s.peerSeconds;
    state.counters["scan_s"] = s.oursSeconds;
    // Scan time over walk time: median, lowest and highest of the pairs.
    state.counters["ratio"] = s.speedMedian > 0 ? 1.0 / s.speedMedian : 0;
    state.counters["ratio_low"] = s.speedHigh > 0 ? 1.0 / s.speedHigh : 0;
    state.counters["ratio_high"] = s.speedLow > 0 ? 1.0 / s.speedLow : 0;
}
BENCHMARK(BM_ScanProject)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareWalk(benchmark::State& state) {
    projectDir();
    for (auto _ : state) walkOnce();
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
