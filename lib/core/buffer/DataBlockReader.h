#pragma once
// Reads a serialized-block file and lets its caller walk the group tree and
// read chunk contents. Every length, count, offset and the nesting depth are
// checked against the file; damage gives VellimException code -133.
//
// A file is read through one reused window of READ_WINDOW_SIZE bytes (more for a
// longer blob), refilled with pread as the reads move on, so a large track
// costs no second copy of itself in memory. The file is never mapped: a file
// that shrinks while it is read gives the same clean refusal as a damaged one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/DataBlockGroup.h"

class DataBlockReader {
public:
    static constexpr uint64_t READ_WINDOW_SIZE = uint64_t(1) << 20;

    // A file that cannot be opened gives a warning and an empty reader (no root).
    // A damaged or foreign file throws VellimException with code -133.
    explicit DataBlockReader(const std::string& path);
    // Reads a file image held in memory (copied), with the same checks; `name`
    // stands for the file in messages.
    DataBlockReader(const uint8_t* bytes, uint64_t size, const std::string& name);
    ~DataBlockReader();
    DataBlockReader(const DataBlockReader&) = delete;
    DataBlockReader& operator=(const DataBlockReader&) = delete;

    bool isEmpty() const { return root_ == nullptr; }
    DataBlockGroup* getRoot() const { return root_.get(); }
    DataBlockGroup* currentGroup() const { return stack_.empty() ? nullptr : stack_.back(); }

    uint64_t readU64();
    int64_t readI64() { return static_cast<int64_t>(readU64()); }
    std::vector<uint8_t> readBlob();
    std::string readString();
    // A blob's bytes without copying them: its length and where they start in the
    // reader's window (valid until the next read).
    const uint8_t* readBlobInPlace(uint64_t& length);

    DataBlockGroup* openGroup(const std::string& name);
    DataBlockGroup* closeGroup();

    // The range reads are confined to. setReadRange refuses (code -133) a range
    // outside the file.
    void setReadRange(uint64_t position, uint64_t end);
    uint64_t readPosition() const { return position_; }
    uint64_t readEnd() const { return end_; }
    uint64_t fileSize() const { return size_; }

private:
    void parse();
    std::unique_ptr<DataBlockGroup> readGroup(int depth);
    [[noreturn]] void damaged(const char* text) const;
    // Bytes position .. position + n - 1 (within the file) in the window,
    // refilled from the file when they are not there yet.
    const uint8_t* bytesAt(uint64_t position, uint64_t n);

    int fd_ = -1; // the open file, or -1 for an image held in memory
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowCapacity_ = 0;
    uint64_t windowStart_ = 0;
    uint64_t windowLength_ = 0;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
    std::unique_ptr<DataBlockGroup> root_;
    std::vector<DataBlockGroup*> stack_;
};
