// The GL phase of the live view: floor, cameras, force plates, IMUs, played
// poses and the world-axes gizmo; and picking a camera with a click.
#include <GL/gl.h>

#include <cmath>
#include <exception>
#include <shared_mutex>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/renderSkeleton.h"
#include "core/buffer/IMUBuffer.h"
#include "core/camera/CameraBase.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/TrackingNodes.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "io/video/VideoLoader.h"
#include "liveview/CWPluginLiveView.h"
#include "liveview/LiveViewSupport.h"

using liveview::cameraCentre;

namespace {

// Camera kinds that are never drawn (they ride on a person).
constexpr int32_t CAMERA_KIND_HELMET = 1;
// The IMU sample's position is valid.
constexpr uint8_t IMU_POSITION_VALID = 16;

// The alpha shows only while GL_BLEND is enabled.
void colour(const QColor& c) { glColor4f(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())); }

void vertex(const CamVec3& p) { glVertex3f(p.x, p.y, p.z); }

// Returns a + k * b; a negative k steps against b.
CamVec3 add(const CamVec3& a, const CamVec3& b, float k) { return CamVec3{a.x + k * b.x, a.y + k * b.y, a.z + k * b.z}; }

CamVec3 column(const CamMat4& M, int c) { return CamVec3{M(0, c), M(1, c), M(2, c)}; }

// Applies the 4x4 matrix to the point with w = 1 and divides by the resulting w, as the inverse
// projection needs. A resulting w of 0 is taken as 1, which avoids a division by zero.
CamVec3 transformPoint(const CamMat4& T, float x, float y, float z) {
    const float h[4] = {x, y, z, 1};
    float r[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) r[i] += T(i, k) * h[k];
    const float w = r[3] != 0 ? r[3] : 1.f;
    return CamVec3{r[0] / w, r[1] / w, r[2] / w};
}

// Rotates v by the unit quaternion q (x, y, z, w).
CamVec3 rotate(const std::array<float, 4>& q, const CamVec3& v) {
    // The short form below holds for unit length only. For a quarter turn about z, q = (0, 0,
    // 0.707, 0.707), and v = (100, 0, 0): t = (0, 141.4, 0), so x = 100 - 100 = 0 and y = 0.707 *
    // 141.4 = 100.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // t = 2 q.xyz x v; v' = v + w t + q.xyz x t
    const float tx = 2 * (y * v.z - z * v.y), ty = 2 * (z * v.x - x * v.z), tz = 2 * (x * v.y - y * v.x);
    return CamVec3{v.x + w * tx + (y * tz - z * ty), v.y + w * ty + (z * tx - x * tz),
                   v.z + w * tz + (x * ty - y * tx)};
}

// Quaternion product in x, y, z, w order. The order of the arguments matters: rotating by the
// result turns a vector by b first and then by a.
std::array<float, 4> multiply(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Emits three lines of 100 mm from p: x red, y green, z blue, each as bright as level. It sends
// bare vertices, so the caller must have glBegin(GL_LINES) open.
void axisLines(const CamVec3& p, const std::array<float, 4>& q, unsigned char level) {
    const CamVec3 axes[3] = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    for (int k = 0; k < 3; ++k) {
        glColor3ub(k == 0 ? level : 0, k == 1 ? level : 0, k == 2 ? level : 0);
        vertex(p);
        const CamVec3 d = rotate(q, axes[k]);
        vertex(CamVec3{p.x + d.x, p.y + d.y, p.z + d.z});
    }
}

} // namespace

void CWPluginLiveView::paintGL(CentralWindow* v) {
    if (!v) return;
    drawFloor(v);
    if (liveview::namedBool("rendering/showCameras", true)) drawCameras(v);
    drawForcePlates();
    drawIMUs();
    if (v->cameraIndex < 0) drawGizmo(v);
}

