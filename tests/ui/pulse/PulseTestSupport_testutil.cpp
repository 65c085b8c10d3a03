// Shared helpers of the program's tests: a private home folder per test and a
// runner for the OrvantiViewer executable.
#include "PulseTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "FixtureShot.h"
#include "app/Program.h"
#include "app/ShutdownHooks.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "mainwindow/Recorder.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/TimelineWidget.h"
#include "videoexport/ExportVideoDialog.h"

// Fontconfig keeps a few blocks for the life of the process on purpose; so do
// the session bus, the OpenGL driver and the X connection that the GL tests meet.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its name, hence the C linkage. Each line is one
    // pattern, matched against the names in a leak's stack.
    return "leak:libfontconfig\n"
           "leak:libdbus-1.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libglapi.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libxcb\n";
}

namespace pulse_test {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty text and no error. The waits that poll a log
    // rely on this, since the file may appear later.
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // Opening truncates the file, so the text replaces any earlier content. It is flushed and
    // closed when the stream goes out of scope.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool exists(const std::string& path) {
    // Folders count as existing too, as stat succeeds on them.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void addEightCameraShot(const std::string& project, const std::string& name, int width, int height) {
    FixtureShotOptions options;
    options.cameras = 8;
    options.width = width;
    options.height = height;
    // At 25 frames per second, 40 frames make a shot of 1.6 seconds.
    options.frames = 40;
    options.frameRate = Rational{25, 1};
    options.withActors = false;
    options.withDevices = false;
    options.withBackgrounds = false;
    FixtureShotTruth truth;
    std::string error;
    const std::string dir = project + "/" + name;
    ASSERT_TRUE(makeFixtureShot(dir, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error, options))
        << error;
    // The generator writes a name of its own into meta.txt. It is replaced by the folder's name,
    // so that the list shows the shot under the name the test asks for.
    std::string meta = readFile(dir + "/meta.txt");
    // The line break belongs to the search text, so that a longer name with the same beginning
    // does not match.
    const std::string line = "Name\t" + truth.meta["Name"] + "\n";
    const size_t at = meta.find(line);
    ASSERT_NE(at, std::string::npos) << "no Name line in " << dir << "/meta.txt";
    meta.replace(at, line.size(), "Name\t" + name + "\n");
    writeFile(dir + "/meta.txt", meta);
}

std::string describeChange(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
    std::string out;
    // Both maps are sorted by name. With a and b before and a changed b and a new c after, the
    // text is "changed b; new c; removed a; ".
    for (const auto& kv : after) {
        const auto it = before.find(kv.first);
        if (it == before.end()) out += "new " + kv.first + "; ";
        else if (it->second != kv.second) out += "changed " + kv.first + "; ";
    }
    for (const auto& kv : before)
        if (!after.count(kv.first)) out += "removed " + kv.first + "; ";
    return out;
}

// A modal dialog blocks the code that opens it, so fn cannot simply be called afterwards. The
// timer keeps firing in the dialog's own event loop and calls fn from there.
void onNextExportDialog(std::function<void(ExportVideoDialog*)> fn) {
    auto* timer = new QTimer();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto* d = qobject_cast<ExportVideoDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        // Stopped before fn runs: fn may process events itself, and another tick would then call
        // it again for the same dialog.
        timer->stop();
        // The timer is still emitting its signal here, so it is deleted later and not at once.
        timer->deleteLater();
        fn(d);
    });
    timer->start();
}

std::string chooseExportEntry(CWPluginShotManagement& panel, QTreeWidget* tree, const QString& row,
                              const QString& entry) {
    QTreeWidgetItem* item = findItem(tree, row);
    if (!item) return row.toStdString() + " is not listed";
    // Scrolled into view first, because the item's rectangle is relative to the visible part of
    // the tree and the menu is asked for at its centre.
    tree->scrollToItem(item);
    std::unique_ptr<QMenu> menu(panel.buildContextMenu(item, tree->visualItemRect(item).center()));
    if (!menu) return "no context menu";
    for (QAction* a : menu->actions()) {
        if (a->text() != "Export" || !a->menu()) continue;
        for (QAction* e : a->menu()->actions())
            if (e->text() == entry) {
                // The command runs inside this call. If it opens a modal dialog, the call returns
                // after the dialog has closed, so onNextExportDialog has to be set up beforehand.
                e->trigger();
                return std::string();
            }
    }
    return "no entry Export > " + entry.toStdString();
}

