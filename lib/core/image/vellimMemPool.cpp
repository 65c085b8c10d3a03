#include "core/image/vellimMemPool.h"

#include <pthread.h>
#include <unistd.h>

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

// Frees the blocks of a closed shot and then gives the C heap's free pages
// back to the system, on a thread of its own: the blocks lie in the decoding
// threads' arenas among small blocks that live on, where the C library keeps
// their pages until something of their size comes again, and walking every
// arena to give them back takes the closing thread (the GUI thread, with
// another shot playing) milliseconds to tens of milliseconds. The thread lives
// only while releases are queued, and a fork waits until it has done them: a
// child (a job killed halfway in a test, a helper program) takes neither a
// half-done queue nor a lock held by a thread it does not have, and starts a
// thread of its own at its first release. Never destroyed, as the pool: a
// release still queued at the end of the process goes with it.
class Releaser {
public:
    Releaser() {
        ::pthread_atfork([] { releaser().beforeFork(); }, [] { releaser().afterFork(); },
                         [] { releaser().afterFork(); });
    }
    void hand(std::vector<void*> blocks) {
        std::lock_guard<std::mutex> l(lock_);
        queue_.push_back(std::move(blocks));
        ++handed_;
        if (!running_) {
            // The last thread has left its loop (it cleared running_ under the
            // lock and takes it no more): joining it here is short.
            if (thread_.joinable()) thread_.join();
            running_ = true;
            thread_ = std::thread([this] { run(); });
        }
    }
    void waitUntilDone() {
        std::unique_lock<std::mutex> l(lock_);
        done_.wait(l, [&] { return finished_ == handed_; });
    }

    static Releaser& releaser();

private:
    void run() {
        std::unique_lock<std::mutex> l(lock_);
        while (!queue_.empty()) {
            std::vector<void*> blocks = std::move(queue_.front());
            queue_.pop_front();
            l.unlock();
            for (void* b : blocks) std::free(b);
            platform::releaseFreeHeapPages();
            l.lock();
            ++finished_;
            done_.notify_all();
        }
        running_ = false;
        done_.notify_all();
    }
    // Held from before the fork until after it in both processes, so that no
    // release starts meanwhile; the thread has ended by then.
    void beforeFork() {
        forkLock_ = std::unique_lock<std::mutex>(lock_);
        done_.wait(forkLock_, [&] { return finished_ == handed_ && !running_; });
        if (thread_.joinable()) thread_.join();
    }
    void afterFork() {
        if (forkLock_.owns_lock()) forkLock_.unlock();
        forkLock_.release();
    }
    std::mutex lock_;
    std::condition_variable done_;
    std::deque<std::vector<void*>> queue_;
    uint64_t handed_ = 0, finished_ = 0;
    bool running_ = false;
    std::thread thread_; // the last one, joined before the next and before a fork
    std::unique_lock<std::mutex> forkLock_;
};

Releaser& Releaser::releaser() {
    static Releaser* r = new Releaser;
    return *r;
}

Releaser& releaser() { return Releaser::releaser(); }

struct Pool {
    VellimMutex lock;
    std::unordered_map<void*, size_t> inUse;
    std::unordered_multimap<size_t, void*> waiting;
    size_t waitingBytes = 0;
    size_t waitingLimit = vellimMemPool::MAX_WAITING_BYTES;
    // Sizes still handed out when a shot closed: the closed shot's images
    // that something still held then (a viewport's shown frame, a read-ahead
    // or cache entry let go after the shot's destructor). When the last of
    // them comes back, its size's waiting blocks leave as the release would
    // have taken them; a block of that size asked for meanwhile (a shot
    // playing at it: it decodes its next frame while the last is shown) ends
    // the mark, and its spares wait for it.
    std::unordered_set<size_t> closing;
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

bool handedOut(const Pool& p, size_t size) {
    for (const auto& e : p.inUse)
        if (e.second == size) return true;
    return false;
}

// Moves the waiting blocks of one size out of the tables into `going`;
// answers their bytes.
size_t takeWaiting(Pool& p, size_t size, std::vector<void*>& going) {
    size_t taken = 0;
    auto range = p.waiting.equal_range(size);
    for (auto it = range.first; it != range.second; ++it) {
        going.push_back(it->second);
        taken += size;
    }
    p.waiting.erase(range.first, range.second);
    p.waitingBytes -= taken;
    return taken;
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
    if (!p.closing.empty()) p.closing.erase(size);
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
        if (!p.closing.empty() && p.closing.count(size) && !handedOut(p, size)) {
            // The last image of a closed shot's size came back.
            p.closing.erase(size);
            std::vector<void*> going{ptr};
            takeWaiting(p, size, going);
            lock.release();
            releaser().hand(std::move(going));
            return;
        }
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

namespace {

// Takes the waiting blocks of every size that no block handed out has out of
// the tables; answers their bytes. With `markAlive`, the sizes still handed
// out are marked as a closed shot's (see Pool::closing).
size_t takeUnusedWaiting(std::vector<void*>& going, bool markAlive) {
    Pool& p = pool();
    size_t taken = 0;
    VellimMutexLocker lock(p.lock);
    // The sizes of the images still alive (a shot playing meanwhile) keep
    // their waiting blocks: that shot's next frames take them.
    std::unordered_set<size_t> alive;
    for (const auto& e : p.inUse) alive.insert(e.second);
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
    if (markAlive) p.closing.insert(alive.begin(), alive.end());
    return taken;
}

} // namespace

size_t releaseWaiting() {
    std::vector<void*> going;
    const size_t released = takeUnusedWaiting(going, false);
    // Outside the lock: the threads decoding meanwhile do not wait for them.
    for (void* b : going) std::free(b);
    return released;
}

size_t releaseAfterShotClosed() {
    std::vector<void*> going;
    const size_t released = takeUnusedWaiting(going, true);
    releaser().hand(std::move(going));
    return released;
}

void finishReleases() { releaser().waitUntilDone(); }

void clear() {
    finishReleases();
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) std::free(e.second);
    p.waiting.clear();
    p.waitingBytes = 0;
    const size_t leaked = p.inUse.size();
    p.inUse.clear();
    p.closing.clear();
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
    finishReleases();
    Pool& p = pool();
    VellimMutexLocker lock(p.lock);
    for (auto& e : p.waiting) std::free(e.second);
    p.waiting.clear();
    p.waitingBytes = 0;
    p.waitingLimit = MAX_WAITING_BYTES;
    p.inUse.clear();
    p.closing.clear();
    p.cleared = false;
}

} // namespace vellimMemPool
