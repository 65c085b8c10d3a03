// The plug-in's entry, its settings panel and the sending paths shared by the
// server thread and the callbacks.
#include "RemotePlugin.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace remote_orvanti {

namespace {

// Connects the application's C callbacks to the one RemotePlugin and carries what it sends. The
// callbacks find the plug-in through this pointer and do nothing while it is null. Panel changes
// land in atomics or, for the removed names, under lock_, from where the sending code picks them
// up. Packets go out through sendToEntry or reply, by UDP without waiting or by TCP with a queue
// that the server thread is woken for. Log lines caused by client input pass a limiter that counts
// per clock second.
std::atomic<RemotePlugin*> g_instance{nullptr};

// The C callbacks the application holds: they reach the process's plug-in.
void descriptorDeinit(PluginDescriptor*) {
    if (RemotePlugin* p = RemotePlugin::instance()) p->deinitPlugin();
}
void descriptorStart(PluginDescriptor*) {
    if (RemotePlugin* p = RemotePlugin::instance()) p->startServer();
}
void descriptorStop() {
    if (RemotePlugin* p = RemotePlugin::instance()) p->stopServer();
}
int descriptorConstraints(int, void*) { return 0; }
void descriptorWidgetChanged(const char* key) {
    if (RemotePlugin* p = RemotePlugin::instance()) p->onPanelSettingChanged(key);
}
void descriptorActorMode(int32_t actorId, int32_t mode) {
    if (RemotePlugin* p = RemotePlugin::instance()) p->onActorModeChanged(actorId, mode);
}

// The removed-bones text is read into a buffer of this size (199 characters).
constexpr int kRemoveBonesBuffer = 200;

} // namespace

// No exception may leave a callback into the application.
void poseCallback(OrvantiPose* pose, int32_t q) {
    RemotePlugin* p = RemotePlugin::instance();
    if (!p) return;
    try {
        // The pointer was loaded once into p, so the null test and this call concern the same
        // object.
        p->onPose(pose, q);
    } catch (...) {
    }
}
void arTagCallback(int64_t, int32_t count, OrvantiARTag* tags) {
    RemotePlugin* p = RemotePlugin::instance();
    if (!p) return;
    try {
        p->onARTags(count, tags);
    } catch (...) {
    }
}
void videoCallback(OrvantiImage* image) {
    RemotePlugin* p = RemotePlugin::instance();
    if (!p) return;
    try {
        p->onVideoFrame(image);
    } catch (...) {
    }
}

// The wake descriptor is created before the instance is published, so a callback that finds the
// plug-in also finds wakeFd_ set. If eventfd fails it is -1, which wakeServer and the destructor
// both test for.
RemotePlugin::RemotePlugin(const RemoteHost& host) : host_(host) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_instance.store(this);
}

