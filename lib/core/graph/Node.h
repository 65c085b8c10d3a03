#pragma once
// A stage of the pull-model processing graph.
//
// A consumer asks one of the node's output ports (EmitterBase) for every buffer
// whose timestamp lies in an inclusive interval [start, end]. The port makes
// its node process whatever part of the interval is not yet valid and copies
// the cached buffers out. While the node processes it pulls its own input
// ports (ReceiverBase) for the same interval, which drives the nodes upstream.
//
// Locking: every node has one lock, held by an emitter of the node for a whole
// request including the processing of the upstream nodes, so requests on one
// node never overlap and locks are taken from consumer to producer. The
// interval operations below take no lock themselves; their callers hold the
// node lock (or own the node while no request runs).
//
// The valid interval is unset while its end is TIMESTAMP_DUMMY_VALUE; any
// other end, negative ones included, marks a valid interval, so nodes may
// serve timestamps before a shot's start.
//
// Interval arithmetic saturates at the int64 bounds: one past TIMESTAMP_MAX is
// TIMESTAMP_MAX and one before TIMESTAMP_MIN is TIMESTAMP_MIN.
#include <cstdint>
#include <limits>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/misc/VellimTime.h" // TIMESTAMP_DUMMY_VALUE

constexpr int64_t TIMESTAMP_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t TIMESTAMP_MAX = std::numeric_limits<int64_t>::max();

class EmitterBase;
class ReceiverBase;

// The node's lock. Every request takes it on every node it passes through and
// holds it while the node processes (which may take long): uncontended it is
// one inline compare-exchange to take and one exchange to release, where a
// library mutex adds two calls; a waiter sleeps in the kernel (futex) instead
// of spinning through someone else's processing.
class NodeLock {
public:
    void lock() noexcept {
        int expected = 0;
        if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
        lockContended();
    }
    bool try_lock() noexcept {
        int expected = 0;
        return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() noexcept {
        if (state_.exchange(0, std::memory_order_release) == 2) wakeOne();
    }

private:
    void lockContended() noexcept;
    void wakeOne() noexcept;
    // 0 free, 1 held, 2 held and perhaps waited for.
    std::atomic<int> state_{0};
};

class Node {
public:
    Node();
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual std::string getTextDescription() const;
    // Produces the buffers of [startTime, endTime] into the node's emitters.
    // Called only through processInterval. The default warns and produces nothing.
    virtual void process(int64_t startTime, int64_t endTime);

    void setName(const std::string& n) { name = n; }
    std::string getName() const { return name; }

    int64_t getValidIntervalStart() const { return validIntervalStart; }
    int64_t getValidIntervalEnd() const { return validIntervalEnd; }
    int64_t getLockedIntervalStart() const { return lockedIntervalStart; }
    int64_t getLockedIntervalEnd() const { return lockedIntervalEnd; }

    // First port of that name, or null.
    EmitterBase* getEmitter(const std::string& portName) const;
    ReceiverBase* getReceiver(const std::string& portName) const;
    const std::vector<EmitterBase*>& getEmitters() const { return emitters; }
    const std::vector<ReceiverBase*>& getReceivers() const { return receivers; }

    // Raises "no emitter %s on %s" when the node has no emitter of that name.
    void setCacheSize(const std::string& portName, unsigned size);
    // Lists the receiver at the emitter of that name (once); false when there is none.
    bool attachReceiver(ReceiverBase* receiver, const std::string& portName);
    // Disconnects the first receiver of that name from every emitter it listens to.
    void disconnectReceiver(const char* portName);

    // Grows the valid interval by [s, e] at its head or tail; a disjoint
    // interval replaces an unset one and raises "cannot validate disjoint
    // interval" otherwise. Inline: every processed request passes here.
    void validateInterval(int64_t s, int64_t e) {
        const int64_t vs = validIntervalStart, ve = validIntervalEnd;
        if (s == TIMESTAMP_MIN && e == TIMESTAMP_MAX) {
            validIntervalStart = TIMESTAMP_MIN;
            validIntervalEnd = TIMESTAMP_MAX;
            return;
        }
        if (timestampAfterOf(e) < vs || timestampBeforeOf(s) > ve) {
            if (ve != TIMESTAMP_DUMMY_VALUE) raiseDisjointValidation();
            validIntervalStart = s;
            validIntervalEnd = e;
        } else if (s < vs) {
            validIntervalStart = s;
            if (e >= ve) validIntervalEnd = e;
        } else if (e > ve) {
            validIntervalEnd = e;
            if (vs == TIMESTAMP_DUMMY_VALUE) validIntervalStart = s;
        }
    }
    // Cuts [s, e] from the head or tail of the valid interval and makes every
    // emitter drop its non-static entries of [s, e]. The excepted emitter is
    // called without taking its cache lock: its caller holds it. A cut strictly
    // inside the valid interval raises.
    void invalidateInterval(int64_t startTime, int64_t endTime, EmitterBase* exceptedEmitter);
    // Marks [s, e] as the request being served; the emitters move their write
    // positions past entries of that interval.
    void lockInterval(int64_t startTime, int64_t endTime);
    void unlockInterval() {
        lockedIntervalStart = TIMESTAMP_DUMMY_VALUE;
        lockedIntervalEnd = TIMESTAMP_DUMMY_VALUE;
    }

