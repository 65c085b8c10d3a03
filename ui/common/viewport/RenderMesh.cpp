// Drawing a MeshBuffer: one vertex entry per triangle corner (so flat material
// and texture seams need no shared vertices), the lit shader for meshes without
// texture image and the textured one for the rest.
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/viewport/renderSkeleton.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/log.h"

namespace {

// Process-wide, built on first use and kept to the end of the process: one
// program per kind of mesh, so a lit mesh never runs the textured fragment stage.
QOpenGLShaderProgram* g_litProgram = nullptr;
QOpenGLShaderProgram* g_texturedProgram = nullptr;

// Fills the given global on the first call and returns it unchanged afterwards, so each shader
// pair is prepared once. That first call needs a current GL context.
QOpenGLShaderProgram* ensureProgram(QOpenGLShaderProgram*& slot, const char* fragment) {
    if (!slot) {
        slot = new QOpenGLShaderProgram();
        prepareShaderProgram(slot, ":/Ravarid/shaders/default.vs", fragment);
    }
    return slot;
}

// Only the first texture counts. This null test decides between the lit and the textured path in
// the constructor, program(), updateBuffers() and render().
const cv::Mat* firstTexture(const MeshBuffer& mesh) {
    if (mesh.textures.empty() || mesh.textures[0].empty()) return nullptr;
    return &mesh.textures[0];
}

// The texture as 8-bit RGB or RGBA, rows packed.
cv::Mat uploadableTexture(const cv::Mat& image) {
    // m shares its pixels with the mesh at first; each conversion changes the pixel type and so
    // writes to new memory, leaving the mesh's own texture as it was.
    cv::Mat m = image;
    if (m.depth() != CV_8U) {
        // Brings the range to 0 to 255: floats are taken as 0 to 1, and 16-bit 65535 / 257 gives
        // 255. Other depths are not scaled, and values outside the range saturate.
        const double scale = (m.depth() == CV_32F || m.depth() == CV_64F) ? 255.0 : (m.depth() == CV_16U ? 1 / 257.0 : 1.0);
        m.convertTo(m, CV_MAKETYPE(CV_8U, m.channels()), scale);
    }
    if (m.channels() == 1)
        cv::cvtColor(m, m, cv::COLOR_GRAY2RGB);
    else if (m.channels() == 2) {
        std::vector<cv::Mat> planes;
        cv::split(m, planes);
        cv::cvtColor(planes[0], m, cv::COLOR_GRAY2RGB);
    } else if (m.channels() > 4) {
        std::vector<cv::Mat> planes;
        cv::split(m, planes);
        planes.resize(3);
        cv::merge(planes, m);
    }
    // The upload reads rows back to back, so a matrix with gaps between rows, such as a crop of a
    // larger one, is copied first.
    if (!m.isContinuous()) m = m.clone();
    return m;
}

} // namespace

