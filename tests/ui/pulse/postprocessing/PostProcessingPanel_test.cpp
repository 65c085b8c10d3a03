// The post-processing panel in a test-built main window, driven as a user
// would: Process works the queue off job after job, Cancel and the rows'
// remove button stop the running job wherever the sorted list shows it, the
// list's menu sorts, clears and resets, the running row's bar takes the
// pass's colour, a double click opens the row's shot, and the parameters
// land in their settings keys. The jobs are the test's own: each takes its
// entry as a job does and ends when the test lets it.
#include <gtest/gtest.h>

#include "FixtureShot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/BatchProcessingList.h"
#include "common/shot/Shot.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "mainwindow/PanelRegistry.h"
#include "mainwindow/Recorder.h"
#include "postprocessing/BatchTask.h"
#include "postprocessing/CWPluginPostProcessing.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"

namespace {

using Entry = BatchProcessingList::Entry;

// A job the test ends: it takes its entry (Processing), then waits until the
// test lets it end Finished or Failed, or until a stop arrives.
class GateTask : public BatchTask {
public:
    explicit GateTask(const Entry& e) : BatchTask(e.directory, e.shotId), questType(e.questType) {}
    // Ends the job and waits for its thread while the members used by run() are still alive.
    // Releasing a job that has already ended does no harm.
    ~GateTask() override {
        release(true);
        wait();
    }
    // Outcome and message are set under the lock together with the release, so run() reads a
    // matching set.
    void release(bool succeed, const std::string& failure = {}) {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        success = succeed;
        message = failure;
        condition.notify_all();
    }
    const int questType;
    // A job that ends on a stop without putting its entry back (one that left
    // early): the panel's Cancel then does it.
    bool leaveEntryOnStop = false;
    std::atomic<bool> started{false};
    // Tells a job that ended through a stop from one that was released, which its being finished
    // alone would not show.
    std::atomic<bool> sawStop{false};

protected:
    // Stays in the loop until release() or a stop request, whichever it sees first. Since the loop
    // tests released before it looks for a stop, a job that has been released ends with its given
    // outcome even if a stop arrives as well.
    void run() override {
        beginRun("Gate Job");
        started = true;
        std::unique_lock<std::mutex> lock(mutex);
        while (!released) {
            if (stopRequested()) {
                // The lock is given up before the job reports its end, so that release() from the
                // test's thread does not have to wait for that.
                lock.unlock();
                sawStop = true;
                // Two ways to stop. endStopped() ends the job in the usual manner, while the other
                // way sets only the job's state, so the queue entry is still Processing when the
                // thread ends.
                if (!leaveEntryOnStop) return endStopped();
                // The base class's state is shared with other threads, so writing it directly
                // needs its mutex.
                VellimMutexLocker stateLock(stateMutex);
                state = Stopped;
                return;
            }
            // The stop request comes through the job's state, which has no
            // signal of its own: look again every few milliseconds.
            condition.wait_for(lock, std::chrono::milliseconds(5));
        }
        // Read under the lock: the window's end releases every job once more.
        const bool succeeded = success;
        const std::string failure = message;
        lock.unlock();
        if (succeeded)
            endFinished();
        else
            endFailed(failure);
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool released = false, success = true;
    std::string message;
};

// The event loop runs during the wait, so signals from the job threads and list updates arrive. A
// plain sleep would block them and the condition would never come true.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

// Nothing creates these folders: the test's jobs never open them, and the path serves only as a
// name.
std::string dirOf(const std::string& name) { return "/tmp/orvanti-queue/" + name; }

// Holds the window, the panel and the jobs the panel has asked for. Members are destroyed in
// reverse order, so this list of jobs goes before the panel pointer and the window. The factory
// refers to this object, so it must stay where it was made.
struct PanelWindow {
    std::unique_ptr<Recorder> window;
    std::shared_ptr<CWPluginPostProcessing> panel;
    std::vector<std::shared_ptr<GateTask>> tasks;
    BatchProcessingList& queue = BatchProcessingList::instance();

