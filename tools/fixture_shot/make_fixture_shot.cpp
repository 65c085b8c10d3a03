// Writes the fixture shot into a directory: make_fixture_shot DIR RESOURCE_DIR
#include "FixtureShot.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR RESOURCE_DIR\n", argv[0]);
        return 2;
    }
    FixtureShotTruth truth;
    std::string error;
    if (!makeFixtureShot(argv[1], argv[2], truth, error)) {
        std::fprintf(stderr, "make_fixture_shot: %s\n", error.c_str());
        return 1;
    }
    std::printf("fixture shot written to %s\n", argv[1]);
    return 0;
}
