// The current frame in the 2-D chart and the floor tools' hints, recorded call
// by call by a paint device of the test's own: value texts (read at the
// moment of the shot frame for curves of other rates), corner lines without
// gaps, the fixed line of the period count, what the live view leaves out,
// phase markers in percent, and the region's measurements.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>

#include <memory>
#include <string>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

namespace charts_cursor_test {

// Positions are kept in device pixels, with the painter's transform already applied, so tests can
// compare them directly. Points are only counted.
struct Recorded {
    struct Text {
        QPointF at;
        QString text;
        QColor colour;
    };
    struct Line {
        QLineF line;
        QColor colour;
    };
    std::vector<Text> texts;
    std::vector<Line> lines;
    int points = 0;

    // Returns the first match in drawing order. The pointer reaches into this object's own vector,
    // so the Recorded must be held in a variable while the result is used.
    const Text* findIn(const QString& fragment, const QColor& colour) const {
        for (const Text& t : texts)
            if (t.text.contains(fragment) && t.colour == colour) return &t;
        return nullptr;
    }
    const Text* find(const QString& fragment) const {
        for (const Text& t : texts)
            if (t.text.contains(fragment)) return &t;
        return nullptr;
    }
    int count(const QString& fragment) const {
        int n = 0;
        for (const Text& t : texts) n += t.text.contains(fragment) ? 1 : 0;
        return n;
    }
};

// It claims all features, so QPainter emulates nothing and hands over untransformed coordinates;
// the engine has to apply the transform itself.
class RecordingEngine : public QPaintEngine {
public:
    explicit RecordingEngine(Recorded& r) : QPaintEngine(QPaintEngine::AllFeatures), r_(r) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // State arrives as changes between draw calls, so the last transform and pen are kept for the
    // calls that follow.
    void updateState(const QPaintEngineState& s) override {
        if (s.state() & DirtyTransform) transform_ = s.transform();
        if (s.state() & DirtyPen) pen_ = s.pen();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // The point is the left end of the text's baseline, not the top of its box, and the text's
    // colour is the pen's.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        r_.texts.push_back({transform_.map(p), item.text(), pen_.color()});
    }
    void drawLines(const QLineF* lines, int n) override {
        for (int i = 0; i < n; ++i) r_.lines.push_back({transform_.map(lines[i]), pen_.color()});
    }
    // Integer lines are converted so that both overloads end up in the same list.
    void drawLines(const QLine* lines, int n) override {
        for (int i = 0; i < n; ++i) r_.lines.push_back({transform_.map(QLineF(lines[i])), pen_.color()});
    }
    void drawPoints(const QPointF*, int n) override { r_.points += n; }
    void drawPoints(const QPoint*, int n) override { r_.points += n; }
    // Polygons are dropped, so their edges never count as lines.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

private:
    Recorded& r_;
    QTransform transform_;
    QPen pen_;
};

class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(int w, int h) : w_(w), h_(h), engine_(recorded) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    // Declared before the engine, which keeps a reference to it: it is built first and destroyed
    // last.
    Recorded recorded;

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return w_;
        case PdmHeight: return h_;
        // A fixed resolution makes font pixel sizes independent of the screen: 12 points are 12 *
        // 96 / 72 = 16 pixels.
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        // Qt divides this metric by the same scale, which gives a ratio of 1 again.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    int w_, h_;
    // Mutable because paintEngine() is const but has to return a non-const pointer.
    mutable RecordingEngine engine_;
};

// The track line is given this colour so that tests can pick its lines out of a recording; the
// annotation's line is found by it too.
const QColor TRACK(11, 22, 33);

// Viewport 0's chart, 1000 frames of a 100 frames-per-second shot, with only
// the drawing under test switched on.
struct CursorScene {
    charts_test::PanelWindow w;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    Chart* chart = nullptr;
    CentralWindow* viewport = nullptr;

