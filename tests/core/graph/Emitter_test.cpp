/*
 * Checks how an emitter answers interval requests from its ring cache. A request locks its
 * interval on the node, has the node process what is not yet valid, stores the results in the ring
 * and copies the matching entries out in slot order; afterwards the lock is gone. Evicting one
 * entry of the old valid interval drops the rest of that interval too, so that no hole is taken
 * for valid data. Static entries stand outside this and belong to every interval. The tests watch
 * the recorded process calls, the cache snapshot and the node's interval bounds.
 */
#include "core/graph/Emitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/GraphTestNodes.h"
#include "core/testutil/LogCapture.h"

namespace {

constexpr int64_t MIN = TIMESTAMP_MIN;
constexpr int64_t MAX = TIMESTAMP_MAX;
// As an interval bound this means that there is none: the node is valid nowhere, or not locked.
constexpr int64_t UNSET = TIMESTAMP_DUMMY_VALUE;

// EmitterNode<PoseBuffer> -> counting pass-through -> free-standing sink: the
// sink's buffer class decides how much the pass-through produces again.
template <class SinkType> struct Chain {
    // Members are destroyed in reverse order, so sink and pass go before the source they are
    // connected to.
    EmitterNode<PoseBuffer> source{"poses"};
    PassThroughNode<SinkType> pass{"pass", 32};
    receiver<SinkType> sink{"sink"};
    Chain() {
        // The size is set before filling because an emitter without cache slots refuses buffers;
        // 64 slots leave room for the 40 added here.
        source.emitter.setCacheSize(64);
        // The value equals the timestamp, so a buffer that was passed on can be checked against
        // its own time.
        for (int64_t t = 0; t < 40; ++t) source.addBuffer(makeBuffer<PoseBuffer>(t, static_cast<float>(t)));
        connectNodes(&pass, "in", &source, "emitter");
        connectReceiverDirectly(&sink, &pass, "out");
    }
};

TEST(EmitterChain, RepeatedRequestProcessesOnceAndOverlapsDependOnTheReceiver) {
    Chain<MarkerBuffer> markers;
    markers.sink.pull(0, 9);
    // This pull finds 0..9 valid and is served from the cache, so calls still holds a single
    // entry.
    markers.sink.pull(0, 9);
    EXPECT_EQ(markers.pass.calls, (std::vector<Interval>{{0, 9}}));
    EXPECT_EQ(sortedTimestamps(markers.sink.data), range(0, 9));
    // For a MarkerBuffer receiver the overlap 5..9 is reused and only 10..14 is processed. The
    // PoseBuffer receiver below causes the whole of 5..14 to be processed again.
    markers.sink.pull(5, 14);
    EXPECT_EQ(markers.pass.calls, (std::vector<Interval>{{0, 9}, {10, 14}}));
    EXPECT_EQ(sortedTimestamps(markers.sink.data), range(5, 14));
    for (const auto& m : markers.sink.data) EXPECT_EQ(valueOf(*m), static_cast<float>(m->getTimestamp()));

    Chain<PoseBuffer> poses;
    poses.sink.pull(0, 9);
    poses.sink.pull(0, 9);
    EXPECT_EQ(poses.pass.calls, (std::vector<Interval>{{0, 9}}));
    poses.sink.pull(5, 14);
    EXPECT_EQ(poses.pass.calls, (std::vector<Interval>{{0, 9}, {5, 14}}));
    EXPECT_EQ(sortedTimestamps(poses.sink.data), range(5, 14));
    // The valid interval grows to the union of the requests, 0..14, although the overlap was
    // produced twice.
    EXPECT_EQ(poses.pass.getValidIntervalStart(), 0);
    EXPECT_EQ(poses.pass.getValidIntervalEnd(), 14);
}

// The first request fills an empty node, the second is the one under test; the two lists hold its
// expected process calls under each policy.
struct PolicyCase {
    const char* label;
    Interval first, second;
    std::vector<Interval> incremental, whole; // what the second request processes
};

TEST(EmitterRequests, WhatEachPolicyProducesAgain) {
    // A request inside the valid interval processes nothing under either policy. Once a frame is
    // missing, Incremental fills only the gaps, with two calls when both ends stick out, whereas
    // WholeInterval processes the request in one piece. The last two rows put the gap against the
    // ends of the timestamp range, where a step past the bound would leave it.
    const PolicyCase cases[] = {
        {"same interval", {0, 9}, {0, 9}, {}, {}},
        {"contained", {0, 9}, {3, 6}, {}, {}},
        {"tail", {0, 9}, {5, 14}, {{10, 14}}, {{5, 14}}},
        {"head", {5, 20}, {0, 10}, {{0, 4}}, {{0, 10}}},
        {"head and tail", {5, 9}, {0, 14}, {{0, 4}, {10, 14}}, {{0, 14}}},
        {"touching tail", {0, 9}, {10, 12}, {{10, 12}}, {{10, 12}}},
        {"touching head", {5, 9}, {0, 4}, {{0, 4}}, {{0, 4}}},
        {"disjoint", {0, 9}, {20, 29}, {{20, 29}}, {{20, 29}}},
        {"single frames", {4, 4}, {4, 5}, {{5, 5}}, {{4, 5}}},
        {"tail at MAX", {MAX - 10, MAX - 3}, {MAX - 5, MAX}, {{MAX - 2, MAX}}, {{MAX - 5, MAX}}},
        {"head at MIN", {MIN + 3, MIN + 9}, {MIN, MIN + 5}, {{MIN, MIN + 2}}, {{MIN, MIN + 5}}},
    };
    for (const auto& c : cases) {
        for (RequestPolicy policy : {RequestPolicy::Incremental, RequestPolicy::WholeInterval}) {
            const bool whole = policy == RequestPolicy::WholeInterval;
            SCOPED_TRACE(std::string(c.label) + (whole ? " (whole)" : " (incremental)"));
            // Each policy gets a new node, with 64 slots so that no eviction interferes: the two
            // requests of a row ask for at most 27 frames in total.
            SourceNode<> node("gen", 64);
            std::vector<std::shared_ptr<Buffer>> out;
            node.out.getInterval(c.first.first, c.first.second, out, policy);
            // takeCalls hands the calls over and starts afresh, so the later check sees just those
            // of the second request.
            EXPECT_EQ(node.takeCalls(), (std::vector<Interval>{c.first}));
            out.clear();
            node.out.getInterval(c.second.first, c.second.second, out, policy);
            EXPECT_EQ(node.takeCalls(), whole ? c.whole : c.incremental);
            std::vector<int64_t> ts;
            for (auto& b : out) ts.push_back(b->getTimestamp());
            std::sort(ts.begin(), ts.end());
            std::vector<int64_t> want;
            // The end is tested before the increment, so that t does not step past MAX in the row
            // whose interval ends there.
            for (int64_t t = c.second.first;; ++t) {
                want.push_back(t);
                if (t == c.second.second) break;
            }
            EXPECT_EQ(ts, want);
            // The lock lasts only as long as the request; left set, it would keep its entries from
            // being evicted later.
            EXPECT_EQ(node.getLockedIntervalStart(), UNSET);
            EXPECT_EQ(node.getLockedIntervalEnd(), UNSET);
        }
    }
}

// A whole-interval request next to the valid interval leaves the node's
// interval alone, but what the cache still holds of the requested interval
// (written while the node was valid nowhere) is produced again, never twice.
TEST(EmitterRequests, NextFrameReplacesWhatTheCacheHeldOfIt) {
    SourceNode<> node("gen", 8);
    // The node would produce the value 5 for this frame, so the 50 makes the old buffer
    // recognisable.
    node.out.addData(makeBuffer<PoseBuffer>(5, 50.0f));
    std::vector<std::shared_ptr<Buffer>> out;
    // This makes 4..4 valid while frame 5 sits in the cache without being valid.
    node.out.getInterval(4, 4, out, RequestPolicy::WholeInterval);
    EXPECT_EQ(node.takeCalls(), (std::vector<Interval>{{4, 4}}));
    for (int64_t f : {5, 6}) {
        SCOPED_TRACE(f);
        out.clear();
        node.out.getInterval(f, f, out, RequestPolicy::WholeInterval);
        EXPECT_EQ(node.takeCalls(), (std::vector<Interval>{{f, f}}));
        // Had the old buffer stayed beside the new one, two would come out for frame 5.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->getTimestamp(), f);
        EXPECT_EQ(valueOf(*out[0]), float(f));
    }
    EXPECT_EQ(node.getValidIntervalStart(), 4);
    EXPECT_EQ(node.getValidIntervalEnd(), 6);
}

TEST(EmitterCache, FullCacheEvictsAndDropsTheOldInterval) {
    SourceNode<> node("gen", 3);
    std::vector<std::shared_ptr<Buffer>> out;
    node.out.getInterval(0, 2, out);
    EXPECT_EQ(node.getValidIntervalStart(), 0);
    EXPECT_EQ(node.getValidIntervalEnd(), 2);
    EXPECT_EQ(node.out.getNumCacheEntries(), 3u);
    out.clear();
    // All three slots are taken, so frame 3 has to evict an entry of 0..2. The others are dropped
    // with it, which is why two entries remain and not three.
    node.out.getInterval(3, 4, out);
    EXPECT_EQ(node.getValidIntervalStart(), 3);
    EXPECT_EQ(node.getValidIntervalEnd(), 4);
    EXPECT_EQ(node.out.getNumCacheEntries(), 2u);
    std::vector<int64_t> ts;
    for (auto& b : out) ts.push_back(b->getTimestamp());
    std::sort(ts.begin(), ts.end());
    EXPECT_EQ(ts, (std::vector<int64_t>{3, 4}));
}

TEST(EmitterCache, TooSmallForTheRequestFailsAndTheNextRequestStillWorks) {
    SourceNode<> node("gen", 2);
    std::vector<std::shared_ptr<Buffer>> out;
    int code = 0;
    // Frames 0 and 1 fill both slots and belong to the locked request, so frame 2 finds nothing it
    // may evict and the whole request fails.
    const std::string err = errorOf([&] { node.out.getInterval(0, 2, out); }, &code);
    EXPECT_EQ(code, -123);
    EXPECT_NE(err.find("Error -1: gen.out.addEntry: Cache is too small. Increase cache size (now 2)"),
              std::string::npos)
        << err;
    EXPECT_TRUE(out.empty());
    // The failure neither counts as valid nor leaves the node locked.
    EXPECT_EQ(node.getValidIntervalEnd(), UNSET);
    EXPECT_EQ(node.getLockedIntervalStart(), UNSET);
    EXPECT_EQ(node.out.getNumCacheEntries(), 0u);
    // Two frames fit exactly, and the node works again without any reset in between.
    node.out.getInterval(0, 1, out);
    EXPECT_EQ(out.size(), 2u);
}

TEST(EmitterCache, FailedProcessingIsNotServedFromTheCache) {
    SourceNode<> node("gen", 8);
    node.fail = [] { throw std::runtime_error("camera gone"); };
    std::vector<std::shared_ptr<Buffer>> out;
    // The second attempt has to process again and fail again; had the failed interval been marked
    // as valid, it would return without an error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string err = errorOf([&] { node.out.getInterval(0, 3, out); });
        EXPECT_NE(err.find("Error : camera gone"), std::string::npos) << attempt;
    }
    EXPECT_EQ(node.takeCalls().size(), 2u);
    node.fail = nullptr;
    node.out.getInterval(0, 3, out);
    EXPECT_EQ(out.size(), 4u);
}

