// The remote-streaming wire format: packets byte for byte against an
// independent Python writer, the encodings' documented values, request
// parsing at every cut length, and the cutters' reassembly.
#include "protocol/RemoteProtocol.h"
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace remote_orvanti;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace remote_protocol_cases {

namespace {

// Gives two lower-case digits per byte, high nibble first, so 0x1f becomes "1f". The result is
// compared as text with the Python writer's output, so the case and the digit order both matter.
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// Joins the packets' hex with commas and puts none in front of the first, so the number of commas
// plus one is the packet count. The byte-for-byte test counts the other side's packets that way.
std::string hexList(const std::vector<Bytes>& packets) {
    std::string s;
    for (size_t i = 0; i < packets.size(); ++i)
        s += (i ? "," : "") + hex(packets[i]);
    return s;
}

// Copies with memcpy because a field's offset need not be aligned for an int32_t. Nothing checks
// the range: the caller must know that four bytes exist at that offset.
int32_t i32At(const Bytes& b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Collects the warnings an encoder emits, in order, so that a test can compare the whole list,
// including that it is empty.
struct Warnings {
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object, so the object must outlive it and must
    // not be moved while an encoder can still call it.
    WarnFn fn() {
        return [this](const std::string& s) { lines.push_back(s); };
    }
};

// ---------------------------------------------------------------- byte for byte

std::vector<PoseJoint> poseJoints(int count) {
    // Builds a single chain: joint 0 has parent -1 and joint i hangs from i - 1. Most values
    // depend on i, so a swapped or dropped joint changes the bytes. Joint 2, for example, sits at
    // x 21, y 1002, z -6.5 with an x rotation of -19.
    std::vector<PoseJoint> joints(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        PoseJoint& j = joints[size_t(i)];
        j.transform = {{10.5f * i, 1000.0f + i, -3.25f * i}, {0.5f * i - 20.0f, 1.0f, 90.0f}};
        j.parent = i - 1;
        j.recordIndex = i;
    }
    return joints;
}

std::vector<PoseJoint> compressedJoints() {
    // Each joint aims at an edge of the compressed form. Joint 1 lies 3000 mm from its parent in
    // x, which is 48000 sixteenths and too much for an int16. Joint 2 has a z rotation below 0.
    // Joint 3 has no parent and uses odd multiples of 1/32, which fall halfway between two
    // sixteenths.
    return {{{{1000.03f, 0.0f, -2.0f}, {0.0f, 0.0f, 0.0f}}, -1, 0},
            {{{4000.03f, 5.0f, -2.0f}, {180.0f, -180.0f, 180.0f}}, 0, 1},
            {{{1000.0f, 6.0f, 8.0f}, {0.0f, 0.0f, -10.0f}}, 0, 2},
            {{{-1.0f / 32, 1.0f / 32, 3.0f / 32}, {45.0f, -45.0f, 30.0f}}, -1, 3},
            // Rounded before subtracting: x differs from its parent's by 1/16 mm, not 0.
            {{{1000.06f, 0.03f, -2.03f}, {1.0f, 2.0f, 3.0f}}, 0, 4}};
}

std::vector<DefinitionJoint> definitionJoints() {
    // Thirty joints are enough to need a second packet at the default limit: the fixed form fits
    // 27 in the first. Odd joints get names with dots that are too long for the fixed form's
    // 24-byte field, even ones get short names such as "j4".
    std::vector<DefinitionJoint> joints(30);
    for (int i = 0; i < 30; ++i) {
        DefinitionJoint& j = joints[size_t(i)];
        char name[64];
        if (i % 2)
            std::snprintf(name, sizeof name, "joint.%d.with.a.long.name.beyond", i);
        else
            std::snprintf(name, sizeof name, "j%d", i);
        j.name = name;
        j.parent = i - 1;
        const float offset[3] = {1.0f * i, 2.0f, 3.0f}, orientation[3] = {0.1f, 0.25f * i, 0.3f},
                    scale[3] = {1.0f, 1.0f, 0.5f * i};
        std::memcpy(j.offset, offset, sizeof offset);
        std::memcpy(j.orientation, orientation, sizeof orientation);
        std::memcpy(j.scale, scale, sizeof scale);
    }
    return joints;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
// is (1792 + 1) & 0xff = 1. A chunk taken from the wrong place in the data therefore shows up in
// the comparison.
Bytes patternBytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 7 + i / 251) & 0xff);
    return b;
}

// Packet 80 as the plug-in sends it for a record of six joints (types 0 1 2 3
// 4 0) with two joints removed and the 2D root added, on a TCP connection.
Bytes pluginBoneTypes() {
    remote_test::resetStandIn();
    remote_test::addActor(5, "walker", remote_test::jointNames(6));
    remote_test::standIn().removeBonesText = "Joint2;Joint4";
    remote_test::standIn().stored["add2DRoot"] = 1;
    Bytes found;
    {
        remote_test::PluginFixture f(false);
        int pair[2];
        // With no socket pair the result stays empty, and the wire test then reports the case as
        // different.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return found;
        auto connection = std::make_shared<Connection>();
        connection->fd = pair[0];
        Requester tcp;
        tcp.connection = connection;
        const Bytes request = encodeHeaderOnly(kExtendedActors);
        f.plugin->handleRequest(tcp, request.data(), request.size());
        // Everything went into the socket pair's buffer at once.
        Bytes stream(1 << 16);
        // MSG_DONTWAIT keeps the test from hanging when nothing was sent. The call then returns -1
        // and the stream is cut to zero length, so no packet is found.
        const ssize_t n = ::recv(pair[1], stream.data(), stream.size(), MSG_DONTWAIT);
        stream.resize(n > 0 ? size_t(n) : 0);
        // Walks the stream packet by packet using the size field of each 8-byte head, since TCP
        // delivers the replies as one run of bytes.
        for (size_t at = 0; at + 8 <= stream.size();) {
            const int32_t size = packetSize(stream.data() + at);
            // A size below 8 could leave the loop in place or move it backwards, and one beyond
            // the received bytes would read past the end, so either ends the walk.
            if (size < 8 || at + size_t(size) > stream.size()) break;
            if (packetType(stream.data() + at) == kBoneTypes)
                found.assign(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at) + size);
            at += size_t(size);
        }
        {
            // The connection is marked closed under its send mutex before the descriptors are
            // closed, because the connection object is shared and the system may give a closed
            // descriptor's number to something else.
            std::lock_guard<std::mutex> g(connection->sendMutex);
            connection->closed = true;
        }
        ::close(pair[0]);
        ::close(pair[1]);
    }
    remote_test::resetStandIn();
    return found;
}

