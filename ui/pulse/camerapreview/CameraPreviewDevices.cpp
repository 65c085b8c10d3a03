// Building the entries: one list row, one picture, one number label and one
// selection frame per device of the shown shot (cameras also get two sync
// marks and, when they stream, a dropped-frame counter).
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QIcon>
#include <QPen>
#include <QScrollArea>
#include <QTreeWidget>

#include <map>

#include "camerapreview/CWPluginCameraPreview.h"
#include "camerapreview/CameraPreviewView.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/devices/ForcePlate.h"
#include "io/video/CameraStreamer.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"


// Tells rebuildDevices() how many entries each kind gets, with missing devices included: a null
// camera or plate pointer in the shot still counts and still gets an entry. Sync devices and
// analog digital boards come from the StreamManager rather than from the shot, so they are asked
// for only when the shot is live.
CWPluginCameraPreview::KindCounts CWPluginCameraPreview::countDevices(Shot& shot) {
    KindCounts c;
    c.count[PREVIEW_CAMERA] = int(shot.cameras.size());
    c.count[PREVIEW_FORCE_PLATE] = int(shot.forcePlates.size());
    c.count[PREVIEW_GLOVE] = int(shot.gloves.size());
    if (shot.isLiveShot()) {
        StreamManager* manager = StreamManager::instance();
        c.count[PREVIEW_SYNC_DEVICE] = int(manager->syncDeviceCount());
        c.count[PREVIEW_AD_BOARD] = int(manager->liveDeviceLists().adBoards.size());
    }
    c.count[PREVIEW_IMU] = int(shot.imus.size());
    c.count[PREVIEW_EMG] = int(shot.emgs.size());
    return c;
}

namespace {

// The layout order of the kinds.
const int KIND_ORDER[7] = {PREVIEW_CAMERA, PREVIEW_FORCE_PLATE, PREVIEW_GLOVE, PREVIEW_SYNC_DEVICE,
                           PREVIEW_AD_BOARD,  PREVIEW_IMU,         PREVIEW_EMG};

// Makes a heading row, at the top level when parent is null and below parent otherwise. The row is
// enabled but not selectable, so a heading can't end up in the device selection. Expanding works
// only on a row that is already in a tree, which the constructor call takes care of.
QTreeWidgetItem* groupRow(QTreeWidget* list, QTreeWidgetItem* parent, const QString& text) {
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(list);
    row->setText(0, text);
    row->setFlags(Qt::ItemIsEnabled);
    row->setExpanded(true);
    return row;
}

} // namespace

// Gives the index of the first entry of each kind, as a running sum in KIND_ORDER. With 2 cameras,
// 1 force plate and 3 gloves the starts are 0, 2 and 3, and sync devices would start at 6. A kind
// without devices gets the same start as the kind after it, so check its count before using the
// start. The loop must follow the same order as the one in rebuildDevices().
std::array<int, 8> CWPluginCameraPreview::kindStarts(const KindCounts& counts) {
    std::array<int, 8> start{};
    int next = 0;
    for (int kind : KIND_ORDER) {
        start[size_t(kind)] = next;
        next += counts.count[kind];
    }
    return start;
}