TEST(EmitterCache, BufferWithoutCacheSize) {
    IntervalNode node("n");
    EmitterBase e("port", &node);
    // The cache starts with size 0, so setCacheSize has to come before any data. The error of a
    // direct addData call is the bare text, without the prefix that a failure inside getInterval
    // gets.
    EXPECT_EQ(errorOf([&] { e.addData(makeBuffer<PoseBuffer>(1, 0)); }),
              "n.port.addEntry: Cache is too small. Increase cache size (now 0)");
    e.addData(nullptr); // ignored
    EXPECT_EQ(e.getGeneration(), 1u);
}

TEST(EmitterCache, BufferOutsideTheLockedOrValidInterval) {
    LogCapture log;
    IntervalNode node("n");
    EmitterBase e("port", &node);
    e.setCacheSize(4);
    // While a lock is set it decides which timestamps addData accepts, and 5 lies outside 10..20.
    node.setLocked(10, 20);
    std::string err = errorOf([&] { e.addData(makeBuffer<PoseBuffer>(5, 0)); });
    EXPECT_NE(err.find("VELLIM_CHECK"), std::string::npos);
    EXPECT_EQ(log.count("EmitterBase::addEntry: timestamp: 5"), 1);
    e.addBuffer(makeBuffer<PoseBuffer>(5, 0)); // static entries are exempt
    // With the lock gone the valid interval becomes the limit, and 25 is refused by it.
    node.setLocked(UNSET, UNSET);
    node.setValid(10, 20);
    err = errorOf([&] { e.addData(makeBuffer<PoseBuffer>(25, 0)); });
    EXPECT_NE(err.find("VELLIM_CHECK"), std::string::npos);
    // Only the static buffer got in.
    EXPECT_EQ(e.getNumCacheEntries(), 1u);
}

