#pragma once
// The writing side of the FBX scene layer: a scene assembled in memory (nodes
// with skeleton, mesh, NURBS or camera attributes, user properties, one take of
// animation curves, materials, skins and poses) and turned into an FBX 7 file
// through DocumentBuilder.
//
// Nodes follow the transform model of FbxScene.h without pivots and offsets:
//   local = T * Rpre * R * S   (Rpre only when rotationActive)
// so a writer can evaluate global transforms at any time, as the poses and
// cluster matrices need. Curve times are in TICKS_PER_SECOND units and are
// converted to the file's unit, exactly and rounded to nearest, when the file
// is built. The scene owns every object; pointers stay valid while it lives.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxScene.h"

namespace fbx {

// Key attribute flags as the file stores them.
enum KeyFlags : int32_t {
    KEY_CONSTANT = 0x2,
    KEY_LINEAR = 0x4,
    KEY_CUBIC = 0x8,
    KEY_TANGENT_AUTO = 0x100,
    KEY_TANGENT_USER = 0x400,
    KEY_TANGENT_BREAK = 0x800,
    KEY_WEIGHTED_RIGHT = 0x1000000,
    KEY_WEIGHTED_NEXT_LEFT = 0x2000000,
};

struct WriteKey {
    int64_t ticks = 0;
    float value = 0.0f;
    int32_t flags = KEY_LINEAR | KEY_TANGENT_AUTO;
    // Derivatives in value per second; weights as fractions of the segment.
    float rightSlope = 0.0f;
    float nextLeftSlope = 0.0f;
    float rightWeight = 0.33333334f;
    float nextLeftWeight = 0.33333334f;
};

struct WriteCurve {
    std::vector<WriteKey> keys;
    float defaultValue = 0.0f;
    // Linear keys interpolate linearly, cubic keys as Hermite segments with the
    // stored derivatives, constant keys hold; before the first and after the
    // last key the end values hold.
    double evaluate(int64_t ticks) const;
};

enum class WriteAttribute { None, SkeletonRoot, SkeletonLimb, Null, Mesh, Nurbs, Camera };

struct WriteMaterial {
    std::string name;
    Vec3 ambient, diffuse, specular, emissive;
    double shininess = 0.0;
    double transparencyFactor = 0.0;
};

struct WriteCluster {
    struct WriteNode* link = nullptr;
    std::vector<int32_t> indices;
    std::vector<double> weights;
    // The mesh's and the link's global matrices at bind time; the file's
    // "Transform" field is written as transformLink^-1 * transform.
    Matrix transform;
    Matrix transformLink;
};

struct WriteMesh {
    std::string name = "mesh";
    std::vector<double> controlPoints; // x, y, z per point
    std::vector<int32_t> polygonStart{0};
    std::vector<int32_t> polygonVertices;
    std::vector<int32_t> polygonMaterials;
    std::string uvName;
    std::vector<double> uvDirect; // u, v per entry
    std::vector<int32_t> uvIndex; // per polygon vertex
    bool hasSkin = false;
    std::string skinName = "skin";
    std::vector<WriteCluster> clusters;
};

struct WriteNurbs {
    std::string name = "sphere";
    int orderU = 4, orderV = 4;
    int stepU = 2, stepV = 2;
    int countU = 0, countV = 0;
    bool periodicU = true, periodicV = false;
    std::vector<double> knotsU, knotsV;
    std::vector<double> points; // x, y, z, w per control point, U fastest
};

struct WriteCamera {
    std::string name = "camera";
    // Properties as the camera attribute stores them (apertures in inches,
    // focal length in millimetres, angles in degrees).
    double aspectWidth = 1.0, aspectHeight = 1.0, pixelAspectRatio = 1.0;
    double filmWidth = 0.0, filmHeight = 0.0, filmSqueezeRatio = 1.0;
    double filmOffsetX = 0.0, filmOffsetY = 0.0;
    double focalLength = 0.0, fieldOfView = 0.0;
    int gateFit = 0;
    int apertureMode = 3; // focal length
    int aspectRatioMode = 1; // fixed ratio
    int cameraFormat = 0; // custom
    bool viewCameraToLookAt = false, autoComputeClipPanes = true, lockMode = true, lockInterestNavigation = true;
};

struct WriteUserProperty {
    std::string name;
    int64_t value = 0;
    bool animatable = false;
    bool userDefined = false;
    WriteCurve* curve = nullptr;
    // The curve is also linked straight to the property, as an SDK source object.
    bool curveLinked = false;
};

struct WriteNode {
    std::string name;
    WriteAttribute attribute = WriteAttribute::None;
    std::string attributeName;
    double skeletonSize = 100.0;
    WriteNode* parent = nullptr;
    std::vector<WriteNode*> children;
    Vec3 translation, rotation, scaling{1, 1, 1}, preRotation;
    bool rotationActive = false;
    int rotationOrder = 0;
    // Curves of Lcl Translation, Lcl Rotation, Lcl Scaling (X, Y, Z); null when static.
    WriteCurve* curves[3][3] = {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}};
    std::vector<WriteUserProperty> userProperties;
    WriteMesh* mesh = nullptr;
    WriteNurbs* nurbs = nullptr;
    WriteCamera* camera = nullptr;
    std::vector<const WriteMaterial*> materials;

