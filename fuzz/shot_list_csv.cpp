// libFuzzer target: the ";"-separated shot lists the shot-management panel
// imports, and the quoting of what it exports (written cells read back equal).
// needs: orvanti_pulse
// seeds: tests/data/shotlist/*.csv
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shotmanagement/ShotMetaDataCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::vector<std::string>> records;
    std::string error;
    if (!shotcsv::parseRecords(text, records, error)) return 0;
    for (const auto& record : records) {
        std::vector<std::vector<std::string>> back;
        if (!shotcsv::parseRecords(shotcsv::formatRecord(record), back, error)) std::abort();
        if (back.size() != 1 || back[0] != record) std::abort();
    }
    return 0;
}
