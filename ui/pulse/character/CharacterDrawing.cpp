// Drawing one shot's actors into the viewport being painted: body by painting
// mode, markers and axes on request, the retargeted target of paired actors and
// the shot's AR tags.
#include <QOpenGLContext>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "character/CWPluginCharacter.h"
#include "character/HistogramView.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/renderSkeleton.h"
#include "core/buffer/ARTagBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/retargeting/Retargeting.h"

namespace {

// The target-skeleton joints that carry a constraint of the actor's mapping,
// as indices of the skeleton the target is drawn with (the baked one once the
// mapping has been baked).
std::set<int> constrainedTargetJoints(int actorId) {
    std::set<int> out;
    Retargeting* store = Retargeting::instance();
    RetargetingMapping* mapping = store ? store->findMapping(actorId) : nullptr;
    if (!mapping) return out;
    const std::vector<int32_t>& map = mapping->targetBakeRecord.jointMap;
    for (int j : mapping->mappedTargetJoints) {
        // With an empty jointMap the mapped indices already fit the drawn skeleton. Otherwise each
        // goes through the map, and a joint with a negative or missing entry is dropped: jointMap
        // {0, -1, 1} with mapped joints {1, 2} yields {1}.
        if (map.empty()) {
            out.insert(j);
        } else if (j >= 0 && size_t(j) < map.size() && map[size_t(j)] >= 0) {
            out.insert(map[size_t(j)]);
        }
    }
    return out;
}

// The sign of the 2x2 determinant tells a reflection from a rotation: {1, 0, 0, -1} gives -1 and
// counts as mirrored, while the quarter turn {0, -1, 1, 0} gives 1 and does not.
bool mirroredView(const CentralWindow& v) {
    const float* o = v.camera.getOrientationMatrix();
    return o[0] * o[3] - o[1] * o[2] < 0;
}

} // namespace

// Poses the entry's own mesh copy with the state and draws it. The caller must have checked that
// both entry.mesh and its getMesh() are set, and that the state belongs to the character's
// skeleton, because nothing is tested here.
void CWPluginCharacter::drawActorMesh(CentralWindow*, MeshEntry& entry, const Character& character,
                                      SkeletonState& state, const std::array<float, 3>& colour, const float light[3],
                                      bool mirrored) {
    RenderMesh& rm = *entry.mesh;
    const std::shared_ptr<MeshBuffer> mesh = rm.getMesh();
    if (character.baseMesh && !character.baseMesh->textures.empty() && !character.baseMesh->textures[0].empty())
        setTextureImage(*mesh, 0, character.baseMesh->textures[0]);
    glEnable(GL_LIGHTING);
    // The actor's colour only tints: red {1, 0, 0} becomes {1, 0.75, 0.75}, so the texture or
    // shading stays readable.
    const GLfloat diffuse[4] = {0.75f + 0.25f * colour[0], 0.75f + 0.25f * colour[1], 0.75f + 0.25f * colour[2],
                                1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    const_cast<Character&>(character).applyToSkinning(state, mesh);
    rm.setAlpha(1.0f);
    // Has to stay between skinning and rendering, since applyToSkinning has just rewritten the
    // mesh that this RenderMesh holds.
    rm.setDirty();
    rm.render(light, mirrored);
    glDisable(GL_LIGHTING);
}

// Needs a current GL context, because mesh entries are keyed by it. Each actor passes the filters,
// gets its state and mesh refreshed, and is drawn, followed by its retargeted target. A failed
// condition on the target side skips just the rest of that actor's turn.
void CWPluginCharacter::drawShot(CentralWindow* v, Shot& shot, const ShownActors& shown, float opacity) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    VELLIM_CHECK(context != nullptr);
    rememberContext(context, v);
    const bool mirrored = mirroredView(*v);
    const CamVec3 d = v->camera.getViewDirection();
    const float light[3] = {d.x, d.y, d.z};
    const bool leftHand = (handDisplay & 1) != 0, rightHand = (handDisplay & 2) != 0;

    // Works on copies taken under the actor lock, so the lock need not be held during the GL
    // calls.
    for (const ActorCopy& a : copyActors(shot)) {
        if (a.marked ? !shown.marked : !shown.unmarked) continue;
        if (!a.visible || a.currentPose.empty()) continue;
        const float alpha = actorAlpha(a.mode, a.originalCopy, shown.unmarked, opacity);
        SkeletonState* state = upkeepState(&shot, a);
        if (!state || !state->isValid()) continue;
        MeshEntry& entry = upkeepMesh(context, &shot, a.id, a.character.get(), false);

        int mode = paintingMode;
        // The state is bound to the actor's skeleton, so a character built on another skeleton
        // cannot be skinned with it. Such an actor falls back to bones through the local mode,
        // leaving the panel's setting alone.
        const bool skinnable = a.character && a.character->skeleton == a.skeleton;
        if (mode == PAINT_MESH && (!entry.mesh || !entry.mesh->getMesh() || !skinnable)) mode = PAINT_BONES;
        const Float3 colour{a.colour[0], a.colour[1], a.colour[2]};

        if (mode == PAINT_MESH) drawActorMesh(v, entry, *a.character, *state, a.colour, light, mirrored);
        // PAINT_TRACKING_CONSISTENCY matches none of the body branches, so such actors show just
        // the axes and markers that are switched on.
        if (mode == PAINT_BONES || mode == PAINT_LINES) {
            glDisable(GL_LIGHTING);
            renderer->drawSkeleton(*state, colour, alpha, mode == PAINT_LINES, leftHand, rightHand, -1, 1.0f);
        }
        if (showAxes) renderer->drawSkeletonJointAxes(*state, alpha, 1.0f);
        if (showMarkers) renderer->drawSkeletonMarkers(*state, &v->camera, colour, -1);
        if (mode == PAINT_PROXIES) renderer->drawBodyPartColours(*state, 1.0f, -1);
        if (mode == PAINT_HISTOGRAMS) drawHistogramView(*renderer, *state, alpha, *v);

        // From here on everything concerns the target, so any per-actor drawing added later
        // belongs above this line.
        if (a.targetId == -1) continue;
        RetargetingTarget target;
        Retargeting* store = Retargeting::instance();
        if (!store || !store->getTarget(a.targetId, target)) continue;
        if (!targetPoseMatches(target.poseTimestamp, a.timestamp)) continue;
        if (!target.character || !target.character->skeleton) continue;
        const int key = a.id + RETARGET_KEY_OFFSET;
        // Unlike the actor's own entry, an empty target entry is tried again on each paint.
        MeshEntry& targetEntry = upkeepMesh(context, &shot, key, target.character.get(), true);
        ActorCopy t;
        t.id = key;
        t.skeleton = target.character->skeleton;
        t.currentPose = target.pose;
        SkeletonState* targetState = upkeepState(&shot, t);
        if (!targetState || !targetState->isValid()) continue;
        // The mapping is found by the actor's id, not by the target's id or the cache key.
        const std::set<int> joints = constrainedTargetJoints(a.id);
        if (showRetargetingSkeletonFlag) {
            glDisable(GL_LIGHTING);
            renderer->drawSkeleton(*targetState, colour, alpha, mode == PAINT_LINES, leftHand, rightHand, -1, 1.0f,
                                   &joints);
        }
        if (showAxes) renderer->drawSkeletonJointAxes(*targetState, alpha, 1.0f, &joints);
        // Depends on its own flag and not on the painting mode, so a target mesh can appear beside
        // an actor drawn as bones. No skeleton comparison is needed, as the target state was built
        // from this character's skeleton.
        if (showRetargetingMeshFlag && targetEntry.mesh && targetEntry.mesh->getMesh())
            drawActorMesh(v, targetEntry, *target.character, *targetState, a.colour, light, mirrored);
    }
    drawARTags(v, shot);
}

