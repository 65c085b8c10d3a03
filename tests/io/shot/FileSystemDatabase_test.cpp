#include "io/shot/FileSystemDatabase.h"

#include "../video/LoaderTestUtil.h"
#include "core/misc/StringUtils.h"
#include "core/testutil/LogCapture.h"
#include "support/FaultInjection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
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

// Whether the key edit can take a meta.txt whole, decided from its text: what
// editors and other programs write is whole; only what no reader takes whole
// is not.
TEST(FileSystemDatabase, MetaTextIsWholeWhenEveryReaderTakesIt) {
    const struct {
        const char* name;
        std::string text;
        const char* damage; // empty: whole
    } cases[] = {
        {"entries", "CameraUids\t1a2b,ff00\nName\twalk\n", ""},
        {"blank line and CR", "Name\twalk\r\n\nStars\t3\n", ""},
        {"no cameras", "CameraUids\t\nName\twalk\n", ""},
        {"empty", "", ""},
        {"no final line feed", "Name\twalk\nTime\t2026-01-05 10:00:00", ""},
        {"a line without a TAB", "Name\twalk\nComment   my note\n", ""},
        {"byte-order mark", "\xEF\xBB\xBF" "CameraUids\t1a\nName\twalk\n", ""},
        {"CR LF camera list", "CameraUids\t1a,2b\r\nName\twalk\r\n", ""},
        {"binary", std::string("Name\tw\0lk\n", 10), "it holds binary data"},
        {"camera list cut at a comma", "CameraUids\t1a2b,\n", "its CameraUids value on line 1"},
        {"camera list of words", "CameraUids\tone,two\n", "its CameraUids value on line 1"},
        {"camera list of words behind a mark", "\xEF\xBB\xBF" "CameraUids\tone\n", "its CameraUids value on line 1"},
    };
    for (const auto& c : cases) {
        const std::string damage = FileSystemDatabase::metaTextDamage(c.text);
        if (*c.damage == 0)
            EXPECT_EQ(damage, "") << c.name;
        else
            EXPECT_EQ(damage.rfind(c.damage, 0), 0u) << c.name << ": " << damage;
    }
}

// An edit changes the lines of its keys; every other byte of the file stays,
// whatever its order, duplicates or spacing.
TEST(FileSystemDatabase, AnEditChangesOnlyItsOwnLines) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    const struct {
        const char* name;
        std::string before;
        std::map<std::string, std::string> changes;
        std::string after;
    } cases[] = {
        {"replaced", "Name\twalk\nStars\t3\nTime\tt\n", {{"Stars", "4"}}, "Name\twalk\nStars\t4\nTime\tt\n"},
        {"added in key order", "CameraUids\ta\nName\twalk\nTime\tt\n", {{"Stars", "5"}},
         "CameraUids\ta\nName\twalk\nStars\t5\nTime\tt\n"},
        {"added at the end", "Comment\tx\n", {{"Stars", "1"}}, "Comment\tx\nStars\t1\n"},
        {"unsorted file keeps its order", "Time\tt\nStars\t2\nName\t  padded  \n", {{"Stars", "4"}},
         "Time\tt\nStars\t4\nName\t  padded  \n"},
        {"the line a reader keeps", "Stars\t1\nName\tw\nStars\t2\n", {{"Stars", "3"}},
         "Stars\t1\nName\tw\nStars\t3\n"},
        {"no new entries from a value", "Name\tw\n", {{"Comment", "two\nlines"}}, "Comment\ttwo lines\nName\tw\n"},
        {"unchanged", "Name\tw\nStars\t4\n", {{"Stars", "4"}}, "Name\tw\nStars\t4\n"},
    };
    for (const auto& c : cases) {
        spit(path, c.before);
        std::string reason;
        EXPECT_TRUE(FileSystemDatabase::updateMetaDataFile(path, c.changes, nullptr, reason)) << c.name << reason;
        EXPECT_EQ(slurp(path), c.after) << c.name;
    }
    EXPECT_EQ(entryCount(dir.path), 1) << "a temporary file was left";
}

