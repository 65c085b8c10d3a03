/*
 * Holds two process-wide lists of callbacks in function-local statics, so a hook can be added even
 * while globals of other files are still being set up. Start-up hooks carry a number and can be
 * taken out one by one, while shut-down hooks stay once added. Neither run empties its list, so a
 * second run in the same process calls the same hooks again.
 */
#include "app/ShutdownHooks.h"

#include <exception>
#include <vector>

#include "core/misc/log.h"

namespace {
struct StartupHook {
    int id;
    std::function<void(Recorder&)> run;
};
std::vector<StartupHook>& startupHooks() {
    static std::vector<StartupHook> hooks;
    return hooks;
}
int lastStartupHookId = 0;
std::vector<std::function<void()>>& shutdownHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}
} // namespace

int addStartupHook(std::function<void(Recorder&)> hook) {
    startupHooks().push_back({++lastStartupHookId, std::move(hook)});
    return lastStartupHookId;
}

// An unknown or already removed number changes nothing. Numbers come from a rising counter and not
// from list positions, so a removal leaves those of the other hooks valid.
void removeStartupHook(int id) {
    auto& hooks = startupHooks();
    for (auto it = hooks.begin(); it != hooks.end(); ++it)
        if (it->id == id) {
            hooks.erase(it);
            return;
        }
}
void addShutdownHook(std::function<void()> hook) { shutdownHooks().push_back(std::move(hook)); }

void runStartupHooks(Recorder& window) {
    // A copy: a hook may add or remove hooks.
    const std::vector<StartupHook> hooks = startupHooks();
    for (const StartupHook& hook : hooks) {
        try {
            hook.run(window);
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
