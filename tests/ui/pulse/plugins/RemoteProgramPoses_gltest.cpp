// The program with the remote-streaming module playing the demo walk, the
// spine left out by "Remove Bones" typed into the panel, as a client author
// meets it: a client written from PROTOCOL.md alone
// (tests/tools/protocol_note_client.py) streams the plain poses by UDP; a
// second UDP client, started after it, is told of no actor by UDP, takes the
// definitions from a TCP greeting as that note says and streams the
// compressed poses of the same frames (the walk loops). The joints that hung
// from the spine are coded against the origin: they decode within 1/16 mm of
// the plain form wherever they lie within ±2048 mm of it, clamp beyond, and
// the log's clamping warnings name them; tests/tools/remote_client.py,
// decoding against the parents of the actor as the program holds it, reads
// the same values.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ui/pulse/ProgramChecks.h"
#include "ui/pulse/PulseTestSupport.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/PluginLoader.h"
#include "testpaths.h"

namespace fs = std::filesystem;
using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace remote_program_poses {

namespace {

constexpr const char* kRemoved = "Spine";
constexpr int kPoses = 160;  // more than one loop of the walk

int32_t i32(const std::string& p, size_t at) {
    int32_t v = 0;
    if (p.size() >= at + 4) std::memcpy(&v, p.data() + at, 4);
    return v;
}

std::string hex(const std::string& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

struct Observed {
    std::string failure;
    std::string record;  // hex lines of the definition before anything was removed
    std::vector<std::pair<std::string, int>> joints;  // its (name, parent)
    std::string origin;         // the joints that hang from the removed one, comma-separated
    std::set<int> originJoints; // their indices in the actor
    QByteArray out[2], err[2];
    int exit[2] = {-1, -1};
};

// The packets of a TCP greeting up to the greeting 73; empty when it fails.
// The event loop runs meanwhile: the program may answer through it.
std::vector<std::string> greeting(int port) {
    std::vector<std::string> packets;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return packets;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string pending;
    bool done = false, closed = false;
    (void)QTest::qWaitFor(
        [&] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    pending.append(buffer, size_t(n));
                    continue;
                }
                closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (!closed && pending.empty()) return false;
            while (pending.size() >= 8 && i32(pending, 4) >= 8 && pending.size() >= size_t(i32(pending, 4))) {
                const size_t size = size_t(i32(pending, 4));
                packets.push_back(pending.substr(0, size));
                pending.erase(0, size);
                if (i32(packets.back(), 0) == 73) return done = true;
            }
            return closed;
        },
        60000);
    ::close(fd);
    return done ? packets : std::vector<std::string>{};
}

void scenario(Recorder& window, Observed& o, int port, const std::string& dir) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    if (const std::string active = activate(window); !active.empty()) return fail(active);
    std::shared_ptr<CWPlugin> panel = openPanel(window, "RemoteOrvanti");
    if (!panel) return fail("no RemoteOrvanti panel");
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    if (const std::string playing = pressSpace(window, true); !playing.empty()) return fail(playing);

    // The actor as the program holds it: a TCP greeting while nothing is removed.
    for (const std::string& p : greeting(port)) {
        const int32_t type = i32(p, 0);
        if (type != 63 && type != 64) continue;
        o.record += hex(p) + "\n";
        for (size_t at = type == 63 ? 48 : 16; at + 41 <= p.size();) {
            const int parent = i32(p, at);
            const size_t end = p.find('\0', at + 40);
            if (end == std::string::npos) return fail("a joint record without its name");
            o.joints.emplace_back(p.substr(at + 40, end - at - 40), parent);
            at = end + 1;
        }
    }
    if (o.joints.empty()) return fail("no definition in the greeting");
    // Coded against the origin once the spine is left out: what hung from it.
    for (size_t j = 0; j < o.joints.size(); ++j) {
        const int parent = o.joints[j].second;
        if (parent < 0 || size_t(parent) >= o.joints.size() || o.joints[size_t(parent)].first != kRemoved) continue;
        o.origin += (o.origin.empty() ? "" : ",") + o.joints[j].first;
        o.originJoints.insert(int(j));
    }
    if (o.originJoints.empty()) return fail(std::string("nothing hangs from ") + kRemoved);

    // "Remove Bones" typed as a user types it.
    QLineEdit* removeBones = nullptr;
    for (QLineEdit* e : panel->scrollPanel->findChildren<QLineEdit*>())
        if (!qobject_cast<QSpinBox*>(e->parent())) removeBones = e;
    if (!removeBones) return fail("no Remove Bones field");
    removeBones->setFocus();
    QTest::keyClicks(removeBones, kRemoved);
    if (removeBones->text() != kRemoved) return fail("Remove Bones holds " + removeBones->text().toStdString());

    // The first client streams the plain poses of a loop of the walk and
    // ends its stream; then the second streams the compressed ones (the
    // plug-in sends every client the same form, compressed once any asks).
    // Each runs while the event loop plays on.
    const QString script = QString::fromStdString(orvanti_test::sourceDir() + "/tests/tools/protocol_note_client.py");
    const QStringList extra[2] = {{}, {"--compressed"}};
    for (int k = 0; k < 2; ++k) {
        QProcess client;
        client.start("python3", QStringList{script, "stream", QString::number(port), QString::number(kPoses),
                                            "--origin", QString::fromStdString(o.origin), "--hex",
                                            QString::fromStdString(dir + "/client" + std::to_string(k) + ".hex")} +
                                    extra[k]);
        (void)QTest::qWaitFor(
            [&] {
                o.out[k] += client.readAllStandardOutput();
                return client.state() == QProcess::NotRunning;
            },
            180000);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(10000);
        }
        o.out[k] += client.readAllStandardOutput();
        o.err[k] = client.readAllStandardError();
        o.exit[k] = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        if (o.exit[k] != 0) break;
    }
    window.close();
}