// Files as editors leave them: the edit changes its own line and keeps every
// other byte, the byte-order mark where it stands, the CR of the line it edits
// and the missing line feed of a last line.
TEST(FileSystemDatabase, AnEditOfAnEditorsFileKeepsEveryOtherByte) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string before;
        std::map<std::string, std::string> changes;
        std::string after;
    } cases[] = {
        {"no final line feed", "Name\twalk\nStars\t3\nTime\t2026-01-05 10:00:00", {{"Stars", "4"}},
         "Name\twalk\nStars\t4\nTime\t2026-01-05 10:00:00"},
        {"the edited line is the last", "Name\twalk\nStars\t3", {{"Stars", "4"}}, "Name\twalk\nStars\t4"},
        {"a line added behind a last line without a feed", "Comment\tx", {{"Stars", "1"}}, "Comment\tx\nStars\t1"},
        {"a line without a TAB", "Comment   my note\nName\twalk\nStars\t3\n", {{"Stars", "5"}},
         "Comment   my note\nName\twalk\nStars\t5\n"},
        {"byte-order mark, first key edited", mark + "Actors\tAlice\nStars\t3\n", {{"Actors", "Alice, Bob"}},
         mark + "Actors\tAlice, Bob\nStars\t3\n"},
        {"byte-order mark, a key added before the first", mark + "Name\twalk\n", {{"Actors", "Bob"}},
         mark + "Actors\tBob\nName\twalk\n"},
        {"CR LF", "Name\twalk\r\nStars\t3\r\nTime\tt\r\n", {{"Stars", "4"}},
         "Name\twalk\r\nStars\t4\r\nTime\tt\r\n"},
        {"CR LF, a key added", "Name\twalk\r\nTime\tt\r\n", {{"Stars", "2"}},
         "Name\twalk\r\nStars\t2\r\nTime\tt\r\n"},
        {"all of them", mark + "Actors\tA\r\nNo tab here\r\nStars\t3\r\nTime\tt\r", {{"Stars", "1"}},
         mark + "Actors\tA\r\nNo tab here\r\nStars\t1\r\nTime\tt\r"},
        {"empty", "", {{"Stars", "4"}}, "Stars\t4\n"},
    };
    for (const auto& c : cases) {
        spit(path, c.before);
        std::string reason;
        EXPECT_TRUE(FileSystemDatabase::updateMetaDataFile(path, c.changes, nullptr, reason)) << c.name << ": "
                                                                                               << reason;
        EXPECT_EQ(slurp(path), c.after) << c.name;
    }
    EXPECT_EQ(entryCount(dir.path), 1) << "a temporary file was left";

    // Removing a last line without a line feed leaves the lines before it,
    // the feed of the one before it included.
    for (const std::string& before : {std::string("\nName\twalk"), std::string("Stars\t3\r\nName\twalk")}) {
        spit(path, before);
        std::string reason;
        EXPECT_TRUE(FileSystemDatabase::updateMetaDataFile(
            path,
            [](const std::map<std::string, std::string>*) {
                FileSystemDatabase::MetaEdit e;
                e.remove.insert("Name");
                return e;
            },
            nullptr, reason))
            << reason;
        EXPECT_EQ(slurp(path), before.substr(0, before.find("Name\t"))) << before;
    }

    // A reader takes the first key behind the mark, and the last line.
    spit(path, mark + "Actors\tAlice\r\nTime\t2026-01-05 10:00:00");
    std::map<std::string, std::string> read;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, read));
    EXPECT_EQ(read, (std::map<std::string, std::string>{{"Actors", "Alice"}, {"Time", "2026-01-05 10:00:00"}}));
}

// A file that is not whole, or not there, is not edited.
TEST(FileSystemDatabase, AnEditLeavesAFileItCannotReadWhole) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    for (const std::string& text : {std::string("Name\twalk\0\n", 11), std::string("Name\twalk\nCameraUids\t1a,\n")}) {
        spit(path, text);
        std::string reason;
        EXPECT_FALSE(FileSystemDatabase::updateMetaDataFile(path, {{"Stars", "4"}}, nullptr, reason));
        EXPECT_NE(reason.find("not whole"), std::string::npos) << reason;
        EXPECT_EQ(slurp(path), text);
    }
    ::unlink(path.c_str());
    std::string reason;
    EXPECT_FALSE(FileSystemDatabase::updateMetaDataFile(path, {{"Stars", "4"}}, nullptr, reason));
    EXPECT_FALSE(exists(path));
    const std::map<std::string, std::string> entry{{"Filename", dir.path}, {"Name", "walk"}};
    EXPECT_TRUE(FileSystemDatabase::updateMetaDataFile(path, {{"Stars", "4"}}, &entry, reason)) << reason;
    EXPECT_EQ(slurp(path), "Name\twalk\nStars\t4\n");
}

// The scan's write goes only over the file as it was read, or where none is.
TEST(FileSystemDatabase, AWriteOverWhatWasReadRefusesAFileThatChanged) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    const std::map<std::string, std::string> derived{{"DurationInFrames", "12"}, {"Name", "walk"}};
    std::string reason;
    spit(path, "Name\twalk\nStars\t3\n");
    EXPECT_FALSE(FileSystemDatabase::writeMetaDataFileOver(path, derived, true, false, "Name\twalk\n", reason));
    EXPECT_EQ(slurp(path), "Name\twalk\nStars\t3\n");
    EXPECT_FALSE(FileSystemDatabase::writeMetaDataFileOver(path, derived, true, true, "", reason));
    EXPECT_EQ(slurp(path), "Name\twalk\nStars\t3\n");
    EXPECT_TRUE(FileSystemDatabase::writeMetaDataFileOver(path, derived, true, false, "Name\twalk\nStars\t3\n",
                                                          reason))
        << reason;
    EXPECT_EQ(slurp(path), "DurationInFrames\t12\nName\twalk\n");
    ::unlink(path.c_str());
    EXPECT_TRUE(FileSystemDatabase::writeMetaDataFileOver(path, derived, true, true, "", reason)) << reason;
    EXPECT_EQ(slurp(path), "DurationInFrames\t12\nName\twalk\n");
    EXPECT_EQ(entryCount(dir.path), 1) << "a temporary file was left";
}

