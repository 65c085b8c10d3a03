#pragma once
// Process-wide recycler of pixel memory: blocks are reused by exact size so that
// steady-state playback decodes frames without heap traffic. The blocks waiting
// for reuse are bounded in bytes: images of ever new sizes (a new shot, a new
// camera mode, hostile packed buffers) would otherwise keep every size ever seen.
#include <cstddef>

namespace vellimMemPool {

// A block of exactly `size` bytes (contents undefined: a reused block still holds
// its previous pixels). Null when the heap cannot provide it; a failed request is
// not recorded.
void* allocate(size_t size);

// Gives a block back for reuse (straight to the heap once the pool was cleared).
// A block freed twice raises an error; an unknown pointer is logged and leaked.
void free(void* pointer);

// Returns the waiting blocks of every size that no block handed out has to the
// heap and keeps recycling: blocks handed out before still wait for reuse
// when released. For when the sizes in use change as a whole (a shot closed):
// its frames' blocks would otherwise wait for a size that may never come
// again, while the sizes of a shot still playing keep their spare blocks.
// Answers the bytes given back.
size_t releaseWaiting();

// When a shot with cameras closed: the blocks releaseWaiting would give back
// leave the pool at once and go back to the heap on a thread of the pool's
// own, and then the pages of the C heap's free blocks go back to the system
// (those blocks, and what the shot's decoding and undistorting threads freed
// in their arenas, its cameras' lens maps among it), so that the closing
// thread (the GUI thread, with a shot playing) does not wait for them.
// The closed shot's images that something still holds then (a viewport's
// shown frame, a read-ahead let go after the shot) keep their size's spare
// blocks only until the last image of that size comes back: its size's
// waiting blocks then go the same way, unless a block of that size was asked
// for meanwhile (a shot playing at that size keeps its spares).
// Answers the bytes of the blocks that leave at once.
size_t releaseAfterShotClosed();

// Waits until what releaseAfterShotClosed handed over is back with the
// system: for measurements, and before clear.
void finishReleases();

// Returns every waiting block to the heap and forgets the blocks still handed out
// (they go straight to the heap when released); reports how many those were.
void clear();

// Bytes the waiting blocks may hold together; past it, waiting blocks go back to
// the heap, those of other sizes than the one just returned first.
constexpr size_t MAX_WAITING_BYTES = size_t(1) << 30;

// Counts for diagnostics and tests.
size_t blocksInUse();
size_t blocksWaiting();
size_t bytesWaiting();

// Replaces the waiting bound (0: MAX_WAITING_BYTES), so that tests stay small.
void setWaitingLimitForTesting(size_t bytes);

// Replaces the heap allocation the pool uses (nullptr: malloc), so that tests can
// make it fail.
void setHeapAllocatorForTesting(void* (*allocator)(size_t));

// Puts the pool back into its recycling state (frees waiting blocks, forgets the
// ones in use without freeing them, restores the waiting bound). For tests only.
void resetForTesting();

} // namespace vellimMemPool
