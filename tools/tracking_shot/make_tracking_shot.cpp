// make_tracking_shot DIR SOURCE_DIR [--frames N] [--leg-scale S]
#include "TrackingShot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Succeeds only when the whole text is one decimal number: strtol leaves end at the start for
// empty text and on the first stray character for "12x", and both fail. A number too large for
// long comes back clamped, so the caller's range check has to turn it down.
bool parseInt(const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == 0;
}

// The finiteness test rejects "nan" and "inf", which strtod accepts, as well as values that
// overflow to infinity.
bool parseReal(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0 && std::isfinite(out);
}

} // namespace

int main(int argc, char** argv) {
    TrackingShotOptions options;
    // Options come in pairs after the two directories, so a valid argc is odd: 3 with none, 5 with
    // one. An argc of 4 means an option without its value.
    bool usage = argc < 3 || argc % 2 == 0;
    for (int i = 3; !usage && i + 1 < argc; i += 2) {
        long n = 0;
        double s = 0;
        // The range is checked on the long, before the narrowing to int. A bad value falls through
        // to the last branch and ends in the usage text, just like an unknown option.
        if (std::strcmp(argv[i], "--frames") == 0 && parseInt(argv[i + 1], n) && n >= 1 &&
            n <= TRACKING_SHOT_MAX_FRAMES)
            options.frames = int(n);
        else if (std::strcmp(argv[i], "--leg-scale") == 0 && parseReal(argv[i + 1], s) &&
                 s >= TRACKING_SHOT_MIN_LEG_SCALE && s <= TRACKING_SHOT_MAX_LEG_SCALE)
            options.legScale = float(s);
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s DIR SOURCE_DIR [--frames N] [--leg-scale S]  (N from 1 to %d, S from %g to %g)\n",
                     argv[0], TRACKING_SHOT_MAX_FRAMES, double(TRACKING_SHOT_MIN_LEG_SCALE),
                     double(TRACKING_SHOT_MAX_LEG_SCALE));
        // Exit status 2 means a wrong command line, 1 a shot that could not be made.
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
