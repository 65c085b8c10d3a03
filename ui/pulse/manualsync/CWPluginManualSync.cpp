/*
 * Turns one event seen by several cameras into start offsets for the shown shot. The tree rows
 * follow the order of the shot's cameras and carry the working state as item data: the camera
 * index in column 0, the mark in microseconds in column 1. Choosing a row turns the main viewport
 * to that camera, marking stores when the event happens within that camera's own recording, and
 * Apply opens once no row is unmarked. Applying delays each camera by its distance to the latest
 * mark, then saves the offsets. Refilling the tree discards the marks.
 */
#include "manualsync/CWPluginManualSync.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/Rational.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"

namespace {

constexpr int64_t MICROSECONDS = 1000000;
constexpr qlonglong UNMARKED = -1;

// Exact products through 128 bits, truncated toward zero like the integer
// divisions they replace; a rate with no numerator gives 0.
int64_t frameToMicros(int64_t frame, const Rational& rate) {
    if (rate.num == 0) return 0;
    // At 50/1, frame 100 gives 100 * 1000000 * 1 / 50 = 2000000. Multiplying before dividing keeps
    // rates such as 30000/1001 exact up to the final truncation.
    return int64_t(__int128(frame) * MICROSECONDS * rate.den / rate.num);
}
int64_t microsToFrames(int64_t micros, const Rational& rate) {
    if (rate.den == 0) return 0;
    // At 50/1, 999999 microseconds give frame 49, not 50: a started frame does not count.
    return int64_t(__int128(micros) * rate.num / (__int128(MICROSECONDS) * rate.den));
}

qlonglong markOf(QTreeWidgetItem* item) { return item->data(1, Qt::UserRole).toLongLong(); }

} // namespace

CWPluginManualSync::CWPluginManualSync(CWInterface* interface) : CWPlugin(interface, "manualSync", "") {
    auto* content = new QWidget();
    content->setObjectName("ManualSyncPanel");
    auto* layout = new QVBoxLayout(content);
    cameraTree = new QTreeWidget(content);
    cameraTree->setObjectName("cameraTree");
    cameraTree->setColumnCount(3);
    cameraTree->setHeaderLabels({tr("Camera"), tr("Frame"), tr("Behind")});
    cameraTree->setRootIsDecorated(false);
    cameraTree->header()->setStretchLastSection(true);
    layout->addWidget(cameraTree);
    auto* buttons = new QHBoxLayout();
    markButton = new QPushButton(tr("Mark Current Frame"), content);
    markButton->setObjectName("markButton");
    applyButton = new QPushButton(tr("Apply"), content);
    applyButton->setObjectName("applyButton");
    buttons->addWidget(markButton);
    buttons->addWidget(applyButton);
    layout->addLayout(buttons);
    createScrollPanel(content);

    connect(cameraTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { jumpToCamera(current); });
    connect(markButton, &QPushButton::clicked, this, &CWPluginManualSync::markCurrentFrame);
    connect(applyButton, &QPushButton::clicked, this, &CWPluginManualSync::apply);
    helpText = "<h1>Manual Sync</h1>Select each camera, step to the frame where the sync event is seen and "
               "mark it. Once every camera is marked, apply the marks as the cameras' start offsets.";
    hasAdvancedMode = false;
    fillCameras();
}

CWPluginManualSync::~CWPluginManualSync() = default;

void CWPluginManualSync::shotChanged() {
    try {
        fillCameras();
    } catch (const std::exception& e) {
        logWarning("manual sync: %s", e.what());
    }
}

void CWPluginManualSync::fillCameras() {
    // clear() drops the current item. Unblocked, currentItemChanged would reach jumpToCamera()
    // with null and switch the viewport to the free camera.
    const QSignalBlocker block(cameraTree);
    cameraTree->clear();
    applyButton->setEnabled(false);
    Shot_p shot = CWInterface::shownShot();
    if (!shot) return;
    // Row i has to be camera i, since apply() reads the marks by row number. A null loader
    // therefore still gets a row, and the tree must not be sorted.
    for (size_t i = 0; i < shot->cameras.size(); ++i) {
        VideoLoader* loader = shot->cameras[i];
        const char* name = loader ? loader->getName() : nullptr;
        const QString label = name && *name ? QString::fromUtf8(name) : tr("Camera %1").arg(i + 1);
        auto* item = new QTreeWidgetItem(cameraTree, {label, QString::number(UNMARKED), QString()});
        item->setData(0, Qt::UserRole, int(i));
        // This stored value decides whether a camera counts as marked; the text of the same column
        // is for display only.
        item->setData(1, Qt::UserRole, UNMARKED);
    }
}

