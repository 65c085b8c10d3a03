// The current frame in the 2-D chart: a point and the value text of every
// curve, the track line, the gait figures, the shot's annotations and the
// markers of the period phases.
#include "chart/CWPluginCurves.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"

namespace {

// Draws the overlay for the current frame and places it with visibleFrameRange and mapToViewport,
// which turn a frame and a value into pixels. drawCurrentValues works on drawnChart, leaves at
// once when no option needs it, and then runs numbered steps that share one font, line height and
// current frame. The helpers before it settle units, colours, font size and whether the x axis
// counts frames. Samples are read under the lock of their curve, and a curve with another rate
// than the shot is first given its own sample index. The painter's state is saved before the first
// step and restored after the last.
constexpr float DEGREES = 57.29578f;

// Depends on the enum order: a kind inserted between CurveJoint and CurveCoronalAngle counts as an
// angle. Angular velocity is tested separately.
bool isAngleKind(int kind) { return (kind >= CurveJoint && kind <= CurveCoronalAngle) || kind == CurveAngularVelocity; }

// Angle kinds are held in radians and shown in degrees, so 0.5 becomes about 28.6; other values
// pass unchanged. The point's position and its text need the same factor, or they would disagree.
float valueFactor(const Curve& c) { return isAngleKind(c.curveId.curveType) ? DEGREES : 1.0f; }

// Keeps the low eight bits, since QColor accepts only 0 to 255. Values outside wrap instead of
// clamping: 256 becomes 0 and -1 becomes 255.
QColor colourOf(const ChartColor& c) { return QColor(c.r & 255, c.g & 255, c.b & 255); }

// Gives three significant digits, not three decimals: 65.43 becomes 65.4 and 1234 becomes
// 1.23e+03.
QString number3(double v) { return QString::number(v, 'g', 3); }

QFont regularFont(int points) {
    QFont f;
    // Qt refuses point sizes of zero or less, and pointSize can return 0 for a small viewport.
    f.setPointSize(std::max(1, points));
    f.setBold(false);
    return f;
}

// Text in its colour over a dark outline, starting at x on the baseline y.
void outlinedText(QPainter* painter, const QString& text, int x, int y, const QFont& font, const QColor& colour) {
    painter->save();
    painter->setFont(font);
    painter->setPen(QColor(0, 0, 0, 160));
    // Four copies shifted by one pixel form the outline; the coloured text has to come last or
    // they would cover it.
    for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        painter->drawText(x + d.x(), y + d.y(), text);
    painter->setPen(colour);
    painter->drawText(x, y, text);
    painter->restore();
}

// A shot without an entry in shotDisplay counts as switched off. The callers use 0 for drawing in
// the chart and 1 for the label at the joint.
bool shotSwitch(const Chart& chart, uint64_t shotId, size_t which) {
    auto it = chart.shotDisplay.find(shotId);
    return it != chart.shotDisplay.end() && it->second[which];
}

// Scales the text with the shorter viewport side. With fontSize 12, fontBase 8 and a side of 512
// the result is 49152 / 4096 = 12. The product is formed in 64 bits because the int factors could
// overflow, and the division truncates.
int pointSize(const Chart& chart, int fontBase, QPainter* painter) {
    const QRect vp = painter->viewport();
    const int64_t side = std::min(vp.width(), vp.height());
    return int(int64_t(chart.cp.fontSize) * fontBase * side / 4096);
}

// Tells whether x stands for frames of the shot. Only a periodic chart can answer no, when it
// shows statistics alone or uses one of the two aligned types; the current values, track line and
// annotations are then left out.
bool timeViewOf(const Chart& chart) {
    return chart.type != ChartPeriodic ||
           (chart.cp.chartDisplay != DisplayStatsOnly && chart.cp.periodizationType != WalkingAligned &&
            chart.cp.periodizationType != RunningAligned);
}

} // namespace

