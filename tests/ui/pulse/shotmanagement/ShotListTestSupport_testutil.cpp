/*
 * Supports tests that drive the shot-management panel through real widgets and real files. Qt's
 * modal dialogs block their caller, so a dialog is answered by a polling timer armed beforehand,
 * which fires inside the dialog's own event loop and records that it ran. The fixture gives each
 * test reset settings and a fresh project directory, then builds a panel and pumps events until
 * its background scan has ended, after which the tree can be searched. Log capture keeps its lines
 * in one process-wide store behind a mutex, because the callback may run on any thread.
 */
#include "ShotListTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QTreeWidgetItem>

#include <fstream>
#include <mutex>
#include <sstream>

#include "OrvantiResources.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "common/widgets/VellimComboBox.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/NewProjectDialog.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "testpaths.h"
#include "ui/pulse/PulseTestSupport.h"

namespace shot_test {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& logStore() {
    static std::vector<std::string> lines;
    return lines;
}
void collect(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex());
    logStore().push_back(text);
}
} // namespace

// Clears the store before registering the callback, so a new object starts with no earlier lines.
// The store is shared, so creating a second collector also empties what the first one has
// gathered.
LogLines::LogLines() {
    {
        std::lock_guard<std::mutex> lock(logMutex());
        logStore().clear();
    }
    maxLogCount = 1 << 30; // no rate limit while collecting
    addLogCallback(&collect);
}
LogLines::~LogLines() { removeLogCallback(&collect); }
// Returns a copy made under the lock, so callers can walk the result while other threads go on
// logging.
std::vector<std::string> LogLines::lines() const {
    std::lock_guard<std::mutex> lock(logMutex());
    return logStore();
}
bool LogLines::contains(const std::string& text) const { return count(text) > 0; }
// Counts matching lines, not occurrences: a line that holds the text twice adds one.
int LogLines::count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

bool activationDelivered(QWidget* window) {
    if (QGuiApplication::platformName() != "offscreen") return true;
    // A window handle exists only once the native window has been created. Until then this is
    // false, and the caller's timer simply asks again.
    return window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle();
}

// The state lives in shared pointers which the timer's lambda copies, so it stays valid even if
// this object is destroyed while the action is running.
ModalAnswer::ModalAnswer(const char* className, std::function<void(QWidget*)> action)
    : ran(std::make_shared<bool>(false)), stop(std::make_shared<std::function<void()>>()) {
    auto* timer = new QTimer();
    timer->setInterval(10);
    // A null class name becomes an empty string, which matches any modal widget.
    const std::string wanted = className ? className : "";
    std::shared_ptr<bool> done = ran;
    *stop = [timer] {
        timer->stop();
        timer->deleteLater();
    };
    std::shared_ptr<std::function<void()>> halt = stop;
    QObject::connect(timer, &QTimer::timeout, [timer, action, wanted, done, halt] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        if (!wanted.empty() && !w->inherits(wanted.c_str())) return;
        if (!activationDelivered(w)) return;
        *halt = [] {};
        // Stops before the action runs, since the action may open another modal loop in which a
        // running timer would fire again. The stop function has already become a no-op, so the
        // destructor won't touch the deleted timer. deleteLater is needed because this code runs
        // in the timer's own signal.
        timer->stop();
        timer->deleteLater();
        *done = true;
        action(w);
    });
    timer->start();
}

// Ends the polling if no dialog ever came, so an unused answer can't act on a later one.
ModalAnswer::~ModalAnswer() { (*stop)(); }

std::unique_ptr<ModalAnswer> answerMessageBox(const char* buttonText, std::string* text) {
    const std::string wanted = buttonText;
    return std::make_unique<ModalAnswer>("QMessageBox", [wanted, text](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        // The text is copied before the click closes the box. The caller's string must live until
        // the answer has run or been destroyed.
        if (text) *text = box->text().toStdString();
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove('&').toStdString() == wanted) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << wanted << " on " << box->text().toStdString();
        // Closes the box even though no button matched; otherwise its modal loop would keep the
        // test hanging.
        box->reject();
    });
}

