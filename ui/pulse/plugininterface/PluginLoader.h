#pragma once
// Finding, initialising, starting and stopping plug-in libraries, and the host
// suites they fetch by name.
//
// Threads: loading, starting and unloading run on the GUI thread before the
// event loop starts and after it ends; the suite tables are written there only,
// before any plug-in code runs. Plug-ins call the suites from any thread.
#include <string>
#include <vector>

#include "orvanti/PluginRecords.h"

namespace plugininterface {

// Name words that keep a library from being loaded as a plug-in.
const std::vector<std::string>& defaultPluginFilters();

// Scans the folder (UTF-8, no trailing separator) once and appends every
// library that initialises to the plug-in list. Libraries must end in ".so"
// (case-sensitive) and have "Plugin" in their names.
void loadPlugins(const std::string& directory, const std::vector<std::string>& filters);
// The folders beside the executable, in search order.
std::vector<std::string> pluginFolders(const std::string& executableDirectory);
// Starts every listed plug-in whose "plugins/<name>-load" is on (default on);
// the others' names go to the list of panels not loaded.
void startPlugins();
// Calls stop then deinit of every listed plug-in, in load order.
void unloadPlugins();

// The plug-ins that initialised, in load order (never shrinks).
const std::vector<PluginDescriptor*>& loadedPlugins();

// The Chart suite's code table: the angle index and side flag of a code;
// false for a code the table does not know (negative).
bool jointAngleOfCode(int32_t code, int& angle, bool& sideFlag);

} // namespace plugininterface