    // Validates [s, e], pulls every receiver and runs process. Every error
    // reaches the caller as VellimNodeGraphException (VellimFatalException and
    // TerminateThreadException pass unchanged). A failed run leaves the valid
    // interval as it was before the call and drops what the run had cached.
    void processInterval(int64_t startTime, int64_t endTime);

    [[noreturn]] void raiseProcessingError(const std::string& text) const;

    // Empties every emitter and unsets the valid interval.
    void resetEmitters();

    // Main stopwatch: concrete nodes call startTiming at the start of process
    // and endTiming at its end (which answers the clock reading in microseconds).
    void startTiming();
    int64_t endTiming();
    // The second stopwatch, for a sub-step of process; it counts no calls.
    void startSecondTiming();
    int64_t endSecondTiming();
    void resetTiming();

    // The node lock, for owners that fill or rebuild a node while requests may run.
    NodeLock& getLock() { return lock; }

    // Stopwatch values (seconds) read by the timing report; written only by the
    // node's own processing.
    double processStart = 0;
    double totalTime = 0;
    double maxTime = 0;
    double secondStart = 0;
    double secondTotalTime = 0;
    double secondMaxTime = 0;
    uint32_t numCalls = 0;

protected:
    friend class EmitterBase;
    friend class ReceiverBase;

    // The saturating neighbours below, before they are declared.
    static int64_t timestampAfterOf(int64_t t) { return t == TIMESTAMP_MAX ? t : t + 1; }
    static int64_t timestampBeforeOf(int64_t t) { return t == TIMESTAMP_MIN ? t : t - 1; }
    [[noreturn]] __attribute__((noinline, cold)) static void raiseDisjointValidation();
    // processInterval's body, inlined into the requests (defined beside them).
    inline void runInterval(int64_t startTime, int64_t endTime);

    // processInterval's failure path: restores the valid interval and throws
    // the error the caller gets.
    [[noreturn]] __attribute__((noinline, cold)) void failProcessing(int64_t startTime, int64_t endTime,
                                                                     int64_t savedStart, int64_t savedEnd);

    // Exclusive: a request takes it once per node, and the reader/writer lock
    // under VellimMutex costs several times as much.
    NodeLock lock;
    std::string name;
    int64_t validIntervalStart = TIMESTAMP_DUMMY_VALUE;
    int64_t validIntervalEnd = TIMESTAMP_DUMMY_VALUE;
    int64_t lockedIntervalStart = TIMESTAMP_DUMMY_VALUE;
    int64_t lockedIntervalEnd = TIMESTAMP_DUMMY_VALUE;
    // Ports register themselves here when built with this node as owner. Not owned.
    std::vector<ReceiverBase*> receivers;
    std::vector<EmitterBase*> emitters;
};

// Connects the receiver of the receiver node to the emitter of the emitter
// node (each lists the other once). False when the emitter node is null;
// unknown port names raise.
bool connectNodes(Node* receiverNode, const std::string& receiverPort, Node* emitterNode,
                  const std::string& emitterPort);
// The same for a receiver that belongs to no node.
void connectReceiverDirectly(ReceiverBase* receiver, Node* emitterNode, const std::string& emitterPort);

// Logs the per-node timing table (nodes grouped by their name up to the first
// digit) and answers the summed time in seconds.
double printNodeTimingTable(int frames, const std::vector<Node*>& nodes);

// Saturating neighbours of a timestamp.
inline int64_t timestampAfter(int64_t t) { return t == TIMESTAMP_MAX ? t : t + 1; }
inline int64_t timestampBefore(int64_t t) { return t == TIMESTAMP_MIN ? t : t - 1; }