// out must have room for three entries per face. Hidden and invalid triangles keep their slots, so
// the buffer size and the index list depend on the face count alone. badTriangles may be null.
void fillRenderMeshVertices(const MeshBuffer& mesh, RenderMeshVertex* out, int* badTriangles) {
    const size_t triangles = mesh.faces.size();
    const size_t vertices = mesh.vertices.size();
    // Which triangles are shown: sub-meshes cover the triangle list in order;
    // counts beyond it are cut, triangles none covers stay shown.
    std::vector<uint8_t> shown(triangles, 1);
    size_t t = 0;
    for (const SubMesh& sub : mesh.subMeshes) {
        if (t >= triangles) break;
        // With 10 triangles and sub-meshes of 6 and 8, the second covers min(4, 8) = 4. A negative
        // count covers none.
        const size_t n = std::min(triangles - t, size_t(std::max(0, sub.faceCount)));
        if (!sub.visible) std::fill(shown.begin() + long(t), shown.begin() + long(t + n), 0);
        t += n;
    }
    const bool perVertexNormals = mesh.normals.size() == vertices;
    const bool texCoords = !mesh.texCoords.empty() && !mesh.texCoordIndices.empty();
    int bad = 0;
    for (size_t f = 0; f < triangles; ++f) {
        const Int3& face = mesh.faces[f];
        bool valid = true;
        for (int j = 0; j < 3; ++j)
            if (face[j] < 0 || size_t(face[j]) >= vertices) valid = false;
        if (!valid) ++bad;
        int material = f < mesh.faceMaterials.size() ? mesh.faceMaterials[f] : 0;
        // updateBuffers() sends no more than this many materials to the shader, so a higher index
        // falls back to the first.
        if (material >= RENDER_MESH_MAX_MATERIALS) material = 0;
        // Without per-vertex normals the triangle is lit flat.
        Float3 flat{0, 0, 1};
        if (valid && !perVertexNormals) {
            const Float3 &a = mesh.vertices[size_t(face[0])], &b = mesh.vertices[size_t(face[1])],
                         &c = mesh.vertices[size_t(face[2])];
            const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            // Cross product of two edges: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), so the
            // order of the corners sets the side. A triangle without area has length 0 and keeps
            // the preset normal instead of dividing by zero.
            Float3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (len > 0) flat = {n[0] / len, n[1] / len, n[2] / len};
        }
        for (int j = 0; j < 3; ++j) {
            RenderMeshVertex& e = out[3 * f + size_t(j)];
            if (valid && shown[f]) {
                const Float3& p = mesh.vertices[size_t(face[j])];
                std::memcpy(e.position, p.data(), sizeof(e.position));
            } else {
                // All three corners land on one point, so the triangle has no area and yields no
                // pixels.
                e.position[0] = e.position[1] = e.position[2] = RENDER_MESH_HIDDEN;
            }
            const Float3 n = valid && perVertexNormals ? mesh.normals[size_t(face[j])] : flat;
            std::memcpy(e.normal, n.data(), sizeof(e.normal));
            e.texCoord[0] = e.texCoord[1] = 0;
            if (texCoords && f < mesh.texCoordIndices.size()) {
                const int k = mesh.texCoordIndices[f][j];
                if (k >= 0 && size_t(k) < mesh.texCoords.size()) {
                    e.texCoord[0] = mesh.texCoords[size_t(k)][0];
                    e.texCoord[1] = mesh.texCoords[size_t(k)][1];
                }
            }
            e.texCoord1[0] = 0;
            e.texCoord1[1] = -1e9f;
            e.texCoord1[2] = 0;
            e.colour[0] = float(material);
            e.colour[1] = 0;
            e.colour[2] = -1;
        }
    }
    if (badTriangles) *badTriangles = bad;
}

void setDisabledSubmeshes(MeshBuffer& mesh, const std::vector<std::string>& names) {
    // names is the full list of hidden sub-meshes, not an addition to the last one, so everything
    // is shown first. Where sub-meshes share a name, only the first is hidden. The flags reach the
    // vertex data with the next updateBuffers().
    for (SubMesh& s : mesh.subMeshes) s.visible = true;
    for (const std::string& name : names)
        for (SubMesh& s : mesh.subMeshes)
            if (s.name == name) {
                s.visible = false;
                break;
            }
}

QOpenGLShaderProgram* RenderMesh::litProgram() { return g_litProgram; }
QOpenGLShaderProgram* RenderMesh::texturedProgram() { return g_texturedProgram; }

// Needs a current GL context unless the mesh is null. The buffers are made later, by the first
// render() or updateBuffers().
RenderMesh::RenderMesh(std::shared_ptr<MeshBuffer> m) : mesh(std::move(m)) {
    if (!mesh) return;
    initializeOpenGLFunctions();
    if (hasTexture())
        ensureProgram(g_texturedProgram, ":/Ravarid/shaders/default.fs");
    else
        ensureProgram(g_litProgram, ":/Ravarid/shaders/blinnPhong.fs");
}

RenderMesh::~RenderMesh() {
    if (buffersCreated) {
        vertexBuffer.destroy();
        indexBuffer.destroy();
    }
    // The texture goes with the mesh when its own context is current; a name
    // freed in another context would delete that context's texture.
    if (textureName >= 0 && QOpenGLContext::currentContext() == textureContext && textureContext) {
        GLuint name = GLuint(textureName);
        glDeleteTextures(1, &name);
    }
}

