#include "common/widgets/ChartWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <limits>

#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "ui/common/framework/ui_testutil.h"

namespace {

// 600 plot pixels between x 40 and x 640.
constexpr int WIDTH = 660, HEIGHT = 300;

void setFrame(int frame) { NamedFlags::instance().setInt("playbackShot/currentFrame", frame); }

std::vector<float> ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = float(i);
    return v;
}

struct Chart {
    ChartWidget w;
    Chart(int frames) {
        w.resize(WIDTH, HEIGHT);
        w.settings.title = "Chart";
        if (frames > 0) w.addCurve(1, ramp(frames), "ramp", {0, 1, 0}, 1);
    }
    // Paints into an image first filled with the sentinel colour, without the
    // widget's own background, so only what paintEvent draws changes it.
    QImage paint(QColor sentinel = QColor(10, 20, 30)) {
        QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32);
        image.fill(sentinel);
        w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    void wheel(int delta, QPoint at = QPoint(340, 150)) {
        QWheelEvent e(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&w, &e);
    }
    void mouse(QEvent::Type type, int x, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(x, 150), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    }
};

bool greenIn(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.green() > 120 && c.red() < 60 && c.blue() < 80) return true;
    }
    return false;
}

} // namespace

// The window follows the playback frame: the first paint clamps the open end
// to the first curve, a frame past the window puts it half a window before the
// end (never past the last index), a frame before it half a window after the
// start.
TEST(ChartWidget, WindowFollowsThePlaybackFrame) {
    struct Case {
        int first, last, frame;
        int wantFirst, wantLast;
    } cases[] = {
        {0, 2147483647, 0, 0, 999},   // first paint: clamped
        {0, 99, 50, 0, 99},           // inside: unchanged
        {0, 99, 150, 101, 200},       // past the end: half a window ahead
        {0, 99, 990, 900, 999},       // near the end: stops at the last index
        {500, 599, 100, 50, 149},     // before the start
        {0, 0, 0, 0, 999},            // a last frame below 1 means all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Chart chart(1000);
        chart.w.settings.firstFrame = c.first;
        chart.w.settings.lastFrame = c.last;
        setFrame(c.frame);
        chart.paint();
        EXPECT_EQ(chart.w.settings.firstFrame, c.wantFirst);
        EXPECT_EQ(chart.w.settings.lastFrame, c.wantLast);
    }
    setFrame(0);
}

