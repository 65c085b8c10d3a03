#include "core/image/vellimMemPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "platform/HeapPolicy.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define ORVANTI_POOL_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANTI_POOL_HEAP_ONLY 1
#endif
#endif

// A block and where it came from: mapped apart, or from the C heap (small
// blocks, and every block a test's allocator gives).
struct Block {
    void* ptr = nullptr;
    size_t size = 0;
    bool mapped = false;
};

// Large blocks are mapped from the system one by one and unmapped when they
// go back. From the C heap they would lie in the arenas of the decoding
// threads among small blocks that live on, which the C library cannot give
// back around; every shot of other frame sizes then grows the arenas anew.
// Mapped, a block waiting for reuse costs nothing more, and one given back is
// the system's again at once. The sanitizer's heap keeps them all, so that it
// still checks every access to pixel memory.
std::atomic<size_t> mappedBytes{0};

Block takeBlock(size_t size, void* (*heapAllocate)(size_t)) {
    Block b;
    b.size = size;
#ifndef ORVANTI_POOL_HEAP_ONLY
    if (!heapAllocate && size >= vellimMemPool::MAPPED_BLOCK_BYTES) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            b.ptr = p;
            b.mapped = true;
            mappedBytes += size;
        }
        return b;
    }
#endif
    // malloc(0) may answer null or a unique pointer; ask for at least one byte
    // so that every recorded block has its own address.
    b.ptr = heapAllocate ? heapAllocate(size ? size : 1) : std::malloc(size ? size : 1);
    return b;
}

void giveBack(const Block& b) {
    if (b.mapped) {
        ::munmap(b.ptr, b.size);
        mappedBytes -= b.size;
    } else
        std::free(b.ptr);
}

// Gives blocks of a closed shot back to the system, and the C heap's free
// pages after them, on a thread of its own: unmapping hundreds of megabytes
// and walking every arena takes the closing thread a tenth of a second or
// more, which a shot playing meanwhile would show as a stalled frame when the
// GUI thread closes the other. Never destroyed, as the pool: a release still
// queued at the end of the process goes with the process.
class Releaser {
public:
    void hand(std::vector<Block> blocks) {
        std::lock_guard<std::mutex> l(lock_);
        // One thread per process: a child forked after the first release has
        // the parent's queue but not its thread.
        if (owner_ != ::getpid()) {
            owner_ = ::getpid();
            std::thread([this] { run(); }).detach();
        }
        queue_.push_back(std::move(blocks));
        ++handed_;
        wake_.notify_all();
    }
    void waitUntilDone() {
        std::unique_lock<std::mutex> l(lock_);
        done_.wait(l, [&] { return finished_ == handed_; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            wake_.wait(l, [&] { return !queue_.empty(); });
            std::vector<Block> blocks = std::move(queue_.front());
            queue_.pop_front();
            l.unlock();
            for (const Block& b : blocks) giveBack(b);
            platform::releaseFreeHeapPages();
            l.lock();
            ++finished_;
            done_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<std::vector<Block>> queue_;
    uint64_t handed_ = 0, finished_ = 0;
    pid_t owner_ = 0;
};

Releaser& releaser() {
    static Releaser* r = new Releaser;
    return *r;
}

struct Pool {
    VellimMutex lock;
    std::unordered_map<void*, Block> inUse;
    std::unordered_multimap<size_t, Block> waiting;
    // Mapped blocks handed out when the pool was cleared: only their size
    // lets them go back to the system.
    std::unordered_map<void*, Block> clearedMapped;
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
            giveBack(it->second);
            it = p.waiting.erase(it);
        }
    }
    return true;
}

bool isWaiting(Pool& p, void* ptr) {
    for (const auto& e : p.waiting)
        if (e.second.ptr == ptr) return true;
    return false;
}

} // namespace

namespace vellimMemPool {

void* allocate(size_t size) {
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    Block block;
    auto it = p.waiting.find(size);
    if (it != p.waiting.end()) {
        block = it->second;
        p.waitingBytes -= it->first;
        p.waiting.erase(it);
    } else {
        block = takeBlock(size, p.heapAllocate);
        if (!block.ptr) {
            lock.release();
            logWarning("vellimMemPool: cannot allocate %zu bytes", size);
            return nullptr;
        }
    }
    if (!p.cleared)
        p.inUse[block.ptr] = block;
    else if (block.mapped)
        p.clearedMapped[block.ptr] = block;
    return block.ptr;
}

void free(void* ptr) {
    if (!ptr) return;
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    if (p.cleared) {
        auto mapped = p.clearedMapped.find(ptr);
        if (mapped == p.clearedMapped.end()) {
            std::free(ptr);
            return;
        }
        const Block b = mapped->second;
        p.clearedMapped.erase(mapped);
        lock.release();
        giveBack(b);
        return;
    }
    auto it = p.inUse.find(ptr);
    if (it != p.inUse.end()) {
        const Block b = it->second;
        p.inUse.erase(it);
        if (!makeRoom(p, b.size)) {
            lock.release();
            giveBack(b);
            return;
        }
        p.waiting.emplace(b.size, b);
        p.waitingBytes += b.size;
        return;
    }
    if (isWaiting(p, ptr)) {
        lock.release();
        raiseError("vellimMemPool: freeing pointer %p that is not in the pool. It has been freed already.", ptr);
    }
    lock.release();
    logWarning("vellimMemPool: freeing pointer %p that is not in the pool. Pointer is unknown. Leaking it.", ptr);
}

namespace {

// Takes the waiting blocks of every size that no block handed out has out of
// the tables; answers their bytes.
size_t takeUnusedWaiting(std::vector<Block>& going) {
    Pool& p = pool();
    size_t taken = 0;
    VellimMutexLocker lock(p.lock);
    // The sizes of the images still alive (a shot playing meanwhile) keep
    // their waiting blocks: that shot's next frames take them.
    std::unordered_set<size_t> alive;
    for (const auto& e : p.inUse) alive.insert(e.second.size);
    for (auto it = p.waiting.begin(); it != p.waiting.end();) {
        if (alive.count(it->first)) {
            ++it;
            continue;
        }
        going.push_back(it->second);
        taken += it->first;
        p.waitingBytes -= it->first;
        it = p.waiting.erase(it);
    }
    return taken;
}

} // namespace

size_t releaseWaiting() {
    std::vector<Block> going;
    const size_t released = takeUnusedWaiting(going);
    // Outside the lock: the threads decoding meanwhile do not wait for the
    // system to take hundreds of megabytes back.
    for (const Block& b : going) giveBack(b);
    return released;
}

size_t releaseAfterShotClosed() {
    std::vector<Block> going;
    const size_t released = takeUnusedWaiting(going);
    // Its freed blocks in the C heap lie among blocks that live on, where the
    // C library keeps their pages until the next shot of the same sizes,
    // which may never come: they go too, after the pool's.
    releaser().hand(std::move(going));
    return released;
}

void finishReleases() { releaser().waitUntilDone(); }

void clear() {
    finishReleases();
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) giveBack(e.second);
    p.waiting.clear();
    p.waitingBytes = 0;
    const size_t leaked = p.inUse.size();
    for (const auto& e : p.inUse)
        if (e.second.mapped) p.clearedMapped.emplace(e.first, e.second);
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

size_t bytesMappedApart() { return mappedBytes.load(); }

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
    finishReleases();
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) giveBack(e.second);
    p.waiting.clear();
    p.waitingBytes = 0;
    p.waitingLimit = MAX_WAITING_BYTES;
    p.inUse.clear();
    p.clearedMapped.clear();
    p.cleared = false;
}

} // namespace vellimMemPool
