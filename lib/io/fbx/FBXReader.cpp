// Opening an FBX file, surveying its nodes, choosing bind poses, axes and unit,
// and the camera import.
#include "io/fbx/FBXReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/camera/Camera.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/fbx/FBXReaderImpl.h"
#include "platform/PlatformFiles.h"

namespace {

constexpr double DEG = 3.14159265358979323846 / 180.0;
// The smallest unit factor that is not taken as zero (2^-52).
constexpr double MIN_UNIT_FACTOR = 2.220446049250313e-16;
// Largest matrix deviation passed to each of the three validity checks in findBindPose.
constexpr double BIND_POSE_TOLERANCE = 1e-4;

// Appends the file to bytes. An empty file still gives true with no error text. A read error part
// way gives false and leaves the part already read in bytes, so the caller must look at the error
// first.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    int err = 0;
    FILE* f = platform::openRegularStream(path, err);
    if (!f) {
        // Only negative codes have a platform text; any other failure gets the general message.
        error = err < 0 ? platform::fileErrorText(err) : "cannot open file";
        return false;
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // The error flag belongs to the stream, so it has to be fetched before fclose ends the stream.
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) error = "cannot read file";
    return !bad;
}

// Right-handed rotation about X (0), Y (1) or, for any other number, Z. For example, rot(0, -90)
// turns +Z into +Y.
Eigen::Matrix3f rot(int axis, float degrees) {
    const Eigen::Vector3f a = axis == 0 ? Eigen::Vector3f::UnitX() : axis == 1 ? Eigen::Vector3f::UnitY()
                                                                                : Eigen::Vector3f::UnitZ();
    return Eigen::AngleAxisf(static_cast<float>(degrees * DEG), a).toRotationMatrix();
}

} // namespace

// Created on the first call. A reader takes this lock in one of the load functions and keeps it
// after a successful load, until releaseFbxMutex or its destructor.
VellimMutex& globalFbxMutex() {
    static VellimMutex mutex;
    return mutex;
}

// Looks for the transform in three places: the node's own pose entry, then the nearest ancestor
// that has one, then the scene at the given time. parentGlobal matters only when the node's own
// entry is local, where it saves walking up the parents again.
fbx::Matrix FBXReader::Impl::globalTransformAt(const fbx::Node* node, int64_t time, const fbx::Pose* pose,
                                               const fbx::Matrix* parentGlobal) const {
    if (pose) {
        const int k = pose->indexOf(node);
        if (k >= 0) {
            const fbx::PoseEntry& e = pose->entries[size_t(k)];
            if (!pose->bindPose && e.local) {
                // A local entry needs its parent's global matrix. A node directly below the root
                // takes the axis conversion instead, so that its matrix ends up in the same axes
                // as the rest of the scene.
                fbx::Matrix parent;
                if (parentGlobal) parent = *parentGlobal;
                else if (node->parent && node->parent != scene->root()) parent = globalTransformAt(node->parent, time, pose, nullptr);
                else parent = scene->axisConversion();
                return parent * e.matrix;
            }
            return e.matrix;
        }
        // Without this, such a node would rest where the file's stored (often
        // animated) transforms put its ancestors, away from its own parent.
        const fbx::Node* held = node->parent;
        while (held && held != scene->root() && pose->indexOf(held) < 0) held = held->parent;
        // Multiplies the local transforms from the node upwards, each parent on the left. With
        // held H, then A, then the node, the result is global(H) * local(A) * local(node). If no
        // ancestor is in the pose, held ends as null or the root and the scene's own transform is
        // used.
        if (held && held != scene->root()) {
            fbx::Matrix below;
            for (const fbx::Node* n = node; n != held; n = n->parent) below = scene->localTransform(*n, time) * below;
            return globalTransformAt(held, time, pose, nullptr) * below;
        }
    }
    return scene->globalTransform(*node, time);
}

FBXReader::FBXReader() : d(std::make_unique<Impl>()) {}

FBXReader::~FBXReader() {
    // The scene is destroyed while the lock is still held. The flag tells whether there is
    // anything to unlock, because a failed load or releaseFbxMutex has already done so.
    d->scene.reset();
    if (d->holdsFbxMutex) {
        d->holdsFbxMutex = false;
        globalFbxMutex().unlock();
    }
}

