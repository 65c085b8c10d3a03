#include "io/mesh/CharacterSkeletonFiles.h"

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"

void loadCharacterSkeleton(Skeleton&, const std::string& skelPath, const std::string&, float, std::vector<float>&) {
    raiseError("%s: skeleton files cannot be read in this build", skelPath.c_str());
}

bool writeCharacterSkeleton(Skeleton&, const std::string&, const std::string&, const std::vector<float>&) {
    return false;
}
