/*
 * Builds FBX record trees in memory and saves them to temporary files, so that a test reads scenes
 * whose contents it chose itself. Scene wraps one DocumentBuilder: its helpers add objects, hand
 * back the ids the builder gave out, and link objects by connecting a child id to a parent id.
 * Parents therefore come before children, and a geometry before its layers, skin and clusters.
 * write() finishes the builder and saves the result, so it comes last; readBytes() loads a saved
 * file raw.
 */
#pragma once
// Small FBX scenes written through the FBX layer for the reader tests: nodes
// with attributes and transforms, meshes, skins, bind poses, materials, cameras.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fbx/FbxDocument.h"
#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxScene.h"

namespace fbxfixture {

using fbx::DocumentBuilder;
using fbx::Record;
using fbx::Value;

struct Scene {
    DocumentBuilder b;

    explicit Scene(double centimetresPerUnit = 1.0) { b.setUnitScale(centimetresPerUnit); }

    // A model with a node attribute of the given sub-class ("Null", "LimbNode",
    // "Marker", "Camera"; "" for none) under parent (0 = the scene root).
    int64_t node(const std::string& name, const std::string& attribute, int64_t parent,
                 const std::array<double, 3>& t = {0, 0, 0}, const std::array<double, 3>& r = {0, 0, 0},
                 const std::array<double, 3>& s = {1, 1, 1}, Record** modelOut = nullptr,
                 Record** attributeOut = nullptr) {
        int64_t id;
        // An empty attribute still gives the model the sub-class "Null". What tells it apart from
        // an explicit "Null" is the missing NodeAttribute object below.
        Record& m = b.addObject("Model", name, "Model", attribute.empty() ? "Null" : attribute, id);
        DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", t[0], t[1], t[2], "A");
        DocumentBuilder::addVector(m, "Lcl Rotation", "Lcl Rotation", r[0], r[1], r[2], "A");
        DocumentBuilder::addVector(m, "Lcl Scaling", "Lcl Scaling", s[0], s[1], s[2], "A");
        // Stays 0 when there is no attribute object, which the out-parameter below turns into a
        // null pointer.
        int64_t a = 0;
        if (!attribute.empty()) {
            b.addObject("NodeAttribute", name, "NodeAttribute", attribute, a);
            b.connect(a, id);
        }
        b.connect(id, parent);
        // Looked up by id after the last addObject() of this call, so the pointer handed out does
        // not rest on the reference m taken before it.
        if (modelOut) *modelOut = b.object(id);
        if (attributeOut) *attributeOut = a ? b.object(a) : nullptr;
        return id;
    }

    // A mesh model with its geometry; polygons as FBX stores them (last index of each one complemented).
    int64_t mesh(const std::string& name, int64_t parent, const std::vector<double>& vertices,
                 const std::vector<int64_t>& polygons, int64_t* geometryOut = nullptr,
                 const std::array<double, 3>& t = {0, 0, 0}) {
        int64_t id, g;
        Record& m = b.addObject("Model", name, "Model", "Mesh", id);
        DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", t[0], t[1], t[2], "A");
        Record& geo = b.addObject("Geometry", name + "Shape", "Geometry", "Mesh", g);
        geo.add("Vertices").values = {Value::makeReals(vertices)};
        // The caller passes the indices already encoded: a triangle 0, 1, 2 arrives as 0, 1, -3,
        // since ~2 is -3, and the negative value ends the polygon.
        geo.add("PolygonVertexIndex").values = {Value::makeInts(polygons)};
        // The source comes first and the destination second: the geometry hangs from its model,
        // and the model from the parent.
        b.connect(g, id);
        b.connect(id, parent);
        if (geometryOut) *geometryOut = g;
        return id;
    }

    // The lookup result is dereferenced at once, so the id must be one this scene handed out.
    // geometry() and model() do the same and differ in name alone.
    Record& geometry(int64_t id) { return *b.object(id); }
    Record& model(int64_t id) { return *b.object(id); }

    // uv holds the distinct coordinate pairs, and index has one entry per polygon corner that
    // picks a pair. Two triangles need six indices even if uv holds four pairs.
    void uvs(int64_t geometryId, const std::vector<double>& uv, const std::vector<int64_t>& index) {
        Record& e = geometry(geometryId).add("LayerElementUV");
        e.add("Name").values = {Value::makeString("map1")};
        e.add("MappingInformationType").values = {Value::makeString("ByPolygonVertex")};
        e.add("ReferenceInformationType").values = {Value::makeString("IndexToDirect")};
        e.add("UV").values = {Value::makeReals(uv)};
        e.add("UVIndex").values = {Value::makeInts(index)};
    }

    // Direct mapping without an index list: normals holds three reals per control point, in vertex
    // order. "ByVertice" is the spelling the format uses.
    void normalsPerControlPoint(int64_t geometryId, const std::vector<double>& normals) {
        Record& e = geometry(geometryId).add("LayerElementNormal");
        e.add("MappingInformationType").values = {Value::makeString("ByVertice")};
        e.add("ReferenceInformationType").values = {Value::makeString("Direct")};
        e.add("Normals").values = {Value::makeReals(normals)};
    }

