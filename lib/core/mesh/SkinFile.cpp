/*
 * Turns the text of a skin file into joint-and-weight lists per vertex, and writes such lists back
 * out. readSkinning looks at the first word of the stream to choose one of four layout readers,
 * which tie the weights to joints of the target skeleton and gather them through addInfluence. In
 * two of the layouts a name the skeleton lacks can be carried over to an ancestor through a
 * reference skeleton. WriteCharacter produces the sectioned layout, so its output and
 * readSectioned must change together.
 */
#include "core/mesh/SkinFile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

#include "core/mesh/MeshBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

namespace {

constexpr int LINE_SIZE = 33000;
constexpr size_t RESERVED_VERTICES = 20000;
const char* const BLANKS = " \t\r\n";
const char* const TABLE_DELIMITERS = " \t\r\n,|";

// Number reads of the skin readers: a string-stream read from the start of the
// token in the "C" conventions; a token that does not start with a number gives
// -1 (integers) or the largest float.
int readInt(const std::string& token) {
    std::istringstream s(token);
    s.imbue(std::locale::classic());
    int v = 0;
    if (!(s >> v)) return -1;
    return v;
}

float readFloat(const std::string& token) {
    std::istringstream s(token);
    s.imbue(std::locale::classic());
    float v = 0;
    if (!(s >> v)) return FLT_MAX;
    return v;
}

// Adds (joint, weight) to a vertex: merged into the last entry when that is the
// same joint, else appended.
void addInfluence(VertexSkinning& v, int32_t joint, float weight) {
    // Only the last entry is compared: joints 7, 7, 9 with weights 0.25, 0.5, 0.25 become (7,
    // 0.75) and (9, 0.25), but 7, 9, 7 stays three entries. Both lists grow together, which keeps
    // each weight at the position of its joint.
    if (!v.jointIndices.empty() && v.jointIndices.back() == joint) {
        v.weights.back() += weight;
        return;
    }
    v.jointIndices.push_back(joint);
    v.weights.push_back(weight);
}

// Last joint of the complex joint that joint j belongs to (j itself when the
// skeleton's complex-joint tables do not describe it).
int32_t lastOfComplexJoint(const Skeleton& s, int32_t j) {
    const Joint* joint = s.getJoint(j);
    if (!joint) return -1;
    // First joint plus count minus one: a complex joint that starts at 4 and has 3 joints ends at
    // 6. The sum is made in 64 bits so that extreme table values cannot overflow before the range
    // check below.
    const int64_t last = int64_t(joint->complexJointIndex) + int64_t(joint->complexJointCount) - 1;
    if (last < 0 || last >= s.getNumJoints() || joint->complexJointCount <= 0) return j;
    return static_cast<int32_t>(last);
}

// UNKNOWN means the name is in neither skeleton or there is no reference to ask; NO_ANCESTOR means
// the reference has the name but the walk up from it met no joint of the target. Callers use the
// difference only for the wording of their warning.
enum class Resolve { FOUND, UNKNOWN, NO_ANCESTOR };

// Name lookup in S, else through R: the nearest complex-joint ancestor of the
// name in R that S has.
int32_t resolveJoint(const std::string& name, const Skeleton& s, const Skeleton* r, Resolve& how) {
    const int direct = s.getJointIndex(name);
    if (direct >= 0) {
        how = Resolve::FOUND;
        return direct;
    }
    if (!r) {
        how = Resolve::UNKNOWN;
        return -1;
    }
    const int ri = r->getJointIndex(name);
    if (ri < 0) {
        how = Resolve::UNKNOWN;
        return -1;
    }
    // The walk starts at the parent because the name itself has already failed in the target. If
    // the reference has finger under hand under arm and the target has only arm, finger resolves
    // to arm.
    int o = r->getComplexJointParent(ri);
    // Each step moves to a strictly earlier complex joint in a finalised skeleton;
    // the bound keeps a damaged table from looping.
    for (int guard = 0; o != -1 && guard <= r->getNumJoints(); ++guard) {
        const Joint* rj = r->getJoint(o);
        if (!rj) break;
        const int j = s.getJointIndex(rj->name);
        if (j >= 0) {
            how = Resolve::FOUND;
            return j;
        }
        o = r->getComplexJointParent(o);
    }
    how = Resolve::NO_ANCESTOR;
    return -1;
}

enum class Section { NONE, SKINMAP, SKIN, BLEND_NAMES, BLEND_SHAPES };

// A BEGIN line sets the section, which stays in force until the next BEGIN. Order counts: the skin
// map must come before the weights that index it, and the shape names before the offsets, because
// the number of names fixes how an offset line is split.
std::vector<VertexSkinning> readSectioned(VellimIStream& in, const Skeleton& s, const Skeleton* r,
                                          std::vector<std::string>* names, std::vector<std::vector<Float3>>* offsets,
                                          std::vector<char>& buffer) {
    std::vector<VertexSkinning> result;
    result.reserve(RESERVED_VERTICES);
    std::vector<int32_t> skinMap(static_cast<size_t>(s.getNumJoints()));
    // Identity map as the default: without a skinmap section, the indices in the skin lines are
    // taken directly as joint indices of the skeleton.
    for (size_t k = 0; k < skinMap.size(); ++k) skinMap[k] = static_cast<int32_t>(k);
    Section state = Section::NONE;
    size_t shapeCount = 0;
    while (!in.eof()) {
        if (!in.gets(buffer.data(), LINE_SIZE)) break;
        const char* line = buffer.data();
        const std::vector<std::string> tokens = tokenizeLine(line, BLANKS, true);
        if (tokens.empty() || tokens[0] == "#") continue;
        if (tokens[0] == "BEGIN") {
            const std::string section = tokens.size() > 1 ? tokens[1] : std::string();
            if (section == "skinmap") state = Section::SKINMAP;
            else if (section == "skin") state = Section::SKIN;
            else if (section == "blendShapeNames") state = Section::BLEND_NAMES;
            else if (section == "blendShapes") state = Section::BLEND_SHAPES;
            else raiseError("readSkinning: found invalid header:\n %s", line);
            continue;
        }
        switch (state) {
        case Section::NONE:
            logWarning("readSkinning: expected BEGIN skin, found:\n %s", line);
            break;
        case Section::SKINMAP:
            // The whole map has to stand on one line, because each further line of the section
            // starts it anew.
            skinMap.clear();
            for (const std::string& t : tokens) {
                Resolve how;
                const int32_t j = resolveJoint(t, s, r, how);
                if (how == Resolve::FOUND) {
                    skinMap.push_back(j);
                } else {
                    if (how == Resolve::UNKNOWN) logWarning("Invalid joint name %s found in skin map", t.c_str());
                    else logWarning("Invalid joint name %s found in ref skin map...", t.c_str());
                    // Holds the place so that later names keep theirs. In "hip ghost knee", index
                    // 2 must still mean knee; the weights given to ghost go to joint 0.
                    skinMap.push_back(0);
                }
            }
            break;
        case Section::SKIN: {
            VertexSkinning v;
            for (size_t k = 0; k + 1 < tokens.size(); k += 2) {
                const int idx = readInt(tokens[k]);
                const float w = readFloat(tokens[k + 1]);
                if (idx < 0 || static_cast<size_t>(idx) >= skinMap.size()) {
                    logWarning("invalid skin joint index (%d >= %d)\n", idx, int(skinMap.size()));
                    continue;
                }
                addInfluence(v, skinMap[static_cast<size_t>(idx)], w);
            }
            // A line without a usable pair adds no entry, so list positions follow the vertex
            // order only if every vertex has one. WriteCharacter writes at least one pair for each
            // vertex.
            if (!v.jointIndices.empty()) result.push_back(std::move(v));
            break;
        }
        case Section::BLEND_NAMES:
            shapeCount = tokens.size();
            if (names) *names = tokens;
            if (offsets) offsets->resize(shapeCount);
            break;
        case Section::BLEND_SHAPES:
            // An offset line carries three numbers for each shape: with two shapes, tokens 0 to 2
            // go to shape 0 and tokens 3 to 5 to shape 1. Lines of another length are skipped
            // whole, so no shape gains an entry that the others lack.
            if (offsets && shapeCount > 0 && tokens.size() == 3 * shapeCount && offsets->size() == shapeCount) {
                for (size_t k = 0; k < shapeCount; ++k)
                    (*offsets)[k].push_back(
                        Float3{readFloat(tokens[3 * k]), readFloat(tokens[3 * k + 1]), readFloat(tokens[3 * k + 2])});
            }
            break;
        }
    }
    return result;
}

std::vector<VertexSkinning> readMayaTable(VellimIStream& in, const Skeleton& s, const Skeleton* r,
                                          std::vector<char>& buffer) {
    std::vector<VertexSkinning> result;
    result.reserve(RESERVED_VERTICES);
    std::vector<int32_t> columns;
    bool haveHeader = false;
    while (!in.eof()) {
        if (!in.gets(buffer.data(), LINE_SIZE)) break;
        const std::vector<std::string> tokens = tokenizeLine(buffer.data(), TABLE_DELIMITERS, true);
        if (tokens.empty() || tokens[0] == "#") continue;
        if (!haveHeader) {
            haveHeader = true;
            for (const std::string& name : tokens) {
                Resolve how;
                const int32_t c = resolveJoint(name, s, r, how);
                if (how == Resolve::FOUND) {
                    columns.push_back(lastOfComplexJoint(s, c));
                } else {
                    if (how == Resolve::UNKNOWN) logWarning("Could not find joint with name %s...", name.c_str());
                    else logWarning("Could not find joint with name %s at all...", name.c_str());
                    // Keeps the columns lined up with the weights below; a positive weight in such
                    // a column is stored with joint -1, which WriteCharacter passes over.
                    columns.push_back(-1);
                }
            }
            continue;
        }
        VertexSkinning v;
        for (size_t c = 0; c < columns.size() && c < tokens.size(); ++c) {
            const float w = readFloat(tokens[c]);
            if (w > 0) addInfluence(v, columns[c], w);
        }
        if (!v.jointIndices.empty()) result.push_back(std::move(v));
    }
    return result;
}

std::vector<VertexSkinning> readBareTable(VellimIStream& in, const Skeleton& s) {
    // The layout check in readSkinning has already consumed two words, which here are weights of
    // the first vertex.
    in.rewind();
    // One column per complex joint that ends where the next one starts (the first
    // such place skipped): the last joint of the complex joint above the one that
    // just ended; then the skeleton's last joint.
    std::vector<int32_t> map;
    const int n = s.getNumJoints();
    bool first = true;
    for (int j = 1; j < n; ++j) {
        if (s.joints[size_t(j)].complexJointIndex == s.joints[size_t(j - 1)].complexJointIndex) continue;
        if (first) {
            first = false;
            continue;
        }
        // Example with six joints and complex joints starting at 0, 1, 3 and 4: the change at 1 is
        // skipped; at 3 the one made of 1 and 2 has ended, and its parent 0 gives column 0; at 4
        // the one made of 3 has ended, and a parent of 2 gives column 2. Joint 5 is added last, so
        // the map is 0, 2, 5.
        const Joint* start = s.getJoint(s.joints[size_t(j - 1)].complexJointIndex);
        const int parent = start ? start->parent : -1;
        map.push_back(parent < 0 ? -1 : lastOfComplexJoint(s, parent));
    }
    // This entry also keeps the map from being empty, so each round of the loop below tries to
    // read a number and the loop can end.
    map.push_back(n - 1);

    std::vector<VertexSkinning> result;
    result.reserve(RESERVED_VERTICES);
    bool more = true;
    while (more && !in.eof()) {
        VertexSkinning v;
        // Line breaks carry no meaning here: a vertex is the next map.size() numbers of the
        // stream.
        for (int32_t joint : map) {
            float value = 0;
            if (!in.scanf(1, "%f", &value)) {
                more = false;
                break;
            }
            if (value > 0) addInfluence(v, joint, value);
        }
        if (!v.jointIndices.empty()) result.push_back(std::move(v));
    }
    return result;
}

} // namespace

