/*
 * Builds an FBX document from a scene held in memory. Callers create nodes, attributes, curves,
 * materials and poses, which the scene owns through unique_ptr, and tie them together with raw
 * pointers. localTransform and globalTransform evaluate the curves at a given time, so that
 * callers can derive bind and pose matrices. build then walks the finished scene: it writes the
 * settings and the take, gives every node except the root a Model id, and only then writes the
 * records that refer to those ids. Curve keys must be in ascending tick order, since both
 * evaluation and the take's length depend on it.
 */
#include "platform/fbx/FbxWriteScene.h"

#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/fbx/FbxDocument.h"

namespace fbx {

namespace {

// Tangent weights are stored as two 16-bit fixed-point fractions of 1/9999
// packed into the bits of one float of the key data.
float packWeights(float right, float nextLeft) {
    // Clamping comes first, so the result lies in 0..9999 and fits its 16-bit half. The argument
    // order of std::max also turns a NaN weight into 0. The default weight 0.33333334 becomes
    // 3333.
    auto fixed = [](float w) {
        const double c = std::min(1.0, std::max(0.0, static_cast<double>(w)));
        return static_cast<uint32_t>(std::lround(c * 9999.0));
    };
    // The right weight takes the low half and the next left weight the high half. Two default
    // weights give 0x0D050D05, as 3333 is 0x0D05.
    const uint32_t bits = fixed(right) | (fixed(nextLeft) << 16);
    float f;
    // The bits are copied, not converted: a cast would store the integer's numeric value and lose
    // low bits. As the high half is at most 9999 (0x270F), the exponent never becomes all ones, so
    // the float is never a NaN or infinity and survives widening to double and narrowing back.
    std::memcpy(&f, &bits, 4);
    return f;
}

// Exact comparison of everything a key stores besides its time and value. A tiny difference in
// slope merely starts a new attribute entry in writeCurveRecord, whereas a tolerance would alter
// the tangents of the merged keys.
bool sameAttribute(const WriteKey& a, const WriteKey& b) {
    return a.flags == b.flags && a.rightSlope == b.rightSlope && a.nextLeftSlope == b.nextLeftSlope &&
           a.rightWeight == b.rightWeight && a.nextLeftWeight == b.nextLeftWeight;
}

Matrix rotationOf(const Vec3& degrees, int order) { return Matrix::euler(degrees, order); }

// These three tables are indexed like WriteNode::curves: first translation, rotation, scaling,
// then X, Y, Z. The TRS_PROPERTY names must equal the property names that build gives each Model,
// because curve nodes are connected to them by name.
const char* const TRS_PROPERTY[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};
const char* const TRS_NODE[3] = {"T", "R", "S"};
const char* const AXIS_CHANNEL[3] = {"d|X", "d|Y", "d|Z"};

} // namespace

// Clamps to the end values outside the keys, otherwise finds the surrounding pair by binary search
// and interpolates by the mode of the left key.
double WriteCurve::evaluate(int64_t ticks) const {
    if (keys.empty()) return defaultValue;
    // With a single key, one of these two tests always holds. Past them there are at least two
    // keys and the time lies strictly between the first and the last, which the search below
    // needs.
    if (ticks <= keys.front().ticks) return keys.front().value;
    if (ticks >= keys.back().ticks) return keys.back().value;
    size_t lo = 0, hi = keys.size() - 1;
    // Invariant: keys[lo].ticks <= ticks < keys[hi].ticks. The loop ends with neighbours, and a
    // time exactly on an inner key makes that key the left one, so a new value or mode takes
    // effect at its own tick.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (keys[mid].ticks <= ticks) lo = mid;
        else hi = mid;
    }
    const WriteKey& a = keys[lo];
    const WriteKey& b = keys[hi];
    const double span = static_cast<double>(b.ticks - a.ticks);
    if (span <= 0) return a.value;
    const double u = static_cast<double>(ticks - a.ticks) / span;
    // The flags of the left key govern the whole segment. Constant is tested before cubic and so
    // wins if both bits are set; with neither bit set the segment is linear.
    if (a.flags & KEY_CONSTANT) return a.value;
    if (a.flags & KEY_CUBIC) {
        // The slopes are per second, but the Hermite basis runs over u in 0..1, so they are scaled
        // by the segment's length. A slope of 4 over half a second gives a tangent of 2. The slope
        // arriving at b is stored in a, as nextLeftSlope.
        const double seconds = span / static_cast<double>(TICKS_PER_SECOND);
        const double m0 = a.rightSlope * seconds, m1 = a.nextLeftSlope * seconds;
        const double u2 = u * u, u3 = u2 * u;
        // With flat tangents and values 0 and 10, u = 0.25 gives 0.15625 * 10 = 1.5625, and u =
        // 0.5 gives 5.
        return (2 * u3 - 3 * u2 + 1) * a.value + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * b.value +
               (u3 - u2) * m1;
    }
    return a.value + (b.value - a.value) * u;
}

