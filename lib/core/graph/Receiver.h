#pragma once
// Input port of a node, or a free-standing reader of a node's output.
//
// Pulling an interval gathers into `data` the cached buffers of every
// connected emitter, emitter after emitter, each in that emitter's slot order
// (static entries included whatever their timestamps). With the update flag
// set, the emitters first make their nodes valid over the interval.
//
// A receiver is used by one thread at a time: its owner node's processing
// (under that node's lock) or its outside owner.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/graph/Emitter.h"

class PoseBuffer;

class ReceiverBase {
public:
    // Registers with the owner's receivers when the owner is given.
    ReceiverBase(const char* portName, Node* owner, int update, RequestPolicy policy);
    // Removes this port from the receiver list of every connected emitter.
    virtual ~ReceiverBase();
    ReceiverBase(const ReceiverBase&) = delete;
    ReceiverBase& operator=(const ReceiverBase&) = delete;

    virtual void pull(int64_t startTime, int64_t endTime) = 0;
    // Pulls, then makes the emitters drop their non-static entries of [s, e].
    // The owner nodes still count the interval as valid.
    virtual void pullAndInvalidate(int64_t startTime, int64_t endTime) = 0;
    virtual void copyData(std::vector<std::shared_ptr<Buffer>>& out) const {}
    virtual void clearData() = 0;

    const std::string& getName() const { return name; }
    Node* getOwner() const { return owner; }
    int getUpdate() const { return update; }
    void setUpdate(int u) { update = u; }
    RequestPolicy getPolicy() const { return policy; }

    bool hasEmitter(const EmitterBase* emitter) const;
    const std::vector<EmitterBase*>& getEmitters() const { return emitters; }
    // Lists the emitter once (the emitter's side is kept by connectNodes).
    void addEmitter(EmitterBase* emitter);
    // Called by a destroyed emitter.
    void removeEmitter(EmitterBase* emitter);
    void disconnect();

protected:
    // Appends the entries of [s, e] of the i-th connected emitter to out,
    // through getInterval or, without the update flag, getIntervalWithoutUpdate.
    void pullEmitter(size_t i, int64_t startTime, int64_t endTime, std::vector<std::shared_ptr<Buffer>>& out);
    void invalidateEmitters(int64_t startTime, int64_t endTime);

private:
    std::string name;
    Node* owner;
    std::vector<EmitterBase*> emitters;
    int update;
    RequestPolicy policy;
};

// Pose receivers ask for whole intervals; every other buffer type is
// requested incrementally.
template <class T> struct ReceiverRequestPolicy {
    static constexpr RequestPolicy value = RequestPolicy::Incremental;
};
template <> struct ReceiverRequestPolicy<PoseBuffer> {
    static constexpr RequestPolicy value = RequestPolicy::WholeInterval;
};

// Raises when an emitter hands a buffer of another class than the receiver's.
[[noreturn]] void raiseReceiverTypeMismatch(const ReceiverBase& receiver, const Buffer& buffer);

template <class T> class receiver : public ReceiverBase {
public:
    explicit receiver(const char* portName, Node* owner = nullptr, int update = 1)
        : ReceiverBase(portName, owner, update, ReceiverRequestPolicy<T>::value) {}
    ~receiver() override { data.clear(); }

    // Stops at the first failing emitter; data then holds what the emitters
    // before it returned. The typed copies are taken straight from the
    // emitters' caches.
    void pull(int64_t startTime, int64_t endTime) override {
        data.clear();
        auto take = [this](const std::shared_ptr<Buffer>& b) { append(b); };
        for (size_t i = 0; i < getEmitters().size(); ++i) {
            EmitterBase* e = getEmitters()[i];
            if (getUpdate())
                e->getIntervalInto(startTime, endTime, getPolicy(), take);
            else
                e->getIntervalWithoutUpdateInto(startTime, endTime, take);
        }
    }
    void pullAndInvalidate(int64_t startTime, int64_t endTime) override {
        pull(startTime, endTime);
        invalidateEmitters(startTime, endTime);
    }
    void copyData(std::vector<std::shared_ptr<Buffer>>& out) const override {
        out.clear();
        out.insert(out.end(), data.begin(), data.end());
    }
    void clearData() override { data.clear(); }

    std::vector<std::shared_ptr<T>> data;

private:
    void append(const std::shared_ptr<Buffer>& b) {
        // The exact class is the common case and needs no cast search.
        const Buffer& buffer = *b;
        if (typeid(buffer) == typeid(T)) {
            // Built in place, sharing b's count: one count change, no temporary.
            data.emplace_back(b, static_cast<T*>(b.get()));
            return;
        }
        auto typed = std::dynamic_pointer_cast<T>(b);
        if (!typed) raiseReceiverTypeMismatch(*this, *b);
        data.push_back(std::move(typed));
    }
};