// The same cases as remote_client.py's "cases", built by the plug-in's encoders.
std::map<std::string, std::vector<Bytes>> ourCases() {
    // The keys must equal the names the Python script prints. A case added on one side only makes
    // the wire test fail on the number of cases.
    std::map<std::string, std::vector<Bytes>> c;
    c["time"] = {encodeTime(123456789012345LL)};
    c["timesync"] = {encodeTimeSync(-5, 77)};
    c["count_actors"] = {encodeCount(kActors, 3)};
    c["greeting"] = {encodeHeaderOnly(kTcpGreeting)};
    PoseHeader plain;
    plain.actorId = 4;
    plain.timestamp = 1000;
    // 60 and 61 joints lie on either side of the packet limit. At 24 bytes of head and 24 per
    // joint they take 1464 and 1488 bytes, against a limit of 1472.
    c["pose_plain_60"] = cutPose(encodePose(plain, poseJoints(60), nullptr, 0, nullptr), kDefaultPacketLimit);
    c["pose_plain_61"] = cutPose(encodePose(plain, poseJoints(61), nullptr, 0, nullptr), kDefaultPacketLimit);
    PoseHeader ext;
    ext.actorId = 2;
    ext.timestamp = -7;
    ext.extended = true;
    ext.callbackArgument = 1;
    ext.scalingProgress = 80;
    const float weights2[] = {0.25f, 1.0f};
    c["pose_plain_ext_weights"] = cutPose(encodePose(ext, poseJoints(3), weights2, 2, nullptr), kDefaultPacketLimit);
    PoseHeader comp;
    comp.actorId = 9;
    comp.timestamp = 55;
    comp.compressed = true;
    // One weight that is exact, one above the representable range and one below zero: they encode
    // as 32768, 65535 and 0.
    const float weights3[] = {1.0f, 2.5f, -0.1f};
    c["pose_compressed"] = cutPose(encodePose(comp, compressedJoints(), weights3, 3, nullptr), kDefaultPacketLimit);
    PoseHeader compExt = comp;
    compExt.extended = true;
    // The cast turns -1 into 255, the highest value of the one-byte field.
    compExt.callbackArgument = uint8_t(-1);
    compExt.scalingProgress = 3;
    c["pose_compressed_ext"] = cutPose(encodePose(compExt, compressedJoints(), nullptr, 0, nullptr), kDefaultPacketLimit);
    PoseHeader small;
    small.actorId = 1;
    small.timestamp = 2;
    small.compressed = true;
    // Forty compressed joints take 24 + 13 + 39 * 10 = 427 bytes, so a limit of 200 forces
    // continuations in the compressed form too.
    c["pose_compressed_cut"] = cutPose(encodePose(small, poseJoints(40), nullptr, 0, nullptr), 200);
    const auto dj = definitionJoints();
    c["actor_fixed"] = encodeActorDefinition(JointForm::Fixed, "walker.one", 5, dj, kDefaultPacketLimit, false);
    // The limit of 600 is small enough to split the thirty joints. The two extended cases that
    // follow differ only in the last argument, so they show what it changes on the wire.
    c["actor_variable_udp"] = encodeActorDefinition(JointForm::Variable, "walker", 5, dj, 600, false);
    c["actor_extended_udp"] = encodeActorDefinition(JointForm::Extended, "walker", 5, dj, 600, false);
    c["actor_extended_tcp"] = encodeActorDefinition(JointForm::Extended, "walker", 5, dj, 600, true);
    // The empty last name checks that a name of no length still takes its place in the list.
    c["blend_names"] = {encodeBlendShapeNames(5, {"jawOpen", "eyeBlink_L", ""})};
    c["bone_types"] = {encodeBoneTypes(5, {-1, 0, 3, 127})};
    c["bone_types_removed_root"] = {pluginBoneTypes()};
    OrvantiARTag tags[3];
    for (int i = 0; i < 3; ++i)
        tags[i] = {i + 1, {{1.0f * i, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f * i}}};
    c["ar_tags"] = {encodeArTags(tags, 3)};
    // Value-initialised so that the fields not set below, and the bytes behind the name's NUL, are
    // zero and the packet is the same on every run.
    OrvantiCamera camera{};
    std::strcpy(camera.name, "cam.front");
    const float position[3] = {1, 2, 3}, orientation[3] = {10, 20, 30};
    std::memcpy(camera.position, position, sizeof position);
    std::memcpy(camera.orientation, orientation, sizeof orientation);
    camera.sensorSize[0] = 6.4f;
    camera.sensorSize[1] = 4.8f;
    camera.focalLength = 8.5f;
    camera.lensCenter[0] = 320.5f;
    camera.lensCenter[1] = 240.5f;
    camera.extrinsic[0] = 99.0f;  // not on the wire
    c["camera"] = {encodeCamera(camera, 17)};
    c["image_header"] = {encodeImageHeader(17, 999, 640, 480, 1472)};
    const Bytes image = patternBytes(640 * 480 * 3);
    c["image_chunks"] = encodeChunks(kImageChunk, 17, image.data(), image.size(), kDefaultPacketLimit);
    const Bytes texture = patternBytes(1000);
    c["texture_chunks"] = encodeChunks(kTextureChunk, 5, texture.data(), texture.size(), 300);
    c["texture_info"] = {encodeTextureInfo(5, 256, 128)};
    const float rotation[3] = {1, 2, 3}, translation[3] = {4, 5, 6};
    c["marker_transform"] = {encodeMarkerTransform(42, 5, 7, rotation, translation)};
    c["scaling_progress"] = {encodeScalingProgress(5, 90)};
    c["actor_mode"] = {encodeActorMode(5, 3)};
    c["background_quality"] = {encodeBackgroundQuality(66)};
    c["status"] = {encodeStatus("tracking 2 actors")};
    c["latency"] = {encodeLatency(1, 2, 3, 4, 5)};
    // Ids 3 and 118 belong to angle codes 2 and 45. Id 0 is what codes without an angle map to.
    c["joint_angles"] = {encodeJointAngles(5, 6, {{3, 1.5f}, {118, -2.0f}, {0, 7.0f}, {999, 8.0f}})};
    c["recording_result"] = {encodeRecordingResult(-3)};
    c["frame_rate"] = {encodeFrameRate(59.94)};
    // 0x209 contains 0x008, the flag that makes the camera id meaningful in a UDP request, so the
    // 3 is part of what is compared.
    c["streaming_udp"] = {encodeStreamingRequestUdp(0x209, 3, {2, 45})};
    c["streaming_tcp"] = {encodeStreamingRequestTcp(0x301, 3, 0x7f000002u, 5000, {7})};
    return c;
}

