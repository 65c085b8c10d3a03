/*
 * Keeps the receiver's half of each emitter link and turns the owner's requests into calls on the
 * connected emitters. Adding or removing an emitter here edits only this list, while disconnecting
 * and destruction also tell each emitter to forget the receiver, so that it keeps no dangling
 * pointer.
 */
#include "core/graph/Receiver.h"

#include <algorithm>

#include "core/buffer/Buffer.h"
#include "core/misc/VellimException.h"

ReceiverBase::ReceiverBase(const char* portName, Node* owner_, int update_, RequestPolicy policy_)
    : name(portName ? portName : ""), owner(owner_), update(update_), policy(policy_) {
    if (owner) owner->receivers.push_back(this);
}

ReceiverBase::~ReceiverBase() {
    for (EmitterBase* e : emitters) e->removeReceiver(this);
    if (owner) {
        auto& list = owner->receivers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

bool ReceiverBase::hasEmitter(const EmitterBase* emitter) const {
    return std::find(emitters.begin(), emitters.end(), emitter) != emitters.end();
}

// Null and repeated emitters are ignored; a double entry would make one pull gather the same
// buffers twice.
void ReceiverBase::addEmitter(EmitterBase* emitter) {
    if (emitter && !hasEmitter(emitter)) emitters.push_back(emitter);
}

void ReceiverBase::removeEmitter(EmitterBase* emitter) {
    auto it = std::find(emitters.begin(), emitters.end(), emitter);
    if (it != emitters.end()) emitters.erase(it);
}

void ReceiverBase::disconnect() {
    // The emitters are told first, because clearing the list loses the pointers.
    for (EmitterBase* e : emitters) e->removeReceiver(this);
    emitters.clear();
}

void ReceiverBase::pullEmitter(size_t i, int64_t startTime, int64_t endTime,
                               std::vector<std::shared_ptr<Buffer>>& out) {
    // An index past the list throws std::out_of_range.
    EmitterBase* e = emitters.at(i);
    if (update)
        e->getInterval(startTime, endTime, out, policy);
    else
        e->getIntervalWithoutUpdate(startTime, endTime, out);
}

void ReceiverBase::invalidateEmitters(int64_t startTime, int64_t endTime) {
    for (size_t i = 0; i < emitters.size(); ++i) emitters[i]->invalidateInterval(startTime, endTime, true);
}

void raiseReceiverTypeMismatch(const ReceiverBase& receiver, const Buffer& buffer) {
    const Node* owner = receiver.getOwner();
    // The temporary name string lives until the call ends, so its characters stay valid; a
    // free-standing receiver shows an empty owner name.
    raiseError("receiver %s.%s got a buffer of type %d it cannot hold", owner ? owner->getName().c_str() : "",
               receiver.getName().c_str(), buffer.getTypeId());
}
