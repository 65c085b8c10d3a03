// Cycles of a large shot and a small one after it, as the program's threads
// ask the C heap and the image pool for memory, in a process of its own with
// the C library's own allocator (the test binaries run under a sanitizer's
// allocator, which has other ways), built from the image pool's own source.
//
// Per shot: the loader scheduler's workers (threads that live on from shot to
// shot, each with its arena) build each camera's lens maps once (the sizes the
// undistortion asks for: two float maps, the fixed-point pair and its
// fraction table) and decode its frames into pool blocks, making small blocks
// meanwhile of which some live on (the log, the shot's tracks, the toolkit's
// state: they fence the freed large blocks in). The frame cache keeps the
// newest images; the others go back to the pool at once. When the shot
// closes, its images and maps are freed by the GUI thread, and the pool's
// release for a closed shot runs, as the shot's destructor does, while the
// newest of its images are still held (the viewports' shown frames, let go
// after the destructor). Then the
// small shot is opened and a few of its frames shown (fewer than the live
// view's upkeep of the heap waits for: a user who opens the next shot and
// does not play it yet).
//
//   orvanti_heap_shots [--cycles=N] [--large=0|1]
// --large=0: the small shot alone, once per cycle (a start that opened only
// it). Prints per cycle, once the small shot is shown,
//   "cycle <c> resident <bytes> inuse <bytes> arenas <bytes>"
// (the resident size; the bytes handed out; the bytes the arenas and the
// mapped blocks took from the system).
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/image/vellimMemPool.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

// The pool reports through the log; this process has none.
void logWarning(const char* format, ...) {
    va_list a;
    va_start(a, format);
    std::vfprintf(stderr, format, a);
    va_end(a);
    std::fputc('\n', stderr);
}
void logNote(const char* format, ...) {
    va_list a;
    va_start(a, format);
    std::vfprintf(stderr, format, a);
    va_end(a);
    std::fputc('\n', stderr);
}
void raiseError(const char* format, ...) {
    va_list a;
    va_start(a, format);
    std::vfprintf(stderr, format, a);
    va_end(a);
    std::fputc('\n', stderr);
    std::abort();
}

