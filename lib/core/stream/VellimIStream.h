#pragma once
// Line-wise and scanf-style text input over a file or over text held in memory.
// Numbers are always read with the "C" numeric conventions, on any thread,
// without touching the process-wide locale.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class VellimIStream {
public:
    enum Kind { FILE_STREAM = 0, STRING_STREAM = 1 };

    explicit VellimIStream(int kind) : kind(kind) {}
    virtual ~VellimIStream();
    virtual void close();
    // Reads `count` conversions (at most 15 targets are passed on). On a mismatch the
    // stream goes back to its first byte and the answer is false.
    virtual bool scanf(int count, const char* format, ...) = 0;
    // One line with its newline (at most size-1 bytes); null at the end of the input.
    virtual char* gets(char* buffer, int size) = 0;
    virtual bool eof() = 0;
    virtual void seek(int64_t offset) = 0;
    virtual void rewind() = 0;
    virtual int64_t tell() = 0;

    int kind;

    VellimIStream(const VellimIStream&) = delete;
    VellimIStream& operator=(const VellimIStream&) = delete;
};

class VellimIFileStream : public VellimIStream {
public:
    explicit VellimIFileStream(const std::string& path);
    explicit VellimIFileStream(const char* path);
    ~VellimIFileStream() override;

    void close() override;
    bool scanf(int count, const char* format, ...) override;
    char* gets(char* buffer, int size) override;
    bool eof() override;
    void seek(int64_t offset) override;
    void rewind() override;
    int64_t tell() override;

    const std::string& getPath() const { return path; }

private:
    FILE* file = nullptr;
    std::string path;
};

class VellimIStringStream : public VellimIStream {
public:
    // Copies `length` bytes of the text; a negative length takes it up to its NUL.
    VellimIStringStream(const char* text, int64_t length);
    explicit VellimIStringStream(const std::string& text);
    ~VellimIStringStream() override;

    bool scanf(int count, const char* format, ...) override;
    char* gets(char* buffer, int size) override;
    bool eof() override;
    void seek(int64_t offset) override;
    void rewind() override;
    int64_t tell() override;

    int64_t getLength() const { return length; }

private:
    std::unique_ptr<char[]> data; // the text and one terminating NUL
    int64_t length = 0;
    int64_t position = 0;
};
