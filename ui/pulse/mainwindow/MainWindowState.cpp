#include "mainwindow/MainWindowState.h"

#include <QDataStream>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace {

// Markers and flags of the main-window state stream (Qt 5, stream version
// Qt_5_0). The state is written field by field rather than saved from a
// window: the layout names docks of panels that a build may not create, and
// a window can only save the docks it has. Docks named here but missing in
// the running window become place-holders on restore and cost nothing.
constexpr int kVersionMarker = 0xff;
constexpr quint8 kDockWidgetStateMarker = 0xfd;
constexpr quint8 kSequenceMarker = 0xfc;
constexpr quint8 kWidgetMarker = 0xfb;
constexpr quint8 kToolBarStateMarkerEx = 0xfc;
constexpr quint8 kStateFlagVisible = 1;

// Dock area indices of the stream, and the orientation of their items.
enum StreamArea { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };
constexpr quint8 kHorizontal = quint8(Qt::Horizontal);
constexpr quint8 kVertical = quint8(Qt::Vertical);

struct DockItem {
    const char* name;
    bool shown;
    int size; // along the area's orientation; -1 lets the dock take its hint
};

struct DockArea {
    StreamArea area;
    QSize size;
    quint8 orientation;
    std::vector<DockItem> items;
};

void writeArea(QDataStream& out, const DockArea& area) {
    out << qint32(area.area) << area.size;
    out << kSequenceMarker << area.orientation << qint32(area.items.size());
    int pos = 0;
    for (const DockItem& item : area.items) {
        out << kWidgetMarker << QString::fromLatin1(item.name);
        out << quint8(item.shown ? kStateFlagVisible : 0);
        // Position, size and the minimum width and height (not read back).
        out << qint32(item.shown ? pos : 0) << qint32(item.size) << qint32(0) << qint32(0);
        if (item.shown) pos += item.size;
    }
}

// The geometry record (Qt 5, QWidget::saveGeometry): magic, major and minor
// version, then the frame and the normal rectangle as left, top, right and
// bottom, each a big-endian 32-bit integer.
constexpr quint32 kGeometryMagic = 0x1D9D0CB;
constexpr int kNormalRectOffset = 4 + 2 + 2 + 16;
constexpr int kRectBytes = 16;

bool isGeometryRecord(const QByteArray& geometry) {
    if (geometry.size() < kNormalRectOffset + kRectBytes) return false;
    QDataStream in(geometry);
    in.setVersion(QDataStream::Qt_5_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    in >> magic >> major >> minor;
    return magic == kGeometryMagic && major >= 1 && major <= 3;
}

} // namespace

QRect savedNormalGeometry(const QByteArray& geometry) {
    if (!isGeometryRecord(geometry)) return QRect();
    QDataStream in(geometry.mid(kNormalRectOffset, kRectBytes));
    in.setVersion(QDataStream::Qt_5_0);
    QRect normal;
    in >> normal;
    return in.status() == QDataStream::Ok ? normal : QRect();
}

QByteArray withNormalGeometry(const QByteArray& geometry, const QRect& normal) {
    if (!isGeometryRecord(geometry)) return geometry;
    QByteArray rect;
    QDataStream out(&rect, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    out << normal;
    if (rect.size() != kRectBytes) return geometry;
    QByteArray patched = geometry;
    patched.replace(kNormalRectOffset, kRectBytes, rect);
    return patched;
}

QByteArray builtinMainWindowState() {
    const std::vector<DockArea> areas = {
        {kLeft, QSize(121, 267), kVertical, {{"CameraPreviewPanel", true, 267}}},
        {kRight,
         QSize(0, 267),
         kVertical,
         {{"ShotInfoPanel", false, -1},
          {"OccluderPanel", false, -1},
          {"TrackPanel", false, -1},
          {"RetrackPanel", false, -1},
          {"CalibratePanel", false, -1},
          {"StreamingPanel", false, -1},
          {"RetargetPanel", false, -1},
          {"ChartPanel", false, -1},
          {"DofsPanel", false, -1}}},
        {kTop, QSize(811, 32), kHorizontal, {{"statusDock", true, 811}}},
        {kBottom, QSize(811, 259), kHorizontal, {{"ShotManagementPanel", true, 811}, {"StatusPanel", false, -1}}},
    };

    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    out << qint32(kVersionMarker) << qint32(0);

    out << kDockWidgetStateMarker << qint32(areas.size());
    for (const DockArea& area : areas) writeArea(out, area);
    out << QSize(686, 267);
    // Corners: top-left, top-right, bottom-left, bottom-right.
    out << qint32(Qt::TopDockWidgetArea) << qint32(Qt::TopDockWidgetArea) << qint32(Qt::BottomDockWidgetArea)
        << qint32(Qt::RightDockWidgetArea);

    // No tool-bar lines.
    out << kToolBarStateMarkerEx << qint32(0);
    return data;
}
