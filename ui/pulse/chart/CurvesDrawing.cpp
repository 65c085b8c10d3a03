// The 2-D chart over a viewport: frame, grids and their labels, axis labels,
// title and legend, then the curves with their statistics bands and extremes.
//
// Units: angle curves are stored in radians and shown in degrees. On a chart
// whose visible curves are all angles, everything that is placed vertically
// (grid lines, curves, bands, extremes, and the automatic scale that fits
// them) is placed in degrees, so a grid line labelled 30 lies where a 30
// degree value is drawn.
#include "chart/CWPluginCurves.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

#include "common/chart/DefaultCharts.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimSpinBox.h"

namespace {

// Degrees per radian. A stored 0.5236 multiplied by it is drawn as about 30.
constexpr float DEGREES = 57.29578f;

// The range test rests on the order of the enumerators: a kind declared between CurveJoint and
// CurveCoronalAngle counts as an angle. CurveAngularVelocity is tested on its own, so it is shown
// in degrees too.
bool isAngleKind(int kind) { return (kind >= CurveJoint && kind <= CurveCoronalAngle) || kind == CurveAngularVelocity; }

// The factor from a stored value to the number that is drawn. Callers multiply by it just before
// mapToViewport, so the stored values themselves stay in radians.
float valueFactor(const Curve& c) { return isAngleKind(c.curveId.curveType) ? DEGREES : 1.0f; }

// The mask keeps the low eight bits of each channel, so QColor always gets components from 0 to
// 255. A channel of 256 wraps to 0 instead of making the colour invalid.
QColor colourOf(const ChartColor& c) { return QColor(c.r & 255, c.g & 255, c.b & 255); }

// Pixel geometry shared by the drawing methods: viewport size, the margins px and py, the two font
// sizes in points, and timeView, which tells whether the horizontal axis counts frames or seconds
// rather than percent of a period.
struct Layout {
    int W = 0, H = 0, px = 0, py = 0;
    int regular = 1, title = 1;
    bool timeView = false;
};

// Each drawing method calls this afresh with the same chart and painter, so frame, grid, labels
// and curves agree on the margins even after the viewport was resized.
Layout layoutOf(QPainter* painter, const Chart& chart, int fontBase, int titleBase) {
    Layout l;
    const QRect vp = painter->viewport();
    l.W = vp.width();
    l.H = vp.height();
    // The offsets are reckoned in single precision, as they are stored: 0.08
    // of 800 pixels is then 64, where double precision gives 63.99999.
    l.px = int(float(l.W) * chart.cp.gridOffsetX);
    l.py = int(float(l.H) * chart.cp.gridOffsetY);
    // Fonts follow the shorter side, so a wide, flat viewport does not get oversized text. The
    // product is formed in 64 bits before the division: size 12 with base 8 on a side of 1024
    // gives 12 * 8 * 1024 / 4096 = 24 points. A tiny viewport can give 0, which fontOf raises to
    // 1.
    const int64_t side = std::min(l.W, l.H);
    l.regular = int(int64_t(chart.cp.fontSize) * fontBase * side / 4096);
    l.title = int(int64_t(chart.cp.titleSize) * titleBase * side / 4096);
    // A chart that is not periodic has a time axis. A periodic one loses it when only statistics
    // are displayed or when the periods are aligned to walking or running; its horizontal axis
    // then runs from 0 to 100 percent.
    l.timeView = chart.type != ChartPeriodic ||
                 (chart.cp.chartDisplay != DisplayStatsOnly && chart.cp.periodizationType != WalkingAligned &&
                  chart.cp.periodizationType != RunningAligned);
    return l;
}

// Qt refuses a point size of zero or less, so the size is held at 1 or more.
QFont fontOf(int points, bool bold) {
    QFont f;
    f.setPointSize(std::max(1, points));
    f.setBold(bold);
    return f;
}

// Text filled in its colour over a dark outline, readable over any scene.
// alignment: 0 starts at x, 1 centres on x, 2 ends at x; y is the baseline.
void drawOutlinedText(QPainter* painter, const QString& text, int x, int y, int points, const QColor& colour,
                      int alignment, bool bold) {
    const QFont font = fontOf(points, bold);
    // Measured against the painter's device, because the width of the same font depends on the
    // device's resolution. With centring, a text 60 wide at x = 400 starts at 370.
    const int w = QFontMetrics(font, painter->device()).horizontalAdvance(text);
    if (alignment == 1) x -= w / 2;
    else if (alignment == 2) x -= w;
    painter->save();
    painter->setFont(font);
    // The outline is the same text shifted by a pixel each way, so that it
    // matches the glyphs at whatever resolution the device has.
    painter->setPen(QColor(0, 0, 0, 160));
    for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        painter->drawText(x + d.x(), y + d.y(), text);
    painter->setPen(colour);
    // Drawn last, so that the coloured glyphs cover the middle of the four dark copies.
    painter->drawText(x, y, text);
    painter->restore();
}

// The value grid's line step for a raw step.
double gridStep(double s) {
    // The table must stay in descending order, since the first entry not above s is taken. A range
    // of 180 with 6 lines asked for gives s = 30 and a step of 10, hence 18 lines: the stored
    // count is a lower guide, not the number drawn.
    static const double steps[] = {10000, 1000, 500, 100, 50, 10, 5, 2, 1, 0.5, 0.1};
    // True for NaN alone, which compares unequal to itself.
    if (!(s == s)) return 0.01;
    for (double f : steps)
        if (s >= f) return f;
    return 0.01;
}

// The slots of the statistics arrays to draw for an imported curve. Walking alignment has no
// single slot here but one for each side; other types serve as the slot index themselves. The
// chart's own curves get their slot from getCurvePeriodizationType instead.
std::vector<int> bandSlots(const Chart& chart) {
    if (chart.cp.periodizationType == WalkingAligned) return {WalkingLeft, WalkingRight};
    return {chart.cp.periodizationType};
}

// Bands need a periodic chart with at least one of the three statistics switched on, and are left
// out in the two unscaled displays. The reference, imported and own bands all depend on this one
// answer.
bool bandCondition(const Chart& chart) {
    return chart.type == ChartPeriodic &&
           (chart.cp.showPeriodizationMinMax || chart.cp.showPeriodizationDev || chart.cp.showPeriodizationAvg) &&
           chart.cp.chartDisplay != DisplayShowCurrentUnscaled && chart.cp.chartDisplay != DisplayShowAllUnscaled;
}

// A list may be null as well as empty. drawBand asks this before it dereferences one.
bool hasList(const ValueList& l) { return l && !l->empty(); }

} // namespace

