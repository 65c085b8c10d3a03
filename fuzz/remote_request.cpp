// libFuzzer target: one client request handed to the remote-streaming
// plug-in's request handling, as a datagram or as a TCP request, on a
// stand-in application. The first input byte picks the transport, the rest is
// the request in a buffer of exactly its length (a datagram keeps at most 999
// bytes, a TCP request max(8, its size field) up to 1000). No sanitizer report,
// no exception, no stream aimed outside 127.0.0.0/8.
// needs: orvanti_remote_plugin
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plugins/remote/RemoteStandIn_testutil.h"

using namespace remote_orvanti;

namespace {

struct Fixture {
    PluginDescriptor descriptor{};
    std::unique_ptr<RemotePlugin> plugin;
    ConnectionPtr connection = std::make_shared<Connection>();
    sockaddr_in from{};
    Fixture() {
        remote_test::addActor(3, "walker", remote_test::jointNames(25));
        remote_test::standIn().cameras = {0x10, 0x20};
        descriptor.interfaceVersion = ORVANTI_INTERFACE_VERSION;
        plugin = std::make_unique<RemotePlugin>(remote_test::standInHost());
        plugin->init(&descriptor);
        // No server: the sockets stay closed, so nothing leaves the process.
        connection->peerAddress = connection->localAddress = INADDR_LOOPBACK;
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(9);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* f = new Fixture();
    if (size < 1) return 0;
    const bool tcp = data[0] & 1;
    ++data;
    --size;
    size_t length = std::min(size, size_t(kMaxDatagram));
    if (tcp) {
        if (size < size_t(kHeaderSize)) return 0;
        const int n = tcpRequestLength(packetSize(data), nullptr);
        if (n < 0 || size_t(n) > size) return 0;
        length = size_t(n);
    } else if (length < size_t(kHeaderSize)) {
        return 0;
    }
    const std::vector<uint8_t> request(data, data + length);
    Requester r;
    if (tcp)
        r.connection = f->connection;
    else
        r.from = &f->from;
    f->plugin->handleRequest(r, request.data(), request.size());
    for (const StreamEntry& e : f->plugin->streams())
        if ((ntohl(e.address.sin_addr.s_addr) >> 24) != 127) std::abort();
    {
        // The stand-in keeps every line; a long run keeps none.
        std::lock_guard<std::mutex> g(remote_test::standIn().mutex);
        remote_test::standIn().infos.clear();
        remote_test::standIn().warnings.clear();
        remote_test::standIn().commands.clear();
    }
    return 0;
}