void CWPluginCharacter::drawARTags(CentralWindow* v, Shot& shot) {
    const std::shared_ptr<ARTagBuffer> tags = shot.getCurrentARTags();
    if (!tags || tags->tags.empty()) return;
    // Drawn in id order, so overlapping tags always stack the same way.
    std::vector<const ARTag*> list;
    // The pointers refer into the buffer's container and stay usable because the local shared
    // pointer keeps the buffer alive.
    for (const auto& e : tags->tags) list.push_back(&e.second);
    std::sort(list.begin(), list.end(), [](const ARTag* a, const ARTag* b) { return a->id < b->id; });

    // The first two columns of the camera-to-world matrix are the camera's right and up axes in
    // world space; discs spanned by them face the viewer.
    const CamMat4& toWorld = v->camera.getCameraToWorld();
    const Float3 right{toWorld(0, 0), toWorld(1, 0), toWorld(2, 0)};
    const Float3 up{toWorld(0, 1), toWorld(1, 1), toWorld(2, 1)};
    static const float cornerColours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.75f, 0.75f, 0, 1}};
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLineWidth(2);
    // The corner discs face the viewer whatever way round they are wound.
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    for (const ARTag* tag : list) {
        float corners[4][3];
        // Reads the first twelve floats of extra as four xyz corners, so extra must hold at least
        // that many.
        std::memcpy(corners, tag->extra, sizeof(corners));
        for (int i = 0; i < 4; ++i) {
            // Push and pop keep each translation to its own corner; otherwise the offsets would
            // add up.
            glPushMatrix();
            glTranslatef(corners[i][0], corners[i][1], corners[i][2]);
            glColor4fv(cornerColours[i]);
            renderer->drawDisc(right, up, 10, 8);
            glPopMatrix();
        }
        // The angles are used in radians. R[k] is the tag's axis k in world space: with a at 90
        // degrees and b = c = 0, R[0] is {0, 1, 0}, so the red line points along world y.
        const float a = tag->rotation[0], b = tag->rotation[1], c = tag->rotation[2];
        const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                    sc = std::sin(c);
        // R = Rz(a) Ry(b) Rx(c), by columns.
        const float R[3][3] = {{ca * cb, sa * cb, -sb},
                               {ca * sb * sc - sa * cc, sa * sb * sc + ca * cc, cb * sc},
                               {ca * sb * cc + sa * sc, sa * sb * cc - ca * sc, cb * cc}};
        const float dx = corners[1][0] - corners[0][0], dy = corners[1][1] - corners[0][1],
                    dz = corners[1][2] - corners[0][2];
        // Axis lines scale with the tag, at 0.7 of the edge from corner 0 to corner 1: an edge of
        // 100 gives lines of 70.
        const float length = 0.7f * std::sqrt(dx * dx + dy * dy + dz * dz);
        const float* p = tag->position;
        glBegin(GL_LINES);
        for (int k = 0; k < 3; ++k) {
            glColor3f(k == 0 ? 1.f : 0.f, k == 1 ? 1.f : 0.f, k == 2 ? 1.f : 0.f);
            glVertex3f(p[0], p[1], p[2]);
            glVertex3f(p[0] + length * R[k][0], p[1] + length * R[k][1], p[2] + length * R[k][2]);
        }
        glEnd();
    }
    // Culling is the one state put back as it was found; blending ends up off, and depth testing
    // stays on.
    if (culling) glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
}
