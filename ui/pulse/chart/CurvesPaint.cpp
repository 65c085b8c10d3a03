// The shot change, the two paint hooks and the frame and coordinate
// operations the chart drawing shares.
#include "chart/CWPluginCurves.h"

#include <QColor>
#include <QPainter>
#include <QTreeWidget>

#include <GL/gl.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/ShotsWidget.h"
#include "core/camera/Camera.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

// Pixel coordinates far outside any viewport but safely inside int.
int clampPixel(double v) {
    // Only NaN differs from itself. It is caught first because converting it to int is undefined,
    // as it is for values outside the range of int; the limits below also tame infinities.
    if (!(v == v)) return 0;
    return int(std::max(-1.0e7, std::min(1.0e7, v)));
}

// Drops a camera's position straight down onto the floor: the last matrix column holds the
// translation, of which x and z are kept. The point is left unset when the result is false.
bool cameraFloorPoint(VideoLoader* camera, cv::Point2f& out) {
    if (!camera || !camera->isCalibrated()) return false;
    std::shared_ptr<const Camera> record = camera->getCamera(-1);
    if (!record) return false;
    const CamMat4& M = record->getCameraToWorld();
    const float w = M(3, 3) != 0 ? M(3, 3) : 1.0f;
    out = cv::Point2f(M(0, 3) / w, M(2, 3) / w);
    return true;
}

} // namespace

