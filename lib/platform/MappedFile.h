#pragma once
// Read-only file mappings: the operating-system part of the memory-mapped file
// window (file handle, mapping object, mapped views).
#include <cstdint>
#include <string>

namespace platform {

// Opens a file for reading while others may still read and write it; -1 on failure.
int openFileShared(const std::string& path);
void closeFile(int file);
// Current size of an open file; false when it cannot be read.
bool fileSizeOf(int file, uint64_t& size);

// A read-only mapping object over the first `size` bytes of an open file.
struct FileMapping {
    int file = -1;
    uint64_t size = 0;
    bool valid() const { return file >= 0; }
};
bool createReadOnlyMapping(int file, uint64_t size, FileMapping& mapping);
void closeMapping(FileMapping& mapping);

// Granularity that view offsets must respect.
uint64_t mappingGranularity();
// Maps `length` bytes starting at `offset` (a multiple of the granularity); null on failure.
const uint8_t* mapReadOnlyView(const FileMapping& mapping, uint64_t offset, uint64_t length);
void unmapView(const uint8_t* view, uint64_t length);
// Takes the pages of `length` bytes from `address` (a multiple of the granularity)
// out of the process's resident memory. They stay mapped: the next read brings
// them back from the file (from the system's file cache while it holds them).
void releaseViewPages(const uint8_t* address, uint64_t length);

// Text of the calling thread's last system error.
std::string lastSystemErrorText();

} // namespace platform
