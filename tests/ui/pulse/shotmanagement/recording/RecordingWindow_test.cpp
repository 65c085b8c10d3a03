// Recording in a main window: the status button and the red frame while
// recording (screenshots under xvfb-run), and the warning box when the
// recorded shot cannot be written.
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

#include <stdexcept>

#include "../ShotListTestSupport.h"
#include "SimulatedCamera.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/StringUtils.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/StreamManager.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

using namespace shot_test;
using namespace rec_test;
using SM = CWPluginShotManagement;

namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer deadline;
    deadline.start();
    while (!condition()) {
        if (deadline.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

class RecordingWindowTest : public ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        UiSettings::instance().setInt("recording/startTimeDelay", 300000);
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
        UiSettings::instance().setInt("recording/recordingFormatabc", 10);
        camera = std::make_shared<SimulatedCamera>(o);
        StreamManager::instance()->addCamera(camera, DeviceCallback());
        Shot::getLiveShot()->setVideoLoaders({camera.get()});
        sharedPanel->streamsDetected();
    }
    void TearDown() override {
        Shot::setWriteFileHook(nullptr);
        waitFor([&] { return !sharedPanel || !sharedPanel->recordingItem; }, 120000);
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

TEST_F(RecordingWindowTest, ARecordingShowsItsStatusButtonAndRedFrame) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
    ASSERT_TRUE(session());
    sharedPanel->form->shotList->setCurrentItem(session());
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(sharedPanel->recordingItem);
    StatusBarWidget* button = cw->getStatusButton("recording");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "recording");
    EXPECT_TRUE(button->isVisible());
    const std::vector<CentralWindow*> viewports = cw->getViewports();
#ifdef ORVANTI_GL_TESTS
    ASSERT_FALSE(viewports.empty());
    CentralWindow* v = viewports[0];
    ASSERT_TRUE(waitFor([v] { return v->context() && v->context()->isValid(); }, 60000)) << "no OpenGL context";
    v->update();
    QTest::qWait(200);
    const QImage frame = v->grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    // The red frame lies along the viewport's edges.
    int red = 0;
    for (int x = 4; x < frame.width() - 4; x += 4) {
        const QColor c = frame.pixelColor(x, 2);
        if (c.red() > 150 && c.green() < 110 && c.blue() < 110) ++red;
    }
    EXPECT_GT(red, (frame.width() - 8) / 4 * 3 / 4);
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    window->grab().save(dir + "/recording_window.png");
    frame.save(dir + "/recording_viewport.png");
#else
    (void)viewports;
#endif
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sharedPanel->recordingItem; }, 120000));
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(sharedPanel->form->record->text(), "Record");
}

TEST_F(RecordingWindowTest, AShotThatCannotBeWrittenIsReportedInAWarningBox) {
    Shot::setWriteFileHook([](const std::string& path) {
        if (path.find("meta.txt") != std::string::npos) throw std::runtime_error("disk full");
    });
    ASSERT_TRUE(session());
    sharedPanel->form->shotList->setCurrentItem(session());
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(sharedPanel->recordingItem);
    QString title, text;
    // The box is modal: read it and close it once it shows.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    poll.start();
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sharedPanel->recordingItem && !title.isEmpty(); }, 120000));
    EXPECT_EQ(title, "Recording not saved");
    EXPECT_TRUE(text.contains("could not be written")) << text.toStdString();
    EXPECT_TRUE(sharedPanel->form->record->isEnabled());
}

} // namespace
