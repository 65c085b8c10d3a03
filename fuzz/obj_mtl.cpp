// libFuzzer target: the input read as an OBJ mesh file and as a material library.
// seeds: resources/Ravarid/data/*.obj resources/Ravarid/data/*.mtl
#include "FuzzSupport.h"
#include "core/stream/VellimIStream.h"
#include "io/mesh/ObjFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        const std::string path = fuzzsupport::writeInput(data, size, ".obj");
        readOBJFile(path, 1.0f);
        MaterialTable table;
        VellimIStringStream in(reinterpret_cast<const char*>(data), int64_t(size));
        readMaterialLibrary(in, table);
    });
    return 0;
}
