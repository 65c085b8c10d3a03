// The log file: rotation of the five older logs at start and the line format.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cctype>
#include <string>

#include "PulseTestSupport.h"
#include "app/LogFile.h"
#include "core/misc/log.h"

using namespace pulse_test;

namespace {

// The log and its file are state of the whole process, so both are reset before and after each
// test. Each test gets its own temporary folder.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetLogForTesting();
        resetLogFileForTesting();
        ASSERT_TRUE(dir.isValid());
        // The current log's path. Older logs carry a digit directly after it, from 1 for the
        // newest to 5 for the oldest.
        base = dir.path().toStdString() + "/OrvantiViewer.log";
    }
    void TearDown() override {
        resetLogFileForTesting();
        resetLogForTesting();
    }
    QTemporaryDir dir;
    std::string base;
};

// All six names are taken, so each log moves up one place: the current one becomes 1, old1 becomes
// 2 and old4 becomes 5, overwriting old5.
TEST_F(LogFileTest, RotatesFiveOlderLogs) {
    writeFile(base, "current\n");
    for (int n = 1; n <= 5; ++n) writeFile(base + std::to_string(n), "old" + std::to_string(n) + "\n");
    ASSERT_TRUE(initLogFile(dir.path().toStdString()));
    EXPECT_EQ(readFile(base + "1"), "current\n");
    EXPECT_EQ(readFile(base + "2"), "old1\n");
    EXPECT_EQ(readFile(base + "5"), "old4\n"); // the oldest was dropped
    EXPECT_EQ(readFile(base), "");
    logWarning("first line of the new run");
    // Read back while the log is still open, so the line must reach the file without waiting for a
    // close.
    EXPECT_NE(readFile(base).find("Warning:   first line of the new run\n"), std::string::npos);
}

// Number 3 is missing. The logs on either side of the gap still move one place, so old4 goes to 5
// and the gap moves to 4 instead of being closed up.
TEST_F(LogFileTest, GapShiftsOnlyExistingLogs) {
    writeFile(base, "current\n");
    writeFile(base + "1", "old1\n");
    writeFile(base + "2", "old2\n");
    writeFile(base + "4", "old4\n");
    ASSERT_TRUE(initLogFile(dir.path().toStdString()));
    EXPECT_EQ(readFile(base + "1"), "current\n");
    EXPECT_EQ(readFile(base + "2"), "old1\n");
    EXPECT_EQ(readFile(base + "3"), "old2\n");
    EXPECT_FALSE(exists(base + "4"));
    EXPECT_EQ(readFile(base + "5"), "old4\n");
}

TEST_F(LogFileTest, LineFormat) {
    // The second argument picks the tag, from 0 for Fatal to 4 for Note. Tags are padded to eleven
    // characters so that messages line up, and seconds are rounded to three decimals, as 12.3456
    // to 12.346.
    EXPECT_EQ(formatLogFileLine(1.5, 2, "x"), "1.500 Warning:   x\n");
    EXPECT_EQ(formatLogFileLine(0, 0, "f"), "0.000 Fatal:     f\n");
    EXPECT_EQ(formatLogFileLine(12.3456, 3, "i"), "12.346 Important: i\n");
    EXPECT_EQ(formatLogFileLine(2, 4, "n"), "2.000 Note:      n\n");
    EXPECT_EQ(formatLogFileLine(2, 1, "e"), "2.000 Error:     e\n");

    // Lines logged before the file existed arrive once it registers.
    enableLogBuffering();
    logNote("before the file");
    ASSERT_TRUE(initLogFile(dir.path().toStdString()));
    logImportant("value %d", 42);
    const std::string text = readFile(base);
    // "<seconds>.<three decimals> <tag of eleven characters><message>"
    auto wellFormed = [](const std::string& l) {
        const size_t dot = l.find('.');
        // For "0.000 Note:      x" the dot is at 1, the space at 5 and the tag starts at 6, so a
        // line needs at least 1 + 5 + 11 = 17 characters. The length is tested first, which keeps
        // the index dot + 4 in range.
        if (dot == std::string::npos || dot == 0 || l.size() < dot + 5 + 11 || l[dot + 4] != ' ') return false;
        for (size_t i = 0; i < dot + 4; ++i)
            if (i != dot && !std::isdigit(static_cast<unsigned char>(l[i]))) return false;
        const std::string tag = l.substr(dot + 5, 11);
        for (const char* t : {"Fatal:     ", "Error:     ", "Warning:   ", "Important: ", "Note:      "})
            if (tag == t) return true;
        return false;
    };
    size_t start = 0, count = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // The last line must end in a newline too. Stopping here also keeps npos out of the
        // arithmetic below.
        ASSERT_NE(end, std::string::npos) << "unterminated line";
        EXPECT_TRUE(wellFormed(text.substr(start, end - start))) << text.substr(start, end - start);
        start = end + 1;
        ++count;
    }
    // Just the buffered note and the later message: opening the file adds no line of its own.
    EXPECT_EQ(count, 2u);
    EXPECT_NE(text.find("Note:      before the file\n"), std::string::npos);
    EXPECT_NE(text.find("Important: value 42\n"), std::string::npos);
}

TEST_F(LogFileTest, UnwritableFolderRegistersNoSink) {
    // A file where the folder should be: the log cannot be created inside it.
    writeFile(dir.path().toStdString() + "/blocked", "x");
    EXPECT_FALSE(initLogFile(dir.path().toStdString() + "/blocked"));
    // A failed start leaves no path behind, so callers asking for the log file get an empty text.
    EXPECT_EQ(logFilePath(), "");
}

} // namespace
