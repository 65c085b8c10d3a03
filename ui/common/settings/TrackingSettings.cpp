// The "tracking" and "sync" groups: face tracking, tracking presets, filters,
// tracking volume, person heights and the external synchronisation unit.
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"

#include <QVariant>

namespace {

// Builds the default rows for tracking and sync settings, and resets or adjusts some stored values
// as those rows are declared. A preset starts as a column of 13 values, is joined with the shared
// line names into one text, and reaches the store either as a row's default or through a reset
// hook. Declaring a key leaves a stored value alone, so the hooks attached to certain rows do the
// overwriting. The hooks read keys that must already be declared, and two of them share one flag,
// which makes row order matter.
struct PresetColumn {
    const char* values[13];
};

// Paired with the preset columns purely by position: entry i here names entry i of each column.
// Inserting or moving a name means changing every column below in the same way, or values end up
// under the wrong name.
const char* const PRESET_LINE_NAMES[13] = {
    "failureRecoveryMode",          "goParams/bodyPartRelativeWeight", "goParams/colorRelativeWeight",
    "goParams/markerRelativeWeight", "goParams/pixelResolution",        "goParams/usePreciseMode",
    "solveFractionOfFrame",          "limitWeight",                     "markerWeight",
    "maxIterations",                 "minIterations",                   "numAiTasksPerActor",
    "maximumTrackingFramerate",
};

// The index is the preset number used in the keys. Preset 1 differs from preset 0 only in
// colorRelativeWeight, 0.00 instead of 1.00. Preset 2 instead zeroes the body part and marker
// weights and has its own recovery mode, solve fraction and frame rate.
const PresetColumn LIVE_PRESETS[3] = {
    {{"4", "1.00", "1.00", "10.00", "25.00", "0", "0.9", "1.00", "1.00", "200", "200", "-2", "120"}},
    {{"4", "1.00", "0.00", "10.00", "25.00", "0", "0.9", "1.00", "1.00", "200", "200", "-2", "120"}},
    {{"2", "0.00", "1.00", "0.00", "25.00", "0", "1.00", "1.00", "1.00", "200", "200", "-2", "250"}},
};
// As in the live table, the second column differs from the first only in colorRelativeWeight.
const PresetColumn OFFLINE_PRESETS[2] = {
    {{"4", "1.00", "1.00", "10.00", "20.00", "1", "1.00", "1.00", "1.00", "200", "200", "-1", "500"}},
    {{"4", "1.00", "0.00", "10.00", "20.00", "1", "1.00", "1.00", "1.00", "200", "200", "-1", "500"}},
};

// Gives one "name=value" line per entry, the last one ended by a line feed too. Live preset 0
// begins "failureRecoveryMode=4", then "goParams/bodyPartRelativeWeight=1.00".
QString presetText(const PresetColumn& column) {
    QString text;
    // The bound must match both array sizes. A column with too few initialisers still compiles:
    // its remaining pointers are null and give lines with nothing after the equals sign.
    for (int i = 0; i < 13; ++i)
        text += QString::fromLatin1(PRESET_LINE_NAMES[i]) + '=' + QString::fromLatin1(column.values[i]) + '\n';
    return text;
}

// Presets return to their factory texts while "tracking/factoryResetPresets"
// is true. Once both groups have been reset the flag is cleared, so presets
// the user edits afterwards survive the next start; setting it to true again
// (in the file or the override file) asks for one more reset.
void resetLivePresets(UiSettings& settings) {
    // Reading an undeclared key raises an error, so the flag's row has to come before the row that
    // carries this hook. The flag is left set here because the offline reset still has to see it.
    if (!settings.getBoolValue("tracking/factoryResetPresets")) return;
    const char* const names[3] = {"AI + Color (real-time)", "AI (real-time)", "Color (real-time)"};
    for (int i = 0; i < 3; ++i) {
        // These names repeat the row defaults in trackingSettingRows. With the flag true, the ones
        // here win, so a renamed preset has to change in both places.
        settings.setString(QString("tracking/livePreset_%1_name").arg(i).toUtf8().constData(), names[i]);
        settings.setString(QString("tracking/livePreset_%1").arg(i).toUtf8().constData(), liveTrackingPresetText(i));
    }
}

// Has to run after resetLivePresets: it ends by clearing the flag, and a live reset coming later
// would return at once.
void resetOfflinePresets(UiSettings& settings) {
    if (!settings.getBoolValue("tracking/factoryResetPresets")) return;
    const char* const names[2] = {"AI + Color", "AI"};
    for (int i = 0; i < 2; ++i) {
        settings.setString(QString("tracking/offlinePreset_%1_name").arg(i).toUtf8().constData(), names[i]);
        settings.setString(QString("tracking/offlinePreset_%1").arg(i).toUtf8().constData(),
                           offlineTrackingPresetText(i));
    }
    settings.setBool("tracking/factoryResetPresets", false);
}

// An older release stored 1 for what is now -1.
void repairAi8BitMode(UiSettings& settings) {
    // Compares as an integer, so a 1 read back from the file as text matches as well. Any stored 1
    // becomes -1 at each declaration, while 0 and -1 pass through unchanged.
    if (settings.getValue("tracking/ai8BitMode") == 1) settings.writeValue("tracking/ai8BitMode", -1);
}

// The row's default of false applies only when the key is absent. This write also turns off a
// stored true, so the setting does not carry over from one start to the next.
void clearLiveFilteringDofs(UiSettings& settings) { settings.setBool("tracking/liveFilteringDofsOn", false); }
void clearOfflineFilteringDofs(UiSettings& settings) { settings.setBool("tracking/offlineFilteringDofsOn", false); }

} // namespace

