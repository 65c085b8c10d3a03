// The character import: skeleton node trees to joint chains, markers to their
// joints, and the meshes bound to the skeleton with skin weights, normals,
// texture coordinates, blend shapes, materials and one diffuse texture.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/image/ImageHeader.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/fbx/FBXReader.h"
#include "io/fbx/FBXReaderImpl.h"

namespace {

constexpr double RAD = 3.14159265358979323846 / 180.0;

// Follows the parent links upwards from the node. The root belongs to its own subtree, and a null
// node belongs to none.
bool isInSubtree(const fbx::Node* node, const fbx::Node* root) {
    for (const fbx::Node* n = node; n; n = n->parent)
        if (n == root) return true;
    return false;
}

// Copies Eigen's storage as it is, column by column, so the translation ends up in elements 12 to
// 14.
Transform4f toTransform(const Eigen::Matrix4d& m) {
    Transform4f t;
    for (int k = 0; k < 16; ++k) t[size_t(k)] = static_cast<float>(m.data()[k]);
    return t;
}

Eigen::Matrix4d translation(const fbx::Vec3& v) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = v.x;
    m(1, 3) = v.y;
    m(2, 3) = v.z;
    return m;
}

// Axis 0 is x, 1 is y and any other value z; the angle is in radians.
Eigen::Matrix4d rotationAbout(int axis, double radians) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    const Eigen::Vector3d a = axis == 0 ? Eigen::Vector3d::UnitX() : axis == 1 ? Eigen::Vector3d::UnitY()
                                                                                : Eigen::Vector3d::UnitZ();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(radians, a).toRotationMatrix();
    return m;
}

fbx::Vec3 add(const fbx::Vec3& a, const fbx::Vec3& b) { return fbx::Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
fbx::Vec3 sub(const fbx::Vec3& a, const fbx::Vec3& b) { return fbx::Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }

} // namespace

