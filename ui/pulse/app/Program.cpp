#include "app/Program.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMainWindow>
#include <QStandardPaths>
#include <QSurfaceFormat>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/LogFile.h"
#include "app/ShutdownHooks.h"
#include "opt/retargeting/Retargeting.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/ExportJobs.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/DrawingFunctions.h"
#include "core/image/ImageBuffer.h"
#include "core/image/vellimMemPool.h"
#include "core/misc/Clock.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "platform/CrashReporter.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoaderScheduler.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/PluginStartup.h"
#include "OrvantiResources.h"

extern char** environ;

int64_t programStartTime = 0;
int gpuProcessingMode = GpuNone;
std::string debugDirectory;
bool debugVideoRecording = false;

namespace {

const char* const kBuildIdentity = "OrvantiViewer-267v-f9a7e907f";

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A whole-field integer; false for empty text, trailing characters or overflow.
bool parseInteger(const char* text, long& value) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0';
}

std::wstring nativeWide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

QApplication* application = nullptr; // created once, never deleted

} // namespace

const char* gpuProcessingModeName(int mode) {
    switch (mode) {
    case GpuEverything: return "GpuEverything";
    case GpuUndistortion: return "GpuUndistortion";
    case GpuNone: return "GpuNone";
    default: return "";
    }
}

std::vector<std::string>& unloadedPluginNames() {
    static std::vector<std::string> names;
    return names;
}

std::string programDataDirectory() {
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    if (dirs.isEmpty() || dirs.first().isEmpty()) return "./";
    return dirs.first().toStdString();
}

