// Streamed joint translations against numpy: the application's own actor and
// pose records of a humanoid (baked as the application bakes them) go through
// the plug-in to a UDP client, plain and compressed, and a reader written from
// the wire format compares every translation with the world positions of
// tests/tools/fk_reference.py for the pose the record was made from.
#include "RemoteStandIn_testutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "DemoWalk.h"
#include "core/bakeskeleton/PluginActorRecords.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"

using namespace remote_test;
using namespace remote_orvanti;

namespace {

constexpr int32_t ACTOR = 12;

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Hips anywhere within half a metre of their rest place, every rotation
// within 0.7 rad of rest.
std::vector<float> randomPose(const Skeleton& s, std::mt19937& rng) {
    std::uniform_real_distribution<float> angle(-0.7f, 0.7f), shift(-500.0f, 500.0f);
    std::vector<float> pose(size_t(s.getNumDofs()), 0.0f);
    for (const Joint& j : s.joints)
        for (const Influence& inf : j.influences) pose[size_t(inf.dof)] = j.type == 't' ? shift(rng) : angle(rng);
    return pose;
}

struct PoseBlock {
    OrvantiPose* pose = nullptr;
    ~PoseBlock() { std::free(pose); }
};

} // namespace

TEST(RemotePoseTruth, StreamedTranslationsMatchNumpyKinematicsPlainAndCompressed) {
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    resetStandIn();
    const std::shared_ptr<Skeleton> skel = skeltest::makeHumanoid();
    BakedActor baked;
    OrvantiActor* actor = createActor(ACTOR, *skel, std::vector<float>(size_t(skel->getNumDofs()), 0.0f), baked, false);
    ASSERT_NE(actor, nullptr);
    std::unique_ptr<OrvantiActor, void (*)(OrvantiActor*)> owned(actor, freeOrvantiActor);
    ASSERT_EQ(baked.sourceJoints.size(), size_t(actor->numJoints));
    addRecordActor(ACTOR, actor);

    std::mt19937 rng(2101);
    std::vector<std::vector<float>> poses;
    for (int i = 0; i < 10; ++i) poses.push_back(randomPose(*skel, rng));

    struct Format {
        const char* name;
        uint32_t flags;
        int32_t type;
        double tolerance; // mm
    } formats[] = {{"plain", kFlagPoses, kPose, 0.1}, {"compressed", kFlagPoses | kFlagCompressed, kPoseCompressed, 1.0 / 16}};

    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_remote_fk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ostringstream input;
    input.precision(10);
    input << "joints " << skel->getNumJoints() << "\n";
    for (const Joint& jt : skel->joints) {
        input << jt.parent << " " << char(jt.type) << " " << jt.axis[0] << " " << jt.axis[1] << " " << jt.axis[2]
              << " " << jt.offset[0] << " " << jt.offset[1] << " " << jt.offset[2] << " " << jt.mapConstant << " "
              << jt.influences.size();
        for (const Influence& inf : jt.influences) input << " " << inf.dof << " " << inf.weight;
        input << "\n";
    }
    input << "markers 0\nposes " << poses.size() << " " << skel->getNumDofs() << "\n";
    for (const auto& pose : poses) {
        for (float v : pose) input << v << " ";
        input << "\n";
    }
    input << "record " << actor->numJoints << "\n";
    for (int i = 0; i < actor->numJoints; ++i) {
        ASSERT_GE(baked.sourceJoints[size_t(i)], 0) << actor->joints[i].name;
        input << baked.sourceJoints[size_t(i)] << " " << actor->joints[i].parent << "\n";
    }

    std::vector<std::pair<int, Bytes>> packets;
    for (const Format& fm : formats) {
        SCOPED_TRACE(fm.name);
        PluginFixture f(true);
        const int port = f.plugin->boundPort();
        ASSERT_NE(port, 0);
        UdpClient client;
        client.send(port, encodeStreamingRequestUdp(fm.flags, 0, {}));
        ASSERT_EQ(typeOf(client.receiveUntil(kStreamingAck).back()), kStreamingAck);
        for (size_t p = 0; p < poses.size(); ++p) {
            PoseBlock pose;
            pose.pose = convertToOrvantiPose(ACTOR, int64_t(p) * 40000, *skel, baked, poses[p]);
            ASSERT_NE(pose.pose, nullptr);
            f.plugin->onPose(pose.pose, 1);
            const std::vector<Bytes> got = client.receiveUntil(fm.type);
            ASSERT_FALSE(got.empty());
            ASSERT_EQ(typeOf(got.back()), fm.type) << "pose " << p;
            packets.emplace_back(int(p), got.back());
        }
    }
    input << "packets " << packets.size() << "\n";
    for (const auto& pk : packets) input << pk.first << " " << hex(pk.second) << "\n";
    const auto in = dir / "input.txt", out = dir / "output.txt";
    {
        std::ofstream f(in);
        f << input.str();
    }
    const std::string cmd = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/remote_pose_check.py '" +
                            in.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "remote_pose_check.py failed";
    std::ifstream result(out);
    double worst[2] = {0, 0};
    for (size_t k = 0; k < packets.size(); ++k) {
        const Format& fm = formats[k < poses.size() ? 0 : 1];
        int type = 0, joints = 0;
        double error = -1;
        ASSERT_TRUE(result >> type >> joints >> error) << "line " << k;
        EXPECT_EQ(type, fm.type);
        EXPECT_EQ(joints, actor->numJoints);
        EXPECT_LE(error, fm.tolerance) << fm.name << " pose " << packets[k].first;
        worst[k < poses.size() ? 0 : 1] = std::max(worst[k < poses.size() ? 0 : 1], error);
    }
    std::printf("worst translation error: plain %.5f mm, compressed %.5f mm (%d joints)\n", worst[0], worst[1],
                int(actor->numJoints));
    std::filesystem::remove_all(dir);
}