    CursorScene() {
        // Painting comes first because the viewport's chart must exist below: operator[] on a
        // missing key would insert an empty pointer.
        w.paintAll();
        viewport = w.cw->getViewports()[0];
        chart = w.panel->viewportCharts[0].get();
        shot->framerate = Rational{100, 1};
        Shot::makeActive(shot);
        chart->shot = shot.get();
        chart->timestamps.resize(1000);
        chart->curves.clear();
        chart->referenceCurves.clear();
        chart->type = ChartFull;
        ChartParams& cp = chart->cp;
        // The defaults go in before the switches below, which they would otherwise overwrite.
        cp = ChartParams();
        cp.timeRange = 0;
        cp.gridOffsetX = 0.1f;
        cp.valueScaleAuto = false;
        cp.showFrame = cp.showGridX = cp.showGridY = cp.showLegend = false;
        cp.trackLine = false;
        cp.showValuesCorner = false;
        chart->cqp.trackLineColor = ChartColor(TRACK.red(), TRACK.green(), TRACK.blue());
        // At 100 frames per second, frame 7 is the moment 70 ms.
        NamedFlags::instance().setInt("playbackShot/currentFrame", 7);
    }
    ~CursorScene() {
        // The chart holds a bare pointer to the shot, and the shot member is destroyed before the
        // window, so the pointer is cleared first.
        chart->shot = nullptr;
        Shot::makeActive(nullptr);
    }
    Curve_p addCurve(int kind, float rate, size_t n, const std::string& name, bool hidden = false) {
        auto c = std::make_shared<Curve>(kind, 1, 0, ChartColor(200, 10, 10), name);
        c->frameRate = rate;
        c->metric = "u";
        // Each value equals its own index, so a drawn text tells which sample was read.
        for (size_t i = 0; i < n; ++i) c->values.push_back(float(i));
        c->hidden = hidden;
        chart->curves.push_back(c);
        return c;
    }
    Recorded paint(int W = 800, int H = 600) {
        // Each call has a new device, so recordings never add up over several paints.
        RecordingDevice device(W, H);
        QPainter painter(&device);
        w.panel->paintOverlay(viewport, &painter);
        painter.end();
        return device.recorded;
    }
    int lineHeight(int W = 800, int H = 600) {
        RecordingDevice device(W, H);
        QPainter painter(&device);
        QFont f;
        // The font follows the shorter side of the picture: a product of size and base of 100
        // gives 100 * 600 / 4096 = 14 points. The lower bound of 1 is there because Qt refuses a
        // point size of zero.
        f.setPointSize(std::max(1, int(int64_t(chart->cp.fontSize) * w.panel->fontBaseSize * std::min(W, H) / 4096)));
        return QFontMetrics(f, &device).height();
    }
};

} // namespace charts_cursor_test
using namespace charts_cursor_test;

TEST(ChartsCursor, ValueTextsReadEachCurveAtTheMomentOfTheShotFrame) {
    CursorScene s;
    s.chart->cp.showValuesCorner = true;
    // A force plate at 1000 samples per second is read at 10 times the frame.
    s.addCurve(CurveForcePlate, 1000, 20000, "plate");
    // The hidden curve stands between the two shown ones, so a line reserved for it would push the
    // last text down to 30 + 2 * h.
    s.addCurve(CurveForcePlate, 100, 1000, "hidden one", true);
    s.addCurve(CurveForcePlate, 100, 1000, "shot rate");
    const Recorded r = s.paint();
    const int h = s.lineHeight();
    ASSERT_NE(r.find("70 u"), nullptr);
    // This cannot match the plate's text by mistake, as "70 u" does not contain "7 u".
    ASSERT_NE(r.find("7 u"), nullptr);
    // Two lines with no gap for the hidden curve, at x = W * gridOffsetX.
    EXPECT_EQ(r.find("70 u")->at, QPointF(80, 600 / 20));
    EXPECT_EQ(r.find("7 u")->at, QPointF(80, 600 / 20 + h));
    EXPECT_EQ(r.count(" u"), 2);

    // With the filter series shown too: value, " / ", filtered value, unit, " f".
    s.chart->cp.showFilter = true;
    // The filter doubles each value: 70 becomes 140 and 7 becomes 14.
    for (const Curve_p& c : s.chart->curves) c->applyFilter(CurveFilter(FilterMultiplySingle, {2, 0, 0, 0}), nullptr, true);
    const Recorded f = s.paint();
    EXPECT_NE(f.find("70 / 140 u f"), nullptr);
    EXPECT_NE(f.find("7 / 14 u f"), nullptr);
}

