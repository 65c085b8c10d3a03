#pragma once
// A recorded shot of the synthetic tracking scene, for the tracking pipeline's
// tests and for trying a tracker out: the default character with hands and
// face walks sideways, swinging an arm and a leg, before a ring of four
// cameras, painted as proxy discs (OpenCV's projection, not the tracker's) and
// written as MJPEG streams with "camera.calib", the background images and one
// actor. The actor carries the colour model estimated from frame 0 and, as
// its "poses", the walk with a little noise on every dof, as an earlier
// tracking would have left it. The true poses lie beside the shot in
// "truth.txt", so a test can score what a tracker makes of the shot. The
// person's legs may be rendered longer or shorter than the actor's.
#include <cstdint>
#include <string>
#include <vector>

#include "core/misc/Rational.h"

struct TrackingShotOptions {
    int frames = 30;
    Rational frameRate{25, 1};
    int width = 960;
    int height = 540;
    int cameras = 4;
    // Standard deviation of the noise on the actor's stored poses: radians
    // for rotations, millimetres for translations.
    float poseNoiseRadians = 0.01f;
    float poseNoiseMillimetres = 5.0f;
    uint32_t seed = 7;
    // The rendered person's legs against the character's: the factor on the
    // thighs and shins, which the character's "upper_leg_length" and
    // "lower_leg_length" dofs stretch, in the rendered (true) poses, the root
    // raised so that the feet stay where the character's are. The actor keeps the character's own leg lengths, as a
    // skeleton not yet fitted to the person would, so that a rescale has the
    // difference to find.
    float legScale = 1.0f;
};

constexpr float TRACKING_SHOT_MIN_LEG_SCALE = 0.5f;
constexpr float TRACKING_SHOT_MAX_LEG_SCALE = 2.0f;

constexpr int TRACKING_SHOT_MAX_FRAMES = 10000;
constexpr int TRACKING_SHOT_MAX_DOFS = 100000;

struct TrackingShotTruth {
    Rational frameRate{25, 1};
    int32_t actorId = 0;
    // Per frame, the dof values of the actor's skeleton as rendered (with the
    // person's leg lengths).
    std::vector<std::vector<float>> poses;
};

// The walk's true pose at frame f, given the character's rest pose.
std::vector<float> trackingShotPose(const class Skeleton& skeleton, const std::vector<float>& rest, int frame);

// Writes the shot into directory (created when missing); sourceDir is the
// source tree, whose resources hold the character. False, with a message in
// error, when something cannot be made or written.
bool makeTrackingShot(const std::string& directory, const std::string& sourceDir, const TrackingShotOptions& options,
                      TrackingShotTruth& truth, std::string& error);

// Reads "truth.txt" of a shot written by makeTrackingShot; false, with a
// message naming the file and what is wrong, for a missing or malformed file.
bool readTrackingShotTruth(const std::string& directory, TrackingShotTruth& truth, std::string& error);
