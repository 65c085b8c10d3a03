// The 2-D chart a viewport draws over its scene, recorded call by call by a
// paint device of the test's own: the frame window around the current frame,
// the grids with their labels, the legend, the curves with their gaps and the
// statistics bands, and where an angle is placed against its grid line.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTest>
#include <QTextItem>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

namespace {

// What was painted, in device pixels.
struct Recorded {
    // The pen colour is the key by which the tests sort texts: each part of the chart writes in a
    // colour of its own, so a label can be traced to its grid or curve without knowing its
    // position.
    struct Text {
        QPointF at;
        QString text;
        QColor colour;
    };
    struct Line {
        QLineF line;
        QColor colour;
    };
    // polygon is true for shapes that came as closed polygons, which here means the filled bands.
    // Polylines and painter paths leave it false, even when a path happens to be closed.
    struct Shape {
        QPainterPath path;
        QColor pen, brush;
        bool polygon;
    };
    std::vector<Text> texts;
    std::vector<Line> lines;
    std::vector<Shape> shapes;

    // Keeps the order of painting, which the time grid test needs to tell the axis label, painted
    // last, from the grid's own labels.
    std::vector<QString> textsIn(const QColor& c) const {
        std::vector<QString> out;
        for (const Text& t : texts)
            if (t.colour == c) out.push_back(t.text);
        return out;
    }
};

// Claims every paint feature, so QPainter emulates nothing and passes each primitive on in logical
// coordinates. The engine therefore has to keep the transform itself and map every point before
// storing it, or the recorded positions would not be device pixels.
class RecordingEngine : public QPaintEngine {
public:
    explicit RecordingEngine(Recorded& r) : QPaintEngine(QPaintEngine::AllFeatures), r_(r) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // Qt reports just the parts of the state that changed since the last call. Reading a part
    // whose dirty flag is not set could yield stale data, so the last known transform, pen and
    // brush are kept in members.
    void updateState(const QPaintEngineState& s) override {
        if (s.state() & DirtyTransform) transform_ = s.transform();
        if (s.state() & DirtyPen) pen_ = s.pen();
        if (s.state() & DirtyBrush) brush_ = s.brush();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // Qt text takes its colour from the pen, not the brush. The point stored is the baseline
    // origin of the text, not the top of its box.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        r_.texts.push_back({transform_.map(p), item.text(), pen_.color()});
    }
    void drawLines(const QLineF* lines, int n) override {
        for (int i = 0; i < n; ++i) r_.lines.push_back({transform_.map(lines[i]), pen_.color()});
    }
    void drawLines(const QLine* lines, int n) override {
        for (int i = 0; i < n; ++i) r_.lines.push_back({transform_.map(QLineF(lines[i])), pen_.color()});
    }
    void drawPath(const QPainterPath& path) override {
        r_.shapes.push_back({transform_.map(path), pen_.color(), brush_.color(), false});
    }
    // The outline is not closed back to its first point. That leaves the bounding box the same and
    // keeps one path element for each point, which the single sample test counts.
    void drawPolygon(const QPointF* points, int n, PolygonDrawMode mode) override {
        QPainterPath p;
        if (n > 0) p.moveTo(points[0]);
        for (int i = 1; i < n; ++i) p.lineTo(points[i]);
        r_.shapes.push_back({transform_.map(p), pen_.color(), brush_.color(), mode != PolylineMode});
    }
    // Goes through the floating point overload so that the mapping and the polygon flag are
    // decided in one place.
    void drawPolygon(const QPoint* points, int n, PolygonDrawMode mode) override {
        std::vector<QPointF> f(points, points + n);
        drawPolygon(f.data(), n, mode);
    }

private:
    Recorded& r_;
    QTransform transform_;
    QPen pen_;
    QBrush brush_;
};

// The engine writes into recorded through a reference. recorded is declared before engine_, so it
// is constructed first and destroyed last, and the reference holds for the whole life of the
// engine.
class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(int w, int h) : w_(w), h_(h), engine_(recorded) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    Recorded recorded;

protected:
    // A fixed 96 dpi keeps font sizes in pixels independent of the screen the tests run on. The
    // scaled pixel ratio has to be the ratio times Qt's own factor: Qt divides by that factor
    // again, so a 0 from the default branch would come out as a ratio of 0.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return w_;
        case PdmHeight: return h_;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    int w_, h_;
    // Mutable because paintEngine() is const in Qt but has to hand out an engine that can be
    // written to.
    mutable RecordingEngine engine_;
};

