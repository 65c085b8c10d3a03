// libFuzzer target: the window's stored geometry record and dock state, as
// the settings file hands them back at a start (another build, a hand edit or
// a damaged file may have written them). The input is taken raw, and also laid
// over a well-formed record and the built-in dock state, so the readers' inner
// steps are reached without seeds.
// needs: orvanti_pulse
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QDataStream>
#include <QMargins>
#include <QRect>

#include "FuzzSupport.h"
#include "core/misc/log.h"
#include "pulse/mainwindow/MainWindowState.h"

namespace {

// A version 3 geometry record as the toolkit writes it: magic, version, frame
// and normal rectangle, screen number, maximised and full-screen flags, the
// screen's width and the client rectangle.
QByteArray wellFormedGeometry() {
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << QRect(10, 20, 1900, 1050) << QRect(200, 150, 811, 613)
        << qint32(0) << quint8(1) << quint8(0) << qint32(1920) << QRect(0, 25, 1920, 1030);
    return record;
}

// The template with the input's bytes XORed into it from an offset the input's
// first two bytes give, cut at a length the next two give.
QByteArray overlaid(QByteArray base, const uint8_t* data, size_t size) {
    if (size < 4) return base;
    const int offset = (data[0] | (data[1] << 8)) % (base.size() + 1);
    const int length = (data[2] | (data[3] << 8)) % (base.size() + 64);
    for (size_t k = 4; k < size && offset + int(k - 4) < base.size(); ++k) base[offset + int(k - 4)] = char(base[offset + int(k - 4)] ^ data[k]);
    if (length < base.size()) base.truncate(length);
    return base;
}

void readGeometry(const QByteArray& record) {
    const QRect normal = savedNormalGeometry(record);
    (void)withNormalGeometry(record, normal.isValid() ? normal : QRect(0, 0, 640, 480));
    (void)savedScreenNumber(record);
    (void)withSavedScreenWidth(record, 1280);
    (void)fittedToScreen(record, QRect(0, 0, 1280, 781), QMargins(1, 25, 1, 1));
    (void)fittedToScreen(record, QRect(1920, 0, 1, 1), QMargins());
}

void readState(const QByteArray& state) {
    std::vector<StoredDock> docks;
    (void)storedShownDocks(state, docks);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    static const QByteArray geometry = wellFormedGeometry();
    static const QByteArray state = builtinMainWindowState();
    const QByteArray raw(reinterpret_cast<const char*>(data), int(size));
    fuzzsupport::refusalsAreFine([&] {
        readGeometry(raw);
        readState(raw);
        readGeometry(overlaid(geometry, data, size));
        readState(overlaid(state, data, size));
    });
    return 0;
}
