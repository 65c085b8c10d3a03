// libFuzzer target: the skin file reader against the default character's
// skeleton.
// seeds: resources/Ravarid/data/*.skin
#include "FuzzSupport.h"
#include "core/mesh/SkinFile.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

#include <fstream>
#include <sstream>

namespace {
std::shared_ptr<const Skeleton> defaultSkeleton() {
    // Loaded on the first call and shared by later inputs, which saves a parse per run; the
    // pointer is to const, so a run cannot alter the skeleton through it.
    static std::shared_ptr<const Skeleton> s = [] {
        auto k = std::make_shared<Skeleton>();
        // The macro must expand to a string literal, because adjacent literals are joined at
        // compile time.
        std::ifstream f(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.skel");
        std::stringstream text;
        text << f.rdbuf();
        VellimIStringStream in(text.str());
        loadSkeleton(*k, in, 1.0f);
        return std::shared_ptr<const Skeleton>(k);
    }();
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto skeleton = defaultSkeleton();
    fuzzsupport::refusalsAreFine([&] {
        const std::string path = fuzzsupport::writeInput(data, size, ".skin");
        // Both containers start empty for each input, so names and shapes from one run never reach
        // the next.
        std::vector<std::string> names;
        std::vector<std::vector<Float3>> shapes;
        readSkinningFile(path, skeleton, nullptr, &names, &shapes, 20000);
    });
    return 0;
}
