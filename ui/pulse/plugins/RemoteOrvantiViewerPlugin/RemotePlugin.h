#pragma once
// The remote-streaming plug-in: a server thread that answers network clients
// by UDP and TCP on one port, and the pose, AR-tag and video callbacks that
// stream the application's data to the clients that asked for it.
//
// Threads. The server thread owns the sockets: it accepts, reads requests,
// drains the TCP send queues and is the only thread that closes a socket. A
// greeter thread of its own sends new TCP clients their greeting, so that
// the application's answers to it never hold up accepting or requests.
// The application calls the descriptor callbacks and the AR-tag and video
// callbacks on its GUI thread, the pose callback on its playback thread too.
// One recursive lock guards the client streams, the connection list, the sets
// of actors already sent, the removed joint names, the pose delay queue and
// the image cache; the plug-in never calls a registration function of the
// application while holding it (the video dispatch holds the registry lock
// while it calls us).
//
// Sending never blocks: a TCP send that the peer's window cannot take now is
// queued behind the connection's earlier bytes and the server thread, woken
// through an eventfd, sends the rest when the socket can take it. A
// connection that falls more than kMaxQueuedPerConnection behind is removed,
// and while all queues together hold more than kMaxQueuedTotal the longest
// one goes. Each connection has its own send lock; a connection is marked
// closed under it before its descriptor is closed, so a sender never writes
// into a descriptor number that the system has handed out again.
#include "RemoteHost.h"
#include "protocol/RemoteProtocol.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace remote_orvanti {

constexpr int kMaxConnections = 256;
constexpr int kMaxStreams = 256;
constexpr size_t kMaxQueuedPerConnection = size_t(4) << 20;
constexpr size_t kMaxQueuedTotal = size_t(64) << 20;
// A TCP request begun but not finished within this time removes its client.
constexpr int kRequestTimeoutMs = 5000;
// How long the server thread waits in one pass; stop is seen within it.
constexpr int kPollTimeoutMs = 100;
constexpr int kMaxActors = 100;

// One accepted TCP client.
struct Connection {
    int fd = -1;
    uint32_t peerAddress = 0;   // host byte order
    uint16_t peerPort = 0;
    uint32_t localAddress = 0;  // host byte order: the address the client reached

    // Send side, under sendMutex.
    std::mutex sendMutex;
    std::deque<Bytes> queue;   // bytes not yet taken by the socket, in order
    size_t frontOffset = 0;    // bytes of queue.front() already sent
    size_t queued = 0;
    uint64_t handed = 0;          // every byte handed to this connection so far
    uint64_t definitionsEnd = 0;  // `handed` when the last actor definitions were handed
    // Poses for a stream of this client that go by UDP, held while the
    // client's system has not yet taken the definitions sent here: the
    // newest of each actor, with where it goes. Under the plug-in's lock.
    struct HeldPose {
        sockaddr_in to{};
        std::vector<Bytes> packets;
    };
    std::map<int32_t, HeldPose> heldPoses;
    bool closed = false;       // set before fd is closed; senders then skip it
    bool broken = false;       // a send failed for good, or the queue overflowed

    // Request assembly, server thread only.
    uint8_t buffer[kMaxTcpRequest] = {};
    size_t have = 0;
    size_t need = kHeaderSize;
    std::chrono::steady_clock::time_point started{};
};
using ConnectionPtr = std::shared_ptr<Connection>;

// One client stream.
struct StreamEntry {
    sockaddr_in address{};  // UDP destination
    int64_t expiry = 0;
    uint32_t flags = 0;
    int32_t cameraIndex = -1;
    int32_t cameraId = 0;
    ConnectionPtr connection;  // set for streams requested over TCP
    std::vector<int32_t> angleIds;
};

// The last announced frame of a camera, never changed once made.
struct CachedImage {
    int32_t cameraId = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t timestamp = 0;
    std::vector<uint8_t> pixels;  // width × height × 3
};

// Who sent a request: a UDP sender's address, or a TCP connection.
struct Requester {
    const sockaddr_in* from = nullptr;
    ConnectionPtr connection;
};

