// libFuzzer target: the binary FBX record reader and the object layer above it.
// Inputs are given the binary magic and a version, so the fuzzer spends its time
// inside the record parser.
// seeds-from: fbx_binary
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fbx/FbxDocument.h"
#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxScene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(27);
    std::memcpy(bytes.data(), "Kaydara FBX Binary  \0\x1a\0", 23);
    const uint32_t version = size > 0 && (data[0] & 1) ? 7500 : 7400;
    std::memcpy(bytes.data() + 23, &version, 4);
    bytes.insert(bytes.end(), data, data + size);
    fbx::Scene scene;
    std::string error;
    if (scene.load(bytes.data(), bytes.size(), error)) {
        scene.convertAxes();
        scene.triangulate();
    }
    return 0;
}
