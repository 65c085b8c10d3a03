// libFuzzer target: the colour histogram text of skeleton files, as proxy and
// background histograms in both layouts.
// seeds: tests/data/skeleton/fixture_v13.skel
#include "FuzzSupport.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/stream/VellimIStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzzsupport::refusalsAreFine([&] {
        HistogramClassifier h;
        VellimIStringStream in(reinterpret_cast<const char*>(data + 1), int64_t(size - 1));
        HistogramClassifiers::readHistogramText(h, in, (data[0] & 1) != 0);
    });
    return 0;
}
