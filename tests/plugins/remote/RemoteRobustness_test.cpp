// The remote-streaming plug-in under hostile and careless clients, on a
// stand-in application and 127.0.0.1 only. Every load is bounded in count and
// its waits end at a deadline; after each the server still answers.
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "core/misc/log.h"

using namespace remote_test;
using namespace remote_orvanti;

namespace {

// The lines that clients cause, their connections' included, share a budget
// per second of the plug-in's clock. A check of one such line starts a new
// second first, so that the connection lines before it have not used it up.
void nextSecond() {
    std::lock_guard<std::mutex> g(standIn().mutex);
    standIn().calendar += 1;
}

class RemoteRobustnessTest : public ::testing::Test {
protected:
    void SetUp() override { resetStandIn(); }

    // Asks the server for its time from client until the answer itself
    // arrives (other packets may come first). A datagram may be lost on a
    // loaded machine, so it asks again every two seconds; a server that stays
    // silent for a minute fails. The number of requests sent, or 0.
    static int timeAnswered(UdpClient& client, int port) {
        for (int attempt = 1; attempt <= 30; ++attempt) {
            client.send(port, header(kTimeRequest));
            const std::vector<Bytes> got = client.receiveUntil(kTime, 2000);
            if (!got.empty() && typeOf(got.back()) == kTime) return attempt;
        }
        return 0;
    }
    // Waits until the server has handled every datagram that client sent
    // before: the server reads one socket in order, so the answer to a time
    // synchronisation request carrying `mark` comes after all of them (an
    // earlier request's late answer carries another mark). Asks again every
    // two seconds, as a datagram may be lost; false after a minute.
    static bool handledUpTo(UdpClient& client, int port, int32_t mark) {
        Bytes request = header(kTimeSyncRequest, 20);
        request.resize(20, 0);
        std::memcpy(request.data() + 16, &mark, 4);
        for (int attempt = 1; attempt <= 30; ++attempt) {
            client.send(port, request);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < deadline) {
                const Bytes got = client.receive(2000);
                if (got.empty()) break;
                int32_t echo = 0;
                if (typeOf(got) == kTimeSync && got.size() >= 20) std::memcpy(&echo, got.data() + 16, 4);
                if (typeOf(got) == kTimeSync && echo == mark) return true;
            }
        }
        return false;
    }
    static void expectServerAnswers(int port) {
        UdpClient probe;
        EXPECT_NE(timeAnswered(probe, port), 0) << sendFailures();
    }
    // The server's own account of answers it could not send, for a failure
    // message: a silent server and a lost datagram look alike from outside.
    static std::string sendFailures() {
        std::string out;
        for (const std::string& w : standIn().allWarnings())
            if (w.find("cannot send") != std::string::npos) out += "\n" + w;
        return out.empty() ? "\n(the server logged no failed send)" : out;
    }
};