void CWPluginCurves::drawCurrentValues(CentralWindow* viewport, QPainter* painter) {
    Chart& chart = *drawnChart;
    const ChartParams& cp = chart.cp;
    if (!(cp.trackLine || cp.trackPoint || cp.showValuesTrack || cp.showValuesCorner || cp.showValuesJoint ||
          cp.showStridesLength || cp.showStridesWidth || cp.showStridesCadence || cp.showAnnotations ||
          cp.showPrimary || cp.showSecondary || cp.showTertiary || cp.showQuaternary || cp.showQuinary ||
          cp.showPeriodizationCount))
        return;
    const QRect vp = painter->viewport();
    const int W = vp.width(), H = vp.height();
    const bool timeView = timeViewOf(chart);
    const bool periodic = chart.type == ChartPeriodic;
    const bool live = isLive;
    // A frame of -1 means there is no current frame and skips the values and the track line.
    const int b = currentFrame();
    const QFont font = regularFont(pointSize(chart, fontBaseSize, painter));
    // Measured for the painter's device so that the row height fits its resolution; h is the line
    // spacing of the corner values and the gait figures.
    const int h = QFontMetrics(font, painter->device()).height();
    std::shared_ptr<Shot> shot = CWInterface::shownShot();
    // A missing shot or a zero denominator gives 0, which later makes the rate ratio fall back to
    // 1.
    const double shotRate =
        shot && shot->framerate.den != 0 ? double(shot->framerate.num) / double(shot->framerate.den) : 0.0;

    // A return added between here and the final restore would leave the painter's state stack
    // unbalanced.
    painter->save();
    painter->setFont(font);
    // 1. The current values.
    if (timeView && b != -1) {
        int hiddenBefore = 0;
        // The loop walks its own copy of the list, so a change to chart.curves during a pass does
        // not disturb the iteration.
        const std::vector<Curve_p> curves = chart.curves;
        for (size_t index = 0; index < curves.size(); ++index) {
            const Curve_p& C = curves[index];
            if (!C) continue;
            if (C->hidden) {
                // Hidden curves take no row in the corner list: with only curve 1 hidden, curve 2
                // moves up to row 2 - 1 = 1.
                ++hiddenBefore;
                continue;
            }
            // Held until the pass ends, also on the later continue exits, so that sample count,
            // window and values belong together.
            VellimMutexLocker locker(C->lock);
            const float g = valueFactor(*C);
            const uint64_t raw = C->values.size();
            float rate = C->frameRate != 0 ? C->frameRate : chart.getFrameRate(live);
            // A negative bound leaves that side open: bounds of -1 and -1 with 900 samples give 0
            // to 900. The count is capped because the limits are int.
            const int firstLimit = C->valueWindow[0] < 0 ? 0 : C->valueWindow[0];
            const int endLimit = C->valueWindow[1] < 0 ? int(std::min<uint64_t>(raw, INT32_MAX)) : C->valueWindow[1];
            uint64_t s = 0, e = 0;
            const int64_t window = visibleFrameRange(s, e, rate, raw, b, firstLimit, endLimit);
            // In this mode the axis spans the returned window length instead of the range's own
            // end: s = 100 with a window of 60 gives e = 160.
            if (periodic && cp.chartDisplay == DisplayScaleAllAgainstMax) e = s + uint64_t(window);
            // A curve sampled at another rate than the shot is read at the same moment.
            const double ratio = shotRate > 0 && C->frameRate > 0 ? double(C->frameRate) / shotRate : 1.0;
            // Truncation picks the sample at or before the moment: a 25 Hz curve in a 50 fps shot
            // has ratio 0.5, so frame 61 gives 30.5 and sample 30.
            const double jd = std::trunc(double(b) * ratio);
            // The range is tested before the cast, since converting a double that does not fit is
            // undefined. The limit is that of int because j is narrowed for mapToViewport; -1
            // stands for no sample.
            const int64_t j = jd >= 0 && jd < 2147483647.0 ? int64_t(jd) : -1;
            const float v = C->displayValue(j, cp.showFilter);
            int x = 0, y = 0;
            mapToViewport(painter, s, e, g * v, int(j), x, y);
            // A shotId of 0 marks the chart's own shot, which needs no switch.
            const bool ownShot = C->curveId.shotId == 0;
            const bool shownInChart = ownShot || shotSwitch(chart, C->curveId.shotId, 0);
            if (cp.trackPoint && !live && shownInChart) {
                // The round cap turns the single point into a disc as wide as the pen. Negative
                // widths are raised to 0, which Qt draws one pixel wide.
                painter->setPen(QPen(QBrush(colourOf(chart.cqp.trackPointColor)), std::max(0, cp.trackPointThickness),
                                     Qt::SolidLine, Qt::RoundCap));
                painter->drawPoint(x, y);
            }
            const bool joint = C->id3D != -1;
            if (!(cp.showValuesTrack || cp.showValuesCorner || (cp.showValuesJoint && joint))) continue;
            QString text;
            if (cp.showCurves) {
                // This raw is the unfiltered sample and hides the sample count of the same name.
                // An index outside the values gives NaN, so the text shows nan.
                const float raw = j >= 0 && uint64_t(j) < C->values.size() ? C->values[size_t(j)]
                                                                            : std::numeric_limits<float>::quiet_NaN();
                text += number3(double(g * raw));
            }
            if (cp.showCurves && cp.showFilter) text += " / ";
            // With both options on, 12.34 raw and 12.1 filtered in cm read "12.3 / 12.1 cm f"; the
            // closing f marks that a filtered value is included.
            if (cp.showFilter) text += number3(double(g * C->displayValue(j, true)));
            text += " " + QString::fromStdString(C->measurementUnit());
            if (cp.showFilter) text += " f";
            painter->setPen(colourOf(C->color));
            if (cp.showValuesTrack && shownInChart) painter->drawText(x, y - h - 2, text);
            if (cp.showValuesCorner)
                painter->drawText(int(float(W) * cp.gridOffsetX), H / 20 + h * (int(index) - hiddenBefore), text);
            if (cp.showValuesJoint && joint && !isDeviceCurveType(C->curveId.curveType) &&
                (ownShot || shotSwitch(chart, C->curveId.shotId, 1))) {
                const Curve3D_p track = chart.findCurve3D(C->id3D, C->curveId.skelId, Curve3DJoint);
                if (!track) continue;
                // The 3D track is read at the shot frame b, not at the curve's sample index j.
                const ChartPoint3 P = track->pointAt(uint64_t(b));
                const CamMat4& M = viewport->camera.getProjection();
                float hp[3] = {0, 0, 0};
                // Multiplies the projection by the point with a fourth coordinate of 1. The
                // division by the third component follows, so (800, 600, 2) lands at image
                // position (400, 300), and a zero there has no image point.
                for (int r = 0; r < 3; ++r)
                    hp[r] = M(r, 0) * P[0] + M(r, 1) * P[1] + M(r, 2) * P[2] + M(r, 3);
                if (hp[2] == 0) continue;
                float px = 0, py = 0;
                viewport->imageToWidget(hp[0] / hp[2], hp[1] / hp[2], px, py);
                // A point near the camera plane can project to huge or non-finite coordinates,
                // which must not be cast to int.
                if (std::isfinite(px) && std::isfinite(py) && std::fabs(px) < 1e7f && std::fabs(py) < 1e7f)
                    painter->drawText(int(px), int(py), text);
            }
        }
    }
    // The chart's own frame window.
    auto chartX = [&](int frame, int& x) {
        // Each frame is placed in the window computed for that frame, not for the current one. A
        // nonzero result tells the caller to skip the mark.
        uint64_t s = 0, e = 0;
        float rate = 0;
        const int64_t window = visibleFrameRange(s, e, rate, 0, frame, -1, -1);
        if (periodic && cp.chartDisplay == DisplayScaleAllAgainstMax) e = s + uint64_t(window);
        int y = 0;
        return mapToViewport(painter, s, e, 0.0f, frame, x, y);
    };
    // 2. The track line.
    if (timeView && b != -1 && cp.trackLine && !live) {
        int x = 0;
        uint64_t s = 0, e = 0;
        float rate = 0;
        visibleFrameRange(s, e, rate, 0, b, -1, -1);
        int y = 0;
        mapToViewport(painter, s, e, 0.0f, b, x, y);
        painter->setPen(QPen(QBrush(colourOf(chart.cqp.trackLineColor)), std::max(0, cp.trackLineThickness)));
        painter->drawLine(x, 0, x, H);
    }
    // 3. The gait figures, millimetres shown in centimetres.
    {
        const int x0 = int(float(W) * cp.gridOffsetX * 1.5f);
        const QColor colour = colourOf(chart.cqp.stridesColor);
        if (cp.showStridesLength) {
            float cl = 0, cr = 0, ml = 0, mr = 0;
            // The first pair is for the current frame and appears only in a time view; the second
            // pair is always written. 654 mm reads 65.4 cm.
            const float speed = chart.getStrideFigures(b, live, &cl, &cr, &ml, &mr);
            QString t = "Length left: ";
            if (timeView) t += number3(cl / 10.0) + " / ";
            t += number3(ml / 10.0) + " cm  right: ";
            if (timeView) t += number3(cr / 10.0) + " / ";
            t += number3(mr / 10.0) + " cm ";
            if (speed > 0) t += "   estimated speed: " + number3(speed) + " m/s";
            outlinedText(painter, t, x0, H / 20, font, colour);
        }
        if (cp.showStridesWidth) {
            float cl = 0, cr = 0, ml = 0, mr = 0;
            if (chart.getStepFigures(b, live, &cl, &cr, &ml, &mr)) {
                QString t = "Width left: ";
                if (timeView) t += number3(cl / 10.0) + " / ";
                t += number3(ml / 10.0) + " cm  right: ";
                if (timeView) t += number3(cr / 10.0) + " / ";
                t += number3(mr / 10.0) + " cm ";
                outlinedText(painter, t, x0, H / 20 + (cp.showStridesLength ? h : 0), font, colour);
            }
        }
        // The row follows from the switches, not from what was drawn, so a width line without
        // figures leaves its row empty.
        if (cp.showStridesCadence)
            outlinedText(painter, number3(chart.getCadence(live)) + " steps per minute", x0,
                         H / 20 + (cp.showStridesLength ? h : 0) + (cp.showStridesWidth ? h : 0), font, colour);
        if (cp.showPeriodizationCount)
            outlinedText(painter, QString::number(qulonglong(chart.getPeriodCount(live, false, PeriodizationAll))) +
                                      " periods",
                         x0, 3 * h + H / 20, font, colour);
    }
    // 4. The shot's annotations.
    if (cp.showAnnotations && timeView && !live && shot) {
        painter->setPen(QPen(QBrush(colourOf(chart.cqp.trackLineColor)), 1));
        for (const auto& entry : shot->annotations) {
            int x = 0;
            if (chartX(entry.second.start, x) != 0) continue;
            painter->drawLine(x, 0, x, H);
            painter->drawText(x + 3, H - H / 20, QString::fromStdString(entry.second.text));
        }
    }
    // 5. The period phases.
    if (cp.showPrimary || cp.showSecondary || cp.showTertiary || cp.showQuaternary || cp.showQuinary) {
        painter->setPen(QPen(QBrush(colourOf(chart.cqp.trackLineColor)), std::max(0, cp.trackLineThickness)));
        auto phaseName = [&](int p) {
            return QString::fromStdString(periodizationEventName(cp.periodizationType, p));
        };
        if (timeView) {
            // Whole charts and the modes that are not limited to the current period mark every
            // entry; otherwise each phase gets one mark.
            const bool everyEntry = !periodic || (cp.chartDisplay != DisplayShowCurrentUnscaled &&
                                                  cp.chartDisplay != DisplayScaleCurrent);
            const PositionList P0 = chart.getPeriodStat(live, PeriodizationAll, 0);
            int d = 0;
            // Takes the last listed start not after b, which relies on ascending order: starts 10,
            // 50 and 90 with b = 60 give 50. Without a match d stays 0.
            if (P0)
                for (int32_t f : *P0)
                    if (f <= b) d = f;
            auto mark = [&](int frame, const QString& name) {
                int x = 0;
                if (chartX(frame, x) != 0) return;
                painter->drawLine(x, 0, x, H);
                painter->drawText(x + 3, H - H / 20, name);
            };
            if (cp.showPrimary && P0) {
                if (everyEntry) {
                    for (int32_t f : *P0) mark(f, phaseName(0));
                } else {
                    mark(d, phaseName(0));
                }
            }
            for (int p = 1; p < 5; ++p) {
                if (!chart.isPhaseShown(p)) continue;
                const PositionList Pp = chart.getPeriodStat(live, PeriodizationAll, p);
                if (!Pp) continue;
                if (everyEntry) {
                    for (int32_t f : *Pp) mark(f, phaseName(p));
                } else {
                    // The first entry after the period start belongs to the current period: with d
                    // = 50, entries 30, 70 and 110 mark 70.
                    for (int32_t f : *Pp)
                        if (f > d) {
                            mark(f, phaseName(p));
                            break;
                        }
                }
            }
        } else if (cp.periodizationType != WalkingAligned && cp.periodizationType != RunningAligned) {
            // Only periodic charts showing statistics alone get here, so x is a fraction of the
            // period.
            for (int p = 0; p < 5; ++p) {
                if (!chart.isPhaseShown(p) || phaseName(p).isEmpty()) continue;
                const float c = chart.getPhaseFraction(live, PeriodizationAll, p, 0, PeriodizationAll);
                int x = int(float(W) * c);
                // Squeezes the position between the side margins: W = 1000, c = 0.6 and an offset
                // of 0.1 give 0.8 * 600 + 100 + 1 = 581.
                if (cp.gridOffsetX > 0)
                    x = int((1.0f - 2.0f * cp.gridOffsetX) * float(int(float(W) * c)) + float(W) * cp.gridOffsetX + 1);
                painter->drawLine(x, 0, x, H);
                painter->drawText(x + 3, H / 20, phaseName(p) + " " + number3(double(c) * 100) + "%");
            }
        }
    }
    painter->restore();
}