// An entry read from a part of its file is never written over it; once the
// file reads whole again its keys join the entry and writes go through.
TEST(ShotMetaDataRegistry, AnIncompleteEntryIsWrittenOnlyOnceItsFileIsWhole) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    r.clear();
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    spit(path, "Name\twalk\nCameraUids\t1a,\n");
    r.setFromFile(9, ShotMetaData{{"Filename", dir.path}, {"Name", "walk"}, {"Stars", "5"}});
    r.markIncomplete(9, "its CameraUids value on line 2 is no list of camera ids");
    LogCapture log;
    EXPECT_FALSE(r.writeFile(9, path, true));
    EXPECT_FALSE(writeMetaDataForShot(9));
    EXPECT_EQ(slurp(path), "Name\twalk\nCameraUids\t1a,\n");
    EXPECT_GE(log.count(path), 2);

    spit(path, "CameraUids\t1a,2b\nName\twalk\nStars\t3\nTime\tt\n");
    EXPECT_TRUE(r.refreshIncomplete(9, path));
    EXPECT_FALSE(r.isIncomplete(9));
    EXPECT_EQ(r.get(9), (ShotMetaData{{"CameraUids", "1a,2b"}, {"Filename", dir.path}, {"Name", "walk"},
                                      {"Stars", "3"}, {"Time", "t"}}));
    EXPECT_TRUE(writeMetaDataForShot(9));
    EXPECT_EQ(slurp(path), "CameraUids\t1a,2b\nName\twalk\nStars\t3\nTime\tt\n");
    r.clear();
}

// Every way a meta.txt reaches an entry leaves its "Filename" line out: the
// entry's folder is the one the program found the shot in (or none yet), never
// a path another program wrote into the file.
TEST(ShotMetaDataRegistry, AFilenameLineOfAFileNeverBecomesTheEntrysFolder) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    r.clear();
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    spit(path, "Filename\t/elsewhere/evil\nName\twalk\n");
    const struct {
        const char* name;
        bool hadFolder;
        std::function<bool(shotid_t)> read;
    } cases[] = {
        {"read into a new entry", false, [&](shotid_t id) { return r.readFile(id, path); }},
        {"read into an entry with its folder", true, [&](shotid_t id) { return r.readFile(id, path); }},
        {"read keeping the entry's values", false, [&](shotid_t id) { return r.readFile(id, path, true); }},
        {"an incomplete entry read again", true,
         [&](shotid_t id) {
             r.markIncomplete(id, "it was not read whole");
             return r.refreshIncomplete(id, path);
         }},
    };
    shotid_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        if (c.hadFolder) r.setFromFile(id, ShotMetaData{{"Filename", dir.path}});
        ASSERT_TRUE(c.read(id));
        bool present = true;
        EXPECT_EQ(r.value(id, "Filename", &present), c.hadFolder ? dir.path : std::string());
        EXPECT_EQ(present, c.hadFolder);
        EXPECT_EQ(r.value(id, "Name"), "walk");
    }
    r.clear();
}

// The registry puts into a meta.txt only what this process changed since it
// read the keys: another copy's or another program's lines stay byte for byte,
// values the program derives for itself never reach the file, and a file that
// does not read whole is left as it is.
TEST(ShotMetaDataRegistry, AWriteChangesOnlyTheKeysThisProcessChanged) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    const std::string other = "Actors\tAlice, Bob\nCameraUids\t1a,2b\nName\t walk \nStars\t5\nTime\t2026-01-05 10:00:00\n";
    const struct {
        const char* name;
        std::function<void(shotid_t)> act;
        std::string file;      // what the file holds when the write reads it
        bool ok;
        std::string expected;  // the file after the write
    } cases[] = {
        {"a stale entry changes nothing", [](shotid_t) {}, other, true, other},
        {"an edited key changes its line only",
         [&r](shotid_t id) { r.setValue(id, "InPoint", "7"); }, other, true,
         "Actors\tAlice, Bob\nCameraUids\t1a,2b\nInPoint\t7\nName\t walk \nStars\t5\nTime\t2026-01-05 10:00:00\n"},
        {"setting the value the entry holds is no change", [&r](shotid_t id) { r.setValue(id, "Stars", "3"); },
         other, true, other},
        {"a changed value replaces the newer one of another copy", [&r](shotid_t id) { r.setValue(id, "Stars", "1"); },
         other, true, "Actors\tAlice, Bob\nCameraUids\t1a,2b\nName\t walk \nStars\t1\nTime\t2026-01-05 10:00:00\n"},
        {"memory values stay in memory",
         [&r](shotid_t id) {
             r.setMemoryValue(id, "Time", "2000-01-01 00:00:00");
             r.setMemoryValue(id, "DurationInFrames", "99");
         },
         other, true, other},
        {"a removed key loses its line", [&r](shotid_t id) { r.with(id, [](ShotMetaData& m) { m.erase("Time"); }); },
         other, true, "Actors\tAlice, Bob\nCameraUids\t1a,2b\nName\t walk \nStars\t5\n"},
        {"a file no reader takes whole is left alone", [&r](shotid_t id) { r.setValue(id, "InPoint", "7"); },
         "Actors\tAlice, Bob\nCameraUids\t1a,\n", false, "Actors\tAlice, Bob\nCameraUids\t1a,\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.clear();
        ScratchDir dir;
        const std::string path = dir.file("meta.txt");
        // The entry as read at the scan: an older rating, another name.
        r.setFromFile(3, ShotMetaData{{"Actors", "Alice, Bob"}, {"Name", "walk"}, {"Stars", "3"},
                                      {"Time", "2026-01-05 10:00:00"}});
        c.act(3);
        spit(path, c.file);
        LogCapture log;
        EXPECT_EQ(r.writeFile(3, path, true), c.ok);
        EXPECT_EQ(slurp(path), c.expected);
        EXPECT_EQ(entryCount(dir.path), 1) << "a temporary file was left";
        if (!c.ok) {
            EXPECT_GE(log.count(path), 1) << "no warning names the file";
        }
        // Once written, the keys are no change any more; a failed write keeps them.
        EXPECT_EQ(r.changedKeys(3).empty(), c.ok);
    }
    r.clear();
}