// Its sole output is a static buffer added at construction, and process does nothing but count, so
// a request that ran it needlessly would show.
class StaticNode : public IntervalNode {
public:
    StaticNode() : IntervalNode("skeleton"), out("out", this) {
        out.setCacheSize(2);
        out.addBuffer(makeBuffer<PoseBuffer>(1000, 7));
    }
    void process(int64_t, int64_t) override { ++calls; }
    EmitterBase out;
    int calls = 0;
};

TEST(EmitterCache, StaticEntriesServeEveryIntervalWithoutProcessing) {
    StaticNode node;
    // Two of these intervals do not contain timestamp 1000, and the buffer still comes out, with
    // its own timestamp unchanged.
    for (Interval iv : {Interval{0, 5}, Interval{-50, -40}, Interval{MIN, MAX}}) {
        std::vector<std::shared_ptr<Buffer>> out;
        node.out.getInterval(iv.first, iv.second, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->getTimestamp(), 1000);
    }
    EXPECT_EQ(node.calls, 0);
    // Invalidation never drops them.
    node.out.invalidateInterval(MIN, MAX, true);
    EXPECT_EQ(node.out.getNumCacheEntries(), 1u);
}

TEST(EmitterCache, InvalidationOfAFullCacheMovesTheWritePosition) {
    SourceNode<> node("gen", 4);
    std::vector<std::shared_ptr<Buffer>> out;
    node.out.getInterval(0, 3, out);
    ASSERT_EQ(node.out.getNumCacheEntries(), 4u);
    // The ring is full, with frames 0..3 in slots 0..3. Dropping 1 and 2 frees slots in the
    // middle, and the write position has to move to the first of them, or the next write could hit
    // a live entry while free slots remain.
    node.out.invalidateInterval(1, 2, true);
    EXPECT_EQ(node.out.getWriteIndex(), 1);
    EXPECT_EQ(node.out.getNumCacheEntries(), 2u);
    const auto snap = node.out.cacheSnapshot();
    EXPECT_FALSE(snap[1].isValid);
    EXPECT_FALSE(snap[2].isValid);
    EXPECT_TRUE(snap[3].isValid);
}

