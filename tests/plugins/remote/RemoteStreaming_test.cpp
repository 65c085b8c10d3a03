// Client streams of the remote-streaming plug-in on a stand-in application:
// expiry, actor definitions and poses, images, AR tags, log forwarding.
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>

using namespace remote_test;
using namespace remote_orvanti;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace remote_streaming_cases {

namespace {

int32_t i32At(const Bytes& b, size_t offset) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}
int64_t i64At(const Bytes& b, size_t offset) {
    int64_t v = 0;
    std::memcpy(&v, b.data() + offset, 8);
    return v;
}

// A pose of `joints` transforms for the actor, every value telling its joint.
struct PoseBlock {
    OrvantiPose pose{};
    std::vector<OrvantiTransform> transforms;
    PoseBlock(int32_t actor, int64_t timestamp, int joints) : transforms(size_t(joints)) {
        for (int j = 0; j < joints; ++j) {
            transforms[size_t(j)].translation[0] = 10.0f * float(j);
            transforms[size_t(j)].translation[1] = 1000.0f + float(j);
            transforms[size_t(j)].rotation[1] = float(j);
        }
        pose.actor = actor;
        pose.timestamp = timestamp;
        pose.numTransforms = joints;
        pose.transforms = transforms.data();
    }
};

class RemoteStreamingTest : public ::testing::Test {
protected:
    void SetUp() override { resetStandIn(); }

    // Drains datagrams until none comes within a short, generous wait that
    // only ends a quiet phase (never a wait for something expected).
    static std::vector<Bytes> drain(UdpClient& c, int quietMs = 300) {
        std::vector<Bytes> all;
        for (Bytes b = c.receive(quietMs); !b.empty(); b = c.receive(quietMs))
            all.push_back(b);
        return all;
    }

    // Stream request from `client` answered with 6 and the actor modes.
    static void requestStream(UdpClient& client, int port, uint32_t flags, int32_t camera = 0) {
        client.send(port, encodeStreamingRequestUdp(flags, camera, {}));
        const std::vector<Bytes> got = client.receiveUntil(kStreamingAck);
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(typeOf(got.back()), kStreamingAck);
    }

    static void setClock(int64_t t) {
        std::lock_guard<std::mutex> g(standIn().mutex);
        standIn().calendar = t;
    }
};

TEST_F(RemoteStreamingTest, UdpStreamLivesThreeSecondsAfterItsLastRequest) {
    addActor(3, "walker", jointNames(4));
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    const int64_t t = standIn().calendar;
    UdpClient client;
    client.send(port, encodeStreamingRequestUdp(kFlagPoses, 0, {}));
    // The acknowledgement, then the mode of every actor (stand-in mode 1 →
    // stopped, 2).
    std::vector<Bytes> got = client.receiveUntil(kStreamingAck);
    ASSERT_EQ(typeOf(got.back()), kStreamingAck);
    const Bytes mode = client.receive();
    ASSERT_EQ(typeOf(mode), kActorMode);
    EXPECT_EQ(i32At(mode, 8), 3);
    EXPECT_EQ(i32At(mode, 12), 2);
    EXPECT_TRUE(standIn().poseRegistered);
    ASSERT_EQ(f.plugin->streams().size(), 1u);
    EXPECT_EQ(f.plugin->streams()[0].expiry, t + 3);

    PoseBlock pose(3, 111, 4);
    setClock(t + 3);
    f.plugin->onPose(&pose.pose, 1);
    const Bytes p = client.receive();
    ASSERT_EQ(typeOf(p), kPose);
    EXPECT_EQ(p.size(), 24u + 4 * 24u);
    EXPECT_EQ(i64At(p, 12), 111);
    EXPECT_TRUE(standIn().poseRegistered);

    setClock(t + 4);
    f.plugin->onPose(&pose.pose, 1);
    EXPECT_TRUE(f.plugin->streams().empty());
    EXPECT_FALSE(standIn().poseRegistered);
    EXPECT_FALSE(standIn().tagsRegistered);
    EXPECT_TRUE(drain(client).empty());
}

TEST_F(RemoteStreamingTest, RepeatedRequestRefreshesWithoutChangingTheStreamAndStopEndsIt) {
    addActor(3, "walker", jointNames(2));
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    UdpClient client;
    requestStream(client, port, kFlagPoses);
    setClock(standIn().calendar + 2);
    requestStream(client, port, kFlagPoses | kFlagArTags);
    std::vector<StreamEntry> s = f.plugin->streams();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].flags, uint32_t(kFlagPoses));
    EXPECT_EQ(s[0].expiry, standIn().calendar + 3);
    EXPECT_TRUE(standIn().loggedPrefix("RemoteOrvanti: update streaming 0x05 to 127.0.0.1:"));

    // Unknown bits are named and cleared.
    UdpClient other;
    requestStream(other, port, 0x1001);
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: unknown streaming request 0x1001. ignoring some bits."));
    EXPECT_EQ(f.plugin->streams().back().flags, uint32_t(kFlagPoses));

    // Ending a stream leaves the callback until the next pose removes it.
    client.send(port, encodeStreamingRequestUdp(0, 0, {}));
    other.send(port, encodeStreamingRequestUdp(0, 0, {}));
    ASSERT_EQ(typeOf(client.receiveUntil(kStreamingAck).back()), kStreamingAck);
    ASSERT_EQ(typeOf(other.receiveUntil(kStreamingAck).back()), kStreamingAck);
    EXPECT_TRUE(standIn().poseRegistered);
    PoseBlock pose(3, 1, 2);
    f.plugin->onPose(&pose.pose, 1);
    EXPECT_FALSE(standIn().poseRegistered);
    EXPECT_TRUE(f.plugin->streams().empty());
}

