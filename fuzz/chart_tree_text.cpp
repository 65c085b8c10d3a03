// libFuzzer target: the stored groups, charts and curves of the "chart 2.0"
// panel ("chart/charts"). Any text must read without a finding, and what the
// writer makes of it must read back into the same tree and write again to the
// same text.
// needs: orvanti_pulse
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "chart2/ChartTreeText.h"
#include "core/misc/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string written = writeChartTree(readChartTree(text));
    const std::string again = writeChartTree(readChartTree(written));
    if (again != written) std::abort();
    return 0;
}
