// libFuzzer target: the ASCII FBX reader and the object layer above it.
// seeds-from: fbx_ascii
#include <cstdint>
#include <string>

#include "platform/fbx/FbxScene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = "FBXHeaderExtension: {\n FBXVersion: 7400\n}\n";
    text.append(reinterpret_cast<const char*>(data), size);
    fbx::Scene scene;
    std::string error;
    if (scene.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error)) {
        scene.convertAxes();
        scene.triangulate();
    }
    return 0;
}