// A fixed template: the default one carries the application name, which has a
// blank once the program has run in this process, and a blank breaks the
// sanitizer options that name files in this folder.
PrivateHome::PrivateHome() : dir_(new QTemporaryDir(QDir::tempPath() + "/orvanti_home_XXXXXX")) {
    root = dir_->path().toStdString();
    // The folders match the XDG variables set below: the data folder lies under XDG_DATA_HOME and
    // the settings file under XDG_CONFIG_HOME. A change to one side needs the same change to the
    // other.
    dataDir = root + "/.local/share/Orvanti/Orvanti Viewer";
    settingsFile = root + "/.config/theOrvanti/OrvantiViewer.ini";
    ::mkdir((root + "/run").c_str(), 0700);
    // The program beside the test binaries loads the remote-streaming plug-in
    // from its plugins folder; no test run of it may open that port.
    QDir().mkpath(QFileInfo(QString::fromStdString(settingsFile)).path());
    writeFile(settingsFile, "[plugins]\nRemoteOrvanti-load=false\n");
}

// Defined here because the header merely declares QTemporaryDir, and the unique_ptr needs the full
// type to delete it. The folder is removed from disk with it.
PrivateHome::~PrivateHome() = default;

void PrivateHome::applyToThisProcess() const {
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
}

QProcessEnvironment PrivateHome::programEnvironment(const char* platform) const {
    // Starts from the environment of this process, so that DISPLAY and the like reach the program,
    // and replaces the home folders and the platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(root));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(root + "/.config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(root + "/.local/share"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(root + "/run"));
    env.insert("QT_QPA_PLATFORM", platform);
    return env;
}

// Reads the whole file anew on each call; the text is empty until the program has written its log.
std::string PrivateHome::logFile() const { return readFile(dataDir + "/OrvantiViewer.log"); }

std::string viewerExecutable() {
    return orvanti_test::binaryDir() + "/../ui/pulse/OrvantiViewer";
}

RunResult runViewer(const PrivateHome& home, const std::vector<std::string>& args, int timeoutMs) {
    QProcess p;
    QProcessEnvironment env = home.programEnvironment("offscreen");
    // The viewer is a process of its own and gets its leak suppressions through a file. Setting
    // LSAN_OPTIONS replaces any value inherited from the test's environment.
    const std::string supp = home.root + "/lsan.supp";
    writeFile(supp, "leak:libfontconfig\n");
    env.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + supp));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    p.start(QString::fromStdString(viewerExecutable()), list);
    RunResult r;
    if (!p.waitForStarted(60000)) {
        // Tells a program that did not start from one that crashed or was killed, which ends with
        // -1 below. In both the start failure and the timeout, finished stays false.
        r.exitCode = -1000;
        return r;
    }
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        // After the kill a second wait lets the process end, so that the exit status and the
        // output read below are final.
        p.kill();
        p.waitForFinished(10000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    // Read after the program's end, so the log holds its last lines too.
    r.log = home.logFile();
    return r;
}

std::string writeDemoProject(const std::string& folder, const std::vector<std::string>& options, std::string* error) {
    const std::string project = folder + "/demo";
    QStringList args = {QString::fromStdString("--output=" + project),
                        QString::fromStdString("--character=" + orvanti_test::sourceDir() +
                                               "/resources/Ravarid/data/defaultLive.skel")};
    for (const std::string& o : options) args << QString::fromStdString(o);
    QProcess p;
    // Both output channels are merged, so the error text below has the generator's messages
    // whatever channel they went to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(orvanti_test::binaryDir() + "/../tools/orvanti_make_demo_project"), args);
    // The conditions are checked in order and stop at the first failure: started within a minute,
    // finished within ten, ended normally with code 0.
    const bool ran = p.waitForStarted(60000) && p.waitForFinished(600000) &&
                     p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ran) return project;
    if (error) *error = "the demo project generator failed: " + p.readAll().toStdString();
    return std::string();
}