// Runs the Python writer; false when python3 is not there.
bool pythonCases(std::map<std::string, std::string>* out) {
    // False is returned only when the script could not be started, which lets the caller skip. A
    // script that starts and then fails is a test failure, not a skip.
    if (access("/usr/bin/python3", X_OK) != 0)
        return false;
    const std::string command = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/remote_client.py cases";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    std::string text;
    char buffer[1 << 16];
    size_t n;
    // Reads until end of file before pclose. Closing earlier could end the script with a broken
    // pipe while it is still writing.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    // WEXITSTATUS has a meaning only after WIFEXITED is true, so the check below tests them in
    // that order. A script killed by a signal also counts as failed.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "remote_client.py failed";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line is a case name, one space and the comma-separated hex. Lines with no space are
        // passed over, so a case lost that way appears as a difference in the number of cases.
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            (*out)[line.substr(0, space)] = line.substr(space + 1);
    }
    return true;
}

TEST(RemoteProtocolWire, EveryPacketMatchesTheIndependentClientByteForByte) {
    std::map<std::string, std::string> theirs;
    if (!pythonCases(&theirs))
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is not installed";
    const auto ours = ourCases();
    // Equal sizes, together with the lookup of each of our names below, prove that both maps have
    // the same keys. Neither check is enough alone.
    ASSERT_EQ(theirs.size(), ours.size()) << "both sides build the same cases";
    for (const auto& [name, packets] : ours) {
        // Must come before theirs[name] is used: operator[] would insert an empty entry for a
        // missing name.
        ASSERT_TRUE(theirs.count(name)) << name;
        const std::string mine = hexList(packets);
        // Compare the packet count first: a mismatch there explains itself.
        const size_t theirCount = size_t(std::count(theirs[name].begin(), theirs[name].end(), ',')) + 1;
        EXPECT_EQ(packets.size(), theirCount) << name;
        // Finds the first differing digit, so that a failure in a long case prints a short window
        // rather than the whole text. A difference at digit 100 shows digits 60 to 179 of both
        // sides.
        size_t at = 0;
        while (at < mine.size() && at < theirs[name].size() && mine[at] == theirs[name][at])
            ++at;
        const size_t from = at < 40 ? 0 : at - 40;
        EXPECT_TRUE(mine == theirs[name]) << name << " differs at hex digit " << at << "\n ours:   "
                                          << mine.substr(from, 120) << "\n theirs: " << theirs[name].substr(from, 120);
    }
    // 632 full chunks carry 920192 bytes and the last one the remaining 1408. The 16 bytes between
    // 1456 and the 1472 limit are the chunk's head.
    EXPECT_EQ(ours.at("image_chunks").size(), 633u);  // 921600 bytes in 1456-byte chunks
    // A tag packet is 12 bytes plus 28 per tag, an id and six floats: 12 + 3 * 28 = 96.
    EXPECT_EQ(ours.at("ar_tags")[0].size(), 96u);     // three tags
}

