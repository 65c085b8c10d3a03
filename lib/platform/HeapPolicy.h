#pragma once
// Giving the C heap's free memory back to the system while a shot plays.
//
// The GUI thread makes large blocks at every frame (the camera preview's
// scaled images, staging copies) and at every layout change (the OpenGL
// driver's frame buffers of each viewport), and small ones in between, some
// of which live on. glibc serves the large blocks from its arenas once one of
// that size was freed, and gives back only what lies free above an arena's
// last block in use: the small blocks fence the freed large ones in, the next
// large block goes above them, and the resident size climbs frame after frame
// while the bytes in use stay flat. Mapping every large block apart would end
// that, at the price of fresh pages (a page fault each) at every frame; the
// arenas keep serving them, and every so many frames the pages of their free
// blocks go back instead.
#include <cstddef>

namespace platform {

// Gives the pages of every free block of the C heap's arenas back to the
// system (blocks in use and their contents stay as they are); answers whether
// any went back. Does nothing where the allocator is not the C library's.
bool releaseFreeHeapPages();

// Calls releaseFreeHeapPages every `frames` new frames shown.
class HeapUpkeep {
public:
    // A hundred frames: four seconds at 25 frames/s, in which the tiled view
    // grew by a megabyte and a half at most, against a release that costs
    // the GUI thread a few milliseconds with the fresh pages of the frame
    // after it (bench/heap_blocks.cpp).
    static constexpr int kFramesBetweenReleases = 100;
    explicit HeapUpkeep(int frames = kFramesBetweenReleases) : frames_(frames > 0 ? frames : 1) {}
    // A new frame is on screen; answers whether this one gave the free pages back.
    bool frameShown();

private:
    int frames_;
    int count_ = 0;
};

} // namespace platform
