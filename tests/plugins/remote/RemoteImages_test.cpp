// Who may ask the remote-streaming plug-in for image and texture data, and how
// long it keeps the frames: the independent Python client asks from a source
// that streams nothing and from one that streams the camera's images, before,
// during and after that stream, while the stand-in application delivers frames.
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace remote_test;
using namespace remote_orvanti;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace remote_images_cases {

namespace {

class RemoteImagesTest : public ::testing::Test {
protected:
    void SetUp() override { resetStandIn(); }
};

// A frame of the camera, delivered again and again on a thread of its own (as
// the application's GUI thread would) until the test is done.
struct FrameFeeder {
    std::vector<uint8_t> pixels;
    OrvantiImage frame{};
    std::atomic<bool> done{false};
    std::thread thread;
    FrameFeeder(RemotePlugin& plugin, int32_t camera, int width, int height)
        : pixels(size_t(width) * size_t(height) * 3) {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 13);
        frame.width = width;
        frame.height = height;
        frame.camera = camera;
        frame.data = pixels.data();
        thread = std::thread([this, &plugin] {
            // Bounded: at most a minute of frames a millisecond apart.
            for (int i = 0; i < 60000 && !done; ++i) {
                frame.timestamp = i;
                plugin.onVideoFrame(&frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FrameFeeder() { stop(); }
    void stop() {
        done = true;
        if (thread.joinable()) thread.join();
    }
};

// The Python client's findings, "<phase> image <bytes> texture <bytes>" a line.
struct Findings {
    std::map<std::string, std::pair<long, long>> phases;
    std::string text;
    int status = -1;
};

bool runClient(int port, int32_t camera, int32_t actor, Findings* out) {
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    const std::string command = "timeout 120 /usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) +
                                "/remote_client.py images " + std::to_string(port) + " " + std::to_string(camera) +
                                " " + std::to_string(actor) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out->text.append(buffer, n);
    out->status = pclose(pipe);
    std::istringstream lines(out->text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string phase, imageWord, textureWord;
        long image = -1, texture = -1;
        if (f >> phase >> imageWord >> image >> textureWord >> texture && imageWord == "image")
            out->phases[phase] = {image, texture};
    }
    return true;
}

} // namespace

TEST_F(RemoteImagesTest, ImageAndTextureDataGoOnlyToASourceThatStreamsAndFramesGoWithTheLastStream) {
    const int32_t camera = 0x1234, actor = 5;
    standIn().cameras = {uint32_t(camera)};
    addActor(actor, "walker", jointNames(3));
    standIn().textureActor = actor;
    standIn().textureWidth = 40;
    standIn().textureHeight = 20;
    standIn().texture.assign(40 * 20 * 3, 0x5a);
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);

    Findings found;
    bool ran = false;
    {
        FrameFeeder feeder(*f.plugin, camera, 64, 48);
        ran = runClient(port, camera, actor, &found);
        feeder.stop();
    }
    if (!ran) {
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is not installed";
    }
    ASSERT_TRUE(WIFEXITED(found.status) && WEXITSTATUS(found.status) == 0) << found.text;
    const std::pair<long, long> nothing{0, 0};
    // Asked from a source that streams nothing: no bytes.
    EXPECT_EQ(found.phases["unstreamed"], nothing) << found.text;
    // The streaming source gets the whole frame and the whole texture.
    EXPECT_EQ(found.phases["sizes"], std::make_pair(64L * 48 * 3, 40L * 20 * 3)) << found.text;
    EXPECT_EQ(found.phases["streaming"], found.phases["sizes"]) << found.text;
    // Another source's live image stream opens nothing to the first.
    EXPECT_EQ(found.phases["beside"], nothing) << found.text;
    // Once that stream has ended, neither source is answered.
    EXPECT_EQ(found.phases["ended"], nothing) << found.text;
    EXPECT_EQ(found.phases["after"], nothing) << found.text;
    // The last image stream took the camera's frame with it.
    EXPECT_EQ(f.plugin->cachedImageCount(), 0u);
}

// However the last image stream ends, the frame goes with it and its source
// gets no more data: expired (a UDP stream not repeated for three seconds), or
// lost with its TCP connection.
TEST_F(RemoteImagesTest, ExpiredAndDisconnectedImageStreamsReleaseTheirFrames) {
    const int32_t camera = 0x1234;
    standIn().cameras = {uint32_t(camera)};
    std::vector<uint8_t> pixels(8 * 4 * 3, 7);
    OrvantiImage frame{};
    frame.width = 8;
    frame.height = 4;
    frame.camera = camera;
    frame.data = pixels.data();
    for (const char* how : {"expired", "disconnected"}) {
        SCOPED_TRACE(how);
        resetStandIn();
        standIn().cameras = {uint32_t(camera)};
        PluginFixture f(true);
        const int port = f.plugin->boundPort();
        ASSERT_NE(port, 0);
        UdpClient client, chunks;
        std::unique_ptr<TcpClient> tcp;
        if (std::string(how) == "expired") {
            client.send(port, encodeStreamingRequestUdp(kFlagImageHeaders, camera, {}));
            ASSERT_FALSE(client.receiveUntil(kStreamingAck).empty());
        } else {
            // Images announced by UDP to `client`, requested over the connection.
            tcp = std::make_unique<TcpClient>(port);
            ASSERT_TRUE(tcp->connected());
            tcp->send(encodeStreamingRequestTcp(kFlagImageHeaders, camera, 0x7f000001u, client.port(), {}));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (f.plugin->streams().empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(f.plugin->streams().size(), 1u);
        }
        f.plugin->onVideoFrame(&frame);
        ASSERT_FALSE(client.receiveUntil(kImageHeader).empty());
        EXPECT_EQ(f.plugin->cachedImageCount(), 1u);

        Bytes request = header(kImageDataRequest, 14);
        request.resize(14);
        const uint16_t chunkPort = htons(chunks.port());
        std::memcpy(request.data() + 8, &chunkPort, 2);
        std::memcpy(request.data() + 10, &camera, 4);
        // While the stream lives its destination is answered.
        client.send(port, request);
        EXPECT_EQ(typeOf(chunks.receive()), kImageChunk);

        if (tcp) {
            tcp->close();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (f.plugin->connectionCount() != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            std::lock_guard<std::mutex> g(standIn().mutex);
            standIn().calendar += 4;
        }
        client.send(port, request);
        client.send(port, header(kTimeRequest));
        ASSERT_FALSE(client.receiveUntil(kTime).empty());
        EXPECT_TRUE(chunks.receive(300).empty());
        EXPECT_EQ(f.plugin->cachedImageCount(), 0u);
    }
}

namespace {

// A UDP socket on an address of the loopback network other than 127.0.0.1,
// standing for another host: what the server sends there arrives here.
class HostSocket {
public:
    explicit HostSocket(const char* address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const int big = 8 << 20;
        if (bound_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        socklen_t length = sizeof address_;
        if (bound_) ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~HostSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    int fd() const { return fd_; }
    const sockaddr_in& address() const { return address_; }
    uint16_t port() const { return ntohs(address_.sin_port); }
    // The next datagram; empty after timeoutMs.
    Bytes receive(int timeoutMs = 20000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return {};
        Bytes b(65536);
        const ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
        if (n <= 0) return {};
        b.resize(size_t(n));
        return b;
    }
    // Whatever has arrived by now, without waiting.
    std::vector<Bytes> drain() {
        std::vector<Bytes> all;
        for (Bytes b; !(b = receive(0)).empty();)
            all.push_back(b);
        return all;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    sockaddr_in address_{};
};

// Sends `payload` to the server as a UDP datagram whose source is `from`
// although this process never sent from there: a raw IPv4 packet with that
// source address, as any host on a network can write. Without the right to
// raw sockets the datagram is sent from `fromSocket` itself, which is bound
// to `from`: the server sees the same datagram either way.
bool sendFrom(const sockaddr_in& from, int fromSocket, int serverPort, const Bytes& payload, bool* raw) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(serverPort));
    const int r = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    *raw = r >= 0;
    if (r < 0)
        return ::sendto(fromSocket, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(payload.size());
    Bytes packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ip.tot_len = htons(uint16_t(packet.size()));
    ip.saddr = from.sin_addr.s_addr;
    ip.daddr = to.sin_addr.s_addr;  // the kernel fills in the checksum
    udphdr udp{};
    udp.source = from.sin_port;
    udp.dest = to.sin_port;
    udp.len = htons(uint16_t(sizeof(udphdr) + payload.size()));
    udp.check = 0;  // none: IPv4 allows it
    std::memcpy(packet.data(), &ip, sizeof ip);
    std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
    std::memcpy(packet.data() + sizeof ip + sizeof udp, payload.data(), payload.size());
    const bool sent = ::sendto(r, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      ssize_t(packet.size());
    ::close(r);
    return sent;
}

Bytes dataRequest(int32_t type, uint16_t port, int32_t id) {
    Bytes request = header(type, 14);
    request.resize(14);
    const uint16_t p = htons(port);
    std::memcpy(request.data() + 8, &p, 2);
    std::memcpy(request.data() + 10, &id, 4);
    return request;
}

// The chunks (22 or 46) that arrived at `s`, put together by their offsets;
// empty when any other packet came or a chunk does not fit.
std::vector<uint8_t> reassemble(HostSocket& s, int32_t type, size_t size) {
    std::vector<uint8_t> data;
    size_t got = 0;
    while (got < size) {
        const Bytes chunk = s.receive();
        if (chunk.size() < 16 || typeOf(chunk) != type) return {};
        int32_t offset = 0;
        std::memcpy(&offset, chunk.data() + 12, 4);
        if (offset < 0 || size_t(offset) + chunk.size() - 16 > size) return {};
        data.resize(size);
        std::memcpy(data.data() + offset, chunk.data() + 16, chunk.size() - 16);
        got += chunk.size() - 16;
    }
    return data;
}

} // namespace

// What the README says the port answers, sentence by sentence. A UDP
// request's sender is its source address, which a datagram may state falsely:
// a streaming request from a forged 127.0.0.2 opens a stream to 127.0.0.2
// itself, and an image or texture data request from there then sends the
// whole frame or texture to 127.0.0.2 at the port the request names, a
// port that asked for nothing. A TCP client names the UDP address and port
// of its stream: another port of this computer receives the image headers.
TEST_F(RemoteImagesTest, AForgedSenderOpensItsOwnStreamAndATcpClientNamesWhereItsImagesGo) {
    const int32_t camera = 0x1234, actor = 5;
    standIn().cameras = {uint32_t(camera)};
    addActor(actor, "walker", jointNames(3));
    standIn().textureActor = actor;
    standIn().textureWidth = 40;
    standIn().textureHeight = 20;
    standIn().texture.assign(40 * 20 * 3, 0x5a);
    std::vector<uint8_t> pixels(64 * 48 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 13);
    OrvantiImage frame{};
    frame.width = 64;
    frame.height = 48;
    frame.camera = camera;
    frame.data = pixels.data();
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);

    // The forged sender states 127.0.0.2:<stated>; the data is aimed at
    // 127.0.0.2:<aimed>, which sends nothing.
    HostSocket stated("127.0.0.2"), aimed("127.0.0.2");
    ASSERT_TRUE(stated.bound() && aimed.bound()) << "cannot bind 127.0.0.2: " << std::strerror(errno);
    bool raw = false;
    const Bytes stream = encodeStreamingRequestUdp(kFlagImageHeaders, camera, {});
    const Bytes image = dataRequest(kImageDataRequest, aimed.port(), camera);
    const Bytes texture = dataRequest(kTextureDataRequest, aimed.port(), actor);
    ASSERT_TRUE(sendFrom(stated.address(), stated.fd(), port, stream, &raw));
    if (!raw) std::printf("no raw sockets here: the forged datagrams go from a socket bound to 127.0.0.2\n");
    // The stream is the stated address's: its acknowledgement and the frame's
    // header go there.
    Bytes ack;
    for (Bytes b; ack.empty() && !(b = stated.receive()).empty();)
        if (typeOf(b) == kStreamingAck) ack = b;
    ASSERT_FALSE(ack.empty()) << "no acknowledgement at the stated address";
    f.plugin->onVideoFrame(&frame);
    Bytes announced;
    for (Bytes b; announced.empty() && !(b = stated.receive()).empty();)
        if (typeOf(b) == kImageHeader) announced = b;
    ASSERT_FALSE(announced.empty()) << "no image header at the stated address";

    // Two datagrams of under 100 bytes together bring the whole frame to the
    // port the request names, and one more the whole texture.
    EXPECT_LT(stream.size() + image.size(), 100u);
    ASSERT_TRUE(sendFrom(stated.address(), stated.fd(), port, image, &raw));
    EXPECT_EQ(reassemble(aimed, kImageChunk, pixels.size()), pixels);
    ASSERT_TRUE(sendFrom(stated.address(), stated.fd(), port, texture, &raw));
    EXPECT_EQ(reassemble(aimed, kTextureChunk, standIn().texture.size()), standIn().texture);
    EXPECT_TRUE(aimed.drain().empty());

    // A TCP client on this computer names another port (of 127.0.0.1 and of
    // 127.0.0.2) for its stream: the image headers go there, although
    // nothing was ever sent from it.
    for (const char* where : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(where);
        HostSocket named(where);
        ASSERT_TRUE(named.bound());
        TcpClient tcp(port);
        ASSERT_TRUE(tcp.connected());
        tcp.send(encodeStreamingRequestTcp(kFlagImageHeaders, camera, ntohl(named.address().sin_addr.s_addr),
                                           named.port(), {}));
        // The connection's requests are handled in order: once the time is
        // answered the stream is there.
        tcp.send(header(kTimeRequest));
        Bytes time;
        for (Bytes b; time.empty() && !(b = tcp.receive()).empty();)
            if (typeOf(b) == kTime) time = b;
        ASSERT_FALSE(time.empty());
        f.plugin->onVideoFrame(&frame);
        const Bytes header45 = named.receive();
        ASSERT_EQ(typeOf(header45), kImageHeader);
        int32_t announcedCamera = 0;
        std::memcpy(&announcedCamera, header45.data() + 8, 4);
        EXPECT_EQ(announcedCamera, camera);
    }
}

} // namespace remote_images_cases