// Whether a TCP client at `peer`, connected to our `local` address, may aim a
// stream at `named` (all host byte order). A stream of a TCP connection never
// expires, so it may go to the peer itself, or to a loopback address while the
// peer is on this machine, never to a third machine. 0.0.0.0 names the peer
// (`named` is then set to it).
bool tcpStreamAddressAllowed(uint32_t peer, uint32_t local, uint32_t& named);

// The lines that what clients do makes us log (connections accepted, refused
// and removed, their greetings, refusals, warnings, the info lines of their
// requests), limited per second of the calendar clock: a flood of bad
// datagrams or of connects must not spend the program's log budget, which
// every other part of the program shares. At most kPerKind lines of one kind
// (one format) and kPerWindow of all kinds go out in a second; the rest are
// counted and their number goes out in one line when a later second begins.
// A second of the log's own clock straddles two of ours, so it holds at most
// 2 × (kPerWindow + 1) of these lines, and a line or two that a loaded
// machine delays between decision and writing still keeps it within 20.
class ClientLineLimiter {
public:
    static constexpr int kPerKind = 5;
    static constexpr int kPerWindow = 8;
    struct Decision {
        bool admit = true;
        int leftOutBefore = 0;  // lines left out in the second that just ended
    };
    Decision decide(const void* kind, int64_t window);
    // Begins `window` when it is a new one: the lines left out before, else 0.
    int roll(int64_t window);

private:
    int rollLocked(int64_t window);
    std::mutex mutex_;
    int64_t window_ = std::numeric_limits<int64_t>::min();
    int lines_ = 0;
    int leftOut_ = 0;
    std::map<const void*, int> perKind_;  // bounded: one entry per format in our code
};

class RemotePlugin;

// While alive, the lines that this thread logs through the plug-in count as
// caused by client input, and so do the lines the application writes for the
// calls this thread makes into it (through the host's "ClientLog"): they share
// the limiter's budget and its count line. Scopes nest.
class ClientInputScope {
public:
    explicit ClientInputScope(RemotePlugin& plugin);
    ~ClientInputScope();
    ClientInputScope(const ClientInputScope&) = delete;
    ClientInputScope& operator=(const ClientInputScope&) = delete;

private:
    RemotePlugin& plugin_;
};

// Text that came from the network, made fit for one line of the log: every
// byte outside printable ASCII as \n, \r, \t or \xHH, a backslash doubled (so
// that an escape cannot be forged), and the whole cut after `maxChars`
// characters, never inside an escape, with kCutMarker behind it.
constexpr size_t kMaxLoggedText = 1000;
constexpr const char* kCutMarker = "...[cut]";
std::string logText(const std::string& bytes, size_t maxChars = kMaxLoggedText);
// A line the application wrote for a client's request is escaped whole: it
// may hold what the client sent. Cut where the log's line still holds it.
constexpr size_t kMaxHostLine = 1500;

// The address the "bindAddress" setting names (host byte order): empty for
// 127.0.0.1, "0.0.0.0" for every local address, or one dotted IPv4 address.
// False for any other text.
bool bindAddressFromSetting(const char* text, uint32_t& address);

// One IPv4 address of an interface of this computer (host byte order).
struct InterfaceAddress {
    uint32_t address = 0, netmask = 0;
    bool loopback = false;
    bool hasBroadcast = false;  // the kernel holds `broadcast` as this network's broadcast address
    uint32_t broadcast = 0;
};

// The IPv4 addresses of this computer's interfaces; false when the system
// cannot list them.
bool interfaceAddresses(std::vector<InterfaceAddress>& out);

// What a bind address is to this computer, given its interfaces: every local
// address (0.0.0.0), an interface's own address or one of the loopback
// network are this computer's; a multicast group, the limited broadcast and a
// network's broadcast address are bound by the system but reach nobody. An
// address an interface holds is never taken for a broadcast address, and the
// peer of a point-to-point link is not this computer's.
enum class BindAddressKind { ThisComputer, Multicast, Broadcast, NotThisComputer };
BindAddressKind bindAddressKind(uint32_t address, const std::vector<InterfaceAddress>& interfaces);

