#include "core/image/vellimMemPool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "testpaths.h"

namespace {

class MemPoolTest : public ::testing::Test {
protected:
    void SetUp() override { vellimMemPool::resetForTesting(); }
    void TearDown() override { vellimMemPool::resetForTesting(); }
};

TEST_F(MemPoolTest, ReusesBlocksOfExactlyTheSameSize) {
    void* a = vellimMemPool::allocate(1000);
    ASSERT_NE(a, nullptr);
    vellimMemPool::free(a);
    void* b = vellimMemPool::allocate(1000);
    EXPECT_EQ(a, b);
    vellimMemPool::free(b);
    // A different size never takes a waiting block.
    void* c = vellimMemPool::allocate(1001);
    EXPECT_NE(c, a);
    EXPECT_EQ(vellimMemPool::blocksWaiting(), 1u);
    vellimMemPool::free(c);
    EXPECT_EQ(vellimMemPool::blocksWaiting(), 2u);
    EXPECT_EQ(vellimMemPool::blocksInUse(), 0u);
}

TEST_F(MemPoolTest, ReleasingTheWaitingBlocksKeepsRecycling) {
    // Frames of a closed shot wait; one of another shot is still handed out.
    std::vector<void*> closed;
    for (int i = 0; i < 4; ++i) closed.push_back(vellimMemPool::allocate(6000));
    void* open = vellimMemPool::allocate(1500);
    for (void* b : closed) vellimMemPool::free(b);
    ASSERT_EQ(vellimMemPool::bytesWaiting(), 24000u);

    EXPECT_EQ(vellimMemPool::releaseWaiting(), 24000u);
    EXPECT_EQ(vellimMemPool::blocksWaiting(), 0u);
    EXPECT_EQ(vellimMemPool::bytesWaiting(), 0u);
    EXPECT_EQ(vellimMemPool::blocksInUse(), 1u);
    EXPECT_EQ(vellimMemPool::releaseWaiting(), 0u);

    // The block handed out before still comes back for reuse, and is reused.
    vellimMemPool::free(open);
    EXPECT_EQ(vellimMemPool::blocksWaiting(), 1u);
    EXPECT_EQ(vellimMemPool::allocate(1500), open);
    vellimMemPool::free(open);
    EXPECT_EQ(vellimMemPool::blocksInUse(), 0u);
}

// A shot destroyed while another plays (one read for an export, the one
// before, let go late by a worker) must not take the playing shot's spare
// blocks: its next frames would come from the system page by page.
TEST_F(MemPoolTest, ReleasingKeepsTheSpareBlocksOfSizesStillInUse) {
    struct Case {
        const char* what;
        size_t playing; // the size of the image still handed out (0: none)
        size_t kept;    // waiting bytes left after the release
    };
    const Case cases[] = {
        {"a shot playing at the closed one's size keeps its spares", 6000, 3 * 6000},
        {"a shot playing at another size keeps only its own", 1500, 2 * 1500},
        {"nothing playing: everything goes", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vellimMemPool::resetForTesting();
        std::vector<void*> spare;
        for (int i = 0; i < 3; ++i) spare.push_back(vellimMemPool::allocate(6000));
        for (int i = 0; i < 2; ++i) spare.push_back(vellimMemPool::allocate(1500));
        void* playing = c.playing ? vellimMemPool::allocate(c.playing) : nullptr;
        for (void* b : spare) vellimMemPool::free(b);
        const size_t waiting = vellimMemPool::bytesWaiting();
        EXPECT_EQ(vellimMemPool::releaseAfterShotClosed(), waiting - c.kept);
        EXPECT_EQ(vellimMemPool::bytesWaiting(), c.kept);
        if (playing) vellimMemPool::free(playing);
    }
}

// A closed shot's images that something still holds at its release (the
// viewports' shown frames, a read-ahead's image let go after the shot) kept
// every spare block of their size waiting for a shot that never came: after
// each close of the demo, its whole frame cache's worth. They go once the
// last of them is back, unless a shot playing at that size asked for a block
// meanwhile.
TEST_F(MemPoolTest, AClosedShotsImagesHeldPastItsReleaseTakeTheirSpareBlocksWithThem) {
    struct Case {
        const char* what;
        size_t playing;   // the size of a shot playing meanwhile, one image and one spare (0: none)
        size_t keptAtEnd; // waiting bytes once every image is back
    };
    const Case cases[] = {
        {"nothing plays: the spares go with the last held image", 0, 0},
        {"a shot plays at another size: only its own blocks stay", 1500, 2 * 1500},
        {"a shot plays at the closed one's size: it keeps them all", 6000, 6 * 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vellimMemPool::resetForTesting();
        // The closed shot's four frames, two of them still held at its release.
        std::vector<void*> frames;
        for (int i = 0; i < 4; ++i) frames.push_back(vellimMemPool::allocate(6000));
        void* playing = nullptr;
        if (c.playing) {
            playing = vellimMemPool::allocate(c.playing);
            vellimMemPool::free(vellimMemPool::allocate(c.playing)); // its spare, never the same block
        }
        vellimMemPool::free(frames[0]);
        vellimMemPool::free(frames[1]);
        const size_t waiting = vellimMemPool::bytesWaiting();
        EXPECT_EQ(vellimMemPool::releaseAfterShotClosed(), 0u);
        vellimMemPool::finishReleases();
        EXPECT_EQ(vellimMemPool::bytesWaiting(), waiting) << "the spares of a size still held went at the release";
        // The playing shot decodes its next frame while the last one is shown;
        // then the held images come back.
        if (playing) {
            void* next = vellimMemPool::allocate(c.playing);
            vellimMemPool::free(playing);
            playing = next;
        }
        vellimMemPool::free(frames[2]);
        vellimMemPool::free(frames[3]);
        if (playing) vellimMemPool::free(playing);
        vellimMemPool::finishReleases();
        EXPECT_EQ(vellimMemPool::bytesWaiting(), c.keptAtEnd);
        EXPECT_EQ(vellimMemPool::blocksInUse(), 0u);
    }
}

// The blocks of a closed shot go back on the pool's own thread; a child
// forked after that has the parent's queue but not its thread, and its own
// releases (its shutdown waits for them) must still be done.
TEST_F(MemPoolTest, ReleasesAfterAForkAreDoneInTheChild) {
    vellimMemPool::free(vellimMemPool::allocate(size_t(1) << 20));
    vellimMemPool::releaseAfterShotClosed();
    vellimMemPool::finishReleases();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child that hangs is ended by the alarm and seen as failed.
        ::alarm(60);
        vellimMemPool::free(vellimMemPool::allocate(size_t(1) << 20));
        vellimMemPool::releaseAfterShotClosed();
        vellimMemPool::finishReleases();
        ::_exit(vellimMemPool::bytesWaiting() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's release did not finish";
}

TEST_F(MemPoolTest, SeveralBlocksOfOneSizeAreAllReused) {
    void* a = vellimMemPool::allocate(64);
    void* b = vellimMemPool::allocate(64);
    vellimMemPool::free(a);
    vellimMemPool::free(b);
    void* c = vellimMemPool::allocate(64);
    void* d = vellimMemPool::allocate(64);
    EXPECT_TRUE((c == a && d == b) || (c == b && d == a));
    EXPECT_EQ(vellimMemPool::blocksWaiting(), 0u);
    vellimMemPool::free(c);
    vellimMemPool::free(d);
}

// Images of ever new sizes must not make the pool keep every size it has seen.
TEST_F(MemPoolTest, WaitingBlocksStayUnderTheByteBound) {
    vellimMemPool::setWaitingLimitForTesting(10000);
    void* last = nullptr;
    for (size_t i = 0; i < 2000; ++i) {
        last = vellimMemPool::allocate(1000 + i);
        ASSERT_NE(last, nullptr);
        vellimMemPool::free(last);
        ASSERT_LE(vellimMemPool::bytesWaiting(), 10000u) << "after size " << 1000 + i;
    }
    EXPECT_GE(vellimMemPool::blocksWaiting(), 1u);
    // The block just returned survives the eviction and is reused.
    void* again = vellimMemPool::allocate(2999);
    EXPECT_EQ(again, last);
    vellimMemPool::free(again);

    // Blocks of the size being returned go last: the fourth 2500-byte block
    // overflows the bound and pushes out the 100-byte block, not its own kind.
    vellimMemPool::resetForTesting();
    vellimMemPool::setWaitingLimitForTesting(10000);
    void* other = vellimMemPool::allocate(100);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(vellimMemPool::allocate(2500));
    vellimMemPool::free(other);
    for (void* b : blocks) vellimMemPool::free(b);
    EXPECT_EQ(vellimMemPool::bytesWaiting(), 10000u);
    EXPECT_EQ(vellimMemPool::blocksWaiting(), 4u);

    // A block larger than the bound goes straight back to the heap.
    void* huge = vellimMemPool::allocate(20000);
    vellimMemPool::free(huge);
    EXPECT_EQ(vellimMemPool::bytesWaiting(), 10000u);
    EXPECT_EQ(vellimMemPool::blocksInUse(), 0u);
}

TEST_F(MemPoolTest, DoubleFreeRaisesAndUnknownPointerIsLeakedWithWarning) {
    LogCapture log;
    void* a = vellimMemPool::allocate(16);
    vellimMemPool::free(a);
    try {
        vellimMemPool::free(a);
        FAIL() << "second free accepted";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_NE(std::string(e.what()).find("It has been freed already."), std::string::npos);
    }
    int local[4] = {1, 2, 3, 4};
    vellimMemPool::free(local); // must not reach the heap
    EXPECT_EQ(log.count("Pointer is unknown. Leaking it."), 1);
    EXPECT_EQ(local[3], 4);
    // The pool still works after the error (its lock was released).
    void* b = vellimMemPool::allocate(16);
    EXPECT_EQ(b, a);
    vellimMemPool::free(b);
}

TEST_F(MemPoolTest, ClearReportsLeakedBlocksAndThenFreesStraightToTheHeap) {
    LogCapture log;
    void* a = vellimMemPool::allocate(10);
    void* b = vellimMemPool::allocate(20);
    vellimMemPool::free(vellimMemPool::allocate(30)); // waiting block, freed by clear
    vellimMemPool::clear();
    EXPECT_EQ(log.count("CLEARING MEMPOOL. 2 BUFFERS LEAKED."), 1);
    EXPECT_EQ(vellimMemPool::blocksWaiting(), 0u);
    const size_t before = log.size();
    vellimMemPool::free(a); // heap free, no message (ASan reports a leak otherwise)
    vellimMemPool::free(b);
    EXPECT_EQ(log.size(), before);
}

TEST_F(MemPoolTest, ClearWithNothingInUseIsSilent) {
    LogCapture log;
    vellimMemPool::free(vellimMemPool::allocate(8));
    vellimMemPool::clear();
    EXPECT_EQ(log.count("CLEARING MEMPOOL"), 0);
}

TEST_F(MemPoolTest, FailedAllocationIsReportedAndNotRecorded) {
    LogCapture log;
    vellimMemPool::setHeapAllocatorForTesting([](size_t) -> void* { return nullptr; });
    void* p = vellimMemPool::allocate(4096);
    vellimMemPool::setHeapAllocatorForTesting(nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(vellimMemPool::blocksInUse(), 0u);
    EXPECT_EQ(log.count("cannot allocate"), 1);
}

TEST_F(MemPoolTest, ConcurrentAllocateAndFreeKeepTheTablesConsistent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                void* p = vellimMemPool::allocate(size_t(128 + 32 * ((i + t) % 4)));
                static_cast<char*>(p)[0] = char(i);
                vellimMemPool::free(p);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(vellimMemPool::blocksInUse(), 0u);
    EXPECT_LE(vellimMemPool::blocksWaiting(), 16u);
}

// Cycles of eight 1080p cameras and the demo's four after them, through the
// pool's own source in orvanti_heap_shots, a process built without the
// sanitizers (their allocator is not the C library's), measured once the
// small shot is shown and before any of the live view's upkeep of the heap.
// The pool's blocks lie in the decoding threads' arenas among small blocks
// that live on; while the closed shot's freed pages stayed there, the
// resident size climbed by the large shot's frames and lens maps cycle after
// cycle (to 250 MB from 78); while the images still held at the release
// (the shown frames) kept their size's spare blocks, the large shot's whole
// cache stayed in use.
struct ShotCycle {
    long long resident = 0, inUse = 0, arenas = 0;
};

std::vector<ShotCycle> runShotCycles(const std::string& options, std::string& text) {
    std::vector<ShotCycle> cycles;
    const std::string tool = orvanti_test::binaryDir() + "/orvanti_heap_shots";
    FILE* out = ::popen(("'" + tool + "' " + options + " 2>&1").c_str(), "r");
    if (!out) return cycles;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        text += line;
        int c = 0;
        ShotCycle m;
        if (std::sscanf(line, "cycle %d resident %lld inuse %lld arenas %lld", &c, &m.resident, &m.inUse, &m.arenas) == 4)
            cycles.push_back(m);
    }
    const int status = ::pclose(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) cycles.clear();
    return cycles;
}

TEST(MemPoolOnTheCLibraryHeap, ShotCyclesKeepTheResidentSizeOfTheSmallShotAlone) {
    const std::string tool = orvanti_test::binaryDir() + "/orvanti_heap_shots";
    if (!std::filesystem::exists(tool)) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << tool << " is not built";
    constexpr long long MB = 1024 * 1024;
    // A fifth of what one closed large shot holds (30 cached 1080p frames and
    // eight cameras' lens maps, about 390 MB). What stays resident meanwhile
    // is the free top of each worker's arena, which the C library keeps below
    // its trim threshold (15 to 40 MB here).
    constexpr long long kBound = 80 * MB;
    std::string text;
    const std::vector<ShotCycle> cycles = runShotCycles("--cycles=5 --large=1", text);
    ASSERT_EQ(cycles.size(), 5u) << text;
    const std::vector<ShotCycle> alone = runShotCycles("--cycles=5 --large=0", text);
    ASSERT_EQ(alone.size(), 5u) << text;
    EXPECT_LT(cycles.back().resident - cycles.front().resident, kBound) << text;
    for (size_t c = 0; c < cycles.size(); ++c) {
        EXPECT_LT(cycles[c].resident - alone[c].resident, kBound) << "cycle " << c + 1 << "\n" << text;
        EXPECT_LT(cycles[c].inUse - alone[c].inUse, kBound) << "cycle " << c + 1 << "\n" << text;
    }
}

} // namespace
