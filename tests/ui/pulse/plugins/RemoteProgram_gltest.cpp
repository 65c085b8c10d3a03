// The program with the remote-streaming module on the demo project, listening
// on 127.0.0.1 only: its panel holds the eleven widgets; the independent
// Python client is greeted by TCP and answered by UDP; a played shot streams
// one pose per frame; a TCP client may aim its stream at 127.0.0.2; the
// panel's log forwarding reaches the connection; quitting while it plays ends
// cleanly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/pulse/ProgramChecks.h"
#include "ui/pulse/PulseTestSupport.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/PluginLoader.h"
#include "support/NetworkNamespacePair.h"
#include "testpaths.h"

namespace fs = std::filesystem;
using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace remote_program {

namespace {

void saveScreen(const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + QString::fromStdString(name) + ".png");
}

// The local addresses bound to the port in /proc/net/<protocol>, as the
// kernel prints them (hex, e.g. 0100007F for 127.0.0.1).
std::vector<std::string> boundAddresses(const char* protocol, int port) {
    std::vector<std::string> out;
    std::ifstream in(std::string("/proc/thread-self/net/") + protocol);
    std::string line;
    std::getline(in, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || local.substr(colon + 1) != wanted) continue;
        // TCP: only the listening socket (state 0A) says where we listen.
        if (std::string(protocol) == "tcp" && state != "0A") continue;
        out.push_back(local.substr(0, colon));
    }
    return out;
}

struct Observed {
    int spinBoxes = 0, checkBoxes = 0, lineEdits = 0;
    std::vector<std::string> udpBound, tcpBound;
    QByteArray clientOut, clientErr;
    int clientExit = -1;
    bool udpStreaming = false, tcpStreaming = false;
    std::string failure;
};

