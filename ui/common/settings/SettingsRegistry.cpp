/*
 * Holds tables of setting keys with their types and defaults, and applies them to a UiSettings
 * store. Small helpers build the rows, settingsRegistry strings the tables into ordered steps, and
 * registerDefaultSettings declares them, merges the override file, sets up the named flags and
 * hands the theme to its handler. isDeclaredSettingKey reads the same tables without running any
 * hook, so a key added to a table is both declared and recognised. The built-in window layout and
 * the theme handler are shared state under hookMutex; both must be set before registration to have
 * an effect on it.
 */
#include "common/settings/SettingsRegistry.h"

#include "common/settings/UiSettings.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>
#include <QVariant>

#include <cstring>
#include <mutex>

namespace {

// Guards the two function-local statics below. Their accessors return bare references and do not
// lock, so a caller must hold this mutex for as long as it uses the reference, and copy the value
// out if it needs it longer.
std::mutex hookMutex;
QByteArray& builtinWindowState() {
    static QByteArray state;
    return state;
}
std::function<void(const QString&)>& themeHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

// Common start of the typed helpers further down. The value fields keep their initial state here;
// each helper then fills the one that belongs to its type, which is the only one declareIn reads.
SettingDeclaration row(const char* key, SettingType type, void (*after)(UiSettings&)) {
    SettingDeclaration d;
    d.key = key;
    d.type = type;
    d.after = after;
    return d;
}

// The context may supply defaults but must not decide which keys exist: isDeclaredSettingKey
// builds its key set once from an empty context and would miss a key that appears only with a
// filled one.
std::vector<SettingDeclaration> windowRows(const SettingsRegistryContext& ctx) {
    return {
        settingTextRow("dataDirectory", ctx.dataDirectory),
        settingIntRow("windowMode", 0),
        settingIntRow("lastMultiWindowMode", 2),
    };
}

// Two rows are read back during registration: "rendering/highQualityDebayer" goes to the named
// flags and "theme" to the theme handler. The default "dark" is also the exact name
// themeDrawingColor compares with, so renaming it here alone would change the drawing colour to
// black.
std::vector<SettingDeclaration> displayAndRenderingRows() {
    return {
        settingTextRow("display/windowTitle", "Orvanti Viewer"),
        settingTextRow("viewports", ""),
        settingIntRow("qfileDialogFlags", 0),
        settingTextRow("debuggingDirectory", ""),
        settingBoolRow("debug/boardDetection", false),
        settingBoolRow("internet/uploadCrashDumps", true),
        settingTextRow("theme", "dark"),
        settingBoolRow("install/desktopIcon", false),
        settingBoolRow("install/globalMenu", true),
        settingIntRow("measureSyncMode", 2),
        settingColorRow("rendering/light1", 150, 150, 150),
        settingColorRow("rendering/light2", 150, 75, 0),
        settingColorRow("rendering/light3", 0, 75, 150),
        settingColorRow("rendering/checkerboard1", 107, 107, 107),
        settingColorRow("rendering/checkerboard2", 75, 75, 75),
        settingBoolRow("rendering/staticSkeletonColor", false),
        settingColorRow("rendering/skeletonColor", 0, 128, 255),
        settingTextRow("rendering/meshFile", ":/Ravarid/data/defaultRobo.obj"),
        settingIntRow("rendering/skeletonPaintingMode", 2),
        settingBoolRow("rendering/showHighResolution", false),
        settingBoolRow("rendering/highQualityDebayer", true),
        settingBoolRow("rendering/showFloorGrid", false),
        settingBoolRow("rendering/displayRetrackingResults", true),
        settingBoolRow("rendering/displaySkeletonName", true),
        settingBoolRow("rendering/showMarkers", false),
        settingBoolRow("rendering/showAxes", false),
        settingRealRow("rendering/liveImageQueueLengthFactor", 1.5),
        settingBoolRow("rendering/showFilteredPoses", true),
    };
}

// Export, calibration and projects all start in the documents directory of the context, which
// registerDefaultSettings takes from the platform, or "." if the platform names none.
std::vector<SettingDeclaration> directoryAndDeviceRows(const SettingsRegistryContext& ctx) {
    return {
        settingTextRow("directories/export", ctx.documentsDirectory),
        settingTextRow("directories/calibration", ctx.documentsDirectory),
        settingTextRow("directories/projects", ctx.documentsDirectory),
        settingTextRow("directories/dnnTrainingDataExport", ""),
        settingBoolRow("navigation/cameraUpAxisFixed", true),
        settingBoolRow("navigation/mayaCamera", false),
        settingRealRow("navigation/cameraFlightTime", 0.3),
        settingIntRow("navigation/suppressSwitchCameraTime", 300),
        settingBoolRow("navigation/blendWhenFlying", true),
        settingRealRow("navigation/minimumAngleToSwitchCamera", 0),
        settingRealRow("navigation/forceSwitchingCameraAngle", 120),
        settingRealRow("navigation/followPersonAtAngle", 180),
        settingIntRow("devices/clock", 0),
        settingTextRow("devices/ltcInputDevice", ""),
        settingBoolRow("devices/ltcUseDate", false),
        settingRealRow("cameraSettings/framerate", 15),
        settingTextRow("cameraSettings/discreteFramerates", ""),
        settingRealRow("cameraSettings/brightness0", 50),
        settingRealRow("cameraSettings/maxExposure", 100),
        settingTextRow("cameraSettings/dhcpInterfaces", ";"),
        settingTextRow("cameraSettings/ignoreInterfaces", "eth0"),
        settingBoolRow("cameraSettings/advancedMode", false),
        settingBoolRow("cameraSettings/switchToUndefinedHue", false),
        settingTextRow("cameraSettings/masterCamera", ""),
        settingBoolRow("cameraSettings/qualisysUdp", false),
        settingBoolRow("cameraPreview/showList", false),
        settingRealRow("cameraPreview/refreshRate", 4),
        settingBoolRow("playback/loop", false),
        settingIntRow("playback/updateStep", 30),
    };
}

// The part of a key before the slash does not tie it to a table: "cuda/unifiedMemory" is declared
// here, and "actors/withFace" in readElsewhereRows.
std::vector<SettingDeclaration> actorRows() {
    return {
        settingTextRow("actors/pathToDefault", ""),
        settingTextRow("actors/markerSet", ""),
        settingBoolRow("cuda/unifiedMemory", false),
    };
}

// Groups are spread over several tables: "devices/xsensStreamingPort" is here, "devices/clock" in
// directoryAndDeviceRows. Search all tables before adding a key, because isDeclaredSettingKey
// collects the keys in a set and so gives no sign of one that is declared twice.
std::vector<SettingDeclaration> panelRows() {
    return {
        settingBoolRow("streaming/enable", true),
        settingBoolRow("streaming/useLiveShot", false),
        settingRealRow("streaming/poseScale", 1),
        settingBoolRow("streaming/bakeScale", true),
        settingIntRow("streaming/timestampMode", 0),
        settingBoolRow("streaming/useSmartParentDetachment", false),
        settingTextRow("chart/charts", ""),
        settingIntRow("chart/distanceUnit", 0),
        settingBoolRow("chart/autoScaleY", true),
        settingBoolRow("warning/showShortCutExists", true),
        settingBoolRow("warning/apolloNotRunning", false),
        settingBoolRow("warning/steamVrNotRunning", false),
        settingBoolRow("warning/checkForUpdates", true),
        settingBoolRow("warning/pcieSpeed", true),
        settingBoolRow("restrict/enabled", false),
        settingBoolRow("restrict/toolbar", false),
        settingBoolRow("restrict/toolbarMore", true),
        settingBoolRow("restrict/menuBar", false),
        settingTextRow("restrict/menuItems", "Settings;Tools;View%Panels"),
        settingTextRow("restrict/password", ""),
        settingBoolRow("restrict/shotManagement", true),
        settingBoolRow("chart/showChartTypes", true),
        settingBoolRow("chart/showChartModifications", true),
        settingBoolRow("chart/showMultipleShots", true),
        settingBoolRow("chart/showShotGroups", true),
        settingBoolRow("chart/showExportButton", true),
        settingIntRow("newShot/importMode", 0),
        settingIntRow("referenceShot/matchingMethod", 3),
        settingIntRow("referenceShot/skeletonOpacity", 50),
        settingIntRow("referenceShot/videoOpacity", 50),
        settingTextRow("retargeting/directory", "."),
        settingBoolRow("retargeting/fkOnly", false),
        settingTextRow("retargeting/importUp", ""),
        settingTextRow("retargeting/autoLoad", ""),
        settingBoolRow("retargeting/constrainFeet", true),
        settingBoolRow("retargeting/constrainHands", false),
        settingBoolRow("retargeting/scaleToSource", false),
        settingTextRow("importFbx/options", ""),
        settingBoolRow("status/info", true),
        settingBoolRow("status/warning", true),
        settingBoolRow("status/error", true),
        settingTextRow("status/search", ""),
        settingBoolRow("log/cpuStats", false),
        settingTextRow("reporting/filename", "qrc:///Ravarid/report.html"),
        settingTextRow("reporting/savePath", ""),
        settingBoolRow("issue/ignoreReversePathFiltering", false),
        settingTextRow("devices/configuration", ""),
        settingIntRow("devices/xsensStreamingPort", 9763),
        settingRealRow("devices/xsensRotationOffset", 0),
        settingRealRow("devices/xsensPositionOffsetX", 0),
        settingRealRow("devices/xsensPositionOffsetZ", 0),
        settingTextRow("rendering/disabledSubmeshes", ""),
        settingIntRow("occupancy/shape", 0),
        settingRealRow("occupancy/offsetX", 0),
        settingRealRow("occupancy/offsetZ", 0),
        settingIntRow("occupancy/ringCount", 2),
        settingIntRow("occupancy/gridCountX", 5),
        settingIntRow("occupancy/gridCountZ", 5),
        settingIntRow("occupancy/elementSize", 2000),
    };
}

// Keys that panels, export and tracking code read through the store without
// declaring them first. Declaring them here means such a read never meets a
// missing key; the default is what the reading code treats as "not set".
std::vector<SettingDeclaration> readElsewhereRows() {
    return {
        settingBoolRow("calibration/allowBackgroundSubtraction", true),
        settingBoolRow("calibration/showFocusCurve", false),
        settingColorRow("calibration/focusPeakingColor", 255, 0, 0),
        settingRealRow("calibration/focusPeakingIntensity", 3),
        settingRealRow("actorInitialization/snapScaleDistance", 500),
        settingRealRow("actorInitialization/snapSimpleDistance", 300),
        settingBoolRow("actorInitialization/estimateTorsoColor", false),
        settingBoolRow("actorInitialization/quickScaling", false),
        settingRealRow("actorInitialization/searchAreaRad", 1),
        settingRealRow("actorInitialization/searchAreaX", 0),
        settingRealRow("actorInitialization/searchAreaZ", 0),
        settingRealRow("actorInitialization/searchOrientation", 0),
        settingBoolRow("actorInitialization/useSearchOrientation", false),
        settingBoolRow("actorInitialization/searchAreaLocked", false),
        settingBoolRow("actors/withFace", false),
        settingBoolRow("actors/withFingers", false),
        settingBoolRow("actors/withRibs", false),
        settingBoolRow("actors/withTwistBones", false),
        settingTextRow("actors/path", ""),
        settingIntRow("actors/selectedIndex", 0),
        settingBoolRow("tracking/alwaysSearch", false),
        settingIntRow("tracking/maxNumSkeletons", 10),
        settingIntRow("tracking/numScalingPoses", 4),
        settingIntRow("tracking/numRecoloringPoses", 4),
        settingBoolRow("tracking/glovesDriveWrists", false),
        settingTextRow("tracking/jitterBenchmarkFilename", ""),
        settingTextRow("tracking/featureTrackingBenchmarkFilename", ""),
        settingTextRow("tracking/optimizationInspectorPath", ""),
        settingIntRow("retracking/retrackingMode", 0),
        settingRealRow("retracking/searchAreaRad", 1),
        settingRealRow("retracking/searchAreaX", 0),
        settingRealRow("retracking/searchAreaZ", 0),
        settingRealRow("retracking/searchOrientation", 0),
        settingBoolRow("retracking/useSearchOrientation", false),
        settingBoolRow("retracking/reImportMotions", false),
        settingBoolRow("retracking/reImportCalibration", false),
        settingBoolRow("retracking/reImportAnnotations", false),
        settingBoolRow("retracking/reImportVideos", false),
        settingBoolRow("retracking/useFloor", true),
        settingTextRow("retracking/replacementCharacter", ""),
        settingTextRow("recording/exportGlobalPath", ""),
        settingTextRow("recording/exportPattern", ""),
        settingTextRow("recording/exportMetaDataPattern", ""),
        settingTextRow("recording/exportTimestampsPattern", ""),
        settingTextRow("recording/exportCalibrationPattern", ""),
        settingTextRow("recording/exportAgisoftPattern", ""),
        settingTextRow("recording/cameraLabelPattern", ""),
        settingBoolRow("recording/undistortOnExport", false),
        settingBoolRow("recording/rotateUpOnExport", false),
        settingBoolRow("recording/whiteBalanceOnExport", false),
        settingBoolRow("recording/storeDummyImages", false),
        settingIntRow("recording/videoQuality", 85),
        settingIntRow("recording/maxRecorderThreadCount", 4),
        settingIntRow("recording/videoQueueSize", 100),
        settingBoolRow("recording/recordTimestamps", false),
        settingBoolRow("recording/recordBoundingBoxes", false),
        settingBoolRow("recording/timeLimitOn", false),
        settingIntRow("recording/timeLimit", 30),
        settingIntRow("cameraSettings/temperatureWarning", 60),
        settingIntRow("cameraSettings/temperatureCritical", 70),
        settingTextRow("detection/loadPath", ""),
        settingTextRow("detection/savePath", ""),
        settingIntRow("occluder/brushSize", 20),
        settingIntRow("occluder/opacity", 50),
        settingTextRow("postProcessing/batchProcessingList", ""),
    };
}

// "mainWindowState" is not declared: it is only filled while it is empty.
void fillWindowState(UiSettings& settings) {
    // The layout is copied out under hookMutex and the lock dropped before the store is used. The
    // store takes a lock of its own, so the two are not held together here.
    QByteArray builtin;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        builtin = builtinWindowState();
    }
    // A stored layout wins over the built-in one. If no built-in layout was set, nothing is
    // written, so the key does not come into being with an empty value.
    if (settings.getByteArray("mainWindowState").isEmpty() && !builtin.isEmpty())
        settings.writeValue("mainWindowState", builtin);
}

