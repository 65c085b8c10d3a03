#pragma once
// printf-style text output into a file or into memory. Numbers are always written
// with the "C" numeric conventions, on any thread, without touching the
// process-wide locale.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/StringUtils.h" // VELLIM_PRINTF

class SafeFileWriter;

class VellimOStream {
public:
    VellimOStream() = default;
    virtual void close() = 0;
    virtual int printf(const char* format, ...) VELLIM_PRINTF(2, 3) = 0;
    virtual void flush() = 0;
    virtual ~VellimOStream();

    VellimOStream(const VellimOStream&) = delete;
    VellimOStream& operator=(const VellimOStream&) = delete;
};

// The text goes to a temporary file beside the target; close() moves it over the
// target only when every write succeeded, so a failed save leaves the previous
// file as it was. A stream destroyed while an exception unwinds (a writer that
// failed half-way) discards its text; otherwise the destructor closes it.
class VellimOFileStream : public VellimOStream {
public:
    explicit VellimOFileStream(const char* path);
    explicit VellimOFileStream(const std::string& path) : VellimOFileStream(path.c_str()) {}
    ~VellimOFileStream() override;

    void close() override;
    int printf(const char* format, ...) override VELLIM_PRINTF(2, 3);
    void flush() override;
    bool isOpen() const;

private:
    std::unique_ptr<SafeFileWriter> file;
    std::string path;
};

class VellimOStringStream : public VellimOStream {
public:
    explicit VellimOStringStream(int64_t capacity);
    ~VellimOStringStream() override;

    void close() override { closed = true; }
    int printf(const char* format, ...) override VELLIM_PRINTF(2, 3);
    void flush() override {}

    // The text written so far, NUL-terminated.
    const char* str() const { return data.data(); }
    int64_t size() const { return written; }
    bool isClosed() const { return closed; }

private:
    // One byte more than the capacity, so that the text is terminated even when
    // nothing has been written yet.
    std::vector<char> data;
    int64_t written = 0;
    bool closed = false;
};
