// The progress dialog over a task that runs inline: whole percent with halves
// up, Cancel reaching the task once, a task error reported and cancelling; and
// the task base's thread entry turning exceptions into its signal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include "../shotmanagement/ShotManagementTestSupport.h"
#include "videoexport/ProcessingThread.h"
#include "videoexport/ProgressDialog.h"

namespace {

// A task whose work is a function of the test; it counts its cancels.
class ScriptedTask : public ProcessingThread {
public:
    std::function<void(ScriptedTask&)> work;
    int cancels = 0;
    void process() override {
        if (work) work(*this);
    }
    void canceled() override { ++cancels; }
    void report(const std::string& text, double fraction) { setStatus(text, fraction); }
};

class ProgressDialogTest : public ::testing::Test {
protected:
    // Widgets need a QApplication before they are constructed, and the dialogs are built in the
    // test bodies, which run after this.
    void SetUp() override { sm_test::ensureApplication(); }
};

TEST_F(ProgressDialogTest, ShowsWholePercentWithHalvesUp) {
    const struct {
        double progress;
        // The pairs straddle a rounding boundary near each end of the bar: 0.004 is 0.4 percent
        // and gives 0, 0.005 is 0.5 and gives 1; 0.994 gives 99, 0.995 gives 100.
        int percent;
    } cases[] = {{0.0, 0}, {0.004, 0}, {0.005, 1}, {0.5, 50}, {0.994, 99}, {0.995, 100}, {1.0, 100}};
    for (const auto& c : cases) {
        ScriptedTask task;
        ProgressDialog dialog("Export Video", nullptr);
        // The work never processes events, so no timer could fire while it runs; calling the
        // timeout slot by hand brings the reported status into the widgets.
        task.work = [&](ScriptedTask& t) {
            t.report("Camera 1 / 2, Frame 3 (4 / 5)", c.progress);
            dialog.timer_timeout();
        };
        dialog.runTask(&task);
        EXPECT_EQ(dialog.progressBar->value(), c.percent) << c.progress;
        EXPECT_EQ(dialog.label_status->text(), "Camera 1 / 2, Frame 3 (4 / 5)");
        EXPECT_EQ(dialog.windowTitle(), "Export Video");
    }
}

TEST_F(ProgressDialogTest, CancelReachesTheTaskOnceAndHidesTheDialog) {
    ScriptedTask task;
    ProgressDialog dialog("Export Video", nullptr);
    bool shownWhileRunning = false;
    task.work = [&](ScriptedTask& t) {
        shownWhileRunning = dialog.isVisible() && dialog.isModal();
        // Queued before the loop below starts, so the click is delivered from inside the running
        // work. The loop ends only once canceled() has raised the count.
        QTimer::singleShot(0, [&] {
            QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        // The work's own event processing is where the click arrives.
        while (t.cancels == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    dialog.runTask(&task);
    EXPECT_TRUE(shownWhileRunning);
    // The loop already guarantees one cancel, so this catches a second one, for instance from
    // hiding the dialog.
    EXPECT_EQ(task.cancels, 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(ProgressDialogTest, ATaskErrorIsShownAndCancelsTheTask) {
    ScriptedTask task;
    ProgressDialog dialog("Export Video", nullptr);
    QString title, text;
    task.work = [&](ScriptedTask& t) {
        // This must be queued before the signal is emitted: the message box holds up the emitting
        // code until it is closed, and the timer fires in the box's own event loop. Without a
        // modal box, title and text stay empty and the checks below fail.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        emit t.exceptionOccured("the disk is full");
    };
    dialog.runTask(&task);
    EXPECT_EQ(title, "Error occured");
    EXPECT_EQ(text, "the disk is full");
    // Nobody clicks Cancel here, so the one cancel comes from the error.
    EXPECT_EQ(task.cancels, 1);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ProgressDialogTest, TheThreadEntryTurnsExceptionsIntoItsSignal) {
    const struct {
        std::function<void()> thrower;
        const char* message; // null: no signal
    } cases[] = {
        {[] { throw std::string("a text"); }, "a text"},
        {[] { throw std::runtime_error("a standard error"); }, "a standard error"},
        {[] { throw 42; }, "Unhandled exception occured in progress dialog"},
        {[] { throw ProcessingThread::InterruptionException(); }, nullptr},
        {[] {}, nullptr},
    };
    for (const auto& c : cases) {
        ScriptedTask task;
        task.work = [&](ScriptedTask&) { c.thrower(); };
        QSignalSpy spy(&task, &ProcessingThread::exceptionOccured);
        // Calling run() directly instead of start() keeps the work on the test's thread, so the
        // spy holds any signal by the time it returns.
        task.run();
        // Fatal on a mismatch, because the next line reads the first recorded signal and needs it
        // to exist.
        ASSERT_EQ(spy.count(), c.message ? 1 : 0);
        if (c.message) { EXPECT_EQ(spy.at(0).at(0).toString(), c.message); }
    }
}

} // namespace
