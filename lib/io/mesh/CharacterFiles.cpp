#include "io/mesh/CharacterFiles.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "core/image/ImageBufferCv.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/mesh/SkinFile.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimOStream.h"
#include "io/fbx/FBXReader.h"
#include "io/mesh/CharacterSkeletonFiles.h"
#include "io/mesh/ObjFile.h"

namespace {

bool canOpen(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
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
                mesh = readOBJFile(objPath, scale);
                if (mesh) {
                    std::vector<std::string> names;
                    std::vector<std::vector<Float3>> shapes;
                    weights = readSkinningFile(skinPath, skeleton, nullptr, &names, &shapes,
                                               static_cast<int64_t>(mesh->vertices.size()));
                    if (weights.empty()) weights.resize(mesh->vertices.size());
                    for (size_t k = 0; k < shapes.size(); ++k)
                        mesh->addBlendShape(shapes[k], k < names.size() ? names[k] : std::string());
                }
            } else {
                logWarning("%s: unable to open skin for character", skinPath.c_str());
            }
        } else if (canOpen(fbxPath)) {
            if (!loadFbxCharacterMesh(fbxPath, mesh, weights, fbxSource)) {
                logWarning("%s: unable to open mesh for character", fbxPath.c_str());
                mesh.reset();
            }
        } else {
            logWarning("%s, %s: unable to open mesh for character", objPath.c_str(), fbxPath.c_str());
        }

        if (mesh && canOpen(pngPath)) {
            cv::Mat bgr = cv::imread(pngPath, cv::IMREAD_COLOR);
            if (!bgr.empty()) {
                cv::Mat rgb;
                cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
                mesh->textures.assign(1, rgb);
            }
        }

        auto character = std::make_shared<Character>(mesh, skeleton, "default");
        if (mesh) character->setSkinningWeights(weights);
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
