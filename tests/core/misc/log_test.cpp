#include "core/misc/ThreadLineRoute.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::mutex capturedMutex;
std::vector<std::pair<int, std::string>> captured;
std::vector<std::pair<int, std::string>> capturedSecond;

void captureSink(int level, const std::string& text) {
    std::lock_guard<std::mutex> l(capturedMutex);
    captured.emplace_back(level, text);
}
void secondSink(int level, const std::string& text) {
    std::lock_guard<std::mutex> l(capturedMutex);
    capturedSecond.emplace_back(level, text);
}
// A sink that logs itself must not deadlock the writer.
void loggingSink(int, const std::string& text) {
    if (text != "from sink") logNote("from sink");
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetLogForTesting();
        captured.clear();
        capturedSecond.clear();
    }
    void TearDown() override { resetLogForTesting(); }

    // Waits until the current rate-limit window has most of its time left.
    static void waitForFreshWindow() {
        while ((getTime() & 0xFFFFF) > 200000) sleepMicroseconds(5000);
    }
    static int countText(const std::string& t) {
        int n = 0;
        for (const auto& c : captured) n += c.second == t;
        return n;
    }
};

TEST_F(LogTest, BurstIsCutToBudgetWithOneNoteAndNextWindowLogsAgain) {
    addLogCallback(captureSink);
    waitForFreshWindow();
    const int64_t window = getTime() >> 20;
    for (int i = 0; i < 150; ++i) logWarning("burst %d", i);
    ASSERT_EQ(getTime() >> 20, window) << "burst crossed a window boundary";
    ASSERT_EQ(captured.size(), 100u);
    for (int i = 0; i < 99; ++i) {
        EXPECT_EQ(captured[i].first, LOG_WARNING);
        EXPECT_EQ(captured[i].second, "burst " + std::to_string(i));
    }
    EXPECT_EQ(captured[99].first, LOG_NOTE);
    EXPECT_EQ(captured[99].second, "...");

    while ((getTime() >> 20) == window) sleepMicroseconds(10000);
    logWarning("after");
    ASSERT_EQ(captured.size(), 101u);
    EXPECT_EQ(captured.back().second, "after");
}

TEST_F(LogTest, BudgetOfOneTurnsFirstLineIntoNote) {
    addLogCallback(captureSink);
    maxLogCount = 1;
    waitForFreshWindow();
    logWarning("a");
    logWarning("b");
    logImportant("c");
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], std::make_pair(4, std::string("...")));
    EXPECT_EQ(captured[1], std::make_pair(4, std::string("...")));
}

TEST_F(LogTest, LinesAboveLevelAreDroppedWithoutUsingBudget) {
    addLogCallback(captureSink);
    logLevel = 2;
    maxLogCount = 3;
    waitForFreshWindow();
    for (int i = 0; i < 10; ++i) logImportant("hidden");
    logWarning("w1");
    logWarning("w2");
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].second, "w1");
    logAtLevel(5, "never");
    logAtLevel(6, "trace never reaches sinks");
    EXPECT_EQ(captured.size(), 2u);
}

// What the program exposes on the network reaches the log however full the
// window is, and takes nothing from the budget of the lines around it.
TEST_F(LogTest, UnlimitedLinesPassAFullWindowAndUseNoBudget) {
    addLogCallback(captureSink);
    maxLogCount = 3;
    waitForFreshWindow();
    const int64_t window = getTime() >> 20;
    for (int i = 0; i < 5; ++i) logNote("busy %d", i);
    logUnlimited(LOG_NOTE, "listening on %s", "127.0.0.1");
    logUnlimited(LOG_WARNING, "listening on %s", "0.0.0.0");
    logWarning("w1");
    logWarning("w2");
    logUnlimited(3, "a level it does not write");
    ASSERT_EQ(getTime() >> 20, window) << "the lines crossed a window boundary";
    const std::vector<std::pair<int, std::string>> expected = {
        {LOG_NOTE, "busy 0"},           {LOG_NOTE, "busy 1"},    {LOG_NOTE, "..."},
        {LOG_NOTE, "listening on 127.0.0.1"}, {LOG_WARNING, "listening on 0.0.0.0"},
        {LOG_WARNING, "w1"},            {LOG_WARNING, "w2"}};
    EXPECT_EQ(captured, expected);
}

