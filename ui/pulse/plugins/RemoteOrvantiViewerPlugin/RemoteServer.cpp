// The server thread: the UDP socket and the TCP listening socket on one port,
// the accepted connections, request assembly and the TCP send queues.
#include "RemotePlugin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace remote_orvanti {

namespace {

std::string dotted(uint32_t hostOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

void RemotePlugin::startServer() {
    if (server_.joinable()) stopServer();
    stop_ = false;
    failed_ = false;
    {
        std::lock_guard<std::mutex> guard(startedMutex_);
        setUpDone_ = false;
    }
    running_ = true;
    server_ = std::thread([this] {
        try {
            serverThread();
        } catch (const std::exception& e) {
            warn("RemoteOrvanti: server thread ended: %s", e.what());
        } catch (...) {
            warn("RemoteOrvanti: server thread ended by an unknown error");
        }
        closeServerSockets();
        {
            std::lock_guard<std::mutex> guard(startedMutex_);
            setUpDone_ = true;
        }
        startedChanged_.notify_all();
        running_ = false;
    });
}

bool RemotePlugin::waitUntilListening(int timeoutMs) {
    std::unique_lock<std::mutex> guard(startedMutex_);
    startedChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return setUpDone_; });
    return boundPort_.load() != 0;
}

void RemotePlugin::unregisterStreamCallbacks() {
    host_.unregisterPoseCallback(poseCallback);
    host_.unregisterARTagCallback(arTagCallback);
}

void RemotePlugin::stopServer() {
    stop_ = true;
    wakeServer();
    // The thread sees the flag after one wait of at most kPollTimeoutMs; it is
    // joined rather than left running, because a thread still alive at exit
    // would meet the program's static destruction.
    if (server_.joinable()) server_.join();
    unregisterStreamCallbacks();
}

void RemotePlugin::deinitPlugin() {
    stop_ = true;
    wakeServer();
    if (server_.joinable()) server_.join();
}

bool RemotePlugin::openSockets(uint32_t bindAddress, int port, int& bindError) {
    bindError = 0;
    const std::string where = dotted(bindAddress);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(uint16_t(port));
    local.sin_addr.s_addr = htonl(bindAddress);
    const int yes = 1;

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0) {
        warn("RemoteOrvanti: Socket creation failed.");
        return false;
    }
    if (::setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        warn("RemoteOrvanti: cannot reuse socket address.");
        ::close(udp);
        return false;
    }
    if (::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        bindError = errno;
        networkLine(true, "RemoteOrvanti: Socket cannot bind to port %d of %s: %s", port, where.c_str(),
                    std::strerror(bindError));
        ::close(udp);
        return false;
    }
    setNonBlocking(udp);
    const int tos = dscp_ ? 0xB8 : 0;
    ::setsockopt(udp, IPPROTO_IP, IP_TOS, &tos, sizeof tos);

    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = tcp >= 0;
    if (!ok) warn("RemoteOrvanti: Socket creation failed.");
    if (ok && ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        warn("RemoteOrvanti: cannot reuse socket address.");
        ok = false;
    }
    if (ok && ::bind(tcp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        bindError = errno;
        networkLine(true, "RemoteOrvanti: TCP socket cannot bind to port %d of %s: %s", port, where.c_str(),
                    std::strerror(bindError));
        ok = false;
    }
    if (ok && ::listen(tcp, 4) != 0) {
        warn("RemoteOrvanti: TCP socket cannot listen on port %d: %s", port, std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        // Nobody would read the UDP socket: close it too, so that the port is
        // free for the next start.
        if (tcp >= 0) ::close(tcp);
        ::close(udp);
        return false;
    }
    setNonBlocking(tcp);
    {
        std::unique_lock<std::shared_mutex> guard(udpMutex_);
        udpFd_ = udp;
    }
    listenFd_ = tcp;
    return true;
}

void RemotePlugin::closeServerSockets() {
    // The greeter first: it may still add connections to the list.
    stopGreeter();
    // Connections end with the thread that serves them: nobody would read
    // their requests or drain their queues.
    std::vector<ConnectionPtr> all;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        all = connections_;
    }
    for (const ConnectionPtr& c : all)
        removeClient(c, false, nullptr);
    {
        std::unique_lock<std::shared_mutex> guard(udpMutex_);
        if (udpFd_ >= 0) ::close(udpFd_);
        udpFd_ = -1;
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    boundPort_ = 0;
}

bool bindAddressFromSetting(const char* text, uint32_t& address) {
    if (!text || !text[0]) {
        address = INADDR_LOOPBACK;
        return true;
    }
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}

bool interfaceAddresses(std::vector<InterfaceAddress>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress a;
        a.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
            a.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        // The C library fills this one field with the broadcast address, with
        // the peer's address of a point-to-point link, or, when the kernel
        // holds neither (an address added without "brd", a /32, a /31), with
        // the address itself. Only an address of the address's own network
        // other than itself, on an interface that broadcasts, is a broadcast
        // address; a peer of a /32 lies outside that network.
        if ((i->ifa_flags & IFF_BROADCAST) && !(i->ifa_flags & IFF_POINTOPOINT) && i->ifa_broadaddr &&
            i->ifa_broadaddr->sa_family == AF_INET) {
            const uint32_t b = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
            if (b != a.address && (b & a.netmask) == (a.address & a.netmask)) {
                a.hasBroadcast = true;
                a.broadcast = b;
            }
        }
        out.push_back(a);
    }
    ::freeifaddrs(list);
    return true;
}

