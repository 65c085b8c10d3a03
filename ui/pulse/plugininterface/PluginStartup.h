#pragma once
// The plug-in interface's place in the program's start and end.
//
// startPluginInterface (GUI thread, once the main window is shown): connects
// the main window's shot, export and frame notifications and the
// retargeting's change notice to the plug-ins, loads the plug-ins of the four
// folders beside the executable and starts each one whose load setting is on.
// stopPluginInterface (first thing when the main window goes): shuts every
// broadcast and dispatch, waits for those in flight, then stops and
// de-initialises the plug-ins. It does nothing when the interface was never
// started, so windows that tests build alone leave the broadcasts open.
#include <string>

class Recorder;

namespace plugininterface {

// The start-up step the program adds to its start-up hooks.
void startPluginInterface(Recorder& window);
// Connects the window's notifications and the retargeting only (tests).
void connectPluginInterface(Recorder& window);
void stopPluginInterface();
bool pluginInterfaceStarted();

} // namespace plugininterface
