#pragma once
// A triangle mesh: positions, optional normals and texture coordinates,
// triangles with per-triangle materials, texture images, named blend shapes and
// the named parts (sub-meshes) it was built from. Travels as buffer type 5.
//
// The texture images are OpenCV matrices. To keep OpenCV out of this widely
// included header the matrix type is only declared here; code that touches
// `textures` includes "core/mesh/MeshBufferCv.h".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/skeleton/SkeletonTypes.h"

namespace cv {
class Mat;
}

struct SubMesh {
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
    int32_t reserved = 0;
    std::string name;
    bool visible = true;

    SubMesh() = default;
    SubMesh(int32_t vertices, int32_t faces, int32_t third, std::string subName, bool isVisible = true)
        : vertexCount(vertices), faceCount(faces), reserved(third), name(std::move(subName)), visible(isVisible) {}
};

struct MeshMaterial {
    int32_t shadingModel = 0;
    std::string name = "default";
    Float3 ambient{0, 0, 0};
    Float3 diffuse{0.5f, 0.5f, 0.5f};
    Float3 specular{0, 0, 0};
    Float3 emissive{0, 0, 0};
    float shininess = 40.0f;

    explicit MeshMaterial(int32_t model = 0);
};

class MeshBuffer : public Buffer {
public:
    using Ptr = std::shared_ptr<MeshBuffer>;

    // The empty mesh the unpack factory fills: no lists, no sub-mesh.
    MeshBuffer();
    // n zero vertices, m zero triangles, one sub-mesh over both.
    MeshBuffer(int32_t vertexCount, int32_t faceCount, const std::string& name, int64_t timestamp);
    MeshBuffer(const std::vector<Float3>& vertices, const std::vector<Float3>& normals, const std::vector<Int3>& faces,
               const std::string& name, int64_t timestamp);
    // Texture coordinates given as (u, v) pairs; they refer to texture 0.
    MeshBuffer(const std::vector<Float3>& vertices, const std::vector<std::array<float, 2>>& uvs,
               const std::vector<Float3>& normals, const std::vector<Int3>& faces,
               const std::vector<Int3>& texCoordIndices, const std::string& name, int64_t timestamp);
    MeshBuffer(const MeshBuffer& other);
    // Copies the base's type, timestamps (not the serial number) and every list.
    MeshBuffer& operator=(const MeshBuffer& other);
    ~MeshBuffer() override;

    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    int getNumVertices() const { return static_cast<int>(vertices.size()); }
    int getNumFaces() const { return static_cast<int>(faces.size()); }

    // Box of the whole mesh (subMesh < 0) or of one sub-mesh's vertex range. An
    // empty range (or an unknown sub-mesh) gives a zero box.
    void getBoundingBox(Float3& min, Float3& max, int subMesh) const;
    // Area-weighted vertex normals from the triangles.
    void computeNormals();
    // True when every texture index of every triangle is -1 (no coordinate) or
    // names an existing texture coordinate.
    bool checkTexCoordIndices() const;
    void addBlendShape(const std::vector<Float3>& offsets, const std::string& name);
    // vertices = neutral shape + sum of activation x offsets; the neutral shape is
    // captured from the current positions on the first call.
    void applyBlendShapes(const std::vector<float>& activations);
    // Appends the other mesh: its sub-meshes, vertices, triangles, materials (by
    // name), blend shapes (by name), textures and texture coordinates.
    void mergeSubMeshes(std::shared_ptr<const MeshBuffer> other);
    int getNumMaterials() const { return static_cast<int>(materials.size()); }
    int addMaterial(const MeshMaterial& material);
    // Material index, or material 0 for an index out of range (a default one when there is none).
    MeshMaterial getMaterial(int index) const;
    int getNumTextures() const;

    // First vertex and first triangle of sub-mesh k (sums of the earlier counts).
    int64_t subMeshVertexStart(size_t k) const;
    int64_t subMeshFaceStart(size_t k) const;

    std::vector<Float3> vertices;
    std::vector<Float3> previousVertices;
    // (u, v, t): t is the index of the texture image, as a float. v counts
    // down from the image's top row (row 0 of `textures`, the row the renderer
    // uploads first); the files that count it up (OBJ, FBX) are converted as
    // they are read and written.
    std::vector<Float3> texCoords;
    std::vector<Float3> normals;
    std::vector<Int3> faces;
    // -1 marks a corner without a coordinate.
    std::vector<Int3> texCoordIndices;
    std::vector<Int3> normalIndices;
    std::vector<uint8_t> faceMaterials;
    std::vector<MeshMaterial> materials;
    std::vector<std::vector<Float3>> blendShapes;
    std::vector<Float3> neutralVertices;
    std::vector<std::string> blendShapeNames;
    std::vector<cv::Mat> textures;
    std::vector<SubMesh> subMeshes;
    std::vector<int32_t> auxIndicesA;
    std::vector<int32_t> auxIndicesB;
};
