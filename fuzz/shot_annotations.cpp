// libFuzzer target: the reader of a shot's "annotations.txt".
// seeds-from: shot_annotations
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/shot/Shot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char dir[] = "/tmp/fuzz_annotations_XXXXXX";
    // mkdtemp overwrites the X's in place, so dir must be a writable array; on failure there is no
    // folder to fill or remove.
    if (!::mkdtemp(dir)) return 0;
    const std::string file = std::string(dir) + "/annotations.txt";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        // Closing flushes the buffered bytes before the reader looks for annotations.txt in the
        // folder.
        std::fclose(f);
        Shot shot;
        shot.readAnnotations(dir);
        shot.getAnnotationText(0, 0, true, "\n");
    }
    ::unlink(file.c_str());
    ::rmdir(dir);
    return 0;
}
