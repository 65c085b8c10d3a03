// libFuzzer target: a serialized-block file image read as a data track, the
// way a shot's track files are loaded.
// seeds-from: track
#include "FuzzSupport.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataTrack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        DataBlockReader reader(data, size, "fuzz.track");
        if (reader.isEmpty()) return;
        // A track file holds one group per track, named after it.
        for (const auto& child : reader.getRoot()->children) {
            if (!child || !reader.openGroup(child->name)) continue;
            DataTrack track;
            track.deserialize(reader);
            reader.closeGroup();
        }
    });
    return 0;
}