DemoStart::DemoStart(const std::vector<std::string>& options) {
    display_ = std::getenv("DISPLAY") != nullptr;
    if (!display_) return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The variables must be set before the program starts in this process. The generator below
    // inherits them as well.
    home.applyToThisProcess();
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error = "cannot create a temporary folder";
        return;
    }
    folder = dir_->path().toStdString();
    // On failure the project stays empty and error holds the generator's output.
    project = writeDemoProject(folder, options, &error);
}

DemoStart::~DemoStart() = default;

// The id from the registration is kept, so that the destructor removes this hook and leaves others
// in place.
ScopedStartupHook::ScopedStartupHook(std::function<void(Recorder&)> hook) : id_(addStartupHook(std::move(hook))) {}

ScopedStartupHook::~ScopedStartupHook() { removeStartupHook(id_); }

int runProgramOnProject(const std::string& project, std::function<void(Recorder&)> scenario, std::string& failure) {
    // The hook holds this call's scenario and failure text: removed when the
    // program ends, so that the next start in this process runs only its own.
    ScopedStartupHook hook([scenario, &failure](Recorder& window) {
        // The hook runs during start-up, so the scenario is queued for the event loop. With the
        // window as context, the call is dropped if the window is destroyed first. The reference
        // to failure stays valid because this function does not return before the program ends.
        QTimer::singleShot(0, &window, [&window, scenario, &failure] {
            try {
                scenario(window);
            } catch (const std::exception& e) {
                // The exception is caught here because it must not travel through Qt's event loop.
                // Closing the window lets the program end, so that the caller gets the text
                // instead of waiting.
                failure = e.what();
                window.close();
            }
        });
    });
    static char name[] = "OrvantiViewer";
    const std::string option = "--projectDir=" + project;
    // The arguments are passed as writable char pointers, so the option is copied into a buffer of
    // its own and ended with a zero byte.
    std::vector<char> optionText(option.begin(), option.end());
    optionText.push_back('\0');
    char* argv[] = {name, optionText.data(), nullptr};
    int argc = 2;
    // Runs the whole program, scenario included, and returns when it has ended.
    const int code = pulseMain(argc, argv);
    // The program's end shuts the process down for good: log lines no longer
    // reach their sinks, ending threads stay listed. Undone, so that a later
    // start in this process (or a test after this one) finds it as this one did.
    enableLogDispatch();
    setThreadRegistryShutdown(false);
    return code;
}

