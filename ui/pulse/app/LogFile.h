#pragma once
// The program's log file "OrvantiViewer.log" in the data directory: a sink of
// the logging core that appends one line per message, opening and closing the
// file for every line so that the crash reporter and other readers always see
// what was written. At every start the previous five logs are kept under the
// names OrvantiViewer.log1 (the last run) to OrvantiViewer.log5 (the oldest).
#include <string>

// Rotates the older logs, begins a new file and registers the sink. False (with
// the warning "Cannot open file '%s' for logging") when the file cannot be made.
bool initLogFile(const std::string& dataDirectory);

// The registered sink: "<seconds since start, 3 decimals> <level tag><message>\n".
void logFileCallback(int level, const std::string& message);

// Absolute path of the current log file (empty before initLogFile succeeded).
std::string logFilePath();

// Formats one line of the file (without writing it).
std::string formatLogFileLine(double seconds, int level, const std::string& message);

// Forgets the file and disables the sink (tests run several set-ups in one process).
void resetLogFileForTesting();