void scenario(Recorder& window, Observed& o, int port) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.resize(1260, 1000);
    if (const std::string active = activate(window); !active.empty()) return fail(active);

    // The plug-in's panel, opened from the panel bar.
    std::shared_ptr<CWPlugin> panel = openPanel(window, "RemoteOrvanti");
    if (!panel) return fail("no RemoteOrvanti panel");
    o.spinBoxes = panel->scrollPanel->findChildren<QSpinBox*>().size();
    o.checkBoxes = panel->scrollPanel->findChildren<QCheckBox*>().size();
    o.lineEdits = panel->scrollPanel->findChildren<QLineEdit*>().size() -
                  panel->scrollPanel->findChildren<QSpinBox*>().size();  // a spin box holds a line edit
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("remote_program_panel");

    o.udpBound = boundAddresses("udp", port);
    o.tcpBound = boundAddresses("tcp", port);

    // Open the walk and play it.
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    if (const std::string playing = pressSpace(window, true); !playing.empty()) return fail(playing);

    // The client runs while the event loop goes on (the plug-in's requests
    // hand their work to this thread).
    QProcess client;
    client.start("python3", {QString::fromStdString(orvanti_test::sourceDir() + "/tests/tools/remote_client.py"),
                             "session", QString::number(port), "20"});
    // Once the client waits for it, switch log forwarding on in the panel.
    QByteArray out;
    (void)QTest::qWaitFor(
        [&] {
            out += client.readAllStandardOutput();
            return out.contains("waiting for 76") || client.state() == QProcess::NotRunning;
        },
        120000);
    for (QCheckBox* box : panel->scrollPanel->findChildren<QCheckBox*>())
        if (box->text() == "Send Logs to Orvanti")
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    (void)QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 120000);
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(10000);
    }
    o.clientOut = out + client.readAllStandardOutput();
    o.clientErr = client.readAllStandardError();
    o.clientExit = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;

    // Quit while two clients stream: one by UDP, one over its TCP connection
    // ("Stream over TCP" ticked in the panel).
    for (QCheckBox* box : panel->scrollPanel->findChildren<QCheckBox*>())
        if (box->text() == "Stream over TCP")
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(port));
    const uint8_t udpRequest[14] = {5, 0, 0, 0, 14, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    const uint8_t tcpRequest[24] = {5, 0, 0, 0, 24, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ::sendto(udp, udpRequest, sizeof udpRequest, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    if (::connect(tcp, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
        ::send(tcp, tcpRequest, sizeof tcpRequest, MSG_NOSIGNAL);
        ::fcntl(tcp, F_SETFL, O_NONBLOCK);
    }
    // A pose (type 7) must reach each before the quit.
    const auto poseArrived = [](int fd, bool& seen, std::string& pending) {
        uint8_t buffer[65536];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            pending.append(reinterpret_cast<const char*>(buffer), size_t(n));
            // Datagrams: one packet each; the stream: packets one after another.
            while (pending.size() >= 8) {
                int32_t type = 0, size = 0;
                std::memcpy(&type, pending.data(), 4);
                std::memcpy(&size, pending.data() + 4, 4);
                if (type == 7) seen = true;
                if (size < 8 || pending.size() < size_t(size)) break;
                pending.erase(0, size_t(size));
            }
            if (fd >= 0 && pending.size() > (1 << 20)) pending.clear();
        }
        return seen;
    };
    std::string udpPending, tcpPending;
    (void)QTest::qWaitFor(
        [&] {
            udpPending.clear();  // one datagram is one packet
            poseArrived(udp, o.udpStreaming, udpPending);
            poseArrived(tcp, o.tcpStreaming, tcpPending);
            return o.udpStreaming && o.tcpStreaming;
        },
        60000);
    // Quit while playback still streams to both.
    window.close();
    ::close(udp);
    ::close(tcp);
}

} // namespace

TEST(RemoteProgram, PanelGreetingRequestsAndPlayedPosesOnLoopbackOnly) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    if (QStandardPaths::findExecutable("python3").isEmpty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs python3";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    if (!fs::exists(module))
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "the remote plug-in module " << module << " is not built";
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    // Loaded, on a free port of 127.0.0.1 only; the walk plays in a loop, so
    // that poses flow however long the client takes.
    writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" + std::to_string(port) +
                                     "\nbindAddress=127.0.0.1\n[playback]\nloop=true\n");
    const fs::path folder = fs::path(demo.folder) / "plugins";
    fs::create_directories(folder);
    fs::copy_file(module, folder / "RemoteOrvantiViewerPlugin.so");
    const pulse_test::ScopedStartupHook pluginsLoaded([folder](Recorder&) {
        plugininterface::loadPlugins(folder.string(), plugininterface::defaultPluginFilters());
    });

    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o, port](Recorder& window) { scenario(window, o, port); }, o.failure),
              0);
    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.udpStreaming);
    EXPECT_TRUE(o.tcpStreaming);
    EXPECT_EQ(o.spinBoxes, 3);
    EXPECT_EQ(o.checkBoxes, 7);
    EXPECT_EQ(o.lineEdits, 1);
    EXPECT_EQ(o.udpBound, std::vector<std::string>{"0100007F"});
    EXPECT_EQ(o.tcpBound, std::vector<std::string>{"0100007F"});

    const std::string out = o.clientOut.toStdString();
    ASSERT_EQ(o.clientExit, 0) << out << o.clientErr.toStdString();
    std::istringstream lines(out);
    std::string line;
    std::vector<int64_t> stamps;
    int rate = 0;
    bool greeting = false, time = false, echo = false, status = false, tcpReply = false;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string who, what;
        f >> who >> what;
        if (who == "tcp" && what == "greeting") {
            std::string types;
            f >> types;
            // The demo's one actor (extended definition, bone types), then
            // the greeting, logging off and the frame rate.
            greeting = types == "63,80,73,77,79";
            std::string word;
            int r = 0, one = 0;
            f >> word >> r >> one;
            rate = r;
            EXPECT_EQ(one, 1);
        } else if (who == "tcp" && what == "reply") {
            int t = 0;
            f >> t;
            tcpReply = t == 79;
        } else if (who == "udp" && what == "time") {
            time = true;
        } else if (who == "udp" && what == "echo") {
            int e = 0;
            f >> e;
            echo = e == 4711;
        } else if (who == "udp" && what == "status") {
            status = true;
        } else if (who == "udp" && what == "rate") {
            int r = 0;
            f >> r;
            EXPECT_EQ(r, rate);
        } else if (who == "pose") {
            int64_t ts = 0;
            std::istringstream g(what);
            f >> ts;
            stamps.push_back(ts);
        }
    }
    EXPECT_TRUE(greeting) << out;
    EXPECT_NE(out.find("udp2 pose at 127.0.0.2"), std::string::npos) << out;
    EXPECT_NE(out.find("tcp 76 8"), std::string::npos) << out;
    const std::string log = demo.home.logFile();
    EXPECT_NE(log.find("RemoteOrvanti: info: hello from the client"), std::string::npos);
    EXPECT_NE(log.find("RemoteOrvanti: enabling remote logging on tcp socket"), std::string::npos);
    EXPECT_GT(rate, 0);
    EXPECT_TRUE(tcpReply) << out;
    EXPECT_TRUE(time) << out;
    EXPECT_TRUE(echo) << out;
    EXPECT_TRUE(status) << out;
    ASSERT_EQ(stamps.size(), 20u) << out;
    // One pose per played frame: consecutive ones a whole number of frames
    // apart (a loaded machine may skip frames to keep time, never shorten one;
    // the loop's restart goes back).
    const int64_t frame = rate > 0 ? 1000000 / rate : 0;
    ASSERT_GT(frame, 0);
    int forward = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        const int64_t step = stamps[i] - stamps[i - 1];
        if (step <= 0) continue;
        ++forward;
        const int64_t frames = (step + frame / 2) / frame;
        EXPECT_GE(frames, 1) << "poses " << i - 1 << " and " << i << " lie " << step << " us apart\n" << out;
        EXPECT_NEAR(double(step), double(frames * frame), 2.0 * double(frames)) << "poses " << i - 1 << " and " << i << "\n" << out;
    }
    EXPECT_GT(forward, 0) << out;
}

