#pragma once
// The program's entry and its start-up and shut-down sequence.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/BatchModes.h"

// Values fixed by the start-up (written on the main thread before other
// threads exist).
extern int64_t programStartTime;
enum GpuProcessingMode { GpuEverything = 0, GpuUndistortion = 1, GpuNone = 2 };
extern int gpuProcessingMode;
extern std::string debugDirectory;
extern bool debugVideoRecording;
const char* gpuProcessingModeName(int mode);

// Names of built-in panels not created and of plug-ins loaded but not started.
std::vector<std::string>& unloadedPluginNames();

// What the option parser collected for the batch modes.
struct CommandLineRequests {
    std::vector<DnnExportRequest> dnnExports;
    TrackingBenchmarkDefinition benchmark;
    std::array<std::string, 2> task;
    bool validationRan = false; // "--vrkCSV=" ran; validationStatus is the exit status
    int validationStatus = 0;
    std::string prepareTensorRT;
    std::string aiTest;
};

// Parses argv[1..] as the start-up options. A refused option raises
// VellimException (already logged at error level for the table's errors).
void parseCommandLine(int argc, char** argv, CommandLineRequests& requests);

// The console options, examined before anything else; then runs pulseMain.
int programEntry(int argc, char** argv);

// The start-up, the event loop and the shut-down. Returns the exit status.
int pulseMain(int& argc, char** argv);

// The shut-down after the main window has gone: the playback and reference
// shots are released, the workers stopped, the shut-down hooks run (among them
// the retargeting store's release), then the shot and image registries cleared.
void shutDownAfterEventLoop();

// The first per-user application-local data location, or "./".
std::string programDataDirectory();
