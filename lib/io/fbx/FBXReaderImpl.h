#pragma once
// The reader's record, shared by the files that implement FBXReader.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <string>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"
#include "io/fbx/FBXReader.h"
#include "platform/fbx/FbxScene.h"

struct FBXReader::Impl {
    std::unique_ptr<fbx::Scene> scene;
    float unitScale = 1.0f;
    bool rightHanded = true;
    Eigen::Matrix3f axisConversion = Eigen::Matrix3f::Identity();
    std::vector<const fbx::Node*> characters;
    std::vector<const fbx::Node*> cameras;
    std::vector<const fbx::Node*> meshes;
    std::vector<const fbx::Node*> markers;
    std::vector<const fbx::Pose*> bindPoses;
    // Every character had a bind pose of the file's own when it was opened: the
    // entries above stay empty and the imports look their poses up themselves.
    bool ownBindPoses = false;
    std::vector<fbx::Matrix> nodeGlobalTransforms;
    std::vector<const fbx::Node*> skeletonNodes;
    std::vector<int32_t> nodeLastJoint;
    int upAxis = 2;
    int forwardAxis = 3;
    int64_t evaluationTime = 0;
    bool stripNamePrefix = false;
    int dofMode = 0;
    std::vector<Transform4f> preRotationMatrices;
    std::vector<Transform4f> postRotationMatrices;
    std::vector<Float3> jointScales;
    std::vector<float> jointScaleFlat;
    std::string path;
    bool holdsFbxMutex = false;

    // globalTransformAt of the import: a pose's matrix where the pose has the
    // node; a node the pose leaves out below one it holds (the end bones some
    // exporters add) keeps its own transform on that ancestor's pose matrix.
    fbx::Matrix globalTransformAt(const fbx::Node* node, int64_t time, const fbx::Pose* pose,
                                  const fbx::Matrix* parentGlobal) const;
};

// Helpers between the scene's double matrices and the system's float types.
inline Eigen::Vector3f toEigen(const fbx::Vec3& v) {
    return Eigen::Vector3f(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}
inline Eigen::Matrix4d toEigen(const fbx::Matrix& m) { return Eigen::Map<const Eigen::Matrix4d>(m.m); }
inline Float3 toFloat3(const Eigen::Vector3f& v) { return Float3{v.x(), v.y(), v.z()}; }
// The name after the last ':'.
inline std::string baseNameOf(const std::string& name) {
    const size_t k = name.find_last_of(':');
    return k == std::string::npos ? name : name.substr(k + 1);
}