// Resets the mouse tools, lays a new region around the cameras and moves every chart to the shown
// shot. All of it happens under panelMutex, so neither painting nor a delivery sees a half-changed
// panel.
void CWPluginCurves::shotChanged() {
    try {
        VellimMutexLocker locker(panelMutex);
        std::shared_ptr<Shot> shot = CWInterface::shownShot();
        isLive = shot && shot->isLiveShot();
        syncPickArmed = false;
        syncPoint = {0.0f, 0.0f, 0.0f};
        syncCamera = -1;
        regionDragging = false;
        form.annotationsGroup->setEnabled(!isLive);

        // The rectangle's y stands for the floor's z. This default spans x from -1000 to 1000 and
        // z from -2000 to 2000, and remains when there are too few cameras or none is calibrated.
        cv::Rect floor(-1000, -2000, 2000, 4000);
        if (shot && shot->cameras.size() > 2) {
            std::vector<cv::Point2f> points;
            for (VideoLoader* camera : shot->cameras) {
                cv::Point2f p;
                if (cameraFloorPoint(camera, p)) points.push_back(p);
            }
            if (!points.empty()) floor = cv::boundingRect(points);
        }
        regionCorners.clear();
        const float x = float(floor.x), z = float(floor.y), w = float(floor.width), d = float(floor.height);
        // The corners run around the rectangle, so corner i lies opposite corner i + 2. The
        // dragging in mouseMoveEvent relies on that.
        regionCorners.push_back({x, 0.0f, z});
        regionCorners.push_back({x + w, 0.0f, z});
        regionCorners.push_back({x + w, 0.0f, z + d});
        regionCorners.push_back({x, 0.0f, z + d});
        CurveFilter region(FilterPolygon, {0.0f, 1.0f, 0.0f, 0.0f});
        region.points3Db = regionCorners;

        for (auto& entry : viewportCharts) {
            Chart& chart = *entry.second;
            // The old curves go before the shot is set and the region follows it; the statistics
            // are refreshed last, when shot and filters are in place.
            chart.clearCurves(false, false);
            chart.setShot(shot.get(), -1);
            if (isLive) {
                // A live shot is charted without a region, so the one left from a recorded shot is
                // removed.
                if (chart.isFilterIndexValid(0, false)) chart.removeFilter(0, false);
            } else if (chart.isFilterIndexValid(0, false)) {
                chart.replaceFilter(0, region, false);
            } else {
                chart.applyFilter(region, false);
            }
            chart.keepStatistics();
        }
        if (currentChart) {
            const qlonglong id = shot ? qlonglong(shot->shotId) : -1;
            for (int i = 0; i < form.shotsList->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = form.shotsList->topLevelItem(i);
                if (item->data(0, Qt::UserRole).toInt() == int(id)) {
                    // Taking the item out of the tree passes its ownership to this code, which
                    // therefore deletes it. The loop must stop here, as the indices behind the
                    // item have shifted.
                    delete form.shotsList->takeTopLevelItem(i);
                    break;
                }
            }
            updateShotsList();
            updateControls();
            curveTypeChanged(-1);
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not follow the shot change: %s", e.what());
    }
}

// The paint hooks may use drawnChart only after this has returned true. The widgets are rebuilt
// only when the panel moves to another viewport, not with each repaint. Expects panelMutex to be
// held.
bool CWPluginCurves::prepareDrawnChart(CentralWindow* viewport) {
    if (!selectViewportChart(viewport)) return false;
    if (followFocusedViewport(viewport)) {
        updateShotsList();
        updateControls();
    }
    return true;
}

void CWPluginCurves::paintGL(CentralWindow* viewport) {
    VellimMutexLocker locker(panelMutex);
    // The GL functions can be resolved only with a current context, which the first paint
    // provides.
    if (!glReady_) {
        initializeOpenGLFunctions();
        glReady_ = true;
    }
    if (!prepareDrawnChart(viewport)) return;
    // Drawn even without frames, so that a region or polygon stays visible on an empty chart.
    drawFloorTools(viewport);
    if (drawnChart->frameCount(isLive) != 0) {
        drawCenterOfMass(viewport);
        drawTracks(viewport);
        drawJointAngles(viewport);
    }
}

void CWPluginCurves::paintOverlay(CentralWindow* viewport, QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    VellimMutexLocker locker(panelMutex);
    if (!prepareDrawnChart(viewport)) return;
    paintOverlayLocked(viewport, painter);
}

// Paints from back to front: background, frame, grid, labels, then the curves and their marks. An
// earlier place for the curves would let the background cover them. The caller holds panelMutex
// and has prepared drawnChart.
void CWPluginCurves::paintOverlayLocked(CentralWindow* viewport, QPainter* painter) {
    const Chart& chart = *drawnChart;
    if (chart.cp.showBackground) {
        // Saved and restored so that the background's opacity does not carry over to what follows.
        painter->save();
        const ChartColor& c = chart.cqp.backColor;
        painter->setOpacity(chart.cqp.backOpacity);
        painter->fillRect(painter->viewport(), QColor(c.r, c.g, c.b));
        painter->restore();
    }
    drawChartFrame(viewport, painter);
    drawChartGrid(viewport, painter);
    drawAxisLabels(viewport, painter);
    drawTitleAndLegend(viewport, painter);
    if (drawnChart->frameCount(isLive) != 0) {
        drawCurves(viewport, painter);
        drawExtremes(viewport, painter);
        drawCurrentValues(viewport, painter);
    }
    drawToolHints(viewport, painter);
}

int CWPluginCurves::currentFrame() {
    // Live, the newest frame is the current one: 240 frames give 239, and no frames or no chart
    // give -1.
    if (isLive) return drawnChart ? int(drawnChart->frameCount(true)) - 1 : -1;
    return NamedFlags::instance().getInt("playbackShot/currentFrame");
}

// Finds the frames to show around the current one and returns the window's length, or 0 when the
// current frame lies outside the range. A frameCount or frameRate of 0 is taken from the drawn
// chart; -1 means not given for the other inputs.
int64_t CWPluginCurves::visibleFrameRange(uint64_t& first, uint64_t& last, float& frameRate, uint64_t frameCount,
                                          int current, int forcedFirst, int forcedLast) {
    int64_t inPoint = -1, outPoint = -1;
    if (std::shared_ptr<Shot> shot = CWInterface::shownShot()) {
        inPoint = shot->inPoint;
        outPoint = shot->outPoint;
    }
    if (frameCount == 0 && drawnChart) frameCount = drawnChart->frameCount(isLive);
    if (frameRate == 0 && drawnChart) frameRate = drawnChart->getFrameRate(isLive);
    first = forcedFirst != -1 ? uint64_t(int64_t(forcedFirst)) : inPoint >= 0 ? uint64_t(inPoint) : 0;
    // Without an out point the window ends with the chart's frames (a
    // negative one would otherwise become a huge unsigned frame).
    if (forcedLast != -1 && uint64_t(int64_t(forcedLast)) <= frameCount) last = uint64_t(int64_t(forcedLast));
    else if (outPoint == INT32_MAX || outPoint < 0) last = frameCount;
    else last = uint64_t(outPoint);
    int64_t cur = current;
    // Live, the window is anchored at its end, so the newest frames stay in view.
    if (current == -1) cur = isLive ? int64_t(last) : NamedFlags::instance().getInt("playbackShot/currentFrame");
    if (cur < int64_t(first) || cur > int64_t(last)) return 0;
    const double span = double(frameRate) * double(drawnChart ? drawnChart->cp.timeRange : 0.0f);
    // A time range of 5 at 100 frames per second gives 500 frames. Infinite or negative products
    // become 0, which stands for the whole range.
    const int64_t window = std::isfinite(span) && span > 0 ? int64_t(span) : 0;
    if (window == 0) return int64_t(last - first);
    if (window >= int64_t(last)) return window;
    // The window is centred where it fits. With 1000 frames and a window of 200, frame 500 shows
    // 400 to 600, frame 50 sets the end to 200, and frame 950 sets the start to 800.
    const int64_t half = window / 2;
    if (cur < half) last = uint64_t(window);
    else if (cur + half > int64_t(frameCount)) first = frameCount > uint64_t(window) ? frameCount - uint64_t(window) : 0;
    else {
        first = uint64_t(cur - half);
        last = uint64_t(cur + half);
    }
    return window;
}

// Turns a frame and a value into pixels and returns how many full widths the frame was folded
// back.
int CWPluginCurves::mapToViewport(QPainter* painter, uint64_t first, uint64_t end, float value, int frame, int& x,
                                  int& y) {
    const QRect vp = painter->viewport();
    const int64_t W = vp.width(), H = vp.height();
    int wraps = 0;
    const Chart& chart = *drawnChart;
    int64_t px;
    if (end <= first || end - first <= 1) {
        // A single frame has no extent to spread over, and the span below would be 0 and divide by
        // zero, so it goes to the middle.
        px = int64_t(double(W) * 0.5);
    } else {
        const int64_t span = int64_t(end - first - 1);
        const bool stretched = ((chart.type == ChartFull || chart.type == Chart3D) && chart.cp.timeStretch) ||
                               (chart.type == ChartPeriodic && chart.cp.chartDisplay != DisplayShowCurrentUnscaled &&
                                chart.cp.chartDisplay != DisplayShowAllUnscaled);
        // Stretched, the range fills the width: with first 100, end 201 and W 800, frame 150 lands
        // at 400. Otherwise frames count from 0 and the same frame lands at 1200.
        px = stretched ? W * (int64_t(frame) - int64_t(first)) / span : W * int64_t(frame) / span;
        if (W > 0 && px > W) {
            // Position 1200 on a width of 800 becomes 400 with one wrap. Subtracting 1 keeps exact
            // multiples at the right edge, so 1600 becomes 800 and not 0.
            const int64_t pages = (px - 1) / W;
            px -= pages * W;
            wraps = int(std::min<int64_t>(pages, INT32_MAX));
        }
    }
    double fx = double(px);
    const float g = chart.cp.gridOffsetX;
    // Squeezes the positions between two equal margins: with g = 0.1 and W = 800, 0 moves to 80
    // and 800 to 720.
    if (g > 0) fx = double((1.0f - 2.0f * g) * float(fx) + float(W) * g);
    x = clampPixel(fx);
    // Pixels grow downwards, so the value is subtracted. With offset 0.5 and scale 0.01, a value
    // of 20 lies at 0.3 of the height.
    y = clampPixel((double(chart.cp.valueOffset) - double(value) * double(chart.cp.valueScale)) * double(H));
    return wraps;
}

int CWPluginCurves::scaledSize(QPainter* painter, int size) {
    const QRect vp = painter->viewport();
    // Sizes are in 4096ths of the shorter side: 40 in a viewport of 1920 by 1080 gives 10, as the
    // fraction is cut off. The 64-bit product cannot overflow.
    return int(int64_t(size) * std::min(vp.width(), vp.height()) / 4096);
}

// Outlines a slice at the vertex by turning the first side towards the second about their common
// normal. Needs a current GL context; the angle is in radians.
void CWPluginCurves::drawAngleArc(const ChartPoint3& vertex, const ChartPoint3& end1, const ChartPoint3& end2,
                                  float radius, float angle, const QColor& colour) {
    const double a[3] = {vertex[0] - end1[0], vertex[1] - end1[1], vertex[2] - end1[2]};
    const double b[3] = {vertex[0] - end2[0], vertex[1] - end2[1], vertex[2] - end2[2]};
    double k[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double kn = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    // Sides in one line have no common normal; the axis then stays zero instead of being divided
    // by zero.
    if (kn > 0)
        for (double& c : k) c /= kn;
    double v[3] = {a[0], a[1], a[2]};
    const double vn = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (vn > 0)
        for (double& c : v) c /= vn;
    auto rotated = [&](double u) {
        // Rodrigues' rotation of v about k.
        const double c = std::cos(u), s = std::sin(u);
        const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
        const double kx[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
        glVertex3d(vertex[0] + radius * (v[0] * c + kx[0] * s + k[0] * kv * (1 - c)),
                   vertex[1] + radius * (v[1] * c + kx[1] * s + k[1] * kv * (1 - c)),
                   vertex[2] + radius * (v[2] * c + kx[2] * s + k[2] * kv * (1 - c)));
    };
    glLineWidth(3);
    glColor3ub(GLubyte(colour.red()), GLubyte(colour.green()), GLubyte(colour.blue()));
    glBegin(GL_LINE_LOOP);
    glVertex3f(vertex[0], vertex[1], vertex[2]);
    // Steps of 0.1 radian, at most 100 of them, which is more than a full turn and bounds the loop
    // for a huge angle. For 0.25 it draws 0, 0.1 and 0.2.
    if (angle >= 0)
        for (int i = 0; double(i) * 0.1 < angle && i < 100; ++i) rotated(double(i) * 0.1);
    else
        for (int i = 0; -double(i) * 0.1 > angle && i < 100; ++i) rotated(-double(i) * 0.1);
    // The exact angle comes last, since the steps stop short of it.
    rotated(angle);
    glVertex3f(vertex[0], vertex[1], vertex[2]);
    glEnd();
}
