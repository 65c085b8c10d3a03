/*
 * Prepares the process for widget tests and implements the shared helpers. A global test
 * environment sets folders and platform through environment variables, then creates the
 * application and registers the default settings, in that order, before the first test runs. Log
 * captures share one buffer behind a mutex, and modal boxes are answered by a polling timer that
 * runs inside the box's own event loop. The fixture builds the widgets first and the panel manager
 * over them on request.
 */
#include "ui/common/framework/ui_testutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>
#include <mutex>

#include "OrvantiResources.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "io/video/VideoLoaderFactory.h"
#include "core/misc/log.h"

// Caches that system libraries keep for the life of the process (fonts, the
// session bus, the OpenGL driver, the X connection) are no leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    // The leak sanitizer finds this function by its unmangled name. Each line is matched as a part
    // of a module, function or file name, so "libLLVM" also covers names with a version behind it.
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libglapi.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libxcb\n";
}

namespace {

// Guards captured, since log lines may come from another thread while a test reads them.
std::mutex captureMutex;
std::vector<std::string> captured;
QString lastBoxText;

void capture(int, const std::string& text) {
    std::lock_guard<std::mutex> lock(captureMutex);
    captured.push_back(text);
}

// One application and one settings store per test process, in a folder of
// its own: ctest runs every test as a separate process, several at once.
class QtEnvironment : public ::testing::Environment {
public:
    // The variables have to be set before QApplication exists, because Qt reads the platform when
    // it is constructed. The statics last until the process ends, and they keep a repeated SetUp
    // from building a second application.
    void SetUp() override {
        static QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toUtf8());
        QDir().mkpath(home.path() + "/run");
        // The XDG rules ask for a runtime folder that only its owner can access.
        QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Ends in the organization and application names set below, from which Qt forms the data
        // folder; change them together.
        QDir().mkpath(home.path() + "/data/theOrvanti/OrvantiViewer");
#ifdef ORVANTI_GL_TESTS
        // Viewports need an OpenGL context: the X server of xvfb-run gives one,
        // the offscreen platform does not.
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
#endif
        // A platform chosen outside stays in force, so a test can also be run on a visible
        // display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so both must live as long as it does.
        static int argc = 1;
        static char name[] = "orvanti_ui_common_tests";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
        QCoreApplication::setOrganizationName("theOrvanti");
        QCoreApplication::setApplicationName("OrvantiViewer");
        initOrvantiResources();
        registerDefaultSettings(UiSettings::instance());
    }
};

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

namespace uitest {

LogCapture::LogCapture() {
    {
        // Drops the lines of an earlier capture. The block releases the mutex before the callback
        // is registered, because capture() takes the same mutex.
        std::lock_guard<std::mutex> lock(captureMutex);
        captured.clear();
    }
    addLogCallback(capture);
}

LogCapture::~LogCapture() { removeLogCallback(capture); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(captureMutex);
    return captured;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

// Counts lines, not occurrences: a line "a a" adds one for "a". It works on the copy from lines(),
// so the mutex is not held during the search.
int LogCapture::count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Polls every 5 ms instead of waiting, because the call that opens the box blocks until it is
// answered. After firing, the timer deletes itself, so a caller that wants to cancel later should
// hold it in a QPointer.
QTimer* onNextModal(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // Stopped before the action, which may run an event loop of its own and would otherwise be
        // started again. deleteLater is needed because this code runs inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
    return timer;
}

void answerNextMessageBox(QMessageBox::StandardButton button) {
    onNextModal([button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            ADD_FAILURE() << "the modal widget is no message box";
            // Closed even though the test has failed, so that the call waiting on it can return;
            // the same goes for the reject below.
            modal->close();
            return;
        }
        // Read before the click, which may end the life of the box.
        lastBoxText = box->text();
        QAbstractButton* b = box->button(button);
        if (!b) {
            ADD_FAILURE() << "the message box has no such button";
            box->reject();
            return;
        }
        b->click();
    });
}

QString lastMessageBoxText() { return lastBoxText; }

ActiveShotGuard::ActiveShotGuard(std::shared_ptr<Shot> shot) { Shot::makeActive(std::move(shot)); }
// Leaves no shot active instead of bringing back the one before, so guards do not nest.
ActiveShotGuard::~ActiveShotGuard() { Shot::makeActive(nullptr); }

std::shared_ptr<Shot> makeShot(int cameras, int width, int height, float sensorAspect) {
    auto shot = std::make_shared<Shot>();
    for (int i = 0; i < cameras; ++i) {
        VideoLoaderDummy* loader = shot->adoptCamera(std::make_unique<VideoLoaderDummy>(i, 0));
        loader->canvasWidth = width;
        loader->canvasHeight = height;
        Camera record("camera" + std::to_string(i));
        // With the default aspect of 0.75 the sensor is 36 x 27, which fits the default 640 x 480
        // image.
        record.setSensorSize(36.f, 36.f * sensorAspect);
        loader->setCalibration(record, false, true);
    }
    return shot;
}

void wheelAsUser(QWidget* widget, int delta) {
    const QPoint at = widget->rect().center();
    // The turn is given as an angle only, with no pixel distance; 120 is one notch of a common
    // mouse wheel.
    QWheelEvent e(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent would mark the turn as synthesised, and those never travel
    // on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(widget, &e);
}

QString saveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    widget->grab().save(path);
    return path;
}

MainWindowFixture::MainWindowFixture() {
    window.resize(1000, 700);
    splitter = new QSplitter(Qt::Vertical, &window);
    splitter->setObjectName("mainSplitter");
    viewportArea = new QWidget(splitter);
    viewportArea->setObjectName("centralWidget");
    grid = new QGridLayout(viewportArea);
    grid->setObjectName("gridLayout");
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    dataArea = new QWidget(splitter);
    dataArea->setObjectName("dataArea");
    // Adding both in this order puts the viewport area on top and the data area below it.
    splitter->addWidget(viewportArea);
    splitter->addWidget(dataArea);
    window.setCentralWidget(splitter);
    statusBar = new QStatusBar(&window);
    statusBar->setObjectName("statusBar");
    window.setStatusBar(statusBar);
}

// The manager was built over the window's widgets, so it goes while they still exist. A test may
// have reset it already; a second reset does nothing.
MainWindowFixture::~MainWindowFixture() { cwInterface.reset(); }

// The fixture keeps ownership; the reference is valid until cwInterface is reset.
CWInterface& MainWindowFixture::make() {
    cwInterface = std::make_unique<CWInterface>(viewportArea, statusBar, splitter, dataArea, &window);
    // As the main window does at start: the data pane stays collapsed.
    cwInterface->freezeSplitter();
    return *cwInterface;
}

} // namespace uitest