// The program as tools/run starts it, with the module its build put into the
// plugins folder beside it and no bind address stored: the log names the
// loaded module and where it listens, and the kernel shows the port bound on
// 127.0.0.1 only, by UDP and by TCP.
TEST(RemoteProgram, ByDefaultTheProgramListensOnThisComputerOnlyAndSaysWhere) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    ASSERT_TRUE(fs::exists(module)) << "the program's build did not build " << module;
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeFile(demo.home.settingsFile,
              "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" + std::to_string(port) + "\n");

    QProcess program;
    QProcessEnvironment env = demo.home.programEnvironment("xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromStdString(viewerExecutable()),
                  {QString::fromStdString("--projectDir=" + demo.project)});
    ASSERT_TRUE(program.waitForStarted(60000));
    // The line is written once the sockets are bound (bounded wait).
    const std::string listening = "RemoteOrvanti: listening on ";
    std::string log;
    for (int i = 0; i < 1200 && log.find(listening) == std::string::npos; ++i) {
        if (program.waitForFinished(100)) break;
        log = demo.home.logFile();
    }
    const std::vector<std::string> udp = boundAddresses("udp", port), tcp = boundAddresses("tcp", port);
    program.kill();
    program.waitForFinished(30000);
    EXPECT_NE(log.find("initing plugin " + fs::canonical(viewerExecutable()).parent_path().string() +
                       "/plugins/RemoteOrvantiViewerPlugin.so"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(listening + "127.0.0.1 port " + std::to_string(port) + " (UDP and TCP), this computer only"),
              std::string::npos)
        << log;
    EXPECT_EQ(udp, std::vector<std::string>{"0100007F"});
    EXPECT_EQ(tcp, std::vector<std::string>{"0100007F"});
}

namespace {

struct ProgramRun {
    std::string log;
    std::vector<std::string> udp, tcp;  // addresses bound to the port while it ran
    bool listening = false;
};

// Starts the built program on the demo project as a user does, waits until its
// log says where the plug-in listens (or it ends), then: opens the walk by a
// client's request 9 when `openWalk` (the shot's notes then fill the log's
// budget), runs `whileListening`, reads which addresses hold the port, and
// ends it.
ProgramRun runProgramUntilListening(const DemoStart& demo, int port, const QStringList& extra, bool openWalk,
                                    const std::function<void()>& whileListening = {}) {
    ProgramRun run;
    // The last start's log out of the way, so that only this start's lines
    // can end the wait (the program would set it aside as OrvantiViewer.log1).
    std::error_code ignored;
    fs::rename(demo.home.dataDir + "/OrvantiViewer.log", demo.home.dataDir + "/OrvantiViewer.log.before", ignored);
    QProcess program;
    QProcessEnvironment env = demo.home.programEnvironment("xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromStdString(viewerExecutable()),
                  QStringList{QString::fromStdString("--projectDir=" + demo.project)} + extra);
    if (!program.waitForStarted(60000)) return run;
    // The line is written once the sockets are bound (bounded wait).
    const std::string listening = "RemoteOrvanti: listening on ";
    for (int i = 0; i < 1200 && run.log.find(listening) == std::string::npos; ++i) {
        if (program.waitForFinished(100)) break;
        run.log = demo.home.logFile();
    }
    run.listening = run.log.find(listening) != std::string::npos;
    if (run.listening && openWalk) {
        std::string walk;
        for (const auto& e : fs::recursive_directory_iterator(demo.project))
            if (e.is_directory() && e.path().filename() == "walk") walk = e.path().string();
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval wait{60, 0};
        ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(uint16_t(port));
        const std::string request = remotePacket(9, walk + std::string(1, '\0'));
        ::sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        // Packet 10 comes once the program has been asked to open it.
        uint8_t reply[1024];
        for (ssize_t n; (n = ::recv(udp, reply, sizeof reply, 0)) > 0;) {
            int32_t type = 0;
            std::memcpy(&type, reply, 4);
            if (type == 10) break;
        }
        ::close(udp);
    }
    if (run.listening && whileListening) whileListening();
    run.udp = boundAddresses("udp", port);
    run.tcp = boundAddresses("tcp", port);
    program.kill();
    program.waitForFinished(30000);
    run.log = demo.home.logFile();
    return run;
}

std::string initingLine() {
    return "initing plugin " + fs::canonical(viewerExecutable()).parent_path().string() +
           "/plugins/RemoteOrvantiViewerPlugin.so";
}

} // namespace

