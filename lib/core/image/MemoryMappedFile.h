#pragma once
// Read access to a file of any size through one mapped view: files up to 2 GiB are
// mapped whole, larger ones through a 2 GiB window moved in 16 MiB steps.
#include <cstdint>
#include <memory>
#include <string>

#include "core/misc/VellimMutex.h"
#include "platform/MappedFile.h"

class MemoryMappedFile {
public:
    static constexpr uint64_t kWindowSize = uint64_t(1) << 31;
    static constexpr uint64_t kStep = uint64_t(1) << 24;

    struct View; // one mapped view; unmapped when the last range over it is gone

    // Bytes of the file handed out by window(). The range keeps its view mapped,
    // so a window move made by another thread never invalidates it; it stays
    // readable after close() too.
    class Range {
    public:
        Range() = default;
        const uint8_t* data() const { return data_; }
        uint64_t size() const { return size_; }
        explicit operator bool() const { return data_ != nullptr; }

    private:
        friend class MemoryMappedFile;
        std::shared_ptr<const View> view_;
        const uint8_t* data_ = nullptr;
        uint64_t size_ = 0;
    };

    MemoryMappedFile() = default;
    ~MemoryMappedFile();
    MemoryMappedFile(const MemoryMappedFile&) = delete;
    MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

    // Opens and maps the file (mode 1 = read). False without a message for a missing,
    // empty or unmappable file.
    bool open(const std::string& path, int mode = 1);
    // `length` bytes from `offset`; an empty range when they lie outside the file (as
    // it is now: a file cut short since open is refused, never read past its end),
    // do not fit in one view, or the view cannot be moved.
    Range window(uint64_t offset, uint64_t length);
    // Once a range's bytes are read, hands the pages under it back: otherwise every
    // page a reader ever touched stays resident until the view goes (up to 2 GiB
    // per file, so that playing a shot's streams back and forth makes the process
    // grow towards their whole size). The range stays readable: its pages are
    // read in again (from the system's file cache while it holds them). The pages
    // around it that a read maps along (the large page it lies in, up to 2 MiB)
    // go too, and come back the same way when neighbouring bytes are read.
    static void releasePages(const Range& range);
    // Releases a range's pages as it goes out of scope, once its bytes are read.
    struct PagesReleasedAfterUse {
        const Range& range;
        ~PagesReleasedAfterUse() { releasePages(range); }
    };
    // The same for every page of the current view, after a pass over the file
    // such as building its index.
    void releaseView();
    void close();

    bool isOpen() const;
    const std::string& path() const { return path_; }
    uint64_t fileSize() const { return fileSize_; }
    uint64_t viewOffset() const;
    uint64_t viewLength() const;
    // The record's state: the access mode of the last open, the descriptor (-1
    // when closed), the largest view (0 until opened), whether a mapping
    // object exists.
    int mode() const;
    int descriptor() const;
    uint64_t windowCapacity() const;
    bool hasMapping() const;

private:
    bool moveView(uint64_t offset);
    void closeLocked();

    mutable VellimMutex lock_;
    std::string path_;
    int mode_ = 0;
    int file_ = -1;
    std::shared_ptr<const View> view_;
    uint64_t fileSize_ = 0;
    uint64_t viewOffset_ = 0;
    uint64_t windowSize_ = 0;
    uint64_t mappingSize_ = 0;
    platform::FileMapping mapping_;
    uint64_t viewLength_ = 0;
};
