// libFuzzer target: camera/frame patterns typed into the new-shot dialog. The
// expansion and the printf-free number formatting must accept or refuse any
// text without touching memory they do not own, and a usable pattern formats
// to names without a conversion left.
// needs: orvanti_pulse
// seeds: tests/data/shotlist/*.txt
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shotmanagement/NewShotInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ExpandedPattern p = expandPattern(text);
    std::string forCamera, name;
    const bool formatted = formatPatternNumber(p.expanded, 123, forCamera) && formatPatternNumber(forCamera, 45, name);
    if (p.usable && !formatted) std::abort();
    if (p.usable) (void)cameraDisplayName(p, 7);
    (void)serialFromFileName(text);
    return 0;
}