namespace {

QTreeWidgetItem* listedItem(QTreeWidget* tree, const QString& text) {
    // Searches the first column at every depth, for the exact text.
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

std::shared_ptr<CWPlugin> openPanel(Recorder& window, const std::string& name) {
    std::shared_ptr<CWPlugin> panel = window.cwInterface ? window.cwInterface->getPlugin(name) : nullptr;
    if (!panel || !panel->scrollPanel || !panel->toolButton) return nullptr;
    if (!panel->isActive()) QTest::mouseClick(panel->toolButton, Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return panel->scrollPanel->isVisible(); }, 10000);
    // The result of the wait is dropped, so the panel comes back even if it did not show within 10
    // seconds. Null means that the panel, its scroll panel or its button is missing.
    return panel;
}

size_t waitForStartLines(const DemoStart& demo) {
    (void)QTest::qWaitFor(
        [&] {
            // The log is read again on every poll, and the two lines may come in either order.
            const std::string log = demo.home.logFile();
            return log.find("RemoteOrvanti: listening on ") != std::string::npos &&
                   log.find("DirectoryScanner: directory scanning finished") != std::string::npos;
        },
        60000);
    // The log counts lines against its budget per window of 2^20 us of the
    // program's clock: a little over one window after the last of the start's
    // lines, what comes next is counted in a window of its own.
    QTest::qWait(1100);
    return demo.home.logFile().size();
}

std::string waitForRepaint(Recorder& window, int timeoutMs) {
    if (!window.cwInterface) return "the window has no viewports";
    std::vector<std::pair<CentralWindow*, unsigned long long>> asked;
    for (CentralWindow* v : window.cwInterface->getViewports())
        if (v->isVisible()) {
            // The counter is noted before the update is requested, so that a frame painted earlier
            // does not pass for the new one.
            asked.emplace_back(v, v->paintedFrames);
            v->update();
        }
    // With no visible viewport the list is empty and the wait succeeds at once.
    const bool painted = QTest::qWaitFor(
        [&] {
            for (const auto& [v, before] : asked)
                if (v->paintedFrames == before) return false;
            return true;
        },
        timeoutMs);
    // What else is left to paint (a widened dock, a filled table) now, and
    // put on the screen before this returns.
    window.repaint();
    return painted ? std::string() : "a viewport did not repaint when asked";
}

std::string openListedShot(QMainWindow& window, const QString& shot) {
    QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!dock) return "no shot-management dock";
    // The restored layout is applied by a queued call; the scanner fills the tree.
    if (!QTest::qWaitFor([&] { return dock->isVisible(); }, 30000)) return "no shot list shown";
    QTreeWidget* tree = dock->findChild<QTreeWidget*>();
    if (!tree) return "no shot tree";
    if (!QTest::qWaitFor([&] { return listedItem(tree, shot) != nullptr; }, 60000))
        return shot.toStdString() + " not listed";
    // Looked up again instead of kept from the wait, because the scanner fills the tree and may
    // have replaced the item meanwhile.
    QTreeWidgetItem* item = listedItem(tree, shot);
    if (!item) return shot.toStdString() + " not listed";
    tree->scrollToItem(item);
    // Item views take mouse input on their viewport, and the item's rectangle is in the viewport's
    // coordinates, so the click goes there.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
    // Any active shot ends this wait, so the call tells something about the clicked shot when none
    // was active before.
    if (!QTest::qWaitFor([] { return Shot::getActiveShot() != nullptr; }, 60000))
        return "the shot " + shot.toStdString() + " did not open";
    return "";
}

