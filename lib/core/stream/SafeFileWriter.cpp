/*
 * Gives out a FILE handle on a newly created temporary file and, on commit, renames that file over
 * the target. open sets file_ and temp_ together, and both commit and abandon clear them, so the
 * object can be opened again afterwards. A failure noted through markFailed stays in failed_ until
 * the next open and sends commit down the path that unlinks.
 */
#include "core/stream/SafeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TemporaryFiles.h"
#include "platform/WriteRefusal.h"

SafeFileWriter::~SafeFileWriter() { abandon(); }

bool SafeFileWriter::open(const std::string& target) {
    abandon();
    failed_ = false;
    target_ = target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = platform::temporaryPath(target);
        // O_EXCL refuses a name that already exists, so no other file gets truncated; only that
        // refusal leads to another attempt.
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            platform::noteWriteRefusal(target_, errno);
            temp_.clear();
            return false;
        }
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            platform::noteWriteRefusal(target_, errno);
            ::close(fd);
            ::unlink(temp_.c_str());
            temp_.clear();
            return false;
        }
        return true;
    }
    temp_.clear();
    platform::noteWriteRefusal(target_, EEXIST);
    return false;
}

void SafeFileWriter::markFailed() {
    if (!failed_) platform::noteWriteRefusal(target_, errno);
    failed_ = true;
}

bool SafeFileWriter::commit() {
    if (!file_) return false;
    bool ok = !failed_;
    // Each step's refusal is noted before the next call can change errno; a
    // write refused earlier was noted by markFailed.
    const auto refused = [this, &ok] {
        if (ok) platform::noteWriteRefusal(target_, errno);
        ok = false;
    };
    if (std::fflush(file_) != 0 || std::ferror(file_)) refused();
    // The data must reach the disk before the rename makes it visible under the target's name.
    if (ok && ::fsync(::fileno(file_)) != 0) refused();
    // fclose runs even after a refusal, because it gives up the handle whatever it returns.
    if (std::fclose(file_) != 0) refused();
    file_ = nullptr;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) refused();
    if (!ok) ::unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

void SafeFileWriter::abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}
