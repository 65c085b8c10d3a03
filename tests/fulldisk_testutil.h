#pragma once
// A full disk under one open file, without root or a small file system.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvanti_test {

// Points every descriptor of this process that is open on the file at
// /dev/full: each byte written to it is then refused with ENOSPC, as on a
// full disk.
inline void fillTheDiskUnder(const std::string& file) {
    char resolved[PATH_MAX];
    if (!::realpath(file.c_str(), resolved)) return;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return;
    while (dirent* e = ::readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, size_t(n)) != resolved) continue;
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full >= 0) {
            ::dup2(full, std::atoi(e->d_name));
            ::close(full);
        }
    }
    ::closedir(fds);
}

} // namespace orvanti_test