    // The ASSERT macros cannot be used in a constructor, so a missing panel is noted with EXPECT
    // and the set-up is cut short. Each test therefore checks the panel again before using it.
    PanelWindow() {
        queue.clear();
        std::vector<PanelRow> rows = builtinPanelRows();
        rows.push_back(PanelRow{"postProcessing", true, &createPanel<CWPluginPostProcessing>});
        window = mw_test::makeWindow(rows);
        panel = std::dynamic_pointer_cast<CWPluginPostProcessing>(window->cwInterface->getPlugin("postProcessing"));
        EXPECT_TRUE(panel);
        if (!panel) return;
        // Replaces the panel's own jobs by gates and keeps a share in each, so that a test can
        // still look at a job after the panel has dropped it.
        panel->taskFactory = [this](const Entry& e) {
            auto task = std::make_shared<GateTask>(e);
            tasks.push_back(task);
            return task;
        };
        window->resize(1200, 900);
        window->show();
        panel->setActive(true);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~PanelWindow() {
        // Nothing left to chain to; the panel stops a job still running when
        // the window goes.
        queue.clear();
        // A job still waiting at its gate would otherwise keep its thread, and whoever waits for
        // it, for ever.
        for (auto& t : tasks) t->release(true);
    }

    QListWidget* list() const { return panel->batchList; }
    void add(const std::string& name, int type) { queue.add(0, dirOf(name), type, 0, true); }
    // The rows once the list shows count of them.
    bool rowsShown(int count) {
        // The list follows the queue with a delay, so tests wait for the row count before they
        // touch a row.
        return waitFor([&] { return list()->count() == count; });
    }
    QStringList rowTexts() const {
        QStringList texts;
        for (int r = 0; r < list()->count(); ++r) texts << list()->item(r)->text();
        return texts;
    }
    // Finds the row by path and type instead of by index, because sorting and finished jobs move
    // the rows. Gives null when there is none.
    QListWidgetItem* row(const std::string& name, int type) const {
        for (int r = 0; r < list()->count(); ++r) {
            QListWidgetItem* item = list()->item(r);
            if (item->data(CWPluginPostProcessing::PATH_ROLE).toString().toStdString() == dirOf(name) &&
                item->data(CWPluginPostProcessing::TASK_TYPE_ROLE).toInt() == type)
                return item;
        }
        return nullptr;
    }
    // Returns a copy of the entry. When none matches, id and status are both -1, which the tests
    // use to see that an entry has been removed.
    Entry entry(const std::string& name, int type) {
        for (const Entry& e : queue.entries())
            if (e.directory == dirOf(name) && e.questType == type) return e;
        Entry none;
        none.id = -1;
        none.status = -1;
        return none;
    }
    int status(const std::string& name, int type) { return entry(name, type).status; }
    void clickProcess() { QTest::mouseClick(panel->processButton, Qt::LeftButton); }
    StatusBarWidget* statusButton() const { return window->cwInterface->getStatusButton("batch processing"); }
    bool statusButtonShown() const { return statusButton() && !statusButton()->isHidden(); }
    QString statusBarStyle() const { return window->cwInterface->statusBar->styleSheet(); }
    // Waits until the n-th job (0-based) has taken its entry.
    GateTask* runningTask(size_t n) {
        // Checks the size before indexing, because the panel creates the later jobs only as the
        // earlier ones end. Returns null after the time limit, so callers must check the result.
        if (!waitFor([&] { return tasks.size() > n && tasks[n]->started; })) return nullptr;
        return tasks[n].get();
    }
    // The row is scrolled into view first, as the click goes to a position in the visible part of
    // the list. The button is painted by the delegate and is no widget of its own, so its place
    // has to be asked from the delegate.
    void clickRemoveButton(QListWidgetItem* item) {
        list()->scrollToItem(item);
        const QRect rect = list()->visualItemRect(item);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          panel->batchListDelegate->buttonRect(rect, 0, 1).center());
    }
    // Opens the list's menu as a right click does and picks the entry.
    bool pickMenuEntry(const QString& text) {
        bool clicked = false;
        // The handler is set before the event is sent, because the menu opens and closes within
        // sendEvent; clicked already holds the answer when that returns.
        mw_test::onNextPopup([&](QMenu* menu) {
            clicked = mw_test::clickMenuEntry(menu, text);
            // An entry that is not there must still close the menu, or the call would not come
            // back.
            if (!clicked) menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), list()->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(list()->viewport(), &event);
        return clicked;
    }
};

const double PI = 3.14159265358979323846;

// Opens or folds the section with its arrow, as a user does.
void setOpen(FoldableGroupBox* box, bool open) {
    // The arrow only toggles, so it is clicked just when the section is not yet as wanted.
    if (box->isOpen() != open) QTest::mouseClick(box->arrowButton(), Qt::LeftButton);
    EXPECT_EQ(box->isOpen(), open);
}
// darker(200) halves the brightness of the orange.
const QString PROCESSING_COLOUR = QColor("orange").darker(200).name();

TEST(PostProcessingPanel, ProcessWorksTheQueueOffOneJobAfterTheOther) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    w.add("alpha", BatchProcessingList::QUEST_RETRACK);
    w.add("beta", BatchProcessingList::QUEST_RESCALE);
    w.add("gamma", BatchProcessingList::QUEST_RECUT);
    ASSERT_TRUE(w.rowsShown(3));
    // A row reads as the task, the folder's own name, four spaces and the full path.
    EXPECT_EQ(w.rowTexts(), QStringList({"Retrack alpha    " + QString::fromStdString(dirOf("alpha")),
                                         "Rescale beta    " + QString::fromStdString(dirOf("beta")),
                                         "Recut gamma    " + QString::fromStdString(dirOf("gamma"))}));
    EXPECT_EQ(w.panel->processButton->text(), "Process");

    w.clickProcess();
    // The middle job fails on purpose, to show that a failure does not keep the third from
    // starting.
    const struct {
        const char* name;
        int type;
        const char* statusText;
        bool succeed;
    } jobs[] = {{"alpha", BatchProcessingList::QUEST_RETRACK, "Retracking...", true},
                {"beta", BatchProcessingList::QUEST_RESCALE, "Rescaling...", false},
                {"gamma", BatchProcessingList::QUEST_RECUT, "Recutting...", true}};
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(jobs[n].name);
        GateTask* task = w.runningTask(n);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->questType, jobs[n].type);
        EXPECT_EQ(task->getShotPath(), dirOf(jobs[n].name));
        // Row and job are matched by waiting, as the job's thread can be running before the panel
        // has marked the row.
        ASSERT_TRUE(waitFor([&] {
            QListWidgetItem* r = w.row(jobs[n].name, jobs[n].type);
            return r && w.panel->runningItem == r;
        })) << "the running row is the job's";
        EXPECT_EQ(w.panel->processButton->text(), "Cancel");
        ASSERT_TRUE(w.statusButtonShown());
        EXPECT_EQ(w.statusButton()->text(), jobs[n].statusText);
        EXPECT_TRUE(w.statusBarStyle().contains(PROCESSING_COLOUR)) << w.statusBarStyle().toStdString();
        // The message counts only for the failing job; the others end Finished and ignore it.
        task->release(jobs[n].succeed, "the test said no");
    }
    ASSERT_TRUE(waitFor([&] { return w.panel->processButton->text() == "Process"; }));
    // An entry that has ended, well or not, must not be picked up again in the same run.
    EXPECT_EQ(w.tasks.size(), 3u) << "one job per waiting entry";
    EXPECT_FALSE(w.statusButtonShown());
    EXPECT_TRUE(w.statusBarStyle().contains("#404040"));
    // The plain numbers are the task types the entries were added with: 2 is Retrack, 1 is Rescale
    // and 3 is Recut.
    EXPECT_EQ(w.status("alpha", 2), BatchProcessingList::STATUS_FINISHED);
    EXPECT_EQ(w.status("beta", 1), BatchProcessingList::STATUS_FAILED);
    EXPECT_EQ(w.status("gamma", 3), BatchProcessingList::STATUS_FINISHED);

