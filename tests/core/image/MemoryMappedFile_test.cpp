#include "core/image/MemoryMappedFile.h"

#include <gtest/gtest.h>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/testutil/LogCapture.h"
#include "core/testutil/ResidentMemory.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr uint64_t GiB = uint64_t(1) << 30;

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvanti_mmap_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A sparse file of `size` bytes with an 8-byte marker (its own offset) at each offset given.
    std::string sparseFile(const char* name, uint64_t size, std::initializer_list<uint64_t> markers) {
        const std::string p = (dir / name).string();
        const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
        for (uint64_t m : markers) EXPECT_EQ(::pwrite(fd, &m, 8, off_t(m)), 8);
        ::close(fd);
        return p;
    }
    static uint64_t markerAt(const MemoryMappedFile::Range& r) {
        uint64_t v = 0;
        std::memcpy(&v, r.data(), 8);
        return v;
    }
    fs::path dir;
};

TEST_F(MappedFileTest, SmallFileMapsWhole) {
    const std::string p = sparseFile("small", 100, {0, 90});
    MemoryMappedFile f;
    ASSERT_TRUE(f.open(p, 1));
    EXPECT_EQ(f.fileSize(), 100u);
    EXPECT_EQ(f.viewLength(), 100u);
    auto whole = f.window(0, 100);
    auto r = f.window(90, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.data(), whole.data() + 90);
    EXPECT_EQ(markerAt(r), 90u);
    EXPECT_FALSE(f.window(90, 11));
    EXPECT_TRUE(f.window(100, 0));
    EXPECT_FALSE(f.window(101, 0));
    EXPECT_FALSE(f.window(UINT64_MAX - 4, 10)); // no wrap-around of offset + length
    EXPECT_EQ(f.viewOffset(), 0u);
}

TEST_F(MappedFileTest, OpenRefusesWhatCannotBeMapped) {
    MemoryMappedFile f;
    f.close(); // never opened: nothing happens
    EXPECT_FALSE(f.open("", 1));
    EXPECT_FALSE(f.open((dir / "missing").string(), 1));
    EXPECT_FALSE(f.open(sparseFile("empty", 0, {}), 1));
    EXPECT_FALSE(f.open(dir.string(), 1));
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(f.window(0, 1));
}

// A 3 GiB sparse file: the 2 GiB view moves in 16 MiB units, one unit before the
// requested offset, and never past the last full window.
TEST_F(MappedFileTest, WindowMovesOverALargeFile) {
    const std::string p = sparseFile("large", 3 * GiB, {16, 512 * MiB, 2304 * MiB, 3 * GiB - 8});
    MemoryMappedFile f;
    ASSERT_TRUE(f.open(p, 1));
    EXPECT_EQ(f.viewLength(), 2 * GiB);

    // Inside the first view: no move.
    ASSERT_TRUE(f.window(512 * MiB, 8));
    EXPECT_EQ(f.viewOffset(), 0u);

    auto b = f.window(2304 * MiB, 8);
    ASSERT_TRUE(b);
    EXPECT_EQ(f.viewOffset(), 1040 * MiB); // 65 units: the limit
    EXPECT_EQ(f.viewLength(), 2032 * MiB); // reaches the end of the file
    EXPECT_EQ(markerAt(b), 2304 * MiB);
    auto end = f.window(3 * GiB - 8, 8);
    ASSERT_TRUE(end);
    EXPECT_EQ(markerAt(end), 3 * GiB - 8);

    // Before the view: it moves back to one unit before the offset's unit.
    auto a = f.window(512 * MiB, 8);
    ASSERT_TRUE(a);
    EXPECT_EQ(f.viewOffset(), 496 * MiB);
    EXPECT_EQ(f.viewLength(), 2 * GiB);
    EXPECT_EQ(markerAt(a), 512 * MiB);

    auto c = f.window(16, 8);
    ASSERT_TRUE(c);
    EXPECT_EQ(f.viewOffset(), 0u);
    EXPECT_EQ(markerAt(c), 16u);

    // Ranges taken before the moves still read their bytes: their views stay mapped.
    EXPECT_EQ(markerAt(a), 512 * MiB);
    EXPECT_EQ(markerAt(b), 2304 * MiB);
    EXPECT_FALSE(f.window(0, 2 * GiB + 1)); // longer than any view
    f.close();
    EXPECT_EQ(markerAt(b), 2304 * MiB); // even after close
}

TEST_F(MappedFileTest, ConcurrentReadersNeverLoseTheirBytes) {
    const std::string p = sparseFile("shared", 3 * GiB, {16, 2560 * MiB});
    MemoryMappedFile f;
    ASSERT_TRUE(f.open(p, 1));
    std::atomic<int> bad{0};
    auto reader = [&](uint64_t offset) {
        for (int i = 0; i < 200; ++i) {
            auto r = f.window(offset, 8);
            if (!r) {
                ++bad;
                continue;
            }
            std::this_thread::yield(); // let the other reader move the view meanwhile
            if (markerAt(r) != offset) ++bad;
        }
    };
    std::thread t1(reader, 16), t2(reader, 2560 * MiB);
    t1.join();
    t2.join();
    EXPECT_EQ(bad.load(), 0);
}