TEST_F(RemoteStreamingTest, RemovedBonesAndTheTwoDRootShapeDefinitionsAndPoses) {
    std::vector<std::string> names = jointNames(25);
    names[10] = "LeftHand";
    names[20] = "RightHand";
    addActor(9, "dancer", names);
    struct Case {
        const char* what;
        std::string removeBones;
        bool root;
        int joints;
    };
    const Case cases[] = {{"two removed", "LeftHand;RightHand", false, 23}, {"2D root", "", true, 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standIn().removeBonesText = c.removeBones;
        standIn().stored["add2DRoot"] = c.root;
        PluginFixture f(true);
        const int port = f.plugin->boundPort();
        ASSERT_NE(port, 0);
        UdpClient client;
        client.send(port, header(kExtendedActors));
        std::vector<Bytes> got = client.receiveUntil(kBoneTypes);
        ASSERT_GE(got.size(), 3u);
        ASSERT_EQ(typeOf(got[0]), kActors);
        EXPECT_EQ(i32At(got[0], 8), 1);
        // Extended definitions by UDP: 63 and its continuations 64.
        std::vector<int32_t> parents;
        std::vector<std::string> sent;
        for (size_t i = 1; i + 1 < got.size(); ++i) {
            const Bytes& d = got[i];
            size_t at = typeOf(d) == kActorExtended ? 48 : 16;
            if (typeOf(d) == kActorExtended) {
                EXPECT_EQ(i32At(d, 44), c.joints);
            }
            while (at < d.size()) {
                parents.push_back(i32At(d, at));
                sent.emplace_back(reinterpret_cast<const char*>(d.data() + at + 40));
                at += 41 + sent.back().size();
            }
        }
        ASSERT_EQ(int(sent.size()), c.joints);
        if (c.root) {
            EXPECT_EQ(sent[0], "Root");
            EXPECT_EQ(parents[0], -1);
            EXPECT_EQ(sent[1], "Joint0");
            EXPECT_EQ(parents[1], -1);  // the former root keeps no parent
            EXPECT_EQ(parents[2], 1);
        } else {
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "LeftHand"), 0);
            // Joint11's parent was LeftHand: it hangs from the joint sent before.
            const auto child = std::find(sent.begin(), sent.end(), "Joint11") - sent.begin();
            EXPECT_EQ(parents[size_t(child)], int32_t(child) - 1);
            EXPECT_EQ(sent[size_t(child) - 1], "Joint9");
        }
        // The poses carry the same joints.
        requestStream(client, port, kFlagPoses);
        drain(client);
        PoseBlock pose(9, 5, 25);
        f.plugin->onPose(&pose.pose, 1);
        const Bytes p = client.receive();
        ASSERT_EQ(typeOf(p), kPose);
        EXPECT_EQ(i32At(p, 20), 6 * c.joints);
        EXPECT_EQ(p.size(), 24u + 24u * size_t(c.joints));
        float x = 0;
        std::memcpy(&x, p.data() + 24 + (c.root ? 24 : 0) + 24 * 9, 4);
        EXPECT_EQ(x, 90.0f);
        resetStandIn();
        addActor(9, "dancer", names);
    }
}