// At every level the option accepts, quiet ones too, the lines about the
// network are written while the other lines of their levels follow the filter.
TEST_F(LogTest, UnlimitedLinesAreWrittenAtEveryLogLevel) {
    addLogCallback(captureSink);
    for (int level : {0, 1, 2, 3, 4, 6}) {
        SCOPED_TRACE(level);
        captured.clear();
        logLevel = level;
        logNote("a note");
        logWarning("a warning");
        logUnlimited(LOG_NOTE, "listening on %s", "127.0.0.1");
        logUnlimited(LOG_WARNING, "not listening on %s", "0.0.0.0");
        std::vector<std::pair<int, std::string>> expected;
        if (level >= LOG_NOTE) expected.push_back({LOG_NOTE, "a note"});
        if (level >= LOG_WARNING) expected.push_back({LOG_WARNING, "a warning"});
        expected.push_back({LOG_NOTE, "listening on 127.0.0.1"});
        expected.push_back({LOG_WARNING, "not listening on 0.0.0.0"});
        EXPECT_EQ(captured, expected);
    }
}

TEST_F(LogTest, EarlyLinesGoToFirstSinkOnlyInOrder) {
    logNote("before buffering");
    enableLogBuffering();
    logWarning("early %d", 1);
    logNote("early %d", 2);
    addLogCallback(captureSink);
    addLogCallback(secondSink);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], std::make_pair(2, std::string("early 1")));
    EXPECT_EQ(captured[1], std::make_pair(4, std::string("early 2")));
    EXPECT_TRUE(capturedSecond.empty());
    logNote("later");
    EXPECT_EQ(captured.size(), 3u);
    EXPECT_EQ(capturedSecond.size(), 1u);
}

TEST_F(LogTest, SinkRegistrationAndDispatchOff) {
    addLogCallback(captureSink);
    addLogCallback(captureSink);
    removeLogCallback(secondSink); // not registered: nothing changes
    logNote("once");
    EXPECT_EQ(countText("once"), 1);
    disableLogDispatch();
    logNote("console only");
    EXPECT_EQ(countText("console only"), 0);
}

TEST_F(LogTest, LongMessagesAreCutTo1999Characters) {
    addLogCallback(captureSink);
    const std::string longText(3000, 'x');
    logNote("%s", longText.c_str());
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].second, std::string(1999, 'x'));
}

TEST_F(LogTest, SinkThatLogsDoesNotDeadlock) {
    addLogCallback(loggingSink);
    addLogCallback(captureSink);
    logNote("hello");
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(captured[0].second, "hello");
    EXPECT_EQ(countText("from sink"), 0); // the nested line goes to the console only
}

TEST_F(LogTest, RegistrationWhileOtherThreadsLog) {
    maxLogCount = 1 << 30;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t)
        loggers.emplace_back([&] {
            while (!stop) logAtLevel(6, "trace %d", 1), logNote("n");
        });
    for (int i = 0; i < 200; ++i) {
        addLogCallback(captureSink);
        addLogCallback(secondSink);
        removeLogCallback(captureSink);
        removeLogCallback(secondSink);
    }
    stop = true;
    for (auto& t : loggers) t.join();
    SUCCEED();
}

// A route that writes half of what it is handed back into the log, as a
// limiter of someone else's lines does.
std::vector<std::pair<int, std::string>> routed;
void halfRoute(int32_t level, const char* text) {
    routed.emplace_back(level, text);
    if (routed.size() % 2 == 1) logWarning("admitted: %s", text);
}

// A thread's routed lines go to its route, formatted, and take nothing from
// the log's budget: only what the route writes back counts there. Fatal
// errors, trace lines, unlimited lines, other threads and the thread after
// its route ends go to the log as before.
TEST_F(LogTest, ARoutedThreadsLinesGoToItsRouteAndUseNoBudget) {
    addLogCallback(captureSink);
    routed.clear();
    maxLogCount = 4;
    waitForFreshWindow();
    const int64_t window = getTime() >> 20;
    {
        const ThreadLineRouteScope scope(halfRoute);
        EXPECT_EQ(threadLineRoute(), &halfRoute);
        for (int i = 0; i < 6; ++i) logNote("client %d", i);
        logAtLevel(1, "error %s", "e");
        logImportant("important");
        logWarning("warning %d", 7);
        logFatalError("fatal");
        logAtLevel(6, "trace");
        logUnlimited(LOG_NOTE, "listening");
        std::thread([] { logNote("another thread"); }).join();
        {
            // Nested: none, then the outer route again.
            const ThreadLineRouteScope none(nullptr);
            logNote("unrouted inside");
        }
        logNote("client %d", 6);
    }
    EXPECT_EQ(threadLineRoute(), nullptr);
    logNote("after");
    ASSERT_EQ(getTime() >> 20, window) << "the lines crossed a window boundary";
    const std::vector<std::pair<int, std::string>> wantRouted = {
        {LOG_NOTE, "client 0"}, {LOG_NOTE, "client 1"}, {LOG_NOTE, "client 2"},      {LOG_NOTE, "client 3"},
        {LOG_NOTE, "client 4"}, {LOG_NOTE, "client 5"}, {LOG_ERROR, "error e"},      {LOG_IMPORTANT, "important"},
        {LOG_WARNING, "warning 7"}, {LOG_NOTE, "client 6"}};
    EXPECT_EQ(routed, wantRouted);
    // The route's warnings use the warning budget (the fourth becomes "...",
    // the fifth is dropped); the seven routed notes took none of the notes'
    // budget, which still holds the three unrouted ones.
    const std::vector<std::pair<int, std::string>> wantLogged = {
        {LOG_WARNING, "admitted: client 0"}, {LOG_WARNING, "admitted: client 2"},
        {LOG_WARNING, "admitted: client 4"}, {LOG_NOTE, "..."},
        {LOG_FATAL, "fatal"},                {LOG_NOTE, "listening"},
        {LOG_NOTE, "another thread"},        {LOG_NOTE, "unrouted inside"},
        {LOG_NOTE, "after"}};
    EXPECT_EQ(captured, wantLogged);
}