std::unique_ptr<ModalAnswer> answerFileDialog(const std::vector<std::string>& paths) {
    return std::make_unique<ModalAnswer>("QFileDialog", [paths](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        if (paths.empty()) {
            dialog->reject();
            return;
        }
        QString text;
        // Several paths are each quoted, so a and b become "a" "b" after trimming. A single path
        // is entered without quotes.
        for (const std::string& p : paths) text += (paths.size() > 1 ? "\"" + QString::fromStdString(p) + "\" " : QString::fromStdString(p));
        // Typed into the file-name box as a user would.
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(text.trimmed());
        // Invoked by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

std::string runTool(const std::string& program, const std::vector<std::string>& args, bool* ok) {
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    QProcess p;
    p.start(QString::fromStdString(program), list);
    bool fine = p.waitForStarted(60000);
    if (fine) {
        // Closing the program's input gives it end-of-file, so a tool that reads standard input
        // doesn't wait forever.
        p.closeWriteChannel();
        fine = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    if (ok) *ok = fine;
    // Only standard output is returned, and also after a failure, so callers need ok to tell the
    // two apart.
    return p.readAllStandardOutput().toStdString();
}

std::string makeShotWithDialog(const std::string& project, const std::string& shot,
                               const std::vector<std::string>& files, int importMode) {
    const std::string dir = project + "/" + shot;
    if (!QDir().mkpath(QString::fromStdString(dir))) return "cannot make " + dir;
    NewProjectDialog dialog(QString::fromStdString(project), QString::fromStdString(shot),
                            CWPluginShotManagement::shotIdFromPath(dir));
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return "the new-shot dialog was not shown";
    // Armed before the click, because the click returns only after the file dialog's modal loop
    // has ended.
    auto answer = answerFileDialog(files);
    QTest::mouseClick(dialog.fillFromImageFile, Qt::LeftButton);
    if (!answer->handled()) return "no file dialog";
    if (dialog.imageFiles->topLevelItemCount() != int(files.size())) return "not every file was listed";
    dialog.copyVideos->setCurrentIndex(importMode);
    std::string warning;
    // Catches a message box raised by OK, so that it can't block the click and its text can go
    // into the returned error. If none appears, the answer is dropped unused.
    auto box = answerMessageBox("OK", &warning);
    QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    if (dialog.result() != QDialog::Accepted) return "the new-shot dialog did not accept: " + warning;
    return std::string();
}

std::string screenshotPath(const std::string& name) {
    const std::string dir = orvanti_test::binaryDir() + "/screenshots";
    QDir().mkpath(QString::fromStdString(dir));
    return dir + "/" + name + ".png";
}

void ShotManagementTest::SetUpTestSuite() {
    // QApplication keeps references to argc and argv, so they must live as long as it does; hence
    // the statics. The application is created once and shared by the suites of the process.
    static int argc = 1;
    static char name[] = "orvanti_pulse_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
    initOrvantiResources();
}

void ShotManagementTest::SetUp() {
    // Static, so the private home is applied once, before this fixture first touches the settings.
    static pulse_test::PrivateHome processHome;
    static bool applied = (processHome.applyToThisProcess(), true);
    (void)applied;
    UiSettings& settings = UiSettings::instance();
    registerDefaultSettings(settings);
    settings.setString("recording/columns", "Name:7:0;Stars:4:0;Comment:7:0;Time:0:0;Duration:0:0;Actors:0:0;"
                                            "Filename:0:0");
    settings.setString("recording/expandedDirs", "");
    settings.setInt("recording/selected", 0);
    // The registry outlives each test, so entries left by an earlier project must go.
    ShotMetaDataRegistry::instance().clear();
    dir = std::make_unique<QTemporaryDir>();
    root = QDir::cleanPath(dir->path()).toStdString() + "/project";
    QDir().mkpath(QString::fromStdString(root));
}

void ShotManagementTest::TearDown() {
    panel.reset();
    Shot::makeActive(nullptr);
    ShotTreeWidget::dragObserver = nullptr;
}

CWPluginShotManagement& ShotManagementTest::makePanel(const std::string& project) {
    // Set before construction, as the panel reads the project directory when it starts. On a
    // second call the new panel is built before the old one is destroyed.
    UiSettings::instance().setString("directories/projects", QString::fromStdString(project));
    panel = std::make_unique<CWPluginShotManagement>(nullptr);
    if (!project.empty()) waitForScan();
    return *panel;
}

void ShotManagementTest::waitForScan() {
    // Waits on the scan's own end; the deadline only stops a hung test.
    QElapsedTimer deadline;
    deadline.start();
    while (panel->scanTimer.isActive() && deadline.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(panel->scanTimer.isActive()) << "the scan did not end";
    // An inactive timer means the result was adopted; this then waits for the scanner itself to
    // finish.
    ASSERT_TRUE(panel->scanner.wait(600000));
}

void ShotManagementTest::rescan() {
    // Scans the fixture's root, whatever project the panel was made with, so a panel must already
    // exist.
    panel->scanProject(QString::fromStdString(root));
    waitForScan();
}

// For "a/b" it looks for "a" among the root's children, then "b" among the children of "a". An
// empty path returns the root item, a missing name null. Of equal names the first wins.
QTreeWidgetItem* ShotManagementTest::itemAt(const std::string& relativePath) {
    QTreeWidgetItem* item = panel->form->shotList->topLevelItem(0);
    std::stringstream parts(relativePath);
    std::string part;
    while (item && std::getline(parts, part, '/')) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (item->child(i)->text(0).toStdString() == part) next = item->child(i);
        item = next;
    }
    return item;
}

std::vector<QTreeWidgetItem*> ShotManagementTest::allItems() {
    std::vector<QTreeWidgetItem*> items, stack;
    QTreeWidget* tree = panel->form->shotList;
    // Items are pushed last to first so that the first is popped first. With A (child A1) and B
    // the order is A, A1, B.
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) stack.push_back(tree->topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        items.push_back(it);
        for (int i = it->childCount() - 1; i >= 0; --i) stack.push_back(it->child(i));
    }
    return items;
}

std::string ShotManagementTest::mkdir(const std::string& relative) {
    const std::string path = root + "/" + relative;
    QDir().mkpath(QString::fromStdString(path));
    return path;
}

void ShotManagementTest::writeFile(const std::string& relative, const std::string& text) {
    // Binary mode keeps line ends as given. The parent directory must already exist, as only mkdir
    // creates directories.
    std::ofstream out(root + "/" + relative, std::ios::binary);
    out << text;
}

// A missing file gives an empty string, the same as an empty file.
std::string ShotManagementTest::readFile(const std::string& relative) {
    std::ifstream in(root + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ShotManagementTest::makeShot(const std::string& relative,
                                         const std::vector<std::pair<std::string, std::string>>& meta) {
    const std::string path = mkdir(relative);
    writeFile(relative + "/camera.calib", "");
    if (!meta.empty()) {
        std::string text;
        // One line per entry, key and value separated by a tab: {"Stars", "3"} becomes "Stars",
        // tab, "3". Without entries no meta.txt is written at all.
        for (const auto& kv : meta) text += kv.first + "\t" + kv.second + "\n";
        writeFile(relative + "/meta.txt", text);
    }
    return path;
}

} // namespace shot_test
