/*
 * Buffers log text in file-wide storage while a SettingsLogCapture is registered; constructing
 * another one clears what was gathered so far.
 */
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

SettingsLogCapture::SettingsLogCapture() {
    {
        // Scoped to unlock before registration, since capture() takes this same non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(captureMutex);
        captured.clear();
    }
    addLogCallback(capture);
}

SettingsLogCapture::~SettingsLogCapture() { removeLogCallback(capture); }

std::vector<std::string> SettingsLogCapture::lines() const {
    std::lock_guard<std::mutex> lock(captureMutex);
    return captured;
}

bool SettingsLogCapture::contains(const std::string& text) const {
    // Searches a copy, so the mutex isn't held while matching; text spanning two entries isn't
    // found.
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}