// timestamp → the joint translations of a "pose ..." line, per packet type.
using Decoded = std::map<long long, std::vector<double>>;
std::map<int, Decoded> readPoses(const std::string& text, std::string& first) {
    std::map<int, Decoded> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string word;
        int type = 0, actor = 0, joints = 0;
        long long ts = 0;
        if (!(f >> word) || word != "pose") {
            if (first.empty()) first = line;
            continue;
        }
        f >> type >> actor >> ts >> joints;
        std::vector<double> v(size_t(joints) * 3);
        for (double& x : v) f >> x;
        if (f) out[type][ts] = v;
    }
    return out;
}

} // namespace

TEST(RemoteProgramPoses, SpineLeftOutDecodesAsTheProtocolSaysForASecondUdpClientToo) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    if (QStandardPaths::findExecutable("python3").isEmpty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs python3";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    if (!fs::exists(module)) GTEST_SKIP() << "module not built";
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" +
                                          std::to_string(port) + "\nbindAddress=127.0.0.1\n[playback]\nloop=true\n");
    const fs::path folder = fs::path(demo.folder) / "plugins";
    fs::create_directories(folder);
    fs::copy_file(module, folder / "RemoteOrvantiViewerPlugin.so");
    const pulse_test::ScopedStartupHook pluginsLoaded([folder](Recorder&) {
        plugininterface::loadPlugins(folder.string(), plugininterface::defaultPluginFilters());
    });

    Observed o;
    const std::string dir = demo.folder;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&](Recorder& window) { scenario(window, o, port, dir); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    for (int k = 0; k < 2; ++k)
        ASSERT_EQ(o.exit[k], 0) << "client " << k << ":\n" << o.out[k].toStdString() << o.err[k].toStdString();

    // The first UDP client had the definitions by UDP; the second was told
    // of no actor there and took them from a TCP greeting.
    std::string said[2];
    std::map<int, Decoded> decoded[2] = {readPoses(o.out[0].toStdString(), said[0]),
                                         readPoses(o.out[1].toStdString(), said[1])};
    EXPECT_EQ(said[0], "definitions udp 1");
    EXPECT_EQ(said[1], "definitions tcp 1");
    ASSERT_EQ(decoded[0].size(), 1u);
    ASSERT_EQ(decoded[1].size(), 1u);
    const Decoded& plain = decoded[0][7];
    const Decoded& compressed = decoded[1][65];
    ASSERT_FALSE(plain.empty()) << o.out[0].toStdString();
    ASSERT_FALSE(compressed.empty()) << o.out[1].toStdString();

    // The sent joints (the actor less the spine), each with its index in the
    // actor and the sent joint it is coded against (-1: the origin).
    std::vector<int> actorIndex, sentIndex(o.joints.size(), -1), reference;
    for (size_t j = 0; j < o.joints.size(); ++j)
        if (o.joints[j].first != kRemoved) {
            sentIndex[j] = int(actorIndex.size());
            actorIndex.push_back(int(j));
        }
    for (int j : actorIndex) {
        const int parent = o.joints[size_t(j)].second;
        reference.push_back(parent >= 0 ? sentIndex[size_t(parent)] : -1);
    }

    // Frame by frame (the walk loops, so both clients saw the same frames):
    // within 1/16 mm of the plain form, except a joint coded against the
    // origin beyond ±2048 mm, which clamps, and what is coded against it.
    int frames = 0, clampedFrames = 0;
    std::set<int> clampedJoints;
    double worst = 0;
    std::string where;
    for (const auto& [ts, c] : compressed) {
        const auto p = plain.find(ts);
        if (p == plain.end()) continue;
        ASSERT_EQ(p->second.size(), actorIndex.size() * 3);
        ASSERT_EQ(c.size(), p->second.size());
        ++frames;
        bool clampedHere = false;
        std::vector<bool> off(c.size(), false);
        for (size_t k = 0; k < c.size(); ++k) {
            const int joint = actorIndex[k / 3];
            const double truth = p->second[k];
            if (o.originJoints.count(joint) && std::fabs(std::round(truth * 16)) > 32767) {
                off[k] = clampedHere = true;
                clampedJoints.insert(joint);
                EXPECT_EQ(c[k], truth > 0 ? 32767 / 16.0 : -32768 / 16.0) << "frame " << ts << " joint " << joint;
                continue;
            }
            const int ref = reference[k / 3];
            if (ref >= 0 && off[size_t(ref) * 3 + k % 3]) {
                off[k] = true;
                continue;
            }
            const double error = std::fabs(c[k] - truth);
            if (error > worst) {
                worst = error;
                where = "frame " + std::to_string(ts) + " " + o.joints[size_t(joint)].first + " axis " +
                        std::to_string(k % 3) + ": plain " + std::to_string(truth) + ", compressed " +
                        std::to_string(c[k]);
            }
        }
        clampedFrames += clampedHere;
    }
    EXPECT_GE(frames, 20) << "the two clients saw too few frames in common";
    EXPECT_LE(worst, 1.0 / 16) << where;
    EXPECT_GT(clampedFrames, 0) << "the walk never took a joint that hung from the spine beyond 2048 mm";
    EXPECT_LT(clampedFrames, frames) << "the walk never kept those joints within 2048 mm";
    std::printf("%d frames in common, %d of them with a clamped joint; worst error elsewhere %.5f mm\n", frames,
                clampedFrames, worst);

    // The log's clamping warnings name those joints and no other.
    const std::string log = demo.home.logFile();
    std::set<int> warned;
    for (size_t at = log.find("RemoteOrvanti: clamping translation "); at != std::string::npos;
         at = log.find("RemoteOrvanti: clamping translation ", at + 1))
        warned.insert(std::atoi(log.c_str() + at + std::strlen("RemoteOrvanti: clamping translation ")));
    // (The log's budget may drop repeats, never name another joint.)
    EXPECT_FALSE(warned.empty()) << "no clamping warning in the log";
    for (int joint : warned) EXPECT_TRUE(clampedJoints.count(joint)) << "a warning names joint " << joint;

    // A client that decodes against the parents of the actor as the program
    // holds it reads the second client's packets alike.
    {
        std::ofstream record(dir + "/record.hex");
        record << o.record;
    }
    const std::string cmd = "/usr/bin/python3 '" + orvanti_test::sourceDir() + "/tests/tools/remote_client.py' poses '" +
                            dir + "/record.hex' '" + kRemoved + "' < '" + dir + "/client1.hex' > '" + dir +
                            "/record_poses.txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir + "/record_poses.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string none;
    std::map<int, Decoded> byRecord = readPoses(text.str(), none);
    ASSERT_EQ(byRecord[65].size(), compressed.size());
    EXPECT_TRUE(byRecord[65] == compressed) << "remote_client.py decodes the compressed poses otherwise";
}

} // namespace remote_program_poses
