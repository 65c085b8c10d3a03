// libFuzzer target: a TrackingProject file opened as a shot (XML, payload
// decoding, embedded characters and poses; cameras skipped), and the payload
// decoder on the raw input.
// seeds-from: shot_project
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/shot/Shot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out, error;
    decodeProjectPayload(std::string(reinterpret_cast<const char*>(data), size), out, error);

    char path[] = "/tmp/fuzz_project_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    if (written) {
        Shot shot;
        readForgeProject(shot, path, "/nonexistent/", 7, true, true);
    }
    ::unlink(path);
    return 0;
}