namespace {

// The common opening sequence once the lock is held and the bytes are at hand.
void openScene(FBXReader& reader, FBXReader::Impl& d, const uint8_t* data, size_t size, bool triangulate,
               const std::string& initError) {
    // Leaves a valid but empty reader: no scene, all lists cleared, lock given back. Clearing the
    // flag keeps the destructor from unlocking a second time.
    auto fail = [&](const std::string& error) {
        logWarning("Unable to initialize FBX Importer: %s: %s", d.path.c_str(), error.c_str());
        d.scene.reset();
        d.characters.clear();
        d.cameras.clear();
        d.meshes.clear();
        d.markers.clear();
        d.bindPoses.clear();
        d.holdsFbxMutex = false;
        globalFbxMutex().unlock();
    };
    logNote("FBX: file layer for versions %u to %u", fbx::MIN_VERSION, fbx::MAX_VERSION);
    if (!initError.empty()) {
        fail(initError);
        return;
    }
    auto scene = std::make_unique<fbx::Scene>();
    // The imports read the rest pose: the file's animation is not applied.
    scene->useAnimation = false;
    std::string error;
    if (!scene->load(data, size, error)) {
        fail(error);
        return;
    }
    // The version is one number with the major part in the thousands: 7400 is logged as 7.4.0.
    const uint32_t v = scene->document().version();
    logNote("FBX: file version %u.%u.%u", v / 1000, (v % 1000) / 100, v % 100);
    // The reader must own the scene before the steps below, since findBindPose returns null while
    // d.scene is empty.
    d.scene = std::move(scene);
    fbx::Scene& s = *d.scene;

    reader.collectNodes(s.root(), true);

    // Bind poses: when any character lacks one, the scene's poses are replaced
    // by bind poses made from the skins.
    d.bindPoses.assign(d.characters.size(), nullptr);
    bool allFound = true;
    for (const fbx::Node* c : d.characters)
        if (!reader.findBindPose(c)) allFound = false;
    // allFound is also true when there are no characters at all, hence the second condition.
    d.ownBindPoses = allFound && !d.characters.empty();
    if (!allFound) {
        // Clearing removes every pose of the scene, so each character is looked up again among the
        // new ones. bindPoses[k] belongs to characters[k] and is null if still nothing fits.
        s.poses().clear();
        s.createMissingBindPoses();
        for (size_t k = 0; k < d.characters.size(); ++k) d.bindPoses[k] = reader.findBindPose(d.characters[k]);
    }
    logNote("FBX: found %d characters, %d meshes, %d bind poses, and %d cameras", static_cast<int>(d.characters.size()),
            static_cast<int>(d.meshes.size()), static_cast<int>(d.bindPoses.size()), static_cast<int>(d.cameras.size()));

    // Axes and unit as the file stores them.
    d.upAxis = (s.upAxis + 1) * s.upSign;
    // Forward is one of the two axes that are not up, and the parity picks which. Even parity
    // gives the next axis in the cycle X, Y, Z: with Y up (index 1) it is 3, with odd parity it is
    // 1. The sign is applied afterwards, so -3 means negative Z.
    const bool even = s.frontParityEven();
    static const int forwardOf[3][2] = {{2, 3}, {3, 1}, {1, 2}}; // [up][even ? 0 : 1]
    d.forwardAxis = forwardOf[s.upAxis][even ? 0 : 1] * s.frontSign;
    d.rightHanded = s.rightHanded();
    // No conversion until setAxes is called.
    d.axisConversion.setIdentity();
    double factor = s.unitScaleFactor;
    // Keeps the scale from becoming zero, which would collapse all scaled positions into the
    // origin.
    if (std::fabs(factor) <= MIN_UNIT_FACTOR) factor = factor > 0 ? MIN_UNIT_FACTOR : -MIN_UNIT_FACTOR;
    // The file's factor is in centimetres per unit, so dividing by 0.1 gives millimetres: 1
    // becomes 10, and 2.54 (inches) becomes 25.4.
    d.unitScale = static_cast<float>(factor / 0.1);

    // The axis values copied above keep describing the file as stored, whether or not the scene is
    // converted here.
    if (!s.isTargetAxisSystem()) s.convertAxes();
    if (triangulate) s.triangulate();
    logNote("FBX: convert to mm scale: %g", d.unitScale);
}

} // namespace

