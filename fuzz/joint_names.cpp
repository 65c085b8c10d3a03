// libFuzzer target: joint-name classification and renaming of joint names that
// come from foreign files (one name per line; the first byte of each line also
// picks the joint's parent).
// seeds-from: joint_names
#include <cstdint>
#include <string>
#include <vector>

#include "core/bakeskeleton/ExportNaming.h"
#include "core/bakeskeleton/JointNameClassification.h"
#include "core/skeleton/Skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> names(1);
    for (size_t i = 0; i < size && names.size() < 256; ++i) {
        if (data[i] == '\n')
            names.emplace_back();
        else
            names.back() += static_cast<char>(data[i]);
    }
    std::vector<int> parents, groups;
    for (size_t j = 0; j < names.size(); ++j) {
        const int pick = names[j].empty() ? 0 : static_cast<unsigned char>(names[j][0]);
        parents.push_back(j == 0 ? -1 : pick % static_cast<int>(j + 1) - 1);
        groups.push_back(pick % 3 == 0 ? static_cast<int>(j) : (j ? groups.back() : 0));
    }
    std::vector<std::string> out;
    std::vector<int> sides;
    std::string prefix;
    classifyJointNames(names, out, sides, prefix, parents, groups);

    Skeleton skeleton;
    for (size_t j = 0; j < names.size(); ++j) {
        Joint joint;
        joint.setName(names[j]);
        joint.parent = parents[j];
        skeleton.addJoint(joint);
    }
    skeleton.finalize();
    renameJointsForExport(skeleton);
    for (int scheme = 0; scheme < NUM_EXPORT_NAMING_SCHEMES; ++scheme) renameJoint(skeleton, scheme);
    return 0;
}
