// libFuzzer target: the window's stored geometry record and dock state, as
// the settings file hands them back at a start (another build, a hand edit or
// a damaged file may have written them). The input is taken raw, and also laid
// over a well-formed record and the built-in dock state, so the readers' inner
// steps are reached without seeds. Each state is then restored into a main
// window with the docks of the built-in layout, as a start restores it, and
// the window is looked at: a state that came back shows no docked dock the
// state does not show, and a state refused gives the built-in layout, with
// the shot list and the camera preview shown at a size.
// needs: orvanti_pulse
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QScrollArea>
#include <QVBoxLayout>

#include "FuzzSupport.h"
#include "core/misc/log.h"
#include "pulse/mainwindow/MainWindowLayout.h"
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

QApplication& application() {
    static int argc = 1;
    static char name[] = "fuzz_main_window_state";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The docks the built-in layout names, each a panel's scroll panel over a
// form that asks for some room, in the areas the panels open in.
std::unique_ptr<QMainWindow> windowWithDocks() {
    struct Dock {
        const char* name;
        Qt::DockWidgetArea area;
    };
    const Dock docks[] = {
        {"CameraPreviewPanel", Qt::LeftDockWidgetArea}, {"ShotInfoPanel", Qt::RightDockWidgetArea},
        {"TrackPanel", Qt::RightDockWidgetArea},        {"ChartPanel", Qt::RightDockWidgetArea},
        {"statusDock", Qt::TopDockWidgetArea},          {"ShotManagementPanel", Qt::BottomDockWidgetArea},
        {"StatusPanel", Qt::BottomDockWidgetArea},
    };
    auto window = std::make_unique<QMainWindow>();
    window->setCentralWidget(new QLabel("viewports"));
    window->resize(811, 613);
    for (const Dock& d : docks) {
        auto* dock = new QDockWidget(QString::fromLatin1(d.name), window.get());
        dock->setObjectName(QString::fromLatin1(d.name));
        if (d.area != Qt::TopDockWidgetArea) {
            auto* scroll = new QScrollArea(dock);
            scroll->setWidgetResizable(true);
            auto* form = new QWidget(scroll);
            auto* rows = new QVBoxLayout(form);
            for (int i = 0; i < 3; ++i) rows->addWidget(new QLabel("a row of the form", form));
            scroll->setWidget(form);
            dock->setWidget(scroll);
        } else {
            dock->setWidget(new QLabel("panel bar", dock));
        }
        window->addDockWidget(d.area, dock);
        dock->hide();
    }
    window->show();
    return window;
}

// A finding: the window shows what it must not.
[[noreturn]] void wrongWindow(const char* what, const QString& dock) {
    std::fprintf(stderr, "main window state: %s: %s\n", what, dock.toUtf8().constData());
    std::abort();
}

void restoreIntoWindow(const QByteArray& state) {
    application();
    std::unique_ptr<QMainWindow> window = windowWithDocks();
    const QString afresh = restoreStoredLayout(*window, state, QByteArray());
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    const QList<QDockWidget*> docks = window->findChildren<QDockWidget*>();
    if (!afresh.isEmpty()) {
        for (const char* name : {"CameraPreviewPanel", "ShotManagementPanel"}) {
            auto* dock = window->findChild<QDockWidget*>(QString::fromLatin1(name));
            if (!dock || !dock->isVisible() || dock->width() <= 0 || dock->height() <= 0)
                wrongWindow("the built-in layout does not show", QString::fromLatin1(name));
        }
        return;
    }
    if (state.isEmpty()) return;
    std::vector<StoredDock> shown;
    if (!storedShownDocks(state, shown)) wrongWindow("a state the reader refuses came back", QString());
    for (QDockWidget* dock : docks) {
        if (!dock->isVisible() || dock->isFloating()) continue;
        bool listed = false;
        for (const StoredDock& s : shown) listed = listed || s.name == dock->objectName();
        if (!listed) wrongWindow("a dock the state does not show is shown", dock->objectName());
    }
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
        (void)geometryRecordDamage(raw);
        (void)geometryRecordDamage(overlaid(geometry, data, size));
        restoreIntoWindow(raw);
        restoreIntoWindow(overlaid(state, data, size));
    });
    return 0;
}
