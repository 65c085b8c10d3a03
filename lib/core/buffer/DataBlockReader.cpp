/*
 * Opens a serialized-block file or memory image, loads its group tree and serves bounded reads of
 * its contents. The first 8 bytes give the offset of the index, where a magic number precedes the
 * tree. After construction the root is the current group and the read range is empty, so a caller
 * first sets a range, normally from a chunk's offset and size. Reads go through bytesAt, which
 * refills one shared window.
 */
#include "core/buffer/DataBlockReader.h"

#include "core/buffer/Buffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every chunk entry takes 16 bytes; a child record at least its type and name
// lengths, chunk count and child count.
constexpr uint64_t CHUNK_ENTRY_SIZE = 16;
constexpr uint64_t MIN_GROUP_RECORD_SIZE = 32;

} // namespace

DataBlockReader::DataBlockReader(const std::string& path) {
    int error = 0;
    struct stat st;
    const int fd = platform::openRegularFile(path, error, &st);
    if (fd < 0) {
        if (error < 0)
            logWarning("Could not open file %s for reading: %s", path.c_str(), platform::fileErrorText(error).c_str());
        else
            logWarning("Could not open file %s for reading...", path.c_str());
        return;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    // A damaged file throws out of the constructor, where no destructor closes it.
    try {
        parse();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

DataBlockReader::DataBlockReader(const uint8_t* bytes, uint64_t size, const std::string&) {
    window_.reset(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(window_.get(), bytes, static_cast<size_t>(size));
    // The window covers the whole image and fd_ stays -1, so no refill ever takes place.
    windowCapacity_ = windowLength_ = size_ = size;
    parse();
}

DataBlockReader::~DataBlockReader() {
    if (fd_ >= 0) ::close(fd_);
}

const uint8_t* DataBlockReader::bytesAt(uint64_t position, uint64_t n) {
    static const uint8_t nothing = 0;
    // Empty reads get a valid non-null address even when no window exists yet.
    if (n == 0) return &nothing;
    // Subtracting instead of adding keeps huge values from overflowing. With a window at 1000 of
    // length 100, position 1040 and n 60 fit (40 <= 40), while n 61 does not.
    if (position >= windowStart_ && n <= windowLength_ && position - windowStart_ <= windowLength_ - n)
        return window_.get() + (position - windowStart_);
    // Callers have checked the range against the file's size; an image in memory
    // is all in the window.
    if (fd_ < 0 || position > size_ || n > size_ - position) damaged("End of data reached while deserializing");
    // Reads ahead by up to a full window but not past the end: at position 2900000 of a
    // 3000000-byte file, an 8-byte read fetches 100000 bytes.
    const uint64_t want = std::min(std::max(n, READ_WINDOW_SIZE), size_ - position);
    if (want > windowCapacity_) {
        // The old window is freed first, so both are never held at once.
        window_.reset();
        window_.reset(new uint8_t[static_cast<size_t>(want)]);
        windowCapacity_ = want;
    }
    windowStart_ = position;
    windowLength_ = 0;
    uint64_t got = 0;
    while (got < want) {
        // pread may deliver fewer bytes than asked, hence the loop; a shortfall matters only if
        // the n requested bytes are not covered.
        const ssize_t r = ::pread(fd_, window_.get() + got, static_cast<size_t>(want - got),
                                  static_cast<off_t>(position + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break; // the file shrank or a read failed
        got += static_cast<uint64_t>(r);
    }
    windowLength_ = got;
    if (got < n) damaged("End of file reached while deserializing (the file is shorter than it was)");
    return window_.get();
}

void DataBlockReader::damaged(const char* text) const { throw VellimException(VELLIM_DATA_BLOCK_CODE, text); }

void DataBlockReader::parse() {
    position_ = 0;
    end_ = size_;
    const uint64_t indexOffset = readU64();
    // An offset of 0, the writer's initial placeholder, passes this test, but the magic check then
    // reads the placeholder itself and fails.
    if (indexOffset >= size_) damaged("File does not seem to be a serialized data block");
    position_ = indexOffset;
    if (readU64() != DATA_BLOCK_MAGIC)
        damaged("File does not seem to be a serialized data block (magic number does not match)");
    root_ = readGroup(0);
    stack_.push_back(root_.get());
    // Empties the range, so reads throw until setReadRange is called.
    position_ = 0;
    end_ = 0;
}

std::unique_ptr<DataBlockGroup> DataBlockReader::readGroup(int depth) {
    // The root has depth 0, so levels 0 to 63 are accepted.
    if (depth >= DATA_BLOCK_MAX_DEPTH) damaged("Group nesting too deep while deserializing");
    auto g = std::make_unique<DataBlockGroup>();
    g->type = readString();
    g->name = readString();
    const uint64_t chunkCount = readU64();
    // Checked before the resize, so a false count can't trigger a huge allocation. With 100 bytes
    // left, at most 6 chunks are accepted.
    if (chunkCount > (end_ - position_) / CHUNK_ENTRY_SIZE) damaged("End of data chunk reached while deserializing");
    g->chunks.resize(static_cast<size_t>(chunkCount));
    for (DataBlockChunk& c : g->chunks) {
        c.offset = readU64();
        c.size = readU64();
        if (c.offset > size_ || c.size > size_ - c.offset) damaged("Chunk lies outside the file while deserializing");
    }
    const uint64_t childCount = readU64();
    // The same bound for children: 100 bytes left allow at most 3 records of 32 bytes.
    if (childCount > (end_ - position_) / MIN_GROUP_RECORD_SIZE) damaged("End of data chunk reached while deserializing");
    g->children.reserve(static_cast<size_t>(childCount));
    for (uint64_t i = 0; i < childCount; ++i) g->children.push_back(readGroup(depth + 1));
    return g;
}

uint64_t DataBlockReader::readU64() {
    if (position_ > end_ || end_ - position_ < 8) damaged("End of data chunk reached while deserializing");
    const uint8_t* p = bytesAt(position_, 8);
    position_ += 8;
    return packed::getU64(p);
}

const uint8_t* DataBlockReader::readBlobInPlace(uint64_t& length) {
    length = readU64();
    // The successful readU64 leaves position_ no greater than end_, so the subtraction can't wrap.
    if (length > end_ - position_) damaged("End of data reached while deserializing");
    const uint8_t* p = bytesAt(position_, length);
    position_ += length;
    return p;
}

std::vector<uint8_t> DataBlockReader::readBlob() {
    uint64_t n;
    const uint8_t* p = readBlobInPlace(n);
    return std::vector<uint8_t>(p, p + n);
}

std::string DataBlockReader::readString() {
    uint64_t n;
    const uint8_t* p = readBlobInPlace(n);
    // Built from pointer and length, so zero bytes within the string are kept.
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// Looks at direct children only and takes the first of equal names. A miss leaves the current
// group unchanged, and the read range is never touched.
DataBlockGroup* DataBlockReader::openGroup(const std::string& name) {
    if (stack_.empty()) return nullptr;
    for (const auto& child : stack_.back()->children) {
        if (child->name == name) {
            stack_.push_back(child.get());
            return child.get();
        }
    }
    return nullptr;
}

// Returns the parent, now current. Closing the root gives null, and openGroup finds nothing from
// then on.
DataBlockGroup* DataBlockReader::closeGroup() {
    if (stack_.empty()) return nullptr;
    stack_.pop_back();
    return currentGroup();
}

void DataBlockReader::setReadRange(uint64_t position, uint64_t end) {
    if (position > end || end > size_) damaged("Chunk lies outside the file while deserializing");
    position_ = position;
    end_ = end;
}
