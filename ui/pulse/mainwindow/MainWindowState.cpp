#include "mainwindow/MainWindowState.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QWidget>

QByteArray builtinMainWindowState() {
    QMainWindow window;
    window.setObjectName("RavaridClass");
    window.resize(811, 613);
    window.setCentralWidget(new QWidget(&window));
    auto* dock = new QDockWidget(&window);
    dock->setObjectName("statusDock");
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setAllowedAreas(Qt::TopDockWidgetArea);
    dock->setWidget(new QWidget(dock));
    window.addDockWidget(Qt::TopDockWidgetArea, dock);
    return window.saveState(0);
}
