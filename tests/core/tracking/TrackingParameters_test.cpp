/*
 * Checks the text form of trackingParameters: a record is written out, read back from a string or
 * a file, and compared with a stored fixture or with expected field values. Input problems fall
 * into two kinds. A refused value or an unknown key is logged and skipped while loading goes on,
 * so those tests count lines in a LogCapture; a malformed pair or an unreadable file throws
 * VellimException, so those tests look at the message through errorOf(). File cases go through
 * TempFile, which has to stay alive until the load is done.
 */
#include "core/tracking/TrackingParameters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"

namespace {

// Reads in binary so that line ends stay as stored and the text can be compared byte for byte. A
// file that can't be opened gives an empty string, not an error, hence the check for an empty
// fixture in the caller.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Also serves as the equality test between records: two are taken as equal when their texts match,
// so a difference in a field that isn't written goes unseen.
std::string written(const trackingParameters& p) {
    VellimOStringStream out(10000);
    trackingParameters::writeToFile(p, out);
    return out.str();
}

// Owns a file on disk for the length of a scope: the constructor creates and fills it, and the
// destructor removes it.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        // mkstemp replaces the X characters in place, so this must be a writable array, and path
        // can be copied from it only after the call.
        char tmpl[] = "/tmp/orvanti_params_XXXXXX";
        const int fd = mkstemp(tmpl);
        path = tmpl;
        ::close(fd);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it. Binary mode keeps "\r\n" as given.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// Turns a throw into a string that can be searched. An empty result means that nothing was thrown,
// so a search for an expected message then fails; exceptions of other types pass through.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const VellimException& e) {
        return e.what();
    }
    return std::string();
}

TEST(TrackingParameters, DefaultRecordWritesTheFixtureAndReadsBack) {
    const std::string fixture = readAll(std::string(ORVANTI_TEST_DATA) + "/tracking/default_parameters.txt");
    ASSERT_FALSE(fixture.empty());
    const trackingParameters defaults;
    LogCapture log;
    const std::string text = written(defaults);
    EXPECT_EQ(text, fixture);
    // Both counts are taken before written() runs again below, since further writes could add
    // lines to the same log.
    EXPECT_EQ(log.count("bMapKey: "), 16);
    EXPECT_EQ(log.count("key: "), 53);

    const trackingParameters back = trackingParameters::loadFromString(text);
    EXPECT_EQ(written(back), fixture);
    TempFile file(fixture);
    const trackingParameters fromFile = trackingParameters::loadFromFile(file.path);
    EXPECT_EQ(written(fromFile), fixture);
    EXPECT_FLOAT_EQ(fromFile.goParams.textureThreshold, 0.8f);
    EXPECT_FLOAT_EQ(fromFile.solveFractionOfFrame, 0.9f);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(fromFile.maximumTrackingFramerate, (Rational{250, 1}));
}

