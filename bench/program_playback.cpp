// Playback as a user sees it: the whole program (its main window, the live
// view, the shot-management panel's timer and stream) started in this process
// on a project of two shots, each played by the clock in the single and the
// tiled view while an observer counts what reaches the screen. Run it under
// an X server with a window manager (tools/bench-playback starts Xvfb and
// openbox): the window is played maximised, as a user on a full-HD screen has
// it, and in the program's first-start size, and each row names the size the
// window system gave the window. The figures are those of the OpenGL the
// display offers (Mesa llvmpipe under Xvfb).
//
//   the demo shot:  tools/demo_project's walk, four cameras of 960 x 540 at 25/1;
//   the 1080p shot: eight cameras of 1920 x 1080 MJPEG at 60/1 with camera-like
//                   content (a lit scene, moving shapes, sensor noise; about
//                   295 KB a frame), written by the fixture generator's writers,
//                   with the demo's lens (k1 -0.06, k2 0.012), so that every
//                   image shown is undistorted as a user's are.
//
// A frame counts as shown when the status bar's "Frame: N" changed and every
// viewport that shows a camera swapped its buffers after a paint of its own
// (the window's composition swaps all of them, painted or not). Beside each
// played round, in the same run:
//   decode-only: the same cameras decoded alone, one thread per camera, with
//                loaders of their own (frames/s of all their images);
//   decode-plus-undistortion-only: the shot's own loaders asked for the
//                undistorted full-resolution images by the loader scheduler's
//                workers, as the read-ahead asks (frames/s of all the images);
//   paint-only:  the same paints of the same view over two frames already in
//                the frame cache, stepped in turn as fast as they reach the
//                screen (uploads and draws, no decoding);
//   the verdict: shown frames against 0.9 of the smallest of the timer's rate,
//                the decode-plus-undistortion rate and the paint-only rate,
//                and which of the three it is; for a row short of it, where a
//                shown frame's time went (the paint, a frame change beyond it,
//                the waits for images and the rest);
//   decodes per shown frame and camera (the loaders' own count), frames the
//   clock had run ahead of the frame at its swap, peak RSS of the round, the
//   resident size 20 s into the play and at its end (a long play, such as
//   --seconds=300 of the demo, shows a growth there), the
//   machine's load and the "playback/updateStep" in effect; and where the
//   memory is once the round's read-ahead is idle (anonymous and file pages,
//   the pages of the mapped stream files among them, the C heap's arenas, the
//   image pool's blocks and the frame cache), so that a peak that grows from
//   round to round shows what grows.
//
// Everything it writes (the project, about 1.1 GB for 8 s, the program's home)
// lives in one scratch folder that is removed at the end, on failure and on
// SIGINT, SIGTERM or SIGHUP.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QDockWidget>
#include <QEventLoop>
#include <QMainWindow>
#include <QOpenGLWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "NoisyShot.h"
#include "app/Program.h"
#include "app/importC3DCharacter.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/testutil/ResidentMemory.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/image/vellimMemPool.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "io/video/FrameReadAhead.h"
#include "io/video/VideoLoaderScheduler.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderFactory.h"
#include "io/video/VideoWriter.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/PlaybackStream.h"

namespace fs = std::filesystem;

namespace {

// --- options -------------------------------------------------------------------

struct Options {
    std::string scratchParent; // the scratch folder goes inside (default: TMPDIR or /tmp)
    double seconds = 8;        // played per round
    double paintSeconds = 2;   // of paint-only per round
    int decodeFrames = 120;    // per camera, decode-only
    int runs = 1;              // rounds per shot and view
    // Cycles of the 1080p shot played tiled and the demo after it, each shot
    // opened from the list and played by the clock for `seconds`; where the
    // memory is after each demo (0: the rounds above instead).
    int cycles = 0;
    // Rounds of the demo played while a shot of the 1080p cameras, read as a
    // batch job reads one, with its frames decoded, is destroyed on the GUI
    // thread halfway, beside the same rounds with the destruction after the
    // play (0: the rounds above instead).
    int closeRounds = 0;
    int updateStep = 0;        // "playback/updateStep" to set; 0 keeps the program's default
    bool demo = true, eight = true;
    bool single = true, tiled = true;
    bool maximised = true, firstStart = true; // the window sizes played
    std::string screenshot; // a PNG of the screen while the 1080p shot plays tiled and maximised
};

void usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--seconds=8] [--runs=1] [--cycles=0] [--close-while-playing=0] [--update-step=ms] [--shots=demo,1080p] "
                 "[--views=single,tiled] [--windows=maximised,first-start] [--paint-seconds=2] [--decode-frames=120] "
                 "[--screenshot=<file.png>] [--scratch=<parent folder>]\n",
                 self);
}

bool parseNumber(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || *end || end == text || !(v >= low && v <= high)) return false;
    out = v;
    return true;
}

bool parseList(const std::string& text, const std::vector<std::string>& names, std::vector<bool>& chosen) {
    chosen.assign(names.size(), false);
    std::stringstream in(text);
    std::string item;
    bool any = false;
    while (std::getline(in, item, ',')) {
        const auto at = std::find(names.begin(), names.end(), item);
        if (at == names.end()) return false;
        chosen[size_t(at - names.begin())] = true;
        any = true;
    }
    return any;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        double v = 0;
        std::vector<bool> chosen;
        if (const char* s = value("--seconds=")) {
            if (!parseNumber(s, 1, 600, o.seconds)) return false;
        } else if (const char* s = value("--paint-seconds=")) {
            if (!parseNumber(s, 0.2, 60, o.paintSeconds)) return false;
        } else if (const char* s = value("--decode-frames=")) {
            if (!parseNumber(s, 10, 10000, v)) return false;
            o.decodeFrames = int(v);
        } else if (const char* s = value("--runs=")) {
            if (!parseNumber(s, 1, 20, v)) return false;
            o.runs = int(v);
        } else if (const char* s = value("--cycles=")) {
            if (!parseNumber(s, 1, 50, v)) return false;
            o.cycles = int(v);
        } else if (const char* s = value("--close-while-playing=")) {
            if (!parseNumber(s, 1, 20, v)) return false;
            o.closeRounds = int(v);
        } else if (const char* s = value("--update-step=")) {
            if (!parseNumber(s, 1, 1000, v)) return false;
            o.updateStep = int(v);
        } else if (const char* s = value("--shots=")) {
            if (!parseList(s, {"demo", "1080p"}, chosen)) return false;
            o.demo = chosen[0];
            o.eight = chosen[1];
        } else if (const char* s = value("--views=")) {
            if (!parseList(s, {"single", "tiled"}, chosen)) return false;
            o.single = chosen[0];
            o.tiled = chosen[1];
        } else if (const char* s = value("--windows=")) {
            if (!parseList(s, {"maximised", "first-start"}, chosen)) return false;
            o.maximised = chosen[0];
            o.firstStart = chosen[1];
        } else if (const char* s = value("--screenshot=")) {
            o.screenshot = s;
        } else if (const char* s = value("--scratch=")) {
            o.scratchParent = s;
        } else {
            return false;
        }
    }
    return true;
}

// --- the report -------------------------------------------------------------------

// The program logs to the console; its output goes to a file in the scratch
// folder, the report to the streams the benchmark was started with.
FILE* report = stdout;
FILE* complaints = stderr;
std::string programOutput;