bool RenderMesh::hasTexture() const { return mesh && firstTexture(*mesh) != nullptr; }

// Chosen anew on each call because the mesh can gain or lose its texture after construction, when
// the other program may not exist yet.
QOpenGLShaderProgram* RenderMesh::program() const {
    return hasTexture() ? ensureProgram(g_texturedProgram, ":/Ravarid/shaders/default.fs")
                        : ensureProgram(g_litProgram, ":/Ravarid/shaders/blinnPhong.fs");
}

// Forgets the texture without deleting it, for when its context is gone. For a textured mesh the
// zeroed size makes render() see a mismatch and build a new one.
void RenderMesh::abandonGL() {
    textureName = -1;
    textureContext = nullptr;
    textureWidth = textureHeight = 0;
}

void RenderMesh::setAlpha(float a) {
    if (!mesh) return;
    alpha = a;
    // alpha reaches the shader in updateBuffers(), which render() calls when dirty is set.
    dirty = true;
}

void RenderMesh::createBuffers() {
    if (!mesh) return;
    if (buffersCreated) {
        vertexBuffer.destroy();
        indexBuffer.destroy();
    }
    vertexBuffer.create();
    indexBuffer.create();
    triangleCount = unsigned(mesh->faces.size());
    vertexCount = unsigned(mesh->vertices.size());
    std::vector<uint32_t> indices(size_t(triangleCount) * 3);
    // Corners are not shared, so the indices just count up: two triangles give 0 to 5.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint32_t(i);
    indexBuffer.bind();
    indexBuffer.allocate(indices.data(), int(indices.size() * sizeof(uint32_t)));
    indexBuffer.release();
    vertexBuffer.bind();
    vertexBuffer.allocate(int(size_t(triangleCount) * 3 * sizeof(RenderMeshVertex)));
    vertexBuffer.release();
    // Must be set before updateBuffers(), which would otherwise call back here without end.
    buffersCreated = true;
    updateBuffers();
}

void RenderMesh::updateBuffers() {
    if (!mesh) return;
    if (!buffersCreated) {
        createBuffers();
        return;
    }
    std::vector<RenderMeshVertex> data(size_t(triangleCount) * 3);
    int bad = 0;
    // The buffers hold the face count of the last createBuffers(). If the mesh has grown since,
    // filling would run past the end of data; render() notices the change and rebuilds.
    if (mesh->faces.size() == triangleCount) fillRenderMeshVertices(*mesh, data.data(), &bad);
    if (bad > 0 && !warnedBadTriangles) {
        logWarning("mesh: %d triangles name vertices the mesh does not have; they are not drawn", bad);
        warnedBadTriangles = true;
    }
    vertexBuffer.bind();
    if (!data.empty()) vertexBuffer.write(0, data.data(), int(data.size() * sizeof(RenderMeshVertex)));
    vertexBuffer.release();

    const cv::Mat* image = firstTexture(*mesh);
    if (image) {
        const cv::Mat pixels = uploadableTexture(*image);
        if (textureName < 0) {
            GLuint name = 0;
            glGenTextures(1, &name);
            textureName = int(name);
            textureContext = QOpenGLContext::currentContext();
            textureWidth = textureHeight = 0;
        }
        glBindTexture(GL_TEXTURE_2D, GLuint(textureName));
        // RGB rows are packed: 5 pixels take 15 bytes, where the default alignment of 4 would step
        // by 16 and skew the picture.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const GLenum format = pixels.channels() == 3 ? GL_RGB : GL_RGBA;
        // Equal size means the storage can be reused. A new name has its size set to 0 above, so
        // it takes the other branch.
        if (pixels.cols == textureWidth && pixels.rows == textureHeight) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pixels.cols, pixels.rows, format, GL_UNSIGNED_BYTE, pixels.data);
        } else {
            textureWidth = pixels.cols;
            textureHeight = pixels.rows;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // The default minifying filter needs mipmaps; none are uploaded, so the texture would
            // be incomplete without this.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), pixels.cols, pixels.rows, 0, format, GL_UNSIGNED_BYTE,
                         pixels.data);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else if (textureName >= 0) {
        // The mesh has lost its image; a name left behind would make render() bind the old
        // texture.
        GLuint name = GLuint(textureName);
        glDeleteTextures(1, &name);
        textureName = -1;
        textureWidth = textureHeight = 0;
    }

    QOpenGLShaderProgram* p = program();
    if (p && p->bind()) {
        const int n = std::min(int(mesh->materials.size()), RENDER_MESH_MAX_MATERIALS);
        for (int i = 0; i < n; ++i) {
            const MeshMaterial& m = mesh->materials[size_t(i)];
            char name[64];
            std::snprintf(name, sizeof(name), "materials[%d].ambient", i);
            p->setUniformValue(name, m.ambient[0], m.ambient[1], m.ambient[2]);
            std::snprintf(name, sizeof(name), "materials[%d].diffuse", i);
            p->setUniformValue(name, m.diffuse[0], m.diffuse[1], m.diffuse[2]);
            std::snprintf(name, sizeof(name), "materials[%d].specular", i);
            p->setUniformValue(name, m.specular[0], m.specular[1], m.specular[2]);
            std::snprintf(name, sizeof(name), "materials[%d].shininess", i);
            p->setUniformValue(name, m.shininess);
        }
        p->setUniformValue("alpha", alpha);
        p->release();
    }
    dirty = false;
}

