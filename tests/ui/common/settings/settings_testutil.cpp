#include "ui/common/settings/settings_testutil.h"

#include "core/misc/log.h"

#include <mutex>

namespace {
std::mutex captureMutex;
std::vector<std::string> captured;

void capture(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(captureMutex);
    captured.push_back(text);
}
} // namespace

LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        captured.clear();
    }
    addLogCallback(capture);
}

LogCapture::~LogCapture() { removeLogCallback(capture); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(captureMutex);
    return captured;
}

bool LogCapture::contains(const std::string& text) const {
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}