// Never returns null. A failed load shows as a reader whose scene() is null and whose counts are
// zero. After success the caller should release the lock as soon as other loads may go on.
std::shared_ptr<FBXReader> loadFbxFile(const std::string& path, bool triangulate) {
    std::shared_ptr<FBXReader> reader(new FBXReader());
    FBXReader::Impl& d = *reader->d;
    d.path = path;
    globalFbxMutex().lock();
    // Set right after locking, so that if something below throws, the reader's destructor gives
    // the lock back.
    d.holdsFbxMutex = true;
    std::vector<uint8_t> bytes;
    std::string error;
    // The return value is not needed: openScene stops at any error text before it looks at the
    // bytes.
    readWholeFile(path, bytes, error);
    if (error.empty() && bytes.empty()) error = "empty file";
    openScene(*reader, d, bytes.data(), bytes.size(), triangulate, error);
    return reader;
}

// Same contract as loadFbxFile. The image is copied first, so the caller's buffer is not read
// after this returns.
std::shared_ptr<FBXReader> loadFbxFileFromMemory(const void* data, size_t size, bool triangulate) {
    std::shared_ptr<FBXReader> reader(new FBXReader());
    FBXReader::Impl& d = *reader->d;
    globalFbxMutex().lock();
    d.holdsFbxMutex = true;
    FbxMemoryStreamReader stream(data, static_cast<int64_t>(size), 0);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!data || !stream.Open()) {
        error = "empty memory image";
    } else {
        bytes.resize(size);
        size_t done = 0;
        while (done < size) {
            // Read counts in int, so larger images are copied in pieces: 3221225472 bytes take one
            // read of 2147483647 and one of 1073741825.
            const int chunk = static_cast<int>(std::min<size_t>(size - done, INT_MAX));
            const int got = stream.Read(bytes.data() + done, chunk);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // If a read ended early, the unfilled tail is cut off so that the parser does not see
        // padding zeros as file data.
        bytes.resize(done);
        stream.Close();
    }
    openScene(*reader, d, bytes.data(), bytes.size(), triangulate, error);
    return reader;
}

int64_t FBXReader::getNumCharacters() const { return static_cast<int64_t>(d->characters.size()); }
int64_t FBXReader::getNumCameras() const { return static_cast<int64_t>(d->cameras.size()); }
int64_t FBXReader::getNumMeshes() const { return static_cast<int64_t>(d->meshes.size()); }
int64_t FBXReader::getNumMarkers() const { return static_cast<int64_t>(d->markers.size()); }
// bindPoses has one slot per character, and slots without a pose are null, so its size is not the
// answer.
int64_t FBXReader::getNumBindPoses() const {
    return std::count_if(d->bindPoses.begin(), d->bindPoses.end(), [](const fbx::Pose* p) { return p != nullptr; });
}
float FBXReader::getScale() const { return d->unitScale; }
// Multiplies the current scale, so repeated calls add up. Cameras fetched earlier keep the scale
// they were built with.
void FBXReader::scaleBy(float factor) { d->unitScale *= factor; }
int FBXReader::getUpAxis() const { return d->upAxis; }
int FBXReader::getForwardAxis() const { return d->forwardAxis; }
bool FBXReader::isLeftHanded() const { return !d->rightHanded; }
void FBXReader::setDofMode(int mode) { d->dofMode = mode; }
bool FBXReader::holdsFbxMutex() const { return d->holdsFbxMutex; }
const std::string& FBXReader::getPath() const { return d->path; }
const fbx::Scene* FBXReader::scene() const { return d->scene.get(); }

// Rebuilds one shared buffer on every call. The reference stays valid as long as the reader, but
// pointers into the data may not survive the next call.
const std::vector<float>& FBXReader::jointScaleTable() const {
    d->jointScaleFlat.clear();
    for (const Float3& s : d->jointScales) d->jointScaleFlat.insert(d->jointScaleFlat.end(), s.begin(), s.end());
    return d->jointScaleFlat;
}

// Written row by row, whatever the matrix's own storage order: element (0, 2) goes to out[2].
void FBXReader::getAxisConversion(float out[9]) const {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = d->axisConversion(r, c);
}

// May be called repeatedly; only the first call unlocks, and the destructor then leaves the lock
// alone.
void FBXReader::releaseFbxMutex() {
    if (!d->holdsFbxMutex) return;
    d->holdsFbxMutex = false;
    globalFbxMutex().unlock();
}

