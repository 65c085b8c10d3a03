// libFuzzer target: one ZPNG frame decoded alone and as a delta on a reference
// of the frame's own size.
// seeds-from: zpng
#include "FuzzSupport.h"
#include "io/video/Zpng.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZpngDecoded key = zpngDecode(nullptr, 0, data, size);
    if (key.data) {
        std::vector<uint8_t> reference(key.data, key.data + key.size);
        ZpngDecoded delta = zpngDecode(reference.data(), reference.size(), data, size);
        zpngFreeDecoded(delta);
    }
    zpngFreeDecoded(key);
    return 0;
}