// A null item means that no row is current any more and gives the free camera back. A viewport
// already at the chosen camera is left as it is.
void CWPluginManualSync::jumpToCamera(QTreeWidgetItem* twi) {
    try {
        CentralWindow* viewport = interface ? interface->mainViewport() : nullptr;
        if (!viewport) return;
        if (!twi) {
            viewport->setFreeCamera();
            return;
        }
        const int camera = twi->data(0, Qt::UserRole).toInt();
        if (camera == viewport->cameraIndex) return;
        Shot_p shot = CWInterface::shownShot();
        VideoLoader* loader =
            shot && camera >= 0 && size_t(camera) < shot->cameras.size() ? shot->cameras[size_t(camera)] : nullptr;
        if (!loader) return; // no calibration to look through
        viewport->setCamera(camera, *loader->getCamera(-1));
    } catch (const std::exception& e) {
        logWarning("manual sync: %s", e.what());
    }
}

void CWPluginManualSync::markCurrentFrame() {
    // Qt does not support exceptions leaving a slot, so they end here in the log.
    try {
        QTreeWidgetItem* current = cameraTree->currentItem();
        Shot_p shot = CWInterface::shownShot();
        if (!current || !shot) return;
        const int a = current->data(0, Qt::UserRole).toInt();
        if (a < 0 || size_t(a) >= shot->cameras.size() || !shot->cameras[size_t(a)]) return;
        const int32_t frame = shot->currentFrame;
        current->setText(1, QString::asprintf("%d", frame));
        const int64_t t = frameToMicros(frame, shot->framerate);
        // Taking off the camera's present start offset makes the mark a position in its own
        // recording, which does not depend on offsets applied earlier. Frame 100 at 50 fps is
        // 2000000; with a start of 40000 the mark is 1960000.
        current->setData(1, Qt::UserRole, qlonglong(t - shot->cameras[size_t(a)]->startTime()));

        int64_t latest = 0;
        bool allMarked = true;
        for (int i = 0; i < cameraTree->topLevelItemCount(); ++i) {
            const qlonglong v = markOf(cameraTree->topLevelItem(i));
            if (v == UNMARKED) allMarked = false;
            // Starting from 0, latest cannot be lowered by the -1 of an unmarked row, so such rows
            // need no test here.
            latest = std::max<int64_t>(latest, v);
        }
        // All marked rows are rewritten, as the new mark may have moved the latest one. With marks
        // 2000000 and 1960000 at 50 fps, the second camera shows 2 frames behind.
        for (int i = 0; i < cameraTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = cameraTree->topLevelItem(i);
            const qlonglong v = markOf(item);
            if (v == UNMARKED) continue;
            item->setText(2, QString::asprintf("%zd", ssize_t(microsToFrames(latest - v, shot->framerate))));
        }
        if (allMarked) applyButton->setEnabled(true);
    } catch (const std::exception& e) {
        logWarning("manual sync: %s", e.what());
    }
}

void CWPluginManualSync::apply() {
    try {
        Shot_p shot = CWInterface::shownShot();
        if (!shot) return;
        const std::vector<VideoLoader*> cameras = shot->cameras;
        std::vector<int64_t> marks(cameras.size(), 0);
        const int items = cameraTree->topLevelItemCount();
        // Both counts bound the loop, so a tree and a camera list of different lengths are not
        // read past their ends.
        for (int i = 0; i < items && size_t(i) < marks.size(); ++i)
            marks[size_t(i)] = markOf(cameraTree->topLevelItem(i));
        int64_t latest = 0;
        for (int64_t m : marks) latest = std::max(latest, m);
        // From here on marks holds delays: the camera with the latest mark gets 0, a mark of
        // 1960000 against a latest of 2000000 gets 40000.
        for (int64_t& m : marks) m = latest - m;

        std::string offsets;
        for (size_t i = 0; i < cameras.size(); ++i) {
            VideoLoader* camera = cameras[i];
            if (!camera) continue;
            const Rational rate = camera->getFramerate();
            const int64_t period = rate.num > 0 ? frameToMicros(1, rate) : 0;
            const int64_t old = camera->startTime();
            // A camera without a usable rate has no frame period to keep a part of.
            const int64_t rest = period > 0 ? old % period : 0;
            logNote("Sync: camera %d: new offset %zd+%zd, was %zd", int(i), ssize_t(marks[i]), ssize_t(rest),
                    ssize_t(old));
            // At 50 fps the period is 20000, so an old offset of 47000 leaves a rest of 7000; with
            // a delay of 40000 the new offset is 47000.
            const int64_t offset = marks[i] + rest;
            camera->setStartTime(offset);
            if (!offsets.empty()) offsets += ';';
            offsets += std::to_string(offset);
        }
        // The delays bring the event to the same time in every camera, so all rows get one frame
        // number. Only the text changes; the stored marks stay.
        const QString latestFrame =
            QString::asprintf("%d", int(microsToFrames(latest, shot->framerate) + 1));
        for (int i = 0; i < items; ++i) cameraTree->topLevelItem(i)->setText(1, latestFrame);
        ShotMetaDataRegistry::instance().setValue(shot->shotId, "StartOffset", offsets);
        // A failed write is only logged: the cameras and the registry already hold the new
        // offsets.
        if (!shot->writeMetaData()) logWarning("Sync: the offsets could not be written to meta.txt of %s",
                                               shot->directory.c_str());
    } catch (const std::exception& e) {
        logWarning("manual sync: %s", e.what());
    }
}