BindAddressKind bindAddressKind(uint32_t address, const std::vector<InterfaceAddress>& interfaces) {
    if (address == INADDR_ANY) return BindAddressKind::ThisComputer;
    if ((address >> 28) == 0xE) return BindAddressKind::Multicast;
    if (address == INADDR_BROADCAST) return BindAddressKind::Broadcast;
    // An address an interface holds is this computer's, whatever another
    // network's broadcast address happens to be.
    for (const InterfaceAddress& i : interfaces)
        if (address == i.address) return BindAddressKind::ThisComputer;
    for (const InterfaceAddress& i : interfaces) {
        if (i.hasBroadcast && address == i.broadcast) return BindAddressKind::Broadcast;
        // A network's last address is its broadcast address whether or not
        // the interface announces one (the loopback network's 127.255.255.255);
        // networks of one or two addresses have none.
        const uint32_t host = ~i.netmask;
        if (host > 1 && address == ((i.address & i.netmask) | host)) return BindAddressKind::Broadcast;
    }
    // Every other address of the loopback network reaches this computer.
    for (const InterfaceAddress& i : interfaces)
        if (i.loopback && (address & i.netmask) == (i.address & i.netmask)) return BindAddressKind::ThisComputer;
    return BindAddressKind::NotThisComputer;
}

