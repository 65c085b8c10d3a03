#pragma once
// The skeleton and dof-parameter files of a character set, as the character
// files reach them: the one place where those two readers and writers are called.
#include <string>
#include <vector>

class Skeleton;

// False in a build without the skeleton file reader and writer; every call
// below then fails.
bool characterSkeletonFilesAvailable();

// Reads skelPath (lengths times scale, the skeleton's fileName set) and then
// dofsPath into the skeleton; dofs receives the file's dof values once that file
// has been read. Throws on malformed files.
void loadCharacterSkeleton(Skeleton& skeleton, const std::string& skelPath, const std::string& dofsPath, float scale,
                           std::vector<float>& dofs);

// Writes both files (the skeleton in global coordinates); false when either
// cannot be written.
bool writeCharacterSkeleton(Skeleton& skeleton, const std::string& skelPath, const std::string& dofsPath,
                            const std::vector<float>& dofs);