// A "bindAddress" that is a valid IPv4 address but no unicast address of this
// computer (none of its interfaces has it, a multicast group, the limited
// broadcast address, which the system would bind and nothing would reach):
// the log warns, naming it, and the plug-in listens on 127.0.0.1 as for a
// setting it cannot read; the kernel shows the port there by UDP and TCP.
TEST(RemoteProgram, ABindAddressThatIsNoAddressOfThisComputerFallsBackToLoopbackAndSaysWhy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    ASSERT_TRUE(fs::exists(module)) << "the program's build did not build " << module;
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const struct {
        const char* address;
        const char* why;
    } cases[] = {
        // 192.0.2.1 belongs to the documentation range: no computer has it.
        {"192.0.2.1", "is not an address of this computer"},
        {"224.0.0.1", "is a multicast address, not an address of this computer"},
        {"255.255.255.255", "is a broadcast address, not an address of this computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const int port = pulse_test::freeLoopbackPort();
        ASSERT_NE(port, 0);
        writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" +
                                              std::to_string(port) + "\nbindAddress=" + c.address + "\n");
        const ProgramRun run = runProgramUntilListening(demo, port, {}, false);
        const std::string p = std::to_string(port);
        EXPECT_NE(run.log.find(std::string("Warning:   RemoteOrvanti: bindAddress ") + c.address + " " + c.why +
                               ". listening on 127.0.0.1 only"),
                  std::string::npos)
            << run.log;
        EXPECT_NE(run.log.find("RemoteOrvanti: listening on 127.0.0.1 port " + p + " (UDP and TCP), this computer only"),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(run.log.find("anyone who reaches the port is answered"), std::string::npos) << run.log;
        EXPECT_EQ(run.udp, std::vector<std::string>{"0100007F"});
        EXPECT_EQ(run.tcp, std::vector<std::string>{"0100007F"});
    }
}

namespace {

// A client inside `there`: the first packet type of the answer to a UDP time
// request (16) and of a TCP connection's greeting, -1 for none within 20 s.
void askFrom(const orvanti_test::NetworkNamespacePair& net, const std::string& address, int port, int32_t& udpReply,
             int32_t& tcpFirst) {
    udpReply = tcpFirst = -1;
    net.inThere([&] {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &server.sin_addr);
        server.sin_port = htons(uint16_t(port));
        const timeval wait{20, 0};
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const uint8_t request[8] = {16, 0, 0, 0, 8, 0, 0, 0};
        ::sendto(udp, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        uint8_t reply[1024];
        if (::recv(udp, reply, sizeof reply, 0) >= 8) std::memcpy(&udpReply, reply, 4);
        ::close(udp);
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (::connect(tcp, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
            ::recv(tcp, reply, 8, MSG_WAITALL) == 8)
            std::memcpy(&tcpFirst, reply, 4);
        ::close(tcp);
    });
}

std::string procHex(const std::string& dotted) {
    in_addr a{};
    if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return "?";
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(a.s_addr));
    return text;
}

} // namespace

// The program in a network namespace of the test's own, joined by a veth pair
// to a second one where the client is: each address as iproute2 adds it by
// default (no "brd"), as a /32 and as a /31 is one of this computer's, so the
// program listens there (the kernel shows the port bound on it by UDP and TCP)
// and answers the client at the other end; the peer of a point-to-point link,
// a network's last address and a multicast group are refused, each for its
// own reason, and the program listens on 127.0.0.1.
TEST(RemoteProgram, InANetworkOfItsOwnEveryAddressTheComputerHoldsIsBoundAndAnsweredAndPeersAreNot) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    ASSERT_TRUE(fs::exists(module)) << "the program's build did not build " << module;
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    orvanti_test::NetworkNamespacePair net;
    std::string why;
    if (!net.open(why)) GTEST_SKIP() << "no network namespace of the test's own: " << why;
    for (const char* a : {"10.1.2.1/24", "10.3.0.7/32", "10.4.0.0/31", "10.5.0.1 peer 10.5.0.2"})
        ASSERT_TRUE(net.here(std::string("addr add ") + a + " dev orv0")) << a;
    for (const char* a : {"10.1.2.2/24", "10.4.0.1/31", "10.5.0.2 peer 10.5.0.1"})
        ASSERT_TRUE(net.there(std::string("addr add ") + a + " dev orv1")) << a;
    ASSERT_TRUE(net.there("route add 10.3.0.7/32 dev orv1"));
    const struct {
        const char* address;
        const char* why;  // empty: listens there
    } cases[] = {
        {"10.1.2.1", ""},
        {"10.3.0.7", ""},
        {"10.4.0.0", ""},
        {"10.5.0.2", "is not an address of this computer"},
        {"10.1.2.255", "is a broadcast address, not an address of this computer"},
        {"224.0.0.1", "is a multicast address, not an address of this computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const int port = pulse_test::freeLoopbackPort();
        ASSERT_NE(port, 0);
        const std::string p = std::to_string(port);
        writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" + p +
                                              "\nbindAddress=" + c.address + "\n");
        int32_t udpReply = -1, tcpFirst = -1;
        const bool bound = std::string(c.why).empty();
        const ProgramRun run = runProgramUntilListening(demo, port, {}, false, [&] {
            if (bound) askFrom(net, c.address, port, udpReply, tcpFirst);
        });
        ASSERT_TRUE(run.listening) << run.log;
        if (bound) {
            EXPECT_NE(run.log.find(std::string("Warning:   RemoteOrvanti: listening on ") + c.address + " port " + p +
                                   " (UDP and TCP), that address: anyone who reaches the port is answered"),
                      std::string::npos)
                << run.log;
            EXPECT_EQ(run.log.find("RemoteOrvanti: bindAddress"), std::string::npos) << run.log;
            EXPECT_EQ(run.udp, std::vector<std::string>{procHex(c.address)});
            EXPECT_EQ(run.tcp, std::vector<std::string>{procHex(c.address)});
            EXPECT_EQ(udpReply, 17);
            EXPECT_GT(tcpFirst, 0);  // the greeting's first packet
        } else {
            EXPECT_NE(run.log.find(std::string("Warning:   RemoteOrvanti: bindAddress ") + c.address + " " + c.why +
                                   ". listening on 127.0.0.1 only"),
                      std::string::npos)
                << run.log;
            EXPECT_NE(run.log.find("RemoteOrvanti: listening on 127.0.0.1 port " + p + " (UDP and TCP), this computer only"),
                      std::string::npos)
                << run.log;
            EXPECT_EQ(run.udp, std::vector<std::string>{"0100007F"});
            EXPECT_EQ(run.tcp, std::vector<std::string>{"0100007F"});
        }
    }
}