void sendProgramOutputAside(const std::string& file) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = ::dup(1), err = ::dup(2);
    const int aside = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || aside < 0) return;
    report = ::fdopen(out, "w");
    complaints = ::fdopen(err, "w");
    ::dup2(aside, 1);
    ::dup2(aside, 2);
    ::close(aside);
    programOutput = file;
}

// The end of what the program wrote, for a round that failed.
void showProgramOutputTail(int lines) {
    if (programOutput.empty()) return;
    std::fflush(stdout);
    std::ifstream in(programOutput);
    std::vector<std::string> last;
    for (std::string line; std::getline(in, line);) {
        last.push_back(line);
        if (int(last.size()) > lines) last.erase(last.begin());
    }
    std::fprintf(complaints, "the program's last output lines:\n");
    for (const std::string& l : last) std::fprintf(complaints, "  %s\n", l.c_str());
}

// --- the scratch folder ----------------------------------------------------------

// Kept as plain characters, so that a signal handler can remove it.
char scratchPath[4096] = {0};

void removeScratch() {
    if (!scratchPath[0]) return;
    std::error_code e;
    fs::remove_all(scratchPath, e);
    if (e) std::fprintf(complaints, "bench_program_playback: could not remove %s: %s\n", scratchPath, e.message().c_str());
    scratchPath[0] = 0;
}

// Only async-signal-safe calls: a child removes the folder, the process ends.
void onSignal(int signal) {
    if (scratchPath[0]) {
        const pid_t child = ::fork();
        if (child == 0) {
            const char* args[] = {"rm", "-rf", scratchPath, nullptr};
            ::execv("/bin/rm", const_cast<char* const*>(args));
            ::_exit(127);
        }
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::_exit(128 + signal);
}

std::string executableDir() {
    std::error_code e;
    const fs::path self = fs::read_symlink("/proc/self/exe", e);
    return e ? std::string(".") : self.parent_path().string();
}

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// --- the shots -------------------------------------------------------------------

constexpr int kEightCameras = 8;
constexpr int kEightWidth = 1920, kEightHeight = 1080, kEightRate = 60;
constexpr int kDemoRate = 25;
const char* const kEightName = "eight_1080p";
// The demo's lens: what every camera of a user's shot needs undistorted.
constexpr float kLensK1 = -0.06f, kLensK2 = 0.012f;

// meta.txt lines "Key<separator>value": the value of the key replaced.
bool replaceMetaValue(std::string& text, const std::string& key, const std::string& value) {
    std::stringstream in(text);
    std::string line, out;
    bool found = false;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            !std::isalnum(static_cast<unsigned char>(line[key.size()]))) {
            size_t at = key.size();
            while (at < line.size() && (line[at] == ':' || line[at] == '=' || line[at] == ' ' || line[at] == '\t'))
                ++at;
            line = line.substr(0, at) + value;
            found = true;
        }
        out += line + "\n";
    }
    text = out;
    return found;
}

bool makeEightCameraShot(const std::string& dir, int frames, std::string& error) {
    noisyshot::Streams streams;
    streams.cameras = kEightCameras;
    streams.frames = frames;
    streams.width = kEightWidth;
    streams.height = kEightHeight;
    streams.rate = kEightRate;
    streams.noise = 4.2; // about 295 KB a frame at quality 90
    streams.lensK = {kLensK1, kLensK2};
    if (!noisyshot::makeShot(dir, streams, error)) return false;
    // The shot's length and out point follow the streams written now.
    std::ifstream in(dir + "/meta.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string meta = text.str();
    if (!replaceMetaValue(meta, "DurationInFrames", std::to_string(frames)) ||
        !replaceMetaValue(meta, "OutPoint", std::to_string(frames - 1)) ||
        !replaceMetaValue(meta, "InPoint", "0") || !replaceMetaValue(meta, "Name", kEightName)) {
        error = "meta.txt of " + dir + " lacks the keys of its length";
        return false;
    }
    writeText(dir + "/meta.txt", meta);
    return true;
}

bool makeDemoProject(const std::string& project, int frames, std::string& error) {
    const std::string generator = executableDir() + "/../tools/orvanti_make_demo_project";
    const std::string command = "'" + generator + "' --output='" + project + "' --character='" ORVANTI_SOURCE_DIR
                                "/resources/Ravarid/data/defaultLive.skel' --frames=" +
                                std::to_string(frames) + " > '" + project + ".log' 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream in(project + ".log");
        std::stringstream text;
        text << in.rdbuf();
        error = "the demo project generator failed: " + text.str();
        return false;
    }
    fs::remove(project + ".log");
    return true;
}

// --- measurements outside the program's path ---------------------------------

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The peak resident size since the last reset, in MB; the reset lets each round
// report its own peak (kernels without it report the process's peak).
void resetPeakRss() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, "5", 1);
    (void)ignored;
    ::close(fd);
}

double peakRssMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atof(line.c_str() + 6) / 1024.0;
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Where the process's memory is after a round, so that a peak that grows from
// round to round can be told apart: resident now, the C heap's bytes in its
// arenas (in use and free), its mapped blocks and arenas, the pixel blocks of
// the image pool (handed out and waiting for reuse) and the frame cache.
struct MemoryState {
    double rssMb = 0, anonMb = 0, fileMb = 0;
    double streamsMb = 0; // resident pages of the shot's mapped stream files
    double heapInUseMb = 0, heapFreeMb = 0, mappedMb = 0;
    int arenas = 0;
    size_t poolInUse = 0, poolWaiting = 0;
    double poolWaitingMb = 0;
    int cacheEntries = 0;
    double cacheMb = 0;
};

double residentMb() {
    std::ifstream in("/proc/self/statm");
    long long size = 0, resident = 0;
    in >> size >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The arenas the C heap made (one line "<heap nr=" per arena in malloc_info).
int mallocArenas() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return 0;
    ::malloc_info(0, out);
    std::fclose(out);
    int n = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++n;
    std::free(text);
    return n;
}

MemoryState memoryState(const std::vector<std::string>& streamFiles) {
    MemoryState m;
    m.streamsMb = double(std::max<int64_t>(0, residentBytesOfMappedFiles(streamFiles))) / (1024.0 * 1024.0);
    m.rssMb = residentMb();
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 8, "RssAnon:") == 0) m.anonMb = std::atof(line.c_str() + 8) / 1024.0;
        if (line.compare(0, 8, "RssFile:") == 0) m.fileMb = std::atof(line.c_str() + 8) / 1024.0;
    }
    const struct mallinfo2 mi = ::mallinfo2();
    m.heapInUseMb = double(mi.uordblks) / 1048576.0;
    m.heapFreeMb = double(mi.fordblks) / 1048576.0;
    m.mappedMb = double(mi.hblkhd) / 1048576.0;
    m.arenas = mallocArenas();
    m.poolInUse = vellimMemPool::blocksInUse();
    m.poolWaiting = vellimMemPool::blocksWaiting();
    m.poolWaitingMb = double(vellimMemPool::bytesWaiting()) / 1048576.0;
    m.cacheEntries = frameCacheEntryCount();
    m.cacheMb = double(frameCacheByteTotal()) / 1048576.0;
    return m;
}

std::string describe(const MemoryState& m) {
    return formatString("RSS %.0f MB (%.0f anonymous, %.0f file of which %.0f of the mapped stream files), C heap %.0f MB in use + %.0f MB free in %d arenas + %.0f MB mapped blocks, "
                        "image pool %zu blocks in use + %zu waiting (%.0f MB), frame cache %d images (%.0f MB); in use with the mapped blocks %.0f MB",
                        m.rssMb, m.anonMb, m.fileMb, m.streamsMb, m.heapInUseMb, m.heapFreeMb, m.arenas, m.mappedMb, m.poolInUse, m.poolWaiting,
                        m.poolWaitingMb, m.cacheEntries, m.cacheMb, m.heapInUseMb + m.mappedMb);
}

