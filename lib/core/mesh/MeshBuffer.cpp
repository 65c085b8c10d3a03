/*
 * Builds, copies, serialises and combines triangle meshes held as parallel lists that refer to
 * each other by index. Packing writes six counted groups in a fixed order, and unpacking measures
 * those same groups before it changes any list. Normals are derived from triangles, and posed
 * positions from a stored neutral shape plus weighted offsets. Merging appends one mesh to
 * another, then shifts or remaps vertex, texture coordinate, texture and material indices so that
 * they point at the appended data. It depends on sizes taken before anything is appended, and ends
 * by recomputing normals when the two sides did not both have a full set.
 */
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/MeshBufferCv.h"

#include <opencv2/core/mat.hpp>

#include <cmath>
#include <limits>

#include "core/misc/log.h"

// Model 0 keeps the member defaults from the class, such as diffuse 0.5. A nonzero model replaces
// them with ambient 0.5, diffuse 1 and specular 0; the name, emissive colour and shininess are the
// same either way.
MeshMaterial::MeshMaterial(int32_t model) : shadingModel(model) {
    if (model != 0) {
        ambient = {0.5f, 0.5f, 0.5f};
        diffuse = {1, 1, 1};
        specular = {0, 0, 0};
    }
}

MeshBuffer::MeshBuffer() : Buffer(BUFFER_TYPE_MESH, TIMESTAMP_DUMMY_VALUE) {}

// Negative counts are clamped to zero first, because casting them to size_t would request an
// enormous list. The sub-mesh is given the clamped counts, so it agrees with the lists.
MeshBuffer::MeshBuffer(int32_t n, int32_t m, const std::string& name, int64_t ts) : Buffer(BUFFER_TYPE_MESH, ts) {
    if (n < 0) n = 0;
    if (m < 0) m = 0;
    vertices.assign(static_cast<size_t>(n), Float3{0, 0, 0});
    previousVertices = vertices;
    faces.assign(static_cast<size_t>(m), Int3{0, 0, 0});
    subMeshes.emplace_back(n, m, 0, name, true);
}

// The current and previous positions both start as v, and the one sub-mesh spans the whole mesh,
// so its counts match the list sizes.
MeshBuffer::MeshBuffer(const std::vector<Float3>& v, const std::vector<Float3>& n, const std::vector<Int3>& f,
                       const std::string& name, int64_t ts)
    : Buffer(BUFFER_TYPE_MESH, ts), vertices(v), previousVertices(v), normals(n), faces(f) {
    subMeshes.emplace_back(static_cast<int32_t>(v.size()), static_cast<int32_t>(f.size()), 0, name, true);
}

// The index check in the body only logs a warning. A mesh with bad texture coordinate indices is
// still constructed, with those indices kept as given.
MeshBuffer::MeshBuffer(const std::vector<Float3>& v, const std::vector<std::array<float, 2>>& uvs,
                       const std::vector<Float3>& n, const std::vector<Int3>& f, const std::vector<Int3>& uvIndices,
                       const std::string& name, int64_t ts)
    : Buffer(BUFFER_TYPE_MESH, ts), vertices(v), previousVertices(v), normals(n), faces(f),
      texCoordIndices(uvIndices) {
    texCoords.reserve(uvs.size());
    for (const auto& uv : uvs) texCoords.push_back(Float3{uv[0], uv[1], 0.0f});
    subMeshes.emplace_back(static_cast<int32_t>(v.size()), static_cast<int32_t>(f.size()), 0, name, true);
    (void)checkTexCoordIndices();
}

MeshBuffer::MeshBuffer(const MeshBuffer& o)
    : Buffer(o), vertices(o.vertices), previousVertices(o.previousVertices), texCoords(o.texCoords),
      normals(o.normals), faces(o.faces), texCoordIndices(o.texCoordIndices), normalIndices(o.normalIndices),
      faceMaterials(o.faceMaterials), materials(o.materials), blendShapes(o.blendShapes),
      neutralVertices(o.neutralVertices), blendShapeNames(o.blendShapeNames), textures(o.textures),
      subMeshes(o.subMeshes), auxIndicesA(o.auxIndicesA), auxIndicesB(o.auxIndicesB) {
    // A copy gets an open end time, whatever the source had. Assignment differs: it takes over the
    // source's end timestamp.
    endTimestamp = std::numeric_limits<int64_t>::max();
    (void)checkTexCoordIndices();
}

