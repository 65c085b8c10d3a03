// The program with the remote-streaming module on the demo project, on
// 127.0.0.1 only: a client that names two shots in turn thousands of times in
// a second leaves the window answering, and soon the last shot it named open
// with nothing left to open; a TCP client that asks for its poses by UDP and
// connected before a shot opens reads that shot's actor definitions before
// its first pose; a shot whose folder has a UTF-8 name, opened
// from the tree as a user does, is logged with its name as it reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDockWidget>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/pulse/ProgramChecks.h"
#include "ui/pulse/PulseTestSupport.h"
#include "common/shot/Shot.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/PluginInterface.h"
#include "plugininterface/PluginLoader.h"
#include "testpaths.h"
#include "ui/pulse/plugins/RemotePluginFiles.h"

namespace fs = std::filesystem;
using namespace pulse_test;

namespace remote_shot_by_name {

namespace {

using remote_test::modulePath;
using remote_test::walkFolder;

bool samePath(const std::string& a, const std::string& b) {
    std::error_code e1, e2;
    return fs::weakly_canonical(a, e1) == fs::weakly_canonical(b, e2);
}

// The plug-in loaded from a folder of the test's own when the program starts,
// listening on 127.0.0.1 at port.
struct LoadedPlugin {
    LoadedPlugin(const DemoStart& demo, int port)
        : hook([folder = fs::path(demo.folder) / "plugins"](Recorder&) {
              plugininterface::loadPlugins(folder.string(), plugininterface::defaultPluginFilters());
          }) {
        writeFile(demo.home.settingsFile, "[plugins]\nRemoteOrvanti-load=true\n[RemoteOrvanti]\nport=" +
                                              std::to_string(port) + "\nbindAddress=127.0.0.1\n");
        const fs::path folder = fs::path(demo.folder) / "plugins";
        fs::create_directories(folder);
        fs::copy_file(modulePath(), folder / "RemoteOrvantiViewerPlugin.so", fs::copy_options::overwrite_existing);
    }
    ScopedStartupHook hook;
};

// The longest time between two turns of the event loop, measured by a timer
// that asks for a turn every 20 ms.
class GapWatch {
public:
    GapWatch() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start(20);
    }
    qint64 longest() const { return longest_; }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

} // namespace

namespace {

int32_t i32At(const char* p) {
    int32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// One run of the client below: connects, is greeted, asks over its
// connection for poses by UDP, has a second socket name `shot` by request 9
// and reads both sockets as soon as anything is there, the connection first.
// Empty when the first pose after the request came after the definition (63)
// and the bone types (80) of its actor, each read off the connection after the
// request; else what went wrong.
std::string posedByUdpAfterDefinitions(int port, const std::string& shot) {
    using Clock = std::chrono::steady_clock;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(port));
    sockaddr_in local = server;
    local.sin_port = 0;
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int asker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = sizeof local;
    ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &length);
    std::string why;
    if (::connect(tcp, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) why = "cannot connect";
    std::string pending;
    std::map<int32_t, Clock::time_point> definitions, boneTypes;  // per actor, read after the request
    bool named = false, greeted = false, streaming = false, acknowledged = false;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(120);
    const auto sendTcp = [&](const std::string& p) {
        if (::send(tcp, p.data(), p.size(), MSG_NOSIGNAL) != ssize_t(p.size())) why = "cannot send";
    };
    while (why.empty()) {
        if (Clock::now() > end) {
            why = !greeted ? "no greeting" : !streaming ? "no answer to 16" : !acknowledged ? "no 10" : "no pose";
            break;
        }
        pollfd fds[3] = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}, {asker, POLLIN, 0}};
        if (::poll(fds, 3, 100) <= 0) continue;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(tcp, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
            pending.append(buffer, size_t(n));
            while (pending.size() >= 8) {
                const int32_t type = i32At(pending.data()), size = i32At(pending.data() + 4);
                if (size < 8 || pending.size() < size_t(size)) break;
                if (type == 63 && named && size >= 48) definitions.emplace(i32At(pending.data() + 40), Clock::now());
                if (type == 80 && named && size >= 12) boneTypes.emplace(i32At(pending.data() + 8), Clock::now());
                if (type == 79 && !greeted) {
                    greeted = true;
                    // Poses by UDP to `udp`; then a time request, whose answer
                    // says the stream request before it was read.
                    std::string request = remotePacket(5, std::string(16, '\0'));
                    const uint32_t flags = 1;
                    std::memcpy(&request[8], &flags, 4);
                    request[16] = 127, request[17] = 0, request[18] = 0, request[19] = 1;
                    const uint16_t p = ntohs(local.sin_port);
                    request[20] = char(p >> 8), request[21] = char(p & 0xff);
                    sendTcp(request);
                    sendTcp(remotePacket(16, ""));
                }
                if (type == 17 && greeted && !streaming) {
                    streaming = true;
                    const std::string nine = remotePacket(9, shot + std::string(1, '\0'));
                    named = true;
                    ::sendto(asker, nine.data(), nine.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
                }
                pending.erase(0, size_t(size));
            }
        }
        for (ssize_t n; (n = ::recv(asker, buffer, sizeof buffer, 0)) >= 8;)
            if (i32At(buffer) == 10) acknowledged = true;
        const ssize_t n = ::recv(udp, buffer, sizeof buffer, 0);
        if (n < 12 || !named) continue;
        const Clock::time_point pose = Clock::now();
        const int32_t type = i32At(buffer), actor = i32At(buffer + 8);
        if (type != 7) {
            why = "datagram " + std::to_string(type);
        } else if (!definitions.count(actor)) {
            why = "pose of actor " + std::to_string(actor) + " before its definition (63)";
        } else if (!boneTypes.count(actor)) {
            why = "pose of actor " + std::to_string(actor) + " before its bone types (80)";
        } else if (definitions[actor] > pose || boneTypes[actor] > pose) {
            why = "a definition read after the pose";
        }
        break;
    }
    ::close(asker);
    ::close(udp);
    ::close(tcp);
    return why;
}

} // namespace

