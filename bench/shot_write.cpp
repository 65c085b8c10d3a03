// Writing the demo shot (one actor walking, four calibrated cameras, a force
// plate) with Shot::write into a fresh folder, beside copying the same files
// (those the write produces, from the shot's own folder) into another, as
// interleaved pairs in the same run. The ratio write / copy has the target at
// most 2: writing through temporary files, checking and renaming costs little
// more than moving the bytes. The write makes every file durable before it
// replaces the old one (a synced temporary file, renamed, and the folder
// synced), which a plain copy does not; a second peer copies the same files
// that way (each through a synced temporary file, renamed, the folder synced at
// the end), so that the price of the syncs shows apart from the write's own.
#include <fcntl.h>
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

// Copies one file through a temporary file that is synced before the rename.
bool durableCopy(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const std::string temp = to + ".tmp";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer, size_t(n)) == n;
    }
    ::close(in);
    if (out >= 0) {
        ok = ok && ::fsync(out) == 0;
        ok = ::close(out) == 0 && ok;
    }
    return ok && std::rename(temp.c_str(), to.c_str()) == 0;
}

void syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void BM_ShotWriteVsDurableCopy(benchmark::State& state) {
    Project& p = project();
    const std::string written = p.root + "/written", copied = p.root + "/copied_durably";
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
                bool ok = true;
                const double t = benchpairs::seconds([&] {
                    fs::create_directory(copied);
                    for (const std::string& f : files) ok = durableCopy(p.shotDir + "/" + f, copied + "/" + f) && ok;
                    syncFolder(copied);
                });
                return ok ? t : -1.0;
            },
            &failed);
    }
    if (failed) state.SkipWithError("a write or a copy failed");
    benchpairs::report(state, s, "durable_copy");
    state.counters["files"] = double(files.size());
    state.counters["ratio_write_over_durable_copy"] = s.peerSeconds > 0 ? s.oursSeconds / s.peerSeconds : -1;
    std::printf("Shot::write of the demo shot: %.2f ms, copying its %zu files durably: %.2f ms, ratio %.2f\n",
                s.oursSeconds * 1000, files.size(), s.peerSeconds * 1000,
                s.peerSeconds > 0 ? s.oursSeconds / s.peerSeconds : -1.0);
}
BENCHMARK(BM_ShotWriteVsDurableCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