// A missing file is made from the entry, without the derived values; an edit
// decided on the file sees what the file holds at that moment.
TEST(ShotMetaDataRegistry, AMissingFileIsMadeFromTheEntryAndEditsAreDecidedOnTheFile) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    r.clear();
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    r.set(4, ShotMetaData{{"Filename", dir.path}, {"Name", "walk"}, {"Stars", "2"}});
    r.setMemoryValue(4, "Time", "2000-01-01 00:00:00");
    ASSERT_TRUE(r.writeFile(4, path, true));
    EXPECT_EQ(slurp(path), "Name\twalk\nStars\t2\n");
    // Marked incomplete, the entry is only a part of a file that was there.
    ::unlink(path.c_str());
    r.setValue(4, "Stars", "4");
    r.markIncomplete(4, "it was not read whole");
    LogCapture log;
    EXPECT_FALSE(r.writeFile(4, path, true));
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "a part of a file was written as the whole";

    spit(path, "Actors\tBob, Alice\nName\twalk\n");
    int runs = 0;
    EXPECT_TRUE(r.editFile(4, path, [&runs](const std::map<std::string, std::string>* file) {
        ++runs;
        FileSystemDatabase::MetaEdit e;
        if (file && file->count("Actors") && file->at("Actors") != "Alice, Bob") e.set["Actors"] = "Alice, Bob";
        return e;
    }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(slurp(path), "Actors\tAlice, Bob\nName\twalk\n");
    EXPECT_EQ(r.value(4, "Actors"), "Alice, Bob");
    // A camera list that is none would leave the file damaged: refused.
    std::string reason;
    EXPECT_FALSE(FileSystemDatabase::updateMetaDataFile(path, {{"CameraUids", "not hex"}}, nullptr, reason));
    EXPECT_NE(reason.find("damaged"), std::string::npos) << reason;
    EXPECT_EQ(slurp(path), "Actors\tAlice, Bob\nName\twalk\n");
    r.clear();
}

// The GUI thread clicks a star while a job records its step and an export
// writes its keys: edits of one meta.txt from several threads lose none.
TEST(ShotMetaDataRegistry, KeyEditsFromSeveralThreadsLoseNoKey) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    r.clear();
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    spit(path, "Name\twalk\nStars\t3\n");
    constexpr int THREADS = 4, ROUNDS = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&r, &path, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                const shotid_t id = shotid_t(10 + t);
                r.setValue(id, "Key" + std::to_string(t) + "_" + std::to_string(i), "v");
                EXPECT_TRUE(r.writeFile(id, path, true));
            }
        });
    for (auto& th : threads) th.join();
    std::map<std::string, std::string> read;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, read));
    EXPECT_EQ(read.size(), size_t(2 + THREADS * ROUNDS));
    EXPECT_EQ(read["Stars"], "3");
    EXPECT_EQ(FileSystemDatabase::metaTextDamage(slurp(path)), "");
    r.clear();
}

namespace {

// Keys added one after another through the key edit, one per call.
int addKeys(const std::string& path, const std::string& prefix, int count) {
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        std::string reason;
        if (!FileSystemDatabase::updateMetaDataFile(path, {{prefix + std::to_string(i), "v"}}, nullptr, reason))
            ++refused;
    }
    return refused;
}

} // namespace

// Two processes (two copies of the program, or a copy and a job) add keys to
// one meta.txt back to back: each waits for the other's read-edit-rename, so
// no key is lost, and nothing but meta.txt is left in the folder.
TEST(FileSystemDatabase, TwoProcessesAddingKeysBackToBackLoseNoKey) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    spit(path, "Name\twalk\nStars\t3\n");
    constexpr int EACH = 1000;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(start[1]);
        char go = 0;
        const bool started = ::read(start[0], &go, 1) == 1;
        ::_exit(started && addKeys(path, "Child", EACH) == 0 ? 0 : 1);
    }
    ::close(start[0]);
    ASSERT_EQ(::write(start[1], "g", 1), 1);
    ::close(start[1]);
    const int refused = addKeys(path, "Parent", EACH);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process had edits refused";
    EXPECT_EQ(refused, 0);
    std::map<std::string, std::string> read;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, read));
    int lost = 0;
    for (const char* prefix : {"Child", "Parent"})
        for (int i = 0; i < EACH; ++i) lost += read.count(prefix + std::to_string(i)) == 0;
    EXPECT_EQ(lost, 0) << "keys lost of " << 2 * EACH;
    EXPECT_EQ(read["Stars"], "3");
    EXPECT_EQ(entryCount(dir.path), 1) << "a file other than meta.txt was left in the folder";
}