namespace {

// The demo walk (DemoWalk.h) on the humanoid, its pelvis carried from 3 m in
// front of the origin to 3 m behind it: far beyond the ±2048 mm that a 16-bit
// difference of sixteenths holds.
std::vector<float> walkPose(const Skeleton& s, const demowalk::Gait& gait, double seconds) {
    std::vector<float> pose(size_t(s.getNumDofs()), 0.0f);
    const auto set = [&](const char* joint, double value) {
        const int j = s.getJointIndex(joint);
        if (j >= 0 && !s.joints[size_t(j)].influences.empty())
            pose[size_t(s.joints[size_t(j)].influences[0].dof)] = float(value);
    };
    const demowalk::Pose w = gait.at(seconds);
    // The humanoid's hip joints sit 60 mm below its hips, which rest at 1 m.
    set("Hips_ty", w.hipHeight + 60 - 1000);
    set("Hips_tz", 3000 - w.pelvisForward);
    for (int side = 0; side < 2; ++side) {
        const std::string S = side == 0 ? "Left" : "Right";
        const demowalk::Leg& leg = w.legs[size_t(side)];
        set((S + "UpLeg_rx").c_str(), -leg.hipFlexion);
        set((S + "Leg_rx").c_str(), leg.kneeFlexion);
        set((S + "Foot_rx").c_str(), leg.footPitch - leg.hipFlexion + leg.kneeFlexion);
        set((S + "ToeBase_rx").c_str(), leg.toeBend);
    }
    return pose;
}

} // namespace

