#pragma once
// The jobs the command line can run without the main window: "--vrkCSV=",
// "--vrkTask=", "--benchmark=" and "--dnnExport=". The option parser collects
// and checks their fields; the program entry runs the one that applies.
#include <array>
#include <string>
#include <vector>

struct DnnExportRequest {
    std::string first, second, third;
    float realValue = 2.0f;
    int firstInteger = -1;
    int secondInteger = -1;
};

struct TrackingBenchmarkDefinition {
    std::string source;
    std::string task;
    std::string trackingParameterFile;
    std::string skeletonFile;
    std::string numberList;
    std::string outputDirectory;
};

// Field parsers of the options (the text after the '='). Each raises
// VellimException through a failed check when the field count is wrong.
DnnExportRequest parseDnnExportOption(const std::string& value);
// Also creates the sixth field as a folder (one level; a failure is ignored).
TrackingBenchmarkDefinition parseBenchmarkOption(const std::string& value);
// Prints every field as "token: %s\n" to standard output.
std::array<std::string, 2> parseTaskOption(const std::string& value);

// Reads and checks the benchmark definition; nothing further is done with it.
void runTrackingBenchmark(const TrackingBenchmarkDefinition& definition);

// "--vrkCSV=": opens the shot directory and writes its validation tables.
// 0 on success; 1 (with an error naming the directory) when the shot cannot be
// opened or no table was written.
int runValidationCsvMode(const std::string& shotDirectory);

// "--vrkTask=": opens the shot for the task step, which has nothing to do here.
int runTaskMode(const std::array<std::string, 2>& task);

// The clean-up that ends "--dnnExport=" and "--benchmark=".
void finishHeadlessRun();
