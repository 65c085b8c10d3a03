#pragma once
// Pixel lookup maps that undistort and distort camera images, their key, and
// the sampling of a camera's lens model that builds them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/camera/DistortionKey.h"
#include "core/image/DistortionMap.h"

class Camera;
struct CamVec2;



// True when some lens parameter differs from the model's default (NaN counts
// as different).
bool cameraHasDistortion(const Camera& camera);

// n points of one row (x[i], y) at once: out[i] and ok[i] exactly as n calls
// of camera.distortPoint / camera.undistortPoint give them, the lens model
// preparing its parameters once for the row.
void cameraDistortRow(const Camera& camera, const float* x, float y, int n, CamVec2* out, bool* ok);
void cameraUndistortRow(const Camera& camera, const float* x, float y, int n, CamVec2* out, bool* ok);

// Position written into the float maps for samples where the lens model found
// no answer: far outside every image, so remapping yields the black border.
constexpr float DISTORTION_MAP_INVALID = -4096.0f;

// Samples the lens model into four float maps of height rows and width columns
// (row-major, width * height floats each): for every output pixel, the source
// position for undistorting (undistortX/Y) and for distorting (distortX/Y).
// The model is evaluated on even rows and columns, the last row and the last
// column; the other entries are averages of their neighbours. A pair given as
// null pointers is left out.
void sampleDistortionMaps(const Camera& camera, int32_t width, int32_t height, float* undistortX, float* undistortY,
                          float* distortX, float* distortY);

// Converts float maps into remap's fixed-point pair for bilinear lookup
// (CV_16SC2 and its CV_16UC1 table) and the CV_16SC2 map for nearest lookup.
void toFixedPointMaps(const cv::Mat& x, const cv::Mat& y, cv::Mat& bilinearMap, cv::Mat& table, cv::Mat& nearest);

// A new map for the camera and output size; empty matrices when the camera has
// no lens distortion.
std::shared_ptr<distortionMap_t> buildDistortionMap(const Camera& camera, int32_t width, int32_t height);

// Remaps the image with one of the map's pairs (constant black border). The
// map must have distortion and be built for the image's size.
cv::Mat remapWithDistortionMap(const distortionMap_t& map, const cv::Mat& input, bool bilinear, bool undistort);
