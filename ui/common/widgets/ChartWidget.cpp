#include "common/widgets/ChartWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

namespace {

constexpr float FLOAT_MAX = 3.4028235e38f;
// More ticks than this (an owner's tick step far below the value range) would
// stall the paint; such a scale is drawn without ticks.
constexpr double MAX_TICKS = 1000;

QColor toColor(const ChartWidgetColor& c, float alpha = 1.0f) {
    auto byte = [](float v) { return std::max(0, std::min(255, int(v * 255))); };
    return QColor(byte(c[0]), byte(c[1]), byte(c[2]), byte(alpha));
}

void computeRange(ChartWidgetCurve& c) {
    c.minValue = FLOAT_MAX;
    c.maxValue = -FLOAT_MAX;
    for (float v : c.values) {
        if (std::isnan(v)) continue;
        c.minValue = std::min(c.minValue, v);
        c.maxValue = std::max(c.maxValue, v);
    }
}

int currentFrame() { return NamedFlags::instance().getInt("playbackShot/currentFrame"); }

struct TickScale {
    double step = 0;
    double i0 = 0, i1 = 0;
    bool valid = false;
};

// Snaps lo..hi outwards to whole tick steps.
TickScale tickScale(double lo, double hi, float tickStep) {
    TickScale t;
    if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return t;
    t.step = tickStep != 0 ? double(tickStep) : ChartWidget::autoTickStep(lo, hi);
    if (!(t.step > 0) || !std::isfinite(t.step)) return t;
    t.i0 = std::floor(lo / t.step);
    t.i1 = std::ceil(hi / t.step);
    t.valid = std::isfinite(t.i0) && std::isfinite(t.i1);
    return t;
}

// A lone value between gaps (or a one-frame window) is a point: a polyline of
// one point would draw nothing.
void drawLine(QPainter& p, const QPolygonF& line) {
    if (line.size() == 1)
        p.drawPoint(line[0]);
    else if (!line.isEmpty())
        p.drawPolyline(line);
}

} // namespace

ChartWidget::ChartWidget(QWidget* parent) : QWidget(parent) {}

ChartWidget::~ChartWidget() = default;

int ChartWidget::addCurve(int32_t id, const std::vector<float>& values, const std::string& name,
                          const ChartWidgetColor& color, float width) {
    logNote("ChartWidget::addCurve: %s (%d vals)", name.c_str(), int(values.size()));
    ChartWidgetCurve& c = curves[id];
    c.color = color;
    c.width = width;
    c.name = name;
    c.values = values;
    computeRange(c);
    update();
    return id;
}

void ChartWidget::setCurveValues(int32_t id, const std::vector<float>& values) {
    VELLIM_CHECK(curves.find(id) != curves.end());
    ChartWidgetCurve& c = curves[id];
    c.values = values;
    computeRange(c);
    update();
}

void ChartWidget::clearCurveValues() {
    for (auto& entry : curves) {
        entry.second.values.clear();
        entry.second.minValue = FLOAT_MAX;
        entry.second.maxValue = -FLOAT_MAX;
    }
    update();
}

void ChartWidget::removeCurve(int32_t id) {
    if (curves.erase(id) == 0) return;
    if (highlightedCurve == id) highlightedCurve = -1;
    update();
}

const ChartWidgetCurve* ChartWidget::firstCurve() const { return curves.empty() ? nullptr : &curves.begin()->second; }

double ChartWidget::autoTickStep(double lo, double hi) {
    static const double factors[] = {1, 2, 5};
    double power = 0.001;
    // Up to 1e40: past any float range, so the loop always ends.
    for (int decade = 0; decade < 44; ++decade, power *= 10)
        for (double f : factors) {
            const double s = f * power;
            if (std::ceil(hi / s) - std::floor(lo / s) + 1 <= 10) return s;
        }
    return 0;
}

const char* ChartWidget::tickFormat(double s) {
    if (s < 0.01) return "%.3f";
    if (s < 0.1) return "%.2f";
    if (s < 1) return "%.1f";
    return "%g";
}

std::vector<std::string> ChartWidget::tickLabels(double lo, double hi, float tickStep) {
    std::vector<std::string> labels;
    const TickScale t = tickScale(lo, hi, tickStep);
    if (!t.valid || t.i1 - t.i0 > MAX_TICKS) return labels;
    const char* format = tickFormat(t.step);
    for (double j = t.i0; j <= t.i1; ++j) {
        char text[64];
        std::snprintf(text, sizeof text, format, j * t.step);
        labels.emplace_back(text);
    }
    return labels;
}

