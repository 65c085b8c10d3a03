// Drawing posed skeletons: lit bone shapes or coloured lines, joint axes,
// markers with the links of AR-tag marker groups, and proxy spheres.
#include <QOpenGLShaderProgram>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/viewport/ViewportMath.h"
#include "common/viewport/renderSkeleton.h"
#include "core/camera/Camera.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// Built by the first RenderSkeleton constructed and used by later ones. The destructor leaves it
// alone, unlike the bone buffers.
QOpenGLShaderProgram* g_skeletonProgram = nullptr;
// The bone mesh shared by every renderer; the last renderer to go destroys it.
QOpenGLBuffer* g_boneVertices = nullptr;
QOpenGLBuffer* g_boneIndices = nullptr;
// True exactly while both buffer pointers are set: createBoneMesh() raises it, the last destructor
// clears it, and a renderer made later can then build the mesh again.
bool g_boneMeshCreated = false;
int g_livingRenderers = 0;

// 4 triangles at the root end, 8 on the sides and 4 at the tip. Corners are not shared between
// triangles, so each one can carry its own face normal, which gives 48 vertices.
constexpr int BONE_TRIANGLES = 16;
constexpr int BONE_VERTICES = 3 * BONE_TRIANGLES;
constexpr int BONE_NORMALS_OFFSET = BONE_VERTICES * 3 * int(sizeof(float)); // 576 bytes

