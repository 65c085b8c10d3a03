#pragma once
// How the C heap treats large blocks. A viewer of camera images makes many of
// them: the OpenGL driver's frame buffers of every viewport (multisampled and
// resolved, made anew whenever the viewports are laid out or resized), its
// textures and staging copies, decoded and undistorted images. glibc serves a
// block from its arenas once a block of that size was freed (its threshold for
// mapping blocks apart follows the largest one freed), and an arena gives back
// only what lies free above its last block in use: the small blocks made in
// between fence the freed large ones in, the next large block goes above them,
// and the resident size climbs with every layout change and every large
// temporary while the bytes in use stay flat.
//
// Mapped apart instead, each large block goes back to the system when it is
// freed, as the Windows heap does with blocks of half a megabyte and more; the
// arenas then hold small blocks only, and their holes are small.
#include <cstddef>

namespace platform {

// Blocks of at least this size are mapped from the system one by one.
constexpr size_t kLargeHeapBlock = size_t(512) * 1024;
// Free memory above an arena's last block in use beyond this goes back at once.
constexpr size_t kHeapTrimBytes = 2 * kLargeHeapBlock;

// Applies the above to the process's C heap: call it first thing, before any
// thread starts. False where the allocator does not take it (a sanitizer's own
// allocator, another C library); the process then runs with its defaults.
bool mapLargeHeapBlocksApart();

} // namespace platform
