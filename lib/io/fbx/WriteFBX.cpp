// FBX scene writer: the scene set-up (unit, axes, time mode), the option
// setters, cameras, annotation poses, timecode keys and saving.
#include "io/fbx/WriteFBX.h"

#include <Eigen/Dense>
#include <cmath>
#include <ctime>

#include "core/camera/Camera.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/fbx/FBXReader.h"
#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxWriteScene.h"

namespace {

const char* const SCENE_CHECK = "manager != nullptr && scene != nullptr && holdsFbxMutex";

// Writer formats of our file layer, in the order a caller walks them.
const char* const WRITER_FORMATS[] = {"FBX binary (*.fbx)", "FBX ascii (*.fbx)"};

} // namespace

int signedAxisOfIndex(int index) {
    static const int axes[6] = {1, -1, 2, -2, 3, -3};
    return index >= 0 && index < 6 ? axes[index] : 0;
}

void unitVectorOfAxis(int signedAxis, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    const int a = std::abs(signedAxis);
    if (a < 1 || a > 3) return;
    out[a - 1] = signedAxis > 0 ? 1.0f : -1.0f;
}

std::array<float, 9> toForwardMatrix(int forwardIndex, int upIndex) {
    int f = signedAxisOfIndex(forwardIndex), u = signedAxisOfIndex(upIndex);
    if (f == 0) f = -3;
    if (u == 0) u = 2;
    float fw[3], up[3];
    unitVectorOfAxis(f, fw);
    unitVectorOfAxis(u, up);
    const float side[3] = {fw[1] * up[2] - fw[2] * up[1], fw[2] * up[0] - fw[0] * up[2],
                           fw[0] * up[1] - fw[1] * up[0]};
    return {side[0], side[1], side[2], up[0], up[1], up[2], -fw[0], -fw[1], -fw[2]};
}

// ---------------------------------------------------------------- context

WriteFbxContext::WriteFbxContext() = default;

WriteFbxContext::~WriteFbxContext() {
    scene.reset();
    manager = false;
    if (holdsFbxMutex) {
        holdsFbxMutex = false;
        globalFbxMutex().unlock();
    }
}

void WriteFbxContext::checkScene() const {
    if (!(manager && scene && holdsFbxMutex)) vellimCheckFailed(SCENE_CHECK, "lib/io/WriteFBX", __LINE__);
}

bool WriteFbxContext::createScene(double rate, double sceneScale, double extraExportScale,
                                  double extraExportRotation, int upAxis, int forwardAxis, int rootMode) {
    if (!holdsFbxMutex) {
        globalFbxMutex().lock();
        holdsFbxMutex = true;
    }
    exportEndEffectors = true;
    exportScale = sceneScale * extraExportScale;
    extraRotation = extraExportRotation * 0.01745329238474369;
    useSkeletonName = true;
    rootBoneMode = rootMode;

    manager = true;
    scene = std::make_unique<fbx::WriteScene>("OrvantiScene");
    actorCount = 0;

    // The unit follows the scene scale alone; lengths are multiplied by the
    // export scale by the writer itself. UnitScaleFactor counts centimetres.
    struct UnitRow {
        double sceneScale;
        double centimetres;
    };
    static const UnitRow units[] = {{1.0, 0.1},          {0.1, 1.0},    {0.01, 10.0}, {0.001, 100.0},
                                    {0.0393701, 2.54}, {0.00109361329, 91.44}};
    double centimetres = 1.0;
    for (const UnitRow& u : units)
        if (std::fabs(u.sceneScale - sceneScale) <= 1e-6) {
            centimetres = u.centimetres;
            break;
        }
    scene->unitScaleFactor = centimetres;
    scene->originalUnitScaleFactor = centimetres;

    // Axis system: the axes the data is written in. The writer turns the
    // system's coordinates so that up lies along upAxis and the figure faces
    // along forwardAxis; the file's front axis points the other way (towards
    // the viewer, as FBX files declare it) and its coordinate axis is where
    // the system's X goes, forward x up. A reader that honours these settings
    // then places every point where the project has it.
    const int upIndex = std::abs(upAxis) - 1;
    const int frontIndex = std::abs(forwardAxis) - 1;
    scene->upAxis = upIndex >= 0 && upIndex < 3 ? upIndex : 1;
    scene->upSign = upAxis < 0 ? -1 : 1;
    if (frontIndex >= 0 && frontIndex < 3 && frontIndex != scene->upAxis) {
        scene->frontAxis = frontIndex;
        scene->frontSign = forwardAxis < 0 ? 1 : -1;
    } else {
        // No forward axis apart from up: the front is the last axis left.
        scene->frontAxis = scene->upAxis == 2 ? 1 : 2;
        scene->frontSign = 1;
    }
    scene->coordAxis = 3 - scene->upAxis - scene->frontAxis;
    {
        // Right-handed: coord = up x front (equal to forward x up).
        double u[3] = {0, 0, 0}, f[3] = {0, 0, 0};
        u[scene->upAxis] = scene->upSign;
        f[scene->frontAxis] = scene->frontSign;
        const double c[3] = {u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2], u[0] * f[1] - u[1] * f[0]};
        scene->coordSign = c[scene->coordAxis] < 0 ? -1 : 1;
    }

    int mode = fbx::convertFrameRateToTimeMode(rate, 0.01);
    if (mode == fbx::TIME_DEFAULT) mode = fbx::TIME_CUSTOM;
    scene->timeMode = mode;
    scene->customFrameRate = mode == fbx::TIME_CUSTOM ? rate : -1.0;

    frameRate = rate;
    hasAnimLayer = false;

    unitVectorOfAxis(forwardAxis, forwardVector);
    unitVectorOfAxis(upAxis, upVector);
    switch (std::abs(upAxis)) {
    case 1: rootChannelOfX = 1, rootChannelOfY = 2, rootChannelOfZ = 0; break;
    case 3: rootChannelOfX = 0, rootChannelOfY = 1, rootChannelOfZ = 2; break;
    default: rootChannelOfX = 0, rootChannelOfY = 2, rootChannelOfZ = 1; break;
    }
    // Columns -c, u, -f with c = u x f: system X goes to f x u, Y to u, Z to -f.
    const float* u = upVector;
    const float* f = forwardVector;
    const float c[3] = {u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2], u[0] * f[1] - u[1] * f[0]};
    for (int k = 0; k < 3; ++k) {
        axisConversion[k] = -c[k];
        axisConversion[3 + k] = u[k];
        axisConversion[6 + k] = -f[k];
    }
    return true;
}