// Returns the first match, or null. The pointer leads into the userProperties vector, so adding or
// removing a property can invalidate it, unlike pointers to objects the scene owns.
WriteUserProperty* WriteNode::findUserProperty(const std::string& propertyName) {
    for (WriteUserProperty& p : userProperties)
        if (p.name == propertyName) return &p;
    return nullptr;
}

// Compares node addresses, so two nodes of the same name remain distinct.
bool WritePose::contains(const WriteNode* node) const {
    for (const WritePoseEntry& e : entries)
        if (e.node == node) return true;
    return false;
}

// The root is an ordinary entry of nodes_, always the first. Code that walks nodes_ meets it and
// has to skip it where it must not count, as build does.
WriteScene::WriteScene(std::string name) : name_(std::move(name)) {
    nodes_.push_back(std::make_unique<WriteNode>());
    root_ = nodes_.back().get();
    root_->name = "RootNode";
}

WriteScene::~WriteScene() = default;

// The vector holds unique_ptrs, so its growth moves only those and the returned address stays
// good. A node that never gets a parent is still written, and build attaches it to the scene root.
WriteNode* WriteScene::createNode(const std::string& nodeName) {
    nodes_.push_back(std::make_unique<WriteNode>());
    nodes_.back()->name = nodeName;
    return nodes_.back().get();
}

// Moves the child if it already has a parent, so a node is in at most one children list. Adding it
// again under the same parent puts it last. Only a node as its own parent is refused here; callers
// must keep longer chains free of cycles.
void WriteScene::addChild(WriteNode* parent, WriteNode* child) {
    if (!parent || !child || child == parent) return;
    if (child->parent) {
        auto& siblings = child->parent->children;
        for (auto it = siblings.begin(); it != siblings.end(); ++it)
            if (*it == child) {
                // The erase invalidates the iterator, so the loop has to stop right after it.
                siblings.erase(it);
                break;
            }
    }
    child->parent = parent;
    parent->children.push_back(child);
}

// Returns the existing curve or makes one on first use, and null for a null node or an index
// outside 0..2.
WriteCurve* WriteScene::curve(WriteNode* node, int property, int axis) {
    if (!node || property < 0 || property > 2 || axis < 0 || axis > 2) return nullptr;
    // A reference to the node's slot, so that the assignment below stores the new curve in the
    // node itself.
    WriteCurve*& c = node->curves[property][axis];
    if (!c) {
        c = createCurve();
        const Vec3& v = property == 0 ? node->translation : (property == 1 ? node->rotation : node->scaling);
        // The default is a snapshot of the node's static value at this moment. Set the transform
        // before asking for the curve, as later changes to the node do not reach it.
        c->defaultValue = static_cast<float>(axis == 0 ? v.x : (axis == 1 ? v.y : v.z));
    }
    return c;
}

// The new curve belongs to no node yet; the caller has to store it in a curve slot or user
// property to have it written. Its keys count towards the length of the take in build even while
// it is unattached.
WriteCurve* WriteScene::createCurve() {
    curves_.push_back(std::make_unique<WriteCurve>());
    return curves_.back().get();
}

// Sets the pointer and the attribute together, as createNurbs and createCamera also do. build
// reads the attribute for the Model's subtype but the pointer for the geometry, so the two must
// agree. The node must not be null; a second call replaces the node's mesh, while the old one
// stays owned by the scene.
WriteMesh* WriteScene::createMesh(WriteNode* node) {
    meshes_.push_back(std::make_unique<WriteMesh>());
    node->mesh = meshes_.back().get();
    node->attribute = WriteAttribute::Mesh;
    return node->mesh;
}

WriteNurbs* WriteScene::createNurbs(WriteNode* node) {
    nurbs_.push_back(std::make_unique<WriteNurbs>());
    node->nurbs = nurbs_.back().get();
    node->attribute = WriteAttribute::Nurbs;
    return node->nurbs;
}

