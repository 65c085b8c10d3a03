// libFuzzer target: the key/value text of shot storage ("meta.txt").
// seeds-from: meta
#include "FuzzSupport.h"
#include "io/shot/FileSystemDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        std::map<std::string, std::string> entries;
        FileSystemDatabase::readMetaData(fuzzsupport::writeInput(data, size, "meta.txt"), entries);
    });
    return 0;
}