MeshBuffer& MeshBuffer::operator=(const MeshBuffer& o) {
    // Needed for correctness, not just speed: assign() must not be given iterators into the vector
    // it is filling.
    if (this == &o) return *this;
    typeId = o.typeId;
    timestamp = o.timestamp;
    endTimestamp = o.endTimestamp;
    // assign() reuses the existing storage when it is large enough, so a skinned
    // output mesh that is reset to its base mesh does not reallocate needlessly.
    vertices.assign(o.vertices.begin(), o.vertices.end());
    previousVertices.assign(o.previousVertices.begin(), o.previousVertices.end());
    texCoords.assign(o.texCoords.begin(), o.texCoords.end());
    normals.assign(o.normals.begin(), o.normals.end());
    faces.assign(o.faces.begin(), o.faces.end());
    texCoordIndices.assign(o.texCoordIndices.begin(), o.texCoordIndices.end());
    normalIndices.assign(o.normalIndices.begin(), o.normalIndices.end());
    faceMaterials.assign(o.faceMaterials.begin(), o.faceMaterials.end());
    materials = o.materials;
    blendShapes = o.blendShapes;
    neutralVertices.assign(o.neutralVertices.begin(), o.neutralVertices.end());
    blendShapeNames = o.blendShapeNames;
    textures = o.textures;
    subMeshes = o.subMeshes;
    auxIndicesA = o.auxIndicesA;
    auxIndicesB = o.auxIndicesB;
    return *this;
}

// Defined here, where cv::Mat is a complete type; the header only declares it, and destroying the
// texture list needs the full definition.
MeshBuffer::~MeshBuffer() = default;

// Goes through the copy constructor, so the result also has the open end timestamp set there.
std::unique_ptr<Buffer> MeshBuffer::copy() const { return std::make_unique<MeshBuffer>(*this); }

// ------------------------------------------------------------------ packed form

namespace {
constexpr uint32_t BODY_COUNTS = 6;
// The size of an empty mesh: the header plus one 4-byte count for each of the six groups. No valid
// packed mesh can be shorter.
constexpr uint32_t MESH_FIXED_SIZE = Buffer::HEADER_SIZE + 4 * BODY_COUNTS;

// Writes the count, then 12 bytes per element. The cursor is taken by reference, so consecutive
// calls lay the groups out back to back.
void putFloat3List(uint8_t*& p, const std::vector<Float3>& list) {
    packed::putU32(p, static_cast<uint32_t>(list.size()));
    for (const Float3& v : list) packed::putF32Array(p, v.data(), 3);
}
void putInt3List(uint8_t*& p, const std::vector<Int3>& list) {
    packed::putU32(p, static_cast<uint32_t>(list.size()));
    for (const Int3& t : list)
        for (int32_t i : t) packed::putI32(p, i);
}
} // namespace

// Five lists take 12 bytes per element; texture coordinates take 8, since only u and v are stored.
// For example, 3 vertices, 3 normals, 1 triangle, 1 texture index triple and 3 texture coordinates
// need 8 * 12 + 3 * 8 = 120 bytes beyond the fixed size. The sum is 64-bit so that it can't wrap
// before it is compared with the limit.
uint32_t MeshBuffer::getPackedSize() const {
    const uint64_t n12 = vertices.size() + normals.size() + faces.size() + texCoordIndices.size() + normalIndices.size();
    const uint64_t total = MESH_FIXED_SIZE + 12 * n12 + 8 * uint64_t(texCoords.size());
    // A mesh too large for the 32-bit packed size cannot be packed: pack() refuses it.
    return total > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(total);
}

// Returns the bytes written, or 0 with the destination untouched when the mesh is too large or the
// capacity too small. The group order must stay the same as in unpack(). Materials, textures,
// blend shapes and sub-meshes are not written.
uint32_t MeshBuffer::pack(uint8_t* d, uint32_t capacity) const {
    const uint32_t n = getPackedSize();
    if (n == std::numeric_limits<uint32_t>::max() || capacity < n) return 0;
    packHeader(d);
    uint8_t* p = d + HEADER_SIZE;
    putFloat3List(p, vertices);
    packed::putU32(p, static_cast<uint32_t>(texCoords.size()));
    // The third component, the texture index, is dropped here, and unpack() sets it to 0.
    for (const Float3& t : texCoords) packed::putF32Array(p, t.data(), 2);
    putFloat3List(p, normals);
    putInt3List(p, faces);
    putInt3List(p, texCoordIndices);
    putInt3List(p, normalIndices);
    return n;
}