WriteCamera* WriteScene::createCamera(WriteNode* node) {
    cameras_.push_back(std::make_unique<WriteCamera>());
    node->camera = cameras_.back().get();
    node->attribute = WriteAttribute::Camera;
    return node->camera;
}

// The node may be null. Such a material is written only once it is put in some node's materials
// list, and one material may be listed by several nodes.
WriteMaterial* WriteScene::createMaterial(WriteNode* node, const std::string& materialName) {
    materials_.push_back(std::make_unique<WriteMaterial>());
    materials_.back()->name = materialName;
    if (node) node->materials.push_back(materials_.back().get());
    return materials_.back().get();
}

WritePose* WriteScene::addPose(const std::string& poseName, bool bindPose) {
    poses_.push_back(std::make_unique<WritePose>());
    poses_.back()->name = poseName;
    poses_.back()->bindPose = bindPose;
    return poses_.back().get();
}

// Starts from the static values and replaces just the axes that have keys, so a node with only an
// X translation curve keeps its static Y and Z.
Matrix WriteScene::localTransform(const WriteNode& node, int64_t ticks) const {
    Vec3 v[3] = {node.translation, node.rotation, node.scaling};
    for (int p = 0; p < 3; ++p) {
        double* c[3] = {&v[p].x, &v[p].y, &v[p].z};
        for (int a = 0; a < 3; ++a)
            if (node.curves[p][a] && !node.curves[p][a]->keys.empty()) *c[a] = node.curves[p][a]->evaluate(ticks);
    }
    // The pre-rotation always uses order 0, whatever the node's own rotationOrder. When it is
    // inactive, a default Matrix stands in its place in the product.
    const Matrix pre = node.rotationActive ? rotationOf(node.preRotation, 0) : Matrix();
    return Matrix::translate(v[0]) * pre * rotationOf(v[1], node.rotationOrder) * Matrix::scale(v[2]);
}

Matrix WriteScene::globalTransform(const WriteNode& node, int64_t ticks) const {
    Matrix m = localTransform(node, ticks);
    int depth = 0;
    // Each ancestor is multiplied on the left: for C under B under A the result grows from C to B
    // * C to A * B * C. The root's own transform is left out, as the file has no object for it.
    // The depth limit ends the walk even if the parent chain never reaches null.
    for (const WriteNode* p = node.parent; p && p != root_ && depth < MAX_NODE_DEPTH; p = p->parent, ++depth)
        m = localTransform(*p, ticks) * m;
    return m;
}

// ---------------------------------------------------------------- file

namespace {

void addBool(Record& r, const std::string& name, bool v) {
    DocumentBuilder::addProperty(r, name, "bool", "", "", {Value::makeInt(v ? 1 : 0, 'I')});
}
void addEnum(Record& r, const std::string& name, int v) {
    DocumentBuilder::addProperty(r, name, "enum", "", "", {Value::makeInt(v, 'I')});
}
void addDouble(Record& r, const std::string& name, double v) {
    DocumentBuilder::addProperty(r, name, "double", "Number", "", {Value::makeDouble(v)});
}
void addColour(Record& r, const std::string& name, const Vec3& c) {
    DocumentBuilder::addProperty(r, name, "Color", "", "A",
                                 {Value::makeDouble(c.x), Value::makeDouble(c.y), Value::makeDouble(c.z)});
}
// Takes a time already in the file's unit; callers convert ticks with ticksToFileTime first.
void addTime(Record& r, const std::string& name, int64_t fileTime) {
    DocumentBuilder::addProperty(r, name, "KTime", "Time", "", {Value::makeInt(fileTime)});
}

std::vector<double> matrixValues(const Matrix& m) { return std::vector<double>(m.m, m.m + 16); }

std::vector<int64_t> toInts(const std::vector<int32_t>& v) { return std::vector<int64_t>(v.begin(), v.end()); }

// Writes two kinds of parallel arrays: times and values have one entry per key, while attributes
// are run-length coded. Five keys of which the first three and the last two agree give reference
// counts 3 and 2, two flags and eight data values. The counts add up to the number of keys.
void writeCurveRecord(Record& r, const WriteCurve& c) {
    r.add("Default").values = {Value::makeDouble(c.defaultValue)};
    r.add("KeyVer").values = {Value::makeInt(4009, 'I')};
    std::vector<int64_t> times;
    std::vector<double> values, data;
    std::vector<int64_t> flags, refs;
    times.reserve(c.keys.size());
    values.reserve(c.keys.size());
    for (size_t k = 0; k < c.keys.size(); ++k) {
        const WriteKey& key = c.keys[k];
        times.push_back(ticksToFileTime(key.ticks));
        values.push_back(key.value);
        // Consecutive keys with equal attributes share one attribute entry.
        if (k > 0 && sameAttribute(key, c.keys[k - 1])) {
            // A run is already open here, since the first key never takes this branch.
            ++refs.back();
            continue;
        }
        flags.push_back(key.flags);
        data.push_back(key.rightSlope);
        data.push_back(key.nextLeftSlope);
        float packed = packWeights(key.rightWeight, key.nextLeftWeight);
        data.push_back(packed);
        // Fills the fourth slot, so that each attribute entry takes exactly four values of the
        // data array.
        data.push_back(0.0);
        refs.push_back(1);
    }
    r.add("KeyTime").values = {Value::makeInts(std::move(times), 'l')};
    r.add("KeyValueFloat").values = {Value::makeReals(std::move(values), 'f')};
    r.add("KeyAttrFlags").values = {Value::makeInts(std::move(flags), 'i')};
    r.add("KeyAttrDataFloat").values = {Value::makeReals(std::move(data), 'f')};
    r.add("KeyAttrRefCount").values = {Value::makeInts(std::move(refs), 'i')};
}

} // namespace

