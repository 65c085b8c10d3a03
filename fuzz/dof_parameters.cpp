// libFuzzer target: the dof-parameter file reader (".dofs") into a skeleton
// that already has joints, as a character's set is read.
// seeds: resources/Ravarid/data/*.dofs
#include "FuzzSupport.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        Skeleton s;
        for (const char* name : {"Root_tx", "Root_rx", "Spine_rx", "LeftArm_rz"}) {
            Joint j;
            j.setName(name);
            j.parent = s.getNumJoints() - 1;
            const int dof = s.getNumDofs();
            s.resizeDofs(size_t(dof) + 1);
            s.setDofName(dof, name);
            j.influences.push_back(Influence{dof, 1.0f});
            s.addJoint(j);
        }
        s.finalize();
        std::vector<float> pose;
        VellimIStringStream in(reinterpret_cast<const char*>(data), int64_t(size));
        s.loadParameters(in, pose);
    });
    return 0;
}
