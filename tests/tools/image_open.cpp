// Opens one thing that reads images, the way the program does, and reports
// what it got, so that a test can measure the peak memory of the open alone in
// a process of its own:
//   sequence PATTERN   the camera loader the factory picks; "frames=<n>" and
//                      "size=<w>x<h>", then decodes its frames (16 at most),
//                      "decoded=<n>"
//   character SKEL     loadCharacter; "mesh=<0|1>" and "textures=<n>"
//   shot DIR           Shot::metaData of the shot folder; "cameras=<n>" and
//                      "backgrounds=<n>"
// The log goes to stderr. Exit status 0 when the open ran (whatever it read),
// 2 for a wrong command line.
#include "common/shot/Shot.h"

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/log.h"
#include "io/mesh/CharacterFiles.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderFactory.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void toStderr(int, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    QCoreApplication app(argc, argv);
    addLogCallback(toStderr);
    const std::string what = argv[1], path = argv[2];
    if (what == "sequence") {
        std::unique_ptr<VideoLoader> loader = createVideoLoader(path, 0, 0, false);
        std::printf("frames=%d\n", loader ? int(loader->getFrameCount()) : 0);
        if (loader && loader->getFrameCount() > 0) {
            std::printf("size=%ux%u\n", unsigned(loader->getWidth()), unsigned(loader->getHeight()));
            int decoded = 0;
            for (int32_t f = 0; f < loader->getFrameCount() && f < 16; ++f) {
                videoframe_t frame;
                frame.camera = 0;
                frame.frame = f;
                if (loader->decodeFrame(frame, 0)) ++decoded;
            }
            std::printf("decoded=%d\n", decoded);
        }
    } else if (what == "character") {
        std::vector<float> dofs;
        std::shared_ptr<Character> c = loadCharacter(path, dofs, 1.0f);
        std::printf("mesh=%d\n", c && c->baseMesh ? 1 : 0);
        std::printf("textures=%zu\n", c && c->baseMesh ? c->baseMesh->textures.size() : size_t(0));
    } else if (what == "shot") {
        Shot shot;
        const bool opened = shot.metaData(path, ~shotid_t(0), false, false);
        std::printf("opened=%d\ncameras=%zu\n", opened ? 1 : 0, shot.cameras.size());
        size_t backgrounds = 0;
        for (const auto& model : shot.backgroundModelsDistorted)
            if (model) ++backgrounds;
        std::printf("backgrounds=%zu\n", backgrounds);
    } else {
        return 2;
    }
    std::fflush(stdout);
    removeLogCallback(toStderr);
    return 0;
}