// What each compressed joint is coded against: its parent in the actor
// record; the origin for a parent left out or none, whatever the definition
// announces; the root for the record's parentless first joint behind an
// added 2D root, and for nothing else.
TEST_F(RemoteStreamingTest, CompressedJointsAreCodedAgainstTheirRecordParents) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<int32_t> parents;
        std::string removeBones;
        bool root;
        std::vector<int> recordOf;   // per sent joint: its record joint, -1 the root
        std::vector<int> reference;  // per sent joint after the first: the sent joint it is coded against, -1 the origin
    };
    const Case cases[] = {
        {"a joint left out", {"J0", "J1", "J2", "J3", "J4"}, {-1, 0, 1, 2, 3}, "J2", false, {0, 1, 3, 4}, {0, -1, 2}},
        {"2D root", {"J0", "J1", "J2"}, {-1, 0, 1}, "", true, {-1, 0, 1, 2}, {0, 1, 2}},
        {"2D root, the first joint left out", {"J0", "J1", "J2", "J3"}, {-1, 0, 1, 0}, "J0", true, {-1, 1, 2, 3},
         {-1, 1, -1}},
        {"2D root, a second parentless joint", {"J0", "J1", "J2"}, {-1, -1, 1}, "", true, {-1, 0, 1, 2}, {0, -1, 2}},
        {"an own first joint named Root, a second parentless joint", {"Root", "J1", "J2"}, {-1, -1, 1}, "", false,
         {0, 1, 2}, {-1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetStandIn();
        addActor(9, "dancer", c.names);
        for (size_t j = 0; j < c.parents.size(); ++j) standIn().actors[9]->record()->joints[j].parent = c.parents[j];
        standIn().removeBonesText = c.removeBones;
        standIn().stored["add2DRoot"] = c.root;
        PluginFixture f(true);
        const int port = f.plugin->boundPort();
        ASSERT_NE(port, 0);
        UdpClient client;
        requestStream(client, port, kFlagPoses | kFlagCompressed);
        drain(client);
        PoseBlock pose(9, 5, int(c.names.size()));
        for (OrvantiTransform& t : pose.transforms) t.translation[2] = 7.5f + t.translation[0];
        f.plugin->onPose(&pose.pose, 1);
        const Bytes p = client.receive();
        ASSERT_EQ(typeOf(p), kPoseCompressed);
        const size_t sent = c.recordOf.size();
        ASSERT_EQ(p.size(), 27u + 10u * sent);
        // Every sent joint's translation in sixteenths; the root's is the
        // first record joint's on the floor.
        std::vector<std::array<int32_t, 3>> t(sent);
        for (size_t w = 0; w < sent; ++w) {
            const int r = c.recordOf[w] < 0 ? c.recordOf[1] : c.recordOf[w];
            for (int k = 0; k < 3; ++k)
                t[w][size_t(k)] = c.recordOf[w] < 0 && k == 1 ? 0
                                                             : int32_t(std::lround(pose.transforms[size_t(r)].translation[k] * 16));
        }
        for (size_t w = 1; w < sent; ++w) {
            for (int k = 0; k < 3; ++k) {
                int16_t d = 0;
                std::memcpy(&d, p.data() + 24 + 13 + 10 * (w - 1) + 2 * size_t(k), 2);
                const int ref = c.reference[w - 1];
                EXPECT_EQ(d, t[w][size_t(k)] - (ref < 0 ? 0 : t[size_t(ref)][size_t(k)]))
                    << "sent joint " << w << " component " << k;
            }
        }
    }
}

TEST_F(RemoteStreamingTest, DelayHoldsBackPosesAndLatencyComesEveryNinetyNine) {
    addActor(4, "a", jointNames(2));
    standIn().stored["delay"] = 2;
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    UdpClient client;
    requestStream(client, port, kFlagPoses | kFlagLatency);
    drain(client);
    for (int64_t ts = 1; ts <= 3; ++ts) {
        PoseBlock pose(4, ts, 2);
        f.plugin->onPose(&pose.pose, 1);
    }
    std::vector<Bytes> got = drain(client);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(i64At(got[0], 12), 1);
    // The 99th call that sends a pose also sends the latency packet.
    for (int64_t ts = 4; ts <= 101; ++ts) {
        PoseBlock pose(4, ts, 2);
        f.plugin->onPose(&pose.pose, 1);
    }
    got = drain(client);
    size_t latency = 0;
    for (const Bytes& b : got)
        if (typeOf(b) == kLatency) {
            ++latency;
            EXPECT_EQ(i64At(b, 8), 11);
            EXPECT_EQ(i64At(b, 32), 4242);
        }
    EXPECT_EQ(latency, 1u);
}

TEST_F(RemoteStreamingTest, LogForwardingReachesLiveClientsAndDropsExpiredOnes) {
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    UdpClient old, recent;
    requestStream(old, port, kFlagPoses);
    setClock(standIn().calendar + 4);
    requestStream(recent, port, kFlagPoses);
    f.changeWidget("remoteLogging", 1);
    const Bytes on = recent.receive();
    EXPECT_EQ(typeOf(on), kLogForwardingOn);
    EXPECT_EQ(on.size(), 8u);
    EXPECT_TRUE(drain(old).empty());
    EXPECT_EQ(f.plugin->streams().size(), 1u);
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: enabling remote logging on udp socket"));
    // A TCP client connecting later hears the current state.
    TcpClient tcp(port);
    Bytes b;
    do {
        b = tcp.receive();
    } while (!b.empty() && typeOf(b) != kLogForwardingOn && typeOf(b) != kLogForwardingOff);
    EXPECT_EQ(typeOf(b), kLogForwardingOn);
}

TEST_F(RemoteStreamingTest, ImageHeadersForTheStreamedCameraAndItsPixelsInChunks) {
    standIn().cameras = {0x1234, 0x5678};
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    UdpClient a, b;
    requestStream(a, port, kFlagImageHeaders, 0x1234);
    requestStream(b, port, kFlagImageHeaders, 0x1234);
    EXPECT_EQ(standIn().video(), (std::set<uint64_t>{0x1234}));

    std::vector<uint8_t> pixels(640 * 480 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((i * 2654435761u) >> 13);
    OrvantiImage frame{};
    frame.width = 640;
    frame.height = 480;
    frame.camera = 0x1234;
    frame.timestamp = 777;
    frame.data = pixels.data();
    OrvantiImage otherCamera = frame;
    otherCamera.camera = 0x5678;
    f.plugin->onVideoFrame(&otherCamera);
    // A frame without pixels is neither announced nor cached.
    OrvantiImage empty = frame;
    empty.data = nullptr;
    f.plugin->onVideoFrame(&empty);
    f.plugin->onVideoFrame(&frame);
    for (UdpClient* c : {&a, &b}) {
        const Bytes h = c->receive();
        ASSERT_EQ(typeOf(h), kImageHeader);
        EXPECT_EQ(h.size(), 40u);
        EXPECT_EQ(i32At(h, 8), 0x1234);
        EXPECT_EQ(i64At(h, 12), 777);
        EXPECT_EQ(i32At(h, 24), 640);
        EXPECT_EQ(i32At(h, 32), 1472);
        EXPECT_EQ(i32At(h, 36), 921600);
        EXPECT_TRUE(drain(*c).empty());  // nothing for the other camera
    }
    // A later frame's pixels change the source: the cache holds its own copy.
    const std::vector<uint8_t> expected = pixels;
    std::fill(pixels.begin(), pixels.end(), 0);

    UdpClient chunks;
    Bytes request = header(kImageDataRequest, 14);
    request.resize(14);
    const uint16_t chunkPort = htons(chunks.port());
    std::memcpy(request.data() + 8, &chunkPort, 2);
    const int32_t camera = 0x1234;
    std::memcpy(request.data() + 10, &camera, 4);
    a.send(port, request);
    std::vector<uint8_t> rebuilt(expected.size());
    for (int i = 0; i < 633; ++i) {
        const Bytes chunk = chunks.receive();
        ASSERT_EQ(typeOf(chunk), kImageChunk) << i;
        ASSERT_EQ(chunk.size(), 16u + (i < 632 ? 1456u : 1408u)) << i;
        const int32_t offset = i32At(chunk, 12);
        ASSERT_EQ(offset, i * 1456);
        std::memcpy(rebuilt.data() + offset, chunk.data() + 16, chunk.size() - 16);
    }
    EXPECT_EQ(rebuilt, expected);
    // A camera without a cached frame sends nothing.
    const int32_t unknown = 0x5678;
    std::memcpy(request.data() + 10, &unknown, 4);
    a.send(port, request);
    a.send(port, header(kTimeRequest));
    EXPECT_EQ(typeOf(a.receive()), kTime);
    EXPECT_TRUE(drain(chunks).empty());
}

TEST_F(RemoteStreamingTest, ArTagsReachTheirStreamsAndTheLastExpiryUnregisters) {
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    UdpClient tags, poses;
    requestStream(tags, port, kFlagArTags);
    requestStream(poses, port, kFlagPoses);
    EXPECT_TRUE(standIn().tagsRegistered);
    OrvantiARTag three[3] = {};
    for (int i = 0; i < 3; ++i) {
        three[i].id = 40 + i;
        three[i].transform.translation[0] = float(i);
    }
    f.plugin->onARTags(3, three);
    const Bytes got = tags.receive();
    ASSERT_EQ(typeOf(got), kArTags);
    EXPECT_EQ(got.size(), 96u);
    EXPECT_EQ(i32At(got, 8), 3);
    EXPECT_EQ(i32At(got, 12 + 28), 41);
    EXPECT_TRUE(drain(poses).empty());

    setClock(standIn().calendar + 10);
    f.plugin->onARTags(3, three);
    EXPECT_FALSE(standIn().tagsRegistered);
    EXPECT_FALSE(standIn().poseRegistered);
    const auto w = standIn().allWarnings();
    EXPECT_EQ(std::count(w.begin(), w.end(), "RemoteOrvanti: unregistering artag callbacks. no more clients."), 1);
}

// A TCP client that asks for its poses by UDP, connected before the shot
// opened: when the shot's actor appears and its poses flow, the client's own
// reads meet the actor's definitions (63, then its bone types 80) on the
// connection before the first datagram, in each of 20 runs; the one pose of a
// stopped shot's frame still comes. The client reads whatever is there as
// soon as it is there, the connection first.
TEST_F(RemoteStreamingTest, ATcpClientPosedByUdpReadsTheDefinitionsBeforeItsFirstPose) {
    using Clock = std::chrono::steady_clock;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        resetStandIn();
        PluginFixture f(true);
        const int port = f.plugin->boundPort();
        ASSERT_NE(port, 0);
        TcpClient tcp(port);
        ASSERT_TRUE(tcp.connected());
        for (int32_t type : {kTcpGreeting, kLogForwardingOff, kFrameRate})
            ASSERT_EQ(typeOf(tcp.receive()), type);
        UdpClient udp;
        tcp.send(encodeStreamingRequestTcp(kFlagPoses, 0, 0x7f000001u, udp.port(), {}));
        // The stream exists once the plug-in has asked for poses (bounded wait).
        for (int i = 0; i < 2000 && !standIn().poseRegistered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(standIn().poseRegistered);

        // The client: the time of each whole packet read off the connection
        // and of the first datagram.
        Clock::time_point definition{}, boneTypes{}, firstDatagram{};
        int32_t datagramType = 0;
        std::thread client([&] {
            Bytes pending;
            const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
            while (Clock::now() < end) {
                pollfd fds[2] = {{tcp.fd(), POLLIN, 0}, {udp.fd(), POLLIN, 0}};
                if (::poll(fds, 2, 100) <= 0) continue;
                uint8_t buffer[65536];
                for (ssize_t n; (n = ::recv(tcp.fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
                    pending.insert(pending.end(), buffer, buffer + n);
                    while (pending.size() >= 8) {
                        int32_t type = 0, size = 0;
                        std::memcpy(&type, pending.data(), 4);
                        std::memcpy(&size, pending.data() + 4, 4);
                        if (size < 8 || pending.size() < size_t(size)) break;
                        if (type == kActorExtended && definition == Clock::time_point{}) definition = Clock::now();
                        if (type == kBoneTypes && boneTypes == Clock::time_point{}) boneTypes = Clock::now();
                        pending.erase(pending.begin(), pending.begin() + size);
                    }
                }
                const ssize_t n = ::recv(udp.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n >= 8) {
                    firstDatagram = Clock::now();
                    std::memcpy(&datagramType, buffer, 4);
                    break;
                }
            }
        });
        // The shot opens, stopped: its actor appears and is tracked, and the
        // frame shown gives one pose, which must reach the client too.
        addActor(7, "walker", jointNames(3));
        f.plugin->onActorModeChanged(7, 4);
        PoseBlock pose(7, 100, 3);
        f.plugin->onPose(&pose.pose, 1);
        client.join();
        ASSERT_EQ(datagramType, int32_t(kPose));
        ASSERT_NE(definition, Clock::time_point{}) << "no definition on the connection";
        ASSERT_NE(boneTypes, Clock::time_point{}) << "no bone types on the connection";
        EXPECT_LE(definition, firstDatagram);
        EXPECT_LE(boneTypes, firstDatagram)
            << "the pose came "
            << std::chrono::duration_cast<std::chrono::microseconds>(boneTypes - firstDatagram).count()
            << " us before the bone types";
        if (HasFailure()) break;
    }
}

TEST_F(RemoteStreamingTest, ActorDefinitionsGoOncePerSocketInTheFormTheirNamesAllow) {
    std::vector<std::string> names = jointNames(3);
    names[2] = "AJointNameOf24Characters";  // 24 characters: too long for packet 2
    addActor(1, "short", jointNames(3));
    addActor(2, "long", names);
    addActor(3, "walker_original", jointNames(2));
    standIn().stored["onlyRetracked"] = 1;
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    UdpClient first, second;
    first.send(port, header(kActors));
    std::vector<Bytes> got = drain(first);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(typeOf(got[0]), kActors);
    EXPECT_EQ(got[0].size(), 12u);
    std::vector<int32_t> types;
    for (size_t i = 1; i < got.size(); ++i)
        types.push_back(typeOf(got[i]));
    // The retracked-only switch leaves out "_original"; the long name takes
    // the variable form.
    EXPECT_EQ(i32At(got[0], 8), 2);
    EXPECT_EQ(types, (std::vector<int32_t>{kActorFixed, kActorVariable}));
    // Every UDP requester shares one set: the second hears of none.
    second.send(port, header(kActors));
    got = drain(second);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(i32At(got[0], 8), 0);
}

TEST_F(RemoteStreamingTest, ActorModesAreTranslatedAndStoppedActorsDeletedOnRequest) {
    const struct {
        int32_t mode;
        bool deleteStopped;
        int32_t sent;
        bool deleted;
    } cases[] = {{4, false, 0, false}, {5, false, 1, false}, {6, false, 1, false}, {0, false, 3, false},
                 {1, false, 2, false}, {2, false, 2, false}, {3, false, 2, false}, {9, false, 2, false},
                 {2, true, 3, true},   {1, true, 3, true},   {5, true, 1, false},  {9, true, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        resetStandIn();
        standIn().stored["deleteStopped"] = c.deleteStopped;
        PluginFixture f(true);
        UdpClient client;
        requestStream(client, f.plugin->boundPort(), kFlagPoses);
        f.plugin->onActorModeChanged(8, c.mode);
        const Bytes b = client.receive();
        ASSERT_EQ(typeOf(b), kActorMode);
        EXPECT_EQ(i32At(b, 8), 8);
        EXPECT_EQ(i32At(b, 12), c.sent);
        std::lock_guard<std::mutex> g(standIn().mutex);
        const auto& list = standIn().commands;
        EXPECT_EQ(std::find(list.begin(), list.end(), "deleteActor 8") != list.end(), c.deleted);
    }
    // Ticking the box later takes effect at once.
    resetStandIn();
    PluginFixture f;
    f.changeWidget("deleteStopped", 1);
    f.plugin->onActorModeChanged(8, 2);
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: actor mode for 8 is now deleted (3<-2)"));
}

TEST_F(RemoteStreamingTest, JointAnglesAreAskedOncePerCallAndSentWithTheirCodes) {
    addActor(5, "a", jointNames(2));
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    UdpClient a, b;
    // Codes 2 and 45 are the first and last of the table (ids 3 and 118).
    for (UdpClient* c : {&a, &b}) {
        c->send(port, encodeStreamingRequestUdp(kFlagJointAngles, 0, {2, 45}));
        ASSERT_EQ(typeOf(c->receiveUntil(kStreamingAck).back()), kStreamingAck);
    }
    // Each new stream tells every stream the actors' modes.
    drain(a);
    drain(b);
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: requested angle 45 -> 118"));
    PoseBlock pose(5, 99, 2);
    f.plugin->onPose(&pose.pose, 1);
    for (UdpClient* c : {&a, &b}) {
        const Bytes p = c->receive();
        ASSERT_EQ(typeOf(p), kJointAngles);
        EXPECT_EQ(i64At(p, 12), 99);
        uint16_t count = 0, code = 0;
        float value = 0;
        std::memcpy(&count, p.data() + 20, 2);
        EXPECT_EQ(count, 2);
        std::memcpy(&code, p.data() + 28, 2);
        std::memcpy(&value, p.data() + 30, 4);
        EXPECT_EQ(code, 45);
        EXPECT_FLOAT_EQ(value, 5 + 1.18f);
        // No pose: these streams did not ask for one.
        EXPECT_TRUE(drain(*c).empty());
    }
}

} // namespace

} // namespace remote_streaming_cases
