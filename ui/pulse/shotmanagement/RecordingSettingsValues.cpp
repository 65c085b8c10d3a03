// Loading the "recording" group into the export settings form, saving it
// back, and the presets of the scale and coordinate conventions.
#include "shotmanagement/RecordingSettings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QSignalBlocker>

#include <cmath>
#include <exception>

#include "common/chart/DefaultCharts.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"

namespace {

// This name is added before the folder is read, so the marker set list has an item 0 to fall back
// on even when no folder is found.
const char* const FIRST_MARKER_SET = "Qualisys Sports";
const char* const MARKER_SET_SUFFIX = ".markerset";
// A stored scale factor names a unit when it is this close to the unit's factor.
constexpr double SCALE_MATCH = 1e-6;
// The setting holds a length while the form shows a check box: checked stands for 4 and unchecked
// is saved as 100.
constexpr int TRUNCATED_MARKER_NAME_LENGTH = 4;
constexpr int FULL_MARKER_NAME_LENGTH = 100;
// The code of X, Y, Z by the formula at rotationOrderCodes(): 0 x 16 + 1 x 4 + 2 = 6.
constexpr int XYZ_ROTATION_ORDER = 6;

// What a preset sets, as item indices of the eight combos (and whether it also
// turns the BVH export on).
struct Preset {
    // Looked for as a part of the chosen item's text, case-sensitively, so the item may say more
    // than the name.
    const char* name;
    // These are positions, not values: sceneScale 1 picks the second entry of sceneScaleFactors(),
    // 0.1. Reordering the items of a combo changes what the presets mean.
    int sceneScale, namingConvention, forwardAxis, upAxis, handedness, primaryBoneAxis, secondaryBoneAxis,
        rootBoneMode;
    // True switches the BVH group on; false leaves it as the user had it.
    bool writeBVH;
};

// Tested in this order against the chosen item's text: "Motion Builder" comes
// before "Maya", and "<Custom>" contains none of the names.
const Preset PRESETS[] = {
    {"Orvanti", 0, 0, 5, 2, 0, 0, 1, 0, false},
    {"Motion Builder", 1, 0, 4, 2, 0, 0, 1, 1, false},
    {"Maya", 1, 0, 4, 2, 0, 0, 0, 1, false},
    {"3ds Max", 4, 1, 0, 4, 0, 0, 1, 1, false},
    {"Blender", 5, 0, 2, 4, 0, 1, 1, 1, false},
    {"Unreal", 1, 0, 3, 4, 1, 0, 0, 1, false},
    {"Unity", 3, 0, 4, 2, 0, 0, 1, 1, false},
    {"CryEngine", 3, 0, 2, 4, 0, 0, 1, 1, false},
    {"uvo", 3, 0, 5, 2, 0, 0, 1, 0, true},
    {"iClone", 3, 0, 3, 4, 0, 0, 1, 1, false},
};

// The store declares every key this dialog reads; should one be missing all
// the same, the control keeps what the form gave it and the dialog still opens.
template <class F, class T> T readOr(const char* key, T fallback, F read) {
    // The getters report a bad key by throwing, so each key is guarded by itself: one that fails
    // costs its own value and the loading goes on with the next.
    try {
        return read(QString::fromUtf8(key));
    } catch (const std::exception& e) {
        logWarning("RecordingSettings: cannot read %s: %s", key, e.what());
        return fallback;
    }
}
bool readBool(const char* key, bool fallback) {
    return readOr(key, fallback, [](const QString& k) { return UiSettings::instance().getBoolValue(k); });
}
int readInt(const char* key, int fallback) {
    return readOr(key, fallback, [](const QString& k) { return int(UiSettings::instance().getValue(k)); });
}
double readReal(const char* key, double fallback) {
    return readOr(key, fallback, [](const QString& k) { return UiSettings::instance().getReal(k); });
}
QString readText(const char* key, const QString& fallback) {
    return readOr(key, fallback, [](const QString& k) { return UiSettings::instance().getText(k); });
}

} // namespace

const std::vector<double>& RecordingSettings::sceneScaleFactors() {
    // A combo's item index is the index in this list, and the presets use the same numbers, so the
    // three must change together. With item 4, a length of 1000 mm is scaled by 0.0393701 to
    // 39.3701.
    static const std::vector<double> factors{1, 0.1, 0.01, 0.001, 0.0393701, 0.00328083989, 0.00109361};
    return factors;
}

const std::vector<int>& RecordingSettings::rotationOrderCodes() {
    // Decoded by the formula, the items are XYZ, XZY, YXZ, YZX, ZXY and ZYX. For example 24 = 1 x
    // 16 + 2 x 4 + 0, which is Y, Z, X.
    static const std::vector<int> codes{6, 9, 18, 24, 33, 36};
    return codes;
}

