#pragma once
// MeshBuffer together with the OpenCV matrix type of its texture images.
#include <opencv2/core/mat.hpp>

#include "core/mesh/MeshBuffer.h"
