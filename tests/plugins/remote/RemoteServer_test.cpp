// The remote-streaming plug-in's server thread under a storm of TCP connects
// while the application is slow to answer what a greeting needs (as with a
// shot open): accepting stays cheap, every client up to the limit is greeted
// in time, the others are refused, and poses keep flowing.
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace remote_test;
using namespace remote_orvanti;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace remote_server_cases {

namespace {

using Clock = std::chrono::steady_clock;

// The stand-in's answers, each after a pause: what a greeting asks the
// application costs about 50 ms, as it did with a shot open.
RemoteHost g_base;
int32_t slowActorIds(int32_t capacity, int32_t* ids, int32_t live) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return g_base.getActorIds(capacity, ids, live);
}
double slowFramerate(int32_t live) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_base.getFramerate(live);
}

class RemoteServerTest : public ::testing::Test {
protected:
    void SetUp() override { resetStandIn(); }
};

// One connecting client: its bytes so far, and what became of it.
struct Client {
    int fd = -1;
    std::string bytes;
    bool asked = false, greeted = false, refused = false;
    Clock::duration greetedAfter{};
};

// True once the client's stream holds a whole frame-rate packet (79), the
// greeting's last.
bool hasFrameRate(const std::string& bytes) {
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        int32_t type = 0, size = 0;
        std::memcpy(&type, bytes.data() + at, 4);
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (size < 8 || at + size_t(size) > bytes.size()) return false;
        if (type == kFrameRate) return true;
        at += size_t(size);
    }
    return false;
}

} // namespace

TEST_F(RemoteServerTest, ConnectStormIsGreetedUpToTheLimitWithoutHoldingUpTheServerOrPoses) {
    addActor(7, "walker", jointNames(30));
    g_base = standInHost();
    RemoteHost slow = g_base;
    slow.getActorIds = slowActorIds;
    slow.getFramerate = slowFramerate;
    PluginFixture f;
    f.plugin.reset();
    f.plugin = std::make_unique<RemotePlugin>(slow);
    ASSERT_TRUE(f.plugin->init(&f.descriptor));
    const int port = f.startOnFreePort();
    ASSERT_NE(port, 0);

    // A client streaming poses by UDP. Its new stream is told the actor's
    // mode after the acknowledgement, once the server has asked for the
    // actors: from then on the server thread is idle.
    UdpClient poses;
    poses.send(port, encodeStreamingRequestUdp(kFlagPoses, 0, {}));
    const std::vector<Bytes> answer = poses.receiveUntil(kActorMode);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(typeOf(answer.back()), kActorMode);

    // Poses a frame apart (10 ms) on a thread of their own, as the playback
    // thread delivers them, each call timed.
    constexpr int kPoses = 150;
    std::vector<Clock::duration> poseCalls;
    poseCalls.reserve(kPoses);
    std::atomic<bool> storming{true};
    std::thread player([&] {
        std::vector<OrvantiTransform> transforms(30);
        OrvantiPose pose{};
        pose.actor = 7;
        pose.numTransforms = 30;
        pose.transforms = transforms.data();
        for (int i = 0; i < kPoses; ++i) {
            pose.timestamp = i;
            const auto t = Clock::now();
            f.plugin->onPose(&pose, 1);
            poseCalls.push_back(Clock::now() - t);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        storming = false;
    });

    // 300 connects 2 ms apart.
    constexpr int kClients = 300;
    std::vector<Client> clients(kClients);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(port));
    const auto start = Clock::now();
    for (Client& c : clients) {
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(c.fd, 0);
        const int r = ::connect(c.fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Each client asks for the frame rate as soon as it is connected, as
    // clients do: a connect whose last handshake packet a full listen queue
    // dropped then completes with that request instead of waiting for the
    // kernel's timers. Read until every client is greeted or refused
    // (bounded: 20 s).
    const Bytes ask = header(kFrameRateRequest);
    const auto deadline = start + std::chrono::seconds(20);
    std::vector<pollfd> fds;
    std::vector<Client*> open;
    for (;;) {
        fds.clear();
        open.clear();
        for (Client& c : clients)
            if (!c.greeted && !c.refused) {
                fds.push_back({c.fd, short(c.asked ? POLLIN : POLLIN | POLLOUT), 0});
                open.push_back(&c);
            }
        if (fds.empty() || Clock::now() > deadline) break;
        if (::poll(fds.data(), nfds_t(fds.size()), 100) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Client& c = *open[i];
            if (!c.asked && (fds[i].revents & POLLOUT)) {
                c.asked = ::send(c.fd, ask.data(), ask.size(), MSG_NOSIGNAL) == ssize_t(ask.size());
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.bytes.append(buffer, size_t(n));
                if (hasFrameRate(c.bytes)) {
                    c.greeted = true;
                    c.greetedAfter = Clock::now() - start;
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                c.refused = true;
            }
        }
    }
    player.join();
    for (Client& c : clients)
        ::close(c.fd);


    const int greeted = int(std::count_if(clients.begin(), clients.end(), [](const Client& c) { return c.greeted; }));
    const int refused = int(std::count_if(clients.begin(), clients.end(), [](const Client& c) { return c.refused; }));
    const int inTime = int(std::count_if(clients.begin(), clients.end(), [](const Client& c) {
        return c.greeted && c.greetedAfter <= std::chrono::seconds(3);
    }));
    EXPECT_EQ(greeted, kMaxConnections);
    EXPECT_EQ(inTime, kMaxConnections);
    EXPECT_EQ(refused, kClients - kMaxConnections);
    // Each greeting is whole: the actor's definition and bone types, 73, 77, 79.
    for (const Client& c : clients)
        if (c.greeted) {
            int32_t first = 0;
            std::memcpy(&first, c.bytes.data(), 4);
            EXPECT_EQ(first, kActorExtended);
        }

    // What the server thread spent per accept, by its own record.
    // Every greeted client was accepted; a refused one may have been refused
    // by the kernel itself when the storm overran the listen backlog on a
    // loaded machine, before the server saw it.
    const RemotePlugin::AcceptCost cost = f.plugin->acceptCost();
    EXPECT_GE(cost.accepts, kMaxConnections);
    EXPECT_LE(cost.accepts, kClients);
    ASSERT_GT(cost.accepts, 0);
    EXPECT_LT(double(cost.nanoseconds) / double(cost.accepts), 2e6)
        << cost.accepts << " accepts took " << cost.nanoseconds / 1000000 << " ms of the server thread";

    // Poses: every one reached the streaming client, and none waited for a
    // greeting (a loaded machine may preempt a few calls).
    int received = 0;
    for (Bytes b = poses.receive(2000); !b.empty(); b = poses.receive(received == kPoses ? 200 : 2000))
        if (typeOf(b) == kPose) ++received;
    EXPECT_EQ(received, kPoses);
    // While accepting took the plug-in's lock for each greeting, about every
    // second call waited for one.
    const long slowCalls = std::count_if(poseCalls.begin(), poseCalls.end(),
                                         [](Clock::duration d) { return d > std::chrono::milliseconds(5); });
    EXPECT_LE(slowCalls, kPoses / 10) << slowCalls << " of " << kPoses << " pose calls took over 5 ms";
}

} // namespace remote_server_cases