// Like the other drawing methods here, this one dereferences drawnChart unchecked, so it must be
// set before the call.
void CWPluginCurves::drawChartFrame(CentralWindow*, QPainter* painter) {
    const Chart& chart = *drawnChart;
    if (!chart.cp.showFrame) return;
    const Layout l = layoutOf(painter, chart, fontBaseSize, titleFontBaseSize);
    painter->save();
    // Qt does not accept a negative pen width, hence the lower bound. A width of 0 still draws, as
    // a one-pixel cosmetic line.
    painter->setPen(QPen(colourOf(chart.cqp.frameColor), std::max(0, chart.cp.frameThickness)));
    painter->drawLine(l.px, l.py, l.W - l.px, l.py);
    painter->drawLine(l.px, l.H - l.py, l.W - l.px, l.H - l.py);
    painter->drawLine(l.px, l.py, l.px, l.H - l.py);
    painter->drawLine(l.W - l.px, l.py, l.W - l.px, l.H - l.py);
    painter->restore();
}

// The time grid splits the visible frame range evenly, while the value grid picks a round step and
// lets the number of lines follow. Each is left out when the chart has fewer frames than its line
// count.
void CWPluginCurves::drawChartGrid(CentralWindow*, QPainter* painter) {
    Chart& chart = *drawnChart;
    const ChartParams& cp = chart.cp;
    const Layout l = layoutOf(painter, chart, fontBaseSize, titleFontBaseSize);
    const QFont font = fontOf(l.regular, false);
    const QFontMetrics metrics(font, painter->device());
    const uint64_t frames = chart.frameCount(isLive);

    // A stored count below 1 would divide by zero: no time grid then.
    if (cp.showGridX && cp.gridsCountX >= 1 && frames >= uint64_t(cp.gridsCountX)) {
        uint64_t start = 0, end = 0;
        float rate = 0;
        // Asks for the range of the chart as a whole, without a curve's value count, frame or
        // limits. The rate comes back through the reference and divides the frame number in the
        // labels, so a rate of 0 skips the time grid.
        visibleFrameRange(start, end, rate, 0, -1, -1, -1);
        if (rate != 0) {
            painter->save();
            painter->setPen(QPen(colourOf(chart.cqp.gridColorX), std::max(0, cp.gridThicknessX)));
            painter->setFont(font);
            const int64_t n = cp.gridsCountX;
            // The step is cut to whole frames, while the lines below are spread over the full
            // width. Frames 0 to 1000 in 3 parts give a step of 333, and the last line is labelled
            // 999 + 1 = 1000 when frames are shown.
            const int64_t step = int64_t(end - start) / n;
            // Runs to n inclusive, so n parts get n + 1 lines and both ends are marked.
            for (int64_t c = 0; c <= n; ++c) {
                int64_t x = c * l.W / n;
                // Squeezes the full width into the space between the margins. With a width of 800
                // and an offset of 0.25, x = 0 becomes 201 and x = 800 becomes 601.
                if (cp.gridOffsetX > 0)
                    x = int64_t((1.0f - 2.0f * cp.gridOffsetX) * float(x) + float(l.W) * cp.gridOffsetX + 1.0f);
                // Without the full grid only a tick of 10 pixels rises from the lower margin.
                painter->drawLine(int(x), cp.fullGridX ? l.py : l.H - l.py - 10, int(x), l.H - l.py);
                QString label;
                if (l.timeView) {
                    const int64_t frame = int64_t(start) + c * step;
                    // Frames are counted from 0 inside and from 1 in the label. Otherwise the
                    // label is in seconds: frame 250 at a rate of 100 reads 2.5.
                    if (cp.timeDivision == TimeFrames) label = QString::number(frame + 1);
                    else label = QString::number(double(frame) / double(rate), 'g', 6);
                } else {
                    // Whole percent, rounded down: three parts read 0, 33, 66 and 100.
                    label = QString::number(100 * c / n);
                }
                const int w = metrics.horizontalAdvance(label), h = metrics.height();
                // With a frame or mere ticks the label hangs centred below the lower margin. With
                // a full grid and no frame it stands inside the chart, to the right of its line.
                if (cp.showFrame || !cp.fullGridX) painter->drawText(int(x) - (w + 6) / 2, l.H - l.py + h, label);
                else painter->drawText(int(x), l.H - l.py - h, label);
            }
            painter->restore();
        }
    }

    if (!cp.showGridY && !cp.showZeroLineGridY) return;
    painter->save();
    painter->setPen(QPen(colourOf(chart.cqp.gridColorY), std::max(0, cp.gridThicknessY)));
    painter->setFont(font);
    float mn = 0, mx = 0;
    chart.getValueRange(mn, mx);
    // The range is widened to hold the reference's values too, so that the grid lines also reach
    // over its bands.
    if (cp.showReference && referenceChart) {
        float rmn = 0, rmx = 0;
        referenceChart->getValueRange(rmn, rmx);
        mn = std::min(mn, rmn);
        mx = std::max(mx, rmx);
    }
    const bool angles = chart.hasOnlyAngleCurves();
    double lo = mn, hi = mx;
    // Both ranges arrive in stored units, so they are merged first and converted together
    // afterwards.
    if (angles) {
        lo *= DEGREES;
        hi *= DEGREES;
    }
    // Tells whether m and top hold the rounded limits of the value grid. The zero line falls back
    // to the raw range when they do not.
    bool computed = false;
    double m = 0, top = 0;
    // The last test also fails for a NaN limit, so an undefined range draws no value grid.
    if (cp.showGridY && cp.gridsCountY >= 1 && frames >= uint64_t(cp.gridsCountY) && hi >= lo) {
        const double s = (hi - lo) / cp.gridsCountY;
        const double f = gridStep(s);
        // The lower limit goes to the nearest multiple of the step. With lo = -12, hi = 95 and 5
        // lines, s is 21.4 and f is 10, so m = -10, n = 10 and top = 90; the lines then run down
        // from 90 to 0.
        m = std::floor(lo / f + 0.5) * f;
        const double steps = (hi - lo) / f;
        // Converting an infinite or NaN double to an integer is undefined, so such a count becomes
        // 0. The cap bounds the loop when the range is huge against the step.
        const int64_t n = std::isfinite(steps) ? int64_t(std::min(steps, 1.0e6)) : 0;
        top = double(n) * f + m;
        computed = true;
        const int x0 = int(float(l.W) * cp.gridOffsetX);
        for (int64_t i = 0; i < n; ++i) {
            const double v = top - double(i) * f;
            // valueOffset is the height of value 0 as a fraction of the viewport, and valueScale
            // the fraction per unit. With H = 600, offset 0.5 and scale 1/128, the value 32 lies
            // at (0.5 - 0.25) * 600 = 150. The clamp comes before the cast, because a double
            // outside the range of int must not be converted.
            const int y = int(std::max(-1.0e7, std::min(1.0e7, (double(cp.valueOffset) - v * cp.valueScale) * l.H)));
            // Lines beyond the margins are dropped only when a frame is drawn; without one they
            // may use the whole height.
            if (cp.showFrame && (y < float(l.H) * cp.gridOffsetY || y > float(l.H) - float(l.H) * cp.gridOffsetY)) continue;
            painter->drawLine(x0, y, cp.fullGridY ? l.W - x0 : x0 + 10, y);
            char text[64];
            if (f >= 1) std::snprintf(text, sizeof text, "%g", std::floor(v + 0.5));
            else std::snprintf(text, sizeof text, "%.2f", v);
            const QString label = QString::fromLatin1(text).left(5);
            const int w = metrics.horizontalAdvance(label), h = metrics.height();
            if (cp.showFrame || !cp.fullGridY) painter->drawText(x0 - w - 8, y + h / 3 - 1, label);
            else painter->drawText(x0 + 2, y - 1, label);
        }
    }
    if (cp.showZeroLineGridY) {
        const double lower = computed ? m : lo, upper = computed ? top : hi;
        // The rounded limits decide when there are any. With lo = 3 and a step of 10, m becomes 0,
        // so the zero line is drawn although the data starts above it.
        if (lower <= 0 && upper >= 0) {
            const int x0 = int(float(l.W) * cp.gridOffsetX);
            // The same position the grid formula gives for v = 0.
            const int y = int(double(l.H) * cp.valueOffset);
            painter->drawLine(x0, y, l.W - x0, y);
        }
    }
    painter->restore();
}