// A folder another copy keeps locked: the edit waits a second, then is refused
// with the reason and leaves the file as it was; once the lock is gone it lands.
TEST(FileSystemDatabase, AnEditWaitsASecondForTheFolderLockThenIsRefused) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    const std::string before = "Name\twalk\nStars\t3\n";
    spit(path, before);
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        if (::write(locked[1], held ? "l" : "x", 1) != 1) ::_exit(1);
        char go = 0;
        (void)!::read(release[0], &go, 1);
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(locked[0], &state, 1), 1);
    ASSERT_EQ(state, 'l') << "the other process could not lock the folder";
    std::string reason;
    EXPECT_FALSE(FileSystemDatabase::updateMetaDataFile(path, {{"Stars", "4"}}, nullptr, reason));
    EXPECT_NE(reason.find("lock"), std::string::npos) << reason;
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(entryCount(dir.path), 1);
    ASSERT_EQ(::write(release[1], "r", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(FileSystemDatabase::updateMetaDataFile(path, {{"Stars", "4"}}, nullptr, reason)) << reason;
    EXPECT_EQ(slurp(path), "Name\twalk\nStars\t4\n");
    for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
}

// ------------------------------------------------ the key edit as others meet it

namespace {

namespace faults = orvanti_test::faults;

// A folder under $TMPDIR that another user may pass through (for the cases
// that act as one).
struct KeyEditFolder {
    std::string path;
    KeyEditFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/keyedit_XXXXXX";
        path = ::mkdtemp(&tmpl[0]);
        ::chmod(path.c_str(), 0755);
    }
    ~KeyEditFolder() { std::system(("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

const std::string KEY_EDIT_BEFORE = "Name\twalk\nStars\t3\nTime\t2024-05-01 10:00:00\n";
const std::string KEY_EDIT_AFTER = "Name\twalk\nStars\t4\nTime\t2024-05-01 10:00:00\n";

// A key edit as the shot list makes it for a star or a comment: the entry's
// key through the key edit, that key only.
bool editKey(const std::string& path, shotid_t id, const std::string& key, const std::string& value,
             std::string* failure = nullptr) {
    ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
    r.setValue(id, key, value);
    const std::set<std::string> only{key};
    const bool ok = r.writeFile(id, path, true, nullptr, &only);
    if (failure) *failure = r.writeFailure(id);
    return ok;
}

// What a file is, apart from its bytes.
struct FileIs {
    bool link = false; // the name is a symbolic link
    unsigned mode = 0;
    unsigned owner = 0, group = 0;
    unsigned links = 0;
};

FileIs whatItIs(const std::string& path) {
    FileIs f;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) f.link = S_ISLNK(st.st_mode);
    if (::stat(path.c_str(), &st) == 0) {
        f.mode = unsigned(st.st_mode & 07777);
        f.owner = unsigned(st.st_uid);
        f.group = unsigned(st.st_gid);
        f.links = unsigned(st.st_nlink);
    }
    return f;
}

std::string differences(const FileIs& before, const FileIs& after) {
    std::string out;
    if (before.link != after.link) out += "the link became a plain file; ";
    if (before.mode != after.mode) out += formatString("mode %o became %o; ", before.mode, after.mode);
    if (before.owner != after.owner) out += formatString("owner %u became %u; ", before.owner, after.owner);
    if (before.group != after.group) out += formatString("group %u became %u; ", before.group, after.group);
    if (before.links != after.links) out += formatString("links %u became %u; ", before.links, after.links);
    return out;
}

// Acts as another user while it exists (the process runs as root).
struct ActingAs {
    bool ok = false;
    explicit ActingAs(uid_t user) { ok = ::setegid(user) == 0 && ::seteuid(user) == 0; }
    ~ActingAs() {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
};

const uid_t NOBODY = 65534;

} // namespace

// A star in a meta.txt as users and other programs keep it: the edited file
// keeps its mode, owner, group and links, a symbolic link stays one and its
// target takes the star, and a folder that takes no new file still takes the
// star in the file itself.
TEST(FileSystemDatabase, AStarKeepsWhatTheFileIs) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // Makes the shot folder's meta.txt (the name the star goes to) and
        // answers the file that is to hold the star.
        std::function<std::string(const KeyEditFolder&, const std::string& meta)> make;
        bool actAsNobody = false; // the star is clicked by another user
    } cases[] = {
        {"a file only its owner may read", false,
         [](const KeyEditFolder&, const std::string& meta) {
             spit(meta, KEY_EDIT_BEFORE);
             ::chmod(meta.c_str(), 0600);
             return meta;
         }},
        {"a file with the set-group bit and another group", true,
         [](const KeyEditFolder&, const std::string& meta) {
             spit(meta, KEY_EDIT_BEFORE);
             (void)!::chown(meta.c_str(), 0, 100);
             ::chmod(meta.c_str(), 02640);
             return meta;
         }},
        {"a file owned by another user", true,
         [](const KeyEditFolder&, const std::string& meta) {
             spit(meta, KEY_EDIT_BEFORE);
             (void)!::chown(meta.c_str(), NOBODY, NOBODY);
             ::chmod(meta.c_str(), 0640);
             return meta;
         }},
        {"a file with a second name", false,
         [](const KeyEditFolder& f, const std::string& meta) {
             spit(meta, KEY_EDIT_BEFORE);
             (void)!::link(meta.c_str(), f.file("meta-backup.txt").c_str());
             return f.file("meta-backup.txt");
         }},
        {"a symbolic link into another folder", false,
         [](const KeyEditFolder& f, const std::string& meta) {
             ::mkdir(f.file("elsewhere").c_str(), 0755);
             const std::string target = f.file("elsewhere/meta.txt");
             spit(target, KEY_EDIT_BEFORE);
             ::chmod(target.c_str(), 0640);
             (void)!::symlink("../elsewhere/meta.txt", meta.c_str());
             return target;
         }},
        {"a folder that takes no new file", false,
         [](const KeyEditFolder&, const std::string& meta) {
             spit(meta, KEY_EDIT_BEFORE);
             ::chmod(meta.c_str(), 0666);
             const std::string folder = meta.substr(0, meta.rfind('/'));
             ::chmod(folder.c_str(), 0555);
             return meta;
         },
         true},
        {"a file of another user that this one may write", true,
         [](const KeyEditFolder&, const std::string& meta) {
             spit(meta, KEY_EDIT_BEFORE);
             (void)!::chown(meta.c_str(), NOBODY - 1, NOBODY - 1);
             ::chmod(meta.c_str(), 0666);
             const std::string folder = meta.substr(0, meta.rfind('/'));
             ::chmod(folder.c_str(), 0777);
             return meta;
         },
         true},
    };
    std::vector<std::string> skipped;
    shotid_t id = 0x5e000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            skipped.push_back(c.name);
            continue;
        }
        ShotMetaDataRegistry::instance().clear();
        KeyEditFolder f;
        ::mkdir(f.file("shot").c_str(), 0755);
        const std::string meta = f.file("shot/meta.txt");
        const std::string holder = c.make(f, meta);
        const FileIs before = whatItIs(meta), holderBefore = whatItIs(holder);
        ASSERT_EQ(slurp(holder), KEY_EDIT_BEFORE);
        std::string failure;
        bool ok = false;
        if (c.actAsNobody && root) {
            ActingAs nobody(NOBODY);
            ASSERT_TRUE(nobody.ok);
            ok = editKey(meta, ++id, "Stars", "4", &failure);
        } else {
            ok = editKey(meta, ++id, "Stars", "4", &failure);
        }
        EXPECT_TRUE(ok) << failure;
        EXPECT_EQ(slurp(holder), KEY_EDIT_AFTER);
        EXPECT_EQ(slurp(meta), KEY_EDIT_AFTER);
        EXPECT_EQ(differences(before, whatItIs(meta)), "");
        EXPECT_EQ(differences(holderBefore, whatItIs(holder)), "");
        ::chmod(f.file("shot").c_str(), 0755);
        EXPECT_EQ(entryCount(f.file("shot")), 1) << "a temporary file was left";
    }
    ShotMetaDataRegistry::instance().clear();
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& s : skipped) list += s + "; ";
        GTEST_SKIP() << "not run without root, which may chown: " << list;
    }
}