// Qt lists the locations in order of priority, so the first is the preferred one. The list can be
// empty, and calling first() on an empty list is not allowed; "." then stands for the working
// directory.
QString firstLocation(QStandardPaths::StandardLocation location) {
    const QStringList dirs = QStandardPaths::standardLocations(location);
    return dirs.isEmpty() ? QString(".") : dirs.first();
}

} // namespace

// The type picks the one value field that counts; the others are ignored. The switch has no
// default branch, so a new SettingType needs its own case here, or its rows would declare nothing
// and still run their hook.
void SettingDeclaration::declareIn(UiSettings& settings) const {
    switch (type) {
    case SettingType::Bool: settings.defineBool(key, boolValue); break;
    case SettingType::Int: settings.defineInt(key, intValue); break;
    case SettingType::Real: settings.defineReal(key, realValue); break;
    case SettingType::Text: settings.defineText(key, textValue); break;
    case SettingType::Color: settings.defineColor(QString::fromUtf8(key), SettingsColor(rgb[0], rgb[1], rgb[2])); break;
    }
    // Runs before the next row is declared, so a hook can rely on its own key and those of earlier
    // rows and steps, but not on later ones.
    if (after) after(settings);
}

SettingDeclaration settingBoolRow(const char* key, bool value, void (*after)(UiSettings&)) {
    SettingDeclaration d = row(key, SettingType::Bool, after);
    d.boolValue = value;
    return d;
}
// A fractional default would be cut on the way in, 1.5 to 1. A setting that may hold fractions
// therefore needs settingRealRow, even if its default is whole, as with "streaming/poseScale".
SettingDeclaration settingIntRow(const char* key, int value, void (*after)(UiSettings&)) {
    SettingDeclaration d = row(key, SettingType::Int, after);
    d.intValue = value;
    return d;
}
SettingDeclaration settingRealRow(const char* key, double value, void (*after)(UiSettings&)) {
    SettingDeclaration d = row(key, SettingType::Real, after);
    d.realValue = value;
    return d;
}
// Taking a QString lets a row use a literal as well as a directory computed at run time, such as
// those from the context.
SettingDeclaration settingTextRow(const char* key, const QString& value, void (*after)(UiSettings&)) {
    SettingDeclaration d = row(key, SettingType::Text, after);
    d.textValue = value;
    return d;
}
// A colour row has no hook parameter; work that must follow one belongs in the afterStep of its
// step. The channels are passed on in the order red, green, blue, so 0, 128, 255 for
// "rendering/skeletonColor" means no red, half green and full blue.
SettingDeclaration settingColorRow(const char* key, int r, int g, int b) {
    SettingDeclaration d = row(key, SettingType::Color, nullptr);
    d.rgb = {{r, g, b}};
    return d;
}