// Three colours that differ from each other and from the curve colours in these tests, so that a
// recorded line or text can be assigned by colour alone.
const QColor GRID_X(10, 200, 10), GRID_Y(10, 10, 200), FRAME(90, 90, 90);

// A panel whose first viewport shows a chart of 1000 frames at 100 frames
// per second with plain settings; its curves are the test's.
struct ChartScene {
    charts_test::PanelWindow w;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    Chart* chart = nullptr;
    CentralWindow* viewport = nullptr;

    // paintAll() has to run first, since it gives the viewports the charts that are fetched right
    // after. The chart pointer does not own anything; the panel's viewportCharts keeps the chart
    // alive.
    ChartScene() {
        w.paintAll();
        viewport = w.cw->getViewports()[0];
        chart = w.panel->viewportCharts[0].get();
        shot->framerate = Rational{100, 1};
        chart->shot = shot.get();
        chart->timestamps.resize(1000);
        chart->curves.clear();
        chart->referenceCurves.clear();
        chart->statsCurves.clear();
        chart->type = ChartFull;
        ChartParams& cp = chart->cp;
        // A range of 0 stands for the whole recording, so with time stretched the 1000 frames fill
        // the full width of the viewport.
        cp.timeRange = 0;
        cp.timeStretch = true;
        cp.gridOffsetX = 0;
        cp.gridOffsetY = 0;
        cp.valueScaleAuto = false;
        // A value v lands at the fraction valueOffset - v * valueScale of the height, counted from
        // the top. With 0.01 and 0.5, value 0 lies in the middle and value 50 at the top edge.
        cp.valueScale = 0.01f;
        cp.valueOffset = 0.5f;
        cp.showFrame = false;
        cp.showGridX = cp.showGridY = false;
        cp.showLegend = cp.showTitle = cp.showLabelX = cp.showLabelY = false;
        cp.gridsCountX = cp.gridsCountY = 10;
        chart->cqp.gridColorX = ChartColor(GRID_X.red(), GRID_X.green(), GRID_X.blue());
        chart->cqp.gridColorY = ChartColor(GRID_Y.red(), GRID_Y.green(), GRID_Y.blue());
        chart->cqp.frameColor = ChartColor(FRAME.red(), FRAME.green(), FRAME.blue());
        // The current frame is a flag of the whole process, so it is set here rather than left at
        // what an earlier test stored.
        NamedFlags::instance().setInt("playbackShot/currentFrame", 0);
    }
    // The chart holds a plain pointer to the shot. Members are destroyed in reverse order, shot
    // before w, so the pointer is cleared while the shot still exists and the panel's teardown
    // cannot follow it.
    ~ChartScene() { chart->shot = nullptr; }

    // The curve gets the same 100 frames per second as the shot. It is returned so that a test can
    // change it further, for example hide it, after it has been added.
    Curve_p addCurve(int kind, const std::vector<float>& values, ChartColor colour, const std::string& name) {
        auto c = std::make_shared<Curve>(kind, 1, 0, colour, name);
        c->values = values;
        c->frameRate = 100;
        chart->curves.push_back(c);
        return c;
    }
    // Each call paints on a new device, so the result holds the calls of one paint. The expected
    // pixel positions in the tests count on the default 800 by 600.
    Recorded paint(int W = 800, int H = 600) {
        RecordingDevice device(W, H);
        QPainter painter(&device);
        w.panel->paintOverlay(viewport, &painter);
        painter.end();
        return device.recorded;
    }
};

// The default length equals the 1000 timestamps of ChartScene, one value for each frame.
std::vector<float> constant(float v, size_t n = 1000) { return std::vector<float>(n, v); }

