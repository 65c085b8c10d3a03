// The shot-management panel's export commands in a main window with the panel
// manager: "Re-Export" of the shot being played back, "Export to Folder...",
// the batch exports of a directory, and the export of a shot saved on closing.
// A recording driver stands in for the export writers; it tells which thread
// called it, with what, and whether two calls into one folder overlapped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QMainWindow>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidgetItem>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ShotListTestSupport.h"
#include "ShotManagementTestSupport.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "support/FaultInjection.h"
#include "ui/pulse/FillingFaults.h"
#include "ui/pulse/PulseTestSupport.h"
#include "testpaths.h"

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

// Polls the condition while running the event loop of the calling thread. Export threads hand
// their notifications and message boxes to the GUI thread, so a plain sleep here would keep them
// from arriving. A condition that already holds returns true without any event being processed.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 120000) {
    QElapsedTimer deadline;
    deadline.start();
    while (!condition()) {
        // The deadline is looked at only after the condition has failed, so a condition that
        // becomes true during the last round of events still counts. The default of 120000 ms is
        // two minutes; each round handles events for at most about 10 ms.
        if (deadline.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// What one driver call saw, copied while the call runs. Tests read it after the export has ended,
// when the panel's count has changed again and a shot opened only for the export may be gone.
struct DriverCall {
    std::string thread;
    // Used only to compare identity, never dereferenced by the tests: the record does not keep the
    // shot alive. The directory is copied into shotDirectory for that reason.
    Shot* shot = nullptr;
    std::string shotDirectory;
    bool withActors = false;
    std::string directory;
    std::string prefix;
    int running = -1;         // the panel's count during the call
    int runningProperty = -1; // the same, as the main window reads it
};

// Records every call; can fail, throw, or hold calls until released. Each
// call writes one file, prefix + "motion.fbx", where the real driver would.
class RecordingDriver {
public:
    // Replaces the panel class's export driver, which is shared by all panels, and keeps the
    // former one for the destructor. Needs a finished panel, because each call reads its counters.
    explicit RecordingDriver(SM* panel) : panel_(panel) {
        previous_ = SM::exportDriver();
        // The installed function holds a plain pointer to this object. No export may therefore
        // still be in the driver, or about to enter it, when the object goes; the fixture waits
        // for the running exports before it drops the driver.
        SM::exportDriver() = [this](Shot& shot, bool withActors, const std::string& directory,
                                    const std::string& prefix) { return call(shot, withActors, directory, prefix); };
    }
    ~RecordingDriver() { SM::exportDriver() = previous_; }

    enum class Outcome { succeed, fail, raise };
    // Read by the export thread without the lock, so a test sets it before it starts the export
    // and leaves it alone until that export has ended.
    Outcome outcome = Outcome::succeed;

    // Calls wait in the driver until released.
    void hold() {
        // Has to be called before the export is started. A call that is already past the wait in
        // call() is not stopped by it.
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        // Wakes every waiting call, not just one: exports into different folders can be held at
        // the same moment.
        changed_.notify_all();
    }
    // Counts calls that have entered and not yet left, held ones included. Waiting for it to reach
    // 1 proves that an export thread is in the driver, which the panel's own count cannot show,
    // since that also includes exports still waiting for their folder.
    int inside() {
        std::lock_guard<std::mutex> lock(mutex_);
        return inside_;
    }
    std::vector<DriverCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Most calls that ran at once into one folder.
    int mostAtOnceInOneFolder() {
        std::lock_guard<std::mutex> lock(mutex_);
        return mostAtOnce_;
    }

private:
    // Runs on the export thread in three steps: record and count the call under the lock, wait
    // there while held, then write the file without the lock. The counters go down again before
    // the outcome is reported.
    bool call(Shot& shot, bool withActors, const std::string& directory, const std::string& prefix) {
        // An empty directory stands for the shot's own one. Resolving it here makes an export into
        // the shot's directory count under the same folder whether the directory was named or left
        // empty.
        const std::string folder = directory.empty() ? shot.directory : directory;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            DriverCall c;
            c.thread = sm_test::currentThreadName();
            c.shot = &shot;
            c.shotDirectory = shot.directory;
            c.withActors = withActors;
            c.directory = directory;
            c.prefix = prefix;
            c.running = panel_->runningExports.load();
            c.runningProperty = panel_->property("runningExports").toInt();
            calls_.push_back(c);
            ++inside_;
            // A folder seen for the first time starts at 0, so a lone call gives 1. A second call
            // into it before the first has left gives 2, and the maximum keeps that 2 after both
            // are done.
            mostAtOnce_ = std::max(mostAtOnce_, ++perFolder_[folder]);
            // The wait gives up the mutex while it blocks, so other calls can enter and the test
            // can ask for inside() and calls(). The call is recorded before this point, which is
            // why a held call is already visible.
            changed_.wait(lock, [&] { return !held_; });
        }
        // The prefix is put straight before the name with no separator: "walk" gives
        // walkmotion.fbx and "Day1_run_" gives Day1_run_motion.fbx. The file is written for the
        // failing outcomes too.
        std::ofstream(folder + "/" + prefix + "motion.fbx") << "exported";
        // As a writer that fails says so: the file and the reason.
        if (outcome == Outcome::fail)
            logWarning("FBX export failed: cannot write %s/%smotion.fbx: No space left on device", folder.c_str(),
                       prefix.c_str());
        {
            // Comes before the throw below, so a call that raises is no longer counted as inside
            // and does not make a later call into the folder look like an overlap.
            std::lock_guard<std::mutex> lock(mutex_);
            --perFolder_[folder];
            --inside_;
        }
        if (outcome == Outcome::raise) throw std::runtime_error("writer broke");
        return outcome == Outcome::succeed;
    }

    // Read only in the first part of call(), before the wait. A call can therefore be held while
    // the panel is destroyed and still finish afterwards.
    SM* panel_;
    SM::ExportDriver previous_;
    // Guards the members below it. They are written by export threads and read by the test thread,
    // and the accessors return copies so that nothing is read after the lock is released.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int inside_ = 0;
    int mostAtOnce_ = 0;
    std::map<std::string, int> perFolder_;
    std::vector<DriverCall> calls_;
};

// A panel that records the exported-shot notifications and their thread.
class ExportWatcher : public CWPlugin {
public:
    explicit ExportWatcher(CWInterface* cw) : CWPlugin(cw, "exportWatcher", "tests") {}
    // Appends without a lock, because the notification is expected on the GUI thread, the one the
    // tests read from. The recorded thread id is how they check that it does arrive there.
    void shotExported(Shot* shot) override {
        shots.push_back(shot);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<Shot*> shots;
    std::vector<std::thread::id> threads;
};

// Answers the next folder dialog with the path (cancels it when empty),
// noting its caption, options and the "fileDialogOpen" flag while it is open.
struct FolderAnswer {
    // Has to be built before the command that opens the dialog, since the answer is given while
    // that command is still running. The callback writes into this object, so the object must stay
    // alive and in place until the dialog has been answered.
    explicit FolderAnswer(const std::string& path, const std::string& screenshot = std::string()) {
        answer = std::make_unique<ModalAnswer>("QFileDialog", [this, path, screenshot](QWidget* w) {
            auto* dialog = static_cast<QFileDialog*>(w);
            if (!screenshot.empty()) dialog->grab().save(QString::fromStdString(screenshotPath(screenshot)));
            caption = dialog->windowTitle().toStdString();
            // Cleaned so that it can be compared as text with the folders of the tests, which are
            // cleaned paths as well.
            startFolder = QDir::cleanPath(dialog->directory().absolutePath()).toStdString();
            dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
            flagWhileOpen = NamedFlags::instance().getBool("fileDialogOpen");
            if (path.empty()) {
                dialog->reject();
                return;
            }
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(path));
            // Called by name because QFileDialog::accept() is protected. The path was typed into
            // the dialog's name field before, so accepting picks that folder and not the one the
            // dialog started in.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
    // Also serves the opposite check: a test that expects no dialog sets up an answer and asks
    // that this stays false. Should a dialog open after all, it is cancelled and does not block
    // the run.
    bool shown() const { return answer->handled(); }
    std::unique_ptr<ModalAnswer> answer;
    std::string caption, startFolder;
    bool dirsOnly = false;
    bool flagWhileOpen = false;
};

// Each test makes its shots first, then calls open(), then drives the panel. The panel itself is a
// member of the base fixture; what is added here is the window around it, a listening plugin and
// the recording driver.
class ShotExportTest : public ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        sm_test::ensureApplication();
        // Cleaned because tests compare it as text with the folder the dialog reports and with the
        // one saved in the settings.
        exportRoot = QDir::cleanPath(dir->path()).toStdString() + "/exports";
        QDir().mkpath(QString::fromStdString(exportRoot));
    }
    void TearDown() override {
        // No export may outlive the test: its driver and folders go with it.
        if (panel) { EXPECT_TRUE(waitUntil([&] { return panel->runningExports.load() == 0; })); }
        // Puts the former driver back. Only possible after the wait above, as a running export
        // would call into the destroyed object. A test that has already dropped the driver or the
        // panel passes through here without harm.
        driver.reset();
        // The interface and the viewports list the panel without owning it:
        // they go first.
        cw.reset();
        window.reset();
        watcher.reset();
        ShotManagementTest::TearDown();
        // The playback slot is static and outlives the fixture. Left filled, it would hand this
        // test's shot to the next one.
        Shot::setPlaybackShot(nullptr);
    }

    // The window, the interface with the panel over the project, the watcher
    // and the recording driver.
    void open() {
        window = std::make_unique<QMainWindow>();
        window->resize(1000, 700);
        auto* splitter = new QSplitter(Qt::Vertical, window.get());
        splitter->setObjectName("mainSplitter");
        auto* area = new QWidget(splitter);
        area->setObjectName("centralWidget");
        auto* grid = new QGridLayout(area);
        grid->setObjectName("gridLayout");
        auto* data = new QWidget(splitter);
        data->setObjectName("dataArea");
        window->setCentralWidget(splitter);
        auto* status = new QStatusBar(window.get());
        window->setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, window.get());
        // Set before the panel is built so that its scan covers the test's project root. Shots
        // made with makeShot() before open() are then in the tree once waitForScan() returns.
        UiSettings::instance().setString("directories/projects", QString::fromStdString(root));
        panel = std::make_unique<SM>(cw.get());
        // The fixture owns the panel; the interface only lists it.
        cw->addPlugin(std::shared_ptr<SM>(panel.get(), [](SM*) {}));
        watcher = std::make_shared<ExportWatcher>(cw.get());
        cw->addPlugin(watcher);
        waitForScan();
        panel->form->shotList->expandAll();
        // Comes last because the driver takes the finished panel; a test that wants the program's
        // own exporter resets it after open().
        driver = std::make_unique<RecordingDriver>(panel.get());
    }

    // Reads the id the panel stored in the tree item's first column. For a path the tree does not
    // hold, the test is marked as failed and 0 is returned, so the caller goes on without a null
    // item.
    shotid_t idOf(const std::string& relative) {
        QTreeWidgetItem* item = itemAt(relative);
        EXPECT_TRUE(item) << relative;
        return item ? shotid_t(item->data(0, SM::SHOT_DATA_ID).toULongLong()) : 0;
    }
    // Opens the shot for playback as the tree does.
    Shot_p play(const std::string& relative) {
        EXPECT_TRUE(panel->loadShot(idOf(relative))) << relative;
        Shot_p shot = Shot::getPlaybackShot();
        // Loading fills two slots: the shot is the playback shot and also the active one. Tests
        // that need the live shot shown clear only the active slot, and the playback shot then
        // stays loaded.
        EXPECT_TRUE(shot && Shot::getActiveShot() == shot);
        return shot;
    }
    // Returns at once when the count is 0. It thus relies on the count being raised before the
    // command that starts an export returns; were it raised later, on the export thread, the
    // checks after this call would run too early.
    bool exportsEnded() { return waitUntil([&] { return panel->runningExports.load() == 0; }); }

    // Every file below a folder, relative to it.
    static std::set<std::string> filesBelow(const std::string& folder) {
        // A set, because QDirIterator promises no order. Hidden and system files are listed too,
        // so a leftover under a dotted name would make the comparison fail.
        std::set<std::string> out;
        const QDir base(QString::fromStdString(folder));
        QDirIterator it(base.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) out.insert(base.relativeFilePath(it.next()).toStdString());
        return out;
    }

    std::string exportRoot;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<ExportWatcher> watcher;
    std::unique_ptr<RecordingDriver> driver;
};

TEST_F(ShotExportTest, ReExportOfThePlaybackShotRunsOneExportThreadAndAnnouncesItOnTheGuiThread) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    open();
    // The main window's "&Re-Export" reaches the panel by name, the panel
    // menu's "Re-Export" through exportShot with no shot.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"reexportCurrentShot", [&] { ASSERT_TRUE(QMetaObject::invokeMethod(panel.get(), "reexportCurrentShot")); }},
        {"exportShot()", [&] { panel->exportShot(nullptr); }},
        {"exportShot by name", [&] { ASSERT_TRUE(QMetaObject::invokeMethod(panel.get(), "exportShot")); }},
    };
    // The main window's shot saving looks for exactly this signature.
    EXPECT_GE(panel->metaObject()->indexOfMethod("exportShot()"), 0);
    Shot_p shot = play("Trials/walk");
    ASSERT_TRUE(shot);
    // The driver and the watcher collect over the whole test, so after the nth way there must be
    // exactly n calls and n notifications. The log lines are gathered afresh in each round and are
    // compared with 1.
    size_t n = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        LogLines log;
        way.second();
        ++n;
        ASSERT_TRUE(exportsEnded());
        const std::vector<DriverCall> calls = driver->calls();
        ASSERT_EQ(calls.size(), n);
        const DriverCall& c = calls.back();
        EXPECT_EQ(c.thread, "Export");
        // The export gets the very shot that is being played, not a second one opened from the
        // same directory.
        EXPECT_EQ(c.shot, shot.get());
        EXPECT_TRUE(c.withActors);
        EXPECT_EQ(c.directory, "");
        EXPECT_EQ(c.prefix, "");
        EXPECT_EQ(c.running, 1);
        EXPECT_EQ(c.runningProperty, 1);
        EXPECT_EQ(panel->property("runningExports").toInt(), 0);
        EXPECT_EQ(log.count("Export finished."), 1);
        // There is no further wait here, so the notification has to be delivered before the count
        // falls to 0.
        ASSERT_EQ(watcher->shots.size(), n);
        EXPECT_EQ(watcher->shots.back(), shot.get());
        // The driver ran on the thread named "Export", yet the plugin must hear of it on the
        // thread that runs this test, which is the GUI thread.
        EXPECT_EQ(watcher->threads.back(), std::this_thread::get_id());
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(walk + "/motion.fbx")));
}

