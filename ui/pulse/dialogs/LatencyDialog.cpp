/*
 * Draws recent frames as a timeline and prints latency figures. Once a second update() copies the
 * frame records out of the registry, turns them into scene items and keeps both in parallel lists:
 * index r means the same frame in frameRecords and rowItems. Clicking a frame's retarget bar leads
 * through ClickableRectItem to selectRow(), which recolours that frame's items and reads many
 * durations back from their geometry; save() writes the same records as a table. recordsMutex
 * guards the records. The scene owns the items, so their pointers must be dropped whenever it is
 * cleared.
 */
#include "dialogs/LatencyDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "core/misc/Rational.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"

namespace {

// Marks a time that was not recorded. Times are relative to the stream start, so 0 is a real value
// and counts as set.
constexpr int64_t UNSET = INT64_MIN;
constexpr double ROW_HEIGHT = 19;

bool set(int64_t t) { return t != UNSET; }

struct Stats {
    double mean = 0, std = 0;
};

// Mean and sample standard deviation (divisor n - 1). No values give 0 and 0; one value gives std
// 0 instead of a division by zero. For 10 and 14 the mean is 12, the squares add up to 8, and std
// is the root of 8 / 1, about 2.83.
Stats statsOf(const std::vector<double>& values) {
    Stats s;
    if (values.empty()) return s;
    double sum = 0;
    for (double v : values) sum += v;
    s.mean = sum / double(values.size());
    if (values.size() > 1) {
        double sq = 0;
        for (double v : values) sq += (v - s.mean) * (v - s.mean);
        s.std = std::sqrt(sq / double(values.size() - 1));
    }
    return s;
}

QBrush brushOf(Qt::GlobalColor c) { return QBrush(QColor(c)); }

} // namespace

// Holds a row index, which is valid only for the scene contents it was drawn with; the next redraw
// deletes the item.
ClickableRectItem::ClickableRectItem(LatencyDialog* dialog, int row, const QRectF& rect)
    : QGraphicsRectItem(rect), dialog_(dialog), row_(row) {}

void ClickableRectItem::mousePressEvent(QGraphicsSceneMouseEvent*) {
    try {
        if (dialog_) dialog_->selectRow(row_);
    } catch (const std::exception& e) {
        logWarning("LatencyDialog: %s", e.what());
    }
}

LatencyDialog::LatencyDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("LatencyDialog");
    setWindowTitle("Latency");
    resize(900, 500);
    auto* layout = new QVBoxLayout(this);
    scene = new QGraphicsScene(this);
    graphView = new QGraphicsView(scene, this);
    graphView->setObjectName("graphView");
    layout->addWidget(graphView, 1);
    statisticsLabel = new QLabel(this);
    statisticsLabel->setObjectName("statisticsLabel");
    detailsLabel = new QLabel(this);
    detailsLabel->setObjectName("detailsLabel");
    messageLabel = new QLabel(this);
    messageLabel->setObjectName("messageLabel");
    for (QLabel* l : {statisticsLabel, detailsLabel, messageLabel}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(l);
    }
    auto* buttons = new QHBoxLayout();
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Otherwise Enter in the dialog could press one of these buttons and, for instance, clear
        // the graph.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    connect(button("reset", "Reset"), &QPushButton::clicked, this, &LatencyDialog::resetMax);
    connect(button("zoomIn", "Zoom +"), &QPushButton::clicked, this, &LatencyDialog::zoomPlus);
    connect(button("zoomOut", "Zoom -"), &QPushButton::clicked, this, &LatencyDialog::zoomMinus);
    connect(button("save", "Save..."), &QPushButton::clicked, this, &LatencyDialog::save);
    buttons->addStretch();
    layout->addLayout(buttons);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &LatencyDialog::update);
    // No first update() here: the dialog is not visible yet, so it would return at once. The graph
    // fills at the first tick after showing.
    timer->start(1000);
}

LatencyDialog::~LatencyDialog() = default;

