// The "recording" group: shot-list columns, export formats and their options.
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"

#include <QStringList>

namespace {

// An older shot list had a "Tag" column where the stars column now is.
void repairColumns(UiSettings& settings) {
    // Runs as the after hook of "recording/columns", so the key is already declared when it is
    // read here. The split keeps empty parts, so each column stays at its stored position, and an
    // empty text gives one empty entry rather than none.
    QStringList entries = settings.getText("recording/columns").split(';');
    // The size check keeps entries[1] in range for an empty or one-column list. The colon in
    // "Tag:" makes this a match on the full column name, so "Tags:4:0" would be left alone. A list
    // that was repaired before has "Stars:" in this place and passes through unchanged, so the
    // hook can run on each registration.
    if (entries.size() >= 2 && entries[1].startsWith(QLatin1String("Tag:"))) {
        // The whole entry is replaced, the old column's numbers included:
        // "Name:7:0;Tag:2:1;Time:0:0" becomes "Name:7:0;Stars:4:0;Time:0:0". The text equals the
        // second entry of the default list below, so change both together.
        entries[1] = "Stars:4:0";
        // Written only after a replacement, so a current list causes no write to the store.
        settings.setString("recording/columns", entries.join(';'));
    }
}

} // namespace

// Returns plain data; nothing is declared until registerDefaultSettings walks the "recording"
// step. The same rows feed isDeclaredSettingKey, so a key added here is also recognised there, and
// a key removed here no longer is. The helper fixes the type, not the literal:
// "recording/sceneScale" is a real although its default is written as 1. Only the columns row
// carries a hook. Further keys of this group, such as "recording/videoQuality", are in
// readElsewhereRows, so look there too before adding one.
std::vector<SettingDeclaration> recordingSettingRows() {
    return {
        settingTextRow("recording/columns",
                       "Name:7:0;Stars:4:0;Comment:7:0;Time:0:0;Duration:0:0;Actors:0:0;Filename:0:0", repairColumns),
        settingIntRow("recording/namingConvention", 0),
        settingIntRow("recording/forwardAxis", 5),
        settingIntRow("recording/upAxis", 2),
        settingIntRow("recording/handedness", 2),
        settingIntRow("recording/primaryBoneAxis", 0),
        settingIntRow("recording/secondaryBoneAxis", 1),
        settingIntRow("recording/preset", 0),
        settingTextRow("recording/batchExportPath", ""),
        settingTextRow("recording/expandedDirs", ""),
        settingIntRow("recording/scrollTo", 0),
        settingIntRow("recording/selected", 0),
        settingTextRow("recording/subSequenceNames", ""),
        settingIntRow("recording/startTimeDelay", 200000),
        settingIntRow("recording/stopTimeDelay", 20000),
        settingBoolRow("recording/writeMVNX", false),
        settingBoolRow("recording/writeForgeProject", false),
        settingBoolRow("recording/recordVideos", true),
        settingBoolRow("recording/recordMotion", true),
        settingBoolRow("recording/autoAddBatch", false),
        settingBoolRow("recording/writeFBX", true),
        settingBoolRow("recording/writeBVH", false),
        settingBoolRow("recording/writeVOX", false),
        settingBoolRow("recording/writeConsistency", false),
        settingBoolRow("recording/bvhOnlyRootTranslation", true),
        settingIntRow("recording/bvhRotationOrder", 6),
        settingBoolRow("recording/writeC3D", false),
        settingIntRow("recording/c3dMaxMarkerNameLength", 4),
        settingBoolRow("recording/c3dJointAngles", false),
        settingTextRow("recording/markerSet", "Orvanti Virtual"),
        settingBoolRow("recording/csvQuaternions", false),
        settingBoolRow("recording/csvFingers", false),
        settingBoolRow("recording/writePluginGait", false),
        settingBoolRow("recording/writeOccupancy", false),
        settingBoolRow("recording/writeChart", false),
        settingBoolRow("recording/writeNuvaAngles", false),
        settingBoolRow("recording/writeFaceCSV", false),
        settingBoolRow("recording/writeBackgroundImages", false),
        settingIntRow("recording/exportFramerateSubsampling", 0),
        settingBoolRow("recording/write2dJointLocations", false),
        settingBoolRow("recording/distort2dJointLocations", false),
        settingBoolRow("recording/writeProjectedJointLocations", false),
        settingBoolRow("recording/saveCameras", true),
        settingBoolRow("recording/saveMotion", true),
        settingBoolRow("recording/saveMesh", true),
        settingBoolRow("recording/saveProxies", false),
        settingBoolRow("recording/saveARTags", false),
        settingBoolRow("recording/insertTPose", false),
        settingBoolRow("recording/usePreRotations", true),
        settingBoolRow("recording/fbxUseSkeletonName", true),
        settingBoolRow("recording/fbxExportEndEffectors", true),
        settingBoolRow("recording/fbxPerActor", true),
        settingBoolRow("recording/fbxASCII", false),
        settingBoolRow("recording/fbxCompressCurves", false),
        settingIntRow("recording/rootBoneMode", 1),
        settingRealRow("recording/sceneScale", 1),
        settingRealRow("recording/extraExportScale", 1),
        settingRealRow("recording/extraExportRotation", 0),
        settingTextRow("recording/chartName", ""),
        settingIntRow("recording/chartExportMode", 0),
        settingBoolRow("recording/chartInterpolate", false),
        settingIntRow("recording/chartInterpolateNumber", 100),
        settingIntRow("recording/chartIndex", 0),
        settingTextRow("recording/chartValueSeparator", ","),
        settingIntRow("recording/chartAngleUnits", 1),
        settingIntRow("recording/chartTimeLine", 0),
        settingBoolRow("recording/csvHeader", true),
        settingBoolRow("recording/csvCameras", true),
        settingBoolRow("recording/csvPositions", true),
        settingIntRow("recording/csvOrientations", 1),
        settingBoolRow("recording/csvDerived", true),
        settingBoolRow("recording/exportFiltered", true),
        settingBoolRow("recording/exportOriginal", false),
        settingBoolRow("recording/tellOptiTrack", false),
        settingTextRow("recording/optiTrackIP", ""),
        settingBoolRow("recording/framerateFromTimestamps", true),
        settingBoolRow("recording/exportUndistortedVideos", false),
        settingBoolRow("recording/exportAgisoftCalibration", false),
    };
}