TEST_F(ShotExportTest, AFailedExportWarnsNamingTheShotAndAnnouncesNothing) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    open();
    play("Trials/walk");
    // A driver can fail in two ways, by answering false or by throwing. Both have to end in the
    // same box and log line, with the count back at 0.
    for (RecordingDriver::Outcome outcome : {RecordingDriver::Outcome::fail, RecordingDriver::Outcome::raise}) {
        SCOPED_TRACE(outcome == RecordingDriver::Outcome::fail ? "driver answers false" : "driver throws");
        LogLines log;
        driver->outcome = outcome;
        std::string box;
        std::unique_ptr<ModalAnswer> answer = answerMessageBox("OK", &box);
        panel->reexportCurrentShot();
        ASSERT_TRUE(exportsEnded());
        // The user is told in a box, with what the writer said.
        ASSERT_TRUE(waitUntil([&] { return answer->handled(); })) << "no message box";
        EXPECT_NE(box.find("The shot " + walk + " could not be exported into " + walk + ":"), std::string::npos)
            << box;
        // The reason comes from a different place in each round. When the driver answers false, it
        // is the text of the warning the driver logged; when it throws, it is the text of the
        // exception.
        EXPECT_NE(box.find(outcome == RecordingDriver::Outcome::fail
                               ? "cannot write " + walk + "/motion.fbx: No space left on device"
                               : std::string("writer broke")),
                  std::string::npos)
            << box;
        EXPECT_EQ(log.count("Export finished."), 0);
        bool named = false;
        for (const std::string& line : log.lines())
            named = named || (line.find("ShotManagement: exporting the shot " + walk) != std::string::npos);
        EXPECT_TRUE(named);
        EXPECT_TRUE(watcher->shots.empty());
    }
    // One call per outcome. This shows that both failures came from the driver and that the first
    // one did not keep the second export from starting.
    EXPECT_EQ(driver->calls().size(), 2u);
}

