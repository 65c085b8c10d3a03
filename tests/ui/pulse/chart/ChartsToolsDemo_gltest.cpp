// The chart panel's tools in the whole program on the demo project, on a real
// display and driven through the panel's form: the gait events of the walk
// annotated from "Periods" reach the shot-management timeline; the knee chart
// with its angle sectors, corner values and gait figures; "Foot Positions" in
// 3-D with fading tracks and the circle under the centre of mass, where
// OpenCV's projection of the shot camera puts them; a floor region dragged to
// "Width: 200.0 cm". Screenshots of each are saved to be looked at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DemoWalk.h"
#include "app/Program.h"
#include "chart/CWPluginCurves.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "core/camera/Camera.h"
#include "core/misc/VellimMutex.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/TimelineWidget.h"
#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"

using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace charts_tools_demo {

namespace {

const QString& screenshotDir() {
    static const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

QImage screenPixels(QWidget* w) {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), w->width(), w->height()).toImage();
}

void saveScreen(const QString& name) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotDir() + "/" + name + ".png");
}

bool near(QRgb p, const QColor& c, int tolerance) {
    return std::abs(qRed(p) - c.red()) + std::abs(qGreen(p) - c.green()) + std::abs(qBlue(p) - c.blue()) <= tolerance;
}

// Whether a pixel of the colour lies within 1.5 pixels of the point.
bool colourWithin(const QImage& image, double x, double y, const QColor& c, int tolerance) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
            if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) continue;
            if (std::hypot(double(px) - x, double(py) - y) > 1.5) continue;
            if (near(image.pixel(px, py), c, tolerance)) return true;
        }
    return false;
}

// Where the viewport's own camera puts a world point, in widget pixels.
bool viewportPixel(const CentralWindow& v, const ChartPoint3& p, float& px, float& py) {
    const CamMat4& M = v.camera.getProjection();
    float h[3];
    for (int r = 0; r < 3; ++r) h[r] = M(r, 0) * p[0] + M(r, 1) * p[1] + M(r, 2) * p[2] + M(r, 3);
    if (h[2] == 0) return false;
    v.imageToWidget(h[0] / h[2], h[1] / h[2], px, py);
    return true;
}

std::string json(const std::vector<float>& v) {
    std::ostringstream s;
    s.precision(9);
    s << '[';
    for (size_t i = 0; i < v.size(); ++i) s << (i ? ", " : "") << v[i];
    return s.str() + ']';
}

// OpenCV's projection of the points through the viewport's camera and its
// mapping onto the widget; empty when python3 with cv2 is missing.
std::vector<QPointF> openCvPixels(const CentralWindow& v, const std::vector<ChartPoint3>& points, std::string& why) {
    CamMat3 K, R;
    CamVec3 t;
    v.camera.getParameters(K, R, t);
    std::vector<float> k9, r9, world;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            k9.push_back(K(r, c));
            r9.push_back(R(r, c));
        }
    for (const ChartPoint3& p : points) world.insert(world.end(), {p[0], p[1], p[2]});
    const ViewMapping m = v.mapping();
    QTemporaryDir dir;
    const QString in = dir.filePath("case.json"), out = dir.filePath("pixels.txt");
    writeFile(in.toStdString(),
              "{\"K\": " + json(k9) + ", \"R\": " + json(r9) + ", \"t\": " + json({t.x, t.y, t.z}) +
                  ", \"points\": " + json(world) + ", \"size\": " + json({m.width, m.height}) +
                  ", \"scale\": " + json({m.pixelsPerUnit()}) + ", \"zoomCentre\": " +
                  json({m.zoomCentre[0], m.zoomCentre[1]}) + ", \"O\": " +
                  json({m.orientation[0], m.orientation[1], m.orientation[2], m.orientation[3]}) + "}");
    QProcess python;
    python.start("/usr/bin/python3",
                 {QString::fromStdString(std::string(ORVANTI_TEST_TOOLS) + "/chart_scene_points.py"), in, out});
    if (!python.waitForStarted(10000) || !python.waitForFinished(120000)) {
        why = "python3 did not run";
        return {};
    }
    if (python.exitCode() != 0) {
        why = python.exitCode() == 77 ? "OpenCV's Python bindings missing"
                                       : "the projection script failed: " + python.readAll().toStdString();
        return {};
    }
    std::vector<QPointF> pixels;
    std::istringstream lines(readFile(out.toStdString()));
    double x, y;
    while (lines >> x >> y) pixels.emplace_back(x, y);
    return pixels;
}

