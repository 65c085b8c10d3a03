#pragma once
// A synthetic tracking scene for the image-energy tests and benchmarks: a
// character in a known pose before a ring of cameras, rendered with OpenCV's
// own projection (not the tracker's), with the background, noise, occluder
// and person-mask images and the true pose and cameras.
//
// Cameras stand on a circle of 4.5 m at 2 m height, looking at (0, 900, 0),
// 960 x 540 pixels by default; the lens distortion is optional. The proxy-disc
// mode paints every proxy as a filled disc of its projected radius, one
// colour per segment (the joint it hangs on), the nearest surface winning,
// over a grey background. The box-mesh mode paints the character's own mesh
// (one box per segment for the default characters), skinned to the pose, with
// a depth buffer and shaded material colours over the same grey background.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/camera/Camera.h"

class Skeleton;
class Character;
class MeshBuffer;
class ImageBuffer;
class CameraBuffer;
class BackgroundModelBuffer;

namespace trackingscene {

constexpr double CIRCLE_RADIUS = 4500; // mm
constexpr double CAMERA_HEIGHT = 2000; // mm
constexpr double HORIZONTAL_FOV = 62.0; // degrees
constexpr double K1 = -0.06, K2 = 0.012;
constexpr uint8_t BACKGROUND_GREY = 128;

struct SceneCamera {
    cv::Matx33d K;
    cv::Matx33d R;
    cv::Vec3d t;
    cv::Vec3d rvec;
    cv::Mat distortion; // k1, k2, p1, p2, k3 (zeros without distortion)
    Camera record;      // the program's calibration of the same camera
};

struct SceneOptions {
    int width = 960;
    int height = 540;
    int cameras = 4;
    bool distortion = false;
    double noiseSigma = 0.0; // grey levels of Gaussian noise added to the images
    uint32_t seed = 1;
};

struct SceneView {
    cv::Mat rgb;        // the camera image, RGB
    cv::Mat background; // the empty scene, RGB
    cv::Mat noise;      // per-pixel noise level of each channel, 8-bit, three channels
    cv::Mat occluder;   // 8-bit, 0 = the camera sees the scene
    cv::Mat mask;       // 8-bit, 255 where the person is
    cv::Mat labels;     // int32, the proxy index painted at each pixel, -1 none (always -1 for meshes)
    cv::Mat depth;      // float, the nearest painted surface (mm)
};

struct Scene {
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> truth;
    std::vector<SceneCamera> cameras;
    std::vector<SceneView> views;
    // RGB colour of every proxy's disc.
    std::vector<std::array<uint8_t, 3>> proxyColours;
    // Box-mesh mode: the posed mesh that was painted (world coordinates).
    std::shared_ptr<MeshBuffer> posedMesh;
};

// Reads a character and its start pose.
std::shared_ptr<Skeleton> loadCharacter(const std::string& skelPath, const std::string& dofsPath,
                                        std::vector<float>& pose);
// The default character with hands and face from the source tree's resources.
std::shared_ptr<Skeleton> loadDefaultHandsFace(const std::string& sourceDir, std::vector<float>& pose);

// The default character with hands and face and its box mesh; empty when a
// file is missing.
std::shared_ptr<Character> loadDefaultHandsFaceMesh(const std::string& sourceDir, std::vector<float>& pose);

std::vector<SceneCamera> cameraRing(const SceneOptions& options);

// The skeleton posed with pose, painted as proxy discs in every camera.
Scene renderDiscScene(const std::shared_ptr<Skeleton>& skeleton, const std::vector<float>& pose,
                      const SceneOptions& options);
// The character's mesh skinned to pose, painted in every camera (box-mesh mode).
Scene renderBoxScene(const std::shared_ptr<Character>& character, const std::vector<float>& pose,
                     const SceneOptions& options);
// Paints one more actor's discs into an existing scene (the nearer surface wins).
void addDiscActor(Scene& scene, const Skeleton& skeleton, const std::vector<float>& pose, int firstProxy,
                  int proxyCount);

// The graph's buffers of a scene's view i.
std::shared_ptr<ImageBuffer> imageBuffer(const Scene& scene, size_t i, int64_t timestamp);
std::shared_ptr<ImageBuffer> maskBuffer(const Scene& scene, size_t i, int64_t timestamp);
std::shared_ptr<CameraBuffer> cameraBuffer(const Scene& scene, size_t i, int64_t timestamp);
std::shared_ptr<BackgroundModelBuffer> backgroundBuffer(const Scene& scene, size_t i, int64_t timestamp);

} // namespace trackingscene
