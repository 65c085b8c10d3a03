/*
 * Keeps one process-wide plug-in list beside its mutex, both function-local statics built on first
 * use; readers get a copy, and the setter replaces the whole list.
 */
#include "common/tracking/LoadedPlugins.h"

#include <mutex>

namespace {
std::mutex& listLock() {
    static std::mutex m;
    return m;
}
std::vector<LoadedPluginDescriptor>& list() {
    static std::vector<LoadedPluginDescriptor> l;
    return l;
}
} // namespace

std::vector<LoadedPluginDescriptor> loadedPlugins() {
    std::lock_guard<std::mutex> l(listLock());
    return list();
}

void setLoadedPluginsForTesting(std::vector<LoadedPluginDescriptor> plugins) {
    std::lock_guard<std::mutex> l(listLock());
    list() = std::move(plugins);
}
