/*
 * Builds a real main window around the preview panel and feeds it flat grey pictures, so tests
 * need no recording on disk. The window's constructor lays out the widgets, hands them to the
 * CWInterface, registers the panel as a plugin, docks it and waits until the window is exposed.
 * The panel takes its time from the window's clock field, which moves only when a test moves it.
 * An Activation then makes a shot active before it notifies the interface, and its destructor does
 * the same with no shot.
 */
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QGridLayout>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>

#include <opencv2/core.hpp>
#include <vector>

#include "camerapreview/CameraPreviewView.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/VellimTime.h"
#include "ui/pulse/shotmanagement/ShotManagementTestSupport.h"

namespace preview_test {

SizedCamera::SizedCamera(int number, uint32_t w, uint32_t h, std::string hostName)
    : VideoLoader(number, 0), host(std::move(hostName)) {
    width = w;
    height = h;
    setFramerate(Rational{50, 1});
    setOpen(true);
}

std::shared_ptr<ImageBuffer> SizedCamera::getImage(const videoframe_t& frame, bool, int32_t level, bool) {
    ++requests;
    lastLevel = level;
    // Each level halves both sides by a shift, with a floor of 1 pixel: 1280 x 1024 at level 2
    // gives 320 x 256, and 64 x 48 at level 6 gives 1 x 1 instead of an empty matrix.
    const int w = std::max(1, int(width) >> level), h = std::max(1, int(height) >> level);
    cv::Mat pixels(h, w, CV_8UC3, cv::Scalar(grey, grey, grey));
    auto image = ImageBuffer::fromColorImage(pixels, false, frame.frame * 20000, frame, level);
    if (image) image->setCreationTime(getTime());
    return image;
}

std::shared_ptr<ImageBuffer> SizedCamera::getImage() { return getImage(videoframe_t{getCameraNumber(), 0}, false, 0, true); }

AppFirst::AppFirst() { sm_test::ensureApplication(); }

PreviewWindow::PreviewWindow() {
    auto* splitter = new QSplitter(Qt::Vertical, &window);
    splitter->setObjectName("mainSplitter");
    auto* area = new QWidget(splitter);
    area->setObjectName("centralWidget");
    new QGridLayout(area);
    auto* data = new QWidget(splitter);
    window.setCentralWidget(splitter);
    auto* status = new QStatusBar(&window);
    window.setStatusBar(status);
    cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);
    cw->setWindowMode(WINDOW_MODE_QUAD);
    panel = std::make_shared<CWPluginCameraPreview>(cw.get());
    panel->clock = [this] { return clock; };
    cw->addPlugin(panel);
    panel->createDock(&window);
    panel->dock->show();
    window.resize(1000, 900);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

PreviewWindow::~PreviewWindow() {
    // The timer stops while the clock, which the panel's lambda reads through this, still exists;
    // the members are destroyed after this body.
    panel->refreshTimer->stop();
    window.hide();
}

Activation::Activation(CWInterface& c, std::shared_ptr<Shot> shot) : cw(c) {
    Shot::makeActive(shot);
    cw.notifyShotChanged();
}

Activation::~Activation() {
    Shot::makeActive(nullptr);
    cw.notifyShotChanged();
}

QPoint viewPoint(CWPluginCameraPreview& panel, QGraphicsItem* item) {
    return panel.ui.graphicsView->mapFromScene(item->sceneBoundingRect().center());
}

void savePanel(CWPluginCameraPreview& panel, const std::string& name) {
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    QWidget* w = panel.dock ? static_cast<QWidget*>(panel.dock) : panel.scrollPanel;
    w->grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

} // namespace preview_test
