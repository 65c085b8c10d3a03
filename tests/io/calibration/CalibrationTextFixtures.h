#pragma once
// Temporary files and malformed-input drivers for the calibration reader tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "core/misc/VellimException.h"

namespace calib_test {

inline std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/calib_" + std::to_string(::getpid()) + "_" + name;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Feeds every prefix of the text (in steps), byte-flipped copies and random
// bytes to the reader. Each run must either succeed or throw VellimException;
// anything else (another exception, a sanitizer report) fails the test.
inline void expectCleanOnMalformed(const std::string& valid, const std::function<void(const std::string&)>& read) {
    auto runOne = [&](const std::string& text, const char* what, size_t at) {
        try {
            read(text);
        } catch (const VellimException&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << " " << at << ": unexpected exception " << e.what();
        }
    };
    const size_t step = valid.size() > 400 ? valid.size() / 200 : 1;
    for (size_t n = 0; n < valid.size(); n += step) runOne(valid.substr(0, n), "prefix", n);
    std::mt19937 random(12345);
    for (int i = 0; i < 200; ++i) {
        std::string text = valid;
        for (int k = 0; k < 4; ++k) text[random() % text.size()] = static_cast<char>(random() & 0xff);
        runOne(text, "mutation", size_t(i));
    }
    for (int i = 0; i < 50; ++i) {
        std::string text(1 + random() % 3000, '\0');
        for (char& c : text) c = static_cast<char>(random() & 0xff);
        runOne(text, "random", size_t(i));
    }
}

} // namespace calib_test
