/*
 * Collects log text in one buffer shared by the whole process: constructing a LogLines empties it
 * and registers the callback, destroying it unregisters the callback, and queries read under the
 * mutex. Of two objects alive at once, the newer clears what the older had gathered.
 */
#include "ui/pulse/training/TrainingTestSupport.h"

#include <mutex>

#include "core/misc/log.h"

namespace training_test {
namespace {
std::mutex lock;
std::vector<std::string> captured;
void capture(int, const std::string& text) {
    std::lock_guard<std::mutex> l(lock);
    captured.push_back(text);
}
} // namespace

LogLines::LogLines() {
    maxLogCount = 1000000;
    {
        std::lock_guard<std::mutex> l(lock);
        captured.clear();
    }
    addLogCallback(capture);
}

LogLines::~LogLines() { removeLogCallback(capture); }

bool LogLines::contains(const std::string& text) const {
    std::lock_guard<std::mutex> l(lock);
    for (const std::string& line : captured)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> LogLines::lines() const {
    std::lock_guard<std::mutex> l(lock);
    return captured;
}

} // namespace training_test
