#pragma once
// Drawing of meshes and skeletons into the viewport's GL phase (world
// millimetres, the viewport camera's matrices loaded), and the shader programs
// they use. The shader files live among the resources under
// ":/Ravarid/shaders/" (GLSL 130 over the fixed-function state: the context is a
// compatibility profile).
//
// The vertex filling of RenderMesh, the bone mesh and the AR-tag grouping are
// plain functions so they can be checked without a context. Every other call
// needs a current GL context of the viewport being painted.
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_1_3>
#include <QString>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/skeleton/SkeletonTypes.h"

class Camera;
class MeshBuffer;
class QOpenGLShaderProgram;
class SkeletonState;
struct GLUquadric;

// Adds the vertex and fragment shader from the files and links. Failures are
// logged ("vertex shader prepareShaderProgram(): ...", "fragment shader
// prepareShaderProgram(): ...", "link shader program: ...") and give false.
bool prepareShaderProgram(QOpenGLShaderProgram* program, const QString& vertexFile, const QString& fragmentFile);

// ---- meshes

// One corner of a triangle in RenderMesh's vertex buffer: 14 floats, 56 bytes.
struct RenderMeshVertex {
    float position[3];
    float normal[3];
    float texCoord[2];
    float texCoord1[3]; // always (0, -1e9, 0)
    float colour[3];    // (material index, 0, -1)
};
static_assert(sizeof(RenderMeshVertex) == 56, "the vertex layout is 56 bytes");

// Where hidden triangles are moved: out of every view.
constexpr float RENDER_MESH_HIDDEN = 1e6f;
// The lit shader holds this many materials; higher indices use material 0.
constexpr int RENDER_MESH_MAX_MATERIALS = 30;

// Fills exactly three entries per triangle of the mesh, in triangle order
// (out must hold 3 x triangle count). Triangles of disabled sub-meshes, and
// triangles naming a vertex that does not exist, are moved out of sight; the
// latter are counted in badTriangles. Triangles that no sub-mesh covers are
// drawn as enabled.
void fillRenderMeshVertices(const MeshBuffer& mesh, RenderMeshVertex* out, int* badTriangles = nullptr);

// Enables every sub-mesh, then disables the first sub-mesh of each name listed.
void setDisabledSubmeshes(MeshBuffer& mesh, const std::vector<std::string>& names);

// Draws one MeshBuffer with the lit shader (meshes without texture image) or the
// textured one. Owned by the panel that draws the mesh; created, drawn and
// destroyed with the same context current.
class RenderMesh : protected QOpenGLFunctions_1_3 {
public:
    explicit RenderMesh(std::shared_ptr<MeshBuffer> mesh);
    virtual ~RenderMesh();
    RenderMesh(const RenderMesh&) = delete;
    RenderMesh& operator=(const RenderMesh&) = delete;

    // lightDirection: toward the scene, in world coordinates.
    void render(const float lightDirection[3], bool cullFrontFaces);
    void setAlpha(float alpha);
    // The mesh changed (pose, sub-meshes, texture): upload before the next draw.
    void setDirty() { dirty = true; }
    void setBackFaceCulling(bool on) { backFaceCulling = on; }
    std::shared_ptr<MeshBuffer> getMesh() const { return mesh; }

    void createBuffers();
    void updateBuffers();
    // Forgets the GL names without freeing them, for when their context cannot
    // be made current any more (the buffers' own guards drop theirs with it).
    void abandonGL();

    // The shader programs shared by every RenderMesh (null before the first).
    static QOpenGLShaderProgram* litProgram();
    static QOpenGLShaderProgram* texturedProgram();

private:
    QOpenGLShaderProgram* program() const;
    bool hasTexture() const;

    std::shared_ptr<MeshBuffer> mesh;
    bool dirty = true;
    bool backFaceCulling = true;
    QOpenGLBuffer vertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indexBuffer{QOpenGLBuffer::IndexBuffer};
    int textureName = -1;
    // The context the texture name belongs to: it is freed only there.
    const void* textureContext = nullptr;
    int textureWidth = 0, textureHeight = 0;
    unsigned vertexCount = 0, triangleCount = 0;
    float alpha = 1.0f;
    bool buffersCreated = false;
    bool warnedBadTriangles = false;
};

// ---- skeletons

// Shape of the drawn bones (shared by every renderer); the shot information
// panel may change it and then call RenderSkeleton::fillBoneMesh.
struct BoneShape {
    float rootHalfWidth = 0.09f;
    float rootHeight = 0.05f;
    float tipHalfWidth = 0.05f;
    float tipHeight = 0.9f;
    float scale = 0.64f;  // of the bone length in the cross-section scale
    float offset = 65.0f; // mm
};
BoneShape& boneShape();

// 16 triangles of one unit bone along +y, three own vertices each with the
// triangle's flat normal: 48 positions then 48 normals (3 floats each).
std::vector<float> boneMeshData(const BoneShape& shape);

// A run of consecutive markers of one AR tag ("ARTag_<number>"): their posed
// positions and the joint record they are attached to.
struct TagGroup {
    int tag = 0;
    int joint = -1;
    std::vector<Float3> points;
};
// Markers whose names do not read as "ARTag_%d" neither join nor end a group.
std::vector<TagGroup> groupTagMarkers(const std::vector<std::string>& names, const std::vector<int>& joints,
                                      const std::vector<Float3>& positions);

using ColourList = std::vector<Float3>;

class RenderSkeleton : protected QOpenGLFunctions {
public:
    RenderSkeleton();
    virtual ~RenderSkeleton();
    RenderSkeleton(const RenderSkeleton&) = delete;
    RenderSkeleton& operator=(const RenderSkeleton&) = delete;

    // Bones as lit shapes (asLines false) or as lines with joint points. Nothing
    // is drawn, and no GL state changes, for an unposed state or a skeleton
    // without records. highlighted: record index or -1.
    void drawSkeleton(const SkeletonState& state, const Float3& colour, float alpha, bool asLines,
                      bool showLeftFingers, bool showRightFingers, int highlighted, float lineWidth,
                      const std::set<int>* selected = nullptr);
    void drawSkeletonJointAxes(const SkeletonState& state, float alpha, float lineWidth,
                               const std::set<int>* selected = nullptr);
    void drawSkeletonMarkers(const SkeletonState& state, const Camera* camera, const Float3& linkColour,
                             int highlightedMarker);
    void drawBodyPartColours(const SkeletonState& state, float alpha, int highlightedProxy);
    void drawSkeletonProxies(const SkeletonState& state, const ColourList& colours, float alpha);
    void drawTagLinks(const std::vector<Float3>& points, int joint, const std::vector<Float3>& recordPositions,
                      const Float3& colour);
    // Circle and filled disc in the plane of the axes a and b about the
    // model-view origin.
    void drawCircle(const Float3& a, const Float3& b, float r, int n);
    void drawDisc(const Float3& a, const Float3& b, float r, int n);

    // Builds the shared bone mesh when missing; fillBoneMesh uploads the current
    // shape into it.
    void createBoneMesh();
    void fillBoneMesh();

    static QOpenGLShaderProgram* skeletonProgram();

private:
    GLUquadric* quadric = nullptr;
};
