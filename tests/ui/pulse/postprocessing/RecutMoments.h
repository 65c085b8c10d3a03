#pragma once
// The moment a recut has copied one camera's video whole into its temporary
// file and put no video in place yet, as the recut's file operations mark it:
// after those on that temporary file, the recut's thread's next creation of
// a video's temporary file or its first rename (the restore point's notes of
// the next names come between).
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/FaultInjection.h"

namespace recut_test {

// Watches folder (the cut shot's) and runs then() once, on the recut's
// thread, at the moment the video of the recorded camera place has been
// copied. then() may hold the thread, kill the process, or fail the call
// with a plan (orvanti_test::faults::failAt(1, error): this very call).
inline void atVideoCopied(const std::string& folder, int place, std::function<void()> then) {
    namespace faults = orvanti_test::faults;
    char name[32];
    std::snprintf(name, sizeof name, "/stream%02d.avi.recut", place);
    struct Moment {
        std::mutex lock;
        std::thread::id copier;
        bool copying = false, reached = false;
    };
    auto moment = std::make_shared<Moment>();
    const std::string temporary = name;
    faults::watch(folder);
    faults::beforeEachCall([moment, temporary, then](const faults::Call& call) {
        const bool onTemporary = call.path.size() >= temporary.size() &&
                                 call.path.compare(call.path.size() - temporary.size(), temporary.size(),
                                                   temporary) == 0;
        {
            std::lock_guard<std::mutex> l(moment->lock);
            if (moment->reached) return;
            if (onTemporary) {
                moment->copier = std::this_thread::get_id();
                moment->copying = true;
                return;
            }
            if (!moment->copying || moment->copier != std::this_thread::get_id()) return;
            const bool nextVideo = call.op == faults::Create && call.path.size() > 6 &&
                                   call.path.compare(call.path.size() - 6, 6, ".recut") == 0;
            if (!nextVideo && call.op != faults::Rename) return;
            moment->reached = true;
        }
        then();
    });
}

} // namespace recut_test