void CWPluginCurves::drawAxisLabels(CentralWindow*, QPainter* painter) {
    const Chart& chart = *drawnChart;
    const ChartParams& cp = chart.cp;
    const Layout l = layoutOf(painter, chart, fontBaseSize, titleFontBaseSize);
    if (cp.showLabelX) {
        std::string text = l.timeView ? cp.labelX : cp.labelXAlt;
        // The text "Time" stands for whichever division is active and is replaced by its name. A
        // label with other text is shown as entered.
        if (l.timeView && text == "Time") text = timeDivisionName(cp.timeDivision);
        drawOutlinedText(painter, QString::fromStdString(text), l.W / 2, l.H - l.H / 20, l.regular,
                         colourOf(chart.cqp.gridColorX), 1, true);
    }
    if (cp.showLabelY) {
        const QString text = QString::fromStdString(chart.getUnitLabel());
        const int w = QFontMetrics(fontOf(l.regular, true), painter->device()).horizontalAdvance(text);
        painter->save();
        // After the rotation the text runs upwards from the origin, so the origin is set half a
        // text width below the middle. With H = 600 and w = 100 it starts at 350 and ends at 250.
        // The surrounding save and restore keep the rotation from reaching later drawing.
        painter->translate(l.W / 20, l.H / 2 + w / 2);
        painter->rotate(-90);
        drawOutlinedText(painter, text, 0, 0, l.regular, colourOf(chart.cqp.gridColorY), 0, true);
        painter->restore();
    }
}