void RemotePlugin::serverThread() {
    // Where to listen: this computer only unless the user opens the port to
    // a network. Whoever reaches the port can start and stop recordings,
    // delete and rename actors and aim streams at any address, and nothing
    // tells one peer from another.
    uint32_t bindAddress = INADDR_LOOPBACK;
    if (descriptor_ && host_.retrieveString) {
        char text[64] = {};
        host_.retrieveString(descriptor_, "bindAddress", text, sizeof text, "");
        text[sizeof text - 1] = 0;
        if (!bindAddressFromSetting(text, bindAddress)) {
            networkLine(true,
                        "RemoteOrvanti: bindAddress \"%s\" is not a dotted IPv4 address (empty for this computer only, "
                        "0.0.0.0 for every network). listening on 127.0.0.1 only",
                        logText(text).c_str());
            bindAddress = INADDR_LOOPBACK;
        }
    }
    // The system binds a multicast group or a broadcast address as readily as
    // one of its own, and nothing then reaches the port: such an address, and
    // one that no interface has, is refused as an unreadable text is.
    if (bindAddress != INADDR_LOOPBACK) {
        std::vector<InterfaceAddress> interfaces;
        const bool listed = interfaceAddresses(interfaces);
        const BindAddressKind kind = bindAddressKind(bindAddress, interfaces);
        const char* refusal = nullptr;
        if (kind == BindAddressKind::Multicast)
            refusal = "is a multicast address, not an address of this computer";
        else if (kind == BindAddressKind::Broadcast)
            refusal = "is a broadcast address, not an address of this computer";
        else if (kind == BindAddressKind::NotThisComputer && listed)
            refusal = "is not an address of this computer";
        // Unlisted interfaces leave a unicast address to the bind below.
        if (refusal) {
            networkLine(true, "RemoteOrvanti: bindAddress %s %s. listening on 127.0.0.1 only",
                        dotted(bindAddress).c_str(), refusal);
            bindAddress = INADDR_LOOPBACK;
        }
    }
    const int port = port_;
    int bindError = 0;
    bool open = openSockets(bindAddress, port, bindError);
    if (!open && bindError == EADDRNOTAVAIL && bindAddress != INADDR_LOOPBACK) {
        // A valid address that is not this computer's (an interface gone
        // since it was listed above): this computer's own clients keep their
        // port, as for a setting we cannot read.
        networkLine(true, "RemoteOrvanti: bindAddress %s is not an address of this computer. listening on 127.0.0.1 only",
                    dotted(bindAddress).c_str());
        bindAddress = INADDR_LOOPBACK;
        open = openSockets(bindAddress, port, bindError);
    }
    if (!open) {
        failed_ = true;
        return;
    }
    if ((bindAddress >> 24) == 127) {
        networkLine(false, "RemoteOrvanti: listening on %s port %d (UDP and TCP), this computer only",
                    dotted(bindAddress).c_str(), port);
    } else {
        networkLine(true,
                    "RemoteOrvanti: listening on %s port %d (UDP and TCP), %s: anyone who reaches the port is answered",
                    dotted(bindAddress).c_str(), port, bindAddress == INADDR_ANY ? "every network" : "that address");
    }
    boundPort_ = port;
    startGreeter();
    {
        std::lock_guard<std::mutex> guard(startedMutex_);
        setUpDone_ = true;
    }
    startedChanged_.notify_all();

    std::vector<pollfd> fds;
    std::vector<ConnectionPtr> watched;
    uint8_t datagram[kMaxTcpRequest];
    while (!stop_) {
        fds.clear();
        watched.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({udpFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            watched = connections_;
        }
        for (const ConnectionPtr& c : watched) {
            short events = POLLIN;
            {
                std::lock_guard<std::mutex> guard(c->sendMutex);
                if (!c->queue.empty()) events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
        }
        // Held poses go as soon as their client has taken its definitions,
        // which no descriptor of ours announces: look again soon.
        const bool holding = releaseHeldPoses();
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), holding ? 10 : kPollTimeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ClientInputScope input(*this);
            for (size_t i = watched.size(); i-- > 0;) {
                int pending = 0;
                socklen_t length = sizeof pending;
                if (::getsockopt(watched[i]->fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
                    removeClient(watched[i], true, "closing socket");
                }
            }
            warn("RemoteOrvanti: error reading from sockets: %s", std::strerror(error));
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
            (void)ignored;
        }
        if (stop_) break;
        flushClientLines();
        // From here on every line is one that clients caused: connections
        // accepted, refused, removed, their requests.
        ClientInputScope input(*this);

        // Connections that broke while sending, or fell too far behind.
        size_t total = 0;
        ConnectionPtr longest;
        size_t longestQueued = 0;
        for (const ConnectionPtr& c : watched) {
            bool broken = false;
            size_t queued = 0;
            {
                std::lock_guard<std::mutex> guard(c->sendMutex);
                broken = c->broken;
                queued = c->queued;
            }
            if (broken) {
                if (queued > kMaxQueuedPerConnection)
                    warn("RemoteOrvanti: client sock %d does not read (%zu bytes queued). removing it", c->fd, queued);
                removeClient(c, false, nullptr);
                continue;
            }
            total += queued;
            if (queued > longestQueued) {
                longestQueued = queued;
                longest = c;
            }
        }
        if (total > kMaxQueuedTotal && longest) {
            warn("RemoteOrvanti: %zu bytes queued for all clients. removing sock %d", total, longest->fd);
            removeClient(longest, false, nullptr);
        }

        // Requests begun and never finished.
        const auto t = std::chrono::steady_clock::now();
        for (const ConnectionPtr& c : watched) {
            if (!c->closed && c->have > 0 && t - c->started > std::chrono::milliseconds(kRequestTimeoutMs)) {
                warn("RemoteOrvanti: request unfinished after %d ms. removing client: sock %d", kRequestTimeoutMs,
                     c->fd);
                removeClient(c, false, nullptr);
            }
        }
        // Frames whose last image stream has ended, expired or lost its
        // connection go at once, not at the next frame or request.
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            releaseUnstreamedImages();
        }
        if (ready == 0) continue;
        // Datagrams waiting, a bounded number per pass so that the TCP
        // clients are served in between.
        for (int k = 0; k < 64 && (fds[1].revents & POLLIN); ++k) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(udpFd_, datagram, kMaxDatagram, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) break;
            ClientInputScope input(*this);
            if (n < kHeaderSize) {
                warn("RemoteOrvanti: received invalid packet of size %d", int(n));
            } else {
                Requester r;
                r.from = &from;
                handleRequest(r, datagram, size_t(n));
            }
        }
        if (fds[2].revents & POLLIN)
            for (int k = 0; k < 16 && acceptClient(); ++k) {
            }
        for (size_t i = watched.size(); i-- > 0;) {
            // Removed earlier in this pass: its number may already be reused.
            if (watched[i]->closed) continue;
            const short revents = fds[3 + i].revents;
            if (revents & POLLOUT) drainConnection(watched[i]);
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && !watched[i]->closed) readConnection(watched[i]);
        }
    }
}

