// The timer-driven refresh: a few entries of each kind per tick, round-robin;
// camera pictures from the newest or the played image, status pictures,
// IMU axes, EMG traces and status texts; the list rows' colours and values.
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <cmath>

#include "camerapreview/CWPluginCameraPreview.h"
#include "camerapreview/CameraPreviewView.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/DrawingFunctions.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/devices/ADBoard.h"
#include "core/devices/EMG.h"
#include "core/devices/Glove.h"
#include "core/devices/IMU.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/CameraStreamer.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"

namespace {

// Indexed by the device state. State 4 is the running one and its word is empty on purpose:
// previewOverlayText takes an empty word as nothing to report.
const char* const STATE_WORDS[8] = {"Disconnected", "Connecting", "Stopped",       "Starting",
                                    "",             "Stopping",   "Disconnecting", "Lost Control"};
// Same index as STATE_WORDS. setEntryState puts the device's message in place of %1 and turns away
// states outside 0 to 7 before it indexes here.
const char* const STATE_TIPS[8] = {"Status: Disconnected\n%1", "Status: Connecting\n%1", "Status: Stopped\n%1",
                                   "Status: Starting\n%1",     "Status: Running\n%1",    "Status: Stopping\n%1",
                                   "Status: Disconnecting\n%1", "Status: Lost Control\n%1"};
const char* const SYNC_MODES[5] = {"Automatic", "Falling Edge", "Rising Edge", "Free Running", "Action Command"};

// The fractional part of t / 1e6 x rate, on rationals.
double phaseOf(int64_t t, const Rational& rate) {
    // Taking off the whole part while still rational keeps the precision that a large timestamp
    // would lose in a double. Example: t = 1005000 at a rate of 50 gives 50.25, less 50 leaves
    // 0.25.
    const Rational r = multiplyRationals(makeRational(t, 1000000), rate);
    if (r.den == 0) return 0;
    const Rational frac = addRationals(r, makeRational(-rationalToInteger(r), 1));
    return rationalToDouble(frac);
}

// Rotates a unit axis by the quaternion (x, y, z, w).
void rotateAxis(const float q[4], const float v[3], float out[3]) {
    // Computes t = 2 (q.xyz x v) and then v + w t + q.xyz x t, which avoids building a matrix but
    // holds for a unit quaternion only. Example: q = (0, 0, 0.7071, 0.7071) and v = (1, 0, 0) give
    // t = (0, 1.4142, 0) and the result (0, 1, 0).
    const float t[3] = {2 * (q[1] * v[2] - q[2] * v[1]), 2 * (q[2] * v[0] - q[0] * v[2]),
                        2 * (q[0] * v[1] - q[1] * v[0])};
    out[0] = v[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
    out[1] = v[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
    out[2] = v[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

// Projects the rotated axes flat onto x and z and drops y, so an axis pointing along y shrinks to
// a point. With no rotation red runs right, green runs up and blue is that point.
void drawAxes(QPainter& p, const float q[4], int cx, int cy, float length) {
    static const float AXES[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    static const Qt::GlobalColor COLORS[3] = {Qt::red, Qt::green, Qt::blue};
    for (int a = 0; a < 3; ++a) {
        float r[3];
        rotateAxis(q, AXES[a], r);
        p.setPen(QPen(COLORS[a], 1));
        // The z part is subtracted because pixel rows grow downwards. With cx = 40 and length 10,
        // an unrotated red axis ends at x = 50.
        p.drawLine(cx, cy, int(cx + length * r[0]), int(cy - length * r[2]));
    }
}

// The text scaled to fill the rectangle, red and centred.
void drawFittedText(QPixmap& pixmap, const QString& text, int w, int h) {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font = p.font();
    // Measures the text in a rectangle far larger than needed, so that the bounds give its natural
    // size with its line breaks and not a clipped one.
    const QRectF size = QFontMetricsF(font).boundingRect(QRectF(0, 0, 10000, 10000), Qt::AlignCenter, text);
    if (size.width() > 0 && size.height() > 0) {
        // The smaller ratio makes the text fit in both directions: a text of 50 x 20 in a picture
        // of 200 x 100 allows 4 and 5, so it grows by 4.
        const double factor = std::min(w / size.width(), h / size.height());
        // A font that was set in pixels reports a point size of -1, hence the second branch. The
        // lower bound of 1 keeps tiny pictures from asking for a size of zero, which Qt rejects.
        if (font.pointSizeF() > 0) font.setPointSizeF(std::max(1.0, font.pointSizeF() * factor));
        else font.setPixelSize(std::max(1, int(font.pixelSize() * factor)));
    }
    p.setFont(font);
    p.setPen(Qt::red);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, text);
}

// What an entry's picture shows, kept on the picture item: a refresh that
// would show the same again leaves the pixmap alone, so that a paused shot
// or an idle device does not repaint the view (and with it the window) at
// every tick.
constexpr int SHOWN_KEY = Qt::UserRole + 3;

// A false answer has already stored the new key, so the caller must go on and draw what the key
// describes. An item without a key reads as an empty string, which none of the callers' keys
// equals.
bool showsAlready(QGraphicsPixmapItem* picture, const QString& key) {
    if (picture->data(SHOWN_KEY).toString() == key) return true;
    picture->setData(SHOWN_KEY, key);
    return false;
}

} // namespace

// Gives one text by priority, the state word last. A camera with tracking off therefore reads
// "Tracking Disabled" even when its state word is "Lost Control".
QString previewOverlayText(bool tracking, bool calibration, bool calibrated, bool pending, bool floorNotSet,
                          const QString& stateWord) {
    if (tracking && !floorNotSet && !pending && calibrated && stateWord.isEmpty()) return QString();
    if (!tracking) return "Tracking\nDisabled";
    if (!calibration) return "Calibration\nDisabled";
    if (!calibrated) return "No\nCalibration";
    if (pending) return "Check\nCalibration";
    if (floorNotSet) return "Set\nFloor";
    return stateWord;
}

int previewResolutionLevel(int width) {
    int level = 0;
    // Halves while the picture is wider than 400 and the half is still even, four times at most. A
    // width of 1920 goes to 960, 480 and 240, which is level 3; 1022 stays at level 0 because 511
    // is odd.
    while (width > 400 && level < 4 && (width / 2) % 2 == 0) {
        width /= 2;
        ++level;
    }
    return level;
}

// Returns true only when the picture already shows this state with this overlay. False means that
// the overlay is still to be drawn, either on the state picture just set or, for state 4, on
// whatever the caller draws itself.
bool CWPluginCameraPreview::setEntryState(int entry, int state, const std::string& message, const QString& overlay) {
    if (state < 0 || state > 7) return false;
    QGraphicsPixmapItem* picture = previewItems[size_t(entry)];
    QTreeWidgetItem* row = size_t(entry) < deviceItems.size() ? deviceItems[size_t(entry)] : nullptr;
    const QString tip = QString(STATE_TIPS[state]).arg(QString::fromStdString(message));
    picture->setToolTip(tip);
    if (row) row->setToolTip(0, tip);
    if (state == 4) return false;
    const int w = int(picture->boundingRect().width()), h = int(picture->boundingRect().height());
    // The eight states fold into two pictures: 0, 1, 6 and 7 count as disconnected with a red row,
    // while 2, 3 and 5 count as stopped with a yellow one.
    const bool disconnected = state == 0 || state == 1 || state == 6 || state == 7;
    if (row) row->setForeground(0, QBrush(disconnected ? Qt::red : Qt::yellow));
    // The overlay is part of the key because it is painted into the pixmap: when the text changes,
    // a new background has to go in first to wipe the old one.
    if (showsAlready(picture, QString::asprintf("state %d %dx%d ", disconnected ? 0 : 1, w, h) + overlay)) return true;
    // The size of an entry is read back from its picture's bounds, so each replacement has to be
    // scaled to the same w x h or the entry would change size.
    picture->setPixmap((disconnected ? disconnectedPixmap : stoppedPixmap)
                           .scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    return false;
}

// Paints into a copy of the pixmap and sets it back. The text is then part of the picture and
// stays until another background replaces it.
void CWPluginCameraPreview::drawOverlayText(int entry, const QString& text) {
    QGraphicsPixmapItem* picture = previewItems[size_t(entry)];
    QPixmap pixmap = picture->pixmap();
    if (pixmap.isNull()) return;
    drawFittedText(pixmap, text, pixmap.width(), pixmap.height());
    picture->setPixmap(pixmap);
}

// One tick. It rebuilds the entries if their number no longer matches the shot's devices, works
// out the play time, and then gives each kind its share of refreshes, resuming where that kind's
// cursor stopped last time.
void CWPluginCameraPreview::update() {
    try {
        Shot_p shotHolder = CWInterface::shownShot();
        if (!shotHolder) return;
        Shot& shot = *shotHolder;
        Shot::getLiveShot();
        KindCounts counts = countDevices(shot);
        if (previewItems.size() != size_t(counts.total())) rebuildDevices();
        counts = countDevices(shot);
        // Entry numbers index previewItems directly below, so the tick is given up if the rebuild
        // did not bring the two counts together.
        if (previewItems.size() != size_t(counts.total())) return;
        StreamManager* manager = StreamManager::instance();

        int64_t playTime = 0;
        {
            const int frame = NamedFlags::instance().getInt("playbackShot/currentFrame");
            // Frame number to microseconds: frame 150 at 50 frames per second is 3000000. The cast
            // comes before the multiplication because an int would overflow from frame 2148 on.
            const Rational t = multiplyRationals(makeRational(int64_t(frame) * 1000000, 1),
                                                 invertRational(shot.framerate));
            playTime = t.den == 0 ? 0 : rationalToInteger(t);
        }
        const double nowSeconds = now();
        const std::array<int, 8> start = kindStarts(counts);
        const int order[7] = {PREVIEW_CAMERA, PREVIEW_FORCE_PLATE, PREVIEW_GLOVE, PREVIEW_SYNC_DEVICE,
                              PREVIEW_AD_BOARD, PREVIEW_IMU, PREVIEW_EMG};
        for (int kind : order) {
            const int c = counts.count[kind];
            if (c <= 0) {
                kindCursor[size_t(kind)] = 0;
                continue;
            }
            // The count may have shrunk since the last tick, so the stored cursor is wrapped
            // before use. Example: five devices, two per tick and a cursor of 4 refresh entries 4
            // and 0, and the cursor moves to 1.
            const int k = kindCursor[size_t(kind)] % c;
            int n = std::min(updatesPerTick[size_t(kind)], c);
            for (int j = 0; j < n; ++j) {
                const int i = (k + j) % c;
                const int entry = start[size_t(kind)] + i;
                if (kind == PREVIEW_CAMERA) {
                    const int result = refreshCamera(shot, entry, i, nowSeconds, playTime) ? 1 : 0;
                    // A refused camera is either out of sight or not due yet. The first kind
                    // extends the loop by one, capped at c so that a round with no visible camera
                    // still ends.
                    if (result == 0) {
                        // Skipped out of sight: the budget reaches one further.
                        if (skippedCamera_) n = std::min(n + 1, c);
                        else {
                            // Counts just the cameras dealt with before this one, so the cursor
                            // stops on the refused camera and the next tick begins with it.
                            n = j;
                            break;
                        }
                    }
                } else if (kind == PREVIEW_SYNC_DEVICE) {
                    std::shared_ptr<SyncDevice> device = manager->syncDevice(size_t(i));
                    if (device) refreshStatusText(entry, device->getStatusMessage());
                } else if (kind == PREVIEW_AD_BOARD) {
                    const std::vector<ADBoard*> boards = manager->liveDeviceLists().adBoards;
                    if (size_t(i) < boards.size() && boards[size_t(i)])
                        refreshStatusText(entry, boards[size_t(i)]->getStatusMessage());
                } else if (kind == PREVIEW_IMU) {
                    refreshIMU(shot, entry, i, nowSeconds, playTime);
                } else if (kind == PREVIEW_EMG) {
                    refreshEMG(shot, entry, i, nowSeconds, playTime);
                } else if (kind == PREVIEW_GLOVE) {
                    refreshGlove(shot, entry, i);
                }
            }
            kindCursor[size_t(kind)] = (k + n) % c;
        }
    } catch (const std::exception& e) {
        logWarning("camera preview: refresh failed: %s", e.what());
    }
}

// Each space becomes a line break, which stacks the words and lets drawFittedText use larger
// letters: "Not ready" fills the picture as two lines.
void CWPluginCameraPreview::refreshStatusText(int entry, const std::string& message) {
    QString text = QString::fromStdString(message);
    text.replace(" ", "\n");
    if (showsAlready(previewItems[size_t(entry)], "status " + text)) return;
    drawOverlayText(entry, text);
}

// True means the turn was used, which includes a missing camera, so that the round moves on. False
// with skippedCamera_ set means out of sight; false without it makes update() stop the cameras for
// this tick.
bool CWPluginCameraPreview::refreshCamera(Shot& shot, int entry, int cam, double nowSeconds, int64_t playTime) {
    skippedCamera_ = false;
    VideoLoader* camera = size_t(cam) < shot.cameras.size() ? shot.cameras[size_t(cam)] : nullptr;
    if (!camera) return true;
    QGraphicsPixmapItem* picture = previewItems[size_t(entry)];
    const int w = int(picture->boundingRect().width()), h = int(picture->boundingRect().height());
    const double s = picture->scale();
    const bool showingPreviews = !UiSettings::instance().getBool("cameraPreview/showList");
    CameraPreviewView* view = ui.graphicsView;

    // Compares the picture's top and bottom with the viewport in view pixels; sideways position is
    // not checked. The list mode skips the test because it still has row values to refresh.
    if (showingPreviews) {
        const QPoint bottomRight = view->mapFromScene(picture->mapToScene(picture->boundingRect().bottomRight()));
        const QPoint topLeft = view->mapFromScene(picture->mapToScene(QPointF(0, 0)));
        if (bottomRight.y() < 0 || topLeft.y() > view->viewport()->height()) {
            skippedCamera_ = true;
            return false;
        }
    }
    // In playback entry 0 acts as a gate for the whole camera round. It refuses until its frame
    // number has held still for 0.1 s, and since a refusal keeps the cursor here, the cameras
    // after it wait too.
    if (!shot.isLiveShot() && entry == 0) {
        const int frame = camera->getCurrentVideoFrame().frame;
        if (frame != lastFirstCameraFrame) {
            lastFrameChangeTime = now();
            lastFirstCameraFrame = frame;
        }
        if (now() - lastFrameChangeTime < 0.1) return false;
        // Starts the wait again after a pass, so with a still frame the rounds follow each other
        // no faster than every 0.1 s.
        lastFrameChangeTime = nowSeconds;
    }

    // Null in playback and for live cameras that are not streamers. The temperature, sync mode and
    // dropped frame readouts below all depend on it.
    CameraStreamer* streamer = shot.isLiveShot() ? dynamic_cast<CameraStreamer*>(camera) : nullptr;
    QTreeWidgetItem* row = size_t(entry) < deviceItems.size() ? deviceItems[size_t(entry)] : nullptr;
    // Device readouts are limited to one per second and entry. Without a list row there is nowhere
    // to show them, so the device is not asked.
    if (streamer && row && nowSeconds > lastStatusTime[size_t(entry)] + 1.0 && streamer->isConnected()) {
        lastStatusTime[size_t(entry)] = nowSeconds;
        float t = 0;
        if (streamer->isConnected() && streamer->getTemperature(t)) {
            row->setText(1, QString::asprintf("%.1f\u00b0C", double(t)));
            UiSettings& settings = UiSettings::instance();
            const int critical = settings.getInt("cameraSettings/temperatureCritical", 70);
            const int warning = settings.getInt("cameraSettings/temperatureWarning", 60);
            // Both comparisons are strict: with the defaults 60 keeps the theme colour, 65 and 70
            // are yellow, and 70.1 is red.
            row->setForeground(1, QBrush(t > critical  ? QColor(Qt::red)
                                         : t > warning ? QColor(Qt::yellow)
                                                       : QColor(themeTextColor)));
        }
        const int mode = streamer->getSyncMode();
        if (mode >= 0 && mode < 5) row->setText(3, SYNC_MODES[mode]);
    }

    // An unknown state gives an empty word, and setEntryState leaves the picture alone for it.
    const int state = camera->getState();
    const QString word = (state >= 0 && state < 8) ? QString(STATE_WORDS[state]) : QString();
    const QString text = previewOverlayText(camera->trackingEnabled, camera->calibrationEnabled,
                                            camera->isCalibrated(), camera->calibrationPending, shot.floorNotSet,
                                            word);
    // The overlay is drawn into the picture: a picture kept as it was keeps it.
    bool pictureKept = setEntryState(entry, state, camera->getStatusMessage(), text);
    if (state == 4) {
        std::shared_ptr<ImageBuffer> image;
        if (showingPreviews) {
            if (shot.isLiveShot()) {
                image = camera->getImage();
            } else {
                const int level = previewResolutionLevel(camera->getWidth());
                image = camera->getImage(camera->getFrameAtTimestamp(playTime), false, level, true);
            }
        }
        if (row) {
            // phaseOf divides creation times by a million to get seconds, so the limit of 10000000
            // is ten seconds.
            const bool fresh = image && image->getCreationTime() > getTime() - 10000000;
            row->setForeground(0, QBrush(fresh ? QColor(themeTextColor) : QColor(Qt::gray)));
        }
        const size_t e = size_t(entry);
        if (!showingPreviews) {
            // The list hides the pictures: the next one shown is drawn afresh.
            picture->setData(SHOWN_KEY, QVariant());
            if (streamer && row && e < dropCounts.size()) {
                const int drops = streamer->getDroppedFrames();
                if (drops != dropCounts[e]) {
                    row->setText(2, QString::number(drops));
                    dropCountChangeTimes[e] = nowSeconds;
                    dropCounts[e] = drops;
                }
            }
        } else {
            // The same image (the paused frame, or a live camera that sent
            // nothing new) at the same size shows already.
            const QString shown =
                image ? QString::asprintf("image %p %lld %lld %dx%d ", static_cast<const void*>(image.get()),
                                          static_cast<long long>(image->getTimestamp()),
                                          static_cast<long long>(image->getCreationTime()), w, h)
                      : QString::asprintf("none %dx%d ", w, h);
            // The image's address alone would not do, since a new buffer may land where a freed
            // one was; the two times tell them apart. The overlay text is added so that a new text
            // also forces a redraw.
            pictureKept = showsAlready(picture, shown + text);
        }
        if (showingPreviews && !pictureKept) {
            // An image can arrive with nothing but its source data. It is then replaced by a
            // converted copy, and if that throws or there is no source, the null image leads to
            // the "no image" picture below.
            if (image && !image->hasData()) {
                try {
                    image = image->hasSourceData() ? image->colorMapCopy() : nullptr;
                } catch (const std::exception&) {
                    image = nullptr;
                }
            }
            bool shown = false;
            if (!image || !image->hasData()) {
                picture->setPixmap(noImagePixmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation));
            } else {
                std::shared_ptr<ImageBuffer> cpu = image;
                // Pixels that are not ready in main memory are cloned there first. The QImage
                // below merely points into that buffer, so cpu has to stay alive until the pixmap
                // has been made.
                if (!image->cpuDataReady) cpu = image->cloneToCpu();
                const uint8_t* data = cpu ? cpu->getCpuData() : nullptr;
                QImage wrapped;
                // The row length is passed because the rows are packed, while QImage would
                // otherwise assume rows padded to four bytes: at a width of 242 that is 726 bytes
                // against 728.
                if (data)
                    wrapped = QImage(data, int(cpu->getWidth()), int(cpu->getHeight()), int(cpu->getWidth()) * 3,
                                     QImage::Format_RGB888);
                // Catches both missing pixel data and a size that QImage refuses.
                if (wrapped.isNull()) {
                    logAtLevel(1, "preview: conversion failed");
                    picture->setPixmap(noImagePixmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation));
                } else {
                    picture->setPixmap(
                        QPixmap::fromImage(wrapped.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
                    shown = true;
                }
            }
            if (shown) {
                const Rational rate = streamFrameRate();
                // An entry owns two lines, at 2e for the image's timestamp and 2e + 1 for its
                // creation time. Each sits at its phase within the frame period: phase 0.25 with w
                // = 201 and a scale of 0.5 gives x = 25.
                if (2 * e + 1 < syncLines.size()) {
                    syncLines[2 * e]->setX(phaseOf(image->getTimestamp(), rate) * (w - 1) * s);
                    syncLines[2 * e + 1]->setX(phaseOf(image->getCreationTime(), rate) * (w - 1) * s);
                }
            }
        }
        if (showingPreviews) {
            if (streamer && e < dropCountItems.size()) {
                const int drops = streamer->getDroppedFrames();
                if (drops != dropCounts[e]) {
                    dropCountItems[e]->setText(QString::number(drops));
                    dropCountChangeTimes[e] = nowSeconds;
                    dropCounts[e] = drops;
                }
                // Runs even when the picture was kept, so that the red set by a new drop falls
                // back to grey one second after the last change.
                dropCountItems[e]->setBrush(QColor(nowSeconds - dropCountChangeTimes[e] <= 1.0 ? "#be4948"
                                                                                               : "#909090"));
            }
        }
    }

    // Comes last because setting a background would cover the text. A kept picture already carries
    // it, and drawing it again would only cause a repaint.
    if (!text.isEmpty() && !pictureKept) drawOverlayText(entry, text);
    return true;
}

// Shows the sensor's orientation as three axes on a grey ground. The pixmap is copied before
// setEntryState may replace it; that copy is used only in state 4, where setEntryState leaves the
// picture untouched.
void CWPluginCameraPreview::refreshIMU(Shot& shot, int entry, int i, double nowSeconds, int64_t playTime) {
    IMU* imu = size_t(i) < shot.imus.size() ? shot.imus[size_t(i)] : nullptr;
    if (!imu) return;
    QGraphicsPixmapItem* picture = previewItems[size_t(entry)];
    QPixmap pixmap = picture->pixmap();
    if (pixmap.isNull()) return;
    const int pw = pixmap.width(), ph = pixmap.height();
    QTreeWidgetItem* row = size_t(entry) < deviceItems.size() ? deviceItems[size_t(entry)] : nullptr;
    if (nowSeconds > lastStatusTime[size_t(entry)] + 1.0) {
        lastStatusTime[size_t(entry)] = nowSeconds;
        float t = 0;
        if (row && imu->getTemperature(t)) row->setText(1, QString::asprintf("%.1f\u00b0C", double(t)));
    }
    const int state = imu->getState();
    setEntryState(entry, state, imu->getStatusMessage());
    if (state != 4) return;
    if (row) row->setForeground(0, QBrush(QColor(themeTextColor)));
    std::shared_ptr<const IMUBuffer> sample;
    if (shot.isLiveShot()) {
        sample = imu->getLatestSample();
    } else if (!shot.cameras.empty() && shot.cameras[0]) {
        // In playback the first camera translates the play time into a frame, so that the axes
        // belong to the same moment as its picture. Without a camera the shot's frame rate does
        // it: 3000000 at 50 is frame 150.
        sample = imu->getSampleAtFrame(shot.cameras[0]->getFrameAtTimestamp(playTime).frame);
    } else {
        const Rational f = multiplyRationals(makeRational(playTime, 1000000), shot.framerate);
        sample = imu->getSampleAtFrame(int(rationalToInteger(f)));
    }
    if (!sample) return;
    QPainter p(&pixmap);
    p.setPen(Qt::darkGray);
    p.setBrush(Qt::darkGray);
    p.drawRect(0, 0, pw, ph);
    drawAxes(p, sample->orientation, pw / 2, ph / 2, 10);
    // The painter has to let go of the pixmap before it is handed to the item.
    p.end();
    picture->setPixmap(pixmap);
    picture->setData(SHOWN_KEY, QVariant()); // drawn afresh: the next state or image shows again
}

// Works like refreshIMU, but draws the values of one sample as a curve and finds the playback
// frame from the shot's frame rate alone.
void CWPluginCameraPreview::refreshEMG(Shot& shot, int entry, int i, double nowSeconds, int64_t playTime) {
    EMG* emg = size_t(i) < shot.emgs.size() ? shot.emgs[size_t(i)] : nullptr;
    if (!emg) return;
    QGraphicsPixmapItem* picture = previewItems[size_t(entry)];
    QPixmap pixmap = picture->pixmap();
    if (pixmap.isNull()) return;
    const int pw = pixmap.width(), ph = pixmap.height();
    QTreeWidgetItem* row = size_t(entry) < deviceItems.size() ? deviceItems[size_t(entry)] : nullptr;
    if (nowSeconds > lastStatusTime[size_t(entry)] + 1.0) {
        lastStatusTime[size_t(entry)] = nowSeconds;
        float t = 0;
        if (row && emg->getTemperature(t)) row->setText(1, QString::asprintf("%.1f\u00b0C", double(t)));
    }
    const int state = emg->getState();
    setEntryState(entry, state, emg->getStatusMessage());
    if (state != 4) return;
    if (row) row->setForeground(0, QBrush(QColor(themeTextColor)));
    std::shared_ptr<Buffer> buffer;
    if (shot.isLiveShot()) {
        buffer = emg->getLatestSample();
    } else {
        const Rational f = multiplyRationals(makeRational(playTime, 1000000), shot.framerate);
        buffer = emg->getSampleAtFrame(int(rationalToInteger(f)));
    }
    // Gives null both for no sample and for a buffer of another type; the old picture then stays.
    auto sample = std::dynamic_pointer_cast<AnalogBuffer>(buffer);
    if (!sample) return;
    const std::vector<float>& v = sample->values;
    QPainter p(&pixmap);
    p.setPen(Qt::darkGray);
    p.setBrush(Qt::darkGray);
    p.drawRect(0, 0, pw, ph);
    p.setPen(Qt::black);
    const auto range = std::minmax_element(v.begin(), v.end());
    // The size is tested first because for an empty vector both iterators are the end and must not
    // be read. Equal extremes would make the span zero and the scaling below divide by it.
    if (v.size() < 2 || *range.second == *range.first) {
        // Nothing to scale: a flat trace through the middle.
        p.drawLine(0, ph / 2, pw, ph / 2);
    } else {
        QPolygonF line;
        const double lo = *range.first, span = double(*range.second) - lo;
        // Spreads the samples over the full width and the values over the full height: five
        // samples on 80 pixels fall at 0, 20, 40, 60 and 80, and a value of 3 between extremes of
        // 2 and 6 lies a quarter of ph from the top.
        for (size_t k = 0; k < v.size(); ++k)
            line << QPointF(double(k) * pw / double(v.size() - 1), (double(v[k]) - lo) * ph / span);
        p.drawPolyline(line);
    }
    p.end();
    picture->setPixmap(pixmap);
    picture->setData(SHOWN_KEY, QVariant()); // drawn afresh: the next state or image shows again
}

// Draws the latest hand samples whether the shot is live or played, and does not go through
// setEntryState. One hand is enough to redraw; with neither, picture and tooltip stay as they are.
void CWPluginCameraPreview::refreshGlove(Shot& shot, int entry, int i) {
    Glove* glove = size_t(i) < shot.gloves.size() ? shot.gloves[size_t(i)] : nullptr;
    if (!glove) return;
    QGraphicsPixmapItem* picture = previewItems[size_t(entry)];
    QPixmap pixmap = picture->pixmap();
    if (pixmap.isNull()) return;
    const int pw = pixmap.width(), ph = pixmap.height();
    std::shared_ptr<Glove::HandSample> left, right;
    glove->getLatestHandSamples(left, right);
    if (!left && !right) return;
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::darkGray, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::darkGray);
    p.drawRect(0, 0, pw, ph);
    QString tip = QString::fromStdString(glove->deviceName()) + "\n";
    if (left) {
        // The hands sit a fifth in from the lower corners, left hand on the left: in a picture of
        // 100 x 100 the centres are (20, 80) and (80, 80).
        drawAxes(p, left->orientation.data(), pw / 5, ph - ph / 5, 5);
        tip += "Left Glove:\n";
    }
    if (right) {
        drawAxes(p, right->orientation.data(), pw - pw / 5, ph - ph / 5, 5);
        tip += "Right Glove:\n";
    }
    p.end();
    picture->setPixmap(pixmap);
    picture->setData(SHOWN_KEY, QVariant()); // drawn afresh: the next state or image shows again
    picture->setToolTip(tip);
}
