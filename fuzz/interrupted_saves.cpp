// libFuzzer target: what the next open makes of an interrupted save or job
// (recoverInterruptedSaves): the record of an actor set ("complete"), the
// record of a job's restore point ("restore"), names of the user's in the
// shot folder and the record of a save of the whole shot (with its meta.txt
// keys). The input's parts, split at NUL bytes, are those four; the names
// are one a line, a folder's ending in '/' (it holds a clip of the user's).
// Whatever the records hold, the actor's skeleton file stays one of the
// versions the folder held, the shot's meta.txt stays a file its reader
// takes whole, and a user's name that only looks like a temporary name of
// the short form ("take.tmp77777_3") stays with what it holds.
// seeds-from: interrupted_saves
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>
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

    // The user's names: files, and folders holding a clip. Those that the
    // folder already holds, and names of the full form (ours for sure), are
    // not the user's to give.
    std::vector<std::pair<std::string, bool>> userNames; // name, folder
    size_t begin = 0;
    while (begin < parts[2].size() && userNames.size() < 8) {
        size_t end = parts[2].find('\n', begin);
        if (end == std::string::npos) end = parts[2].size();
        std::string name = parts[2].substr(begin, end - begin);
        begin = end + 1;
        const bool folder = !name.empty() && name.back() == '/';
        if (folder) name.pop_back();
        platform::TemporaryOwner owner;
        std::string stem;
        const bool marked = platform::parseTemporaryName(name, owner, &stem);
        if (marked) (void)platform::temporaryOwnerRunning(owner);
        // Every name the program writes has an extension; the staging
        // folders of a save and a job have names of their own.
        const bool userName = marked && !owner.pinned && stem.find('.') == std::string::npos &&
                              stem != "shot save" && stem != "restore point";
        struct stat there;
        if (!userName || name.size() > 200 || name.find('/') != std::string::npos ||
            ::lstat((dir + "/" + name).c_str(), &there) == 0)
            continue;
        if (folder) {
            if (::mkdir((dir + "/" + name).c_str(), 0755) != 0) continue;
            put(dir + "/" + name + "/clip.mov", "the user's clip");
        } else {
            put(dir + "/" + name, "the user's take");
        }
        userNames.emplace_back(name, folder);
    }

    fuzzsupport::refusalsAreFine([&] { recoverInterruptedSaves(dir); });
    // No record removes the skeleton: a restore point's only removes what
    // came after it, and none of a record that lists no file of the folder.
    const std::string skel = get(dir + "/bob.skel");
    if (skel != "old" && skel != "new" && skel != "kept" && skel != "saved") std::abort();
    if (!FileSystemDatabase::metaTextDamage(get(dir + "/meta.txt")).empty()) std::abort();
    for (const auto& n : userNames)
        if (get(dir + "/" + n.first + (n.second ? "/clip.mov" : "")) !=
            (n.second ? "the user's clip" : "the user's take"))
            std::abort();
    return 0;
}
