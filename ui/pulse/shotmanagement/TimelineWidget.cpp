/*
 * Draws a strip of frames with ticks, numbers, in and out markers, annotations and pose ranges
 * into the view's scene, and turns mouse and wheel input into frame changes and edits of the shot.
 * firstFrame, visibleCount and the widget's width define the mapping between frames and pixels
 * that drawing and hit testing share. rebuild lays everything out anew from the stored values,
 * while the setters move existing items and call it in case the view has changed. The scene owns
 * the items, and the pointers kept here must be dropped whenever it is cleared. Frames count from
 * 0 inside and from 1 where the user sees them.
 */
#include "shotmanagement/TimelineWidget.h"

#include <QFontMetricsF>

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/shot/Shot.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/AnnotationDialog.h"
#include "shotmanagement/ShotManagementDrawing.h"

namespace {

const QColor BACKGROUND(40, 40, 40);
const QColor FORCED_BACKGROUND(72, 72, 72);
const QColor IN_SHADE(190, 73, 72, 128);
const QColor OUT_SHADE(190, 72, 73, 128);
const QColor SELECTION(0, 0, 255, 128);
// Puts the marker and shade of an unset out point far right of the strip, so the items exist and
// setOutPoint only has to move them.
constexpr double UNSET_OUT_X = 2147483648.0; // two to the power 31

QColor textColor() { return QColor(themeTextColor); }

// The pointed ends reach 2.5 beyond both sides, so an annotation of length 0 still shows as a
// shape 5 wide.
QPolygonF bracketShape(double w) {
    return QPolygonF({QPointF(0, 6), QPointF(-2.5, 8), QPointF(-2.5, 9), QPointF(0, 11), QPointF(w, 11),
                      QPointF(w + 2.5, 9), QPointF(w + 2.5, 8), QPointF(w, 6)});
}

// x = 0 is the line of the frame itself. The flags point left here and right in the out marker,
// away from the range between the two.
QPolygonF inMarkerShape() {
    return QPolygonF({QPointF(0, 7), QPointF(0, 0), QPointF(-5, 0), QPointF(0, 7), QPointF(0, 25), QPointF(-5, 25),
                      QPointF(0, 18)});
}

QPolygonF outMarkerShape() {
    return QPolygonF({QPointF(0, 7), QPointF(0, 0), QPointF(5, 0), QPointF(0, 7), QPointF(0, 25), QPointF(5, 25),
                      QPointF(0, 18)});
}

// The active shot when it is a recorded one.
std::shared_ptr<Shot> recordedActiveShot() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot || shot.get() == Shot::getLiveShot()) return nullptr;
    return shot;
}

bool isDecadeTwo(long long c) {
    while (c >= 10 && c % 10 == 0) c /= 10;
    return c == 2;
}

} // namespace