using V = Float3;
V sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V add(const V& a, const V& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V scale(const V& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
float dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector comes back unchanged instead of being divided by zero, so a collapsed bone
// triangle gets a zero normal rather than NaN.
V normalise(const V& a) {
    const float n = std::sqrt(dot(a, a));
    return n > 0 ? scale(a, 1 / n) : a;
}
// A point through a column-major affine transform.
V transformPoint(const Transform4f& T, const V& p) {
    return {T[0] * p[0] + T[4] * p[1] + T[8] * p[2] + T[12], T[1] * p[0] + T[5] * p[1] + T[9] * p[2] + T[13],
            T[2] * p[0] + T[6] * p[1] + T[10] * p[2] + T[14]};
}

// compare() clamps the length to the string's end, so a name shorter than the prefix simply fails
// to match.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Finger colours of the line skeleton, by what follows "LeftHand"/"RightHand".
bool fingerColour(const std::string& rest, V& colour) {
    static const struct {
        const char* finger;
        V colour;
    } fingers[] = {{"Thumb", {0.8f, 0, 0}},
                   {"Index", {1, 0.4f, 0}},
                   {"Middle", {1, 0.9f, 0}},
                   {"Ring", {0, 0.8f, 0}},
                   {"Pinky", {0, 0, 1}}};
    // On no match the colour is left untouched. The hand itself, whose rest is empty, therefore
    // keeps the skeleton's colour.
    for (const auto& f : fingers)
        if (startsWith(rest, f.finger)) {
            colour = f.colour;
            return true;
        }
    return false;
}

// Raised by 0.3 below one half, lowered by 0.3 otherwise.
V shifted(const V& c) {
    V r;
    // A channel within 0 to 1 stays within that range and always changes visibly: 0.4 becomes 0.7
    // and 0.5 becomes 0.2.
    for (int i = 0; i < 3; ++i) r[size_t(i)] = c[size_t(i)] < 0.5f ? c[size_t(i)] + 0.3f : c[size_t(i)] - 0.3f;
    return r;
}

} // namespace

// One shape shared by the whole program and returned by reference, so callers can edit it. Its
// scale and offset are read on each drawSkeleton() call, but the widths and heights reach the
// screen only after fillBoneMesh() uploads them again.
BoneShape& boneShape() {
    static BoneShape shape;
    return shape;
}

// Builds a bone of unit length from the origin to (0, 1, 0); drawSkeleton() stretches it to size.
// The result holds 144 position floats followed by 144 normal floats, the layout that
// BONE_NORMALS_OFFSET and the gl*Pointer calls rely on.
std::vector<float> boneMeshData(const BoneShape& s) {
    const float rw = s.rootHalfWidth, rh = s.rootHeight, tw = s.tipHalfWidth, th = s.tipHeight;
    // Point 0 is the root, 1 to 4 the square ring near it, 5 to 8 the ring near the tip, and 9 the
    // tip.
    const V p[10] = {{0, 0, 0},      {-rw, rh, -rw}, {rw, rh, -rw}, {rw, rh, rw}, {-rw, rh, rw},
                     {-tw, th, -tw}, {tw, th, -tw},  {tw, th, tw},  {-tw, th, tw}, {0, 1, 0}};
    // The corner order decides the sign of the normal. With 0 < rootHeight < tipHeight < 1 the
    // cross product below points out of the bone; swapping two corners would light that face from
    // the inside.
    static const int tris[BONE_TRIANGLES][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {2, 1, 5}, {6, 2, 5},
                                                {3, 2, 6}, {7, 3, 6}, {4, 3, 7}, {8, 4, 7}, {1, 4, 8}, {5, 1, 8},
                                                {9, 6, 5}, {9, 7, 6}, {9, 8, 7}, {9, 5, 8}};
    std::vector<float> data(size_t(BONE_VERTICES) * 6);
    for (int t = 0; t < BONE_TRIANGLES; ++t) {
        const V& a = p[tris[t][0]];
        const V& b = p[tris[t][1]];
        const V& c = p[tris[t][2]];
        const V n = normalise(cross(sub(b, a), sub(c, a)));
        for (int j = 0; j < 3; ++j) {
            const V& q = p[tris[t][j]];
            // Triangle 2, corner 1 is vertex 7: its position starts at float 21 and its normal at
            // 144 + 21 = 165.
            const size_t v = size_t(3 * t + j);
            for (int k = 0; k < 3; ++k) {
                data[3 * v + size_t(k)] = q[size_t(k)];
                data[size_t(BONE_VERTICES) * 3 + 3 * v + size_t(k)] = n[size_t(k)];
            }
        }
    }
    return data;
}

// Groups markers by the number after "ARTag_", in list order. A group ends when another tag number
// appears, so tags 3, 3, 5, 3 give three groups, not two. Markers that are not tags are skipped
// without ending the open group.
std::vector<TagGroup> groupTagMarkers(const std::vector<std::string>& names, const std::vector<int>& joints,
                                      const std::vector<Float3>& positions) {
    std::vector<TagGroup> groups;
    TagGroup current;
    bool open = false;
    // The three lists are read in parallel, so the shortest one sets the limit.
    const size_t n = std::min(names.size(), std::min(joints.size(), positions.size()));
    for (size_t i = 0; i < n; ++i) {
        int tag = 0;
        // The 6 skips "ARTag_". The scan stops at the first character that is not part of the
        // number, so "ARTag_7_2" belongs to tag 7; a name without a number is ignored.
        if (!startsWith(names[i], "ARTag_") || std::sscanf(names[i].c_str() + 6, "%d", &tag) != 1) continue;
        if (open && tag != current.tag) {
            if (!current.points.empty()) groups.push_back(current);
            open = false;
        }
        if (!open) {
            current = TagGroup();
            current.tag = tag;
            // The group takes its joint from its first marker; the joints of later markers in the
            // group are not looked at.
            current.joint = joints[i];
            open = true;
        }
        current.points.push_back(positions[i]);
    }
    // The loop closes a group only when the tag changes, so the last one has to be stored here.
    if (open && !current.points.empty()) groups.push_back(current);
    return groups;
}

QOpenGLShaderProgram* RenderSkeleton::skeletonProgram() { return g_skeletonProgram; }

RenderSkeleton::RenderSkeleton() {
    // Resolves the GL entry points for the current context, so a renderer must be constructed with
    // its context current.
    initializeOpenGLFunctions();
    if (!g_skeletonProgram) {
        g_skeletonProgram = new QOpenGLShaderProgram();
        prepareShaderProgram(g_skeletonProgram, ":/Ravarid/shaders/default.vs", ":/Ravarid/shaders/directionalLight.fs");
    }
    // GLU may return null when out of memory, which is why the sphere-drawing methods and the
    // destructor test it.
    quadric = gluNewQuadric();
    ++g_livingRenderers;
}

RenderSkeleton::~RenderSkeleton() {
    if (quadric) gluDeleteQuadric(quadric);
    // The buffers go only with the last renderer, and only if some drawing call created them.
    // Destroying buffers is GL work and needs a suitable context to be current.
    if (--g_livingRenderers == 0 && g_boneMeshCreated) {
        g_boneVertices->destroy();
        g_boneIndices->destroy();
        delete g_boneVertices;
        delete g_boneIndices;
        g_boneVertices = g_boneIndices = nullptr;
        g_boneMeshCreated = false;
    }
}

// Called from drawSkeleton() rather than the constructor, so the buffers come into being at the
// first real draw; later calls return at once.
void RenderSkeleton::createBoneMesh() {
    if (g_boneMeshCreated) return;
    g_boneVertices = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
    g_boneIndices = new QOpenGLBuffer(QOpenGLBuffer::IndexBuffer);
    g_boneVertices->create();
    g_boneIndices->create();
    uint32_t indices[BONE_VERTICES];
    // Since no vertex is shared, the indices just count from 0 to 47. They do not depend on the
    // bone shape, so fillBoneMesh() never has to touch them.
    for (int i = 0; i < BONE_VERTICES; ++i) indices[i] = uint32_t(i);
    g_boneIndices->bind();
    g_boneIndices->allocate(indices, int(sizeof(indices)));
    g_boneIndices->release();
    // Must be set before the next call, because fillBoneMesh() does nothing while the flag is
    // false and the vertex buffer would stay empty.
    g_boneMeshCreated = true;
    fillBoneMesh();
}

// Uploads the vertices for the current boneShape(). Call it after changing the shape's widths or
// heights. Before the mesh exists it does nothing, as createBoneMesh() will pick up the shape
// then.
void RenderSkeleton::fillBoneMesh() {
    if (!g_boneMeshCreated) return;
    const std::vector<float> data = boneMeshData(boneShape());
    g_boneVertices->bind();
    g_boneVertices->allocate(data.data(), int(data.size() * sizeof(float)));
    g_boneVertices->release();
}

// Draws one bone per joint, from its parent to the joint's base record, as a lit mesh or as a
// line. Finger switches work only in line mode, highlighting and selection only in mesh mode.
// Depth testing is left enabled afterwards.
void RenderSkeleton::drawSkeleton(const SkeletonState& state, const Float3& colour, float alpha, bool asLines,
                                  bool showLeftFingers, bool showRightFingers, int highlighted, float lineWidth,
                                  const std::set<int>* selected) {
    // Nothing to draw: leave every GL state as it was.
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!state.isValid() || !skeleton || skeleton->joints.empty()) return;
    const SkeletonState::JointArrays& posed = state.jointPositions();
    const int records = int(skeleton->joints.size());
    // Parents and joints are indexed by record below, so both posed arrays have to cover every
    // record.
    if (int(posed.jointPositions.size()) < records || int(posed.globalTransforms.size()) < records) return;

    createBoneMesh();
    // A selection needs blending even at alpha 1, because unselected bones are drawn at half
    // alpha. The blend function is not set here, so the caller's applies.
    const bool blend = alpha < 1 || selected;
    if (blend) glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glLineWidth(1.5f * lineWidth);

    struct Joint2 {
        V position;
        int side; // -1 left, 1 right, 0 neither
    };
    std::vector<Joint2> points;
    QOpenGLShaderProgram* program = g_skeletonProgram;
    bool programBound = false;
    if (asLines) {
        // Only vertex and colour calls are legal until glEnd(). That is why the loop collects the
        // joint points and draws them afterwards instead of switching to GL_POINTS midway.
        glBegin(GL_LINES);
    } else {
        // If the program cannot be bound, the mesh is still drawn, coloured by the glColor4f()
        // call in the loop.
        programBound = program && program->bind();
        g_boneVertices->bind();
        glEnableClientState(GL_VERTEX_ARRAY);
        // With a buffer bound, the pointer argument is a byte offset into it, so the vertex buffer
        // has to be bound before the two pointer calls.
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, reinterpret_cast<const void*>(intptr_t(BONE_NORMALS_OFFSET)));
        g_boneIndices->bind();
    }
    // A joint may span several records but has one bone, drawn at its base. When a later record of
    // that joint is highlighted, this index lets the bone be marked all the same.
    const int highlightedBase =
        highlighted >= 0 && highlighted < records ? skeleton->joints[size_t(highlighted)].complexJointIndex : -1;
    const BoneShape shape = boneShape();
    int drawn = 0;
    // Walks backwards from the last record, jumping from each joint to its base. If records 4 to 6
    // share base 4, the step at 6 draws record 4 and continues at 3.
    for (int current = records - 1; current >= 0;) {
        int r = skeleton->joints[size_t(current)].complexJointIndex;
        if (r < 0 || r > current) r = current; // a malformed base record: take the record itself
        // As r is never above current, this always moves down and the loop ends.
        current = r - 1;
        const Joint& joint = skeleton->joints[size_t(r)];
        const int p = joint.parent;
        // A root has no parent to start a bone from, and an index beyond the records is treated
        // the same way.
        if (p < 0 || p >= records) continue;
        if (asLines) {
            const std::string& name = joint.name;
            int side = 0;
            V c = colour;
            if (startsWith(name, "Left")) {
                side = -1;
                if (startsWith(name, "LeftHand")) {
                    // Leaves out the hand's own line too, since its name has the same prefix, and
                    // its joint point with it.
                    if (!showLeftFingers) continue;
                    // 8 is the length of "LeftHand", so "LeftHandThumb1" is looked up as "Thumb1"
                    // and turns red. The right side uses 9.
                    fingerColour(name.substr(8), c);
                }
            } else if (startsWith(name, "Right")) {
                side = 1;
                if (startsWith(name, "RightHand")) {
                    if (!showRightFingers) continue;
                    fingerColour(name.substr(9), c);
                }
            }
            glColor4f(c[0], c[1], c[2], alpha);
            glVertex3fv(posed.jointPositions[size_t(p)].data());
            glVertex3fv(posed.jointPositions[size_t(r)].data());
            points.push_back({posed.jointPositions[size_t(r)], side});
            ++drawn;
            continue;
        }
        // The offset is in the parent's frame, which is why the parent's global transform is
        // applied to the bone below.
        const V offset = joint.offset;
        const float L = std::sqrt(dot(offset, offset));
        // A joint lying on its parent has no direction, and dividing by its length would spoil the
        // matrix.
        if (L < 1e-6f) continue;
        const V d = scale(offset, 1 / L);
        // Turns the bone about its length so that its flat sides follow the joint axis. For d =
        // (0, 1, 0) and axis (1, 0, 0), w is (0, 0, -1), z is (-1, 0, 0) and x is (0, 0, 1). An
        // axis parallel to the bone gives no w, so a fixed vector stands in.
        V w = cross(d, joint.axis);
        if (dot(w, w) < 1e-6f || std::fabs(dot(w, d)) > 0.99f) w = {1, 1, 1};
        const V z = normalise(cross(d, normalise(w)));
        const V x = normalise(cross(d, z));
        // The test uses the parent, the joint this bone starts from, not the record at its far
        // end.
        const float boneAlpha = selected && !selected->count(p) ? alpha * 0.5f : alpha;
        V c = colour;
        if (r == highlighted)
            c[1] = 1;
        else if (highlightedBase >= 0 && highlightedBase == r)
            c[1] = 0.5f;
        // Thickness grows with length but not necessarily in proportion: with scale 0.1 and offset
        // 5, a bone 200 long gets 25.
        const float s = shape.scale * L + shape.offset;
        // Column-major: the mesh's y axis becomes the bone direction. x, d and z form a
        // right-handed frame, so the triangles keep their winding.
        const GLfloat basis[16] = {x[0], x[1], x[2], 0, d[0], d[1], d[2], 0, z[0], z[1], z[2], 0, 0, 0, 0, 1};
        glPushMatrix();
        glMultMatrixf(posed.globalTransforms[size_t(p)].data());
        glMultMatrixf(basis);
        // The last matrix acts first: the unit mesh is scaled, turned onto the offset, then
        // carried along with the posed parent. Scaling y by L puts the tip exactly on the joint.
        glScalef(s, L, s);
        // The shader reads its colour from the uniform, the fixed pipeline from glColor4f(), so
        // both are set.
        if (programBound) program->setUniformValue("color", c[0], c[1], c[2], boneAlpha);
        glColor4f(c[0], c[1], c[2], boneAlpha);
        glDrawElements(GL_TRIANGLES, BONE_VERTICES, GL_UNSIGNED_INT, nullptr);
        glPopMatrix();
        ++drawn;
    }
    if (asLines) {
        glEnd();
        glPointSize(4);
        glBegin(GL_POINTS);
        for (const Joint2& j : points) {
            const V c = j.side < 0 ? V{0.7f, 0, 0} : (j.side > 0 ? V{0, 0.7f, 0} : colour);
            glColor4f(c[0], c[1], c[2], alpha);
            glVertex3fv(j.position.data());
        }
        glEnd();
    } else {
        // Unbinding matters to later code: with a buffer still bound, ordinary memory pointers
        // would be taken as offsets into it.
        g_boneIndices->release();
        g_boneVertices->release();
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        if (programBound) program->release();
    }
    // Reached in both modes, also when hidden fingers or zero-length offsets left no bone. The
    // axes are 250 units long, at the last record, in red, green and blue for x, y and z.
    if (drawn == 0) {
        // A skeleton without bones still shows where it is.
        const Transform4f& T = posed.globalTransforms[size_t(records - 1)];
        const V o = transformPoint(T, {0, 0, 0});
        const V ends[3] = {transformPoint(T, {250, 0, 0}), transformPoint(T, {0, 250, 0}), transformPoint(T, {0, 0, 250})};
        glBegin(GL_LINES);
        for (int i = 0; i < 3; ++i) {
            glColor4f(i == 0, i == 1, i == 2, alpha);
            glVertex3fv(o.data());
            glVertex3fv(ends[i].data());
        }
        glEnd();
    }
    if (blend) glDisable(GL_BLEND);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Draws a line of 50 units along each record's axis. Here a selection hides the other records,
