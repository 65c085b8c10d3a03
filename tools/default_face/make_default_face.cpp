// Writes the program's own face model (tools/default_face/DefaultFace.h):
//
//   orvanti_make_default_face <output folder>
//
// writes defaultLiveFace.fbx, the model the face panel shows for an actor
// whose character brings no face of its own.
#include <cstdio>
#include <string>

#include "DefaultFace.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/defaultLiveFace.fbx";
    std::string error;
    if (!defaultface::writeDefaultFace(path, defaultface::Options(), error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}
