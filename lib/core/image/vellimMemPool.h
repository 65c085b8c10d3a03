#pragma once
// Process-wide recycler of pixel memory: blocks are reused by exact size so that
// steady-state playback decodes frames without heap traffic.
#include <cstddef>

namespace vellimMemPool {

// A block of exactly `size` bytes (contents undefined: a reused block still holds
// its previous pixels). Null when the heap cannot provide it; a failed request is
// not recorded.
void* allocate(size_t size);

// Gives a block back for reuse (straight to the heap once the pool was cleared).
// A block freed twice raises an error; an unknown pointer is logged and leaked.
void free(void* pointer);

// Returns every waiting block to the heap and forgets the blocks still handed out
// (they go straight to the heap when released); reports how many those were.
void clear();

// Counts for diagnostics and tests.
size_t blocksInUse();
size_t blocksWaiting();

// Replaces the heap allocation the pool uses (nullptr: malloc), so that tests can
// make it fail.
void setHeapAllocatorForTesting(void* (*allocator)(size_t));

// Puts the pool back into its recycling state (frees waiting blocks, forgets the
// ones in use without freeing them). For tests only.
void resetForTesting();

} // namespace vellimMemPool