// Sorted keys fix the order, so a device keeps its band from frame to frame as long as the same
// devices report, and the saved table lists them in the same order.
std::vector<int32_t> LatencyDialog::deviceOrder(const FrameData& record) {
    std::vector<int32_t> keys;
    keys.reserve(record.deviceTimes.size());
    for (const auto& d : record.deviceTimes) keys.push_back(d.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The caller must hold recordsMutex. scene->clear() deletes the items, so rowItems and the
// selected index have to go in the same step; otherwise selectRow() would touch deleted items.
void LatencyDialog::clearLocked() {
    selectedRow = -1;
    originTime = INT64_MAX;
    frameRecords.clear();
    rowItems.clear();
    scene->clear();
}

void LatencyDialog::resetMax() {
    {
        VellimMutexLocker lock(recordsMutex);
        clearLocked();
    }
    logNote("LatencyDialog: output cleared. reset by user.");
}

// Only the time axis is scaled; the bands keep their height. One step in and one step out cancel,
// as 1.111111111111 times 0.9 is practically 1.
void LatencyDialog::zoomPlus() { graphView->scale(1.111111111111, 1); }

void LatencyDialog::zoomMinus() { graphView->scale(0.9, 1); }

void LatencyDialog::update() {
    try {
        if (!isVisible()) return;
        resetMax();
        const Rational rate = FrameStatsRegistry::streamFrameRate();
        // Frame period in microseconds: a rate of 50/1 inverts to 1/50, and times 1000000 that is
        // 20000. A rate without a positive numerator falls back to the same 20000.
        const int64_t d = rate.num > 0 ? rationalToInteger(multiplyRationalByInteger(invertRational(rate), 1000000))
                                       : 20000;
        const int64_t start = FrameStatsRegistry::streamStartTime();
        const int64_t now = getTime() - start;
        std::vector<std::shared_ptr<FrameData>> records;
        // Oldest first, so the newest frame becomes the last record. With a window of 3 and a
        // period of 20000 the times asked for are now - 40000, now - 20000 and now. Times without
        // a snapshot are left out, so there can be fewer records than timeWindow.
        for (int j = timeWindow - 1; j >= 0; --j) {
            const int64_t t = now - int64_t(j) * d;
            FrameStatsRegistry::get(t, true);
            auto copy = std::make_shared<FrameData>();
            if (FrameStatsRegistry::snapshot(t, *copy)) records.push_back(copy);
        }
        VellimMutexLocker lock(recordsMutex);
        frameRecords = records;

        int64_t origin = 0;
        // The left edge is the earliest of the first frame's start and its devices' slots 0 and 2,
        // where the exposure and transfer bars begin. A frame start of 100000 with a slot 0 of
        // 95000 gives 95000.
        if (!records.empty()) {
            origin = records.front()->frameStartTime;
            for (const auto& dv : records.front()->deviceTimes)
                for (int slot : {0, 2})
                    if (set(dv.second.times[size_t(slot)]) && dv.second.times[size_t(slot)] < origin)
                        origin = dv.second.times[size_t(slot)];
        }
        originTime = origin + start;
        int64_t end = originTime;
        if (!records.empty()) {
            const FrameData& last = *records.back();
            // The right edge is the last frame's filter end, failing that its optimization end,
            // failing that the end of the frame itself.
            end = set(last.stages[STAGE_FILTER_END])           ? last.stages[STAGE_FILTER_END]
                  : set(last.stages[STAGE_OPTIMIZATION_END]) ? last.stages[STAGE_OPTIMIZATION_END]
                                                                : last.frameEndTime;
            end += start;
        }
        // Converts a stream-relative time to milliseconds from the left edge: with the edge at
        // 95000, a time of 100000 lands at x = 5.
        auto X = [&](int64_t t) { return double(t + start - originTime) * 0.001; };
        auto bar = [&](int64_t from, int64_t to, double y, double h, Qt::GlobalColor c, double z,
                       bool always = false) -> QGraphicsRectItem* {
            // Null means nothing was drawn, so callers test before storing. With always set, a bar
            // whose end is unset still gets an item, of width 0.
            if (!always && (!set(from) || !set(to))) return nullptr;
            const double x0 = set(from) ? X(from) : 0;
            const double w = set(to) && set(from) ? X(to) - x0 : 0;
            auto* item = scene->addRect(QRectF(x0, y, w, h), Qt::NoPen, brushOf(c));
            item->setZValue(z);
            return item;
        };
        auto line = [&](int64_t t, double y0, double y1, Qt::GlobalColor c, double z) -> QGraphicsLineItem* {
            if (!set(t)) return nullptr;
            auto* item = scene->addLine(X(t), y0, X(t), y1, QPen(QColor(c)));
            item->setZValue(z);
            return item;
        };

        std::vector<double> transfer, optimization, timeout;
        size_t largestN = 0;
        for (size_t r = 0; r < records.size(); ++r) {
            const FrameData& f = *records[r];
            RowItems row;
            const std::vector<int32_t> devices = deviceOrder(f);
            const double n = double(devices.size());
            largestN = std::max(largestN, devices.size());
            const int64_t mid = (f.frameStartTime + f.frameEndTime) / 2;
            int64_t largestSlot3 = 0;
            for (size_t j = 0; j < devices.size(); ++j) {
                const DeviceTimes& dt = f.deviceTimes.at(devices[j]);
                const auto& s = dt.times;
                const double y = ROW_HEIGHT * double(j);
                if (auto* b = bar(s[0], s[1], y, 5, Qt::black, 0)) row.exposureBars.push_back(b);
                if (auto* l = line(dt.baseTime, y, y + ROW_HEIGHT, Qt::black, 0)) row.deviceTimeLines.push_back(l);
                if (set(s[2])) {
                    if (auto* b = bar(s[2], s[3], y + 4, 5, Qt::darkYellow, 0, true)) row.transferBars.push_back(b);
                }
                auto processing = [&](int a, double yy, Qt::GlobalColor c, std::vector<QGraphicsRectItem*>& list) {
                    if (!set(s[size_t(a)]) || !set(s[size_t(a + 1)]) || !set(s[3])) return;
                    // Accepts a pair only if it starts at or after the transfer end (slot 3) and
                    // ends less than a second after it. With slot 3 at 50000, a pair 60000 to
                    // 70000 is drawn; 40000 to 70000 and 60000 to 1050000 are not.
                    if (s[size_t(a)] >= s[3] && s[3] <= s[size_t(a + 1)] && s[size_t(a + 1)] < s[3] + 1000000)
                        if (auto* b = bar(s[size_t(a)], s[size_t(a + 1)], yy, 5, c, 0)) list.push_back(b);
                };
                processing(6, y + 8, Qt::darkGreen, row.processingA);
                processing(8, y + 12, Qt::darkMagenta, row.processingB);
                processing(10, y + 12, Qt::darkRed, row.processingC);
                if (set(s[3])) largestSlot3 = std::max(largestSlot3, s[3]);
            }
            const auto& st = f.stages;
            // The AI bars go below the last device band: with 4 devices at y = 76 and 81. The
            // program's own stages sit above the bands, at negative y.
            if (auto* b = bar(st[STAGE_AI_BODY_START], st[STAGE_AI_BODY_END], ROW_HEIGHT * n, 5, Qt::darkRed, 0))
                row.aiBars.push_back(b);
            if (auto* b = bar(st[STAGE_AI_HANDS_START], st[STAGE_AI_HANDS_END], ROW_HEIGHT * n + 5, 5, Qt::darkRed, 0))
                row.aiBars.push_back(b);
            row.frameLine = line(mid, -20, 500, Qt::darkRed, -20);
            row.timeoutLine = line(st[STAGE_TIMEOUT_END], -20, 0, Qt::darkMagenta, 0);
            row.aiTimeoutLine = line(st[STAGE_AI_TIMEOUT_END], ROW_HEIGHT * n - 5, ROW_HEIGHT * n + 10,
                                     Qt::darkMagenta, 0);
            row.broadcastLine = line(st[STAGE_BROADCAST_POSE], ROW_HEIGHT * n - 5, ROW_HEIGHT * n + 10,
                                     Qt::darkGreen, 0);
            row.setTrackingParamsBar =
                bar(st[STAGE_SET_TRACKING_PARAMS_START], st[STAGE_SET_TRACKING_PARAMS_END], -18, 6, Qt::darkCyan, 0);
            row.sleepBar = bar(st[STAGE_SLEEP_START], st[STAGE_SLEEP_END], -18, 6, Qt::darkGray, 0);
            row.nodeGraphBar = bar(st[STAGE_NODE_GRAPH_START], st[STAGE_NODE_GRAPH_END], -13, 6, Qt::darkGreen, -1);
            row.optimizationBar =
                bar(st[STAGE_OPTIMIZATION_START], st[STAGE_OPTIMIZATION_END], -15, 10, Qt::darkBlue, 0);
            row.iterationBar = bar(st[STAGE_ITER_START], st[STAGE_ITER_END], -12, 4, Qt::darkYellow, 1);
            // This bar is the click target for the whole frame, so a frame without both retarget
            // times cannot be picked with the mouse. Its z of 10 puts it above the other freshly
            // drawn bars, so it receives the click. addItem() hands ownership to the scene.
            if (set(st[STAGE_RETARGET_START]) && set(st[STAGE_RETARGET_END])) {
                const double x0 = X(st[STAGE_RETARGET_START]);
                auto* item = new ClickableRectItem(this, int(r), QRectF(x0, -15, X(st[STAGE_RETARGET_END]) - x0, 10));
                item->setPen(Qt::NoPen);
                item->setBrush(brushOf(Qt::darkMagenta));
                item->setZValue(10);
                scene->addItem(item);
                row.retargetBar = item;
            }
            row.readCameraEnd = set(st[STAGE_READ_CAMERA_END]) ? X(st[STAGE_READ_CAMERA_END]) : 0;
            rowItems.push_back(row);

            // Latencies count from the middle of the frame, in microseconds. A frame from 100000
            // to 120000 has its middle at 110000; if its last transfer ends at 135000, 25000 is
            // added, which the label shows as 25.0 ms. A frame lacking a stage does not enter that
            // stage's mean.
            if (largestSlot3 > 0) transfer.push_back(double(largestSlot3 - mid));
            if (set(st[STAGE_OPTIMIZATION_END])) optimization.push_back(double(st[STAGE_OPTIMIZATION_END] - mid));
            if (set(st[STAGE_TIMEOUT_END])) timeout.push_back(double(st[STAGE_TIMEOUT_END] - mid));
        }
        const Stats a = statsOf(transfer), b = statsOf(optimization), c = statsOf(timeout);
        statisticsLabel->setText(QString::fromStdString(formatString(
            "Latency: Transfer: %.1f ms std %.1f, Optimization: %.1f ms std %.1f, Timeout: %.1f ms std %.1f",
            a.mean * 0.001, a.std * 0.001, b.mean * 0.001, b.std * 0.001, c.mean * 0.001, c.std * 0.001)));
        logNote("LatencyDialog: now have %d outputs", int(rowItems.size()));
        scene->setSceneRect(0, -20, double(end - originTime) * 0.001, ROW_HEIGHT * double(largestN) + 20);
    } catch (const std::exception& e) {
        logWarning("LatencyDialog: %s", e.what());
    }
}

// Switching on gives bright colours and raises the stage bars, so the frame stands out where
// neighbours overlap it; switching off returns to the dark colours. Single items may be null and
// are tested in the lambdas; the lists hold drawn items only.
void LatencyDialog::colourRow(RowItems& row, bool on) {
    auto pen = [](QGraphicsLineItem* l, Qt::GlobalColor c) {
        if (l) l->setPen(QPen(QColor(c)));
    };
    auto fill = [](QGraphicsRectItem* b, Qt::GlobalColor c, double z) {
        if (!b) return;
        b->setBrush(brushOf(c));
        b->setZValue(z);
    };
    pen(row.frameLine, on ? Qt::red : Qt::darkRed);
    pen(row.timeoutLine, on ? Qt::magenta : Qt::darkMagenta);
    pen(row.aiTimeoutLine, on ? Qt::magenta : Qt::darkMagenta);
    pen(row.broadcastLine, on ? Qt::green : Qt::darkGreen);
    fill(row.optimizationBar, on ? Qt::blue : Qt::darkBlue, on ? 10 : 0);
    fill(row.iterationBar, on ? Qt::yellow : Qt::darkYellow, on ? 12 : 2);
    fill(row.retargetBar, on ? Qt::magenta : Qt::darkMagenta, on ? 10 : 0);
    fill(row.setTrackingParamsBar, on ? Qt::cyan : Qt::darkCyan, on ? 10 : 0);
    fill(row.sleepBar, on ? Qt::gray : Qt::darkGray, on ? 10 : 0);
    fill(row.nodeGraphBar, on ? Qt::green : Qt::darkGreen, on ? 9 : -1);
    for (auto* b : row.transferBars) b->setBrush(brushOf(on ? Qt::yellow : Qt::darkYellow));
    for (auto* b : row.processingA) b->setBrush(brushOf(on ? Qt::green : Qt::darkGreen));
    for (auto* b : row.processingB) b->setBrush(brushOf(on ? Qt::magenta : Qt::darkMagenta));
    for (auto* b : row.processingC) b->setBrush(brushOf(on ? Qt::red : Qt::darkRed));
    for (auto* b : row.exposureBars) {
        b->setBrush(brushOf(on ? Qt::darkGray : Qt::black));
        if (on) b->setZValue(10);
    }
    for (auto* l : row.deviceTimeLines) {
        l->setPen(QPen(QColor(on ? Qt::darkGray : Qt::black)));
        l->setZValue(on ? 10 : 5);
    }
    for (auto* b : row.aiBars) b->setBrush(brushOf(on ? Qt::red : Qt::darkRed));
}

void LatencyDialog::selectRow(int r) {
    // The old selection is darkened before the range test, so an index outside the rows leaves
    // nothing highlighted.
    if (selectedRow >= 0 && size_t(selectedRow) < rowItems.size()) colourRow(rowItems[size_t(selectedRow)], false);
    if (r < 0 || size_t(r) >= rowItems.size()) return;
    selectedRow = r;
    RowItems& row = rowItems[size_t(r)];
    colourRow(row, true);

    VellimMutexLocker lock(recordsMutex);
    if (size_t(r) >= frameRecords.size() || !frameRecords[size_t(r)]) return;
    const FrameData& f = *frameRecords[size_t(r)];
    const auto& st = f.stages;
    auto ms = [](int64_t us) { return double(us) * 0.001; };
    auto width = [](QGraphicsRectItem* b) { return b ? b->rect().width() : 0.0; };
    const double aiTime = ms(std::min(st[STAGE_AI_BODY_END], st[STAGE_AI_HANDS_END]) -
                             std::min(st[STAGE_AI_BODY_START], st[STAGE_AI_HANDS_START]));
    std::string text;
    double A = 0;
    bool haveA = false;
    for (size_t j = 0; j < row.exposureBars.size() || j < row.transferBars.size(); ++j) {
        const QGraphicsRectItem* e = j < row.exposureBars.size() ? row.exposureBars[j] : nullptr;
        const QGraphicsRectItem* t = j < row.transferBars.size() ? row.transferBars[j] : nullptr;
        const double start = e ? e->rect().x() : 0, w = e ? e->rect().width() : 0;
        text += formatString("Exposure: %.1f (%.1f ms)   Transfer: (%.1f)   AI: (%.1f)   %d   %s\n", start, w,
                             t ? t->rect().width() : 0.0, aiTime, f.frame, "Unknown");
        // A ends as the earliest positive exposure start in milliseconds, the zero point for the
        // figures below: starts of 12.0 and 10.5 give 10.5. A node graph bar ending at 42.0 then
        // prints a latency of 31.5 ms.
        if (start > 0 && (!haveA || start < A)) {
            A = start;
            haveA = true;
        }
    }
    const double nodeEnd = row.nodeGraphBar ? row.nodeGraphBar->rect().right() : 0;
    const double broadcast = row.broadcastLine ? row.broadcastLine->line().x1() : 0;
    text += formatString("Read: %.1f ms   Latency: %.1f ms   Frame: %.1f ms   Body (%d): %.1f ms   Hands (%d): %.1f ms"
                         "   Optimization: %.1f ms (%d iters, %.1f ms, %d skels)   Retarget: %.1f ms   Stream: %.1f ms",
                         row.readCameraEnd - A, nodeEnd - A, width(row.nodeGraphBar), f.numAiBody,
                         ms(st[STAGE_AI_BODY_END] - st[STAGE_AI_BODY_START]), f.numAiHands,
                         ms(st[STAGE_AI_HANDS_END] - st[STAGE_AI_HANDS_START]), width(row.optimizationBar),
                         f.iterations, width(row.iterationBar), f.numSkeletons, width(row.retargetBar), broadcast - A);
    detailsLabel->setText(QString::fromStdString(text));
    messageLabel->setText(QString::fromStdString(f.message));
}

void LatencyDialog::save() {
    try {
        UiSettings& settings = UiSettings::instance();
        settings.defineInt("qfileDialogFlags", 0);
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        QString name = QFileDialog::getSaveFileName(this, "Save Timings", ".", "Table (*.csv);;All Files (*.*)",
                                                    nullptr, QFileDialog::Options(settings.getInt("qfileDialogFlags")));
        // Cleared before the test for an empty name, so cancelling resets the flag too.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (name.isEmpty()) return;
        // The test is case-sensitive: "run" becomes "run.csv", and "run.CSV" becomes
        // "run.CSV.csv".
        if (!name.endsWith(".csv")) name += ".csv";
        saveTo(name);
    } catch (const std::exception& e) {
        logWarning("LatencyDialog: %s", e.what());
    }
}

// Formats the whole table in memory under the lock and does the disk work after releasing it.
// Returns false when opening, writing or renaming fails; a file already at path is then left as it
// was.
bool LatencyDialog::saveTo(const QString& path) {
    std::string out =
        "frame,frameStartTime,frameEndTime,numAiBody,numAiHands,numAiFace,iterations,numSkeletons,message,AiBodyStart,"
        "AiBodyEnd,AiHandsStart,AiHandsEnd,AiFaceStart,AiFaceEnd,OptimizationStart,OptimizationEnd,"
        "SetTrackingParamsStart,SetTrackingParamsEnd,SleepStart,SleepEnd,FilterStart,FilterEnd,ReadCameraStart,"
        "ReadCameraEnd,NodeGraphStart,NodeGraphEnd,TimeoutStart,TimeoutEnd,AiTimeoutStart,AiTimeoutEnd,RetargetStart,"
        "RetargetEnd,IterStart,IterEnd,BroadcastPose\n";
    {
        VellimMutexLocker lock(recordsMutex);
        for (const auto& record : frameRecords) {
            if (!record) continue;
            const FrameData& f = *record;
            out += formatString("%d,%" PRId64 ",%" PRId64 ",%d,%d,%d,%d,%d,", f.frame, f.frameStartTime,
                                f.frameEndTime, f.numAiBody, f.numAiHands, f.numAiFace, f.iterations, f.numSkeletons);
            // A quote inside the message is doubled, so the field stays one field.
            out += '"';
            for (char c : f.message) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
            // The order must match the stage names in the header line. Unset times are written
            // raw, as -9223372036854775808.
            for (int64_t t : f.stages) out += formatString(",%" PRId64, t);
            for (const int32_t device : deviceOrder(f)) {
                const DeviceTimes& d = f.deviceTimes.at(device);
                // Each device adds its base time and then its slots, after the last named column.
                out += formatString(",%" PRId64, d.baseTime);
                for (int64_t t : d.times) out += formatString(",%" PRId64, t);
            }
            out += '\n';
        }
    }
    const QString temporary = path + ".part";
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const bool written = file.write(out.data(), qint64(out.size())) == qint64(out.size());
    file.close();
    // Buffered data may reach the file only in close(), so the error state is checked after it, in
    // addition to the byte count.
    if (!written || file.error() != QFile::NoError) {
        QFile::remove(temporary);
        return false;
    }
    // Renaming a finished file means path does not show a half-written table. On POSIX systems
    // std::rename replaces an existing file, which QFile::rename refuses to do.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}