// The README's edit of "bindAddress", made by hand with a comment line above
// it, into a settings file that has a backup from an earlier start: the
// program uses the edit (the address, from the documentation range, is none
// of this computer's, so the log names it and nothing opens to a network),
// keeps no ".damaged" copy and backs up the edited file.
TEST(RemoteProgram, AHandEditedBindAddressWithACommentIsUsedAndBackedUp) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    ASSERT_TRUE(fs::exists(module)) << "the program's build did not build " << module;
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string p = std::to_string(port);
    const std::string before = "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" + p +
                               "\n[playback]\nloop=true\n[display]\nwindowTitle=Orvanti Viewer\n";
    const std::string edited = "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" + p +
                               "\n; serve the lab network\nbindAddress=192.0.2.1\n[playback]\nloop=true\n";
    ASSERT_GT(before.size(), 100u);
    ASSERT_GT(edited.size(), 100u);
    const std::string backup = demo.home.dataDir + "/OrvantiViewer.ini";
    fs::create_directories(demo.home.dataDir);
    writeFile(backup, before);
    ASSERT_EQ(pulse_test::readFile(backup), before);
    writeFile(demo.home.settingsFile, edited);
    const ProgramRun run = runProgramUntilListening(demo, port, {}, false);
    EXPECT_NE(run.log.find("RemoteOrvanti: bindAddress 192.0.2.1 is not an address of this computer. listening on "
                           "127.0.0.1 only"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("RemoteOrvanti: listening on 127.0.0.1 port " + p + " (UDP and TCP), this computer only"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("damaged"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("corrupt"), std::string::npos) << run.log;
    for (const auto& e : fs::directory_iterator(fs::path(demo.home.settingsFile).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".damaged"), std::string::npos) << e.path();
    EXPECT_EQ(pulse_test::readFile(backup), edited);
}

// What the program exposes on the network is always in the log: three starts,
// each opening the walk, with a log budget so small that the start's own notes
// use it up long before the plug-in loads, each log names the loaded module
// and where it listens.
TEST(RemoteProgram, EveryStartLogsTheLoadedModuleAndWhereItListensHoweverBusy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    ASSERT_TRUE(fs::exists(module)) << "the program's build did not build " << module;
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeFile(demo.home.settingsFile,
              "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" + std::to_string(port) + "\n");
    const std::string listening =
        "RemoteOrvanti: listening on 127.0.0.1 port " + std::to_string(port) + " (UDP and TCP), this computer only";
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const ProgramRun run = runProgramUntilListening(demo, port, {"--maxLogCount=3"}, true);
        EXPECT_NE(run.log.find(initingLine()), std::string::npos) << run.log;
        EXPECT_NE(run.log.find(listening), std::string::npos) << run.log;
        // The budget did hold back other notes: the start was busy.
        EXPECT_NE(run.log.find("Note:      ..."), std::string::npos) << run.log;
    }
}

namespace {

struct LogLine {
    double seconds = 0;
    std::string text;
};

// The log file's lines: "<seconds> <level tag> <text>".
std::vector<LogLine> logLines(const std::string& log) {
    std::vector<LogLine> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        LogLine l;
        char* end = nullptr;
        l.seconds = std::strtod(line.c_str(), &end);
        if (end == line.c_str()) continue;
        const size_t text = line.find_first_not_of(' ', line.find(':', size_t(end - line.c_str())) + 1);
        l.text = text == std::string::npos ? std::string() : line.substr(text);
        out.push_back(l);
    }
    return out;
}

// One request 9 that the program refuses, answered with packet 10: the
// refusal is a warning of the program's plug-in interface, not of the plug-in.
bool refusedShotRequest(int port) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval wait{60, 0};
    ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(port));
    const std::string request = remotePacket(9, std::string("../burst") + std::string(1, '\0'));
    ::sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    bool answered = false;
    uint8_t reply[1024];
    for (ssize_t n; !answered && (n = ::recv(udp, reply, sizeof reply, 0)) > 0;) {
        int32_t type = 0;
        std::memcpy(&type, reply, 4);
        answered = type == 10;
    }
    ::close(udp);
    return answered;
}

} // namespace

