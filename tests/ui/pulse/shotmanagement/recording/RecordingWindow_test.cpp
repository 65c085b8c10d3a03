// Recording in a main window: the status button while recording, and the
// warning box when the recorded shot cannot be written.
#include <stdexcept>

#include "RecordingWindowFixture.h"

using namespace rec_test;

namespace {

TEST_F(RecordingWindowTest, ARecordingShowsItsStatusButton) {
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