int64_t WriteFbxContext::ticksPerFrame() const {
    if (!scene) return 0;
    if (scene->timeMode == fbx::TIME_CUSTOM)
        return scene->customFrameRate > 0 ? static_cast<int64_t>(double(fbx::TICKS_PER_SECOND) / scene->customFrameRate)
                                          : 0;
    return fbx::oneFrameTicks(scene->timeMode, scene->customFrameRate);
}

void WriteFbxContext::writeTimecode(fbx::WriteCurve& hour, fbx::WriteCurve& minute, fbx::WriteCurve& second,
                                    fbx::WriteCurve& frame, int64_t frameIndex, int64_t timestamp, int64_t tpf,
                                    double rate) {
    const int64_t seconds = (timestamp + 1) / 1000000;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm cal{};
    gmtime_r(&t, &cal);
    const int64_t ticks = (frameIndex + 1) * tpf;
    auto add = [ticks](fbx::WriteCurve& c, double v) {
        fbx::WriteKey k;
        k.ticks = ticks;
        k.value = static_cast<float>(v);
        // Timecode digits step from key to key.
        k.flags = fbx::KEY_CONSTANT;
        c.keys.push_back(k);
    };
    add(hour, cal.tm_hour);
    add(minute, cal.tm_min);
    add(second, cal.tm_sec);
    add(frame, static_cast<double>(static_cast<int64_t>(double((timestamp + 1) % 1000000) * rate * 1e-6)));
}

bool WriteFbxContext::addCamera(const Camera& camera) {
    checkScene();
    // Readers take node names for camera names and refuse two of one name (a
    // rig's cameras often share theirs): a repeated name is numbered as joint
    // nodes are, and the camera attribute keeps the camera's own name.
    std::string nodeName = camera.name;
    auto taken = [&](const std::string& name) {
        for (const auto& n : scene->nodes())
            if (n->name == name) return true;
        return false;
    };
    for (int seen = 2; taken(nodeName); ++seen) nodeName = camera.name + "_" + std::to_string(seen);
    fbx::WriteNode* node = scene->createNode(nodeName);
    fbx::WriteCamera* cam = scene->createCamera(node);
    cam->name = camera.name;
    const auto& K = camera.getIntrinsics();
    const double fx = K(0, 0), fy = K(1, 1), cx = K(0, 2), cy = K(1, 2);
    const double aspect = camera.getImageAspect();
    cam->cameraFormat = 0;
    cam->aspectRatioMode = 1;
    cam->aspectWidth = aspect != 0 ? 1.0 / aspect : 1.0;
    cam->aspectHeight = 1.0;
    cam->pixelAspectRatio = fy != 0 ? fx / fy : 1.0;
    const float* sensor = camera.getStoredSensorSize();
    const double W = sensor[0];
    const double H = sensor[1] > 0 ? double(sensor[1]) : W * aspect;
    cam->apertureMode = 3;
    cam->filmWidth = W / 25.4;
    cam->filmHeight = H / 25.4;
    cam->filmSqueezeRatio = 1.0;
    cam->gateFit = 4;
    cam->filmOffsetX = W * (cx - 0.5) / 25.4;
    cam->filmOffsetY = W * (cy - aspect / 2) / 25.4;
    cam->focalLength = W * fx;
    // Horizontal angle of the aperture width at that focal length.
    cam->fieldOfView = cam->focalLength > 0 ? 2.0 * std::atan(W / (2.0 * cam->focalLength)) * 57.29577951308232 : 0.0;

    const Eigen::Map<const Eigen::Matrix3f> conv(axisConversion);
    const auto p = camera.getPosition();
    const Eigen::Vector3f centre = conv * Eigen::Vector3f(p.x, p.y, p.z) * static_cast<float>(exportScale);
    node->translation = fbx::Vec3{centre.x(), centre.y(), centre.z()};
    const auto& wc = camera.getWorldToCamera();
    Eigen::Matrix3d Rwc;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) Rwc(r, c) = wc(r, c);
    Eigen::Matrix3d Q;
    // FBX camera +X (view) is camera +Z, +Y is camera -Y, +Z is camera +X.
    Q << 0, 0, 1, 0, -1, 0, 1, 0, 0;
    const Eigen::Matrix3d M = conv.cast<double>() * Rwc.transpose() * Q;
    const Eigen::Vector3d e = M.eulerAngles(2, 1, 0) * 57.29577951308232;
    node->rotationOrder = 0;
    node->rotation = fbx::Vec3{e[2], e[1], e[0]};
    node->scaling = fbx::Vec3{1, 1, 1};
    cam->viewCameraToLookAt = false;
    cam->autoComputeClipPanes = true;
    cam->lockMode = true;
    cam->lockInterestNavigation = true;
    fbx::WriteScene::addChild(scene->root(), node);
    return true;
}