// A TCP client that asks for its poses by UDP, connected before the shot it
// names opens, 20 times, naming the walk and a copy of it in turn: each time,
// by the times of the client's own reads, its first pose by UDP comes after
// the definition (63) and the bone types (80) of the pose's actor on its
// connection.
TEST(RemoteShotByName, ATcpClientPosedByUdpReadsTheDefinitionsBeforeThePoseOfEachShotItOpens) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(modulePath())) << "the program's build did not build " << modulePath();
    DemoStart demo({"--frames=2"});
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string first = walkFolder(demo.project);
    ASSERT_FALSE(first.empty());
    const std::string second = fs::path(first).parent_path().string() + "/walk_again";
    fs::copy(first, second, fs::copy_options::recursive);
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    const LoadedPlugin plugin(demo, port);
    std::string failure;
    std::vector<std::string> runs;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project,
                  [&](Recorder& window) {
                      if (const std::string active = activate(window); !active.empty()) {
                          failure = active;
                          window.close();
                          return;
                      }
                      if (!QTest::qWaitFor(
                              [&] {
                                  return demo.home.logFile().find("RemoteOrvanti: listening on 127.0.0.1") !=
                                         std::string::npos;
                              },
                              60000)) {
                          failure = "the plug-in did not listen";
                          window.close();
                          return;
                      }
                      for (int run = 0; run < 20; ++run) {
                          const std::string shot = run % 2 ? second : first;
                          std::atomic<bool> done{false};
                          std::string why;
                          // The client runs while the event loop opens the shot.
                          std::thread client([&] {
                              why = posedByUdpAfterDefinitions(port, shot);
                              done = true;
                          });
                          (void)QTest::qWaitFor([&] { return done.load(); }, 180000);
                          client.join();
                          runs.push_back(why);
                          // The shot open before the next client connects.
                          (void)QTest::qWaitFor(
                              [&] {
                                  const std::shared_ptr<Shot> open = Shot::getActiveShot();
                                  return !plugininterface::shotByNamePending() && open && samePath(open->directory, shot);
                              },
                              60000);
                      }
                      window.close();
                  },
                  failure),
              0);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(runs.size(), 20u);
    for (size_t run = 0; run < runs.size(); ++run) EXPECT_EQ(runs[run], "") << "run " << run;
}

