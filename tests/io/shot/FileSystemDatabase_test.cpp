#include "io/shot/FileSystemDatabase.h"

#include "../video/LoaderTestUtil.h"
#include "core/testutil/LogCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

int entryCount(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        ::closedir(d);
    }
    return n;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes every write beyond `bytes` fail with EFBIG while it exists, as a full
// disk would (SIGXFSZ ignored so the write reports the error instead).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace

TEST(FileSystemDatabase, ReadsKeyValueLinesAsStored) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    spit(path, "Name\t  Walk 01  \r\n"
               "no tab on this line\n"
               "\tvalue of the empty key\n"
               "Servers\ta,b\n"
               "CameraCount\t4\n"
               " Lead\t\t x\t\n"
               "Empty\t \t\n"
               "Stars\t1\n"
               "Stars\t5\n"
               "Last\tno line feed");
    ShotMetaData m{{"Keep", "me"}};
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, m));
    const ShotMetaData expected{{"Keep", "me"}, {"Name", "Walk 01"}, {"", "value of the empty key"},
                                {" Lead", "x"}, {"Empty", ""},       {"Stars", "5"},
                                {"Last", "no line feed"}};
    EXPECT_EQ(m, expected);
}

// A value longer than any read buffer stays one value: its tail must not turn
// into keys of its own.
TEST(FileSystemDatabase, LongLinesAreReadWhole) {
    ScratchDir dir;
    const std::string path = dir.file("long.txt");
    const std::string longValue = std::string(4997, 'x') + "B\tpiece" + std::string(20000, 'y');
    spit(path, "A\t" + longValue + "\nC\tafter\n");
    ShotMetaData m;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, m));
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m["A"], longValue);
    EXPECT_EQ(m["C"], "after");
}

TEST(FileSystemDatabase, AbsurdlyLongLineIsSkippedWithAWarning) {
    ScratchDir dir;
    const std::string path = dir.file("huge.txt");
    spit(path, "A\t" + std::string(FileSystemDatabase::MAX_LINE_BYTES + 10, 'x') + "\nB\tkept\n");
    LogCapture log;
    ShotMetaData m;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, m));
    EXPECT_EQ(m, (ShotMetaData{{"B", "kept"}}));
    EXPECT_EQ(log.count("skipping a line of more than"), 1);
}

TEST(FileSystemDatabase, MissingFileWarnsAndKeepsTheMap) {
    LogCapture log;
    ShotMetaData m{{"Keep", "me"}};
    EXPECT_FALSE(FileSystemDatabase::readMetaData("/nonexistent/meta.txt", m));
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(log.count("FileSystemDatabase: couldn't open file to read meta data '/nonexistent/meta.txt'"), 1);
}

TEST(FileSystemDatabase, WritesEntriesInByteOrderWithoutRegistryOnlyKeys) {
    ScratchDir dir;
    const ShotMetaData m{{"tweakedFramerate", "50/1;"}, {"Uid", "1f"},          {"CameraUids", "a,b"},
                         {"Filename", "/shots/a"},      {"Servers", "x"},       {"CameraCount", "2"},
                         {"Name", ""},                  {"Comment", "two  words"}};
    struct Case {
        bool skipEmptyName;
        const char* expected;
    } cases[] = {
        {true, "CameraUids\ta,b\nComment\ttwo  words\nUid\t1f\ntweakedFramerate\t50/1;\n"},
        {false, "CameraUids\ta,b\nComment\ttwo  words\nName\t\nUid\t1f\ntweakedFramerate\t50/1;\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const std::string path = dir.file("meta.txt");
        ASSERT_TRUE(FileSystemDatabase::writeMetaDataFile(path, m, c.skipEmptyName));
        EXPECT_EQ(slurp(path), c.expected) << c.skipEmptyName;
        EXPECT_EQ(log.count("writeMetaDataFile: " + path), 1);
    }
    ASSERT_TRUE(FileSystemDatabase::writeMetaData(dir.path, m, true));
    EXPECT_EQ(slurp(dir.file("meta.txt")), cases[0].expected);
}

// Line breaks in values and TABs or line breaks in keys would start new
// entries when read back; they are written as blanks.
TEST(FileSystemDatabase, LineBreaksCannotInjectEntries) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    const ShotMetaData m{{"Comment", "first\nInjected\tvalue\r\nmore"}, {"Bad\tKey\n", "v"}};
    ASSERT_TRUE(FileSystemDatabase::writeMetaDataFile(path, m, true));
    ShotMetaData back;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, back));
    EXPECT_EQ(back, (ShotMetaData{{"Bad Key ", "v"}, {"Comment", "first Injected\tvalue  more"}}));
}

TEST(FileSystemDatabase, RoundTripKeepsEveryEntry) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    ShotMetaData m{{"Actors", "Alice, Bob"}, {"Framerate", "30000/1001"}, {"Name", "Grüße"},
                   {"", "empty key"},        {" lead", "x y"},            {"Empty", ""}};
    ASSERT_TRUE(FileSystemDatabase::writeMetaDataFile(path, m, false));
    ShotMetaData back;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, back));
    EXPECT_EQ(back, m);
}

