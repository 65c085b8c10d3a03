// Writing the demo shot (one actor walking, four calibrated cameras, a force
// plate) with Shot::write into a fresh folder, beside copying the same files
// (those the write produces, from the shot's own folder) into another, as
// interleaved pairs in the same run. The ratio write / copy has the target at
// most 2: writing through temporary files, checking and renaming costs little
// more than moving the bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BenchPairs.h"
#include "BenchScratch.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

namespace fs = std::filesystem;

namespace {

std::string selfDir() {
    char buf[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.find_last_of('/'));
}

struct Project {
    std::string root, shotDir;
    std::shared_ptr<Shot> shot;
};

Project& project() {
    static Project* p = [] {
        logLevel = 1;
        auto* x = new Project;
        x->root = "/tmp/orvanti_bench_shot_write_" + std::to_string(::getpid());
        benchscratch::removeAtExit(x->root);
        ::mkdir(x->root.c_str(), 0755);
        ::mkdir((x->root + "/project").c_str(), 0755);
        const std::string tool = selfDir() + "/../tools/orvanti_make_demo_project";
        const std::string cmd = "'" + tool + "' --output='" + x->root + "/project' --character='" ORVANTI_SOURCE_DIR
                                "/resources/Ravarid/data/defaultLive.skel' --frames=150 >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "bench_shot_write: could not write the demo project with %s\n", tool.c_str());
            std::exit(1);
        }
        x->shotDir = x->root + "/project/walk";
        x->shot = std::make_shared<Shot>();
        const shotid_t id = 0xbe4c000000000002ULL;
        ShotMetaDataRegistry::instance().readFile(id, x->shotDir + "/meta.txt");
        if (!x->shot->metaData(x->shotDir, id, false, false) || x->shot->skeletons.empty()) {
            std::fprintf(stderr, "bench_shot_write: the demo shot did not open with its actor\n");
            std::exit(1);
        }
        return x;
    }();
    return *p;
}

// The files a write leaves in a folder (names, sorted by the file system).
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
}

void BM_ShotWriteVsCopy(benchmark::State& state) {
    Project& p = project();
    const std::string written = p.root + "/written", copied = p.root + "/copied";
    // One write first: which files it makes, and that it succeeds at all.
    fs::remove_all(written);
    if (!p.shot->write(written)) {
        state.SkipWithError("Shot::write failed");
        return;
    }
    std::vector<std::string> files;
    for (const std::string& f : filesIn(written))
        if (fs::exists(p.shotDir + "/" + f)) files.push_back(f);
    benchpairs::PairStats s;
    bool failed = false;
    for (auto _ : state) {
        s = benchpairs::timePairs(
            7,
            [&] {
                fs::remove_all(written);
                bool ok = true;
                const double t = benchpairs::seconds([&] { ok = p.shot->write(written); });
                return ok ? t : -1.0;
            },
            [&] {
                fs::remove_all(copied);
                return benchpairs::seconds([&] {
                    fs::create_directory(copied);
                    for (const std::string& f : files)
                        fs::copy_file(p.shotDir + "/" + f, copied + "/" + f, fs::copy_options::overwrite_existing);
                });
            },
            &failed);
    }
    if (failed) state.SkipWithError("a write failed");
    benchpairs::report(state, s, "copy");
    state.counters["files"] = double(files.size());
    state.counters["ratio_write_over_copy"] = s.peerSeconds > 0 ? s.oursSeconds / s.peerSeconds : -1;
    std::printf("Shot::write of the demo shot: %.2f ms, copying its %zu files: %.2f ms, ratio %.2f (target <= 2)\n",
                s.oursSeconds * 1000, files.size(), s.peerSeconds * 1000,
                s.peerSeconds > 0 ? s.oursSeconds / s.peerSeconds : -1.0);
}
BENCHMARK(BM_ShotWriteVsCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