// Axes are signed and count from 1: 2 is +Y, -3 is -Z. In a product the right-hand rotation acts
// first. For up 3 and forward 2, rot(0, -90) takes +Z to +Y and +Y to -Z, then rot(1, 90) takes
// that -Z to -X, so up ends on +Y and forward on -X. A forward value that is not listed falls into
// the last case of its group.
void FBXReader::setAxes(int up, int forward, bool flip) {
    d->upAxis = up;
    d->forwardAxis = forward;
    Eigen::Matrix3f m;
    if (up == 2 || up == -2) {
        if (forward == 1) m = rot(1, 180);
        else if (forward == -1) m.setIdentity();
        else if (forward == 3) m = rot(1, -90);
        else m = rot(1, 90);
    } else if (up == 3 || up == -3) {
        const float t = up == 3 ? -90.0f : 90.0f;
        if (forward == 1) m = rot(1, 180) * rot(0, t);
        else if (forward == -1) m = rot(0, t);
        else if (forward == 2) m = rot(1, 90) * rot(0, t);
        else m = rot(1, -90) * rot(0, t);
    } else {
        const float t = up == 1 ? -90.0f : 90.0f;
        if (forward == 2) m = rot(2, t);
        else if (forward == -2) m = rot(1, 180) * rot(2, t);
        else if (forward == 3) m = rot(1, -90) * rot(2, -t);
        else m = rot(1, 90) * rot(2, t);
    }
    // Mirrors the one axis that is neither up nor forward, which switches handedness. With up 2
    // and forward 3, s is (-1, 1, 1). It stands on the right of the product, so it acts on the
    // input before the rotation.
    if (flip) {
        Eigen::Vector3f s(-1, -1, -1);
        const int a = std::abs(up) - 1, b = std::abs(forward) - 1;
        if (a >= 0 && a < 3) s[a] = 1;
        if (b >= 0 && b < 3 && b != a) s[b] = 1;
        m = m * s.asDiagonal();
    }
    // Exact zeros and ones for the right angles, so converted data stays clean.
    for (int k = 0; k < 9; ++k) {
        float& x = m.data()[k];
        x = std::round(x * 1e6f) / 1e6f;
        // Rounding a tiny negative value gives -0.0, which compares equal to zero; this stores
        // plain 0.0 instead.
        if (x == 0.0f) x = 0.0f;
    }
    d->axisConversion = m;
}

// Walks the tree below node and fills the lists. mayAddCharacters is passed as false below null,
// skeleton and camera nodes, so a character's own limbs are not registered as further characters,
// while meshes there are still collected. Returns true only if a lone skeleton child of this very
// node was added.
bool FBXReader::collectNodes(const fbx::Node* node, bool mayAddCharacters) {
    if (!node) return false;
    int skeletonChildren = 0;
    const fbx::Node* lastSkeleton = nullptr;
    for (const fbx::Node* child : node->children) {
        const char* name = child->name.c_str();
        switch (child->type) {
        case -1: collectNodes(child, mayAddCharacters); break;
        case fbx::ATTR_NULL:
            collectNodes(child, false);
            if (mayAddCharacters) {
                logNote("FBX: adding skeleton %s", name);
                d->characters.push_back(child);
            }
            break;
        // Markers, nurbs, patches, lights and LOD groups end the walk: nothing below them is
        // visited.
        case fbx::ATTR_MARKER:
            logNote("FBX: found marker %s", name);
            d->markers.push_back(child);
            break;
        case fbx::ATTR_SKELETON:
            // Only counted here, because whether it is a character depends on how many skeleton
            // siblings there are.
            ++skeletonChildren;
            lastSkeleton = child;
            collectNodes(child, false);
            break;
        case fbx::ATTR_MESH:
            logNote("FBX: adding mesh %s", name);
            d->meshes.push_back(child);
            collectNodes(child, mayAddCharacters);
            break;
        case fbx::ATTR_NURBS: logNote("FBX: found nurbs %s (ignored)", name); break;
        case fbx::ATTR_PATCH: logNote("FBX: found patch %s (ignored)", name); break;
        case fbx::ATTR_CAMERA:
            d->cameras.push_back(child);
            collectNodes(child, false);
            break;
        case fbx::ATTR_LIGHT:
        case fbx::ATTR_LOD_GROUP: break;
        default:
            logNote("FBX: found unknown node attribute %s on %s: %d", fbx::attributeTypeName(child->type), name,
                    child->type);
            collectNodes(child, mayAddCharacters);
            break;
        }
    }
    // Runs at the end of each level, so after the outermost call the whole list is in name order
    // and mesh indices are settled. Meshes of equal name keep the order in which they were found.
    std::stable_sort(d->meshes.begin(), d->meshes.end(),
                     [](const fbx::Node* a, const fbx::Node* b) { return a->name < b->name; });
    // A single skeleton child is taken as the root of a character. With two or more side by side,
    // none of them is added.
    if (mayAddCharacters && skeletonChildren == 1) {
        logNote("FBX: adding skeleton %s", lastSkeleton->name.c_str());
        d->characters.push_back(lastSkeleton);
        return true;
    }
    return false;
}