    // The rows' icons and the failed entry's message under its tool tip.
    ASSERT_TRUE(waitFor([&] {
        QListWidgetItem* beta = w.row("beta", 1);
        return beta && beta->toolTip().endsWith("\nthe test said no");
    }));
    // A finished row's tool tip ends with the path and has no second line.
    EXPECT_EQ(w.row("alpha", 2)->toolTip(), "Retrack " + QString::fromStdString(dirOf("alpha")));
    // Icons cannot be compared directly, so both are drawn at 16 pixels and their images compared.
    const QImage finished = QIcon(":/Ravarid/finished.png").pixmap(16).toImage();
    const QImage warning = QIcon(":/Ravarid/warning.png").pixmap(16).toImage();
    EXPECT_EQ(w.row("alpha", 2)->icon().pixmap(16).toImage(), finished);
    EXPECT_EQ(w.row("beta", 1)->icon().pixmap(16).toImage(), warning);
}

TEST(PostProcessingPanel, ProcessWithNothingWaitingStaysIdle) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    // Empty queue: the log says so.
    track_test::LogCapture log;
    w.clickProcess();
    EXPECT_TRUE(log.contains("nothing to process"));
    EXPECT_EQ(w.panel->processButton->text(), "Process");
    EXPECT_FALSE(w.statusButtonShown());

    // Only Failed and Finished entries: the button flips back at once.
    w.add("done", BatchProcessingList::QUEST_RETRACK);
    w.add("broken", BatchProcessingList::QUEST_RECUT);
    // Writes the status straight into the queue, so the test gets ended entries without running a
    // job.
    BatchTask::setEntryStatus(w.queue, w.entry("done", 2).shotId, BatchProcessingList::STATUS_FINISHED, nullptr);
    BatchTask::setEntryStatus(w.queue, w.entry("broken", 3).shotId, BatchProcessingList::STATUS_FAILED, "bad");
    ASSERT_TRUE(w.rowsShown(2));
    w.clickProcess();
    // Checked right after the click and without a wait: finding nothing to run has to be settled
    // within the click itself.
    EXPECT_EQ(w.panel->processButton->text(), "Process");
    EXPECT_FALSE(w.statusButtonShown());
    EXPECT_TRUE(w.tasks.empty());
}

// Guards against taking the row number for the position in the queue. After sorting, row 0 is
// Alpha while the running entry is zeta, so a Cancel that went by position would reset the wrong
// entry.
TEST(PostProcessingPanel, CancelPutsTheRunningEntryBackWhereverTheSortedListShowsIt) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    // "Alpha" failed before; "zeta" runs. Sorted by name, Alpha is the first
    // row: Cancel must leave it Failed and put zeta back to Waiting.
    w.add("Alpha", BatchProcessingList::QUEST_RETRACK);
    w.add("zeta", BatchProcessingList::QUEST_RETRACK);
    BatchTask::setEntryStatus(w.queue, w.entry("Alpha", 2).shotId, BatchProcessingList::STATUS_FAILED, "earlier");
    ASSERT_TRUE(w.rowsShown(2));
    w.clickProcess();
    GateTask* task = w.runningTask(0);
    ASSERT_TRUE(task);
    // Alpha was added first but has failed, so the first job is zeta's.
    EXPECT_EQ(task->getShotPath(), dirOf("zeta"));
    // The job will leave its entry at Processing, so a Waiting afterwards can only come from the
    // panel.
    task->leaveEntryOnStop = true;
    ASSERT_TRUE(waitFor([&] { return w.status("zeta", 2) == BatchProcessingList::STATUS_PROCESSING; }));
    ASSERT_TRUE(waitFor([&] { return w.panel->runningItem != nullptr; }));
    ASSERT_TRUE(w.pickMenuEntry("Sort by Name"));
    ASSERT_EQ(w.list()->item(0)->data(CWPluginPostProcessing::BASE_NAME_ROLE).toString(), "Alpha");

    w.clickProcess(); // now "Cancel"
    EXPECT_TRUE(task->sawStop);
    // No event loop runs between the click and these checks, so the job must be stopped, waited
    // for and dropped within the click.
    EXPECT_TRUE(task->isFinished()) << "Cancel waits for the job's thread";
    EXPECT_EQ(w.panel->currentTask, nullptr);
    EXPECT_EQ(w.status("zeta", 2), BatchProcessingList::STATUS_WAITING);
    EXPECT_EQ(w.status("Alpha", 2), BatchProcessingList::STATUS_FAILED);
    // The old message has to survive too, not just the status.
    EXPECT_EQ(w.entry("Alpha", 2).message, "earlier");
    EXPECT_EQ(w.panel->processButton->text(), "Process");
    EXPECT_FALSE(w.statusButtonShown());
    EXPECT_TRUE(w.statusBarStyle().contains("#404040"));
    // The sort mode is static and would outlast this window, so the default order is put back for
    // the tests that follow.
    CWPluginPostProcessing::batchSortMode = CWPluginPostProcessing::SORT_BY_TIME_ADDED;
}

