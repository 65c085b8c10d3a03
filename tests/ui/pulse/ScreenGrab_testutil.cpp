/*
 * Both helpers grab from the primary screen with window id 0, the whole desktop, so a window lying
 * over the widget appears in the result, and the widget must already be painted on screen.
 */
#include "ScreenGrab.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "testpaths.h"

namespace pulse_test {

void saveScreen(const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + QString::fromStdString(name) + ".png");
}

QImage screenPixels(QWidget* w) {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace pulse_test
