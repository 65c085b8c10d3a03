#pragma once
// One opened FBX file and the imports from it: characters (skeleton, skinned
// meshes, markers) and cameras, in millimetres and the system's axes.
//
// A reader takes the process-wide FBX lock when it is created and holds it
// until releaseFbxMutex() or its destruction; the lock is not re-entrant, so a
// thread must release or drop one reader before it opens the next one (or an
// FBX export). Opening never throws: a file that cannot be read leaves a reader
// with no scene, zero counts and the lock released, and a warning in the log.
// The reader itself is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Camera;
class Character;
class MeshBuffer;
class Skeleton;
class VellimMutex;
struct VertexSkinning;

namespace fbx {
struct Node;
struct Pose;
class Scene;
} // namespace fbx

// The lock every FBX reader and writer of the process takes.
VellimMutex& globalFbxMutex();

class FBXReader {
public:
    ~FBXReader();
    FBXReader(const FBXReader&) = delete;
    FBXReader& operator=(const FBXReader&) = delete;

    int64_t getNumCharacters() const;
    int64_t getNumCameras() const;
    int64_t getNumMeshes() const;
    int64_t getNumMarkers() const;
    int64_t getNumBindPoses() const;
    float getScale() const;
    void scaleBy(float factor);
    // Signed axis numbers of the file as stored: 1, 2, 3 for +X, +Y, +Z.
    int getUpAxis() const;
    int getForwardAxis() const;
    bool isLeftHanded() const;
    // Recomputes the rotation applied to every imported position and direction.
    void setAxes(int up, int forward, bool flip);
    // Row-major 3 x 3.
    void getAxisConversion(float out[9]) const;
    void setDofMode(int mode);
    void releaseFbxMutex();
    bool holdsFbxMutex() const;
    const std::string& getPath() const;
    // The scene (null when opening failed); valid while the reader lives.
    const fbx::Scene* scene() const;

    // Node survey; see the .cpp for the rules. True when it added a character at this level.
    bool collectNodes(const fbx::Node* node, bool mayAddCharacters);
    const fbx::Pose* findBindPose(const fbx::Node* node);

    // A whole character: index -1 picks the first; empty for an index beyond
    // the characters or without a scene.
    std::shared_ptr<Character> getCharacterMesh(int index, bool withBlendShapes) { return getMesh(index, withBlendShapes); }
    std::shared_ptr<Character> getMesh(int index, bool withBlendShapes);
    void getCharacter(const std::shared_ptr<Skeleton>& skeleton, const fbx::Node* node, int parentJoint, int parentNode,
                      const fbx::Pose* pose);
    void getCharacterMarkers(const std::shared_ptr<Skeleton>& skeleton, const fbx::Pose* pose);
    void loadMeshes(std::shared_ptr<MeshBuffer>& mesh, const std::shared_ptr<Skeleton>& skeleton,
                    const fbx::Node* characterRoot, std::vector<VertexSkinning>& weights, const fbx::Pose* pose,
                    bool withBlendShapes);
    // A new camera, or null (with a warning) for an index out of range or a
    // camera without a positive aperture width.
    std::shared_ptr<Camera> getCamera(int index);

    // Side tables of the skeleton import, for inspection.
    const std::vector<float>& jointScaleTable() const;

    struct Impl;

private:
    FBXReader();
    friend std::shared_ptr<FBXReader> loadFbxFile(const std::string& path, bool triangulate);
    friend std::shared_ptr<FBXReader> loadFbxFileFromMemory(const void* data, size_t size, bool triangulate);
    std::unique_ptr<Impl> d;
};

// Both return a reader also when opening failed (then with no scene).
std::shared_ptr<FBXReader> loadFbxFile(const std::string& path, bool triangulate);
// The image must stay valid until the call returns.
std::shared_ptr<FBXReader> loadFbxFileFromMemory(const void* data, size_t size, bool triangulate);

// A file image in memory read as a stream.
class FbxMemoryStreamReader {
public:
    enum State { CLOSED = 0, OPEN = 1, EMPTY = 2 };

    FbxMemoryStreamReader(const void* data, int64_t size, int readerId);
    ~FbxMemoryStreamReader();

    int GetState() const { return state_; }
    bool Open();
    bool Close();
    bool Flush() { return true; }
    int Write(const void*, int) { return 0; }
    int Read(void* buffer, int count);
    char* ReadString(char* buffer, int maxSize, bool stopAtWhiteSpace);
    int GetReaderID() const { return readerId_; }
    int GetWriterID() const { return -1; }
    // origin 0 from the start, 1 from the position, 2 from the end; clamped to the size.
    void Seek(int64_t offset, int origin);
    int GetPosition() const { return static_cast<int>(position_); }
    void SetPosition(int64_t position) { position_ = position; }
    int GetError() const { return error_; }
    void ClearError() { error_ = 0; }

private:
    int state_;
    int error_ = 0;
    int64_t position_ = 0;
    const uint8_t* data_;
    int64_t size_;
    int readerId_;
};
