// One played frame of three actors streamed by the remote plug-in's pose
// callback to four compressed UDP streams on 127.0.0.1 (expiry pass, record
// lookup, encoding, cutting, the sends) beside the bare sends of the same
// packets with sendto. The callback's own cost is the ratio; it should stay
// within 1.5 times the bare sends.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "BenchPairs.h"
#include "plugins/remote/RemoteStandIn_testutil.h"

using namespace remote_orvanti;
using namespace remote_test;

namespace {

// Adds three actors, starts the plug-in and subscribes four UDP clients, then prepares 48 sets of
// transforms and the packets they encode to. One timed closure hands poses to onPose, which has to
// do all its work per call; the other sends the prepared packets from a plain socket to the same
// four ports. Each call covers 20 frames of three actors, so both sides deliver 60 poses to four
// receivers. The subscriptions must be acknowledged before timing starts, or the plug-in could be
// timed with fewer streams than the bare side serves.
void BM_RemotePosesOfThreeActorsToFourUdpStreams(benchmark::State& state) {
    constexpr int kJoints = 25;
    const int32_t ids[3] = {11, 12, 13};
    for (int32_t id : ids)
        addActor(id, "actor" + std::to_string(id), jointNames(kJoints));
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    if (!port) {
        state.SkipWithError("no free port on 127.0.0.1");
        return;
    }
    std::vector<std::unique_ptr<UdpClient>> clients;
    for (int c = 0; c < 4; ++c) {
        clients.push_back(std::make_unique<UdpClient>());
        // Each client waits for its own acknowledgement before the next one asks; an empty reply
        // ends the benchmark with an error.
        clients.back()->send(port, encodeStreamingRequestUdp(kFlagPoses | kFlagCompressed, 0, {}));
        if (clients.back()->receiveUntil(kStreamingAck).empty()) {
            state.SkipWithError("no streaming acknowledgement");
            return;
        }
    }
    // Poses of each actor, different every frame.
    std::vector<std::vector<OrvantiTransform>> transforms(48, std::vector<OrvantiTransform>(kJoints));
    // k shifts every translation but the height, and the modulo keeps the angles within 0 to 89
    // and 0 to 179 degrees.
    for (size_t k = 0; k < transforms.size(); ++k)
        for (int j = 0; j < kJoints; ++j) {
            OrvantiTransform& t = transforms[k][size_t(j)];
            t.translation[0] = 10.0f * float(j) + float(k);
            t.translation[1] = 900.0f + 20.0f * float(j);
            t.translation[2] = -5.0f * float(k);
            t.rotation[0] = float((j * 7 + int(k)) % 90);
            t.rotation[1] = float((j * 3 + int(k)) % 180);
        }
    // The peer's packets: the same poses encoded once, beforehand.
    std::vector<std::vector<Bytes>> packets;
    // The list is ordered by set, then actor, 48 * 3 = 144 entries: entry 4 is set 1 of actor 12.
    // The bare loop's p walks it in this order.
    for (size_t k = 0; k < transforms.size(); ++k)
        for (int32_t id : ids) {
            PoseHeader h;
            h.actorId = id;
            h.timestamp = int64_t(k);
            h.compressed = true;
            std::vector<PoseJoint> joints(kJoints);
            for (int j = 0; j < kJoints; ++j) {
                joints[size_t(j)].transform = transforms[k][size_t(j)];
                joints[size_t(j)].parent = j - 1;
                joints[size_t(j)].recordIndex = j;
            }
            packets.push_back(cutPose(encodePose(h, joints, nullptr, 0, nullptr), kDefaultPacketLimit));
        }
    std::vector<sockaddr_in> destinations;
    for (const auto& c : clients) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(c->port());
        destinations.push_back(a);
    }
    // One unconnected socket is enough for the four destinations, since each sendto names its own
    // address.
    const int bare = ::socket(AF_INET, SOCK_DGRAM, 0);

    // Both counters live outside the closures, so a call continues where the last one stopped: k
    // runs 0 to 19, then 20 to 39, and timestamps keep rising from call to call.
    size_t k = 0, p = 0;
    for (auto _ : state) {
        const auto stats = benchpairs::timePairs(
            41,
            [&] {
                return benchpairs::cpuSeconds([&] {
                    // k moves once per frame, not per actor, so the three actors of a frame share
                    // a timestamp and a set of transforms.
                    for (int r = 0; r < 20; ++r, ++k)
                        for (int32_t id : ids) {
                            OrvantiPose pose{};
                            pose.actor = id;
                            pose.timestamp = int64_t(k);
                            pose.numTransforms = kJoints;
                            // Points into the prepared set without copying it, so transforms must
                            // not be resized or freed while poses are being sent.
                            pose.transforms = transforms[k % transforms.size()].data();
                            f.plugin->onPose(&pose, 1);
                        }
                });
            },
            [&] {
                return benchpairs::cpuSeconds([&] {
                    // p moves once per pose, after all four destinations have had its packets.
                    // MSG_DONTWAIT keeps a full send buffer from blocking the loop.
                    for (int r = 0; r < 20; ++r)
                        for (int a = 0; a < 3; ++a, ++p)
                            for (const sockaddr_in& to : destinations)
                                for (const Bytes& b : packets[p % packets.size()])
                                    ::sendto(bare, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
                });
            });
        benchpairs::report(state, stats, "bare_sendto");
        state.counters["cost_ratio"] = stats.speedMedian > 0 ? 1.0 / stats.speedMedian : 0;
    }
    ::close(bare);
}
BENCHMARK(BM_RemotePosesOfThreeActorsToFourUdpStreams)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
