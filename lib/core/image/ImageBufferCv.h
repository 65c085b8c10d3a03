#pragma once
// ImageBuffer together with the OpenCV matrix type its conversion operations use.
#include <opencv2/core/mat.hpp>

#include "core/image/ImageBuffer.h"
