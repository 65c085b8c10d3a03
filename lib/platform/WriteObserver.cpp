#include "platform/WriteObserver.h"

#include <utility>

namespace platform {

namespace {

thread_local WriteObserver threadObserver;

} // namespace

WriteObserver setThreadWriteObserver(WriteObserver observer) {
    WriteObserver previous = std::move(threadObserver);
    threadObserver = std::move(observer);
    return previous;
}

void announceWrite(const std::string& target) {
    if (!threadObserver) return;
    // A copy: the observer may replace itself while it runs.
    const WriteObserver observer = threadObserver;
    observer(target);
}

} // namespace platform
