#pragma once
// A small recorded shot for tests and for trying the program out: two MJPEG
// cameras whose frames show their frame number as a block code, a calibration
// with a force plate, two actors made from the default character with their
// motion (the first with a texture), the five device data files, annotations,
// background images and meta.txt. The streams are written first; the rest is built as a Shot in
// memory over them and saved with Shot::write. The returned truth says what the
// files hold, so a reader can be checked against it.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/camera/Camera.h"
#include "core/misc/Rational.h"

struct FixtureShotOptions {
    Rational frameRate{50, 1};
    int frames = 60;
    int width = 640;
    int height = 360;
    int cameras = 2;
    // Sample rate of the force plate and EMG tracks.
    Rational plateRate{1000, 1};
    bool withActors = true;
    bool withDevices = true;
    bool withBackgrounds = true;
    // The cameras' lens, OpenCV's k1, k2 (p1, p2, k3 zero); none when empty.
    std::vector<float> lensK;
};

struct FixtureActor {
    std::string file;  // base name of the ".skel" file, e.g. "alice"
    std::string name;  // "Name" of its ".meta"
    std::array<float, 3> color{0, 0, 0};
    std::vector<float> fixedPose;
    std::vector<std::vector<float>> poses;         // frame by frame
    std::vector<std::vector<float>> filteredPoses; // frame by frame
};

struct FixtureAnnotation {
    int start = 0;
    std::string text;
    int length = 0;
    std::array<float, 3> point{0, 0, 0};
};

struct FixtureShotTruth {
    std::string directory;
    FixtureShotOptions options;
    std::vector<Camera> calibrations; // per camera, record of frame 0
    Camera plate;                     // the force plate's entry as written
    std::vector<FixtureActor> actors;
    std::vector<FixtureAnnotation> annotations;
    std::map<std::string, std::string> meta; // as written to meta.txt
    // Per device track name: samples stored (force plates, EMG, IMU, analog, AR tags).
    std::map<std::string, int> deviceSamples;
};

// Frames show their number as 16 blocks of 40 x 40 pixels in the middle row of
// the image (bit 15 first, white = 1) on a grey field.
constexpr int FRAME_CODE_BITS = 16;
void drawFrameCode(uint8_t* rgb, int width, int height, int code);
// The code drawn by drawFrameCode, read from the block centres; -1 when the image
// holds no readable code.
int readFrameCode(const uint8_t* rgb, int width, int height);

// Writes the shot into directory (created when missing). resourceDir holds the
// default character ("defaultRobo.skel" and its companions). False, with a
// message in error, when a file cannot be written.
bool makeFixtureShot(const std::string& directory, const std::string& resourceDir, FixtureShotTruth& truth,
                     std::string& error, const FixtureShotOptions& options = FixtureShotOptions());
