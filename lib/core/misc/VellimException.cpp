/*
 * Turns failed checks and errors into VellimException and writes crash reports. A failed check is
 * reported before it throws, while raiseError and raiseErrorString only log and throw. The
 * functions share one CrashState, whose reporter is empty until initCrashReporter runs; until then
 * reports are skipped. initCrashReporter also directs terminate, failed allocation and SIGABRT to
 * fatalSignalHandler, which ends the process.
 */
#include "core/misc/VellimException.h"

#include "core/misc/log.h"
#include "platform/CrashReporter.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace {

struct CrashState {
    std::mutex mutex; // serialises reports of checks failing together on several threads
    std::unique_ptr<platform::MiniDmpSender> reporter;
    std::wstring settingsFile;
    std::wstring logFile;
};

CrashState& crashState() {
    // Not destroyed at exit, so a handler that fires during static destruction still finds a valid
    // mutex and reporter.
    static CrashState* s = new CrashState; // lives until the process ends
    return *s;
}

// The caller must hold the state's mutex. Flag bit 0x1 is set for this report only and is cleared
// afterwards, even if it was set before.
int crashReportFilter(const platform::CrashExceptionInfo* info, const char* message) {
    CrashState& s = crashState();
    platform::MiniDmpSender* r = s.reporter.get();
    if (!r) return 1;
    r->setFlags(r->getFlags() | 0x1);
    r->setDefaultUserDescription(platform::widen(message ? message : ""));
    r->createReport(info);
    r->setFlags(r->getFlags() & ~0x1u);
    return 1;
}

void abortSignalHandler(int) { fatalSignalHandler(); }

} // namespace

void vellimCheckFailed(const char* condition, const char* file, int line) {
    char text[800];
    std::snprintf(text, sizeof(text), "VELLIM_CHECK ( %s ) at %s:%d!", condition, file, line);
    // Reported before the throw, while the stack of the failed check is still in place. Messages
    // longer than 799 characters are cut.
    notifyCrashReporter(text);
    std::printf("VellimException: %s\n", text);
    std::fflush(stdout);
    throw VellimException(VELLIM_CHECK_CODE, text);
}

void raiseError(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlogAtLevel(1, format, ap);
    va_end(ap);
    char text[999];
    // Logging has used up the argument list, so it is started again for the exception text.
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    throw VellimException(VELLIM_ERROR_CODE, text);
}

void raiseErrorString(std::string format, ...) {
    va_list ap;
    va_start(ap, format);
    vlogAtLevel(1, format.c_str(), ap);
    va_end(ap);
    char text[999];
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format.c_str(), ap);
    va_end(ap);
    throw VellimException(VELLIM_ERROR_CODE, text);
}

bool notifyCrashReporter(const char* message) {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.reporter) return false;
    platform::CrashExceptionInfo info;
    info.code = 0x123;
    crashReportFilter(&info, message);
    return true;
}

// Takes no lock: the code here calls createReport with the mutex held, so locking again in a
// callback made from within it would deadlock.
bool crashReporterCallback(int code, void*, void*) {
    CrashState& s = crashState();
    if (code == platform::MiniDmpSender::kCallbackAttachFiles && s.reporter) {
        s.reporter->removeAdditionalFile(s.settingsFile);
        s.reporter->sendAdditionalFile(s.settingsFile);
        s.reporter->removeAdditionalFile(s.logFile);
        s.reporter->sendAdditionalFile(s.logFile);
    }
    return false;
}

bool initCrashReporter(int, const std::wstring&, const std::wstring& dataFolder, const std::wstring& settingsFile,
                       const std::wstring& logFile, const std::wstring& userName, const std::wstring& version) {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto reporter = std::make_unique<platform::MiniDmpSender>(L"orvanti", L"orvanti", version, L"", 0x701C);
    s.settingsFile = settingsFile;
    s.logFile = logFile;
    std::set_terminate([] { fatalSignalHandler(); });
    // With this handler a failed operator new ends the process instead of throwing std::bad_alloc.
    std::set_new_handler([] { fatalSignalHandler(); });
    std::signal(SIGABRT, abortSignalHandler);
    reporter->setGuardByteBufferSize(0x1400000);
    reporter->setDefaultUserName(userName);
    reporter->setDefaultUserEmail(L"");
    reporter->setDefaultUserDescription(L"Please supply a short description of what happened.");
    reporter->setResourceDllPath(L"./BugSplatRc64.dll");
    reporter->setHangDetectionTimeout(60000);
    reporter->setCallback(crashReporterCallback);
    // Reports stay on this machine, in the data folder.
    std::string dir = platform::narrow(dataFolder);
    // An empty data folder gets no slash, so the reports then go to "crashreports" relative to the
    // working directory.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    reporter->setReportDirectory(dir + "crashreports");
    // Stored only once fully configured. A second call replaces the earlier reporter.
    s.reporter = std::move(reporter);
    return true;
}

bool crashReporterAttached() {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.reporter != nullptr;
}

std::string crashReportDirectory() {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.reporter ? s.reporter->reportDirectory() : std::string();
}

void fatalSignalHandler() {
    CrashState& s = crashState();
    // try_lock: the condition may arise while a report is being written.
    if (s.mutex.try_lock()) {
        if (s.reporter) {
            platform::CrashExceptionInfo info;
            info.code = 0xE0000001u;
            info.what = "fatal run-time condition";
            s.reporter->createReport(&info);
        }
        // If the lock was not free, the report is skipped but the process still ends below;
        // waiting could hang for good if this thread already held it.
        s.mutex.unlock();
    }
    std::signal(SIGABRT, SIG_DFL);
    // _Exit runs no static destructors or atexit handlers, which could fail in a damaged process.
    std::_Exit(3);
}

void shutdownCrashReporterForTesting() {
    CrashState& s = crashState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reporter.reset();
    // Null restores the default handlers, so a failed allocation throws std::bad_alloc again.
    std::set_terminate(nullptr);
    std::set_new_handler(nullptr);
    std::signal(SIGABRT, SIG_DFL);
}
