#pragma once
// Small nodes for the processing-graph tests: a source that writes one buffer
// per timestamp and records what it was asked to process, and a pass-through
// that copies its input into buffers of another class.
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/graph/Node.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/MarkerBuffer.h"

using Interval = std::pair<int64_t, int64_t>;

// Builds one buffer of class T at timestamp t carrying value v.
template <class T> std::shared_ptr<T> makeBuffer(int64_t t, float v);
template <> inline std::shared_ptr<PoseBuffer> makeBuffer<PoseBuffer>(int64_t t, float v) {
    return std::make_shared<PoseBuffer>(std::vector<float>{v}, t, 0);
}
template <> inline std::shared_ptr<MarkerBuffer> makeBuffer<MarkerBuffer>(int64_t t, float v) {
    Marker m;
    m.weight = v;
    return std::make_shared<MarkerBuffer>(std::vector<Marker>{m}, t);
}
inline float valueOf(const Buffer& b) {
    if (auto p = dynamic_cast<const PoseBuffer*>(&b)) return p->pose.at(0);
    if (auto m = dynamic_cast<const MarkerBuffer*>(&b)) return m->markers.at(0).weight;
    return -1;
}

// Lets a test set a node's intervals directly.
class IntervalNode : public Node {
public:
    explicit IntervalNode(const std::string& n = "node") { setName(n); }
    void setValid(int64_t s, int64_t e) {
        validIntervalStart = s;
        validIntervalEnd = e;
    }
    void setLocked(int64_t s, int64_t e) {
        lockedIntervalStart = s;
        lockedIntervalEnd = e;
    }
};

// Writes one buffer per timestamp of the requested interval (value = timestamp,
// or what `value` gives) into its emitter "out"; `fail` may throw instead.
template <class T = PoseBuffer> class SourceNode : public IntervalNode {
public:
    explicit SourceNode(const std::string& n = "source", unsigned cache = 16) : IntervalNode(n), out("out", this) {
        out.setCacheSize(cache);
    }
    void process(int64_t s, int64_t e) override {
        {
            std::lock_guard<std::mutex> l(callsMutex);
            calls.emplace_back(s, e);
        }
        if (fail) fail();
        for (int64_t t = s;; ++t) {
            out.addData(makeBuffer<T>(t, value ? value(t) : static_cast<float>(t)));
            if (t == e) break;
        }
    }
    std::vector<Interval> takeCalls() {
        std::lock_guard<std::mutex> l(callsMutex);
        return std::exchange(calls, {});
    }

    EmitterBase out;
    std::function<void()> fail;
    std::function<float(int64_t)> value;

private:
    std::mutex callsMutex;
    std::vector<Interval> calls;
};

// Pulls its pose input "in" and writes one buffer of class Out per input
// buffer, with the value plus `add`, into "out". Counts the intervals it processed.
template <class Out> class PassThroughNode : public IntervalNode {
public:
    PassThroughNode(const std::string& n, unsigned cache, float add_ = 0)
        : IntervalNode(n), in("in", this), out("out", this), add(add_) {
        out.setCacheSize(cache);
    }
    void process(int64_t s, int64_t e) override {
        calls.emplace_back(s, e);
        startTiming();
        for (const auto& b : in.data) out.addData(makeBuffer<Out>(b->getTimestamp(), b->pose.at(0) + add));
        endTiming();
    }
    receiver<PoseBuffer> in;
    EmitterBase out;
    float add;
    std::vector<Interval> calls;
};

template <class T> std::vector<int64_t> timestampsOf(const std::vector<std::shared_ptr<T>>& data) {
    std::vector<int64_t> ts;
    for (const auto& b : data) ts.push_back(b->getTimestamp());
    return ts;
}

template <class T> std::vector<int64_t> sortedTimestamps(const std::vector<std::shared_ptr<T>>& data) {
    auto ts = timestampsOf(data);
    std::sort(ts.begin(), ts.end());
    return ts;
}

inline std::vector<int64_t> range(int64_t a, int64_t b) {
    std::vector<int64_t> r;
    for (int64_t t = a; t <= b; ++t) r.push_back(t);
    return r;
}

// The message of the exception fn throws (empty when none); code receives its code.
template <class F> std::string errorOf(F&& fn, int* code = nullptr) {
    try {
        fn();
    } catch (const VellimException& e) {
        if (code) *code = e.getCode();
        return e.what();
    }
    return std::string();
}
