#pragma once
// The plug-ins the real-time controller asks for constraints each optimised
// frame, in loading order. This build loads none into the list: the plug-in
// loader hands its plug-ins no constraint entry, so the list stays empty;
// tests fill it with setLoadedPluginsForTesting.
//
// Threads: the list is copied under its lock; callbacks run on the caller's
// thread outside it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LoadedPluginDescriptor {
    std::string name;
    // Writes at most maxCount packed constraint requests
    // (ConstraintsBuffer::REQUEST_SIZE bytes each) and answers how many it wrote.
    std::function<int32_t(int32_t maxCount, uint8_t* records)> constraintCallback;
};

std::vector<LoadedPluginDescriptor> loadedPlugins();
void setLoadedPluginsForTesting(std::vector<LoadedPluginDescriptor> plugins);
