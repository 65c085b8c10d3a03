// The program with the remote-streaming module on the demo project, on
// 127.0.0.1 only: a client's request 9 opens the walk by its path, and a
// client's request 43 renames its actor, which a client connecting afterwards
// learns from the actor definition of its greeting. Then request 9 opens the
// fixture shot, and a client streaming a camera's image headers and the AR
// tags gets, for the frame stepped to, its header, its tags and (request 47)
// its pixels, which are checked against ffmpeg's decode of the camera's file;
// the joint angles it streams for an actor agree with
// tests/tools/clinical_angles_reference.py on the actor's pose, and the joint
// translations of its pose packet with tests/tools/fk_reference.py.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDockWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <QProcess>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ui/pulse/ProgramChecks.h"
#include "ui/pulse/PulseTestSupport.h"
#include "app/ShutdownHooks.h"
#include "FixtureShot.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/PluginLoader.h"
#include "testpaths.h"

namespace fs = std::filesystem;
using namespace pulse_test;

namespace {

bool samePath(const std::string& a, const std::string& b) {
    std::error_code e1, e2;
    const fs::path x = fs::weakly_canonical(a, e1), y = fs::weakly_canonical(b, e2);
    return !e1 && !e2 && x == y;
}

int32_t i32(const std::string& p, size_t at) {
    int32_t v = 0;
    if (p.size() >= at + 4) std::memcpy(&v, p.data() + at, 4);
    return v;
}

struct Observed {
    std::string failure, walkPath, openedPath;
    bool shotAck = false, nameAck = false;
    int actorId = 0;
    std::string definitionName; // the name the new connection's definition carries
    bool definitionSeen = false;
    // The fixture shot's first camera, as streamed.
    std::string fixtureOpened;
    uint32_t camera = 0;
    int headers = 0, width = 0, height = 0, limit = 0, dataSize = 0;
    int64_t headerTimestamp = -1;
    std::string formatCode;
    int tagCount = -1, tagId = -1, shownFrame = -1;
    float tagX = -1;
    std::vector<uint8_t> pixels; // as the chunks of request 47 brought them
    // The last joint-angle packet of the fixture's first actor after the
    // step, and that actor's skeleton and current pose at the end.
    int angleActor = 0;
    int64_t angleTimestamp = -1, poseTimestamp = -2;
    std::vector<std::pair<int, float>> angles; // code, value
    std::shared_ptr<const Skeleton> skeleton;
    std::vector<float> pose;
    // That actor's last plain pose packet of the same call, and the names of
    // its streamed joints from a new connection's definition.
    std::string posePacket;
    std::vector<std::string> jointNames;
    int chunks = 0;
    bool chunksInOrder = true;
};

void scenario(Recorder& window, Observed& o, int port, const std::string& project, const std::string& fixture) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    if (const std::string active = activate(window); !active.empty()) return fail(active);
    // The project is read once the shot list shows the walk.
    QDockWidget* shots = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!shots) return fail("no shot-management dock");
    QTreeWidget* tree = shots->findChild<QTreeWidget*>();
    if (!tree) return fail("no shot tree");
    (void)QTest::qWaitFor([&] { return !tree->findItems("walk", Qt::MatchExactly | Qt::MatchRecursive).isEmpty(); },
                          60000);
    for (const auto& e : fs::recursive_directory_iterator(project))
        if (e.is_directory() && e.path().filename() == "walk") o.walkPath = e.path().string();
    if (o.walkPath.empty()) return fail("no walk folder in the demo project");
    if (Shot::getActiveShot()) return fail("a shot is open before the request");

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server = local;
    server.sin_port = htons(uint16_t(port));
    const auto send = [&](const std::string& p) {
        ::sendto(udp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    };
    // Reads what waits on the UDP socket; true once a packet of type came.
    const auto arrived = [&](int32_t type) {
        char buffer[65536];
        bool seen = false;
        for (ssize_t n; (n = ::recv(udp, buffer, sizeof buffer, 0)) >= 8;)
            if (i32(std::string(buffer, size_t(n)), 0) == type) seen = true;
        return seen;
    };

    // 9: the walk by its path; the shot opens on the GUI thread.
    send(pulse_test::remotePacket(9, o.walkPath + std::string(1, '\0')));
    (void)QTest::qWaitFor(
        [&] {
            o.shotAck = o.shotAck || arrived(10);
            return o.shotAck && Shot::getActiveShot() != nullptr;
        },
        60000);
    const std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) {
        ::close(udp);
        return fail("request 9 opened no shot");
    }
    o.openedPath = shot->directory;
    const std::vector<int> ids = shot->actorIds();
    if (ids.empty()) {
        ::close(udp);
        return fail("the walk has no actor");
    }
    o.actorId = ids[0];

    // 43: a new name for the actor.
    std::string body(4, '\0');
    std::memcpy(&body[0], &o.actorId, 4);
    send(pulse_test::remotePacket(43, body + "Renamed by client" + std::string(1, '\0')));
    (void)QTest::qWaitFor([&] { return o.nameAck = o.nameAck || arrived(44); }, 60000);
    ::close(udp);
    // The rename itself is queued to the GUI thread after the answer: new
    // connections are made until one is greeted with the new name.
    const auto greetingName = [&](bool& seen) {
        std::string name;
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(tcp, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(tcp);
            return name;
        }
        ::fcntl(tcp, F_SETFL, O_NONBLOCK);
        std::string pending;
        bool greeted = false;
        (void)QTest::qWaitFor(
            [&] {
                char buffer[65536];
                for (ssize_t n; (n = ::recv(tcp, buffer, sizeof buffer, 0)) > 0;) pending.append(buffer, size_t(n));
                while (pending.size() >= 8) {
                    const int32_t type = i32(pending, 0), size = i32(pending, 4);
                    if (size < 8 || pending.size() < size_t(size)) break;
                    const std::string p = pending.substr(0, size_t(size));
                    pending.erase(0, size_t(size));
                    if (type == 63 && p.size() >= 48 && i32(p, 40) == o.actorId) {
                        seen = true;
                        name = std::string(p.data() + 8, strnlen(p.data() + 8, 32));
                    }
                    if (type == 79) greeted = true;
                }
                return greeted;
            },
            30000);
        ::close(tcp);
        return name;
    };
    (void)QTest::qWaitFor(
        [&] {
            o.definitionName = greetingName(o.definitionSeen);
            return o.definitionName == "Renamed by client";
        },
        60000);

    // 9 again, for the fixture shot; then its first camera's image headers
    // and the AR tags.
    const int udp2 = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // Room for a whole frame's chunks, which come in one burst.
    const int big = 8 << 20;
    ::setsockopt(udp2, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::bind(udp2, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in mine{};
    socklen_t mineLength = sizeof mine;
    ::getsockname(udp2, reinterpret_cast<sockaddr*>(&mine), &mineLength);
    const auto send2 = [&](const std::string& p) {
        ::sendto(udp2, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    };
    std::vector<std::string> received;
    const auto drain = [&] {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(udp2, buffer, sizeof buffer, 0)) >= 8;) received.emplace_back(buffer, size_t(n));
    };
    const auto count = [&](int32_t type) {
        int n = 0;
        for (const std::string& p : received) n += i32(p, 0) == type;
        return n;
    };
    send2(pulse_test::remotePacket(9, fixture + std::string(1, '\0')));
    (void)QTest::qWaitFor(
        [&] {
            drain();
            const std::shared_ptr<Shot> now = Shot::getActiveShot();
            return count(10) > 0 && now && samePath(now->directory, fixture);
        },
        60000);
    const std::shared_ptr<Shot> fixtureShot = Shot::getActiveShot();
    if (!fixtureShot || !samePath(fixtureShot->directory, fixture) || fixtureShot->cameras.empty() ||
        !fixtureShot->cameras[0]) {
        ::close(udp2);
        return fail("request 9 did not open the fixture shot");
    }
    o.fixtureOpened = fixtureShot->directory;
    o.camera = uint32_t(fixtureShot->cameras[0]->getUid());
    // Images, tags, poses and every joint-angle code (2 to 45).
    const std::vector<int> ids2 = fixtureShot->actorIds();
    if (ids2.empty()) {
        ::close(udp2);
        return fail("the fixture shot has no actor");
    }
    o.angleActor = ids2[0];
    std::string stream(10, '\0');
    const uint32_t flags = 0x008 | 0x004 | 0x001 | 0x200;
    const uint16_t codes = 44;
    std::memcpy(&stream[0], &flags, 4);
    std::memcpy(&stream[4], &o.camera, 4);
    std::memcpy(&stream[8], &codes, 2);
    for (uint16_t code = 2; code <= 45; ++code) stream.append(reinterpret_cast<const char*>(&code), 2);
    send2(pulse_test::remotePacket(5, stream));
    (void)QTest::qWaitFor([&] { drain(); return count(6) > 0; }, 30000);
    // A UDP stream lives three seconds after its last request, and image data
    // go only to a live image stream: repeated every second, as a client does.
    auto lastRequest = std::chrono::steady_clock::now();
    const auto keepStreaming = [&] {
        if (std::chrono::steady_clock::now() - lastRequest < std::chrono::seconds(1)) return;
        send2(pulse_test::remotePacket(5, stream));
        lastRequest = std::chrono::steady_clock::now();
    };
    // Step one frame: the frame shown goes to the video and AR-tag callbacks.
    received.clear();
    const int before = shownFrame();
    if (const std::string stepped = pressKey(window, Qt::Key_Right); !stepped.empty()) {
        ::close(udp2);
        return fail(stepped);
    }
    if (waitForFrameChange(before) < 0) {
        ::close(udp2);
        return fail("the right arrow did not step a frame");
    }
    // The frame's tags and a header of the camera's image.
    const auto parse = [&] {
        keepStreaming();
        drain();
        for (const std::string& p : received) {
            if (i32(p, 0) == 45 && p.size() >= 40) {
                ++o.headers;
                if (uint32_t(i32(p, 8)) != o.camera) o.failure = "a header for another camera";
                std::memcpy(&o.headerTimestamp, p.data() + 12, 8);
                o.formatCode = p.substr(20, 4);
                o.width = i32(p, 24);
                o.height = i32(p, 28);
                o.limit = i32(p, 32);
                o.dataSize = i32(p, 36);
            }
            if (i32(p, 0) == 70 && p.size() >= 22 && i32(p, 8) == o.angleActor) {
                uint16_t n = 0;
                std::memcpy(&o.angleTimestamp, p.data() + 12, 8);
                std::memcpy(&n, p.data() + 20, 2);
                o.angles.clear();
                for (size_t i = 0; i < n && 28 + 6 * i <= p.size(); ++i) {
                    uint16_t code = 0;
                    float value = 0;
                    std::memcpy(&code, p.data() + 22 + 6 * i, 2);
                    std::memcpy(&value, p.data() + 24 + 6 * i, 4);
                    o.angles.emplace_back(code, value);
                }
            }
            if (i32(p, 0) == 7 && p.size() >= 24 && i32(p, 8) == o.angleActor) o.posePacket = p;
            if (i32(p, 0) == 37) {
                o.tagCount = i32(p, 8);
                if (int(p.size()) != 12 + 28 * o.tagCount) o.failure = "an AR-tag packet of the wrong size";
                if (o.tagCount > 0) {
                    o.tagId = i32(p, 12);
                    std::memcpy(&o.tagX, p.data() + 16, 4);
                }
            }
        }
        received.clear();
        return o.tagCount >= 0 && o.headers > 0 && !o.angles.empty();
    };
    (void)QTest::qWaitFor(parse, 60000);
    o.shownFrame = fixtureShot->currentFrame;
    {
        std::shared_lock<VellimMutex> shared(fixtureShot->actorLock);
        auto it = fixtureShot->skeletons.find(o.angleActor);
        if (it != fixtureShot->skeletons.end()) {
            o.skeleton = it->second.skeleton;
            o.pose = it->second.currentPose;
            o.poseTimestamp = it->second.currentPoseTimestamp;
        }
    }
    // 47: the pixels of that frame, in chunks to our port. A datagram may be
    // lost on a loaded machine: the request is repeated (up to five times)
    // until every chunk has come.
    if (o.dataSize > 0) {
        std::string ask(6, '\0');
        std::memcpy(&ask[0], &mine.sin_port, 2); // network byte order already
        std::memcpy(&ask[2], &o.camera, 4);
        o.pixels.assign(size_t(o.dataSize), 0);
        std::set<int32_t> offsets;
        size_t got = 0;
        for (int attempt = 0; attempt < 5 && got < o.pixels.size(); ++attempt) {
            received.clear();
            int32_t lastOffset = -1;
            send2(pulse_test::remotePacket(47, ask));
            (void)QTest::qWaitFor(
                [&] {
                    keepStreaming();
                    drain();
                    for (const std::string& p : received) {
                        if (i32(p, 0) != 46 || p.size() < 16 || uint32_t(i32(p, 8)) != o.camera) continue;
                        const int32_t offset = i32(p, 12);
                        const size_t n = p.size() - 16;
                        if (offset <= lastOffset) o.chunksInOrder = false;
                        lastOffset = offset;
                        if (offset < 0 || size_t(offset) + n > o.pixels.size()) {
                            o.chunksInOrder = false;
                            continue;
                        }
                        std::memcpy(o.pixels.data() + offset, p.data() + 16, n);
                        if (offsets.insert(offset).second) got += n;
                    }
                    received.clear();
                    return got >= o.pixels.size();
                },
                15000);
        }
        o.chunks = int(offsets.size());
        if (got != o.pixels.size()) o.failure = "request 47 brought " + std::to_string(got) + " bytes";
    }
    ::close(udp2);

    // The streamed joints' names, from the definition a new connection gets.
    {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(tcp, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
            ::fcntl(tcp, F_SETFL, O_NONBLOCK);
            std::string pending;
            bool greeted = false;
            (void)QTest::qWaitFor(
                [&] {
                    char buffer[65536];
                    for (ssize_t n; (n = ::recv(tcp, buffer, sizeof buffer, 0)) > 0;) pending.append(buffer, size_t(n));
                    while (pending.size() >= 8) {
                        const int32_t type = i32(pending, 0), size = i32(pending, 4);
                        if (size < 8 || pending.size() < size_t(size)) break;
                        const std::string p = pending.substr(0, size_t(size));
                        pending.erase(0, size_t(size));
                        if (type == 63 && p.size() >= 48 && i32(p, 40) == o.angleActor) {
                            // Records: parent, offset, orientation, scale (40 bytes), then the name.
                            o.jointNames.clear();
                            size_t at = 48;
                            for (int j = 0; j < i32(p, 44) && at + 41 <= p.size(); ++j) {
                                const std::string name(p.data() + at + 40, strnlen(p.data() + at + 40, p.size() - at - 40));
                                o.jointNames.push_back(name);
                                at += 41 + name.size();
                            }
                        }
                        if (type == 79) greeted = true;
                    }
                    return greeted;
                },
                30000);
        }
        ::close(tcp);
    }
    window.close();
}