// ---------------------------------------------------------------- encodings

TEST(RemoteProtocolEncoding, PackedAnglesFollowTheBitFields) {
    // The expected field values and the exact warnings for one set of angles. x and y map
    // -180..180 onto 0..2047 and z maps 0..180 onto 0..1023, so x = -90 gives 90 / 360 * 2047 =
    // 511.75, rounded to 512.
    struct Case {
        float rx, ry, rz;
        uint32_t x, y, z;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {0, 0, 0, 1024, 1024, 0, {}},  // 1023.5 rounds up
        {180, -180, 180, 2047, 0, 1023, {}},
        {0, 0, -10, 1024, 1024, 0, {"RemoteOrvanti: clamping rotation z -10"}},
        {190, 0, 0, 2047, 1024, 0, {"RemoteOrvanti: clamping rotation x 190"}},
        {0, -200.5f, 200, 1024, 0, 1023,
         {"RemoteOrvanti: clamping rotation y -200.5", "RemoteOrvanti: clamping rotation z 200"}},
        {-90, 90, 90, 512, 1535, 512, {}},  // 511.75, 1535.25, 511.5
    };
    for (const Case& c : cases) {
        Warnings w;
        const uint32_t packed = packAngles(c.rx, c.ry, c.rz, w.fn());
        EXPECT_EQ(packed & 0x7ff, c.x) << c.rx;
        EXPECT_EQ((packed >> 11) & 0x7ff, c.y) << c.ry;
        // z needs no mask: it fills the top ten bits, and the shift leaves nothing else.
        EXPECT_EQ(packed >> 22, c.z) << c.rz;
        // Comparing the whole list also proves that angles inside the range warn about nothing,
        // and that y is reported before z.
        EXPECT_EQ(w.lines, c.warnings);
    }
    // Not-a-number encodes as the lowest value instead of undefined behaviour.
    EXPECT_EQ(packAngles(NAN, NAN, NAN, nullptr), 0u);
}

TEST(RemoteProtocolEncoding, TranslationsWeightsAndAngleCodes) {
    // 1000.03 * 16 is 16000.48, which rounds down. The cases below cover halves, not-a-number,
    // which becomes 0, and a value beyond int32_t, which stops at the maximum.
    EXPECT_EQ(sixteenths(1000.03f), 16000);
    EXPECT_EQ(sixteenths(-1.0f / 32), -1);  // halves away from zero
    EXPECT_EQ(sixteenths(1.0f / 32), 1);
    EXPECT_EQ(sixteenths(NAN), 0);
    EXPECT_EQ(sixteenths(1e30f), INT32_MAX);

    // Weights are scaled by 32768 and cut, not rounded: 0.99999 gives 32767.67 and encodes as
    // 32767. 2.5 would give 81920, so it stops at 65535.
    const std::pair<float, uint16_t> weights[] = {{1.0f, 32768}, {2.5f, 65535}, {-0.1f, 0},
                                                  {0.99999f, 32767}, {NAN, 0}};
    for (const auto& [w, code] : weights)
        EXPECT_EQ(encodeWeight(w), code) << w;

    // Codes 0, 1 and 46 all give id 0, and id 0 goes back to code 1. The way from code to id and
    // back therefore does not preserve codes outside the table.
    EXPECT_EQ(angleIdForCode(0), 0);
    EXPECT_EQ(angleIdForCode(1), 0);
    EXPECT_EQ(angleIdForCode(46), 0);
    EXPECT_EQ(codeForAngleId(angleIdForCode(46)), 1);
    // The ids are not a constant offset from the codes: 12 and 13 give 31 and 34, 40 and 41 give
    // 105 and 112. The entries lie around such jumps and at the ends.
    const std::pair<uint16_t, int32_t> table[] = {{2, 3}, {12, 31}, {13, 34}, {29, 80}, {36, 101}, {40, 105},
                                                  {41, 112}, {45, 118}};
    for (const auto& [code, id] : table) {
        EXPECT_EQ(angleIdForCode(code), id) << code;
        EXPECT_EQ(codeForAngleId(id), code) << id;
    }
}