bool RemotePlugin::acceptClient() {
    const auto begun = std::chrono::steady_clock::now();
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            warn("RemoteOrvanti: accepting socket failed: %s", std::strerror(errno));
        return false;
    }
    struct Timed {
        RemotePlugin& p;
        std::chrono::steady_clock::time_point begun;
        ~Timed() {
            p.acceptNanos_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                   begun)
                                  .count();
            ++p.acceptCount_;
        }
    } timed{*this, begun};
    // Every packet goes out as soon as it is written: a small one held back
    // for the acknowledgement of the one before (the client's system may
    // delay it by 40 ms) would reach the client after the datagrams sent
    // behind it, and poses over the connection would lag by as much.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->peerAddress = ntohl(peer.sin_addr.s_addr);
    c->peerPort = ntohs(peer.sin_port);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        c->localAddress = ntohl(local.sin_addr.s_addr);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (connections_.size() + size_t(greeting_) >= size_t(kMaxConnections)) {
            warn("RemoteOrvanti: %d clients connected. refusing %s:%d", kMaxConnections, dotted(c->peerAddress).c_str(),
                 int(c->peerPort));
            ::close(fd);
            return true;
        }
        ++greeting_;
    }
    // Nothing here asks the application: with a shot open its answers for a
    // greeting took some 50 ms, and a burst of connects then kept everybody
    // else (and later connects, beyond the listen backlog) waiting.
    {
        std::lock_guard<std::mutex> guard(greetMutex_);
        toGreet_.push_back(std::move(c));
    }
    greetWake_.notify_one();
    return true;
}

void RemotePlugin::startGreeter() {
    {
        std::lock_guard<std::mutex> guard(greetMutex_);
        greeterStop_ = false;
    }
    greeter_ = std::thread([this] { greeterThread(); });
}

void RemotePlugin::stopGreeter() {
    {
        std::lock_guard<std::mutex> guard(greetMutex_);
        greeterStop_ = true;
    }
    greetWake_.notify_all();
    if (greeter_.joinable()) greeter_.join();
    // Accepted and never greeted: nobody will serve them.
    std::vector<ConnectionPtr> left;
    {
        std::lock_guard<std::mutex> guard(greetMutex_);
        left.swap(toGreet_);
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const ConnectionPtr& c : left) {
        std::lock_guard<std::mutex> send(c->sendMutex);
        c->closed = true;
        ::close(c->fd);
    }
    greeting_ = 0;
}

void RemotePlugin::greeterThread() {
    for (;;) {
        std::vector<ConnectionPtr> batch;
        {
            std::unique_lock<std::mutex> guard(greetMutex_);
            greetWake_.wait(guard, [this] { return greeterStop_ || !toGreet_.empty(); });
            if (greeterStop_) return;
            batch.swap(toGreet_);
        }
        ClientInputScope input(*this);
        try {
            greet(batch);
        } catch (const std::exception& e) {
            warn("RemoteOrvanti: greeting clients failed: %s", e.what());
        } catch (...) {
            warn("RemoteOrvanti: greeting clients failed");
        }
        // Whatever a failure left ungreeted is closed.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (const ConnectionPtr& c : batch) {
            if (!c) continue;
            --greeting_;
            std::lock_guard<std::mutex> send(c->sendMutex);
            c->closed = true;
            ::close(c->fd);
        }
    }
}

