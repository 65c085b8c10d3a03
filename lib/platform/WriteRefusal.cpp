/*
 * Keeps the calling thread's watches as a chain through outer_, innermost first: construction
 * pushes, destruction pops, and noteWriteRefusal walks the whole chain.
 */
#include "platform/WriteRefusal.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

thread_local WriteRefusalWatch* innermost = nullptr;

} // namespace

std::string WriteRefusal::text() const {
    if (!refused()) return std::string();
    return path + ": " + std::strerror(error);
}

void noteWriteRefusal(const std::string& path, int error) {
    if (error == 0) error = EIO;
    for (WriteRefusalWatch* w = innermost; w; w = w->outer_) {
        if (w->first_.refused()) continue;
        w->first_.path = path;
        w->first_.error = error;
    }
}

WriteRefusalWatch::WriteRefusalWatch() : outer_(innermost) { innermost = this; }

// Watches of one thread must end in reverse order of construction, as on the stack.
WriteRefusalWatch::~WriteRefusalWatch() { innermost = outer_; }

} // namespace platform