TEST(RemoteProtocolEncoding, CompressedPoseClampsChildrenAndWarnsOncePerComponent) {
    PoseHeader h;
    h.compressed = true;
    Warnings w;
    const Bytes pose = encodePose(h, compressedJoints(), nullptr, 0, w.fn());
    // The same as a 24-byte head, 13 bytes for the first joint, whose translation is int24, and 10
    // bytes for each of the other four: 77 in all.
    EXPECT_EQ(pose.size(), 27u + 10 * 5);
    EXPECT_EQ(i32At(pose, 4), int32_t(pose.size()));
    EXPECT_EQ(i32At(pose, 20), 30);  // V = 6 × 5
    // The first record: x = 16000 as int24.
    EXPECT_EQ(pose[24] | (pose[25] << 8) | (pose[26] << 16), 16000);
    int16_t dx;
    std::memcpy(&dx, pose.data() + 37, 2);  // after the header and the 13-byte first record
    // Joint 1 is at 64000 sixteenths and its parent at 16000. The difference of 48000 does not fit
    // an int16, so it is clamped to the largest one.
    EXPECT_EQ(dx, 32767);  // 3000 mm from its parent
    // Only two values in the list are out of range, so exactly two lines are expected, in joint
    // order.
    const std::vector<std::string> expected = {"RemoteOrvanti: clamping translation 1",
                                               "RemoteOrvanti: clamping rotation z -10"};
    EXPECT_EQ(w.lines, expected);
}

TEST(RemoteProtocolEncoding, PosePacketsCutAtTheLimitAndReassemble) {
    PoseHeader h;
    // 60 joints fit one packet; 61 go as 1472 bytes and a 36-byte continuation.
    EXPECT_EQ(cutPose(encodePose(h, poseJoints(60), nullptr, 0, nullptr), 1472).size(), 1u);
    // The whole pose is 1488 bytes. The first packet takes 1472, and the 16 left over follow a
    // 20-byte continuation head, which gives 36. The cut falls inside the last joint: a receiver
    // has to join the bytes before it reads joints.
    const auto cut = cutPose(encodePose(h, poseJoints(61), nullptr, 0, nullptr), 1472);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(i32At(cut[0], 4), 1472);
    EXPECT_EQ(i32At(cut[1], 0), kPoseContinuation);
    EXPECT_EQ(cut[1].size(), 36u);
    EXPECT_EQ(i32At(cut[1], 4), 36);

    // Every limit, down to one the cutters raise to their minimum, gives back
    // the same data; compressed poses continue as 67.
    for (bool compressed : {false, true}) {
        h.compressed = compressed;
        const Bytes whole = encodePose(h, poseJoints(50), nullptr, 0, nullptr);
        // The plain pose is 1224 bytes and the compressed one 527, so the limits reach from many
        // small continuations to a single uncut packet. At 777 the plain pose leaves 447 bytes for
        // one continuation.
        for (int limit : {0, 21, 64, 65, 100, 777, 1472, 100000}) {
            const auto parts = cutPose(whole, limit);
            ASSERT_FALSE(parts.empty());
            Bytes joined(parts[0].begin(), parts[0].end());
            for (size_t i = 1; i < parts.size(); ++i) {
                EXPECT_EQ(i32At(parts[i], 0), compressed ? kPoseCompressedContinuation : kPoseContinuation);
                EXPECT_EQ(size_t(i32At(parts[i], 4)), parts[i].size());
                // A limit below kMinPacketLimit counts as that minimum, so packets may be larger
                // than the limit asked for but never larger than the minimum in that case.
                EXPECT_LE(parts[i].size(), size_t(std::max(limit, kMinPacketLimit)));
                // Bytes 8 to 19 of the pose's head are repeated in each continuation, which is how
                // a receiver can tell which pose the bytes belong to.
                EXPECT_TRUE(std::equal(parts[i].begin() + 8, parts[i].begin() + 20, whole.begin() + 8));
                joined.insert(joined.end(), parts[i].begin() + 20, parts[i].end());
            }
            // The first packet's size field states its own length after the cut, not the pose's.
            // It is put back before comparing, since it is the one field that legitimately
            // differs.
            std::memcpy(joined.data() + 4, whole.data() + 4, 4);
            EXPECT_EQ(joined, whole) << "limit " << limit;
        }
    }
}