// The C callbacks registered with the application; they reach the process's
// plug-in (RemotePlugin::instance()).
void poseCallback(OrvantiPose* pose, int32_t q);
void arTagCallback(int64_t timestamp, int32_t count, OrvantiARTag* tags);
void videoCallback(OrvantiImage* image);

class RemotePlugin {
public:
    explicit RemotePlugin(const RemoteHost& host);
    ~RemotePlugin();
    RemotePlugin(const RemotePlugin&) = delete;
    RemotePlugin& operator=(const RemotePlugin&) = delete;

    // The process's plug-in, the one the C callbacks reach (null when none).
    static RemotePlugin* instance();

    // Entry: checks the version, fills the descriptor, builds the panel.
    bool init(PluginDescriptor* descriptor);
    void startServer();
    void stopServer();
    void deinitPlugin();
    void onPanelSettingChanged(const char* key);
    void onActorModeChanged(int32_t actorId, int32_t mode);

    // Callbacks registered with the application.
    void onPose(const OrvantiPose* pose, int32_t q);
    void onARTags(int32_t count, const OrvantiARTag* tags);
    void onVideoFrame(const OrvantiImage* image);

    // One complete request (server thread; tests and the fuzz target call it).
    void handleRequest(const Requester& requester, const uint8_t* data, size_t length);

    // Settings (plain 32-bit values).
    int port() const { return port_; }
    int packetLimit() const { return packetLimit_; }
    int delayFrames() const { return delay_; }
    bool remoteLogging() const { return remoteLogging_ != 0; }
    std::set<std::string> removedJointNames();

    // Introspection for tests.
    std::vector<StreamEntry> streams();
    size_t connectionCount();
    bool serverRunning() const { return running_.load(); }
    // The port the server's sockets are bound to (0 when none).
    int boundPort() const { return boundPort_.load(); }
    // Waits until the server has bound its sockets or given up; true when bound.
    bool waitUntilListening(int timeoutMs);
    // What accepting TCP clients cost the server thread: the accepts since
    // the plug-in was made and the time spent inside them.
    struct AcceptCost {
        int64_t accepts = 0;
        int64_t nanoseconds = 0;
    };
    AcceptCost acceptCost() const { return {acceptCount_.load(), acceptNanos_.load()}; }
    // Cameras whose last announced frame is held for image data requests.
    size_t cachedImageCount();
    // The server's set-up ended without sockets (bind failure and the like).
    bool serverFailed() const { return failed_.load(); }
    // Logs the count of client-caused lines left out once their second has
    // ended (the server thread calls it on every pass).
    void flushClientLines();
    // A line the application wrote for a client's request (level 1 to 4),
    // on whichever thread it wrote it: limited with the plug-in's own client
    // lines, escaped, then logged at its level.
    void hostLine(int32_t level, const char* line);
    // Whether the application's lines for this thread's calls come to
    // hostLine (ClientInputScope sets it).
    void routeHostLines(bool on);

private:
    friend struct RemotePluginAccess;