RemotePlugin::~RemotePlugin() {
    // Runs while the instance is still registered and the wake descriptor is still open.
    deinitPlugin();
    RemotePlugin* self = this;
    // Clears the pointer only if it still names this object; a plug-in created later stays
    // registered.
    g_instance.compare_exchange_strong(self, nullptr);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

RemotePlugin* RemotePlugin::instance() { return g_instance.load(); }

namespace {
// How deep the current thread is in ClientInputScopes.
thread_local int t_clientInput = 0;
} // namespace

// The caller holds mutex_. Any change of window starts a new count, also a step back of the clock.
// The number left out is handed back once and then forgotten, so the caller has to report it.
int ClientLineLimiter::rollLocked(int64_t window) {
    if (window == window_) return 0;
    window_ = window;
    const int leftOut = leftOut_;
    lines_ = leftOut_ = 0;
    perKind_.clear();
    return leftOut;
}

int ClientLineLimiter::roll(int64_t window) {
    std::lock_guard<std::mutex> guard(mutex_);
    return rollLocked(window);
}

// Admits a line while its kind is below kPerKind and the window as a whole is below kPerWindow.
// kind is compared by address, not by content. leftOutBefore concerns the window that has just
// ended and is set whether or not this line is admitted.
ClientLineLimiter::Decision ClientLineLimiter::decide(const void* kind, int64_t window) {
    std::lock_guard<std::mutex> guard(mutex_);
    Decision d;
    d.leftOutBefore = rollLocked(window);
    int& ofKind = perKind_[kind];
    if (ofKind >= kPerKind || lines_ >= kPerWindow) {
        ++leftOut_;
        d.admit = false;
        return d;
    }
    ++ofKind;
    ++lines_;
    return d;
}

ClientInputScope::ClientInputScope(RemotePlugin& plugin) : plugin_(plugin) {
    // Scopes can nest; only the outermost one on a thread flushes and switches the routing.
    if (t_clientInput++ == 0) {
        // A new second's first request reports what the last one left out.
        plugin.flushClientLines();
        plugin.routeHostLines(true);
    }
}

ClientInputScope::~ClientInputScope() {
    // The depth is per thread, so a scope must end on the thread that began it.
    if (--t_clientInput == 0) plugin_.routeHostLines(false);
}

// Makes text that came from outside fit on one printable line. maxChars counts characters after
// escaping, and the cut marker comes on top of it. With a limit of 5, the letters abc and a
// newline fill it exactly; a following control byte would need 4 more, so the marker is added
// instead.
std::string logText(const std::string& bytes, size_t maxChars) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(bytes.size(), maxChars) + 16);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Room for the longest escape, four characters, and the zero that strlen below relies on.
        // A zero byte in the input is no problem, as it is spelled out in hex.
        char escape[5] = {};
        if (c == '\\') {
            std::memcpy(escape, "\\\\", 2);
        } else if (c == '\n') {
            std::memcpy(escape, "\\n", 2);
        } else if (c == '\r') {
            std::memcpy(escape, "\\r", 2);
        } else if (c == '\t') {
            std::memcpy(escape, "\\t", 2);
        } else if (c < 0x20 || c > 0x7e) {
            escape[0] = '\\';
            escape[1] = 'x';
            // High half first: byte 0x1b gives hex[1] and hex[11], that is 1b.
            escape[2] = hex[c >> 4];
            escape[3] = hex[c & 15];
        } else {
            escape[0] = char(c);
        }
        const size_t n = std::strlen(escape);
        // Tested before appending, so an escape is either whole or absent.
        if (out.size() + n > maxChars) {
            out += kCutMarker;
            return out;
        }
        out.append(escape, n);
    }
    return out;
}

namespace {
// The application's lines for a client's request come here from the host.
void hostLineCallback(int32_t level, const char* line) {
    RemotePlugin* p = RemotePlugin::instance();
    if (!p) return;
    try {
        p->hostLine(level, line);
    } catch (...) {
    }
}
} // namespace

void RemotePlugin::routeHostLines(bool on) {
    if (host_.setClientLineFunction) host_.setClientLineFunction(on ? hostLineCallback : nullptr);
}

void RemotePlugin::hostLine(int32_t level, const char* line) {
    // One kind per level: the application's formats are not ours to tell apart.
    static const char kinds[5] = {};
    // The clamp keeps the index inside kinds: level 0 counts as 1 and level 7 as 4.
    level = std::max<int32_t>(1, std::min<int32_t>(4, level));
    const ClientLineLimiter::Decision d = clientLines_.decide(&kinds[level], now());
    // Comes before the admission test; otherwise the count would be lost when this line is itself
    // refused.
    reportLeftOut(d.leftOutBefore);
    if (!d.admit) return;
    const std::string text = logText(line ? line : "", kMaxHostLine);
    // Without logError a level 1 line falls through to the next test and is written as a warning.
    if (level == 1 && host_.logError)
        host_.logError("%s", text.c_str());
    else if (level <= 2)
        host_.logWarning("%s", text.c_str());
    else
        host_.logInfo("%s", text.c_str());
}

// Writes to the host directly. Going through warn would put the report under the limiter it
// reports on.
void RemotePlugin::reportLeftOut(int leftOut) {
    if (leftOut <= 0) return;
    char line[128];
    std::snprintf(line, sizeof line, "RemoteOrvanti: left out %d log lines caused by client input", leftOut);
    host_.logWarning("%s", line);
}

// Rolls the window without asking to write a line, so that a count is reported even if the next
// request logs nothing.
void RemotePlugin::flushClientLines() { reportLeftOut(clientLines_.roll(now())); }

// Outside a ClientInputScope every line passes. Inside one, the address of the format is the kind,
// so callers should pass string literals: a format built at run time would not be recognised as
// the same kind.
bool RemotePlugin::admitLine(const char* format) {
    if (t_clientInput == 0) return true;
    const ClientLineLimiter::Decision d = clientLines_.decide(format, now());
    reportLeftOut(d.leftOutBefore);
    return d.admit;
}

void RemotePlugin::info(const char* format, ...) {
    if (!admitLine(format)) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line goes out as an argument of "%s". A joint name containing a percent sign
    // would otherwise be read as a format. Text beyond 2047 characters is cut by vsnprintf.
    host_.logInfo("%s", line);
}