void CWPluginCurves::drawTitleAndLegend(CentralWindow*, QPainter* painter) {
    Chart& chart = *drawnChart;
    const Layout l = layoutOf(painter, chart, fontBaseSize, titleFontBaseSize);
    if (chart.cp.showTitle)
        drawOutlinedText(painter, QString::fromStdString(chart.getTitle()), l.W / 2, l.H / 20, l.title,
                         colourOf(chart.cqp.titleColor), 1, true);
    if (!chart.cp.showLegend) return;
    const int h = QFontMetrics(fontOf(l.regular, true), painter->device()).height();
    // The common right end of the legend's names, which are drawn with alignment 2. A width of 800
    // and an offset of 0.25 give 800 - 300 = 500.
    const int x = int(float(l.W) - float(l.W) * chart.cp.gridOffsetX * 1.5f);
    // Counts drawn names rather than list positions, so hidden curves leave no gap in the legend.
    int k = 0;
    if (chart.type == Chart3D) {
        for (const Curve3D_p& c : chart.curves3D) {
            if (!c || c->hidden) continue;
            drawOutlinedText(painter, QString::fromStdString(chart.getCurve3DName(*c)), x, k * h + l.H / 20, l.regular,
                             colourOf(c->color), 2, false);
            ++k;
        }
        return;
    }
    for (const Curve_p& c : chart.curves) {
        if (!c || c->hidden) continue;
        drawOutlinedText(painter, QString::fromStdString(chart.getCurveName(*c)), x, k * h + l.H / 20, l.regular,
                         colourOf(c->color), 2, false);
        ++k;
    }
}

