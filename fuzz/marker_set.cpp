// libFuzzer target: the marker-set file reader against the default skeleton.
// seeds: tests/data/skeleton/*.markerset
#include "FuzzSupport.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

#include <fstream>
#include <sstream>

// Reads each input, saved as a file, into a new marker list against one skeleton that all inputs
// share.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call only and never freed, which spares later inputs the parsing; a
    // change made to it would carry over to them.
    static Skeleton* skeleton = [] {
        auto* k = new Skeleton;
        std::ifstream f(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.skel");
        std::stringstream text;
        text << f.rdbuf();
        VellimIStringStream in(text.str());
        loadSkeleton(*k, in, 1.0f);
        return k;
    }();
    fuzzsupport::refusalsAreFine([&] {
        const std::string path = fuzzsupport::writeInput(data, size, ".markerset");
        std::vector<SkeletonMarker> markers;
        skeleton->loadMarkerset(path, markers);
    });
    return 0;
}