// The nodes are walked twice. The first pass gives all Models their ids, so the second can connect
// parents and cluster links whatever order the nodes were created in.
File WriteScene::build(bool binary, uint32_t version) const {
    DocumentBuilder b(version);
    b.setAxes(upAxis, upSign, frontAxis, frontSign, coordAxis, coordSign);
    b.setUnitScale(unitScaleFactor);
    b.setGlobal("OriginalUnitScaleFactor", "double", {Value::makeDouble(originalUnitScaleFactor)});
    b.setTimeMode(timeMode, customFrameRate);

    std::unordered_map<const WriteNode*, int64_t> modelIds;
    std::unordered_map<const WriteMaterial*, int64_t> materialIds;
    // Id 0 stands for the scene root, so children of the root connect to 0 without a special case.
    // As the root is now in the map, the pose code has to exclude it explicitly.
    modelIds[root_] = 0;

    // The last key of the take bounds its time span.
    int64_t lastTicks = 0;
    // Reads just the last key of each curve, which is the latest one only if the keys are sorted.
    // The result never falls below 0, where the take's span starts.
    for (const auto& c : curves_)
        if (!c->keys.empty()) lastTicks = std::max(lastTicks, c->keys.back().ticks);

    // Stays 0 when there is no take, which addCurveNode reads as having no layer to connect to.
    int64_t layerId = 0;
    if (hasTake()) {
        int64_t stackId;
        // Each record is filled before the next object is added, here and throughout the function,
        // so no record reference is used after a later addObject call.
        Record& stack = b.addObject("AnimationStack", stackName, "AnimStack", "", stackId);
        addTime(stack, "LocalStop", ticksToFileTime(lastTicks));
        addTime(stack, "ReferenceStop", ticksToFileTime(lastTicks));
        // Readers expect a property block on every object, even an empty one.
        b.addObject("AnimationLayer", layerName, "AnimLayer", "", layerId).add("Properties70");
        b.connect(layerId, stackId);
        b.setGlobal("DefaultCamera", "KString", {Value::makeString("Producer Perspective")});
        b.setGlobal("TimeSpanStart", "KTime", {Value::makeInt(0)});
        b.setGlobal("TimeSpanStop", "KTime", {Value::makeInt(ticksToFileTime(lastTicks))});
    }

    // Writes one curve node with its curves and links them: each curve to its channel of the curve
    // node, the curve node to the layer and to the owner's property. A channel without a curve
    // still gets its property but no AnimationCurve object.
    auto addCurveNode = [&](const std::string& nodeName, int64_t owner, const std::string& property,
                            const std::vector<std::pair<std::string, const WriteCurve*>>& channels) {
        int64_t cnId;
        Record& cn = b.addObject("AnimationCurveNode", nodeName, "AnimCurveNode", "", cnId);
        for (const auto& ch : channels)
            DocumentBuilder::addProperty(cn, ch.first, "Number", "", "A",
                                         {Value::makeDouble(ch.second ? ch.second->defaultValue : 0.0)});
        if (layerId) b.connect(cnId, layerId);
        b.connectProperty(cnId, owner, property);
        for (const auto& ch : channels) {
            if (!ch.second) continue;
            int64_t curveId;
            Record& cr = b.addObject("AnimationCurve", "", "AnimCurve", "", curveId);
            writeCurveRecord(cr, *ch.second);
            // The link is by name, so it must use the same channel name as the property added
            // above, such as "d|X".
            b.connectProperty(curveId, cnId, ch.first);
        }
        return cnId;
    };

    for (const auto& np : nodes_) {
        const WriteNode& n = *np;
        if (&n == root_) continue;
        // Also serves nodes with no attribute at all. They get a Null Model here but no
        // NodeAttribute in the second pass, unlike nodes whose attribute is Null.
        const char* sub = "Null";
        switch (n.attribute) {
        case WriteAttribute::SkeletonRoot: sub = "Root"; break;
        case WriteAttribute::SkeletonLimb: sub = "LimbNode"; break;
        case WriteAttribute::Mesh: sub = "Mesh"; break;
        case WriteAttribute::Nurbs: sub = "Nurb"; break;
        case WriteAttribute::Camera: sub = "Camera"; break;
        default: break;
        }
        int64_t id;
        Record& m = b.addObject("Model", n.name, "Model", sub, id);
        modelIds[&n] = id;
        m.add("Version").values = {Value::makeInt(232, 'I')};
        addEnum(m, "RotationOrder", n.rotationOrder);
        addBool(m, "RotationActive", n.rotationActive);
        addEnum(m, "InheritType", 1);
        DocumentBuilder::addVector(m, "PreRotation", "Vector3D", n.preRotation.x, n.preRotation.y, n.preRotation.z);
        DocumentBuilder::addProperty(m, "DefaultAttributeIndex", "int", "Integer", "", {Value::makeInt(0, 'I')});
        // The static values are written for animated nodes too; the curve nodes later connect to
        // these properties by name.
        DocumentBuilder::addVector(m, "Lcl Translation", "Lcl Translation", n.translation.x, n.translation.y,
                                   n.translation.z, "A");
        DocumentBuilder::addVector(m, "Lcl Rotation", "Lcl Rotation", n.rotation.x, n.rotation.y, n.rotation.z, "A");
        DocumentBuilder::addVector(m, "Lcl Scaling", "Lcl Scaling", n.scaling.x, n.scaling.y, n.scaling.z, "A");
        for (const WriteUserProperty& u : n.userProperties) {
            std::string flags;
            if (u.animatable) flags += 'A';
            if (u.userDefined) flags += 'U';
            DocumentBuilder::addProperty(m, u.name, "int", "Integer", flags, {Value::makeInt(u.value, 'I')});
        }
        m.add("Shading").values = {Value::makeBool(true)};
        m.add("Culling").values = {Value::makeString("CullingOff")};
    }

    // Hierarchy, attributes, geometry and animation, node by node.
    for (const auto& np : nodes_) {
        const WriteNode& n = *np;
        if (&n == root_) continue;
        const int64_t id = modelIds[&n];
        // A node without a parent is treated like a child of the root: both give 0.
        const int64_t parentId = n.parent ? modelIds[n.parent] : 0;
        b.connect(id, parentId);

        // At most one branch runs per node. Skeleton and null attributes win over any pointer,
        // then come camera, NURBS and mesh, so a node that carries both a camera and a mesh is
        // written with the camera alone.
        if (n.attribute == WriteAttribute::SkeletonRoot || n.attribute == WriteAttribute::SkeletonLimb ||
            n.attribute == WriteAttribute::Null) {
            const char* sub = n.attribute == WriteAttribute::SkeletonRoot
                                  ? "Root"
                                  : (n.attribute == WriteAttribute::SkeletonLimb ? "LimbNode" : "Null");
            int64_t a;
            Record& attr = b.addObject("NodeAttribute", n.attributeName.empty() ? n.name : n.attributeName,
                                       "NodeAttribute", sub, a);
            if (n.attribute != WriteAttribute::Null) {
                addDouble(attr, "Size", n.skeletonSize);
                attr.add("TypeFlags").values = {Value::makeString("Skeleton")};
            } else {
                attr.add("TypeFlags").values = {Value::makeString("Null")};
            }
            b.connect(a, id);
        } else if (n.camera) {
            const WriteCamera& c = *n.camera;
            int64_t a;
            Record& attr = b.addObject("NodeAttribute", c.name, "NodeAttribute", "Camera", a);
            DocumentBuilder::addVector(attr, "Position", "Vector", 0, 0, 0);
            DocumentBuilder::addVector(attr, "UpVector", "Vector", 0, 1, 0);
            DocumentBuilder::addVector(attr, "InterestPosition", "Vector", 0, 0, 0);
            addEnum(attr, "CameraFormat", c.cameraFormat);
            addEnum(attr, "AspectRatioMode", c.aspectRatioMode);
            addDouble(attr, "AspectWidth", c.aspectWidth);
            addDouble(attr, "AspectHeight", c.aspectHeight);
            addDouble(attr, "PixelAspectRatio", c.pixelAspectRatio);
            addEnum(attr, "ApertureMode", c.apertureMode);
            addDouble(attr, "FilmWidth", c.filmWidth);
            addDouble(attr, "FilmHeight", c.filmHeight);
            // A film height of 0, the default, would divide by zero, so the ratio falls back to 1.
            // A film of 1.2 by 0.8 gives 1.5.
            addDouble(attr, "FilmAspectRatio", c.filmHeight > 0 ? c.filmWidth / c.filmHeight : 1.0);
            addDouble(attr, "FilmSqueezeRatio", c.filmSqueezeRatio);
            addEnum(attr, "GateFit", c.gateFit);
            addDouble(attr, "FilmOffsetX", c.filmOffsetX);
            addDouble(attr, "FilmOffsetY", c.filmOffsetY);
            DocumentBuilder::addProperty(attr, "FocalLength", "Number", "", "A", {Value::makeDouble(c.focalLength)});
            DocumentBuilder::addProperty(attr, "FieldOfView", "FieldOfView", "", "A",
                                         {Value::makeDouble(c.fieldOfView)});
            addBool(attr, "ViewCameraToLookAt", c.viewCameraToLookAt);
            addBool(attr, "AutoComputeClipPanes", c.autoComputeClipPanes);
            addBool(attr, "LockMode", c.lockMode);
            addBool(attr, "LockInterestNavigation", c.lockInterestNavigation);
            attr.add("TypeFlags").values = {Value::makeString("Camera")};
            attr.add("GeometryVersion").values = {Value::makeInt(124, 'I')};
            attr.add("Position").values = {Value::makeDouble(0), Value::makeDouble(0), Value::makeDouble(0)};
            attr.add("Up").values = {Value::makeDouble(0), Value::makeDouble(1), Value::makeDouble(0)};
            attr.add("LookAt").values = {Value::makeDouble(1), Value::makeDouble(0), Value::makeDouble(0)};
            attr.add("ShowInfoOnMoving").values = {Value::makeInt(1, 'I')};
            attr.add("ShowAudio").values = {Value::makeInt(0, 'I')};
            attr.add("AudioColor").values = {Value::makeDouble(0), Value::makeDouble(1), Value::makeDouble(0)};
            attr.add("CameraOrthoZoom").values = {Value::makeDouble(1)};
            b.connect(a, id);
        } else if (n.nurbs) {
            const WriteNurbs& s = *n.nurbs;
            int64_t g;
            Record& geo = b.addObject("Geometry", s.name, "Geometry", "Nurb", g);
            geo.add("Type").values = {Value::makeString("NurbsSurface")};
            geo.add("NurbsSurfaceVersion").values = {Value::makeInt(100, 'I')};
            geo.add("SurfaceDisplay").values = {Value::makeInt(4, 'I'), Value::makeInt(s.stepU, 'I'),
                                                Value::makeInt(s.stepV, 'I')};
            geo.add("NurbsSurfaceOrder").values = {Value::makeInt(s.orderU, 'I'), Value::makeInt(s.orderV, 'I')};
            geo.add("Dimensions").values = {Value::makeInt(s.countU, 'I'), Value::makeInt(s.countV, 'I')};
            geo.add("Step").values = {Value::makeInt(s.stepU, 'I'), Value::makeInt(s.stepV, 'I')};
            geo.add("Form").values = {Value::makeString(s.periodicU ? "Periodic" : "Open"),
                                      Value::makeString(s.periodicV ? "Periodic" : "Open")};
            // Nothing here compares the array with the dimensions, so the caller has to keep them
            // consistent: 8 by 7 control points need 8 * 7 * 4 = 224 values.
            geo.add("Points").values = {Value::makeReals(s.points)};
            geo.add("KnotVectorU").values = {Value::makeReals(s.knotsU)};
            geo.add("KnotVectorV").values = {Value::makeReals(s.knotsV)};
            b.connect(g, id);
        } else if (n.mesh) {
            const WriteMesh& me = *n.mesh;
            int64_t g;
            Record& geo = b.addObject("Geometry", me.name, "Geometry", "Mesh", g);
            geo.add("Vertices").values = {Value::makeReals(me.controlPoints)};
            std::vector<int64_t> pvi;
            pvi.reserve(me.polygonVertices.size());
            // polygonStart holds one entry more than there are polygons: {0, 4, 7} describes a
            // quad at corners 0 to 3 and a triangle at 4 to 6. Writing the test as p + 1 < size
            // avoids the unsigned wrap that size - 1 would have on an empty vector.
            for (size_t p = 0; p + 1 < me.polygonStart.size(); ++p)
                for (int32_t k = me.polygonStart[p]; k < me.polygonStart[p + 1]; ++k) {
                    const int64_t v = me.polygonVertices[size_t(k)];
                    // The last corner of a polygon is stored as its bitwise complement, which
                    // marks the end. A quad 0, 1, 2, 3 becomes 0, 1, 2, -4. Plain negation could
                    // not mark index 0, whereas ~0 is -1.
                    pvi.push_back(k + 1 == me.polygonStart[p + 1] ? ~v : v);
                }
            geo.add("PolygonVertexIndex").values = {Value::makeInts(std::move(pvi))};
            geo.add("GeometryVersion").values = {Value::makeInt(124, 'I')};
            Record& mat = geo.add("LayerElementMaterial");
            mat.values = {Value::makeInt(0, 'I')};
            mat.add("Version").values = {Value::makeInt(101, 'I')};
            mat.add("Name").values = {Value::makeString("")};
            mat.add("MappingInformationType").values = {Value::makeString("ByPolygon")};
            mat.add("ReferenceInformationType").values = {Value::makeString("IndexToDirect")};
            mat.add("Materials").values = {Value::makeInts(toInts(me.polygonMaterials))};
            // One flag decides both the UV element and its entry in the layer below, so the layer
            // never names an element that is absent.
            const bool hasUV = !me.uvIndex.empty();
            if (hasUV) {
                Record& uv = geo.add("LayerElementUV");
                uv.values = {Value::makeInt(0, 'I')};
                uv.add("Version").values = {Value::makeInt(101, 'I')};
                uv.add("Name").values = {Value::makeString(me.uvName)};
                uv.add("MappingInformationType").values = {Value::makeString("ByPolygonVertex")};
                uv.add("ReferenceInformationType").values = {Value::makeString("IndexToDirect")};
                uv.add("UV").values = {Value::makeReals(me.uvDirect)};
                uv.add("UVIndex").values = {Value::makeInts(toInts(me.uvIndex))};
            }
            // The layer refers to its elements by type name and index; the 0 in each TypedIndex
            // matches the 0 written as the element's own value.
            Record& layer = geo.add("Layer");
            layer.values = {Value::makeInt(0, 'I')};
            layer.add("Version").values = {Value::makeInt(100, 'I')};
            Record& le = layer.add("LayerElement");
            le.add("Type").values = {Value::makeString("LayerElementMaterial")};
            le.add("TypedIndex").values = {Value::makeInt(0, 'I')};
            if (hasUV) {
                Record& lu = layer.add("LayerElement");
                lu.add("Type").values = {Value::makeString("LayerElementUV")};
                lu.add("TypedIndex").values = {Value::makeInt(0, 'I')};
            }
            b.connect(g, id);
            // Clusters are written only when hasSkin is set. The links run from bone Model to
            // cluster, from cluster to skin and from skin to geometry.
            if (me.hasSkin) {
                int64_t skinId;
                Record& skin = b.addObject("Deformer", me.skinName, "Deformer", "Skin", skinId);
                skin.add("Version").values = {Value::makeInt(101, 'I')};
                skin.add("Link_DeformAcuracy").values = {Value::makeDouble(50)};
                skin.add("SkinningType").values = {Value::makeString("Linear")};
                b.connect(skinId, g);
                for (const WriteCluster& c : me.clusters) {
                    int64_t cid;
                    Record& cr = b.addObject("Deformer", "", "SubDeformer", "Cluster", cid);
                    cr.add("Version").values = {Value::makeInt(100, 'I')};
                    cr.add("UserData").values = {Value::makeString(""), Value::makeString("")};
                    cr.add("Indexes").values = {Value::makeInts(toInts(c.indices))};
                    cr.add("Weights").values = {Value::makeReals(c.weights)};
                    // Files hold the mesh's bind matrix relative to the link's.
                    cr.add("Transform").values = {
                        Value::makeReals(matrixValues(c.transformLink.inverse() * c.transform))};
                    // The link's matrix is written as it is, so TransformLink * Transform gives
                    // back the mesh's global bind matrix. If both matrices are equal, Transform is
                    // the identity up to rounding.
                    cr.add("TransformLink").values = {Value::makeReals(matrixValues(c.transformLink))};
                    b.connect(cid, skinId);
                    // The count test comes first because operator[] would insert an unknown node
                    // with id 0 and so tie the cluster to the scene root.
                    if (c.link && modelIds.count(c.link)) b.connect(modelIds[c.link], cid);
                }
            }
        }
        // A material is written when the first node that lists it comes up; later nodes find its
        // id in materialIds and just add a connection.
        for (const WriteMaterial* mat : n.materials) {
            auto it = materialIds.find(mat);
            int64_t mid;
            if (it == materialIds.end()) {
                Record& mr = b.addObject("Material", mat->name, "Material", "", mid);
                mr.add("Version").values = {Value::makeInt(102, 'I')};
                mr.add("ShadingModel").values = {Value::makeString("phong")};
                mr.add("MultiLayer").values = {Value::makeInt(0, 'I')};
                DocumentBuilder::addText(mr, "ShadingModel", "Phong");
                addColour(mr, "AmbientColor", mat->ambient);
                addColour(mr, "DiffuseColor", mat->diffuse);
                addColour(mr, "SpecularColor", mat->specular);
                addColour(mr, "EmissiveColor", mat->emissive);
                DocumentBuilder::addProperty(mr, "TransparencyFactor", "Number", "", "A",
                                             {Value::makeDouble(mat->transparencyFactor)});
                DocumentBuilder::addProperty(mr, "Shininess", "Number", "", "A", {Value::makeDouble(mat->shininess)});
                DocumentBuilder::addProperty(mr, "ShininessExponent", "Number", "", "A",
                                             {Value::makeDouble(mat->shininess)});
                materialIds[mat] = mid;
            } else {
                mid = it->second;
            }
            // Connections follow the order of n.materials, which the per-polygon material indices
            // of a mesh rely on. Reordering them would swap materials between polygons.
            b.connect(mid, id);
        }

        // Animation of the node.
        for (int p = 0; p < 3; ++p) {
            // One curve is enough to write the curve node, with all three channels; a property
            // with none stays static.
            if (!n.curves[p][0] && !n.curves[p][1] && !n.curves[p][2]) continue;
            std::vector<std::pair<std::string, const WriteCurve*>> channels;
            for (int a = 0; a < 3; ++a) channels.emplace_back(AXIS_CHANNEL[a], n.curves[p][a]);
            addCurveNode(TRS_NODE[p], id, TRS_PROPERTY[p], channels);
        }
        for (const WriteUserProperty& u : n.userProperties) {
            if (!u.curve) continue;
            // The channel is named after the property, so a property "blend" gets the channel
            // "d|blend".
            const int64_t cn = addCurveNode(u.name, id, u.name, {{"d|" + u.name, u.curve}});
            (void)cn;
        }
    }

    for (const auto& pp : poses_) {
        const WritePose& pose = *pp;
        int64_t pid;
        Record& pr = b.addObject("Pose", pose.name, "Pose", pose.bindPose ? "BindPose" : "RestPose", pid);
        pr.add("Type").values = {Value::makeString(pose.bindPose ? "BindPose" : "RestPose")};
        pr.add("Version").values = {Value::makeInt(100, 'I')};
        // The scene root is no object of the file; its transform is the identity anyway.
        int64_t count = 0;
        // NbPoseNodes comes before the entries, so they are counted in advance. This test must
        // stay equivalent to the one in the loop below, or the count would no longer match the
        // PoseNode records.
        for (const WritePoseEntry& e : pose.entries)
            if (e.node != root_ && modelIds.count(e.node)) ++count;
        pr.add("NbPoseNodes").values = {Value::makeInt(count, 'I')};
        for (const WritePoseEntry& e : pose.entries) {
            auto it = modelIds.find(e.node);
            if (e.node == root_ || it == modelIds.end()) continue;
            Record& pn = pr.add("PoseNode");
            pn.add("Node").values = {Value::makeInt(it->second)};
            pn.add("Matrix").values = {Value::makeReals(matrixValues(e.matrix))};
        }
    }

    return b.release(binary);
}

} // namespace fbx
