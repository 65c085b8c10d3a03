#include "platform/MappedFile.h"
#include "platform/PlatformFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int openFileShared(const std::string& path) {
    if (path.empty()) return -1;
    // Directories, devices and FIFOs are no video files.
    int error = 0;
    const int fd = openRegularFile(path, error);
    if (fd < 0) errno = error < 0 ? EINVAL : error;
    return fd;
}

void closeFile(int file) {
    if (file >= 0) ::close(file);
}

bool fileSizeOf(int file, uint64_t& size) {
    struct stat st;
    if (file < 0 || ::fstat(file, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool createReadOnlyMapping(int file, uint64_t size, FileMapping& mapping) {
    // POSIX needs no separate mapping object: the descriptor is mapped directly.
    if (file < 0) return false;
    mapping.file = file;
    mapping.size = size;
    return true;
}

void closeMapping(FileMapping& mapping) {
    mapping.file = -1;
    mapping.size = 0;
}

uint64_t mappingGranularity() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint64_t>(page) : 4096u;
}

const uint8_t* mapReadOnlyView(const FileMapping& mapping, uint64_t offset, uint64_t length) {
    if (!mapping.valid() || length == 0 || offset % mappingGranularity() != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (offset > mapping.size || length > mapping.size - offset) {
        errno = EINVAL;
        return nullptr;
    }
    void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, mapping.file,
                     static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

void unmapView(const uint8_t* view, uint64_t length) {
    if (view) ::munmap(const_cast<uint8_t*>(view), static_cast<size_t>(length));
}

void releaseViewPages(const uint8_t* address, uint64_t length) {
    // A read-only file mapping holds no data of its own: dropping its pages loses
    // nothing, and a thread that reads them at the same time faults them in again.
    if (address && length) ::madvise(const_cast<uint8_t*>(address), static_cast<size_t>(length), MADV_DONTNEED);
}

std::string lastSystemErrorText() {
    char buffer[256];
    return ::strerror_r(errno, buffer, sizeof(buffer)); // GNU form: answers the text
}

} // namespace platform