// Visits the skeleton nodes depth first, each parent before its children, and turns each into a
// chain of joints with one degree of freedom apiece. The side tables grow in step: transforms,
// nodes, pre- and post-rotations and last joints get one entry per node, jointScales one per
// joint. loadMeshes and getCharacterMarkers later index these tables, so a node has to add to all
// of them or to none.
void FBXReader::getCharacter(const std::shared_ptr<Skeleton>& skeleton, const fbx::Node* node, int parentJoint,
                             int parentNode, const fbx::Pose* pose) {
    (void)parentNode;
    if (!skeleton || !node || !d->scene) return;
    Skeleton& skel = *skeleton;
    const std::string baseName = baseNameOf(node->name);
    int ownEntry = -1;

    // A wrapper is recognised only at the top, before any joint exists, and only with a single
    // skeleton child. It adds neither joints nor table entries, so its child becomes the root and
    // gets the six root joints.
    const bool wrapper = skel.joints.empty() && (baseName == "MocapOffset" || baseName == "CC_Base_BoneRoot") &&
                         node->children.size() == 1 && node->children[0]->type == fbx::ATTR_SKELETON;
    if (!wrapper) {
        // The geometric transform is a node's own offset, which FBX does not pass on to its
        // children; it therefore has to be multiplied in here for each node.
        const fbx::Matrix wm = d->globalTransformAt(node, d->evaluationTime, pose, nullptr) *
                               d->scene->geometricTransform(*node);
        ownEntry = static_cast<int>(d->nodeGlobalTransforms.size());
        d->nodeGlobalTransforms.push_back(wm);
        d->skeletonNodes.push_back(node);

        // Pivot data of a node in XYZ rotation order; other orders keep none.
        fbx::Vec3 rotationOffset, rotationPivot, pre, post, scalingOffset;
        // Nodes with another rotation order still push their two matrices below, which keeps the
        // tables aligned with skeletonNodes.
        if (node->rotationOrder == 0) {
            rotationOffset = node->rotationOffset;
            rotationPivot = node->rotationPivot;
            pre = node->preRotation;
            post = node->postRotation;
            scalingOffset = node->scalingOffset;
        }
        // The file stores pre- and post-rotations in degrees.
        const Eigen::Matrix4d preM = translation(add(rotationOffset, rotationPivot)) * rotationAbout(0, pre.x * RAD) *
                                     rotationAbout(1, pre.y * RAD) * rotationAbout(2, pre.z * RAD);
        // Undoes the post-rotation by applying the negated angles in reverse order, then takes out
        // the pivot that preM put in. With a pivot P and all else zero, preM shifts by P and postM
        // by -P, which together change nothing.
        const Eigen::Matrix4d postM = rotationAbout(2, -post.z * RAD) * rotationAbout(1, -post.y * RAD) *
                                      rotationAbout(0, -post.x * RAD) * translation(sub(scalingOffset, rotationPivot));
        d->preRotationMatrices.push_back(toTransform(preM));
        d->postRotationMatrices.push_back(toTransform(postM));

        const Eigen::Matrix4d W = toEigen(wm);
        // Position in the system's axes and units, still measured from the world origin. getMesh
        // makes it relative to the parent once the whole tree is built.
        const Eigen::Vector3f p = d->unitScale * (d->axisConversion * W.block<3, 1>(0, 3).cast<float>());
        Eigen::Vector3f axes[3];
        for (int k = 0; k < 3; ++k) {
            // The columns of the global matrix are the node's own axes seen from the world. Their
            // length is the accumulated scale, which is divided out so that only the direction is
            // left; a column of length zero stays as it is.
            Eigen::Vector3f column = W.block<3, 1>(0, k).cast<float>();
            const float n = column.norm();
            if (n > 0) column /= n;
            axes[k] = d->axisConversion * column;
        }
        const Float3 S{static_cast<float>(node->scaling.x), static_cast<float>(node->scaling.y),
                       static_cast<float>(node->scaling.z)};

        const bool first = skel.joints.empty();
        const int n = skel.getNumJoints();
        // The root gets three translations and three rotations, any other node three rotations. A
        // dofMode of 1 adds a scale joint, so the root then has 7 joints and the others 4.
        const int count = (first ? 6 : 3) + (d->dofMode == 1 ? 1 : 0);
        // There is one degree of freedom per joint, and both are numbered from n, so the index of
        // a joint is also the index of its degree of freedom.
        skel.resizeDofs(static_cast<size_t>(n + count));
        // What differs between the joints of one node. The coefficient goes into the joint's
        // single Influence, which refers to the degree of freedom of the same index.
        struct DofRow {
            const char* suffix;
            int type;
            int axisChar;
            Eigen::Vector3f axis;
            float coefficient;
        };
        std::vector<DofRow> dofRows;
        if (first) {
            // The root's translations run along the system's axes, its rotations about the node's
            // own axes. The order of the rows is the order of the joints in the chain.
            dofRows = {{"_tx", 't', '-', Eigen::Vector3f::UnitX(), 1000.0f},
                     {"_ty", 't', '-', Eigen::Vector3f::UnitY(), 1000.0f},
                     {"_tz", 't', '-', Eigen::Vector3f::UnitZ(), 1000.0f},
                     {"_rx", 'r', 'x', axes[0], 3.0f},
                     {"_ry", 'r', 'y', axes[1], 3.0f},
                     {"_rz", 'r', 'z', axes[2], 3.0f}};
        } else {
            dofRows = {{"_rx", 'r', 'x', axes[0], 1.0f}, {"_ry", 'r', 'y', axes[1], 1.0f}, {"_rz", 'r', 'z', axes[2], 1.0f}};
        }
        // The scale joint comes last in the chain, so children, markers and skin weights that use
        // the node's last joint hang from it.
        if (d->dofMode == 1) dofRows.push_back({"_s", 's', '-', axes[2], 1.0f});
        for (size_t k = 0; k < dofRows.size(); ++k) {
            const int index = n + static_cast<int>(k);
            Joint j;
            j.setName(baseName + dofRows[k].suffix);
            // The first joint hangs from the parent node's last joint, the others from the one
            // before. Without scale joints the root takes 0 to 5, and its first child takes 6 to 8
            // with the parents 5, 6 and 7.
            j.parent = k == 0 ? (first ? -1 : parentJoint) : index - 1;
            j.type = dofRows[k].type;
            j.axisType = dofRows[k].axisChar;
            // All joints of a node share one position. Once the offsets are made relative, only
            // the first of them can differ from zero.
            j.offset = toFloat3(p);
            j.setAxis(toFloat3(dofRows[k].axis));
            j.influences = {Influence{index, dofRows[k].coefficient}};
            // These three fields mark the joints as one group: the index of its first joint, its
            // number of rotations and its size.
            j.complexJointIndex = n;
            j.complexRotationCount = 3;
            j.complexJointCount = count;
            skel.addJoint(j);
            skel.setDofName(index, j.name);
            if (dofRows[k].type == 's') skel.setDofShared(index, true);
            Float3 scale = S;
            if (!first) {
                // The parent joint was added earlier, so its scale is already in the table; a
                // parent without an entry counts as 1. The lookup relies on the table having been
                // emptied before the root was visited.
                const int parent = j.parent;
                const Float3 ps = parent >= 0 && static_cast<size_t>(parent) < d->jointScales.size()
                                      ? d->jointScales[size_t(parent)]
                                      : Float3{1, 1, 1};
                for (int a = 0; a < 3; ++a) scale[size_t(a)] = ps[size_t(a)] * S[size_t(a)];
            }
            d->jointScales.push_back(scale);
        }
        // Has the same index as this node's entry in skeletonNodes, because both are pushed once
        // per node that is not a wrapper.
        d->nodeLastJoint.push_back(skel.getNumJoints() - 1);
    }
    // Every child hangs from this node's last joint, taken before the first
    // child adds its own joints (-1 below a skipped wrapper).
    const int lastJoint = skel.getNumJoints() - 1;
    // Only direct skeleton children are followed. Meshes and markers in the tree are handled by
    // loadMeshes and getCharacterMarkers.
    for (const fbx::Node* child : node->children)
        if (child->type == fbx::ATTR_SKELETON) getCharacter(skeleton, child, lastJoint, ownEntry, pose);
}