void CWPluginLiveView::drawFloor(CentralWindow* v) {
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    // Stays empty without a shot or calibrated cameras; the extent is then its minimum, -5 to 5
    // cells of 1000 mm on both axes.
    std::vector<std::array<float, 2>> centres;
    if (shot) {
        const std::vector<VideoLoader*> cameras = shot->cameras;
        for (VideoLoader* cam : cameras) {
            Camera record;
            if (!liveview::calibratedRecord(cam, record)) continue;
            const CamVec3 c = cameraCentre(record);
            centres.push_back({c.x, c.z});
        }
    }
    const LiveViewFloor f = liveViewFloorExtent(centres);
    const float cell = f.cell;
    if (v->cameraIndex >= 0 || v->flying) {
        if (!floorGridVisible) return;
        glEnable(GL_DEPTH_TEST);
        // The casts cut toward zero, so the grid ends on whole cells: a camera at x = 6400 gives a
        // bound of 8.4 and a last line at 8000 mm. The loops include the upper bound because they
        // draw lines, not cells.
        const int x0 = int(f.minX), x1 = int(f.maxX), z0 = int(f.minZ), z1 = int(f.maxZ);
        colour(floorColorLight);
        glBegin(GL_LINES);
        for (int i = x0; i <= x1; ++i) {
            glVertex3f(i * cell, 0, z0 * cell);
            glVertex3f(i * cell, 0, z1 * cell);
        }
        for (int i = z0; i <= z1; ++i) {
            glVertex3f(x0 * cell, 0, i * cell);
            glVertex3f(x1 * cell, 0, i * cell);
        }
        glEnd();
        return;
    }
    glEnable(GL_DEPTH_TEST);
    // World y points up and the floor lies at y = 0. Seen from below, the squares are drawn as
    // outlines, so that the floor does not cover the scene above it.
    const bool below = cameraCentre(v->camera).y < 0;
    if (below) glPolygonMode(GL_FRONT, GL_LINE);
    const int x0 = int(f.minX), x1 = int(f.maxX), z0 = int(f.minZ), z1 = int(f.maxZ);
    glBegin(GL_QUADS);
    for (int xi = x0; xi < x1; ++xi) {
        for (int zi = z0; zi < z1; ++zi) {
            // The remainder of a negative odd number is -1 in C++, so the test is against 0 and
            // not 1: cell (-3, 0) gives -1 and is light, and the pattern runs on unbroken across
            // the origin.
            colour(((xi + zi) % 2) != 0 ? floorColorLight : floorColorDark);
            const float a = xi * cell, b = (xi + 1) * cell, c = zi * cell, d = (zi + 1) * cell;
            if (!below) {
                glVertex3f(a, 0, c);
                glVertex3f(a, 0, d);
                glVertex3f(b, 0, d);
                glVertex3f(b, 0, c);
            } else {
                // The corners run the other way round here, so that the visible side has the same
                // winding on screen from below as from above; polygon mode and culling depend on
                // it.
                glVertex3f(b, 0, c);
                glVertex3f(b, 0, d);
                glVertex3f(a, 0, d);
                glVertex3f(a, 0, c);
            }
        }
    }
    glEnd();
    // The polygon mode is global GL state: left at GL_LINE, it would turn later filled drawing
    // into outlines.
    if (below) glPolygonMode(GL_FRONT, GL_FILL);
}

