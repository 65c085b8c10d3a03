#pragma once
// The scene layer of an FBX file: nodes with their attribute (skeleton, null,
// mesh, camera, marker ...), local and global transforms, the file's axis
// system and unit, meshes with their layer elements, skins and blend shapes,
// materials and textures, poses and the animation curves of the first take.
//
// Transforms follow the FBX node model, applied to column vectors:
//   local = T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1
// with R from "Lcl Rotation" in the node's rotation order and the pre- and
// post-rotation (always XYZ, degrees) applied only when RotationActive is set;
// the geometric transform (GeometricTranslation, -Rotation, -Scaling) applies
// to the node's own geometry only. A child's global transform is its parent's
// global times its local (the parent's scale is inherited whatever the
// InheritType says). After convertAxes() every global transform, bind pose
// matrix and cluster matrix is expressed in the target axes (Y up, front +Z,
// right-handed); geometry stays in its node's own frame.
//
// Times: the layer's time unit is TICKS_PER_SECOND (141120000, divisible by
// every standard frame rate); the file stores FILE_TIME_PER_SECOND
// (46186158000). Conversions round to nearest, exactly in 128-bit arithmetic.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fbx/FbxDocument.h"

namespace fbx {

// Node hierarchies deeper than this are refused (imports walk them recursively).
constexpr int MAX_NODE_DEPTH = 1000;

constexpr int64_t TICKS_PER_SECOND = 141120000;
constexpr int64_t FILE_TIME_PER_SECOND = 46186158000LL;
int64_t ticksToFileTime(int64_t ticks);
int64_t fileTimeToTicks(int64_t fileTime);

// Time modes as the file's GlobalSettings "TimeMode" stores them.
enum TimeMode {
    TIME_DEFAULT = 0, TIME_120 = 1, TIME_100 = 2, TIME_60 = 3, TIME_50 = 4, TIME_48 = 5, TIME_30 = 6,
    TIME_30_DROP = 7, TIME_NTSC_DROP = 8, TIME_NTSC_FULL = 9, TIME_PAL = 10, TIME_24 = 11, TIME_1000 = 12,
    TIME_FILM_FULL = 13, TIME_CUSTOM = 14, TIME_96 = 15, TIME_72 = 16, TIME_59_94 = 17, TIME_119_88 = 18,
    TIME_MODE_COUNT = 19
};
// The standard mode whose rate lies within precision of rate, TIME_DEFAULT when none.
int convertFrameRateToTimeMode(double rate, double precision = 0.01);
// Frames per second of a mode (customRate for TIME_CUSTOM, 0 for TIME_DEFAULT).
double frameRateOfTimeMode(int mode, double customRate);
// One frame in ticks, rounded to nearest; 0 when the rate is not positive.
int64_t oneFrameTicks(int mode, double customRate);

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Affine 4 x 4 matrix, column-major (m[12..14] is the translation), column vectors.
struct Matrix {
    double m[16];

    Matrix();
    static Matrix fromArray(const double* values16);
    static Matrix translate(const Vec3& t);
    static Matrix scale(const Vec3& s);
    // Rotation about X, Y or Z (axis 0, 1, 2) by degrees.
    static Matrix rotate(int axis, double degrees);
    // Euler rotation of angles in degrees; order 0..5 is XYZ XZY YZX YXZ ZXY ZYX
    // ("XYZ" rotates about X first: Rz * Ry * Rx); 6 (spheric) is taken as XYZ.
    static Matrix euler(const Vec3& degrees, int order = 0);