// Builds all tables afresh on each call and changes no setting by itself. The order of the steps
// is the order of declaration, and an afterStep runs once the rows of its own step are in, before
// those of the next step.
std::vector<SettingsRegistryStep> settingsRegistry(const SettingsRegistryContext& context) {
    std::vector<SettingsRegistryStep> steps;
    // The context is captured by value because the function object leaves with the returned
    // vector. isDeclaredSettingKey passes a temporary context, so a captured reference would
    // dangle there.
    steps.push_back({"window", windowRows(context), [context](UiSettings& settings) {
                         // Creates missing parent directories too, and an existing directory is no
                         // error. The path is the context's, not the value stored under
                         // "dataDirectory".
                         QDir().mkpath(context.dataDirectory);
                         logNote("data directory is %s", context.dataDirectory.toUtf8().constData());
                         fillWindowState(settings);
                     }});
    steps.push_back({"display and rendering", displayAndRenderingRows(), nullptr});
    steps.push_back({"directories and devices", directoryAndDeviceRows(context), nullptr});
    steps.push_back({"recording", recordingSettingRows(), nullptr});
    steps.push_back({"actors", actorRows(), nullptr});
    steps.push_back({"tracking and sync", trackingSettingRows(), nullptr});
    steps.push_back({"panels", panelRows(), nullptr});
    steps.push_back({"read elsewhere", readElsewhereRows(), nullptr});
    return steps;
}

