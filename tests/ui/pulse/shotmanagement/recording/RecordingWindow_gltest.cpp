// Under xvfb-run: a recording shows the red frame around the viewports and
// the "recording" status button; screenshots go to the binary's folder.
#include "RecordingWindowFixture.h"
#include "common/viewport/CentralWindow.h"

using namespace rec_test;

namespace {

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
    ASSERT_FALSE(viewports.empty());
    CentralWindow* v = viewports[0];
    // The context comes into being while events are handled, so it is waited for before the
    // framebuffer is read.
    ASSERT_TRUE(waitFor([v] { return v->context() && v->context()->isValid(); }, 60000)) << "no OpenGL context";
    // update() only schedules a repaint; the wait after it runs the event loop that paints the
    // frame.
    v->update();
    QTest::qWait(200);
    const QImage frame = v->grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    // The red frame lies along the viewport's edges.
    int red = 0;
    // Samples pixel row 2, every fourth column, leaving out 4 pixels at either end where the side
    // edges would count as well.
    for (int x = 4; x < frame.width() - 4; x += 4) {
        const QColor c = frame.pixelColor(x, 2);
        if (c.red() > 150 && c.green() < 110 && c.blue() < 110) ++red;
    }
    // More than three quarters of the samples must be red: a frame 408 pixels wide gives 400 / 4 =
    // 100 samples, so at least 76.
    EXPECT_GT(red, (frame.width() - 8) / 4 * 3 / 4);
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    window->grab().save(dir + "/recording_window.png");
    frame.save(dir + "/recording_viewport.png");
    // The same button stops the recording, which ends later, while events are handled.
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sharedPanel->recordingItem; }, 120000));
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(sharedPanel->form->record->text(), "Record");
}

} // namespace
