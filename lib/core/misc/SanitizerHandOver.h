#pragma once
// Hand-overs between threads that ThreadSanitizer cannot see. Qt is not built
// with the sanitizer, so what its own locks order (QThread::wait on a thread
// that has ended, an event posted to another thread) looks unordered to it.
// The thread that hands data over calls handOverRelease with an address both
// sides know once it is done with the data; the receiving thread calls
// handOverAcquire with the same address once Qt has passed the data on. In
// other builds both do nothing.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
inline void handOverRelease(const void* key) { __tsan_release(const_cast<void*>(key)); }
inline void handOverAcquire(const void* key) { __tsan_acquire(const_cast<void*>(key)); }
#else
inline void handOverRelease(const void*) {}
inline void handOverAcquire(const void*) {}
#endif