void RecordingSettings::fillMarkerSets() {
    markerSet->addItem(FIRST_MARKER_SET);
    // An empty path would list the working directory, which holds no default actors.
    const QString folder = readText("actors/pathToDefault", QString());
    if (folder.isEmpty()) return;
    const QDir dir(folder);
    if (!dir.exists()) return;
    const QString suffix = MARKER_SET_SUFFIX;
    // The name filter ignores case, so the ending is cut off by its length and not by its text.
    // Names are sorted without regard to case after the fixed first item.
    for (QString name : dir.entryList({"*" + suffix}, QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        name.chop(suffix.size());
        if (!name.isEmpty()) markerSet->addItem(name);
    }
}

// A preset without an object gets no row, so row numbers and chart indices can differ. That is why
// loading and saving go through the item data and not through the row.
void RecordingSettings::fillChartPresets() {
    // Presets come in ascending chart index, each row carrying its index.
    for (const auto& entry : DefaultCharts::instance().presets)
        if (entry.second) chartNames->addItem(QString::fromStdString(entry.second->getTitle()), entry.first);
}

// Each control takes its stored value, with a fallback for a key that cannot be read. The lists of
// marker sets and charts are filled in here too, each before its stored choice is looked up, since
// a search in an empty combo finds nothing.
void RecordingSettings::loadSettings() {
    for (IndexCombo& c : indexCombos_) {
        // The value already in stored serves as the fallback; afterwards it holds what was read,
        // which saveSettings needs when the combo has no current item.
        c.stored = readInt(c.key, c.stored);
        // An index outside the items leaves the combo without a current item;
        // saving then writes the stored value back.
        c.combo->setCurrentIndex(c.stored);
    }
    for (const CheckSetting& c : checkSettings_) {
        // An entry has either a box or a group. The state the form was built with is the fallback.
        if (c.box) c.box->setChecked(readBool(c.key, c.box->isChecked()));
        if (c.group) c.group->setChecked(readBool(c.key, c.group->isChecked()));
    }

    // Two-item combos stand for a bool here: item 0 is false and item 1 is true. saveSettings
    // relies on the same order.
    oneFBXperActor->setCurrentIndex(readBool("recording/fbxPerActor", true) ? 1 : 0);
    eulerOrQuaternion->setCurrentIndex(readBool("recording/csvQuaternions", false) ? 1 : 0);

    const double scale = readReal("recording/sceneScale", 1.0);
    const std::vector<double>& factors = sceneScaleFactors();
    int unit = 0;
    // The closest two factors, 0.001 and 0.00109361, are about 0.00009 apart, far more than
    // SCALE_MATCH, so at most one unit can match. A stored 0.0010000001 still selects item 3.
    for (size_t i = 0; i < factors.size(); ++i)
        if (std::fabs(factors[i] - scale) < SCALE_MATCH) {
            unit = int(i);
            break;
        }
    sceneScale->setCurrentIndex(unit);

    const int order = readInt("recording/bvhRotationOrder", XYZ_ROTATION_ORDER);
    const std::vector<int>& codes = rotationOrderCodes();
    int orderItem = 0;
    // The setting holds a code, the combo a position: a stored 24 is found at position 3 and
    // selects item 3.
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == order) orderItem = int(i);
    bvhRotationOrder->setCurrentIndex(orderItem);

    fillMarkerSets();
    // Exact and case-sensitive, so a set whose name merely begins with the stored text is not
    // taken for it.
    const int set = markerSet->findText(readText("recording/markerSet", QString()), Qt::MatchExactly | Qt::MatchCaseSensitive);
    markerSet->setCurrentIndex(set >= 0 ? set : 0);

    truncateC3DMarkerNames->setChecked(readInt("recording/c3dMaxMarkerNameLength", TRUNCATED_MARKER_NAME_LENGTH) ==
                                       TRUNCATED_MARKER_NAME_LENGTH);

    fillChartPresets();
    storedChartIndex_ = readInt("recording/chartIndex", 0);
    storedChartName_ = readText("recording/chartName", QString());
    // findData gives -1 when no row carries the stored index. The combo then shows no choice,
    // which is the sign for saveSettings to write the stored name and index back.
    chartNames->setCurrentIndex(chartNames->findData(storedChartIndex_));

    chartValueSeparator->setText(readText("recording/chartValueSeparator", ","));
    chartInterpolateNumber->setValue(readInt("recording/chartInterpolateNumber", 100));
    // Set by hand from the check box as it now stands, so the number is usable from the start just
    // when interpolation is on.
    chartInterpolateNumber->setEnabled(chartInterpolate->isChecked());
    extraScale->setValue(readReal("recording/extraExportScale", 1.0));
    extraRotation->setValue(readReal("recording/extraExportRotation", 0.0));

    optiTrackIP->setText(readText("recording/optiTrackIP", QString()));
}