// Tries each bind pose that contains the node in three ways: as it is, with missing ancestors
// added, and for the nearest null ancestor instead of the node. The first pose that passes wins,
// so the order of the scene's poses matters.
const fbx::Pose* FBXReader::findBindPose(const fbx::Node* node) {
    if (!d->scene || !node) return nullptr;
    fbx::Scene& s = *d->scene;
    fbx::BindPoseCheck check;
    for (auto& entry : s.poses()) {
        fbx::Pose* pose = entry.get();
        if (!pose || !pose->bindPose || pose->indexOf(node) < 0) continue;
        if (s.isValidBindPose(*pose, *node, BIND_POSE_TOLERANCE, &check)) {
            logNote("FBX: valid bind pose %s for mesh %s", pose->name.c_str(), node->name.c_str());
            return pose;
        }
        // Changes the scene's pose itself, using transforms at time 0. The added entries stay even
        // if the pose is then rejected.
        for (const fbx::Node* a : check.missingAncestors)
            pose->add(const_cast<fbx::Node*>(a), s.globalTransform(*a, 0));
        // Passes no check object, so the counts from the first test remain for the warning below.
        if (s.isValidBindPose(*pose, *node, BIND_POSE_TOLERANCE, nullptr)) {
            logNote("FBX: valid bind pose %s for mesh %s, adding missing ancestors fixed it", pose->name.c_str(),
                    node->name.c_str());
            return pose;
        }
        const fbx::Node* a = node->parent;
        while (a && a != s.root() && a->type != fbx::ATTR_NULL) a = a->parent;
        if (a && a != s.root() && s.isValidBindPose(*pose, *a, BIND_POSE_TOLERANCE, &check)) {
            logNote("FBX: valid bind pose %s for mesh %s, parent pose", pose->name.c_str(), node->name.c_str());
            return pose;
        }
    }
    // The counts come from the last test that filled check. They are all zero if no bind pose
    // contains the node.
    logWarning("FBX: No valid bind pose Node %s : %s, %d missing ancestors, %d missing deformers, %d missing deformers "
               "ancestors, %d wrong matrices",
               node->name.c_str(), "no bind pose holds the node with matching matrices",
               static_cast<int>(check.missingAncestors.size()), static_cast<int>(check.missingDeformers.size()),
               static_cast<int>(check.missingDeformerAncestors.size()), static_cast<int>(check.wrongMatrices.size()));
    return nullptr;
}

// Cameras are numbered in the order collectNodes met them. Position uses the scale and axis
// conversion of the moment, so call setAxes and scaleBy first.
std::shared_ptr<Camera> FBXReader::getCamera(int index) {
    if (!d->scene || index < 0 || static_cast<size_t>(index) >= d->cameras.size()) {
        logWarning("FBX: camera index %d out of range (%d cameras)", index, static_cast<int>(d->cameras.size()));
        return nullptr;
    }
    const fbx::Node* node = d->cameras[size_t(index)];
    std::string name = node->name;
    const size_t colon = name.find_last_of(':');
    if (colon != std::string::npos) name = name.substr(0, colon);

    const fbx::Object* attr = node->attribute;
    auto value = [&](const char* prop, double fallback) { return attr ? attr->number(prop, fallback) : fallback; };
    // Film sizes are in inches and become millimetres: the default width 0.816 gives 20.7264.
    const double w = value("FilmWidth", 0.816) * 25.4;
    const double h = value("FilmHeight", 0.612) * 25.4;
    // Written as a negation so that NaN is refused too. The width is a divisor in the lines that
    // follow.
    if (!(w > 0.0) || !std::isfinite(w)) {
        logWarning("FBX: camera %s has no positive aperture width, not imported", node->name.c_str());
        return nullptr;
    }
    // Offsets and focal length are stored as fractions of the sensor width, the vertical offset
    // included. With the defaults the focal length is 34.893 / 20.7264, about 1.68.
    const double dx = value("FilmOffsetX", 0.0) * 25.4 / w;
    const double dy = value("FilmOffsetY", 0.0) * 25.4 / w;
    const double f = value("FocalLength", 34.89327621) / w;
    const double ratio = value("PixelAspectRatio", 1.0);
    // The camera takes the inverse of the pixel ratio: 2 becomes 0.5. Zero, negative or non-finite
    // ratios count as square pixels.
    const double a = ratio > 0.0 && std::isfinite(ratio) ? 1.0 / ratio : 1.0;

    auto camera = std::make_shared<Camera>("Camera");
    camera->name = name;
    camera->setSensorSize(static_cast<float>(w), static_cast<float>(h));
    camera->setCenterOffset(static_cast<float>(dx), static_cast<float>(dy));
    camera->setFocalLength(static_cast<float>(f), static_cast<float>(a));

    const fbx::Matrix g = d->scene->globalTransform(*node, 0);
    Eigen::Matrix3d r = toEigen(g).topLeftCorner<3, 3>();
    // The rotation of the transform without its scaling.
    for (int c = 0; c < 3; ++c) {
        // A column scaled to zero has no direction and is left alone, which avoids dividing by
        // zero.
        const double n = r.col(c).norm();
        if (n > 0) r.col(c) /= n;
    }
    Eigen::Matrix3d fixed;
    // FBX cameras look along their own +X. Multiplying by this matrix makes the node's Z the first
    // column, its negated Y the second and its X the third. The determinant is +1, so it remains a
    // rotation.
    fixed << 0, 0, 1, 0, -1, 0, 1, 0, 0;
    const Eigen::Matrix3f rotation = (Eigen::Quaterniond(r).normalized().toRotationMatrix() * fixed).cast<float>();
    const Eigen::Vector3f position = d->unitScale * (d->axisConversion * toEigen(g.translation()));
    CamMat4 c2w;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) c2w(row, col) = rotation(row, col);
        c2w(row, 3) = position[row];
    }
    camera->setCameraToWorld(c2w);
    camera->updateOrientation();
    return camera;
}

