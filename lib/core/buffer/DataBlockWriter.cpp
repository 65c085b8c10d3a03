/*
 * Writes a serialized-block file: a reserved 8-byte index offset, the chunk data, then a magic
 * number and the group tree. Groups and chunks are recorded in memory while data goes straight to
 * the file, and position_ tracks the offsets. finish appends the tree, fills in the reserved
 * offset and commits.
 */
#include "core/buffer/DataBlockWriter.h"

#include "core/buffer/Buffer.h"
#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"

#include <cstdio>

DataBlockWriter::DataBlockWriter() = default;

DataBlockWriter::DataBlockWriter(const std::string& path) { open(path); }

// Going out of scope commits the file; call abandon first to drop it.
DataBlockWriter::~DataBlockWriter() { finish(); }

bool DataBlockWriter::open(const std::string& path) {
    if (file_) finish();
    path_ = path;
    root_.reset();
    stack_.clear();
    openChunk_ = nullptr;
    position_ = 0;
    auto f = std::make_unique<SafeFileWriter>();
    if (!f->open(path)) {
        logWarning("Could not open file %s for writing...", path.c_str());
        return false;
    }
    // Must come before the first write, since setvbuf is allowed only before other operations on
    // the stream.
    std::setvbuf(f->file(), nullptr, _IOFBF, 1 << 20);
    file_ = std::move(f);
    writeU64(0); // index offset, filled in by finish
    beginGroup("main", "");
    return true;
}

bool DataBlockWriter::isOpen() const { return file_ != nullptr; }

DataBlockGroup* DataBlockWriter::beginGroup(const std::string& type, const std::string& name) {
    if (!file_) return nullptr;
    auto g = std::make_unique<DataBlockGroup>();
    g->type = type;
    g->name = name;
    // The pointer stays valid as the tree grows, because children are held through unique_ptr and
    // only those pointers move.
    DataBlockGroup* raw = g.get();
    if (stack_.empty()) root_ = std::move(g);
    else stack_.back()->children.push_back(std::move(g));
    stack_.push_back(raw);
    return raw;
}

bool DataBlockWriter::endGroup() {
    if (!file_ || stack_.empty() || openChunk_) return false;
    stack_.pop_back();
    return true;
}

bool DataBlockWriter::beginChunk(DataBlockGroup* group) {
    if (!file_ || !group) return false;
    group->chunks.push_back(DataBlockChunk{position_, 0});
    openChunk_ = group;
    return true;
}

bool DataBlockWriter::endChunk(DataBlockGroup* group) {
    if (!file_ || !group || group->chunks.empty() || !openChunk_) return false;
    DataBlockChunk& c = group->chunks.back();
    // A chunk begun at 8 and ended at position 48 gets size 40; until then its size is 0.
    c.size = position_ - c.offset;
    openChunk_ = nullptr;
    return true;
}

bool DataBlockWriter::writeRaw(const void* bytes, uint64_t count) {
    if (!file_) return false;
    if (count == 0) return true;
    const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), file_->file());
    position_ += written;
    if (written != count) {
        // The failure is recorded on the file as well, because writeGroup and finish ignore the
        // results of single writes.
        file_->markFailed();
        return false;
    }
    return true;
}

bool DataBlockWriter::writeU64(uint64_t v) {
    uint8_t b[8];
    uint8_t* p = b;
    packed::putU64(p, v);
    return writeRaw(b, 8);
}

// An 8-byte length precedes the bytes, so "abc" takes 11 bytes.
bool DataBlockWriter::writeBlob(const void* bytes, uint64_t count) {
    const bool a = writeU64(count);
    const bool b = writeRaw(bytes, count);
    return a && b;
}

bool DataBlockWriter::writeString(const std::string& s) { return writeBlob(s.data(), s.size()); }

// The field order must match DataBlockReader::readGroup.
void DataBlockWriter::writeGroup(const DataBlockGroup& g) {
    writeString(g.type);
    writeString(g.name);
    writeU64(g.chunks.size());
    for (const DataBlockChunk& c : g.chunks) {
        writeU64(c.offset);
        writeU64(c.size);
    }
    writeU64(g.children.size());
    for (const auto& child : g.children) writeGroup(*child);
}

bool DataBlockWriter::finish() {
    if (!file_) return false;
    // Closes the last open group, normally "main", for the caller. Groups still open after that
    // cause a warning, but the file is written all the same.
    if (!stack_.empty() && !openChunk_) stack_.pop_back();
    if (!stack_.empty()) logWarning("Finished serializing file with open group");
    // Taken before the magic number, as the reader expects the magic at this offset.
    const uint64_t indexOffset = position_;
    writeU64(DATA_BLOCK_MAGIC);
    if (root_) writeGroup(*root_);
    // Returns to the placeholder once the tree is written; position_ no longer matches the file
    // after this.
    if (std::fseek(file_->file(), 0, SEEK_SET) != 0) file_->markFailed();
    writeU64(indexOffset);
    const bool ok = file_->commit();
    file_.reset();
    stack_.clear();
    openChunk_ = nullptr;
    if (!ok) logWarning("Could not write file %s", path_.c_str());
    return ok;
}

// With file_ cleared, the destructor's finish does nothing.
void DataBlockWriter::abandon() {
    if (file_) file_->abandon();
    file_.reset();
    root_.reset();
    stack_.clear();
    openChunk_ = nullptr;
}
