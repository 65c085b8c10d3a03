#pragma once
// Output port of a node: a fixed-size ring of the buffers the node produced,
// and the source node EmitterNode that its owner fills from outside.
//
// The ring never evicts an entry inside the interval of the request being
// served (the node's locked interval); when nothing else can go, the write
// fails with "Cache is too small. Increase cache size (now n)". A static entry
// belongs to every interval: every request returns it, invalidation never
// drops it. It is meant for data that does not change over time (a skeleton).
//
// Threads: any thread may request an interval. getInterval takes the node lock
// first, then this port's cache lock; addEntry, clearCache, setCacheSize and
// getIntervalWithoutUpdate take only the cache lock. Evicting an entry takes
// the cache locks of the node's other emitters, one at a time, while this one
// is held. The receiver list changes only while the graph is wired or torn
// down and is not guarded.
#include <atomic>
#include <cstdint>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/graph/Node.h"

class ReceiverBase;

// The ring's lock. It is held for a few dozen instructions at a time (a slot
// written, pointers copied out) and almost never by two threads at once, so a
// waiter spins briefly and then yields the processor. Uncontended it costs one
// atomic exchange and a plain store, where a mutex costs two read-modify-writes
// and two library calls; a single-frame request takes it three times per node.
class EmitterCacheLock {
public:
    void lock() noexcept {
        if (!held_.exchange(true, std::memory_order_acquire)) return;
        lockContended();
    }
    bool try_lock() noexcept {
        return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    // Out of line: the inline part of lock is taken by every write of a node.
    __attribute__((noinline)) void lockContended() noexcept {
        int spins = 0;
        do {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins < 100) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    // The holder may have been preempted on a loaded machine.
                    std::this_thread::yield();
                }
            }
        } while (held_.exchange(true, std::memory_order_acquire));
    }
    std::atomic<bool> held_{false};
};

// How a request treats a valid interval that overlaps it only in part.
enum class RequestPolicy {
    // Only the missing head and tail are produced.
    Incremental,
    // The whole requested interval is produced again (pose receivers).
    WholeInterval
};

class EmitterBase {
public:
    struct CacheEntry {
        std::shared_ptr<Buffer> buffer;
        int64_t timeStamp = 0;
        bool isValid = false;
        bool isStatic = false;
    };

    // Registers with the owner's emitters when the owner is given.
    EmitterBase(const char* portName, Node* owner);
    // Removes this port from the emitter list of every connected receiver.
    virtual ~EmitterBase();
    EmitterBase(const EmitterBase&) = delete;
    EmitterBase& operator=(const EmitterBase&) = delete;

    const std::string& getName() const { return name; }
    Node* getNode() const { return nod; }

    // Writes one entry. A null buffer is ignored.
    void addEntry(std::shared_ptr<Buffer> buffer, bool isStatic) {
        if (!buffer) return;
        std::lock_guard<EmitterCacheLock> guard(cacheLock);
        // Inline for what a node's processing writes nearly every time: a
        // non-static buffer of the request's interval into the free slot at
        // the write position. Everything else goes the whole way.
        if (!isStatic && writeToFreeSlot(buffer)) return;
        addEntryLocked(std::move(buffer), isStatic);
    }
    // A static entry.
    void addBuffer(std::shared_ptr<Buffer> buffer) { addEntry(std::move(buffer), true); }
    // A non-static entry.
    void addData(std::shared_ptr<Buffer> buffer) { addEntry(std::move(buffer), false); }

    // Makes the node valid over [s, e] and appends the matching entries (slot
    // order, not time order) to out, which is not cleared.
    void getInterval(int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out,
                     RequestPolicy policy = RequestPolicy::Incremental);
    // The same, handing each matching entry to sink (called under the cache
    // lock, in slot order) instead of appending it to a vector: a receiver
    // keeps its typed copy without passing through a vector of its own.
    template <class Sink> void getIntervalInto(int64_t startTime, int64_t endTime, RequestPolicy policy, Sink&& sink);
    // Appends what the cache holds now; no processing, no node lock.
    void getIntervalWithoutUpdate(int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out);
    template <class Sink> void getIntervalWithoutUpdateInto(int64_t startTime, int64_t endTime, Sink&& sink) {
        std::lock_guard<EmitterCacheLock> guard(cacheLock);
        forEachEntry(startTime, endTime, sink);
    }
    // The same without any lock; the caller holds the cache lock.
    void getIntervalSafe(int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out) const;