TEST(ChartsOverlay, TheFrameWindowFollowsTheCurrentFrame) {
    ChartScene s;
    s.chart->cp.timeRange = 2;
    CWPluginCurves& p = *s.w.panel;
    VellimMutexLocker locker(p.panelMutex);
    // The window methods are called here directly rather than through paintOverlay, so the chart
    // they work on is set by hand, with the panel's mutex held.
    p.drawnChart = s.w.panel->viewportCharts[0];
    const struct {
        int current;
        uint64_t first, last;
        int64_t window;
    } cases[] = {{50, 0, 200, 200}, {500, 400, 600, 200}, {950, 800, 1000, 200}, {1200, 0, 1000, 0}};
    for (const auto& c : cases) {
        uint64_t first = 0, last = 0;
        float rate = 0;
        EXPECT_EQ(p.visibleFrameRange(first, last, rate, 0, c.current, -1, -1), c.window) << c.current;
        EXPECT_EQ(rate, 100.0f);
        if (c.window) {
            EXPECT_EQ(first, c.first) << c.current;
            EXPECT_EQ(last, c.last) << c.current;
        }
    }
    // Without a time range the whole recording; forced bounds are taken.
    s.chart->cp.timeRange = 0;
    uint64_t first = 0, last = 0;
    float rate = 0;
    EXPECT_EQ(p.visibleFrameRange(first, last, rate, 0, 10, -1, -1), 1000);
    // The last bound is exclusive, so the count is the plain difference: 300 - 5 = 295.
    EXPECT_EQ(p.visibleFrameRange(first, last, rate, 0, 10, 5, 300), 295);
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(last, 300u);

    // A one-frame window puts the frame in the middle; the size unit.
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    int x = 0, y = 0;
    // The width is divided into last - first - 1 steps, which is 0 for the window 500 to 501, so
    // this case needs the fixed middle position. Value 0 with an offset of 0.5 gives y = 300.
    EXPECT_EQ(p.mapToViewport(&painter, 500, 501, 0.0f, 500, x, y), 0);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 300);
    // 4096 units make up the image height of 600 pixels, and half the units give half the pixels.
    EXPECT_EQ(CWPluginCurves::scaledSize(&painter, 4096), 600);
    EXPECT_EQ(CWPluginCurves::scaledSize(&painter, 2048), 300);
    // Not stretched, a frame past the window wraps to the next page.
    s.chart->cp.timeStretch = false;
    // The window 0 to 101 has 100 steps. Frame 150 is one full page and 50 steps further, so the
    // page returned is 1 and x is 50 / 100 * 800 = 400.
    EXPECT_EQ(p.mapToViewport(&painter, 0, 101, 0.0f, 150, x, y), 1);
    EXPECT_EQ(x, 400);
}

TEST(ChartsOverlay, TimeGridLabelsInSecondsFramesAndPercent) {
    ChartScene s;
    s.addCurve(CurveDistanceAbsolute, constant(1), ChartColor(200, 0, 0), "d");
    s.chart->cp.showGridX = true;
    // Ten divisions of 1000 frames are 100 frames or one second each. Frame labels count from 1,
    // hence 101 and not 100. The offset of 0.08 in the periodic case insets the grid by about 64
    // of the 800 pixels at either end.
    const struct {
        int type, display, division;
        float offset;
        std::vector<std::string> labels;
        int firstX, lastX;
    } cases[] = {
        {ChartFull, DisplayScaleCurrent, TimeSeconds, 0.0f, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 0, 800},
        {ChartFull, DisplayScaleCurrent, TimeFrames, 0.0f,
         {"1", "101", "201", "301", "401", "501", "601", "701", "801", "901", "1001"}, 0, 800},
        {ChartPeriodic, DisplayStatsOnly, TimeSeconds, 0.08f,
         {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}, 65, 737},
    };
    // The scene is shared by the cases, so each pass sets again everything in which the cases
    // differ.
    for (const auto& c : cases) {
        s.chart->type = c.type;
        s.chart->cp.chartDisplay = c.display;
        s.chart->cp.timeDivision = c.division;
        s.chart->cp.gridOffsetX = c.offset;
        s.chart->cp.showLabelX = true;
        const Recorded r = s.paint();
        std::vector<std::string> labels;
        for (const QString& t : r.textsIn(GRID_X)) labels.push_back(t.toStdString());
        // The axis label is drawn in the same colour, after the grid's labels.
        ASSERT_EQ(labels.size(), c.labels.size() + 1);
        const std::string axis = labels.back();
        labels.pop_back();
        EXPECT_EQ(labels, c.labels);
        // A periodic chart shows percent of the period whatever the time division says: its case
        // asks for seconds and still expects "Percent".
        EXPECT_EQ(axis, c.type == ChartPeriodic ? "Percent" : c.division == TimeSeconds ? "Seconds" : "Frames");
        std::vector<double> xs;
        for (const auto& l : r.lines)
            if (l.colour == GRID_X) xs.push_back(l.line.x1());
        // Ten divisions need eleven lines, since both ends get one. The front and back checks
        // below count on the lines being drawn from left to right.
        ASSERT_EQ(xs.size(), 11u);
        EXPECT_EQ(xs.front(), c.firstX);
        EXPECT_EQ(xs.back(), c.lastX);
    }
    // A stored count of 0 draws no time grid and does not divide by zero.
    s.chart->cp.gridsCountX = 0;
    const Recorded none = s.paint();
    for (const auto& l : none.lines) EXPECT_NE(l.colour, GRID_X);
}

