// libFuzzer target: whole FBX files (binary or ASCII) through the import above
// the scene layer: the node survey, every character with its skeleton, skinned
// meshes, blend shapes and markers, and every camera.
// seeds-from: fbx_file
#include <cstdint>

#include "core/misc/log.h"
#include "io/fbx/FBXReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    if (size < 1) return 0;
    // The first byte picks triangulation; the rest is the file.
    auto reader = loadFbxFileFromMemory(data + 1, size - 1, data[0] & 1);
    if (!reader || !reader->scene()) return 0;
    // A handful of each is what a real file has; more only repeats the same code.
    for (int64_t k = 0; k < reader->getNumCharacters() && k < 4; ++k) (void)reader->getMesh(int(k), true);
    for (int64_t k = 0; k < reader->getNumCameras() && k < 4; ++k) (void)reader->getCamera(int(k));
    return 0;
}