bool WriteFbxContext::addAnnotation(const std::shared_ptr<Skeleton>& skeleton, const std::string& text, int frame) {
    checkScene();
    const int64_t time = ticksPerFrame() * (int64_t(frame) + 1);
    auto it = actorNodes.find(skeleton.get());
    if (it == actorNodes.end()) return false;
    fbx::WritePose* pose = scene->addPose(text, false);
    const std::vector<fbx::WriteNode*>& nodes = it->second;
    if (rootBoneMode >= 1 && rootBoneMode <= 3 && !nodes.empty() && nodes[0] && nodes[0]->parent &&
        nodes[0]->parent != scene->root())
        pose->entries.push_back({nodes[0]->parent, scene->globalTransform(*nodes[0]->parent, time)});
    const fbx::WriteNode* previous = nullptr;
    for (const fbx::WriteNode* n : nodes) {
        if (!n || n == previous) continue;
        previous = n;
        pose->entries.push_back({n, scene->globalTransform(*n, time)});
    }
    return true;
}

bool WriteFbxContext::save(const std::string& path) {
    checkScene();
    int format = -1;
    if (ascii) {
        for (int k = 0; k < 2; ++k) {
            logNote("FBX file format %s", WRITER_FORMATS[k]);
            if (std::string(WRITER_FORMATS[k]).find("ascii") != std::string::npos) {
                format = k;
                break;
            }
        }
    }
    const bool binary = format != 1;
    logNote("FBX file format version %d.%d.%d", 7, 4, 0);
    const fbx::File file = scene->build(binary, 7400);
    std::string error;
    if (!fbx::saveFile(file, path, error)) {
        logWarning("FBX export failed: %s", error.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- handle

FbxSceneWriter::FbxSceneWriter() : d(std::make_unique<WriteFbxContext>()) {}
FbxSceneWriter::~FbxSceneWriter() = default;

bool FbxSceneWriter::createScene(double frameRate, double sceneScale, double extraExportScale,
                                 double extraExportRotation, int upAxis, int forwardAxis, int rootBoneMode) {
    return d->createScene(frameRate, sceneScale, extraExportScale, extraExportRotation, upAxis, forwardAxis,
                          rootBoneMode);
}
void FbxSceneWriter::setUseSkeletonName(bool value) { d->useSkeletonName = value; }
void FbxSceneWriter::setExportEndEffectors(bool) { d->exportEndEffectors = true; }
void FbxSceneWriter::setAscii(bool value) { d->ascii = value; }
void FbxSceneWriter::setPrimaryBoneAxis(int value) { d->primaryBoneAxis = std::abs(value) % 3; }
void FbxSceneWriter::setSecondaryBoneAxis(bool value) { d->secondaryBoneAxis = value; }
void FbxSceneWriter::setCompressCurves(bool value) { d->compressCurves = value; }

bool FbxSceneWriter::addActor(const Character& character, SkeletonState& state, const std::vector<int32_t>& jointMap,
                              const std::string& actorName,
                              const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
                              const std::string& takeName, bool saveMesh, bool saveProxies, bool usePreRotations,
                              bool* cancel) {
    return d->writeSkeletons(character, state, jointMap, actorName, poses, takeName, saveMesh, saveProxies,
                             usePreRotations, cancel);
}

bool FbxSceneWriter::addAnnotation(const std::shared_ptr<Skeleton>& skeleton, const std::string& text, int frame) {
    return d->addAnnotation(skeleton, text, frame);
}

bool FbxSceneWriter::addCamera(const Camera& camera) { return d->addCamera(camera); }

bool FbxSceneWriter::save(const std::string& path) { return d->save(path); }