TEST(EmitterCache, ShrinkingKeepsTheLockedEntries) {
    SourceNode<> node("gen", 6);
    std::vector<std::shared_ptr<Buffer>> out;
    node.out.getInterval(0, 5, out);
    node.out.invalidateInterval(0, 1, true); // slots 0 and 1 free
    // Four entries, 2 to 5, have to fit into three slots. Locking 4 and 5 means that the one to go
    // must come from the other two, here 3.
    node.setLocked(4, 5);
    node.out.setCacheSize(3);
    node.setLocked(UNSET, UNSET);
    std::vector<int64_t> ts;
    for (const auto& c : node.out.cacheSnapshot())
        if (c.isValid) ts.push_back(c.timeStamp);
    std::sort(ts.begin(), ts.end());
    EXPECT_EQ(ts, (std::vector<int64_t>{2, 4, 5}));
    EXPECT_EQ(node.out.getNumCacheEntries(), 3u);

    SourceNode<> full("full", 4);
    full.out.getInterval(0, 3, out);
    // With all four entries locked none may be dropped, so the shrink throws and leaves size and
    // contents as they were.
    full.setLocked(0, 3);
    EXPECT_EQ(errorOf([&] { full.out.setCacheSize(2); }), "dropped cache entry because the new cache is too small");
    EXPECT_EQ(full.out.getCacheSize(), 4u);
    EXPECT_EQ(full.out.getNumCacheEntries(), 4u);
}

