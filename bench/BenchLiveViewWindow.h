#pragma once
// The main window as the benchmarks that paint or export camera images build
// it: the viewport area over a data pane in a splitter, a status bar, the panel
// manager over them and an active live-view panel. A benchmark adds its shot
// and sizes and shows the window.
#include <QGridLayout>
#include <QMainWindow>
#include <QSplitter>
#include <QStatusBar>
#include <QWidget>

#include <memory>
#include <string>

#include "common/framework/CWInterface.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/Camera.h"
#include "liveview/CWPluginLiveView.h"

namespace benchwindow {

struct LiveViewWindow {
    QMainWindow window;
    QSplitter* splitter = nullptr;
    QWidget* area = nullptr;
    QGridLayout* grid = nullptr;
    QWidget* data = nullptr;
    QStatusBar* status = nullptr;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginLiveView> panel;

    LiveViewWindow() {
        splitter = new QSplitter(Qt::Vertical, &window);
        splitter->setObjectName("mainSplitter");
        area = new QWidget(splitter);
        area->setObjectName("centralWidget");
        grid = new QGridLayout(area);
        data = new QWidget(splitter);
        window.setCentralWidget(splitter);
        status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);
        panel = std::make_shared<CWPluginLiveView>(cw.get());
        cw->addPlugin(panel);
        panel->setActive(true);
        // The window's own surface as the program makes it.
        createWindowWithoutSamples(window);
    }
};

// A calibration of a 16:9 camera at (x, 1500, 5000) looking at the origin.
inline Camera cameraLookingAtTheOrigin(const std::string& name, float x = 0) {
    Camera record(name);
    record.lookAt(CamVec3{x, 1500, 5000}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.6f, 0.5625f);
    return record;
}

} // namespace benchwindow
