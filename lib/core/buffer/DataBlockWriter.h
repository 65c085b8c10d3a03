#pragma once
// Writes a serialized-block file: chunk contents one after the other, then the
// group tree. The file is written beside the target and moved over it only when
// every write succeeded, so a failed save leaves the previous file as it was.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/DataBlockGroup.h"

class SafeFileWriter;

class DataBlockWriter {
public:
    DataBlockWriter();
    explicit DataBlockWriter(const std::string& path);
    ~DataBlockWriter(); // finishes the file when that has not been done
    DataBlockWriter(const DataBlockWriter&) = delete;
    DataBlockWriter& operator=(const DataBlockWriter&) = delete;

    // Starts a file; without success a warning is written and every later call
    // does nothing and answers false or none.
    bool open(const std::string& path);
    bool isOpen() const;

    DataBlockGroup* beginGroup(const std::string& type, const std::string& name);
    bool endGroup();
    bool beginChunk(DataBlockGroup* group);
    bool endChunk(DataBlockGroup* group);

    bool writeString(const std::string& s);
    bool writeBlob(const void* bytes, uint64_t count);
    bool writeU64(uint64_t v);
    bool writeI64(int64_t v) { return writeU64(static_cast<uint64_t>(v)); }
    // Plain bytes at the current position (no length in front).
    bool writeRaw(const void* bytes, uint64_t count);

    // Writes the group tree and moves the file into place. True only when every
    // byte of the file was written; false leaves the previous file untouched.
    bool finish();
    // Drops the file being written; the previous file stays as it was.
    void abandon();

    uint64_t position() const { return position_; }
    DataBlockGroup* getRoot() const { return root_.get(); }

private:
    void writeGroup(const DataBlockGroup& g);

    std::unique_ptr<SafeFileWriter> file_;
    std::string path_;
    std::unique_ptr<DataBlockGroup> root_;
    std::vector<DataBlockGroup*> stack_;
    DataBlockGroup* openChunk_ = nullptr;
    uint64_t position_ = 0;
};