// Attaches each marker to the nearest skeleton node above it. It needs the tables that
// getCharacter fills, and the pose should be the one given to getCharacter, since the offset is
// the difference between two global positions.
void FBXReader::getCharacterMarkers(const std::shared_ptr<Skeleton>& skeleton, const fbx::Pose* pose) {
    if (!skeleton || !d->scene) return;
    for (const fbx::Node* marker : d->markers) {
        // Without a pose from the caller the marker's own bind pose is used, and without that the
        // stored transform at time 0.
        const fbx::Pose* used = pose ? pose : findBindPose(marker);
        const fbx::Matrix g = used ? d->globalTransformAt(marker, d->evaluationTime, used, nullptr)
                                   : d->scene->globalTransform(*marker, 0);
        const fbx::Vec3 m = g.translation();
        // Parents stand before their children in skeletonNodes, so the first match from the end is
        // the deepest ancestor. Searching from the front would find the root for every marker
        // below it.
        for (size_t i = d->skeletonNodes.size(); i-- > 0;) {
            if (!isInSubtree(marker, d->skeletonNodes[i])) continue;
            const int j = d->nodeLastJoint[i];
            const fbx::Vec3 q = d->nodeGlobalTransforms[i].translation();
            // The difference is taken in the file's units and then converted. It is expressed in
            // the world's axes, not in those of the joint.
            const Eigen::Vector3f offset = d->unitScale * (d->axisConversion * toEigen(sub(m, q)));
            SkeletonMarker record;
            record.name = marker->name;
            record.offset = toFloat3(offset);
            record.parentJoint = j;
            skeleton->markers.push_back(record);
            // The joint may be missing here, so the log falls back to an empty name.
            const Joint* joint = skeleton->getJoint(j);
            logNote("marker %s -> joint %s (%s) %g %g %g", marker->name.c_str(), d->skeletonNodes[i]->name.c_str(),
                    joint ? joint->name.c_str() : "", offset.x(), offset.y(), offset.z());
            logNote("    joint % .4f % .4f % .4f", q.x, q.y, q.z);
            // One record per marker. A marker outside the skeleton finds no match and gets no
            // record, but its position is still logged below.
            break;
        }
        logNote("    pos % .4f % .4f % .4f", m.x, m.y, m.z);
    }
}

