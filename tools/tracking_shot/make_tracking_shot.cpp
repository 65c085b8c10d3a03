// make_tracking_shot DIR SOURCE_DIR [--frames N]
#include "TrackingShot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    TrackingShotOptions options;
    bool usage = argc != 3 && argc != 5;
    if (argc == 5) {
        char* end = nullptr;
        const long n = std::strtol(argv[4], &end, 10);
        usage = std::strcmp(argv[3], "--frames") != 0 || !end || *end != 0 || n < 1 || n > TRACKING_SHOT_MAX_FRAMES;
        options.frames = int(n);
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s DIR SOURCE_DIR [--frames N]  (N from 1 to %d)\n", argv[0],
                     TRACKING_SHOT_MAX_FRAMES);
        return 2;
    }
    TrackingShotTruth truth;
    std::string error;
    if (!makeTrackingShot(argv[1], argv[2], options, truth, error)) {
        std::fprintf(stderr, "make_tracking_shot: %s\n", error.c_str());
        return 1;
    }
    std::printf("tracking shot of %d frames written to %s\n", options.frames, argv[1]);
    return 0;
}