// whereas drawSkeleton() only fades their bones.
void RenderSkeleton::drawSkeletonJointAxes(const SkeletonState& state, float alpha, float lineWidth,
                                           const std::set<int>* selected) {
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!state.isValid() || !skeleton) return;
    const SkeletonState::JointArrays& posed = state.jointPositions();
    const size_t n = std::min(skeleton->joints.size(), std::min(posed.jointPositions.size(), posed.globalAxes.size()));
    if (alpha < 1) glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glLineWidth(2 * lineWidth);
    glBegin(GL_LINES);
    for (size_t i = 0; i < n; ++i) {
        const Joint& j = skeleton->joints[i];
        if (j.type == 's' || j.type == 't') continue;
        if (selected && !selected->count(int(i))) continue;
        // Colours cycle by record index: 0 red, 1 green, 2 blue, 3 red again.
        V c{i % 3 == 0 ? 1.f : 0.f, i % 3 == 1 ? 1.f : 0.f, i % 3 == 2 ? 1.f : 0.f};
        float a = alpha;
        // Records without influences are paler and less transparent: red becomes (1, 0.7, 0.7),
        // and alpha 0.5 becomes 0.65. GL clamps values above 1.
        if (j.influences.empty()) {
            for (float& e : c) e = 0.7f + 0.3f * e;
            a = alpha * 1.3f;
        }
        glColor4f(c[0], c[1], c[2], a);
        glVertex3fv(posed.jointPositions[i].data());
        const V tip = add(posed.jointPositions[i], scale(posed.globalAxes[i], 50));
        glVertex3fv(tip.data());
    }
    glEnd();
    if (alpha < 1) glDisable(GL_BLEND);
}

