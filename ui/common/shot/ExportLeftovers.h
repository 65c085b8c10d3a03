#pragma once
// What an export killed halfway leaves in a folder the user exports into
// (the video export's folder, a batch export's folder, a folder chosen for
// one shot's export), and its removal at the next export there or the next
// start.
//
// Every export file is written under a name that carries its writer and is
// renamed over its target once whole: "<target>.tmp<writer>_<n>" (the FBX
// writer and the other exports of a shot, see platform/TemporaryFiles.h), and
// for videos and image files "<target>.tmp<writer>_<n>.part", which file
// managers and players show as unfinished. Two copies of the program that
// export to one name thus never write into one file, and whatever a writer
// that no longer runs left is known as such and removed. A writer that still
// runs (another copy of the program, another export of this one) is never
// touched.
//
// Only names of the current, pinned form (process id, start time and boot)
// are removed here: these folders belong to the user and hold files of other
// programs, and a name that holds a process id alone is not ours for sure.
#include <string>

// "<target>.tmp<writer>_<n>.part", a new n on every call.
std::string exportPartPath(const std::string& target);

// Removes, from folder itself (not below it), every regular file named as
// above whose writer has ended. Each removal is noted in the log; the count
// is returned.
int removeAbandonedExportFiles(const std::string& folder);

// At start: the same for the folders the settings name as export folders
// ("directories/export", which may name a file pattern, and
// "recording/batchExportPath").
void removeAbandonedExportFilesOfExportFolders();
