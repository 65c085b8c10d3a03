// libFuzzer target: the remote-streaming wire format. The input is parsed as a
// client request by both transports, then its bytes become a pose, an actor
// definition and image data that the encoders build and cut at a limit the
// input chooses. Every refusal must be a status and a message; every packet
// must state its own length; no sanitizer report.
// needs: orvanti_remote_protocol
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/RemoteProtocol.h"

using namespace remote_orvanti;

namespace {

void checkSizes(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets)
        if (p.size() < 8 || size_t(packetSize(p.data())) != p.size())
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copies of exactly the bytes that arrive, so a read past them is reported.
    const size_t datagram = size < size_t(kMaxDatagram) ? size : size_t(kMaxDatagram);
    {
        std::vector<uint8_t> udp(data, data + datagram);
        const ParseResult r = parseRequest(udp.data(), udp.size(), Transport::Udp);
        if (r.status == ParseStatus::Malformed && r.message.rfind("RemoteOrvanti: ", 0) != 0)
            std::abort();
    }
    if (size >= 8) {
        int32_t field;
        std::memcpy(&field, data + 4, 4);
        std::string message;
        const int length = tcpRequestLength(field, &message);
        if (length >= 0 && size_t(length) <= size) {
            std::vector<uint8_t> tcp(data, data + length);
            parseRequest(tcp.data(), tcp.size(), Transport::Tcp);
        }
    }
    if (size < 3)
        return 0;

    const int limit = int(data[0]) * 8 + int(data[1]);
    const uint8_t mode = data[2];
    data += 3;
    size -= 3;
    const WarnFn warn = [](const std::string&) {};

    // Joints from 24-byte slices of the input, parents chosen by it too.
    std::vector<PoseJoint> joints(size / 24);
    std::vector<DefinitionJoint> definition(joints.size());
    for (size_t i = 0; i < joints.size(); ++i) {
        std::memcpy(&joints[i].transform, data + i * 24, 24);
        joints[i].parent = int(data[i * 24]) - 1;
        joints[i].recordIndex = int(i);
        definition[i].name.assign(reinterpret_cast<const char*>(data + i * 24), (data[i * 24 + 1] % 24));
        definition[i].parent = joints[i].parent;
        std::memcpy(definition[i].offset, data + i * 24 + 4, 12);
    }
    std::vector<float> weights(size / 4 < 64 ? size / 4 : 64);
    if (!weights.empty())
        std::memcpy(weights.data(), data, weights.size() * 4);

    PoseHeader header;
    header.compressed = mode & 1;
    header.extended = mode & 2;
    checkSizes(cutPose(encodePose(header, joints, weights.data(), int(weights.size()), warn), limit));
    const JointForm form = (mode >> 2) % 3 == 0 ? JointForm::Fixed
                                                : ((mode >> 2) % 3 == 1 ? JointForm::Variable : JointForm::Extended);
    checkSizes(encodeActorDefinition(form, "fuzz", 1, definition, limit, mode & 0x40));
    checkSizes(encodeChunks(kImageChunk, 1, data, size, limit));
    return 0;
}
