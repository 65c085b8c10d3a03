#pragma once
// The program's exception class, the check macro and the crash-report hooks.
#include <exception>
#include <string>

#include "core/misc/StringUtils.h" // VELLIM_PRINTF

class VellimException : public std::exception {
public:
    VellimException(int code, std::string message) : code_(code), message_(std::move(message)) {}
    VellimException(const VellimException&) = default;
    VellimException& operator=(const VellimException&) = default;
    ~VellimException() override = default;
    const char* what() const noexcept override { return message_.c_str(); }
    int getCode() const { return code_; }

private:
    int code_;
    std::string message_;
};

// Wiring errors of the processing graph.
class VellimNodeGraphException : public VellimException {
public:
    using VellimException::VellimException;
};

// Passed on unchanged by the processing graph, which wraps every other VellimException.
class VellimFatalException : public VellimException {
public:
    using VellimException::VellimException;
};

constexpr int VELLIM_CHECK_CODE = -12345;
constexpr int VELLIM_ERROR_CODE = -1;
constexpr int VELLIM_DATA_BLOCK_CODE = -133;

// Formats the check text, reports it, prints it and throws code -12345.
[[noreturn]] void vellimCheckFailed(const char* condition, const char* file, int line);

#define VELLIM_CHECK(cond)                                                                                    \
    do {                                                                                                      \
        if (!(cond)) vellimCheckFailed(#cond, __FILE__, __LINE__);                                            \
    } while (0)

// Logs the message as an error, then throws it with code -1 (cut to 998 characters).
[[noreturn]] void raiseError(const char* format, ...) VELLIM_PRINTF(1, 2);
[[noreturn]] void raiseErrorString(std::string format, ...);

// Crash reporting. Without an attached reporter notifyCrashReporter does nothing
// and answers false.
bool notifyCrashReporter(const char* message);
bool initCrashReporter(int unused, const std::wstring& applicationFolder, const std::wstring& dataFolder,
                       const std::wstring& settingsFile, const std::wstring& logFile, const std::wstring& userName,
                       const std::wstring& version);
bool crashReporterAttached();
// Folder the reports of the attached reporter go to (empty when none is attached).
std::string crashReportDirectory();
[[noreturn]] void fatalSignalHandler();
bool crashReporterCallback(int code, void* a, void* b);
// Detaches the reporter (for tests).
void shutdownCrashReporterForTesting();
