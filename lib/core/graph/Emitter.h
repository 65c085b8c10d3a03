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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/graph/Node.h"

class Buffer;
class ReceiverBase;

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
    void addEntry(std::shared_ptr<Buffer> buffer, bool isStatic);
    // A static entry.
    void addBuffer(std::shared_ptr<Buffer> buffer) { addEntry(std::move(buffer), true); }
    // A non-static entry.
    void addData(std::shared_ptr<Buffer> buffer) { addEntry(std::move(buffer), false); }

    // Makes the node valid over [s, e] and appends the matching entries (slot
    // order, not time order) to out, which is not cleared.
    void getInterval(int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out,
                     RequestPolicy policy = RequestPolicy::Incremental);
    // Appends what the cache holds now; no processing, no node lock.
    void getIntervalWithoutUpdate(int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out);
    // The same without any lock; the caller holds the cache lock.
    void getIntervalSafe(int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out) const;

    // Drops the non-static entries of [s, e]; lock = false only for the caller
    // that already holds this port's cache lock.
    void invalidateInterval(int64_t startTime, int64_t endTime, bool lock);
    void clearCache();
    // Resizes the ring, keeping the entries of the owner's locked interval.
    void setCacheSize(unsigned size);
    // The caller holds the cache lock.
    void advanceToFreeSlot(int64_t startTime, int64_t endTime);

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

    std::mutex& getCacheLock() { return cacheLock; }

private:
    friend class ReceiverBase;
    std::string ownerName() const;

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
    // numCacheEntries != 0 && allStatic, as of the last change under cacheLock.
    std::atomic<bool> onlyStaticEntries{false};
    void recomputeCachedRange();
    void widenCachedRange(int64_t t);
    void publishState() { onlyStaticEntries.store(numCacheEntries != 0 && allStatic, std::memory_order_release); }
    std::mutex cacheLock;
    uint32_t generation = 0;
};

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