TEST(TrackingParameters, DefaultsOfTheFieldsWithoutKeys) {
    const trackingParameters p;
    EXPECT_FLOAT_EQ(p.faceBBoxFilterFactor, 0.95f);
    EXPECT_FALSE(p.liveFilteringDofs);
    EXPECT_TRUE(p.trackedIds.empty());
    EXPECT_TRUE(p.trackingSkeletons.empty());
    EXPECT_EQ(p.debugDirectory, "");
    trackingParameters q;
    q.debugDirectory = "/tmp/debug";
    // The record is given a skeleton and three dof values to show how a copy behaves: it points to
    // the same Skeleton but has its own dof array, so a change to the values in one record leaves
    // the other alone.
    q.trackingSkeletons.push_back({7, std::make_shared<Skeleton>(), {1, 2, 3}});
    const trackingParameters copy = q;
    EXPECT_EQ(copy.trackingSkeletons[0].skeleton, q.trackingSkeletons[0].skeleton); // shared
    EXPECT_NE(copy.trackingSkeletons[0].dofValues.data(), q.trackingSkeletons[0].dofValues.data()); // owned
    const std::string text = written(q);
    // The newline is part of the search, so the line has to end right after the path.
    EXPECT_NE(text.find("debugDirectory=/tmp/debug\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 53);
}

// One row of the table below. A predicate is used instead of an expected value because the rows
// look at fields of different types, and some look at two fields at once.
struct ValueCase {
    const char* label;
    const char* text;
    std::function<bool(const trackingParameters&)> check;
    int warnings; // lines that name the refused value or unknown key
};

TEST(TrackingParameters, ValuesAsTheyRead) {
    const int32_t INT_MAX32 = std::numeric_limits<int32_t>::max();
    // For refusals the text asks for something other than the default, so that a value wrongly
    // applied would show. useInt8AI starts set and is given "false"; useARTags starts cleared and
    // is given "true". Numbers are read from their leading part, so "12abc" gives 12 while "abc"
    // is refused. Fractions are reduced and their signs cancelled, 240/2 becoming 120/1, but 1/0
    // is kept as it is.
    const ValueCase cases[] = {
        {"whole frame rate", "maximumTrackingFramerate=120",
         [](const trackingParameters& p) { return p.maximumTrackingFramerate == Rational{120, 1}; }, 0},
        {"reduced frame rate", "maximumTrackingFramerate=240/2",
         [](const trackingParameters& p) { return p.maximumTrackingFramerate == Rational{120, 1}; }, 0},
        {"negative denominator", "maximumTrackingFramerate=-30000/-1001",
         [](const trackingParameters& p) { return p.maximumTrackingFramerate == Rational{30000, 1001}; }, 0},
        {"zero denominator kept", "maximumTrackingFramerate=1/0",
         [](const trackingParameters& p) { return p.maximumTrackingFramerate == Rational{1, 0}; }, 0},
        {"frame rate of letters refused", "maximumTrackingFramerate=fast",
         [](const trackingParameters& p) { return p.maximumTrackingFramerate == Rational{250, 1}; }, 1},
        {"flag cleared by 0", "useInt8AI=0", [](const trackingParameters& p) { return !p.useInt8AI; }, 0},
        {"flag set by 2", "goParams/useSilhouettes=2", [](const trackingParameters& p) { return p.goParams.useSilhouettes; }, 0},
        {"flag word refused", "useInt8AI=false", [](const trackingParameters& p) { return p.useInt8AI; }, 1},
        {"flag word keeps a cleared flag", "useARTags=true", [](const trackingParameters& p) { return !p.useARTags; },
         1},
        {"letters refused for an int", "minIterations=abc",
         [](const trackingParameters& p) { return p.minIterations == 30; }, 1},
        {"number then letters", "minIterations=12abc",
         [](const trackingParameters& p) { return p.minIterations == 12; }, 0},
        {"int out of range refused", "maxIterations=99999999999",
         [](const trackingParameters& p) { return p.maxIterations == 500; }, 1},
        {"largest int", "maxIterations=2147483647",
         [INT_MAX32](const trackingParameters& p) { return p.maxIterations == INT_MAX32; }, 0},
        {"float then a letter", "limitWeight=0.5x",
         [](const trackingParameters& p) { return p.limitWeight == 0.5f; }, 0},
        {"float of letters refused", "markerWeight=heavy",
         [](const trackingParameters& p) { return p.markerWeight == 1.0f; }, 1},
        {"trailing comment", "limitWeight=2.0#strong",
         [](const trackingParameters& p) { return p.limitWeight == 2.0f; }, 0},
        {"comment token ends the text", "limitWeight=2.0 # maxIterations=3",
         [](const trackingParameters& p) { return p.limitWeight == 2.0f && p.maxIterations == 500; }, 0},
        {"slash comment", "limitWeight=3 //maxIterations=3",
         [](const trackingParameters& p) { return p.limitWeight == 3.0f && p.maxIterations == 500; }, 0},
        {"later key wins", "polyOrder=1 polyOrder=2", [](const trackingParameters& p) { return p.polyOrder == 2; }, 0},
        {"unknown key skipped, others apply", "noSuchKey=1 polyOrder=3",
         [](const trackingParameters& p) { return p.polyOrder == 3; }, 1},
        {"debug directory taken whole", "debugDirectory=/data/run_1/debug",
         [](const trackingParameters& p) { return p.debugDirectory == "/data/run_1/debug"; }, 0},
        {"negative int", "numAiTasksPerActor=-1", [](const trackingParameters& p) { return p.numAiTasksPerActor == -1; },
         0},
        {"empty text", "", [](const trackingParameters& p) { return p.minIterations == 30 && p.useInt8AI; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture per row keeps the warnings of earlier rows out of this row's count.
        LogCapture log;
        trackingParameters p;
        ASSERT_NO_THROW(p = trackingParameters::loadFromString(c.text));
        EXPECT_TRUE(c.check(p)) << c.text;
        // The prefix is shared by the messages for refused values and unknown keys, so one count
        // covers both. Rows that expect 0 also prove that a value was accepted silently.
        EXPECT_EQ(log.count("trackingParameters::readFromFile:"), c.warnings) << c.text;
    }
}

TEST(TrackingParameters, RefusalNamesKeyAndValue) {
    LogCapture log;
    trackingParameters::loadFromString("minIterations=lots");
    EXPECT_EQ(log.count("value \"lots\" of key minIterations is not a number"), 1);
    trackingParameters::loadFromString("bogus=1");
    EXPECT_EQ(log.count("trackingParameters::readFromFile: unknown key bogus"), 1);
}

// A pair must split into exactly two tokens: "limitWeight" gives one and "limitWeight=1=2" gives
// three. A frame rate may have one or two parts, and a lone "/" has neither, so empty pieces don't
// count. The expected strings are the loader's conditions as quoted in its message; rewording a
// condition there means changing this table.
TEST(TrackingParameters, MalformedTextFailsBeforeAnythingApplies) {
    struct Case {
        const char* text;
        const char* check;
    } cases[] = {
        {"limitWeight", "tokens.size() == 2"},
        {"limitWeight=1=2", "tokens.size() == 2"},
        {"maximumTrackingFramerate=1/2/3", "toks.size() == 2 || toks.size() == 1"},
        {"maximumTrackingFramerate=/", "toks.size() == 2 || toks.size() == 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string err = errorOf([&] { trackingParameters::loadFromString(c.text); });
        EXPECT_NE(err.find(c.check), std::string::npos) << err;
    }
}

TEST(TrackingParameters, ParameterFiles) {
    {
        TempFile f("# only comments\n\n#minIterations=3\n");
        const trackingParameters p = trackingParameters::loadFromFile(f.path);
        EXPECT_EQ(written(p), written(trackingParameters()));
    }
    {
        // Blanks around '=', carriage returns, trailing comments, blank lines.
        TempFile f("limitWeight = 2.0 # stronger limits\r\nminIterations=12\r\n   \r\n\r\nmaxIterations 40 //cap\n");
        // Blanks and '=' both separate tokens, and a run of them counts once, so "limitWeight =
        // 2.0" and "maxIterations 40" are both valid pairs.
        const trackingParameters p = trackingParameters::loadFromFile(f.path);
        EXPECT_FLOAT_EQ(p.limitWeight, 2.0f);
        EXPECT_EQ(p.minIterations, 12);
        EXPECT_EQ(p.maxIterations, 40);
    }
    {
        LogCapture log;
        // The first line is valid and the second has three tokens, which shows that lines are
        // numbered from 1. The exception carries the failed condition, while the log carries the
        // place and the text of the line.
        TempFile f("minIterations=12\nlimitWeight 2.0 3.0\n");
        const std::string err = errorOf([&] { trackingParameters::loadFromFile(f.path); });
        EXPECT_NE(err.find("tokens.size() == 2"), std::string::npos) << err;
        EXPECT_EQ(log.count(", line 2: expected one key=value pair, found \"limitWeight 2.0 3.0\""), 1);
    }
    {
        // A blank separates tokens in a file, so a path that contains one makes three tokens and
        // is refused.
        TempFile f("debugDirectory=/data/with blank\n");
        EXPECT_NE(errorOf([&] { trackingParameters::loadFromFile(f.path); }).find("tokens.size() == 2"),
                  std::string::npos);
    }
    EXPECT_NE(errorOf([] { trackingParameters::loadFromFile("/nonexistent/params.txt"); }).find("ifs.is_open()"),
              std::string::npos);
    {
        // One byte over the limit. The content is a single long comment, which would otherwise
        // load as the defaults, so the size check alone can make this fail.
        TempFile f(std::string(static_cast<size_t>(MAX_PARAMETER_FILE_SIZE) + 1, '#'));
        EXPECT_NE(errorOf([&] { trackingParameters::loadFromFile(f.path); }).find("larger than"), std::string::npos);
    }
}

// Random bytes, truncated files and stray separators end in a record or a
// clean error, never in a crash (run under the sanitizers).
TEST(TrackingParameters, RandomAndTruncatedInput) {
    const std::string fixture = readAll(std::string(ORVANTI_TEST_DATA) + "/tracking/default_parameters.txt");
    uint32_t seed = 12345;
    // A linear congruential generator that wraps at 32 bits. With its fixed seed it yields the
    // same 300 texts on every run, so a failing round can be repeated.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // Separators, comment signs, digits and the letters of a real key make it likelier that the
    // text gets past the first split than with random bytes.
    const char alphabet[] = "=/#\r\n\t -.0123456789eE+xyzmaximumTrackingFramerate";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        if (round < 100) {
            // The cut length runs from 0 to one less than the fixture's size, so the text is never
            // the whole fixture.
            text = fixture.substr(0, next() % fixture.size()); // truncated
        } else if (round < 200) {
            const size_t n = next() % 200;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            for (size_t i = 0; i < n; ++i) text += static_cast<char>(next() >> 24); // any byte
        } else {
            const size_t n = next() % 200;
            // The - 1 leaves out the literal's closing zero byte.
            for (size_t i = 0; i < n; ++i) text += alphabet[(next() >> 16) % (sizeof(alphabet) - 1)];
        }
        // Both a normal return and a VellimException are accepted. An exception of another type,
        // such as one from a standard number conversion, is not caught here and fails the test.
        try {
            trackingParameters::loadFromString(text);
        } catch (const VellimException&) {
        }
        // The same text is then loaded from disk, since files are also split into lines and can
        // react differently.
        TempFile f(text);
        try {
            trackingParameters::loadFromFile(f.path);
        } catch (const VellimException&) {
        }
    }
}

TEST(TrackingParameters, PrintLogsOneLinePerKey) {
    LogCapture log;
    trackingParameters::print(trackingParameters());
    // The size covers the whole log, so an extra line of any kind would fail here. The last check
    // shows that the "key: " lines logged when writing a record don't appear when printing one.
    EXPECT_EQ(log.size(), 52u);
    // A rate is printed with its denominator even when that is 1, and the float below with two
    // decimals.
    EXPECT_EQ(log.count("maximumTrackingFramerate=250/1"), 1);
    EXPECT_EQ(log.count("goParams/pixelResolution=25.00"), 1);
    EXPECT_EQ(log.count("key: "), 0);
}

} // namespace