TEST(FileSystemDatabase, FailedWriteKeepsThePreviousFile) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    spit(path, "Name\told\n");
    LogCapture log;
    {
        FileSizeLimit limit(64);
        const ShotMetaData big{{"Comment", std::string(100000, 'c')}};
        EXPECT_FALSE(FileSystemDatabase::writeMetaDataFile(path, big, true));
    }
    EXPECT_EQ(slurp(path), "Name\told\n");
    EXPECT_EQ(log.count("failed to write meta data"), 1);
    // No temporary file is left beside it.
    EXPECT_EQ(entryCount(dir.path), 1);
    EXPECT_FALSE(FileSystemDatabase::writeMetaDataFile("/nonexistent/dir/meta.txt", ShotMetaData{{"A", "b"}}, true));
    EXPECT_EQ(log.count("FileSystemDatabase: couldn't open directory to write meta data '/nonexistent/dir/meta.txt'"), 1);
}

TEST(FileSystemDatabase, DeleteTreeRemovesEverythingBelowButNeverFollowsLinks) {
    ScratchDir dir;
    // A tree with a nested folder, and links to a file and a folder outside it.
    const std::string outside = dir.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    spit(outside + "/precious.txt", "keep");
    const std::string tree = dir.file("shot");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    spit(tree + "/meta.txt", "Name\tx\n");
    spit(tree + "/sub/stream00.avi", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/linkToDir").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/precious.txt").c_str(), (tree + "/sub/linkToFile").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", (tree + "/dangling").c_str()), 0);

    EXPECT_TRUE(FileSystemDatabase::deleteTree(tree));
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(slurp(outside + "/precious.txt"), "keep");

    // The empty path touches nothing; a missing directory warns and fails.
    EXPECT_TRUE(FileSystemDatabase::deleteTree(""));
    LogCapture log;
    EXPECT_FALSE(FileSystemDatabase::deleteTree(dir.file("missing")));
    EXPECT_EQ(log.count("FileSystemDatabase: directory '" + dir.file("missing") + "' is unreadable"), 1);
}

TEST(FileSystemDatabase, DeleteTreeStopsAtAnEntryThatCannotGo) {
    // Root may remove files from read-only folders.
    if (::geteuid() == 0) GTEST_SKIP() << "needs a user without the right to remove";
    ScratchDir dir;
    const std::string tree = dir.file("shot");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/locked").c_str(), 0755), 0);
    spit(tree + "/locked/file", "x");
    ASSERT_EQ(::chmod((tree + "/locked").c_str(), 0555), 0);
    EXPECT_FALSE(FileSystemDatabase::deleteTree(tree));
    EXPECT_TRUE(exists(tree + "/locked/file"));
    ::chmod((tree + "/locked").c_str(), 0755);
}

TEST(FileSystemDatabase, EscapeNameKeepsTheLength) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Walk 01/b\xc3\xa4r.v2-x_y", "Walk_01_b__r.v2-x_y"},
        {"", ""},
        {"a:b*c?d", "a_b_c_d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystemDatabase::escapeName(c.in), c.out) << c.in;
        EXPECT_EQ(FileSystemDatabase::escapeName(c.in).size(), std::string(c.in).size());
    }
}

TEST(ShotMetaDataRegistry, EntriesAreCreatedOnLookupAndFilesMergeIntoThem) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    r.clear();
    EXPECT_FALSE(r.contains(7));
    bool present = true;
    EXPECT_EQ(r.value(7, "Name", &present), "");
    EXPECT_FALSE(present);
    EXPECT_TRUE(r.contains(7));
    EXPECT_FALSE(r.has(7, "Name"));
    r.setValue(7, "Keep", "me");
    EXPECT_EQ(ShotMetaData::getName(r.get(7)), "");

    ScratchDir dir;
    spit(dir.file("meta.txt"), "Name\tWalk\nStars\t3\n");
    ASSERT_TRUE(r.readFile(7, dir.file("meta.txt")));
    EXPECT_EQ(r.get(7), (ShotMetaData{{"Keep", "me"}, {"Name", "Walk"}, {"Stars", "3"}}));
    EXPECT_EQ(ShotMetaData::getName(r.get(7)), "Walk");

    r.setValue(7, "Filename", dir.path);
    ASSERT_TRUE(writeMetaDataForShot(7));
    EXPECT_EQ(slurp(dir.file("meta.txt")), "Keep\tme\nName\tWalk\nStars\t3\n");
    LogCapture log;
    EXPECT_FALSE(writeMetaDataForShot(8));
    EXPECT_EQ(log.count("has no directory"), 1);
    r.erase(7);
    EXPECT_FALSE(r.contains(7));
    r.clear();
}

// Several threads update entries at once (the GUI thread, an export, a batch
// job): no update is lost.
TEST(ShotMetaDataRegistry, ConcurrentUpdatesAreNotLost) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    r.clear();
    constexpr int THREADS = 4, ROUNDS = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&r, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                r.with(1, [](ShotMetaData& m) {
                    m["Count"] = std::to_string(std::atoi(m["Count"].c_str()) + 1);
                });
                r.setValue(100 + t, "Key" + std::to_string(i), "v");
                (void)r.get(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(r.value(1, "Count"), std::to_string(THREADS * ROUNDS));
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(r.get(100 + t).size(), size_t(ROUNDS));
    r.clear();
}
