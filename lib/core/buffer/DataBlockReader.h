#pragma once
// Reads a serialized-block file into memory and lets its caller walk the group
// tree and read chunk contents. Every length, count, offset and the nesting depth
// are checked against the file; damage gives VellimException code -133.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/DataBlockGroup.h"

class DataBlockReader {
public:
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
    // file image (valid while the reader lives).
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

    std::unique_ptr<uint8_t[]> content_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
    std::unique_ptr<DataBlockGroup> root_;
    std::vector<DataBlockGroup*> stack_;
};