bool widenDock(QMainWindow& window, QWidget* inside, int width) {
    // Climbs from the widget itself through its parents and takes the nearest dock.
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto* dock = qobject_cast<QDockWidget*>(w)) {
            window.resizeDocks({dock}, {width}, Qt::Horizontal);
            return true;
        }
    return false;
}

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text) {
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

std::string waitForShotList(QMainWindow& window, const std::vector<QString>& shots, ShotList& list, int dockWidth) {
    QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
    if (!dock) return "no shot-management dock";
    if (!QTest::qWaitFor([&] { return dock->isVisible(); }, 30000)) return "no shot list shown";
    list.tree = dock->findChild<QTreeWidget*>();
    if (!list.tree) return "no shot tree";
    for (int c = 0; c < list.tree->columnCount(); ++c)
        if (list.tree->headerItem()->text(c) == "Stars") list.stars = c;
    // The search above leaves stars at its initial -1 when no header matches, so the caller should
    // pass a fresh ShotList.
    if (list.stars < 0) return "no Stars column";
    for (const QString& shot : shots)
        if (!QTest::qWaitFor(
                [&] {
                    // The item is searched anew on each poll, since the scan is still changing the
                    // tree. A listed row is not enough: its rating cell must carry the mark too.
                    // Each shot has its own 60 seconds.
                    QTreeWidgetItem* item = findItem(list.tree, shot);
                    return item && item->data(list.stars, CWPluginShotManagement::STARS_CELL_ROLE).toInt() ==
                                       CWPluginShotManagement::STARS_CELL_MARK;
                },
                60000))
            return shot.toStdString() + " was not listed with its rating cell";
    if (dockWidth > 0) widenDock(window, list.tree, dockWidth);
    return std::string();
}

bool clickStarInView(QTreeWidget* tree, QTreeWidgetItem* item, int starsColumn, double star) {
    const auto point = [&] {
        const QRect r = tree->visualItemRect(item);
        // A star is taken as 0.7 of the row's height wide. In a row 20 pixels high that is 14
        // pixels, so star 3.5 lies 49 pixels into the column, the middle of the fourth star at 42
        // to 56.
        return QPoint(tree->columnViewportPosition(starsColumn) + int(0.7 * r.height() * star), r.center().y());
    };
    if (!QTest::qWaitFor(
            [&] {
                const QPoint p = point();
                // Both tests are needed: a row scrolled away fails the first, and a column too
                // narrow for the star fails the second, where the click would land in the next
                // column.
                return tree->viewport()->rect().contains(p) &&
                       p.x() < tree->columnViewportPosition(starsColumn) + tree->columnWidth(starsColumn);
            },
            10000))
        return false;
    // The point is computed again for the click, so it fits the layout as it is now.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, point());
    return true;
}

int timelinePixel(TimelineWidget* timeline, int frame) {
    // Several pixels can point at the same frame when the timeline is wide; scanning from the left
    // gives the first of them.
    for (int px = 0; px < timeline->viewport()->width(); ++px)
        if (timeline->pointedFrame(px) == frame) return px;
    return -1;
}

std::string activate(QWidget& window) {
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return "the window did not become active";
    return "";
}

std::string pressKey(QWidget& window, int key) {
    // Without activation the key is not sent, and the reason goes on to the caller.
    if (std::string failed = activate(window); !failed.empty()) return failed;
    QTest::keyClick(&window, Qt::Key(key));
    return "";
}

std::string pressSpace(Recorder& window, bool playing) {
    auto shots = std::dynamic_pointer_cast<CWPluginShotManagement>(window.cwInterface->getPlugin("shotManagement"));
    if (!shots) return "no shot-management panel";
    if (std::string failed = pressKey(window, Qt::Key_Space); !failed.empty()) return failed;
    // The playback timer tells whether the key worked. The caller names the state it expects after
    // the press, so the wait covers both starting and stopping.
    if (!QTest::qWaitFor([&] { return shots->playbackTimer.isActive() == playing; }, 10000))
        return playing ? "the space key did not start playback" : "the space key did not stop playback";
    return "";
}

std::string loopPlayback(Recorder& window, bool on) {
    auto shots = std::dynamic_pointer_cast<CWPluginShotManagement>(window.cwInterface->getPlugin("shotManagement"));
    if (!shots) return "no shot-management panel";
    const auto entry = window.actions.find("actionLoopPlayback");
    if (entry == window.actions.end() || !entry->second) return "no \"Loop Playback\" entry";
    // Triggering switches a checkable entry over, so it is done when the state differs. A second
    // call with the same value changes nothing.
    if (entry->second->isChecked() != on) entry->second->trigger();
    // The panel's own check box is compared, which shows that the menu entry took effect there and
    // not just in the menu.
    if (shots->form->playbackRepeat->isChecked() != on) return "\"Loop Playback\" did not reach the shot-management panel";
    return "";
}

int shownFrame() {
    try {
        // Reading the flag throws as long as there is no value to give, and that is answered as
        // -1.
        return NamedFlags::instance().getInt("playbackShot/currentFrame");
    } catch (const std::exception&) {
        return -1;
    }
}

int waitForFrameChange(int from, int timeoutMs) {
    int now = from;
    if (!QTest::qWaitFor(
            [&] {
                now = shownFrame();
                // The -1 of a missing frame is no change: starting from 7, the wait goes on
                // through -1 until another frame shows. Starting from -1, it ends with the first
                // frame.
                return now != from && now >= 0;
            },
            timeoutMs))
        return -1;
    // This is the value that ended the wait, not a new reading, so it is sure to differ from the
    // start even if playback has moved on.
    return now;
}

bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
    // The whole file is read on each poll. One that does not exist yet reads as empty, so the wait
    // may begin before the file is written.
    return QTest::qWaitFor([&] { return readFile(path).find(text) != std::string::npos; }, timeoutMs);
}

} // namespace pulse_test
