#include "core/image/MemoryMappedFile.h"

#include <algorithm>

#include "core/misc/log.h"

struct MemoryMappedFile::View {
    const uint8_t* base = nullptr;
    uint64_t offset = 0;
    uint64_t length = 0;
    View(const uint8_t* b, uint64_t o, uint64_t l) : base(b), offset(o), length(l) {}
    ~View() { platform::unmapView(base, length); }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
};

MemoryMappedFile::~MemoryMappedFile() {
    close();
    path_.clear();
}

bool MemoryMappedFile::open(const std::string& path, int mode) {
    VellimMutexLocker lock(lock_);
    if (file_ >= 0 || view_) closeLocked();
    path_ = path;
    mode_ = mode;
    if (path.empty()) return false;
    file_ = platform::openFileShared(path);
    if (file_ < 0) return false;
    uint64_t size = 0;
    if (!platform::fileSizeOf(file_, size) || size == 0) {
        closeLocked();
        return false;
    }
    fileSize_ = mappingSize_ = size;
    windowSize_ = kWindowSize;
    viewLength_ = size <= windowSize_ ? size : windowSize_;
    viewOffset_ = 0;
    if (!platform::createReadOnlyMapping(file_, mappingSize_, mapping_)) {
        closeLocked();
        return false;
    }
    const uint8_t* base = platform::mapReadOnlyView(mapping_, 0, viewLength_);
    if (!base) {
        closeLocked();
        return false;
    }
    view_ = std::make_shared<View>(base, 0, viewLength_);
    return true;
}

bool MemoryMappedFile::moveView(uint64_t offset) {
    view_.reset(); // unmapped once no range over it is left
    uint64_t unit = offset / kStep;
    if (unit != 0) unit -= 1;
    // Unsigned on purpose: below 2 GiB the subtraction wraps and sets no limit.
    const uint64_t limit = (mappingSize_ - windowSize_) / kStep + 1;
    viewOffset_ = std::min(unit, limit) * kStep;
    viewLength_ = std::min(windowSize_, fileSize_ - viewOffset_);
    if (!mapping_.valid() && !platform::createReadOnlyMapping(file_, mappingSize_, mapping_)) {
        const std::string why = platform::lastSystemErrorText();
        closeLocked();
        logWarning("Can't map file: %s", why.c_str());
        return false;
    }
    const uint8_t* base = platform::mapReadOnlyView(mapping_, viewOffset_, viewLength_);
    if (!base) {
        const std::string why = platform::lastSystemErrorText();
        closeLocked();
        logWarning("Can't map file: %s", why.c_str());
        return false;
    }
    view_ = std::make_shared<View>(base, viewOffset_, viewLength_);
    return true;
}

MemoryMappedFile::Range MemoryMappedFile::window(uint64_t offset, uint64_t length) {
    Range range;
    VellimMutexLocker lock(lock_);
    if (file_ < 0 || !view_) return range;
    // Ranges outside the file are refused before anything moves: reading mapped
    // pages past the end of a file raises a bus error instead of failing.
    if (offset > fileSize_ || length > fileSize_ - offset || length > windowSize_) return range;
    uint64_t currentSize = 0;
    if (!platform::fileSizeOf(file_, currentSize) || offset + length > currentSize) {
        lock.release();
        logWarning("MemoryMappedFile: bytes %llu to %llu lie past the end of %s, which was cut short",
                   static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset + length),
                   path_.c_str());
        return range;
    }
    if (offset + length > viewOffset_ + windowSize_ || offset < viewOffset_) {
        if (!moveView(offset)) return range;
    }
    if (offset - viewOffset_ + length > viewLength_) return range;
    range.view_ = view_;
    range.data_ = view_->base + (offset - viewOffset_);
    range.size_ = length;
    return range;
}

namespace {
// A read that faults one page in has the system map along the pages around it
// that its file cache holds: the whole large page (folio) the page lies in, up
// to 2 MiB (aligned in the file), or an aligned block of 64 KiB (Linux's "fault
// around"). A range released alone would leave those behind, resident for as
// long as the view stays.
constexpr uint64_t kLargePageBytes = uint64_t(2) << 20;
constexpr uint64_t kFaultAroundBytes = uint64_t(64) << 10;
} // namespace

void MemoryMappedFile::releasePages(const Range& range) {
    if (!range.view_ || !range.data_ || range.size_ == 0) return;
    const View& v = *range.view_;
    // In bytes from the view's start, which lies on a 16 MiB step of the file,
    // so that large pages align the same in both.
    const uint64_t first = uint64_t(range.data_ - v.base), last = first + range.size_;
    const uint64_t page = platform::mappingGranularity();
    uint64_t begin = std::min(first / kLargePageBytes * kLargePageBytes, first - std::min(first, kFaultAroundBytes));
    uint64_t end = std::max((last + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes, last + kFaultAroundBytes);
    begin = begin / page * page;
    end = std::min(v.length, end); // the view's last page may be partial
    if (end > begin) platform::releaseViewPages(v.base + begin, end - begin);
}

void MemoryMappedFile::releaseView() {
    VellimMutexLocker lock(lock_);
    if (view_) platform::releaseViewPages(view_->base, view_->length);
}

void MemoryMappedFile::closeLocked() {
    view_.reset();
    if (mapping_.valid()) platform::closeMapping(mapping_);
    if (file_ >= 0) {
        platform::closeFile(file_);
        file_ = -1;
    }
}

void MemoryMappedFile::close() {
    VellimMutexLocker lock(lock_);
    closeLocked();
}

bool MemoryMappedFile::isOpen() const {
    VellimMutexLocker lock(lock_);
    return file_ >= 0 && view_ != nullptr;
}

uint64_t MemoryMappedFile::viewOffset() const {
    VellimMutexLocker lock(lock_);
    return viewOffset_;
}

uint64_t MemoryMappedFile::viewLength() const {
    VellimMutexLocker lock(lock_);
    return viewLength_;
}

int MemoryMappedFile::mode() const {
    VellimMutexLocker lock(lock_);
    return mode_;
}

int MemoryMappedFile::descriptor() const {
    VellimMutexLocker lock(lock_);
    return file_;
}

uint64_t MemoryMappedFile::windowCapacity() const {
    VellimMutexLocker lock(lock_);
    return windowSize_;
}

bool MemoryMappedFile::hasMapping() const {
    VellimMutexLocker lock(lock_);
    return mapping_.valid();
}