TEST(RemoteProtocolEncoding, ActorDefinitionsSendEveryJointOnceAtAnyLimit) {
    auto joints = definitionJoints();
    joints[3].name = std::string(63, 'n');  // longer than the smallest limit's continuation
    for (JointForm form : {JointForm::Fixed, JointForm::Variable, JointForm::Extended}) {
        for (int limit : {0, 64, 120, 600, 1472}) {
            const auto packets = encodeActorDefinition(form, "a", 8, joints, limit, false);
            ASSERT_FALSE(packets.empty());
            // The first packet states the full number of joints even when it holds only some of
            // them, so a receiver knows how many to wait for.
            EXPECT_EQ(i32At(packets[0], 44), 30);
            // The continuations' first-joint indices step through every joint.
            size_t expectedNext = 0;
            for (size_t i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(size_t(i32At(packets[i], 4)), packets[i].size());
                if (i > 0) {
                    EXPECT_EQ(size_t(i32At(packets[i], 12)), expectedNext);
                    EXPECT_GT(packets[i].size(), 16u) << "each continuation carries a joint";
                }
                // Fixed records are 52 bytes, behind a 48-byte head in the first packet and 16
                // bytes in a continuation, so the sizes alone give the next index. For the other
                // forms it is taken from the following packet, and the last packet must end at 30.
                if (form == JointForm::Fixed)
                    expectedNext += (packets[i].size() - (i ? 16 : 48)) / 52;
                else
                    expectedNext = i + 1 < packets.size() ? size_t(i32At(packets[i + 1], 12)) : 30;
            }
            EXPECT_EQ(expectedNext, 30u);
        }
    }
    // Fixed form at 1472: 27 joints, then 3.
    const auto fixed = encodeActorDefinition(JointForm::Fixed, "a", 8, joints, 1472, false);
    ASSERT_EQ(fixed.size(), 2u);
    // A 28th joint would need 48 + 28 * 52 = 1504 bytes, more than 1472.
    EXPECT_EQ(fixed[0].size(), 48u + 27 * 52);
    EXPECT_EQ(fixed[1].size(), 16u + 3 * 52);
    // Joint 1's record starts one 52-byte record after the head, with its name. Dots have become
    // underscores, and the name is cut to 23 characters so that the NUL still fits in 24 bytes.
    // The explicit length of 24 keeps that NUL in the expected string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed[0].data() + 48 + 52), 24),
              std::string("joint_1_with_a_long_nam\0", 24));
}

TEST(RemoteProtocolEncoding, RefusesWhatNoPacketCanState) {
    OrvantiARTag tag{};
    EXPECT_TRUE(encodeArTags(&tag, -1).empty());
    EXPECT_TRUE(encodeArTags(nullptr, 2).empty());
    // Only one tag exists behind the pointer, so the count has to be refused before any tag is
    // read. At 28 bytes each, the packet's size would not fit its int32_t field either.
    EXPECT_TRUE(encodeArTags(&tag, INT32_MAX).empty());
    // A null pointer is fine when the count is 0: the result is the 12-byte packet that lists no
    // tags.
    EXPECT_EQ(encodeArTags(nullptr, 0).size(), 12u);
    // At three bytes per pixel this image would be 4.8 billion bytes, beyond what an int32_t can
    // hold.
    EXPECT_TRUE(encodeImageHeader(1, 0, 40000, 40000, 1472).empty());
    EXPECT_TRUE(encodeImageHeader(1, 0, -1, 10, 1472).empty());
    // A rate that cannot be converted to an integer is sent as 0.
    EXPECT_EQ(i32At(encodeFrameRate(NAN), 8), 0);
    EXPECT_EQ(i32At(encodeFrameRate(1e20), 8), 0);
    // The status text ends at its first NUL: the size field says what is sent.
    const Bytes status = encodeStatus(std::string("ab\0cd", 5));
    // Eight bytes of head, "ab" and its NUL. The text was built with an explicit length of 5, so
    // the NUL inside it and the "cd" behind it did reach the encoder.
    EXPECT_EQ(status.size(), 11u);
    EXPECT_EQ(i32At(status, 4), 11);
}

// ---------------------------------------------------------------- requests

// A request of each type with a body, in full; its shortest acceptable length.
struct RequestCase {
    const char* name;
    Transport transport;
    Bytes bytes;
    // Cuts shorter than this must be Malformed, and this length and longer ones must be Ok.
    size_t shortest;
};

Bytes request(int32_t type, std::initializer_list<uint8_t> body) {
    // Sized once: growing the 8-byte head by an insert trips GCC 12's bounds
    // check at -O3 on the copy into the new storage, a false positive.
    Bytes b(8 + body.size());
    std::memcpy(b.data(), &type, 4);
    std::copy(body.begin(), body.end(), b.begin() + 8);
    // The size field covers the head and the body given here. Bytes appended by the caller later
    // are not counted in it.
    const int32_t size = int32_t(b.size());
    std::memcpy(b.data() + 4, &size, 4);
    return b;
}

