#include "core/graph/Node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/GraphTestNodes.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/testutil/LogCapture.h"

namespace {

constexpr int64_t MIN = TIMESTAMP_MIN;
constexpr int64_t MAX = TIMESTAMP_MAX;
constexpr int64_t UNSET = TIMESTAMP_DUMMY_VALUE;

struct ValidateCase {
    const char* label;
    int64_t vs, ve, s, e;
    int64_t expectStart, expectEnd;
    bool raises;
};

TEST(NodeIntervals, ValidateIntervalTable) {
    const ValidateCase cases[] = {
        {"first interval of a new node", UNSET, UNSET, 10, 20, 10, 20, false},
        {"touching tail merges", 10, 20, 21, 30, 10, 30, false},
        {"touching head merges", 10, 30, 0, 9, 0, 30, false},
        {"disjoint on a valid node raises", 10, 30, 40, 50, 10, 30, true},
        {"disjoint head raises", 10, 30, 0, 8, 10, 30, true},
        {"overlapping tail", 10, 30, 25, 40, 10, 40, false},
        {"overlapping head", 10, 30, 5, 12, 5, 30, false},
        {"covering both ends", 10, 30, 0, 40, 0, 40, false},
        {"contained changes nothing", 10, 30, 12, 20, 10, 30, false},
        {"full range always", 10, 30, MIN, MAX, MIN, MAX, false},
        {"full range on a new node", UNSET, UNSET, MIN, MAX, MIN, MAX, false},
        {"new node takes an interval from MIN", UNSET, UNSET, MIN, 5, MIN, 5, false},
        {"tail up to MAX", 10, 30, 20, MAX, 10, MAX, false},
        {"touching MAX-ended interval", 10, MAX, MAX, MAX, 10, MAX, false},
        {"head down to MIN", 10, 30, MIN, 9, MIN, 30, false},
        {"disjoint from MIN raises", 10, 30, MIN, 8, 10, 30, true},
        {"single timestamp on a new node", UNSET, UNSET, 7, 7, 7, 7, false},
        {"negative valid interval is a valid interval", -30, -10, 0, 5, -30, -10, true},
        {"negative timestamps merge", -30, -10, -9, 5, -30, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        IntervalNode n;
        n.setValid(c.vs, c.ve);
        const std::string err = errorOf([&] { n.validateInterval(c.s, c.e); });
        EXPECT_EQ(!err.empty(), c.raises) << err;
        if (c.raises) {
            EXPECT_EQ(err, "cannot validate disjoint interval");
        }
        EXPECT_EQ(n.getValidIntervalStart(), c.expectStart);
        EXPECT_EQ(n.getValidIntervalEnd(), c.expectEnd);
    }
}

TEST(NodeIntervals, ValidateSequenceOnNewNode) {
    IntervalNode n;
    n.validateInterval(10, 20);
    n.validateInterval(21, 30);
    EXPECT_EQ(n.getValidIntervalStart(), 10);
    EXPECT_EQ(n.getValidIntervalEnd(), 30);
    int code = 0;
    EXPECT_EQ(errorOf([&] { n.validateInterval(40, 50); }, &code), "cannot validate disjoint interval");
    EXPECT_EQ(code, -1);
}

struct InvalidateCase {
    const char* label;
    int64_t vs, ve, s, e;
    int64_t expectStart, expectEnd;
    const char* raises; // fragment, or null
    std::vector<int64_t> kept; // timestamps left in the emitter (sorted)
};

// An emitter holding 0, 5, ... 40 and a static entry at 12 shows which entries
// each cut drops.
TEST(NodeIntervals, InvalidateIntervalTable) {
    const std::vector<int64_t> all = {0, 5, 10, 12, 15, 20, 25, 30, 35, 40};
    const InvalidateCase cases[] = {
        {"head cut", 10, 30, 5, 12, 13, 30, nullptr, {0, 12, 15, 20, 25, 30, 35, 40}},
        {"tail cut", 10, 30, 25, 40, 10, 24, nullptr, {0, 5, 10, 12, 15, 20}},
        {"last timestamp", 10, 30, 30, 30, 10, 29, nullptr, {0, 5, 10, 12, 15, 20, 25, 35, 40}},
        {"everything", 10, 30, 0, 40, UNSET, UNSET, nullptr, {12}},
        {"middle raises", 10, 30, 15, 20, 10, 30, "trying to invalidate the middle of the valid interval (node) "
                                                  "start-end: (15-20), valid start-end: (10-30)",
         {0, 5, 10, 12, 25, 30, 35, 40}},
        {"before the valid start", 10, 30, 0, 5, 10, 30, nullptr, {10, 12, 15, 20, 25, 30, 35, 40}},
        {"after the valid end", 10, 30, 31, 40, 10, 30, nullptr, {0, 5, 10, 12, 15, 20, 25, 30}},
        {"head cut from MIN", 10, 30, MIN, 12, 13, 30, nullptr, {12, 15, 20, 25, 30, 35, 40}},
        {"tail cut to MAX", 10, 30, 25, MAX, 10, 24, nullptr, {0, 5, 10, 12, 15, 20}},
        {"full range", 10, 30, MIN, MAX, UNSET, UNSET, nullptr, {12}},
        {"MAX off a MAX-ended interval", 10, MAX, MAX, MAX, 10, MAX - 1, nullptr, all},
        {"no valid interval calls no emitter", UNSET, UNSET, 0, 40, UNSET, UNSET, nullptr, all},
        {"negative valid interval drops its entries", -10, 12, -20, 5, 6, 12, nullptr, {10, 12, 15, 20, 25, 30, 35, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SourceNode<> n("node", 16);
        n.setValid(MIN, MAX);
        for (int64_t t : all)
            if (t == 12)
                n.out.addBuffer(makeBuffer<PoseBuffer>(t, 0));
            else
                n.out.addData(makeBuffer<PoseBuffer>(t, 0));
        n.setLocked(UNSET, UNSET);
        n.setValid(c.vs, c.ve);
        const std::string err = errorOf([&] { n.invalidateInterval(c.s, c.e, nullptr); });
        if (c.raises) {
            EXPECT_EQ(err, c.raises);
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(n.getValidIntervalStart(), c.expectStart);
        EXPECT_EQ(n.getValidIntervalEnd(), c.expectEnd);
        std::vector<std::shared_ptr<Buffer>> left;
        n.out.getIntervalWithoutUpdate(MIN, MAX, left);
        std::vector<int64_t> ts;
        for (auto& b : left) ts.push_back(b->getTimestamp());
        std::sort(ts.begin(), ts.end());
        EXPECT_EQ(ts, c.kept);
    }
}

TEST(NodeIntervals, InvalidatingWithoutStartFailsTheCheck) {
    IntervalNode n;
    n.setValid(5, UNSET);
    const std::string err = errorOf([&] { n.invalidateInterval(0, 10, nullptr); });
    EXPECT_NE(err.find("validIntervalStart < 0"), std::string::npos) << err;
}

class ThrowingNode : public IntervalNode {
public:
    explicit ThrowingNode(std::function<void()> t) : IntervalNode("thrower"), thrower(std::move(t)) {}
    void process(int64_t, int64_t) override { thrower(); }
    std::function<void()> thrower;
};

std::string wrapped(const std::string& node, const std::string& text) {
    return "Processing of node " + node + " failed: \n\n" + text + "\n\nPlease save your data before continuing.";
}

TEST(NodeProcessing, ErrorsReachTheCallerAsGraphErrors) {
    struct Case {
        const char* label;
        std::function<void()> thrower;
        std::string message;
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("x"); }, wrapped("thrower", "Error : x")},
        {"VellimException", [] { throw VellimException(7, "y"); }, wrapped("thrower", "Error 7: y")},
        {"raised error", [] { raiseError("bad %d", 3); }, wrapped("thrower", "Error -1: bad 3")},
        {"anything else", [] { throw 42; }, wrapped("thrower", "Unknown error occured!")},
        {"inner graph error passes unchanged", [] { throw VellimNodeGraphException(-123, "inner"); }, "inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ThrowingNode n(c.thrower);
        try {
            n.processInterval(0, 9);
            ADD_FAILURE() << "no error";
        } catch (const VellimNodeGraphException& e) {
            EXPECT_EQ(e.getCode(), -123);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The failed run does not count as valid.
        EXPECT_EQ(n.getValidIntervalStart(), UNSET);
        EXPECT_EQ(n.getValidIntervalEnd(), UNSET);
    }
}

TEST(NodeProcessing, FatalAndTerminateExceptionsPassThrough) {
    ThrowingNode fatal([] { throw VellimFatalException(-5, "fatal"); });
    try {
        fatal.processInterval(0, 9);
        ADD_FAILURE();
    } catch (const VellimNodeGraphException&) {
        ADD_FAILURE() << "wrapped";
    } catch (const VellimFatalException& e) {
        EXPECT_EQ(e.getCode(), -5);
        EXPECT_STREQ(e.what(), "fatal");
    }
    ThrowingNode term([] { throw TerminateThreadException(); });
    EXPECT_THROW(term.processInterval(0, 9), TerminateThreadException);
}

TEST(NodeProcessing, ReversedAndDisjointIntervals) {
    IntervalNode n("n");
    int code = 0;
    std::string err = errorOf([&] { n.processInterval(9, 0); }, &code);
    EXPECT_EQ(code, -123);
    EXPECT_NE(err.find("VELLIM_CHECK ( startTime <= endTime )"), std::string::npos) << err;
    EXPECT_EQ(n.getValidIntervalEnd(), UNSET);

    n.setValid(10, 20);
    err = errorOf([&] { n.processInterval(40, 50); }, &code);
    EXPECT_EQ(code, -123);
    EXPECT_EQ(err, wrapped("n", "Error -1: cannot validate disjoint interval"));
    EXPECT_EQ(n.getValidIntervalStart(), 10);
    EXPECT_EQ(n.getValidIntervalEnd(), 20);
}

// The node lock under contention: threads that find it held wait for it
// (sleeping in the kernel once it stays held) and are woken when it goes, and
// what each does while holding it is seen whole by the next.
TEST(NodeProcessing, TheNodeLockSerialisesThreadsThatWaitForIt) {
    NodeLock lock;
    long counter = 0; // guarded by lock only
    std::atomic<int> waiting{0};
    lock.lock();
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            waiting.fetch_add(1);
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<NodeLock> guard(lock);
                counter = counter + 1;
            }
        });
    // Held until every thread is about to ask for it: the first requests meet a held lock.
    while (waiting.load() < 4) std::this_thread::yield();
    EXPECT_FALSE(lock.try_lock());
    counter = 1000000;
    lock.unlock();
    for (auto& t : threads) t.join();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_EQ(counter, 1000000 + 4 * 20000);
    lock.unlock();
}

TEST(NodeProcessing, DefaultProcessWarns) {
    LogCapture log;
    IntervalNode n("plain");
    n.processInterval(0, 1);
    EXPECT_EQ(log.count("interval processing is not supported (node: plain)"), 1);
}

TEST(NodeWiring, ConnectNodesAndErrors) {
    PassThroughNode<PoseBuffer> down("down", 4);
    SourceNode<> up("up");
    EXPECT_FALSE(connectNodes(&down, "in", nullptr, "out"));
    EXPECT_TRUE(connectNodes(&down, "in", &up, "out"));
    EXPECT_TRUE(connectNodes(&down, "in", &up, "out"));
    EXPECT_EQ(up.out.getReceivers().size(), 1u);
    EXPECT_EQ(down.in.getEmitters().size(), 1u);

    EXPECT_EQ(errorOf([&] { connectNodes(&down, "in", &up, "nope"); }),
              "no emitter up.nope when connecting to receiver down.in");
    EXPECT_EQ(errorOf([&] { connectNodes(&down, "nope", &up, "out"); }),
              "no receiver down.nope when listening to up.out");
    EXPECT_EQ(errorOf([&] { up.setCacheSize("nope", 3); }), "no emitter nope on up");

    receiver<PoseBuffer> loose("loose");
    EXPECT_NE(errorOf([&] { connectReceiverDirectly(&loose, &up, "nope"); }).find("e != nullptr"),
              std::string::npos);
    connectReceiverDirectly(&loose, &up, "out");
    connectReceiverDirectly(&loose, &up, "out");
    EXPECT_EQ(up.out.getReceivers().size(), 2u);
    EXPECT_EQ(loose.getEmitters().size(), 1u);

    down.disconnectReceiver("in");
    EXPECT_TRUE(down.in.getEmitters().empty());
    EXPECT_EQ(up.out.getReceivers().size(), 1u);
    EXPECT_FALSE(up.attachReceiver(&down.in, "nope"));
    EXPECT_TRUE(up.attachReceiver(&down.in, "out"));
    EXPECT_TRUE(up.out.hasReceiver(&down.in));
}

TEST(NodeWiring, DestroyedPortsLeaveTheOtherSide) {
    receiver<PoseBuffer> loose("loose");
    {
        SourceNode<> up("up");
        connectReceiverDirectly(&loose, &up, "out");
        ASSERT_EQ(loose.getEmitters().size(), 1u);
    }
    EXPECT_TRUE(loose.getEmitters().empty());
    loose.pull(0, 5); // touches no destroyed emitter
    EXPECT_TRUE(loose.data.empty());

    SourceNode<> up("up");
    {
        receiver<PoseBuffer> shortLived("short");
        connectReceiverDirectly(&shortLived, &up, "out");
        ASSERT_EQ(up.out.getReceivers().size(), 1u);
    }
    EXPECT_TRUE(up.out.getReceivers().empty());
}

// Collects note lines in order.
class LineCapture {
public:
    LineCapture() {
        resetLogForTesting();
        store().clear();
        addLogCallback(&LineCapture::sink);
    }
    ~LineCapture() { removeLogCallback(&LineCapture::sink); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> l(mutex());
        return store();
    }

private:
    static void sink(int, const std::string& text) {
        std::lock_guard<std::mutex> l(mutex());
        store().push_back(text);
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> s;
        return s;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
};

TEST(NodeTiming, TableGroupsByNamePrefixAndSortsByTime) {
    IntervalNode opt1("opt1"), opt2("opt2"), idle("idle"), solver("solve3"), filter("filter");
    opt1.numCalls = 2, opt1.totalTime = 0.5, opt1.maxTime = 0.3;
    opt2.numCalls = 3, opt2.totalTime = 1.5, opt2.maxTime = 0.6;
    solver.numCalls = 5, solver.totalTime = 0.25, solver.maxTime = 0.1;
    solver.secondTotalTime = 0.75, solver.secondMaxTime = 0.2;
    filter.numCalls = 1, filter.totalTime = 0.75, filter.maxTime = 0.75;

    LineCapture log;
    const double total = printNodeTimingTable(5, {&opt1, &idle, &solver, &opt2, &filter});
    EXPECT_DOUBLE_EQ(total, 0.5 + 1.5 + 0.25 + 0.75 + 0.75);
    const std::vector<std::string> expected = {
        "  Node                         Calls  avg.       Time   avg.    max   ",
        "  -------------------------    ------ -------    ------ ------- ------",
        "  opt                               5     1.0      2.00 400.000  600.0",
        // equal totals keep the order rows were formed in: main rows first
        "  filter                            1     0.2      0.75 750.000  750.0",
        "i solve                             5     1.0      0.75 150.000  200.0",
        "  solve                             5     1.0      0.25  50.000  100.0",
    };
    EXPECT_EQ(log.lines(), expected);

    LineCapture log2;
    EXPECT_DOUBLE_EQ(printNodeTimingTable(5, {&opt1, &opt2}), 2.0);
    ASSERT_EQ(log2.lines().size(), 3u);
    EXPECT_EQ(log2.lines()[2], "  opt                               5     1.0      2.00 400.000  600.0");
}

TEST(NodeTiming, StopwatchesAndDescription) {
    IntervalNode n("timed");
    n.startTiming();
    const int64_t t = n.endTiming();
    EXPECT_GT(t, 0);
    EXPECT_EQ(n.numCalls, 1u);
    EXPECT_GE(n.totalTime, 0.0);
    n.startSecondTiming();
    n.endSecondTiming();
    EXPECT_EQ(n.numCalls, 1u);
    n.resetTiming();
    EXPECT_EQ(n.numCalls, 0u);
    EXPECT_EQ(n.totalTime, 0.0);

    n.setValid(3, 4);
    const std::string d = n.getTextDescription();
    EXPECT_NE(d.find("name = timed\n\nvalidIntervalStart = 3\nvalidIntervalEnd = 4\n\nlockedIntervalStart = "
                     "-9223372036854775808\nlockedIntervalLength = -9223372036854775808\n\ntotalTime = 0.000000e+00"),
              std::string::npos)
        << d;
    n.setName(std::string(3000, 'n'));
    EXPECT_EQ(n.getTextDescription().size(), 2000u);
}

} // namespace