// The wheel zooms the window around the playback frame and reports it; a
// 21-frame window is not zoomed in further (19 frames would be too short); a
// wheel turn without vertical delta zooms out; outside the plot nothing
// happens and the event travels on.
TEST(ChartWidget, WheelZoomsAroundTheCursor) {
    struct Case {
        const char* what;
        int first, last, frame, delta;
        QPoint at;
        bool zooms;
        int wantFirst, wantLast;
    } cases[] = {
        {"in", 0, 999, 500, 120, {340, 150}, true, 25, 974},
        {"in near the end", 0, 999, 990, 120, {340, 150}, true, 50, 999},
        {"in near the start", 0, 999, 10, 120, {340, 150}, true, 0, 949},
        {"out", 400, 499, 450, -120, {340, 150}, true, 398, 502},
        {"no vertical delta: out", 400, 499, 450, 0, {340, 150}, true, 398, 502},
        {"21 frames", 10, 30, 20, 120, {340, 150}, false, 10, 30},
        {"left of the plot", 0, 999, 500, 120, {30, 150}, false, 0, 999},
        {"above the plot", 0, 999, 500, 120, {340, 2}, false, 0, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chart chart(1000);
        setFrame(c.frame);
        chart.paint(); // places plotTop and plotBottom
        chart.w.settings.firstFrame = c.first;
        chart.w.settings.lastFrame = c.last;
        QSignalSpy zoomed(&chart.w, &ChartWidget::zoomed);
        chart.wheel(c.delta, c.at);
        ASSERT_EQ(zoomed.count(), c.zooms ? 1 : 0);
        EXPECT_EQ(chart.w.settings.firstFrame, c.wantFirst);
        EXPECT_EQ(chart.w.settings.lastFrame, c.wantLast);
        if (c.zooms) {
            EXPECT_EQ(zoomed[0][0].toInt(), c.wantFirst);
            EXPECT_EQ(zoomed[0][1].toInt(), c.wantLast);
        }
    }
    setFrame(0);
}

// A click and a drag with the left button ask for the frame under the pointer,
// clamped to the window; other buttons, a non-interactive chart and an
// inverted window ask for nothing.
TEST(ChartWidget, ClicksAndDragsAskForFrames) {
    struct Case {
        const char* what;
        QEvent::Type type;
        int x;
        Qt::MouseButtons held;
        bool interactive;
        int first, last;
        int want; // -1: no signal
    } cases[] = {
        {"left of the plot", QEvent::MouseButtonPress, 10, Qt::LeftButton, true, 100, 399, 100},
        {"middle", QEvent::MouseButtonPress, 340, Qt::LeftButton, true, 100, 399, 249},
        {"right of the plot", QEvent::MouseButtonPress, 655, Qt::LeftButton, true, 100, 399, 399},
        {"drag", QEvent::MouseMove, 190, Qt::LeftButton, true, 100, 399, 174},
        {"move without button", QEvent::MouseMove, 190, Qt::NoButton, true, 100, 399, -1},
        {"two buttons", QEvent::MouseButtonPress, 340, Qt::LeftButton | Qt::RightButton, true, 100, 399, -1},
        {"not interactive", QEvent::MouseButtonPress, 340, Qt::LeftButton, false, 100, 399, -1},
        {"inverted window", QEvent::MouseButtonPress, 340, Qt::LeftButton, true, 500, 400, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chart chart(1000);
        chart.w.interactive = c.interactive;
        chart.w.settings.firstFrame = c.first;
        chart.w.settings.lastFrame = c.last;
        uitest::LogCapture log;
        QSignalSpy asked(&chart.w, &ChartWidget::gotoFrame);
        chart.mouse(c.type, c.x, c.held);
        ASSERT_EQ(asked.count(), c.want < 0 ? 0 : 1);
        if (c.want >= 0) {
            EXPECT_EQ(asked[0][0].toInt(), c.want);
        }
        if (c.first > c.last) {
            EXPECT_TRUE(log.contains("ChartWidget: weird last frame 400 < first frame 500"));
        }
    }
}

// Tick labels by step: an owner's step or the first of 1, 2, 5 times a power
// of ten that gives at most ten ticks; the format follows the step.
TEST(ChartWidget, TickStepsAndLabels) {
    struct Case {
        double lo, hi;
        float step;
        std::vector<std::string> want;
    } cases[] = {
        {0, 0.2, 0.05f, {"0.00", "0.05", "0.10", "0.15", "0.20"}},
        {-3, 5, 2, {"-4", "-2", "0", "2", "4", "6"}},
        {0.01, 0.88, 0, {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9"}},
        {0.01, 0.98, 0, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0, 0.0035, 0, {"0.000", "0.001", "0.002", "0.003", "0.004"}},
        {-12, 47, 0, {"-20", "-10", "0", "10", "20", "30", "40", "50"}},
        {5, 5, 0, {}}, // flat: no ticks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hi);
        EXPECT_EQ(ChartWidget::tickLabels(c.lo, c.hi, c.step), c.want);
    }
    // The automatic step of the last case but one is 10: "%g".
    EXPECT_STREQ(ChartWidget::tickFormat(ChartWidget::autoTickStep(-12, 47)), "%g");
}

// NaN values split the line: no curve pixels at the gap, on both sides of it.
TEST(ChartWidget, NaNSplitsTheLine) {
    Chart chart(0);
    std::vector<float> v = ramp(101);
    v[50] = std::numeric_limits<float>::quiet_NaN();
    chart.w.addCurve(1, v, "gap", {0, 1, 0}, 1);
    setFrame(0);
    const QImage image = chart.paint();
    // 6 pixels per frame from x 40.
    EXPECT_TRUE(greenIn(image, 40 + 45 * 6));
    EXPECT_TRUE(greenIn(image, 40 + 55 * 6));
    EXPECT_FALSE(greenIn(image, 40 + 50 * 6));
    chart.w.settings.backgroundOpacity = 1;
    chart.w.addCurve(2, std::vector<float>(101, 20.0f), "level", {1, 0, 0}, 2);
    chart.w.highlightedCurve = 2;
    uitest::saveScreenshot(&chart.w, "chart_widget_gap");
    chart.w.removeCurve(2);
    chart.w.settings.backgroundOpacity = 0;
    // Without the gap the same column is crossed.
    v[50] = 50;
    chart.w.setCurveValues(1, v);
    EXPECT_TRUE(greenIn(chart.paint(), 40 + 50 * 6));
}

// A flat curve lies on the middle line; a one-frame window puts the points and
// the cursor in the middle of the plot.
TEST(ChartWidget, FlatRangeAndOneFrameWindow) {
    Chart chart(0);
    chart.w.addCurve(1, std::vector<float>(50, 3.0f), "flat", {0, 1, 0}, 3);
    chart.w.settings.showCursor = false;
    setFrame(0);
    QImage image = chart.paint();
    const int middle = int((chart.w.plotTop + chart.w.plotBottom) / 2);
    EXPECT_TRUE(image.pixelColor(300, middle).green() > 120);
    EXPECT_FALSE(image.pixelColor(300, middle - 20).green() > 120);
    // Frames 10..10 of a ramp: one point at x 340 (a thick pen shows it), the
    // cursor at frame 10 too.
    Chart one(50);
    one.w.curves[1].width = 6;
    one.w.settings.firstFrame = 10;
    one.w.settings.lastFrame = 10;
    one.w.settings.autoScaleY = false;
    setFrame(10);
    image = one.paint();
    EXPECT_TRUE(greenIn(image, 340));
    EXPECT_FALSE(greenIn(image, 300));
    setFrame(0);
}

// Curves by id: an unknown id in setCurveValues throws and changes nothing; a
// first curve of one value paints nothing at all; removing an unknown id
// changes nothing, removing the highlighted curve clears the highlight.
TEST(ChartWidget, CurvesById) {
    Chart chart(10);
    try {
        chart.w.setCurveValues(7, ramp(3));
        FAIL() << "no exception";
    } catch (const VellimException& e) {
        EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
        EXPECT_NE(std::string(e.what()).find("curves.find(id) != curves.end()"), std::string::npos) << e.what();
    }
    ASSERT_EQ(chart.w.curves.size(), 1u);
    EXPECT_EQ(chart.w.curves[1].values.size(), 10u);
    EXPECT_EQ(chart.w.curves[1].maxValue, 9.0f);

    chart.w.clearCurveValues();
    EXPECT_TRUE(chart.w.curves[1].values.empty());
    EXPECT_EQ(chart.w.curves[1].minValue, 3.4028235e38f);
    EXPECT_EQ(chart.w.curves[1].maxValue, -3.4028235e38f);

    Chart single(0);
    single.w.settings.backgroundOpacity = 1;
    single.w.settings.backgroundColor = {1, 1, 1};
    single.w.addCurve(4, {2.0f}, "one", {1, 0, 0}, 1);
    const QColor sentinel(10, 20, 30);
    const QImage image = single.paint(sentinel);
    for (int y = 0; y < HEIGHT; y += 7)
        for (int x = 0; x < WIDTH; x += 7) ASSERT_EQ(image.pixelColor(x, y), sentinel) << x << "," << y;

    Chart two(10);
    two.w.addCurve(2, ramp(10), "second", {1, 0, 0}, 1);
    two.w.highlightedCurve = 2;
    two.w.removeCurve(99);
    EXPECT_EQ(two.w.curves.size(), 2u);
    EXPECT_EQ(two.w.highlightedCurve, 2);
    two.w.removeCurve(1);
    EXPECT_EQ(two.w.highlightedCurve, 2);
    two.w.removeCurve(2);
    EXPECT_TRUE(two.w.curves.empty());
    EXPECT_EQ(two.w.highlightedCurve, -1);
}
