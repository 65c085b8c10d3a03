#include "core/image/vellimMemPool.h"

#include <cstdlib>
#include <unordered_map>

#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

namespace {

struct Pool {
    VellimMutex lock;
    std::unordered_map<void*, size_t> inUse;
    std::unordered_multimap<size_t, void*> waiting;
    size_t waitingBytes = 0;
    size_t waitingLimit = vellimMemPool::MAX_WAITING_BYTES;
    bool cleared = false;
    void* (*heapAllocate)(size_t) = nullptr;
};

// Never destroyed: images released during static destruction still find it.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

// Gives waiting blocks back to the heap until `incoming` more bytes fit under the
// limit; blocks of the incoming size go last, as they are the likeliest reused.
// Answers whether the incoming block may wait at all.
bool makeRoom(Pool& p, size_t incoming) {
    if (incoming > p.waitingLimit) return false;
    for (int pass = 0; pass < 2 && p.waitingBytes + incoming > p.waitingLimit; ++pass) {
        for (auto it = p.waiting.begin(); it != p.waiting.end() && p.waitingBytes + incoming > p.waitingLimit;) {
            if (pass == 0 && it->first == incoming) {
                ++it;
                continue;
            }
            p.waitingBytes -= it->first;
            std::free(it->second);
            it = p.waiting.erase(it);
        }
    }
    return true;
}

bool isWaiting(Pool& p, void* ptr) {
    for (const auto& e : p.waiting)
        if (e.second == ptr) return true;
    return false;
}

} // namespace

namespace vellimMemPool {

void* allocate(size_t size) {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    void* block = nullptr;
    auto it = p.waiting.find(size);
    if (it != p.waiting.end()) {
        block = it->second;
        p.waitingBytes -= it->first;
        p.waiting.erase(it);
    } else {
        // malloc(0) may answer null or a unique pointer; ask for at least one byte
        // so that every recorded block has its own address.
        block = p.heapAllocate ? p.heapAllocate(size ? size : 1) : std::malloc(size ? size : 1);
        if (!block) {
            lock.release();
            logWarning("vellimMemPool: cannot allocate %zu bytes", size);
            return nullptr;
        }
    }
    if (!p.cleared) p.inUse[block] = size;
    return block;
}

void free(void* ptr) {
    if (!ptr) return;
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    if (p.cleared) {
        std::free(ptr);
        return;
    }
    auto it = p.inUse.find(ptr);
    if (it != p.inUse.end()) {
        const size_t size = it->second;
        p.inUse.erase(it);
        if (!makeRoom(p, size)) {
            std::free(ptr);
            return;
        }
        p.waiting.emplace(size, ptr);
        p.waitingBytes += size;
        return;
    }
    if (isWaiting(p, ptr)) {
        lock.release();
        raiseError("vellimMemPool: freeing pointer %p that is not in the pool. It has been freed already.", ptr);
    }
    lock.release();
    logWarning("vellimMemPool: freeing pointer %p that is not in the pool. Pointer is unknown. Leaking it.", ptr);
}

size_t releaseWaiting() {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) std::free(e.second);
    p.waiting.clear();
    const size_t released = p.waitingBytes;
    p.waitingBytes = 0;
    return released;
}

void clear() {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) std::free(e.second);
    p.waiting.clear();
    p.waitingBytes = 0;
    const size_t leaked = p.inUse.size();
    p.inUse.clear();
    p.cleared = true;
    lock.release();
    if (leaked != 0) logNote("CLEARING MEMPOOL. %zd BUFFERS LEAKED.", leaked);
}

size_t blocksInUse() {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    return p.inUse.size();
}

size_t blocksWaiting() {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    return p.waiting.size();
}

size_t bytesWaiting() {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    return p.waitingBytes;
}

void setWaitingLimitForTesting(size_t bytes) {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    p.waitingLimit = bytes ? bytes : MAX_WAITING_BYTES;
    makeRoom(p, 0);
}

void setHeapAllocatorForTesting(void* (*allocator)(size_t)) {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    p.heapAllocate = allocator;
}

void resetForTesting() {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) std::free(e.second);
    p.waiting.clear();
    p.waitingBytes = 0;
    p.waitingLimit = MAX_WAITING_BYTES;
    p.inUse.clear();
    p.cleared = false;
}

} // namespace vellimMemPool
