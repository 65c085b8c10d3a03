#pragma once
// A generated project directory for exercising the shot list: days, sessions
// and takes nested three deep, with the metadata, actor files and take kinds a
// real project holds (shots with "Name", "Stars" and "Uid"; actors; AVI-only
// shots written by our own video writer; a Vicon ".xcp" take and one with a
// ".system" file).
#include <string>
#include <vector>

struct GeneratedProjectOptions {
    int days = 5;
    int sessionsPerDay = 8;
    int takesPerSession = 50;
    // Every n-th take is written without meta.txt but with a short AVI stream;
    // 0 writes none.
    int aviEvery = 500;
    int aviFrames = 12;
    // Every n-th take gets two actors.
    int actorsEvery = 10;
};

struct GeneratedProject {
    std::string root;
    std::vector<std::string> shots;     // every shot directory (or take path of the Vicon takes)
    std::vector<std::string> aviShots;  // the AVI-only shots
    std::vector<std::string> folders;   // every folder below the root
};

// Writes the project below root (which must exist); false with a message on failure.
bool makeGeneratedProject(const std::string& root, const GeneratedProjectOptions& options, GeneratedProject& project,
                          std::string& error);