// A lock the file system cannot give (EBADF, as a network file system gives
// for a folder, or ENOLCK) leaves the edit to the content check: a star, a
// comment, a new shot's meta.txt and a write over what was read all land, and
// edits from several threads of this process still take turns.
TEST(FileSystemDatabase, ALockTheFileSystemCannotGiveLeavesTheEditToTheContentCheck) {
    for (int error : {EBADF, ENOLCK}) {
        SCOPED_TRACE(faults::errnoName(error));
        ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
        r.clear();
        KeyEditFolder f;
        const std::string meta = f.file("meta.txt");
        spit(meta, KEY_EDIT_BEFORE);
        faults::Scope scope;
        faults::watch(f.path, faults::Lock);
        faults::failEvery(error);
        std::string failure;
        EXPECT_TRUE(editKey(meta, 0x7100, "Stars", "4", &failure)) << failure;
        EXPECT_TRUE(editKey(meta, 0x7100, "Comment", "a note", &failure)) << failure;
        EXPECT_EQ(slurp(meta), "Comment\ta note\n" + KEY_EDIT_AFTER);
        ASSERT_TRUE(faults::fired()) << "no lock was asked for";
        EXPECT_EQ(faults::firstFailure().function, "flock");

        // A new shot: its file is made from the entry.
        ::mkdir(f.file("new").c_str(), 0755);
        r.set(0x7101, ShotMetaData{{"Name", "new"}, {"Uid", "1f"}, {"Filename", f.file("new")}});
        EXPECT_TRUE(r.writeFile(0x7101, f.file("new/meta.txt"), true)) << r.writeFailure(0x7101);
        EXPECT_EQ(slurp(f.file("new/meta.txt")), "Name\tnew\nUid\t1f\n");
        std::string reason;
        EXPECT_TRUE(FileSystemDatabase::writeMetaDataFileOver(meta, {{"Name", "over"}}, true, false,
                                                              slurp(meta), reason))
            << reason;
        EXPECT_EQ(slurp(meta), "Name\tover\n");

        constexpr int THREADS = 4, ROUNDS = 15;
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&meta, t] {
                for (int i = 0; i < ROUNDS; ++i) {
                    std::string why;
                    EXPECT_TRUE(FileSystemDatabase::updateMetaDataFile(
                        meta, {{"Key" + std::to_string(t) + "_" + std::to_string(i), "v"}}, nullptr, why))
                        << why;
                }
            });
        for (auto& th : threads) th.join();
        std::map<std::string, std::string> read;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(meta, read));
        EXPECT_EQ(read.size(), size_t(1 + THREADS * ROUNDS)) << "keys lost";
        EXPECT_EQ(entryCount(f.path), 2) << "a temporary file was left";
        r.clear();
    }
}

