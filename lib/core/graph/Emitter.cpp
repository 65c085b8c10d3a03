/*
 * Serves requests for a time interval from a ring of cached buffers and makes the node process
 * only what is missing. A request takes the node lock, compares the wanted interval with the
 * node's valid one, drops stale entries, locks the interval and runs the node, whose writes come
 * back into the ring through addEntry. Evicting an entry shrinks the node's valid interval, so
 * ring and node have to change together. After a change under the cache lock the ring publishes a
 * few atomic flags and time bounds, which later requests read to avoid taking that lock.
 */
#include "core/graph/Emitter.h"

#include <algorithm>

#include "core/buffer/Buffer.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

// The node keeps a plain pointer to this port, so the destructor has to take it out of the node's
// list again.
EmitterBase::EmitterBase(const char* portName, Node* owner) : name(portName ? portName : ""), nod(owner) {
    if (nod) nod->emitters.push_back(this);
}

EmitterBase::~EmitterBase() {
    for (ReceiverBase* r : receivers) r->removeEmitter(this);
    if (nod) {
        auto& list = nod->emitters;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

std::string EmitterBase::ownerName() const { return nod ? nod->getName() : std::string(); }

// Called once the caller has found t outside one of the set intervals, so one of the two checks at
// the end fails. An interval counts as unset only when both its ends hold the dummy value.
void EmitterBase::failOutsideIntervals(int64_t t, int64_t ls, int64_t le, int64_t vs, int64_t ve) const {
    const bool isStatic = false;
    const bool lockedSet = !(ls == TIMESTAMP_DUMMY_VALUE && le == TIMESTAMP_DUMMY_VALUE);
    const bool validSet = !(vs == TIMESTAMP_DUMMY_VALUE && ve == TIMESTAMP_DUMMY_VALUE);
    if (lockedSet && (t < ls || t > le))
        logWarning("EmitterBase::addEntry: timestamp: %lld (%lld -> %lld)", static_cast<long long>(t),
                   static_cast<long long>(vs), static_cast<long long>(ve));
    VELLIM_CHECK(isStatic || !lockedSet || (t >= ls && t <= le));
    VELLIM_CHECK(isStatic || !validSet || (t >= vs && t <= ve));
}

// Picks a slot in three ways: a full ring reuses the write position, a free write position is
// taken as it is, and otherwise the next free slot is searched. Static buffers skip the interval
// checks because they belong to every interval.
void EmitterBase::addEntryLocked(std::shared_ptr<Buffer> b, bool isStatic) {
    const int64_t t = b->getTimestamp();
    int64_t ls = TIMESTAMP_DUMMY_VALUE, le = TIMESTAMP_DUMMY_VALUE;
    int64_t vs = TIMESTAMP_DUMMY_VALUE, ve = TIMESTAMP_DUMMY_VALUE;
    if (nod) {
        ls = nod->lockedIntervalStart;
        le = nod->lockedIntervalEnd;
        vs = nod->validIntervalStart;
        ve = nod->validIntervalEnd;
    }
    if (!isStatic) {
        const bool lockedSet = !(ls == TIMESTAMP_DUMMY_VALUE && le == TIMESTAMP_DUMMY_VALUE);
        const bool validSet = !(vs == TIMESTAMP_DUMMY_VALUE && ve == TIMESTAMP_DUMMY_VALUE);
        if ((lockedSet && (t < ls || t > le)) || (validSet && (t < vs || t > ve)))
            failOutsideIntervals(t, ls, le, vs, ve);
    }
    generation += 1;
    const int32_t n = static_cast<int32_t>(cache.size());
    const int32_t i = writeIndex;
    int32_t index;
    // A ring with no slots also counts as full and fails here. In a full ring only the entry at
    // the write position is considered for eviction, which is why advanceToFreeSlot moves that
    // position off the locked interval before a request writes.
    if (numCacheEntries == static_cast<uint32_t>(n)) {
        if (i < 0 || i >= n ||
            (cache[static_cast<size_t>(i)].isValid && cache[static_cast<size_t>(i)].timeStamp >= ls &&
             cache[static_cast<size_t>(i)].timeStamp <= le))
            raiseError("%s.%s.addEntry: Cache is too small. Increase cache size (now %d)", ownerName().c_str(),
                       name.c_str(), n);
        index = i;
    } else if (i >= 0 && i < n && !cache[static_cast<size_t>(i)].isValid) {
        // The common case: the write position is free.
        index = i;
    } else {
        index = i;
        if (i >= 0 && i < n) {
            index = -1;
            // Starts after i, wraps round and tries i itself last: with n = 4 and i = 2 the order
            // is 3, 0, 1, 2.
            for (int32_t k = 1; k <= n; ++k) {
                const int32_t j = (i + k) % n;
                if (!cache[static_cast<size_t>(j)].isValid) {
                    index = j;
                    break;
                }
            }
            if (index < 0) {
                logWarning("%s.%s.addEntry: did not find empty slot.", ownerName().c_str(), name.c_str());
                index = i;
            }
        }
    }
    if (index < 0 || index >= n)
        raiseError("EmitterBase.addEntry: Cache is too small. Increase cache size of %s.%s (now %d)",
                   ownerName().c_str(), name.c_str(), n);

    CacheEntry& slot = cache[static_cast<size_t>(index)];
    // Only reached with a valid slot when an entry is being replaced. With [100, 110] locked, [90,
    // 110] valid and 95 in the slot, [90, 99] is invalidated and the node stays valid over [100,
    // 110].
    if (slot.isValid && nod) {
        const int64_t u = slot.timeStamp;
        // Evicting an entry invalidates the node on that side of the request,
        // so the node never claims results its caches no longer hold.
        if (u < ls) {
            // Passing this port makes the node call it with lock = false. Its cache lock is
            // already held here and is not recursive, so taking it again would spin forever.
            nod->invalidateInterval(nod->getValidIntervalStart(), timestampBefore(ls), this);
        } else if (u <= le) {
            const int64_t lockedIntervalStart = ls, lockedIntervalEnd = le;
            // Last barrier against overwriting an entry that the current request still has to
            // return.
            VELLIM_CHECK(!cache[index].isValid || cache[index].timeStamp < lockedIntervalStart ||
                         cache[index].timeStamp > lockedIntervalEnd);
        } else {
            nod->invalidateInterval(timestampAfter(le), nod->getValidIntervalEnd(), this);
        }
    }
    // Tested again because the invalidation above may have dropped this very entry and lowered the
    // count. Replacing an entry that is still valid leaves the count as it is.
    if (!slot.isValid) numCacheEntries += 1;
    slot.buffer = std::move(b);
    slot.timeStamp = t;
    slot.isValid = true;
    slot.isStatic = isStatic;
    // Static entries stay out of the cached range, since invalidation never drops them and the
    // range only tells whether there is something to drop.
    if (!isStatic) {
        allStatic = false;
        widenCachedRange(t);
    }
    // Set after any invalidation, which may itself have moved the write position. The published
    // flags describe the slot at the new position, so publishing comes last.
    writeIndex = index + 1 == n ? 0 : index + 1;
    publishState();
}

// Moves the write position to a slot the next write may use. Below capacity a free slot must
// exist, so the first loop ends. In a full ring it stops at the first entry outside [s, e]; if
// there is none, it comes back to where it started after n steps and the next write inside the
// locked interval fails.
void EmitterBase::advanceToFreeSlot(int64_t s, int64_t e) {
    const int32_t n = static_cast<int32_t>(cache.size());
    if (n == 0) return;
    if (writeIndex < 0 || writeIndex >= n) writeIndex = 0;
    if (numCacheEntries < static_cast<uint32_t>(n)) {
        while (cache[static_cast<size_t>(writeIndex)].isValid) writeIndex = (writeIndex + 1) % n;
    } else {
        for (int32_t k = 0; k < n; ++k) {
            const CacheEntry& c = cache[static_cast<size_t>(writeIndex)];
            if (c.timeStamp < s || c.timeStamp > e) break;
            writeIndex = (writeIndex + 1) % n;
        }
    }
    publishState();
}

void EmitterBase::moveToFreeSlot(int64_t s, int64_t e) {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    advanceToFreeSlot(s, e);
}


// Makes the bounds exact again, which widenCachedRange cannot do because it only moves them
// outwards. Without a non-static entry the lowest stays above the highest, the mark for an empty
// range.
void EmitterBase::recomputeCachedRange() {
    // Found in locals and stored at the end: a reader without the lock sees the
    // old or the new bounds, never a range narrower than both.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const CacheEntry& c : cache)
        if (c.isValid && !c.isStatic) {
            lo = std::min(lo, c.timeStamp);
            hi = std::max(hi, c.timeStamp);
        }
    lowestCached.store(lo, std::memory_order_release);
    highestCached.store(hi, std::memory_order_release);
}

void EmitterBase::dropInterval(int64_t s, int64_t e, bool lock) {
    if (lock) cacheLock.lock();
    if (lowestCached.load(std::memory_order_relaxed) > highestCached.load(std::memory_order_relaxed)) {
        // No non-static entry at all: nothing to drop.
        allStatic = true;
    } else {
        // Assumed true until a non-static entry survives the scan.
        allStatic = true;
        const uint32_t n = static_cast<uint32_t>(cache.size());
        // The bounds of what stays, found in the same pass and stored at the
        // end (as recomputeCachedRange does).
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        // The scan ends at the last valid slot, as a request's does.
        uint32_t left = numCacheEntries;
        for (size_t k = 0; left != 0 && k < n; ++k) {
            CacheEntry& c = cache[k];
            if (!c.isValid) continue;
            // Counts the valid slots still to be visited, static ones included. It is a separate
            // copy because numCacheEntries itself shrinks during the loop.
            --left;
            if (c.isStatic) continue;
            if (c.timeStamp < s || c.timeStamp > e) {
                allStatic = false;
                lo = std::min(lo, c.timeStamp);
                hi = std::max(hi, c.timeStamp);
                continue;
            }
            // True only for the first entry dropped from a full ring, as the count falls right
            // after. Dropping slots 1 and 3 of a full ring of four leaves the write position at 1,
            // a free slot.
            if (numCacheEntries == n) writeIndex = static_cast<int32_t>(k);
            c.isValid = false;
            c.buffer.reset();
            numCacheEntries -= 1;
        }
        lowestCached.store(lo, std::memory_order_release);
        highestCached.store(hi, std::memory_order_release);
    }
    publishState();
    if (lock) cacheLock.unlock();
}

// Static entries go too. The write position stays where it is, and the node's valid interval is
// not changed.
void EmitterBase::clearCache() {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    for (CacheEntry& c : cache) {
        c.isValid = false;
        c.isStatic = false;
        c.buffer.reset();
    }
    numCacheEntries = 0;
    allStatic = true;
    lowestCached.store(INT64_MAX, std::memory_order_release);
    highestCached.store(INT64_MIN, std::memory_order_release);
    publishState();
    generation += 1;
}

// Growing adds empty slots at the end. Shrinking keeps what already lies below the new size, moves
// entries of the locked interval down from the cut-off part and drops the rest of that part.
// Without a locked interval nothing has to be moved, so a shrink is not refused.
void EmitterBase::setCacheSize(unsigned newSize) {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    VELLIM_CHECK(nod != nullptr);
    const int64_t ls = nod->getLockedIntervalStart(), le = nod->getLockedIntervalEnd();
    const bool lockedSet = !(ls == TIMESTAMP_DUMMY_VALUE && le == TIMESTAMP_DUMMY_VALUE);
    auto inLocked = [&](const CacheEntry& c) { return lockedSet && c.timeStamp >= ls && c.timeStamp <= le; };
    if (newSize < cache.size()) {
        // Checked before anything moves, so a refused shrink leaves the ring whole.
        size_t mustKeep = 0, freeBelow = 0;
        for (size_t k = newSize; k < cache.size(); ++k)
            if (cache[k].isValid && inLocked(cache[k])) ++mustKeep;
        for (size_t k = 0; k < newSize; ++k)
            if (!cache[k].isValid) ++freeBelow;
        // Going from six slots to four with locked entries in slots 4 and 5 and only slot 0 free
        // gives 2 > 1 and is refused. Passing this test also guarantees that the search for a free
        // slot below finds one.
        if (mustKeep > freeBelow) raiseError("dropped cache entry because the new cache is too small");
        size_t freeSlot = 0;
        for (size_t k = newSize; k < cache.size(); ++k) {
            CacheEntry& c = cache[k];
            if (!c.isValid) continue;
            if (inLocked(c)) {
                while (cache[freeSlot].isValid) ++freeSlot;
                cache[freeSlot] = std::move(c);
            }
            c = CacheEntry();
        }
        numCacheEntries = 0;
        allStatic = true;
        for (size_t k = 0; k < newSize; ++k)
            if (cache[k].isValid) {
                ++numCacheEntries;
                if (!cache[k].isStatic) allStatic = false;
            }
    }
    cache.resize(newSize);
    recomputeCachedRange();
    // Brings the position back into the ring before it is used as an index.
    if (writeIndex >= static_cast<int32_t>(newSize)) writeIndex = 0;
    advanceToFreeSlot(ls, le);
    // Needed for a resize to zero, where advanceToFreeSlot returns before it publishes and the old
    // flags would remain.
    publishState();
}

void EmitterBase::getIntervalSafe(int64_t s, int64_t e, std::vector<std::shared_ptr<Buffer>>& out) const {
    auto append = [&out](const std::shared_ptr<Buffer>& b) { out.push_back(b); };
    forEachEntry(s, e, append);
}

void EmitterBase::getIntervalWithoutUpdate(int64_t s, int64_t e, std::vector<std::shared_ptr<Buffer>>& out) {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    getIntervalSafe(s, e, out);
}

// The node's side of every request, defined here so that the requests below
// can inline it.
void Node::invalidateInterval(int64_t s, int64_t e, EmitterBase* exceptedEmitter) {
    // Drops cached entries in every emitter first, then cuts the valid interval. A node with no
    // valid interval returns early and leaves its emitters untouched.
    const int64_t vs = validIntervalStart, ve = validIntervalEnd;
    if (ve == TIMESTAMP_DUMMY_VALUE) {
        VELLIM_CHECK(validIntervalStart < 0);
        return;
    }
    // The list is read again at every step: nothing here may assume its size.
    for (size_t i = 0; i < emitters.size(); ++i)
        emitters[i]->invalidateInterval(s, e, emitters[i] != exceptedEmitter);
    // The valid interval is a single range, so only its ends can be cut. From [10, 20],
    // invalidating [5, 12] leaves [13, 20], [15, 25] leaves [10, 14], [5, 25] leaves it unset, and
    // [12, 15] raises an error because two pieces would remain.
    if (s <= vs) {
        if (e < vs) return;
        if (e < ve) {
            validIntervalStart = e + 1;
        } else {
            validIntervalStart = TIMESTAMP_DUMMY_VALUE;
            validIntervalEnd = TIMESTAMP_DUMMY_VALUE;
        }
    } else {
        if (e < ve)
            raiseError("trying to invalidate the middle of the valid interval (%s) start-end: (%lld-%lld), valid "
                       "start-end: (%lld-%lld)",
                       name.c_str(), static_cast<long long>(s), static_cast<long long>(e),
                       static_cast<long long>(vs), static_cast<long long>(ve));
        if (s <= ve) validIntervalEnd = s - 1;
    }
}

// While the interval is set, addEntryLocked refuses to evict entries inside it. Each emitter also
// gets its write position ready for the coming writes.
void Node::lockInterval(int64_t s, int64_t e) {
    lockedIntervalStart = s;
    lockedIntervalEnd = e;
    for (EmitterBase* em : emitters) em->prepareWrites(s, e);
}

// Inlined into the requests: a single-frame request passes here on every node.
__attribute__((always_inline)) inline void Node::runInterval(int64_t startTime, int64_t endTime) {
    // Taken before validateInterval so that the failure path receives the interval as it was
    // before this run.
    const int64_t savedStart = validIntervalStart, savedEnd = validIntervalEnd;
    try {
        // Has to come before process, because a non-static buffer written during processing is
        // rejected when it lies outside the valid interval.
        validateInterval(startTime, endTime);
        VELLIM_CHECK(startTime <= endTime);
        // Inputs are pulled for the same interval before the node processes it.
        for (size_t i = 0; i < receivers.size(); ++i) receivers[i]->pull(startTime, endTime);
        process(startTime, endTime);
    } catch (...) {
        // Out of line: every request passes here, few fail.
        failProcessing(startTime, endTime, savedStart, savedEnd);
    }
}

void Node::processInterval(int64_t startTime, int64_t endTime) { runInterval(startTime, endTime); }

// Reads only the published bounds, without a cache lock, so it may answer true needlessly: with
// entries at 10 and 20, [12, 15] counts as cached. That costs an extra invalidation but never
// misses an entry.
inline bool EmitterBase::nodeCachesAnyOf(int64_t s, int64_t e) const {
    for (const EmitterBase* em : nod->emitters) {
        // The same test as invalidateInterval's: outside the cached range, or
        // no non-static entry at all, there is nothing to drop.
        const int64_t lo = em->lowestCached.load(std::memory_order_acquire);
        const int64_t hi = em->highestCached.load(std::memory_order_acquire);
        if (lo <= hi && !(e < lo || s > hi)) return true;
    }
    return false;
}

void EmitterBase::beginRequest(int64_t startTime, int64_t endTime, RequestPolicy policy) {
    VELLIM_CHECK(nod != nullptr);
    Node& node = *nod;
    // Still held when this method returns normally; endRequest releases it after the entries have
    // been copied out.
    node.lock.lock();
    // lockInterval, inlined: every request marks its interval.
    auto lockRequest = [&node](int64_t s, int64_t e) {
        node.lockedIntervalStart = s;
        node.lockedIntervalEnd = e;
        for (EmitterBase* em : node.emitters) em->prepareWrites(s, e);
    };
    // The caller creates its guard that calls endRequest only after this method has returned, so a
    // failure in here has to unlock the interval and the node itself.
    try {
        // Published under the cache lock by every change: the request takes the
        // lock once, to collect its buffers.
        if (writeState.load(std::memory_order_acquire) & ONLY_STATIC_ENTRIES) {
            // Static entries answer any interval, so nothing is compared or processed.
            lockRequest(startTime, endTime);
            return;
        }
        const int64_t validStart = node.validIntervalStart, validEnd = node.validIntervalEnd;
        VELLIM_CHECK(startTime <= endTime);
        // A node may be valid over a single timestamp: optimisers request single frames.
        VELLIM_CHECK(validStart == TIMESTAMP_DUMMY_VALUE || validStart <= validEnd);
        const int64_t s = startTime, e = endTime, vs = validStart, ve = validEnd;
        const bool unset = vs == TIMESTAMP_DUMMY_VALUE && ve == TIMESTAMP_DUMMY_VALUE;
        // Touching intervals are not disjoint. With [10, 20] valid, a request for [21, 30] can
        // extend it, while [22, 30] would leave a gap that one interval cannot describe, so the
        // old one is given up and the whole request is processed.
        const bool disjoint = unset || timestampAfter(e) < vs || timestampBefore(s) > ve;
        // What is processed after the interval is locked: [ps, pe], then
        // [qs, qe] when a head and a tail are both missing.
        int64_t ps = s, pe = e, qs = 0, qe = 0;
        bool twoParts = false;
        if (disjoint) {
            node.invalidateInterval(vs, ve, nullptr);
            node.invalidateInterval(s, e, nullptr);
        } else if (s >= vs && e <= ve) {
            // Nothing to process, but the interval is still locked for the copy. With this case
            // gone, a request reaches past at least one end of the valid interval, so the
            // invalidations below cannot hit its middle.
            lockRequest(s, e);
            return;
        } else if (policy == RequestPolicy::WholeInterval) {
            // Next to the valid interval (a player's or optimiser's next frame)
            // the node's interval stays as it is; unless an emitter caches
            // entries of [s, e], invalidating them would change nothing.
            if ((s <= ve && e >= vs) || nodeCachesAnyOf(s, e)) node.invalidateInterval(s, e, nullptr);
        } else if (s < vs) {
            // With [10, 20] valid and [5, 25] wanted, [5, 9] and [21, 25] are processed. These
            // ranges lie outside the valid interval, so invalidating them leaves it unchanged and
            // only clears leftover entries that would otherwise be returned beside the new ones.
            node.invalidateInterval(s, vs - 1, nullptr);
            pe = vs - 1;
            if (e > ve) {
                node.invalidateInterval(ve + 1, e, nullptr);
                twoParts = true;
                qs = ve + 1;
                qe = e;
            }
        } else {
            VELLIM_CHECK(nod->getLockedIntervalStart() == TIMESTAMP_DUMMY_VALUE &&
                         nod->getLockedIntervalEnd() == TIMESTAMP_DUMMY_VALUE);
            node.invalidateInterval(ve + 1, e, nullptr);
            ps = ve + 1;
        }
        // Locks the whole request, not just the missing parts, so that writing a head or tail
        // cannot evict the valid entries between them. It follows the invalidation so that the
        // write position can settle on a slot just freed.
        lockRequest(s, e);
        node.runInterval(ps, pe);
        if (twoParts) node.runInterval(qs, qe);
    } catch (...) {
        // A failed request leaves the node ready for the next one.
        endRequest();
        throw;
    }
}


void EmitterBase::getInterval(int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out,
                              RequestPolicy policy) {
    getIntervalInto(startTime, endTime, policy, [&out](const std::shared_ptr<Buffer>& b) { out.push_back(b); });
}

// Null and already attached receivers are ignored, so the destructor calls removeEmitter once for
// each receiver.
void EmitterBase::attachReceiver(ReceiverBase* receiver) {
    if (receiver && !hasReceiver(receiver)) receivers.push_back(receiver);
}

void EmitterBase::removeReceiver(ReceiverBase* receiver) {
    auto it = std::find(receivers.begin(), receivers.end(), receiver);
    if (it != receivers.end()) receivers.erase(it);
}


bool EmitterBase::hasReceiver(const ReceiverBase* receiver) const {
    return std::find(receivers.begin(), receivers.end(), receiver) != receivers.end();
}

unsigned EmitterBase::getCacheSize() {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    return static_cast<unsigned>(cache.size());
}

uint32_t EmitterBase::getNumCacheEntries() {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    return numCacheEntries;
}

int32_t EmitterBase::getWriteIndex() {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    return writeIndex;
}

uint32_t EmitterBase::getGeneration() {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    return generation;
}

// The copied entries share ownership of their buffers, which therefore outlive a later eviction
// from the ring.
std::vector<EmitterBase::CacheEntry> EmitterBase::cacheSnapshot() {
    std::lock_guard<EmitterCacheLock> guard(cacheLock);
    return cache;
}

// The emitter is a member and so is built after the Node base, whose emitter list it registers in.
EmitterNodeBase::EmitterNodeBase(const std::string& nodeName) : emitter("emitter", this) {
    validIntervalStart = lockedIntervalStart = TIMESTAMP_MIN;
    validIntervalEnd = lockedIntervalEnd = TIMESTAMP_MAX;
    setName(nodeName);
}

EmitterNodeBase::~EmitterNodeBase() = default;

void EmitterNodeBase::addBufferEntry(std::shared_ptr<Buffer> buffer) {
    std::lock_guard<NodeLock> guard(lock);
    emitter.addData(std::move(buffer));
    // Comes after the write, because evicting an entry from a full ring cuts the valid interval.
    validIntervalStart = TIMESTAMP_MIN;
    validIntervalEnd = TIMESTAMP_MAX;
}