TEST_F(ShotExportTest, ReExportWhileTheLiveShotIsShownDoesNothing) {
    makeShot("Trials/walk", {{"Name", "walk"}});
    open();
    play("Trials/walk");
    Shot::makeActive(nullptr); // the live shot is shown again
    LogLines log;
    panel->reexportCurrentShot();
    // Checked before any event is processed: no export may even have been started, as opposed to
    // one that started and ended quickly.
    EXPECT_EQ(panel->runningExports.load(), 0);
    ASSERT_TRUE(exportsEnded());
    EXPECT_TRUE(driver->calls().empty());
    EXPECT_EQ(log.count("Export finished."), 0);
}

TEST_F(ShotExportTest, AShotThatLeftThePlaybackSlotBeforeItsTurnIsNotExported) {
    makeShot("Trials/walk", {{"Name", "walk"}});
    makeShot("Trials/run", {{"Name", "run"}});
    open();
    Shot_p walk = play("Trials/walk");
    LogLines log;
    driver->hold();
    panel->exportShot(walk, exportRoot); // writes, held in the driver
    // Without this wait the two exports could reach the folder in either order, and it would be
    // open which of them is the waiting one.
    ASSERT_TRUE(waitUntil([&] { return driver->inside() == 1; }));
    panel->exportShot(walk, exportRoot); // waits for the folder
    ASSERT_TRUE(waitUntil([] { return SM::exportsWaitingForFolder() == 1; }));
    // An export that waits for its folder counts as running: one writing and one waiting make 2.
    EXPECT_EQ(panel->runningExports.load(), 2);
    // Changes the playback shot while the second export is waiting. Whether the shot is still
    // loaded must therefore be looked at when the export's turn comes, not only when it was asked
    // for.
    play("Trials/run");
    driver->release();
    ASSERT_TRUE(exportsEnded());
    // The first was already writing; the second found another shot loaded.
    EXPECT_EQ(driver->calls().size(), 1u);
    EXPECT_EQ(log.count("Export finished."), 1);
    EXPECT_EQ(watcher->shots.size(), 1u);
}

