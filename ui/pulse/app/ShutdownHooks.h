#pragma once
// Steps that subsystems add to the program's start and end: what runs once the
// main window is shown (plug-in start), and what must stop or be released
// after the main window is gone and before the shared registries are cleared.
#include <functional>

class Recorder;

// addStartupHook returns the hook's number for removeStartupHook: who starts
// the program more than once in a process (the whole-program tests) removes
// the hook that holds its scenario before it goes, so that a later start does
// not run it on a window of its own.
int addStartupHook(std::function<void(Recorder&)> hook);
void removeStartupHook(int id);
void addShutdownHook(std::function<void()> hook);

// Run in the order added; an exception of one hook is logged and the next runs.
void runStartupHooks(Recorder& window);
void runShutdownHooks();