// An index outside 0..2 gives a null text instead of reading past the table.
QString liveTrackingPresetText(int index) {
    return index >= 0 && index < 3 ? presetText(LIVE_PRESETS[index]) : QString();
}

// The range is shorter than for the live presets: index 2 is valid there but gives a null text
// here.
QString offlineTrackingPresetText(int index) {
    return index >= 0 && index < 2 ? presetText(OFFLINE_PRESETS[index]) : QString();
}

// One text with a line feed after each line, stored whole under a single key. Editing it affects
// only stores that lack "sync/qualisysSettings", since a stored text is kept.
QString qualisysSyncDefaultText() {
    return QStringLiteral("mode mark\n"
                          "ioset ctrl - int false false 200000 - - 1000000\n"
                          "ioset iotrighi true neg - 100000 - - -\n"
                          "ioset iotriglo true pos - 100000 - - -\n"
                          "ioset ioevent true neg - 100000 - - -\n"
                          "ioset iosmpte false off PERIODIC - - - -\n"
                          "ioset iosyncout1 false neg - 1 1 50.000 -\n"
                          "ioset iosyncout2 false neg - 1 1 50.000 -\n"
                          "ioset iomeastime false neg - off - - -\n"
                          "fps 100 -\n"
                          "ptpmode mark\n"
                          "store false\n"
                          "tcont true\n"
                          "periodicsyncfpsdivider 1\n"
                          "startdelay 40000\n");
}

// Rows are declared from top to bottom. Keep "tracking/factoryResetPresets" above both preset
// groups, and the row with resetLivePresets above the one with resetOfflinePresets.
std::vector<SettingDeclaration> trackingSettingRows() {
    return {
        // The single-precision 0.95 the factor has always been stored as.
        settingRealRow("tracking/faceBBoxFilterFactor", static_cast<double>(0.95f)),
        settingTextRow("tracking/faceModel", ""),
        settingTextRow("tracking/faceScales", ""),
        settingBoolRow("tracking/factoryResetPresets", true),
        settingIntRow("tracking/selectedLivePreset", 1),
        settingIntRow("tracking/selectedOfflinePreset", 1),
        settingTextRow("tracking/livePreset_0_name", "AI + Color (real-time)"),
        settingTextRow("tracking/livePreset_0", liveTrackingPresetText(0)),
        settingTextRow("tracking/livePreset_1_name", "AI (real-time)"),
        settingTextRow("tracking/livePreset_1", liveTrackingPresetText(1)),
        settingTextRow("tracking/livePreset_2_name", "Color (real-time)"),
        settingTextRow("tracking/livePreset_2", liveTrackingPresetText(2), resetLivePresets),
        settingTextRow("tracking/offlinePreset_0_name", "AI + Color"),
        settingTextRow("tracking/offlinePreset_0", offlineTrackingPresetText(0)),
        settingTextRow("tracking/offlinePreset_1_name", "AI"),
        settingTextRow("tracking/offlinePreset_1", offlineTrackingPresetText(1), resetOfflinePresets),
        settingIntRow("tracking/selectedLiveFloorContactPreset", 1),
        settingIntRow("tracking/selectedOfflineFloorContactPreset", 1),
        settingBoolRow("tracking/usePostProcessingFilter", true),
        settingBoolRow("tracking/useLiveFilter", true),
        settingBoolRow("tracking/useFloor", true),
        settingBoolRow("tracking/useARTags", false),
        settingIntRow("tracking/ai8BitMode", 0, repairAi8BitMode),
        settingBoolRow("tracking/aiHostCode", true),
        settingBoolRow("tracking/aiPackingMode", true),
        settingBoolRow("tracking/loadInstrumentAI", false),
        settingBoolRow("tracking/aiHardwareCompatibility", false),
        settingBoolRow("tracking/useFailureRecovery", true),
        settingRealRow("tracking/liveFilterMinCutoff", 5),
        settingRealRow("tracking/liveFilterBetaMeters", 0.7),
        settingRealRow("tracking/liveFilterDCutoff", 2),
        settingBoolRow("tracking/liveFilteringDofsOn", false, clearLiveFilteringDofs),
        settingRealRow("tracking/offlineFilterButterworthCutoff", 5),
        settingTextRow("tracking/offlineFilterType", "Butterworth"),
        settingRealRow("tracking/offlineFilterAdaptiveDCutoff", 2),
        settingRealRow("tracking/offlineFilterAdaptiveBetaMeters", 1.5),
        settingRealRow("tracking/offlineFilterAdaptiveMinCutoff", 2),
        settingRealRow("tracking/offlineFilterAdaptiveMaxCutoff", 8),
        settingBoolRow("tracking/offlineFilteringDofsOn", false, clearOfflineFilteringDofs),
        settingBoolRow("tracking/enableTrackingBounds", false),
        settingRealRow("tracking/volumeCenterX", 0),
        settingRealRow("tracking/volumeCenterZ", 0),
        settingRealRow("tracking/volumeExtentX", 5000),
        settingRealRow("tracking/volumeExtentZ", 5000),
        settingRealRow("tracking/volumeHeight", 2000),
        settingBoolRow("tracking/deleteStoppedSkeletons", false),
        settingRealRow("tracking/minPersonHeight", 1450),
        settingRealRow("tracking/maxPersonHeight", 2100),
        settingTextRow("sync/qualisysSettings", qualisysSyncDefaultText()),
        settingRealRow("sync/outMultiplier", 1),
        settingIntRow("sync/triggerSource", 0),
        settingIntRow("sync/triggerEdge", 0),
        settingIntRow("sync/clockSource", 0),
        settingIntRow("sync/clockEdge", 0),
        settingRealRow("sync/clockFrequency", 100),
        settingIntRow("sync/clockMultiplier", 1),
        settingIntRow("sync/clockDivider", 1),
    };
}