TEST_F(ShotExportTest, ExportsIntoOneFolderRunOneAtATimeAndOtherFoldersGoOn) {
    makeShot("Trials/walk", {{"Name", "walk"}});
    open();
    Shot_p walk = play("Trials/walk");
    // A folder beside the export root, not inside it. It is independent of the held one and must
    // not have to wait for it.
    const std::string other = exportRoot + "/../other";
    QDir().mkpath(QString::fromStdString(other));
    driver->hold();
    panel->exportShot(walk, exportRoot);
    ASSERT_TRUE(waitUntil([&] { return driver->inside() == 1; }));
    // The same folder spelt differently still waits.
    panel->exportShot(walk, exportRoot + "/./");
    ASSERT_TRUE(waitUntil([] { return SM::exportsWaitingForFolder() == 1; }));
    panel->exportShot(walk, other);
    // Two calls are now held in the driver at the same time, which is only possible when the
    // waiting is per folder. The count of waiting exports stays at 1 below, so it was the other
    // folder's export that got in.
    ASSERT_TRUE(waitUntil([&] { return driver->inside() == 2; }));
    EXPECT_EQ(SM::exportsWaitingForFolder(), 1);
    driver->release();
    ASSERT_TRUE(exportsEnded());
    EXPECT_EQ(driver->calls().size(), 3u);
    EXPECT_EQ(driver->mostAtOnceInOneFolder(), 1);
    EXPECT_EQ(watcher->shots.size(), 3u);
}

TEST_F(ShotExportTest, BatchToFolderExportsEveryShotBelowTheDirectoryWithItsPrefix) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    const std::string run = makeShot("Trials/Day1/run", {{"Name", "run"}});
    open();
    LogLines log;
    FolderAnswer answer(exportRoot, "batch_export_folder_dialog");
    // The fourth argument chooses the target. With false a folder is asked for and takes the files
    // of all shots; with true, as in the next test, each shot is written into its own directory
    // and no dialog opens.
    panel->batchExport(itemAt("Trials"), QString(), QString(), false, nullptr, true);
    ASSERT_TRUE(answer.shown());
    EXPECT_EQ(answer.caption, "Open Export Directory");
    EXPECT_TRUE(answer.dirsOnly);
    EXPECT_TRUE(answer.flagWhileOpen);
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    EXPECT_EQ(UiSettings::instance().getText("recording/batchExportPath").toStdString(), exportRoot);
    ASSERT_TRUE(exportsEnded());

    const std::vector<DriverCall> calls = driver->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Prefixes are built relative to the chosen directory. The shot directly in Trials is just
    // "walk"; the one in Day1 gets its path joined by underscores with one at the end,
    // "Day1_run_". This keeps shots of equal name in different subdirectories apart in the one
    // folder.
    EXPECT_EQ(calls[0].shotDirectory, walk);
    EXPECT_EQ(calls[0].prefix, "walk");
    EXPECT_EQ(calls[1].shotDirectory, run);
    EXPECT_EQ(calls[1].prefix, "Day1_run_");
    for (const DriverCall& c : calls) {
        EXPECT_EQ(c.thread, "Batch Export");
        EXPECT_EQ(c.directory, exportRoot);
        EXPECT_FALSE(c.withActors);
        // A batch of two shots does not raise the count to 2: its shots are exported one after the
        // other on one thread.
        EXPECT_EQ(c.running, 1);
    }
    EXPECT_TRUE(log.contains("exporting to " + exportRoot + " as walk"));
    EXPECT_TRUE(log.contains("exporting to " + exportRoot + " as Day1_run_"));
    EXPECT_EQ(filesBelow(exportRoot), (std::set<std::string>{"walkmotion.fbx", "Day1_run_motion.fbx"}));
    // A batch announces nothing.
    EXPECT_EQ(log.count("Export finished."), 0);
    EXPECT_TRUE(watcher->shots.empty());

    // The next batch starts in the folder picked last.
    FolderAnswer again("");
    panel->batchExport(itemAt("Trials"), QString(), QString(), false, nullptr, true);
    ASSERT_TRUE(again.shown());
    EXPECT_EQ(again.startFolder, exportRoot);
}

TEST_F(ShotExportTest, BatchReExportWritesEveryShotIntoItsOwnDirectory) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    const std::string run = makeShot("Trials/Day1/run", {{"Name", "run"}});
    open();
    // A marker value. It must still be there at the end, since a batch that asks for no folder has
    // none to remember.
    UiSettings::instance().setString("recording/batchExportPath", "/kept");
    LogLines log;
    FolderAnswer noDialog("");
    panel->batchExport(itemAt("Trials"), QString(), QString(), true, nullptr, true);
    ASSERT_TRUE(exportsEnded());
    EXPECT_FALSE(noDialog.shown());
    const std::vector<DriverCall> calls = driver->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].shotDirectory, walk);
    EXPECT_EQ(calls[1].shotDirectory, run);
    for (const DriverCall& c : calls) {
        EXPECT_EQ(c.directory, "");
        EXPECT_EQ(c.prefix, "");
        EXPECT_FALSE(c.withActors);
    }
    EXPECT_FALSE(log.contains("exporting to"));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(walk + "/motion.fbx")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(run + "/motion.fbx")));
    EXPECT_EQ(UiSettings::instance().getText("recording/batchExportPath"), "/kept");
}