// Builds one character in a fixed order: joints from the node tree, then meshes bound to those
// joints by name, then relative offsets and shortened names, and finally markers. A negative
// request takes the first character, or only the meshes below the scene root when the file has no
// skeleton. A request beyond the last character gives null.
std::shared_ptr<Character> FBXReader::getMesh(int requested, bool withBlendShapes) {
    // The count is cast to int because a comparison with an unsigned size would turn -1 into a
    // huge number and refuse it.
    if (!d->scene || requested >= static_cast<int>(d->characters.size())) return nullptr;
    int index = requested;
    if (index < 0) index = d->characters.empty() ? -1 : 0;
    const fbx::Node* root = index >= 0 ? d->characters[size_t(index)] : d->scene->root();
    // The side tables describe the character being built: a character taken
    // before (another one, or this one at another unit scale) must not lend
    // its parents' scales or add its nodes to this one's.
    d->nodeGlobalTransforms.clear();
    d->skeletonNodes.clear();
    d->nodeLastJoint.clear();
    d->preRotationMatrices.clear();
    d->postRotationMatrices.clear();
    d->jointScales.clear();
    try {
        auto skeleton = std::make_shared<Skeleton>();
        const std::string rootName = baseNameOf(root->name);
        std::string name;
        // With several characters in a file the file name would not tell them apart, so each is
        // named after its root node. A single one takes the file name without its last four
        // characters: "takes/walk.fbx" gives "walk".
        if (d->characters.size() >= 2) {
            name = rootName;
        } else {
            const size_t slash = d->path.find_last_of('/');
            name = slash == std::string::npos ? d->path : d->path.substr(slash + 1);
            if (name.size() >= 4) name.resize(name.size() - 4);
        }
        skeleton->name = name;
        skeleton->fileName = d->path;
        const fbx::Pose* pose = index >= 0 ? d->bindPoses[size_t(index)] : nullptr;
        // The skeleton rests in the bind pose wherever the file has one, as the
        // meshes are bound in it: a file's stored node transforms may hold a
        // frame of its animation instead (Blender writes the current frame's).
        const fbx::Pose* restPose = pose;
        if (!restPose && index >= 0 && d->ownBindPoses) restPose = findBindPose(root);
        // Has to run before loadMeshes, which looks up the joints by name and adjusts their
        // scales. Without a character the skeleton stays empty and the meshes are placed by their
        // node transforms alone.
        if (index >= 0) getCharacter(skeleton, root, -1, -1, restPose);

        // Covers the root's own joints, six or seven with the scale joint; the minimum keeps the
        // loop within the table when there is no skeleton. This comes before loadMeshes, which
        // divides the same entries by the scales of the skin's links.
        const size_t squared = std::min(d->jointScales.size(), size_t(6 + (d->dofMode == 1 ? 1 : 0)));
        for (size_t k = 0; k < squared; ++k)
            for (float& v : d->jointScales[k]) v *= v;

        std::shared_ptr<MeshBuffer> mesh;
        std::vector<VertexSkinning> weights;
        // Only an explicitly requested character imposes its pose on the meshes. With a negative
        // request each mesh looks for a bind pose of its own.
        loadMeshes(mesh, skeleton, root, weights, requested >= 0 ? pose : nullptr, withBlendShapes);
        if (!mesh) logNote("cannot load mesh in FBX file");

        // Offsets become relative to the parent (parents precede children).
        std::string prefix = rootName;
        // Going from the last joint to the first keeps a parent's offset absolute until its
        // children have been handled. With a parent at 10 and a child at 25 the child gets 15; in
        // the other direction it would subtract an offset that is already relative.
        for (int j = skeleton->getNumJoints() - 1; j >= 0; --j) {
            Joint& joint = skeleton->joints[size_t(j)];
            // The prefix starts as the root's name and shrinks to what it shares with each joint.
            // "Rig:Hips" and "Rig:Spine_rx" leave "Rig:".
            size_t common = 0;
            while (common < prefix.size() && common < joint.name.size() && prefix[common] == joint.name[common])
                ++common;
            prefix.resize(common);
            if (joint.parent >= 0 && joint.parent < j) {
                const Float3& po = skeleton->joints[size_t(joint.parent)].offset;
                for (int a = 0; a < 3; ++a) joint.offset[size_t(a)] -= po[size_t(a)];
            }
        }
        if (d->stripNamePrefix)
            for (int j = skeleton->getNumJoints() - 1; j >= 0; --j) {
                // Needs a loop of its own, as the prefix is final only after all joints have been
                // compared. It is then no longer than any joint name, so substr stays in range.
                Joint& joint = skeleton->joints[size_t(j)];
                joint.setName(joint.name.substr(prefix.size()));
            }

        skeleton->setClassifiers(std::make_shared<HistogramClassifiers>(0, Int3{16, 16, 16}, true));
        // Copied after loadMeshes, because that may still change and extend jointScales. The
        // rotation tables have one entry per node, the scales one per joint.
        skeleton->preRotations = d->preRotationMatrices;
        skeleton->postRotations = d->postRotationMatrices;
        skeleton->jointScales = d->jointScales;
        // Markers rest on the joints in the same pose.
        if (index >= 0 && static_cast<size_t>(index) < d->bindPoses.size()) getCharacterMarkers(skeleton, restPose);

        auto character = std::make_shared<Character>(mesh, skeleton, name);
        character->setSkinningWeights(weights);
        return character;
    } catch (const std::exception& e) {
        // An exception anywhere in the construction ends in a warning and a null result instead of
        // reaching the caller.
        logWarning("FBX: cannot build the character of %s: %s", d->path.c_str(), e.what());
        return nullptr;
    }
}

namespace {

// The joints that move one vertex and their weights, as two lists of equal length that are matched
// by position.
struct Influences {
    std::vector<int32_t> joints;
    std::vector<float> weights;
};

} // namespace