namespace {

struct WalkCase {
    const char* name;
    bool add2DRoot;
    const char* removeBones;
    int sentJoints;  // of the record's joints, with the root
};

// The definitions that a UDP client's request 62 brings, as hex lines.
std::string definitionPackets(UdpClient& client, int port) {
    std::ostringstream packets;
    client.send(port, header(kExtendedActors));
    const std::vector<Bytes> definition = client.receiveUntil(kBoneTypes);
    EXPECT_FALSE(definition.empty());
    if (definition.empty() || typeOf(definition.back()) != kBoneTypes) return "";
    for (const Bytes& d : definition) packets << hex(d) << "\n";
    return packets.str();
}

// Definitions and poses of the walk as a UDP client receives them, plain,
// then compressed, as hex lines.
std::string walkPackets(const Skeleton& skel, BakedActor& baked, const std::vector<std::vector<float>>& poses) {
    std::ostringstream packets;
    const struct {
        uint32_t flags;
        int32_t type;
    } formats[] = {{kFlagPoses, kPose}, {kFlagPoses | kFlagCompressed, kPoseCompressed}};
    for (const auto& fm : formats) {
        PluginFixture f(true);
        const int port = f.plugin->boundPort();
        EXPECT_NE(port, 0);
        if (port == 0) return "";
        UdpClient client;
        const std::string definition = definitionPackets(client, port);
        if (definition.empty()) return "";
        packets << definition;
        client.send(port, encodeStreamingRequestUdp(fm.flags, 0, {}));
        EXPECT_EQ(typeOf(client.receiveUntil(kStreamingAck).back()), kStreamingAck);
        for (size_t p = 0; p < poses.size(); ++p) {
            PoseBlock pose;
            pose.pose = convertToOrvantiPose(ACTOR, int64_t(p) * 40000, skel, baked, poses[p]);
            EXPECT_NE(pose.pose, nullptr);
            if (!pose.pose) return "";
            f.plugin->onPose(pose.pose, 1);
            const std::vector<Bytes> got = client.receiveUntil(fm.type);
            EXPECT_FALSE(got.empty());
            if (got.empty() || typeOf(got.back()) != fm.type) return "";
            EXPECT_EQ(size_t(packetSize(got.back().data())), got.back().size()) << "a whole pose in one packet";
            packets << hex(got.back()) << "\n";
        }
    }
    return packets.str();
}

// "pose <type> <actor> <timestamp> <joints> x y z ..." lines: the values of
// the plain poses [0] and of the compressed ones [1].
void readDecoded(const std::string& file, int joints, std::vector<std::vector<double>> (&decoded)[2]) {
    std::ifstream result(file);
    std::string line;
    while (std::getline(result, line)) {
        std::istringstream fields(line);
        std::string word;
        int type = 0, id = 0, count = 0;
        long long timestamp = 0;
        ASSERT_TRUE(fields >> word >> type >> id >> timestamp >> count) << line;
        EXPECT_EQ(count, joints);
        std::vector<double> values(size_t(count) * 3);
        for (double& v : values) ASSERT_TRUE(fields >> v) << line;
        decoded[type == kPose ? 0 : 1].push_back(values);
    }
}

} // namespace