TEST_F(ShotExportTest, ACancelledBatchDialogStartsNothing) {
    makeShot("Trials/walk", {{"Name", "walk"}});
    open();
    // Filled beforehand so that a cancelled dialog which overwrote the remembered folder, for
    // instance with an empty path, would be noticed.
    UiSettings::instance().setString("recording/batchExportPath", QString::fromStdString(exportRoot));
    FolderAnswer cancel("");
    panel->batchExport(itemAt("Trials"), QString(), QString(), false, nullptr, true);
    ASSERT_TRUE(cancel.shown());
    EXPECT_EQ(panel->runningExports.load(), 0);
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    EXPECT_EQ(UiSettings::instance().getText("recording/batchExportPath").toStdString(), exportRoot);
    ASSERT_TRUE(exportsEnded());
    EXPECT_TRUE(driver->calls().empty());
}

TEST_F(ShotExportTest, NamesWithSlashesOrDotsNeverLeadFilesOutOfTheFolder) {
    makeShot("Trials/x", {{"Name", "x"}});
    makeShot("Trials/up/y", {{"Name", "y"}});
    open();
    // Names as the tree may show them, not as the directories are called.
    itemAt("Trials/x")->setText(0, "../x");
    itemAt("Trials/up")->setText(0, "../..");
    // One level below the export root, while the files are listed from the root. A name such as
    // "../x" that was followed as a path would put its file beside this folder, where the listing
    // shows it.
    const std::string folder = exportRoot + "/batch";
    QDir().mkpath(QString::fromStdString(folder));
    FolderAnswer answer(folder);
    panel->batchExport(itemAt("Trials"), QString(), QString(), false, nullptr, true);
    ASSERT_TRUE(answer.shown());
    ASSERT_TRUE(exportsEnded());
    const std::vector<DriverCall> calls = driver->calls();
    ASSERT_EQ(calls.size(), 2u);
    std::set<std::string> prefixes;
    for (const DriverCall& c : calls) prefixes.insert(c.prefix);
    // Slashes become underscores, so the dots can no longer act as path steps. "../x" turns into
    // ".._x", and "y" below "../.." turns into ".._.._y_".
    EXPECT_EQ(prefixes, (std::set<std::string>{".._x", ".._.._y_"}));
    EXPECT_EQ(filesBelow(exportRoot),
              (std::set<std::string>{"batch/.._xmotion.fbx", "batch/.._.._y_motion.fbx"}));
}

TEST_F(ShotExportTest, ABatchSkipsAShotThatCannotBeOpened) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    const std::string run = makeShot("Trials/Day1/run", {{"Name", "run"}});
    open();
    // Gone from disk after the scan listed it.
    ASSERT_TRUE(FileSystemDatabase::deleteTree(run));
    LogLines log;
    FolderAnswer answer(exportRoot);
    std::string box;
    std::unique_ptr<ModalAnswer> told = answerMessageBox("OK", &box);
    panel->batchExport(itemAt("Trials"), QString(), QString(), false, nullptr, true);
    ASSERT_TRUE(answer.shown());
    ASSERT_TRUE(exportsEnded());
    ASSERT_TRUE(waitUntil([&] { return told->handled(); })) << "no message box";
    EXPECT_NE(box.find("1 of 2 shots could not be exported"), std::string::npos) << box;
    EXPECT_NE(box.find("the shot " + run + " cannot be opened"), std::string::npos) << box;
    const std::vector<DriverCall> calls = driver->calls();
    // The missing shot did not reach the driver and did not end the batch: the remaining shot was
    // still exported, and the box counts 1 failure out of 2.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].shotDirectory, walk);
    EXPECT_TRUE(log.contains("ShotManagement: the shot " + run + " cannot be opened"));
    EXPECT_EQ(filesBelow(exportRoot), (std::set<std::string>{"walkmotion.fbx"}));
}

TEST_F(ShotExportTest, ExportToFolderWritesThePlaybackShotOrAnyOtherShotIntoThePickedFolder) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    const std::string run = makeShot("Trials/Day1/run", {{"Name", "run"}});
    open();
    Shot_p playing = play("Trials/walk");
    {
        SCOPED_TRACE("the playback shot");
        FolderAnswer answer(exportRoot, "export_to_folder_dialog");
        panel->exportShotTo(idOf("Trials/walk"));
        ASSERT_TRUE(answer.shown());
        EXPECT_EQ(answer.caption, "Open Project Directory");
        EXPECT_EQ(answer.startFolder, walk);
        EXPECT_TRUE(answer.dirsOnly);
        EXPECT_TRUE(answer.flagWhileOpen);
        ASSERT_TRUE(exportsEnded());
        ASSERT_EQ(driver->calls().size(), 1u);
        // Copied, not bound to a reference: calls() returns a temporary vector, and a reference to
        // one of its elements would dangle after this line.
        const DriverCall c = driver->calls()[0];
        EXPECT_EQ(c.shot, playing.get());
        EXPECT_EQ(c.directory, exportRoot);
        EXPECT_EQ(c.thread, "Export");
        EXPECT_EQ(watcher->shots.size(), 1u);
    }
    {
        SCOPED_TRACE("another shot");
        const std::string folder = exportRoot + "/run";
        QDir().mkpath(QString::fromStdString(folder));
        FolderAnswer answer(folder);
        panel->exportShotTo(idOf("Trials/Day1/run"));
        ASSERT_TRUE(answer.shown());
        ASSERT_TRUE(exportsEnded());
        ASSERT_EQ(driver->calls().size(), 2u);
        const DriverCall c = driver->calls()[1];
        EXPECT_EQ(c.shotDirectory, run);
        // A shot that is not being played is opened as an object of its own for the export. The
        // playback slot keeps its shot, as checked below.
        EXPECT_NE(c.shot, playing.get());
        EXPECT_EQ(c.directory, folder);
        EXPECT_TRUE(c.withActors);
        EXPECT_EQ(c.thread, "Export");
        EXPECT_EQ(c.running, 1);
        EXPECT_EQ(Shot::getPlaybackShot(), playing);
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/motion.fbx")));
    }
    {
        SCOPED_TRACE("a cancelled dialog");
        FolderAnswer cancel("");
        panel->exportShotTo(idOf("Trials/Day1/run"));
        ASSERT_TRUE(cancel.shown());
        EXPECT_EQ(panel->runningExports.load(), 0);
        EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    }
    {
        SCOPED_TRACE("an id the tree does not know");
        FolderAnswer none("");
        panel->exportShotTo(0x1234);
        EXPECT_FALSE(none.shown());
    }
    ASSERT_TRUE(exportsEnded());
    // Still the two calls from the first two blocks, so neither the cancelled dialog nor the
    // unknown id reached the driver.
    EXPECT_EQ(driver->calls().size(), 2u);
}

