#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Bytes available to the calling user on the volume holding the path; 0 on failure.
uint64_t freeDiskSpace(const std::string& path);

// Creates one directory (not its parents); false when it fails or already exists.
bool createDirectory(const std::string& path);

} // namespace platform