float ChartWidget::frameX(double frame) const {
    const float w = float(width() - PLOT_LEFT - PLOT_RIGHT_MARGIN);
    const int span = settings.lastFrame - settings.firstFrame;
    // A one-frame window has no extent: its frame sits in the plot's middle.
    if (span == 0) return PLOT_LEFT + w / 2;
    return float((frame - settings.firstFrame) * (w / float(span)) + PLOT_LEFT);
}

void ChartWidget::paintEvent(QPaintEvent*) {
    try {
        paintChart();
    } catch (const std::exception& e) {
        logWarning("ChartWidget: painting failed: %s", e.what());
    }
}

void ChartWidget::paintChart() {
    const int c = currentFrame();
    ChartWidgetSettings& s = settings;
    const ChartWidgetCurve* first = firstCurve();
    if (first) {
        const int last = int(first->values.size()) - 1;
        if (last <= 0) return;
        if (s.lastFrame > last || s.lastFrame < 1) s.lastFrame = last;
        int w = s.lastFrame - s.firstFrame + 1;
        if (c < s.firstFrame) {
            const int newFirst = std::max(0, c - w / 2);
            s.lastFrame = std::min(last, s.lastFrame + (newFirst - s.firstFrame));
            s.firstFrame = newFirst;
        }
        w = s.lastFrame - s.firstFrame + 1;
        if (c > s.lastFrame) {
            const int newLast = int(std::min<int64_t>(int64_t(c) + w / 2, last));
            s.firstFrame = std::max(0, s.firstFrame + newLast - s.lastFrame);
            s.lastFrame = newLast;
        }
        if (s.lastFrame < s.firstFrame) {
            s.firstFrame = 0;
            s.lastFrame = last;
        }
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), toColor(s.backgroundColor, s.backgroundOpacity));

    const int W = width() - PLOT_LEFT - PLOT_RIGHT_MARGIN;
    const int oneLine = Qt::AlignHCenter | Qt::TextSingleLine;
    QFont font = p.font();
    font.setPointSizeF(std::max(1.0f, s.titleFontSize));
    p.setFont(font);
    const QString title = QString::fromStdString(s.title);
    const double h = p.boundingRect(rect(), oneLine | Qt::AlignTop, title).height();
    plotTop = float(1.3 * h);
    p.drawText(QRectF(0, 0, width(), 1.3 * h), oneLine | Qt::AlignTop, title);

    plotBottom = float(height());
    if (!s.footer.empty()) {
        font.setPointSizeF(std::max(1.0f, s.footerFontSize));
        p.setFont(font);
        const QString footer = QString::fromStdString(s.footer);
        const double h2 = p.boundingRect(rect(), oneLine | Qt::AlignBottom, footer).height();
        plotBottom -= float(1.3 * h2);
        p.drawText(QRectF(0, plotBottom, width(), 1.3 * h2), oneLine | Qt::AlignBottom, footer);
    }

    if (s.frameThickness != 0) {
        p.setPen(QPen(toColor(s.frameColor), s.frameThickness, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.drawRect(PLOT_LEFT, int(plotTop), W, int(plotBottom - plotTop));
    }
    if (s.axisThickness != 0) {
        p.setPen(QPen(toColor(s.axisColor), s.axisThickness, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.drawLine(QPointF(PLOT_LEFT, plotTop), QPointF(PLOT_LEFT, plotBottom));
        p.drawLine(QPointF(PLOT_LEFT, plotBottom), QPointF(width() - PLOT_RIGHT_MARGIN, plotBottom));
    }

    double lo = FLOAT_MAX, hi = -FLOAT_MAX;
    for (const auto& entry : curves) {
        const ChartWidgetCurve& curve = entry.second;
        if (s.autoScaleY) {
            const int end = std::min<int64_t>(s.lastFrame, int64_t(curve.values.size()) - 1);
            for (int f = std::max(0, s.firstFrame); f <= end; ++f) {
                const float v = curve.values[size_t(f)];
                if (std::isnan(v)) continue;
                lo = std::min(lo, double(v));
                hi = std::max(hi, double(v));
            }
        } else {
            lo = std::min(lo, double(curve.minValue));
            hi = std::max(hi, double(curve.maxValue));
        }
    }
    const TickScale t = tickScale(lo, hi, s.tickStep);
    if (t.valid) {
        lo = t.i0 * t.step;
        hi = t.i1 * t.step;
    }
    // A flat range has no scale: its values lie on the plot's middle line.
    const bool flat = !(lo < hi);
    const double k = flat ? 0 : (plotTop - plotBottom) / (hi - lo);
    auto valueY = [&](double v) { return flat ? (plotTop + plotBottom) / 2 : (v - lo) * k + plotBottom; };

    if (s.showTicks && t.valid && !flat && t.i1 - t.i0 <= MAX_TICKS) {
        for (double j = t.i0; j <= t.i1; ++j) {
            const int y = int(valueY(j * t.step));
            if (std::fabs(j * t.step) < 0.0001)
                p.drawLine(37, y, width() - PLOT_RIGHT_MARGIN, y);
            else
                p.drawLine(37, y, 43, y);
        }
        font.setPointSizeF(std::max(1.0f, s.tickFontSize));
        p.setFont(font);
        const double hl = 1.3 * s.tickFontSize;
        const std::vector<std::string> labels = tickLabels(lo, hi, s.tickStep);
        for (size_t n = 0; n < labels.size(); ++n) {
            const double y = valueY((t.i0 + double(n)) * t.step);
            p.drawText(QRectF(0, y - hl / 2, 35, hl), int(Qt::AlignRight | Qt::AlignVCenter) | Qt::TextSingleLine,
                       QString::fromStdString(labels[n]));
        }
    }

    if (s.showCursor && first) {
        const int x = int(frameX(c));
        p.drawLine(QPointF(x, plotTop - 5), QPointF(x, plotBottom + 5));
    }

    for (const auto& entry : curves) {
        const ChartWidgetCurve& curve = entry.second;
        const float width = curve.width + (entry.first == highlightedCurve ? 2 : 0);
        p.setPen(QPen(toColor(curve.color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        QPolygonF line;
        const int end = std::min<int64_t>(s.lastFrame, int64_t(curve.values.size()) - 1);
        for (int f = std::max(0, s.firstFrame); f <= end; ++f) {
            const float v = curve.values[size_t(f)];
            if (std::isnan(v)) {
                drawLine(p, line);
                line.clear();
                continue;
            }
            line << QPointF(frameX(f), valueY(v));
        }
        drawLine(p, line);
    }
}

void ChartWidget::jumpTo(QMouseEvent* event) {
    const ChartWidgetCurve* first = firstCurve();
    if (!interactive || !first || event->buttons() != Qt::LeftButton) return;
    const int n = int(first->values.size());
    if (n == 0)
        settings.lastFrame = 0;
    else if (settings.lastFrame > n - 1)
        settings.lastFrame = n - 1;
    if (settings.lastFrame < settings.firstFrame) {
        logWarning("ChartWidget: weird last frame %d < first frame %d", settings.lastFrame, settings.firstFrame);
        return;
    }
    const int span = settings.lastFrame - settings.firstFrame;
    const float plotWidth = float(width() - PLOT_LEFT - PLOT_RIGHT_MARGIN);
    double offset = plotWidth > 0 ? double((float(event->x()) - PLOT_LEFT) * (float(span) / plotWidth)) : 0.0;
    offset = std::max(0.0, std::min(double(span), std::trunc(offset)));
    emit gotoFrame(settings.firstFrame + int(offset));
}

void ChartWidget::mousePressEvent(QMouseEvent* event) { jumpTo(event); }

void ChartWidget::mouseMoveEvent(QMouseEvent* event) { jumpTo(event); }

void ChartWidget::wheelEvent(QWheelEvent* event) {
    // A turn the chart does not take travels on (a scroll area scrolls).
    if (!interactive) {
        event->ignore();
        return;
    }
    const int x = int(event->position().x()), y = int(event->position().y());
    const ChartWidgetCurve* first = firstCurve();
    if (x < PLOT_LEFT || x > width() - PLOT_RIGHT_MARGIN || y < plotTop || y > plotBottom || !first) {
        event->ignore();
        return;
    }
    event->accept();
    try {
        const int n = int(first->values.size());
        const double m = double(float(double(settings.lastFrame) - settings.firstFrame + 1));
        // A window longer than the values zooms like the whole of them.
        const double scaled = event->angleDelta().y() > 0 ? m * 0.95 : m / 0.95;
        const int e = int(std::max(0.0, std::min(double(n), scaled)));
        const int c = currentFrame();
        int firstFrame = int64_t(c) + e / 2 > n ? n - e : c - e / 2;
        firstFrame = std::max(firstFrame, 0);
        const int length = e + firstFrame > n ? n - firstFrame : e;
        if (length < MIN_ZOOM_FRAMES) return;
        settings.firstFrame = firstFrame;
        settings.lastFrame = firstFrame + length - 1;
        VELLIM_CHECK(settings.lastFrame >= settings.firstFrame);
        emit zoomed(settings.firstFrame, settings.lastFrame);
        update();
    } catch (const std::exception& ex) {
        logWarning("ChartWidget: zooming failed: %s", ex.what());
    }
}