// Returns the bytes consumed, which may be less than size when data follows the mesh. A return of
// 0 means the input was rejected in the measuring pass, before the header or any list was
// modified.
uint32_t MeshBuffer::unpack(const uint8_t* s, uint32_t size) {
    if (!s || size < MESH_FIXED_SIZE) return 0;
    // Walk the six groups first: every announced count must fit in the bytes
    // that remain before anything is resized.
    static const uint32_t elementSize[BODY_COUNTS] = {12, 8, 12, 12, 12, 12};
    uint32_t counts[BODY_COUNTS];
    uint64_t offset = HEADER_SIZE;
    for (uint32_t g = 0; g < BODY_COUNTS; ++g) {
        if (offset + 4 > size) return 0;
        const uint8_t* p = s + offset;
        counts[g] = packed::getU32(p);
        offset += 4;
        // Widened to 64 bits because a count near the 32-bit limit times 12 would wrap and could
        // look small enough to fit.
        const uint64_t bytes = uint64_t(counts[g]) * elementSize[g];
        // The subtraction can't go below zero: the check above guarantees that offset is at most
        // size after the count is read.
        if (bytes > size - offset) return 0;
        offset += bytes;
    }
    unpackHeader(s);
    const uint8_t* p = s + HEADER_SIZE;
    auto getFloat3List = [&p](std::vector<Float3>& list, uint32_t n) {
        // Skips the count, which the first pass has already read into counts.
        p += 4;
        list.resize(n);
        for (Float3& v : list) packed::getF32Array(p, v.data(), 3);
    };
    auto getInt3List = [&p](std::vector<Int3>& list, uint32_t n) {
        p += 4;
        list.resize(n);
        for (Int3& t : list)
            for (int32_t& i : t) i = packed::getI32(p);
    };
    getFloat3List(vertices, counts[0]);
    p += 4;
    texCoords.resize(counts[1]);
    for (Float3& t : texCoords) {
        packed::getF32Array(p, t.data(), 2);
        t[2] = 0.0f;
    }
    getFloat3List(normals, counts[2]);
    getInt3List(faces, counts[3]);
    getInt3List(texCoordIndices, counts[4]);
    getInt3List(normalIndices, counts[5]);
    return static_cast<uint32_t>(offset);
}

// ------------------------------------------------------------------ geometry

int64_t MeshBuffer::subMeshVertexStart(size_t k) const {
    // Sums in 64 bits. With vertex counts 4, 6 and 5, part 2 starts at 10; a k past the last part
    // gives the total, 15.
    int64_t start = 0;
    for (size_t i = 0; i < k && i < subMeshes.size(); ++i) start += subMeshes[i].vertexCount;
    return start;
}

int64_t MeshBuffer::subMeshFaceStart(size_t k) const {
    int64_t start = 0;
    for (size_t i = 0; i < k && i < subMeshes.size(); ++i) start += subMeshes[i].faceCount;
    return start;
}

void MeshBuffer::getBoundingBox(Float3& min, Float3& max, int k) const {
    int64_t begin = 0;
    int64_t end = static_cast<int64_t>(vertices.size());
    if (k >= 0) {
        if (static_cast<size_t>(k) >= subMeshes.size()) {
            min = max = Float3{0, 0, 0};
            return;
        }
        begin = subMeshVertexStart(static_cast<size_t>(k));
        // The end is capped at the real vertex count, since sub-mesh counts are stored separately
        // from the list and may claim more than it holds.
        end = std::min<int64_t>(end, begin + std::max(0, subMeshes[static_cast<size_t>(k)].vertexCount));
    }
    if (begin >= end) {
        min = max = Float3{0, 0, 0};
        return;
    }
    // Starting both corners at the first vertex keeps min <= max on each axis, which is why the
    // else below is enough: a value under min can't also be over max.
    min = max = vertices[static_cast<size_t>(begin)];
    for (int64_t i = begin + 1; i < end; ++i) {
        const Float3& v = vertices[static_cast<size_t>(i)];
        for (int a = 0; a < 3; ++a) {
            if (v[a] < min[a]) min[a] = v[a];
            else if (v[a] > max[a]) max[a] = v[a];
        }
    }
}