void RemotePlugin::warn(const char* format, ...) {
    if (!admitLine(format)) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    host_.logWarning("%s", line);
}

// Does not ask the limiter, so these lines are written even within a client's request.
void RemotePlugin::networkLine(bool warning, const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (warning)
        (host_.networkWarning ? host_.networkWarning : host_.logWarning)("%s", line);
    else
        (host_.networkInfo ? host_.networkInfo : host_.logInfo)("%s", line);
}

int64_t RemotePlugin::now() const { return host_.calendarSeconds(); }

bool RemotePlugin::init(PluginDescriptor* d) {
    if (!d || d->interfaceVersion != ORVANTI_INTERFACE_VERSION) return false;
    // Has to be set before the removeBones call at the end, which returns at once without a
    // descriptor.
    descriptor_ = d;
    d->name = "RemoteOrvanti";
    d->reservedInt1 = 1;
    d->reservedInt2 = 1;
    d->dockArea = 2;
    d->start = descriptorStart;
    d->stop = descriptorStop;
    d->deinit = descriptorDeinit;
    d->getConstraints = descriptorConstraints;
    d->widgetChanged = descriptorWidgetChanged;
    d->actorModeChanged = descriptorActorMode;

    host_.addPanel(d);
    // value carries the default into the call, and whatever it holds afterwards is taken as the
    // setting. It is therefore set anew before each control.
    int32_t value = 2101;
    host_.panelAddSpinBox(d, "port", "Port:", 2101, 65535, &value, 1);
    port_ = value;
    value = 1500;
    host_.panelAddSpinBox(d, "mtu", "MTU:", 500, 10000, &value, 100);
    // The MTU counts the whole IP packet; 20 bytes of IPv4 header and 8 of UDP come off it. 1500
    // leaves 1472 bytes for a packet.
    packetLimit_ = value - 28;
    value = 0;
    host_.panelAddCheckBox(d, "dscp", "Enable VoIP Priority", &value);
    dscp_ = value != 0;
    value = 0;
    host_.panelAddSpinBox(d, "delay", "Delay (frames):", 0, 500, &value, 1);
    delay_ = value;
    // Each row joins a panel key to the atomic it controls. The keys must match those compared in
    // onPanelSettingChanged, or a later change would have no effect.
    const struct {
        const char* key;
        const char* label;
        std::atomic<int32_t>* target;
    } boxes1[] = {{"useLive", "Use Live Shot", &useLive_},
                  {"streamTCP", "Stream over TCP", &streamTcp_},
                  {"add2DRoot", "Add 2D Root", &add2DRoot_},
                  {"onlyRetracked", "Stream only retracked", &onlyRetracked_}};
    for (const auto& b : boxes1) {
        value = 0;
        host_.panelAddCheckBox(d, b.key, b.label, &value);
        *b.target = value != 0;
    }
    host_.panelAddLineEdit(d, "removeBones", "Remove Bones (separate with ';')");
    const struct {
        const char* key;
        const char* label;
        std::atomic<int32_t>* target;
    } boxes2[] = {{"deleteStopped", "Delete Stopped Skeletons", &deleteStopped_},
                  {"remoteLogging", "Send Logs to Orvanti", &remoteLogging_}};
    for (const auto& b : boxes2) {
        value = 0;
        host_.panelAddCheckBox(d, b.key, b.label, &value);
        *b.target = value != 0;
    }
    // Adding a line edit gives no value back, so the text is fetched by the same path as a later
    // change.
    onPanelSettingChanged("removeBones");
    return true;
}