// Draws in two passes over the cameras: first the axes of each one in a single batch of thick
// lines, then the thin viewing pyramids with a line down to the floor.
void CWPluginLiveView::drawCameras(CentralWindow* v) {
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot) return;
    glPointSize(5);
    glEnable(GL_BLEND);
    glLineWidth(2);
    glBegin(GL_LINES);
    std::vector<VideoLoader*> cameras = shot->cameras;
    // Leaves out the camera this viewport looks through, whose lines would start at the eye
    // itself. The list is captured by reference, so the test also holds for the list fetched again
    // before the second pass.
    auto skipped = [&](int i) {
        return (v->cameraIndex >= 0 && i == v->cameraIndex) || !cameras[i] ||
               cameras[i]->cameraKind == CAMERA_KIND_HELMET;
    };
    for (int i = 0; i < int(cameras.size()); ++i) {
        if (skipped(i)) continue;
        Camera rec;
        if (!liveview::calibratedRecord(cameras[i], rec)) continue;
        const CamMat4& M = rec.getCameraToWorld();
        const CamVec3 c = cameraCentre(rec), right = column(M, 0), down = column(M, 1), view = column(M, 2);
        glColor4ub(255, 0, 0, 255);
        vertex(c);
        vertex(add(c, right, 150));
        glColor4ub(0, 255, 0, 255);
        vertex(c);
        // Column 1 points down the image, hence the negative length: the green line shows the
        // camera's up direction.
        vertex(add(c, down, -150));
        glColor4ub(0, 0, 255, 255);
        vertex(c);
        vertex(add(c, view, 150));
    }
    glEnd();
    // GL does not accept a new line width between glBegin and glEnd, so the first batch must be
    // closed before this.
    glLineWidth(1);
    cameras = shot->cameras;
    for (int i = 0; i < int(cameras.size()); ++i) {
        if (skipped(i)) continue;
        glColor4ub(0, 0, 0, 255);
        Camera rec;
        if (!liveview::calibratedRecord(cameras[i], rec)) continue;
        glBegin(GL_LINES);
        const CamVec3 c = cameraCentre(rec);
        const float a = rec.getImageAspect();
        // Image corners in units of the image width, so v runs to the aspect a. Each is multiplied
        // by the depth 100 before the inverse projection: with a = 0.5625 the corner (1, a) goes
        // in as (100, 56.25, 100).
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, a}, {0, a}};
        CamVec3 k[4];
        for (int j = 0; j < 4; ++j)
            k[j] = transformPoint(rec.getInverseProjection(), 100 * uv[j][0], 100 * uv[j][1], 100);
        // Each turn draws one edge from the centre to a corner and one side of the base; the % 4
        // joins the last corner to the first.
        for (int j = 0; j < 4; ++j) {
            vertex(c);
            vertex(k[j]);
            vertex(k[j]);
            vertex(k[(j + 1) % 4]);
        }
        // A grey plumb line to y = 0 shows above which point of the floor the camera stands.
        glColor4ub(64, 64, 64, 255);
        vertex(c);
        vertex(CamVec3{c.x, 0, c.z});
        glEnd();
    }
    glDisable(GL_BLEND);
}

// Draws the outlines of the plates first, then brings the kept samples up to date if the shot is a
// recorded one, and last draws one force line for each plate that has a centre of pressure.
void CWPluginLiveView::drawForcePlates() {
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot) return;
    const bool live = shot->isLiveShot();
    const std::vector<ForcePlate*> plates = shot->forcePlates;
    // A plate without a transform is lowered by its own height, so that its top, at y = size[1] in
    // the plate frame, lies level with the floor: a height of 50 gives an offset of -50.
    auto plateTransform = [](ForcePlate* p) {
        if (p->transformSet) return p->plateToWorld;
        CamMat4 T;
        T(1, 3) = -p->size[1];
        return T;
    };
    // Unplaced plates are drawn with alpha 192, half transparent: a placeholder.
    glEnable(GL_BLEND);
    glLineWidth(2);
    glBegin(GL_LINES);
    for (ForcePlate* p : plates) {
        if (!p) continue;
        glColor4ub(0, 0, 0, p->transformSet ? 255 : 192);
        const CamMat4 T = plateTransform(p);
        // The plate frame has its origin in the middle of the underside; the cover lies on top of
        // the plate's own height.
        const float hw = p->size[0] / 2, hd = p->size[2] / 2, t = p->size[1], top = t + p->coverThickness;
        const float corners[4][2] = {{-hw, -hd}, {-hw, hd}, {hw, hd}, {hw, -hd}};
        for (const auto& c : corners) {
            vertex(transformPoint(T, c[0], 0, c[1]));
            vertex(transformPoint(T, c[0], top, c[1]));
        }
        // Three outlines: the plate's top, the cover's top and the underside. Without a cover the
        // first two coincide.
        for (float y : {t, top, 0.f}) {
            for (int j = 0; j < 4; ++j) {
                vertex(transformPoint(T, corners[j][0], y, corners[j][1]));
                vertex(transformPoint(T, corners[(j + 1) % 4][0], y, corners[(j + 1) % 4][1]));
            }
        }
    }
    glEnd();
    glDisable(GL_BLEND);
    // A recorded plate is read once per shown frame: the other viewports and
    // the repaints of the same frame draw the samples kept from that read.
    const int frame = liveview::namedInt("playbackShot/currentFrame", -1);
    PlateSamples& kept = plateSamples_;
    const std::vector<const void*> plateKeys(plates.begin(), plates.end());
    // The address alone does not identify a shot, since a later one can be allocated at the same
    // place, so the id is compared too. The plate list must match because samples are found by
    // their index in it.
    if (!live && (kept.shot != shot.get() || kept.shotId != shot->shotId || kept.frame != frame ||
                  kept.plates != plateKeys)) {
        kept.shot = shot.get();
        kept.shotId = shot->shotId;
        kept.frame = frame;
        kept.plates = plateKeys;
        // Null plates keep a slot of zeros, so that samples[i] stays the sample of plates[i].
        kept.samples.assign(plates.size(), std::array<float, 6>{0, 0, 0, 0, 0, 0});
        for (size_t i = 0; i < plates.size(); ++i) {
            if (!plates[i]) continue;
            Vec3f F{0, 0, 0}, M{0, 0, 0};
            plates[i]->getForceAndMoment(frame, F, M);
            kept.samples[i] = {F[0], F[1], F[2], M[0], M[1], M[2]};
        }
    }
    glLineWidth(2);
    glBegin(GL_LINES);
    glColor3ub(255, 0, 0);
    for (size_t i = 0; i < plates.size(); ++i) {
        ForcePlate* p = plates[i];
        if (!p) continue;
        const CamMat4 T = plateTransform(p);
        Vec3f F{0, 0, 0}, M{0, 0, 0};
        // Live plates bypass the kept samples: their values change without the frame number
        // changing.
        if (live) {
            p->getLatest(F, M);
        } else {
            const std::array<float, 6>& k = kept.samples[i];
            F = {k[0], k[1], k[2]};
            M = {k[3], k[4], k[5]};
        }
        float x = 0, z = 0;
        // F = (0, 800, 0) and M = (40, 0, -80) give x = 80 / 800 * 1000 = 100 and z = 40 / 800 *
        // 1000 = 50, in mm from the plate's middle.
        if (!liveViewCentreOfPressure(F.data(), M.data(), p->coverThickness, x, z)) continue;
        const CamVec3 a = transformPoint(T, x, p->size[1] + p->coverThickness, z);
        vertex(a);
        // One newton is drawn as one millimetre, so 800 N make a line of 800 mm.
        vertex(CamVec3{a.x + F[0], a.y + F[1], a.z + F[2]});
    }
    glEnd();
}