namespace {

// The number (from 1) of the first logged call of op, or of the call whose
// function is one of names; 0 when there is none.
long callNumber(const std::vector<faults::Call>& calls, faults::Op op, std::initializer_list<const char*> names = {}) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (names.size() == 0 && calls[i].op == op) return long(i + 1);
        for (const char* n : names)
            if (calls[i].function == n) return long(i + 1);
    }
    return 0;
}

} // namespace

// A star and a comment with each file operation of their key edit failing in
// turn (ENOSPC at every one), and with EIO, EACCES, EROFS and EDQUOT at the
// first write and at the rename that commits: the file is all old, with the
// failure naming it and the system's reason, or all new; no temporary file
// is left.
TEST(FileSystemDatabase, AKeyEditThatFailsAnywhereLeavesTheFileOldAndSaysWhy) {
    struct Action {
        const char* name;
        const char* key;
        const char* value;
        std::string after;
    } actions[] = {
        {"a star", "Stars", "4", KEY_EDIT_AFTER},
        {"a comment", "Comment", "a note", "Comment\ta note\n" + KEY_EDIT_BEFORE},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.name);
        ShotMetaDataRegistry& r = ShotMetaDataRegistry::instance();
        KeyEditFolder f;
        const std::string meta = f.file("meta.txt");
        const shotid_t id = 0x7200;
        // One run to count the action's calls.
        r.clear();
        spit(meta, KEY_EDIT_BEFORE);
        std::vector<faults::Call> calls;
        {
            faults::Scope scope;
            faults::watch(f.path);
            ASSERT_TRUE(editKey(meta, id, a.key, a.value));
            calls = faults::log();
        }
        ASSERT_EQ(slurp(meta), a.after);
        const long count = long(calls.size());
        const long firstWrite = callNumber(calls, faults::Write);
        const long commit = callNumber(calls, faults::Rename);
        ASSERT_GT(firstWrite, 0);
        ASSERT_GT(commit, firstWrite);
        std::vector<std::pair<long, int>> plans;
        for (long n = 1; n <= count; ++n) plans.push_back({n, ENOSPC});
        for (int error : {EIO, EACCES, EROFS, EDQUOT})
            for (long n : {firstWrite, commit}) plans.push_back({n, error});
        int refused = 0;
        for (const auto& plan : plans) {
            const long n = plan.first;
            const int error = plan.second;
            SCOPED_TRACE(faults::errnoName(error) + " at call " + std::to_string(n) + " (" +
                         calls[size_t(n - 1)].function + ")");
            r.clear();
            ::unlink(meta.c_str());
            spit(meta, KEY_EDIT_BEFORE);
            std::string failure;
            bool ok = false;
            {
                faults::Scope scope;
                faults::watch(f.path);
                faults::failAt(n, error);
                ok = editKey(meta, id, a.key, a.value, &failure);
                EXPECT_TRUE(faults::fired());
            }
            const std::string now = slurp(meta);
            if (ok) {
                EXPECT_EQ(now, a.after);
            } else {
                ++refused;
                EXPECT_EQ(now, KEY_EDIT_BEFORE) << "a refused edit changed the file";
                EXPECT_EQ(failure.compare(0, meta.size() + 2, meta + ": "), 0) << failure;
                EXPECT_NE(failure.find(std::strerror(error)), std::string::npos) << failure;
            }
            EXPECT_EQ(entryCount(f.path), 1) << "a temporary file was left";
            // The next edit, with nothing failing, lands.
            EXPECT_TRUE(editKey(meta, id, a.key, a.value, &failure)) << failure;
            EXPECT_EQ(slurp(meta), a.after);
        }
        EXPECT_GT(refused, 0);
        r.clear();
    }
}

namespace {

// Holds a file open for writing, as a program writing it in place does.
struct HeldForWriting {
    int fd = -1;
    explicit HeldForWriting(const std::string& path) { fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); }
    ~HeldForWriting() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool append(const std::string& line) { return ::write(fd, line.data(), line.size()) == ssize_t(line.size()); }
};

} // namespace