// 300 TCP connects 2 ms apart: the plug-in's lines about them (connected,
// refused, removed) share the budget of lines that clients
// cause, at most 20 in any second of the log with one count line of the rest,
// and a warning of another part of the program logged meanwhile is there.
TEST(RemoteProgram, ABurstOfConnectsLogsAFewLinesAndTheCountOfTheRest) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    ASSERT_TRUE(fs::exists(module)) << "the program's build did not build " << module;
    DemoStart demo;
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const int port = pulse_test::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeFile(demo.home.settingsFile,
              "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" + std::to_string(port) + "\n");
    int connected = 0;
    bool refusal = false, counted = false;
    size_t before = 0;
    const std::string refused = "PluginInterface: pulseSetShotName: shot path '../burst' leaves the projects directory";
    const ProgramRun run = runProgramUntilListening(demo, port, {}, false, [&] {
        // The start's own lines behind us.
        before = waitForStartLines(demo);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(uint16_t(port));
        std::vector<int> open;
        for (int i = 0; i < 300; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
                open.push_back(fd);
                ++connected;
            } else {
                ::close(fd);
            }
            // Halfway, another part of the program warns.
            if (i == 150) refusal = refusedShotRequest(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int fd : open) ::close(fd);
        // The count of what was held back comes once a later second begins.
        for (int i = 0; i < 600 && !counted; ++i) {
            QTest::qWait(100);
            counted = demo.home.logFile().find("RemoteOrvanti: left out", before) != std::string::npos;
        }
    });
    ASSERT_TRUE(run.listening) << run.log;
    EXPECT_EQ(connected, 300);
    EXPECT_TRUE(refusal) << "request 9 was not answered";
    EXPECT_TRUE(counted);

    const std::vector<LogLine> lines = logLines(run.log.substr(std::min(before, run.log.size())));
    std::vector<double> plugin, counts;
    int leftOut = 0;
    bool warning = false, connectedLine = false;
    for (const LogLine& l : lines) {
        const std::string& t = l.text;
        warning = warning || t == refused;
        if (t.rfind("RemoteOrvanti: ", 0) != 0) continue;
        plugin.push_back(l.seconds);
        connectedLine = connectedLine || t.rfind("RemoteOrvanti: client connected: sock ", 0) == 0;
        int n = 0;
        if (std::sscanf(t.c_str(), "RemoteOrvanti: left out %d log lines caused by client input", &n) == 1) {
            counts.push_back(l.seconds);
            leftOut += n;
        }
    }
    EXPECT_TRUE(warning) << "the other part's warning is missing:\n" << run.log.substr(before);
    EXPECT_TRUE(connectedLine) << "no \"client connected\" line";
    ASSERT_FALSE(counts.empty()) << "no count line";
    EXPECT_GT(leftOut, 0);
    // Any second of the log: at most 20 of the plug-in's lines, one of them
    // the count line.
    size_t most = 0, mostCounts = 0;
    for (size_t i = 0; i < plugin.size(); ++i) {
        size_t j = i;
        while (j < plugin.size() && plugin[j] < plugin[i] + 1.0) ++j;
        most = std::max(most, j - i);
    }
    for (size_t i = 0; i < counts.size(); ++i) {
        size_t j = i;
        while (j < counts.size() && counts[j] < counts[i] + 0.5) ++j;
        mostCounts = std::max(mostCounts, j - i);
    }
    EXPECT_LE(most, 20u);
    EXPECT_EQ(mostCounts, 1u);
    std::printf("%d connects, %zu plug-in lines, at most %zu in a second, %zu count lines for %d left out\n",
                connected, plugin.size(), most, counts.size(), leftOut);
}

