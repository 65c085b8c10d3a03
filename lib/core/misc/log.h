#pragma once
// The one printf-style log writer of the program: level filter, per-level rate
// limit, coloured console prefix and registered sinks.
#include <atomic>
#include <cstdarg>
#include <map>
#include <string>

#include "core/misc/StringUtils.h" // VELLIM_PRINTF

enum LogLevel {
    LOG_FATAL = 0,
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_IMPORTANT = 3,
    LOG_NOTE = 4,
    LOG_PLAIN = 5,
    LOG_TRACE = 6
};

// A line is written only when its level is at most logLevel (initially 4).
extern std::atomic<int> logLevel;
// Per-level budget of one rate-limit window of 2^20 microseconds (initially 100).
extern std::atomic<int> maxLogCount;

// A sink receives (level, text without prefix and line end).
typedef void (*LogCallback)(int level, const std::string& text);

void logMessage(int level, int intensity, int foreground, int background, const char* format, va_list args);

void logFatalError(const char* format, ...) VELLIM_PRINTF(1, 2);
void logWarning(const char* format, ...) VELLIM_PRINTF(1, 2);
void logImportant(const char* format, ...) VELLIM_PRINTF(1, 2);
void logNote(const char* format, ...) VELLIM_PRINTF(1, 2);
void logWarningColored(int foreground, const char* format, ...) VELLIM_PRINTF(2, 3);
void logNoteColored(int foreground, const char* format, ...) VELLIM_PRINTF(2, 3);
void logImportantString(std::string format, ...);
void logNoteString(std::string format, ...);
void logWarningString(std::string format, ...);
// Level chosen at run time; levels other than 0, 1, 2, 3, 4 and 6 write nothing.
void logAtLevel(int level, const char* format, ...) VELLIM_PRINTF(2, 3);
void vlogAtLevel(int level, const char* format, va_list args);
// What the program exposes on the network (a plug-in it loaded, a port it
// listens on) must be in the log whatever else filled the rate window and
// whatever the log level: such a line is never dropped, uses no level's budget
// and is written at every log level, also below its own. Levels 2 and 4 only.
void logUnlimited(int level, const char* format, ...) VELLIM_PRINTF(2, 3);
void vlogUnlimited(int level, const char* format, va_list args);
// A name or path from outside (a folder on disc, a text a plug-in passed)
// for a "%s" of a line: valid UTF-8 stays as it reads, while a line break, a
// tab, any other control character (also U+0080 to U+009F, which steer some
// terminals), a backslash and every byte that is not UTF-8 are written as
// \\, \n, \r, \t or \xHH, so that one line stays one line and no text
// steers the console.
std::string readableLogText(const std::string& text);
// Diagnostic output that stays silent.
inline void logVerbose(const char*, ...) {}
inline void logVerboseColored(int, const char*, ...) {}

void addLogCallback(LogCallback cb);
void removeLogCallback(LogCallback cb);
void openConsole();
void enableLogBuffering();
void disableLogDispatch();
// Undoes disableLogDispatch: for a process that starts the program again after
// its end (the whole-program tests of one test binary).
void enableLogDispatch();

// The issue list: one user-visible message per key.
struct KeyedMessage {
    int key = 0;
    std::string title;
    std::string text;
    bool hidden = false;
    bool changed = true;
};
void storeKeyedMessage(int key, const std::string& title, const char* format, ...) VELLIM_PRINTF(3, 4);
std::map<int, KeyedMessage> getKeyedMessages();
void setKeyedMessageHidden(int key, bool hidden);
void clearKeyedMessageChanged(int key);

// Puts the writer back in its start-up state (sinks, buffer, counters, flags,
// issue list, level and budget). For tests.
void resetLogForTesting();
// Starts a new rate window: every level has its whole budget again. A test
// process runs many cases one after another; the notes of one case must not
// use up the next one's budget. For tests.
void resetLogRateForTesting();
