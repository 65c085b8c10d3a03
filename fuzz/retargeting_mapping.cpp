// libFuzzer target: the retargeting mapping file reader, through the store's
// load of a file for two small skeletons (the pairs found are rebaked).
// seeds: tests/data/retargeting/*.retarget
#include "FuzzSupport.h"
#include "core/skeleton/Skeleton.h"
#include "opt/retargeting/Retargeting.h"

namespace {
std::shared_ptr<Skeleton> makeSkeleton() {
    auto s = std::make_shared<Skeleton>();
    int parent = -1;
    for (const char* name : {"Hips_rx", "Hips_ry", "Hips_rz", "Spine_rx", "LeftArm_rx", "LeftArm_rz"}) {
        Joint j;
        j.setName(name);
        j.parent = parent;
        j.offset = {0, parent < 0 ? 1000.0f : 0.0f, 0};
        const int dof = s->getNumDofs();
        s->resizeDofs(size_t(dof) + 1);
        s->setDofName(dof, name);
        j.influences.push_back(Influence{dof, 1.0f});
        s->addJoint(j);
        parent = s->getNumJoints() - 1;
    }
    s->finalize();
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Retargeting* store = Retargeting::instance();
    static std::shared_ptr<Skeleton> source = makeSkeleton();
    static std::shared_ptr<Skeleton> target = makeSkeleton();
    const std::string path = fuzzsupport::writeInput(data, size, ".retarget");
    fuzzsupport::refusalsAreFine([&] {
        store->loadMapping(1, 2, source, target, path);
        store->saveMapping(1, path + ".out");
    });
    return 0;
}