// Waits until the server closes the connection (recv gives 0 or an error).
bool closedByServer(TcpClient& c, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{c.fd(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::recv(c.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

TEST_F(RemoteRobustnessTest, EveryRequestCutAtEveryLengthAndRandomBytesAreRefusedCleanly) {
    addActor(2, "a", jointNames(3));
    standIn().cameras = {0x10};
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    // Requests handed in directly, each in a buffer of exactly its length (any
    // read past it is an AddressSanitizer report). UDP replies go to a
    // socket of ours; TCP ones to the far end of a socket pair.
    UdpClient sink;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(sink.port());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto connection = std::make_shared<Connection>();
    connection->fd = pair[0];
    connection->peerAddress = connection->localAddress = INADDR_LOOPBACK;
    std::atomic<bool> reading{true};
    std::thread drainer([&] {
        uint8_t b[65536];
        while (reading) {
            pollfd p{pair[1], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(pair[1], b, sizeof b, 0) <= 0) break;
        }
    });
    std::mt19937 random(62);
    for (int32_t type = 0; type <= 82; ++type) {
        // Each type in a second of its own: the lines a second may log from
        // client input are bounded, and the checks below look for some.
        {
            std::lock_guard<std::mutex> g(standIn().mutex);
            ++standIn().calendar;
        }
        for (size_t length = 8; length <= 70; ++length) {
            std::vector<uint8_t> bytes(length);
            for (uint8_t& b : bytes)
                b = uint8_t(random());
            std::memcpy(bytes.data(), &type, 4);
            const int32_t size = int32_t(length);
            std::memcpy(bytes.data() + 4, &size, 4);
            // Texts without their NUL, flags asking for everything.
            if (type == kStreaming && length >= 12) {
                const uint32_t all = 0xffff;
                std::memcpy(bytes.data() + 8, &all, 4);
            }
            Requester udp;
            udp.from = &from;
            f.plugin->handleRequest(udp, bytes.data(), bytes.size());
            Requester tcp;
            tcp.connection = connection;
            f.plugin->handleRequest(tcp, bytes.data(), bytes.size());
        }
    }
    // No stream may aim anywhere but 127.0.0.0/8.
    for (const StreamEntry& e : f.plugin->streams())
        EXPECT_EQ(ntohl(e.address.sin_addr.s_addr) >> 24, 127u);
    EXPECT_TRUE(standIn().loggedPrefix("RemoteOrvanti: request 5 of 8 bytes refused: "));
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: unrecognized snapActor packet. wrong size."));

    // 10^4 random datagrams of random lengths through the server itself.
    UdpClient sender;
    int reasks = 0;
    for (int i = 0; i < 10000; ++i) {
        std::vector<uint8_t> bytes(size_t(random() % 1100));
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        if (bytes.size() >= 4 && i % 2) {
            const int32_t type = int32_t(random() % 82);
            std::memcpy(bytes.data(), &type, 4);
        }
        sender.send(port, bytes);
        if (i % 100 == 99) {
            // Keep pace with the server: the next hundred go out only once it
            // has answered a request sent after this hundred.
            const int asked = timeAnswered(sender, port);
            ASSERT_NE(asked, 0) << "no time answer after datagram " << i << sendFailures();
            reasks += asked - 1;
        }
    }
    RecordProperty("time requests asked again", reasks);
    expectServerAnswers(port);
    {
        std::lock_guard<std::mutex> g(connection->sendMutex);
        connection->closed = true;
    }
    reading = false;
    ::shutdown(pair[1], SHUT_RDWR);
    drainer.join();
    ::close(pair[1]);
    ::close(pair[0]);
}

// Collects what reaches the program's own log while alive.
class ProgramLog {
public:
    ProgramLog() {
        {
            std::lock_guard<std::mutex> g(mutex());
            lines().clear();
        }
        addLogCallback(&ProgramLog::sink);
    }
    ~ProgramLog() { removeLogCallback(&ProgramLog::sink); }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex());
        return std::find(lines().begin(), lines().end(), text) != lines().end();
    }

private:
    static void sink(int, const std::string& text) {
        std::lock_guard<std::mutex> g(mutex());
        lines().push_back(text);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
};

TEST_F(RemoteRobustnessTest, AFloodOfBadDatagramsLogsAFewLinesAndTheCountOfTheRest) {
    addActor(2, "a", jointNames(3));
    standIn().cameras = {0x10};
    standIn().toProgramLog = true;
    ProgramLog program;
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    const size_t before = standIn().logCount();

    // 10^4 datagrams of random bytes and lengths, half of them with the type
    // of a request, through the server itself, all within one second of the
    // plug-in's clock.
    std::mt19937 random(104);
    UdpClient sender;
    for (int i = 0; i < 10000; ++i) {
        std::vector<uint8_t> bytes(size_t(random() % 80));
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        if (bytes.size() >= 4 && i % 2) {
            const int32_t type = int32_t(random() % 82);
            std::memcpy(bytes.data(), &type, 4);
        }
        sender.send(port, bytes);
        if (i % 100 == 99) {
            ASSERT_TRUE(handledUpTo(sender, port, i)) << "after datagram " << i << sendFailures();
        }
    }
    // The next second's first request brings the count of what was left out.
    {
        std::lock_guard<std::mutex> g(standIn().mutex);
        standIn().calendar += 1;
    }
    ASSERT_TRUE(handledUpTo(sender, port, 10000));
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> g(standIn().mutex);
        lines = standIn().infos;
        lines.insert(lines.end(), standIn().warnings.begin(), standIn().warnings.end());
    }
    const size_t flood = standIn().logCount() - before;
    EXPECT_LE(flood, 20u);
    int counts = 0;
    for (const std::string& l : lines) {
        int n = 0;
        if (std::sscanf(l.c_str(), "RemoteOrvanti: left out %d log lines caused by client input", &n) == 1) {
            ++counts;
            EXPECT_GT(n, 1000) << l;
        }
    }
    EXPECT_EQ(counts, 1);
    // The new second's lines go out again.
    const std::string deprecated = "RemoteOrvanti: getting day session shot is deprectated";
    const auto times = [&] {
        const std::vector<std::string> w = standIn().allWarnings();
        return std::count(w.begin(), w.end(), deprecated);
    };
    const auto seen = times();
    sender.send(port, header(kDaySessionShot));
    ASSERT_TRUE(handledUpTo(sender, port, 10001));
    EXPECT_EQ(times(), seen + 1);
    // Another part of the program still has its warnings heard.
    logWarning("force plate 2 lost its sync");
    EXPECT_TRUE(program.contains("force plate 2 lost its sync"));
    standIn().toProgramLog = false;
}

TEST_F(RemoteRobustnessTest, TcpSizeFieldsAndUnfinishedRequests) {
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    const struct {
        int32_t size;
        bool served;  // header alone, then served; else the connection closes
    } cases[] = {{std::numeric_limits<int32_t>::min(), true}, {-1, true},  {0, true}, {7, true},
                 {8, true}, {1001, false}, {std::numeric_limits<int32_t>::max(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TcpClient tcp(port);
        ASSERT_TRUE(tcp.connected());
        while (typeOf(tcp.receive()) != kFrameRate) {
        }
        if (!c.served) nextSecond();
        tcp.send(header(kTimeRequest, c.size));
        if (c.served) {
            EXPECT_EQ(typeOf(tcp.receive()), kTime);
        } else {
            EXPECT_TRUE(closedByServer(tcp));
        }
    }
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: request size 1001 is above 1000 bytes"));

    // Half a header, then silence: the others are served meanwhile, and the
    // silent client goes after its time-out.
    TcpClient half(port);
    while (typeOf(half.receive()) != kFrameRate) {
    }
    nextSecond();
    half.send(Bytes{16, 0, 0, 0});
    expectServerAnswers(port);
    TcpClient other(port);
    while (typeOf(other.receive()) != kFrameRate) {
    }
    other.send(header(kTimeRequest));
    EXPECT_EQ(typeOf(other.receive()), kTime);
    EXPECT_TRUE(closedByServer(half));
    EXPECT_TRUE(standIn().loggedPrefix("RemoteOrvanti: request unfinished after 5000 ms"));
    expectServerAnswers(port);
}

TEST_F(RemoteRobustnessTest, ConnectionsAndStreamsAreBounded) {
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    // 300 connections: 256 are kept, the rest closed by the server.
    // Each waits for its greeting (or its close) before the next connects,
    // so that the small listen backlog never drops a connection attempt.
    std::vector<std::unique_ptr<TcpClient>> clients;
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<TcpClient>(port));
        ASSERT_TRUE(clients.back()->connected());
        if (clients.back()->receive().empty()) ++refused;
    }
    EXPECT_EQ(refused, 44);
    EXPECT_EQ(f.plugin->connectionCount(), 256u);
    EXPECT_TRUE(standIn().loggedPrefix("RemoteOrvanti: 256 clients connected. refusing"));
    clients.clear();

    // 10^5 streaming requests from 1000 ports, one socket open at a time.
    std::set<uint16_t> used;
    bool full = false;
    for (int p = 0; p < 1000; ++p) {
        // A port the system hands out again refreshes its entry: the list is
        // full only once it holds 256.
        if (!full && f.plugin->streams().size() >= 256) {
            nextSecond();
            full = true;
        }
        UdpClient c;
        used.insert(c.port());
        // A refused request has no reply: the time reply behind them shows
        // that the server has read them all (101 datagrams fit its buffer).
        for (int i = 0; i < 100; ++i)
            c.send(port, encodeStreamingRequestUdp(kFlagPoses, 0, {}));
        c.send(port, header(kTimeRequest));
        ASSERT_EQ(typeOf(c.receiveUntil(kTime).back()), kTime);
    }
    EXPECT_EQ(f.plugin->streams().size(), 256u);
    EXPECT_TRUE(standIn().loggedPrefix("RemoteOrvanti: 256 client streams already."));
    expectServerAnswers(port);
    // Once they expire, new clients are taken again.
    {
        std::lock_guard<std::mutex> g(standIn().mutex);
        standIn().calendar += 10;
    }
    // A new client on a port none of them had: a port used before would
    // only renew that client's expired entry.
    std::unique_ptr<UdpClient> late;
    do {
        late = std::make_unique<UdpClient>();
    } while (used.count(late->port()) != 0);
    late->send(port, encodeStreamingRequestUdp(kFlagPoses, 0, {}));
    ASSERT_EQ(typeOf(late->receiveUntil(kStreamingAck).back()), kStreamingAck);
    EXPECT_EQ(f.plugin->streams().size(), 1u);
}

TEST_F(RemoteRobustnessTest, StalledAndResettingClientsAreRemovedWhileAReaderGetsEveryPose) {
    addActor(6, "big", jointNames(60));
    standIn().stored["streamTCP"] = 1;
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    const auto stream = [&](TcpClient& c) {
        while (typeOf(c.receive()) != kFrameRate) {
        }
        c.send(encodeStreamingRequestTcp(kFlagPoses, 0, 0, 0, {}));
        c.send(header(kTimeRequest));
        while (typeOf(c.receive()) != kTime) {
        }
    };
    TcpClient stalled(port, 4096), reader(port), resetting(port, 4096);
    stream(stalled);
    stream(reader);
    stream(resetting);
    ASSERT_EQ(f.plugin->streams().size(), 3u);
    // The resetting client leaves with an RST while its queue fills.
    const linger hard{1, 0};
    ::setsockopt(resetting.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    resetting.close();

    std::atomic<int> poses{0};
    std::atomic<bool> readerDone{false};
    std::thread readerThread([&] {
        for (;;) {
            const Bytes b = reader.receive(30000);
            if (b.empty()) break;
            if (typeOf(b) == kPose) ++poses;
            if (typeOf(b) == kTime) break;
        }
        readerDone = true;
    });
    // Poses of 60 joints (one packet of 1464 bytes each) until the stalled
    // client has been removed; bounded by what 4 MiB of queue takes. Now and
    // then the reader is let catch up, so that only the stalled one falls
    // behind however slow the machine.
    int sent = 0;
    const int limit = 20000;
    while (f.plugin->connectionCount() > 1 && sent < limit) {
        OrvantiPose pose{};
        std::vector<OrvantiTransform> t(60);
        pose.actor = 6;
        pose.timestamp = sent;
        pose.numTransforms = 60;
        pose.transforms = t.data();
        f.plugin->onPose(&pose, 1);
        ++sent;
        if (sent % 200 == 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (poses.load() < sent && !readerDone && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    }
    EXPECT_LT(sent, limit);
    EXPECT_EQ(f.plugin->connectionCount(), 1u);
    EXPECT_TRUE(closedByServer(stalled));
    // The reader has all of them: its time reply comes after the last pose.
    reader.send(header(kTimeRequest));
    readerThread.join();
    EXPECT_TRUE(readerDone);
    EXPECT_EQ(poses.load(), sent);
    expectServerAnswers(port);
}

TEST_F(RemoteRobustnessTest, WhenAllQueuesTogetherGrowTooLongTheLongestGoes) {
    // Twenty clients that never read: each stays below its own limit while
    // together they pass the limit of all queues. The first one streamed
    // longer than the others, so it holds the longest queue and is removed;
    // the others stay.
    addActor(6, "big", jointNames(60));
    standIn().stored["streamTCP"] = 1;
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    constexpr int kClients = 20;
    static_assert(kClients * kMaxQueuedPerConnection > kMaxQueuedTotal + (size_t(8) << 20),
                  "the clients must pass the total well before any passes its own limit");
    const auto stream = [&](TcpClient& c) {
        while (typeOf(c.receive()) != kFrameRate) {
        }
        c.send(encodeStreamingRequestTcp(kFlagPoses, 0, 0, 0, {}));
        c.send(header(kTimeRequest));
        while (typeOf(c.receive()) != kTime) {
        }
    };
    std::vector<OrvantiTransform> transforms(60);
    int sent = 0;
    const auto play = [&](int count) {
        for (int k = 0; k < count; ++k) {
            OrvantiPose pose{};
            pose.actor = 6;
            pose.timestamp = sent++;
            pose.numTransforms = 60;
            pose.transforms = transforms.data();
            f.plugin->onPose(&pose, 1);
        }
    };
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TcpClient>(port, 4096));
        ASSERT_TRUE(clients.back()->connected());
        stream(*clients.back());
        // About 440 KB more for the first one than for any other.
        if (i == 0) play(300);
    }
    ASSERT_EQ(f.plugin->connectionCount(), size_t(kClients));

    // Poses of 1464 bytes to every client, in steps after each of which the
    // server has made a pass (it answered a datagram sent after the step), so
    // the total passes its limit by at most one step when the server looks.
    UdpClient pacer;
    const int limit = 6000;
    nextSecond();
    while (f.plugin->connectionCount() == size_t(kClients) && sent < limit) {
        play(10);
        ASSERT_NE(timeAnswered(pacer, port), 0);
    }
    EXPECT_LT(sent, limit);
    EXPECT_EQ(f.plugin->connectionCount(), size_t(kClients - 1));
    EXPECT_TRUE(closedByServer(*clients[0]));
    int totalWarnings = 0;
    for (const std::string& w : standIn().allWarnings()) {
        EXPECT_EQ(w.find("does not read"), std::string::npos) << w;
        if (w.find("bytes queued for all clients. removing sock") != std::string::npos) ++totalWarnings;
    }
    EXPECT_EQ(totalWarnings, 1);
    RecordProperty("poses played", sent);
    expectServerAnswers(port);
}

TEST_F(RemoteRobustnessTest, StoppingWhileTwoClientsStreamEndsTheServer) {
    addActor(6, "a", jointNames(20));
    standIn().stored["streamTCP"] = 1;
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    TcpClient a(port), b(port);
    for (TcpClient* c : {&a, &b}) {
        while (typeOf(c->receive()) != kFrameRate) {
        }
        c->send(encodeStreamingRequestTcp(kFlagPoses | kFlagCompressed, 0, 0, 0, {}));
    }
    std::atomic<bool> playing{true};
    std::thread playback([&] {
        std::vector<OrvantiTransform> t(20);
        for (int64_t ts = 0; playing; ++ts) {
            OrvantiPose pose{};
            pose.actor = 6;
            pose.timestamp = ts;
            pose.numTransforms = 20;
            pose.transforms = t.data();
            f.plugin->onPose(&pose, 1);
        }
    });
    // Both clients see poses, then the plug-in stops under them.
    for (TcpClient* c : {&a, &b}) {
        Bytes got;
        do {
            got = c->receive();
        } while (!got.empty() && typeOf(got) != kPoseCompressed);
        EXPECT_EQ(typeOf(got), kPoseCompressed);
    }
    f.plugin->stopServer();
    EXPECT_FALSE(f.plugin->serverRunning());
    EXPECT_EQ(f.plugin->connectionCount(), 0u);
    playing = false;
    playback.join();
    EXPECT_TRUE(closedByServer(a));
    EXPECT_TRUE(closedByServer(b));
}

} // namespace
