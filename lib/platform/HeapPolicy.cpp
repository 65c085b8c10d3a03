#include "platform/HeapPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

bool mapLargeHeapBlocksApart() {
#if defined(__GLIBC__)
    // A fixed threshold also ends glibc's raising of it (and of the trim
    // threshold) as large blocks are freed. mallopt answers 1 when it took
    // the value; a sanitizer's allocator answers 0 and keeps its own ways.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, int(kLargeHeapBlock)) == 1;
    const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, int(kHeapTrimBytes)) == 1;
    return mapped && trimmed;
#else
    return false;
#endif
}

} // namespace platform
