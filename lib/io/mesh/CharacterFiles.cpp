#include "io/mesh/CharacterFiles.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "core/image/ImageBufferCv.h"
#include "core/image/ImageHeader.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/mesh/SkinFile.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimOStream.h"
#include "io/fbx/FBXReader.h"
#include "io/mesh/CharacterSkeletonFiles.h"
#include "io/mesh/ObjFile.h"
#include "platform/PlatformFiles.h"

namespace {

// Whether the file is there to be read. A FIFO, socket or device in its
// place is named and taken as absent: reading it would wait for a writer or
// read what no writer of ours wrote.
bool canOpen(const std::string& path) {
    int error = 0;
    if (platform::isRegularFile(path, error)) return true;
    if (error < 0) logWarning("%s: %s", path.c_str(), platform::fileErrorText(error).c_str());
    return false;
}

// Position of the extension's '.' within the file name (after the last '/'), or
// npos when the file name has none.
size_t extensionDot(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

// Mesh and weights of a ".skel.fbx" character: the first character of the file.
// The FBX lock is released once the mesh is taken; the reader stays with the
// character as its source.
bool loadFbxCharacterMesh(const std::string& path, std::shared_ptr<MeshBuffer>& mesh,
                          std::vector<VertexSkinning>& weights, std::shared_ptr<FBXReader>& source) {
    std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
    std::shared_ptr<Character> fbxCharacter = reader->getMesh(-1, false);
    reader->releaseFbxMutex();
    if (!fbxCharacter || !fbxCharacter->baseMesh) return false;
    mesh = fbxCharacter->baseMesh;
    weights = fbxCharacter->skinningWeights;
    source = reader;
    return true;
}

// The set's texture, when it has one, as the mesh's only texture. Empty when
// there is none or it was read; otherwise what is wrong, naming the file.
std::string readTexture(const std::string& pngPath, MeshBuffer& mesh) {
    if (!canOpen(pngPath)) return std::string();
    // Sized from its header before the decoder takes memory for its pixels.
    std::string refusal;
    if (!imageFileSizeAllowed(pngPath, refusal)) return refusal;
    cv::Mat bgr;
    try {
        bgr = cv::imread(pngPath, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        return pngPath + " is damaged: the texture cannot be read (" + e.what() + ")";
    }
    if (bgr.empty()) return pngPath + " is damaged: the texture cannot be read";
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    mesh.textures.assign(1, rgb);
    return std::string();
}

// Whether a text file ends without its last line feed (or is empty).
bool cutShort(const std::string& path) {
    int error = 0;
    FILE* f = platform::openRegularStream(path, error);
    if (!f) return false;
    bool cut = true;
    if (std::fseek(f, -1, SEEK_END) == 0) cut = std::fgetc(f) != '\n';
    std::fclose(f);
    return cut;
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string s;
    for (size_t k = 0; k < names.size() && k < 3; ++k) s += (k ? ", '" : "'") + names[k] + "'";
    if (names.size() > 3) s += formatString(" and %zu more", names.size() - 3);
    return s;
}

// The mesh of an OBJ set: the mesh with its materials, the weights and the
// texture. Empty when all of them read whole; otherwise what is wrong with the
// first damaged file, naming it (the mesh is then not to be used). A file is
// damaged when it holds nothing of what it is for, or what it holds does not
// fit the rest of the set.
std::string loadObjMesh(const std::string& objPath, const std::string& skinPath, const std::string& pngPath,
                        const std::shared_ptr<Skeleton>& skeleton, float scale, std::shared_ptr<MeshBuffer>& mesh,
                        std::vector<VertexSkinning>& weights) {
    ObjReadReport report;
    mesh = readOBJFile(objPath, scale, &report);
    if (!mesh) return objPath + " is damaged: " + report.error;
    if (mesh->vertices.empty() || mesh->faces.empty())
        return formatString("%s is damaged: it holds no mesh (%zu vertices, %zu faces)", objPath.c_str(),
                            mesh->vertices.size(), mesh->faces.size());
    if (report.droppedFaces > 0)
        return formatString("%s is damaged: %lld faces name vertices it does not hold", objPath.c_str(),
                            static_cast<long long>(report.droppedFaces));
    // A library that cannot be opened leaves the mesh with default materials,
    // as ever; one that opens but lacks materials the mesh uses is damaged.
    for (const std::string& library : report.unreadableLibraries)
        logWarning("ReadOBJ: cannot open material file %s", library.c_str());
    if (report.earlierLayout) logEarlierObjLayout(objPath);
    if (!report.missingMaterials.empty() && !report.libraries.empty())
        return formatString("%s is damaged: it lacks the material%s %s that %s uses", report.libraries.front().c_str(),
                            report.missingMaterials.size() > 1 ? "s" : "", quotedList(report.missingMaterials).c_str(),
                            objPath.c_str());

    std::vector<std::string> names;
    std::vector<std::vector<Float3>> shapes;
    weights = readSkinningFile(skinPath, skeleton, nullptr, &names, &shapes,
                               static_cast<int64_t>(mesh->vertices.size()));
    // The writer gives every vertex a record: a file with none, or with a
    // number of records other than the mesh's vertex count, is not the mesh's.
    if (weights.empty()) return skinPath + " is damaged: it holds no skinning weights";
    if (weights.size() != mesh->vertices.size()) {
        // Which of the two lost its end: the writer ends every line of both.
        const bool objCut = cutShort(objPath), skinCut = cutShort(skinPath);
        if (objCut != skinCut)
            return formatString("%s is damaged: its last line is cut short (skinning weights for %zu vertices, a "
                                "mesh of %zu)",
                                (objCut ? objPath : skinPath).c_str(), weights.size(), mesh->vertices.size());
        return formatString("%s is damaged: it holds skinning weights for %zu vertices, %s has %zu", skinPath.c_str(),
                            weights.size(), objPath.c_str(), mesh->vertices.size());
    }
    for (size_t k = 0; k < shapes.size(); ++k) {
        if (shapes[k].size() != mesh->vertices.size())
            return formatString("%s is damaged: blend shape %zu has %zu offsets for %zu vertices", skinPath.c_str(), k,
                                shapes[k].size(), mesh->vertices.size());
    }
    for (size_t k = 0; k < shapes.size(); ++k)
        mesh->addBlendShape(shapes[k], k < names.size() ? names[k] : std::string());
    return readTexture(pngPath, *mesh);
}

} // namespace

std::shared_ptr<Character> loadCharacter(const std::string& path, std::vector<float>& dofs, float scale) {
    const size_t dot = extensionDot(path);
    if (dot == std::string::npos) return nullptr;
    const std::string base = path.substr(0, dot);
    const std::string objPath = base + ".obj", fbxPath = base + ".skel.fbx", skelPath = base + ".skel",
                      dofsPath = base + ".dofs", skinPath = base + ".skin", pngPath = base + ".png";
    if (!canOpen(skelPath)) {
        logWarning("%s: unable to open skeleton for character", skelPath.c_str());
        return nullptr;
    }
    if (!canOpen(dofsPath)) {
        logWarning("%s: unable to open parameter file for character", dofsPath.c_str());
        return nullptr;
    }
    try {
        auto skeleton = std::make_shared<Skeleton>();
        loadCharacterSkeleton(*skeleton, skelPath, dofsPath, scale, dofs);

        std::shared_ptr<MeshBuffer> mesh;
        std::vector<VertexSkinning> weights;
        std::shared_ptr<FBXReader> fbxSource;
        if (canOpen(objPath)) {
            if (canOpen(skinPath)) {
                // A damaged part of the mesh costs the mesh, not the character:
                // its skeleton and parameters are sound.
                const std::string damage = loadObjMesh(objPath, skinPath, pngPath, skeleton, scale, mesh, weights);
                if (!damage.empty()) {
                    logWarning("%s; the character is loaded without its mesh", damage.c_str());
                    mesh.reset();
                    weights.clear();
                }
            } else {
                logWarning("%s: unable to open skin for character", skinPath.c_str());
            }
        } else if (canOpen(fbxPath)) {
            if (!loadFbxCharacterMesh(fbxPath, mesh, weights, fbxSource)) {
                logWarning("%s: unable to open mesh for character", fbxPath.c_str());
                mesh.reset();
            }
            if (mesh) {
                const std::string damage = readTexture(pngPath, *mesh);
                if (!damage.empty()) {
                    logWarning("%s; the character is loaded without its mesh", damage.c_str());
                    mesh.reset();
                    weights.clear();
                    fbxSource.reset();
                }
            }
        } else {
            logWarning("%s, %s: unable to open mesh for character", objPath.c_str(), fbxPath.c_str());
        }

        auto character = std::make_shared<Character>(mesh, skeleton, "default");
        if (mesh) {
            try {
                character->setSkinningWeights(weights);
            } catch (const VellimException& e) {
                logWarning("%s does not fit the character: %s; the character is loaded without its mesh",
                           fbxSource ? fbxPath.c_str() : skinPath.c_str(), e.what());
                character = std::make_shared<Character>(nullptr, skeleton, "default");
                fbxSource.reset();
            }
        }
        character->fbxSource = fbxSource;
        return character;
    } catch (const std::exception& e) {
        logWarning("%s: cannot load character: %s", path.c_str(), e.what());
        return nullptr;
    }
}

bool exportCharacter(const std::string& path, const std::shared_ptr<Character>& c, const std::vector<float>& dofs) {
    if (!c || !c->skeleton) return true;
    const size_t dot = extensionDot(path);
    const std::string base = dot == std::string::npos ? path : path.substr(0, dot);
    Skeleton& skeleton = *c->skeleton;
    const size_t dofCount = static_cast<size_t>(skeleton.getNumDofs());
    bool ok = writeCharacterSkeleton(skeleton, base + ".skel", base + ".dofs",
                                     dofs.size() == dofCount ? dofs : std::vector<float>(dofCount, 0.0f));
    if (c->baseMesh) {
        std::shared_ptr<ImageBuffer> image;
        if (!c->baseMesh->textures.empty()) {
            const cv::Mat& texture = c->baseMesh->textures[0];
            cv::Mat rgb;
            if (texture.type() == CV_8UC3) rgb = texture;
            else if (texture.type() == CV_8UC4) cv::cvtColor(texture, rgb, cv::COLOR_RGBA2RGB);
            else logWarning("exportCharacter: texture 0 is not an 8-bit colour image, not written");
            if (!rgb.empty()) image = ImageBuffer::fromColorImage(rgb, false, 0, videoframe_t(), FULL);
        }
        ok = WriteOBJ(base + ".obj", c->baseMesh, image, 1.0f) && ok;
    }
    // With a mesh the weights are always written (one record per vertex), so that
    // the set reads back with its mesh even when no vertex has weights yet.
    if (c->baseMesh || !c->skinningWeights.empty()) {
        std::vector<VertexSkinning> weights = c->skinningWeights;
        if (c->baseMesh && weights.size() != c->baseMesh->vertices.size()) weights.resize(c->baseMesh->vertices.size());
        try {
            VellimOFileStream out(base + ".skin");
            WriteCharacter(out, c.get(), weights);
            out.close();
        } catch (const std::exception& e) {
            logWarning("exportCharacter: cannot write %s.skin: %s", base.c_str(), e.what());
            ok = false;
        }
    }
    return ok;
}