void RenderMesh::render(const float lightDirection[3], bool cullFrontFaces) {
    if (!mesh) return;
    const cv::Mat* image = firstTexture(*mesh);
    // Only the size is compared. New pixels of equal size are picked up by updateBuffers(), not by
    // this test.
    const bool sameTexture = !image || (image->cols == textureWidth && image->rows == textureHeight);
    if (!buffersCreated || triangleCount != mesh->faces.size() || vertexCount != mesh->vertices.size() || !sameTexture)
        createBuffers();
    else if (dirty)
        updateBuffers();
    if (triangleCount == 0) return;

    QOpenGLShaderProgram* p = program();
    if (!p || !p->bind()) return;
    p->setUniformValue("numLights", 1);
    p->setUniformValue("lights[0].direction", -lightDirection[0], -lightDirection[1], -lightDirection[2]);
    p->setUniformValue("lights[0].color", 1.f, 1.f, 1.f);

    const int stride = int(sizeof(RenderMeshVertex));
    vertexBuffer.bind();
    glEnableClientState(GL_VERTEX_ARRAY);
    // With a vertex buffer bound the pointers are byte offsets into an entry: position 0, normal
    // 12, texCoord 12 + 12 = 24, texCoord1 24 + 8 = 32, colour 32 + 12 = 44. They must change
    // together with RenderMeshVertex.
    glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(0));
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void*>(12));
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(24));
    glClientActiveTexture(GL_TEXTURE1);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(32));
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(44));

    if (textureName >= 0) {
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, GLuint(textureName));
        p->setUniformValue("ourTexture", 0);
    }
    if (backFaceCulling) {
        glEnable(GL_CULL_FACE);
        glCullFace(cullFrontFaces ? GL_FRONT : GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    indexBuffer.bind();
    glDrawElements(GL_TRIANGLES, GLsizei(3 * triangleCount), GL_UNSIGNED_INT, nullptr);

    // Culling is left enabled whatever this mesh used, and GL_FRONT does not carry over to the
    // next draw.
    if (!backFaceCulling) glEnable(GL_CULL_FACE);
    if (cullFrontFaces) glCullFace(GL_BACK);
    if (textureName >= 0) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    indexBuffer.release();
    vertexBuffer.release();
    p->release();
    glDisableClientState(GL_COLOR_ARRAY);
    // Unit 1 is cleared before unit 0 so that unit 0 is the one left selected for later
    // client-state calls.
    glClientActiveTexture(GL_TEXTURE1);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}
