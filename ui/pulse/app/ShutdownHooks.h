#pragma once
// Steps that subsystems add to the program's start and end: what runs once the
// main window is shown (plug-in start), and what must stop or be released
// after the main window is gone and before the shared registries are cleared.
#include <functional>

class Recorder;

void addStartupHook(std::function<void(Recorder&)> hook);
void addShutdownHook(std::function<void()> hook);

// Run in the order added; an exception of one hook is logged and the next runs.
void runStartupHooks(Recorder& window);
void runShutdownHooks();
