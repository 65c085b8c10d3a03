/*
 * Gathers crash details through setters that share one mutex, and on request writes them as a text
 * report to disk. The stored strings are wide and pass through narrow() on their way into the
 * file. createReport first lets the program's callback update the attachment list, then writes
 * under a temporary name and renames the result. A report directory has to be set beforehand,
 * otherwise no report is made.
 */
#include "platform/CrashReporter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string narrow(const std::wstring& w) {
    std::string out;
    std::mbstate_t st{};
    for (wchar_t c : w) {
        char buf[8];
        size_t n = std::wcrtomb(buf, c, &st);
        // A character the current locale cannot encode becomes '?', so one bad character does not
        // lose the rest of the text.
        if (n == static_cast<size_t>(-1)) out += '?';
        else out.append(buf, n);
    }
    return out;
}

std::wstring widen(const std::string& s) {
    std::wstring out;
    std::mbstate_t st{};
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, p, left, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            wc = static_cast<unsigned char>(*p); // keep bytes that are not valid multibyte text
            n = 1;
            st = std::mbstate_t{};
        } else if (n == 0) {
            // Zero means a null character was decoded. Stepping one byte keeps embedded nulls and
            // stops the loop from standing still.
            n = 1;
        }
        out += wc;
        p += n;
        left -= n;
    }
    return out;
}

MiniDmpSender::MiniDmpSender(const std::wstring& database, const std::wstring& application,
                             const std::wstring& version, const std::wstring&, uint32_t flags)
    : database_(database), application_(application), version_(version), flags_(flags) {}

void MiniDmpSender::setGuardByteBufferSize(uint32_t bytes) { std::lock_guard<std::mutex> l(mutex_); guardBytes_ = bytes; }
void MiniDmpSender::setDefaultUserName(const std::wstring& name) { std::lock_guard<std::mutex> l(mutex_); userName_ = name; }
void MiniDmpSender::setDefaultUserEmail(const std::wstring& email) { std::lock_guard<std::mutex> l(mutex_); userEmail_ = email; }
void MiniDmpSender::setDefaultUserDescription(const std::wstring& d) { std::lock_guard<std::mutex> l(mutex_); description_ = d; }
void MiniDmpSender::setResourceDllPath(const std::wstring& path) { std::lock_guard<std::mutex> l(mutex_); resourceDll_ = path; }
void MiniDmpSender::setHangDetectionTimeout(uint32_t ms) { std::lock_guard<std::mutex> l(mutex_); hangTimeout_ = ms; }
void MiniDmpSender::setCallback(Callback cb) { std::lock_guard<std::mutex> l(mutex_); callback_ = std::move(cb); }
uint32_t MiniDmpSender::getFlags() const { std::lock_guard<std::mutex> l(mutex_); return flags_; }
void MiniDmpSender::setFlags(uint32_t flags) { std::lock_guard<std::mutex> l(mutex_); flags_ = flags; }
void MiniDmpSender::setReportDirectory(const std::string& dir) { std::lock_guard<std::mutex> l(mutex_); reportDir_ = dir; }

void MiniDmpSender::sendAdditionalFile(const std::wstring& path) {
    std::lock_guard<std::mutex> l(mutex_);
    // A path is kept once however often it is sent, so a callback may add the same files before
    // every report.
    if (std::find(files_.begin(), files_.end(), path) == files_.end()) files_.push_back(path);
}

void MiniDmpSender::removeAdditionalFile(const std::wstring& path) {
    std::lock_guard<std::mutex> l(mutex_);
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
}

std::vector<std::wstring> MiniDmpSender::additionalFiles() const {
    std::lock_guard<std::mutex> l(mutex_);
    return files_;
}

std::wstring MiniDmpSender::defaultUserDescription() const {
    std::lock_guard<std::mutex> l(mutex_);
    return description_;
}

std::string MiniDmpSender::createReport(const CrashExceptionInfo* info) {
    Callback cb;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // The callback is copied under the lock but called after it is released: the mutex is not
        // recursive, and a callback that calls sendAdditionalFile or any other locking method
        // would otherwise deadlock.
        cb = callback_;
    }
    // Let the program refresh its attachments before the report is taken.
    if (cb) cb(kCallbackAttachFiles, nullptr, nullptr);

    // Held until the return, so the fields cannot change halfway through a report and two threads
    // cannot take the same counter value.
    std::lock_guard<std::mutex> l(mutex_);
    if (reportDir_.empty()) return std::string();
    // An existing folder is fine. Only the last path component is created, so a missing parent
    // makes the report fail.
    if (::mkdir(reportDir_.c_str(), 0777) != 0 && errno != EEXIST) return std::string();
    char name[128];
    const std::time_t now = std::time(nullptr);
    std::tm tmv{};
    gmtime_r(&now, &tmv);
    // The time is UTC. The counter separates reports made within one second: the first two of
    // process 4242 end in "-4242-0.txt" and "-4242-1.txt".
    std::snprintf(name, sizeof(name), "/report-%04d%02d%02d-%02d%02d%02d-%d-%u.txt", tmv.tm_year + 1900,
                  tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(getpid()),
                  reportCounter_++);
    const std::string path = reportDir_ + name;
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return std::string();
    std::fprintf(f, "application: %s\nversion: %s\ndatabase: %s\nuser: %s\n", narrow(application_).c_str(),
                 narrow(version_).c_str(), narrow(database_).c_str(), narrow(userName_).c_str());
    // A null info is allowed; the report then simply has no code or what line.
    if (info) std::fprintf(f, "code: 0x%x\n", info->code);
    if (info && info->what) std::fprintf(f, "what: %s\n", info->what);
    std::fprintf(f, "description: %s\n", narrow(description_).c_str());
    std::fprintf(f, "attached files:\n");
    for (const auto& file : files_) std::fprintf(f, "  %s\n", narrow(file).c_str());
    std::fprintf(f, "backtrace:\n");
    void* frames[64];
    const int n = backtrace(frames, 64);
    // backtrace_symbols_fd writes straight to the descriptor, past the stdio buffer. Without this
    // flush the frames could land ahead of the header text.
    std::fflush(f);
    backtrace_symbols_fd(frames, n, fileno(f));
    const bool ok = std::fflush(f) == 0;
    std::fclose(f);
    // The final name appears only through the rename, so whoever scans the folder for .txt files
    // does not meet a half-written report. On failure the temporary file is removed.
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return std::string();
    }
    return path;
}

} // namespace platform