TEST_F(ShotExportTest, ReExportOfAShotThatIsNotPlayedOpensItAndExportsItIntoItsOwnDirectory) {
    makeShot("Trials/walk", {{"Name", "walk"}});
    const std::string run = makeShot("Trials/run", {{"Name", "run"}});
    open();
    Shot_p playing = play("Trials/walk");
    // Unlike reexportCurrentShot(), this takes an id. The shot is opened just for the export, and
    // the empty directory sends the file into the shot's own one.
    panel->reexportShot(idOf("Trials/run"));
    ASSERT_TRUE(exportsEnded());
    ASSERT_EQ(driver->calls().size(), 1u);
    const DriverCall c = driver->calls()[0];
    EXPECT_EQ(c.shotDirectory, run);
    EXPECT_EQ(c.directory, "");
    EXPECT_TRUE(c.withActors);
    EXPECT_EQ(c.thread, "Export");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(run + "/motion.fbx")));
    EXPECT_EQ(Shot::getPlaybackShot(), playing);

    // The playback shot while the live shot is shown: nothing.
    Shot::makeActive(nullptr);
    // The id is that of the shot still in the playback slot, so it is not opened anew as "run"
    // was. It falls under the rule for the playback shot, which is not exported while it is not
    // the active one.
    panel->reexportShot(idOf("Trials/walk"));
    ASSERT_TRUE(exportsEnded());
    EXPECT_EQ(driver->calls().size(), 1u);
}

TEST_F(ShotExportTest, AShotSavedOnClosingIsExportedAndAnnounced) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    makeShot("Trials/run", {{"Name", "run"}});
    open();
    Shot_p saved = play("Trials/walk");
    // Makes the panel ask before it closes the shot. The answer "Yes" has to be set up before the
    // next play(), because the box opens inside that call.
    saved->needsSaving = true;
    LogLines log;
    std::unique_ptr<ModalAnswer> yes = answerMessageBox("Yes");
    play("Trials/run"); // asks, saves, closes walk
    ASSERT_TRUE(yes->handled());
    ASSERT_TRUE(exportsEnded());
    ASSERT_EQ(driver->calls().size(), 1u);
    const DriverCall c = driver->calls()[0];
    // The same object as before, although another shot has taken the playback slot meanwhile. The
    // rule that a shot which left the slot is not exported must not apply to a shot saved on
    // closing.
    EXPECT_EQ(c.shot, saved.get());
    EXPECT_NE(Shot::getPlaybackShot(), saved);
    EXPECT_TRUE(c.withActors);
    EXPECT_EQ(c.directory, "");
    EXPECT_EQ(c.prefix, "");
    EXPECT_EQ(c.thread, "Export");
    EXPECT_EQ(c.running, 1);
    EXPECT_EQ(log.count("Export finished."), 1);
    ASSERT_EQ(watcher->shots.size(), 1u);
    EXPECT_EQ(watcher->shots[0], saved.get());
    EXPECT_EQ(watcher->threads[0], std::this_thread::get_id());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(walk + "/motion.fbx")));
}

TEST_F(ShotExportTest, AnExportThatOutlivesThePanelLeavesThePanelAndItsInterfaceAlone) {
    makeShot("Trials/walk", {{"Name", "walk"}});
    open();
    Shot_p shot = play("Trials/walk");
    // Holds the call after it has recorded the panel's counters, so everything that follows in the
    // driver works without the panel.
    driver->hold();
    panel->exportShot();
    ASSERT_TRUE(waitUntil([&] { return driver->inside() == 1; }));
    // The window closes while the export writes.
    std::weak_ptr<Shot> exported = shot;
    // Gives up the test's own reference. Together with the two slots cleared below, this leaves
    // the export thread as the last owner, so the expiry of the weak pointer shows that the thread
    // is done with the shot.
    shot.reset();
    cw.reset();
    window.reset();
    // With the panel gone, the fixture's TearDown skips its wait for running exports. The wait for
    // the shot to expire takes its place, and the driver has to live until then.
    panel.reset();
    Shot::makeActive(nullptr);
    Shot::setPlaybackShot(nullptr);
    LogLines log;
    driver->release();
    // The thread lets go of the shot as its last step.
    ASSERT_TRUE(waitUntil([&] { return exported.expired(); }));
    // The thread still logs its success, but the plugin hears nothing, because the panel and the
    // interface that would pass it on no longer exist.
    EXPECT_EQ(log.count("Export finished."), 1);
    EXPECT_TRUE(watcher->shots.empty());
}

// The action of a menu entry, "Export/Re-Export" for one in a submenu.
QAction* menuEntry(QMenu* menu, const QString& path) {
    // One menu level per part. For "Export/Re-Export" the first round finds "Export" and steps
    // into its submenu, and the second returns the action. A missing name gives null, and so does
    // a path that goes on below an entry without a submenu.
    const QStringList parts = path.split('/');
    for (int i = 0; menu && i < parts.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == parts[i]) found = action;
        if (!found) return nullptr;
        if (i == parts.size() - 1) return found;
        menu = found->menu();
    }
    return nullptr;
}

