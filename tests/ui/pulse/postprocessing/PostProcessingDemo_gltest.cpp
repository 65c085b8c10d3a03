// The post-processing panel in a test-built main window on the demo project,
// on a real display: the walk queued for four jobs that ended Failed and
// Finished, one running in its second pass with its bar, one waiting; a
// screenshot to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimItemDelegate.h"
#include "mainwindow/PanelRegistry.h"
#include "mainwindow/Recorder.h"
#include "postprocessing/BatchTask.h"
#include "postprocessing/CWPluginPostProcessing.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"

namespace {

using Entry = BatchProcessingList::Entry;

// A job that takes its entry, then ends when told (or on a stop).
class HeldTask : public BatchTask {
public:
    explicit HeldTask(const Entry& e) : BatchTask(e.directory, e.shotId) {}
    // Lets run() end and waits for it while the mutex and the condition still exist. They belong
    // to this class and would be gone by the time the base destructor runs, and a QThread must not
    // be destroyed while it is running.
    ~HeldTask() override {
        end(true);
        wait();
    }
    // Sets the outcome and the release under the same lock that run() holds when it reads them, so
    // the job never sees one without the other.
    void end(bool succeed) {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        success = succeed;
        condition.notify_all();
    }
    // Atomic because the test's thread polls it while the job's thread sets it. It is set after
    // beginRun, so a true value means that the start of the job is done.
    std::atomic<bool> started{false};

protected:
    void run() override {
        beginRun("Held Job");
        started = true;
        std::unique_lock<std::mutex> lock(mutex);
        while (!released) {
            if (stopRequested()) {
                // Unlocked before the job reports its end, so that end() can never be blocked by
                // whatever the report sets off.
                lock.unlock();
                return endStopped();
            }
            // A stop request does not notify this condition, so the wait gives up after 5 ms and
            // the loop looks again.
            condition.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        if (success)
            endFinished();
        else
            endFailed("the camera archive is offline");
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool released = false, success = true;
};

// Window 0 stands for the whole screen, so the picture shows the main window as the display has
// it, along with anything else on it.
void saveScreen(const std::string& name) {
    const QString dir = QString::fromStdString(orvanti_test::binaryDir() + "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + QString::fromStdString(name) + ".png");
}

// Runs the event loop while it waits, for up to a minute. The panel needs that to receive the
// signals of the job threads.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

} // namespace

TEST(PostProcessingDemo, FourStatusesAndARunningBarOnTheWalk) {
    // The test grabs the real screen, which an offscreen run does not have.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    mw_test::ensureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string error;
    const std::string project = pulse_test::writeDemoProject(dir.path().toStdString(), {}, &error);
    ASSERT_FALSE(project.empty()) << error;
    const std::string walk = project + "/walk";

    std::vector<PanelRow> rows = builtinPanelRows();
    rows.push_back(PanelRow{"postProcessing", true, &createPanel<CWPluginPostProcessing>});
    UiSettings::instance().setString("directories/projects", QString::fromStdString(project));
    std::unique_ptr<Recorder> window = mw_test::makeWindow(rows);
    UiSettings::instance().setString("directories/projects", QString::fromStdString(project));
    auto panel = std::dynamic_pointer_cast<CWPluginPostProcessing>(window->cwInterface->getPlugin("postProcessing"));
    ASSERT_TRUE(panel);
    std::vector<std::shared_ptr<HeldTask>> tasks;
    // Keeps the jobs in the order in which the panel asks for them, so tasks[n] is the n-th job
    // started.
    panel->taskFactory = [&tasks](const Entry& e) {
        tasks.push_back(std::make_shared<HeldTask>(e));
        return tasks.back();
    };
    window->resize(1260, 1000);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The walk opened from the shot list, as a user does.
    ASSERT_EQ(pulse_test::openListedShot(*window, "walk"), "") << "the project's walk is listed and opens";

    // Four jobs of the walk: one fails, one finishes, one runs, one waits.
    BatchProcessingList& queue = BatchProcessingList::instance();
    queue.clear();
    const int types[] = {BatchProcessingList::QUEST_RETRACK, BatchProcessingList::QUEST_RESCALE,
                         BatchProcessingList::QUEST_RECUT, BatchProcessingList::QUEST_REEXPORT};
    // The four entries share one folder and differ only in their type.
    for (int type : types) queue.add(0, walk, type, 0, true);
    panel->setActive(true);
    ASSERT_TRUE(waitFor([&] { return panel->batchList->count() == 4; }));
    // One click is enough for all four: each time a job ends, the panel starts the next by itself.
    QTest::mouseClick(panel->processButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tasks.size() == 1 && tasks[0]->started; }));
    // The failed job must not hold up the queue, so the second one is expected to start.
    tasks[0]->end(false);
    ASSERT_TRUE(waitFor([&] { return tasks.size() == 2 && tasks[1]->started; }));
    tasks[1]->end(true);
    ASSERT_TRUE(waitFor([&] { return tasks.size() == 3 && tasks[2]->started; }));
    // The job's thread may have started before the panel has marked its row, and the progress
    // below needs that row.
    ASSERT_TRUE(waitFor([&] { return panel->runningItem != nullptr; }));
    tasks[2]->progressPass = 2;
    tasks[2]->progress = 0.6f;
    // Both values are set before the signal, as the panel reads them when it handles it. The pass
    // counts from 0, so pass 2 shows as " (3)".
    emit tasks[2]->updateProgressSignal();
    ASSERT_TRUE(waitFor([&] { return panel->runningItem && panel->runningItem->text().endsWith(" (3)"); }));

    std::vector<int> statuses;
    for (const Entry& e : queue.entries()) statuses.push_back(e.status);
    // The order is not the one the entries were added in. Retrack failed, Recut is running and
    // Re-export waits, while the finished Rescale, added second, has moved to the end.
    EXPECT_EQ(statuses, (std::vector<int>{BatchProcessingList::STATUS_FAILED, BatchProcessingList::STATUS_PROCESSING,
                                          BatchProcessingList::STATUS_WAITING, BatchProcessingList::STATUS_FINISHED}));
    StatusBarWidget* status = window->cwInterface->getStatusButton("batch processing");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "Recutting...");
    const QImage bar =
        panel->runningItem->data(VellimItemDelegate::BACKGROUND_ROLE).value<QPixmap>().toImage();
    // At progress 0.6 the filled part reaches well beyond column 10, so this pixel shows the
    // colour of the third pass.
    EXPECT_EQ(QColor(bar.pixel(10, 5)).name(), "#bea948");

    // The panel's dock wide enough to read its rows.
    pulse_test::widenDock(*window, panel->scrollPanel, 460);
    EXPECT_EQ(pulse_test::waitForRepaint(*window), "");
    saveScreen("postprocessing_demo");
    mw_test::saveScreenshot(panel->scrollPanel, "postprocessing_demo_panel");

    tasks[2]->end(true);
    // The last two jobs are let go in turn so that the queue runs dry and the panel is idle before
    // the window closes.
    ASSERT_TRUE(waitFor([&] { return tasks.size() == 4 && tasks[3]->started; }));
    tasks[3]->end(true);
    ASSERT_TRUE(waitFor([&] { return panel->processButton->text() == "Process"; }));
    // The factory refers to the local tasks, so it is taken away once no further job is needed.
    panel->taskFactory = nullptr;
    queue.clear();
    if (std::shared_ptr<Shot> shot = Shot::getActiveShot()) shot->needsSaving = false;
    window->close();
    window.reset();
    // The walk's videos go with the window, not at the process's exit.
    Shot::makeActive(nullptr);
    Shot::setPlaybackShot(nullptr);
}