// Only stores the bytes. fillWindowState picks them up during registration, so a call after
// registerDefaultSettings has no effect until settings are registered again.
void setBuiltinMainWindowState(const QByteArray& state) {
    std::lock_guard<std::mutex> lock(hookMutex);
    builtinWindowState() = state;
}

// Installing a handler does not call it; registerDefaultSettings does so at its end. Set it before
// that call, or the theme from the settings does not reach it. An empty function removes the
// handler.
void setApplyThemeHandler(std::function<void(const QString&)> handler) {
    std::lock_guard<std::mutex> lock(hookMutex);
    themeHandler() = std::move(handler);
}

// The comparison is exact and case-sensitive: "dark" gives light grey, while "Dark", an empty name
// or any other theme gives black.
QString themeDrawingColor(const QString& theme) {
    return theme == QLatin1String("dark") ? QStringLiteral("#c8c8c8") : QStringLiteral("#000000");
}

// Answers from the tables first, then from fixed names and key patterns that no table lists. The
// set is built on the first call and kept; the language makes that first build happen once even if
// several threads arrive together. Only the rows are read and no afterStep is called, so asking
// about a key creates no directory and writes no setting.
bool isDeclaredSettingKey(const QString& key) {
    static const QSet<QString> tableKeys = [] {
        QSet<QString> keys;
        for (const SettingsRegistryStep& step : settingsRegistry(SettingsRegistryContext{}))
            for (const SettingDeclaration& row : step.rows) keys.insert(QString::fromUtf8(row.key));
        return keys;
    }();
    if (tableKeys.contains(key)) return true;
    // The window's records, and the mark its close stores beside the layout.
    if (key == QLatin1String("mainWindowGeometry") || key == QLatin1String("mainWindowState") ||
        key == QLatin1String("mainWindowStateMark"))
        return true;
    // "shortcut/" has 9 characters, so the size test rejects the bare prefix and accepts anything
    // from one further character on.
    if (key.startsWith(QLatin1String("shortcut/")) && key.size() > 9) return true;
    // "plugins/" has 8 characters, and the size test demands at least one character of panel name
    // between prefix and suffix. "plugins/-active" has 15, which is just 8 + 7, and is refused;
    // "plugins/A-active" has 16 and passes.
    if (key.startsWith(QLatin1String("plugins/")))
        for (const char* suffix : {"-load", "-interactive", "-toolbar", "-active"})
            if (key.endsWith(QLatin1String(suffix)) && key.size() > 8 + int(std::strlen(suffix))) return true;
    // The plug-in shipped with the program declares its keys ("port", and
    // "bindAddress", which users set by hand to open it to a network) only
    // once it runs, long after the file was checked; a file holding nothing
    // but that section is still the program's.
    const QLatin1String remoteSection("RemoteOrvanti/");
    // The search for a further slash begins behind the section's own, so only direct keys count:
    // "RemoteOrvanti/port" is accepted, "RemoteOrvanti/a/b" is not, and neither is the bare
    // section name with its slash.
    if (key.startsWith(remoteSection) && key.size() > remoteSection.size() &&
        key.indexOf('/', remoteSection.size()) < 0)
        return true;
    return false;
}