// The context menu, the panel menu and the export settings dialog start the
// exports the commands above run.
TEST_F(ShotExportTest, MenuEntriesAndTheSettingsDialogStartTheExports) {
    const std::string walk = makeShot("Trials/walk", {{"Name", "walk"}});
    const std::string run = makeShot("Trials/Day1/run", {{"Name", "run"}});
    open();
    Shot_p played = play("Trials/walk");
    ASSERT_TRUE(played);

    struct Case {
        const char* what;
        std::function<void()> act;
        std::string thread, shotDirectory, directory, prefix;
        bool withActors;
    };
    // Returns a function, so the context menu is built when the case runs and not when the table
    // is filled. The menu is owned inside that function and lives until trigger() has returned.
    auto entry = [&](const std::string& item, const char* path) {
        return [this, item, path] {
            std::unique_ptr<QMenu> menu(panel->buildContextMenu(itemAt(item), QPoint(5, 5)));
            QAction* action = menuEntry(menu.get(), path);
            // A failing ASSERT leaves only this inner function. The test goes on, and the count of
            // driver calls in the loop then fails as well.
            ASSERT_TRUE(action) << path;
            action->trigger();
        };
    };
    auto panelMenu = [this](const char* text) {
        return [this, text] {
            QAction* action = menuEntry(panel->shotMenu, text);
            ASSERT_TRUE(action) << text;
            action->trigger();
        };
    };
    // Declared outside the table because the dialog case fills it by reference. The answer must
    // not be a temporary of the table, as its callback points back to it.
    std::unique_ptr<FolderAnswer> folder;
    auto settingsButton = [this](const char* button) {
        return [this, button] {
            // Set up before showSettings(), which opens the dialog and returns after it has been
            // closed. The button is found by its text, and hidden ones are passed over.
            ModalAnswer press("RecordingSettings", [button](QWidget* dialog) {
                for (QPushButton* b : dialog->findChildren<QPushButton*>())
                    if (b->text() == button && b->isVisible()) QTest::mouseClick(b, Qt::LeftButton);
            });
            panel->showSettings();
            ASSERT_TRUE(press.handled());
        };
    };
    const std::vector<Case> cases = {
        {"context Re-Export of the played shot", entry("Trials/walk", "Export/Re-Export"), "Export", walk, "", "",
         true},
        {"context Re-Export of another shot", entry("Trials/Day1/run", "Export/Re-Export"), "Export", run, "", "",
         true},
        {"context Export to Folder...", [&] {
             folder = std::make_unique<FolderAnswer>(exportRoot);
             entry("Trials/Day1/run", "Export/Export to Folder...")();
             EXPECT_TRUE(folder->shown());
         },
         "Export", run, exportRoot, "", true},
        {"panel menu Re-Export", panelMenu("Re-Export"), "Export", walk, "", "", true},
        {"Save and Re-Export", settingsButton("Save and Re-Export"), "Export", walk, "", "", true},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        ASSERT_TRUE(exportsEnded());
        const std::vector<DriverCall> calls = driver->calls();
        // Each case must add exactly one call, so n is 5 after the loop. The checks after it build
        // on this: plain "Save" leaves 5, and the batch over two shots brings 7, with its calls at
        // positions 5 and 6.
        ASSERT_EQ(calls.size(), ++n);
        EXPECT_EQ(calls.back().thread, c.thread);
        EXPECT_EQ(calls.back().shotDirectory, c.shotDirectory);
        EXPECT_EQ(calls.back().directory, c.directory);
        EXPECT_EQ(calls.back().prefix, c.prefix);
        EXPECT_EQ(calls.back().withActors, c.withActors);
    }

    // The settings dialog saved with plain "Save" exports nothing.
    settingsButton("Save")();
    ASSERT_TRUE(exportsEnded());
    EXPECT_EQ(driver->calls().size(), n);

    // "Batch Export to Folder" of the context menu collects the directory's shots.
    FolderAnswer batchFolder(exportRoot);
    entry("Trials", "Export/Batch Export to Folder")();
    ASSERT_TRUE(batchFolder.shown());
    ASSERT_TRUE(exportsEnded());
    const std::vector<DriverCall> calls = driver->calls();
    ASSERT_EQ(calls.size(), n + 2);
    EXPECT_EQ(calls[n].prefix, "walk");
    EXPECT_EQ(calls[n + 1].prefix, "Day1_run_");
    EXPECT_EQ(calls[n + 1].thread, "Batch Export");
}


namespace faults = orvanti_test::faults;