// World positions (mm) of every joint of s posed at pose, from
// tests/tools/fk_reference.py; empty when it fails.
std::vector<std::array<double, 3>> fkReference(const Skeleton& s, const std::vector<float>& pose, const std::string& dir) {
    std::vector<std::array<double, 3>> out;
    const std::string in = dir + "/fk_in.txt", result = dir + "/fk_out.txt";
    {
        std::ofstream f(in);
        f.precision(10);
        f << "joints " << s.getNumJoints() << "\n";
        for (const Joint& jt : s.joints) {
            f << jt.parent << " " << char(jt.type) << " " << jt.axis[0] << " " << jt.axis[1] << " " << jt.axis[2] << " "
              << jt.offset[0] << " " << jt.offset[1] << " " << jt.offset[2] << " " << jt.mapConstant << " "
              << jt.influences.size();
            for (const Influence& inf : jt.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "markers 0\nposes 1 " << s.getNumDofs() << "\n";
        for (float v : pose) f << v << " ";
        f << "\n";
    }
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/fk_reference.py' '" + in +
                            "' '" + result + "'";
    if (std::system(cmd.c_str()) != 0) return out;
    std::ifstream r(result);
    for (int j = 0; j < s.getNumJoints(); ++j) {
        std::array<double, 3> p{};
        if (!(r >> p[0] >> p[1] >> p[2])) return {};
        out.push_back(p);
    }
    return out;
}

// "value ok" lines of tests/tools/clinical_angles_reference.py for one pose:
// measures 0..69 of the left side, then of the right.
std::vector<std::string> clinicalReference(const Skeleton& s, const std::vector<float>& pose, const std::string& dir) {
    std::vector<std::string> lines;
    const std::string in = dir + "/angles_in.txt", out = dir + "/angles_out.txt";
    {
        std::ofstream f(in);
        f.precision(9);
        f << "joints " << s.getNumJoints() << "\n";
        for (const Joint& j : s.joints) {
            f << j.name << " " << j.parent << " " << char(j.type) << " " << j.axis[0] << " " << j.axis[1] << " "
              << j.axis[2] << " " << j.offset[0] << " " << j.offset[1] << " " << j.offset[2] << " " << j.mapConstant
              << " " << j.complexJointIndex << " " << j.complexJointCount << " " << j.influences.size();
            for (const Influence& inf : j.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "proxies " << s.proxies.size() << "\n";
        for (const Proxy& p : s.proxies)
            f << p.jointIndex << " " << p.position[0] << " " << p.position[1] << " " << p.position[2] << " " << p.size
              << "\n";
        f << "mode single\nposes 1 " << s.getNumDofs() << "\n";
        for (float v : pose) f << v << " ";
        f << "\n";
    }
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) +
                            "/clinical_angles_reference.py' '" + in + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return lines;
    std::ifstream result(out);
    for (std::string line; std::getline(result, line);) lines.push_back(line);
    return lines;
}

} // namespace

TEST(RemoteProgramShot, RequestNineOpensTheShotAndARenameReachesANewConnection) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    if (!fs::exists(module))
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "the remote plug-in module " << module << " is not built";
    ORVANTI_REQUIRE_PYTHON("numpy scipy");
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string& project = demo.project;
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" +
                                          std::to_string(port) + "\nbindAddress=127.0.0.1\n");
    std::string error;
    const fs::path folder = fs::path(demo.folder) / "plugins";
    fs::create_directories(folder);
    fs::copy_file(module, folder / "RemoteOrvantiViewerPlugin.so");
    const pulse_test::ScopedStartupHook pluginsLoaded([folder](Recorder&) {
        plugininterface::loadPlugins(folder.string(), plugininterface::defaultPluginFilters());
    });

    // The fixture shot in the project (the program opens no shot outside
    // it), asked for by its absolute path.
    const std::string fixture = project + "/fixture";
    FixtureShotTruth truth;
    ASSERT_TRUE(makeFixtureShot(fixture, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error)) << error;

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  project,
                  [&](Recorder& window) { scenario(window, o, port, project, fixture); },
                  o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    EXPECT_TRUE(o.shotAck);
    EXPECT_EQ(fs::weakly_canonical(o.openedPath), fs::weakly_canonical(o.walkPath));
    EXPECT_TRUE(o.nameAck);
    ASSERT_TRUE(o.definitionSeen) << "no definition of actor " << o.actorId << " in the greeting";
    EXPECT_EQ(o.definitionName, "Renamed by client");

    // The fixture shot's stepped frame: its header, its tags, its pixels.
    EXPECT_EQ(fs::weakly_canonical(o.fixtureOpened), fs::weakly_canonical(fixture));
    EXPECT_GE(o.headers, 1);
    EXPECT_EQ(o.formatCode, std::string("24  "));
    EXPECT_EQ(o.width, truth.options.width);
    EXPECT_EQ(o.height, truth.options.height);
    EXPECT_EQ(o.dataSize, truth.options.width * truth.options.height * 3);
    ASSERT_GT(o.limit, 16);
    EXPECT_EQ(o.chunks, (o.dataSize + o.limit - 17) / (o.limit - 16));
    EXPECT_TRUE(o.chunksInOrder);
    ASSERT_EQ(o.pixels.size(), size_t(o.dataSize));
    const int frame = readFrameCode(o.pixels.data(), o.width, o.height);
    ASSERT_GE(frame, 0) << "the pixels hold no frame code";
    const int64_t period = 1000000 * int64_t(truth.options.frameRate.den) / truth.options.frameRate.num;
    EXPECT_NEAR(double(o.headerTimestamp), double(frame * period), double(period) / 2) << "frame " << frame;
    // The tags and the image of the frame shown: the fixture's one tag sits
    // at x = frame number.
    EXPECT_EQ(frame, o.shownFrame) << "the image announced is another frame's";
    EXPECT_EQ(o.tagCount, 1);
    EXPECT_EQ(o.tagId, 5);
    EXPECT_EQ(o.tagX, float(o.shownFrame));
    RecordProperty("frame shown", o.shownFrame);
    RecordProperty("frame of the image announced", frame);
    std::printf("stepped to frame %d; the image announced and sent is frame %d's\n", o.shownFrame, frame);

    // The joint angles of the actor's pose, code by code, against the
    // independent reference (the wire's codes name the application's angle
    // ids 3, 6, ... 118; each id a measure and a side).
    ASSERT_TRUE(o.skeleton) << "no skeleton for actor " << o.angleActor;
    // The pose compared is the shown frame's (the wire's timestamps follow
    // the broadcasts' own time base).
    EXPECT_EQ(o.poseTimestamp, int64_t(o.shownFrame) * period);
    EXPECT_GT(o.angleTimestamp, 0);
    ASSERT_EQ(o.angles.size(), 44u);
    static const int ids[] = {3,  6,  9,  12, 15, 18, 21, 24, 27,  30,  31,  34,  37,  40,  43,  46,  49,  52,  55,  58,  61, 64,
                              67, 70, 73, 76, 79, 80, 83, 86, 89, 92, 95, 98, 101, 102, 103, 104, 105, 112, 115, 116, 117, 118};
    {
        const std::vector<std::string> reference = clinicalReference(*o.skeleton, o.pose, demo.folder);
        ASSERT_EQ(reference.size(), 140u);
        int compared = 0;
        for (size_t i = 0; i < o.angles.size(); ++i) {
            const int code = o.angles[i].first;
            ASSERT_EQ(code, int(i) + 2);
            int measure = 0;
            bool left = false;
            ASSERT_TRUE(plugininterface::jointAngleOfCode(ids[i], measure, left));
            std::istringstream line(reference[(left ? 0 : 70) + size_t(measure)]);
            std::string value;
            int ok = 0;
            line >> value >> ok;
            const float got = o.angles[i].second;
            if (value == "none") {
                EXPECT_TRUE(std::isnan(got)) << "code " << code;
                continue;
            }
            if (ok != 1) continue; // ill-conditioned or an undefined bend direction
            const bool length = (measure >= 54 && measure <= 56) || measure == 60;
            EXPECT_NEAR(got, std::stod(value), length ? 1e-2 : 2e-3) << "code " << code << " measure " << measure;
            ++compared;
        }
        RecordProperty("joint angles compared", compared);
        EXPECT_GT(compared, 30);

        // The pose packet of that call: every streamed joint's translation
        // where numpy puts the joint it is named after (the last joint of
        // that name).
        ASSERT_GE(o.posePacket.size(), 24u);
        ASSERT_FALSE(o.jointNames.empty());
        const int values = i32(o.posePacket, 20);
        ASSERT_EQ(values, 6 * int(o.jointNames.size()));
        ASSERT_EQ(o.posePacket.size(), 24 + 4 * size_t(values));
        const auto world = fkReference(*o.skeleton, o.pose, demo.folder);
        ASSERT_EQ(world.size(), size_t(o.skeleton->getNumJoints()));
        int placed = 0;
        double worst = 0;
        std::string unplaced;
        for (size_t k = 0; k < o.jointNames.size(); ++k) {
            // The character's root bone "Root" streams under its export name.
            const std::string bone = k == 0 && o.jointNames[k] == "Hips" ? "Root" : o.jointNames[k];
            int joint = -1;
            for (int j = 0; j < o.skeleton->getNumJoints(); ++j) {
                const std::string& n = o.skeleton->joints[size_t(j)].name;
                if (n == bone || n.rfind(bone + "_", 0) == 0) joint = j;
            }
            // A bone's twist joint ("<bone>Roll") is streamed as a second
            // joint of the bone's name, after the bone itself.
            if (std::count(o.jointNames.begin(), o.jointNames.begin() + long(k), o.jointNames[k]) == 1)
                joint = o.skeleton->getJointIndex(o.jointNames[k] + "Roll");
            if (joint < 0 || joint >= o.skeleton->getNumJoints()) {
                unplaced += " " + o.jointNames[k];
                continue;
            }
            float t[3];
            std::memcpy(t, o.posePacket.data() + 24 + 24 * k, 12);
            for (int c = 0; c < 3; ++c) {
                const double d = std::fabs(double(t[c]) - world[size_t(joint)][size_t(c)]);
                worst = std::max(worst, d);
                EXPECT_LE(d, 0.1) << o.jointNames[k] << " component " << c;
            }
            ++placed;
        }
        RecordProperty("streamed joints placed by numpy", placed);
        RecordProperty("worst translation error (mm)", std::to_string(worst));
        EXPECT_EQ(placed, int(o.jointNames.size())) << "named after none of the skeleton's joints:" << unplaced;
    }

    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs ffmpeg for the pixel check";
    const std::vector<uint8_t> decoded = pulse_test::ffmpegFrame(fixture + "/stream00.avi", frame, o.pixels.size());
    ASSERT_EQ(decoded.size(), o.pixels.size()) << "ffmpeg could not decode frame " << frame;
    const double db = pulse_test::psnr(o.pixels, decoded);
    RecordProperty("PSNR against ffmpeg (dB)", std::to_string(db));
    EXPECT_GE(db, 30.0);
}
