#pragma once
// A new shot made from an existing one ("Export In to Out...") is built in a
// staging folder "<folder>/<name>.tmp<writer>_<n>" beside its final place
// (the writer mark of platform/TemporaryFiles.h), and the staging folder
// takes the final name in one rename once every file of the shot is written.
// The final name is reserved meanwhile by an empty directory, which a scan
// lists as an empty folder, never as a shot.
//
// So a process killed while it builds the shot leaves no folder that a scan
// could take for a whole shot: only the staging folder, which the scanner
// never lists, and which it removes (with the empty reserved directory) once
// its writer has ended. A staging folder whose writer still runs (this
// process, another copy of the program) is neither listed nor touched.
#include <string>

// Renames the staging folder to the final path. The reserved directory there
// is replaced; files that were put into it meanwhile (a rating given to the
// listed entry) are newer than the staged ones and are kept in their place.
// False with the reason when the staging folder stays where it is.
bool moveStagedShotIntoPlace(const std::string& staging, const std::string& finalPath, std::string& reason);

// Removes a staging folder with everything in it.
void removeStagedShot(const std::string& staging);

// For the scanner: whether name (an entry of folder) is a staging folder of a
// new shot, which is never listed. One whose writer has ended is removed now,
// and with it the reserved directory of its final name when that is still
// empty; reservedRemoved then receives that name.
bool settleStagedShot(const std::string& folder, const std::string& name, std::string* reservedRemoved);