// The counterpart of loadSettings: positions in the form are turned back into the stored factors,
// codes, lengths and bools. A key added to one of the two needs its line in the other, unless it
// goes through indexCombos_ or checkSettings_, which both walk.
void RecordingSettings::saveSettings() {
    UiSettings& settings = UiSettings::instance();
    for (const IndexCombo& c : indexCombos_) {
        const int index = c.combo->currentIndex();
        settings.setInt(c.key, index >= 0 ? index : c.stored);
    }
    // The group is used when box is null, so every entry must have one of the two set.
    for (const CheckSetting& c : checkSettings_)
        settings.setBool(c.key, c.box ? c.box->isChecked() : c.group->isChecked());

    settings.setBool("recording/fbxPerActor", oneFBXperActor->currentIndex() == 1);
    settings.setBool("recording/csvQuaternions", eulerOrQuaternion->currentIndex() == 1);

    const std::vector<double>& factors = sceneScaleFactors();
    const int unit = sceneScale->currentIndex();
    settings.setReal("recording/sceneScale", unit >= 0 && unit < int(factors.size()) ? factors[size_t(unit)] : 1.0);

    const std::vector<int>& codes = rotationOrderCodes();
    // The reverse of the lookup in loadSettings: item 3 is written as 24. Without a current item
    // the index is -1, and the range check keeps it from reaching the list.
    const int order = bvhRotationOrder->currentIndex();
    settings.setInt("recording/bvhRotationOrder",
                    order >= 0 && order < int(codes.size()) ? codes[size_t(order)] : XYZ_ROTATION_ORDER);

    settings.setString("recording/markerSet", markerSet->currentText());
    settings.setInt("recording/c3dMaxMarkerNameLength",
                    truncateC3DMarkerNames->isChecked() ? TRUNCATED_MARKER_NAME_LENGTH : FULL_MARKER_NAME_LENGTH);

    // A chart this build has no preset for stays the chosen one.
    if (chartNames->currentIndex() >= 0) {
        // Name and index are written as a pair from the same row, so that they keep naming the
        // same chart.
        settings.setString("recording/chartName", chartNames->currentText());
        settings.setInt("recording/chartIndex", chartNames->currentData().toInt());
    } else {
        settings.setString("recording/chartName", storedChartName_);
        settings.setInt("recording/chartIndex", storedChartIndex_);
    }
    settings.setString("recording/chartValueSeparator", chartValueSeparator->text());
    settings.setInt("recording/chartInterpolateNumber", chartInterpolateNumber->value());
    settings.setReal("recording/extraExportScale", extraScale->value());
    settings.setReal("recording/extraExportRotation", extraRotation->value());

    settings.setString("recording/optiTrackIP", optiTrackIP->text());
}

// The button's role decides, not its text: AcceptRole saves, ApplyRole saves and asks for the
// re-export, and any other role closes the dialog before anything is written.
void RecordingSettings::buttonBox_clicked(QAbstractButton* button) {
    try {
        const QDialogButtonBox::ButtonRole role = buttonBox->buttonRole(button);
        if (role != QDialogButtonBox::AcceptRole && role != QDialogButtonBox::ApplyRole) {
            reject();
            return;
        }
        saveSettings();
        // Set after saveSettings has returned, so a save that throws leaves no request behind in
        // the dialog that stays open.
        if (role == QDialogButtonBox::ApplyRole) reExportRequested = true;
        accept();
    } catch (const std::exception& e) {
        // The dialog stays open: closing it would look like a successful save.
        logAtLevel(1, "RecordingSettings: cannot save the export settings: %s", e.what());
    }
}

// Copies the first matching row of PRESETS into the combos. Text that matches no row, such as
// "<Custom>", changes nothing.
void RecordingSettings::presetChanged() {
    try {
        // Applying a preset must not turn it into "<Custom>".
        const QSignalBlocker b1(sceneScale), b2(namingConvention), b3(forwardAxis), b4(upAxis), b5(handedness),
            b6(primaryBoneAxis), b7(secondaryBoneAxis);
        const QString chosen = presetName->currentText();
        for (const Preset& p : PRESETS) {
            if (!chosen.contains(QLatin1String(p.name), Qt::CaseSensitive)) continue;
            sceneScale->setCurrentIndex(p.sceneScale);
            namingConvention->setCurrentIndex(p.namingConvention);
            forwardAxis->setCurrentIndex(p.forwardAxis);
            upAxis->setCurrentIndex(p.upAxis);
            handedness->setCurrentIndex(p.handedness);
            primaryBoneAxis->setCurrentIndex(p.primaryBoneAxis);
            secondaryBoneAxis->setCurrentIndex(p.secondaryBoneAxis);
            rootBoneMode->setCurrentIndex(p.rootBoneMode);
            if (p.writeBVH) writeBVH->setChecked(true);
            break;
        }
    } catch (const std::exception& e) {
        logWarning("RecordingSettings: preset: %s", e.what());
    }
}

void RecordingSettings::axisOrScaleChanged() {
    try {
        // The last item has to remain "<Custom>". Its text matches no preset, so choosing it
        // leaves the other combos alone even if presetChanged runs in response.
        presetName->setCurrentIndex(presetName->count() - 1);
    } catch (const std::exception& e) {
        logWarning("RecordingSettings: %s", e.what());
    }
}