// The export lists points by joint, not joints by vertex: a weights line sets the current joint,
// and the point lines after it add that joint's weight to the vertices they name. Matching is by
// line and token position, so each element has to start its line and keep its attribute order.
std::vector<VertexSkinning> readMayaXmlSkinning(VellimIStream& in, const std::shared_ptr<const Skeleton>& skeleton,
                                                int64_t vertexLimit) {
    std::vector<VertexSkinning> result;
    if (!skeleton) return result;
    const Skeleton& s = *skeleton;
    std::vector<char> buffer(LINE_SIZE);
    in.rewind();
    int32_t current = -1;
    bool warnedLimit = false;
    while (!in.eof()) {
        if (!in.gets(buffer.data(), LINE_SIZE)) break;
        const std::vector<std::string> tokens = tokenizeLine(buffer.data(), BLANKS, true);
        if (tokens.empty() || tokens[0] == "#") continue;
        if (tokens[0] == "<weights") {
            // Cut at quotes and colons, the third token must give exactly three pieces, with the
            // joint name last. Anything else discards all that was gathered so far.
            const std::vector<std::string> pieces =
                tokens.size() > 2 ? splitString(tokens[2], "\":", true) : std::vector<std::string>();
            if (pieces.size() != 3) {
                logWarning("Can't read xml skinning format correctly... :-(");
                return {};
            }
            const int j = s.getJointIndex(pieces[2]);
            if (j < 0) {
                logWarning("Could not find joint %s when reading maya xml skinning...", pieces[2].c_str());
                return {};
            }
            current = lastOfComplexJoint(s, j);
        } else if (tokens[0] == "<point" && current >= 0) {
            const std::vector<std::string> a =
                tokens.size() > 1 ? splitString(tokens[1], "\"", true) : std::vector<std::string>();
            const std::vector<std::string> b =
                tokens.size() > 2 ? splitString(tokens[2], "\"", true) : std::vector<std::string>();
            if (a.size() < 2 || b.size() < 2) {
                logWarning("Can't read xml skinning format correctly... :-(");
                return {};
            }
            const int index = readInt(a[1]);
            const float weight = readFloat(b[1]);
            if (index < 0) continue;
            if (int64_t(index) >= vertexLimit) {
                // A point beyond the mesh would make the list grow without bound.
                if (!warnedLimit)
                    logWarning("maya xml skinning: point index %d is beyond the vertex count %lld, ignored", index,
                               static_cast<long long>(vertexLimit));
                warnedLimit = true;
                continue;
            }
            // The list grows to the highest index named: with 3 entries, index 7 makes it 8 long
            // and leaves 3 to 6 empty. Positions therefore equal vertex numbers, and vertices past
            // the last named one have no entry.
            if (static_cast<size_t>(index) >= result.size()) result.resize(static_cast<size_t>(index) + 1);
            addInfluence(result[static_cast<size_t>(index)], current, weight);
        }
    }
    return result;
}

