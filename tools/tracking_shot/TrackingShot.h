#pragma once
// A recorded shot of the synthetic tracking scene, for the tracking pipeline's
// tests and for trying a tracker out: the default character with hands and
// face walks sideways, swinging an arm and a leg, before a ring of four
// cameras, painted as proxy discs (OpenCV's projection, not the tracker's) and
// written as MJPEG streams with "camera.calib", the background images and one
// actor. The actor carries the colour model estimated from frame 0 and, as
// its "poses", the walk with a little noise on every dof, as an earlier
// tracking would have left it. The true poses lie beside the shot in
// "truth.txt", so a test can score what a tracker makes of the shot.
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
};

constexpr int TRACKING_SHOT_MAX_FRAMES = 10000;
constexpr int TRACKING_SHOT_MAX_DOFS = 100000;

struct TrackingShotTruth {
    Rational frameRate{25, 1};
    int32_t actorId = 0;
    // Per frame, the dof values of the actor's skeleton as stored in the shot.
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