TimelineWidget::TimelineWidget(QWidget* parent) : QGraphicsView(parent) {
    // Without tracking, moves arrive only while a button is down and the frame tooltip could not
    // follow the cursor.
    setMouseTracking(true);
    setToolTipDuration(1000000);
    // Keeps scene and widget coordinates equal, which framePosition and pointedFrame rely on.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QGraphicsScene* TimelineWidget::ensureScene() { return scene(); }

// Has to follow each clearing of the scene, which deletes the items. The entries in markers and
// poseRanges stay, so that pose ranges can be drawn again from their data.
void TimelineWidget::forgetItems() {
    rangeBracket = nullptr;
    currentLine = nullptr;
    inMarker = outMarker = nullptr;
    inShade = outShade = nullptr;
    selectionRect = nullptr;
    for (auto& m : markers) m.second.item = nullptr;
    for (PoseRange& r : poseRanges) r.item = nullptr;
}

void TimelineWidget::clearScene() {
    if (QGraphicsScene* s = scene()) s->clear();
    forgetItems();
}

// n frames span n - 1 gaps, so the first frame sits on the left edge and the last on the right:
// 101 frames in 1000 pixels are 10 apart. The lower bound of 1 avoids a division by zero for one
// frame or none.
double TimelineWidget::pixelsPerFrame() const {
    return static_cast<double>(width()) / std::max(1, visibleCount - 1);
}

double TimelineWidget::framePosition(int frame) const {
    return (static_cast<double>(frame) - firstFrame) * pixelsPerFrame();
}

// The inverse of framePosition, rounded to the nearest frame. With 101 frames in 1000 pixels, x =
// 47 gives 4.7, plus 0.5 is 5.2, cut to 5. During a drag x can lie outside the widget, so the
// result is held within the visible frames.
int TimelineWidget::pointedFrame(int x) const {
    if (visibleCount <= 0 || width() <= 0) return firstFrame;
    const long long product = static_cast<long long>(x) * (visibleCount - 1);
    long long k = static_cast<long long>(std::trunc(static_cast<float>(product) / width() + 0.5));
    k = std::max(0LL, std::min(k, static_cast<long long>(visibleCount - 1)));
    int f = firstFrame + static_cast<int>(k);
    // A zoom that lays out more frames than the shot has must not hand out a
    // frame past its end.
    if (frameCount > 0) f = std::min(f, frameCount - 1);
    return std::max(f, 0);
}

std::vector<int> TimelineWidget::labelNumbers() const { return labelNumbers_; }

// Only stores the count; the strip follows with the next layOut.
void TimelineWidget::setFrameCount(int count) { frameCount = std::max(0, count); }

void TimelineWidget::reset() {
    clearScene();
    selectionStart = -1;
    setBackgroundBrush(BACKGROUND);
    currentFrame = 0;
    inPoint = 0;
    outPoint = OUT_POINT_UNSET;
    markers.clear();
    poseRanges.clear();
    visibleCount = 0;
    zoom = 1.0f;
    firstFrame = 0;
    labelNumbers_.clear();
}

// Lays out count frames, of which count * zoom are in view: 250 at zoom 0.5 show 125. The mapping
// fields are set before anything is drawn, because all positions derive from them. The old items
// go first, and markers, selection, annotations and pose ranges are then made again from the
// stored values.
void TimelineWidget::rebuild(int first, int count) {
    QGraphicsScene* s = scene();
    if (!s) return;
    // A fixed scene rectangle keeps an unset out marker, placed far to the right, from stretching
    // the scene.
    s->setSceneRect(QRectF(rect()));
    if (count == 0) return;
    const float w = static_cast<float>(width());
    // Nothing that affects the mapping has changed, so the items stay. This makes the calls from
    // setInPoint and setOutPoint cheap.
    if (static_cast<int>(count * zoom) == visibleCount && first == firstFrame && w == builtWidth) return;
    frameCount = count;
    visibleCount = static_cast<int>(count * zoom);
    firstFrame = first;
    builtWidth = w;
    setBackgroundBrush(BACKGROUND);
    clearScene();

    const double ppf = pixelsPerFrame();
    layOutScale(ppf, w);

    currentLine = s->addLine(0, 0, 0, STRIP_HEIGHT, QPen(textColor()));
    currentLine->setPos(framePosition(currentFrame), 0);
    currentLine->setZValue(100);

    inMarker = s->addPolygon(inMarkerShape(), QPen(Qt::red), QBrush(Qt::red));
    inMarker->setPos(framePosition(inPoint), 0);
    inMarker->setZValue(50);
    inMarker->setToolTip(QString("In Marker at frame %1").arg(inPoint + 1));
    inShade = s->addRect(0, 0, framePosition(inPoint), STRIP_HEIGHT, QPen(Qt::NoPen), QBrush(IN_SHADE));
    inShade->setZValue(45);

    const bool outSet = outPoint != OUT_POINT_UNSET;
    const double outX = outSet ? framePosition(outPoint) : UNSET_OUT_X;
    outMarker = s->addPolygon(outMarkerShape(), QPen(Qt::red), QBrush(Qt::red));
    outMarker->setPos(outX, 0);
    outMarker->setZValue(50);
    if (outSet) outMarker->setToolTip(QString("Out Marker at frame %1").arg(outPoint + 1));
    outShade = s->addRect(outX, 0, s->width(), STRIP_HEIGHT, QPen(Qt::NoPen), QBrush(OUT_SHADE));
    outShade->setZValue(45);

    if (selectionStart != -1) placeSelectionRect(selectionStart, selectionEnd);

    if (std::shared_ptr<Shot> shot = Shot::getActiveShot()) updateAnnotationMarkers(shot->annotations);

    for (PoseRange& r : poseRanges)
        if (!r.item && (r.firstFlag || r.secondFlag)) drawPoseRange(r, ppf);
}

void TimelineWidget::layOutScale(double ppf, double w) {
    QGraphicsScene* s = scene();
    // Tick step: every frame while frames are 5 pixels apart, else the first of
    // 2, 5, 10, 20, 50 … whose ticks are.
    long long t = 1;
    if (ppf < 5.0) {
        static const int mantissas[] = {2, 5, 10};
        long long scale = 1;
        bool found = false;
        while (!found && scale < (1LL << 40)) {
            for (int mant : mantissas) {
                const long long c = mant * scale;
                // Steps 2, 20, 200 and so on are measured against the number of frames, the others
                // against the gaps, so the former need slightly more room. With 401 frames in 1000
                // pixels, step 2 gives 2000 / 401 = 4.99 and fails, then step 5 gives 5000 / 400 =
                // 12.5 and is taken.
                const double spacing = isDecadeTwo(c) ? c * w / visibleCount : c * w / std::max(1, visibleCount - 1);
                if (spacing >= 5.0) {
                    t = c;
                    found = true;
                    break;
                }
            }
            scale *= 10;
        }
    }
    // The largest power of ten not above the tick step: 10 for a step of 50, 1 for a step of 5.
    long long d = 1;
    while (d * 10 <= t) d *= 10;
    tickStep_ = static_cast<int>(t);

    // Numbers: every multiple of the decade in view.
    QFont font("Roboto Condensed", 8);
    std::vector<QGraphicsSimpleTextItem*> labels;
    std::vector<long long> numbers;
    const long long end = static_cast<long long>(firstFrame) + visibleCount;
    // k is the number as shown, one more than the frame index. With firstFrame 25 and d = 10 the
    // first label is 25 - 5 + 10 = 30, drawn at index 29, four frames from the left edge. The
    // condition on k - 1 lets in the number of the last visible frame.
    for (long long k = firstFrame - (firstFrame % d) + d; k - 1 < end; k += d) {
        QGraphicsSimpleTextItem* item = s->addSimpleText(QString("%1").arg(k), font);
        item->setBrush(textColor());
        const double iw = item->boundingRect().width();
        double x = (k - 1 - firstFrame) * ppf - iw / 2;
        if (x + iw > w) x = w - iw;
        // Comes after the right-hand correction, so a label wider than the strip starts at the
        // left edge.
        if (x < 0) x = 0;
        item->setPos(x, 6);
        labels.push_back(item);
        numbers.push_back(k);
    }

    // Thinning: the smallest factor 1, 2, 5, 10, 20 … at which the labels it
    // keeps stand at least a digit's width apart where they are drawn; labels
    // that merely do not overlap read as one number ("145150"). The edge
    // labels are pushed inside the strip, so the last one can sit closer to
    // its neighbour than the label spacing: judge the kept labels at their
    // drawn places.
    const double gap = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
    long long n = 1;
    for (long long scale = 1;; scale *= 10) {
        bool done = false;
        for (int mant : {1, 2, 5}) {
            n = mant * scale;
            const long long step = n * d;
            bool overlap = false;
            double previousRight = -1e300;
            for (size_t i = 0; i < labels.size() && !overlap; ++i) {
                if (numbers[i] % step != 0) continue;
                const double left = labels[i]->x();
                overlap = previousRight + gap > left;
                previousRight = left + labels[i]->boundingRect().width();
            }
            // A factor larger than the numbers in view keeps no label and so has no overlap, which
            // ends the search.
            if (!overlap) {
                done = true;
                break;
            }
        }
        if (done || scale > (1LL << 40)) break;
    }
    const long long m = n * d;
    labelStep_ = static_cast<int>(m);
    labelNumbers_.clear();
    for (size_t i = 0; i < labels.size(); ++i) {
        if (numbers[i] % m != 0) {
            // removeItem hands the label back to the caller, so it has to be deleted here.
            s->removeItem(labels[i]);
            delete labels[i];
        } else {
            labelNumbers_.push_back(static_cast<int>(numbers[i]));
        }
    }

    const QPen pen(textColor());
    // p also counts from 1. Ticks whose number is a multiple of the label step are drawn 10 high,
    // the others 5.
    for (long long p = firstFrame - (firstFrame % t) + t; p < end; p += t) {
        const double x = (p - 1 - firstFrame) * ppf;
        s->addLine(x, 0, x, p % m == 0 ? 10 : 5, pen);
    }
}

void TimelineWidget::layOut() { rebuild(firstFrame, frameCount); }

// For callers that have already changed firstFrame or zoom. rebuild would compare the new
// firstFrame with itself and could return early; a visibleCount of 0 prevents that. The forced
// background stays only if rebuild finds no frames.
void TimelineWidget::forcedRebuild() {
    clearScene();
    setBackgroundBrush(FORCED_BACKGROUND);
    visibleCount = 0;
    rebuild(firstFrame, frameCount);
}

void TimelineWidget::drawPoseRange(PoseRange& r, double ppf) {
    QGraphicsScene* s = scene();
    if (!s) return;
    const QColor colour(static_cast<int>(r.red * 255), static_cast<int>(r.green * 255), static_cast<int>(r.blue * 255),
                        128);
    // A range covers its end frames in full, half a frame beyond each centre. Frames 10 to 12 at 4
    // pixels per frame, from firstFrame 0, start at 38 and are 12 wide. Rows are 3 apart and 2
    // high.
    QGraphicsRectItem* item = s->addRect((r.from - firstFrame - 0.5) * ppf, r.row * 3 + 1, (r.to - r.from + 1) * ppf, 2,
                                         QPen(colour), QBrush(colour));
    item->setZValue(r.firstFlag && r.secondFlag ? -10 : -9);
    r.item = item;
}

void TimelineWidget::placeSelectionRect(int from, int to) {
    QGraphicsScene* s = scene();
    if (!s) return;
    const double ppf = pixelsPerFrame();
    // The ends may come in either order, since a selection can be dragged to the left.
    const QRectF r(framePosition(std::min(from, to)), 0, std::abs(to - from) * ppf, 50);
    if (!selectionRect) {
        selectionRect = s->addRect(r, QPen(Qt::NoPen), QBrush(SELECTION));
    } else {
        selectionRect->setRect(r);
    }
    selectionRect->setVisible(true);
}

void TimelineWidget::addAnnotationMarker(int frame, const ShotAnnotation& annotation) {
    QGraphicsScene* s = scene();
    // One marker per start frame: of several annotations that start together, the first one handed
    // in is drawn.
    if (!s || markers.count(frame)) return;
    const QColor colour = pointToColor(annotation.point);
    QGraphicsPolygonItem* item =
        s->addPolygon(bracketShape(annotation.length * pixelsPerFrame()), QPen(colour), QBrush(colour));
    item->setOpacity(0.5);
    item->setZValue(-1);
    item->setPos(framePosition(frame), 0);
    AnnotationMarker marker;
    marker.length = annotation.length;
    marker.text = annotation.text;
    marker.colour = annotation.point;
    marker.item = item;
    markers.emplace(frame, std::move(marker));
}

void TimelineWidget::updateAnnotationMarkers(const std::multimap<int, ShotAnnotation>& annotations) {
    // Deleting an item also takes it out of the scene. After clearScene the pointers are null and
    // the delete does nothing.
    for (auto& m : markers) delete m.second.item;
    markers.clear();
    for (const auto& entry : annotations) addAnnotationMarker(entry.first, entry.second);
}

void TimelineWidget::removeAnnotationMarker(ShotAnnotation annotation) {
    auto it = markers.find(annotation.start);
    if (it == markers.end()) return;
    delete it->second.item;
    markers.erase(it);
}

void TimelineWidget::setInPoint(int frame) {
    std::shared_ptr<Shot> shot = recordedActiveShot();
    if (!shot) return;
    inPoint = frame;
    if (frame != shot->inPoint) {
        shot->inPoint = frame;
        ShotMetaDataRegistry::instance().setValue(shot->shotId, "InPoint", std::to_string(frame));
        shot->needsSaving = true;
    }
    // The two setters call each other to keep the in point at or before the out point. With an out
    // point of 30, setting the in point to 50 moves the out point to 50, where 50 < 50 fails and
    // the exchange ends. inPoint must therefore be assigned before this call.
    if (outPoint < frame) setOutPoint(frame);
    // Tested after setOutPoint, which may have rebuilt the scene and replaced the items. Before
    // the first rebuild there are none, and the stored value is drawn later.
    if (inMarker) {
        inMarker->setPos(framePosition(inPoint), 0);
        inMarker->setToolTip(QString("In Marker at frame %1").arg(inPoint + 1));
        inShade->setRect(0, 0, framePosition(inPoint), STRIP_HEIGHT);
        rebuild(firstFrame, frameCount);
    }
}

void TimelineWidget::setOutPoint(int frame) {
    std::shared_ptr<Shot> shot = recordedActiveShot();
    if (!shot) return;
    // A negative frame removes the out point, and the marker for "unset" is what the shot and the
    // registry then hold.
    const int value = frame < 0 ? OUT_POINT_UNSET : frame;
    outPoint = value;
    if (value != shot->outPoint) {
        shot->outPoint = value;
        ShotMetaDataRegistry::instance().setValue(shot->shotId, "OutPoint", std::to_string(value));
        shot->needsSaving = true;
    }
    if (value < inPoint) setInPoint(value);
    if (inMarker && outMarker) {
        const bool set = outPoint != OUT_POINT_UNSET;
        const double x = set ? framePosition(outPoint) : UNSET_OUT_X;
        outMarker->setPos(x, 0);
        outMarker->setToolTip(set ? QString("Out Marker at frame %1").arg(outPoint + 1) : QString());
        if (outShade) outShade->setRect(x, 0, scene() ? scene()->width() : width(), STRIP_HEIGHT);
        rebuild(firstFrame, frameCount);
    }
}

// Moves only firstFrame; the caller redraws. With 1000 frames at zoom 0.25, 250 are in view: frame
// 500 gives 375, frame 50 would give -75 and becomes 0, and frame 950 would give 825, past the
// end, and becomes 750.
void TimelineWidget::centreOn(int frame) {
    const int v = static_cast<int>(frameCount * zoom);
    firstFrame = frame - v / 2;
    if (firstFrame < 0) {
        firstFrame = 0;
    } else if (firstFrame + v > frameCount) {
        firstFrame = std::max(0, frameCount - v);
    }
}

void TimelineWidget::setCurrentFrame(int frame) {
    // With Ctrl as the only modifier, the selection runs from the last frame set without it to
    // this one. lastFrame is left alone meanwhile, so it stays the anchor while the selection
    // grows or shrinks.
    if (QApplication::keyboardModifiers() == Qt::ControlModifier) {
        selectionStart = lastFrame;
        selectionEnd = frame;
        placeSelectionRect(selectionStart, selectionEnd);
    } else {
        lastFrame = frame;
    }
    // A frame outside the view brings a new view centred on it. The line is placed afterwards,
    // because the rebuild still uses the old currentFrame.
    if (frame < firstFrame || frame >= firstFrame + visibleCount) {
        centreOn(frame);
        forcedRebuild();
    }
    currentFrame = frame;
    if (currentLine) {
        currentLine->setPos(width() * static_cast<double>(frame - firstFrame) / std::max(1, visibleCount - 1), 0);
        currentLine->setPen(QPen(textColor()));
    }
}

void TimelineWidget::clearPoseRanges() {
    for (PoseRange& r : poseRanges) delete r.item;
    poseRanges.clear();
}

void TimelineWidget::addPoseRange(int from, int to, float red, float green, float blue, int row, bool firstFlag,
                                  bool secondFlag) {
    bool rebuildDue = false;
    // After a change of width the earlier ranges are dropped as well, and only those added from
    // this call on are shown.
    if (static_cast<float>(width()) != builtWidth) {
        clearScene();
        poseRanges.clear();
        rebuildDue = true;
    }
    PoseRange r;
    r.from = from;
    r.to = to;
    r.red = red;
    r.green = green;
    r.blue = blue;
    r.row = row;
    r.firstFlag = firstFlag;
    r.secondFlag = secondFlag;
    poseRanges.push_back(r);
    const double ppf = static_cast<double>(width()) / std::max(1, visibleCount - 1);
    for (PoseRange& p : poseRanges)
        if (!p.item && (p.firstFlag || p.secondFlag)) drawPoseRange(p, ppf);
    // Clears the scene once more and draws the range again from poseRanges together with the rest.
    if (rebuildDue) rebuild(firstFrame, frameCount);
}

void TimelineWidget::wheelEvent(QWheelEvent* event) {
    if (frameCount == 0) {
        event->ignore();
        return;
    }
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (event->modifiers() & Qt::ControlModifier) {
        float z = zoom;
        if (delta > 0) {
            z = zoom * 0.9f;
            // At least 10 frames stay in view. With 200 frames at zoom 0.05, one more step would
            // leave 9, so z goes back to 0.05 and the event is ignored below. A shot of 5 frames
            // gets zoom 2, and pointedFrame then caps the result at its last frame.
            if (frameCount * z < 10) z = 10.0f / frameCount;
        } else {
            z = std::min(zoom * 1.1111112f, 1.0f);
        }
        if (z == zoom) {
            // An ignored wheel event goes on to the parent widget, which may scroll instead.
            event->ignore();
            return;
        }
        const int v = static_cast<int>(frameCount * z);
        zoom = z;
        // Zooming keeps the current frame in the middle, not the one under the cursor, as far as
        // the ends of the shot allow.
        firstFrame = currentFrame - v / 2;
        if (firstFrame < 0) firstFrame = 0;
        else if (firstFrame + v > frameCount) firstFrame = std::max(0, frameCount - v);
    } else {
        const int v = static_cast<int>(frameCount * zoom);
        // A tenth of the visible frames, 25 of 250. With fewer than 10 in view the step is 0 and
        // the event is passed on.
        const int step = static_cast<int>(frameCount * zoom * 0.1f);
        int first = firstFrame;
        if (delta > 0) {
            first = std::max(0, firstFrame - step);
        } else {
            first = firstFrame + step;
            if (first + v > frameCount) first = std::max(0, frameCount - v);
        }
        if (first == firstFrame) {
            event->ignore();
            return;
        }
        firstFrame = first;
    }
    forcedRebuild();
    event->accept();
}

// from and to count from 1. The local shared pointer keeps the shot alive while the dialog runs
// its own event loop.
void TimelineWidget::runAnnotationDialog(int from, int to) {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return;
    AnnotationDialog dialog(this, shot.get(), "Set Marker", from, to);
    if (dialog.exec() == QDialog::Accepted) {
        shot->needsSaving = true;
        emit setNeedsSaving();
        updateAnnotationMarkers(shot->annotations);
    }
}

void TimelineWidget::mousePressEvent(QMouseEvent* event) {
    const int f = pointedFrame(event->pos().x());
    if (event->button() == Qt::LeftButton) {
        if (event->modifiers() & Qt::ShiftModifier) rangeAnchor = f;
        if (event->modifiers() & Qt::ControlModifier) {
            selectionStart = selectionEnd = f;
            if (selectionRect) selectionRect->setVisible(false);
        }
        // Set before the signal, because a receiver that calls setCurrentFrame with Ctrl held
        // starts the selection at lastFrame.
        lastFrame = f;
        emit positionChanged(f);
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        QMenu menu(this);
        QAction* title = menu.addAction(QString("Frame: %1").arg(f + 1));
        title->setEnabled(false);
        QAction* in = menu.addAction("Set In Point");
        QAction* out = menu.addAction("Set Out Point");
        QAction* annotate = menu.addAction("Add/Edit Annotation");
        QAction* interpolate = nullptr;
        if (selectionStart != -1 && selectionStart != selectionEnd) interpolate = menu.addAction("Interpolate Selection");
        QAction* chosen = menu.exec(event->globalPos());
        // A dismissed menu returns null, and interpolate is null too when it was not offered, so
        // chosen has to be tested in each case.
        if (chosen && chosen == in) {
            setInPoint(f);
        } else if (chosen && chosen == out) {
            setOutPoint(f);
        } else if (chosen && chosen == annotate) {
            runAnnotationDialog(f + 1, f + 1);
        } else if (chosen && chosen == interpolate) {
            if (std::shared_ptr<Shot> shot = Shot::getActiveShot())
                shot->interpolatePoses(std::min(selectionStart, selectionEnd), std::max(selectionStart, selectionEnd));
        }
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void TimelineWidget::mouseMoveEvent(QMouseEvent* event) {
    const int f = pointedFrame(event->pos().x());
    std::shared_ptr<Shot> shot = recordedActiveShot();
    if (shot && visibleCount != 0) {
        const std::string a = shot->getAnnotationText(f, 1, true, "\n");
        QString text = a.empty() ? QString::number(f + 1)
                                 : QString("%1<br>%2").arg(f + 1).arg(QString::fromStdString(a));
        if (f == inPoint) text += "<br>In Point";
        if (f == outPoint) text += "<br>Out Point";
        text.replace("\n", "<br>");
        if (QToolTip::isVisible() && QToolTip::text() != text) QToolTip::hideText();
        QToolTip::showText(event->globalPos(), text, this, QRect(), 10000);
    }
    if (rangeAnchor != -1) {
        const QPolygonF shape = bracketShape(std::abs(f - rangeAnchor) * pixelsPerFrame());
        // A rebuild during the drag deletes the bracket and clears the pointer; the next move then
        // makes a new one.
        if (!rangeBracket && scene()) {
            rangeBracket = scene()->addPolygon(shape, QPen(Qt::white), QBrush(Qt::white));
            rangeBracket->setOpacity(0.5);
            rangeBracket->setZValue(-1);
        } else if (rangeBracket) {
            rangeBracket->setPolygon(shape);
        }
        if (rangeBracket) rangeBracket->setPos(framePosition(std::min(f, rangeAnchor)), 0);
    }
    const bool left = event->buttons() & Qt::LeftButton;
    if (selectionStart != -1) {
        if (!left) {
            QGraphicsView::mouseMoveEvent(event);
            return;
        }
        if (event->modifiers() & Qt::ControlModifier) {
            // selectionStart stays put while selectionEnd follows the cursor, so the range can be
            // dragged to either side of the first frame.
            placeSelectionRect(selectionStart, f);
            selectionEnd = f;
        }
    }
    if (left) {
        emit positionChanged(f);
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void TimelineWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (rangeAnchor != -1) {
        const int f = pointedFrame(event->pos().x());
        // The dialog counts from 1. An anchor at 20 released at 12 gives from = 13 and to = 13 + 8
        // = 21; a click without movement gives a single frame.
        const int from = std::min(f, rangeAnchor) + 1;
        const int to = from + std::abs(rangeAnchor - f);
        std::shared_ptr<Shot> shot = Shot::getActiveShot();
        bool accepted = false;
        if (shot) {
            AnnotationDialog dialog(this, shot.get(), "Set Marker", from, to);
            accepted = dialog.exec() == QDialog::Accepted;
        }
        rangeAnchor = -1;
        // The bracket stays on view while the dialog is open. The pointer is read only now, since
        // a rebuild in the meantime may have deleted the item and set it to null.
        delete rangeBracket;
        rangeBracket = nullptr;
        if (accepted) {
            shot->needsSaving = true;
            emit setNeedsSaving();
            updateAnnotationMarkers(shot->annotations);
            event->accept();
        }
        return;
    }
    // A Ctrl click without a drag leaves both ends on one frame, which counts as no selection.
    if (selectionStart != -1 && selectionStart == selectionEnd) {
        selectionStart = -1;
        if (selectionRect) selectionRect->setVisible(false);
    }
    QGraphicsView::mouseReleaseEvent(event);
}
