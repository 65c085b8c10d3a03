// The remote-streaming plug-in on a stand-in application: its entry and
// settings, the server on 127.0.0.1 by UDP and TCP, the requests.
#include "RemoteStandIn_testutil.h"
#include "support/NetworkNamespacePair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

using namespace remote_test;
using namespace remote_orvanti;

namespace {

int32_t i32At(const Bytes& b, size_t offset) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}
int64_t i64At(const Bytes& b, size_t offset) {
    int64_t v = 0;
    std::memcpy(&v, b.data() + offset, 8);
    return v;
}

Bytes withInt(int32_t type, std::vector<int32_t> values) {
    Bytes b = header(type, int32_t(8 + 4 * values.size()));
    for (int32_t v : values) {
        const size_t at = b.size();
        b.resize(at + 4);
        std::memcpy(b.data() + at, &v, 4);
    }
    return b;
}

Bytes withText(int32_t type, const std::vector<int32_t>& values, const std::string& text) {
    Bytes b = withInt(type, values);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    const int32_t size = int32_t(b.size());
    std::memcpy(b.data() + 4, &size, 4);
    return b;
}

// The local addresses bound to the port in /proc/net/<protocol>, as the
// kernel prints them (hex, e.g. 0100007F for 127.0.0.1); for TCP only the
// listening socket.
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
        if (std::string(protocol) == "tcp" && state != "0A") continue;
        out.push_back(local.substr(0, colon));
    }
    return out;
}

class RemotePluginTest : public ::testing::Test {
protected:
    void SetUp() override { resetStandIn(); }
};

TEST_F(RemotePluginTest, EntryFillsTheDescriptorAndBuildsTheElevenWidgetsInOrder) {
    // A descriptor of another version is left untouched.
    {
        PluginDescriptor other{};
        other.interfaceVersion = 111;
        RemotePlugin plugin(standInHost());
        EXPECT_FALSE(plugin.init(&other));
        EXPECT_EQ(other.name, nullptr);
        EXPECT_EQ(other.start, nullptr);
        EXPECT_TRUE(standIn().widgets.empty());
    }
    PluginFixture f;
    EXPECT_STREQ(f.descriptor.name, "RemoteOrvanti");
    EXPECT_EQ(f.descriptor.reservedInt1, 1);
    EXPECT_EQ(f.descriptor.reservedInt2, 1);
    EXPECT_EQ(f.descriptor.dockArea, 2);
    EXPECT_NE(f.descriptor.start, nullptr);
    EXPECT_NE(f.descriptor.stop, nullptr);
    EXPECT_NE(f.descriptor.deinit, nullptr);
    EXPECT_NE(f.descriptor.widgetChanged, nullptr);
    EXPECT_NE(f.descriptor.actorModeChanged, nullptr);
    ASSERT_NE(f.descriptor.getConstraints, nullptr);
    EXPECT_EQ(f.descriptor.getConstraints(4, nullptr), 0);

    const struct {
        const char *kind, *key, *label;
        int32_t minimum, maximum, step, defaultValue;
    } expected[] = {
        {"spin", "port", "Port:", 2101, 65535, 1, 2101},
        {"spin", "mtu", "MTU:", 500, 10000, 100, 1500},
        {"check", "dscp", "Enable VoIP Priority", 0, 0, 0, 0},
        {"spin", "delay", "Delay (frames):", 0, 500, 1, 0},
        {"check", "useLive", "Use Live Shot", 0, 0, 0, 0},
        {"check", "streamTCP", "Stream over TCP", 0, 0, 0, 0},
        {"check", "add2DRoot", "Add 2D Root", 0, 0, 0, 0},
        {"check", "onlyRetracked", "Stream only retracked", 0, 0, 0, 0},
        {"line", "removeBones", "Remove Bones (separate with ';')", 0, 0, 0, 0},
        {"check", "deleteStopped", "Delete Stopped Skeletons", 0, 0, 0, 0},
        {"check", "remoteLogging", "Send Logs to Orvanti", 0, 0, 0, 0},
    };
    const std::vector<Widget> widgets = standIn().widgets;
    ASSERT_EQ(widgets.size(), std::size(expected));
    for (size_t i = 0; i < widgets.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(widgets[i].kind, expected[i].kind);
        EXPECT_EQ(widgets[i].key, expected[i].key);
        EXPECT_EQ(widgets[i].label, expected[i].label);
        EXPECT_EQ(widgets[i].minimum, expected[i].minimum);
        EXPECT_EQ(widgets[i].maximum, expected[i].maximum);
        EXPECT_EQ(widgets[i].step, expected[i].step);
        EXPECT_EQ(widgets[i].defaultValue, expected[i].defaultValue);
    }
    // Defaults: port 2101, packet limit 1472.
    EXPECT_EQ(f.plugin->port(), 2101);
    EXPECT_EQ(f.plugin->packetLimit(), 1472);
    EXPECT_FALSE(f.plugin->serverRunning());
}

