#pragma once
// How much of a file this process holds resident through its mappings of it,
// as the kernel counts it (the "Rss:" lines of /proc/self/smaps).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Bytes of the mappings of these files that are resident now; -1 when the
// kernel does not tell (no /proc/self/smaps).
inline int64_t residentBytesOfMappedFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        std::error_code e;
        const std::filesystem::path c = std::filesystem::canonical(path, e);
        names.push_back(e ? path : c.string());
    }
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
        counting = slash != std::string::npos &&
                   std::find(names.begin(), names.end(), line.substr(slash)) != names.end();
    }
    return kb * 1024;
}

// The same for one file.
inline int64_t residentBytesOfMappedFile(const std::string& path) { return residentBytesOfMappedFiles({path}); }