// Converts each mesh that belongs to the character and merges it into one output. Per mesh it
// finds the rest transform, gathers the skin influences, places the vertices, splits polygons into
// triangles and adds blend shapes and materials. The weights are appended in the order of the
// merged vertices, so both have to be added for the same meshes. Joints are matched by name, which
// is why getMesh may shorten the names only afterwards.
void FBXReader::loadMeshes(std::shared_ptr<MeshBuffer>& output, const std::shared_ptr<Skeleton>& skeleton,
                           const fbx::Node* characterRoot, std::vector<VertexSkinning>& weightsOut,
                           const fbx::Pose* pose, bool withBlendShapes) {
    output.reset();
    if (!d->scene || !skeleton) return;
    fbx::Scene& scene = *d->scene;
    const Skeleton& skel = *skeleton;
    const float s = d->unitScale;
    Eigen::Matrix4d axis4 = Eigen::Matrix4d::Identity();
    axis4.topLeftCorner<3, 3>() = d->axisConversion.cast<double>();

    for (const fbx::Node* node : d->meshes) {
        const fbx::Mesh* fm = node->mesh;
        if (!fm) continue;
        const char* meshName = fm->name.c_str();
        const char* nodeName = node->name.c_str();
        const bool skinned = !fm->skins.empty();
        const fbx::Node* rigidParent = nullptr;
        if (!skinned) {
            // A mesh without a skin follows its parent node as a whole, so without a parent there
            // is nothing to bind it to.
            rigidParent = node->parent;
            if (!rigidParent) {
                logNote("FBX: mesh %s does not have a parent", meshName);
                continue;
            }
            // These cases differ only in the log; all of them are bound rigidly to the parent
            // below.
            if (rigidParent->type == fbx::ATTR_SKELETON)
                logNote("FBX: mesh %s is rigidly skinned to %s", meshName, rigidParent->name.c_str());
            else if (!fm->blendShapes.empty())
                logNote("FBX: mesh %s is blend shape deformed", meshName);
            else
                logNote("mesh %s without skin, %d blend shapes, %d vertex cache, %d unknown: must be rigid", nodeName,
                        static_cast<int>(fm->blendShapes.size()), 0, 0);
        } else {
            logNote("FBX: mesh %s", nodeName);
        }
        const fbx::Skin* skin = skinned ? &fm->skins[0] : nullptr;

        const fbx::Matrix G = scene.geometricTransform(*node);
        // Kept for the cluster links below, which have to be evaluated in the same pose as the
        // mesh. It is null when no pose is found.
        const fbx::Pose* usedPose = pose;
        fbx::Matrix S;
        if (pose) {
            S = d->globalTransformAt(node, d->evaluationTime, pose, nullptr) * G;
        } else if ((usedPose = findBindPose(node))) {
            S = d->globalTransformAt(node, d->evaluationTime, usedPose, nullptr) * G;
        } else {
            S = scene.globalTransform(*node, 0);
        }

        // A rigid mesh is treated as having one cluster whose link is its parent.
        const size_t clusterCount = skinned ? skin->clusters.size() : 1;
        bool linked = false;
        if (skinned) {
            // One link inside the character's tree is enough to accept the mesh. In a file with
            // several characters this sorts out the meshes of the others.
            for (const fbx::Cluster& c : skin->clusters) linked = linked || (c.link && isInSubtree(c.link, characterRoot));
        } else {
            linked = isInSubtree(rigidParent, characterRoot);
        }
        if (clusterCount == 0 || !linked) {
            logNote("FBX: mesh %s is not skinned to the current skeleton", meshName);
            continue;
        }

        const size_t n = fm->controlPointCount();
        // The fourth component is 1 so that the translations of the 4 x 4 matrices take effect.
        std::vector<Eigen::Vector4d> points(n);
        for (size_t k = 0; k < n; ++k)
            points[k] = Eigen::Vector4d(fm->controlPoints[3 * k], fm->controlPoints[3 * k + 1], fm->controlPoints[3 * k + 2], 1.0);

        std::vector<Influences> influences(n);
        // Indexed by joint. Joints without a cluster keep the identity, and an empty skeleton
        // still gets one entry.
        std::vector<Eigen::Matrix4d> jointMatrix(size_t(std::max(1, skel.getNumJoints())), Eigen::Matrix4d::Identity());
        Eigen::Matrix4d firstCluster = Eigen::Matrix4d::Identity();
        for (size_t j = 0; j < clusterCount; ++j) {
            const fbx::Node* link = skinned ? skin->clusters[j].link : rigidParent;
            int k = -1;
            if (link) {
                const std::string linkName = baseNameOf(link->name);
                // Compares the names without their suffix and searches from the end, so a link
                // finds the last joint of its node: of Arm_rx, Arm_ry and Arm_rz at 6, 7 and 8 it
                // takes 8. That joint carries the motion of the whole chain.
                for (int q = skel.getNumJoints() - 1; q >= 0 && k < 0; --q)
                    if (dofNameToJointName(skel.joints[size_t(q)].name) == linkName) k = q;
            }
            Eigen::Matrix4d C = Eigen::Matrix4d::Identity();
            // A link without a joint in this skeleton adds no influence; the weights that remain
            // are scaled up to a sum of 1 further down.
            if (k >= 0) {
                if (!skinned) {
                    for (Influences& inf : influences) {
                        inf.joints.push_back(k);
                        inf.weights.push_back(1.0f);
                    }
                } else {
                    const fbx::Cluster& cl = skin->clusters[j];
                    // M is the mesh's and K the link's transform at binding, W the link's
                    // transform in the pose used now. Read from the right, C takes a point to the
                    // world, into the link's space, along with the link and back into the mesh's
                    // space. When W equals K the link has not moved and C is the identity.
                    const Eigen::Matrix4d M = toEigen(cl.transform * G);
                    const Eigen::Matrix4d K = toEigen(cl.transformLink);
                    const Eigen::Matrix4d W = toEigen(d->globalTransformAt(link, d->evaluationTime, usedPose, nullptr));
                    C = (M.inverse() * W) * (K.inverse() * M);
                    // Makes sure the entry exists before it is divided; new entries start at 1, so
                    // they do not affect a product.
                    if (d->jointScales.size() < size_t(k) + 1) d->jointScales.resize(size_t(k) + 1, Float3{1, 1, 1});
                    const fbx::Vec3 ks = cl.transformLink.scaling();
                    Float3& js = d->jointScales[size_t(k)];
                    // A scale component of zero is left out, as dividing by it would give no
                    // finite value.
                    if (ks.x != 0) js[0] = static_cast<float>(js[0] / ks.x);
                    if (ks.y != 0) js[1] = static_cast<float>(js[1] / ks.y);
                    if (ks.z != 0) js[2] = static_cast<float>(js[2] / ks.z);
                    for (size_t e = 0; e < cl.indices.size(); ++e) {
                        const int32_t q = cl.indices[e];
                        // Indices outside the mesh's control points are ignored, since they would
                        // write past the end of influences.
                        if (q < 0 || static_cast<size_t>(q) >= n) continue;
                        influences[size_t(q)].joints.push_back(k);
                        influences[size_t(q)].weights.push_back(static_cast<float>(cl.weights[e]));
                    }
                }
                jointMatrix[size_t(k)] = C.cast<float>().cast<double>();
            }
            // The normals of the whole mesh are turned with the matrix of the first cluster. It
            // stays the identity for a rigid mesh and for a link without a joint.
            if (j == 0) firstCluster = C.cast<float>().cast<double>();
        }
        // Makes the weights of each vertex add up to 1, as the blend of positions needs: 0.5 and
        // 0.25 become 2/3 and 1/3. A sum of zero is left alone to avoid the division.
        for (Influences& inf : influences) {
            float sum = 0;
            for (float w : inf.weights) sum += w;
            if (sum != 0)
                for (float& w : inf.weights) w /= sum;
        }

        // Transform in the file's units, then scale, so translations are scaled too.
        const Eigen::Matrix4d A = axis4 * toEigen(S).cast<float>().cast<double>();
        // Gives the final position of one point. Without joints it applies the mesh's transform
        // alone; otherwise it averages, by weight, the positions the point would have if each of
        // its joints moved it on its own.
        auto place = [&](size_t k, const Eigen::Vector4d& p) -> Float3 {
            Eigen::Vector4d v = Eigen::Vector4d::Zero();
            if (skel.getNumJoints() == 0) {
                v = A * p;
            } else {
                const Influences& inf = influences[k];
                for (size_t e = 0; e < inf.joints.size(); ++e)
                    v += inf.weights[e] * (A * jointMatrix[size_t(inf.joints[e])] * p);
            }
            return Float3{static_cast<float>(s * v.x()), static_cast<float>(s * v.y()), static_cast<float>(s * v.z())};
        };
        std::vector<Float3> vertices(n);
        for (size_t k = 0; k < n; ++k) vertices[k] = place(k, points[k]);

        const bool withNormals = fm->normals.present();
        const bool withUVs = fm->uvs.present();
        // Unit scale and translation are left out because only the direction of a normal matters;
        // the lengths are set to 1 after the faces have been read.
        const Eigen::Matrix3d normalMatrix = d->axisConversion.cast<double>() * toEigen(S).topLeftCorner<3, 3>() *
                                             firstCluster.topLeftCorner<3, 3>();
        std::vector<Float3> normals(withNormals ? n : 0, Float3{0, 0, 0});
        std::vector<Int3> faces, texFaces;
        std::vector<std::array<float, 2>> uvs;
        for (int p = 0; p < fm->polygonCount(); ++p) {
            const int size = fm->polygonSize(p);
            if (size < 3) continue;
            // Splits the polygon into a fan around its first corner, so a quad 0 1 2 3 becomes 0 1
            // 2 and 0 2 3. Polygons with fewer than three corners give no face.
            for (int k = 2; k < size; ++k) {
                // A corner without a control point or without a mapped UV keeps 0.
                Int3 face{0, 0, 0}, tex{0, 0, 0};
                const int corners[3] = {0, k - 1, k};
                for (int c = 0; c < 3; ++c) {
                    const int q = fm->polygonVertex(p, corners[c]);
                    if (q < 0) continue;
                    face[size_t(c)] = q;
                    if (withUVs) {
                        double u, v;
                        bool unmapped = true;
                        // Every mapped corner adds its own texture coordinate without sharing, so
                        // a quad adds six. This lets one vertex have different coordinates on the
                        // two sides of a seam.
                        if (fm->polygonVertexUV(p, corners[c], u, v, unmapped) && !unmapped) {
                            // The file's v counts up from the image's bottom row.
                            tex[size_t(c)] = static_cast<int32_t>(uvs.size());
                            uvs.push_back({static_cast<float>(u), static_cast<float>(1.0 - v)});
                        }
                    }
                    if (withNormals) {
                        fbx::Vec3 nv;
                        if (fm->polygonVertexNormal(p, corners[c], nv)) {
                            const Eigen::Vector3d t = normalMatrix * Eigen::Vector3d(nv.x, nv.y, nv.z);
                            // There is one normal per control point, so when several corners share
                            // a point the last one read stays.
                            normals[size_t(q)] = Float3{static_cast<float>(t.x()), static_cast<float>(t.y()),
                                                        static_cast<float>(t.z())};
                        }
                    }
                }
                if (withNormals) {
                    const Float3& a = vertices[size_t(face[0])];
                    const Float3& b = vertices[size_t(face[1])];
                    const Float3& c = vertices[size_t(face[2])];
                    const Eigen::Vector3f e1(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
                    const Eigen::Vector3f e2(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
                    const Float3& na = normals[size_t(face[0])];
                    // A negative product means that the corners run the opposite way round to the
                    // stored normal of the first corner. For the corners (0,0,0), (1,0,0), (0,1,0)
                    // the cross product points to +z; with a normal of (0,0,-1) the last two
                    // corners are swapped. The texture corners have to be swapped along with them.
                    if (e1.cross(e2).dot(Eigen::Vector3f(na[0], na[1], na[2])) < 0) {
                        std::swap(face[1], face[2]);
                        std::swap(tex[1], tex[2]);
                    }
                }
                faces.push_back(face);
                // Keeps one entry per face, also for faces with unmapped corners, so both lists
                // share their index.
                if (withUVs) texFaces.push_back(tex);
            }
        }
        for (Float3& nv : normals) {
            const float l2 = nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2];
            // A point that received no normal keeps the zero vector.
            if (l2 > 0) {
                const float l = std::sqrt(l2);
                for (float& x : nv) x /= l;
            }
        }

        std::shared_ptr<MeshBuffer> mesh;
        // If the file has a UV layer but no corner is mapped, there is nothing for texFaces to
        // refer to, and the mesh is built without it.
        if (withUVs && !uvs.empty()) {
            mesh = std::make_shared<MeshBuffer>(vertices, uvs, normals, faces, texFaces, node->name, TIMESTAMP_DUMMY_VALUE);
        } else {
            mesh = std::make_shared<MeshBuffer>(vertices, normals, faces, node->name, TIMESTAMP_DUMMY_VALUE);
            logWarning("FBX: mesh without UV! %s", meshName);
        }

        if (withBlendShapes) {
            const Eigen::Matrix3d blend = double(s) * d->axisConversion.cast<double>() *
                                          toEigen(S).cast<float>().cast<double>().topLeftCorner<3, 3>();
            for (size_t k = 0; k < fm->blendShapes.size(); ++k) {
                const fbx::BlendShape& bs = fm->blendShapes[k];
                logNote("FBX: blend shape deformer %d %s has %d channels", static_cast<int>(k), bs.name.c_str(),
                        static_cast<int>(bs.channels.size()));
                for (const fbx::BlendShapeChannel& ch : bs.channels) {
                    // Only the first target of a channel is used; a channel without targets adds
                    // no blend shape.
                    if (ch.targets.empty()) continue;
                    const fbx::Shape& target = ch.targets[0];
                    // The differences below pair target and mesh points by index, which needs a
                    // target that lists every control point.
                    if (target.controlPoints.size() != 3 * n) {
                        logWarning("FBX: blend shape %s of mesh %s has %d points for %d vertices, skipped",
                                   ch.name.c_str(), meshName, static_cast<int>(target.controlPoints.size() / 3),
                                   static_cast<int>(n));
                        continue;
                    }
                    // B = unitScale * axisConversion * S3x3 turns the target's
                    // change of each control point into millimetres in the
                    // system's axes. It is applied to the change itself, so that
                    // the mesh node's translation and the skinning, which the
                    // offset does not deform, leave no residue in it.
                    std::vector<Float3> offsets(n);
                    for (size_t m = 0; m < n; ++m) {
                        const Eigen::Vector3d change(target.controlPoints[3 * m] - fm->controlPoints[3 * m],
                                                     target.controlPoints[3 * m + 1] - fm->controlPoints[3 * m + 1],
                                                     target.controlPoints[3 * m + 2] - fm->controlPoints[3 * m + 2]);
                        const Eigen::Vector3d o = blend * change;
                        offsets[m] = Float3{static_cast<float>(o.x()), static_cast<float>(o.y()), static_cast<float>(o.z())};
                    }
                    mesh->addBlendShape(offsets, ch.name);
                }
            }
        }

        // Materials.
        if (node->materials.empty()) {
            mesh->faceMaterials.assign(size_t(std::max(0, fm->polygonCount())), 0);
            mesh->addMaterial(MeshMaterial(0));
        } else {
            // Added in the order of the node's list, because the per-polygon indices further down
            // refer to positions in it.
            for (size_t k = 0; k < node->materials.size(); ++k) {
                const fbx::Material& fmat = *node->materials[k];
                MeshMaterial mat(0);
                mat.name = fmat.name;
                auto f3 = [](const fbx::Vec3& v) {
                    return Float3{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
                };
                if (fmat.isPhong) {
                    logNote("FBX: material %d, shading model: Phong (%s)", static_cast<int>(k), fmat.name.c_str());
                    mat.ambient = f3(fmat.ambient);
                    mat.diffuse = f3(fmat.diffuse);
                    mat.emissive = f3(fmat.emissive);
                    mat.specular = f3(fmat.specular);
                    mat.shininess = static_cast<float>(fmat.shininess);
                } else if (fmat.isLambert) {
                    logNote("FBX: material %d, shading model: Lambertian (%s)", static_cast<int>(k), fmat.name.c_str());
                    mat.ambient = f3(fmat.ambient);
                    mat.diffuse = f3(fmat.diffuse);
                    mat.emissive = f3(fmat.emissive);
                    // The Lambert model has no highlight, so these two values are set to zero
                    // rather than read.
                    mat.specular = Float3{0, 0, 0};
                    mat.shininess = 0;
                } else {
                    logNote("FBX: material %d, unsupported shading model '%s'", static_cast<int>(k),
                            fmat.shadingModel.c_str());
                    // For an unknown model the file's colours are not used; the mesh gets a plain
                    // dark grey without highlights.
                    mat.ambient = Float3{0, 0, 0};
                    mat.diffuse = Float3{0.3f, 0.3f, 0.3f};
                    mat.emissive = Float3{0, 0, 0};
                    mat.specular = Float3{0, 0, 0};
                    mat.shininess = 0;
                }
                mesh->addMaterial(mat);
            }
            // The first material that names a diffuse texture decides. The loop ends after it,
            // whether or not the image could be loaded.
            for (const fbx::Material* fmat : node->materials) {
                if (fmat->diffuseTextures.empty()) continue;
                if (fmat->diffuseTextures.size() > 1)
                    logWarning("FBX: only one diffuse texture is supported. found %d",
                               static_cast<int>(fmat->diffuseTextures.size()));
                const std::string& file = fmat->diffuseTextures[0];
                // Sized from its header before the decoder takes memory for its pixels.
                std::string refusal;
                const bool allowed = !file.empty() && imageFileSizeAllowed(file, refusal);
                cv::Mat image = allowed ? cv::imread(file, cv::IMREAD_UNCHANGED) : cv::Mat();
                if (!refusal.empty()) {
                    logWarning("FBX: unable to load texture %s", refusal.c_str());
                } else if (image.empty()) {
                    logWarning("FBX: unable to load texture %s", file.c_str());
                } else if (image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4)) {
                    logWarning("FBX: texture %s has %d channels of %d bytes; only 8-bit colour images with 3 or 4 "
                               "channels are used",
                               file.c_str(), image.channels(), static_cast<int>(image.elemSize1()));
                } else {
                    // OpenCV decodes colour images with blue first, so the channels are put into
                    // red, green, blue order before the mean is taken and the image handed over.
                    cv::cvtColor(image, image, image.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
                    const cv::Scalar mean = cv::mean(image);
                    // The texture's mean colour replaces the diffuse colour of all materials,
                    // scaled from bytes to the range 0 to 1: a mean of 51 gives 0.2. A fourth
                    // channel is not used here.
                    for (MeshMaterial& mat : mesh->materials)
                        mat.diffuse = Float3{static_cast<float>(mean[0] / 255.0), static_cast<float>(mean[1] / 255.0),
                                             static_cast<float>(mean[2] / 255.0)};
                    setTextureImage(*mesh, 0, image);
                }
                break;
            }
        }
        if (fm->materials.present() && !fm->materials.index.empty()) {
            const int count = mesh->getNumMaterials();
            bool warned = false;
            // Drops the zeros assigned for a mesh without materials, as the file's own indices
            // take their place.
            mesh->faceMaterials.clear();
            for (int64_t v : fm->materials.index) {
                // An index past the last material is lowered to it without a warning: with 3
                // materials, 7 becomes 2. A negative index becomes 0 and one above 255 becomes
                // 255, the most that the stored byte can hold, both with a warning once per mesh.
                int64_t m = std::min<int64_t>(v, count - 1);
                if (m < 0 || m > 255) {
                    if (!warned)
                        logWarning("FBX: mesh %s: material index %lld out of range (%d materials), clamped", meshName,
                                   static_cast<long long>(v), count);
                    warned = true;
                    m = std::max<int64_t>(0, std::min<int64_t>(m, 255));
                }
                mesh->faceMaterials.push_back(static_cast<uint8_t>(m));
            }
            const size_t polygons = size_t(std::max(0, fm->polygonCount()));
            if (mesh->faceMaterials.size() != polygons) {
                // A single index stands for the whole mesh and is repeated for each polygon. Any
                // other count cannot be matched to polygons, so the list is emptied.
                if (mesh->faceMaterials.size() == 1) {
                    mesh->faceMaterials.assign(polygons, mesh->faceMaterials[0]);
                } else {
                    logWarning("FBX: invalid material index mode");
                    mesh->faceMaterials.clear();
                }
            }
        }

        // One entry per vertex, also for those without influences, because the entries are matched
        // to the merged vertices by position. Meshes skipped earlier add neither vertices nor
        // entries.
        for (const Influences& inf : influences) {
            VertexSkinning w;
            w.jointIndices = inf.joints;
            w.weights = inf.weights;
            weightsOut.push_back(std::move(w));
        }
        // The first accepted mesh becomes the output itself and later ones are merged into it, so
        // the output stays null when no mesh belongs to the character.
        if (!output) output = mesh;
        else output->mergeSubMeshes(mesh);
    }
    if (output) logNote("FBX: %d diffuse mesh textures:", output->getNumTextures());
}
