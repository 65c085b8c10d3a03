/*
 * Holds the common machinery of graph nodes: a futex lock's slow path, port lookup by name, wiring
 * of emitters to receivers, recovery after a failed run, and timing. Connections are made by
 * finding both ports and then registering each with the other. A failed run goes through
 * failProcessing, which first takes the interval out of the valid range and then rethrows. The
 * start and end timing calls add up per-node figures that printNodeTimingTable later merges by
 * name into one table.
 */
#include "core/graph/Node.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>

#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/StringUtils.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

// Getting 0 back from the exchange means the lock was free and is now ours. The state then stays
// at 2 even if nobody else waits, because this thread can't tell whether others are still asleep.
void NodeLock::lockContended() noexcept {
    // Marked as waited for before sleeping, so that the holder's unlock wakes us.
    int c = state_.exchange(2, std::memory_order_acquire);
    // The kernel sleeps only while the state is still 2, so a release between the exchange and the
    // wait isn't missed. The syscall result can be ignored: after an early or interrupted return
    // the loop just tries the exchange again.
    while (c != 0) {
        ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
        c = state_.exchange(2, std::memory_order_acquire);
    }
}

void NodeLock::wakeOne() noexcept {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

Node::Node() = default;

Node::~Node() = default;

std::string Node::getTextDescription() const {
    std::string text = formatString(
        "NOTE: This is a default text description for a 'Node' class, override the 'getTextDescription method in "
        "the actual node class in order to obtain more information!\n\nname = %s\n\nvalidIntervalStart = "
        "%lld\nvalidIntervalEnd = %lld\n\nlockedIntervalStart = %lld\nlockedIntervalLength = %lld\n\ntotalTime = %e",
        name.c_str(), static_cast<long long>(validIntervalStart), static_cast<long long>(validIntervalEnd),
        static_cast<long long>(lockedIntervalStart), static_cast<long long>(lockedIntervalEnd), totalTime);
    if (text.size() > 2000) text.resize(2000);
    return text;
}

// A node that doesn't override this produces no data, but the call returns normally, so the caller
// sees no failure.
void Node::process(int64_t, int64_t) { logWarning("interval processing is not supported (node: %s)", name.c_str()); }

EmitterBase* Node::getEmitter(const std::string& portName) const {
    for (EmitterBase* e : emitters)
        if (e->getName() == portName) return e;
    return nullptr;
}

ReceiverBase* Node::getReceiver(const std::string& portName) const {
    for (ReceiverBase* r : receivers)
        if (r->getName() == portName) return r;
    return nullptr;
}

void Node::setCacheSize(const std::string& portName, unsigned size) {
    EmitterBase* e = getEmitter(portName);
    // Relies on raiseError not returning, since e is used right after. attachReceiver instead
    // reports a missing port by returning false.
    if (!e) raiseError("no emitter %s on %s", portName.c_str(), name.c_str());
    e->setCacheSize(size);
}

// Links the emitter's side only; the caller must also call addEmitter on the receiver, as
// connectReceiverDirectly does.
bool Node::attachReceiver(ReceiverBase* receiver, const std::string& portName) {
    EmitterBase* e = getEmitter(portName);
    if (!e) return false;
    e->attachReceiver(receiver);
    return true;
}

void Node::disconnectReceiver(const char* portName) {
    if (ReceiverBase* r = getReceiver(portName ? portName : "")) r->disconnect();
}

void Node::raiseDisjointValidation() { raiseError("cannot validate disjoint interval"); }

// invalidateInterval, lockInterval and processInterval are defined beside the
// requests (Emitter.cpp), which call them on every node they serve.

void Node::raiseProcessingError(const std::string& text) const {
    throw VellimNodeGraphException(
        -123, formatString("Processing of node %s failed: \n\n%s\n\nPlease save your data before continuing.",
                           name.c_str(), text.c_str()));
}

// Call this only from inside a catch block, as it picks up the exception in flight. It leaves only
// by throwing. The exception is captured first because the cleanup below can throw and catch one
// of its own.
void Node::failProcessing(int64_t startTime, int64_t endTime, int64_t savedStart, int64_t savedEnd) {
    const std::exception_ptr failure = std::current_exception();
    // A failed run must not leave the interval counted as valid: the next
    // request would be served from a cache that never received the results.
    // The interval was added at the head or tail, so it is cut there again
    // (evictions during the run may have moved the other end). What the run
    // cached of it is dropped with it.
    if (startTime > endTime) {
        // An empty interval, such as 10 to 9, has nothing to cut out, so the saved bounds are put
        // back. They are used in this case only.
        validIntervalStart = savedStart;
        validIntervalEnd = savedEnd;
    } else {
        try {
            invalidateInterval(startTime, endTime, nullptr);
        } catch (const VellimException&) {
            // Only a caller that processes inside its own valid interval gets
            // here; nothing of that interval can be trusted any more.
            invalidateInterval(validIntervalStart, validIntervalEnd, nullptr);
        }
    }
    try {
        std::rethrow_exception(failure);
    } catch (const VellimFatalException& ex) {
        throw VellimFatalException(ex);
    } catch (const VellimNodeGraphException& ex) {
        // Passed on unwrapped, so a failure already worded by raiseProcessingError keeps the node
        // name it was first given.
        throw VellimNodeGraphException(ex);
    } catch (const VellimException& ex) {
        // The original code survives only in the text, as the new exception carries the fixed one
        // from raiseProcessingError.
        raiseProcessingError(formatString("Error %d: %s", ex.getCode(), ex.what()));
    } catch (const std::exception& ex) {
        raiseProcessingError(formatString("Error : %s", ex.what()));
    } catch (const TerminateThreadException&) {
        throw;
    } catch (...) {
        raiseProcessingError("Unknown error occured!");
    }
}

// Caches and valid bounds are cleared together; bounds left behind would claim results that the
// caches no longer hold. The locked interval isn't touched.
void Node::resetEmitters() {
    for (EmitterBase* e : emitters) e->clearCache();
    validIntervalStart = TIMESTAMP_DUMMY_VALUE;
    validIntervalEnd = TIMESTAMP_DUMMY_VALUE;
}

// Each node has a single start value, so a second start before endTiming overwrites the first.
// Clock readings of 2500000 and 2512000 add 0.012 to totalTime, which the table scales by 1000 to
// 12.
void Node::startTiming() { processStart = static_cast<double>(getTime()) * 1e-6; }

int64_t Node::endTiming() {
    const int64_t t = getTime();
    numCalls += 1;
    const double d = static_cast<double>(t) * 1e-6 - processStart;
    totalTime += d;
    if (d > maxTime) maxTime = d;
    return t;
}

// Runs independently of the first timer, so the two may overlap. It keeps no call count, and the
// table uses the number of frames instead.
void Node::startSecondTiming() { secondStart = static_cast<double>(getTime()) * 1e-6; }

int64_t Node::endSecondTiming() {
    const int64_t t = getTime();
    const double d = static_cast<double>(t) * 1e-6 - secondStart;
    secondTotalTime += d;
    if (d > secondMaxTime) secondMaxTime = d;
    return t;
}

// Not to be called between a start and its end: the start would be 0, and the whole clock value
// would be added as elapsed time.
void Node::resetTiming() {
    processStart = totalTime = maxTime = 0;
    secondStart = secondTotalTime = secondMaxTime = 0;
    numCalls = 0;
}

// Only a missing emitter node gives false; a missing receiver node or port raises an error. Both
// ports are checked before either side is linked, so such an error leaves no half-made connection.
bool connectNodes(Node* receiverNode, const std::string& receiverPort, Node* emitterNode,
                  const std::string& emitterPort) {
    if (!emitterNode) return false;
    EmitterBase* e = emitterNode->getEmitter(emitterPort);
    ReceiverBase* r = receiverNode ? receiverNode->getReceiver(receiverPort) : nullptr;
    const std::string receiverName = receiverNode ? receiverNode->getName() : std::string();
    if (!r)
        raiseError("no receiver %s.%s when listening to %s.%s", receiverName.c_str(), receiverPort.c_str(),
                   emitterNode->getName().c_str(), emitterPort.c_str());
    if (!e)
        raiseError("no emitter %s.%s when connecting to receiver %s.%s", emitterNode->getName().c_str(),
                   emitterPort.c_str(), receiverName.c_str(), receiverPort.c_str());
    e->attachReceiver(r);
    r->addEmitter(e);
    return true;
}

void connectReceiverDirectly(ReceiverBase* receiver, Node* emitterNode, const std::string& emitterPort) {
    VELLIM_CHECK(receiver != nullptr && emitterNode != nullptr);
    EmitterBase* e = emitterNode->getEmitter(emitterPort);
    VELLIM_CHECK(e != nullptr);
    if (!emitterNode->attachReceiver(receiver, emitterPort))
        raiseError("no emitter %s.%s when directly connecting to receiver %s (no node)",
                   emitterNode->getName().c_str(), emitterPort.c_str(), receiver->getName().c_str());
    receiver->addEmitter(e);
}

namespace {

struct TimingRow {
    std::string key;
    bool second = false;
    uint32_t calls = 0;
    double total = 0;
    double max = 0;
};

// Cuts the name at its first digit, so "Solve2Fast" and "Solve7" both count under "Solve". Names
// that start with a digit all share the empty key. The unsigned char cast is needed because
// isdigit is undefined for negative values.
std::string groupKey(const std::string& name) {
    size_t i = 0;
    while (i < name.size() && !std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    return name.substr(0, i);
}

} // namespace

double printNodeTimingTable(int frames, const std::vector<Node*>& nodes) {
    std::map<std::string, TimingRow> mainRows, secondRows;
    double grandTotal = 0;
    for (const Node* n : nodes) {
        if (!n) continue;
        const std::string key = groupKey(n->getName());
        TimingRow& m = mainRows[key];
        m.key = key;
        m.calls += n->numCalls;
        m.total += n->totalTime;
        m.max = std::max(m.max, n->maxTime);
        grandTotal += n->totalTime;
        if (n->secondTotalTime != 0) { // NaN counts as time spent
            TimingRow& r = secondRows[key];
            r.key = key;
            r.second = true;
            // Every node with second-timer time adds the full frame count: 3 nodes over 100 frames
            // give 300 calls, shown as 3.0 per frame.
            r.calls += static_cast<uint32_t>(frames);
            r.total += n->secondTotalTime;
            r.max = std::max(r.max, n->secondMaxTime);
            grandTotal += n->secondTotalTime;
        }
    }
    std::vector<TimingRow> rows;
    // Rows without calls are left out, which also keeps the average below from dividing by zero.
    // Their time is still part of the returned total.
    for (auto& kv : mainRows)
        if (kv.second.calls != 0) rows.push_back(kv.second);
    for (auto& kv : secondRows)
        if (kv.second.calls != 0) rows.push_back(kv.second);
    // Largest total first. With equal totals, main rows stay ahead of second-timer rows, each
    // group in name order from its map.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TimingRow& a, const TimingRow& b) { return a.total > b.total; });

    logNote("  Node                         Calls  avg.       Time   avg.    max   ");
    logNote("  -------------------------    ------ -------    ------ ------- ------");
    for (const TimingRow& r : rows) {
        const std::string key = r.key.substr(0, 25);
        const float perFrame = static_cast<float>(r.calls) / static_cast<float>(frames);
        // The leading "i" marks second-timer rows. A total of 0.6 over 300 calls prints an average
        // of 2.000.
        logNote(r.second ? "i %-25s    %6d %7.1f    %6.2f %7.3f %6.1f" : "  %-25s    %6d %7.1f    %6.2f %7.3f %6.1f",
                key.c_str(), static_cast<int>(r.calls), static_cast<double>(perFrame), r.total,
                r.total * 1000.0 / r.calls, r.max * 1000.0);
    }
    return grandTotal;
}