// The walk carried beyond what 16 bits of sixteenths hold, with the 2D root
// and with joints left out, compressed: a client decodes every joint within
// 1/16 mm of the plain form, except where a joint coded against the origin
// (its parent left out) lies beyond ±2048 mm: there the program clamps, and
// its warning names that joint by its index in the actor record. Two
// clients: tests/tools/remote_client.py, which decodes against the parents of
// the actor record (given the record's definition and the removed names),
// and tests/tools/protocol_note_client.py, written from the plug-in's
// PROTOCOL.md alone, knowing the definitions, that note and the names of the
// joints whose parent was left out. Both decode the same values.
TEST(RemotePoseTruth, CompressedPosesWithTheTwoDRootCarryThePlainPositionsAlongTheWalk) {
    if (access("/usr/bin/python3", X_OK) != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is not installed";
    const std::shared_ptr<Skeleton> skel = skeltest::makeHumanoid();
    const demowalk::Gait gait;
    std::vector<std::vector<float>> poses;
    for (int i = 0; i <= 60; ++i) poses.push_back(walkPose(*skel, gait, i * 0.1));

    const WalkCase cases[] = {
        {"2D root", true, "", 1},
        // The hips left out: the joints that hung from them are coded
        // against the origin, the root in front notwithstanding.
        {"2D root, hips left out", true, "Hips", 0},
        // Children of a left-out joint: announced as children of the joint
        // sent before it, coded against the origin.
        {"no root, spine left out", false, "Spine", -1},
        {"2D root, spine left out", true, "Spine", 0},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetStandIn();
        BakedActor baked;
        OrvantiActor* actor =
            createActor(ACTOR, *skel, std::vector<float>(size_t(skel->getNumDofs()), 0.0f), baked, false);
        ASSERT_NE(actor, nullptr);
        std::unique_ptr<OrvantiActor, void (*)(OrvantiActor*)> owned(actor, freeOrvantiActor);
        addRecordActor(ACTOR, actor);

        // The record's joints whose parent is left out, by name and record index.
        std::string origin;
        std::set<int> originJoints;
        for (int j = 0; j < actor->numJoints; ++j) {
            const int parent = actor->joints[j].parent;
            if (parent >= 0 && *c.removeBones && std::string(actor->joints[parent].name) == c.removeBones &&
                std::string(actor->joints[j].name) != c.removeBones) {
                origin += (origin.empty() ? "" : ",") + std::string(actor->joints[j].name);
                originJoints.insert(j);
            }
        }
        EXPECT_EQ(originJoints.empty(), !*c.removeBones);

        // The record's definition, nothing left out.
        std::string record;
        {
            PluginFixture f(true);
            ASSERT_NE(f.plugin->boundPort(), 0);
            UdpClient client;
            record = definitionPackets(client, f.plugin->boundPort());
            ASSERT_FALSE(record.empty());
        }
        standIn().stored["add2DRoot"] = c.add2DRoot ? 1 : 0;
        standIn().removeBonesText = c.removeBones;

        const std::string packets = walkPackets(*skel, baked, poses);
        ASSERT_FALSE(packets.empty());
        std::set<int> clampedJoints;
        for (const std::string& w : standIn().allWarnings()) {
            int joint = -1;
            if (std::sscanf(w.c_str(), "RemoteOrvanti: clamping translation %d", &joint) == 1)
                clampedJoints.insert(joint);
            else
                EXPECT_EQ(w.find("clamping"), std::string::npos) << w;
        }

        const auto dir =
            std::filesystem::temp_directory_path() / ("orvanti_remote_root_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto in = dir / "packets.txt", recordFile = dir / "record.txt";
        {
            std::ofstream file(in);
            file << packets;
            std::ofstream r(recordFile);
            r << record;
        }
        const struct {
            const char* name;
            std::string command;
        } clients[] = {
            {"remote_client.py", "remote_client.py poses '" + recordFile.string() + "' '" + c.removeBones + "'"},
            {"protocol_note_client.py", "protocol_note_client.py --origin '" + origin + "'"},
        };
        std::vector<std::vector<double>> decoded[2][2];
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(clients[k].name);
            const auto out = dir / ("poses" + std::to_string(k) + ".txt");
            const std::string cmd = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/" + clients[k].command +
                                    " < '" + in.string() + "' > '" + out.string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << clients[k].name << " failed";
            readDecoded(out.string(), actor->numJoints + c.sentJoints, decoded[k]);
            ASSERT_EQ(decoded[k][0].size(), poses.size());
            ASSERT_EQ(decoded[k][1].size(), poses.size());
        }
        EXPECT_EQ(decoded[0][1], decoded[1][1]) << "the two clients decode the compressed poses alike";

        // The sent joints' record indices, and the sent joint each is coded
        // against (-1: the origin): a joint whose own difference clamps is
        // off, and so are the joints coded against it.
        std::vector<int> recordOf, sentOf(size_t(actor->numJoints), -1);
        if (c.add2DRoot) recordOf.push_back(-1);
        for (int j = 0; j < actor->numJoints; ++j)
            if (std::string(actor->joints[j].name) != c.removeBones) {
                sentOf[size_t(j)] = int(recordOf.size());
                recordOf.push_back(j);
            }
        std::vector<int> reference;
        for (size_t w = 0; w < recordOf.size(); ++w) {
            const int parent = recordOf[w] < 0 ? -1 : actor->joints[recordOf[w]].parent;
            reference.push_back(parent >= 0 ? sentOf[size_t(parent)] : c.add2DRoot && w == 1 ? 0 : -1);
        }
        double farthest = 0, worst = 0;
        std::string where;
        std::set<int> beyond;  // joints coded against the origin that lie beyond what 16 bits hold
        const std::vector<std::vector<double>>(&got)[2] = decoded[1];
        for (size_t p = 0; p < poses.size(); ++p) {
            for (size_t k = 2; k < got[0][p].size(); k += 3) farthest = std::max(farthest, std::fabs(got[0][p][k]));
            std::vector<bool> off(got[0][p].size(), false);
            for (size_t k = 0; k < got[0][p].size(); ++k) {
                const int joint = recordOf[k / 3];
                const double plain = got[0][p][k];
                if (originJoints.count(joint) && std::fabs(std::round(plain * 16)) > 32767) {
                    beyond.insert(joint);
                    off[k] = true;
                    EXPECT_EQ(got[1][p][k], plain > 0 ? 32767 / 16.0 : -32768 / 16.0) << "clamped";
                    continue;
                }
                const int ref = reference[k / 3];
                if (ref >= 0 && off[size_t(ref) * 3 + k % 3]) {
                    off[k] = true;
                    continue;
                }
                const double error = std::fabs(got[1][p][k] - plain);
                if (error <= worst) continue;
                worst = error;
                where = "pose " + std::to_string(p) + " joint " + std::to_string(k / 3) + " axis " +
                        std::to_string(k % 3) + ": plain " + std::to_string(plain) + ", compressed " +
                        std::to_string(got[1][p][k]);
            }
        }
        EXPECT_LE(worst, 1.0 / 16) << where;
        EXPECT_GT(farthest, 2048.0) << "the walk goes beyond what 16 bits of sixteenths hold";
        EXPECT_EQ(clampedJoints, beyond) << "the clamping warnings name the joints that clamp";
        std::printf("%s: joints up to %.1f mm from the origin; worst compressed error %.5f mm; %zu joints clamp\n",
                    c.name, farthest, worst, beyond.size());
        std::filesystem::remove_all(dir);
    }
}

// What a client written from PROTOCOL.md alone (tests/tools/protocol_note_client.py)
// makes of the 2D root under each "Remove Bones" choice, with and without
// "Add 2D Root": it tells the root wherever the hips are sent, and where they
// are left out it meets the case the note names, which an actor without a
// root whose own first joint is named "Root" meets too. Knowing the joints
// whose parent was left out, as the note says a client must, it decodes the
// compressed poses within 1/16 mm of the plain ones in every case, and the
// root's record is the (x, 0, z) and heading of the joint sent behind it.
TEST(RemotePoseTruth, AClientOfTheNoteTellsTheTwoDRootOrMeetsTheCaseTheNoteNames) {
    if (access("/usr/bin/python3", X_OK) != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is not installed";
    const std::shared_ptr<Skeleton> skel = skeltest::makeHumanoid();
    // Poses near the origin, where nothing clamps.
    std::mt19937 rng(114);
    std::vector<std::vector<float>> poses;
    for (int i = 0; i < 4; ++i) poses.push_back(randomPose(*skel, rng));
    const struct {
        const char* name;
        bool add2DRoot;
        const char* removeBones;
        bool ownRoot;  // the actor's own first joint is named "Root"
        const char* verdict;
    } cases[] = {
        {"2D root", true, "", false, "yes"},
        {"2D root, spine left out", true, "Spine", false, "yes"},
        {"2D root, a hand and a foot left out", true, "LeftHand;RightFoot", false, "yes"},
        {"2D root, hips left out", true, "Hips", false, "cannot tell"},
        {"2D root, hips and spine left out", true, "Hips;Spine", false, "cannot tell"},
        {"no root", false, "", false, "no"},
        {"no root, hips left out", false, "Hips", false, "no"},
        {"no root, spine left out", false, "Spine", false, "no"},
        {"no root, the actor's own first joint named Root", false, "", true, "cannot tell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetStandIn();
        BakedActor baked;
        OrvantiActor* actor =
            createActor(ACTOR, *skel, std::vector<float>(size_t(skel->getNumDofs()), 0.0f), baked, false);
        ASSERT_NE(actor, nullptr);
        std::unique_ptr<OrvantiActor, void (*)(OrvantiActor*)> owned(actor, freeOrvantiActor);
        if (c.ownRoot) std::snprintf(actor->joints[0].name, sizeof actor->joints[0].name, "Root");
        addRecordActor(ACTOR, actor);
        standIn().stored["add2DRoot"] = c.add2DRoot ? 1 : 0;
        standIn().removeBonesText = c.removeBones;

        // The joints left out, and those whose parent is: the names a client
        // must know besides the definitions.
        std::set<std::string> removed;
        for (std::stringstream names(c.removeBones); names.good();) {
            std::string n;
            std::getline(names, n, ';');
            if (!n.empty()) removed.insert(n);
        }
        std::string origin;
        int sent = c.add2DRoot ? 1 : 0;
        for (int j = 0; j < actor->numJoints; ++j) {
            const std::string name = actor->joints[j].name;
            if (removed.count(name)) continue;
            ++sent;
            const int parent = actor->joints[j].parent;
            if (parent >= 0 && removed.count(actor->joints[parent].name))
                origin += (origin.empty() ? "" : ",") + name;
        }
        ASSERT_EQ(sent, actor->numJoints - int(removed.size()) + (c.add2DRoot ? 1 : 0)) << "every name is a joint's";

        const std::string packets = walkPackets(*skel, baked, poses);
        ASSERT_FALSE(packets.empty());
        const auto dir =
            std::filesystem::temp_directory_path() / ("orvanti_remote_note_root_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto in = dir / "packets.txt", out = dir / "out.txt", posesFile = dir / "poses.txt";
        {
            std::ofstream file(in);
            file << packets;
        }
        const std::string cmd = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) +
                                "/protocol_note_client.py --roots --origin '" + origin + "' < '" + in.string() +
                                "' > '" + out.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "protocol_note_client.py failed";
        std::vector<std::string> verdicts;
        {
            std::ifstream result(out);
            std::ofstream posesOut(posesFile);
            for (std::string line; std::getline(result, line);) {
                if (line.rfind("root ", 0) == 0)
                    verdicts.push_back(line);
                else
                    posesOut << line << "\n";
            }
        }
        // The definitions came twice: before the plain poses and before the compressed.
        const std::string expected = "root " + std::to_string(ACTOR) + " " + c.verdict;
        EXPECT_EQ(verdicts, (std::vector<std::string>{expected, expected}));

        std::vector<std::vector<double>> decoded[2];
        readDecoded(posesFile.string(), sent, decoded);
        ASSERT_EQ(decoded[0].size(), poses.size());
        ASSERT_EQ(decoded[1].size(), poses.size());
        for (size_t p = 0; p < poses.size(); ++p) {
            for (size_t k = 0; k < decoded[0][p].size(); ++k)
                EXPECT_NEAR(decoded[1][p][k], decoded[0][p][k], 1.0 / 16) << "pose " << p << " joint " << k / 3;
            if (c.add2DRoot) {
                EXPECT_EQ(decoded[0][p][0], decoded[0][p][3]) << "the root's x is joint 1's";
                EXPECT_EQ(decoded[0][p][1], 0.0) << "the root lies on the floor";
                EXPECT_EQ(decoded[0][p][2], decoded[0][p][5]) << "the root's z is joint 1's";
            }
        }
        std::filesystem::remove_all(dir);
    }
}