void parseCommandLine(int argc, char** argv, CommandLineRequests& requests) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        long value = 0;
        if (startsWith(arg, "--cudaImageProcessing=")) {
            const char* v = arg + std::strlen("--cudaImageProcessing=");
            if (parseInteger(v, value) && value >= 0 && value <= 2) {
                logNote("cudaImageProcessing: %d", int(value));
                gpuProcessingMode = value == 0 ? GpuNone : value == 1 ? GpuUndistortion : GpuEverything;
            } else {
                raiseError("--cudaImageProcessing value should be 0, 1 or 2! (default = 2)");
            }
        } else if (!std::strcmp(arg, "--allowMultipleInstances")) {
        } else if (!std::strcmp(arg, "--noCuda")) {
            gpuProcessingMode = GpuNone;
        } else if (startsWith(arg, "--cudaDevice=")) {
            raiseError("Orvanti Viewer was built without Cuda support");
        } else if (startsWith(arg, "--logLevel=")) {
            const char* v = arg + std::strlen("--logLevel=");
            if (!parseInteger(v, value))
                logWarning("%s is not a valid log level\n", v);
            else if (value >= 0 && value <= 6 && value != 5)
                logLevel.store(int(value));
            else
                logWarning("%d is not a valid log level\n", int(value));
        } else if (startsWith(arg, "--nvprof=")) {
            // Read for compatibility; profiling is not part of this build.
        } else if (!std::strcmp(arg, "--trackOnBestDevice") || !std::strcmp(arg, "--noDNN") ||
                   !std::strcmp(arg, "--noAI")) {
        } else if (startsWith(arg, "--prepareTensorRT=")) {
            requests.prepareTensorRT = arg + std::strlen("--prepareTensorRT=");
            logNote("prepareTensorRT!");
        } else if (startsWith(arg, "--maxBatchSize=") || startsWith(arg, "--loadNormalDNN=") ||
                   startsWith(arg, "--loadBodyDNN=") || startsWith(arg, "--loadFullImageDNN=") ||
                   startsWith(arg, "--loadHandDNN=") || startsWith(arg, "--loadFaceHelmetDNN=") ||
                   startsWith(arg, "--loadFaceWebcamDNN=")) {
        } else if (startsWith(arg, "--aiTest=")) {
            requests.aiTest = arg + std::strlen("--aiTest=");
        } else if (startsWith(arg, "--clock=ptp")) {
            const char* v = arg + std::strlen("--clock=ptp");
            if (!parseInteger(v, value) || value < 0 || value > 10)
                raiseError("--clock=ptp needs a clock number from 0 to 10, not '%s'", v);
            setClockSource(CLOCK_SOURCE_PTP0 + int(value));
        } else if (!std::strcmp(arg, "--clock=monotonic")) {
            setClockSource(CLOCK_SOURCE_MONOTONIC);
        } else if (!std::strcmp(arg, "--clock=system")) {
            setClockSource(CLOCK_SOURCE_SYSTEM);
        } else if (!std::strcmp(arg, "--clock=sync")) {
            setClockSource(CLOCK_SOURCE_SYNCBOX);
        } else if (startsWith(arg, "--projectDir=")) {
            UiSettings::instance().setString("directories/projects",
                                             QString::fromLocal8Bit(arg + std::strlen("--projectDir=")));
        } else if (startsWith(arg, "--debugDir=") || startsWith(arg, "--debugDirectory=")) {
            debugDirectory = std::strchr(arg, '=') + 1;
            logNote("using debug directory %s", debugDirectory.c_str());
        } else if (!std::strcmp(arg, "--debugVideoRecording")) {
            debugVideoRecording = true;
        } else if (startsWith(arg, "--dnnExport=")) {
            requests.dnnExports.push_back(parseDnnExportOption(arg + std::strlen("--dnnExport=")));
        } else if (startsWith(arg, "--benchmark=")) {
            requests.benchmark = parseBenchmarkOption(arg + std::strlen("--benchmark="));
        } else if (startsWith(arg, "--vrkTask=")) {
            requests.task = parseTaskOption(arg + std::strlen("--vrkTask="));
        } else if (startsWith(arg, "--vrkCSV=")) {
            requests.validationRan = true;
            // Reading a shot consults settings, and the store refuses keys it
            // has not been told about: declare them first.
            registerDefaultSettings();
            requests.validationStatus = runValidationCsvMode(arg + std::strlen("--vrkCSV="));
            return;
        } else if (startsWith(arg, "--maxLogCount=")) {
            const char* v = arg + std::strlen("--maxLogCount=");
            if (!parseInteger(v, value) || value < 1 || value > 1000000000)
                raiseError("--maxLogCount value should be a positive number, not '%s'", v);
            maxLogCount.store(int(value));
        } else if (!std::strcmp(arg, "--console") || !std::strcmp(arg, "--noConsole") ||
                   !std::strcmp(arg, "--printEnv") || !std::strcmp(arg, "--python")) {
        } else {
            raiseError("unrecognized command line option %s", arg);
        }
    }
}

int programEntry(int argc, char** argv) {
    bool console = false, printEnv = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--console")) console = true;
        else if (!std::strcmp(argv[i], "--noConsole")) console = false;
        else if (!std::strcmp(argv[i], "--printEnv")) printEnv = true;
        else if (!std::strcmp(argv[i], "--python")) {
            openConsole();
            console = false;
            break;
        }
    }
    if (console) openConsole();
    if (printEnv)
        for (char** e = environ; e && *e; ++e) logNote("env %s", *e);
    return pulseMain(argc, argv);
}

namespace {

void createStartMenuLink() {
    // The desktop's counterpart of a Start-menu entry: a desktop entry in the
    // user's applications folder.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (base.isEmpty()) return;
    QDir().mkpath(base);
    QFile file(base + "/OrvantiViewer.desktop");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const QString exe = QCoreApplication::applicationFilePath();
    file.write(QString("[Desktop Entry]\nType=Application\nName=Orvanti Viewer\nExec=\"%1\"\nIcon=%2\n"
                       "Categories=Graphics;Science;\nTerminal=false\n")
                   .arg(exe, QFileInfo(exe).absolutePath() + "/OrvantiViewer.png")
                   .toUtf8());
}

void removeStartMenuLinks() {
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QString path = dir + "/OrvantiViewer.desktop";
        if (QFile::exists(path)) QFile::remove(path);
    }
}

