#pragma once
// Local stand-in for the minidump sender: it keeps the calls the program makes
// on a crash reporter and writes a plain text report into a folder on disk.
// Nothing is ever sent anywhere.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// What the reporter is told about the condition being reported.
struct CrashExceptionInfo {
    uint32_t code = 0;          // software condition code (0x123 for a failed check)
    const char* what = nullptr; // optional short text
};

class MiniDmpSender {
public:
    // Callback codes the program can receive; 80 asks for the attachments.
    static constexpr int kCallbackAttachFiles = 80;
    using Callback = std::function<bool(int code, void* a, void* b)>;

    MiniDmpSender(const std::wstring& database, const std::wstring& application, const std::wstring& version,
                  const std::wstring& applicationId, uint32_t flags);

    void setGuardByteBufferSize(uint32_t bytes);
    void setDefaultUserName(const std::wstring& name);
    void setDefaultUserEmail(const std::wstring& email);
    void setDefaultUserDescription(const std::wstring& description);
    void setResourceDllPath(const std::wstring& path);
    void setHangDetectionTimeout(uint32_t milliseconds);
    void setCallback(Callback cb);
    uint32_t getFlags() const;
    void setFlags(uint32_t flags);
    void sendAdditionalFile(const std::wstring& path);
    void removeAdditionalFile(const std::wstring& path);

    // Folder the text reports go to (created on the first report).
    void setReportDirectory(const std::string& dir);
    const std::string& reportDirectory() const { return reportDir_; }

    // Writes one report: the current description, the attached files and a
    // backtrace of the calling thread. Returns the path written, empty on failure.
    std::string createReport(const CrashExceptionInfo* info);

    std::vector<std::wstring> additionalFiles() const;
    std::wstring defaultUserDescription() const;
    uint32_t guardByteBufferSize() const { return guardBytes_; }
    uint32_t hangDetectionTimeout() const { return hangTimeout_; }

private:
    mutable std::mutex mutex_;
    std::wstring database_, application_, version_, userName_, userEmail_, description_, resourceDll_;
    uint32_t flags_;
    uint32_t guardBytes_ = 0;
    uint32_t hangTimeout_ = 0;
    Callback callback_;
    std::vector<std::wstring> files_;
    std::string reportDir_;
    unsigned reportCounter_ = 0;
};

std::string narrow(const std::wstring& w);
std::wstring widen(const std::string& s);

} // namespace platform
