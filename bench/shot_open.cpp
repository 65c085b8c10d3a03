// Opening a shot directory with two actors of 10,000 frames and 60 s of a
// 1000 Hz force plate through Shot::metaData, next to its readers called
// directly on the same files (the work that cannot be avoided); prints the ratio.
#include "BenchScratch.h"
#include "FixtureShot.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/mesh/Character.h"
#include "core/misc/log.h"
#include "io/mesh/CharacterFiles.h"
#include "io/shot/FileSystemDatabase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Builds one fixture shot on disk, then times opening it through Shot::metaData and through the
// separate readers on the same files. The function-local static string creates the shot on the
// first call and hands back the same path afterwards, so both benchmarks call it before their
// timing loops to keep the generation out of the measured time. The force-plate file is written
// here on top of what the fixture makes. BM_OpenShot also times both routes again outside its loop
// and reports the quotient as a counter.
const std::string& shotDir() {
    static const std::string dir = [] {
        logLevel = 1;
        const std::string d = "/tmp/orvanti_bench_shot_" + std::to_string(::getpid());
        benchscratch::removeAtExit(d);
        FixtureShotOptions o;
        o.frames = 10000;
        o.cameras = 0;
        o.withBackgrounds = false;
        FixtureShotTruth truth;
        std::string error;
        // Without the variable the path is relative to the working directory,
        // "./resources/Ravarid/data".
        const char* source = std::getenv("ORVANTI_SOURCE_DIR");
        const std::string resources = std::string(source ? source : ".") + "/resources/Ravarid/data";
        if (!makeFixtureShot(d, resources, truth, error, o)) {
            std::fprintf(stderr, "bench_shot_open: %s (set ORVANTI_SOURCE_DIR to the source tree)\n", error.c_str());
            std::exit(1);
        }
        // Devices: one force plate, 60 s at 1000 Hz.
        for (const char* f : {"emg.data", "imu.data", "adBoard.data", "arTag.data"}) std::remove((d + "/" + f).c_str());
        DataTrack plates("ForcePlates");
        const int i = plates.addBufferTrack(BUFFER_TYPE_FORCE_PLATE, "ForcePlate0", Rational{1000, 1}, 0, true);
        for (int k = 0; k < 60000; ++k) {
            // Timestamps step by 1000 per sample, which at 1000 Hz makes them microseconds: sample
            // 59999 lies at 59,999,000, just short of 60 s.
            std::unique_ptr<Buffer> b(new ForcePlateBuffer(int64_t(k) * 1000));
            plates.addBuffer(i, b);
        }
        plates.consolidateAll();
        DataBlockWriter w(d + "/forcePlate.data");
        plates.serialize(w, 0, -1);
        w.finish();
        std::atexit([] { FileSystemDatabase::deleteTree(shotDir()); });
        return d;
    }();
    return dir;
}

void readTrack(const std::string& path) {
    DataBlockReader reader(path);
    DataTrack track;
    // The order matters: the root must exist and have a child before front() may be used. If a
    // step fails, the track stays empty and the function returns normally, so a missing file shows
    // up as a shorter time, not as an error.
    if (reader.getRoot() && !reader.getRoot()->children.empty() &&
        reader.openGroup(reader.getRoot()->children.front()->name))
        track.deserialize(reader);
    benchmark::DoNotOptimize(track.trackCount());
}

// The readers alone: metadata, both characters with their meta and motion
// files, the force-plate track and the annotations.
void readDirectly() {
    const std::string& d = shotDir();
    ShotMetaData meta;
    FileSystemDatabase::readMetaData(d + "/meta.txt", meta);
    for (const char* actor : {"alice", "bob"}) {
        std::vector<float> pose;
        auto c = loadCharacter(d + "/" + actor + ".skel", pose, 1.0f);
        benchmark::DoNotOptimize(c.get());
        ShotMetaData actorMeta;
        FileSystemDatabase::readMetaData(d + "/" + actor + ".meta", actorMeta);
        readTrack(d + "/" + actor + ".motion");
    }
    readTrack(d + "/forcePlate.data");
    Shot annotations;
    annotations.readAnnotations(d);
}

void openShot() {
    // Each open begins without a registry entry for this id, so a repetition does not start from
    // the entry of the one before.
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    shot.metaData(shotDir(), ~shotid_t(0), false, true);
    benchmark::DoNotOptimize(shot.skeletons.size());
}

// Returns the shortest of three runs, since other load on the machine can only lengthen a run. The
// start value 1e30 is larger than any real duration, so the first run replaces it.
double secondsOf(void (*f)()) {
    double best = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void BM_OpenShot(benchmark::State& state) {
    shotDir();
    for (auto _ : state) openShot();
    // The loop above has already opened the shot, so neither side is the first to touch the files.
    // These six extra runs come after the loop and do not count towards the benchmark's own time.
    const double direct = secondsOf(&readDirectly), opened = secondsOf(&openShot);
    state.counters["direct_s"] = direct;
    state.counters["metaData_s"] = opened;
    state.counters["ratio"] = opened / direct;
}
BENCHMARK(BM_OpenShot)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReadersDirectly(benchmark::State& state) {
    shotDir();
    for (auto _ : state) readDirectly();
}
BENCHMARK(BM_ReadersDirectly)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
