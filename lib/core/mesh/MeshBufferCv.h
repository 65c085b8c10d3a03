#pragma once
// MeshBuffer together with the OpenCV matrix type of its texture images.
#include <opencv2/core/mat.hpp>

#include "core/mesh/MeshBuffer.h"

// The texture list becomes exactly index + 1 entries long (cut, or extended with
// empty images) and entry index takes the image, sharing its pixel data.
void setTextureImage(MeshBuffer& mesh, int index, const cv::Mat& image);
