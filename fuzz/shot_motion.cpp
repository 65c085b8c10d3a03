// libFuzzer target: an actor's ".motion" file read for the default character
// (the character files must lie in ORVANTI_FUZZ_RESOURCES, default
// resources/Ravarid/data of the source tree).
// seeds-from: shot_motion
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/shot/Shot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string resources =
        std::getenv("ORVANTI_FUZZ_RESOURCES") ? std::getenv("ORVANTI_FUZZ_RESOURCES") : "resources/Ravarid/data";
    char path[] = "/tmp/fuzz_motion_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    if (written) {
        Shot shot;
        const int id = shot.nextActorId();
        if (shot.loadActor(id, resources + "/defaultRobo.skel", 5)) shot.loadActorMotion(id, path);
    }
    ::unlink(path);
    return 0;
}
