#include "mainwindow/MainWindowState.h"

#include <QDataStream>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <algorithm>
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

// From version 2 on, after the two rectangles: the screen number, the
// maximised and full-screen flags (one byte each) and the screen's width.
constexpr int kScreenNumberOffset = kNormalRectOffset + kRectBytes;
constexpr int kScreenWidthOffset = kScreenNumberOffset + 4 + 1 + 1;
constexpr int kClientRectOffset = kScreenWidthOffset + 4;

bool isGeometryRecord(const QByteArray& geometry) {
    if (geometry.size() < kNormalRectOffset + kRectBytes) return false;
    QDataStream in(geometry);
    in.setVersion(QDataStream::Qt_5_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    in >> magic >> major >> minor;
    return magic == kGeometryMagic && major >= 1 && major <= 3;
}

// The bytes a record of each version holds: version 1 ends after the
// maximised and full-screen flags, 2 after the screen's width, 3 after the
// window's own rectangle.
int geometryRecordBytes(quint16 major) {
    return major == 1 ? kScreenWidthOffset : major == 2 ? kClientRectOffset : kClientRectOffset + kRectBytes;
}

} // namespace

QString geometryRecordDamage(const QByteArray& geometry) {
    if (geometry.size() < 8) return QString("(%1 bytes) is cut before its version").arg(geometry.size());
    QDataStream in(geometry);
    in.setVersion(QDataStream::Qt_5_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    in >> magic >> major >> minor;
    if (magic != kGeometryMagic || major < 1 || major > 3)
        return QString("(%1 bytes) is not a window geometry record").arg(geometry.size());
    const int needed = geometryRecordBytes(major);
    if (geometry.size() < needed)
        return QString("is cut at %1 bytes, where a record of version %2 has %3")
            .arg(geometry.size())
            .arg(major)
            .arg(needed);
    return QString();
}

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

int savedScreenNumber(const QByteArray& geometry) {
    if (!isGeometryRecord(geometry) || geometry.size() < kScreenNumberOffset + 4) return -1;
    QDataStream in(geometry.mid(kScreenNumberOffset, 4));
    in.setVersion(QDataStream::Qt_5_0);
    qint32 number = -1;
    in >> number;
    return in.status() == QDataStream::Ok ? number : -1;
}

QByteArray withSavedScreenWidth(const QByteArray& geometry, int screenWidth) {
    if (!isGeometryRecord(geometry) || geometry.size() < kScreenWidthOffset + 4) return geometry;
    QByteArray width;
    QDataStream out(&width, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    out << qint32(screenWidth);
    QByteArray patched = geometry;
    patched.replace(kScreenWidthOffset, 4, width);
    return patched;
}

QByteArray fittedToScreen(const QByteArray& geometry, const QRect& available, const QMargins& frameNow) {
    if (!isGeometryRecord(geometry) || available.isEmpty()) return geometry;
    QDataStream in(geometry);
    in.setVersion(QDataStream::Qt_5_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal, client;
    in >> magic >> major >> minor >> frame >> normal;
    // Coordinates beyond any desktop (a damaged or hand-edited record) are
    // left to the toolkit: the arithmetic below would overflow on them.
    auto sane = [](const QRect& r) {
        constexpr int kLimit = 1 << 20;
        auto within = [](int v) { return v >= -kLimit && v <= kLimit; };
        return within(r.left()) && within(r.top()) && within(r.right()) && within(r.bottom());
    };
    if (in.status() != QDataStream::Ok || frame.isEmpty() || normal.isEmpty() || !sane(frame) || !sane(normal))
        return geometry;
    // From version 3 on the record ends with the window's own rectangle,
    // which the toolkit restores a window that was not maximised to.
    const bool hasClient = major >= 3 && geometry.size() >= kClientRectOffset + kRectBytes;
    if (hasClient) {
        QDataStream tail(geometry.mid(kClientRectOffset, kRectBytes));
        tail.setVersion(QDataStream::Qt_5_0);
        tail >> client;
        if (tail.status() != QDataStream::Ok || !sane(client)) return geometry;
    }
    auto border = [](int b) { return std::min(std::max(b, 0), 100); };
    // The frame's borders around the normal rectangle: the larger of those
    // the record has and those the window has now.
    const QMargins borders(border(std::max(normal.left() - frame.left(), frameNow.left())),
                           border(std::max(normal.top() - frame.top(), frameNow.top())),
                           border(std::max(frame.right() - normal.right(), frameNow.right())),
                           border(std::max(frame.bottom() - normal.bottom(), frameNow.bottom())));
    // A window rectangle, its frame no larger than the area and inside it.
    auto fit = [&](const QRect& window) {
        const QSize size(std::min(window.width(), available.width() - borders.left() - borders.right()),
                         std::min(window.height(), available.height() - borders.top() - borders.bottom()));
        const QSize outer = size.grownBy(borders);
        const int x = std::min(std::max(window.left() - borders.left(), available.left()),
                               available.left() + available.width() - outer.width());
        const int y = std::min(std::max(window.top() - borders.top(), available.top()),
                               available.top() + available.height() - outer.height());
        return QRect(QPoint(x + borders.left(), y + borders.top()), size);
    };
    const QRect fittedNormal = fit(normal);
    if (fittedNormal.width() <= 0 || fittedNormal.height() <= 0) return geometry;
    const QRect fittedFrame = fittedNormal.marginsAdded(borders);
    QByteArray patched = geometry;
    auto put = [&](int offset, const QRect& r) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_0);
        out << r;
        if (bytes.size() == kRectBytes) patched.replace(offset, kRectBytes, bytes);
    };
    put(kNormalRectOffset - kRectBytes, fittedFrame);
    put(kNormalRectOffset, fittedNormal);
    if (hasClient && !client.isEmpty()) put(kClientRectOffset, fit(client));
    return patched;
}

namespace {

// Bounds of the state reader: the window has four dock areas, a few dozen
// docks, and nests them (splits and tab groups) a few levels deep.
constexpr qint32 kMaxAreas = 4;
constexpr qint32 kMaxItems = 256;
constexpr int kMaxDepth = 16;
constexpr quint32 kMaxNameBytes = 1024;
constexpr quint8 kTabMarker = 0xfa;
constexpr quint8 kStateFlagFloating = 2;

class StateReader {
public:
    explicit StateReader(const QByteArray& data) : data_(data), in_(data) { in_.setVersion(QDataStream::Qt_5_0); }

    bool ok() const { return in_.status() == QDataStream::Ok; }

    // One area's items: the docks it shows docked go to out.
    bool readInfo(int area, QSize areaSize, int depth, std::vector<StoredDock>& out) {
        if (depth > kMaxDepth) return false;
        quint8 marker = 0, orientation = 0;
        in_ >> marker;
        if (marker != kSequenceMarker && marker != kTabMarker) return false;
        if (marker == kTabMarker) {
            qint32 current = 0;
            in_ >> current;
        }
        qint32 count = 0;
        in_ >> orientation >> count;
        if (!ok() || count < 0 || count > kMaxItems) return false;
        for (qint32 i = 0; i < count; ++i) {
            quint8 next = 0;
            in_ >> next;
            if (next == kWidgetMarker) {
                QString name;
                quint8 flags = 0;
                if (!readName(name)) return false;
                in_ >> flags;
                qint32 fields[4];
                for (qint32& f : fields) in_ >> f;
                if (!ok()) return false;
                if ((flags & kStateFlagVisible) && !(flags & kStateFlagFloating))
                    out.push_back(StoredDock{name, area, areaSize});
            } else if (next == kSequenceMarker) {
                qint32 fields[4];
                for (qint32& f : fields) in_ >> f;
                if (!ok() || !readInfo(area, areaSize, depth + 1, out)) return false;
            } else {
                return false;
            }
        }
        return ok();
    }

    bool readAreas(std::vector<StoredDock>& out) {
        qint32 marker = 0, version = -1;
        in_ >> marker >> version;
        if (!ok() || marker != kVersionMarker || version != 0) return false;
        quint8 docks = 0;
        in_ >> docks;
        // A state without docks shows none.
        if (!ok()) return false;
        if (docks != kDockWidgetStateMarker) return true;
        qint32 count = 0;
        in_ >> count;
        if (!ok() || count < 0 || count > kMaxAreas) return false;
        for (qint32 i = 0; i < count; ++i) {
            qint32 area = -1;
            QSize size;
            in_ >> area >> size;
            if (!ok() || area < 0 || area >= kMaxAreas) return false;
            if (!readInfo(area, size, 0, out)) return false;
        }
        return ok();
    }

private:
    // A QString of the stream: its byte length (all ones for a null string),
    // then UTF-16 big-endian. The length is checked against what is left.
    bool readName(QString& name) {
        quint32 bytes = 0;
        in_ >> bytes;
        if (!ok()) return false;
        if (bytes == 0xffffffffu) return true;
        if (bytes > kMaxNameBytes || bytes % 2 != 0 || bytes > quint32(data_.size())) return false;
        QByteArray raw(int(bytes), Qt::Uninitialized);
        if (in_.readRawData(raw.data(), int(bytes)) != int(bytes)) return false;
        name.resize(int(bytes / 2));
        for (int k = 0; k < name.size(); ++k)
            name[k] = QChar(ushort((uchar(raw[2 * k]) << 8) | uchar(raw[2 * k + 1])));
        return true;
    }

    const QByteArray& data_;
    QDataStream in_;
};

} // namespace

bool storedShownDocks(const QByteArray& state, std::vector<StoredDock>& docks) {
    docks.clear();
    StateReader reader(state);
    if (reader.readAreas(docks)) return true;
    docks.clear();
    return false;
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