TEST(ChartsCursor, ThePeriodCountKeepsTheFourthLineAndTheLiveViewDrawsNoMarks) {
    CursorScene s;
    s.addCurve(CurveSagittalAngle, 100, 1000, "knee");
    ChartParams& cp = s.chart->cp;
    cp.showPeriodizationCount = true;
    const Recorded r = s.paint();
    const int h = s.lineHeight();
    const Recorded::Text* count = r.findIn(" periods", Qt::white);
    ASSERT_NE(count, nullptr);
    // The count stays three line heights below the first line at y = 30, although the corner
    // values above it are switched off.
    EXPECT_EQ(count->at.y(), 3 * h + 600 / 20);
    EXPECT_EQ(count->at.x(), int(800 * 0.1f * 1.5f));

    // Track line, track point and annotations are marks of playback only.
    cp.showPeriodizationCount = false;
    cp.trackLine = cp.trackPoint = cp.showAnnotations = cp.showValuesTrack = true;
    s.shot->addAnnotation(3, "mark", 0, {0, 0, 0});
    const Recorded played = s.paint();
    int vertical = 0;
    // Only lines in the track colour whose ends share one x are counted.
    for (const auto& l : played.lines) vertical += l.colour == TRACK && l.line.dx() == 0 ? 1 : 0;
    EXPECT_EQ(vertical, 2) << "the track line and the annotation's line";
    EXPECT_NE(played.find("mark"), nullptr);
    EXPECT_GE(played.points, 1);
    // Live, the current frame is the newest sample.
    s.chart->liveBuffer.liveTimestamps.resize(1000);
    // The marks' switches stay on, so their absence below is due to the live state alone.
    s.w.panel->isLive = true;
    const Recorded live = s.paint();
    vertical = 0;
    for (const auto& l : live.lines) vertical += l.colour == TRACK && l.line.dx() == 0 ? 1 : 0;
    EXPECT_EQ(vertical, 0);
    EXPECT_EQ(live.find("mark"), nullptr);
    EXPECT_EQ(live.points, 0);
    // The knee's angle, in degrees, at the newest sample.
    EXPECT_NE(live.find(QString::number(999 * 57.29578, 'g', 3) + " u"), nullptr) << "the value texts are still drawn";
    s.w.panel->isLive = false;
}

TEST(ChartsCursor, TheRegionHintMeasuresItsSidesInCentimetres) {
    CursorScene s;
    CWPluginCurves& panel = *s.w.panel;
    Camera top;
    // The camera looks down from 6000 above the floor. The 1 in z keeps the view direction from
    // being parallel to the up vector, which would leave the camera's sideways axis undefined.
    top.lookAt(CamVec3{0, 6000, 1}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
    s.viewport->camera = top;
    panel.regionDragging = true;
    // The corners are in millimetres: 2000 along x is 200.0 cm and 1500 along z is 150.0 cm.
    panel.regionCorners = {{-1000, 0, -750}, {1000, 0, -750}, {1000, 0, 750}, {-1000, 0, 750}};
    const Recorded r = s.paint();
    EXPECT_NE(r.find("Draw a rectangle on the floor to create the chart region"), nullptr);
    EXPECT_NE(r.find("Width: 200.0 cm"), nullptr);
    EXPECT_NE(r.find("Height: 150.0 cm"), nullptr);
    EXPECT_EQ(r.find("Left mouse click to create region"), nullptr);
    // Two corners do not make a rectangle yet, so the click hint takes the place of the
    // measurements.
    panel.regionCorners.resize(2);
    const Recorded few = s.paint();
    EXPECT_NE(few.find("Left mouse click to create region"), nullptr);
    EXPECT_EQ(few.find("Width:"), nullptr);
    panel.regionDragging = false;
    panel.polygonGathering = true;
    const Recorded polygon = s.paint();
    EXPECT_NE(polygon.find("Draw a polygon on the floor to create the filter region"), nullptr);
    EXPECT_NE(polygon.find("Left mouse click to add points in filter region"), nullptr);
    EXPECT_EQ(s.viewport->cursor().shape(), Qt::PointingHandCursor);
    panel.polygonGathering = false;
    // Painting is what updates the cursor, so one more paint is needed after the flag changes; its
    // recording is not used.
    s.paint();
    EXPECT_NE(s.viewport->cursor().shape(), Qt::PointingHandCursor);
}
