// What the chart panel draws into the 3-D scene of a viewport (the floor
// tools, the circle under the centre of mass, the 3-D tracks and the joint
// angle sectors) and the hints of the floor tools over it. World units are
// millimetres and the floor is y = 0; the viewport has loaded the camera's
// matrices, so a drawing only pushes, translates and pops the model-view.
#include "chart/CWPluginCurves.h"

#include <QCursor>
#include <QPainter>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/framework/CWInterface.h"
#include "common/viewport/CentralWindow.h"

namespace {

// A point counts as missing when all three coordinates lie within 0.00001 of zero, so a sample at
// the world origin is never drawn. (0, 0.5, 0) is set; a point of three NaNs is not, because
// comparisons with NaN are false.
bool isSet(const ChartPoint3& p) {
    return std::fabs(p[0]) > 0.00001f || std::fabs(p[1]) > 0.00001f || std::fabs(p[2]) > 0.00001f;
}

// The first test is a range over the enumerators, so it depends on their order: a kind inserted
// between CurveJoint and CurveCoronalAngle would be treated as an angle.
bool isAngleKind(int kind) { return (kind >= CurveJoint && kind <= CurveCoronalAngle) || kind == CurveAngularVelocity; }

constexpr int TEXT_SCALE = 10;

// The world point in normalised image coordinates of the viewport's camera.
bool projectToImage(const CentralWindow& viewport, const ChartPoint3& p, float& u, float& v) {
    // The point is multiplied as (x, y, z, 1) by the first three rows of the matrix, then divided
    // by the third component. A third component of zero has no image position, so false is
    // returned and u and v stay untouched.
    const CamMat4& M = viewport.camera.getProjection();
    float h[3];
    for (int r = 0; r < 3; ++r) h[r] = M(r, 0) * p[0] + M(r, 1) * p[1] + M(r, 2) * p[2] + M(r, 3);
    if (h[2] == 0) return false;
    u = h[0] / h[2];
    v = h[1] / h[2];
    // A very small divisor can overflow the quotient and a NaN coordinate passes the zero test, so
    // callers must use u and v only when the result is true.
    return std::isfinite(u) && std::isfinite(v);
}

ChartPoint3 midpoint(const ChartPoint3& a, const ChartPoint3& b) {
    return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

float distance(const ChartPoint3& a, const ChartPoint3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

void CWPluginCurves::drawFloorTools(CentralWindow* viewport) {
    glEnable(GL_BLEND);
    // The blend weight is the constant 0.5, not the alpha of the colours set below, so spheres and
    // lines come out half transparent although their alpha is 1.
    glBlendColor(1.0f, 1.0f, 1.0f, 0.5f);
    glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    const bool corners = regionCorners.size() == 4;
    // Only the spheres need the quadric; the lines below are drawn without it.
    if (viewport && viewport->quadric) {
        glMatrixMode(GL_MODELVIEW);
        glColor4f(1.0f, 0.3f, 0.3f, 1.0f);
        auto sphere = [&](float x, float y, float z) {
            glPushMatrix();
            glTranslatef(x, y, z);
            gluSphere(viewport->quadric, 10.0, 16, 8);
            glPopMatrix();
        };
        for (const ChartPoint3& p : polygonPoints) sphere(p[0], p[1], p[2]);
        // Region corners are flattened to the floor, here and for the outline below, while polygon
        // points keep their own height.
        if (corners)
            for (const ChartPoint3& c : regionCorners) sphere(c[0], 0.0f, c[2]);
    }
    glLineWidth(2);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (polygonPoints.size() >= 2) {
        glBegin(GL_LINES);
        // GL_LINES takes vertices in pairs, so each inner point is sent twice: four points give
        // three segments and six vertices.
        for (size_t i = 0; i + 1 < polygonPoints.size(); ++i) {
            glVertex3f(polygonPoints[i][0], polygonPoints[i][1], polygonPoints[i][2]);
            glVertex3f(polygonPoints[i + 1][0], polygonPoints[i + 1][1], polygonPoints[i + 1][2]);
        }
        // The outline is closed only when gathering has ended. With just two points the closing
        // edge would retrace the one segment, hence the size test.
        if (!polygonGathering && polygonPoints.size() > 2) {
            glVertex3f(polygonPoints.back()[0], polygonPoints.back()[1], polygonPoints.back()[2]);
            glVertex3f(polygonPoints.front()[0], polygonPoints.front()[1], polygonPoints.front()[2]);
        }
        glEnd();
    }
    if (corners) {
        glBegin(GL_LINES);
        for (size_t i = 0; i < 4; ++i) {
            const ChartPoint3& a = regionCorners[i];
            // The modulo joins corner 3 back to corner 0.
            const ChartPoint3& b = regionCorners[(i + 1) % 4];
            glVertex3f(a[0], 0.0f, a[2]);
            glVertex3f(b[0], 0.0f, b[2]);
        }
        glEnd();
    }
    if (isSet(syncPoint)) {
        glBegin(GL_POINTS);
        glVertex3f(syncPoint[0], syncPoint[1], syncPoint[2]);
        glEnd();
    }
    glDisable(GL_BLEND);
}

void CWPluginCurves::drawCenterOfMass(CentralWindow*) {
    // drawnChart must be set before this is called, as it is dereferenced without a test; the same
    // holds for drawTracks() and drawJointAngles().
    Chart& chart = *drawnChart;
    if (!chart.cp.showCenterOfGravity || !chart.skeleton) return;
    const int b = currentFrame();
    if (b == -1) return;
    const Curve3D_p track = chart.getCenterOfMassTrack(isLive);
    if (!track) return;
    const ChartPoint3 p = track->pointAt(uint64_t(b));
    const ChartColor& c = chart.cqp.centerOfMassColor;
    glLineWidth(5);
    glColor3ub(GLubyte(c.r & 255), GLubyte(c.g & 255), GLubyte(c.b & 255));
    glBegin(GL_LINE_LOOP);
    // A circle of radius 100 mm in steps of a hundredth of a turn. Only x and z of the track point
    // are used, so the circle lies on the floor below it; i = 25 gives about a quarter turn, at z
    // + 100.
    for (int i = 0; i <= 100; ++i) {
        const float a = float(i) * 6.2831855f * 0.01f;
        glVertex3f(p[0] + 100.0f * std::cos(a), 0.0f, p[2] + 100.0f * std::sin(a));
    }
    glEnd();
}

void CWPluginCurves::drawTracks(CentralWindow*) {
    Chart& chart = *drawnChart;
    if (chart.type != Chart3D) return;
    const int b = currentFrame();
    if (b == -1) return;
    const ChartParams& cp = chart.cp;
    const int64_t count = cp.track3DFrameCount;
    // The trail starts track3DFrameCount frames back, cut off at frame 0, and a count of 0 means
    // the whole past. With a count of 100, frame 250 starts at 150 and frame 40 starts at 0.
    const int64_t s = count != 0 ? std::max<int64_t>(0, int64_t(b) - count) : 0;
    const float size = float(cp.track3DSize);
    const std::vector<Curve3D_p> tracks = chart.curves3D;
    for (const Curve3D_p& t : tracks) {
        if (!t || t->hidden) continue;
        // P refers to the curve's own vector, so the lock has to be held until this track is
        // drawn.
        VellimMutexLocker locker(t->lock);
        const std::vector<ChartPoint3>& P = t->points;
        if (P.empty()) continue;
        // Yields false for an index outside the track or an unset sample and leaves out unchanged.
        // The negative test comes first because the cast to size_t would turn -1 into a huge
        // index.
        auto at = [&](int64_t k, ChartPoint3& out) {
            if (k < 0 || size_t(k) >= P.size() || !isSet(P[size_t(k)])) return false;
            out = P[size_t(k)];
            return true;
        };
        const GLubyte r = GLubyte(t->color.r & 255), g = GLubyte(t->color.g & 255), bl = GLubyte(t->color.b & 255);
        ChartPoint3 p, q;
        if (cp.fade3DTrack) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // Width and opacity grow linearly towards the current frame. At frame 250 with a count
            // of 100, k = 150 gives x = 0.01 and alpha 2, while k = 249 gives x = 1 and alpha 255.
            const double span = count != 0 ? double(count) : double(b);
            for (int64_t k = s; k < b; ++k) {
                const double e = double(k - s + 1);
                const double x = span > 0 ? e / span : 1.0;
                // OpenGL does not accept a new line width between glBegin and glEnd, so every
                // segment needs a strip of its own.
                glLineWidth(float(size * x));
                glColor4ub(r, g, bl, GLubyte(std::min(255.0, std::max(0.0, std::trunc(x * 255)))));
                glBegin(GL_LINE_STRIP);
                // If either end is missing the strip holds fewer than two vertices and draws
                // nothing, which leaves gaps in the track open instead of bridging them.
                if (at(k, p)) glVertex3f(p[0], p[1], p[2]);
                if (at(k + 1, q)) glVertex3f(q[0], q[1], q[2]);
                glEnd();
                if (at(k, p)) {
                    glPointSize(float(size * x));
                    glBegin(GL_POINTS);
                    glVertex3f(p[0], p[1], p[2]);
                    glEnd();
                }
            }
            // The loop ends at b - 1, so the current sample is drawn here, fully opaque and at
            // full size.
            if (at(b, p)) {
                glColor4ub(r, g, bl, 255);
                glPointSize(size);
                glBegin(GL_POINTS);
                glVertex3f(p[0], p[1], p[2]);
                glEnd();
            }
            glDisable(GL_BLEND);
        } else {
            // Without fading, width, colour and point size are the same for the whole track and
            // are set once.
            glLineWidth(size);
            glColor3ub(r, g, bl);
            glPointSize(size);
            for (int64_t k = s; k < b; ++k) {
                glBegin(GL_LINE_STRIP);
                if (at(k, p)) glVertex3f(p[0], p[1], p[2]);
                if (at(k + 1, q)) glVertex3f(q[0], q[1], q[2]);
                glEnd();
                if (at(k, p)) {
                    glBegin(GL_POINTS);
                    glVertex3f(p[0], p[1], p[2]);
                    glEnd();
                }
            }
            if (at(b, p)) {
                glBegin(GL_POINTS);
                glVertex3f(p[0], p[1], p[2]);
                glEnd();
            }
        }
    }
}

void CWPluginCurves::drawJointAngles(CentralWindow*) {
    Chart& chart = *drawnChart;
    const ChartParams& cp = chart.cp;
    // A periodic chart qualifies only if it shows more than statistics and is not aligned to
    // walking or running; other chart types always do.
    const bool timeView = chart.type != ChartPeriodic ||
                          (cp.chartDisplay != DisplayStatsOnly && cp.periodizationType != WalkingAligned &&
                           cp.periodizationType != RunningAligned);
    if (!cp.showValuesJoint || !timeView) return;
    bool visible = false;
    // Nothing is drawn unless the chart has at least one visible curve of shot 0.
    for (const Curve_p& c : chart.curves) visible = visible || (c && !c->hidden && c->curveId.shotId == 0);
    if (!visible) return;
    const int b = currentFrame();
    if (b == -1) return;
    const std::vector<Curve_p> curves = chart.curves;
    for (const Curve_p& C : curves) {
        if (!C || C->hidden || C->id3D == -1 || !isAngleKind(C->curveId.curveType)) continue;
        VellimMutexLocker locker(C->lock);
        const int32_t actor = C->curveId.skelId;
        const Curve3D_p J = chart.findCurve3D(C->id3D, actor, Curve3DJoint);
        const Curve3D_p A = chart.findCurve3D(C->id3Da, actor, Curve3DJoint);
        const Curve3D_p B = chart.findCurve3D(C->id3Db, actor, Curve3DJoint);
        // A sector needs the joint and both of its neighbours, so a curve lacking one of the three
        // tracks is skipped.
        if (!J || !A || !B) continue;
        // The window is half open and a negative bound means no limit on that side: {10, 20}
        // admits frames 10 to 19, and {-1, 20} admits everything before 20. The size test keeps
        // the index below within values.
        const bool inside = size_t(b) < C->values.size() && (C->valueWindow[0] < 0 || b >= C->valueWindow[0]) &&
                            (C->valueWindow[1] < 0 || b < C->valueWindow[1]);
        if (!inside) continue;
        const float v = C->values[size_t(b)];
        if (!std::isfinite(v)) continue;
        const ChartColor& col = C->color;
        drawAngleArc(J->pointAt(uint64_t(b)), A->pointAt(uint64_t(b)), B->pointAt(uint64_t(b)), 100.0f, v,
                     QColor(col.r & 255, col.g & 255, col.b & 255));
    }
}

void CWPluginCurves::drawToolHints(CentralWindow* viewport, QPainter* painter) {
    if (!viewport || !painter) return;
    const QRect vp = painter->viewport();
    const int W = vp.width(), H = vp.height();
    const int fontSize = drawnChart ? drawnChart->cp.fontSize : 6;
    QFont font;
    // QFont requires a point size above zero, so a small scaled result is raised to 1.
    font.setPointSize(std::max(1, scaledSize(painter, fontSize * TEXT_SCALE)));
    font.setBold(false);
    auto hint = [&](const QString& text) {
        painter->save();
        painter->setFont(font);
        // Measuring for the painter's own device keeps the centring right when its resolution
        // differs from the screen's.
        const QFontMetrics m(font, painter->device());
        const QStringList lines = text.split('\n');
        // The last baseline sits a twentieth of the height above the bottom and earlier lines
        // stack upwards. With H = 1000 and a line height of 20, two lines land at 930 and 950.
        int y = H - H / 20 - (lines.size() - 1) * m.height();
        for (const QString& line : lines) {
            const int x = W / 2 - m.horizontalAdvance(line) / 2;
            painter->setPen(QColor(0, 0, 0, 160));
            // Four translucent black copies, each shifted by one unit, form an outline that keeps
            // the white text readable on a bright picture.
            for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
                painter->drawText(x + d.x(), y + d.y(), line);
            painter->setPen(Qt::white);
            painter->drawText(x, y, line);
            y += m.height();
        }
        painter->restore();
    };
    auto atMouse = [&](const QString& text) {
        viewport->drawLabel(viewport->lastMousePos[0], viewport->lastMousePos[1], text, painter);
    };
    if (regionDragging) {
        hint("Draw a rectangle on the floor to create the chart region");
        if (regionCorners.size() == 4) {
            const ChartPoint3 &c0 = regionCorners[0], &c1 = regionCorners[1], &c2 = regionCorners[2];
            char width[64], height[64];
            // Distances are in millimetres, so a tenth gives centimetres: corners 2500 apart read
            // "Width: 250.0 cm". The "Height" is the neighbouring edge of the rectangle, from
            // corner 1 to corner 2.
            std::snprintf(width, sizeof width, "Width: %4.1f cm", double(distance(c0, c1)) * 0.1);
            std::snprintf(height, sizeof height, "Height: %4.1f cm", double(distance(c2, c1)) * 0.1);
            float u = 0, v = 0;
            // Each size is written at the middle of the edge it measures, and left out if that
            // point has no image position.
            if (projectToImage(*viewport, midpoint(c0, c1), u, v)) viewport->drawLabel(u, v, width, painter);
            if (projectToImage(*viewport, midpoint(c1, c2), u, v)) viewport->drawLabel(u, v, height, painter);
        } else {
            atMouse("Left mouse click to create region");
        }
    }
    if (polygonGathering) {
        hint("Draw a polygon on the floor to create the filter region\nClear the polygon or cancel with right mouse "
             "click and change last point by holding ctrl");
        atMouse("Left mouse click to add points in filter region");
    }
    if (regionDragging || polygonGathering) {
        viewport->setPanelCursor(this, QCursor(Qt::PointingHandCursor));
    } else if (viewport->cursor().shape() == Qt::PointingHandCursor) {
        viewport->withdrawPanelCursor(this);
    }
    // The armed flag belongs to the panel, not to one viewport, so this test keeps the label to
    // the viewport under the mouse.
    if (syncPickArmed && interface && interface->viewportUnderMouse() == viewport)
        atMouse("Set sync signal location");
}