// Draws around the origin of the current matrix, in the plane of a and b, which must be
// perpendicular unit vectors for a true circle. It starts at b and moves towards -a, so n = 4
// gives a diamond with corners b, -a, -b and a.
void RenderSkeleton::drawCircle(const Float3& a, const Float3& b, float r, int n) {
    if (n <= 0) return;
    glBegin(GL_LINE_LOOP);
    for (int k = 0; k < n; ++k) {
        const float t = float(2 * M_PI * k / n);
        const V p = scale(sub(scale(b, std::cos(t)), scale(a, std::sin(t))), r);
        glVertex3fv(p.data());
    }
    glEnd();
}

void RenderSkeleton::drawDisc(const Float3& a, const Float3& b, float r, int n) {
    if (n <= 0) return;
    glBegin(GL_TRIANGLE_FAN);
    glVertex3f(0, 0, 0);
    for (int k = 0; k < n; ++k) {
        const float t = float(2 * M_PI * k / n);
        const V p = scale(sub(scale(b, std::cos(t)), scale(a, std::sin(t))), r);
        glVertex3fv(p.data());
    }
    // Unlike a line loop, a fan does not close itself. Repeating the first rim point exactly
    // leaves no gap.
    const V last = scale(b, r);
    glVertex3fv(last.data());
    glEnd();
}

