// Who may ask the remote-streaming plug-in for image and texture data, and how
// long it keeps the frames: the independent Python client asks from a source
// that streams nothing and from one that streams the camera's images, before,
// during and after that stream, while the stand-in application delivers frames.
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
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

} // namespace remote_images_cases