TEST(PostProcessingPanel, RemovingRowsStopsTheJobOnlyWhenItsRowGoes) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    w.add("Bravo", BatchProcessingList::QUEST_RECUT);
    w.add("alpha", BatchProcessingList::QUEST_RECUT);
    w.add("charlie", BatchProcessingList::QUEST_RECUT);
    ASSERT_TRUE(w.rowsShown(3));
    w.clickProcess();
    GateTask* task = w.runningTask(0);
    ASSERT_TRUE(task);
    // Jobs are taken in the order of adding, so the first is Bravo's even though alpha comes first
    // by name.
    ASSERT_EQ(task->getShotPath(), dirOf("Bravo"));
    ASSERT_TRUE(waitFor([&] { return w.panel->runningItem != nullptr; }));
    // Sorted by path: alpha, Bravo, charlie; the running row is the second.
    ASSERT_TRUE(w.pickMenuEntry("Sort by Path"));
    // Moves the running row away from index 0, so that the removals below cannot work by chance
    // with the wrong row.
    ASSERT_EQ(w.list()->item(1)->data(CWPluginPostProcessing::BASE_NAME_ROLE).toString(), "Bravo");

    // Another row goes: the job runs on.
    w.clickRemoveButton(w.list()->item(0));
    // An id of -1 comes from the helper and means that the queue no longer has the entry.
    ASSERT_TRUE(waitFor([&] { return w.entry("alpha", 3).id == -1; }));
    // The job must neither be stopped nor lose its Cancel button when some other row is removed.
    EXPECT_FALSE(task->sawStop);
    EXPECT_EQ(w.panel->processButton->text(), "Cancel");
    ASSERT_TRUE(w.rowsShown(2));
    // Removing a row renews the list, so the panel has to find the running row again before it can
    // be clicked.
    ASSERT_TRUE(waitFor([&] { return w.panel->runningItem != nullptr; }));

    // The running row goes: the job is stopped and waited for, its entry
    // removed, the panel idle.
    QListWidgetItem* running = w.row("Bravo", 3);
    ASSERT_TRUE(running);
    w.clickRemoveButton(running);
    // Known as soon as the click returns: the stop and the wait for the thread both happen within
    // it.
    EXPECT_TRUE(task->sawStop);
    EXPECT_TRUE(task->isFinished());
    EXPECT_EQ(w.panel->currentTask, nullptr);
    ASSERT_TRUE(waitFor([&] { return w.entry("Bravo", 3).id == -1; }));
    // Stopping the job this way must not start the next one; charlie stays in the queue until
    // Process is clicked again.
    EXPECT_EQ(w.status("charlie", 3), BatchProcessingList::STATUS_WAITING);
    EXPECT_EQ(w.panel->processButton->text(), "Process");
    EXPECT_FALSE(w.statusButtonShown());
    ASSERT_TRUE(w.rowsShown(1));
    CWPluginPostProcessing::batchSortMode = CWPluginPostProcessing::SORT_BY_TIME_ADDED;
}

TEST(PostProcessingPanel, SortingIgnoresCaseAndTimeAddedIsTheZeroPaddedPosition) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    // Eleven entries: positions 9 and 10 must stay in that order; names and
    // paths of mixed case.
    const char* names[] = {"kilo", "Juliet", "india", "Hotel", "golf", "Foxtrot",
                           "echo", "Delta", "charlie", "Bravo", "alpha"};
    // The names are added in falling order, so sorting by name has to turn the list round
    // completely.
    for (const char* n : names) w.add(n, BatchProcessingList::QUEST_RETRACK);
    ASSERT_TRUE(w.rowsShown(11));
    auto baseNames = [&] {
        QStringList out;
        for (int r = 0; r < w.list()->count(); ++r)
            out << w.list()->item(r)->data(CWPluginPostProcessing::BASE_NAME_ROLE).toString();
        return out;
    };
    const QStringList added = baseNames();
    ASSERT_EQ(added.size(), 11);
    EXPECT_EQ(added[9], "Bravo");
    EXPECT_EQ(added[10], "alpha");
    // Padding makes text order agree with number order. As plain text "10" would come before "9",
    // but "0000009" comes before "0000010".
    EXPECT_EQ(w.list()->item(10)->data(CWPluginPostProcessing::POSITION_ROLE).toString(), "0000010");

    // With case taken into account, the capitals would come first and Bravo would stand before
    // alpha.
    const QStringList byName = {"alpha", "Bravo",  "charlie", "Delta",  "echo", "Foxtrot",
                                "golf",  "Hotel", "india",   "Juliet", "kilo"};
    struct Case {
        const char* entry;
        int mode;
        QStringList order;
    } cases[] = {{"Sort by Name", CWPluginPostProcessing::SORT_BY_NAME, byName},
                 {"Sort by Time Added", CWPluginPostProcessing::SORT_BY_TIME_ADDED, added},
                 {"Sort by Path", CWPluginPostProcessing::SORT_BY_PATH, byName}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_TRUE(w.pickMenuEntry(c.entry));
        EXPECT_EQ(CWPluginPostProcessing::batchSortMode, c.mode);
        EXPECT_EQ(baseNames(), c.order);
    }
    // The menu shows the mode in use as checked.
    bool checked = false, others = false;
    // Opens the menu by hand instead of through pickMenuEntry, because the entries are only looked
    // at and none is to be picked.
    mw_test::onNextPopup([&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->text() == "Sort by Path") checked = a->isChecked();
            // Collects the other two modes in one flag; a single mark left over from an earlier
            // choice makes it true.
            if (a->text() == "Sort by Name" || a->text() == "Sort by Time Added") others |= a->isChecked();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w.list()->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.list()->viewport(), &event);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(others);
    CWPluginPostProcessing::batchSortMode = CWPluginPostProcessing::SORT_BY_TIME_ADDED;
}