// Appends the text and its NUL but leaves the size field as it was. That works in these tests
// because parseRequest is given the real length separately.
Bytes withText(Bytes b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

std::vector<RequestCase> requestCases() {
    Bytes snapLong = request(kSnapActor, {});
    // The zero fill makes the 32-byte name field, bytes 26 to 57, end in a NUL, which the parser
    // requires. The long form's shortest length is still 20, because a cut below 58 bytes is read
    // as the short form.
    snapLong.resize(58, 0);
    std::memcpy(snapLong.data() + 26, "skeleton", 8);
    // In the bodies, ports are written high byte first (0x13, 0x88 is 5000) and the ids low byte
    // first. A text's shortest length includes its NUL: "hello" behind one byte of body needs 8 +
    // 1 + 5 + 1 = 15.
    return {
        {"udp streaming, flags only", Transport::Udp, encodeStreamingRequestUdp(kFlagPoses, 0, {}), 12},
        {"udp streaming, camera", Transport::Udp, encodeStreamingRequestUdp(kFlagImageHeaders, 7, {}), 16},
        {"udp streaming, angles", Transport::Udp, encodeStreamingRequestUdp(kFlagJointAngles, 0, {2, 3, 4}), 24},
        {"tcp streaming, end", Transport::Tcp, encodeStreamingRequestTcp(0, 0, 0, 0, {}), 12},
        {"tcp streaming, poses", Transport::Tcp, encodeStreamingRequestTcp(kFlagPoses, 0, 0x7f000001, 9, {}), 22},
        {"tcp streaming, angles", Transport::Tcp,
         encodeStreamingRequestTcp(kFlagJointAngles, 0, 0x7f000001, 9, {5, 6}), 28},
        {"set shot name", Transport::Udp, withText(request(kSetShotName, {}), "take"), 13},
        {"texture information", Transport::Udp, request(kTextureInfoRequest, {1, 0, 0, 0}), 12},
        {"texture data", Transport::Udp, request(kTextureDataRequest, {0x13, 0x88, 1, 0, 0, 0}), 14},
        {"marker transform", Transport::Tcp, request(kMarkerTransformRequest, {1, 0, 0, 0, 2, 0, 0, 0}), 16},
        {"scaling progress", Transport::Udp, request(kScalingProgressRequest, {1, 0, 0, 0}), 12},
        {"snap, short form", Transport::Udp, request(kSnapActor, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 20},
        {"snap, long form", Transport::Udp, snapLong, 20},
        {"stop tracking", Transport::Udp, request(kStopTracking, {1, 0, 0, 0}), 12},
        {"delete", Transport::Udp, request(kDeleteActor, {1, 0, 0, 0}), 12},
        {"set actor name", Transport::Tcp, withText(request(kSetActorName, {1, 0, 0, 0}), "Ann"), 16},
        {"image data", Transport::Udp, request(kImageDataRequest, {0x13, 0x88, 1, 0, 0, 0}), 14},
        {"rescale", Transport::Udp, request(kRescaleActor, {1, 0, 0, 0}), 12},
        {"recolour", Transport::Udp, request(kRecolourActor, {1, 0, 0, 0}), 12},
        {"start tracking", Transport::Udp, request(kStartTracking, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         24},
        {"update colours", Transport::Udp, request(kUpdateColours, {1, 0, 0, 0}), 12},
        {"time synchronisation", Transport::Udp, request(kTimeSyncRequest, {0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}), 20},
        {"log message", Transport::Udp, withText(request(kLogMessage, {2}), "hello"), 15},
        {"time", Transport::Udp, request(kTimeRequest, {}), 8},
    };
}

TEST(RemoteProtocolRequests, EveryRequestCutAtEveryLengthIsReadOnlyInsideItsBytes) {
    for (const RequestCase& c : requestCases()) {
        const int32_t type = packetType(c.bytes.data());
        // Starts at 0, where the copy is empty and its data pointer may be null, and ends with the
        // uncut request.
        for (size_t length = 0; length <= c.bytes.size(); ++length) {
            // A copy of exactly `length` bytes: reading past it is an ASan report.
            const Bytes cut(c.bytes.begin(), c.bytes.begin() + long(length));
            const ParseResult r = parseRequest(cut.data(), cut.size(), c.transport);
            if (length < c.shortest) {
                EXPECT_EQ(r.status, ParseStatus::Malformed) << c.name << " at " << length;
                // rfind with position 0 can match only at the start, so this tests for the prefix.
                EXPECT_EQ(r.message.rfind("RemoteOrvanti: ", 0), 0u) << r.message;
                EXPECT_NE(r.message.find(std::to_string(length) + " bytes"), std::string::npos) << r.message;
                // Below 8 bytes the head is incomplete, so the message is not required to name the
                // request's type.
                if (length >= 8) {
                    EXPECT_NE(r.message.find("request " + std::to_string(type)), std::string::npos) << r.message;
                }
            } else if (c.bytes.size() >= 58 && length < 58 && type == kSnapActor) {
                // From 20 to 57 bytes the long form's name field is incomplete. The request is
                // still accepted, but as the short form.
                EXPECT_EQ(r.status, ParseStatus::Ok) << c.name << " at " << length;
                EXPECT_FALSE(r.request.snapLongForm);
            } else {
                EXPECT_EQ(r.status, ParseStatus::Ok) << c.name << " at " << length << ": " << r.message;
            }
        }
    }
}

TEST(RemoteProtocolRequests, FieldsDecodeAsClientsWriteThem) {
    // The temporary packet lives until the end of the whole expression, so its data is valid
    // during the parse. Its 28 bytes are 22 up to the port, a 2-byte count and two 2-byte codes.
    ParseResult r = parseRequest(encodeStreamingRequestTcp(0xffffffffu, -4, 0x7f000002, 5000, {2, 45}).data(), 28,
                                 Transport::Tcp);
    ASSERT_EQ(r.status, ParseStatus::Ok) << r.message;
    // Every flag bit was sent. The parser splits them into known and unknown ones, so together the
    // two fields lose no bit.
    EXPECT_EQ(r.request.flags, kKnownStreamFlags);
    EXPECT_EQ(r.request.unknownFlags, ~kKnownStreamFlags);
    EXPECT_EQ(r.request.cameraId, -4);
    EXPECT_EQ(r.request.address, 0x7f000002u);
    EXPECT_EQ(r.request.port, 5000);
    EXPECT_EQ(r.request.angleCodes, (std::vector<uint16_t>{2, 45}));

    // A UDP request without flag 0x008 leaves the camera id unread.
    const Bytes udp = encodeStreamingRequestUdp(kFlagPoses, 99, {});
    r = parseRequest(udp.data(), udp.size(), Transport::Udp);
    EXPECT_EQ(r.request.cameraId, 0);

    // The port is big-endian, 0x1388 = 5000, while the camera id behind it is little-endian,
    // 0xfffffffe = -2.
    const Bytes image = request(kImageDataRequest, {0x13, 0x88, 0xfe, 0xff, 0xff, 0xff});
    r = parseRequest(image.data(), image.size(), Transport::Udp);
    EXPECT_EQ(r.request.port, 5000);
    EXPECT_EQ(r.request.cameraId, -2);

    Bytes snap = request(kSnapActor, {});
    snap.resize(58, 'x');  // the skeleton name runs to the end: no NUL in its 32 bytes
    r = parseRequest(snap.data(), snap.size(), Transport::Udp);
    EXPECT_EQ(r.status, ParseStatus::Malformed);
    // With a NUL in the field's last byte the name has its greatest length, 31 characters. Byte
    // 25, directly in front of the name, carries the quick-scaling flag.
    snap[57] = 0;
    snap[25] = 1;
    r = parseRequest(snap.data(), snap.size(), Transport::Udp);
    ASSERT_EQ(r.status, ParseStatus::Ok);
    EXPECT_EQ(r.request.text, std::string(31, 'x'));
    EXPECT_TRUE(r.request.quickScaling);

    // A text ends at the NUL inside the request, however long the rest.
    const Bytes name = withText(request(kSetActorName, {3, 0, 0, 0}), "Bo");
    Bytes longer = name;
    longer.insert(longer.end(), {'z', 'z'});
    r = parseRequest(longer.data(), longer.size(), Transport::Tcp);
    EXPECT_EQ(r.request.actorId, 3);
    EXPECT_EQ(r.request.text, "Bo");
}

TEST(RemoteProtocolRequests, RefusedAndIgnoredPackets) {
    const Bytes time = request(kTimeRequest, {});
    EXPECT_EQ(parseRequest(time.data(), 7, Transport::Udp).status, ParseStatus::Malformed);
    EXPECT_EQ(parseRequest(time.data(), 8, Transport::Udp).status, ParseStatus::Ok);
    EXPECT_EQ(encodeTime(1).size(), 16u);

    // Not requests: replies, unknown and negative types.
    for (int32_t type : {0, -1, 2, 17, 29, 42, 81, INT32_MIN}) {
        // Three bytes of body are too few for most requests, so an Ignored result also shows that
        // the type is judged before the body's length.
        const Bytes b = request(type, {1, 2, 3});
        EXPECT_EQ(parseRequest(b.data(), b.size(), Transport::Udp).status, ParseStatus::Ignored) << type;
    }

    // A count of angle codes larger than the bytes behind it.
    Bytes many = encodeStreamingRequestUdp(kFlagJointAngles, 0, {1, 2});
    // The count of codes is at offset 16, low byte first: 0xea60. That many codes would need
    // 120000 bytes, and only 4 follow the count.
    many[16] = 0x60;
    many[17] = 0xea;  // 60000
    const ParseResult r = parseRequest(many.data(), many.size(), Transport::Udp);
    EXPECT_EQ(r.status, ParseStatus::Malformed);
    // A refused request hands back no codes at all, not even the two that were present.
    EXPECT_TRUE(r.request.angleCodes.empty());

    // The size field of a datagram is not trusted: what arrived counts.
    Bytes lying = request(kDeleteActor, {});
    const int32_t big = 5000;
    std::memcpy(lying.data() + 4, &big, 4);
    EXPECT_EQ(parseRequest(lying.data(), lying.size(), Transport::Udp).status, ParseStatus::Malformed);

    // One byte over the 1000-byte maximum. The type in it is 0, which would otherwise be Ignored,
    // so the length is checked before the type.
    const Bytes huge(1001, 0);
    EXPECT_EQ(parseRequest(huge.data(), huge.size(), Transport::Tcp).status, ParseStatus::Malformed);
}

TEST(RemoteProtocolRequests, TcpSizeFieldsBoundTheRequest) {
    // A size below 8 gives 8, the head that every request has. 8 to 1000 is taken as stated, and
    // anything larger gives -1, so a stream's size field cannot ask for an unlimited read.
    const std::pair<int32_t, int> sizes[] = {{INT32_MIN, 8}, {-1, 8}, {0, 8}, {7, 8}, {8, 8},
                                             {1000, 1000}, {1001, -1}, {INT32_MAX, -1}};
    for (const auto& [field, expected] : sizes) {
        std::string message;
        EXPECT_EQ(tcpRequestLength(field, &message), expected) << field;
        // The string is new for each size, so this checks that a message is written when the size
        // is refused and only then.
        EXPECT_EQ(message.empty(), expected >= 0) << message;
    }
}

} // namespace

} // namespace remote_protocol_cases
