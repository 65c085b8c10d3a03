// Rounds of what the GUI thread asks of the C heap while the tiled view is
// laid out anew and played, in a process of its own with the C library's own
// allocator (the test binaries run under a sanitizer's allocator, which has
// other ways). Per round: the four viewports' frame buffers are made anew,
// multisampled and resolved, at the sizes the OpenGL driver asks for in a
// maximised window (64-byte aligned); small blocks are made meanwhile, some of
// which outlive the round (events, texts, the toolkit's state: a window of them
// keeps the bytes in use flat); then the frames of a round are played, each
// camera's image passing through the preview's scaled copy and its pixmap, at
// the sizes the program asks for with the demo's cameras.
//
//   orvanti_heap_rounds --heap=program|default [--rounds=N]
// program: the live view's upkeep of the heap at every frame shown
// (platform::HeapUpkeep); default: none. Prints per round
//   "round <r> arena <bytes> inuse <bytes> resident <bytes>"
// (the bytes the arenas took from the system, those in use, the resident size).
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "platform/HeapPolicy.h"

namespace {

constexpr int kViewports = 4;
constexpr size_t kMultisampled = 10207232, kResolved = 5046272; // per viewport
constexpr size_t kScaled = 2076672, kPixmap = 1556480;         // per camera and frame
constexpr int kFrames = platform::HeapUpkeep::kFramesBetweenReleases;
constexpr size_t kSmallKept = 20000; // the small blocks alive at once

long long residentBytes() {
    std::ifstream in("/proc/self/statm");
    long long size = 0, resident = 0;
    in >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

void* filled(size_t bytes, int value) {
    void* p = std::malloc(bytes);
    if (!p) std::exit(3);
    std::memset(p, value, bytes < 256 ? bytes : 256);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    std::string heap;
    int rounds = 12;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--heap=", 0) == 0)
            heap = a.substr(7);
        else if (a.rfind("--rounds=", 0) == 0)
            rounds = std::atoi(a.c_str() + 9);
    }
    if ((heap != "program" && heap != "default") || rounds < 3 || rounds > 1000) {
        std::fprintf(stderr, "usage: %s --heap=program|default [--rounds=3..1000]\n", argv[0]);
        return 1;
    }
    platform::HeapUpkeep upkeep;
    std::vector<void*> buffers;
    std::deque<void*> small;
    for (int r = 1; r <= rounds; ++r) {
        for (void* b : buffers) std::free(b);
        buffers.clear();
        for (int v = 0; v < kViewports; ++v) {
            for (size_t bytes : {kMultisampled, kResolved}) {
                void* b = nullptr;
                if (::posix_memalign(&b, 64, bytes) != 0) return 3;
                std::memset(b, 0, bytes); // the driver clears them: every page resident
                buffers.push_back(b);
            }
            for (int i = 0; i < 2000; ++i) small.push_back(filled(64 + size_t(i % 50) * 16, 1));
        }
        for (int f = 0; f < kFrames; ++f) {
            for (int v = 0; v < kViewports; ++v) {
                void* scaled = filled(kScaled, 2);
                std::memset(scaled, 2, kScaled);
                void* pixmap = filled(kPixmap, 2);
                std::memset(pixmap, 2, kPixmap);
                std::free(scaled);
                for (int i = 0; i < 5; ++i) small.push_back(filled(100, 3));
                std::free(pixmap);
            }
            if (heap == "program") upkeep.frameShown();
        }
        while (small.size() > kSmallKept) {
            std::free(small.front());
            small.pop_front();
        }
        const struct mallinfo2 m = ::mallinfo2();
        std::printf("round %d arena %zu inuse %zu resident %lld\n", r, m.arena, m.uordblks + m.hblkhd, residentBytes());
    }
    for (void* b : buffers) std::free(b);
    for (void* s : small) std::free(s);
    return 0;
}