// Follows one entry from Failed through Reset Selected back into the running queue, then empties
// the queue from the same menu.
TEST(PostProcessingPanel, ResetSelectedAndClearFromTheListsMenu) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    w.add("running", BatchProcessingList::QUEST_RETRACK);
    w.add("failed", BatchProcessingList::QUEST_RECUT);
    // Only the other entry is left to run, so the first job is sure to be that of "running".
    BatchTask::setEntryStatus(w.queue, w.entry("failed", 3).shotId, BatchProcessingList::STATUS_FAILED, "no");
    ASSERT_TRUE(w.rowsShown(2));
    w.clickProcess();
    GateTask* task = w.runningTask(0);
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return w.panel->runningItem != nullptr; }));

    // Both rows selected: the failed one is Waiting again at priority 10, the
    // running one stays as it is.
    w.list()->selectAll();
    // The reset is offered only when there is a current row. NoUpdate makes this one current
    // without touching the selection, so both rows stay selected.
    w.list()->setCurrentItem(w.row("failed", 3), QItemSelectionModel::NoUpdate);
    ASSERT_TRUE(w.pickMenuEntry("Reset Selected"));
    ASSERT_TRUE(waitFor([&] { return w.status("failed", 3) == BatchProcessingList::STATUS_WAITING; }));
    // The entry was added with priority 0, so the 10 shows that the reset raised it.
    EXPECT_EQ(w.entry("failed", 3).priority, 10);
    EXPECT_EQ(w.status("running", 2), BatchProcessingList::STATUS_PROCESSING);
    EXPECT_FALSE(task->sawStop);

    task->release(true);
    // The reset entry is picked up as soon as the running job ends, with no second click on
    // Process.
    GateTask* next = w.runningTask(1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->getShotPath(), dirOf("failed"));
    next->release(true);
    ASSERT_TRUE(waitFor([&] { return w.panel->processButton->text() == "Process"; }));

    // Without a current row the menu offers no reset; Clear empties the queue.
    w.list()->setCurrentItem(nullptr);
    // Starts as true so that the check below also fails when the menu never opens.
    bool offered = true;
    mw_test::onNextPopup([&](QMenu* menu) {
        offered = false;
        for (QAction* a : menu->actions()) offered |= a->text() == "Reset Selected";
        mw_test::clickMenuEntry(menu, "Clear");
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w.list()->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.list()->viewport(), &event);
    EXPECT_FALSE(offered);
    // The queue is empty as soon as the menu closes, while the list may take a moment to follow,
    // so only the second check waits.
    EXPECT_TRUE(w.queue.entries().empty());
    EXPECT_TRUE(w.rowsShown(0));
}

// Sets pass and progress on a held job and reads the bar's picture pixel by pixel, to find both
// its colour and the column where it ends.
TEST(PostProcessingPanel, TheRunningRowsBarTakesThePassColour) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    w.add("walk", BatchProcessingList::QUEST_RETRACK);
    ASSERT_TRUE(w.rowsShown(1));
    w.clickProcess();
    GateTask* task = w.runningTask(0);
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return w.panel->runningItem != nullptr; }));
    const QString text = "Retrack walk    " + QString::fromStdString(dirOf("walk"));
    const QColor background = w.list()->palette().color(w.list()->backgroundRole());
    // Passes 0 and 1 share a colour, pass 2 has its own, and everything from 3 up shares the last
    // one; pass 7 makes sure that a high number stays within the colours there are.
    const struct {
        int pass;
        float progress;
        const char* colour;
    } cases[] = {{0, 0.25f, "#be4948"}, {1, 0.5f, "#be4948"}, {2, 0.6f, "#bea948"}, {3, 1.0f, "#49be48"},
                 {7, 0.1f, "#49be48"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        task->progressPass = c.pass;
        task->progress = c.progress;
        emit task->updateProgressSignal();
        // The row shows the pass counted from 1, so pass 0 gives " (1)" and pass 7 gives " (8)".
        ASSERT_TRUE(waitFor([&] { return w.panel->runningItem->text() == text + QString(" (%1)").arg(c.pass + 1); }));
        const QPixmap bar =
            w.panel->runningItem->data(VellimItemDelegate::BACKGROUND_ROLE).value<QPixmap>();
        // At 100 pixels wide, one column stands for one percent.
        ASSERT_EQ(bar.size(), QSize(100, 10));
        const QImage image = bar.toImage();
        // A progress of 0.25 fills columns 0 to 24, so column 24 is the last with the pass's
        // colour and column 25 the first with the background.
        const int filled = int(c.progress * 100);
        EXPECT_EQ(QColor(image.pixel(0, 5)).name(), filled > 0 ? c.colour : background.name());
        if (filled > 0) {
            EXPECT_EQ(QColor(image.pixel(filled - 1, 9)).name(), c.colour);
        }
        // At progress 1.0 the bar fills all 100 columns, and column 100 would lie outside the
        // picture.
        if (filled < 100) {
            EXPECT_EQ(QColor(image.pixel(filled, 0)).name(), background.name());
        }
    }
    mw_test::saveScreenshot(w.panel->scrollPanel, "postprocessing_running");
    task->release(true);
}