// Released ranges leave the process's resident memory (the system may drop more
// around them: a large page mapped whole goes whole), and every byte reads the
// same after.
TEST_F(MappedFileTest, ReleasedPagesLeaveTheProcessAndReadTheSameAfter) {
    constexpr uint64_t KiB = 1024;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t size = 8 * MiB + 1000; // a partial last page
    const std::string p = (dir / "pages").string();
    {
        std::vector<uint32_t> words(size_t(size / 4 + 1));
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint32_t(i * 2654435761u);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
    }
    auto wordsMatch = [&](const MemoryMappedFile::Range& all) {
        for (uint64_t i = 0; i + 4 <= size; i += 4) {
            uint32_t w = 0;
            std::memcpy(&w, all.data() + i, 4);
            if (w != uint32_t((i / 4) * 2654435761u)) return false;
        }
        return true;
    };
    struct Case {
        const char* name;
        uint64_t offset, length;
    };
    const Case cases[] = {
        {"whole file", 0, size},
        {"middle, unaligned", 3 * MiB + 100, MiB},
        {"tail to the partial page", size - 300 * KiB, 300 * KiB},
        {"head", 0, 10},
        {"nothing", 4 * MiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryMappedFile f;
        ASSERT_TRUE(f.open(p, 1));
        const MemoryMappedFile::Range all = f.window(0, size);
        ASSERT_TRUE(all);
        ASSERT_TRUE(wordsMatch(all)); // every page read, so every page resident
        const int64_t before = residentBytesOfMappedFile(p);
        if (before < 0) {
            if (orvanti_test::underCI()) FAIL() << "no /proc/self/smaps to count resident pages";
            GTEST_SKIP() << "no /proc/self/smaps to count resident pages";
        }
        const uint64_t pages = (size + page - 1) / page;
        ASSERT_EQ(uint64_t(before), pages * page);
        MemoryMappedFile::releasePages(f.window(c.offset, c.length));
        // At least every page the range touches is gone.
        const uint64_t touched = c.length ? (c.offset + c.length + page - 1) / page - c.offset / page : 0;
        EXPECT_LE(uint64_t(residentBytesOfMappedFile(p)), (pages - touched) * page);
        EXPECT_TRUE(wordsMatch(all)); // read in again from the file
        f.releaseView();
        EXPECT_EQ(residentBytesOfMappedFile(p), 0);
        EXPECT_TRUE(wordsMatch(all));
    }
    MemoryMappedFile::releasePages(MemoryMappedFile::Range()); // an empty range releases nothing
}

TEST_F(MappedFileTest, FileCutShortAfterOpenIsRefusedNotFaulted) {
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const std::string p = sparseFile("cut", 4 * page, {0, 3 * page});
    MemoryMappedFile f;
    ASSERT_TRUE(f.open(p, 1));
    ASSERT_EQ(::truncate(p.c_str(), off_t(page)), 0);
    LogCapture log;
    EXPECT_FALSE(f.window(3 * page, 8)); // reading these mapped bytes would raise SIGBUS
    EXPECT_EQ(log.count("past the end"), 1);
    auto r = f.window(0, 8);
    ASSERT_TRUE(r);
    EXPECT_EQ(markerAt(r), 0u);
}

} // namespace

namespace {

// Lines of this process's memory map that name the path.
int mappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos) ++n;
    return n;
}

bool descriptorOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

TEST_F(MappedFileTest, ConstructionAndDestructionLeaveNothingOpen) {
    const std::string p = sparseFile("small.bin", 100, {0});
    {
        MemoryMappedFile never;
        EXPECT_EQ(never.descriptor(), -1);
        EXPECT_FALSE(never.hasMapping());
        EXPECT_EQ(never.windowCapacity(), 0u);
        EXPECT_EQ(never.fileSize(), 0u);
        EXPECT_EQ(never.viewOffset(), 0u);
        EXPECT_EQ(never.viewLength(), 0u);
        EXPECT_TRUE(never.path().empty());
        EXPECT_FALSE(never.window(0, 1));
        never.close(); // closes nothing
    }
    int fd = -1;
    {
        MemoryMappedFile m;
        ASSERT_TRUE(m.open(p, 1));
        fd = m.descriptor();
        EXPECT_TRUE(descriptorOpen(fd));
        EXPECT_TRUE(m.hasMapping());
        EXPECT_EQ(m.mode(), 1);
        EXPECT_EQ(m.windowCapacity(), MemoryMappedFile::kWindowSize);
        EXPECT_EQ(mappingsOf(p), 1);
        m.close();
        EXPECT_EQ(m.descriptor(), -1);
        EXPECT_FALSE(m.hasMapping());
        EXPECT_EQ(mappingsOf(p), 0);
        ASSERT_TRUE(m.open(p, 1)); // open again, then destroyed while mapped
        fd = m.descriptor();
        EXPECT_EQ(mappingsOf(p), 1);
    }
    // The kernel's view: the mapping is gone and the descriptor closed.
    EXPECT_EQ(mappingsOf(p), 0);
    EXPECT_FALSE(descriptorOpen(fd));
}

} // namespace
