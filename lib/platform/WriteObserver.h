#pragma once
// Which files a piece of work replaces, told by the writers themselves.
//
// Every writer of ours that replaces a file announces its target before the
// first byte goes to disk: `temporaryPath` does it for the writers that write
// beside the target and rename (nearly all of them), and the few renames into
// place that bypass it (a staged set, a copied video) call `announceWrite`
// themselves. A job that must later take back what it wrote, and only that,
// watches its own thread: the observer is per thread, so what other threads
// (and other processes) write meanwhile is never counted as the job's.
#include <functional>
#include <string>

namespace platform {

using WriteObserver = std::function<void(const std::string& target)>;

// Installs observer for the calling thread (empty: none) and answers the one
// it replaces, so that nested watchers can put it back.
WriteObserver setThreadWriteObserver(WriteObserver observer);

// Tells the calling thread's observer, if any, that target is about to be
// written or replaced.
void announceWrite(const std::string& target);

} // namespace platform