std::vector<VertexSkinning> readSkinning(VellimIStream& in, const std::shared_ptr<const Skeleton>& skeleton,
                                         const std::shared_ptr<const Skeleton>& referenceSkeleton,
                                         std::vector<std::string>* names, std::vector<std::vector<Float3>>* offsets,
                                         int64_t vertexLimit) {
    if (!skeleton) raiseError("readSkinning: no skeleton");
    char word[8] = {0};
    char version[8] = {0};
    // The width of 4 cuts "<?xml" to the "<?xm" compared below and, with its terminator, fits the
    // 8 bytes. With fewer than two words the first is cleared, which sends the stream to the bare
    // table reader.
    if (!in.scanf(2, "%4s %4s\n", word, version)) word[0] = 0;
    std::vector<char> buffer(LINE_SIZE);
    const Skeleton* r = referenceSkeleton.get();
    if (std::strcmp(word, "<?xm") == 0) return readMayaXmlSkinning(in, skeleton, vertexLimit);
    // This reader and the Maya table one continue behind the two header words, while the other two
    // rewind and begin again. Only this layout fills names and offsets.
    if (std::strcmp(word, "Skin") == 0) return readSectioned(in, *skeleton, r, names, offsets, buffer);
    if (std::strcmp(word, "Maya") == 0) return readMayaTable(in, *skeleton, r, buffer);
    return readBareTable(in, *skeleton);
}

