#pragma once
// Writes a file through a temporary file beside it, so that the previous file
// stays as it was until every byte of the new one is on disk.
#include <cstdio>
#include <string>

class SafeFileWriter {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter(); // abandons an uncommitted temporary file
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Creates the temporary file in the target's folder; false when it cannot.
    // Every refusal of the system on the way (create, write, sync, close,
    // rename) is noted for the thread's refusal watch under the target's path.
    bool open(const std::string& target);
    FILE* file() const { return file_; }
    bool isOpen() const { return file_ != nullptr; }
    const std::string& target() const { return target_; }

    // Flushes, syncs and closes the temporary file and renames it over the target.
    // False (the temporary file removed, the target untouched) when any step fails
    // or markFailed was called.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void abandon();
    // Records a failed write so that commit refuses to replace the target.
    // Called right after the failing call: its errno is noted as the system's
    // refusal (see platform/WriteRefusal.h).
    void markFailed();
    bool failed() const { return failed_; }

private:
    FILE* file_ = nullptr;
    std::string target_;
    std::string temp_;
    bool failed_ = false;
};