namespace {

// Which statistics a band shows. The reference's bands follow the switches of the reference chart,
// the others those of the drawn chart.
struct BandSwitches {
    bool minMax, dev, avg;
};

} // namespace

static void drawBand(CWPluginCurves& panel, QPainter* painter, const Curve_p& S, int t, float g,
                     const BandSwitches& on, int thickness) {
    // Callers may pass a null curve or a slot outside the arrays; neither draws anything.
    if (!S || t < 0 || t >= PeriodizationKindCount) return;
    QPolygon minMax, dev;
    QPainterPath avg;
    QColor colour;
    {
        // The shapes are built from the lists under the curve's lock and painted after it is
        // released, so painting does not hold up other users of the curve.
        VellimMutexLocker locker(S->lock);
        colour = colourOf(S->color);
        const ValueList mins = S->minValues[size_t(t)], maxs = S->maxValues[size_t(t)];
        const ValueList avgs = S->avgValues[size_t(t)], devs = S->devValues[size_t(t)];
        // The longest list sets the horizontal range for all three shapes. Equal indices then
        // share one x, even if the lists differ in length.
        size_t N = 0;
        for (const ValueList& v : {mins, maxs, avgs, devs})
            if (hasList(v)) N = std::max(N, v->size());
        if (N == 0) return;
        int x = 0, y = 0;
        auto point = [&](size_t k, float v) {
            panel.mapToViewport(painter, 0, N, g * v, int(k), x, y);
            return QPoint(x, y);
        };
        if (on.minMax && hasList(mins) && hasList(maxs)) {
            const size_t n = std::min(mins->size(), maxs->size());
            // Out along the minima and back along the maxima, which closes the area between them.
            // Three samples give min0, min1, min2, max2, max1, max0; both runs forward would make
            // the outline cross itself.
            for (size_t k = 0; k < n; ++k) minMax << point(k, (*mins)[k]);
            // The test is made before the decrement, so the unsigned index stops after 0 instead
            // of wrapping.
            for (size_t k = n; k-- > 0;) minMax << point(k, (*maxs)[k]);
        }
        if (on.dev && hasList(avgs) && hasList(devs)) {
            const size_t n = std::min(avgs->size(), devs->size());
            for (size_t k = 0; k < n; ++k) dev << point(k, (*avgs)[k] - (*devs)[k]);
            for (size_t k = n; k-- > 0;) dev << point(k, (*avgs)[k] + (*devs)[k]);
        }
        if (on.avg && hasList(avgs)) {
            // A path without a moveTo would begin at the origin and draw a line from there to the
            // first mean.
            avg.moveTo(point(0, (*avgs)[0]));
            for (size_t k = 1; k < avgs->size(); ++k) avg.lineTo(point(k, (*avgs)[k]));
        }
    }
    painter->save();
    painter->setPen(QPen(QBrush(colour.lighter(150)), std::max(0, thickness), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setOpacity(0.5);
    painter->setBrush(colour.darker(200));
    if (!minMax.isEmpty()) painter->drawPolygon(minMax, Qt::OddEvenFill);
    if (!dev.isEmpty()) painter->drawPolygon(dev, Qt::OddEvenFill);
    // The average is an open line. With a brush still set, drawPath would close it and fill the
    // area.
    painter->setBrush(Qt::NoBrush);
    if (!avg.isEmpty()) painter->drawPath(avg);
    painter->restore();
}

// What is painted later covers what came before: reference bands, imported bands, then for each
// curve its period paths, its own band, the value path and the filter path. 3-D charts take no
// part.
void CWPluginCurves::drawCurves(CentralWindow*, QPainter* painter) {
    Chart& chart = *drawnChart;
    const ChartParams& cp = chart.cp;
    if (chart.type == Chart3D) return;
    const Layout l = layoutOf(painter, chart, fontBaseSize, titleFontBaseSize);
    const bool angles = chart.hasOnlyAngleCurves();
    const BandSwitches own{cp.showPeriodizationMinMax, cp.showPeriodizationDev, cp.showPeriodizationAvg};
    const bool bands = bandCondition(chart);
    const std::vector<int> slotList = bandSlots(chart);

    // 1. Reference bands, each source once.
    if (cp.showReference && referenceChart && bands) {
        const BandSwitches ref{referenceChart->cp.showPeriodizationMinMax, referenceChart->cp.showPeriodizationDev,
                               referenceChart->cp.showPeriodizationAvg};
        // Keyed without shot and group, so several reference curves of one source give a single
        // band.
        std::set<std::tuple<int, int, int, int>> done;
        const std::vector<Curve_p> refs = referenceChart->curves;
        for (const Curve_p& R : refs) {
            if (!R) continue;
            const CurveSource s = R->curveId;
            const auto key = std::make_tuple(s.curveType, s.id, s.id2nd, s.axis);
            if (done.count(key)) continue;
            // A reference band appears only if the drawn chart has a matching curve. The key is
            // recorded after this test, when the source is really going to be drawn.
            if (chart.getCurves(s, false, 1 | 2 | 16, false).empty()) continue;
            done.insert(key);
            // The slot comes from the drawn chart, not from the reference chart, so both are
            // compared over the same kind of period.
            const int t = chart.getCurvePeriodizationType(*R);
            Curve_p S = referenceChart->reinterpolatePeriodStats(R, t, referenceChart->crp.interpolation);
            drawBand(*this, painter, S, t, angles ? valueFactor(*R) : 1.0f, ref, cp.curveThickness);
        }
    }
    // 2. Bands of the imported statistics curves.
    if (bands)
        for (const Curve_p& S : chart.referenceCurves)
            if (S && !S->hidden)
                for (int t : slotList) drawBand(*this, painter, S, t, valueFactor(*S), own, cp.curveThickness);

    // Read once, so that the value paths of one paint share the same current frame.
    const int current = currentFrame();
    std::set<std::tuple<int, int, int, int, int>> banded;
    const std::vector<Curve_p> curves = chart.curves;
    for (const Curve_p& C : curves) {
        if (!C || C->hidden) continue;
        size_t raw;
        {
            VellimMutexLocker locker(C->lock);
            raw = C->values.size();
        }
        // One value makes no path. The curve is left out entirely here, its band included.
        if (raw < 2) continue;
        const float g = valueFactor(*C);
        const QColor colour = colourOf(C->color);
        const QPen pen(QBrush(colour), std::max(0, cp.curveThickness), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        const int slot = chart.getCurvePeriodizationType(*C);
        // A negative window entry means no limit on that side: the start becomes 0 and the end the
        // value count, held within int.
        const int firstLimit = C->valueWindow[0] < 0 ? 0 : C->valueWindow[0];
        const int endLimit = C->valueWindow[1] < 0 ? int(std::min<size_t>(raw, INT32_MAX)) : C->valueWindow[1];

        // a. The paths of every period of the own shot.
        if (C->curveId.shotId == 0 && chart.type == ChartPeriodic &&
            (cp.chartDisplay == DisplayShowAllUnscaled || cp.chartDisplay == DisplayScaleAllToMean ||
             cp.chartDisplay == DisplayScaleAllAgainstMax) &&
            cp.periodizationType != WalkingAligned && cp.periodizationType != RunningAligned) {
            const PositionList P = chart.getPeriodStat(C->live, PeriodizationAll, 0);
            if (P && P->size() >= 2) {
                QPainterPath path;
                bool any = false;
                float rate = C->frameRate;
                VellimMutexLocker locker(C->lock);
                // The accepted period lengths. A slot outside the arrays leaves them at 0 and
                // UINT64_MAX, which admits any length.
                const uint64_t minLen = slot >= 0 && slot < PeriodizationKindCount ? C->periodMinLength[size_t(slot)] : 0;
                const uint64_t maxLen =
                    slot >= 0 && slot < PeriodizationKindCount ? C->periodMaxLength[size_t(slot)] : UINT64_MAX;
                // Neighbouring positions bound one period, its end excluded. Positions 10, 110 and
                // 230 give frames 10 to 109 and 110 to 229; with a minimum length of 110 only the
                // second is drawn.
                for (size_t i = 0; i + 1 < P->size(); ++i) {
                    const int64_t a = (*P)[i], b = (*P)[i + 1];
                    const uint64_t len = b > a ? uint64_t(b - a) : 0;
                    if (len == 0 || len < minLen || len > maxLen) continue;
                    for (int64_t j = a; j < b; ++j) {
                        const float v = C->displayValue(j, true);
                        if (std::isnan(v)) continue;
                        uint64_t s = 0, e = 0;
                        // The frame j is passed where the value path passes the current frame, so
                        // the range is found anew for each sample. A window of 0 means there is
                        // nothing to place it in.
                        const int64_t window = visibleFrameRange(s, e, rate, raw, int(j), firstLimit, endLimit);
                        if (window == 0) continue;
                        // The horizontal scale then spans the returned window instead of ending
                        // with this period.
                        if (cp.chartDisplay == DisplayScaleAllAgainstMax) e = s + uint64_t(window);
                        int x = 0, y = 0;
                        mapToViewport(painter, s, e, g * v, int(j), x, y);
                        // In the two scaled displays each period starts a new stroke, because the
                        // periods lie over each other and a joining line would run back across the
                        // chart. In the unscaled display the line carries on from one period to
                        // the next.
                        if (!any || ((cp.chartDisplay == DisplayScaleAllToMean ||
                                      cp.chartDisplay == DisplayScaleAllAgainstMax) && j == a))
                            path.moveTo(x, y);
                        else path.lineTo(x, y);
                        any = true;
                    }
                }
                painter->save();
                painter->setPen(QPen(QBrush(colour.darker(200)), std::max(0, cp.curveThickness), Qt::SolidLine,
                                     Qt::RoundCap, Qt::RoundJoin));
                painter->setBrush(Qt::NoBrush);
                painter->setOpacity(0.5);
                painter->drawPath(path);
                painter->restore();
            }
        }

        // b. The statistics band of the curve's source.
        if (bands) {
            // Here the group is part of the key. Recorded curves of one source share a single
            // band, while a live curve draws its own even if the source was seen before.
            const CurveSource& s = C->curveId;
            const auto key = std::make_tuple(s.curveType, s.id, s.id2nd, s.axis, s.group);
            if (C->live || !banded.count(key)) {
                banded.insert(key);
                // Only what the chart keeps is drawn: the period work is
                // done where the periods change (Chart::keepStatistics), not
                // under the panel's lock on every paint.
                const Curve_p S = chart.statisticsCurve(C, slot);
                drawBand(*this, painter, S, slot, g, own, cp.curveThickness);
            }
        }

        // c. A switched-off shot draws neither value nor filter path.
        if (C->curveId.shotId != 0) {
            // A shot without an entry counts as switched on. Its band is already drawn at this
            // point; the switch governs just the two paths below.
            auto d = chart.shotDisplay.find(C->curveId.shotId);
            if (d != chart.shotDisplay.end() && !d->second[0]) continue;
        }
        // On a percent axis the bands are the whole picture, so no value or filter path follows.
        if (!l.timeView) continue;

        auto valuePath = [&](bool filtered) {
            float rate = C->frameRate;
            // A missing rate is taken from the chart and kept in the curve, so later paints find
            // it there.
            if (rate == 0) rate = C->frameRate = chart.getFrameRate(isLive);
            uint64_t s = 0, e = 0;
            const int64_t window = visibleFrameRange(s, e, rate, raw, current, firstLimit, endLimit);
            if (window == 0) return;
            uint64_t e2 = e;
            // Samples are read from s to e but placed against s to e2. With s = 100, e = 150 and a
            // window of 200, fifty samples are mapped into the range 100 to 300.
            if (cp.chartDisplay == DisplayScaleAllAgainstMax || (isLive && cp.chartDisplay == DisplayScaleCurrent))
                e2 = s + uint64_t(window);
            QPainterPath path;
            {
                VellimMutexLocker locker(C->lock);
                // Points into the latest filter result, so it may be used only while the lock
                // above is held.
                const std::vector<float>* post =
                    filtered && !C->postFilterResults.empty() ? &C->postFilterResults.back().filtered : nullptr;
                int page = 0;
                bool previous = false;
                int x = 0, y = 0;
                for (uint64_t i = s; i < e; ++i) {
                    float v;
                    // A filter result shorter than the visible range yields NaN past its end,
                    // which leaves a gap. Scale and offset are applied to the unfiltered values
                    // only.
                    if (filtered) v = post && i < post->size() ? (*post)[size_t(i)] : NAN;
                    else v = C->displayValue(int64_t(i), false) * C->scale + C->offset;
                    const bool number = !std::isnan(v);
                    // Missing values are mapped too, with 0 in their place, so that a page change
                    // inside a gap is noticed.
                    const int p = mapToViewport(painter, s, e2, g * (number ? v : 0.0f), int(i), x, y);
                    // A new page throws away the path so far, so only the last page reached is
                    // painted. If the samples fall on pages 0, 0, 1, 1, just the last two remain.
                    if (p != page) {
                        path = QPainterPath();
                        page = p;
                        if (number) path.moveTo(x, y);
                    } else if (number) {
                        // A NaN breaks the line: the values 1, 2, NaN, 4, 5 give two separate
                        // strokes.
                        if (previous) path.lineTo(x, y);
                        else path.moveTo(x, y);
                    }
                    previous = number;
                }
            }
            painter->save();
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(path);
            painter->restore();
        };
        // d. The value path, e. the filter path.
        if (cp.showCurves) valuePath(false);
        // Looked up in a scope of its own, so the lock is free again before valuePath takes it.
        bool hasPost;
        {
            VellimMutexLocker locker(C->lock);
            hasPost = !C->postFilterResults.empty();
        }
        if (!isLive && cp.showFilter && hasPost) valuePath(true);
    }
}

void CWPluginCurves::drawExtremes(CentralWindow*, QPainter* painter) {
    Chart& chart = *drawnChart;
    const ChartParams& cp = chart.cp;
    const Layout l = layoutOf(painter, chart, fontBaseSize, titleFontBaseSize);
    // Extremes are marked at frames, so they need a chart with a time axis.
    if (chart.actorId == -1 || chart.type == Chart3D || !l.timeView || !(cp.showMinimas || cp.showMaximas)) return;
    uint64_t start = 0, end = 0;
    float rate = 0;
    visibleFrameRange(start, end, rate, 0, -1, -1, -1);
    // The spin box holds percent: 15 becomes 0.15.
    const float threshold = float(form.extremesThreshold->value()) / 100.0f;
    for (int pass = 0; pass < 2; ++pass) {
        if ((pass == 0 && !cp.showMinimas) || (pass == 1 && !cp.showMaximas)) continue;
        for (const Curve_p& C : chart.getCurvesOfShot(0, false)) {
            if (!C || C->hidden) continue;
            std::vector<int32_t> minima, maxima;
            if (!chart.getCurveExtremes(C, threshold, minima, maxima)) continue;
            std::vector<int32_t>& list = pass == 0 ? minima : maxima;
            // Ascending order lets the loop below stop at the first index past the range, and
            // makes the polyline run from left to right.
            std::sort(list.begin(), list.end());
            const float g = valueFactor(*C);
            std::vector<QPoint> points;
            for (int32_t idx : list) {
                // The sign is tested first, since a negative index cast to unsigned would look
                // like a huge frame.
                if (idx < 0 || uint64_t(idx) < start) continue;
                if (uint64_t(idx) > end) break;
                VellimMutexLocker locker(C->lock);
                int x = 0, y = 0;
                const float v = C->displayValue(idx, false);
                if (std::isnan(v)) continue;
                // Points that fall on a later page than the first are left out.
                if (mapToViewport(painter, start, end, g * v, idx, x, y) == 0) points.emplace_back(x, y);
            }
            if (points.empty()) continue;
            const QColor base = colourOf(chart.cqp.extremesColor);
            painter->save();
            painter->setPen(QPen(QBrush(pass == 0 ? base.darker(200) : base.lighter(150)),
                                 std::max(0, cp.showExtremeLines ? cp.curveThickness : cp.trackPointThickness),
                                 Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (cp.showExtremeLines) painter->drawPolyline(points.data(), int(points.size()));
            else painter->drawPoints(points.data(), int(points.size()));
            painter->restore();
        }
    }
}