// CPU seconds of every thread of the process, by thread id, with its name.
struct ThreadTimes {
    std::map<int, std::pair<std::string, double>> threads;
};

ThreadTimes threadTimes() {
    ThreadTimes t;
    static const double tick = double(::sysconf(_SC_CLK_TCK));
    std::error_code e;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", e)) {
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) user = std::atof(field.c_str());
            if (i == 15) system = std::atof(field.c_str());
        }
        t.threads[std::atoi(entry.path().filename().c_str())] = {text.substr(open + 1, close - open - 1),
                                                                 (user + system) / tick};
    }
    return t;
}

// Busy shares over a stretch of wall time: the GUI thread's, and per thread
// name the number of threads that ran and their mean share.
std::string busyShares(const ThreadTimes& before, const ThreadTimes& after, double seconds) {
    if (seconds <= 0) return std::string();
    struct Group {
        int threads = 0;
        double cpu = 0;
    };
    std::map<std::string, Group> groups;
    double gui = 0;
    for (const auto& [tid, entry] : after.threads) {
        const auto was = before.threads.find(tid);
        const double cpu = entry.second - (was == before.threads.end() ? 0.0 : was->second.second);
        if (tid == int(::getpid())) {
            gui = cpu;
            continue;
        }
        if (cpu <= 0) continue;
        // Numbered threads of one kind ("llvmpipe-3") count as one group.
        std::string name = entry.first;
        while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
            name.pop_back();
        Group& g = groups[name.empty() ? entry.first : name];
        ++g.threads;
        g.cpu += cpu;
    }
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& [name, g] : groups) sorted.push_back({g.cpu, name});
    std::sort(sorted.rbegin(), sorted.rend());
    std::string out = formatString("GUI thread %.0f %%", 100 * gui / seconds);
    for (size_t i = 0; i < sorted.size() && i < 4; ++i) {
        const Group& g = groups[sorted[i].second];
        out += formatString(", %s %d x %.0f %%", sorted[i].second.c_str(), g.threads, 100 * g.cpu / g.threads / seconds);
    }
    return out + " busy";
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every camera's frames decoded alone on a thread of its own, by loaders of
// their own over the same files: frames/s of all the cameras' images.
double decodeOnly(const std::vector<std::string>& files, int frames) {
    std::vector<std::unique_ptr<VideoLoader>> loaders;
    for (size_t c = 0; c < files.size(); ++c) {
        loaders.push_back(createVideoLoader(files[c], int32_t(c), 0, false));
        if (!loaders.back()) return 0;
        frames = std::min(frames, int(loaders.back()->getFrameCount()));
    }
    std::atomic<bool> complete{true};
    const double t0 = now();
    std::vector<std::thread> threads;
    for (size_t c = 0; c < loaders.size(); ++c)
        threads.emplace_back([&, c] {
            for (int f = 0; f < frames; ++f)
                if (!loaders[c]->decodeFrame(videoframe_t{int32_t(c), f}, FULL)) complete = false;
        });
    for (auto& t : threads) t.join();
    const double s = now() - t0;
    return complete && s > 0 ? frames / s : 0;
}

// The shot's own loaders asked for their undistorted full-resolution images
// by the loader scheduler's workers, as the read-ahead asks for them (through
// the loaders' image request, into the frame cache): frames/s of all the
// cameras' images, as decodeOnly counts them. The images go from the cache afterwards, so that the played
// round decodes its frames itself.
double decodeUndistortOnly(const std::vector<VideoLoader*>& loaders, int frames) {
    if (loaders.empty()) return 0;
    for (VideoLoader* l : loaders) frames = std::min(frames, int(l->getFrameCount()));
    VideoLoaderScheduler& scheduler = VideoLoaderScheduler::instance();
    scheduler.start();
    std::atomic<bool> complete{true};
    std::vector<std::shared_ptr<ImageRequest>> requests;
    for (int f = 0; f < frames; ++f)
        for (VideoLoader* l : loaders) {
            auto r = std::make_shared<ImageRequest>();
            r->loader = l;
            r->frame.camera = l->getCameraNumber();
            r->frame.frame = f;
            r->priority = uint32_t(frames - f); // the frames in order, every camera's at once
            r->undistort = true;
            r->scale = FULL;
            r->intoCache = true;
            // Only the cache keeps the image (within its bounds), as it does
            // for the read-ahead.
            r->onEnd = [&complete](ImageRequest& q) {
                auto image = std::dynamic_pointer_cast<ImageBuffer>(q.result);
                if (q.status == ImageRequest::CANCELLED || !image || !image->isUndistorted() ||
                    image->getWidth() < 2)
                    complete = false;
                q.result.reset();
            };
            requests.push_back(r);
        }
    const double t0 = now();
    for (const auto& r : requests) scheduler.submit(r);
    for (const auto& r : requests) r->done.wait();
    const double s = now() - t0;
    for (VideoLoader* l : loaders)
        for (int f = 0; f < frames; ++f) {
            l->dropCachedFrame(f, true, FULL);
            l->dropCachedFrame(f, false, FULL);
        }
    return complete && s > 0 ? frames / s : 0;
}

// The size the window system gave a window (not the one Qt asked for), from
// xwininfo; empty when it cannot be read.
QSize windowSystemSize(WId id) {
    const std::string command = formatString("xwininfo -id 0x%llx 2>/dev/null", (unsigned long long)id);
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return QSize();
    int width = -1, height = -1;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::sscanf(line, " Width: %d", &width);
        std::sscanf(line, " Height: %d", &height);
    }
    ::pclose(p);
    return width > 0 && height > 0 ? QSize(width, height) : QSize();
}

// The lens of a shot's first camera as the program has it: its model and the
// non-zero parameters.
std::string lensOf(Shot& shot) {
    if (shot.cameras.empty()) return "none";
    const std::shared_ptr<const Camera> c = shot.cameras[0]->getCamera(0);
    if (!c) return "none";
    std::string out;
    const char* names[] = {"k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"};
    const std::vector<float>& d = c->getDistortion();
    for (size_t i = 0; i < d.size() && i < 8; ++i)
        if (d[i] != 0) out += formatString("%s%s %g", out.empty() ? "" : " ", names[i], double(d[i]));
    return out.empty() ? "none" : c->getDistortionModel() + " " + out;
}

// --- the program ------------------------------------------------------------------

// The loop runEventLoopUntil runs; wake() makes it look at its condition at once.
QEventLoop* waitingLoop = nullptr;
void wake() {
    if (waitingLoop) waitingLoop->quit();
}

// Runs the event loop as the program does (it sleeps until an event comes, no
// polling between them) until done() holds or the time is up; an observer's
// wake() has done() looked at at once. Answers whether done() came to hold.
bool runEventLoopUntil(const std::function<bool()>& done, double seconds) {
    const double end = now() + seconds;
    while (!done()) {
        const double left = end - now();
        if (left <= 0) return false;
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(std::max(1, int(std::ceil(std::min(left, 0.1) * 1000))));
        QEventLoop* outer = waitingLoop;
        waitingLoop = &loop;
        loop.exec();
        waitingLoop = outer;
    }
    return true;
}

// Waits, spinning the event loop, for a condition the program reaches by itself
// (setup steps, not measured).
bool waitFor(const std::function<bool()>& done, double seconds) { return runEventLoopUntil(done, seconds); }