// The key only says which control changed; the value is read back from the panel. Unknown keys are
// ignored.
void RemotePlugin::onPanelSettingChanged(const char* key) {
    if (!key || !descriptor_) return;
    const std::string k = key;
    if (k == "port") {
        port_ = host_.panelGetSpinBoxValue(descriptor_, key);
    } else if (k == "delay") {
        delay_ = host_.panelGetSpinBoxValue(descriptor_, key);
    } else if (k == "mtu") {
        packetLimit_ = host_.panelGetSpinBoxValue(descriptor_, key) - 28;
    } else if (k == "dscp") {
        dscp_ = host_.panelIsCheckBoxChecked(descriptor_, key) != 0;
        // udpFd_ is used under the shared lock, as in sendUdpChecked. With no socket open only the
        // flag is stored.
        std::shared_lock<std::shared_mutex> udp(udpMutex_);
        if (udpFd_ >= 0) {
            // The DSCP value sits in the upper six bits of the byte: 46, expedited forwarding,
            // shifted left by two is 0xB8.
            const int tos = dscp_ ? 0xB8 : 0;
            ::setsockopt(udpFd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        }
    } else if (k == "streamTCP") {
        streamTcp_ = host_.panelIsCheckBoxChecked(descriptor_, key) != 0;
    } else if (k == "useLive") {
        useLive_ = host_.panelIsCheckBoxChecked(descriptor_, key) != 0;
    } else if (k == "add2DRoot") {
        add2DRoot_ = host_.panelIsCheckBoxChecked(descriptor_, key) != 0;
    } else if (k == "onlyRetracked") {
        // Taken at once like every other switch: a user who ticks it expects
        // the next actors sent to follow it.
        onlyRetracked_ = host_.panelIsCheckBoxChecked(descriptor_, key) != 0;
    } else if (k == "deleteStopped") {
        deleteStopped_ = host_.panelIsCheckBoxChecked(descriptor_, key) != 0;
    } else if (k == "remoteLogging") {
        remoteLogging_ = host_.panelIsCheckBoxChecked(descriptor_, key) != 0;
        // Must follow the assignment, as the packet is chosen from remoteLogging_.
        tellClientsAboutLogging();
    } else if (k == "removeBones") {
        char text[kRemoveBonesBuffer] = {};
        host_.panelGetLineEditText(descriptor_, key, text, kRemoveBonesBuffer);
        text[kRemoveBonesBuffer - 1] = 0;
        rebuildRemovedNames(text);
    }
}

// Splits at semicolons without trimming, under one lock so that readers see no half-built set.
// "Hips;;Neck;" gives Hips, an empty name and Neck; in "Hips; Neck" the second name keeps its
// leading space.
void RemotePlugin::rebuildRemovedNames(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    removedNames_.clear();
    const std::string all = text;
    size_t from = 0;
    for (;;) {
        const size_t semicolon = all.find(';', from);
        if (semicolon == std::string::npos) break;
        const std::string piece = all.substr(from, semicolon - from);
        removedNames_.insert(piece);
        info("remove %s", piece.c_str());
        from = semicolon + 1;
    }
    // Takes the piece after the last semicolon. When the text ends in one, from equals the size
    // and no extra empty name is added.
    if (from < all.size()) {
        const std::string piece = all.substr(from);
        removedNames_.insert(piece);
        info("remove %s", piece.c_str());
    }
}

std::set<std::string> RemotePlugin::removedJointNames() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Returns a copy, so the caller can go through it without holding the lock.
    return removedNames_;
}

void RemotePlugin::tellClientsAboutLogging() {
    const bool on = remoteLogging_ != 0;
    const Bytes packet = encodeHeaderOnly(on ? kLogForwardingOn : kLogForwardingOff);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        purgeExpired();
        for (const StreamEntry& e : streams_) {
            // The true makes a client with a connection hear of the change there, even when its
            // stream data goes by UDP.
            sendToEntry(e, packet, true);
            warn("RemoteOrvanti: %s remote logging on %s socket", on ? "enabling" : "disabling",
                 e.connection ? "tcp" : "udp");
        }
    }
}

std::vector<StreamEntry> RemotePlugin::streams() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return streams_;
}

size_t RemotePlugin::connectionCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return connections_.size();
}

// The caller must hold lock_, since streams_ is rebuilt and references into it become invalid. An
// entry lasts through its expiry second: at time 100 an expiry of 99 is dropped and 100 is kept.
// The result tells whether any stream remains.
bool RemotePlugin::purgeExpired() {
    const int64_t t = now();
    std::vector<StreamEntry> kept;
    kept.reserve(streams_.size());
    for (StreamEntry& e : streams_)
        if (!(e.expiry < t)) kept.push_back(std::move(e));
    streams_.swap(kept);
    // Follows the swap, so that images are judged against the remaining streams.
    releaseUnstreamedImages();
    return !streams_.empty();
}

// ---------------------------------------------------------------- sending

