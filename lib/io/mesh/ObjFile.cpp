#include "io/mesh/ObjFile.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/image/ImageBufferCv.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/stream/CNumericLocale.h"
#include "core/stream/SafeFileWriter.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

namespace {

constexpr int CHUNK = 4096;

// One whole line (its pieces joined), so that long face statements keep every
// corner. False at the end of the input.
bool readLine(VellimIStream& in, std::string& line, std::vector<char>& chunk) {
    line.clear();
    while (true) {
        if (!in.gets(chunk.data(), CHUNK)) return !line.empty();
        line += chunk.data();
        if (!line.empty() && line.back() == '\n') return true;
        if (in.eof()) return true;
    }
}

// First whitespace-delimited token; empty when there is none.
std::string firstToken(const std::string& line) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = line.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    const size_t e = line.find_first_of(ws, b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The rest of the line after the keyword, without surrounding blanks and line
// end (a carriage return of a CRLF file included).
bool restOfLine(const std::string& line, std::string& rest) {
    const char* ws = " \t\r\n\v\f";
    size_t b = line.find_first_not_of(ws);
    if (b == std::string::npos) return false;
    b = line.find_first_of(ws, b);
    if (b == std::string::npos) return false;
    b = line.find_first_not_of(ws, b);
    if (b == std::string::npos) return false;
    size_t e = line.find_last_not_of(ws);
    rest = line.substr(b, e - b + 1);
    return !rest.empty();
}

// A 1-based OBJ index: a decimal integer, possibly negative (relative). False
// for an empty piece or one that is not a number.
bool parseIndex(const std::string& piece, long long& value) {
    if (piece.empty()) return false;
    const char* s = piece.c_str();
    char* end = nullptr;
    value = std::strtoll(s, &end, 10);
    return end != s;
}

// Number of triangles a face statement makes (k corners give k - 2).
int64_t triangleCount(const std::string& line) {
    const std::vector<std::string> t = tokenizeLine(line, " \t\r\n", true);
    return t.size() >= 4 ? int64_t(t.size()) - 3 : 0;
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a file is one the program's writer made before it marked its files,
// told apart by that writer's own layout: no comment, no blank line, only "o",
// "v", "vn", "vt", "usemtl", "f" and a last "mtllib" statement, single blanks,
// every number in "%f" form (six decimals) and every face a triangle of plain
// "v" or "v/t" corners. Other programs' files carry a header comment,
// smoothing groups, normal indices or numbers in other forms. What an editor or
// a sync tool does to a file (line ends, a lost final line feed, a byte-order
// mark, blank lines, blanks at the ends of lines) leaves it the program's.
class EarlierWriterLayout {
public:
    void line(const std::string& l) {
        if (!matches) return;
        std::string body = l;
        if (first && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
        first = false;
        const size_t end = body.find_last_not_of(" \t\r\n\v\f");
        if (end == std::string::npos) return;
        body.erase(end + 1);
        if (afterLibrary) {
            matches = false;
            return;
        }
        const char* p = body.c_str();
        if (startsWith(p, "v ")) matches = numbers(p + 2, 3);
        else if (startsWith(p, "vn ")) matches = numbers(p + 3, 3);
        else if (startsWith(p, "vt ")) matches = numbers(p + 3, 2);
        else if (startsWith(p, "f ")) matches = triangle(p + 2);
        else if (startsWith(p, "o ") || startsWith(p, "usemtl ")) matches = named(p);
        else if (startsWith(p, "mtllib ")) matches = afterLibrary = named(p);
        else matches = false;
    }
    bool holds() const { return matches; }

private:
    static bool startsWith(const char* p, const char* prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    // A name after the keyword's blank: not empty, no carriage return.
    static bool named(const char* p) {
        const char* name = std::strchr(p, ' ') + 1;
        return *name != '\0' && std::strchr(name, '\r') == nullptr;
    }
    // One "%f" number: an optional minus, digits, a point and six digits, or
    // what "%f" makes of a non-finite value.
    static bool fixed(const char*& p) {
        if (*p == '-') ++p;
        for (const char* word : {"nan", "inf"})
            if (startsWith(p, word)) {
                p += 3;
                return true;
            }
        if (!digit(*p)) return false;
        while (digit(*p)) ++p;
        if (*p++ != '.') return false;
        for (int k = 0; k < 6; ++k)
            if (!digit(*p++)) return false;
        return true;
    }
    static bool numbers(const char* p, int count) {
        for (int k = 0; k < count; ++k) {
            if (k > 0 && *p++ != ' ') return false;
            if (!fixed(p)) return false;
        }
        return *p == '\0';
    }
    static bool index(const char*& p) {
        if (*p < '1' || *p > '9') return false;
        while (digit(*p)) ++p;
        return true;
    }
    static bool triangle(const char* p) {
        int withTexture = -1;
        for (int k = 0; k < 3; ++k) {
            if (k > 0 && *p++ != ' ') return false;
            if (!index(p)) return false;
            const bool slash = *p == '/';
            if (withTexture >= 0 && slash != bool(withTexture)) return false;
            withTexture = slash;
            if (slash && !index(++p)) return false;
        }
        return *p == '\0';
    }

    bool matches = true;
    bool first = true;
    bool afterLibrary = false;
};

struct SubMeshStart {
    int64_t vertex;
    int64_t polygon;
    std::string name;
};

} // namespace

void readMaterialLibrary(VellimIStream& in, MaterialTable& table) {
    ScopedCNumericLocale cLocale;
    std::vector<char> chunk(CHUNK);
    std::string line;
    MeshMaterial* current = nullptr;
    while (readLine(in, line, chunk)) {
        const std::string key = firstToken(line);
        if (key.empty() || key == "#") continue;
        char word[64];
        float a = 0, b = 0, c = 0;
        if (key == "newmtl") {
            std::string name;
            if (!restOfLine(line, name)) continue;
            auto it = table.find(name);
            if (it == table.end()) it = table.emplace(name, MeshMaterial(0)).first;
            it->second.name = name;
            current = &it->second;
        } else if (key == "Ka" || key == "Kd" || key == "Ke" || key == "Ks") {
            if (!current || std::sscanf(line.c_str(), " %63s %g %g %g", word, &a, &b, &c) != 4) continue;
            const Float3 v{a, b, c};
            if (key == "Ka") current->ambient = v;
            else if (key == "Kd") current->diffuse = v;
            else if (key == "Ke") current->emissive = v;
            else current->specular = v;
        } else if (key == "Ns") {
            if (current && std::sscanf(line.c_str(), " %63s %g", word, &a) == 2) current->shininess = a;
        }
        // "map_Ka", "map_Kd", "map_Ks" name texture files that the mesh does not
        // load from here; every other keyword is ignored.
    }
}

void readMaterialFiles(const std::string& prefix, const std::vector<std::string>& names, MaterialTable& table,
                       std::vector<std::string>* read, std::vector<std::string>* unreadable) {
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        try {
            VellimIFileStream in(path);
            readMaterialLibrary(in, table);
            if (read) read->push_back(path);
        } catch (const std::exception&) {
            if (unreadable) unreadable->push_back(path);
            else logWarning("ReadOBJ: cannot open material file %s", path.c_str());
        }
    }
}

std::shared_ptr<MeshBuffer> ReadOBJ(VellimIStream& in, VellimIStream* mtl, float scale, ObjReadReport* report) {
    ScopedCNumericLocale cLocale;
    std::vector<char> chunk(CHUNK);
    std::string line;
    char word[64];
    float x = 0, y = 0, z = 0;

    // Pass 1: counts. Only statements that pass 2 will accept are counted, so
    // the sub-mesh ranges match where the vertices really land.
    int64_t vertexCount = 0, normalCount = 0, polygonCount = 0, triangleTotal = 0, texCoordLines = 0;
    std::vector<SubMeshStart> starts;
    std::vector<std::string> libraries;
    EarlierWriterLayout earlier;
    bool marked = false;
    while (readLine(in, line, chunk)) {
        earlier.line(line);
        const std::string key = firstToken(line);
        if (key.empty()) continue;
        if (key == "#" && !marked) {
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            marked = text == OBJ_FILE_MARKER;
        }
        if (key == "v") {
            if (std::sscanf(line.c_str(), " %63s %f %f %f", word, &x, &y, &z) == 4) ++vertexCount;
        } else if (key == "vn") {
            if (std::sscanf(line.c_str(), " %63s %f %f %f", word, &x, &y, &z) == 4) ++normalCount;
        } else if (key == "f") {
            ++polygonCount;
            triangleTotal += triangleCount(line);
        } else if (key == "o") {
            std::string name;
            if (restOfLine(line, name)) starts.push_back(SubMeshStart{vertexCount, polygonCount, name});
        } else if (key == "mtllib") {
            std::string name;
            if (restOfLine(line, name)) libraries.push_back(name);
            else logWarning("ReadOBJ: failed to read material library");
        } else if (key == "vt") {
            ++texCoordLines;
        } else if (key == "usemtl" || key == "#") {
        } else {
            std::string shown = line;
            while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
            logNote("ReadOBJ: don't understand '%s'", shown.c_str());
        }
    }
    if (vertexCount > INT32_MAX || triangleTotal > INT32_MAX)
        raiseError("ReadOBJ: mesh too large (%lld vertices, %lld triangles)", static_cast<long long>(vertexCount),
                   static_cast<long long>(triangleTotal));

    MaterialTable table;
    if (mtl) {
        readMaterialLibrary(*mtl, table);
    } else if (in.kind == VellimIStream::FILE_STREAM && dynamic_cast<VellimIFileStream*>(&in)) {
        const std::string& path = static_cast<VellimIFileStream&>(in).getPath();
        const size_t slash = path.find_last_of('/');
        readMaterialFiles(slash == std::string::npos ? std::string() : path.substr(0, slash + 1), libraries, table,
                          report ? &report->libraries : nullptr, report ? &report->unreadableLibraries : nullptr);
    } else {
        logWarning("ReadOBJ: cannot open material file. not a file.");
    }

    // Everything before the first "o" forms an unnamed part of its own, so that
    // the sub-meshes (which start at the sum of the earlier counts) stay aligned.
    const bool leadingPart = !starts.empty() && (starts[0].vertex > 0 || starts[0].polygon > 0);
    if (leadingPart) starts.insert(starts.begin(), SubMeshStart{0, 0, std::string()});
    std::vector<SubMesh> subMeshes;
    for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t nextV = k + 1 < starts.size() ? starts[k + 1].vertex : vertexCount;
        const int64_t nextP = k + 1 < starts.size() ? starts[k + 1].polygon : polygonCount;
        const int vc = int(nextV - starts[k].vertex), pc = int(nextP - starts[k].polygon);
        logNote("ReadOBJ: SubMesh %s: %d verts, %d faces", starts[k].name.c_str(), vc, pc);
        subMeshes.emplace_back(vc, 0, 0, starts[k].name, true);
    }

    in.rewind();
    auto mesh = std::make_shared<MeshBuffer>(int32_t(vertexCount), int32_t(triangleTotal), std::string(),
                                             TIMESTAMP_DUMMY_VALUE);
    if (!subMeshes.empty()) mesh->subMeshes = subMeshes;
    if (normalCount > 0) mesh->normals.assign(size_t(vertexCount), Float3{0, 0, 0});
    else mesh->normals.clear();
    for (const auto& entry : table) mesh->materials.push_back(entry.second);
    mesh->texCoordIndices.assign(size_t(triangleTotal), Int3{-1, -1, -1});
    mesh->faceMaterials.assign(size_t(triangleTotal), 0);
    mesh->texCoords.clear();
    mesh->texCoords.reserve(size_t(std::min<int64_t>(2 * vertexCount, 1 << 24)));

    // Inside the program the texture's top row is at v = 0, as the renderer
    // uploads it; OBJ counts v up from the image's bottom row. The program's
    // own files say so by their marker, other programs' files follow the
    // format, and only a file in the layout of the program's earlier writer,
    // which wrote the inner value unchanged, is read as it stands. That rule
    // guesses (another program may write the same layout), so it is told
    // whenever it changes what the file's texture looks like.
    const bool earlierLayout = !marked && earlier.holds();
    const bool flipV = !earlierLayout;
    if (earlierLayout && texCoordLines > 0) {
        if (report) report->earlierLayout = true;
        else if (in.kind == VellimIStream::FILE_STREAM && dynamic_cast<VellimIFileStream*>(&in))
            logEarlierObjLayout(static_cast<VellimIFileStream&>(in).getPath());
        else logEarlierObjLayout("an OBJ text");
    }

    // Pass 2: values.
    int64_t j = 0, i = 0, written = 0, droppedFaces = 0;
    uint8_t currentMaterial = 0;
    bool withTexIndices = false;
    // The part that statements belong to: the only one of a file without "o";
    // the leading unnamed part until the first "o" when there is one; none before
    // an "o" that opens the file; then each "o" starts the next part.
    int64_t currentSub = starts.empty() || leadingPart ? 0 : -1;
    int64_t oSeen = 0;
    std::vector<int32_t> subFaces(std::max<size_t>(mesh->subMeshes.size(), 1), 0);
    std::map<std::string, int> missingMaterials;
    std::vector<long long> vIdx, tIdx;
    while (readLine(in, line, chunk)) {
        const std::string key = firstToken(line);
        if (key.empty()) continue;
        if (key == "v") {
            if (std::sscanf(line.c_str(), " %63s %f %f %f", word, &x, &y, &z) == 4 && j < vertexCount)
                mesh->vertices[size_t(j++)] = Float3{x * scale, y * scale, z * scale};
        } else if (key == "vn") {
            if (std::sscanf(line.c_str(), " %63s %f %f %f", word, &x, &y, &z) == 4) {
                if (i < int64_t(mesh->normals.size())) mesh->normals[size_t(i)] = Float3{x, y, z};
                else mesh->normals.push_back(Float3{x, y, z});
                ++i;
            }
        } else if (key == "vt") {
            if (std::sscanf(line.c_str(), " %63s %f %f", word, &x, &y) == 3)
                mesh->texCoords.push_back(Float3{x, flipV ? 1.0f - y : y, 0});
            else logWarning("ReadOBJ: invalid texture data in obj file.");
        } else if (key == "o") {
            std::string name;
            if (restOfLine(line, name)) {
                ++oSeen;
                currentSub = leadingPart ? oSeen : oSeen - 1;
            }
        } else if (key == "usemtl") {
            std::string name;
            if (!restOfLine(line, name)) {
                logWarning("ReadOBJ: invalid usemtl statement in obj file");
                continue;
            }
            auto it = table.find(name);
            const int64_t position = it == table.end() ? -1 : std::distance(table.begin(), it);
            if (position >= 0 && position < 255) {
                currentMaterial = uint8_t(position);
            } else {
                // The polygons that follow get a default material of that name of
                // their own, appended to the mesh's list. A name is told once,
                // however many statements select it.
                auto m = missingMaterials.find(name);
                if (m == missingMaterials.end()) {
                    if (report) report->missingMaterials.push_back(name);
                    else logWarning("ReadOBJ: cannot find material '%s'", name.c_str());
                    int index = 0;
                    if (mesh->materials.size() < 255) {
                        MeshMaterial def(0);
                        def.name = name;
                        index = mesh->addMaterial(def);
                    }
                    m = missingMaterials.emplace(name, index).first;
                }
                currentMaterial = uint8_t(m->second);
            }
        } else if (key == "f") {
            const std::vector<std::string> tokens = tokenizeLine(line, " \t\r\n", true);
            if (tokens.size() < 4) continue;
            vIdx.clear();
            tIdx.clear();
            bool valid = true;
            for (size_t c = 1; c < tokens.size(); ++c) {
                const std::vector<std::string> pieces = tokenizeString(tokens[c], "/");
                long long v = 0;
                if (!parseIndex(pieces[0], v) || v == 0) {
                    valid = false;
                    break;
                }
                // Negative indices count back from the latest vertex read.
                const long long resolved = v > 0 ? v - 1 : j + v;
                if (resolved < 0 || resolved >= vertexCount) {
                    valid = false;
                    break;
                }
                vIdx.push_back(resolved);
                long long t = -1;
                if (pieces.size() >= 2 && !pieces[1].empty()) {
                    withTexIndices = true;
                    long long raw = 0;
                    if (!parseIndex(pieces[1], raw) || raw == 0) t = INT_MIN;
                    else t = raw > 0 ? raw - 1 : int64_t(mesh->texCoords.size()) + raw;
                    // An index that names no coordinate fails the check after
                    // reading, which then drops the file's texture indices.
                    if (t < 0 || t > INT_MAX) t = INT_MIN;
                }
                tIdx.push_back(t);
            }
            if (!valid) {
                ++droppedFaces;
                continue;
            }
            for (size_t m = 2; m < vIdx.size() && written < triangleTotal; ++m) {
                mesh->faces[size_t(written)] = Int3{int32_t(vIdx[0]), int32_t(vIdx[m - 1]), int32_t(vIdx[m])};
                mesh->texCoordIndices[size_t(written)] = Int3{int32_t(tIdx[0]), int32_t(tIdx[m - 1]), int32_t(tIdx[m])};
                mesh->faceMaterials[size_t(written)] = currentMaterial;
                if (currentSub >= 0 && size_t(currentSub) < subFaces.size()) ++subFaces[size_t(currentSub)];
                ++written;
            }
        }
    }
    if (report) report->droppedFaces = droppedFaces;
    else if (droppedFaces > 0)
        logWarning("ReadOBJ: %lld faces with missing or out-of-range vertex indices dropped",
                   static_cast<long long>(droppedFaces));

    mesh->faces.resize(size_t(written));
    mesh->faceMaterials.resize(size_t(written));
    mesh->vertices.resize(size_t(j));
    mesh->previousVertices = mesh->vertices;
    if (!starts.empty())
        for (size_t k = 0; k < mesh->subMeshes.size(); ++k) mesh->subMeshes[k].faceCount = subFaces[k];
    else
        mesh->subMeshes[0].faceCount = int32_t(written);
    if (mesh->materials.empty()) mesh->addMaterial(MeshMaterial(0));
    if (withTexIndices) mesh->texCoordIndices.resize(size_t(written));
    else mesh->texCoordIndices.clear();
    if (normalCount > 0 && i == j) {
        mesh->normals.resize(size_t(i));
    } else {
        // Normals are taken per vertex; a file whose normal list does not match its
        // vertices (normals indexed separately) gets them from its triangles.
        if (normalCount > 0) logNote("ReadOBJ: %lld normals for %lld vertices, computing normals", (long long)i, (long long)j);
        mesh->computeNormals();
    }
    if (!mesh->checkTexCoordIndices()) mesh->texCoordIndices.clear();
    return mesh;
}

void logEarlierObjLayout(const std::string& file) {
    logNote("ReadOBJ: %s has no marker line and is in the layout of the program's earlier OBJ writer (no comment, "
            "numbers with six decimals, triangles only), so its texture v is read as written, counting down from the "
            "image's top row; a file of another program in that layout is read the OBJ way once a comment line is "
            "added to it",
            file.c_str());
}

std::shared_ptr<MeshBuffer> readOBJFile(const std::string& path, float scale, ObjReadReport* report) {
    try {
        VellimIFileStream in(path);
        return ReadOBJ(in, nullptr, scale, report);
    } catch (const std::exception& e) {
        if (report) report->error = e.what();
        else logWarning("ReadOBJ: cannot read %s: %s", path.c_str(), e.what());
        return nullptr;
    }
}

// -------------------------------------------------------------------- writing

namespace {
const std::string& materialName(const MeshMaterial& m) {
    static const std::string fallback = "material";
    return m.name.empty() ? fallback : m.name;
}
} // namespace

void writeOBJMesh(VellimOStream& out, const MeshBuffer& m, const char* mtlPath, float s) {
    const int64_t nv = int64_t(m.vertices.size());
    const int64_t nf = int64_t(m.faces.size());
    // Parts that do not cover the lists exactly (a mesh made from packed bytes has
    // none) are written as one part, so that no vertex or triangle is left out.
    std::vector<SubMesh> parts = m.subMeshes;
    int64_t sumV = 0, sumF = 0;
    for (const SubMesh& sm : parts) {
        sumV += sm.vertexCount;
        sumF += sm.faceCount;
        if (sm.vertexCount < 0 || sm.faceCount < 0) sumV = -1;
    }
    if (parts.empty() || sumV != nv || sumF != nf)
        parts.assign(1, SubMesh(int32_t(nv), int32_t(nf), 0, parts.size() == 1 ? parts[0].name : std::string()));

    const bool withNormals = !m.normals.empty() && int64_t(m.normals.size()) == nv;
    const bool perTriangleUv = !m.texCoordIndices.empty() && int64_t(m.texCoordIndices.size()) == nf;
    const int64_t nt = int64_t(m.texCoords.size());
    int last = -1;
    bool wroteUsemtl = false, wroteTexCoords = false;
    int64_t v0 = 0, f0 = 0;
    out.printf("%s\n", OBJ_FILE_MARKER);
    for (const SubMesh& sm : parts) {
        if (!sm.name.empty()) out.printf("o %s\n", sm.name.c_str());
        for (int64_t v = v0; v < v0 + sm.vertexCount; ++v) {
            const Float3& p = m.vertices[size_t(v)];
            out.printf("v %f %f %f\n", double(p[0] * s), double(p[1] * s), double(p[2] * s));
        }
        if (withNormals)
            for (int64_t v = v0; v < v0 + sm.vertexCount; ++v) {
                const Float3& n = m.normals[size_t(v)];
                out.printf("vn %f %f %f\n", double(n[0]), double(n[1]), double(n[2]));
            }
        if (!m.texCoordIndices.empty() && !perTriangleUv) logWarning("some but not all faces are missing UV coordinates");
        // Every texture coordinate goes before the first face: readers that take
        // the file in one pass (assimp among them) resolve a face's "v/t" corners
        // against the coordinates read so far, and with normals already read they
        // take the second index for a normal's. The list is shared by all parts.
        if (!wroteTexCoords) {
            // v counts up from the image's bottom row in the file.
            for (const Float3& t : m.texCoords) out.printf("vt %f %f\n", double(t[0]), 1.0 - double(t[1]));
            wroteTexCoords = true;
        }
        for (int64_t t = f0; t < f0 + sm.faceCount; ++t) {
            if (size_t(t) < m.faceMaterials.size() && int(m.faceMaterials[size_t(t)]) != last) {
                last = m.faceMaterials[size_t(t)];
                const size_t mi = size_t(last) < m.materials.size() ? size_t(last) : 0;
                out.printf("usemtl %s\n", m.materials.empty() ? "default" : materialName(m.materials[mi]).c_str());
                wroteUsemtl = true;
            }
            const Int3& f = m.faces[size_t(t)];
            bool uv = perTriangleUv;
            if (uv) {
                const Int3& ti = m.texCoordIndices[size_t(t)];
                for (int c = 0; c < 3; ++c) {
                    if (ti[c] >= nt) logWarning("face %d: uv index out of range (%d >= %d)", int(t), ti[c], int(nt));
                    if (ti[c] < 0 || ti[c] >= nt) uv = false;
                }
            }
            if (uv) {
                const Int3& ti = m.texCoordIndices[size_t(t)];
                out.printf("f %u/%u %u/%u %u/%u\n", unsigned(f[0] + 1), unsigned(ti[0] + 1), unsigned(f[1] + 1),
                           unsigned(ti[1] + 1), unsigned(f[2] + 1), unsigned(ti[2] + 1));
            } else {
                out.printf("f %u %u %u\n", unsigned(f[0] + 1), unsigned(f[1] + 1), unsigned(f[2] + 1));
            }
        }
        v0 += sm.vertexCount;
        f0 += sm.faceCount;
    }
    if (mtlPath && wroteUsemtl) out.printf("mtllib %s\n", fileNameOf(mtlPath).c_str());
}

void writeMTL(VellimOStream& out, const MeshBuffer& m, const char* texturePath) {
    for (const MeshMaterial& mat : m.materials) {
        out.printf("newmtl %s\n", materialName(mat).c_str());
        if (mat.shadingModel == 0) {
            out.printf("Ka %g %g %g\n", double(mat.ambient[0]), double(mat.ambient[1]), double(mat.ambient[2]));
            out.printf("Kd %g %g %g\n", double(mat.diffuse[0]), double(mat.diffuse[1]), double(mat.diffuse[2]));
            out.printf("Ke %g %g %g\n", double(mat.emissive[0]), double(mat.emissive[1]), double(mat.emissive[2]));
            out.printf("Ks %g %g %g\n", double(mat.specular[0]), double(mat.specular[1]), double(mat.specular[2]));
            out.printf("Ns %g\n", double(mat.shininess));
            if (texturePath) out.printf("map_Kd %s\n", texturePath);
        } else {
            out.printf("Kd %g %g %g\n", double(mat.ambient[0]), double(mat.ambient[1]), double(mat.ambient[2]));
            out.printf("Km %g %g %g\n", double(mat.specular[0]), double(mat.specular[1]), double(mat.specular[2]));
            out.printf("Kr %g %g %g\n", double(mat.diffuse[0]), double(mat.diffuse[1]), double(mat.diffuse[2]));
        }
    }
}

bool WriteOBJ(const std::string& path, const std::shared_ptr<const MeshBuffer>& mesh,
              const std::shared_ptr<ImageBuffer>& image, float scale) {
    if (!mesh) {
        logWarning("WriteOBJ: cannot write mesh. Mesh is NULL");
        return false;
    }
    std::string base = path;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".obj") == 0) base.resize(base.size() - 4);
    const std::string mtlPath = base + ".mtl";
    try {
        VellimOFileStream obj(path);
        writeOBJMesh(obj, *mesh, mtlPath.c_str(), scale);
        obj.close();
        if (!mesh->faceMaterials.empty() || image) {
            VellimOFileStream mtl(mtlPath);
            if (image) {
                const std::string texturePath = base + ".png";
                // The library names the texture beside it, as other programs look
                // it up relative to the library's folder.
                const std::string textureName = fileNameOf(texturePath);
                writeMTL(mtl, *mesh, textureName.c_str());
                cv::Mat rgb = image->convertToOpenCV();
                cv::Mat bgr;
                cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
                // Written beside the target, synced and renamed over it, like
                // the texts, so that a refused write keeps the previous texture.
                std::vector<uchar> png;
                if (!cv::imencode(".png", bgr, png)) raiseError("WriteOBJ: cannot encode texture %s", texturePath.c_str());
                SafeFileWriter out;
                if (!out.open(texturePath)) raiseError("WriteOBJ: cannot write texture %s", texturePath.c_str());
                if (std::fwrite(png.data(), 1, png.size(), out.file()) != png.size()) out.markFailed();
                if (!out.commit()) raiseError("WriteOBJ: cannot write texture %s", texturePath.c_str());
            } else {
                writeMTL(mtl, *mesh, nullptr);
            }
            mtl.close();
        }
        return true;
    } catch (const std::exception& e) {
        logWarning("WriteOBJ: cannot write %s: %s", path.c_str(), e.what());
        return false;
    }
}