// ---------------------------------------------------------------- memory stream

FbxMemoryStreamReader::FbxMemoryStreamReader(const void* data, int64_t size, int readerId)
    : state_(size == 0 ? EMPTY : CLOSED), data_(static_cast<const uint8_t*>(data)), size_(size < 0 ? 0 : size),
      readerId_(readerId) {}

// The bytes belong to the caller and are not freed, so they must outlive the stream.
FbxMemoryStreamReader::~FbxMemoryStreamReader() {
    if (state_ == OPEN) {
        position_ = 0;
        state_ = CLOSED;
    }
}

// Opening always starts at the first byte, also when the stream was open already. A stream built
// with size 0 can't be opened.
bool FbxMemoryStreamReader::Open() {
    if (state_ == EMPTY) return false;
    position_ = 0;
    state_ = OPEN;
    return true;
}

bool FbxMemoryStreamReader::Close() {
    if (state_ != OPEN) return false;
    position_ = 0;
    state_ = CLOSED;
    return true;
}

// Copies at most what is left and moves on by that amount: at position 8 of 10, a request for 4
// returns 2. At the end it returns 0, which ends the copy loop in loadFbxFileFromMemory.
int FbxMemoryStreamReader::Read(void* buffer, int count) {
    if (count <= 0 || position_ < 0 || position_ >= size_ || !data_) return 0;
    const int64_t n = std::min<int64_t>(count, size_ - position_);
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int>(n);
}

// Reads at most maxSize - 1 characters and always terminates them: with maxSize 4, "abcdef" gives
// "abc". The stopping character is not consumed, so the caller has to step past it before the next
// call. At the end of the data the result is an empty string, not null.
char* FbxMemoryStreamReader::ReadString(char* buffer, int maxSize, bool stopAtWhiteSpace) {
    if (maxSize <= 0 || !buffer) return nullptr;
    int k = 0;
    while (k < maxSize - 1 && position_ >= 0 && position_ < size_) {
        const char c = static_cast<char>(data_[position_]);
        if (c == '\n' || c == '\r') break;
        if (stopAtWhiteSpace && (c == ' ' || c == '\t' || c == '\v' || c == '\f')) break;
        buffer[k++] = c;
        ++position_;
    }
    buffer[k] = 0;
    return buffer;
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end: with 10 bytes,
// Seek(-3, 2) goes to 7. Other origins don't move. Positions past the end are pulled back to it;
// negative ones are kept, and Read then returns 0.
void FbxMemoryStreamReader::Seek(int64_t offset, int origin) {
    if (origin == 0) position_ = offset;
    else if (origin == 1) position_ += offset;
    else if (origin == 2) position_ = size_ + offset;
    if (position_ > size_) position_ = size_;
}
