/*
 * Builds small node graphs, pulls time intervals through them with receivers and checks which
 * buffers arrive. A pull travels upstream from the receiver, over pass-through nodes if there are
 * some, to a source, and the results end up in the receiver's data. The tests also check what
 * stays behind in the nodes: cached buffers, valid and locked intervals and processing calls.
 */
#include "core/graph/Receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/GraphTestNodes.h"

namespace {

TEST(Receivers, TwoEmittersInConnectionOrder) {
    SourceNode<> a("a", 8), b("b", 8);
    b.value = [](int64_t t) { return static_cast<float>(100 + t); };
    receiver<PoseBuffer> r("r");
    // b is connected first although a is constructed first, so b's frames lead. The interval [0,
    // 2] includes both ends and gives three buffers per emitter: 100, 101, 102 from b, then 0, 1,
    // 2 from a.
    connectReceiverDirectly(&r, &b, "out");
    connectReceiverDirectly(&r, &a, "out");
    r.pull(0, 2);
    ASSERT_EQ(r.data.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(valueOf(*r.data[i]), 100.0f + static_cast<float>(i));
    for (int i = 3; i < 6; ++i) EXPECT_EQ(valueOf(*r.data[i]), static_cast<float>(i - 3));

    // The vector starts with an unrelated buffer; a size of 6 and not 7 afterwards shows that
    // copyData replaces the content. The equal pointers show that the buffer itself is shared.
    std::vector<std::shared_ptr<Buffer>> copy{makeBuffer<PoseBuffer>(99, 0)};
    r.copyData(copy);
    ASSERT_EQ(copy.size(), 6u);
    EXPECT_EQ(copy[0].get(), r.data[0].get());
    r.clearData();
    EXPECT_TRUE(r.data.empty());
}

TEST(Receivers, WithoutUpdateOnlyWhatTheCacheHolds) {
    SourceNode<> node("gen", 8);
    node.setValid(TIMESTAMP_MIN, TIMESTAMP_MAX);
    node.out.addBuffer(makeBuffer<PoseBuffer>(500, 0));
    receiver<PoseBuffer> r("r", nullptr, 0);
    connectReceiverDirectly(&r, &node, "out");
    r.pull(0, 9);
    // Timestamp 500 lies outside the pulled interval [0, 9] and is still delivered, without a
    // processing call in the source.
    EXPECT_EQ(timestampsOf(r.data), (std::vector<int64_t>{500}));
    EXPECT_TRUE(node.takeCalls().empty());
}

TEST(Receivers, PullAndInvalidateEmptiesTheCacheButNotTheValidInterval) {
    SourceNode<> node("gen", 8);
    receiver<MarkerBuffer> r("r");
    PassThroughNode<MarkerBuffer> pass("pass", 8);
    connectNodes(&pass, "in", &node, "out");
    connectReceiverDirectly(&r, &pass, "out");
    r.pullAndInvalidate(0, 3);
    EXPECT_EQ(r.data.size(), 4u);
    EXPECT_EQ(pass.getValidIntervalStart(), 0);
    EXPECT_EQ(pass.getValidIntervalEnd(), 3);
    // [0, 3] is still marked valid, so pass does not process it again, and with its cache emptied
    // this pull returns nothing.
    r.pull(0, 3);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(pass.calls.size(), 1u);
}

TEST(Receivers, WithoutEmittersAndWithTheWrongBufferClass) {
    receiver<PoseBuffer> lonely("lonely");
    lonely.pull(0, 10);
    EXPECT_TRUE(lonely.data.empty());

    SourceNode<MarkerBuffer> node("markers", 4);
    receiver<PoseBuffer> r("poses");
    connectReceiverDirectly(&r, &node, "out");
    // Connecting mismatched buffer classes succeeds; the error only appears at the pull.
    EXPECT_EQ(errorOf([&] { r.pull(0, 1); }), "receiver .poses got a buffer of type 6 it cannot hold");
}

// A failure two nodes upstream keeps the name of the node that failed.
TEST(Receivers, UpstreamFailureKeepsTheInnermostName) {
    SourceNode<> source("source", 8);
    source.fail = [] { throw std::runtime_error("disk full"); };
    PassThroughNode<PoseBuffer> mid("mid", 8), last("last", 8);
    connectNodes(&mid, "in", &source, "out");
    connectNodes(&last, "in", &mid, "out");
    receiver<PoseBuffer> r("r");
    connectReceiverDirectly(&r, &last, "out");
    int code = 0;
    const std::string err = errorOf([&] { r.pull(0, 4); }, &code);
    EXPECT_EQ(code, -123);
    EXPECT_EQ(err, "Processing of node source failed: \n\nError : disk full\n\nPlease save your data before continuing.");
    // No node may keep the failed interval as valid or locked, because the retry below pulls it
    // again through the same nodes.
    for (Node* n : std::vector<Node*>{&source, &mid, &last}) {
        EXPECT_EQ(n->getValidIntervalEnd(), TIMESTAMP_DUMMY_VALUE) << n->getName();
        EXPECT_EQ(n->getLockedIntervalEnd(), TIMESTAMP_DUMMY_VALUE) << n->getName();
    }
    source.fail = nullptr;
    r.pull(0, 4);
    EXPECT_EQ(sortedTimestamps(r.data), range(0, 4));
}

// Four readers pull overlapping intervals through EmitterNode -> pass -> pass
// while the owner keeps filling the EmitterNode. Every reader must get exactly
// the frames it asked for, with the values both pass-throughs added.
TEST(ReceiversConcurrency, FourReadersAndAFillingOwner) {
    constexpr int64_t FRAMES = 600;
    constexpr int READERS = 4;
    constexpr int PULLS = 150;
    EmitterNode<PoseBuffer> source("source");
    // Larger than the 600 frames, so the exact entry count at the end can hold.
    source.emitter.setCacheSize(1024);
    PassThroughNode<PoseBuffer> first("first", 64, 1.0f);
    PassThroughNode<MarkerBuffer> second("second", 64, 10.0f);
    connectNodes(&first, "in", &source, "emitter");
    connectNodes(&second, "in", &first, "out");

    // The connection takes a raw pointer, so the receivers live on the heap and keep their
    // addresses while the vector grows.
    std::vector<std::unique_ptr<receiver<MarkerBuffer>>> readers;
    for (int i = 0; i < READERS; ++i) {
        readers.push_back(std::make_unique<receiver<MarkerBuffer>>("reader"));
        connectReceiverDirectly(readers.back().get(), &second, "out");
    }

    std::mutex m;
    std::condition_variable cv;
    int64_t filled = 0; // frames [0, filled) are in the source
    std::thread owner([&] {
        for (int64_t t = 0; t < FRAMES; ++t) {
            // The frame is added before filled is raised. In the opposite order a reader could ask
            // for a frame that the source does not have yet.
            source.addBuffer(makeBuffer<PoseBuffer>(t, static_cast<float>(2 * t)));
            std::lock_guard<std::mutex> l(m);
            filled = t + 1;
            cv.notify_all();
        }
    });

    std::atomic<int> failures{0};
    std::vector<std::string> messages(READERS);
    std::vector<std::thread> threads;
    for (int i = 0; i < READERS; ++i) {
        threads.emplace_back([&, i] {
            try {
                uint32_t seed = 17u + static_cast<uint32_t>(i);
                for (int k = 0; k < PULLS; ++k) {
                    int64_t have;
                    {
                        std::unique_lock<std::mutex> l(m);
                        // With at least 20 frames the window is never shorter than the longest
                        // pull of 16, so the modulus below stays positive.
                        cv.wait(l, [&] { return filled >= 20; });
                        have = filled;
                    }
                    seed = seed * 1103515245u + 12345u;
                    const int64_t len = 1 + static_cast<int64_t>((seed >> 8) % 16);
                    const int64_t window = std::min<int64_t>(have, 48);
                    // With have = 100 and len = 16 the window is 48 and s lies in [52, 84], so e
                    // is at most 99, the newest frame.
                    const int64_t s = have - window + static_cast<int64_t>((seed >> 16) % (window - len + 1));
                    const int64_t e = s + len - 1;
                    readers[i]->pull(s, e);
                    auto ts = sortedTimestamps(readers[i]->data);
                    bool ok = ts == range(s, e);
                    for (const auto& b : readers[i]->data)
                        ok = ok && valueOf(*b) == static_cast<float>(2 * b->getTimestamp()) + 11.0f;
                    if (!ok) {
                        messages[i] = "wrong data for [" + std::to_string(s) + ", " + std::to_string(e) + "]";
                        ++failures;
                        return;
                    }
                }
            } catch (const std::exception& ex) {
                // An exception that left the thread function would end the whole test program, so
                // its text is kept for the main thread.
                messages[i] = ex.what();
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    owner.join();
    EXPECT_EQ(failures.load(), 0);
    for (const auto& msg : messages) EXPECT_EQ(msg, "");
    EXPECT_EQ(source.emitter.getNumCacheEntries(), static_cast<uint32_t>(FRAMES));
}

} // namespace
