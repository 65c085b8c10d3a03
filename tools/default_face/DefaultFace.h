#pragma once
// The program's own face model: a procedural head (an ellipsoid of about 5,000
// vertices, y up, looking toward -z, the subject's left at -x like the default
// characters) with the 52 named blend shapes of the face panel, in its shape
// order. Each shape moves one region of the face: the brow shapes above the
// eyes, the jaw shapes the chin below the mouth, a "Left" shape on the
// subject's left. Written as an FBX file through the FBX layer's document
// builder, one mesh node under the scene root (no skeleton).
#include <string>
#include <vector>

namespace defaultface {

// The FBX names of the 52 blend shapes in the face panel's shape order.
const std::vector<std::string>& shapeNames();

struct Options {
    // Blend shapes written: the first min(count, 52) of shapeNames(), then
    // extra shapes "Extra<k>" that move the nose tip.
    int shapeCount = 52;
    // The head is wrapped in this many "Null" nodes side by side (0: the mesh
    // sits under the scene root); each is a character to the FBX reader.
    int characterWrappers = 0;
    double centimetresPerUnit = 0.1; // millimetres
    bool binary = true;
};

// Writes the head; false with a message in error.
bool writeDefaultFace(const std::string& path, const Options& options, std::string& error);

} // namespace defaultface