    // Drops the non-static entries of [s, e]; lock = false only for the caller
    // that already holds this port's cache lock.
    void invalidateInterval(int64_t startTime, int64_t endTime, bool lock) {
        // Every non-static entry lies outside: nothing to drop, nothing
        // changes, and the lock is not needed to know it (the node's lock
        // orders requests and fills of one node). Inline: a request makes
        // this check on every emitter of its node.
        const int64_t lo = lowestCached.load(std::memory_order_acquire);
        const int64_t hi = highestCached.load(std::memory_order_acquire);
        if (lo <= hi && (endTime < lo || startTime > hi)) return;
        dropInterval(startTime, endTime, lock);
    }
    void clearCache();
    // Resizes the ring, keeping the entries of the owner's locked interval.
    void setCacheSize(unsigned size);
    // The caller holds the cache lock.
    void advanceToFreeSlot(int64_t startTime, int64_t endTime);
    // advanceToFreeSlot under the cache lock, for a request about to write
    // [s, e] (the node's lockInterval); takes no lock when the write position
    // is a free slot already.
    void prepareWrites(int64_t startTime, int64_t endTime) {
        const uint32_t state = writeState.load(std::memory_order_acquire);
        // The common case, a free slot at the write position, leaves nothing to
        // move whatever the interval: no lock needed to know it.
        if (state & WRITE_SLOT_FREE) return;
        // A full ring whose write position holds an entry outside [s, e]
        // (the next one to evict) stays as it is too.
        if (state & WRITE_SLOT_EVICTABLE) {
            const int64_t t = writeSlotStamp.load(std::memory_order_relaxed);
            if (t < startTime || t > endTime) return;
        }
        moveToFreeSlot(startTime, endTime);
    }

    void attachReceiver(ReceiverBase* receiver);
    void removeReceiver(ReceiverBase* receiver);
    bool hasReceiver(const ReceiverBase* receiver) const;
    const std::vector<ReceiverBase*>& getReceivers() const { return receivers; }

    // Inspection (each takes the cache lock).
    unsigned getCacheSize();
    uint32_t getNumCacheEntries();
    int32_t getWriteIndex();
    uint32_t getGeneration();
    std::vector<CacheEntry> cacheSnapshot();

    EmitterCacheLock& getCacheLock() { return cacheLock; }

private:
    friend class ReceiverBase;
    std::string ownerName() const;
    // addEntry with the cache lock held and a buffer that is not null.
    void addEntryLocked(std::shared_ptr<Buffer> buffer, bool isStatic);
    // addEntry's common case, under the cache lock: a non-static buffer whose
    // timestamp lies inside the owner's set locked and valid intervals goes
    // into the write position when that slot is free (the ring is not full).
    // Does what addEntryLocked would do then; false, touching nothing, in
    // every other case.
    bool writeToFreeSlot(std::shared_ptr<Buffer>& b) {
        if (!nod) return false;
        const int64_t t = b->getTimestamp();
        // Unset intervals are [INT64_MIN, INT64_MIN]: such a node goes the whole way.
        if (t < nod->lockedIntervalStart || t > nod->lockedIntervalEnd || t < nod->validIntervalStart ||
            t > nod->validIntervalEnd || t == TIMESTAMP_DUMMY_VALUE)
            return false;
        const size_t n = cache.size();
        const int32_t i = writeIndex;
        if (numCacheEntries >= n || i < 0 || size_t(i) >= n) return false;
        CacheEntry& slot = cache[size_t(i)];
        if (slot.isValid) return false;
        generation += 1;
        numCacheEntries += 1;
        slot.buffer = std::move(b);
        slot.timeStamp = t;
        slot.isValid = true;
        slot.isStatic = false;
        allStatic = false;
        widenCachedRange(t);
        writeIndex = size_t(i) + 1 == n ? 0 : i + 1;
        publishState();
        return true;
    }
    // addEntry's failure for a non-static buffer outside the owner's locked or
    // valid interval: the warning, then the failing check.
    __attribute__((noinline, cold)) void failOutsideIntervals(int64_t t, int64_t ls, int64_t le, int64_t vs,
                                                              int64_t ve) const;
    // A request in two halves around the copy of its entries: begin takes the
    // node lock and makes the node valid over [s, e] (on failure nothing stays
    // locked); end unlocks the interval and releases the node lock.
    void beginRequest(int64_t startTime, int64_t endTime, RequestPolicy policy);
    // invalidateInterval past its check of the cached range.
    void dropInterval(int64_t startTime, int64_t endTime, bool lock);
    // Whether any emitter of the owner caches a non-static entry of [s, e].
    bool nodeCachesAnyOf(int64_t startTime, int64_t endTime) const;
    void endRequest() {
        nod->unlockInterval();
        nod->getLock().unlock();
    }
    void moveToFreeSlot(int64_t startTime, int64_t endTime);
    template <class Sink> void forEachEntry(int64_t s, int64_t e, Sink& sink) const {
        // The scan ends at the last valid slot: a ring that holds a few entries
        // is not walked to its end.
        uint32_t left = numCacheEntries;
        if (left == 0) return;
        // s <= t <= e as one unsigned comparison, exact for s <= e over the
        // whole int64 range; a reversed interval matches static entries only.
        const bool ordered = s <= e;
        const uint64_t base = static_cast<uint64_t>(s), span = static_cast<uint64_t>(e) - base;
        for (const CacheEntry *c = cache.data(), *end = c + cache.size(); c != end; ++c) {
            if (!c->isValid) continue;
            // Evaluated without branches: most slots hold an older frame.
            if (c->isStatic | (ordered & (static_cast<uint64_t>(c->timeStamp) - base <= span))) sink(c->buffer);
            if (--left == 0) break;
        }
    }