TEST(EmitterNodeTest, FillingBeforeAndAfterTheFirstRequest) {
    EmitterNode<PoseBuffer> node("poses");
    node.emitter.setCacheSize(3);
    for (int64_t t = 0; t < 3; ++t) node.addBuffer(makeBuffer<PoseBuffer>(t, 0));
    // Locked over all time until the first request: nothing may be evicted.
    EXPECT_NE(errorOf([&] { node.addBuffer(makeBuffer<PoseBuffer>(3, 0)); })
                  .find("poses.emitter.addEntry: Cache is too small. Increase cache size (now 3)"),
              std::string::npos);
    receiver<PoseBuffer> r("r");
    connectReceiverDirectly(&r, &node, "emitter");
    // The first pull ends the lock over all time; from here on a full cache makes room for new
    // buffers.
    r.pull(0, 10);
    EXPECT_EQ(r.data.size(), 3u);
    EXPECT_EQ(node.getLockedIntervalStart(), UNSET);
    // The new buffer needs a slot, and all three old entries go, leaving one. The valid interval
    // still spans all time, so the next pull gets just what the cache holds.
    node.addBuffer(makeBuffer<PoseBuffer>(3, 0));
    EXPECT_EQ(node.emitter.getNumCacheEntries(), 1u);
    EXPECT_EQ(node.getValidIntervalStart(), MIN);
    EXPECT_EQ(node.getValidIntervalEnd(), MAX);
    r.pull(0, 10);
    EXPECT_EQ(timestampsOf(r.data), (std::vector<int64_t>{3}));
}

TEST(EmitterCache, SlotOrderIsNotTimeOrder) {
    SourceNode<> node("gen", 6);
    std::vector<std::shared_ptr<Buffer>> out;
    node.out.getInterval(0, 5, out);
    node.out.getInterval(6, 7, out); // evicts slot 0, which drops all of [0, 5]
    out.clear();
    node.out.getInterval(4, 7, out); // the head lands behind the tail
    std::vector<int64_t> ts;
    for (auto& b : out) ts.push_back(b->getTimestamp());
    // Frames 6 and 7 went to slots 0 and 1, the missing 4 and 5 then to slots 2 and 3. The
    // copy-out walks the slots, so callers that need time order must sort.
    EXPECT_EQ(ts, (std::vector<int64_t>{6, 7, 4, 5}));
}

} // namespace