struct Round {
    std::string shot, view;
    std::string window; // "maximised" or "first-start"
    QSize windowSize;   // as the window system has it
    std::string lens;   // the first camera's, as the program read it from the calibration
    int run = 0, cameras = 0, updateStep = 0;
    double shotRate = 0;
    double decodeOnly = 0, decodeOnlyAfter = 0, paintOnly = 0;
    double decodeUndistort = 0; // by the workers, frames/s of all the cameras shown
    uint64_t paintOnlyDecodes = 0;
    double stepOnly = 0;
    uint64_t stepOnlyDecodes = 0;
    bool reachedEnd = false;
    double seconds = 0;
    int shown = 0, skipped = 0;
    uint64_t decodes = 0;
    uint64_t inVain = 0;       // of them, decoded ahead and passed without being shown
    uint64_t readAheadShown = 0; // frames (per camera) the read-ahead saw painted
    unsigned long long paints = 0; // of every viewport while playing
    double waited = 0;             // seconds the paints waited for images not decoded ahead in time
    double waitedUnasked = 0;      // the part of it for images not read ahead at all
    uint64_t uploads = 0;          // camera images uploaded while playing
    double uploadSeconds = 0;      // ... and the GUI thread's time in them
    double behindMean = 0, behindMedian = 0;
    int behindMax = 0;
    double peakRss = 0;
    // Resident 20 s into the play (0 for a shorter one) and at its end: a
    // long play that grows shows it here.
    double rssAt20s = 0, rssAtEnd = 0;
    MemoryState memoryAfter; // once the round's read-ahead is idle
    std::string loadBefore, loadAfter;
    std::string busy; // threads' CPU shares while playing
    std::string failure;

    double shownRate() const { return seconds > 0 ? shown / seconds : 0; }
    double decodesPerFrameAndCamera() const { return shown > 0 && cameras > 0 ? double(decodes) / shown / cameras : 0; }
    double stepRate() const { return updateStep > 0 ? std::min(1000.0 / updateStep, shotRate) : shotRate; }
    double waitedPerFrameMs() const { return shown > 0 ? 1000.0 * waited / shown : 0; }
    double waitedUnaskedPerFrameMs() const { return shown > 0 ? 1000.0 * waitedUnasked / shown : 0; }
    double uploadsPerFrameMs() const { return shown > 0 ? 1000.0 * uploadSeconds / shown : 0; }
    double decodeOnlyMean() const {
        return decodeOnlyAfter > 0 ? 0.5 * (decodeOnly + decodeOnlyAfter) : decodeOnly;
    }
    // The smallest of the timer's rate, the decode-plus-undistortion rate and
    // the paint rate, and which of them it is.
    double limitRate() const { return std::min({stepRate(), decodeUndistort, paintOnly}); }
    const char* limitName() const {
        const double l = limitRate();
        if (l == stepRate()) return "timer";
        if (l == paintOnly) return "paint";
        return "decode+undistort";
    }
    // The demo shot must show every one of its frames (the rate over the play
    // counts the wait for the first frame change, so it stays a little under
    // the shot's); the 1080p shot what the timer, decoding with undistortion
    // and painting leave room for.
    double target() const {
        if (shot == "demo") return 24;
        return 0.9 * limitRate();
    }
    bool met() const {
        return failure.empty() && shownRate() >= target() && decodesPerFrameAndCamera() <= 1.2 &&
               (shot != "demo" || skipped == 0);
    }
};

class Bench {
public:
    Bench(const Options& o, std::vector<Round>& rounds) : o_(o), rounds_(rounds) {}

    void scenario(Recorder& window) {
        window_ = &window;
        panel_ = dynamic_cast<CWPluginShotManagement*>(window.cwInterface->getPlugin("shotManagement").get());
        if (!panel_) throw std::runtime_error("no shot-management panel");
        if (o_.cycles > 0) return cycles(window);
        if (o_.closeRounds > 0) return closeWhilePlaying(window);
        for (int w = 0; w < 2; ++w) {
            if ((w == 0 && !o_.maximised) || (w == 1 && !o_.firstStart)) continue;
            windowLabel_ = w == 0 ? "maximised" : "first-start";
            if (w == 0) {
                window.showMaximized();
            } else {
                // The size the program opens with on a first start.
                window.showNormal();
                window.resize(811, 613);
            }
            window.activateWindow();
            (void)QTest::qWaitForWindowActive(&window, 10000);
            windowSize_ = settledWindowSize();
            std::fprintf(report, "window %s: %d x %d as the window system has it (Qt's widget %d x %d)\n",
                         windowLabel_.c_str(), windowSize_.width(), windowSize_.height(), window.width(),
                         window.height());
            std::fflush(report);
            for (CentralWindow* v : window.cwInterface->getViewports()) v->setFlyingCameraEnabled(false);
            if (o_.demo) playShot("demo", "walk");
            if (o_.eight) playShot("1080p", kEightName);
        }
        window.close();
    }

private:
    CWInterface& cw() { return *window_->cwInterface; }