    // Whether a line of this format may go out now (always, unless the thread
    // is inside a ClientInputScope).
    bool admitLine(const char* format);
    void reportLeftOut(int leftOut);
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Where the server listens, or why it does not listen where it was told:
    // these lines always reach the program's log (never limited).
    void networkLine(bool warning, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void rebuildRemovedNames(const char* text);
    void tellClientsAboutLogging();
    int64_t now() const;

    // Sending.
    void sendUdp(const sockaddr_in& to, const Bytes& packet);
    ssize_t sendUdpChecked(const sockaddr_in& to, const Bytes& packet);
    bool sendTcp(const ConnectionPtr& connection, const Bytes& packet);
    // Whether the client's system has taken every definition sent on the
    // connection (acknowledged all bytes up to the last of them): only then
    // does a pose that goes by UDP, which may overtake the connection's
    // bytes, reach it after the definitions it decodes it with.
    bool definitionsTaken(const ConnectionPtr& connection);
    // Sends the held poses of every connection whose definitions have been
    // taken meanwhile (server thread); true while any are still held.
    bool releaseHeldPoses();
    void sendToEntry(const StreamEntry& entry, const Bytes& packet, bool alwaysConnection = false);
    void reply(const Requester& requester, const Bytes& packet);
    void wakeServer();
    // Removes expired entries; true when some live entry is left.
    bool purgeExpired();
    // Whether a live stream entry sends to `source` (address and port), one
    // with some of `flags` when they are not 0.
    bool holdsLiveStream(const sockaddr_in& source, uint32_t flags);
    // Drops the cached frames of cameras that no live stream announces.
    void releaseUnstreamedImages();

    // Server.
    void serverThread();
    // False when a socket could not be set up; `bindError` is then the
    // system's error of a failed bind (0 for any other failure).
    bool openSockets(uint32_t bindAddress, int port, int& bindError);
    bool acceptClient();  // false when nobody was waiting
    void readConnection(const ConnectionPtr& connection);
    void drainConnection(const ConnectionPtr& connection);
    void removeClient(const ConnectionPtr& connection, bool warning, const char* why);
    void closeServerSockets();
    // Greeting: an accepted connection waits until the greeter thread has
    // queued its greeting, and only then joins the connection list that the
    // server thread reads; what the greeting asks of the application is
    // asked once for all connections that came meanwhile.
    void startGreeter();
    void stopGreeter();
    void greeterThread();
    void greet(std::vector<ConnectionPtr>& batch);

    // Requests.
    void handleStreamRequest(const Requester& requester, const Request& request);
    void sendTexture(const Requester& requester, const Request& request);
    void sendImageData(const Requester& requester, const Request& request);
    void sendCameras(const Requester& requester);
    void snapActor(const Requester& requester, const Request& request);
    void logClientMessage(const Request& request);
    void sendTimePacket(const Requester& requester, const Bytes& packet);

    // Actors and poses.
    void sendActors(const ConnectionPtr& connection, const sockaddr_in* address, bool extended, bool boneTypes);
    // The application's current actor records (asks it; no lock needed).
    std::vector<const OrvantiActor*> currentActors();
    // sendActors with the records already fetched.
    void sendActorRecords(const ConnectionPtr& connection, const sockaddr_in* address, bool extended, bool boneTypes,
                          const std::vector<const OrvantiActor*>& records);
    void unregisterStreamCallbacks();

    RemoteHost host_;
    PluginDescriptor* descriptor_ = nullptr;

    std::atomic<int32_t> port_{2101};
    std::atomic<int32_t> packetLimit_{kDefaultPacketLimit};
    std::atomic<int32_t> dscp_{0};
    std::atomic<int32_t> delay_{0};
    std::atomic<int32_t> useLive_{0};
    std::atomic<int32_t> streamTcp_{0};
    std::atomic<int32_t> add2DRoot_{0};
    std::atomic<int32_t> onlyRetracked_{0};
    std::atomic<int32_t> deleteStopped_{0};
    std::atomic<int32_t> remoteLogging_{0};

    std::recursive_mutex lock_;
    std::vector<StreamEntry> streams_;
    std::vector<ConnectionPtr> connections_;
    std::map<const Connection*, std::set<const OrvantiActor*>> sentActorSets_;
    std::set<std::string> removedNames_;
    std::deque<Bytes> delayQueue_;
    int latencyCounter_ = 0;
    bool compression_ = false, extendedHeader_ = false, blendShapes_ = false;
    std::map<int32_t, std::shared_ptr<const CachedImage>> imageCache_;

    // Sockets: the UDP socket is used by every sending thread, so it closes
    // only under the exclusive side of udpMutex_.
    std::shared_mutex udpMutex_;
    int udpFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<size_t> totalQueued_{0};

    std::thread greeter_;
    std::mutex greetMutex_;
    std::condition_variable greetWake_;
    std::vector<ConnectionPtr> toGreet_;  // under greetMutex_
    bool greeterStop_ = false;            // under greetMutex_
    int greeting_ = 0;  // accepted, not yet in connections_ (under lock_)

    std::thread server_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> boundPort_{0};
    std::atomic<int64_t> acceptCount_{0};
    std::atomic<int64_t> acceptNanos_{0};
    std::mutex startedMutex_;
    std::condition_variable startedChanged_;
    bool setUpDone_ = false;

    ClientLineLimiter clientLines_;
};

} // namespace remote_orvanti