// While a star of shot A waits on its meta.txt, which another program holds
// open for writing, an edit of shot B from another thread (the scan's) lands
// at once: a wait for one file holds no other file's edit. A's wait ends
// within its own bound with the reason, the file as it was.
TEST(FileSystemDatabase, AWaitForOneFileHoldsNoEditOfAnother) {
    ShotMetaDataRegistry::instance().clear();
    KeyEditFolder f;
    ::mkdir(f.file("A").c_str(), 0755);
    ::mkdir(f.file("B").c_str(), 0755);
    const std::string a = f.file("A/meta.txt"), b = f.file("B/meta.txt");
    // A's writer has not written its last line feed yet.
    const std::string aText = "Name\tA\nStars\t3", bText = "Name\tB\nStars\t3\n";
    spit(a, aText);
    spit(b, bText);
    HeldForWriting writer(a);
    ASSERT_GE(writer.fd, 0);
    std::atomic<bool> aDone{false};
    bool aLanded = true;
    std::string aFailure;
    faults::Scope scope;
    // The lease and lock calls on A's folder show that A's edit is waiting.
    faults::watch(f.file("A"), faults::Lock);
    std::thread star([&] {
        aLanded = editKey(a, 0x7301, "Stars", "4", &aFailure);
        aDone = true;
    });
    while (faults::calls() < 3 && !aDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(aDone) << "the star did not wait for the program writing the file: " << aFailure;
    const auto started = std::chrono::steady_clock::now();
    std::string bFailure;
    bool bLanded = false;
    std::thread scan([&] { bLanded = editKey(b, 0x7302, "Actors", "walker", &bFailure); });
    scan.join();
    const auto took = std::chrono::steady_clock::now() - started;
    const bool aWasWaiting = !aDone;
    star.join();
    EXPECT_TRUE(bLanded) << bFailure;
    EXPECT_TRUE(aWasWaiting) << "B's edit was held until A's ended";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 100);
    EXPECT_EQ(slurp(b), "Actors\twalker\n" + bText);
    EXPECT_FALSE(aLanded);
    EXPECT_EQ(aFailure, a + ": another program is still writing it");
    EXPECT_EQ(slurp(a), aText);
    ShotMetaDataRegistry::instance().clear();
}

// A program that writes meta.txt in place a line at a time: a line appended
// through a descriptor it holds open across a star is not lost (the star waits
// and is refused while the descriptor is open, and lands once it is closed),
// and a writer that truncates the file and writes one line per write() 1 ms
// apart, a round every 100 ms, finds every line of each round in the file at
// the round's end while stars are stored all along.
TEST(FileSystemDatabase, AWriterInPlaceLosesNoLineToAKeyEdit) {
    ShotMetaDataRegistry::instance().clear();
    KeyEditFolder f;
    const std::string meta = f.file("meta.txt");
    spit(meta, KEY_EDIT_BEFORE);
    {
        HeldForWriting held(meta);
        ASSERT_GE(held.fd, 0);
        std::string failure;
        EXPECT_FALSE(editKey(meta, 0x7400, "Stars", "4", &failure));
        EXPECT_EQ(failure, meta + ": another program is still writing it");
        EXPECT_TRUE(held.append("Appended\tby the held descriptor\n"));
    }
    EXPECT_EQ(slurp(meta), KEY_EDIT_BEFORE + "Appended\tby the held descriptor\n");
    std::string failure;
    EXPECT_TRUE(editKey(meta, 0x7400, "Stars", "4", &failure)) << failure;
    EXPECT_EQ(slurp(meta), KEY_EDIT_AFTER + "Appended\tby the held descriptor\n");

    // The writer's lines: its own keys, and the Stars line as it finds it.
    std::vector<std::string> own;
    for (int i = 0; i < 12; ++i) own.push_back(formatString("Synced%02d\tvalue %d\n", i, i));
    constexpr int ROUNDS = 60;
    std::atomic<bool> stop{false};
    std::vector<std::string> lost;
    std::thread writer([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            const int fd = ::open(meta.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            std::string text;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
            std::string stars = "Stars\t3\n";
            const size_t at = text.find("Stars\t");
            if (at != std::string::npos) stars = text.substr(at, text.find('\n', at) + 1 - at);
            std::vector<std::string> round_lines = own;
            round_lines.insert(round_lines.begin() + 6, stars);
            bool ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
            for (const std::string& line : round_lines) {
                ok = ok && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(fd);
            const std::string now = slurp(meta);
            for (const std::string& line : own)
                if (now.find(line) == std::string::npos) lost.push_back(formatString("round %d: ", round) + line);
            if (!ok) lost.push_back(formatString("round %d: the writer's own write failed", round));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stop = true;
    });
    int stored = 0, refused = 0;
    std::vector<std::string> reasons;
    for (int i = 0; !stop; ++i) {
        if (editKey(meta, 0x7400, "Stars", std::to_string(1 + i % 5), &failure)) ++stored;
        else {
            ++refused;
            reasons.push_back(failure);
        }
    }
    writer.join();
    EXPECT_TRUE(lost.empty()) << lost.size() << " lines lost, the first: " << lost.front();
    EXPECT_GT(stored, 0);
    for (const std::string& why : reasons) EXPECT_NE(why.find("another program is still writing it"), std::string::npos) << why;
    EXPECT_EQ(entryCount(f.path), 1) << "a temporary file was left";
    ShotMetaDataRegistry::instance().clear();
}
