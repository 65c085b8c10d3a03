/*
 * Rotates the old logs, starts a new one and appends each message the logging core hands over.
 * initLogFile must succeed before logFileCallback writes anything; until then the callback returns
 * at once. The state is one object shared by all functions here, and its lock keeps lines from
 * different threads apart.
 */
#include "app/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

namespace {

// Indexed by level, 0 to 6, and padded to 11 characters so that the messages line up.
const char* const kLevelTags[7] = {"Fatal:     ", "Error:     ", "Warning:   ", "Important: ",
                                   "Note:      ", "Debug:     ", "Trace:     "};

struct LogFileState {
    VellimMutex lock;
    std::string path;
    bool enabled = false;
    // Keeps a second initLogFile from adding the sink again.
    bool registered = false;
    double startSeconds = 0;
};

LogFileState& fileState() {
    static LogFileState* s = new LogFileState; // outlives every static that still logs at exit
    return *s;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The file is reopened for every line, so a relative path would break if the working directory
// changed. With "/home/u" as working directory, "data/" gives "/home/u/data/" plus the name. If
// getcwd fails, the path stays relative.
std::string absolutePath(const std::string& dir, const std::string& name) {
    std::string base = dir.empty() ? std::string(".") : dir;
    if (base[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof(cwd))) base = std::string(cwd) + "/" + base;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + name;
}

} // namespace

// 12.3456 seconds, level 2 and "low" give "12.346 Warning:   low"; a level outside 0 to 6 gets no
// tag.
std::string formatLogFileLine(double seconds, int level, const std::string& message) {
    const char* tag = level >= 0 && level < 7 ? kLevelTags[level] : "";
    char head[64];
    // Fixed-point with three decimals, always in the C form.
    std::snprintf(head, sizeof(head), "%.3f ", seconds);
    std::string line = head;
    line += tag;
    line += message;
    line += '\n';
    return line;
}

bool initLogFile(const std::string& dataDirectory) {
    LogFileState& s = fileState();
    // getTime counts microseconds; the file's times are seconds from this point.
    const double start = double(getTime()) * 1e-6;
    const std::string dir = dataDirectory.empty() ? std::string(".") : dataDirectory;
    if (!exists(dir)) ::mkdir(dir.c_str(), 0777);
    const std::string path = absolutePath(dir, "OrvantiViewer.log");

    // Keep the five previous runs; a missing one only leaves a gap that closes.
    std::remove((path + "5").c_str());
    // Runs from the oldest down, so each target name is already free: log4 becomes log5 before
    // log3 becomes log4. Counting upwards would overwrite logs not yet moved.
    for (int n = 4; n >= 1; --n) {
        const std::string from = path + std::to_string(n);
        if (exists(from)) std::rename(from.c_str(), (path + std::to_string(n + 1)).c_str());
    }
    // Must come before the fopen below, whose "w" mode would empty the last run's log.
    if (exists(path)) std::rename(path.c_str(), (path + "1").c_str());

    {
        VellimMutexLocker guard(s.lock);
        s.path = path;
        s.startSeconds = start;
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            s.enabled = false;
            // Released first, so that the warning is not logged with the lock held.
            guard.release();
            logWarning("Cannot open file '%s' for logging", path.c_str());
            return false;
        }
        std::fclose(f);
    }
    // Enabled before registering: the registration hands over the lines logged
    // so far, and they belong in the file too.
    s.enabled = true;
    if (!s.registered) {
        addLogCallback(&logFileCallback);
        s.registered = true;
    }
    return true;
}

// The time is taken when the line is written, so messages handed over late carry the later time.
// Failures are not logged from here, since that would lead back into this sink.
void logFileCallback(int level, const std::string& message) {
    LogFileState& s = fileState();
    if (!s.enabled) return;
    VellimMutexLocker guard(s.lock);
    std::FILE* f = std::fopen(s.path.c_str(), "a");
    if (!f) return; // the line is lost; the next one tries again
    const std::string line = formatLogFileLine(double(getTime()) * 1e-6 - s.startSeconds, level, message);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
    std::fclose(f);
}

std::string logFilePath() {
    LogFileState& s = fileState();
    VellimMutexLocker guard(s.lock);
    return s.enabled ? s.path : std::string();
}

// The file stays on disk; the next initLogFile sets a new path and start time and registers the
// sink again.
void resetLogFileForTesting() {
    LogFileState& s = fileState();
    VellimMutexLocker guard(s.lock);
    s.enabled = false;
    s.path.clear();
    s.registered = false; // resetLogForTesting drops the registered sinks
}
