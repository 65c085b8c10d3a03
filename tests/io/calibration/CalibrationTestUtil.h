#pragma once
// Small helpers of the calibration importer tests: a private temporary folder,
// file writing and the fixture locations.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "testpaths.h"

class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("orvanti_calib_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = file(name);
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string calibrationFixture(const std::string& name) {
    return std::string(ORVANTI_TEST_DATA) + "/calibration/" + name;
}

// A file of the public sample data, or empty when that folder is absent.
inline std::string externalFile(const std::string& relative) {
    const std::string p = std::string(ORVANTI_EXTERNAL_DATA) + "/" + relative;
    return std::filesystem::exists(p) ? p : std::string();
}

// UTF-16LE with its byte-order mark, from ASCII text.
inline std::string utf16le(const std::string& ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}
