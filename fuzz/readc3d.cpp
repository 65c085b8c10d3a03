// libFuzzer target: the C3D marker reader, selecting points by name and by the
// markers of a small skeleton, onto the file's own and a finer frame step.
// seeds: ../shared/external/c3d/*.c3d
#include "FuzzSupport.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "io/readc3d/ReadC3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<Skeleton> skeleton = [] {
        auto s = std::make_shared<Skeleton>();
        Joint j;
        j.name = "Root";
        j.parent = -1;
        s->addJoint(j);
        SkeletonMarker m;
        m.name = "L";
        m.parentJoint = 0;
        s->setMarkers({m});
        return s;
    }();
    const std::string path = fuzzsupport::writeInput(data, size, ".c3d");
    for (int pass = 0; pass < 2; ++pass) {
        fuzzsupport::refusalsAreFine([&] {
            std::vector<std::shared_ptr<MarkerBuffer>> buffers;
            std::vector<std::string> labels;
            readC3D(pass ? skeleton : nullptr, path, 0, pass ? 4000.0 : -1.0, {"A", "R"}, buffers, labels, "", nullptr);
        });
    }
    return 0;
}