void RemotePlugin::greet(std::vector<ConnectionPtr>& batch) {
    // Asked once for the whole batch and outside the lock, so that the pose
    // callback never waits for the application's answers.
    const std::vector<const OrvantiActor*> actors = currentActors();
    const Bytes frameRate = encodeFrameRate(host_.getFramerate(useLive_));
    for (ConnectionPtr& slot : batch) {
        const ConnectionPtr c = std::move(slot);
        slot.reset();
        {
            // Under the lock, so that the server thread sees the connection
            // only with its greeting queued: every reply comes after it.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            --greeting_;
            connections_.push_back(c);
            sendActorRecords(c, nullptr, true, true, actors);
            sendTcp(c, encodeHeaderOnly(kTcpGreeting));
            sendTcp(c, encodeHeaderOnly(remoteLogging_ ? kLogForwardingOn : kLogForwardingOff));
            sendTcp(c, frameRate);
            info("RemoteOrvanti: client connected: sock %d", c->fd);
        }
    }
    wakeServer();
}

void RemotePlugin::readConnection(const ConnectionPtr& c) {
    // A bounded number of requests per pass, so that one busy client cannot
    // keep the others waiting.
    for (int handled = 0; handled < 64;) {
        const ssize_t n = ::recv(c->fd, c->buffer + c->have, c->need - c->have, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            removeClient(c, false, "removing client");
            return;
        }
        if (n < 0) return;
        if (c->have == 0) c->started = std::chrono::steady_clock::now();
        c->have += size_t(n);
        if (c->have < c->need) continue;
        if (c->need == size_t(kHeaderSize)) {
            std::string message;
            const int length = tcpRequestLength(packetSize(c->buffer), &message);
            if (length < 0) {
                ClientInputScope input(*this);
                warn("%s", message.c_str());
                removeClient(c, false, nullptr);
                return;
            }
            if (length > kHeaderSize) {
                c->need = size_t(length);
                continue;
            }
        }
        const size_t length = c->need;
        c->have = 0;
        c->need = kHeaderSize;
        Requester r;
        r.connection = c;
        handleRequest(r, c->buffer, length);
        ++handled;
        // The request may have ended the connection.
        {
            std::lock_guard<std::mutex> guard(c->sendMutex);
            if (c->closed) return;
        }
    }
}

void RemotePlugin::drainConnection(const ConnectionPtr& c) {
    std::lock_guard<std::mutex> guard(c->sendMutex);
    while (!c->closed && !c->queue.empty()) {
        Bytes& front = c->queue.front();
        const ssize_t n = ::send(c->fd, front.data() + c->frontOffset, front.size() - c->frontOffset,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c->broken = true;
            return;
        }
        c->frontOffset += size_t(n);
        c->queued -= size_t(n);
        totalQueued_ -= size_t(n);
        if (c->frontOffset == front.size()) {
            c->queue.pop_front();
            c->frontOffset = 0;
        }
    }
}

void RemotePlugin::removeClient(const ConnectionPtr& c, bool warning, const char* why) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = std::find(connections_.begin(), connections_.end(), c);
        if (it == connections_.end()) return;
        connections_.erase(it);
        sentActorSets_.erase(c.get());
        for (StreamEntry& e : streams_)
            if (e.connection == c) e.expiry = 0;
    }
    if (why) {
        if (warning)
            warn("RemoteOrvanti: %s", why);
        else
            info("RemoteOrvanti: %s: sock %d", why, c->fd);
    }
    // Detached from every list: mark it closed under its send lock, then close
    // the descriptor, so that no sender writes into a reused number.
    std::lock_guard<std::mutex> guard(c->sendMutex);
    c->closed = true;
    totalQueued_ -= c->queued;
    c->queued = 0;
    c->queue.clear();
    ::close(c->fd);
}

} // namespace remote_orvanti