// Tries the unknown shot first, which must give a warning and open nothing, and then the known
// one, which must become both the active and the playback shot.
TEST(PostProcessingPanel, DoubleClickOpensTheRowsShot) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    // A shot directory the registry knows, and one it does not.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string known = dir.path().toStdString() + "/known";
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(known, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error)) << error;
    w.queue.add(0, known, BatchProcessingList::QUEST_RETRACK, 0, true);
    w.add("unknown", BatchProcessingList::QUEST_RECUT);
    ASSERT_TRUE(w.rowsShown(2));
    // The known shot was added first, so it is entry 0.
    const shotid_t knownId = w.queue.entries()[0].shotId;
    // The registry decides whether a double click can open the shot. It outlives the test, so the
    // entry for the one is set and any entry for the other is erased explicitly.
    ShotMetaDataRegistry::instance().setValue(knownId, "Filename", known);
    ShotMetaDataRegistry::instance().erase(w.entry("unknown", 3).shotId);

    auto doubleClick = [&](QListWidgetItem* item) {
        w.list()->scrollToItem(item);
        const QPoint at = w.list()->visualItemRect(item).center() - QPoint(60, 0);
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(w.list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    QString title, text;
    // The answer is arranged before the double click, because the message box waits for one and
    // would hold up the test.
    mw_test::answerNextMessageBox(QMessageBox::Ok, &title, &text);
    doubleClick(w.row("unknown", 3));
    ASSERT_TRUE(waitFor([&] { return !title.isEmpty(); }));
    EXPECT_EQ(title, "Warning");
    EXPECT_EQ(text, "The requested shot is not loaded into ShotManagementPanel. Change the root directory!");
    EXPECT_TRUE(!Shot::getActiveShot() || Shot::getActiveShot()->shotId != knownId);

    QListWidgetItem* knownRow = nullptr;
    // The row helper looks only under the tests' common folder, so the shot in the temporary
    // folder is searched for by its full path.
    for (int r = 0; r < w.list()->count(); ++r)
        if (w.list()->item(r)->data(CWPluginPostProcessing::PATH_ROLE).toString().toStdString() == known)
            knownRow = w.list()->item(r);
    ASSERT_TRUE(knownRow);
    doubleClick(knownRow);
    ASSERT_TRUE(waitFor([&] { return Shot::getActiveShot() && Shot::getActiveShot()->shotId == knownId; }));
    EXPECT_EQ(Shot::getPlaybackShot(), Shot::getActiveShot());
    // Lets go of the shot in both places, as its folder is deleted at the end of this test.
    Shot::makeActive(nullptr);
    Shot::setPlaybackShot(nullptr);
}

// Sets every control the way a user would and checks the keys, then what the panel passes on to
// tracking, and last which controls the form shows.
TEST(PostProcessingPanel, ParametersLandInTheirKeysAndShapeTheForm) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginPostProcessing& p = *w.panel;
    UiSettings& s = UiSettings::instance();
    p.retrackingModeBox->setCurrentIndex(1);
    p.searchAreaX->setValue(1.5);
    p.searchAreaZ->setValue(-2.25);
    p.searchAreaRadius->setValue(0.75);
    // More than a full turn on purpose: the key keeps the 370 as typed, and only the request below
    // brings it into range.
    p.searchOrientation->setValue(370);
    QTest::mouseClick(p.useSearchOrientation, Qt::LeftButton);
    QTest::mouseClick(p.reImportVideos, Qt::LeftButton);
    QTest::mouseClick(p.reImportAnnotations, Qt::LeftButton);
    p.filterTypeBox->setCurrentText("Adaptive");
    p.adaptiveMinCutoff->setValue(0.5);
    p.adaptiveMaxCutoff->setValue(12);
    p.adaptiveBetaMeters->setValue(2.5);
    p.adaptiveDCutoff->setValue(3);
    p.butterworthCutoff->setValue(7);
    p.floorContactPresetBox->setCurrentIndex(2);
    p.postFilterSection->setChecked(false);
    EXPECT_EQ(s.getInt("retracking/retrackingMode"), 1);
    EXPECT_DOUBLE_EQ(s.getReal("retracking/searchAreaX"), 1.5);
    EXPECT_DOUBLE_EQ(s.getReal("retracking/searchAreaZ"), -2.25);
    EXPECT_DOUBLE_EQ(s.getReal("retracking/searchAreaRad"), 0.75);
    EXPECT_DOUBLE_EQ(s.getReal("retracking/searchOrientation"), 370);
    EXPECT_TRUE(s.getBool("retracking/useSearchOrientation"));
    EXPECT_TRUE(s.getBool("retracking/reImportVideos"));
    EXPECT_TRUE(s.getBool("retracking/reImportAnnotations"));
    // These two boxes were not clicked, so a control wired to a neighbour's key would show up
    // here.
    EXPECT_FALSE(s.getBool("retracking/reImportMotions"));
    EXPECT_FALSE(s.getBool("retracking/reImportCalibration"));
    EXPECT_EQ(s.getText("tracking/offlineFilterType"), "Adaptive");
    EXPECT_DOUBLE_EQ(s.getReal("tracking/offlineFilterAdaptiveMinCutoff"), 0.5);
    EXPECT_DOUBLE_EQ(s.getReal("tracking/offlineFilterAdaptiveMaxCutoff"), 12);
    EXPECT_DOUBLE_EQ(s.getReal("tracking/offlineFilterAdaptiveBetaMeters"), 2.5);
    EXPECT_DOUBLE_EQ(s.getReal("tracking/offlineFilterAdaptiveDCutoff"), 3);
    EXPECT_DOUBLE_EQ(s.getReal("tracking/offlineFilterButterworthCutoff"), 7);
    EXPECT_EQ(s.getInt("tracking/selectedOfflineFloorContactPreset"), 2);
    EXPECT_FALSE(s.getBool("tracking/usePostProcessingFilter"));

    // The search request in millimetres and radians.
    const std::array<float, 4> area = p.searchAreaRequest();
    // The panel works in metres and the request in millimetres: 1.5 becomes 1500 and the radius
    // 0.75 becomes 750. The second value is the height, which has no control and stays 0.
    EXPECT_FLOAT_EQ(area[0], 1500);
    EXPECT_FLOAT_EQ(area[1], 0);
    EXPECT_FLOAT_EQ(area[2], -2250);
    EXPECT_FLOAT_EQ(area[3], 750);
    // Angles are wrapped into one turn before the change to radians: 370 gives 10 degrees, -10
    // gives 350, and 720 gives 0, not a full turn.
    const struct {
        double degrees;
        double radians;
    } headings[] = {{370, 10 * PI / 180}, {-10, 350 * PI / 180}, {0, 0}, {720, 0}, {359, 359 * PI / 180}};
    for (const auto& h : headings) {
        SCOPED_TRACE(h.degrees);
        p.searchOrientation->setValue(h.degrees);
        const float r = p.searchOrientationRequest();
        EXPECT_NEAR(r, h.radians, 1e-5);
        EXPECT_GE(r, 0.0f);
        // The upper limit is a full turn as a float and is itself excluded, since it would mean
        // the same heading as 0.
        EXPECT_LT(r, 6.2831855f);
    }
    // The second click switches the search orientation off again, and FLT_MAX then stands for no
    // heading given.
    QTest::mouseClick(p.useSearchOrientation, Qt::LeftButton);
    EXPECT_EQ(p.searchOrientationRequest(), FLT_MAX);

    // The tracking parameters: floor, floor contact, cutoff and filter switch.
    trackingParameters params;
    // The floor box becomes a weight, 0 when off and 1 when on, rather than a flag.
    p.useFloorBox->setChecked(false);
    p.getTrackingParameters(params);
    EXPECT_EQ(params.floorWeight, 0.0f);
    EXPECT_EQ(params.offlineFilterFloorContactMode, 2);
    EXPECT_FLOAT_EQ(params.offlineFilterButterworthCutoffFrequency, 7);
    EXPECT_FALSE(params.offlineFilterIsFilterOn);
    p.useFloorBox->setChecked(true);
    p.postFilterSection->setChecked(true);
    // Fills the same object again, so both values must be written in either state and not only
    // when the boxes are on.
    p.getTrackingParameters(params);
    EXPECT_EQ(params.floorWeight, 1.0f);
    EXPECT_TRUE(params.offlineFilterIsFilterOn);

    // Filter controls: only the chosen type's, and none while folded.
    QWidget* butterworth[] = {p.butterworthCutoff, p.butterworthCutoffLabel};
    QWidget* adaptive[] = {p.adaptiveMinCutoff,      p.adaptiveMaxCutoff,      p.adaptiveBetaMeters,
                           p.adaptiveDCutoff,        p.adaptiveMinCutoffLabel, p.adaptiveMaxCutoffLabel,
                           p.adaptiveBetaMetersLabel, p.adaptiveDCutoffLabel};
    // The third case shows that folding wins over the type: Butterworth is chosen, yet its
    // controls are hidden.
    const struct {
        bool open;
        const char* type;
        bool butterworthShown, adaptiveShown;
    } forms[] = {{true, "Butterworth", true, false}, {true, "Adaptive", false, true}, {false, "Butterworth", false, false}};
    for (const auto& f : forms) {
        SCOPED_TRACE(std::string(f.type) + (f.open ? " open" : " folded"));
        setOpen(p.postFilterSection, f.open);
        p.filterTypeBox->setCurrentText(f.type);
        // isHidden() tells whether the control itself was hidden, while isVisible() would also be
        // false when just a parent is not shown.
        for (QWidget* b : butterworth) EXPECT_EQ(!b->isHidden(), f.butterworthShown) << b->objectName().toStdString();
        for (QWidget* a : adaptive) EXPECT_EQ(!a->isHidden(), f.adaptiveShown) << a->objectName().toStdString();
    }

    // The folded retracking section names the mode.
    setOpen(p.retrackingSection, false);
    // The section is folded at this point, so the title has to follow the mode even when the mode
    // changes later.
    p.retrackingModeBox->setCurrentIndex(0);
    EXPECT_EQ(p.retrackingSection->title(), "Retracking: " + p.retrackingModeBox->itemText(0));
    p.retrackingModeBox->setCurrentIndex(1);
    EXPECT_EQ(p.retrackingSection->title(), "Retracking: " + p.retrackingModeBox->itemText(1));

    // Both sections open, to look at.
    setOpen(p.retrackingSection, true);
    // Once open, the title drops the mode, because the box itself can be seen.
    EXPECT_EQ(p.retrackingSection->title(), "Retracking");
    EXPECT_FALSE(p.retrackingModeBox->isHidden());
    setOpen(p.postFilterSection, true);
    p.scrollPanel->resize(420, 900);
    mw_test::saveScreenshot(p.scrollPanel, "postprocessing_parameters");
}

