#include "app/ShutdownHooks.h"

#include <exception>
#include <vector>

#include "core/misc/log.h"

namespace {
std::vector<std::function<void(Recorder&)>>& startupHooks() {
    static std::vector<std::function<void(Recorder&)>> hooks;
    return hooks;
}
std::vector<std::function<void()>>& shutdownHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}
} // namespace

void addStartupHook(std::function<void(Recorder&)> hook) { startupHooks().push_back(std::move(hook)); }
void addShutdownHook(std::function<void()> hook) { shutdownHooks().push_back(std::move(hook)); }

void runStartupHooks(Recorder& window) {
    for (auto& hook : startupHooks()) {
        try {
            hook(window);
        } catch (const std::exception& e) {
            logWarning("start-up step failed: %s", e.what());
        }
    }
}

void runShutdownHooks() {
    for (auto& hook : shutdownHooks()) {
        try {
            hook();
        } catch (const std::exception& e) {
            logWarning("shut-down step failed: %s", e.what());
        }
    }
}