TEST(EmitterCache, InvalidationDropsExactlyTheCachedEntriesInsideTheInterval) {
    // Entries at 10..15; intervals beside, touching and covering the range.
    const struct {
        // Both ends are inclusive: 0..9 touches nothing, while 0..10 drops the entry at 10.
        int64_t s, e;
        std::vector<int64_t> kept;
    } cases[] = {
        {0, 9, {10, 11, 12, 13, 14, 15}},  {16, 40, {10, 11, 12, 13, 14, 15}}, {MIN, 9, {10, 11, 12, 13, 14, 15}},
        {0, 10, {11, 12, 13, 14, 15}},     {15, MAX, {10, 11, 12, 13, 14}},     {12, 13, {10, 11, 14, 15}},
        {MIN, MAX, {}},                    {10, 15, {}},
    };
    for (const auto& c : cases) {
        // Six entries in eight slots leave two unused, so invalidation also meets slots that never
        // held an entry.
        SourceNode<> node("gen", 8);
        std::vector<std::shared_ptr<Buffer>> out;
        node.out.getInterval(10, 15, out);
        ASSERT_EQ(node.out.getNumCacheEntries(), 6u);
        node.out.invalidateInterval(c.s, c.e, true);
        std::vector<int64_t> kept;
        for (const auto& entry : node.out.cacheSnapshot())
            if (entry.isValid) kept.push_back(entry.timeStamp);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept) << c.s << ".." << c.e;
        EXPECT_EQ(node.out.getNumCacheEntries(), c.kept.size());
        // A second invalidation of the same interval finds nothing more to drop.
        node.out.invalidateInterval(c.s, c.e, true);
        EXPECT_EQ(node.out.getNumCacheEntries(), c.kept.size());
    }
}

namespace {

// Two sources given the same operations; before each request one prepares its
// write position as a request does (prepareWrites, which may skip the lock),
// the other moves it under the lock every time. A change that left the skip
// stale would show as a different write position or a different cache.
TEST(EmitterCache, RequestsFindTheWritePositionWhateverChangedTheRing) {
    SourceNode<> fast("fast", 4), locked("locked", 4);
    std::vector<std::shared_ptr<Buffer>> out;
    // Both nodes are locked to the same interval before the write position moves, since the lock
    // decides which entries may be evicted. Only the route differs: prepareWrites is called
    // without the cache lock, advanceToFreeSlot with it held.
    const auto prepare = [&](int64_t s, int64_t e) {
        fast.setLocked(s, e);
        fast.out.prepareWrites(s, e);
        locked.setLocked(s, e);
        {
            std::lock_guard<EmitterCacheLock> l(locked.out.getCacheLock());
            locked.out.advanceToFreeSlot(s, e);
        }
        fast.setLocked(UNSET, UNSET);
        locked.setLocked(UNSET, UNSET);
    };
    // Timestamps are compared only where a slot is valid; what an invalid slot still contains does
    // not matter.
    const auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(fast.out.getWriteIndex(), locked.out.getWriteIndex());
        const auto a = fast.out.cacheSnapshot(), b = locked.out.cacheSnapshot();
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].isValid, b[k].isValid) << "slot " << k;
            if (a[k].isValid) { EXPECT_EQ(a[k].timeStamp, b[k].timeStamp) << "slot " << k; }
        }
    };
    // The order of the steps is part of the test, because each one starts from the ring that the
    // previous step and its prepare call left behind.
    const struct Step {
        const char* name;
        std::function<void(SourceNode<>&)> run;
    } steps[] = {
        {"fill the ring", [&](SourceNode<>& n) { n.out.getInterval(0, 3, out); }},
        {"full ring, the write position inside the next request", [&](SourceNode<>& n) { n.out.getInterval(2, 3, out); }},
        {"drop the middle of a full ring", [&](SourceNode<>& n) { n.out.invalidateInterval(1, 2, true); }},
        {"refill", [&](SourceNode<>& n) { n.out.getInterval(4, 5, out); }},
        {"grow", [&](SourceNode<>& n) { n.out.setCacheSize(6); }},
        {"request past the end", [&](SourceNode<>& n) { n.out.getInterval(6, 9, out); }},
        {"shrink", [&](SourceNode<>& n) { n.out.setCacheSize(3); }},
        {"clear", [&](SourceNode<>& n) { n.out.clearCache(); }},
        {"static entry", [&](SourceNode<>& n) { n.out.addBuffer(makeBuffer<PoseBuffer>(100, 1)); }},
        {"request after the static entry", [&](SourceNode<>& n) { n.out.getInterval(20, 21, out); }},
    };
    // Entry i is the interval prepared after step i, so a new step needs a new entry here at the
    // same position.
    const Interval next[] = {{2, 3}, {4, 5}, {4, 5}, {6, 9}, {6, 9}, {20, 21}, {20, 21}, {20, 21}, {20, 21}, {22, 22}};
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        steps[i].run(fast);
        steps[i].run(locked);
        // Comparing before and after preparing tells whether a difference comes from the step or
        // from the preparation.
        same(steps[i].name);
        prepare(next[i].first, next[i].second);
        same(steps[i].name);
    }
}

} // namespace