// Joins each point to the group's centre, and the centre to the joint if its index is valid.
// Points (0, 0, 0) and (10, 0, 0) meet at (5, 0, 0).
void RenderSkeleton::drawTagLinks(const std::vector<Float3>& points, int joint,
                                  const std::vector<Float3>& recordPositions, const Float3& colour) {
    if (points.empty()) return;
    V c{0, 0, 0};
    for (const V& p : points) c = add(c, p);
    c = scale(c, 1.f / float(points.size()));
    glColor3f(colour[0], colour[1], colour[2]);
    glBegin(GL_LINES);
    for (const V& p : points) {
        glVertex3fv(p.data());
        glVertex3fv(c.data());
    }
    if (joint >= 0 && size_t(joint) < recordPositions.size()) {
        glVertex3fv(c.data());
        glVertex3fv(recordPositions[size_t(joint)].data());
    }
    glEnd();
}

void RenderSkeleton::drawSkeletonMarkers(const SkeletonState& state, const Camera* camera, const Float3& linkColour,
                                         int highlightedMarker) {
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!state.isValid() || !skeleton) return;
    const std::vector<Float3>& positions = state.getMarkerPositions();
    const size_t n = std::min(positions.size(), skeleton->markers.size());
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glLineWidth(2);
    // Marker discs face the camera by lying in the plane of its right and up vectors; without a
    // camera they lie in the world's xy plane.
    V right{1, 0, 0}, up{0, 1, 0};
    if (camera) {
        const CamVec3 r = cameraRightVector(*camera), u = cameraUpVector(*camera);
        right = {r.x, r.y, r.z};
        up = {u.x, u.y, u.z};
    }
    std::vector<std::string> names(n);
    std::vector<int> joints(n);
    for (size_t i = 0; i < n; ++i) {
        const SkeletonMarker& m = skeleton->markers[i];
        names[i] = m.name;
        joints[i] = m.parentJoint;
        // Doubles the green share, so a highlighted marker turns from orange to yellow. Locked
        // ones are darker and, with 4 segments, diamond-shaped.
        const float h = int(i) == highlightedMarker ? 1.f : 0.5f;
        const int segments = m.locked ? 4 : 36;
        glPushMatrix();
        glTranslatef(positions[i][0], positions[i][1], positions[i][2]);
        if (m.locked)
            glColor4f(0.333f, 0.333f * h, 0, 0.9f);
        else
            glColor4f(0.5f, 0.5f * h, 0, 0.9f);
        drawCircle(right, up, 10, segments);
        if (m.locked)
            glColor4f(0.666f, 0.666f * h, 0, 0.75f);
        else
            glColor4f(1, h, 0, 0.75f);
        drawDisc(right, up, 10, segments);
        glPopMatrix();
    }
    const std::vector<Float3>& records = state.jointPositions().jointPositions;
    std::vector<Float3> markerPositions(positions.begin(), positions.begin() + long(n));
    // Runs after the loop because the links use the markers' own coordinates, without the
    // per-marker translation.
    for (const TagGroup& g : groupTagMarkers(names, joints, markerPositions))
        drawTagLinks(g.points, g.joint, records, linkColour);
    glDisable(GL_BLEND);
}

