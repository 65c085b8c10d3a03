/*
 * Keeps one listener per owner address and passes each delivered buffer through that map, with a
 * single mutex covering registration, removal and delivery.
 */
#include "core/devices/ADBoard.h"

#include "core/buffer/AnalogBuffer.h"
#include "core/misc/log.h"

ADBoard::ADBoard(int32_t number, const std::string& name, uint64_t uid, Rational framerate)
    : Device(number, name), uid_(uid), framerate_(framerate) {}

bool ADBoard::setFramerate(Rational rate) {
    framerate_ = rate;
    return true;
}

void ADBoard::addListener(const void* owner, Listener listener) {
    VellimMutexLocker lock(listenerLock_);
    listeners_[owner] = std::move(listener);
}

void ADBoard::removeListener(const void* owner) {
    VellimMutexLocker lock(listenerLock_);
    listeners_.erase(owner);
}

size_t ADBoard::listenerCount() {
    VellimMutexLocker lock(listenerLock_);
    return listeners_.size();
}

void ADBoard::deliver(const std::shared_ptr<AnalogBuffer>& buffer) {
    VellimMutexLocker lock(listenerLock_);
    for (auto& entry : listeners_) {
        // The try sits inside the loop, so a failing listener costs only its own call and later
        // owners still get the buffer. An empty function ends up here too, as
        // std::bad_function_call.
        try {
            entry.second(buffer);
        } catch (const std::exception& e) {
            // The board's thread must survive a listener that fails.
            logWarning("AD board %s: listener failed: %s", name_.c_str(), e.what());
        }
    }
}