namespace {

// The copy-out's interval test against the definition (valid, and static or
// start <= timestamp <= end, in slot order) read off the ring's snapshot, for
// entries and intervals at the ends of the timestamp range and reversed ones.
TEST(EmitterCache, CopyOutMatchesTheDefinitionAtTheTimestampBounds) {
    IntervalNode node("bounds");
    EmitterBase out("out", &node);
    // Ten slots hold the eight entries added below without any eviction.
    out.setCacheSize(10);
    // The node is valid and locked over the whole range, so addData accepts timestamps as far out
    // as MIN and MAX.
    node.setValid(MIN, MAX);
    node.setLocked(MIN, MAX);
    for (int64_t t : {MIN, MIN + 1, int64_t{-1}, int64_t{0}, int64_t{1}, MAX - 1, MAX})
        out.addData(makeBuffer<PoseBuffer>(t, 0));
    out.addBuffer(makeBuffer<PoseBuffer>(5, 0)); // static: in every interval
    receiver<PoseBuffer> reader("reader", nullptr, 0);
    connectReceiverDirectly(&reader, &node, "out");
    // No timestamp fits a reversed interval such as {1, 0}, so only the static entry comes out.
    // The same holds for {2, MAX - 2}, which lies between the other entries.
    const Interval cases[] = {{MIN, MAX}, {MIN, MIN}, {MAX, MAX},     {-1, 1},  {0, 0},         {1, 0},
                              {MAX, MIN}, {MIN + 1, MAX - 1}, {2, MAX - 2}, {MIN, -1}, {1, MAX}, {MAX - 1, MIN + 1}};
    const auto snapshot = out.cacheSnapshot();
    for (const auto& c : cases) {
        std::vector<int64_t> expected;
        // Scanning the snapshot yields slot order, and the results are compared unsorted, so the
        // order is checked as well.
        for (const auto& entry : snapshot)
            if (entry.isValid && (entry.isStatic || (entry.timeStamp >= c.first && entry.timeStamp <= c.second)))
                expected.push_back(entry.timeStamp);
        std::vector<std::shared_ptr<Buffer>> got;
        // The direct copy-out here and the pull through a connected receiver below have to meet
        // the same expectation.
        out.getIntervalWithoutUpdate(c.first, c.second, got);
        std::vector<int64_t> ts;
        for (const auto& b : got) ts.push_back(b->getTimestamp());
        EXPECT_EQ(ts, expected) << c.first << ".." << c.second;
        reader.pull(c.first, c.second);
        EXPECT_EQ(timestampsOf(reader.data), expected) << c.first << ".." << c.second;
    }
}

} // namespace