TEST(ChartsOverlay, ValueGridStepsAndLabelsCutToFiveCharacters) {
    // The second range is so narrow that its labels differ only after the fifth character. Cut to
    // "-123." they are all alike, and the set folds them into one entry.
    const struct {
        float low, high;
        std::set<std::string> labels;
    } cases[] = {
        {0.0f, 20.0f, {"20", "18", "16", "14", "12", "10", "8", "6", "4", "2"}},
        {-123.45f, -123.0f, {"-123."}},
    };
    for (const auto& c : cases) {
        ChartScene s;
        std::vector<float> v(1000);
        // Dividing by 999, the last index, makes the ramp reach the high value at the final
        // sample.
        for (size_t i = 0; i < v.size(); ++i) v[i] = c.low + (c.high - c.low) * float(i) / 999.0f;
        s.addCurve(CurveDistanceAbsolute, v, ChartColor(200, 0, 0), "d");
        s.chart->cp.showGridY = true;
        // The range of values gets 0.8 of the height and its midpoint goes to the middle. For 0 to
        // 20 the scale is 0.04 and the offset 0.5 + 10 * 0.04 = 0.9, so value 20 lies at 0.1 of
        // the height and value 0 at 0.9.
        s.chart->cp.valueScale = 1.0f / (c.high - c.low) * 0.8f;
        s.chart->cp.valueOffset = 0.5f + (c.low + c.high) * 0.5f * s.chart->cp.valueScale;
        const Recorded r = s.paint();
        std::set<std::string> labels;
        for (const QString& t : r.textsIn(GRID_Y)) labels.insert(t.toStdString());
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(ChartsOverlay, TheLegendSkipsHiddenCurvesWithoutAGap) {
    ChartScene s;
    s.addCurve(CurveDistanceAbsolute, constant(1), ChartColor(200, 0, 0), "first");
    s.addCurve(CurveDistanceAbsolute, constant(2), ChartColor(0, 200, 0), "second")->hidden = true;
    s.addCurve(CurveDistanceAbsolute, constant(3), ChartColor(0, 0, 200), "third");
    s.chart->cp.showLegend = true;
    // Only the legend writes in the curves' colours: no current values.
    s.chart->cp.showValuesTrack = s.chart->cp.showValuesCorner = s.chart->cp.showValuesJoint = false;
    const Recorded r = s.paint();
    const auto first = r.textsIn(QColor(200, 0, 0)), second = r.textsIn(QColor(0, 200, 0)),
               third = r.textsIn(QColor(0, 0, 200));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
    ASSERT_EQ(third.size(), 1u);
    double y1 = 0, y3 = 0;
    for (const auto& t : r.texts) {
        if (t.colour == QColor(200, 0, 0)) y1 = t.at.y();
        if (t.colour == QColor(0, 0, 200)) y3 = t.at.y();
    }
    // The first legend line sits a twentieth of the height from the top, at 30 pixels. The
    // distance to the next shown entry is checked within bounds, because the height of a text line
    // depends on the font.
    EXPECT_EQ(y1, 600 / 20);
    EXPECT_GT(y3 - y1, 5);
    EXPECT_LT(y3 - y1, 60) << "one line apart";
}

TEST(ChartsOverlay, AGapInTheValuesBreaksTheCurve) {
    ChartScene s;
    std::vector<float> v = constant(1);
    // Twenty frames without a value, well inside the recording, so that there is a stretch of
    // values on both sides.
    for (int i = 400; i < 420; ++i) v[size_t(i)] = NAN;
    s.addCurve(CurveDistanceAbsolute, v, ChartColor(200, 0, 0), "gap");
    const Recorded r = s.paint();
    int paths = 0;
    for (const auto& shape : r.shapes) {
        if (shape.pen != QColor(200, 0, 0) || shape.polygon) continue;
        ++paths;
        int moves = 0;
        // Each unbroken stretch begins with a move. A curve drawn straight across the gap would
        // have one, while the box below shows that the stretches still reach both edges.
        for (int i = 0; i < shape.path.elementCount(); ++i) moves += shape.path.elementAt(i).isMoveTo();
        EXPECT_EQ(moves, 2) << "two stretches of values";
        const QRectF box = shape.path.boundingRect();
        EXPECT_EQ(box.left(), 0);
        EXPECT_EQ(box.right(), 800);
    }
    // Without this count the test would pass if no shape had the curve's colour, because the
    // checks in the loop would not run.
    EXPECT_EQ(paths, 1);
}

TEST(ChartsOverlay, StatisticsBandsForTheSlotsOfThePeriodization) {
    // Each slot contributes up to two polygons, the min-max band and the deviation band, and one
    // path, the average line. Two aligned slots thus give 4 and 2, a single side 2 and 1.
    const struct {
        int periodization, display;
        bool minMax, dev, avg;
        int polygons, paths;
    } cases[] = {
        {WalkingAligned, DisplayScaleCurrent, true, true, true, 4, 2},  // slots 0 and 1
        {WalkingLeft, DisplayScaleCurrent, true, true, true, 2, 1},
        {WalkingLeft, DisplayScaleCurrent, false, false, true, 0, 1},
        {WalkingLeft, DisplayShowAllUnscaled, true, true, true, 0, 0}, // unscaled displays draw no band
        {RunningAligned, DisplayScaleAllToMean, true, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        ChartScene s;
        s.chart->type = ChartPeriodic;
        ChartParams& cp = s.chart->cp;
        cp.periodizationType = c.periodization;
        cp.chartDisplay = c.display;
        cp.showPeriodizationMinMax = c.minMax;
        cp.showPeriodizationDev = c.dev;
        cp.showPeriodizationAvg = c.avg;
        auto S = std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(100, 100, 250), "stats");
        // Only the two walking slots receive data, and the running case above expects no shape.
        // The 101 samples leave 100 steps, one for each percent of the period.
        for (int t : {WalkingLeft, WalkingRight}) {
            S->minValues[size_t(t)] = std::make_shared<std::vector<float>>(101, -10.0f);
            S->maxValues[size_t(t)] = std::make_shared<std::vector<float>>(101, 10.0f);
            S->avgValues[size_t(t)] = std::make_shared<std::vector<float>>(101, 0.0f);
            S->devValues[size_t(t)] = std::make_shared<std::vector<float>>(101, 2.0f);
        }
        s.chart->referenceCurves.push_back(S);
        const Recorded r = s.paint();
        int polygons = 0, paths = 0;
        for (const auto& shape : r.shapes) {
            // Bands use a lighter shade of the curve's colour for the pen and a darker one for the
            // fill. Matching the pen leaves out whatever else the chart paints.
            if (shape.pen != QColor(100, 100, 250).lighter(150)) continue;
            if (shape.polygon) {
                ++polygons;
                EXPECT_EQ(shape.brush, QColor(100, 100, 250).darker(200));
                EXPECT_EQ(shape.path.boundingRect().left(), 0);
                EXPECT_EQ(shape.path.boundingRect().right(), 800);
            } else {
                ++paths;
            }
        }
        EXPECT_EQ(polygons, c.polygons) << c.periodization << " " << c.display;
        EXPECT_EQ(paths, c.paths) << c.periodization << " " << c.display;
    }
    // A single sample lies in the middle.
    ChartScene s;
    s.chart->type = ChartPeriodic;
    s.chart->cp.periodizationType = WalkingLeft;
    s.chart->cp.chartDisplay = DisplayScaleCurrent;
    s.chart->cp.showPeriodizationMinMax = true;
    auto S = std::make_shared<Curve>(CurveReference, 0, 0, ChartColor(100, 100, 250), "one");
    S->minValues[0] = std::make_shared<std::vector<float>>(1, -1.0f);
    S->maxValues[0] = std::make_shared<std::vector<float>>(1, 1.0f);
    s.chart->referenceCurves.push_back(S);
    const Recorded r = s.paint();
    bool seen = false;
    for (const auto& shape : r.shapes)
        if (shape.pen == QColor(100, 100, 250).lighter(150) && shape.polygon) {
            seen = true;
            // One sample gives one point on the upper and one on the lower edge. The count is
            // asserted because the loop below reads elements 0 and 1.
            ASSERT_EQ(shape.path.elementCount(), 2);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(shape.path.elementAt(i).x, 400);
        }
    EXPECT_TRUE(seen);
}

TEST(ChartsOverlay, AConstantThirtyDegreeCurveLiesOnTheGridLineLabelledThirty) {
    for (bool autoScale : {false, true}) {
        ChartScene s;
        // Angles are stored in radians and labelled in degrees. 57.29578 is 180 divided by pi, so
        // 30 degrees are stored as about 0.5236.
        const float rad = 30.0f / 57.29578f;
        s.addCurve(CurvePhysiologicalRight, constant(rad), ChartColor(250, 20, 20), "knee");
        s.addCurve(CurvePhysiologicalLeft, constant(-50.0f / 57.29578f), ChartColor(20, 250, 20), "other knee");
        // The largest value lies above the top grid line, so that line stays inside the frame.
        s.addCurve(CurveSagittalAngle, constant(33.0f / 57.29578f), ChartColor(20, 20, 250), "hip");
        ChartParams& cp = s.chart->cp;
        cp.showGridY = true;
        cp.fullGridY = true;
        cp.showFrame = true;
        cp.gridOffsetY = 0.1f;
        cp.valueScaleAuto = autoScale;
        // For the automatic scale the scene's chart is made the panel's current one before
        // updateControls() runs, so that the panel's own update works on this chart.
        if (autoScale) {
            s.w.panel->currentChart = s.w.panel->viewportCharts[0];
            s.w.panel->updateControls();
        }
        const Recorded r = s.paint();
        // NAN marks "not found", so a missing label, line or curve fails at its own assertion
        // instead of comparing some leftover position.
        double labelY = NAN;
        for (const auto& t : r.texts)
            if (t.colour == GRID_Y && t.text == "30") labelY = t.at.y();
        ASSERT_FALSE(std::isnan(labelY)) << "no grid line labelled 30, auto " << autoScale;
        // The label's baseline sits a third of a text line below its line.
        double lineY = NAN;
        // y grows downwards, so a baseline below its line gives a positive difference. The limit
        // of 12 pixels keeps neighbouring grid lines out.
        for (const auto& l : r.lines)
            if (l.colour == GRID_Y && labelY - l.line.y1() >= 0 && labelY - l.line.y1() < 12) lineY = l.line.y1();
        ASSERT_FALSE(std::isnan(lineY));
        double curveY = NAN;
        // The curve is constant, so its box has no height and the centre is the curve's own y.
        for (const auto& shape : r.shapes)
            if (shape.pen == QColor(250, 20, 20) && !shape.polygon) curveY = shape.path.boundingRect().center().y();
        ASSERT_FALSE(std::isnan(curveY));
        EXPECT_NEAR(curveY, lineY, 1.0) << "auto " << autoScale;
    }
}

// The panel over a walk of the clinical test actor, the active shot, with a
// periodic chart of a left and a right knee angle put in through the
// chooser, as a user makes it.
struct WalkChart {
    // Declared first so that the application exists before the other members are made, and the
    // window outlives the shot and the skeleton on the way down.
    charts_test::PanelWindow w;
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    std::shared_ptr<Shot> shot;
    int actor = -1;

    WalkChart() {
        // On a belt, so that the walk stays on the chart's floor region.
        charttest::WalkParams walkParams;
        walkParams.strideLength = 0;
        walkParams.beltSpeed = 1.2;
        shot = charttest::makeShot(skeleton, charttest::makeWalk(*skeleton, walkParams).poses, Rational{100, 1},
                                   0x5a70, actor);
        // The shot has to be active before the panel is told of the change. The chart then starts
        // in full mode with its preset curves removed, so that the test's later switch to periodic
        // mode is a real change and the two knee curves are the only ones.
        Shot::makeActive(shot);
        w.panel->setAdvancedMode(true);
        w.paintAll();
        w.panel->shotChanged();
        QTest::mouseClick(form().fullMode, Qt::LeftButton);
        chart().curves.clear();
        chart().statsCurves.clear();
        for (int kind : {CurvePhysiologicalLeft, CurvePhysiologicalRight}) {
            // The kind serves as the index in the type box, so the box has to list the types in
            // the order of their constants. The type is chosen before the names are searched; with
            // no knee in the list, findText gives -1 and the first entry is used.
            choose(form().curveType, kind);
            const int knee = form().curveId->findText("Knee", Qt::MatchContains);
            choose(form().curveId, knee < 0 ? 0 : knee);
            QTest::mouseClick(form().addCurve, Qt::LeftButton);
        }
        ChartParams& cp = chart().cp;
        cp.showPeriodizationMinMax = cp.showPeriodizationDev = cp.showPeriodizationAvg = true;
        cp.chartDisplay = DisplayScaleCurrent;
    }
    ~WalkChart() { Shot::makeActive(nullptr); }
    CurvesPanelForm& form() { return w.panel->form; }
    Chart& chart() { return *w.panel->currentChart; }
    // The box signals a change just when the index really differs, so choosing the current entry
    // again triggers nothing. Sending the posted events runs the work the panel has queued before
    // the caller goes on.
    static void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        QCoreApplication::sendPostedEvents();
    }
    // The shown curves whose band the paint draws: the first of each source.
    std::vector<Curve_p> bandCurves() {
        std::vector<Curve_p> out;
        std::set<std::tuple<int, int, int, int, int>> seen;
        for (const Curve_p& c : chart().curves) {
            if (!c || c->hidden || c->values.size() < 2) continue;
            const CurveSource& s = c->curveId;
            if (seen.insert(std::make_tuple(s.curveType, s.id, s.id2nd, s.axis, s.group)).second) out.push_back(c);
        }
        return out;
    }
    Recorded paint() {
        RecordingDevice device(800, 600);
        QPainter painter(&device);
        w.panel->paintOverlay(w.cw->getViewports()[size_t(chart().slot)], &painter);
        painter.end();
        return device.recorded;
    }
};

// Returns a copy made under the curve's lock, so the caller can compare it later without holding
// the lock. A slot without statistics gives an empty vector.
std::vector<float> averages(const Curve_p& S, int slot) {
    std::lock_guard<VellimMutex> guard(S->lock);
    const ValueList& l = S->avgValues[size_t(slot)];
    return l ? *l : std::vector<float>();
}

// Counts polygons and lines together. With min-max, deviation and average switched on, one slot of
// a curve gives three shapes.
int bandShapes(const Recorded& r, const ChartColor& c) {
    int n = 0;
    for (const auto& shape : r.shapes) n += shape.pen == QColor(c.r, c.g, c.b).lighter(150);
    return n;
}

// Every change that moves the periods leaves the statistics of each shown
// curve kept in the chart, equal to what building them anew gives; the paint
// draws those and builds none: a curve whose statistics were dropped gets no
// band, and stays without statistics, until the next such change.
TEST(ChartsOverlay, APeriodicChartKeepsItsStatisticsWhereThePeriodsChangeAndThePaintBuildsNone) {
    WalkChart s;
    ASSERT_EQ(s.chart().curves.size(), 2u);
    // The changes build on each other, so their order matters: the first makes the chart periodic,
    // and the later ones start from what the previous one left. The filter multiplies by 2, so
    // averages kept from before it would not match fresh ones.
    const struct {
        const char* change;
        std::function<void(WalkChart&)> act;
    } changes[] = {
        {"periodic mode", [](WalkChart& s) { QTest::mouseClick(s.form().periodicMode, Qt::LeftButton); }},
        {"walking, aligned", [](WalkChart& s) { WalkChart::choose(s.form().periodizationType, WalkingAligned); }},
        {"walking, left", [](WalkChart& s) { WalkChart::choose(s.form().periodizationType, WalkingLeft); }},
        {"running, aligned", [](WalkChart& s) { WalkChart::choose(s.form().periodizationType, RunningAligned); }},
        {"a filter", [](WalkChart& s) {
             WalkChart::choose(s.form().filterType, FilterMultiplySingle);
             s.form().filterP1->setValue(2);
             QTest::mouseClick(s.form().filterAdd, Qt::LeftButton);
         }},
        {"the shot", [](WalkChart& s) { s.w.panel->shotChanged(); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        change.act(s);
        // The statistics are built once the change is done, before any paint.
        QCoreApplication::sendPostedEvents();
        Chart& chart = s.chart();
        ASSERT_EQ(chart.type, ChartPeriodic);
        const std::vector<Curve_p> shown = s.bandCurves();
        ASSERT_FALSE(shown.empty());
        // What the chart keeps, before anything paints.
        struct Kept {
            Curve_p curve;
            int slot;
            bool kept;
            std::vector<float> averages;
        };
        // The averages are copied before the paint and before the fresh build further down, so
        // neither can alter what they are compared with.
        std::vector<Kept> kept;
        for (const Curve_p& c : shown) {
            const int slot = chart.getCurvePeriodizationType(*c);
            const Curve_p S = chart.statisticsCurve(c, slot);
            kept.push_back({c, slot, bool(S), S ? averages(S, slot) : std::vector<float>()});
        }
        // The paint draws what is kept, for each curve.
        const Recorded r = s.paint();
        int banded = 0;
        for (const Kept& k : kept) {
            // Works in both directions: a curve with kept statistics has to show its three shapes,
            // and one without must not reach that number.
            EXPECT_EQ(bandShapes(r, k.curve->color) >= 3, k.kept) << chart.getCurveName(*k.curve);
            banded += k.kept;
        }
        EXPECT_EQ(banded, int(kept.size())) << "curves without statistics";
        // What building them now gives, as the paint once did on its own:
        // the same statistics, or none where none can be built.
        for (const Kept& k : kept) {
            const Curve_p fresh = chart.getPeriodizedCurve(k.curve, k.slot, 100);
            EXPECT_EQ(bool(fresh), k.kept) << chart.getCurveName(*k.curve) << " slot " << k.slot;
            if (fresh) {
                EXPECT_EQ(averages(fresh, k.slot), k.averages) << chart.getCurveName(*k.curve);
            }
        }
    }

    // Statistics dropped behind the chart's back are not rebuilt by a paint.
    const Curve_p c = s.bandCurves().front();
    {
        std::lock_guard<VellimMutex> guard(c->lock);
        c->resetPeriodization();
    }
    s.chart().statsCurves.clear();
    // Painted twice, because a first paint that built statistics without drawing them would show
    // up in the second.
    for (int k = 0; k < 2; ++k) EXPECT_EQ(bandShapes(s.paint(), c->color), 0);
    EXPECT_FALSE(s.chart().statisticsCurve(c, s.chart().getCurvePeriodizationType(*c)));
    std::lock_guard<VellimMutex> guard(c->lock);
    // Looks at each kind of period, not just the one shown, so a rebuild into another slot would
    // be noticed too.
    for (int t = 0; t < PeriodizationKindCount; ++t) {
        EXPECT_FALSE(c->avgValues[size_t(t)]) << t;
        EXPECT_FALSE(c->periodPositions[size_t(t)][0]) << t;
    }
}

} // namespace
