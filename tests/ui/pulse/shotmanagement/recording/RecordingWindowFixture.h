/*
 * Builds the window, plugin and simulated camera that the recording tests click through. SetUp()
 * resets the stream clock and writes settings, creates the widgets and the plugin, waits for its
 * folder scan, and registers the camera last. Tests select session(), click the record button and
 * let waitFor() handle events until recordingItem is null again. TearDown() waits for that same
 * state before it releases anything, since a recording may still be using these objects.
 */
#pragma once
// A main window with the shot-management panel over a project with a folder
// "Session", and one streaming camera recorded in no video (format 10), so
// that a recording needs no recorder thread and finishes at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>

#include "../ShotListTestSupport.h"
#include "io/video/SimulatedCamera.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "io/video/StreamManager.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "support/FaultInjection.h"

namespace rec_test {

using SM = CWPluginShotManagement;

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Events are handled between tests, so timers and queued signals can bring the condition
// about.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer deadline;
    deadline.start();
    while (!condition()) {
        if (deadline.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

class RecordingWindowTest : public shot_test::ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        UiSettings::instance().setInt("recording/startTimeDelay", 300000);
        // The singleton outlives a test, so an instance left by an earlier one is dropped before
        // the clock is set up.
        StreamManager::destroyInstance();
        StreamManager::setStreamFrameRate(Rational{25, 1});
        StreamManager::instance()->initStartTime();
        mkdir("Session");
        UiSettings::instance().setString("directories/projects", QString::fromStdString(root));

        window = std::make_unique<QMainWindow>();
        window->resize(1000, 760);
        auto* splitter = new QSplitter(Qt::Vertical, window.get());
        splitter->setObjectName("mainSplitter");
        auto* area = new QWidget(splitter);
        area->setObjectName("centralWidget");
        auto* grid = new QGridLayout(area);
        grid->setObjectName("gridLayout");
        auto* data = new QWidget(splitter);
        data->setObjectName("dataArea");
        // Both widgets are already children of the splitter; adding them again moves each to the
        // end, which leaves area above data.
        splitter->addWidget(area);
        splitter->addWidget(data);
        window->setCentralWidget(splitter);
        auto* status = new QStatusBar(window.get());
        window->setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, window.get());
        sharedPanel = std::make_shared<SM>(cw.get());
        cw->addPlugin(sharedPanel);
        sharedPanel->setActive(true);
        waitForScanOf(*sharedPanel);

        // A camera recorded in no video (format 10): the recording needs no
        // recorder thread and finishes at once.
        SimulatedCameraOptions o;
        o.id = 0xabc;
        // The key ends in the camera's id in hex, so it has to change together with 0xabc.
        UiSettings::instance().setInt("recording/recordingFormatabc", 10);
        camera = std::make_shared<SimulatedCamera>(o);
        StreamManager::instance()->addCamera(camera, DeviceCallback());
        Shot::getLiveShot()->setVideoLoaders({camera.get()});
        sharedPanel->streamsDetected();
    }
    void TearDown() override {
        // Injected write errors end first, so that they do not hit a recording still being
        // finished.
        orvanti_test::faults::stop();
        waitFor([&] { return !sharedPanel || !sharedPanel->recordingItem; }, 120000);
        // The live shot was given a raw pointer, so its list is emptied before the camera is
        // released.
        Shot::getLiveShot()->setVideoLoaders({});
        sharedPanel.reset();
        cw.reset();
        window.reset();
        camera.reset();
        StreamManager::destroyInstance();
        ShotManagementTest::TearDown();
    }
    void waitForScanOf(SM& p) {
        ASSERT_TRUE(waitFor([&] { return !p.scanTimer.isActive(); }, 600000));
        ASSERT_TRUE(p.scanner.wait(600000));
    }
    // Searches just the direct children of the first top-level row; null when the list is empty or
    // has no such folder.
    QTreeWidgetItem* session() {
        QTreeWidgetItem* top = sharedPanel->form->shotList->topLevelItem(0);
        for (int i = 0; top && i < top->childCount(); ++i)
            if (top->child(i)->text(0) == "Session") return top->child(i);
        return nullptr;
    }

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<SM> sharedPanel;
    std::shared_ptr<SimulatedCamera> camera;
};

} // namespace rec_test
