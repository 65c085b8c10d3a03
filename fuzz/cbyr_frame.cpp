// libFuzzer target: one compressed Bayer frame ("cBYR") decoded into a mosaic
// whose size the first two bytes choose.
// seeds-from: cbyr
#include "FuzzSupport.h"
#include "io/video/CompressedBayer.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int w = 2 + 2 * (data[0] % 64), h = 2 + 2 * (data[1] % 48);
    std::vector<uint8_t> mosaic(size_t(w) * size_t(h));
    int pattern = 0;
    decodeCompressedBayerFrame(data + 2, size - 2, mosaic.data(), size_t(w), w, h, &pattern);
    return 0;
}