namespace {

struct ShotSize {
    int cameras, width, height, frames;
};
// Eight 1080p cameras, and the demo's four of 960 x 540 (three bytes a pixel).
constexpr ShotSize kLarge{8, 1920, 1080, 24};
constexpr ShotSize kSmall{4, 960, 540, 24};
constexpr int kWorkers = 8;
constexpr int kCachedImages = 30;
constexpr int kShownFrames = 10;
constexpr size_t kHeldPastClose = 4; // images let go after the shot's release
constexpr size_t kSmallKept = 20000; // the small blocks alive at once

long long residentBytes() {
    std::ifstream in("/proc/self/statm");
    long long size = 0, resident = 0;
    in >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Every page written, as a decoder writes a frame.
void touch(void* p, size_t bytes, int value) {
    if (!p) std::exit(3);
    std::memset(p, value, bytes);
}

// Threads that live from shot to shot, as the loader scheduler's do.
class Workers {
public:
    Workers() {
        for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> l(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    // Runs the jobs on the workers and waits for all of them.
    void runAll(std::vector<std::function<void()>> jobs) {
        std::unique_lock<std::mutex> l(lock_);
        pending_ = jobs.size();
        for (auto& j : jobs) queue_.push_back(std::move(j));
        wake_.notify_all();
        done_.wait(l, [&] { return pending_ == 0; });
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> l(lock_);
                wake_.wait(l, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job();
            std::lock_guard<std::mutex> l(lock_);
            if (--pending_ == 0) done_.notify_all();
        }
    }
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<std::function<void()>> queue_;
    size_t pending_ = 0;
    bool stop_ = false;
};

std::mutex keptLock;
std::deque<void*> kept; // small blocks that live on

void keepSmall(int n) {
    std::lock_guard<std::mutex> l(keptLock);
    for (int i = 0; i < n; ++i) {
        void* p = std::malloc(64 + 16 * (i % 8));
        touch(p, 64, i);
        kept.push_back(p);
    }
    while (kept.size() > kSmallKept) {
        std::free(kept.front());
        kept.pop_front();
    }
}

struct OpenShot {
    std::vector<std::vector<void*>> maps; // per camera
    std::deque<void*> cache;              // the frame cache's images, newest last
    std::mutex lock;
};

// A camera's lens maps at the shot's size, as the undistortion builds them.
std::vector<void*> lensMaps(const ShotSize& s) {
    const size_t pixels = size_t(s.width) * size_t(s.height);
    std::vector<void*> maps;
    for (size_t bytes : {pixels * 4 + 72, pixels * 4 + 72, pixels * 2 + 72, pixels * 2 + 72}) {
        void* m = std::malloc(bytes);
        touch(m, bytes, 1);
        maps.push_back(m);
    }
    return maps;
}

void play(Workers& workers, OpenShot& shot, const ShotSize& s, int frames) {
    const size_t bytes = size_t(s.width) * 3 * size_t(s.height);
    shot.maps.assign(size_t(s.cameras), {});
    for (int f = 0; f < frames; ++f) {
        std::vector<std::function<void()>> jobs;
        for (int c = 0; c < s.cameras; ++c)
            jobs.push_back([&, c, f] {
                if (f == 0) shot.maps[size_t(c)] = lensMaps(s);
                void* image = vellimMemPool::allocate(bytes);
                touch(image, bytes, f + c);
                keepSmall(4);
                std::lock_guard<std::mutex> l(shot.lock);
                shot.cache.push_back(image);
                while (shot.cache.size() > size_t(kCachedImages)) {
                    vellimMemPool::free(shot.cache.front());
                    shot.cache.pop_front();
                }
            });
        workers.runAll(std::move(jobs));
        keepSmall(20); // the GUI thread's share of the frame
    }
}

// The shot closes: the GUI thread lets its images and maps go, then the
// shot's destructor releases what the pool and the heap keep for it; the
// newest images go only after that.
void close(OpenShot& shot) {
    std::vector<void*> shown;
    while (shown.size() < kHeldPastClose && !shot.cache.empty()) {
        shown.push_back(shot.cache.back());
        shot.cache.pop_back();
    }
    for (void* image : shot.cache) vellimMemPool::free(image);
    shot.cache.clear();
    for (auto& maps : shot.maps)
        for (void* m : maps) std::free(m);
    shot.maps.clear();
    vellimMemPool::releaseAfterShotClosed();
    for (void* image : shown) vellimMemPool::free(image);
    // Measured once the release is through, not while it runs.
    vellimMemPool::finishReleases();
}

} // namespace

int main(int argc, char** argv) {
    int cycles = 5;
    bool large = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--cycles=", 0) == 0)
            cycles = std::atoi(a.c_str() + 9);
        else if (a == "--large=0" || a == "--large=1")
            large = a.back() == '1';
        else {
            std::fprintf(stderr, "usage: %s [--cycles=N] [--large=0|1]\n", argv[0]);
            return 2;
        }
    }
    if (cycles < 1 || cycles > 50) return 2;
    Workers workers;
    OpenShot small;
    for (int c = 1; c <= cycles; ++c) {
        if (large) {
            OpenShot big;
            play(workers, big, kLarge, kLarge.frames);
            close(big);
        }
        // The small shot shown, not played yet; measured, then closed before
        // the next cycle's large one opens.
        play(workers, small, kSmall, kShownFrames);
        const struct mallinfo2 mi = ::mallinfo2();
        std::printf("cycle %d resident %lld inuse %zu arenas %zu\n", c, residentBytes(), mi.uordblks + mi.hblkhd,
                    mi.arena + mi.hblkhd);
        std::fflush(stdout);
        close(small);
    }
    {
        std::lock_guard<std::mutex> l(keptLock);
        for (void* p : kept) std::free(p);
        kept.clear();
    }
    return 0;
}