// The module leaves only its entry to the world and needs nothing of the
// program but the exports of the plug-in header.
TEST(RemoteProgram, ModuleDefinesOnlyItsEntryAndNeedsOnlyHeaderExports) {
    const std::string module = orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
    if (!fs::exists(module))
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "the remote plug-in module " << module << " is not built";
    if (QStandardPaths::findExecutable("nm").isEmpty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "needs nm";
    const auto symbols = [&](const char* which) {
        QProcess nm;
        nm.start("nm", {"-D", which, QString::fromStdString(module)});
        nm.waitForFinished(60000);
        std::vector<std::string> names;
        std::istringstream in(nm.readAllStandardOutput().toStdString());
        std::string line;
        while (std::getline(in, line)) {
            // "<address> <kind> <name>" or "<kind> <name>" for undefined ones.
            std::istringstream f(line);
            std::vector<std::string> words;
            for (std::string w; f >> w;) words.push_back(w);
            if (words.size() < 2) continue;
            const std::string& kind = words[words.size() - 2];
            if (kind == "w" || kind == "v" || kind == "V" || kind == "W") continue;
            names.push_back(words.back());
        }
        return names;
    };
    EXPECT_EQ(symbols("--defined-only"), std::vector<std::string>{"initPlugin"});
    const std::string header = readFile(orvanti_test::sourceDir() + "/lib/include/orvanti/PluginExports.h");
    for (const std::string& name : symbols("--undefined-only")) {
        if (name.rfind("pulse", 0) != 0) continue;
        EXPECT_NE(header.find("ORVANTI_API"), std::string::npos);
        EXPECT_NE(header.find(" " + name + "("), std::string::npos) << name;
    }
}

} // namespace remote_program
