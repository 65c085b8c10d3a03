#pragma once
// Scratch folders of a benchmark run go when the process exits: a run leaves
// nothing behind in /tmp, however the benchmark that made them ended.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace benchscratch {

inline std::vector<std::string>& folders() {
    static std::vector<std::string>* list = new std::vector<std::string>;
    return *list;
}

inline void removeAll() {
    for (const std::string& f : folders()) {
        std::error_code ec;
        std::filesystem::remove_all(f, ec);
    }
    folders().clear();
}

// Removes the folder (or file) with everything in it at exit. Refuses "/tmp"
// itself, which a failed mkdtemp leaves some callers with.
inline void removeAtExit(const std::string& path) {
    if (path.empty() || path == "/tmp" || path == "/tmp/" || path == "/") return;
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(removeAll); });
    folders().push_back(path);
}

} // namespace benchscratch