    // The demo played tiled in the maximised window by the clock; before each
    // round a shot of the 1080p cameras is read as a batch job reads it and
    // ten frames of each camera decoded and undistorted by the workers, whose
    // blocks then wait in the pool. In our rounds that shot is destroyed on
    // the GUI thread halfway through the play (the pool's release for a closed
    // shot runs with it); in the peer's, after the play. Per round: the
    // destruction's time, the bytes it released, and the longest time between
    // two shown frames in the second after the halfway mark, and the frames
    // skipped there.
    void closeWhilePlaying(Recorder& window) {
        window.showMaximized();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window, 10000);
        windowSize_ = settledWindowSize();
        for (CentralWindow* v : window.cwInterface->getViewports()) v->setFlyingCameraEnabled(false);
        openListed("walk");
        const int cameras = int(Shot::getActiveShot()->cameras.size());
        chooseView(true, cameras);
        const std::string other = Shot::getActiveShot()->directory + "/../" + kEightName;
        struct Seen {
            double destroyMs = 0, releasedMb = 0, longestMs = 0;
            int skipped = 0;
        };
        auto round = [&](bool destroyHalfway) {
            Seen seen;
            auto shot = std::make_shared<Shot>();
            if (!openShotForBatch(*shot, other) || shot->cameras.empty())
                throw std::runtime_error("cannot read " + other);
            std::vector<VideoLoader*> loaders(shot->cameras.begin(), shot->cameras.end());
            (void)decodeUndistortOnly(loaders, 10);
            const double waiting = double(vellimMemPool::bytesWaiting());
            const std::vector<CentralWindow*> views = cameraViews();
            if (!paintFrame(views, 0, 30)) throw std::runtime_error("the first frame did not paint");
            waitReadAheadIdle();
            std::vector<std::pair<double, int>> shown; // time, frame
            QString counted = cw().getStatusButton("frame") ? cw().getStatusButton("frame")->text() : QString();
            std::vector<QMetaObject::Connection> links;
            for (CentralWindow* v : views)
                links.push_back(QObject::connect(v, &QOpenGLWidget::frameSwapped, [&] {
                    StatusBarWidget* b = cw().getStatusButton("frame");
                    if (!b || b->text() == counted) return;
                    counted = b->text();
                    shown.emplace_back(now(), statusFrame());
                }));
            const double half = o_.seconds / 2;
            double t0 = 0, mark = 0;
            QTimer halfway;
            halfway.setSingleShot(true);
            QObject::connect(&halfway, &QTimer::timeout, [&] {
                mark = now();
                if (!destroyHalfway) return;
                const double d0 = now();
                shot.reset();
                seen.destroyMs = 1000.0 * (now() - d0);
                seen.releasedMb = (waiting - double(vellimMemPool::bytesWaiting())) / 1048576.0;
            });
            QTest::keyClick(window_, Qt::Key_Space);
            if (!panel_->playbackTimer.isActive()) panel_->play();
            t0 = now();
            halfway.start(int(half * 1000));
            (void)runEventLoopUntil([&] { return !panel_->playbackTimer.isActive(); }, o_.seconds);
            if (panel_->playbackTimer.isActive()) QTest::keyClick(window_, Qt::Key_Space);
            if (panel_->playbackTimer.isActive()) panel_->stop();
            for (auto& l : links) QObject::disconnect(l);
            (void)t0;
            for (size_t i = 1; i < shown.size(); ++i) {
                if (shown[i].first < mark || shown[i - 1].first > mark + 1.0) continue;
                seen.longestMs = std::max(seen.longestMs, 1000.0 * (shown[i].first - shown[i - 1].first));
                if (shown[i].second > shown[i - 1].second + 1) seen.skipped += shown[i].second - shown[i - 1].second - 1;
            }
            const double d0 = now();
            shot.reset();
            if (!destroyHalfway) seen.destroyMs = 1000.0 * (now() - d0);
            if (!destroyHalfway) seen.releasedMb = (waiting - double(vellimMemPool::bytesWaiting())) / 1048576.0;
            waitReadAheadIdle();
            return seen;
        };
        double oursLongest = 0, peerLongest = 0;
        for (int r = 1; r <= o_.closeRounds; ++r) {
            const Seen peer = round(false);
            const Seen ours = round(true);
            peerLongest = std::max(peerLongest, peer.longestMs);
            oursLongest = std::max(oursLongest, ours.longestMs);
            std::fprintf(report,
                         "round %d: destroyed halfway in %.1f ms (%.0f MB of pool blocks released): longest frame "
                         "%.1f ms, %d skipped in the second after; peer (destroyed after the play in %.1f ms, %.0f MB): "
                         "%.1f ms, %d skipped\n",
                         r, ours.destroyMs, ours.releasedMb, ours.longestMs, ours.skipped, peer.destroyMs,
                         peer.releasedMb, peer.longestMs, peer.skipped);
            std::fflush(report);
        }
        std::fprintf(report, "longest frame after the halfway mark, ours over the peer's: %.2f\n",
                     peerLongest > 0 ? oursLongest / peerLongest : 0.0);
        window.close();
    }

    // The window maximised; per cycle the 1080p shot and then the demo, each
    // opened from the list, shown tiled and played by the clock; after each
    // demo, once its read-ahead is idle, where the memory is. With one of the
    // shots alone, that one alone per cycle.
    void cycles(Recorder& window) {
        window.showMaximized();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window, 10000);
        windowSize_ = settledWindowSize();
        std::fprintf(report, "window maximised: %d x %d\n", windowSize_.width(), windowSize_.height());
        for (CentralWindow* v : window.cwInterface->getViewports()) v->setFlyingCameraEnabled(false);
        auto playFor = [&](const QString& folder) {
            openListed(folder);
            std::shared_ptr<Shot> shot = Shot::getActiveShot();
            const int cameras = int(shot->cameras.size());
            shot.reset();
            chooseView(true, cameras);
            if (!paintFrame(cameraViews(), 0, 30)) throw std::runtime_error("the first frame did not paint");
            const int from = statusFrame();
            QTest::keyClick(window_, Qt::Key_Space);
            if (!panel_->playbackTimer.isActive()) panel_->play();
            (void)runEventLoopUntil([&] { return !panel_->playbackTimer.isActive(); }, o_.seconds);
            if (panel_->playbackTimer.isActive()) QTest::keyClick(window_, Qt::Key_Space);
            if (panel_->playbackTimer.isActive()) panel_->stop();
            waitReadAheadIdle();
            return statusFrame() - from;
        };
        double firstRss = 0;
        for (int c = 1; c <= o_.cycles; ++c) {
            int eightFrames = 0, demoFrames = 0;
            if (o_.eight) eightFrames = playFor(kEightName);
            if (o_.eight) std::fprintf(report, "cycle %d, 1080p played %d frames: %s\n", c, eightFrames, describe(memoryState({})).c_str());
            if (o_.demo) demoFrames = playFor("walk");
            const MemoryState m = memoryState({});
            if (c == 1) firstRss = m.rssMb;
            std::fprintf(report, "cycle %d, demo played %d frames: %s (RSS %+.0f MB against the first cycle), %zu viewports listed, %d OpenGL widgets\n",
                         c, demoFrames, describe(m).c_str(), m.rssMb - firstRss, cw().getViewports().size(),
                         int(window.findChildren<QOpenGLWidget*>().size()));
            std::fflush(report);
        }
        // For a heap profiler: what is allocated now counts as not freed.
        if (std::getenv("ORVANTI_BENCH_END_AFTER_CYCLES")) {
            std::fflush(nullptr);
            ::_exit(0);
        }
        window.close();
    }

    // The window manager lays the window out after the request: the size the
    // window system reports once two readings a fifth of a second apart agree.
    QSize settledWindowSize() {
        QSize last;
        for (int i = 0; i < 50; ++i) {
            (void)waitFor([] { return false; }, 0.2);
            const QSize size = windowSystemSize(window_->winId());
            if (size.isValid() && size == last) return size;
            last = size;
        }
        return last;
    }

    void openListed(const QString& name) {
        QDockWidget* dock = window_->findChild<QDockWidget*>("ShotManagementPanel");
        if (!dock) throw std::runtime_error("no shot-management dock");
        if (!waitFor([&] { return dock->isVisible(); }, 30)) throw std::runtime_error("no shot list shown");
        QTreeWidget* tree = dock->findChild<QTreeWidget*>();
        if (!tree) throw std::runtime_error("no shot tree");
        auto listed = [&]() -> QTreeWidgetItem* {
            const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
            return found.isEmpty() ? nullptr : found.first();
        };
        if (!waitFor([&] { return listed() != nullptr; }, 120))
            throw std::runtime_error(name.toStdString() + " is not listed");
        QTreeWidgetItem* item = listed();
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
        auto opened = [&] {
            std::shared_ptr<Shot> s = Shot::getActiveShot();
            if (!s) return false;
            std::string dir = s->directory;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            return fs::path(dir).filename() == name.toStdString();
        };
        if (!waitFor(opened, 120)) throw std::runtime_error("the shot " + name.toStdString() + " did not open");
        // A user's click returns to the main loop, which then deletes what the
        // shot change let go (the viewports it dropped); the scenario runs
        // inside one of the main loop's handlers, whose nested loops do not.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The viewports that show a camera now.
    std::vector<CentralWindow*> cameraViews() {
        std::vector<CentralWindow*> out;
        for (CentralWindow* v : cw().getViewports())
            if (!v->isPreview && v->getActive() && v->isVisible() && v->cameraIndex >= 0) out.push_back(v);
        return out;
    }

    void chooseView(bool tiled, int cameras) {
        QAction* action = window_->findChild<QAction*>(tiled ? "actionTiled_Window" : "actionSingle_Window");
        QAction* single = window_->findChild<QAction*>("actionSingle_Window");
        if (!action || !single) throw std::runtime_error("no View menu entry for the layout");
        // The tiled layout of the shot before is not laid out anew for this
        // shot's cameras: through the single view it is, as a user does.
        if (tiled && cw().windowMode == WINDOW_MODE_TILED) single->trigger();
        action->trigger();
        if (!tiled) {
            CentralWindow* v = cw().focusedViewport;
            if (!v) throw std::runtime_error("no focused viewport");
            v->setFlyingCameraEnabled(false);
            // The first camera's digit, as a user looks through it.
            if (v->cameraIndex != 0) QTest::keyClick(window_, Qt::Key_1);
            if (!waitFor([&] { return cw().focusedViewport && cw().focusedViewport->cameraIndex == 0; }, 10))
                throw std::runtime_error("the key 1 did not show the first camera");
        }
        const size_t want = tiled ? size_t(cameras) : 1;
        if (!waitFor([&] { return cameraViews().size() == want; }, 10))
            throw std::runtime_error(formatString("%zu viewports show a camera, %zu expected", cameraViews().size(), want));
        for (CentralWindow* v : cameraViews()) v->setFlyingCameraEnabled(false);
    }

    int statusFrame() {
        StatusBarWidget* b = cw().getStatusButton("frame");
        if (!b) return -1;
        const QString t = b->text();
        return t.startsWith("Frame: ") ? t.mid(7).toInt() - 1 : -1;
    }

    // Steps to a frame as a user's step does (or, with frame -1, asks for a
    // repaint of the frame shown) and waits until every viewport that shows a
    // camera swapped after it.
    bool paintFrame(const std::vector<CentralWindow*>& views, int frame, double timeout) {
        std::vector<bool> swapped(views.size(), false);
        std::vector<unsigned long long> painted;
        for (CentralWindow* v : views) painted.push_back(v->paintedFrames);
        std::vector<QMetaObject::Connection> links;
        size_t count = 0;
        for (size_t i = 0; i < views.size(); ++i)
            links.push_back(QObject::connect(views[i], &QOpenGLWidget::frameSwapped, [&, i] {
                // The window's composition swaps every viewport, painted or not.
                if (views[i]->paintedFrames == painted[i]) return;
                if (!swapped[i]) ++count;
                swapped[i] = true;
                if (count == swapped.size()) wake();
            }));
        if (frame >= 0)
            panel_->setCurrentFrame(frame);
        else
            cw().requestRefresh();
        const bool ok = runEventLoopUntil([&] { return count == views.size(); }, timeout);
        for (auto& l : links) QObject::disconnect(l);
        return ok;
    }

    void waitReadAheadIdle() {
        (void)waitFor([] { return FrameReadAhead::instance().pendingCount() == 0; }, 60);
    }

    void playShot(const std::string& label, const QString& folder) {
        openListed(folder);
        std::shared_ptr<Shot> shot = Shot::getActiveShot();
        const int cameras = int(shot->cameras.size());
        std::vector<std::string> files;
        for (VideoLoader* c : shot->cameras) files.push_back(c->getFilename());
        const double rate = double(shot->framerate.num) / double(shot->framerate.den);
        for (int tiled = 0; tiled < 2; ++tiled) {
            if ((tiled && !o_.tiled) || (!tiled && !o_.single)) continue;
            for (int run = 1; run <= o_.runs; ++run) {
                Round r;
                r.shot = label;
                r.view = tiled ? "tiled" : "single";
                r.window = windowLabel_;
                r.windowSize = windowSize_;
                r.lens = lensOf(*shot);
                r.run = run;
                r.shotRate = rate;
                try {
                    playRound(r, shot, files, tiled != 0, cameras);
                } catch (const std::exception& e) {
                    r.failure = e.what();
                    if (panel_->playbackTimer.isActive()) panel_->stop();
                }
                rounds_.push_back(r);
                printRound(r);
            }
        }
    }

    void playRound(Round& r, const std::shared_ptr<Shot>& shot, const std::vector<std::string>& files, bool tiled,
                   int cameras) {
        chooseView(tiled, cameras);
        const std::vector<CentralWindow*> views = cameraViews();
        r.cameras = int(views.size());
        r.updateStep = panel_->playbackTimer.interval();
        std::vector<std::string> shownFiles;
        for (CentralWindow* v : views)
            if (v->cameraIndex < int(files.size())) shownFiles.push_back(files[size_t(v->cameraIndex)]);

        // Paint-only: the frame on screen painted again and again, its images
        // in the frame cache (every paint uploads and draws them anew); and
        // steps between two cached frames, which add what a frame change costs
        // the panels (and the read-ahead of the frames after the one shown).
        if (!paintFrame(views, 1, 30) || !paintFrame(views, 0, 30)) throw std::runtime_error("a step did not paint");
        waitReadAheadIdle();
        for (int f : {1, 0})
            if (!paintFrame(views, f, 30)) throw std::runtime_error("a step did not paint");
        waitReadAheadIdle();
        auto paintRate = [&](bool stepping, uint64_t& decodes) {
            const uint64_t d0 = VideoLoader::decodedFrameCount();
            int paints = 0;
            const double t0 = now();
            while (now() - t0 < o_.paintSeconds) {
                if (!paintFrame(views, stepping ? (paints + 1) % 2 : -1, 30))
                    throw std::runtime_error("a paint did not swap");
                ++paints;
            }
            const double rate = paints / (now() - t0);
            decodes = VideoLoader::decodedFrameCount() - d0;
            waitReadAheadIdle();
            return rate;
        };
        r.paintOnly = paintRate(false, r.paintOnlyDecodes);
        r.stepOnly = paintRate(true, r.stepOnlyDecodes);

        // Decode-only, with the program idle; then decoding with undistortion
        // by the program's own workers.
        r.decodeOnly = decodeOnly(shownFiles, o_.decodeFrames);
        {
            std::vector<VideoLoader*> loaders;
            for (CentralWindow* v : views)
                if (v->cameraIndex < int(shot->cameras.size())) loaders.push_back(shot->cameras[size_t(v->cameraIndex)]);
            r.decodeUndistort = decodeUndistortOnly(loaders, o_.decodeFrames);
        }

        // Played from the first frame, by the clock.
        if (!paintFrame(views, 0, 30)) throw std::runtime_error("the first frame did not paint");
        waitReadAheadIdle();
        std::vector<QString> swappedText(views.size());
        std::vector<unsigned long long> painted;
        for (CentralWindow* v : views) painted.push_back(v->paintedFrames);
        QString counted = cw().getStatusButton("frame") ? cw().getStatusButton("frame")->text() : QString();
        int lastShown = statusFrame();
        std::vector<int> behind;
        bool observing = false;
        std::vector<QMetaObject::Connection> links;
        const double rate = r.shotRate;
        for (size_t i = 0; i < views.size(); ++i)
            links.push_back(QObject::connect(views[i], &QOpenGLWidget::frameSwapped, [&, i] {
                if (!observing) return;
                // Every composition of the window (a new status text alone
                // makes one) swaps every viewport: only a swap after a paint
                // of the viewport brings a new image to the screen.
                if (views[i]->paintedFrames == painted[i]) return;
                painted[i] = views[i]->paintedFrames;
                StatusBarWidget* b = cw().getStatusButton("frame");
                swappedText[i] = b ? b->text() : QString();
                for (const QString& t : swappedText)
                    if (t != swappedText[i]) return;
                if (swappedText[i] == counted) return;
                counted = swappedText[i];
                const int frame = statusFrame();
                const int clock =
                    playbackFrameAt(playbackClockSeconds(), panel_->playback.playbackStartTime.load(),
                                    panel_->playback.playbackStartFrame.load(), rate * panel_->playbackSpeed);
                behind.push_back(clock - frame);
                if (lastShown >= 0 && frame > lastShown + 1) r.skipped += frame - lastShown - 1;
                lastShown = frame;
                ++r.shown;
                // A look at the screen a sixth of a second into the play.
                if (!o_.screenshot.empty() && !screenshotTaken_ && tiled && r.shot == "1080p" &&
                    r.window == "maximised" && r.shown == 3) {
                    screenshotTaken_ = true;
                    QScreen* screen = QGuiApplication::primaryScreen();
                    if (screen && screen->grabWindow(0).save(QString::fromStdString(o_.screenshot)))
                        std::fprintf(report, "screenshot at \"%s\": %s\n", counted.toUtf8().constData(),
                                     o_.screenshot.c_str());
                }
            }));
        r.loadBefore = loadAverage();
        resetPeakRss();
        const uint64_t d0 = VideoLoader::decodedFrameCount();
        const ThreadTimes cpu0 = threadTimes();
        auto allPaints = [&] {
            unsigned long long n = 0;
            for (CentralWindow* v : cw().getViewports()) n += v->paintedFrames;
            return n;
        };
        const unsigned long long paints0 = allPaints();
        const TextureUploads uploads0 = textureUploadsSoFar();
        observing = true;
        const double t0 = now();
        QTimer rssTimer;
        rssTimer.setSingleShot(true);
        QObject::connect(&rssTimer, &QTimer::timeout, [&] { r.rssAt20s = residentMb(); });
        if (o_.seconds > 20) rssTimer.start(20000);
        QTest::keyClick(window_, Qt::Key_Space);
        if (!panel_->playbackTimer.isActive()) panel_->play();
        const bool stoppedEarly = runEventLoopUntil([&] { return !panel_->playbackTimer.isActive(); }, o_.seconds);
        r.seconds = now() - t0;
        r.rssAtEnd = residentMb();
        rssTimer.stop();
        observing = false;
        r.busy = busyShares(cpu0, threadTimes(), r.seconds);
        r.paints = allPaints() - paints0;
        r.uploads = textureUploadsSoFar().count - uploads0.count;
        r.uploadSeconds = textureUploadsSoFar().seconds - uploads0.seconds;
        if (panel_->playbackTimer.isActive()) QTest::keyClick(window_, Qt::Key_Space);
        if (panel_->playbackTimer.isActive()) panel_->stop();
        r.decodes = VideoLoader::decodedFrameCount() - d0;
        r.peakRss = peakRssMb();
        r.loadAfter = loadAverage();
        for (auto& l : links) QObject::disconnect(l);
        r.reachedEnd = stoppedEarly;
        if (!behind.empty()) {
            std::vector<int> sorted = behind;
            std::sort(sorted.begin(), sorted.end());
            r.behindMedian = sorted[sorted.size() / 2];
            r.behindMax = sorted.back();
            double sum = 0;
            for (int b : behind) sum += b;
            r.behindMean = sum / double(behind.size());
        }
        waitReadAheadIdle();
        r.inVain = FrameReadAhead::instance().decodedInVain();
        r.readAheadShown = FrameReadAhead::instance().shownWhilePlaying();
        r.waited = FrameReadAhead::instance().waitedWhilePlaying();
        r.waitedUnasked = FrameReadAhead::instance().waitedUnaskedWhilePlaying();
        r.memoryAfter = memoryState(files);
        r.decodeOnlyAfter = decodeOnly(shownFiles, o_.decodeFrames);
    }

    static void printRound(const Round& r) {
        std::fprintf(report, "%s window %d x %d, %s shot (lens %s), %s view, round %d: %d frames shown in %.2f s = %.1f frames/s "
                    "(target >= %.1f; limit %s %.1f of timer %.1f, decode+undistort %.1f, paint %.1f), "
                    "%.2f decodes per shown frame and camera (target <= 1.2; %llu read ahead in vain, %llu painted), %d frames skipped, frames behind the "
                    "clock mean %.2f median %.0f max %d%s; decode-only %.1f then %.1f frames/s, paint-only %.1f "
                    "frames/s (%llu decodes during it), steps between cached frames %.1f frames/s (%llu decodes "
                    "during them); %.2f viewport paints per shown frame and camera; per shown frame, the paints waited "
                    "%.1f ms for images not decoded ahead in time (%.1f ms of it for images not read ahead at all, the rest for images read ahead whose decode was late) and uploads took %.1f ms (%llu uploads of %.2f ms); %s; updateStep %d ms; peak RSS %.0f MB; "
                    "RSS 20 s into the play %.0f MB, at its end %.0f MB; after it: %s; load %s -> %s%s%s\n",
                    r.window.c_str(), r.windowSize.width(), r.windowSize.height(), r.shot.c_str(), r.lens.c_str(),
                    r.view.c_str(), r.run, r.shown, r.seconds, r.shownRate(), r.target(), r.limitName(), r.limitRate(), r.stepRate(),
                    r.decodeUndistort, r.paintOnly, r.decodesPerFrameAndCamera(), (unsigned long long)r.inVain, (unsigned long long)r.readAheadShown, r.skipped, r.behindMean, r.behindMedian, r.behindMax,
                    r.reachedEnd ? " (the shot's end came first)" : "", r.decodeOnly, r.decodeOnlyAfter, r.paintOnly,
                    (unsigned long long)r.paintOnlyDecodes, r.stepOnly, (unsigned long long)r.stepOnlyDecodes,
                    r.shown > 0 && r.cameras > 0 ? double(r.paints) / r.shown / r.cameras : 0.0, r.waitedPerFrameMs(),
                    r.waitedUnaskedPerFrameMs(), r.uploadsPerFrameMs(), (unsigned long long)r.uploads,
                    r.uploads > 0 ? 1000.0 * r.uploadSeconds / double(r.uploads) : 0.0, r.busy.c_str(),
                    r.updateStep, r.peakRss, r.rssAt20s, r.rssAtEnd, describe(r.memoryAfter).c_str(),
                    r.loadBefore.c_str(), r.loadAfter.c_str(), r.failure.empty() ? "" : "; FAILED: ",
                    r.failure.c_str());
        std::fflush(report);
    }

    const Options& o_;
    std::vector<Round>& rounds_;
    Recorder* window_ = nullptr;
    CWPluginShotManagement* panel_ = nullptr;
    std::string windowLabel_;
    QSize windowSize_;
    bool screenshotTaken_ = false;
};

