// libFuzzer target: opening a shot folder (Shot::metaData): the values of
// "meta.txt" (rates, offsets, sub-frames, canvases, camera ids, cached rates),
// a stream file and its timestamps. The input's parts, split at NUL bytes, are
// "meta.txt", "stream00.pattern" (over a small image sequence the target makes)
// and "stream00.txt"; the first byte picks whether rates come from timestamps.
// seeds-from: shot_folder
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "FuzzSupport.h"
#include "common/shot/Shot.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

std::string shotFolder() {
    const std::string dir = "/tmp/orvanti_fuzz_shot_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    const cv::Mat image(24, 32, CV_8UC3, cv::Scalar(30, 90, 200));
    for (int k = 0; k < 3; ++k) cv::imwrite(dir + "/img_000" + std::to_string(k) + ".png", image);
    return dir;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    static const std::string dir = shotFolder();
    if (size < 1) return 0;
    setSettingBool("recording/framerateFromTimestamps", data[0] & 1);
    const char* names[] = {"/meta.txt", "/stream00.pattern", "/stream00.txt"};
    size_t begin = 1;
    for (int part = 0; part < 3; ++part) {
        size_t end = begin;
        while (end < size && data[end] != 0) ++end;
        const std::string path = dir + names[part];
        if (begin <= size && (part == 0 || begin < size)) put(path, data + begin, end - begin);
        else ::unlink(path.c_str());
        begin = end + 1;
    }
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    fuzzsupport::refusalsAreFine([&] {
        Shot shot;
        shot.metaData(dir, ~shotid_t(0), false, false);
    });
    return 0;
}