void loadApplicationFonts() {
    for (const char* name : {"RobotoCondensed-Regular.ttf", "RobotoCondensed-Bold.ttf",
                             "RobotoCondensed-BoldItalic.ttf", "RobotoCondensed-Italic.ttf"}) {
        QFile file(QString(":/Ravarid/fonts/") + name);
        if (!file.open(QIODevice::ReadOnly)) {
            logWarning("Could not load font %s ...", name);
            continue;
        }
        if (QFontDatabase::addApplicationFontFromData(file.readAll()) < 0) logWarning("Could not add font %s ...", name);
    }
    QFont font = QApplication::font();
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
}

void logUnhandled(const char* what) { logFatalError("unhandled exception - %s", what); }

// The GUI part of the start-up, the event loop and the main window's end.
void runGui() {
    loadApplicationFonts();
    if (UiSettings::instance().getBoolValue("streaming/useSmartParentDetachment")) ImageBuffer::startParentDetachment();
    QSurfaceFormat format;
    format.setSamples(10);
    QSurfaceFormat::setDefaultFormat(format);

    std::unique_ptr<Recorder> window(new Recorder());
    createWindowWithoutSamples(*window);
    // The main window's close ends the program, whatever other window without
    // parent is still open (a modeless box or tool window): Qt would otherwise
    // end the loop only with the last of them, and the process would run on
    // after the window the user closed.
    QObject::connect(window.get(), &Recorder::closeAccepted, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window->show();
    if (UiSettings::instance().getBoolValue("install/globalMenu"))
        createStartMenuLink();
    else
        removeStartMenuLinks();
    QCoreApplication::processEvents();
    // After the steps added before the program started (tests add theirs).
    static const bool pluginStepAdded = (addStartupHook(plugininterface::startPluginInterface), true);
    (void)pluginStepAdded;
    runStartupHooks(*window);
    QCoreApplication::exec();

    // Shut-down, first half: the main window goes while everything it relies on
    // still exists.
    NamedFlags::instance().setBool("shuttingDown", true);
    window->shutdownPanels();
    window.reset();
}

} // namespace

void shutDownAfterEventLoop() {
    // Exports still running (the save of the closing question starts one)
    // end first: they hold their shot and read through the video scheduler.
    // An export ends by telling the GUI thread and waiting until it was told,
    // through the application object: those calls are delivered meanwhile
    // (the panels are gone, so they tell nobody). Bounded, so that an export
    // that hangs cannot keep the process.
    if (const int running = waitForExportJobs(0)) {
        logNote("waiting for %d export%s to finish", running, running == 1 ? "" : "s");
        QElapsedTimer waited;
        waited.start();
        int left = running;
        while (left > 0 && waited.elapsed() < 300000) {
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            left = waitForExportJobs(0.05);
        }
        if (left > 0) logWarning("%d export%s did not finish before the shut-down", left, left == 1 ? "" : "s");
    }
    // The shots go first, while the registries their devices, loaders and
    // images are entered in still exist: held in function-local statics, they
    // would otherwise die after those registries at the program's exit.
    Shot::setPlaybackShot(nullptr);
    Shot::setReferenceShot(nullptr, 1.0f, 1.0f);
    // Then every worker stops before the data it works on goes.
    stopClockManager();
    VideoLoaderScheduler::instance().stop();
    ImageBuffer::stopParentDetachment();
    runShutdownHooks();
    Shot::makeActive(nullptr);
    Shot::releaseLiveShot();
    Shot::clearFrameCache();
    vellimMemPool::clear();
}

