// Recording in a main window: the status button while recording, and the
// warning box when the recorded shot cannot be written.
#include <cerrno>
#include <stdexcept>

#include "RecordingWindowFixture.h"
#include "core/devices/ForcePlate.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/recording/VideoRecorder.h"

using namespace rec_test;

namespace {

// A plate that streams nothing: enough to make the recorder run.
class QuietPlate : public ForcePlate {
public:
    QuietPlate() : ForcePlate(0, "plate") {}
    uint64_t getUid() override { return 0x9147; }
    Rational getFramerate() override { return Rational{1000, 1}; }
    int32_t getFrameCount() override { return 0; }
    Rational getNativeFramerate() override { return Rational{1000, 1}; }
    int getAverage() override { return 1; }
    bool setAverage(int) override { return true; }
    int getFilter() override { return 0; }
    int getSyncMode() override { return 0; }
    bool setSyncMode(int) override { return true; }
    int getChannelCount() override { return 6; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isStarted() override { return true; }
    bool isRecorded() override { return false; }
};

TEST_F(RecordingWindowTest, ARecordingWithoutVideosRunsUntilItIsStopped) {
    // A plate sets the recorder up although no camera records video: its
    // threads find nothing to write and must still wait for the stop.
    QuietPlate plate;
    Shot::getLiveShot()->setForcePlates({&plate});
    ASSERT_TRUE(session());
    sharedPanel->form->shotList->setCurrentItem(session());
    shot_test::LogLines log;
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(sharedPanel->recordingItem);
    const int64_t until = sharedPanel->recordingStartTime + 400000;
    ASSERT_TRUE(waitFor([&] { return streamNow() >= until; }, 60000));
    EXPECT_TRUE(sharedPanel->recordingItem);
    EXPECT_EQ(sharedPanel->form->record->text(), "Stop");
    EXPECT_FALSE(log.contains("Video writing is finished"));
    const shotid_t id = sharedPanel->recordingItem->data(0, SM::SHOT_DATA_ID).toULongLong();
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sharedPanel->recordingItem; }, 120000));
    Shot::getLiveShot()->setForcePlates({});
    const int frames = std::stoi(ShotMetaDataRegistry::instance().value(id, "DurationInFrames"));
    EXPECT_GE(frames, 10); // at least the 0.4 s waited, at 25 frames a second
}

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

// Answers the next modal message box with the button of the role and
// records its title; the poll runs while the box's own event loop does.
class BoxAnswer {
public:
    explicit BoxAnswer(QMessageBox::StandardButton answer) {
        poll_.setInterval(20);
        QObject::connect(&poll_, &QTimer::timeout, [this, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles.push_back(box->windowTitle());
                box->button(answer)->click();
            }
        });
        poll_.start();
    }
    std::vector<QString> titles;

private:
    QTimer poll_;
};

TEST_F(RecordingWindowTest, AnInaccurateCalibrationAsksOnceEveryHalfHour) {
    camera->calibrationChecked = camera->calibrationInaccurate = true;
    calibrationWarningTime = 0;
    ASSERT_TRUE(session());
    sharedPanel->form->shotList->setCurrentItem(session());
    {
        BoxAnswer no(QMessageBox::No);
        QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
        ASSERT_EQ(no.titles.size(), 1u);
        EXPECT_EQ(no.titles[0], "Calibration Inaccurate");
    }
    EXPECT_FALSE(sharedPanel->recordingItem);
    EXPECT_EQ(session()->childCount(), 0); // no shot was made
    for (QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
        BoxAnswer box(answer);
        sharedPanel->form->shotList->setCurrentItem(session());
        QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
        // Yes records; within the next 30 minutes nothing asks again.
        EXPECT_EQ(box.titles.size(), answer == QMessageBox::Yes ? 1u : 0u);
        ASSERT_TRUE(sharedPanel->recordingItem);
        QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !sharedPanel->recordingItem; }, 120000));
    }
}

TEST_F(RecordingWindowTest, AShotThatCannotBeWrittenIsReportedInAWarningBox) {
    namespace faults = orvanti_test::faults;
    ASSERT_TRUE(session());
    sharedPanel->form->shotList->setCurrentItem(session());
    QTest::mouseClick(sharedPanel->form->record, Qt::LeftButton);
    ASSERT_TRUE(sharedPanel->recordingItem);
    // The recorded shot's meta.txt cannot be written, as on a full disk.
    const std::string shotDir = Shot::getLiveShot()->directory;
    ASSERT_FALSE(shotDir.empty());
    faults::watch(shotDir + "/meta.txt");
    faults::failEvery(ENOSPC);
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
    EXPECT_TRUE(faults::fired()) << "meta.txt was not written";
    faults::stop();
    EXPECT_EQ(title, "Recording not saved");
    EXPECT_TRUE(text.contains("could not be written")) << text.toStdString();
    EXPECT_TRUE(sharedPanel->form->record->isEnabled());
}

} // namespace