    WriteUserProperty* findUserProperty(const std::string& propertyName);
};

struct WritePoseEntry {
    const WriteNode* node = nullptr;
    Matrix matrix;
};

struct WritePose {
    std::string name;
    bool bindPose = false;
    std::vector<WritePoseEntry> entries;
    bool contains(const WriteNode* node) const;
};

class WriteScene {
public:
    explicit WriteScene(std::string name);
    ~WriteScene();
    WriteScene(const WriteScene&) = delete;
    WriteScene& operator=(const WriteScene&) = delete;

    const std::string& name() const { return name_; }
    WriteNode* root() { return root_; }
    const WriteNode* root() const { return root_; }

    // A new node without parent; addChild gives it one.
    WriteNode* createNode(const std::string& nodeName);
    static void addChild(WriteNode* parent, WriteNode* child);
    WriteCurve* curve(WriteNode* node, int property, int axis);
    WriteMesh* createMesh(WriteNode* node);
    WriteNurbs* createNurbs(WriteNode* node);
    WriteCamera* createCamera(WriteNode* node);
    WriteMaterial* createMaterial(WriteNode* node, const std::string& materialName);
    WriteCurve* createCurve();
    WritePose* addPose(const std::string& poseName, bool bindPose);
    const std::vector<std::unique_ptr<WriteNode>>& nodes() const { return nodes_; }
    const std::vector<std::unique_ptr<WritePose>>& poses() const { return poses_; }

    Matrix localTransform(const WriteNode& node, int64_t ticks) const;
    Matrix globalTransform(const WriteNode& node, int64_t ticks) const;

    // Settings of the file's GlobalSettings.
    int upAxis = 1, upSign = 1, frontAxis = 2, frontSign = 1, coordAxis = 0, coordSign = 1;
    double unitScaleFactor = 1.0;
    double originalUnitScaleFactor = 1.0;
    int timeMode = TIME_DEFAULT;
    double customFrameRate = -1.0;

    // The one take: its stack and layer names, empty until made.
    std::string stackName;
    std::string layerName;
    bool hasTake() const { return !layerName.empty(); }

    // The whole file (version 7400 unless given).
    File build(bool binary, uint32_t version = 7400) const;

private:
    std::string name_;
    WriteNode* root_ = nullptr;
    std::vector<std::unique_ptr<WriteNode>> nodes_;
    std::vector<std::unique_ptr<WriteCurve>> curves_;
    std::vector<std::unique_ptr<WriteMesh>> meshes_;
    std::vector<std::unique_ptr<WriteNurbs>> nurbs_;
    std::vector<std::unique_ptr<WriteCamera>> cameras_;
    std::vector<std::unique_ptr<WriteMaterial>> materials_;
    std::vector<std::unique_ptr<WritePose>> poses_;
};

} // namespace fbx
