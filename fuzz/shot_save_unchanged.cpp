// libFuzzer target: a shot opened and saved without an edit. The input's parts,
// each behind its length (4 bytes, little-endian; cut to what remains), are the
// shot folder's "camera.calib", the actor's "bob.motion", "bob.meta" and
// "annotations.txt" (a part left out leaves its file out); the actor's skeleton and parameters are the default character's
// (from ORVANTI_FUZZ_RESOURCES, default resources/Ravarid/data of the source
// tree). Whatever the files hold, the save must leave each of them byte for
// byte as it was, and no file of the folder may go: a difference aborts (a
// finding). meta.txt, which the save states the camera ids in, is left out.
// seeds-from: shot_save_unchanged
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::map<std::string, std::string> filesOf(const std::string& dir) {
    std::map<std::string, std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[name] = bytesOf(dir + "/" + name);
        }
        ::closedir(d);
    }
    return files;
}

void emptyFolder(const std::string& dir) {
    ::mkdir(dir.c_str(), 0755);
    const std::string cmd = "rm -rf '" + dir + "'/* '" + dir + "'/.[!.]* 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        // Nothing to remove.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    static const std::string resources =
        std::getenv("ORVANTI_FUZZ_RESOURCES") ? std::getenv("ORVANTI_FUZZ_RESOURCES") : "resources/Ravarid/data";
    static const std::string skeleton = bytesOf(resources + "/defaultRobo.skel");
    static const std::string dofs = bytesOf(resources + "/defaultRobo.dofs");
    if (skeleton.empty() || dofs.empty()) return 0;
    static const std::string dir = "/tmp/orvanti_fuzz_save_" + std::to_string(::getpid());
    emptyFolder(dir);
    put(dir + "/bob.skel", skeleton);
    put(dir + "/bob.dofs", dofs);
    put(dir + "/meta.txt", "Name\tfuzz\n");
    const char* names[] = {"/camera.calib", "/bob.motion", "/bob.meta", "/annotations.txt"};
    size_t at = 0;
    for (const char* name : names) {
        if (at + 4 > size) break;
        const size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8 | size_t(data[at + 2]) << 16 |
                              size_t(data[at + 3]) << 24;
        at += 4;
        const size_t n = std::min(length, size - at);
        put(dir + name, std::string(reinterpret_cast<const char*>(data) + at, n));
        at += n;
    }
    const std::map<std::string, std::string> before = filesOf(dir);

    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    fuzzsupport::refusalsAreFine([&] {
        Shot shot;
        if (!shot.metaData(dir, ~shotid_t(0), false, false)) return;
        shot.write("");
    });
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));

    const std::map<std::string, std::string> after = filesOf(dir);
    for (const auto& f : before) {
        if (f.first == "meta.txt") continue;
        auto a = after.find(f.first);
        if (a == after.end() || a->second != f.second) {
            std::fprintf(stderr, "shot_save_unchanged: a save without edits %s %s\n",
                         a == after.end() ? "removed" : "changed", f.first.c_str());
            std::abort();
        }
    }
    return 0;
}