void printTable(const std::vector<Round>& rounds) {
    std::fprintf(report, "\n| window (measured) | shot | lens | view | run | cams | updateStep ms | shown/s | target | "
                         "limit | timer/s | decode-only/s | decode+undistort/s | paint-only/s | steps/s | "
                         "decodes/cam/frame | waits ms/frame (not read ahead) | uploads ms/frame | behind mean/max | skipped | peak RSS MB | "
                         "load (1/5/15 min) | met |\n"
                         "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Round& r : rounds)
        std::fprintf(report,
                     "| %s %d x %d | %s | %s | %s | %d | %d | %d | %.1f | %.1f | %s | %.1f | %.1f | %.1f | %.1f | %.1f | "
                     "%.2f | %.1f (%.1f) | %.1f | %.2f/%d | %d | %.0f | %s | %s |\n",
                     r.window.c_str(), r.windowSize.width(), r.windowSize.height(), r.shot.c_str(),
                     r.lens.c_str(), r.view.c_str(), r.run, r.cameras, r.updateStep, r.shownRate(), r.target(),
                     r.limitName(), r.stepRate(), r.decodeOnlyMean(), r.decodeUndistort, r.paintOnly, r.stepOnly,
                     r.decodesPerFrameAndCamera(), r.waitedPerFrameMs(), r.waitedUnaskedPerFrameMs(),
                     r.uploadsPerFrameMs(), r.behindMean,
                     r.behindMax, r.skipped, r.peakRss, r.loadAfter.c_str(),
                     r.failure.empty() ? (r.met() ? "yes" : "no") : "FAILED");
    std::fprintf(report, "\nTargets: demo shot every frame (none skipped, and >= 24 of 25 frames/s over the play with its start); 1080p shot >= 0.9 of min(timer rate, "
                "decode+undistort by the workers, paint-only), the smallest named as the limit; both <= 1.2 decodes "
                "per camera per shown frame. Per shown frame, \"waits\" is the GUI thread's time waiting for images not "
                "decoded ahead in time and \"uploads\" its time uploading camera images; the paint's own share of a "
                "frame is 1 / paint-only.\n");
    // A row short of its target: where a shown frame's time went, from the
    // figures of the same round.
    bool header = false;
    for (const Round& r : rounds) {
        if (!r.failure.empty() || r.met() || r.shownRate() <= 0 || r.paintOnly <= 0 || r.stepOnly <= 0) continue;
        if (!header) std::fprintf(report, "\nRows short of their target, a shown frame's time (ms):\n");
        header = true;
        const double frame = 1000.0 / r.shownRate(), atTarget = r.target() > 0 ? 1000.0 / r.target() : 0;
        const double paint = 1000.0 / r.paintOnly, change = std::max(0.0, 1000.0 / r.stepOnly - paint);
        const double waits = r.waitedPerFrameMs(), rest = frame - paint - change - waits;
        std::fprintf(report,
                     "- %s %d x %d, %s %s, run %d: %.1f against %.1f at the target (limit %s %.1f/s): the paint of "
                     "images already uploaded %.1f (1 / paint-only), a frame change beyond it %.1f (1 / steps less the "
                     "paint: the uploads, %.1f ms of the GUI thread's time, and the panels), waits for images %.1f "
                     "(%.1f of it not read ahead), the rest %+.1f\n",
                     r.window.c_str(), r.windowSize.width(), r.windowSize.height(), r.shot.c_str(), r.view.c_str(),
                     r.run, frame, atTarget, r.limitName(), r.limitRate(), paint, change, r.uploadsPerFrameMs(), waits,
                     r.waitedUnaskedPerFrameMs(), rest);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        usage(argv[0]);
        return 2;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_program_playback: needs an X display (tools/bench-playback starts Xvfb)\n");
        return 2;
    }
    std::string parent = o.scratchParent;
    if (parent.empty()) parent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = parent + "/orvanti_bench_program_playback_XXXXXX";
    if (pattern.size() >= sizeof scratchPath) {
        std::fprintf(stderr, "bench_program_playback: scratch path too long\n");
        return 2;
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        std::fprintf(stderr, "bench_program_playback: cannot create a folder in %s: %s\n", parent.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::strcpy(scratchPath, name.data());
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
    std::atexit(removeScratch);
    const std::string scratch = scratchPath;
    std::fprintf(report, "scratch folder %s (removed at the end)\n", scratch.c_str());
    sendProgramOutputAside(scratch + "/program-output.txt");

    // The program's home, settings and temporary files, all in the scratch folder.
    const std::string home = scratch + "/home";
    std::string settings = "[plugins]\nRemoteOrvanti-load=false\n";
    if (o.updateStep > 0) settings += "[playback]\nupdateStep=" + std::to_string(o.updateStep) + "\n";
    writeText(home + "/.config/theOrvanti/OrvantiViewer.ini", settings);
    fs::create_directories(home + "/.local/share");
    fs::create_directories(home + "/run");
    ::chmod((home + "/run").c_str(), 0700);
    fs::create_directories(scratch + "/tmp");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    ::setenv("TMPDIR", (scratch + "/tmp").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    // The project: the demo walk, long enough for the time played, and the
    // 1080p shot beside it.
    const std::string project = scratch + "/project";
    const double t0 = now();
    std::string error;
    if (!makeDemoProject(project, int(std::ceil(o.seconds * kDemoRate)) + kDemoRate, error)) {
        std::fprintf(complaints, "bench_program_playback: %s\n", error.c_str());
        return 1;
    }
    const double t1 = now();
    std::fprintf(report, "demo project written in %.1f s\n", t1 - t0);
    if (o.eight) {
        // Half a second to spare: a paint late at the end must not find the
        // shot ended.
        const int frames = int(std::ceil(o.seconds * kEightRate)) + kEightRate / 2;
        const std::string dir = project + "/" + kEightName;
        // Written by a child process: its encoders' memory (the C heap's arenas
        // and the image pool never give it back) would otherwise count in the
        // peak RSS of the program played afterwards.
        std::fflush(nullptr);
        const pid_t writer = ::fork();
        if (writer == 0) {
            const bool made = makeEightCameraShot(dir, frames, error);
            if (!made) std::fprintf(complaints, "bench_program_playback: %s\n", error.c_str());
            std::fflush(nullptr);
            ::_exit(made ? 0 : 1);
        }
        int status = 0;
        while (writer > 0 && ::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
        }
        if (writer < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (writer < 0) std::fprintf(complaints, "bench_program_playback: cannot fork: %s\n", std::strerror(errno));
            return 1;
        }
        uintmax_t bytes = 0;
        for (int c = 0; c < kEightCameras; ++c) bytes += fs::file_size(formatString("%s/stream%02d.avi", dir.c_str(), c));
        std::fprintf(report, "1080p shot written in %.1f s: %d cameras x %d frames, %.0f KB a frame, %.2f GB\n", now() - t1,
                    kEightCameras, frames, double(bytes) / 1024.0 / kEightCameras / frames, double(bytes) / 1e9);
    }
    std::fprintf(report, "before the program starts: %s\n", describe(memoryState({})).c_str());
    std::fprintf(report, "load before playing: %s\n", loadAverage().c_str());
    std::fflush(report);

    std::vector<Round> rounds;
    Bench bench(o, rounds);
    std::string failure;
    const int hook = addStartupHook([&](Recorder& window) {
        QTimer::singleShot(0, &window, [&] {
            try {
                bench.scenario(window);
            } catch (const std::exception& e) {
                failure = e.what();
                window.close();
            }
        });
    });
    static char programName[] = "OrvantiViewer";
    std::string projectOption = "--projectDir=" + project;
    std::vector<char> optionText(projectOption.begin(), projectOption.end());
    optionText.push_back('\0');
    char* programArgs[] = {programName, optionText.data(), nullptr};
    int programArgc = 2;
    const int code = pulseMain(programArgc, programArgs);
    removeStartupHook(hook);

    printTable(rounds);
    bool ok = failure.empty() && code == 0 && (!rounds.empty() || o.cycles > 0 || o.closeRounds > 0);
    for (const Round& r : rounds) ok = ok && r.failure.empty();
    if (!failure.empty()) std::fprintf(complaints, "bench_program_playback: %s\n", failure.c_str());
    if (code != 0) std::fprintf(complaints, "bench_program_playback: the program ended with %d\n", code);
    if (!ok) showProgramOutputTail(30);
    std::fflush(report);
    // The scratch folder goes at exit (removeScratch, registered before the
    // program's own singletons, runs after they wrote their last settings).
    return ok ? 0 : 1;
}