// 3000 requests 9 within a second over one TCP connection, naming the walk
// and a second copy of it in turn: the window answers within 1 s throughout,
// and within 30 s of the last request the shot it named is open and no open
// waits.
TEST(RemoteShotByName, NamesFasterThanShotsOpenLeaveTheWindowAnsweringAndOpenTheLast) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(modulePath())) << "the program's build did not build " << modulePath();
    DemoStart demo({"--frames=2"});
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string first = walkFolder(demo.project);
    ASSERT_FALSE(first.empty());
    const std::string second = fs::path(first).parent_path().string() + "/walk_again";
    fs::copy(first, second, fs::copy_options::recursive);
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    const LoadedPlugin plugin(demo, port);

    std::string failure;
    std::string openedAtEnd;
    qint64 longestGap = -1;
    bool pendingAtEnd = true;
    std::atomic<bool> sentAll{false}, sendEnded{false}, serverRead{false};
    std::atomic<double> secondsToSend{0};
    double secondsToSettle = -1;
    const int kRequests = 3000;
    const std::string last = (kRequests - 1) % 2 ? second : first;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project,
                  [&](Recorder& window) {
                      const auto fail = [&](const std::string& why) {
                          failure = why;
                          window.close();
                      };
                      if (const std::string active = activate(window); !active.empty()) return fail(active);
                      QDockWidget* shots = window.findChild<QDockWidget*>("ShotManagementPanel");
                      QTreeWidget* tree = shots ? shots->findChild<QTreeWidget*>() : nullptr;
                      if (!tree) return fail("no shot tree");
                      // Both shots listed, and the plug-in listening.
                      if (!QTest::qWaitFor(
                              [&] {
                                  return tree->findItems("walk", Qt::MatchExactly | Qt::MatchRecursive).size() >= 2 &&
                                         demo.home.logFile().find("RemoteOrvanti: listening on 127.0.0.1") !=
                                             std::string::npos;
                              },
                              60000))
                          return fail("the two shots were not listed or the plug-in did not listen");

                      const GapWatch gaps;
                      std::thread client([&] {
                          const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                          sockaddr_in server{};
                          server.sin_family = AF_INET;
                          server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                          server.sin_port = htons(uint16_t(port));
                          if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
                              const auto start = std::chrono::steady_clock::now();
                              bool ok = true;
                              for (int i = 0; i < kRequests && ok; ++i) {
                                  // Spread over one second, 30 at a time.
                                  if (i % 30 == 0)
                                      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL /
                                                                                                       kRequests));
                                  const std::string p =
                                      remotePacket(9, (i % 2 ? second : first) + std::string(1, '\0'));
                                  for (size_t at = 0; at < p.size() && ok;) {
                                      const ssize_t n = ::send(fd, p.data() + at, p.size() - at, MSG_NOSIGNAL);
                                      ok = n > 0;
                                      at += n > 0 ? size_t(n) : 0;
                                  }
                              }
                              sentAll = ok;
                              secondsToSend =
                                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                          }
                          sendEnded = true;
                          // The server closes its end once it has read every
                          // request and met the end of ours.
                          ::shutdown(fd, SHUT_WR);
                          char sink[4096];
                          timeval wait{60, 0};
                          ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                          ssize_t n = 0;
                          while ((n = ::recv(fd, sink, sizeof sink, 0)) > 0) {
                          }
                          serverRead = n == 0;
                          ::close(fd);
                      });
                      // The server reads the last request and names its shot;
                      // then the open under way ends and the last name opens.
                      (void)QTest::qWaitFor([&] { return sendEnded.load(); }, 60000);
                      QElapsedTimer settle;
                      settle.start();
                      const bool settled = QTest::qWaitFor(
                          [&] {
                              const std::shared_ptr<Shot> shot = Shot::getActiveShot();
                              return serverRead && !plugininterface::shotByNamePending() && shot &&
                                     samePath(shot->directory, last);
                          },
                          30000);
                      if (settled) secondsToSettle = double(settle.elapsed()) / 1000.0;
                      // Still so a moment later: nothing waited behind it. An
                      // absence: the server had read every request, so a name
                      // still on its way is a call already queued for the GUI
                      // thread, which half a second of the event loop delivers.
                      QTest::qWait(500);
                      pendingAtEnd = plugininterface::shotByNamePending();
                      if (const std::shared_ptr<Shot> shot = Shot::getActiveShot()) openedAtEnd = shot->directory;
                      longestGap = gaps.longest();
                      client.join();
                      window.close();
                  },
                  failure),
              0);
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(sentAll) << "the client could not send every request";
    EXPECT_GE(secondsToSettle, 0) << "30 s after the last request the last-named shot was not open, or an open waited";
    EXPECT_FALSE(pendingAtEnd) << "an open was still waiting";
    EXPECT_TRUE(samePath(openedAtEnd, last)) << openedAtEnd << " open, not " << last;
    EXPECT_GE(longestGap, 0);
    EXPECT_LE(longestGap, 1000) << "the window did not answer for " << longestGap << " ms";
    std::printf("%d requests sent in %.2f s; the last-named shot open %.2f s later; longest gap %lld ms\n", kRequests,
                secondsToSend.load(), secondsToSettle, static_cast<long long>(longestGap));
}

// The walk's folder renamed to a UTF-8 name, opened from the tree: the open
// logs its path with the name as it reads.
TEST(RemoteShotByName, AShotWithAUtf8NameOpenedFromTheTreeLogsItReadable) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    DemoStart demo({"--frames=2"});
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    const std::string walk = walkFolder(demo.project);
    ASSERT_FALSE(walk.empty());
    const std::string renamed = fs::path(walk).parent_path().string() + "/Gang_\xc3\xa4\xc3\xb6\xc3\xbc_\xe6\xad\xa9";
    fs::rename(walk, renamed);
    std::string failure;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project,
                  [&](Recorder& window) {
                      failure = openListedShot(window, "walk");
                      // The open logs the path as it reads the shot; a second
                      // such line would come before the window closes.
                      if (failure.empty() &&
                          !pulse_test::waitForFileText(demo.home.dataDir + "/OrvantiViewer.log", "path: " + renamed, 60000))
                          failure = "the open did not log the shot's path";
                      window.close();
                  },
                  failure),
              0);
    ASSERT_EQ(failure, "");
    const std::string log = demo.home.logFile();
    std::istringstream lines(log);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("path: ");
        if (at == std::string::npos || line.find("Note:") == std::string::npos) continue;
        if (line.compare(at + 6, std::string::npos, renamed) == 0) ++found;
    }
    EXPECT_EQ(found, 1) << log;
}

} // namespace remote_shot_by_name