TEST(PostProcessingPanel, AReplaceEntryWithoutACharacterStaysWaitingWhenNoneIsChosen) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    // Points at a file that does not exist, so the panel cannot fall back on a stored character
    // and has to ask.
    UiSettings::instance().setString("retracking/replacementCharacter", "/nonexistent/skeleton.skel");
    w.add("walk", BatchProcessingList::QUEST_REPLACE);
    ASSERT_TRUE(w.rowsShown(1));
    bool dialogOpen = false;
    // The empty answer stands for a dialog that was cancelled. The flag is read from inside the
    // dialog, the only moment at which it should be set.
    mw_test::answerNextFileDialog("", [&] { dialogOpen = NamedFlags::instance().getBool("fileDialogOpen"); });
    w.clickProcess();
    EXPECT_TRUE(dialogOpen) << "the flag is set while the dialog is open";
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    EXPECT_TRUE(w.tasks.empty());
    // Nothing was tried, so the entry must not count as failed; it can run once a character is
    // chosen.
    EXPECT_EQ(w.status("walk", 0), BatchProcessingList::STATUS_WAITING);
    EXPECT_EQ(w.panel->processButton->text(), "Process");
    EXPECT_FALSE(w.statusButtonShown());
    EXPECT_EQ(w.panel->replacementCharacter, nullptr);
}