void registerDefaultSettings() { registerDefaultSettings(UiSettings::instance()); }

// The order matters: defaults first, then the override file, and only then the values that are
// handed on to the named flags and the theme handler.
void registerDefaultSettings(UiSettings& settings) {
    SettingsRegistryContext context;
    // An empty location becomes "." so that the paths built from it stay relative. Otherwise the
    // override file below would be looked for as "/OrvantiViewer-master.conf", at the root of the
    // file system.
    context.dataDirectory = settings.dataLocation().isEmpty() ? QString(".") : settings.dataLocation();
    context.documentsDirectory = firstLocation(QStandardPaths::DocumentsLocation);

    logNote("primary config file: %s", settings.fileName().toUtf8().constData());
    const std::vector<SettingsRegistryStep> steps = settingsRegistry(context);
    for (const SettingsRegistryStep& step : steps) {
        for (const SettingDeclaration& declaration : step.rows) declaration.declareIn(settings);
        if (step.afterStep) step.afterStep(settings);
    }

    // The override file wins over defaults and stored values alike, and its
    // values persist in the user's file.
    settings.mergeFile(context.dataDirectory + "/OrvantiViewer-master.conf");

    // Read after the merge, so that a value from the override file reaches the flags. Moved above
    // it, the flags would start from the value the file is about to replace.
    NamedFlags::instance().declareStandardNames(settings.getBoolValue("rendering/highQualityDebayer"));

    const QString theme = settings.getText("theme");
    std::function<void(const QString&)> handler;
    {
        // The handler is copied under the lock and called without it. hookMutex is not recursive,
        // so a handler that itself called setApplyThemeHandler would otherwise block forever. The
        // copy also stays valid if another thread installs a new handler meanwhile.
        std::lock_guard<std::mutex> lock(hookMutex);
        handler = themeHandler();
    }
    // Calling an empty std::function throws, so without a handler the theme is simply not passed
    // on. The handler runs on the caller's thread, with all keys declared and the override file
    // merged.
    if (handler) handler(theme);
}
