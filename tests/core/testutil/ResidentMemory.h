#pragma once
// How much of a file this process holds resident through its mappings of it,
// as the kernel counts it (the "Rss:" lines of /proc/self/smaps).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Bytes of the mappings of `path` that are resident now; -1 when the kernel
// does not tell (no /proc/self/smaps).
inline int64_t residentBytesOfMappedFile(const std::string& path) {
    std::error_code e;
    const std::filesystem::path c = std::filesystem::canonical(path, e);
    const std::string name = e ? path : c.string();
    std::ifstream in("/proc/self/smaps");
    if (!in) return -1;
    bool counting = false;
    int64_t kb = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 4, "Rss:") == 0) {
            if (counting) kb += std::atoll(line.c_str() + 4);
            continue;
        }
        // A mapping's first line: "start-end perms offset device inode [path]";
        // its field lines start with a capital name and a colon.
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.find('-') > space) continue;
        const size_t slash = line.find('/');
        counting = slash != std::string::npos && line.compare(slash, std::string::npos, name) == 0;
    }
    return kb * 1024;
}