// Throws away all rows and scene items and builds them again from the shown shot. Without a shot
// it returns early and the old entries stay. deviceItems, previewItems, labelItems and frameRects
// get one element per device in the same pass, so one index fits all four. Cameras come first in
// KIND_ORDER, so a camera's index in the shot is also its entry index, which
// viewportCameraChanged() relies on.
void CWPluginCameraPreview::rebuildDevices() {
    Shot_p shot = CWInterface::shownShot();
    if (!shot) return;
    const KindCounts counts = countDevices(*shot);
    QTreeWidget* list = ui.deviceList;
    list->clear();

    // Camera groups: one "Cameras" row, or one per host when there are several.
    std::map<std::string, QTreeWidgetItem*> hostGroups;
    // Collects the distinct host names first, since their number decides the shape of the tree.
    // Null cameras share one group under an empty name.
    for (VideoLoader* camera : shot->cameras) hostGroups[camera ? camera->getHostName() : std::string()] = nullptr;
    std::vector<QTreeWidgetItem*> cameraGroups;
    if (hostGroups.size() == 1) {
        hostGroups.begin()->second = groupRow(list, nullptr, "Cameras");
        cameraGroups.push_back(hostGroups.begin()->second);
    } else if (hostGroups.size() > 1) {
        // The map is sorted by key, so the host rows appear in order of their names.
        for (auto& host : hostGroups) {
            QTreeWidgetItem* hostRow = groupRow(list, nullptr, QString::fromStdString(host.first));
            host.second = groupRow(list, hostRow, "Cameras");
            cameraGroups.push_back(host.second);
        }
    }
    // Stays null for kinds without devices, which is harmless because the loop below then makes no
    // row for them. The list order here differs from KIND_ORDER: sync devices and boards stand
    // before gloves in the list, but after them among the pictures.
    QTreeWidgetItem* groups[8] = {};
    const std::pair<int, const char*> groupOrder[] = {
        {PREVIEW_FORCE_PLATE, "Force Plates"}, {PREVIEW_SYNC_DEVICE, "Sync Devices"},
        {PREVIEW_AD_BOARD, "Analog Digital Boards"}, {PREVIEW_GLOVE, "Glove Devices"},
        {PREVIEW_IMU, "IMU Devices"}, {PREVIEW_EMG, "EMG Devices"}};
    for (const auto& g : groupOrder)
        if (counts.count[g.first] > 0) groups[g.first] = groupRow(list, nullptr, g.second);

    // Clearing the scene deletes its items, so the view's current item and the lists of item
    // pointers below must be emptied with it or they would dangle. The same holds for deviceItems,
    // whose rows went with list->clear().
    scene->clear();
    scene->setSceneRect(0, 0, 0, 0);
    ui.graphicsView->currentItem = nullptr;
    deviceItems.clear();
    previewItems.clear();
    syncLines.clear();
    labelItems.clear();
    dropCountItems.clear();
    dropCounts.clear();
    dropCountChangeTimes.clear();
    frameRects.clear();
    previewWidth = 500;
    previewSpacing = 20;

    // Starts one gap above zero, because each entry adds the gap before it is placed. The first
    // picture thus lands at y = 0.
    double y = -previewSpacing;
    const QColor frameColor("#323294"), labelColor("#909090");
    const QPen framePen(frameColor, 1);
    const bool live = shot->isLiveShot();

    for (int kind : KIND_ORDER) {
        for (int i = 0; i < counts.count[kind]; ++i) {
            // The list row.
            QTreeWidgetItem* parent = groups[kind];
            QString text;
            int w = 40, h = 30;
            VideoLoader* camera = nullptr;
            if (kind == PREVIEW_CAMERA) {
                camera = shot->cameras[size_t(i)];
                // Must build the same key as the loop that filled hostGroups; another key would
                // insert a null group here.
                parent = hostGroups[camera ? camera->getHostName() : std::string()];
                const char* display = camera ? camera->getName() : nullptr;
                text = display && *display ? QString::fromUtf8(display) : QString("Camera %1").arg(i + 1);
                if (camera) {
                    w = camera->getWidth();
                    h = camera->getHeight();
                    if (w == 0 || h == 0) {
                        w = 100;
                        h = int(100 * camera->getCamera(-1)->getImageAspect());
                    }
                }
            } else if (kind == PREVIEW_FORCE_PLATE) {
                text = QString("Force Plate %1").arg(i + 1);
                const ForcePlate* plate = shot->forcePlates[size_t(i)];
                w = 50;
                // A plate without a length has no shape: draw the default plate's.
                h = plate && plate->size[2] > 0 ? int(50 * plate->size[0] / plate->size[2]) : 33;
            } else if (kind == PREVIEW_GLOVE) {
                text = QString("Glove %1").arg(i + 1);
            } else if (kind == PREVIEW_SYNC_DEVICE) {
                text = QString("Sync Device %1").arg(i + 1);
            } else if (kind == PREVIEW_AD_BOARD) {
                text = QString("Analog Digital Board %1").arg(i + 1);
            } else if (kind == PREVIEW_IMU) {
                text = QString("IMU %1").arg(i + 1);
            } else {
                text = QString("EMG %1").arg(i + 1);
            }
            // Catches sizes that are still unusable, such as a plate height that was cut to 0. The
            // scale below divides by w, so w must not be zero.
            if (w <= 0) w = 100;
            if (h <= 0) h = 75;
            auto* row = new QTreeWidgetItem(parent);
            row->setText(0, text);
            if (kind == PREVIEW_CAMERA) {
                row->setText(1, QString::fromUtf8("0.0\u00b0C"));
                row->setText(2, "0");
                const int type = camera ? camera->cameraKind : -1;
                if (type == 0) row->setIcon(0, QIcon(":/dark/camera.png"));
                if (type == 1) row->setIcon(0, QIcon(":/dark/helmet.png"));
                if (type == 2) row->setIcon(0, QIcon(":/dark/webcam.png"));
            } else if (kind == PREVIEW_FORCE_PLATE) {
                row->setIcon(0, QIcon(":/dark/force_plate.png"));
            } else if (kind == PREVIEW_IMU || kind == PREVIEW_EMG) {
                row->setText(1, QString::fromUtf8("0.0\u00b0C"));
            }
            // The index within the kind and the kind itself together identify the device. Row
            // positions can't serve for this, as the camera rows are sorted further down.
            row->setData(0, Qt::UserRole, QVariant::fromValue(unsigned(i)));
            row->setData(0, Qt::UserRole + 1, kind);
            deviceItems.push_back(row);

            // The picture.
            const double s = double(previewWidth) / w;
            y += previewSpacing;
            // The pixmap has the device's own size and the item scale brings it to the column
            // width. A 1280 x 720 camera gets a scale of 500 / 1280 = 0.390625 and stands 281.25
            // high in the scene.
            auto* picture = scene->addPixmap(noImagePixmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation));
            picture->setScale(s);
            picture->setPos(0, y);
            picture->setData(Qt::UserRole, QVariant::fromValue(unsigned(i)));
            picture->setData(Qt::UserRole + 1, kind);
            previewItems.push_back(picture);

            if (kind == PREVIEW_CAMERA) {
                // Two lines per camera, so camera i owns syncLines[2 * i] (red) and syncLines[2 *
                // i + 1] (green).
                syncLines.push_back(scene->addLine(0, y, 0, y + 20, QPen(Qt::red)));
                syncLines.push_back(scene->addLine(0, y, 0, y + 10, QPen(Qt::green)));
            }

            auto* label = scene->addSimpleText(kind == PREVIEW_GLOVE ? QString("Gloves %1").arg(i + 1)
                                                                     : QString::number(i + 1),
                                               QFont("Roboto Condensed", 70));
            label->setPen(Qt::NoPen);
            label->setBrush(labelColor);
            label->setPos(30, y + 5);
            if (kind == PREVIEW_CAMERA) {
                label->setData(Qt::UserRole, QVariant::fromValue(unsigned(i)));
                label->setData(Qt::UserRole + 1, kind);
                label->setData(Qt::UserRole + 2, QVariant::fromValue(static_cast<QGraphicsItem*>(picture)));
            }
            labelItems.push_back(label);

            if (kind == PREVIEW_CAMERA && live) {
                // The cast also yields null for a null camera. Cameras that are not streamers are
                // skipped, so an index into the three drop lists need not be the camera index; the
                // item's data holds that.
                if (auto* streamer = dynamic_cast<CameraStreamer*>(camera)) {
                    auto* drops = scene->addSimpleText(QString::number(streamer->getDroppedFrames()),
                                                       QFont("Roboto Condensed", 40));
                    drops->setPen(Qt::NoPen);
                    drops->setBrush(labelColor);
                    drops->setPos(30, y + h * s - 100);
                    drops->setData(Qt::UserRole, QVariant::fromValue(unsigned(i)));
                    drops->setData(Qt::UserRole + 1, kind);
                    drops->setData(Qt::UserRole + 2, QVariant::fromValue(static_cast<QGraphicsItem*>(picture)));
                    dropCountItems.push_back(drops);
                    dropCounts.push_back(0);
                    dropCountChangeTimes.push_back(0.0);
                }
            }

            // The frame reaches half a gap beyond the picture on every side: 520 wide, from x =
            // -10 to 510. The position is set before the size because setWidth() and setHeight()
            // keep the top left corner in place.
            QRectF r(0, 0, w, h);
            r.moveLeft(-(previewSpacing / 2));
            r.moveTop(y - (previewSpacing / 2));
            r.setWidth(previewSpacing + w * s);
            r.setHeight(previewSpacing + h * s);
            auto* frame = scene->addRect(r, framePen, QBrush(frameColor, Qt::SolidPattern));
            // Lies behind the pictures, which have z = 0, so only the margin of the filled
            // rectangle shows.
            frame->setZValue(-0.1);
            frame->setVisible(false);
            frameRects.push_back(frame);

            y += h * s;
            // Cuts the fraction off, so that the next picture starts on a whole coordinate: 281.25
            // becomes 281 and the next one starts at 301.
            if (kind == PREVIEW_CAMERA || kind == PREVIEW_FORCE_PLATE) y = double(int(y));
        }
    }

    // Sorts by text, so "Camera 10" comes before "Camera 2". Only the rows move; deviceItems keeps
    // the entry order.
    for (QTreeWidgetItem* g : cameraGroups) g->sortChildren(0, Qt::AscendingOrder);
    lastStatusTime.assign(deviceItems.size(), 0.0);
    currentEntry = -1;

    if (!previewItems.empty()) {
        scene->setSceneRect(-20, -20, 540, y + 20);
        scene->setBackgroundBrush(QColor(32, 32, 32));
        ui.graphicsView->ensureVisible(previewItems.front(), 20, 20);
        // The rectangle is 1 high, so the width alone decides the zoom: 500 for the picture plus
        // 20 on both sides.
        ui.graphicsView->fitInView(QRectF(-20, -20, 540, 1), Qt::KeepAspectRatio);
        if (scrollPanel) scrollPanel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->resizeColumnToContents(0);
    }
}
