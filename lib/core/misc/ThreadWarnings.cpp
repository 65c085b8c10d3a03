#include "core/misc/ThreadWarnings.h"

namespace {
// The innermost ThreadWarnings of this thread, or none.
thread_local ThreadWarnings* threadWarnings = nullptr;
} // namespace

ThreadWarnings::ThreadWarnings() : outer_(threadWarnings) { threadWarnings = this; }

ThreadWarnings::~ThreadWarnings() { threadWarnings = outer_; }

ThreadWarnings* ThreadWarnings::current() { return threadWarnings; }

void ThreadWarnings::add(const char* text) {
    if (lines_.size() < MAX_LINES) lines_.emplace_back(text);
}