void RenderSkeleton::drawBodyPartColours(const SkeletonState& state, float alpha, int highlightedProxy) {
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!state.isValid() || !skeleton || !quadric) return;
    const SkeletonState::ProxyState& proxies = state.getProxyState();
    const size_t n = std::min(proxies.position.size(), proxies.variance.size());
    const HistogramClassifiers* histograms = skeleton->getClassifiers().get();
    if (alpha < 1) glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    for (size_t i = 0; i < n; ++i) {
        const float radius = proxies.variance[i];
        // Written as a negation so that NaN is rejected along with zero and negative radii.
        if (!(radius > 0)) continue;
        V c = histograms && i < histograms->colors.size() ? histograms->colors[i] : V{1, 1, 1};
        if (int(i) == highlightedProxy) c = shifted(c);
        glPushMatrix();
        glTranslatef(proxies.position[i][0], proxies.position[i][1], proxies.position[i][2]);
        glColor4f(c[0], c[1], c[2], alpha);
        gluQuadricDrawStyle(quadric, GLU_FILL);
        gluSphere(quadric, radius, 16, 8);
        if (i < skeleton->proxies.size() && skeleton->proxies[i].locked) {
            // Contrasts with the fill actually used. A channel of 0.4 on a highlighted proxy is
            // filled at 0.7 and its wires return to 0.4.
            const V w = shifted(c);
            glColor4f(w[0], w[1], w[2], alpha);
            glEnable(GL_POLYGON_OFFSET_LINE);
            // Pulls the wires slightly towards the viewer; at equal depth they would flicker
            // against the filled sphere.
            glPolygonOffset(-0.1f, -0.1f);
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            gluSphere(quadric, radius, 16, 8);
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            glPolygonOffset(0, 0);
            glDisable(GL_POLYGON_OFFSET_LINE);
        }
        glPopMatrix();
    }
    if (alpha < 1) glDisable(GL_BLEND);
}

void RenderSkeleton::drawSkeletonProxies(const SkeletonState& state, const ColourList& colours, float alpha) {
    if (!state.isValid() || !quadric) return;
    const SkeletonState::ProxyState& proxies = state.getProxyState();
    // Each proxy needs its own colour and radius, so any size mismatch draws nothing, where
    // drawBodyPartColours() would draw the common part.
    if (colours.size() != proxies.position.size() || proxies.variance.size() != proxies.position.size()) return;
    if (alpha < 1) glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    for (size_t i = 0; i < colours.size(); ++i) {
        const float radius = proxies.variance[i];
        if (!(radius > 0)) continue;
        glPushMatrix();
        glTranslatef(proxies.position[i][0], proxies.position[i][1], proxies.position[i][2]);
        glColor4f(colours[i][0], colours[i][1], colours[i][2], alpha);
        gluSphere(quadric, radius, 16, 8);
        glPopMatrix();
    }
    if (alpha < 1) glDisable(GL_BLEND);
}
