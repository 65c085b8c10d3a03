#include "platform/WriteObserver.h"

#include <utility>

namespace platform {

namespace {

thread_local WriteObserver* threadObserver = nullptr;

} // namespace

WriteObserver setThreadWriteObserver(WriteObserver observer) {
    static thread_local WriteObserver slot;
    WriteObserver previous = std::move(slot);
    slot = std::move(observer);
    threadObserver = slot ? &slot : nullptr;
    return previous;
}

void announceWrite(const std::string& target) {
    // A copy: the observer may replace itself while it runs.
    if (!threadObserver) return;
    const WriteObserver observer = *threadObserver;
    observer(target);
}

} // namespace platform