void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Closes the window; the question about the shot's unsaved changes (the
// annotations made it changed) is answered No, as the annotation file is written already.
void closeWindow(QWidget& window) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        if (QAbstractButton* no = box->button(QMessageBox::No)) no->click();
        else box->reject();
    });
    timer->start();
    window.close();
}

struct Observed {
    std::string failure, pythonMissing;
    bool walker = false;
    std::set<std::string> unticked;
    // Gait events on the timeline by their text.
    std::map<std::string, std::vector<int>> events;
    int kneeSectorPixels = 0;
    int circleHits = 0, circlePoints = 0;
    bool trackPoint = false, pastTrack = false;
    double ownToOpenCv = 1e9;
    std::string width;
    bool regionApplied = false;
};

void scenario(Recorder& window, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        closeWindow(window);
    };
    window.resize(1280, 1000);
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 30000);
    CWInterface& cw = *window.cwInterface;
    auto panel = std::dynamic_pointer_cast<CWPluginCurves>(cw.getPlugin("chart"));
    if (!panel) return fail("no chart panel");
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);

    cw.setWindowMode(WINDOW_MODE_QUAD);
    cw.activatePlugin("chart");
    (void)QTest::qWaitFor([&] { return panel->viewportCharts.size() >= 4; }, 30000);
    if (panel->viewportCharts.size() < 4) return fail("the viewports did not get their charts");
    panel->setAdvancedMode(true);
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);

    const std::vector<CentralWindow*> views = cw.getViewports();
    QListWidget* list = panel->form.chartsList;
    // A click into the viewport focuses it; a click on a preset gives it that chart.
    auto focus = [&](CentralWindow* v) {
        QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(v->width() / 2, v->height() / 2));
        cw.focusedViewport = v;
        v->refresh();
        return QTest::qWaitFor([&] { return panel->currentChart && panel->currentChart->slot == v->windowIndex; },
                               10000);
    };
    auto pickPreset = [&](int row) {
        panel->form.presetWidget->setCurrentIndex(0);
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
        return QTest::qWaitFor([&] { return panel->currentChart && panel->currentChart->dci == row; }, 10000);
    };
    // A box of the form ticked as a user ticks it.
    auto tick = [&](QAbstractButton* box, const char* name) {
        if (!box) return;
        if (!box->isChecked()) {
            panel->scrollPanel->ensureWidgetVisible(box);
            if (box->isVisible()) QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(7, box->height() / 2));
            if (!box->isChecked()) box->click();
        }
        if (!box->isChecked()) o.unticked.insert(name);
    };

    // The knee flexions in the first viewport, over time, with the values at
    // the joints and in the corner and the gait figures.
    CentralWindow* kneeView = views[0];
    if (!focus(kneeView) || !pickPreset(1)) return fail("the knee chart was not selected");
    QTest::mouseClick(panel->form.fullMode, Qt::LeftButton);
    tick(panel->form.showValuesJoint, "showValuesJoint");
    tick(panel->form.showValuesCorner, "showValuesCorner");
    tick(panel->form.showStridesLength, "showStridesLength");
    tick(panel->form.showStridesWidth, "showStridesWidth");
    tick(panel->form.showStridesCadence, "showStridesCadence");
    tick(panel->form.showAnnotations, "showAnnotations");
    tick(panel->form.trackLine, "trackLine");

    // The gait events of the walk onto the timeline.
    const int periods = panel->form.thresholdType->findText("Periods");
    if (periods < 0) return fail("no \"Periods\" threshold");
    panel->form.thresholdType->setCurrentIndex(periods);
    panel->scrollPanel->ensureWidgetVisible(panel->form.thresholdAnnotate);
    QTest::mouseClick(panel->form.thresholdAnnotate, Qt::LeftButton);
    TimelineWidget* timeline = window.findChild<TimelineWidget*>();
    if (!timeline) return fail("no timeline");
    (void)QTest::qWaitFor([&] { return !timeline->markers.empty(); }, 10000);
    for (const auto& m : timeline->markers) {
        std::istringstream texts(m.second.text);
        std::string t;
        // A frame with several events lists them all.
        while (texts >> t) o.events[t].push_back(m.first);
    }

    // The knee curves are the walk's actor's.
    {
        VellimMutexLocker locker(panel->panelMutex);
        for (const Curve_p& c : panel->viewportCharts[kneeView->windowIndex]->curves)
            o.walker = o.walker || (c && !c->hidden && c->skeletonName == "Walker");
    }

    // "Foot Positions" in 3-D in the second viewport, its tracks fading and
    // the circle under the centre of mass.
    CentralWindow* feetView = views[1];
    if (!focus(feetView) || !pickPreset(7)) return fail("the foot positions were not selected");
    tick(panel->form.showCenterOfGravity, "showCenterOfGravity");
    tick(panel->form.fade3DTrack, "fade3DTrack");
    // The dock is narrow in this window; it is widened to a readable width.
    widenDock(window, panel->scrollPanel, 300);
    // The left knee near its swing peak.
    const int frame = 56;
    cw.updateFrameDisplay(frame);
    // The knee view closer to the walker, from its side, so the sectors show.
    {
        ChartPoint3 knee{0, 0, 0};
        {
            VellimMutexLocker locker(panel->panelMutex);
            const Chart& chart = *panel->viewportCharts[kneeView->windowIndex];
            for (const Curve_p& c : chart.curves)
                if (c && !c->hidden && c->id3D >= 0)
                    if (const Curve3D_p J = chart.findCurve3D(c->id3D, c->curveId.skelId, Curve3DJoint))
                        knee = J->pointAt(uint64_t(frame));
        }
        Camera side;
        side.lookAt(CamVec3{knee[0] + 2200, knee[1] + 200, knee[2] + 2200}, CamVec3{knee[0], knee[1], knee[2]},
                    CamVec3{0, 1, 0}, 1.0f, 1.0f, float(kneeView->height()) / float(kneeView->width()));
        kneeView->switchCamera(side, -1, true);
        kneeView->clampZoom();
    }
    for (CentralWindow* v : views) v->refresh();
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    for (CentralWindow* v : views) v->refresh();
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("chart_tools_demo");
    const QImage knee = screenPixels(kneeView), feet = screenPixels(feetView);
    knee.save(screenshotDir() + "/chart_tools_knee.png");
    feet.save(screenshotDir() + "/chart_tools_feet_3d.png");

    // The knee sectors: filled arcs in the knee curves' colours at the knees,
    // gone when the joint values are switched off (the curves stay).
    auto kneeColourPixels = [&](const QImage& image) {
        int n = 0;
        VellimMutexLocker locker(panel->panelMutex);
        const Chart& chart = *panel->viewportCharts[kneeView->windowIndex];
        for (const Curve_p& c : chart.curves) {
            if (!c || c->hidden || c->id3D < 0) continue;
            const Curve3D_p J = chart.findCurve3D(c->id3D, c->curveId.skelId, Curve3DJoint);
            float px = 0, py = 0;
            if (!J || !viewportPixel(*kneeView, J->pointAt(uint64_t(frame)), px, py)) continue;
            const QColor colour(c->color.r & 255, c->color.g & 255, c->color.b & 255);
            for (int dy = -40; dy <= 40; ++dy)
                for (int dx = -40; dx <= 40; ++dx) {
                    const int x = int(px) + dx, y = int(py) + dy;
                    if (x >= 0 && y >= 0 && x < image.width() && y < image.height() && near(image.pixel(x, y), colour, 90))
                        ++n;
                }
        }
        return n;
    };
    // The same frame with the curves switched off, with and without the joint values.
    if (!focus(kneeView)) return fail("the knee chart lost the focus");
    auto grabKnee = [&] {
        cw.updateFrameDisplay(frame);
        kneeView->refresh();
        if (const std::string r = pulse_test::waitForRepaint(window); !r.empty() && o.failure.empty()) o.failure = r;
        return screenPixels(kneeView);
    };
    panel->form.showCurves->click();
    const QImage kneeScene = grabKnee();
    kneeScene.save(screenshotDir() + "/chart_tools_knee_sectors.png");
    panel->form.showValuesJoint->click();
    const QImage kneeWithout = grabKnee();
    kneeWithout.save(screenshotDir() + "/chart_tools_knee_without_sectors.png");
    o.kneeSectorPixels = kneeColourPixels(kneeScene) - kneeColourPixels(kneeWithout);
    if (!focus(feetView)) return fail("the foot positions lost the focus");

    // The circle and the tracks where OpenCV projects them through the shot camera.
    std::vector<ChartPoint3> points;
    QColor circleColour, trackColour;
    {
        VellimMutexLocker locker(panel->panelMutex);
        Chart& chart = *panel->viewportCharts[feetView->windowIndex];
        const Curve3D_p com = chart.getCenterOfMassTrack(false);
        Curve3D_p foot;
        for (const Curve3D_p& t : chart.curves3D)
            if (t && t->id >= 0 && !t->hidden && !foot) foot = t;
        if (!com || !foot) return fail("the foot positions have no tracks");
        const ChartPoint3 centre = com->pointAt(uint64_t(frame));
        for (int k = 0; k < 12; ++k) {
            const float a = float(k) * 6.2831855f / 12;
            points.push_back({centre[0] + 100 * std::cos(a), 0.0f, centre[2] + 100 * std::sin(a)});
        }
        points.push_back(centre);
        points.push_back(foot->pointAt(uint64_t(frame)));
        points.push_back(foot->pointAt(uint64_t(frame - 4)));
        const ChartColor& c = chart.cqp.centerOfMassColor;
        circleColour = QColor(c.r & 255, c.g & 255, c.b & 255);
        trackColour = QColor(foot->color.r & 255, foot->color.g & 255, foot->color.b & 255);
    }
    const std::vector<QPointF> cv = openCvPixels(*feetView, points, o.pythonMissing);
    if (cv.size() == points.size()) {
        for (int k = 0; k < 12; ++k) {
            const QPointF p = cv[size_t(k)];
            if (p.x() < 2 || p.y() < 2 || p.x() > feet.width() - 3 || p.y() > feet.height() - 3) continue;
            ++o.circlePoints;
            o.circleHits += colourWithin(feet, p.x(), p.y(), circleColour, 90) ? 1 : 0;
        }
        o.trackPoint = colourWithin(feet, cv[13].x(), cv[13].y(), trackColour, 90);
        // Four frames back the track is still drawn, fainter.
        o.pastTrack = colourWithin(feet, cv[14].x(), cv[14].y(), trackColour, 250);
        float px = 0, py = 0;
        if (viewportPixel(*feetView, points[12], px, py))
            o.ownToOpenCv = std::hypot(double(px) - cv[12].x(), double(py) - cv[12].y());
    }

    // A floor region seen from above in the fourth viewport: its corner 1
    // dragged until the width reads 200 cm.
    CentralWindow* floorView = views[3];
    std::vector<ChartPoint3> corners;
    {
        VellimMutexLocker locker(panel->panelMutex);
        corners = panel->regionCorners;
    }
    if (corners.size() != 4) return fail("no floor region");
    // From above the edge between corner 1 and where it goes, close enough
    // that a pixel is about 2 cm on the floor.
    const float goal = corners[3][0] + (corners[1][0] >= corners[3][0] ? 2000.0f : -2000.0f);
    const float cx = (corners[1][0] + goal) / 2, cz = corners[1][2];
    Camera top;
    top.lookAt(CamVec3{cx, 6500.0f, cz + 3500.0f}, CamVec3{cx, 0, cz}, CamVec3{0, 1, 0}, 1.0f, 1.0f,
               float(floorView->height()) / float(floorView->width()));
    floorView->switchCamera(top, -1, true);
    floorView->clampZoom();
    floorView->refresh();
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    // The pixel whose floor point is nearest the target, searched around where the camera shows it.
    auto floorAt = [&](QPoint px) {
        float x = 0, y = 0;
        floorView->widgetToImage(float(px.x()), float(px.y()), x, y);
        return CWPluginCurves::floorPointUnderMouse(floorView, x, y);
    };
    auto pixelFor = [&](const ChartPoint3&, auto score) {
        QPoint best(-1, -1);
        double bestScore = 1e30;
        for (int y = 2; y < floorView->height() - 2; ++y)
            for (int x = 2; x < floorView->width() - 2; ++x) {
                const ChartPoint3 f = floorAt(QPoint(x, y));
                if (!std::isfinite(f[0]) || !std::isfinite(f[2])) continue;
                const double s = score(f);
                if (s < bestScore) bestScore = s, best = QPoint(x, y);
            }
        return best;
    };
    const ChartPoint3 c1 = corners[1], c3 = corners[3];
    const QPoint press = pixelFor(c1, [&](const ChartPoint3& f) {
        return double(f[0] - c1[0]) * (f[0] - c1[0]) + double(f[2] - c1[2]) * (f[2] - c1[2]);
    });
    const float direction = c1[0] >= c3[0] ? 1.0f : -1.0f;
    const ChartPoint3 target{c3[0] + direction * 2000.0f, 0.0f, c1[2] + 0.25f * (c3[2] - c1[2])};
    const QPoint to = pixelFor(target, [&](const ChartPoint3& f) {
        // The width first (to a tenth of a millimetre), then near the target.
        return 1e6 * std::fabs(std::fabs(f[0] - c3[0]) - 2000.0) + std::hypot(f[0] - target[0], f[2] - target[2]);
    });
    const ChartPoint3 pressed = press.x() < 0 ? ChartPoint3{1e9f, 0, 1e9f} : floorAt(press);
    if (press.x() < 0 || to.x() < 0 || std::hypot(pressed[0] - c1[0], pressed[2] - c1[2]) > 30) {
        float px = 0, py = 0;
        const bool seen = viewportPixel(*floorView, c1, px, py);
        return fail("the region's corner is not in the top view: corner " + std::to_string(c1[0]) + "," +
                    std::to_string(c1[2]) + " at " + std::to_string(px) + "," + std::to_string(py) +
                    (seen ? "" : " (behind)") + " in " + std::to_string(floorView->width()) + "x" +
                    std::to_string(floorView->height()));
    }
    sendMouse(floorView, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    for (int k = 1; k <= 8; ++k)
        sendMouse(floorView, QEvent::MouseMove, press + (to - press) * k / 8, Qt::NoButton, Qt::LeftButton);
    floorView->refresh();
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    {
        VellimMutexLocker locker(panel->panelMutex);
        const std::vector<ChartPoint3>& c = panel->regionCorners;
        if (panel->regionDragging && c.size() == 4) {
            char text[64];
            const float dx = c[0][0] - c[1][0], dz = c[0][2] - c[1][2];
            std::snprintf(text, sizeof text, "Width: %4.1f cm", double(std::sqrt(dx * dx + dz * dz)) * 0.1);
            o.width = text;
        }
    }
    saveScreen("chart_tools_region");
    screenPixels(floorView).save(screenshotDir() + "/chart_tools_region_view.png");
    sendMouse(floorView, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    {
        VellimMutexLocker locker(panel->panelMutex);
        const Chart& chart = *panel->currentChart;
        o.regionApplied = !panel->regionDragging && chart.isFilterIndexValid(0, false) &&
                          chart.curveFilters[0].points3Db == panel->regionCorners;
    }
    closeWindow(window);
}

// Whether every frame lies within tolerance of first + k * step for some k.
bool onTheBeat(const std::vector<int>& frames, int first, int step, int tolerance) {
    for (int f : frames) {
        const int k = int(std::lround(double(f - first) / step));
        if (std::abs(f - (first + k * step)) > tolerance) return false;
    }
    return true;
}

TEST(ChartToolsInTheProgram, GaitEventsSceneDrawingsAndAFloorRegionOnTheDemoWalk) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Observed o;
    ASSERT_EQ(pulse_test::runProgramOnProject(
                  demo.project, [&o](Recorder& window) { scenario(window, o); }, o.failure),
              0);

    EXPECT_EQ(o.failure, "");
    EXPECT_TRUE(o.walker);
    EXPECT_TRUE(o.unticked.empty()) << *o.unticked.begin();
    // Heel strikes and toe-offs of both feet at the walk's own frames.
    using namespace demowalk;
    const struct {
        const char* text;
        int first, tolerance;
    } events[] = {{"HSL", kFirstHeelStrike[0], 3},
                  {"HSR", kFirstHeelStrike[1], 3},
                  {"TOL", kFirstHeelStrike[0] + kStanceFrames, 4},
                  {"TOR", kFirstHeelStrike[1] + kStanceFrames, 4}};
    for (const auto& e : events) {
        const std::vector<int>& frames = o.events[e.text];
        EXPECT_GE(frames.size(), 3u) << e.text;
        EXPECT_TRUE(onTheBeat(frames, e.first, kStrideFrames, e.tolerance)) << e.text << " " << ::testing::PrintToString(frames);
    }
    EXPECT_GT(o.kneeSectorPixels, 50) << "no angle sectors at the knees";
    if (!o.pythonMissing.empty()) {
        ADD_FAILURE() << "cannot compare with OpenCV: " << o.pythonMissing;
    } else {
        EXPECT_GE(o.circlePoints, 10);
        EXPECT_GE(o.circleHits, o.circlePoints - 1) << "of the circle's points";
        EXPECT_TRUE(o.trackPoint) << "the current foot point";
        EXPECT_TRUE(o.pastTrack) << "the foot's track four frames back";
        EXPECT_LT(o.ownToOpenCv, 1.5) << "the circle's centre";
    }
    EXPECT_EQ(o.width, "Width: 200.0 cm");
    EXPECT_TRUE(o.regionApplied);
}

} // namespace

} // namespace charts_tools_demo