    std::string name;
    Node* nod;
    std::vector<ReceiverBase*> receivers;
    std::vector<CacheEntry> cache;
    uint32_t numCacheEntries = 0;
    bool allStatic = true;
    int32_t writeIndex = 0;
    // Bounds of the timestamps of the valid non-static entries (may be wider
    // than they are, never narrower; empty when lowest > highest): an
    // invalidation outside them has nothing to drop. Written under cacheLock,
    // read without it by the checks that let a request skip the lock.
    std::atomic<int64_t> lowestCached{INT64_MAX}, highestCached{INT64_MIN};
    // Flags of writeState, as of the last change under cacheLock, read
    // without it by the checks that let a request skip the lock:
    // numCacheEntries != 0 && allStatic;
    static constexpr uint32_t ONLY_STATIC_ENTRIES = 1;
    // the write position is a free slot (not full, slot invalid), so
    // advanceToFreeSlot would not move it;
    static constexpr uint32_t WRITE_SLOT_FREE = 2;
    // the ring is full and the write position holds a valid entry, whose
    // timestamp is writeSlotStamp (stored before the flags).
    static constexpr uint32_t WRITE_SLOT_EVICTABLE = 4;
    std::atomic<uint32_t> writeState{0};
    void recomputeCachedRange();
    void widenCachedRange(int64_t t) {
        if (t < lowestCached.load(std::memory_order_relaxed)) lowestCached.store(t, std::memory_order_release);
        if (t > highestCached.load(std::memory_order_relaxed)) highestCached.store(t, std::memory_order_release);
    }
    std::atomic<int64_t> writeSlotStamp{0};
    void publishState() {
        const size_t n = cache.size();
        uint32_t state = numCacheEntries != 0 && allStatic ? ONLY_STATIC_ENTRIES : 0;
        if (writeIndex >= 0 && size_t(writeIndex) < n) {
            const CacheEntry& slot = cache[size_t(writeIndex)];
            if (!slot.isValid) {
                if (numCacheEntries < n) state |= WRITE_SLOT_FREE;
            } else if (numCacheEntries == n) {
                writeSlotStamp.store(slot.timeStamp, std::memory_order_relaxed);
                state |= WRITE_SLOT_EVICTABLE;
            }
        }
        writeState.store(state, std::memory_order_release);
    }
    EmitterCacheLock cacheLock;
    uint32_t generation = 0;
};

template <class Sink>
void EmitterBase::getIntervalInto(int64_t startTime, int64_t endTime, RequestPolicy policy, Sink&& sink) {
    beginRequest(startTime, endTime, policy);
    struct End {
        EmitterBase* self;
        ~End() { self->endRequest(); }
    } end{this};
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    forEachEntry(startTime, endTime, sink);
}

// A source node with one emitter named "emitter" whose owner fills the cache
// from outside (a shot's poses, a skeleton, marker data); it processes nothing.
// Valid over all time from construction. Its locked interval is the full range
// until the first request, so filling it with more buffers than its cache
// holds fails until then; afterwards a write into a full cache drops every
// non-static entry.
class EmitterNodeBase : public Node {
public:
    explicit EmitterNodeBase(const std::string& nodeName);
    ~EmitterNodeBase() override;

    void process(int64_t, int64_t) override {}

    // Adds a non-static entry under the node lock, so a request on another
    // thread never sees the intervals change half-way, then makes the node
    // valid over all time again.
    void addBufferEntry(std::shared_ptr<Buffer> buffer);

    EmitterBase emitter;
};

template <class T> class EmitterNode : public EmitterNodeBase {
public:
    explicit EmitterNode(const std::string& nodeName = std::string()) : EmitterNodeBase(nodeName) {}
    void addBuffer(std::shared_ptr<T> buffer) { addBufferEntry(std::move(buffer)); }
};