TEST_F(LogTest, KeyedMessagesKeepTitleAndFlags) {
    storeKeyedMessage(17, "Update", "version %d", 1);
    setKeyedMessageHidden(17, true);
    clearKeyedMessageChanged(17);
    storeKeyedMessage(17, "Other title", "version %d", 2);
    auto m = getKeyedMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[17].key, 17);
    EXPECT_EQ(m[17].title, "Update");
    EXPECT_EQ(m[17].text, "version 2");
    EXPECT_TRUE(m[17].hidden);
    EXPECT_FALSE(m[17].changed);
}

// The cases of a test process run one after another within the log's rate
// window (about a second): the test binaries start a new window before each
// case, so that a chatty case does not silence the notes its successor checks.
// The first case uses up a small budget; the second, run right after it in
// the same process, must still see its line.
class LogRateBetweenCases : public ::testing::Test {
protected:
    void SetUp() override {
        saved = maxLogCount.exchange(3);
        captured.clear();
    }
    void TearDown() override {
        removeLogCallback(captureSink);
        maxLogCount = saved;
    }
    int saved = 0;
};

TEST_F(LogRateBetweenCases, AChattyCaseUsesUpItsBudget) {
    while ((getTime() & 0xFFFFF) > 200000) sleepMicroseconds(5000); // most of a window left
    addLogCallback(captureSink);
    for (int i = 0; i < 5; ++i) logWarning("chatty %d", i);
    EXPECT_EQ(captured.size(), 3u);
}

TEST_F(LogRateBetweenCases, TheNextCaseHasItsWholeBudget) {
    addLogCallback(captureSink);
    logWarning("next case");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].second, "next case");
}

} // namespace

// A name from outside in a line: what reads as UTF-8 text stays so, every
// byte that could break the line or steer a terminal is written out.
TEST(ReadableLogText, KeepsUtf8TextAndEscapesEverythingElse) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"plain path", "/data/shots/walk 01", "/data/shots/walk 01"},
        {"UTF-8 of two, three and four bytes", "Gang_\xc3\xa4\xe6\xad\xa9\xf0\x9f\x98\x80", "Gang_\xc3\xa4\xe6\xad\xa9\xf0\x9f\x98\x80"},
        {"line breaks and a tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"a forged line", "x\n999.001 Warning:   y", "x\\n999.001 Warning:   y"},
        {"a backslash", "a\\n", "a\\\\n"},
        {"ESC, BEL and DEL", "\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {"C1 controls in UTF-8", "a\xc2\x9b" "1m\xc2\x85", "a\\xc2\\x9b1m\\xc2\\x85"},
        {"first printable above C1", "\xc2\xa0", "\xc2\xa0"},
        {"a lone continuation byte", "a\x80z", "a\\x80z"},
        {"a cut sequence at the end", "a\xe6\xad", "a\\xe6\\xad"},
        {"a cut sequence before ASCII", "\xe6\xad" "b", "\\xe6\\xadb"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
        {"Latin-1 bytes", "caf\xe9", "caf\\xe9"},
    };
    for (const Case& c : cases) EXPECT_EQ(readableLogText(c.in), c.out) << c.what;
    // Every byte once: nothing below 0x20 nor DEL is left, and a reader
    // gets the bytes back.
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    const std::string escaped = readableLogText(all);
    for (unsigned char ch : escaped) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << int(ch);
    std::string back;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            back += escaped[i];
            continue;
        }
        const char k = escaped[++i];
        if (k == 'x') {
            back += char(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            back += k == 'n' ? '\n' : k == 'r' ? '\r' : k == 't' ? '\t' : k;
        }
    }
    EXPECT_EQ(back, all);
}