ssize_t RemotePlugin::sendUdpChecked(const sockaddr_in& to, const Bytes& packet) {
    std::shared_lock<std::shared_mutex> udp(udpMutex_);
    if (udpFd_ < 0) {
        // Lets the caller read errno the same way whether the socket is absent or sendto failed.
        errno = EBADF;
        return -1;
    }
    // Does not wait: when the socket's buffer is full the call returns -1 and the packet is
    // dropped.
    return ::sendto(udpFd_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void RemotePlugin::sendUdp(const sockaddr_in& to, const Bytes& packet) { (void)sendUdpChecked(to, packet); }

// Sends what the socket takes at once and queues the rest. True means that the connection was open
// when the packet was handed over, not that its bytes have left.
bool RemotePlugin::sendTcp(const ConnectionPtr& c, const Bytes& packet) {
    if (!c || packet.empty()) return false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(c->sendMutex);
        if (c->closed || c->broken) return false;
        // Counts the whole packet, sent or queued; definitionsTaken works out from it how far the
        // client has got.
        c->handed += packet.size();
        size_t sent = 0;
        // With older bytes still queued a direct send would overtake them and break the byte
        // stream, so the packet goes behind them.
        if (c->queue.empty()) {
            while (sent < packet.size()) {
                const ssize_t n = ::send(c->fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent += size_t(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // The socket is full, which is no error: the loop ends and the remainder is
                // queued.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                // The peer is gone: the server thread removes the client.
                c->broken = true;
                wake = true;
                break;
            }
        }
        if (!c->broken && sent < packet.size()) {
            // Only the unsent tail is kept: of 1000 bytes with 600 sent, the last 400 are queued.
            // Queuing the whole packet would repeat the first part in the stream.
            c->queue.emplace_back(packet.begin() + std::ptrdiff_t(sent), packet.end());
            const size_t added = packet.size() - sent;
            c->queued += added;
            totalQueued_ += added;
            // A client that reads too slowly is given up once its queue passes the limit, which
            // bounds the memory it can hold.
            if (c->queued > kMaxQueuedPerConnection) c->broken = true;
            wake = true;
        }
    }
    // Done after sendMutex is released, so the woken thread does not have to wait for it here.
    if (wake) wakeServer();
    return true;
}

bool RemotePlugin::definitionsTaken(const ConnectionPtr& c) {
    if (!c) return false;
    std::lock_guard<std::mutex> guard(c->sendMutex);
    if (c->closed || c->broken) return false;
    // Zero means there are no definitions to wait for.
    if (c->definitionsEnd == 0) return true;
    // Bytes in the system's send queue: not yet sent, or sent and not yet
    // acknowledged by the client's system.
    int inSystem = 0;
    if (::ioctl(c->fd, SIOCOUTQ, &inSystem) != 0 || inSystem < 0) return false;
    const uint64_t pending = uint64_t(c->queued) + uint64_t(inSystem);
    // Bytes handed over minus bytes still pending are those the client's system has acknowledged.
    // With 5000 handed over, 300 queued and 700 in the system, 4000 have arrived, enough for
    // definitionsEnd = 4000 but not 4001. The minimum keeps the unsigned subtraction from
    // wrapping.
    return c->handed - std::min<uint64_t>(pending, c->handed) >= c->definitionsEnd;
}

// Sends poses that were held back until the definitions, which travel by TCP, have arrived; the
// poses go by UDP and could overtake them. Returns true while some connection still has to wait,
// so the caller knows to try again. lock_ is taken before a connection's sendMutex, and that order
// must be kept.
bool RemotePlugin::releaseHeldPoses() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    bool holding = false;
    for (const ConnectionPtr& c : connections_) {
        if (c->heldPoses.empty()) continue;
        // Only while the connection still streams poses.
        const bool streaming = std::any_of(streams_.begin(), streams_.end(), [&](const StreamEntry& e) {
            return e.connection == c && (e.flags & kFlagPoses) && e.expiry >= now();
        });
        if (!streaming) {
            // Poses held for a stream that has ended are dropped, not sent late.
            c->heldPoses.clear();
            continue;
        }
        if (!definitionsTaken(c)) {
            holding = true;
            continue;
        }
        for (const auto& held : c->heldPoses)
            for (const Bytes& p : held.second.packets)
                sendUdp(held.second.to, p);
        c->heldPoses.clear();
    }
    return holding;
}

void RemotePlugin::wakeServer() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    // An eventfd adds up its writes, so several wakes before the server thread reads become one. A
    // failed write can be ignored: with the counter full the descriptor is readable already.
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

// The connection is used only when TCP streaming is on or the caller insists; otherwise even a
// client with a connection gets the packet at its UDP address.
void RemotePlugin::sendToEntry(const StreamEntry& e, const Bytes& packet, bool alwaysConnection) {
    if (e.connection && (alwaysConnection || streamTcp_ != 0))
        sendTcp(e.connection, packet);
    else
        sendUdp(e.address, packet);
}

void RemotePlugin::reply(const Requester& r, const Bytes& packet) {
    // A request by datagram has a source address and is answered there; otherwise the answer goes
    // back on the connection it came by.
    if (r.from)
        sendUdp(*r.from, packet);
    else if (r.connection)
        sendTcp(r.connection, packet);
}

} // namespace remote_orvanti
