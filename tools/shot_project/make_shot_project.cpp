// Writes a generated project for trying the shot list:
//   orvanti_make_shot_project <directory> [takes per session]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "GeneratedProject.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <directory> [takes per session]\n", argv[0]);
        return 2;
    }
    GeneratedProjectOptions options;
    if (argc == 3) {
        char* end = nullptr;
        const long n = std::strtol(argv[2], &end, 10);
        // Trailing text such as "50x" leaves end short of the terminator; an empty argument parses
        // as 0 and an overflowing one as the largest long, so the range test turns both away and
        // the cast to int loses nothing.
        if (!end || *end || n < 1 || n > 10000) {
            std::fprintf(stderr, "takes per session must be 1 to 10000\n");
            return 2;
        }
        options.takesPerSession = int(n);
    }
    const std::string root = argv[1];
    ::mkdir(root.c_str(), 0777);
    GeneratedProject project;
    std::string error;
    if (!makeGeneratedProject(root, options, project, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The defaults give 5 x 8 x 50 takes plus two Vicon takes, so 2002 is printed.
    std::printf("%zu shots in %s\n", project.shots.size(), root.c_str());
    return 0;
}