std::vector<VertexSkinning> readSkinningFile(const std::string& path, const std::shared_ptr<const Skeleton>& skeleton,
                                             const std::shared_ptr<const Skeleton>& referenceSkeleton,
                                             std::vector<std::string>* names, std::vector<std::vector<Float3>>* offsets,
                                             int64_t vertexLimit) {
    // Names and offsets are filled while reading, so after a failure they may hold part of the
    // file although the returned list is empty.
    try {
        VellimIFileStream in(path);
        std::vector<VertexSkinning> w = readSkinning(in, skeleton, referenceSkeleton, names, offsets, vertexLimit);
        in.close();
        return w;
    } catch (const std::exception&) {
        logWarning("could not read skinning weights!");
        return {};
    }
}

// Works in two passes: the first marks the joints that occur, the second writes each vertex with
// indices into the resulting short list. With joints 2 and 5 in use, their names are written in
// that order and joint 5 appears as index 1.
void WriteCharacter(VellimOStream& out, const Character* c, const std::vector<VertexSkinning>& w) {
    if (!c || !c->skeleton) return;
    const Skeleton& s = *c->skeleton;
    const size_t jointCount = static_cast<size_t>(s.getNumJoints());
    out.printf("Skin v0.2\n\n");
    out.printf("BEGIN skinmap\n");
    std::vector<char> used(jointCount, 0);
    bool someWithout = false;
    for (const VertexSkinning& v : w) {
        bool any = false;
        for (int32_t j : v.jointIndices)
            if (j >= 0 && static_cast<size_t>(j) < jointCount) used[size_t(j)] = 1, any = true;
        if (!any) someWithout = true;
    }
    // A vertex without influences is written with full weight on skin-map
    // position 0, so that position has to exist for the file to read back.
    if (someWithout && jointCount > 0 && std::find(used.begin(), used.end(), 1) == used.end()) used[0] = 1;
    std::vector<int32_t> position(jointCount, -1);
    out.printf("  ");
    int32_t next = 0;
    for (size_t j = 0; j < jointCount; ++j) {
        if (!used[j]) continue;
        out.printf("%s ", s.joints[j].name.c_str());
        position[j] = next++;
    }
    out.printf("\n");
    out.printf("BEGIN skin\n");
    bool warned = false;
    for (size_t i = 0; i < w.size(); ++i) {
        out.printf("  ");
        const VertexSkinning& v = w[i];
        bool wrote = false;
        const size_t k = std::min(v.jointIndices.size(), v.weights.size());
        for (size_t e = 0; e < k; ++e) {
            const int32_t j = v.jointIndices[e];
            if (j < 0 || static_cast<size_t>(j) >= jointCount) continue;
            out.printf(" %d % 7.5f", position[size_t(j)], double(v.weights[e]));
            wrote = true;
        }
        if (!wrote) {
            out.printf(" %d % 7.5f", 0, 1.0);
            if (!warned) {
                std::string subName;
                if (c->baseMesh) {
                    // Vertices are numbered through the sub meshes one after another: with counts
                    // 100 and 50, vertex 120 lies in the second, which covers 100 to 149.
                    int64_t start = 0;
                    for (const SubMesh& sm : c->baseMesh->subMeshes) {
                        if (int64_t(i) >= start && int64_t(i) < start + sm.vertexCount) {
                            subName = sm.name;
                            break;
                        }
                        start += sm.vertexCount;
                    }
                }
                logWarning("WriteCharacter: some vertices have no skinning. first one at %d in sub mesh %s", int(i),
                           subName.c_str());
                warned = true;
            }
        }
        out.printf("\n");
    }
    const MeshBuffer* mesh = c->baseMesh.get();
    if (mesh && !mesh->blendShapes.empty()) {
        out.printf("BEGIN blendShapeNames\n");
        for (size_t k = 0; k < mesh->blendShapes.size(); ++k)
            out.printf("%s ", k < mesh->blendShapeNames.size() ? mesh->blendShapeNames[k].c_str() : "");
        out.printf("\n");
        out.printf("BEGIN blendShapes\n");
        // The first shape sets the number of rows; a shorter one is padded with zero offsets and a
        // longer one is cut.
        const size_t n = mesh->blendShapes[0].size();
        auto clean = [](float x) { return std::fabs(x) < 0.001f ? 0.0 : double(x); };
        for (size_t i = 0; i < n; ++i) {
            for (const std::vector<Float3>& shape : mesh->blendShapes) {
                const Float3 o = i < shape.size() ? shape[i] : Float3{0, 0, 0};
                out.printf(" %g %g %g", clean(o[0]), clean(o[1]), clean(o[2]));
            }
            out.printf("\n");
        }
    }
}
