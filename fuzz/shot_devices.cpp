// libFuzzer target: the device readers of a shot folder and the rules they
// check on the data tracks (force plates, AD boards, IMUs, EMG, AR tags). The
// first byte picks the reader, the rest is its file.
// seeds-from: shot_devices
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    if (size < 1) return 0;
    static const std::string dir = [] {
        const std::string d = "/tmp/orvanti_fuzz_devices_" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0755);
        return d;
    }();
    static const char* const files[] = {"forcePlate.data", "adBoard.data", "imu.data", "emg.data", "arTag.data"};
    const int pick = data[0] % 5;
    const std::string path = dir + "/" + files[pick];
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    fuzzsupport::refusalsAreFine([&] {
        Shot shot;
        switch (pick) {
        case 0: shot.readForcePlateData(dir); break;
        case 1: shot.readADBoardData(dir); break;
        case 2: shot.readIMUData(dir); break;
        case 3: shot.readEMGData(dir); break;
        default: shot.readARTagData(dir); break;
        }
    });
    ::unlink(path.c_str());
    return 0;
}