    // An index counts the materials connected to the model, so the order of the material() calls
    // decides what 0 and 1 mean. With "AllSame" one index is enough, while "ByPolygon" takes one
    // per polygon.
    void materialIndices(int64_t geometryId, const std::string& mapping, const std::vector<int64_t>& indices) {
        Record& e = geometry(geometryId).add("LayerElementMaterial");
        e.add("MappingInformationType").values = {Value::makeString(mapping)};
        e.add("ReferenceInformationType").values = {Value::makeString("IndexToDirect")};
        e.add("Materials").values = {Value::makeInts(indices)};
    }

    int64_t material(int64_t modelId, const std::string& name, const std::string& shading,
                     const std::array<double, 3>& diffuse, const std::string& texture = std::string()) {
        int64_t id;
        Record& m = b.addObject("Material", name, "Material", "", id);
        m.add("ShadingModel").values = {Value::makeString(shading)};
        DocumentBuilder::addVector(m, "DiffuseColor", "Color", diffuse[0], diffuse[1], diffuse[2], "A");
        // Ambient, specular and shininess are the same for each material made here, so a test can
        // expect these fixed values.
        DocumentBuilder::addVector(m, "AmbientColor", "Color", 0.1, 0.1, 0.1, "A");
        DocumentBuilder::addVector(m, "SpecularColor", "Color", 0.9, 0.8, 0.7, "A");
        DocumentBuilder::addNumber(m, "Shininess", "double", 20.0, "A");
        b.connect(id, modelId);
        if (!texture.empty()) {
            int64_t t;
            Record& tex = b.addObject("Texture", "tex", "Texture", "", t);
            tex.add("FileName").values = {Value::makeString(texture)};
            // A property connection: the texture feeds the material's DiffuseColor instead of
            // being a plain child object.
            b.connectProperty(t, id, "DiffuseColor");
        }
        return id;
    }

    // Skinning is a chain of connections: bone model to cluster, cluster to skin, skin to
    // geometry. The skin is attached to the geometry id, not to the mesh model's id.
    int64_t skin(int64_t geometryId) {
        int64_t id;
        Record& s = b.addObject("Deformer", "", "Deformer", "Skin", id);
        s.add("Version").values = {Value::makeInt(101, 'I')};
        b.connect(id, geometryId);
        return id;
    }

    // indices and weights run in parallel: weights[k] belongs to control point indices[k].
    void cluster(int64_t skinId, int64_t link, const std::vector<int64_t>& indices, const std::vector<double>& weights,
                 const fbx::Matrix& transform, const fbx::Matrix& transformLink) {
        int64_t id;
        Record& c = b.addObject("Deformer", "", "SubDeformer", "Cluster", id);
        c.add("Indexes").values = {Value::makeInts(indices)};
        c.add("Weights").values = {Value::makeReals(weights)};
        // transform is the mesh's global matrix at bind time; the file holds it
        // relative to the link's bind matrix.
        const fbx::Matrix meshInLink = transformLink.inverse() * transform;
        // With the link bound at (0, 10, 0) and the mesh at the origin, both unrotated, this
        // matrix is a translation by (0, -10, 0).
        c.add("Transform").values = {Value::makeReals(std::vector<double>(meshInLink.m, meshInLink.m + 16))};
        c.add("TransformLink").values = {Value::makeReals(std::vector<double>(transformLink.m, transformLink.m + 16))};
        b.connect(id, skinId);
        // Here the bone is the source, so a reader finds it among the cluster's children. The
        // bone's own place in the node tree is unaffected.
        b.connect(link, id);
    }

    // The pose is connected to nothing; each entry names its model by id, and the count written
    // has to match the entries that follow.
    void bindPose(const std::string& name, const std::vector<std::pair<int64_t, fbx::Matrix>>& entries) {
        int64_t id;
        Record& p = b.addObject("Pose", name, "Pose", "BindPose", id);
        p.add("Type").values = {Value::makeString("BindPose")};
        p.add("NbPoseNodes").values = {Value::makeInt(static_cast<int64_t>(entries.size()), 'I')};
        for (const auto& e : entries) {
            Record& n = p.add("PoseNode");
            n.add("Node").values = {Value::makeInt(e.first)};
            n.add("Matrix").values = {Value::makeReals(std::vector<double>(e.second.m, e.second.m + 16))};
        }
    }

    // Writes the scene; binary unless ascii is set.
    std::string write(const std::string& name, bool ascii = false) {
        const fbx::File f = b.finish(!ascii);
        // The process id keeps test processes that run side by side apart. Within one process a
        // repeated name overwrites the earlier file.
        const std::string path = ::testing::TempDir() + "/fbxreader_" + std::to_string(::getpid()) + "_" + name;
        std::string error;
        // A failed save marks the test as failed but does not stop it; the path is returned either
        // way.
        if (!fbx::saveFile(f, path, error)) ADD_FAILURE() << error;
        return path;
    }

};

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace fbxfixture
