#pragma once
// Validation tables: the leg joint positions of the tracked actor against those
// of an actor imported from a C3D marker file, frame by frame, as CSV files in
// the folder "validation_csv" of the shot directory.
#include <memory>
#include <string>

class Shot;

// Finds the tracked actor (first whose name begins with "unknown") and the C3D
// actor ("c3d-20" down to "c3d-1", then "c3d"), compares frames 0 ..
// frameCount - 1 and writes the tables into outputDirectory. False when either
// actor is missing (warning, nothing written). A joint missing in a skeleton or
// a file that cannot be opened fails a check (VellimException).
bool writeValidationTables(Shot& shot, unsigned frameCount, const std::string& outputDirectory);

// The "--vrkCSV=" job on an opened shot: the tables of its whole duration go to
// "<shot directory>/validation_csv". False when nothing was written.
bool writeValidationCsv(std::shared_ptr<Shot> shot);

// Opens a shot directory for a batch job (cameras included, pose filter allowed).
bool openShotForBatch(Shot& shot, const std::string& directory);
