#pragma once
// Wavefront OBJ meshes with their MTL material libraries and one PNG texture:
// the subset that the program's own files and common exporters use.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mesh/MeshBuffer.h"

class ImageBuffer;
class VellimIStream;
class VellimOStream;

// Materials by name, in byte-wise name order; a mesh's material index is a
// position in this order.
using MaterialTable = std::map<std::string, MeshMaterial>;

// What a read met that a sound file does not hold. A caller that passes one
// tells the problems itself, naming the file; without one the reader warns.
struct ObjReadReport {
    std::string error;                          // the read failed (readOBJFile)
    int64_t droppedFaces = 0;                   // faces naming vertices the file lacks
    std::vector<std::string> missingMaterials;  // used, but defined by no library read
    std::vector<std::string> libraries;         // library files read (paths)
    std::vector<std::string> unreadableLibraries;
    // Unmarked, with texture coordinates, and taken by its layout for the
    // program's earlier writer's: its v values are read as written. The
    // caller tells it with logEarlierObjLayout, naming the file.
    bool earlierLayout = false;
};

// The first line of every OBJ file the program writes. Such a file, like any
// other program's, counts a texture coordinate's v up from the image's bottom
// row; inside the program v counts down from its top row. A file without the
// marker in the layout of the program's earlier writer holds the inner values
// and is read as it stands.
constexpr const char* OBJ_FILE_MARKER = "# OrvantiViewer mesh: texture v counts up from the image's bottom row";

// The note that an unmarked file was read as the program's earlier writer wrote
// it, naming the file and how another program's file is marked.
void logEarlierObjLayout(const std::string& file);

// Reads an OBJ text. Without a material stream, the libraries named by the file
// are looked up beside it (file streams only). Positions are multiplied by scale.
std::shared_ptr<MeshBuffer> ReadOBJ(VellimIStream& obj, VellimIStream* mtl, float scale,
                                    ObjReadReport* report = nullptr);
// Empty when the file cannot be opened or is unreadable.
std::shared_ptr<MeshBuffer> readOBJFile(const std::string& path, float scale, ObjReadReport* report = nullptr);
// Libraries that open are added to read, the others (with a warning when no
// list is given) to unreadable.
void readMaterialFiles(const std::string& prefix, const std::vector<std::string>& names, MaterialTable& table,
                       std::vector<std::string>* read = nullptr, std::vector<std::string>* unreadable = nullptr);
void readMaterialLibrary(VellimIStream& mtl, MaterialTable& table);

// Writes path (".obj"), its ".mtl" library when the mesh has per-triangle
// materials or an image is given, and the image as ".png". False (the previous
// files kept) when any of them cannot be written.
bool WriteOBJ(const std::string& path, const std::shared_ptr<const MeshBuffer>& mesh,
              const std::shared_ptr<ImageBuffer>& image, float scale);
void writeOBJMesh(VellimOStream& out, const MeshBuffer& mesh, const char* mtlPath, float scale);
void writeMTL(VellimOStream& out, const MeshBuffer& mesh, const char* texturePath);
