#pragma once
// Demosaicing kernels for 8-bit Bayer mosaics into packed RGB (3 bytes per pixel).
#include <cstddef>
#include <cstdint>

// Position of the samples in the 2 x 2 cell.
enum BayerLayout { BAYER_GR = 0, BAYER_RG = 1, BAYER_GB = 2, BAYER_BG = 3 };

// Every pixel of a cell gets the cell's red and blue sample and the truncated mean
// of its two greens. Destination rows are width * 3 bytes apart.
void debayerBlocks(uint8_t* destination, const uint8_t* source, size_t sourceStep, int width, int height,
                   BayerLayout layout);

// Edge-directed green plane, then red and blue from colour-to-green ratios in 16.16
// fixed point, falling back to plain means where the ratios are unreliable.
// p = 0 for the RG layout (red at even sites), 2 for BG.
void debayerHueRatio(uint8_t* destination, size_t destinationStep, const uint8_t* source, size_t sourceStep,
                     int height, int width, int p);

// One RGB pixel per 2 x 2 cell (green rounded); destination rows are (width / 2) * 3
// bytes apart.
void debayerHalfResolution(uint8_t* destination, const uint8_t* source, size_t sourceStep, int width, int height,
                           BayerLayout layout);

// The reciprocal table of the hue-ratio kernel: 65536 / g rounded, entry 0 = 1024.
const uint32_t* debayerReciprocalTable();