    Matrix operator*(const Matrix& o) const;
    Vec3 transformPoint(const Vec3& p) const;
    Vec3 transformVector(const Vec3& v) const;
    Vec3 translation() const { return Vec3{m[12], m[13], m[14]}; }
    Vec3 column(int k) const { return Vec3{m[4 * k], m[4 * k + 1], m[4 * k + 2]}; }
    // Lengths of the first three columns.
    Vec3 scaling() const;
    // Inverse of the affine matrix (the identity for a singular one).
    Matrix inverse() const;
    bool nearlyEquals(const Matrix& o, double tolerance) const;
};

enum AttributeType {
    ATTR_UNKNOWN = 0, ATTR_NULL, ATTR_MARKER, ATTR_SKELETON, ATTR_MESH, ATTR_NURBS, ATTR_PATCH, ATTR_CAMERA,
    ATTR_CAMERA_STEREO, ATTR_CAMERA_SWITCHER, ATTR_LIGHT, ATTR_OPTICAL_REFERENCE, ATTR_OPTICAL_MARKER,
    ATTR_NURBS_CURVE, ATTR_TRIM_NURBS_SURFACE, ATTR_BOUNDARY, ATTR_NURBS_SURFACE, ATTR_SHAPE, ATTR_LOD_GROUP,
    ATTR_SUBDIV, ATTR_CACHED_EFFECT, ATTR_LINE, ATTR_TYPE_COUNT
};
const char* attributeTypeName(int type);

// One key-framed channel; times in file units.
struct AnimCurve {
    std::vector<int64_t> times;
    std::vector<float> values;
    // Per key: interpolation flags (2 constant, 4 linear, 8 cubic) and the right
    // slope and next key's left slope (value per second) of cubic keys.
    std::vector<int32_t> flags;
    std::vector<float> rightSlope;
    std::vector<float> nextLeftSlope;
    double defaultValue = 0.0;

    double evaluate(int64_t fileTime) const;
};

struct Node;

// A layer element with its values already resolved to one index per item.
struct LayerElement {
    // "ByPolygonVertex", "ByControlPoint", "ByPolygon", "AllSame" (other mappings are dropped).
    std::string mapping;
    std::string name;
    int components = 0;
    std::vector<double> direct;
    // Per item of the mapping: index into direct (components values each); -1 for none.
    std::vector<int64_t> index;
    // Direct reference: item k is direct value k, and index stays empty.
    bool identity = false;

    bool present() const { return components > 0; }
    // Index of item k or -1.
    int64_t at(size_t item) const {
        if (identity) return item < direct.size() / size_t(components) ? static_cast<int64_t>(item) : -1;
        return item < index.size() ? index[item] : -1;
    }
};

struct Cluster {
    const Object* object = nullptr;
    Node* link = nullptr;
    std::vector<int32_t> indices;
    std::vector<double> weights;
    Matrix transform;
    Matrix transformLink;
};

struct Skin {
    const Object* object = nullptr;
    std::vector<Cluster> clusters;
};

struct Shape {
    std::string name;
    // Full control points (base plus offsets); empty when the shape is malformed.
    std::vector<double> controlPoints;
};

struct BlendShapeChannel {
    std::string name;
    std::vector<Shape> targets;
};

struct BlendShape {
    std::string name;
    std::vector<BlendShapeChannel> channels;
};

struct Mesh {
    const Object* object = nullptr;
    std::string name;
    std::vector<double> controlPoints;
    // Polygon p covers polygonVertices[polygonStart[p] .. polygonStart[p + 1]).
    std::vector<int32_t> polygonStart{0};
    std::vector<int32_t> polygonVertices;
    LayerElement normals;
    LayerElement uvs;
    LayerElement materials;
    std::vector<std::string> uvSetNames;
    std::vector<Skin> skins;
    std::vector<BlendShape> blendShapes;

    size_t controlPointCount() const { return controlPoints.size() / 3; }
    int polygonCount() const { return static_cast<int>(polygonStart.size()) - 1; }
    int polygonSize(int p) const { return polygonStart[size_t(p) + 1] - polygonStart[size_t(p)]; }
    // Control point of corner c of polygon p, -1 when it names no control point.
    int polygonVertex(int p, int c) const;
    bool polygonVertexNormal(int p, int c, Vec3& out) const;
    // False when the mesh has no UVs; unmapped set when the corner has none.
    bool polygonVertexUV(int p, int c, double& u, double& v, bool& unmapped) const;
};

struct Material {
    const Object* object = nullptr;
    std::string name;
    // "phong", "lambert" or what the file says.
    std::string shadingModel;
    bool isPhong = false;
    bool isLambert = false;
    Vec3 ambient, diffuse, emissive, specular;
    double shininess = 0.0;
    // File names of the textures connected to the diffuse colour.
    std::vector<std::string> diffuseTextures;
};

struct Node {
    std::string name;
    const Object* model = nullptr;
    const Object* attribute = nullptr;
    // Attribute type; -1 for a node without attribute.
    int type = -1;
    Node* parent = nullptr;
    std::vector<Node*> children;
    Mesh* mesh = nullptr;
    std::vector<const Material*> materials;