int pulseMain(int& argc, char** argv) {
    programStartTime = getTime();

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    application = new QApplication(argc, argv);
    QCoreApplication::setApplicationName("Orvanti Viewer");
    QCoreApplication::setOrganizationName("Orvanti");
    QCoreApplication::setOrganizationDomain("orvanti.org");
    initOrvantiResources();

    const std::string dataDir = programDataDirectory();
    QDir().mkpath(QString::fromStdString(dataDir));
    if (!initLogFile(dataDir)) logImportant("Could not initialize the logging file!");
    logImportant("data directory: %s", dataDir.c_str());

    UiSettings& settings = UiSettings::instance();
    settings.defineBool("internet/uploadCrashDumps", true);
    if (settings.getBool("internet/uploadCrashDumps")) {
        const QString absData = QDir(QString::fromStdString(dataDir)).absolutePath();
        const bool attached =
            initCrashReporter(1, nativeWide(QCoreApplication::applicationDirPath()), nativeWide(absData),
                              nativeWide(settings.fileName()), nativeWide(absData + "/OrvantiViewer.log"),
                              std::wstring(), platform::widen(kBuildIdentity));
        if (attached)
            logNote("attached crashpad");
        else
            logWarning("failed to initialize crashpad");
    } else {
        logWarning("crash dumps are not recorded");
    }
    enableLogBuffering();
    logLevel.store(4);
    std::setlocale(LC_NUMERIC, "C");
    // Calibrations inside project files are decoded by the shot model; with
    // the decoder registered, every calibration reader understands them.
    Shot::registerProjectDecoders();

    CommandLineRequests requests;
    try {
        parseCommandLine(argc, argv, requests);
    } catch (const VellimException& e) {
        // Errors of the option table are logged where they are raised; failed
        // field checks only carry their text.
        if (e.getCode() != -1) logAtLevel(1, "%s", e.what());
        return 1;
    }
    if (requests.validationRan) return requests.validationStatus;

    // The theme setting is applied while the defaults are registered: the
    // viewport's text colours must follow it from the first frame.
    installThemeHandler();
    setBuiltinMainWindowState(builtinMainWindowState());
    registerDefaultSettings();
    logNote("Cuda image processing mode: %s", gpuProcessingModeName(gpuProcessingMode));
    setClockSource(settings.getInt("devices/clock"));
    {
        char when[64];
        const std::time_t now = std::time(nullptr);
        std::tm local;
        localtime_r(&now, &local);
        std::strftime(when, sizeof(when), "%Y-%m-%d %T", &local);
        logNote("Running Orvanti Viewer version 1.0.267v 2025-04-08 16:30:17 +0200 f9a7e907f at %s", when);
    }

    try {
        if (!requests.dnnExports.empty()) {
            finishHeadlessRun();
            return 0;
        }
        if (!requests.benchmark.source.empty()) {
            runTrackingBenchmark(requests.benchmark);
            StreamManager::destroyInstance();
            finishHeadlessRun();
            return 0;
        }
        if (!requests.task[0].empty() && !requests.task[1].empty()) return runTaskMode(requests.task);
    } catch (const VellimException& e) {
        if (e.getCode() != -1) logAtLevel(1, "%s", e.what());
        return 1;
    }

    static const bool retargetingReleasedAtExit = [] {
        addShutdownHook([] { Retargeting::destroyInstance(); });
        return true;
    }();
    (void)retargetingReleasedAtExit;
    try {
        runGui();
    } catch (const VellimException& e) {
        logFatalError("unhandled exception %d - %s", e.getCode(), e.what());
    } catch (const std::string& s) {
        logUnhandled(s.c_str());
    } catch (const std::exception& e) {
        logUnhandled(e.what());
    } catch (...) {
        logFatalError("unhandled exception");
    }

    shutDownAfterEventLoop();
    logNote("thanks for making a simple program very happy");
    for (const std::string& name : listRunningThreads()) logWarning("thread %s is still running", name.c_str());
    disableLogDispatch();
    setThreadRegistryShutdown(true);
    return 0;
}