TEST(PostProcessingPanel, AQuitEntryRemovesItselfAndEndsTheEventLoop) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    w.add("end", BatchProcessingList::QUEST_QUIT);
    w.add("later", BatchProcessingList::QUEST_RECUT);
    ASSERT_TRUE(w.rowsShown(2));
    EXPECT_EQ(w.row("end", 4)->text(), "Quit Application");
    // A request to quit ends the event loops that are running, so the test needs one of its own to
    // see it happen.
    QEventLoop loop;
    bool timedOut = false;
    // The click is put off until the loop runs. Made before exec(), the request would find no loop
    // to end.
    QTimer::singleShot(0, [&] { w.clickProcess(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        loop.quit();
    });
    // Ends the loop after a minute if the request never comes, so that a failure is reported
    // instead of a hang.
    guard.start(60000);
    loop.exec();
    EXPECT_FALSE(timedOut) << "the application was asked to quit";
    // Removed before quitting, as an entry left in the queue would end the application again at
    // the next Process.
    EXPECT_EQ(w.entry("end", 4).id, -1);
    EXPECT_EQ(w.status("later", 3), BatchProcessingList::STATUS_WAITING);
    EXPECT_TRUE(w.tasks.empty());
}

} // namespace

namespace {

TEST(PostProcessingPanel, ALoadSkeletonEntryLoadsTheCharacterAndGoesOnWithTheNext) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string skel = track_test::writeActorSkeleton(dir.path().toStdString() + "/replacement", false);
    ASSERT_FALSE(skel.empty());
    // Empties the stored choice, so the character can only come from the queue entry.
    UiSettings::instance().setString("retracking/replacementCharacter", "");
    // For this type the entry's path names the skeleton file and not a shot's folder.
    w.queue.add(0, skel, BatchProcessingList::QUEST_LOAD_SKELETON, 0, true);
    w.add("walk", BatchProcessingList::QUEST_REPLACE);
    ASSERT_TRUE(w.rowsShown(2));
    EXPECT_EQ(w.list()->item(0)->text(), "Load Skeleton");
    EXPECT_EQ(w.list()->item(0)->toolTip(), QString::fromStdString("Load Skeleton " + skel));

    w.clickProcess();
    // Loading is done by the panel itself and takes no job, so the first job already belongs to
    // the second entry.
    GateTask* task = w.runningTask(0);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->questType, BatchProcessingList::QUEST_REPLACE);
    ASSERT_TRUE(w.panel->replacementCharacter);
    EXPECT_FALSE(w.panel->replacementDofs.empty());
    EXPECT_EQ(w.panel->replacementLabel->text(), QString::fromStdString("Replace with Skeleton '" + skel + "'"));
    // The path is stored as well, so the choice is kept beyond this queue run.
    EXPECT_EQ(UiSettings::instance().getText("retracking/replacementCharacter").toStdString(), skel);
    bool gone = true;
    for (const Entry& e : w.queue.entries()) gone &= e.questType != BatchProcessingList::QUEST_LOAD_SKELETON;
    EXPECT_TRUE(gone) << "the Load Skeleton entry removed itself";
    ASSERT_TRUE(w.statusButtonShown());
    EXPECT_EQ(w.statusButton()->text(), "Loading Skeleton...");
    // Released only now, so that the checks above see the panel while the Replace job is still
    // running.
    task->release(true);
    ASSERT_TRUE(waitFor([&] { return w.panel->processButton->text() == "Process"; }));
    EXPECT_EQ(w.status("walk", 0), BatchProcessingList::STATUS_FINISHED);

    // A damaged file leaves the loaded character as it was.
    const std::string damaged = dir.path().toStdString() + "/damaged.skel";
    pulse_test::writeFile(damaged, "not a skeleton\n");
    // Compared by pointer: a failed load must leave the very same character in place, not an equal
    // one.
    std::shared_ptr<Character> before = w.panel->replacementCharacter;
    EXPECT_FALSE(w.panel->loadReplacementCharacter(damaged));
    EXPECT_EQ(w.panel->replacementCharacter, before);
}

} // namespace

namespace {

TEST(PostProcessingPanel, WithoutTestJobsThePanelStartsTheBuiltInJobsAndChainsThem) {
    PanelWindow w;
    ASSERT_TRUE(w.panel);
    // With no factory set, the panel makes its own jobs, so this test covers the step from task
    // type to job that the gates replace elsewhere.
    w.panel->taskFactory = nullptr;
    // No remote archive exists in this program and downloads are not built:
    // both jobs end Failed with their reasons, and the queue goes on.
    w.add("remote", BatchProcessingList::QUEST_EXPORT);
    w.add("download", BatchProcessingList::QUEST_DOWNLOAD);
    ASSERT_TRUE(w.rowsShown(2));
    EXPECT_EQ(w.row("download", 7)->text(), "Download to Local download    " + QString::fromStdString(dirOf("download")));
    w.clickProcess();
    // Waits for both entries and for the button together, since the second entry can fail a moment
    // before the panel turns idle.
    ASSERT_TRUE(waitFor([&] {
        return w.status("remote", 6) == BatchProcessingList::STATUS_FAILED &&
               w.status("download", 7) == BatchProcessingList::STATUS_FAILED &&
               w.panel->processButton->text() == "Process";
    }));
    // rfind with position 0 matches only at the start, so this checks the beginning of the
    // message; the take id behind it depends on the path.
    EXPECT_EQ(w.entry("remote", 6).message.rfind("no remote archive holds take ", 0), 0u) << w.entry("remote", 6).message;
    EXPECT_NE(w.entry("download", 7).message.find("not compiled with remote archive support"), std::string::npos);
    EXPECT_FALSE(w.statusButtonShown());
    EXPECT_EQ(w.panel->currentTask, nullptr);
}

} // namespace