// Draws the orientation of each IMU as three axes. One attached to an actor sits at its joint in
// half brightness; any other sits at its own position, or at the origin, in full brightness.
void CWPluginLiveView::drawIMUs() {
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot) return;
    const bool live = shot->isLiveShot();
    const std::vector<IMU*> imus = shot->imus;
    const int frame = liveview::namedInt("playbackShot/currentFrame", -1);
    // Without this node every IMU counts as unattached.
    const ImuAttachmentNode* table = RealTimeNodeGraph::instance().imuAttachmentNode();
    glLineWidth(2);
    glBegin(GL_LINES);
    for (IMU* imu : imus) {
        if (!imu) continue;
        std::shared_ptr<const IMUBuffer> sample;
        if (live)
            sample = imu->getLatestSample();
        else
            sample = imu->getSampleAtFrame(frame);
        if (!sample) continue;
        const std::array<float, 4> q0{sample->orientation[0], sample->orientation[1], sample->orientation[2],
                                      sample->orientation[3]};
        const ImuAttachmentNode::Attachment* at = nullptr;
        if (table) {
            auto it = table->attachments.find(imu->getUid());
            if (it != table->attachments.end()) at = &it->second;
        }
        if (at) {
            std::shared_ptr<Skeleton> skel;
            std::vector<float> pose;
            {
                // The live shot's actors are posed from the tracking threads.
                std::shared_lock<VellimMutex> actors(shot->actorLock);
                skel = shot->getSkeletonShared(at->actorId);
                // The pose is copied while the lock is held, because the pointer leads to data
                // that the tracking threads change, and the joint positions are computed after the
                // lock is released.
                if (const std::vector<float>* current = shot->getCurrentPose(at->actorId)) pose = *current;
            }
            // An attached IMU whose skeleton, joint or pose is not there is left out altogether;
            // it does not fall back to its own position.
            if (!skel) continue;
            const int joint = skel->getJointIndex(at->jointName);
            if (joint < 0) continue;
            if (pose.empty()) continue;
            SkeletonState state(skel, pose);
            if (!state.isValid() || joint >= int(state.jointPositions().jointPositions.size())) continue;
            const Float3& jp = state.jointPositions().jointPositions[size_t(joint)];
            // The attachment's offset is applied first, then the measured orientation.
            axisLines(CamVec3{jp[0], jp[1], jp[2]}, multiply(q0, at->rotationOffset), 128);
        } else {
            const CamVec3 p = (sample->flags & IMU_POSITION_VALID)
                                  ? CamVec3{sample->position[0], sample->position[1], sample->position[2]}
                                  : CamVec3{0, 0, 0};
            axisLines(p, q0, 255);
        }
    }
    glEnd();
}