    Vec3 translation, rotation, scaling{1, 1, 1};
    Vec3 preRotation, postRotation, rotationOffset, rotationPivot, scalingOffset, scalingPivot;
    Vec3 geometricTranslation, geometricRotation, geometricScaling{1, 1, 1};
    int rotationOrder = 0;
    bool rotationActive = false;
    // Curves of Lcl Translation, Lcl Rotation, Lcl Scaling (X, Y, Z each); null when static.
    const AnimCurve* curves[3][3] = {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}};

    bool hasAttribute() const { return type >= 0; }
};

struct PoseEntry {
    Node* node = nullptr;
    Matrix matrix;
    bool local = false;
};

struct Pose {
    std::string name;
    bool bindPose = false;
    std::vector<PoseEntry> entries;

    int indexOf(const Node* node) const;
    void add(Node* node, const Matrix& matrix, bool local = false);
};

struct BindPoseCheck {
    std::vector<const Node*> missingAncestors;
    std::vector<const Node*> missingDeformers;
    std::vector<const Node*> missingDeformerAncestors;
    std::vector<const Node*> wrongMatrices;
};

class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Parses the file image and builds the scene; false with a message when
    // the file is malformed. The meshes take the vertex and layer arrays over
    // from the records, which are left empty in document().
    bool load(const uint8_t* data, size_t size, std::string& error);

    const Document& document() const { return doc_; }
    Node* root() { return root_; }
    const Node* root() const { return root_; }
    const std::vector<std::unique_ptr<Node>>& nodes() const { return nodes_; }
    // First node of that name, or null.
    const Node* findNode(const std::string& name) const;

    // GlobalSettings as stored: axis indices 0 X, 1 Y, 2 Z and signs +1 / -1.
    int upAxis = 1, upSign = 1, frontAxis = 2, frontSign = 1, coordAxis = 0, coordSign = 1;
    double unitScaleFactor = 1.0;
    int timeMode = TIME_DEFAULT;
    double customFrameRate = -1.0;
    // The front axis's parity: even when it is the first axis other than the up axis.
    bool frontParityEven() const;
    bool rightHanded() const;
    bool isTargetAxisSystem() const;
    // Re-expresses the scene in (Y up, front parity odd (+Z), right-handed).
    void convertAxes();
    const Matrix& axisConversion() const { return conversion_; }

    // Fan-triangulates every polygon of every mesh ((0, k-1, k) for k = 2 .. n-1),
    // carrying the layer elements and material indices along.
    void triangulate();

    // With animation off the nodes keep their stored (rest) transforms at every time.
    bool useAnimation = true;

    Matrix localTransform(const Node& node, int64_t ticks) const;
    Matrix globalTransform(const Node& node, int64_t ticks) const;
    Matrix geometricTransform(const Node& node) const;

    std::vector<std::unique_ptr<Pose>>& poses() { return poses_; }
    // Validity of a bind pose for a node (its deformed meshes' links and their
    // ancestors in the pose, link matrices within tolerance).
    bool isValidBindPose(const Pose& pose, const Node& node, double tolerance, BindPoseCheck* check) const;
    // A bind pose named "FbxSDKBindPose" for every skinned mesh without a valid one.
    void createMissingBindPoses();

    // Animation stack names in file order, and the one whose curves the nodes use.
    std::vector<std::string> animationStacks;

private:
    bool buildNodes(std::string& error);
    void readGlobals();
    void readMesh(Node& node, const Object& geometry);
    void readMaterials(Node& node);
    void readPoses();
    void readAnimation();
    Node* nodeOf(const Object* model) const;

    Document doc_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<std::unique_ptr<Mesh>> meshes_;
    std::vector<std::unique_ptr<Material>> materials_;
    std::vector<std::unique_ptr<AnimCurve>> curves_;
    std::vector<std::unique_ptr<Pose>> poses_;
    Node* root_ = nullptr;
    Matrix conversion_;
};

} // namespace fbx
