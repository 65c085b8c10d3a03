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
    bool cleared = false;
    void* (*heapAllocate)(size_t) = nullptr;
};

// Never destroyed: images released during static destruction still find it.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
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
        p.waiting.emplace(size, ptr);
        return;
    }
    if (isWaiting(p, ptr)) {
        lock.release();
        raiseError("vellimMemPool: freeing pointer %p that is not in the pool. It has been freed already.", ptr);
    }
    lock.release();
    logWarning("vellimMemPool: freeing pointer %p that is not in the pool. Pointer is unknown. Leaking it.", ptr);
}

void clear() {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) std::free(e.second);
    p.waiting.clear();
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
    p.inUse.clear();
    p.cleared = false;
}

} // namespace vellimMemPool