// Draws the world axes in the lower left corner. Only the rotation of the view enters, so moving
// the camera without turning it leaves the gizmo unchanged.
void CWPluginLiveView::drawGizmo(CentralWindow* v) {
    const float* o = v->camera.getOrientationMatrix();
    // The 2x2 image orientation, widened to 3x3 so that it turns x and y and leaves the depth as
    // it is.
    float M[3][3] = {{o[0], o[1], 0}, {o[2], o[3], 0}, {0, 0, 1}};
    int w = 1, h = 1;
    v->getRenderSize(w, h);
    // The width is a divisor in the projection below.
    if (w <= 0) w = 1;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The width spans 50 units and the height as many of the same size, so the axes are not
    // stretched. At 1600 x 800 a unit is 32 pixels and the origin lies 64 pixels from the left and
    // lower edges. Left is greater than right, which mirrors x.
    glOrtho(2, -48, -2, 50.0 * h / w - 2, -25, 25);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    const CamMat4 E = v->camera.getExtrinsicMatrix();
    glLineWidth(1);
    glBegin(GL_LINES);
    for (int k = 0; k < 3; ++k) {
        glColor3ub(k == 0 ? 255 : 0, k == 1 ? 255 : 0, k == 2 ? 255 : 0);
        float d[3];
        // Column k of E is world axis k in camera coordinates. The minus sign turns the camera's
        // downward y into upward on screen; for x it cancels the mirrored projection.
        for (int r = 0; r < 3; ++r) d[r] = -(M[r][0] * E(0, k) + M[r][1] * E(1, k) + M[r][2] * E(2, k));
        glVertex3f(0, 0, 0);
        glVertex3f(d[0], d[1], d[2]);
    }
    glEnd();
    // Each stack is popped in its own matrix mode, and the method ends in GL_MODELVIEW with both
    // matrices as they were.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

// A click on a drawn camera centre switches the viewport to that camera. True is returned only
// when a camera was hit.
bool CWPluginLiveView::mousePressEvent(const MouseEventRecord& r) {
    // An exact comparison: the left button together with another one does not pick.
    if (r.buttons != int(Qt::LeftButton) || !r.viewport) return false;
    CentralWindow* v = r.viewport;
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    if (!shot) return false;
    const std::vector<VideoLoader*> cameras = shot->cameras;
    float ex = 0, ey = 0;
    // Click and camera centres are compared in widget coordinates, so the catch radius stays the
    // same on screen at every zoom.
    v->imageToWidget(r.x, r.y, ex, ey);
    for (int i = 0; i < int(cameras.size()); ++i) {
        VideoLoader* cam = cameras[i];
        if (!cam || cam->getStatus() != DEVICE_STATUS_READY) continue;
        std::shared_ptr<const Camera> rec = cam->getCamera(-1);
        if (!rec) continue;
        float x = 0, y = 0;
        // A camera behind the viewer would land mirrored on the image.
        if (!liveview::projectInFront(v->camera, cameraCentre(*rec), x, y)) continue;
        float px = 0, py = 0;
        v->imageToWidget(x, y, px, py);
        const float dx = px - ex, dy = py - ey;
        // Within 10 pixels, compared as squares: offsets of 6 and 7 give 85 and hit, 8 and 7 give
        // 113 and miss. The first hit in list order wins, even if a later camera is nearer.
        if (dx * dx + dy * dy < 100) {
            v->setCamera(i, *rec);
            return true;
        }
    }
    return false;
}
