/*
 * Hands a character set's skeleton and dof files to the Skeleton's own readers and writers when
 * their header is found at compile time; otherwise the same functions are built to fail, so
 * callers compile either way.
 */
#include "io/mesh/CharacterSkeletonFiles.h"

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"

// The skeleton file reader and writer live beside the skeleton model; until they
// are part of the build, character sets cannot carry their skeleton.
#if __has_include("core/skeleton/skeleton_io.h")

bool characterSkeletonFilesAvailable() { return true; }

void loadCharacterSkeleton(Skeleton& skeleton, const std::string& skelPath, const std::string& dofsPath, float scale,
                           std::vector<float>& dofs) {
    skeleton.loadSkeletonFile(skelPath, scale);
    std::vector<float> values;
    skeleton.loadParametersFile(dofsPath, values);
    // Assigned last, so a throw from either read leaves the caller's dofs as they were.
    dofs = values;
}

bool writeCharacterSkeleton(Skeleton& skeleton, const std::string& skelPath, const std::string& dofsPath,
                            const std::vector<float>& dofs) {
    // Both writes run before the results are combined; joined directly by &&, a failed skeleton
    // write would skip the dofs.
    const bool skel = skeleton.writeSkeletonFile(skelPath, true);
    const bool params = skeleton.writeParametersFile(dofsPath, dofs);
    return skel && params;
}

#else

bool characterSkeletonFilesAvailable() { return false; }

void loadCharacterSkeleton(Skeleton&, const std::string& skelPath, const std::string&, float, std::vector<float>&) {
    raiseError("%s: skeleton files cannot be read in this build", skelPath.c_str());
}

bool writeCharacterSkeleton(Skeleton&, const std::string&, const std::string&, const std::vector<float>&) {
    // exportCharacter still writes mesh and skin after this, but its own result stays false.
    return false;
}

#endif
