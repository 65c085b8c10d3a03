#pragma once
// Thread services the rest of the program expects from the operating system.
#include <cstdint>
#include <string>

namespace platform {

// Kernel id of the calling thread (what /proc/self/task lists).
uint32_t currentThreadId();

// Names the calling thread for debuggers and tools. The kernel keeps only
// 15 bytes; longer names are cut there (the caller keeps the whole name).
void setCurrentThreadOsName(const std::string& name);

// Name the kernel holds for the calling thread (at most 15 bytes).
std::string currentThreadOsName();

// Priority levels: 0 below normal, 1 normal, 2 above normal, 3 unchanged.
// Raising above normal needs privileges; failures are ignored.
void setCurrentThreadPriorityLevel(int level);

// Kernel plus user CPU time of a thread of this process, in milliseconds.
// Returns false when the thread is gone or its times cannot be read.
bool threadCpuTimeMs(uint32_t threadId, double& milliseconds);

} // namespace platform
