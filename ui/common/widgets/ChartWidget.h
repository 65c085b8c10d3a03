#pragma once
// A plain widget that draws one chart: value curves over a window of frames,
// with a title, a footer, a frame, axes, value ticks with labels and a vertical
// cursor at the playback frame (the named value "playbackShot/currentFrame").
// It knows nothing of the chart model: its owner hands it value lists by id and
// writes `settings` and `highlightedCurve` directly (then schedules a repaint).
//
// While playback runs past the window, each paint moves the window so that the
// current frame stays in view. A click or a drag with the left button asks for
// a frame (gotoFrame); the wheel zooms the window around the current frame
// (zoomed), never below 20 frames. The frame axis is shared by all curves: the
// window is clamped to the value count of the first curve in iteration order.
//
// GUI thread only.
#include <QWidget>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

// Colours are r, g, b in 0..1; each component becomes an 8-bit value by
// truncating it times 255.
using ChartWidgetColor = std::array<float, 3>;

struct ChartWidgetSettings {
    ChartWidgetColor backgroundColor{0, 0, 0};
    float backgroundOpacity = 0;
    ChartWidgetColor frameColor{1, 1, 1};
    float frameThickness = 1; // 0: no frame
    float titleFontSize = 16;
    std::string title;
    float tickFontSize = 8;
    float footerFontSize = 12;
    ChartWidgetColor axisColor{1, 1, 1};
    float axisThickness = 1; // 0: no axes
    bool autoScaleY = true;  // value axis from the visible frames only
    std::string footer = "Time";
    bool showTicks = true;
    float tickStep = 0; // 0: chosen from the value range
    int32_t firstFrame = 0;
    int32_t lastFrame = 2147483647; // clamped to the first curve on the first paint
    bool showCursor = true;
};

struct ChartWidgetCurve {
    ChartWidgetColor color{0, 0, 0};
    float width = 1;
    std::string name;
    std::vector<float> values; // one per frame from frame 0; NaN marks a gap
    float minValue = 3.4028235e38f;
    float maxValue = -3.4028235e38f;
};

class ChartWidget : public QWidget {
    Q_OBJECT
public:
    // Left and right margins of the plot area.
    static constexpr int PLOT_LEFT = 40;
    static constexpr int PLOT_RIGHT_MARGIN = 20;
    // The wheel never makes the window shorter than this.
    static constexpr int MIN_ZOOM_FRAMES = 20;

    explicit ChartWidget(QWidget* parent = nullptr);
    ~ChartWidget() override;

    // Creates or overwrites the curve of that id; returns the id.
    int addCurve(int32_t id, const std::vector<float>& values, const std::string& name, const ChartWidgetColor& color,
                 float width);
    // Throws VellimException when the id is unknown (the curves stay as they are).
    void setCurveValues(int32_t id, const std::vector<float>& values);
    // Empties the values of every curve, keeping the curves.
    void clearCurveValues();
    // Drops the curve of that id; an unknown id changes nothing. Removing the
    // highlighted curve clears the highlight.
    void removeCurve(int32_t id);

    ChartWidgetSettings settings;
    std::unordered_map<int32_t, ChartWidgetCurve> curves;
    float plotTop = 0;
    float plotBottom = 0;
    bool interactive = true;
    int32_t highlightedCurve = -1;

    // The label format of a tick step ("%.3f", "%.2f", "%.1f" or "%g").
    static const char* tickFormat(double step);
    // The tick step the value range lo..hi gets when none is set (at most ten
    // ticks from floor(lo / s) to ceil(hi / s)).
    static double autoTickStep(double lo, double hi);
    // The value labels a paint writes for the value range lo..hi with the tick
    // step setting (0: automatic); empty when the range is flat.
    static std::vector<std::string> tickLabels(double lo, double hi, float tickStep);

signals:
    void gotoFrame(int frame);
    void zoomed(int firstFrame, int lastFrame);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintChart();
    void jumpTo(QMouseEvent* event);
    float frameX(double frame) const;
    const ChartWidgetCurve* firstCurve() const;
};
