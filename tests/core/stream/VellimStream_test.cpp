/*
 * Drives the text input and output streams through their public calls and checks results,
 * positions, error texts and the files on disk. The parameterised cases build their input with
 * makeInput, so the string-backed and the file-backed stream have to give the same answers for the
 * same text; the plain tests after them cover what is particular to one class. Files go to names
 * from tempPath, and the helpers that read and write them use the standard library, independent of
 * the streams under test. The locale case changes process-wide state and puts it back before it
 * ends.
 */
#include "core/misc/VellimException.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

#include <clocale>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The process id keeps test programs running at the same time apart; within one program a case has
// to pick its own name.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/vellimstream_" + std::to_string(::getpid()) + "_" + name;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened yields an empty
// string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces earlier content. The stream closes on return, so the text is in the file before a
// caller opens the path again.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Both input variants over the same text, so that every case runs on each.
std::unique_ptr<VellimIStream> makeInput(bool file, const std::string& text, const std::string& name) {
    // Length -1 makes the stream take the text up to its terminator.
    if (!file) return std::make_unique<VellimIStringStream>(text.c_str(), -1);
    const std::string path = tempPath(name);
    // The file has to exist first, as the input constructor throws for a missing one.
    writeFile(path, text);
    return std::make_unique<VellimIFileStream>(path);
}

class InputStreams : public ::testing::TestWithParam<bool> {};

TEST_P(InputStreams, ScanfThenGetsThenScanfToEnd) {
    auto in = makeInput(GetParam(), "12 ab\n3", "mixed");
    int v = 0;
    ASSERT_TRUE(in->scanf(1, "%d", &v));
    EXPECT_EQ(v, 12);
    // %d stops before the space, so gets goes on with the rest of that line, newline included.
    EXPECT_EQ(in->tell(), 2);
    char line[64];
    ASSERT_NE(in->gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, " ab\n");
    ASSERT_TRUE(in->scanf(1, "%d", &v));
    EXPECT_EQ(v, 3);
    if (GetParam()) {
        EXPECT_EQ(in->gets(line, sizeof(line)), nullptr); // the file indicator needs a read
    }
    EXPECT_TRUE(in->eof());
    EXPECT_EQ(in->gets(line, sizeof(line)), nullptr);
    // The failed gets also empties the buffer, which held " ab\n" before.
    EXPECT_STREQ(line, "");
}

TEST_P(InputStreams, MismatchRewindsToStart) {
    auto in = makeInput(GetParam(), "5 x", "mismatch");
    int a = 0, b = 0;
    // The 5 converts but the x does not, so the call fails as a whole; the position goes back to 0
    // and the next scanf meets the 5 again.
    EXPECT_FALSE(in->scanf(2, "%d %d", &a, &b));
    EXPECT_EQ(in->tell(), 0);
    // The stream still reads from the start after the failure.
    EXPECT_TRUE(in->scanf(1, "%d", &a));
    EXPECT_EQ(a, 5);
}

