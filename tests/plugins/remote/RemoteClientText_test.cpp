// What network clients send on its way into the log: escaped onto one line
// and cut, in the request's own format; and the application's lines for a
// client's request (the rename note) limited with the plug-in's own client
// lines, on a stand-in application whose rename writes the note as the
// program does.
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/misc/log.h"

using namespace remote_test;
using namespace remote_orvanti;

namespace {

TEST(RemoteClientText, EveryByteOutsidePrintableAsciiIsEscapedAndTheTextCutWhole) {
    const struct {
        const char* what;
        std::string bytes;
        size_t limit;
        std::string logged;
    } cases[] = {
        {"plain text stays", "Actor 2: left foot", 100, "Actor 2: left foot"},
        {"line breaks and tab", "a\nb\rc\td", 100, "a\\nb\\rc\\td"},
        {"a backslash is doubled, so no escape can be forged", "x\\ny", 100, "x\\\\ny"},
        {"control bytes and DEL", std::string("\x01\x1b\x1f\x7f", 4), 100, "\\x01\\x1b\\x1f\\x7f"},
        {"bytes above ASCII", "\x80\xe9\xff", 100, "\\x80\\xe9\\xff"},
        {"empty", "", 100, ""},
        {"exactly the limit", "abcde", 5, "abcde"},
        {"one over the limit", "abcdef", 5, "abcde...[cut]"},
        {"an escape is never split", "abcd\n", 5, "abcd...[cut]"},
        {"nor a byte's hex", "ab\x01", 5, "ab...[cut]"},
    };
    for (const auto& c : cases) EXPECT_EQ(logText(c.bytes, c.limit), c.logged) << c.what;
    // 300 bytes of every value but NUL fit whole, in printable ASCII; the
    // longest text a request holds, all escapes, is cut at the default limit.
    std::string binary;
    for (int i = 0; i < 300; ++i) binary += char(1 + (i * 37) % 255);
    const std::string line = logText(binary);
    EXPECT_LE(line.size(), kMaxLoggedText);
    EXPECT_EQ(line.find(kCutMarker), std::string::npos);
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; })) << line;
    std::string escapes;
    for (int i = 0; i < 250; ++i) escapes += "\\xff";
    EXPECT_EQ(logText(std::string(990, '\xff')), escapes + kCutMarker);
}

class RemoteClientTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetStandIn();
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(40000);
        udp.from = &from;
    }
    void request(PluginFixture& f, const Bytes& bytes) { f.plugin->handleRequest(udp, bytes.data(), bytes.size()); }
    static Bytes withText(int32_t type, const Bytes& before, const std::string& text) {
        Bytes b = header(type, int32_t(8 + before.size() + text.size() + 1));
        b.insert(b.end(), before.begin(), before.end());
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        return b;
    }
    static void nextSecond() {
        std::lock_guard<std::mutex> g(standIn().mutex);
        standIn().calendar += 1;
    }
    sockaddr_in from{};
    Requester udp;
};

// A hostile text in each request that logs one: request 75 at every level it
// logs, request 43's name (in the application's note) and a full snap
// request's name. Each leaves one line in its format, the text escaped.
TEST_F(RemoteClientTextTest, EachRequestLeavesOneLineInItsFormatWithTheTextEscaped) {
    PluginFixture f;
    const std::string hostile = "x\n999.001 Warning:   forged\r\x01\xff";
    const std::string escaped = "x\\n999.001 Warning:   forged\\r\\x01\\xff";
    const struct {
        int level;
        bool warning;
        std::string format;
    } levels[] = {{0, true, "RemoteOrvanti: error: "}, {1, true, "RemoteOrvanti: error: "},
                  {2, true, "RemoteOrvanti: warning: "}, {4, false, "RemoteOrvanti: info: "},
                  {5, false, "RemoteOrvanti: debug: "}, {6, false, "RemoteOrvanti: trace: "}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.level);
        nextSecond();
        const size_t before = standIn().logCount();
        request(f, withText(kLogMessage, {uint8_t(l.level)}, hostile));
        ASSERT_EQ(standIn().logCount(), before + 1);
        EXPECT_TRUE(standIn().logged(l.format + escaped));
        std::lock_guard<std::mutex> g(standIn().mutex);
        EXPECT_EQ((l.warning ? standIn().warnings : standIn().infos).back(), l.format + escaped);
    }

    nextSecond();
    size_t before = standIn().logCount();
    request(f, withText(kSetActorName, {2, 0, 0, 0}, hostile));
    ASSERT_EQ(standIn().logCount(), before + 1);
    EXPECT_TRUE(standIn().logged("PluginInterface: trying to set actor name to " + escaped + ", actually set to " +
                                 escaped));

    // A full snap request: 58 bytes, the name at 26.
    nextSecond();
    Bytes snap = header(kSnapActor, 58);
    snap.resize(58, 0);
    const std::string name = "a\nb";
    std::memcpy(snap.data() + 26, name.data(), name.size());
    before = standIn().logCount();
    request(f, snap);
    ASSERT_EQ(standIn().logCount(), before + 1);
    EXPECT_TRUE(standIn().loggedPrefix("RemoteOrvanti: snapping 'a\\nb' at ")) << standIn().logCount();
}

// 1000 renames within one second of the plug-in's clock: the application's
// notes share the budget of the plug-in's client lines, and the next second
// brings one count of the rest. The program's log hears only what the
// plug-in let through.
TEST_F(RemoteClientTextTest, TheApplicationsNotesForRequestsShareTheClientBudget) {
    PluginFixture f;
    nextSecond();
    const size_t before = standIn().logCount();
    for (int i = 0; i < 1000; ++i) request(f, withText(kSetActorName, {2, 0, 0, 0}, "flood " + std::to_string(i)));
    const size_t admitted = standIn().logCount() - before;
    EXPECT_GE(admitted, 1u);
    EXPECT_LE(admitted, size_t(ClientLineLimiter::kPerKind));
    nextSecond();
    request(f, header(kDaySessionShot));
    int leftOut = 0, counts = 0;
    for (const std::string& w : standIn().allWarnings()) {
        int n = 0;
        if (std::sscanf(w.c_str(), "RemoteOrvanti: left out %d log lines caused by client input", &n) == 1) {
            leftOut += n;
            ++counts;
        }
    }
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(size_t(leftOut) + admitted, 1000u);
    std::lock_guard<std::mutex> g(standIn().mutex);
    EXPECT_EQ(std::count(standIn().commands.begin(), standIn().commands.end(), std::string("setActorName 2 flood 999")), 1)
        << "every rename is still carried out";
}

} // namespace