TEST_F(RemotePluginTest, StoredAndChangedSettingsTakeEffect) {
    struct Case {
        const char* what;
        std::map<std::string, int32_t> stored;
        std::string removeBones;
        int limit, delay;
        std::set<std::string> removed;
    };
    const Case cases[] = {
        {"stored MTU 600", {{"mtu", 600}}, "", 572, 0, {}},
        {"stored delay 5", {{"delay", 5}}, "", 1472, 5, {}},
        {"trailing ;", {}, "Hip;Spine;", 1472, 0, {"Hip", "Spine"}},
        {"empty piece", {}, "Hip;;Spine", 1472, 0, {"", "Hip", "Spine"}},
        {"repeated", {}, "Hip;Hip", 1472, 0, {"Hip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetStandIn();
        standIn().stored = c.stored;
        standIn().removeBonesText = c.removeBones;
        PluginFixture f;
        EXPECT_EQ(f.plugin->packetLimit(), c.limit);
        EXPECT_EQ(f.plugin->delayFrames(), c.delay);
        EXPECT_EQ(f.plugin->removedJointNames(), c.removed);
    }
    // "remove %s" is logged for every piece, held before or not.
    EXPECT_EQ(std::count(standIn().infos.begin(), standIn().infos.end(), "remove Hip"), 2);

    resetStandIn();
    PluginFixture f;
    f.changeWidget("mtu", 600);
    EXPECT_EQ(f.plugin->packetLimit(), 572);
    f.changeWidget("delay", 3);
    EXPECT_EQ(f.plugin->delayFrames(), 3);
    standIn().removeBonesText = "LeftHand;RightHand";
    f.plugin->onPanelSettingChanged("removeBones");
    EXPECT_EQ(f.plugin->removedJointNames(), (std::set<std::string>{"LeftHand", "RightHand"}));
    // An unknown key changes nothing.
    f.plugin->onPanelSettingChanged("nonsense");
    f.plugin->onPanelSettingChanged(nullptr);
    EXPECT_EQ(f.plugin->packetLimit(), 572);
}

TEST_F(RemotePluginTest, BindAddressChoosesWhereTheServerListens) {
    // Only this computer unless the setting names a network: empty (the
    // default) and anything that is not a dotted address listen on 127.0.0.1.
    const struct {
        const char* setting;
        bool refused;
    } cases[] = {{"", false}, {"127.0.0.1", false}, {"not.an.address", true}, {"10.0.0", true},
                 {" 0.0.0.0", true}, {"::", true}, {"localhost", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("bindAddress \"") + c.setting + "\"");
        resetStandIn();
        standIn().bindAddress = c.setting;
        PluginFixture f;
        const int port = f.startOnFreePort();
        ASSERT_NE(port, 0);
        EXPECT_EQ(boundAddresses("udp", port), std::vector<std::string>{"0100007F"});
        EXPECT_EQ(boundAddresses("tcp", port), std::vector<std::string>{"0100007F"});
        EXPECT_TRUE(standIn().logged("RemoteOrvanti: listening on 127.0.0.1 port " + std::to_string(port) +
                                     " (UDP and TCP), this computer only"));
        EXPECT_EQ(standIn().logged("RemoteOrvanti: bindAddress \"" + std::string(c.setting) +
                                   "\" is not a dotted IPv4 address (empty for this computer only, 0.0.0.0 for every "
                                   "network). listening on 127.0.0.1 only"),
                  c.refused);
        f.plugin->stopServer();
    }
    // What the setting may name.
    const struct {
        const char* text;
        bool valid;
        uint32_t address;
    } parsed[] = {{"", true, 0x7f000001u},        {"0.0.0.0", true, 0},          {"192.168.1.20", true, 0xc0a80114u},
                  {"127.0.0.2", true, 0x7f000002u}, {"256.0.0.1", false, 0},        {"1.2.3.4 ", false, 0},
                  {"0x7f.0.0.1", false, 0},        {"eth0", false, 0}};
    for (const auto& p : parsed) {
        SCOPED_TRACE(p.text);
        uint32_t address = 12345;
        EXPECT_EQ(bindAddressFromSetting(p.text, address), p.valid);
        if (p.valid) { EXPECT_EQ(address, p.address); }
    }

    resetStandIn();
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    // Changing the port while running keeps the old one until the next start.
    f.changeWidget("port", port + 1);
    EXPECT_EQ(f.plugin->boundPort(), port);
    UdpClient client;
    client.send(port, header(kTimeRequest));
    const Bytes time = client.receive();
    ASSERT_EQ(time.size(), 16u);
    EXPECT_EQ(typeOf(time), kTime);
    EXPECT_EQ(i64At(time, 8), 4242);
    // A second server on the same port cannot bind and says so.
    PluginFixture second;
    second.changeWidget("port", port);
    second.plugin->startServer();
    EXPECT_FALSE(second.plugin->waitUntilListening(30000));
    EXPECT_TRUE(standIn().loggedPrefix("RemoteOrvanti: TCP socket cannot bind to port") ||
                standIn().loggedPrefix("RemoteOrvanti: Socket cannot bind to port"));
}

// This computer's addresses as the kernel's routing table of local addresses
// lists them (/proc/net/fib_trie): the addresses of its interfaces ("/32 host
// LOCAL") and their networks' broadcast addresses ("/32 link BROADCAST").
struct KernelAddresses {
    std::set<std::string> local, broadcast;
};
KernelAddresses kernelAddresses() {
    KernelAddresses out;
    std::ifstream in("/proc/thread-self/net/fib_trie");
    std::string line, address;
    while (std::getline(in, line)) {
        const size_t leaf = line.find("|-- ");
        if (leaf != std::string::npos) {
            address = line.substr(leaf + 4);
            continue;
        }
        std::istringstream fields(line);
        std::string prefix, scope, type;
        if (!(fields >> prefix >> scope >> type) || prefix != "/32" || address.empty()) continue;
        if (type == "LOCAL") out.local.insert(address);
        if (type == "BROADCAST") out.broadcast.insert(address);
        address.clear();
    }
    return out;
}

// The kernel's own spelling of an address in /proc/net/udp and tcp.
std::string procHex(const std::string& dotted) {
    in_addr a{};
    if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return "?";
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(a.s_addr));
    return text;
}

TEST_F(RemotePluginTest, OnlyAUnicastAddressOfThisComputerIsBoundAndAnyOtherFallsBackToLoopback) {
    const KernelAddresses kernel = kernelAddresses();
    ASSERT_FALSE(kernel.local.empty()) << "no local address in /proc/net/fib_trie";
    ASSERT_TRUE(kernel.local.count("127.0.0.1"));
    struct Case {
        std::string setting;
        std::string refusal;  // the warning's reason; empty: bound where it says
    };
    std::vector<Case> cases = {
        {"0.0.0.0", ""},
        {"127.0.0.1", ""},
        {"127.0.0.2", ""},  // the loopback network is this computer's as a whole
        {"224.0.0.1", "is a multicast address, not an address of this computer"},
        {"239.255.255.250", "is a multicast address, not an address of this computer"},
        {"255.255.255.255", "is a broadcast address, not an address of this computer"},
        {"192.0.2.77", "is not an address of this computer"},  // documentation range: no computer has it
    };
    for (const std::string& a : kernel.local)
        if (a != "127.0.0.1") cases.push_back({a, ""});
    // Every network's broadcast address, the loopback network's included.
    for (const std::string& a : kernel.broadcast)
        if (a != "255.255.255.255") cases.push_back({a, "is a broadcast address, not an address of this computer"});
    ASSERT_TRUE(kernel.broadcast.count("127.255.255.255"));
    for (const Case& c : cases) {
        SCOPED_TRACE("bindAddress " + c.setting);
        if (kernel.local.count(c.setting) && !c.refusal.empty()) continue;  // this machine has it after all
        resetStandIn();
        standIn().bindAddress = c.setting;
        PluginFixture f;
        const int port = f.startOnFreePort();
        ASSERT_NE(port, 0);
        const std::string where = c.refusal.empty() ? c.setting : "127.0.0.1";
        EXPECT_EQ(boundAddresses("udp", port), std::vector<std::string>{procHex(where)});
        EXPECT_EQ(boundAddresses("tcp", port), std::vector<std::string>{procHex(where)});
        const std::string warning =
            "RemoteOrvanti: bindAddress " + c.setting + " " + c.refusal + ". listening on 127.0.0.1 only";
        if (c.refusal.empty()) {
            EXPECT_FALSE(standIn().loggedPrefix("RemoteOrvanti: bindAddress "));
        } else {
            std::lock_guard<std::mutex> g(standIn().mutex);
            const auto& w = standIn().warnings;
            EXPECT_NE(std::find(w.begin(), w.end(), warning), w.end()) << warning;
        }
        const std::string p = std::to_string(port);
        EXPECT_TRUE(standIn().logged(where.rfind("127.", 0) == 0
                                         ? "RemoteOrvanti: listening on " + where + " port " + p +
                                               " (UDP and TCP), this computer only"
                                         : "RemoteOrvanti: listening on " + where + " port " + p + " (UDP and TCP), " +
                                               (where == "0.0.0.0" ? "every network" : "that address") +
                                               ": anyone who reaches the port is answered"));
        f.plugin->stopServer();
    }
}

// The same rule on interfaces this machine may not have: a LAN that announces
// its broadcast address, a point-to-point link (whose second address is the
// peer's, not a broadcast address) and a network of two addresses, which has
// no broadcast address.
TEST_F(RemotePluginTest, BindAddressKindOnOtherInterfaces) {
    std::vector<InterfaceAddress> interfaces(4);
    interfaces[0].address = 0x7f000001u;  // lo 127.0.0.1/8
    interfaces[0].netmask = 0xff000000u;
    interfaces[0].loopback = true;
    interfaces[1].address = 0xc0a80114u;  // 192.168.1.20/24, broadcast 192.168.1.255
    interfaces[1].netmask = 0xffffff00u;
    interfaces[1].hasBroadcast = true;
    interfaces[1].broadcast = 0xc0a801ffu;
    interfaces[2].address = 0x0a000001u;  // 10.0.0.1/32, peer 10.0.0.2
    interfaces[2].netmask = 0xffffffffu;
    interfaces[3].address = 0xac100004u;  // 172.16.0.4/31
    interfaces[3].netmask = 0xfffffffeu;
    const struct {
        uint32_t address;
        BindAddressKind kind;
    } cases[] = {
        {0, BindAddressKind::ThisComputer},           {0x7f000001u, BindAddressKind::ThisComputer},
        {0x7f123456u, BindAddressKind::ThisComputer}, {0x7fffffffu, BindAddressKind::Broadcast},
        {0xc0a80114u, BindAddressKind::ThisComputer}, {0xc0a801ffu, BindAddressKind::Broadcast},
        {0xc0a80115u, BindAddressKind::NotThisComputer},  // a neighbour on the LAN
        {0x0a000001u, BindAddressKind::ThisComputer}, {0x0a000002u, BindAddressKind::NotThisComputer},
        {0xac100004u, BindAddressKind::ThisComputer}, {0xac100005u, BindAddressKind::NotThisComputer},
        {0xe0000001u, BindAddressKind::Multicast},    {0xefffffffu, BindAddressKind::Multicast},
        {0xffffffffu, BindAddressKind::Broadcast},    {0xdfffffffu, BindAddressKind::NotThisComputer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(bindAddressKind(c.address, interfaces)), int(c.kind)) << std::hex << c.address;
    // Without a list of interfaces only the address itself can tell.
    EXPECT_EQ(int(bindAddressKind(0xe0000001u, {})), int(BindAddressKind::Multicast));
    EXPECT_EQ(int(bindAddressKind(0xffffffffu, {})), int(BindAddressKind::Broadcast));
    EXPECT_EQ(int(bindAddressKind(0, {})), int(BindAddressKind::ThisComputer));
}

// The same rule with the kernel's own interface list, in a network namespace
// of the test's own joined to a second by a veth pair: addresses added as
// iproute2 adds them by default (no "brd"), a /32, a /31 and the local end of
// a point-to-point link are this computer's, and the plug-in listens on each
// and answers a client at the other end; the peer of that link, a network's
// last address and a multicast group are refused with their reasons. What the
// kernel's table of local addresses says of each is checked too, so that the
// table below cannot drift from the kernel.
TEST_F(RemotePluginTest, TheKernelsOwnAddressesAreBoundWithOrWithoutABroadcastAndPeersAreNot) {
    orvanti_test::NetworkNamespacePair net;
    std::string why;
    if (!net.open(why)) GTEST_SKIP() << "no network namespace of the test's own: " << why;
    // Here (orv0) and there (orv1).
    for (const char* a : {"10.1.2.1/24", "10.3.0.7/32", "10.4.0.0/31", "10.5.0.1 peer 10.5.0.2", "10.6.0.1/24 brd +"})
        ASSERT_TRUE(net.here(std::string("addr add ") + a + " dev orv0")) << a;
    for (const char* a : {"10.1.2.2/24", "10.4.0.1/31", "10.5.0.2 peer 10.5.0.1", "10.6.0.2/24"})
        ASSERT_TRUE(net.there(std::string("addr add ") + a + " dev orv1")) << a;
    ASSERT_TRUE(net.there("route add 10.3.0.7/32 dev orv1"));

    const std::string multicast = "is a multicast address, not an address of this computer",
                      broadcast = "is a broadcast address, not an address of this computer",
                      notOurs = "is not an address of this computer";
    const struct {
        const char* address;
        BindAddressKind kind;
        std::string refusal;  // empty: bound there and answered from the other end
    } cases[] = {
        {"10.1.2.1", BindAddressKind::ThisComputer, ""},          // /24 without brd
        {"10.3.0.7", BindAddressKind::ThisComputer, ""},          // /32
        {"10.4.0.0", BindAddressKind::ThisComputer, ""},          // /31
        {"10.5.0.1", BindAddressKind::ThisComputer, ""},          // point to point, this end
        {"10.6.0.1", BindAddressKind::ThisComputer, ""},          // /24 with its broadcast announced
        {"10.5.0.2", BindAddressKind::NotThisComputer, notOurs},  // point to point, the peer
        {"10.4.0.1", BindAddressKind::NotThisComputer, notOurs},  // the /31's other address
        {"10.1.2.2", BindAddressKind::NotThisComputer, notOurs},  // a neighbour
        {"10.1.2.255", BindAddressKind::Broadcast, broadcast},
        {"10.6.0.255", BindAddressKind::Broadcast, broadcast},
        {"224.0.0.1", BindAddressKind::Multicast, multicast},
    };
    const KernelAddresses kernel = kernelAddresses();
    std::vector<InterfaceAddress> interfaces;
    ASSERT_TRUE(interfaceAddresses(interfaces));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("bindAddress ") + c.address);
        EXPECT_EQ(kernel.local.count(c.address) == 1, c.kind == BindAddressKind::ThisComputer);
        EXPECT_EQ(kernel.broadcast.count(c.address) == 1, c.kind == BindAddressKind::Broadcast);
        uint32_t address = 0;
        ASSERT_TRUE(bindAddressFromSetting(c.address, address));
        EXPECT_EQ(int(bindAddressKind(address, interfaces)), int(c.kind));

        resetStandIn();
        standIn().bindAddress = c.address;
        PluginFixture f;
        const int port = f.startOnFreePort();
        ASSERT_NE(port, 0);
        const std::string where = c.refusal.empty() ? c.address : "127.0.0.1";
        EXPECT_EQ(boundAddresses("udp", port), std::vector<std::string>{procHex(where)});
        EXPECT_EQ(boundAddresses("tcp", port), std::vector<std::string>{procHex(where)});
        if (!c.refusal.empty()) {
            const std::string warning = std::string("RemoteOrvanti: bindAddress ") + c.address + " " + c.refusal +
                                        ". listening on 127.0.0.1 only";
            std::lock_guard<std::mutex> g(standIn().mutex);
            const auto& w = standIn().warnings;
            EXPECT_NE(std::find(w.begin(), w.end(), warning), w.end()) << warning;
        } else {
            EXPECT_FALSE(standIn().loggedPrefix("RemoteOrvanti: bindAddress "));
            // A client at the other end of the pair: its time request by UDP is
            // answered, and its connection is greeted.
            int32_t udpReply = -1, tcpFirst = -1;
            net.inThere([&] {
                sockaddr_in server{};
                server.sin_family = AF_INET;
                ::inet_pton(AF_INET, c.address, &server.sin_addr);
                server.sin_port = htons(uint16_t(port));
                const timeval wait{20, 0};
                const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                const Bytes request = header(kTimeRequest);
                ::sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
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
            EXPECT_EQ(udpReply, int32_t(kTime));
            EXPECT_GT(tcpFirst, 0);  // the greeting's first packet
        }
        f.plugin->stopServer();
    }
}

TEST_F(RemotePluginTest, TcpClientIsGreetedThenServedOnItsConnection) {
    addActor(7, "walker", jointNames(3));
    standIn().framerate = 60.7;
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    TcpClient tcp(port);
    ASSERT_TRUE(tcp.connected());
    // Definitions of every actor (extended, bone types), then 73, 77, 79.
    const int32_t greeting[] = {kActorExtended, kBoneTypes, kTcpGreeting, kLogForwardingOff, kFrameRate};
    Bytes last;
    for (int32_t type : greeting) {
        last = tcp.receive();
        ASSERT_EQ(typeOf(last), type);
    }
    EXPECT_EQ(i32At(last, 8), 60);
    EXPECT_EQ(i32At(last, 12), 1);

    // Over TCP: 43 is acknowledged, 31 is not; 68 echoes its int32.
    tcp.send(withText(kSetActorName, {7}, "runner"));
    EXPECT_EQ(typeOf(tcp.receive()), kActorNameAck);
    tcp.send(withInt(kStopTracking, {7}));
    tcp.send(withInt(kTimeSyncRequest, {0, 0, 31337}));
    const Bytes sync = tcp.receive();
    ASSERT_EQ(typeOf(sync), kTimeSync);
    EXPECT_EQ(i64At(sync, 8), 4242);
    EXPECT_EQ(i32At(sync, 16), 31337);
    // Sizes below 8 read the header alone; the request is still served.
    tcp.send(header(kFrameRateRequest, 3));
    EXPECT_EQ(typeOf(tcp.receive()), kFrameRate);
    {
        std::lock_guard<std::mutex> g(standIn().mutex);
        const auto& c = standIn().commands;
        EXPECT_NE(std::find(c.begin(), c.end(), "setActorName 7 runner"), c.end());
        EXPECT_NE(std::find(c.begin(), c.end(), "stopTracking 7"), c.end());
    }
    // Texture and image data name only a UDP port: over TCP they are ignored.
    for (int32_t type : {kTextureDataRequest, kImageDataRequest}) {
        Bytes request = header(type, 14);
        request.resize(14);
        tcp.send(request);
    }
    tcp.send(header(kTimeRequest));
    EXPECT_EQ(typeOf(tcp.receive()), kTime);
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: texture data request over TCP ignored"));
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: image data request over TCP ignored"));
    // A request type that is no request gets nothing and logs nothing.
    const size_t logged = standIn().logCount();
    for (int32_t type : {0, 2, 7, 79})
        tcp.send(header(type));
    tcp.send(header(kTimeRequest));
    EXPECT_EQ(typeOf(tcp.receive()), kTime);
    EXPECT_EQ(standIn().logCount(), logged);
}

TEST_F(RemotePluginTest, UdpRequestsAreAnsweredToTheirSender) {
    addActor(5, "a", jointNames(2));
    standIn().textureActor = 5;
    standIn().textureWidth = 100;
    standIn().textureHeight = 100;
    standIn().texture.resize(30000);
    for (size_t i = 0; i < standIn().texture.size(); ++i)
        standIn().texture[i] = uint8_t(i * 7);
    PluginFixture f(true);
    const int port = f.plugin->boundPort();
    ASSERT_NE(port, 0);
    UdpClient client;

    struct Case {
        Bytes request;
        int32_t reply;
        const char* command;  // recorded by the stand-in, or null
    };
    const Case cases[] = {
        {withText(kSetShotName, {}, "day1/walk"), kShotNameAck, "setShotName day1/walk"},
        {header(kStartRecording), kStartRecordingAck, "startRecording"},
        {header(kStopRecording), kStopRecordingAck, "stopRecording"},
        {header(kCustom), kCustomAck, nullptr},
        {withInt(kStopTracking, {5}), kStopTrackingAck, "stopTracking 5"},
        {withInt(kDeleteActor, {5}), kDeleteAck, "deleteActor 5"},
        {header(kCaptureBackground), kCaptureBackgroundAck, "startCapturingBackground"},
        {withInt(kRescaleActor, {5}), kRescaleAck, "rescaleActor 5"},
        {withInt(kRecolourActor, {5}), kRecolourAck, "recolorActor 5 0"},
        {withInt(kUpdateColours, {5}), kRecolourAck, "recolorActor 5 1"},
        {header(kBackgroundQualityRequest), kBackgroundQuality, nullptr},
        {header(kStatusRequest), kStatus, nullptr},
        {withInt(kTextureInfoRequest, {5}), kTextureInfo, nullptr},
        {withInt(kScalingProgressRequest, {5}), kScalingProgress, nullptr},
        {withInt(kMarkerTransformRequest, {5, 2}), kMarkerTransform, nullptr},
        {header(kStartRecordingWithResult), kRecordingResult, nullptr},
        {header(kFrameRateRequest), kFrameRate, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(typeOf(c.request));
        client.send(port, c.request);
        const Bytes reply = client.receive();
        ASSERT_EQ(typeOf(reply), c.reply);
        if (c.command) {
            // The server may answer before it has run the command on its
            // thread: wait for the command itself (bounded).
            const auto seen = [&] {
                std::lock_guard<std::mutex> g(standIn().mutex);
                const auto& list = standIn().commands;
                return std::find(list.begin(), list.end(), c.command) != list.end();
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!seen() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(seen()) << c.command;
        }
        if (c.reply == kStatus) {
            EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + 8), "tracking 2 actors");
        }
        if (c.reply == kBackgroundQuality) {
            EXPECT_EQ(i32At(reply, 8), 93);
        }
        if (c.reply == kTextureInfo) {
            EXPECT_EQ(i32At(reply, 24), 100);
        }
    }
    // The short snap form: radius 1000, the heading from offset 16.
    Bytes snap = header(kSnapActor, 20);
    snap.resize(20);
    const float xzh[3] = {1.5f, -2.0f, 90.0f};
    std::memcpy(snap.data() + 8, xzh, 12);
    client.send(port, snap);
    EXPECT_EQ(typeOf(client.receive()), kSnapAck);
    EXPECT_TRUE(standIn().logged("RemoteOrvanti: legacy snapping at 1.5,-2: 90"));

    // Texture data: 23 names a port and the actor; 21 chunks of at most 1456,
    // to a source that streams.
    client.send(port, encodeStreamingRequestUdp(kFlagPoses, 0, {}));
    ASSERT_FALSE(client.receiveUntil(kStreamingAck).empty());
    UdpClient chunks;
    Bytes request = header(kTextureDataRequest, 14);
    request.resize(14);
    const uint16_t chunkPort = htons(chunks.port());
    std::memcpy(request.data() + 8, &chunkPort, 2);
    const int32_t actor = 5;
    std::memcpy(request.data() + 10, &actor, 4);
    client.send(port, request);
    std::vector<uint8_t> rebuilt(30000);
    for (int i = 0; i < 21; ++i) {
        const Bytes chunk = chunks.receive();
        ASSERT_EQ(typeOf(chunk), kTextureChunk) << i;
        const int32_t offset = i32At(chunk, 12);
        ASSERT_EQ(offset, i * 1456);
        ASSERT_EQ(chunk.size(), 16u + (i < 20 ? 1456u : 880u));
        std::memcpy(rebuilt.data() + offset, chunk.data() + 16, chunk.size() - 16);
    }
    EXPECT_EQ(rebuilt, standIn().texture);
}

TEST_F(RemotePluginTest, TcpStreamAddressRule) {
    const uint32_t lo = 0x7f000001, lo2 = 0x7f000002, lan = 0x0a000005, lanOther = 0x0a000009, any = 0;
    const struct {
        uint32_t peer, local, named;
        bool allowed;
        uint32_t result;
    } cases[] = {
        {lo, lo, lo, true, lo},            // the peer itself
        {lo, lo, lo2, true, lo2},          // loopback while the peer is local
        {lo, lo, any, true, lo},           // 0.0.0.0 names the peer
        {lo, lo, lan, false, lan},         // a local peer cannot aim at a LAN host
        {lan, lan, lo, true, lo},          // peer on our own LAN address: local
        {lan, lanOther, lan, true, lan},   // a remote peer: itself
        {lan, lanOther, lo, false, lo},    // a remote peer cannot aim at our loopback
        {lan, lanOther, lanOther, false, lanOther},  // nor at a third machine
        {lan, lanOther, any, true, lan},
    };
    for (const auto& c : cases) {
        uint32_t named = c.named;
        EXPECT_EQ(tcpStreamAddressAllowed(c.peer, c.local, named), c.allowed)
            << std::hex << c.peer << " " << c.local << " " << c.named;
        EXPECT_EQ(named, c.result);
    }
}

} // namespace