// Replaces the normals with one per vertex. Each triangle adds its unit normal to its three
// corners, so its size does not affect its share, and the sums are then normalised. A vertex that
// no usable triangle touches keeps a zero normal.
void MeshBuffer::computeNormals() {
    normals.assign(vertices.size(), Float3{0, 0, 0});
    const int64_t n = static_cast<int64_t>(vertices.size());
    for (const Int3& f : faces) {
        // Triangles naming a vertex that doesn't exist are skipped, as their corners could be
        // neither read nor written.
        if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= n || f[1] >= n || f[2] >= n) continue;
        const Float3& a = vertices[size_t(f[0])];
        const Float3& b = vertices[size_t(f[1])];
        const Float3& c = vertices[size_t(f[2])];
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // Cross product of the two edges, so the winding decides the direction: corners (0,0,0),
        // (1,0,0), (0,1,0) give (0,0,1).
        Float3 nrm{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float len2 = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
        // A triangle without area has a zero cross product; leaving it undivided adds nothing,
        // where dividing would spread NaN to its corners.
        if (len2 > 0) {
            const float len = std::sqrt(len2);
            for (float& x : nrm) x /= len;
        }
        for (int corner = 0; corner < 3; ++corner) {
            Float3& vn = normals[size_t(f[corner])];
            for (int a2 = 0; a2 < 3; ++a2) vn[a2] += nrm[a2];
        }
    }
    for (Float3& vn : normals) {
        const float len2 = vn[0] * vn[0] + vn[1] * vn[1] + vn[2] * vn[2];
        if (len2 > 0) {
            const float len = std::sqrt(len2);
            for (float& x : vn) x /= len;
        }
    }
}

// Stops at the first bad index, so at most one warning is logged per call. With 4 coordinates, -1
// to 3 pass and 4 fails. An empty index list counts as valid.
bool MeshBuffer::checkTexCoordIndices() const {
    if (texCoordIndices.empty()) return true;
    const int n = static_cast<int>(texCoords.size());
    for (const Int3& t : texCoordIndices) {
        for (int corner = 0; corner < 3; ++corner) {
            // -1 is "no coordinate"; every other index must name an existing one.
            if (t[corner] >= n || t[corner] < -1) {
                logWarning("uv coordinate indices are out of range %d: %d > %d", corner, t[corner], n);
                return false;
            }
        }
    }
    return true;
}

// --------------------------------------------------------------- blend shapes

void MeshBuffer::addBlendShape(const std::vector<Float3>& offsets, const std::string& name) {
    // Offsets are matched to vertices by position, so a list of another length is refused and the
    // mesh stays unchanged.
    if (offsets.size() != vertices.size()) {
        logWarning("cannot add blend shape: size (%d) doesn't match vertex count (%d)", int(offsets.size()),
                   int(vertices.size()));
        return;
    }
    blendShapes.push_back(offsets);
    blendShapeNames.push_back(name);
}

// Needs one activation per shape, in the order the shapes were added; otherwise it logs a warning
// and moves nothing. Only positions change, so existing normals are left as they were.
void MeshBuffer::applyBlendShapes(const std::vector<float>& a) {
    if (a.size() != blendShapes.size()) {
        logWarning("cannot apply blend shapes. activations (%d) != blend shapes (%d)", int(a.size()),
                   int(blendShapes.size()));
        return;
    }
    // The neutral shape is captured again whenever the vertex count differs, for example after a
    // merge that added vertices. Positions edited without changing the count are overwritten by
    // the next call.
    if (neutralVertices.size() != vertices.size()) neutralVertices = vertices;
    for (size_t i = 0; i < vertices.size(); ++i) {
        // Starting from the neutral position keeps repeated calls from accumulating: neutral 1
        // with offset 2 and activation 0.5 gives 2 each time, not 2 and then 3.
        Float3 v = neutralVertices[i];
        for (size_t j = 0; j < blendShapes.size(); ++j) {
            // A shape that no longer fits the vertex count (vertices changed after it
            // was added) contributes nothing rather than being read past its end.
            if (i >= blendShapes[j].size()) continue;
            const Float3& o = blendShapes[j][i];
            v[0] += a[j] * o[0];
            v[1] += a[j] * o[1];
            v[2] += a[j] * o[2];
        }
        vertices[i] = v;
    }
}

// -------------------------------------------------------------------- merging

int MeshBuffer::addMaterial(const MeshMaterial& material) {
    materials.push_back(material);
    return static_cast<int>(materials.size()) - 1;
}

