#pragma once
// FBX export of actors (skeleton node tree with bone frames, skinned mesh,
// proxy spheres, animation curves with timecode), cameras and annotation poses.
//
// One FbxSceneWriter builds one scene in memory and writes it to one file, as
// binary or ASCII FBX 7400 ("FBX201400"). The writer holds the process-wide
// FBX lock from createScene until it is destroyed, so FBX readers and other
// writers wait for it; a thread holding an FBXReader must not create a scene.
//
// Calling order: construct, createScene (once), the setters, addActor per
// actor, addAnnotation for an actor after its addActor, addCamera, save (any
// number of times), destroy. The scene operations fail the framework check
// when no scene was built.
//
// Keys: frame i of an actor's poses gets its key at (i + 1) frames, one frame
// being the time mode's frame in units of 141120000 per second (in the custom
// mode 141120000 / rate truncated); the file unit (46186158000 per second) is
// reached by an exact conversion rounded to nearest.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Camera;
class Character;
class PoseBuffer;
class Skeleton;
class SkeletonState;

namespace fbx {
class WriteScene;
struct WriteCurve;
struct WriteNode;
} // namespace fbx

// The signed axis number (+1 -1 +2 -2 +3 -3 for +X -X +Y -Y +Z -Z) of an axis
// index 0..5 of the "recording/upAxis" and "recording/forwardAxis" settings;
// out-of-range indices count as 5 (-Z) for forward and 2 (+Y) for up.
int signedAxisOfIndex(int index);
// Unit vector of a signed axis number.
void unitVectorOfAxis(int signedAxis, float out[3]);
// The export axis matrix: columns side (= forward x up), up and -forward, stored
// column after column. The identity for forward -Z and up +Y.
std::array<float, 9> toForwardMatrix(int forwardIndex, int upIndex);

struct CurveSample {
    float frame = 0.0f;
    float value = 0.0f;
};

struct FittedKey {
    int32_t frame = 0;
    float value = 0.0f;
    float leftSlope = 0.0f;
    float rightSlope = 0.0f;
    float leftWeight = 0.0f;
    float rightWeight = 0.0f;
};

struct BezierSegment {
    float x[4] = {0, 0, 0, 0};
    float y[4] = {0, 0, 0, 0};
};

// Key reduction: cubic Bezier segments within tolerance (compared with squared
// distances in the frame-value plane) of the samples, one key per segment end.
void fitCurveKeys(const CurveSample* samples, size_t count, double tolerance, std::vector<FittedKey>& out);
void fitBezierCurve(const CurveSample* s, int first, int last, const float tL[2], const float tR[2], double tolerance,
                    std::vector<FittedKey>& out);
BezierSegment generateBezier(const CurveSample* s, int first, int last, const std::vector<double>& u,
                             const float tL[2], const float tR[2]);
void evaluateBezier(int degree, const float px[4], const float py[4], double t, float& x, float& y);
void checkBezierKeys(const BezierSegment& seg, std::vector<FittedKey>& keys, const CurveSample* samples);
// Writes the samples as keys (linear without tolerance, fitted cubic keys with
// one); the number of keys written. With fewer than three samples the fit has
// nothing to reduce and the samples become linear keys.
unsigned writeCurveKeys(fbx::WriteCurve& curve, const std::vector<CurveSample>& samples, int64_t ticksPerFrame,
                        double frameRate, float tolerance);
void writeFittedKeys(fbx::WriteCurve& curve, const std::vector<FittedKey>& keys, int64_t ticksPerFrame,
                     double frameRate);

struct WriteFbxContext {
    WriteFbxContext();
    ~WriteFbxContext();
    WriteFbxContext(const WriteFbxContext&) = delete;
    WriteFbxContext& operator=(const WriteFbxContext&) = delete;

    double frameRate = 0.0;
    double exportScale = 1.0;
    double extraRotation = 0.0;
    // Our scene layer stands in for the SDK's manager and scene: the manager
    // is the record that owns the scene.
    bool manager = false;
    std::unique_ptr<fbx::WriteScene> scene;
    int32_t actorCount = 0;
    std::map<const Skeleton*, std::vector<fbx::WriteNode*>> actorNodes;
    bool hasAnimLayer = false;
    bool useSkeletonName = true;
    bool exportEndEffectors = true;
    bool holdsFbxMutex = false;
    int32_t rootBoneMode = 0;
    int32_t rootChannelOfX = 0, rootChannelOfY = 2, rootChannelOfZ = 1;
    bool ascii = false;
    bool compressCurves = false;
    float axisConversion[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float forwardVector[3] = {0, 0, -1};
    float upVector[3] = {0, 1, 0};
    int32_t primaryBoneAxis = 0;
    bool secondaryBoneAxis = false;
    // Totals of the last addActor, for the compression note.
    uint64_t samplesWritten = 0;
    uint64_t keysWritten = 0;

    bool createScene(double frameRate, double sceneScale, double extraExportScale, double extraExportRotation,
                     int upAxis, int forwardAxis, int rootBoneMode);
    bool writeSkeletons(const Character& character, SkeletonState& state, const std::vector<int32_t>& jointMap,
                        const std::string& actorName, const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
                        const std::string& takeName, bool saveMesh, bool saveProxies, bool usePreRotations,
                        bool* cancel);
    bool writeMesh(const Character& character, const std::vector<int32_t>& jointMap,
                   const std::vector<fbx::WriteNode*>& nodes);
    void createBindPose(fbx::WriteScene& scene, fbx::WriteNode* meshNode);
    fbx::WriteNode* createMarkerSphere(fbx::WriteNode* node);
    bool addCamera(const Camera& camera);
    bool addAnnotation(const std::shared_ptr<Skeleton>& skeleton, const std::string& text, int frame);
    void writeTimecode(fbx::WriteCurve& hour, fbx::WriteCurve& minute, fbx::WriteCurve& second,
                       fbx::WriteCurve& frame, int64_t frameIndex, int64_t timestamp, int64_t ticksPerFrame,
                       double frameRate);
    bool save(const std::string& path);
    // One frame in ticks of the scene's time mode.
    int64_t ticksPerFrame() const;
    // Fails the framework check when the scene is missing.
    void checkScene() const;
};

class FbxSceneWriter {
public:
    FbxSceneWriter();
    ~FbxSceneWriter();
    FbxSceneWriter(const FbxSceneWriter&) = delete;
    FbxSceneWriter& operator=(const FbxSceneWriter&) = delete;

    bool createScene(double frameRate, double sceneScale, double extraExportScale, double extraExportRotation,
                     int upAxis, int forwardAxis, int rootBoneMode);
    void setUseSkeletonName(bool value);
    // End effectors are always exported, whatever the value.
    void setExportEndEffectors(bool value);
    void setAscii(bool value);
    void setPrimaryBoneAxis(int value);
    void setSecondaryBoneAxis(bool value);
    void setCompressCurves(bool value);
    bool addActor(const Character& character, SkeletonState& state, const std::vector<int32_t>& jointMap,
                  const std::string& actorName, const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
                  const std::string& takeName, bool saveMesh, bool saveProxies, bool usePreRotations, bool* cancel);
    bool addAnnotation(const std::shared_ptr<Skeleton>& skeleton, const std::string& text, int frame);
    bool addCamera(const Camera& camera);
    bool save(const std::string& path);

    WriteFbxContext& context() { return *d; }
    const WriteFbxContext& context() const { return *d; }

private:
    std::unique_ptr<WriteFbxContext> d;
};
