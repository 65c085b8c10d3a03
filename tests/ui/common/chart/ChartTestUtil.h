#pragma once
// Small helpers of the chart tests: a log capture and a temporary folder.
#include "core/misc/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace charttest {

// Collects every log line (level, text) while alive.
class LogCapture {
public:
    LogCapture() {
        {
            std::lock_guard<std::mutex> g(mutex());
            lines().clear();
        }
        // Outside our lock: the log calls the sink, which takes it, under its own.
        addLogCallback(&LogCapture::sink);
    }
    ~LogCapture() { removeLogCallback(&LogCapture::sink); }
    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> g(mutex());
        for (const auto& l : lines())
            if (l.second.find(text) != std::string::npos) return true;
        return false;
    }
    size_t count() const {
        std::lock_guard<std::mutex> g(mutex());
        return lines().size();
    }
    std::string all() const {
        std::lock_guard<std::mutex> g(mutex());
        std::string s;
        for (const auto& l : lines()) s += l.second + "\n";
        return s;
    }

private:
    static void sink(int level, const std::string& text) {
        std::lock_guard<std::mutex> g(mutex());
        lines().emplace_back(level, text);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> l;
        return l;
    }
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvanti-chart-XXXXXX").string();
        path_ = mkdtemp(&tmpl[0]) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool havePython(const char* modules) {
    const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + modules + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace charttest
