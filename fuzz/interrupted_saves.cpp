// libFuzzer target: what the next open makes of an interrupted save or job
// (recoverInterruptedSaves): the record of an actor set ("complete"), the
// record of a job's restore point ("restore"), a temporary name and the
// record of a save of the whole shot (with its meta.txt keys). The input's
// parts, split at NUL bytes, are those four. Whatever the records hold, the
// actor's skeleton file stays one of the versions the folder held, and the
// shot's meta.txt stays a file its reader takes whole.
// seeds-from: interrupted_saves
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "common/shot/ShotFileSets.h"
#include "io/shot/FileSystemDatabase.h"
#include "core/misc/log.h"
#include "platform/TemporaryFiles.h"

namespace {

void put(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

std::string get(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

void clear(const std::string& dir) {
    for (const std::string& n : directoryEntries(dir)) {
        const std::string path = dir + "/" + n;
        for (const std::string& m : directoryEntries(path)) ::unlink((path + "/" + m).c_str());
        if (::rmdir(path.c_str()) != 0) ::unlink(path.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    static const std::string dir = [] {
        const std::string d = "/tmp/orvanti_fuzz_sets_" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0755);
        return d;
    }();
    std::string parts[4];
    size_t part = 0;
    for (size_t i = 0; i < size && part < 4; ++i) {
        if (data[i] == 0) ++part;
        else parts[part] += char(data[i]);
    }
    clear(dir);
    // Writers of another boot: gone, whatever runs now.
    const std::string set = dir + "/bob.tmp1-1-00000000_1";
    const std::string point = dir + "/restore point.tmp1-1-00000000_2";
    put(dir + "/bob.skel", "old");
    ::mkdir(set.c_str(), 0755);
    put(set + "/bob.skel", "new");
    put(set + "/complete", parts[0]);
    ::mkdir(point.c_str(), 0755);
    put(point + "/bob.skel", "kept");
    put(point + "/restore", parts[1]);
    const std::string save = dir + "/shot save.tmp1-1-00000000_3";
    ::mkdir(save.c_str(), 0755);
    put(save + "/bob.skel", "saved");
    put(save + "/complete", parts[3]);
    put(dir + "/meta.txt", "Name\twalk\nStars\t2\n");

    fuzzsupport::refusalsAreFine([&] { recoverInterruptedSaves(dir); });
    // A restore point whose record lists no skeleton takes the folder back
    // to the moment it held none: the file may be gone, never something else.
    struct stat st;
    const bool gone = ::lstat((dir + "/bob.skel").c_str(), &st) != 0;
    const std::string skel = get(dir + "/bob.skel");
    if (!gone && skel != "old" && skel != "new" && skel != "kept" && skel != "saved") std::abort();
    if (!FileSystemDatabase::metaTextDamage(get(dir + "/meta.txt")).empty()) std::abort();

    platform::TemporaryOwner owner;
    std::string stem;
    if (platform::parseTemporaryName(parts[2], owner, &stem)) (void)platform::temporaryOwnerRunning(owner);
    return 0;
}