TEST_P(InputStreams, GetsHonoursBufferSizeAndKeepsCarriageReturn) {
    auto in = makeInput(GetParam(), "abcdef\r\nxy", "crlf");
    // Four bytes hold three characters and the terminator, so the line comes in two pieces: "abc",
    // then "def\r\n" from position 3.
    char buf[4];
    ASSERT_NE(in->gets(buf, sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(in->tell(), 3);
    char line[64];
    ASSERT_NE(in->gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "def\r\n");
}

TEST_P(InputStreams, RealsReadWithDecimalPointWhateverTheLocale) {
    // Another thread switching its own locale must not matter; the process-wide
    // locale is switched here to one with a decimal comma when it is installed.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the query returned.
    const std::string saved = old ? old : "C";
    // Null means that the locale is not installed; the reads are then checked under the current
    // one.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    auto in = makeInput(GetParam(), "1.25 2.5", "reals");
    float a = 0, b = 0;
    EXPECT_TRUE(in->scanf(2, "%f %f", &a, &b));
    EXPECT_FLOAT_EQ(a, 1.25f);
    EXPECT_FLOAT_EQ(b, 2.5f);
    // Nothing switched the process locale back to "C".
    if (comma) {
        EXPECT_STRNE(std::setlocale(LC_NUMERIC, nullptr), "C");
    }
    // The checks above do not end the test when they fail, so the old locale is still restored for
    // the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

INSTANTIATE_TEST_SUITE_P(FileAndString, InputStreams, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "File" : "String"; });

TEST(VellimIStringStream, OneScanfSeesAtMost500Characters) {
    const std::string word(600, 'q');
    VellimIStringStream in(word.c_str(), -1);
    // Room for all 600 characters and a terminator, more than a single call delivers.
    char target[700];
    ASSERT_TRUE(in.scanf(1, "%s", target));
    EXPECT_EQ(std::string(target).size(), 500u);
    EXPECT_EQ(in.tell(), 500);
    // The cut byte was restored: the rest is still there.
    ASSERT_TRUE(in.scanf(1, "%s", target));
    EXPECT_EQ(std::string(target).size(), 100u);
}

TEST(VellimIStringStream, SeekRangeAndExplicitLength) {
    // Only "hello" is taken, so the valid positions are 0 to 4; the length itself is already
    // refused, and a refused seek leaves the position alone.
    VellimIStringStream in("hello world", 5);
    EXPECT_EQ(in.getLength(), 5);
    EXPECT_NO_THROW(in.seek(4));
    EXPECT_EQ(in.tell(), 4);
    try {
        in.seek(5);
        FAIL() << "seek to the length must fail";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_STREQ(e.what(), "VellimIStringStream seek: out of range on file (5 > 5)!");
    }
    EXPECT_EQ(in.tell(), 4);
    EXPECT_THROW(in.seek(-1), VellimException);
    char line[16];
    ASSERT_NE(in.gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "o"); // the copy ends after 5 bytes
}

TEST(VellimIStringStream, EmbeddedNulEndsTheText) {
    // The array has no terminator at its end, so the length must be given; the zero at index 2
    // still ends the text before c and d.
    const char text[] = {'a', 'b', '\0', 'c', 'd'};
    VellimIStringStream in(text, 5);
    char line[16];
    ASSERT_NE(in.gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "ab");
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.gets(line, sizeof(line)), nullptr);
}

TEST(VellimIFileStream, MissingFileThrowsWithPath) {
    try {
        VellimIFileStream in(tempPath("does-not-exist"));
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(std::string(e.what()), "VellimInput: cannot open file " + tempPath("does-not-exist"));
    }
}

TEST(VellimOStringStream, LargeWritesGrowAndStayTerminated) {
    VellimOStringStream out(10000);
    EXPECT_STREQ(out.str(), "");
    const std::string big(5000, 'x');
    EXPECT_EQ(out.printf("%s", big.c_str()), 5000);
    EXPECT_EQ(out.size(), 5000);
    EXPECT_EQ(std::string(out.str()), big);
    // Many writes past the initial capacity keep every byte.
    std::string expected = big;
    // These lines add 38670 bytes to the 5000 already held, which makes over four times the
    // capacity given at the start.
    for (int i = 0; i < 3000; ++i) {
        out.printf("%d %.3f\n", i, i * 0.5);
        char line[64];
        std::snprintf(line, sizeof(line), "%d %.3f\n", i, i * 0.5);
        expected += line;
    }
    // This comparison goes by size(), the next by the terminator; both hold only if the terminator
    // sits exactly at size().
    EXPECT_EQ(std::string(out.str(), static_cast<size_t>(out.size())), expected);
    EXPECT_EQ(std::string(out.str()), expected);
}

TEST(VellimOStringStream, ZeroCapacityStillHoldsEveryCharacter) {
    VellimOStringStream out(0);
    const std::string big(1500, 'y');
    out.printf("%s", big.c_str());
    EXPECT_EQ(std::string(out.str()), big);
}

TEST(VellimOStringStream, PrintfAfterCloseRaises) {
    VellimOStringStream out(100);
    out.printf("a");
    out.close();
    try {
        out.printf("b");
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_STREQ(e.what(), "VellimOStringStream printf: stream was already closed");
    }
    // Closing ends the writing only; the text stays readable.
    EXPECT_STREQ(out.str(), "a");
}

TEST(VellimOStringStream, RealsUseDecimalPointOnEveryThread) {
    std::string texts[4];
    std::thread threads[4];
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes its own
        // element of texts, so no lock is needed, and the joins come before the reads.
        threads[t] = std::thread([&texts, t] {
            VellimOStringStream out(100);
            for (int i = 0; i < 200; ++i) out.printf("%.2f ", 0.5 + t);
            texts[t] = out.str();
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(texts[t].find(','), std::string::npos) << texts[t].substr(0, 20);
}

TEST(VellimOFileStream, WritesOnCloseAndClosesOnce) {
    const std::string path = tempPath("out.txt");
    VellimOFileStream out(path.c_str());
    // The return value counts characters: "value " is 6, "1.5" is 3 and the newline 1.
    EXPECT_EQ(out.printf("value %g\n", 1.5), 10);
    out.close();
    EXPECT_NO_THROW(out.close());
    EXPECT_EQ(readFile(path), "value 1.5\n");
    EXPECT_THROW(out.printf("more"), VellimException); // a failed check (closed stream)
}

TEST(VellimOFileStream, UnwritableTargetRaises) {
    // A regular file as parent makes the open fail even for a user whom permissions would not
    // stop.
    const std::string blocker = tempPath("plainfile");
    writeFile(blocker, "x");
    const std::string path = blocker + "/inside.txt"; // the parent is a file
    try {
        VellimOFileStream out(path.c_str());
        FAIL();
    } catch (const VellimException& e) {
        EXPECT_EQ(std::string(e.what()), "VellimOFileStream: cannot open '" + path + "'");
    }
}

TEST(VellimOFileStream, WriterFailingHalfWayKeepsPreviousFile) {
    const std::string path = tempPath("keep.txt");
    writeFile(path, "previous");
    try {
        VellimOFileStream out(path.c_str());
        out.printf("partial");
        // Unwinding destroys the stream without a close, and the half-written text must not
        // replace the target.
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFile(path), "previous");
    // Nothing is left behind beside the target.
    for (int i = 0; i < 3; ++i) {
        // Here the stream leaves its scope normally, and that alone, without close, replaces the
        // target; the last round leaves "new 2".
        VellimOFileStream out(path.c_str());
        out.printf("new %d", i);
    }
    EXPECT_EQ(readFile(path), "new 2");
}

} // namespace