void MeshBuffer::mergeSubMeshes(std::shared_ptr<const MeshBuffer> otherPtr) {
    if (!otherPtr) return;
    // A copy keeps the merge well defined when a mesh is merged with itself.
    const MeshBuffer* bp = otherPtr.get();
    std::unique_ptr<MeshBuffer> selfCopy;
    if (bp == this) {
        selfCopy = std::make_unique<MeshBuffer>(*this);
        bp = selfCopy.get();
    }
    const MeshBuffer& b = *bp;
    // These sizes must be taken before anything is appended; they are the offsets at which the
    // other mesh's data begins in the merged lists.
    const size_t nA = vertices.size();
    const int64_t uA = static_cast<int64_t>(texCoords.size());
    const float tA = static_cast<float>(textures.size());
    const size_t fA = faces.size();
    const size_t nB = b.vertices.size();
    const size_t fB = b.faces.size();
    // Per-triangle and per-vertex lists stay aligned with the triangles and vertices
    // when only one of the two meshes has them: the other side is padded with
    // "no coordinate" and material 0, and normals are recomputed below.
    const bool padUvA = texCoordIndices.empty() && !b.texCoordIndices.empty() && fA != 0;
    const bool padUvB = (!texCoordIndices.empty() || padUvA) && b.texCoordIndices.size() != fB;
    const bool padMatA = faceMaterials.empty() && !b.faceMaterials.empty() && fA != 0;
    const bool padMatB = (!faceMaterials.empty() || padMatA) && b.faceMaterials.size() != fB;
    // True when at least one side has normals but not both have one per vertex. Simply joined,
    // such lists would no longer line up with the vertices.
    const bool normalsMismatch = (normals.size() != nA || b.normals.size() != nB) && (!normals.empty() || !b.normals.empty());
    if (padUvA) texCoordIndices.assign(fA, Int3{-1, -1, -1});
    if (padMatA) faceMaterials.assign(fA, 0);

    subMeshes.insert(subMeshes.end(), b.subMeshes.begin(), b.subMeshes.end());
    vertices.insert(vertices.end(), b.vertices.begin(), b.vertices.end());
    normals.insert(normals.end(), b.normals.begin(), b.normals.end());
    normalIndices.insert(normalIndices.end(), b.normalIndices.begin(), b.normalIndices.end());

    // Maps the other mesh's material indices to merged ones, matching by name alone; on a match
    // this mesh's properties win. With own materials skin, cloth and incoming cloth, hair, the map
    // is {1, 2}. Names repeated within the incoming list collapse to one entry, because the search
    // also covers those just appended.
    std::vector<int> map(b.materials.size(), 0);
    for (size_t j = 0; j < b.materials.size(); ++j) {
        int found = -1;
        for (size_t k = 0; k < materials.size(); ++k)
            if (materials[k].name == b.materials[j].name) {
                found = static_cast<int>(k);
                break;
            }
        if (found < 0) {
            found = static_cast<int>(materials.size());
            materials.push_back(b.materials[j]);
        }
        map[j] = found;
    }
    // Brings this mesh's part to exactly one entry per triangle, so that the first appended entry
    // belongs to the other mesh's first triangle.
    if (padMatB) faceMaterials.resize(fA, 0);
    for (size_t t = 0; t < b.faceMaterials.size() && (!padMatB || t < fB); ++t) {
        const uint8_t m = b.faceMaterials[t];
        faceMaterials.push_back(m < map.size() ? uint8_t(map[m] & 0xff) : uint8_t(0));
    }
    // Appended triangles without an entry of their own get the merged index of the other mesh's
    // material 0, which need not be 0 here.
    if (padMatB) faceMaterials.resize(fA + fB, map.empty() ? uint8_t(0) : uint8_t(map[0] & 0xff));

    // Resets the previous positions of both parts to the current ones, so the two lists have equal
    // length again.
    previousVertices = vertices;

    // Appended triangles must skip this mesh's vertices: with 4 of them, triangle (0, 1, 2)
    // becomes (4, 5, 6).
    const int32_t shift = static_cast<int32_t>(nA);
    for (const Int3& f : b.faces) faces.push_back(Int3{f[0] + shift, f[1] + shift, f[2] + shift});

    const size_t total = vertices.size();
    std::vector<bool> matchedB(b.blendShapes.size(), false);
    std::vector<bool> matchedA(blendShapes.size(), false);
    for (size_t i = 0; i < blendShapes.size(); ++i) {
        for (size_t j = 0; j < b.blendShapes.size() && j < b.blendShapeNames.size(); ++j) {
            if (i < blendShapeNames.size() && b.blendShapeNames[j] == blendShapeNames[i]) {
                matchedA[i] = matchedB[j] = true;
                // A shape with one offset per original vertex has its new offsets land exactly on
                // the appended vertices.
                blendShapes[i].insert(blendShapes[i].end(), b.blendShapes[j].begin(), b.blendShapes[j].end());
                break;
            }
        }
    }
    for (size_t i = 0; i < blendShapes.size(); ++i)
        if (!matchedA[i]) blendShapes[i].resize(total, Float3{0, 0, 0});
    for (size_t j = 0; j < b.blendShapes.size(); ++j) {
        if (matchedB[j]) continue;
        const std::string name = j < b.blendShapeNames.size() ? b.blendShapeNames[j] : std::string();
        blendShapeNames.push_back(name);
        // The reverse case: zeros cover this mesh's vertices, and the incoming offsets are written
        // from nA onwards.
        std::vector<Float3> shape(total, Float3{0, 0, 0});
        for (size_t v = 0; v < b.blendShapes[j].size() && nA + v < total; ++v) shape[nA + v] = b.blendShapes[j][v];
        blendShapes.push_back(std::move(shape));
        logNote("adding blend shape %s", name.c_str());
    }

    textures.insert(textures.end(), b.textures.begin(), b.textures.end());
    // The texture index moves past this mesh's images: with 2 images already present, incoming
    // texture 0 becomes 2.
    for (const Float3& t : b.texCoords) texCoords.push_back(Float3{t[0], t[1], t[2] + tA});

    // Taken after the incoming coordinates are appended, so it bounds the shifted indices below.
    const int64_t newCount = static_cast<int64_t>(texCoords.size());
    bool replaced = false;
    if (padUvB) texCoordIndices.resize(fA, Int3{-1, -1, -1});
    for (size_t ti = 0; ti < b.texCoordIndices.size() && (!padUvB || ti < fB); ++ti) {
        const Int3& t = b.texCoordIndices[ti];
        Int3 r;
        for (int c = 0; c < 3; ++c) {
            // Tested before shifting, because -1 plus an offset of 10 would become 9, a valid but
            // unrelated coordinate.
            if (t[c] == -1) {
                r[c] = -1; // "no coordinate" stays so in the merged mesh
                continue;
            }
            const int64_t idx = int64_t(t[c]) + uA;
            // Indices below -1 or past the end are replaced by 0, with a single warning after the
            // loop however many there were.
            if (t[c] < 0 || idx >= newCount) {
                r[c] = 0;
                replaced = true;
            } else {
                r[c] = static_cast<int32_t>(idx);
            }
        }
        texCoordIndices.push_back(r);
    }
    if (padUvB) texCoordIndices.resize(fA + fB, Int3{-1, -1, -1});
    if (replaced) logWarning("texture coordinate indices are out of range");
    // Must come after the vertices and shifted triangles are in place. It recomputes normals for
    // the whole mesh, including a side that brought its own.
    if (normalsMismatch) computeNormals();
    (void)checkTexCoordIndices();
    logNote("have %d submeshes, %d materials, %d verts, %d faces, %d texcoords, %d texcoord indices, %d textures after merge",
            int(subMeshes.size()), int(materials.size()), int(vertices.size()), int(faces.size()),
            int(texCoords.size()), int(texCoordIndices.size()), int(textures.size()));
    // Neither mesh's auxiliary indices are carried into the result.
    auxIndicesA.clear();
    auxIndicesB.clear();
}

// Returns a copy, so changing the result does not alter the mesh.
MeshMaterial MeshBuffer::getMaterial(int index) const {
    if (index >= 0 && index < static_cast<int>(materials.size())) return materials[static_cast<size_t>(index)];
    return materials.empty() ? MeshMaterial(0) : materials[0];
}

void setTextureImage(MeshBuffer& mesh, int index, const cv::Mat& image) {
    if (index < 0) return;
    mesh.textures.resize(static_cast<size_t>(index) + 1);
    mesh.textures[static_cast<size_t>(index)] = image;
}

// Kept out of the header because size() on the texture list needs the complete cv::Mat type.
int MeshBuffer::getNumTextures() const { return static_cast<int>(textures.size()); }
