/*
 * Provokes failing checks and raised errors, then compares the exception's code and text with what
 * reached standard output and the log. The fixture resets the log before each case and registers a
 * sink that gathers lines in a vector shared by the cases. The last case also points the crash
 * reporter at a temporary directory and reads back the report that a failed check leaves there.
 */
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::vector<std::pair<int, std::string>> lines;
void sink(int level, const std::string& text) { lines.emplace_back(level, text); }

class ExceptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetLogForTesting();
        lines.clear();
        addLogCallback(sink);
    }
    void TearDown() override {
        // The reporter is set up through free functions, so its state would outlive the fixture
        // object; the crash reporter case expects to start without one.
        shutdownCrashReporterForTesting();
        resetLogForTesting();
    }
};

TEST_F(ExceptionTest, FailedCheckPrintsOneLineAndThrowsCheckCode) {
    testing::internal::CaptureStdout();
    int line = 0;
    try {
        // The check must stay on the very next line, since its message carries the line number
        // predicted here.
        line = __LINE__ + 1;
        VELLIM_CHECK(1 + 1 == 3);
        FAIL() << "no exception";
    } catch (const VellimException& e) {
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string expected =
            "VELLIM_CHECK ( 1 + 1 == 3 ) at " + std::string(__FILE__) + ":" + std::to_string(line) + "!";
        EXPECT_EQ(e.getCode(), -12345);
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_EQ(out, "VellimException: " + expected + "\n");
    }
    EXPECT_TRUE(lines.empty()) << "the check line does not go through the log writer";
}

TEST_F(ExceptionTest, CheckTextIsCutTo799Characters) {
    testing::internal::CaptureStdout();
    try {
        // The condition alone is longer than the limit, so the cut falls inside it.
        vellimCheckFailed(std::string(1000, 'c').c_str(), "file.cpp", 1);
    } catch (const VellimException& e) {
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(e.what()).size(), 799u);
    }
}

TEST_F(ExceptionTest, RaiseErrorLogsOnceAndThrowsMinusOne) {
    try {
        raiseError("cannot open %s", "x.skel");
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_STREQ(e.what(), "cannot open x.skel");
    }
    // A raised error reaches the sink exactly once, at level 1, with the same formatted text that
    // the exception carries.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(1, std::string("cannot open x.skel")));

    const std::string big(2000, 'e');
    try {
        raiseErrorString("%s", big.c_str());
    } catch (const VellimException& e) {
        // Raised errors have their own limit: 2000 characters come back as 998, not the 799 of a
        // failed check.
        EXPECT_EQ(std::string(e.what()).size(), 998u);
    }
}

TEST_F(ExceptionTest, SubclassesAreVellimExceptions) {
    try {
        throw VellimNodeGraphException(-7, "wiring");
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), -7);
        EXPECT_STREQ(e.what(), "wiring");
    }
}

TEST_F(ExceptionTest, CrashReporterWritesLocalReportWithAttachments) {
    // Without a prior initCrashReporter the notification is refused and returns false.
    EXPECT_FALSE(notifyCrashReporter("nothing attached"));

    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orvanti-crash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Widening byte by byte is correct only for ASCII, which this path is.
    const std::wstring wdir(dir.begin(), dir.end());
    ASSERT_TRUE(initCrashReporter(0, L"/app", wdir, L"/cfg/OrvantiViewer.ini", L"/cfg/OrvantiViewer.log", L"tester",
                                  L"1.2.3"));
    EXPECT_EQ(crashReportDirectory(), dir + "/crashreports");
    testing::internal::CaptureStdout();
    // The literal is a non-null pointer, so false alone decides the result; the words become part
    // of the condition's text and can be searched for in the report.
    EXPECT_THROW(VELLIM_CHECK(false && "report me"), VellimException);
    testing::internal::GetCapturedStdout();

    DIR* d = opendir((dir + "/crashreports").c_str());
    ASSERT_NE(d, nullptr);
    std::string report;
    // Only the prefix of the report's name is relied on; the other directory entries are passed
    // over.
    while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("report-", 0) == 0) report = dir + "/crashreports/" + e->d_name;
    closedir(d);
    ASSERT_FALSE(report.empty());
    std::ifstream in(report);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_NE(text.find("report me"), std::string::npos);
    EXPECT_NE(text.find("/cfg/OrvantiViewer.ini"), std::string::npos);
    EXPECT_NE(text.find("/cfg/OrvantiViewer.log"), std::string::npos);
    EXPECT_NE(text.find("backtrace:"), std::string::npos);
    EXPECT_NE(text.find("version: 1.2.3"), std::string::npos);
    // rmdir removes only empty directories, hence the order: report, subdirectory, parent.
    std::remove(report.c_str());
    rmdir((dir + "/crashreports").c_str());
    rmdir(dir.c_str());
}

} // namespace
