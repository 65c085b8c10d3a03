#include "platform/HeapPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

bool releaseFreeHeapPages() {
#if defined(__GLIBC__)
    // Every arena, its free blocks within as well as its top; the sanitizers'
    // allocators answer 0 and keep their own ways.
    return ::malloc_trim(0) == 1;
#else
    return false;
#endif
}

bool HeapUpkeep::frameShown() {
    if (++count_ < frames_) return false;
    count_ = 0;
    releaseFreeHeapPages();
    return true;
}

} // namespace platform
