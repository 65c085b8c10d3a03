#pragma once
// A stand-in application for the remote-streaming plug-in: the table of host
// functions answered from a small scene the test sets up (actors, cameras,
// panel values), with every log line and command recorded. And the client
// side: UDP and TCP sockets on 127.0.0.1 that read the plug-in's packets.
#include "RemotePlugin.h"

#include <orvanti/PluginRecords.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace remote_test {

using remote_orvanti::Bytes;

struct Widget {
    std::string kind;  // "spin", "check", "line"
    std::string key, label;
    int32_t minimum = 0, maximum = 0, step = 0;
    int32_t defaultValue = 0;
};

// One actor block as the application hands it out (record, joints, names).
struct StandInActor {
    std::vector<uint8_t> block;
    // A record made elsewhere (the test owns it), handed out instead of block.
    OrvantiActor* external = nullptr;
    OrvantiActor* record() { return external ? external : reinterpret_cast<OrvantiActor*>(block.data()); }
};

struct StandIn {
    std::mutex mutex;
    std::vector<std::string> infos, warnings, commands;
    std::vector<Widget> widgets;
    std::map<std::string, int32_t> stored;  // values the panel hands back
    std::map<std::string, int32_t> current; // values the widgets show now
    std::string removeBonesText, bindAddress = "127.0.0.1";
    std::map<int32_t, std::shared_ptr<StandInActor>> actors;
    std::map<int32_t, int32_t> modes;
    std::vector<uint32_t> cameras;
    int64_t calendar = 1000000;
    // Every line also goes to the program's log, as the application's "Log"
    // suite sends it, so that a test sees what reaches the program's budget.
    std::atomic<bool> toProgramLog{false};
    int64_t time = 4242;
    double framerate = 60;
    std::atomic<bool> poseRegistered{false}, tagsRegistered{false};
    std::set<uint64_t> videoCameras;
    int posesUnregistered = 0;
    std::vector<uint8_t> texture;  // width × height × 3 of actor textureActor
    int32_t textureWidth = 0, textureHeight = 0, textureActor = 0;

    bool logged(const std::string& line);  // infos or warnings hold it exactly
    bool loggedPrefix(const std::string& prefix);
    std::vector<std::string> allWarnings();
    size_t logCount();
    std::set<uint64_t> video();
};

// The process's stand-in (reset by resetStandIn).
StandIn& standIn();
void resetStandIn();
remote_orvanti::RemoteHost standInHost();

// An actor of `names.size()` joints, each the child of the one before.
void addActor(int32_t id, const std::string& name, const std::vector<std::string>& names);
std::vector<std::string> jointNames(int count);
// An actor whose record was made elsewhere; it must outlive the stand-in's use.
void addRecordActor(int32_t id, OrvantiActor* record);

// A plug-in built on the stand-in and initialised through a descriptor.
struct PluginFixture {
    PluginDescriptor descriptor{};
    std::unique_ptr<remote_orvanti::RemotePlugin> plugin;
    explicit PluginFixture(bool start = false);
    ~PluginFixture();
    // Starts the server on a free port of 127.0.0.1 (another after a failed
    // bind, at most five tries); the port, or 0.
    int startOnFreePort();
    void changeWidget(const std::string& key, int32_t value);
};

// Client sockets. Every read waits for the event itself with a generous
// limit, failing the test (not hanging it) when nothing comes.
class UdpClient {
public:
    UdpClient();
    ~UdpClient();
    int fd() const { return fd_; }
    uint16_t port() const;
    void send(int serverPort, const Bytes& packet);
    // The next datagram; empty after timeoutMs.
    Bytes receive(int timeoutMs = 20000);
    // Datagrams until one of `type` arrives (it is the last element).
    std::vector<Bytes> receiveUntil(int32_t type, int timeoutMs = 20000);

private:
    int fd_ = -1;
};

class TcpClient {
public:
    explicit TcpClient(int serverPort, int receiveBuffer = 0);
    ~TcpClient();
    int fd() const { return fd_; }
    bool connected() const { return fd_ >= 0; }
    void send(const Bytes& bytes);
    // The next whole packet; empty when the connection ended or timed out.
    Bytes receive(int timeoutMs = 20000);
    void close();

private:
    int fd_ = -1;
};

int32_t typeOf(const Bytes& packet);
Bytes header(int32_t type, int32_t size = 8);

} // namespace remote_test