// Every file of a folder (not below it) with its bytes.
std::map<std::string, std::string> folderFiles(const std::string& folder) {
    // Keeps whole contents in memory so that a folder can be compared byte for byte and also
    // written back. Hidden files are included, so a leftover temporary with a dotted name is seen.
    std::map<std::string, std::string> out;
    const QDir base(QString::fromStdString(folder));
    for (const QFileInfo& f : base.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        std::ifstream in(f.filePath().toStdString(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[f.fileName().toStdString()] = bytes.str();
    }
    return out;
}

// "Re-Export" of the demo shot being played (into its own folder, over an
// export of it made before) and "Export to Folder..." (into an empty folder)
// with the real exporter, on a disk that fills up at every point: from the
// Nth create, write or sync in the target folder on, each one is refused
// with ENOSPC, for every N; then EIO, EACCES, EROFS and EDQUOT from the
// first write on and once at the commit (the export file's rename into
// place). Each file of the folder is then as it was (or, with no box, all
// as the export writes them), no temporary is left, and a box names the
// file and gives the reason in words.
TEST_F(ShotExportTest, AnExportWhoseWriteTheSystemRefusesKeepsTheFolderAndSaysWhy) {
    const std::string project = root + "/demo";
    bool made = false;
    const std::string out = runTool(orvanti_test::binaryDir() + "/../tools/orvanti_make_demo_project",
                                    {"--output=" + project,
                                     "--character=" + orvanti_test::sourceDir() +
                                         "/resources/Ravarid/data/defaultLive.skel",
                                     "--frames=20", "--width=160", "--height=120"},
                                    &made);
    ASSERT_TRUE(made) << out;
    open();
    // Its destructor puts back the driver that was installed before open(), so the exports below
    // really write files.
    driver.reset(); // the program's own exporter
    play("demo/walk");
    const std::string walk = project + "/walk";
    faults::Scope scope;
    // The operations that need room on the disk. Renames are left out: they are numbered
    // separately and are made to fail by a case of their own.
    const unsigned filling = faults::Create | faults::Write | faults::Sync;

    struct Action {
        const char* name;
        std::string folder;
        std::function<void()> start;
    };
    const Action actions[] = {
        {"Re-Export", walk, [&] { panel->reexportCurrentShot(); }},
        {"Export to Folder", exportRoot,
         [&] {
             FolderAnswer answer(exportRoot);
             panel->exportShotTo(idOf("demo/walk"));
             EXPECT_TRUE(answer.shown());
         }},
    };
    // The shot holds an export of its own already (of other bytes than
    // today's): a Re-Export replaces it.
    const auto unexported = folderFiles(walk);
    panel->reexportCurrentShot();
    ASSERT_TRUE(exportsEnded());
    // The export just made tells which files the exporter writes. Those that were not in the
    // folder before are overwritten with a known text, so a Re-Export that replaces them is
    // certain to show as a change and one that leaves them alone can be told apart.
    for (const auto& kv : folderFiles(walk))
        if (!unexported.count(kv.first)) std::ofstream(walk + "/" + kv.first) << "an earlier export of " << kv.first;
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        const auto before = folderFiles(action.folder);
        // Runs the action; answers the box's text (empty: none shown).
        auto run = [&](unsigned ops, long at, int error, bool sticky) {
            std::string box;
            auto told = answerMessageBox("OK", &box);
            // Starts a new count and log of the given operations in the target folder. With at = 0
            // nothing is refused and the run only records; otherwise the at-th call fails, alone
            // or, when sticky, with all that follow.
            faults::watch(action.folder, ops);
            if (at > 0) faults::failAt(at, error, sticky);
            action.start();
            // EXPECT and not ASSERT, because this function returns the box's text and ASSERT needs
            // a function that returns nothing.
            EXPECT_TRUE(exportsEnded());
            // Ends the refusals before the folder is read and restored, so that the test's own
            // writes are not hit by them.
            faults::stop();
            // The box is queued to the GUI thread as the export ends.
            if (at > 0 && faults::fired()) { EXPECT_TRUE(waitUntil([&] { return told->handled(); })) << "no box"; }
            QCoreApplication::processEvents();
            return box;
        };
        // The run without faults is the measure for all later ones. It must show no box, its log
        // gives the calls that can be made to fail, and its files are what a whole export looks
        // like.
        ASSERT_EQ(run(faults::All, 0, 0, false), "");
        const std::vector<faults::Call> calls = faults::log();
        const auto exported = folderFiles(action.folder);
        ASSERT_NE(pulse_test::describeChange(before, exported), "") << "the export wrote nothing";
        std::vector<faults::Call> filled;
        long firstWrite = 0, renames = 0, commit = 0;
        std::string target;
        for (const faults::Call& c : calls) {
            if (c.op & filling) filled.push_back(c);
            // A position among the filling calls, counted from 1. With a create, a write and a
            // sync in this order, the write is the second entry and firstWrite is 2.
            if (!firstWrite && c.op == faults::Write) firstWrite = long(filled.size());
            if (c.op == faults::Rename && !commit) {
                commit = ++renames;
                target = c.path.substr(c.path.find(" -> ") + 4);
            }
        }
        ASSERT_GT(firstWrite, 0);
        ASSERT_GT(commit, 0) << "no export file is renamed into place";
        // Each round starts from the folder as it was.
        auto restore = [&] {
            // Goes over a copy of the listing, so files can be removed on the way. What the export
            // added is deleted; the rest is written back with its old bytes, and opening for
            // writing cuts off anything longer.
            for (const auto& kv : folderFiles(action.folder))
                if (!before.count(kv.first)) QFile::remove(QString::fromStdString(action.folder + "/" + kv.first));
            for (const auto& kv : before) std::ofstream(action.folder + "/" + kv.first, std::ios::binary) << kv.second;
        };
        restore();

        // The fault positions come from the log of the run without faults. They fit the later runs
        // only as long as the export makes the same calls in the same order, which is why each run
        // starts from the restored folder.
        const std::vector<pulse_test::FillingFault> cases =
            pulse_test::fillingFaults(filling, filled, firstWrite, commit);
        for (const pulse_test::FillingFault& c : cases) {
            SCOPED_TRACE(c.what + " with " + faults::errnoName(c.error));
            const std::string box = run(c.ops, c.at, c.error, c.sticky);
            const auto after = folderFiles(action.folder);
            // No box means the export claims success, so the folder must be the same as after the
            // run without faults.
            if (box.empty()) {
                EXPECT_EQ(pulse_test::describeChange(exported, after), "")
                    << "no box, yet the export is not whole";
            } else {
                // Every file is either as it was or as the export writes it;
                // none is half written or left under a temporary name.
                for (const auto& kv : after) {
                    // Judged file by file, not for the folder as a whole: when an export writes
                    // several files, some may already be replaced when a later one is refused.
                    // What is ruled out is a file with any third content.
                    const bool old = before.count(kv.first) && before.at(kv.first) == kv.second;
                    const bool whole = exported.count(kv.first) && exported.at(kv.first) == kv.second;
                    EXPECT_TRUE(old || whole) << kv.first << " is neither as it was nor as the export writes it";
                }
                for (const auto& kv : before) EXPECT_TRUE(after.count(kv.first)) << kv.first << " was removed";
                EXPECT_NE(box.find(std::strerror(c.error)), std::string::npos) << box;
                // The slash makes sure that a path inside the folder is given and not just the
                // folder's own name.
                EXPECT_NE(box.find(action.folder + "/"), std::string::npos) << "no file is named: " << box;
            }
            restore();
            // Stops at the first fault that breaks a rule, since the remaining ones would mostly
            // repeat the message. The failure belongs to the whole test, so the second action then
            // ends after its first fault too.
            if (HasFailure()) break;
        }
        (void)target;
    }
}

} // namespace
