// The export settings dialog driven as a user would: what it shows, that
// opening and saving keeps every key, the presets, Discard, the re-export
// button and the small form rules (mirrored camera boxes, the interpolation
// count, the one-character separator).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ShotListTestSupport.h"
#include "common/chart/DefaultCharts.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/RecordingSettings.h"

using namespace shot_test;

namespace {

// In the order of the "Preset:" list, so a position here is both the row to choose and the number
// stored under recording/preset; "<Custom>" is 10.
const char* const PRESETS[] = {"Orvanti", "Maya",   "Motion Builder", "3ds Max", "Blender", "Unreal",
                               "Unity",   "CryEngine", "iClone",      "uvo",     "<Custom>"};

// One key as it is stored before the dialog opens and as Save leaves it. The
// variant's type says how the key is written and read.
struct KeyCase {
    const char* key;
    QVariant stored;
    // Differs from stored where the form cannot show the stored value and Save writes what it
    // shows instead.
    QVariant expected;
};

// The variant's type picks the setter. Table rows must therefore be written with the right
// literal: 1.0 goes through setReal, while 1 would go through setInt. Texts take the default
// branch.
void store(const char* key, const QVariant& v) {
    UiSettings& s = UiSettings::instance();
    switch (v.type()) {
    case QVariant::Bool: s.setBool(key, v.toBool()); break;
    case QVariant::Int: s.setInt(key, v.toInt()); break;
    case QVariant::Double: s.setReal(key, v.toDouble()); break;
    default: s.setString(key, v.toString()); break;
    }
}

// The value read back gets its type from the expected one, so both sides of a comparison have been
// through the same kind of getter.
QVariant readBack(const char* key, const QVariant& like) {
    UiSettings& s = UiSettings::instance();
    switch (like.type()) {
    case QVariant::Bool: return s.getBoolValue(key);
    case QVariant::Int: return s.getValue(key);
    case QVariant::Double: return s.getReal(key);
    default: return s.getText(key);
    }
}

bool sameValue(const QVariant& a, const QVariant& b) {
    // The tolerance is absolute and tight: 0.0032808 and 0.00328083989 lie about 4e-8 apart and
    // count as different, so a scale that snaps to an item's factor is noticed.
    if (a.type() == QVariant::Double) return std::fabs(a.toDouble() - b.toDouble()) < 1e-12;
    return a == b;
}

std::string show(const QVariant& v) { return v.toString().toStdString(); }

// Every key the dialog owns, at its declared default.
std::vector<KeyCase> declaredDefaults() {
    // A key added to the dialog belongs here too: SetUp stores this list before each test, and the
    // test without charts checks that it survives a Save.
    const std::vector<std::pair<const char*, QVariant>> defaults = {
        {"recording/preset", 0},
        {"recording/namingConvention", 0},
        {"recording/chartTimeLine", 0},
        {"recording/chartAngleUnits", 1},
        {"recording/sceneScale", 1.0},
        {"recording/forwardAxis", 5},
        {"recording/upAxis", 2},
        {"recording/handedness", 2},
        {"recording/primaryBoneAxis", 0},
        {"recording/secondaryBoneAxis", 1},
        {"recording/rootBoneMode", 1},
        {"recording/exportFramerateSubsampling", 0},
        {"recording/extraExportScale", 1.0},
        {"recording/extraExportRotation", 0.0},
        {"recording/insertTPose", false},
        {"recording/writeFBX", true},
        {"recording/saveCameras", true},
        {"recording/saveMotion", true},
        {"recording/saveMesh", true},
        {"recording/saveProxies", false},
        {"recording/saveARTags", false},
        {"recording/usePreRotations", true},
        {"recording/fbxUseSkeletonName", true},
        {"recording/fbxExportEndEffectors", true},
        {"recording/fbxASCII", false},
        {"recording/fbxPerActor", true},
        {"recording/writeBVH", false},
        {"recording/bvhOnlyRootTranslation", true},
        {"recording/bvhRotationOrder", 6},
        {"recording/writeC3D", false},
        {"recording/markerSet", "Orvanti Virtual"},
        {"recording/c3dJointAngles", false},
        {"recording/c3dMaxMarkerNameLength", 4},
        {"recording/csvQuaternions", false},
        {"recording/writePluginGait", false},
        {"recording/csvFingers", false},
        {"recording/write2dJointLocations", false},
        {"recording/distort2dJointLocations", false},
        {"recording/writeFaceCSV", false},
        {"recording/writeProjectedJointLocations", false},
        {"recording/writeNuvaAngles", false},
        {"recording/writeOccupancy", false},
        {"recording/writeChart", false},
        {"recording/chartIndex", 0},
        {"recording/chartName", ""},
        {"recording/chartExportMode", 0},
        {"recording/chartInterpolate", false},
        {"recording/chartInterpolateNumber", 100},
        {"recording/chartValueSeparator", ","},
        {"recording/exportAgisoftCalibration", false},
        {"recording/writeBackgroundImages", false},
        {"recording/exportUndistortedVideos", false},
        {"recording/writeMVNX", false},
        {"recording/writeForgeProject", false},
        {"recording/autoAddBatch", false},
        {"recording/tellOptiTrack", false},
        {"recording/optiTrackIP", ""},
    };
    std::vector<KeyCase> out;
    // Stored and expected start out equal; a test that knows of a conversion changes the expected
    // value in its own copy.
    for (const auto& d : defaults) out.push_back({d.first, d.second, d.second});
    return out;
}

// Gives each test a known store, a folder of marker sets and its own chart presets, and drives the
// dialog with mouse and keyboard events. Tests store values first and then call open(), because
// the dialog fills its form from the store when it opens.
class RecordingSettingsTest : public ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        // The chart presets are shared by the whole process, so a copy is kept before they are
        // reset, and TearDown puts it back.
        savedCharts = DefaultCharts::instance();
        resetDefaultChartsForTesting();
        markerSets = mkdir("actors");
        // The names mix upper and lower case to show the sorting, and notes.txt has the wrong
        // extension, so it must not turn up in the list.
        for (const char* f : {"beta.markerset", "Alpha.markerset", "Orvanti Virtual.markerset", "notes.txt"})
            writeFile(std::string("actors/") + f, "");
        // A folder whose name ends like a marker set must not be listed either.
        mkdir("actors/folder.markerset");
        UiSettings::instance().setString("actors/pathToDefault", QString::fromStdString(markerSets));
        // Stored explicitly, so that snapshots hold these keys from the start and a Save does not
        // add them as new ones.
        for (const KeyCase& k : declaredDefaults()) store(k.key, k.stored);
    }
    void TearDown() override {
        // The dialog goes first, while the charts and settings it was built on are still in place.
        dialog.reset();
        DefaultCharts::instance() = savedCharts;
        ShotManagementTest::TearDown();
    }

    // Chart presets whose indices are not their rows.
    static void fillCharts() {
        // The map is keyed by chart index: rows 0, 1 and 2 of the list stand for the indices 2, 5
        // and 11. Code that mixes up row and index then picks another chart or none.
        auto& presets = DefaultCharts::instance().presets;
        presets.clear();
        presets[2] = std::make_shared<Chart>(2, "Knee Angles", std::vector<Curve_p>{}, std::vector<Curve3D_p>{}, 0);
        presets[5] = std::make_shared<Chart>(5, "Hip Angles", std::vector<Curve_p>{}, std::vector<Curve3D_p>{}, 0);
        presets[11] = std::make_shared<Chart>(11, "Gait Speed", std::vector<Curve_p>{}, std::vector<Curve3D_p>{}, 0);
    }

    // Replaces the dialog of an earlier call, so a reference returned before is dead afterwards.
    // The new dialog is built before the old one is destroyed. recordedShot decides whether the
    // re-export button exists.
    RecordingSettings& open(bool recordedShot = false) {
        dialog = std::make_unique<RecordingSettings>(nullptr, recordedShot);
        dialog->show();
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return *dialog;
    }

    // Gives null when the box has no such button, which click() reports as a failure.
    QPushButton* button(QDialogButtonBox::StandardButton which) { return dialog->buttonBox->button(which); }
    void click(QAbstractButton* b) {
        ASSERT_TRUE(b);
        // The form is longer than its scroll area, and a mouse event needs its target in view.
        dialog->scrollArea_2->ensureWidgetVisible(b);
        // Clicks near the left edge, where a check box has its indicator. A check box reacts only
        // on its indicator and text, so the middle of a wide one with a short text could miss.
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(8, b->height() / 2));
    }
    void save() { click(button(QDialogButtonBox::Save)); }

    // Picks a row the way a keyboard user does in the open list.
    void choose(QComboBox* combo, int row) {
        // The list is opened with the mouse, and the keys are sent to the list itself. Going
        // through the open list changes the combo as a user's choice does, which setCurrentIndex
        // would not show.
        ASSERT_TRUE(combo);
        dialog->scrollArea_2->ensureWidgetVisible(combo);
        QTest::mouseClick(combo, Qt::LeftButton);
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, 10000)) << "no list opened";
        // Home puts the cursor on row 0 whatever was current, even nothing, so that exactly row
        // presses of Down reach the wanted item.
        QTest::keyClick(list, Qt::Key_Home);
        for (int i = 0; i < row; ++i) QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        // Waits for the list to close, as an open popup would swallow the next click of the test.
        ASSERT_TRUE(QTest::qWaitFor([list] { return !list->isVisible(); }, 10000)) << "the list stayed open";
    }
    // Toggles a checkable group by its title's check box, from the keyboard.
    void toggleGroup(QGroupBox* group) {
        // Space toggles a checkable group only while it has the focus, hence setFocus before the
        // key.
        dialog->scrollArea_2->ensureWidgetVisible(group);
        group->setFocus();
        QTest::keyClick(group, Qt::Key_Space);
    }

    // The whole store as its file holds it.
    static std::map<QString, QVariant> snapshot() {
        UiSettings& s = UiSettings::instance();
        // Pending writes have to reach the file before it is read through a second QSettings
        // object.
        s.sync();
        QSettings file(s.fileName(), QSettings::IniFormat);
        std::map<QString, QVariant> out;
        // A map sorted by key lets two snapshots be compared as a whole, whatever the order of the
        // keys in the file.
        for (const QString& key : file.allKeys()) out[key] = file.value(key);
        return out;
    }

    // Opens over the stored cases, saves unchanged, and compares every key:
    // those of the table with their expected values, all others untouched.
    void openAndSave(const char* name, const std::vector<KeyCase>& cases) {
        // The case name goes into the trace because one test calls this several times with
        // different tables.
        SCOPED_TRACE(name);
        for (const KeyCase& k : cases) store(k.key, k.stored);
        // Taken after the cases are stored, so that storing them does not itself count as a
        // change.
        const std::map<QString, QVariant> before = snapshot();
        open();
        save();
        // Save must close the dialog as accepted and must not ask for a re-export.
        EXPECT_EQ(dialog->result(), int(QDialog::Accepted));
        EXPECT_FALSE(dialog->reExportRequested);
        for (const KeyCase& k : cases) {
            const QVariant now = readBack(k.key, k.expected);
            EXPECT_TRUE(sameValue(now, k.expected))
                << k.key << ": stored " << show(k.stored) << ", after Save " << show(now) << ", expected "
                << show(k.expected);
        }
        const std::map<QString, QVariant> after = snapshot();
        for (const auto& kv : after) {
            bool listed = false;
            // Keys of the table were compared above with their expected values, which may differ
            // from the stored ones, so they are left out here.
            for (const KeyCase& k : cases) listed = listed || kv.first == k.key;
            if (listed) continue;
            auto was = before.find(kv.first);
            // A key that Save adds to the store fails as well as one whose value changed.
            EXPECT_TRUE(was != before.end() && was->second == kv.second)
                << kv.first.toStdString() << " changed to " << show(kv.second);
        }
        // Destroyed here so that the next case starts from the store and not from widgets still
        // holding these values.
        dialog.reset();
    }

    std::string markerSets;
    std::unique_ptr<RecordingSettings> dialog;
    // The copy taken in SetUp, before the presets were reset.
    DefaultCharts savedCharts;
};

// Pins what the user sees: texts, item order, ranges and tool tips. Item order matters beyond
// looks, as many settings store the item index; moving an item would change what existing settings
// mean.
TEST_F(RecordingSettingsTest, FormAsTheUserSeesIt) {
    // The charts must be there before open(), which fills the chart list from them.
    fillCharts();
    RecordingSettings& d = open();
    EXPECT_EQ(d.objectName(), "RecordingSettings");
    EXPECT_EQ(d.windowTitle(), "Export Settings");
    // The export page is shown first although the video page has index 0, and the two buttons that
    // switch pages stay hidden.
    EXPECT_EQ(d.pages->currentWidget(), d.exportPage);
    EXPECT_EQ(d.pages->indexOf(d.videoEncodingPage), 0);
    EXPECT_FALSE(d.selectVideoPage->isVisible());
    EXPECT_FALSE(d.selectExportPage->isVisible());
    EXPECT_TRUE(d.selectExportPage->isChecked());
    EXPECT_FALSE(d.selectVideoPage->isChecked());
    EXPECT_TRUE(d.findChild<QScrollArea*>("scrollArea_2")->widgetResizable());

    // Buttons: Save and Discard, no re-export without a recorded shot.
    EXPECT_TRUE(button(QDialogButtonBox::Save));
    EXPECT_TRUE(button(QDialogButtonBox::Discard));
    EXPECT_EQ(d.buttonBox->buttons().size(), 2);
    // The pointer stays null without a recorded shot; other code asks it whether the re-export is
    // offered.
    EXPECT_EQ(d.saveAndReExport, nullptr);

    struct Items {
        const char* name;
        std::vector<const char*> items;
    };
    // The table gives the complete lists in order, so an extra item fails as much as a missing
    // one.
    const std::vector<Items> combos = {
        {"presetName", {std::begin(PRESETS), std::end(PRESETS)}},
        {"namingConvention", {"MotionBuilder/Maya", "3ds Max", "Unreal", "HAnim Humanoid", "XSens", "SMPL", "Theia"}},
        {"chartTimeLine", {"Timestamps", "Frames"}},
        {"chartAngleUnits", {"Radians", "Degrees"}},
        {"sceneScale", {"mm", "cm", "dm", "m", "inches", "feet", "yards"}},
        {"forwardAxis", {"+X", "-X", "+Y", "-Y", "+Z", "-Z"}},
        {"upAxis", {"+X", "-X", "+Y", "-Y", "+Z", "-Z"}},
        {"handedness", {"Right-Handed", "Left-Handed"}},
        {"primaryBoneAxis", {"X", "Y", "Z"}},
        {"secondaryBoneAxis", {"Forward", "Back"}},
        {"rootBoneMode",
         {"Do Not Add Root Bone", "Add Static Root Bone (Motion on Hips Bone)",
          "Add 2D Motion on Root Bone + 4D on Hips Bone", "Add Full Motion on Root Bone"}},
        {"framerateSubsampling",
         {"Full Framerate", "1/2 Framerate", "1/3 Framerate", "1/4 Framerate", "1/5 Framerate", "1/6 Framerate",
          "1/7 Framerate", "1/8 Framerate", "1/9 Framerate", "1/10 Framerate"}},
        {"oneFBXperActor", {"One FBX File with all Actors", "One FBX File per Actor"}},
        {"bvhRotationOrder", {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"}},
        // Sorted ignoring case, the extension cut off; no folders, no other files.
        {"markerSet", {"Qualisys Sports", "Alpha", "beta", "Orvanti Virtual"}},
        {"eulerOrQuaternion", {"Euler Angles", "Quaternions"}},
        {"chartNames", {"Knee Angles", "Hip Angles", "Gait Speed"}},
        {"chartExportMode", {"CSV One File", "CSV Multiple Files"}},
    };
    for (const Items& c : combos) {
        auto* combo = d.findChild<QComboBox*>(c.name);
        ASSERT_TRUE(combo) << c.name;
        std::vector<std::string> shown, wanted;
        for (int i = 0; i < combo->count(); ++i) shown.push_back(combo->itemText(i).toStdString());
        for (const char* t : c.items) wanted.push_back(t);
        EXPECT_EQ(shown, wanted) << c.name;
        // The frame rate list is the one combo here that is not a VellimComboBox, and the check
        // holds both ways.
        EXPECT_EQ(qobject_cast<VellimComboBox*>(combo) != nullptr, std::string(c.name) != "framerateSubsampling")
            << c.name;
    }
    // The row carries the chart's index as item data: row 2 is "Gait Speed" with index 11.
    EXPECT_EQ(d.chartNames->itemData(2).toInt(), 11);

    // Labels beside their fields.
    auto labelOf = [&d](const char* field) {
        // The fields are spread over several form layouts, so they are searched in turn. A field
        // without a label gives an empty text, which then fails against the table.
        QWidget* w = d.findChild<QWidget*>(field);
        for (QFormLayout* form : d.findChildren<QFormLayout*>())
            if (auto* l = qobject_cast<QLabel*>(form->labelForField(w))) return l->text().toStdString();
        return std::string();
    };
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"presetName", "Preset:"},
        {"namingConvention", "Naming Convention:"},
        {"chartTimeLine", "Frames / Timestamps:"},
        {"chartAngleUnits", "Angle Units:"},
        {"sceneScale", "Scale To:"},
        {"forwardAxis", "Forward Axis:"},
        {"upAxis", "Up Axis:"},
        {"handedness", "Coordinate System:"},
        {"primaryBoneAxis", "Primary Bone Axis:"},
        {"secondaryBoneAxis", "Secondary Bone Axis:"},
        {"framerateSubsampling", "Export Framerate:"},
        {"extraScale", "Additional Scale:"},
        {"extraRotation", "Additional Rotation:"},
        {"bvhRotationOrder", "Rotation Order:"},
        {"markerSet", "Marker Set:"},
        {"chartValueSeparator", "Value Separator:"},
        {"optiTrackIP", "OptiTrack IP:"},
    };
    for (const auto& l : labels) EXPECT_EQ(labelOf(l.first), l.second) << l.first;

    // Group titles and check texts with their tool tips.
    const std::vector<std::tuple<const char*, const char*, const char*>> texts = {
        {"groupBox", "Preset Details", ""},
        {"writeFBX", "Wri&te FBX", "Write an FBX file"},
        {"writeBVH", "Write BVH", ""},
        {"writeC3D", "Write C&3D", ""},
        {"groupBox_3", "Write CSV", ""},
        {"writePluginGait", "Write Full CSV", ""},
        {"export2dJoints", "Write 2D Joints", ""},
        {"writeChart", "Write Chart CSV", ""},
        {"groupBox_4", "Write Camera Data", ""},
        {"optiTrackGroup", "OptiTrack:", ""},
        {"insertTPose", "Insert T-Pose at Frame 0", "Insert actors in T-pose at frame 0"},
        {"saveCameras", "Cameras", "Store cameras in the FBX file"},
        {"saveMotion", "Motion", "Store actor motion in the FBX file"},
        {"saveMesh", "Mesh", "Store meshes for the actors"},
        {"saveProxies", "Proxies", "Store proxies for the actors"},
        {"saveARTags", "AR-Tags", ""},
        {"usePreRotations", "Use Pre-Rotations", "Rotate bones to point towards the child"},
        {"useSkeletonName", "Use Skeleton Name", "Name bones \"skeletonname:bonename\" or just \"bonename\""},
        {"exportEndEffectors", "Export End Effectors", ""},
        {"fbxASCII", "Export as ASCII", ""},
        {"bvhOnlyRootTranslation", "Ignore Non-Root Translations", ""},
        {"c3dJointAngles", "Store Joint Angles", ""},
        {"truncateC3DMarkerNames", "Truncate Marker Names to 4 Characters", ""},
        {"csvFingers", "Write Fingers", ""},
        {"writeCamerasCSV", "Write Cameras", ""},
        {"distort2dJoints", "Distort 2D Joint Locations", ""},
        {"writeFaceCSV", "Write Face Tracking Data", ""},
        {"exportProjectedJoints", "Write Projected 3D Joint Locations", ""},
        {"writeNuvaCSV", "Write Alternative Angles", ""},
        {"writeOccupancy", "Write Occupancy", ""},
        {"chartInterpolate", "Interpolate:", ""},
        {"exportAgisoftCalibration", "Write Agisoft Camera Calibration File", ""},
        {"writeBackgroundImages", "Write Background Images", "Store background images"},
        {"exportUndistortedVideos", "Write Undistorted Videos (slow)", ""},
        {"writeMVNX", "Write MVNX", ""},
        {"writeForgeProject", "Write Orvanti Forge 1.0 Project", "Write Orvanti Forge project"},
        {"addToBatchList", "Automatically Add to Batch-List",
         "Add shot to post-processing batch list when stopping recording."},
        {"tellOptiTrack", " Start/Stop Recording OptiTrack", ""},
    };
    for (const auto& t : texts) {
        QWidget* w = d.findChild<QWidget*>(std::get<0>(t));
        ASSERT_TRUE(w) << std::get<0>(t);
        // The static casts rely on the table naming nothing but group boxes and buttons; a widget
        // of another kind needs its own branch here.
        const QString text = qobject_cast<QGroupBox*>(w) ? static_cast<QGroupBox*>(w)->title()
                                                         : static_cast<QAbstractButton*>(w)->text();
        EXPECT_EQ(text.toStdString(), std::get<1>(t));
        EXPECT_EQ(w->toolTip().toStdString(), std::get<2>(t)) << std::get<0>(t);
    }
    // A checkable group is the switch for its export as well as its frame. The three groups below
    // merely gather other settings and have no switch.
    for (const char* g : {"writeFBX", "writeBVH", "writeC3D", "writePluginGait", "export2dJoints", "writeChart"})
        EXPECT_TRUE(d.findChild<QGroupBox*>(g)->isCheckable()) << g;
    for (const char* g : {"groupBox", "groupBox_3", "groupBox_4"})
        EXPECT_FALSE(d.findChild<QGroupBox*>(g)->isCheckable()) << g;
    EXPECT_EQ(d.sceneScale->toolTip(), "How would you like to scale the scene?");
    EXPECT_EQ(d.sceneScaleLabel->toolTip(), "How would you like to scale the scene?");

    // Ranges, steps, decimals and the reset values of the spin boxes.
    EXPECT_EQ(d.extraScale->decimals(), 5);
    // The lower limit keeps the scale above zero, and five decimals are enough to show it.
    EXPECT_DOUBLE_EQ(d.extraScale->minimum(), 0.0001);
    EXPECT_DOUBLE_EQ(d.extraScale->maximum(), 10000);
    EXPECT_DOUBLE_EQ(d.extraScale->singleStep(), 0.1);
    EXPECT_DOUBLE_EQ(d.extraScale->defaultValue(), 1);
    EXPECT_EQ(d.extraRotation->decimals(), 2);
    EXPECT_DOUBLE_EQ(d.extraRotation->minimum(), -360);
    EXPECT_DOUBLE_EQ(d.extraRotation->maximum(), 360);
    EXPECT_DOUBLE_EQ(d.extraRotation->singleStep(), 90);
    EXPECT_EQ(d.extraRotation->suffix(), QString::fromUtf8("\xC2\xB0"));
    EXPECT_DOUBLE_EQ(d.extraRotation->defaultValue(), 0);
    EXPECT_EQ(d.chartInterpolateNumber->minimum(), 0);
    EXPECT_EQ(d.chartInterpolateNumber->maximum(), 10000);
    EXPECT_EQ(d.chartInterpolateNumber->defaultValue(), 100);
    EXPECT_EQ(d.maxThreadCount->minimum(), 1);
    EXPECT_EQ(d.maxThreadCount->maximum(), 100);
    EXPECT_EQ(d.maxThreadCount->value(), 4);
    EXPECT_EQ(d.maxThreadCount->toolTip(), "Maximum number of threads used for recording videos.");
    EXPECT_EQ(d.maxThreadCountLabel->text(), "Max. Threads:");
    EXPECT_EQ(d.chartValueSeparator->maxLength(), 1);
    EXPECT_EQ(d.gridLayout->count(), 0);

    // A stored spin value other than the reset value shows the reset button.
    EXPECT_FALSE(d.extraScale->resetButton()->isVisible());
    d.extraScale->setFocus();
    d.extraScale->selectAll();
    QTest::keyClicks(d.extraScale, "2");
    // Tab ends the edit, so that the typed text has been taken as the value before it is checked.
    QTest::keyClick(d.extraScale, Qt::Key_Tab);
    EXPECT_DOUBLE_EQ(d.extraScale->value(), 2);
    EXPECT_TRUE(d.extraScale->resetButton()->isVisible());

    // The address field takes digits and dots in the shape of an IPv4 address only.
    d.optiTrackIP->setFocus();
    // The x is refused, then the dot after it, since a fourth number cannot be followed by
    // another; the 7 still fits and turns 12 into 127.
    QTest::keyClicks(d.optiTrackIP, "10.0.0.12x.7");
    EXPECT_EQ(d.optiTrackIP->text(), "10.0.0.127");
    d.optiTrackIP->clear();
    QTest::keyClicks(d.optiTrackIP, "host");
    EXPECT_EQ(d.optiTrackIP->text(), "");
}

// Opening and saving without changes writes back what it found; where the
// form cannot show a stored value, the table gives what Save leaves.
TEST_F(RecordingSettingsTest, OpenAndSaveKeepsEveryKey) {
    // Needed before the first case, which stores index 2 and expects it back as a chart that
    // exists.
    fillCharts();
    // As no value equals its default, a key that the dialog does not load, or that Save resets to
    // the default, shows up in the comparison.
    openAndSave("every key away from its default",
                {
                    {"recording/preset", 3, 3},
                    {"recording/namingConvention", 6, 6},
                    {"recording/chartTimeLine", 1, 1},
                    {"recording/chartAngleUnits", 0, 0},
                    {"recording/sceneScale", 0.0393701, 0.0393701},
                    {"recording/forwardAxis", 1, 1},
                    {"recording/upAxis", 3, 3},
                    {"recording/handedness", 1, 1},
                    {"recording/primaryBoneAxis", 2, 2},
                    {"recording/secondaryBoneAxis", 0, 0},
                    {"recording/rootBoneMode", 3, 3},
                    {"recording/exportFramerateSubsampling", 9, 9},
                    {"recording/extraExportScale", 2.5, 2.5},
                    {"recording/extraExportRotation", -90.0, -90.0},
                    {"recording/insertTPose", true, true},
                    {"recording/writeFBX", false, false},
                    {"recording/saveCameras", false, false},
                    {"recording/saveMotion", false, false},
                    {"recording/saveMesh", false, false},
                    {"recording/saveProxies", true, true},
                    {"recording/saveARTags", true, true},
                    {"recording/usePreRotations", false, false},
                    {"recording/fbxUseSkeletonName", false, false},
                    {"recording/fbxExportEndEffectors", false, false},
                    {"recording/fbxASCII", true, true},
                    {"recording/fbxPerActor", false, false},
                    {"recording/writeBVH", true, true},
                    {"recording/bvhOnlyRootTranslation", false, false},
                    {"recording/bvhRotationOrder", 33, 33},
                    {"recording/writeC3D", true, true},
                    {"recording/markerSet", "beta", "beta"},
                    {"recording/c3dJointAngles", true, true},
                    {"recording/c3dMaxMarkerNameLength", 100, 100},
                    {"recording/csvQuaternions", true, true},
                    {"recording/writePluginGait", true, true},
                    {"recording/csvFingers", true, true},
                    {"recording/write2dJointLocations", true, true},
                    {"recording/distort2dJointLocations", true, true},
                    {"recording/writeFaceCSV", true, true},
                    {"recording/writeProjectedJointLocations", true, true},
                    {"recording/writeNuvaAngles", true, true},
                    {"recording/writeOccupancy", true, true},
                    {"recording/writeChart", true, true},
                    // Index 2 is the first row; row 2 would be another chart.
                    {"recording/chartIndex", 2, 2},
                    {"recording/chartName", "Knee Angles", "Knee Angles"},
                    {"recording/chartExportMode", 1, 1},
                    {"recording/chartInterpolate", true, true},
                    {"recording/chartInterpolateNumber", 250, 250},
                    {"recording/chartValueSeparator", ";", ";"},
                    {"recording/exportAgisoftCalibration", true, true},
                    {"recording/writeBackgroundImages", true, true},
                    {"recording/exportUndistortedVideos", true, true},
                    {"recording/writeMVNX", true, true},
                    {"recording/writeForgeProject", true, true},
                    {"recording/autoAddBatch", true, true},
                    // Kept although the recording page is never shown.
                    {"recording/tellOptiTrack", true, true},
                    {"recording/optiTrackIP", "192.168.10.20", "192.168.10.20"},
                });

    // Two rules meet here. A stored number without an item, such as upAxis 17 with six items,
    // leaves the combo without a current item and is kept by Save. Scale, rotation order, name
    // length and marker set are turned into something the form can show: the length has just a
    // check box behind it, so it becomes 4 or 100, and 10 ends as 100.
    openAndSave("values the form cannot show",
                {
                    // The declared default lies outside "Right-Handed", "Left-Handed".
                    {"recording/handedness", 2, 2},
                    {"recording/upAxis", 17, 17},
                    {"recording/preset", -3, -3},
                    {"recording/namingConvention", 7, 7},
                    // A chart this build has no preset for.
                    {"recording/chartIndex", 77, 77},
                    {"recording/chartName", "My gait chart", "My gait chart"},
                    // Conversions to what the form can show.
                    {"recording/sceneScale", 0.5, 1.0},
                    {"recording/bvhRotationOrder", 7, 6},
                    {"recording/c3dMaxMarkerNameLength", 10, 100},
                    {"recording/markerSet", "Nowhere", "Qualisys Sports"},
                    {"recording/chartValueSeparator", "", ""},
                });

    // A scale near an item's factor selects that item, and Save writes the exact factor: 0.0032808
    // becomes 0.00328083989. Marker sets have no such tolerance, so a difference in case alone
    // falls back to the first item. Index -1 matches no chart and keeps its old name.
    openAndSave("values close to an item",
                {
                    {"recording/sceneScale", 0.0032808, 0.00328083989},
                    {"recording/bvhRotationOrder", 36, 36},
                    {"recording/c3dMaxMarkerNameLength", 4, 4},
                    // Marker sets match by their exact text.
                    {"recording/markerSet", "orvanti virtual", "Qualisys Sports"},
                    {"recording/chartIndex", -1, -1},
                    {"recording/chartName", "Old", "Old"},
                });

    // The name stored beside it is still "Old" from the case above, so the chart shown must be
    // found by its index and not by its name.
    store("recording/chartIndex", 5);
    RecordingSettings& d = open();
    EXPECT_EQ(d.chartNames->currentText(), "Hip Angles");
    // This check and the next two rest on what the calls above left in the store: handedness 2 has
    // no item, rotation order 36 is "ZYX", and the unknown marker set was saved as the first one.
    EXPECT_EQ(d.handedness->currentIndex(), -1);
    EXPECT_EQ(d.bvhRotationOrder->currentText(), "ZYX");
    EXPECT_EQ(d.markerSet->currentText(), "Qualisys Sports");
}

TEST_F(RecordingSettingsTest, DeclaredDefaultsSurviveOpenAndSaveWithoutCharts) {
    // A copy to edit: one default cannot survive here, since its file is removed below.
    std::vector<KeyCase> cases = declaredDefaults();
    // "Orvanti Virtual" is an item only while its file lies in the actors folder.
    QDir(QString::fromStdString(markerSets)).remove("Orvanti Virtual.markerset");
    for (KeyCase& k : cases)
        if (std::string(k.key) == "recording/markerSet") k.expected = "Qualisys Sports";
    // fillCharts() is not called, so the stored chart index 0 has no row to match and must still
    // be 0 afterwards.
    openAndSave("declared defaults, no chart presets", cases);

    RecordingSettings& d = open();
    // An empty chart list is a normal state and must not stop the dialog from opening or saving.
    EXPECT_EQ(d.chartNames->count(), 0);
    EXPECT_EQ(d.handedness->currentIndex(), -1) << "opens without a current item";
    // Picking an item by hand is what gets saved.
    choose(d.handedness, 1);
    save();
    // The choice replaces the stored 2, which an untouched combo would have kept.
    EXPECT_EQ(UiSettings::instance().getValue("recording/handedness"), 1);
    // Without a chart to pick, Save leaves index and name as they were instead of writing the -1
    // of an empty list.
    EXPECT_EQ(UiSettings::instance().getValue("recording/chartIndex"), 0);
    EXPECT_EQ(UiSettings::instance().getText("recording/chartName"), "");
}

TEST_F(RecordingSettingsTest, ChoosingAPresetSetsItsEightCombos) {
    // The eight columns after the preset are item indices as shown in the lists. For the scale
    // that differs from the stored value, which is a factor.
    struct Row {
        int preset;
        int sceneScale, naming, forward, up, hand, primary, secondary, root;
    };
    // Item indices of "Scale To:", naming, forward, up, handedness, primary and
    // secondary bone axis and root bone mode for each preset.
    const Row rows[] = {
        {0, 0, 0, 5, 2, 0, 0, 1, 0}, // Orvanti
        {1, 1, 0, 4, 2, 0, 0, 0, 1}, // Maya
        {2, 1, 0, 4, 2, 0, 0, 1, 1}, // Motion Builder
        {3, 4, 1, 0, 4, 0, 0, 1, 1}, // 3ds Max
        {4, 5, 0, 2, 4, 0, 1, 1, 1}, // Blender
        {5, 1, 0, 3, 4, 1, 0, 0, 1}, // Unreal
        {6, 3, 0, 4, 2, 0, 0, 1, 1}, // Unity
        {7, 3, 0, 2, 4, 0, 0, 1, 1}, // CryEngine
        {8, 3, 0, 3, 4, 0, 0, 1, 1}, // iClone
        {9, 3, 0, 5, 2, 0, 0, 1, 0}, // uvo
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(PRESETS[r.preset]);
        // Start from "<Custom>" and values no preset uses (two combos without
        // a current item), so that every combo visibly changes.
        store("recording/preset", 10);
        // Stored as a factor, which selects item 2 of the scale list; no row of the table uses
        // that item.
        store("recording/sceneScale", 0.01);
        store("recording/namingConvention", 6);
        store("recording/forwardAxis", 1);
        store("recording/upAxis", 0);
        store("recording/handedness", 2);
        store("recording/primaryBoneAxis", 2);
        store("recording/secondaryBoneAxis", 5);
        store("recording/rootBoneMode", 3);
        // This and the next two are witnesses: a preset must leave angle units and frame rate
        // alone, and only "uvo" may switch the BVH export on.
        store("recording/writeBVH", false);
        store("recording/chartAngleUnits", 0);
        store("recording/exportFramerateSubsampling", 4);
        RecordingSettings& d = open();
        ASSERT_EQ(d.presetName->currentText(), "<Custom>");
        choose(d.presetName, r.preset);
        // Applying a preset moves the very combos whose change by hand selects "<Custom>", so the
        // dialog has to tell its own changes from the user's.
        EXPECT_EQ(d.presetName->currentText(), PRESETS[r.preset]) << "applying does not turn it into <Custom>";
        const std::vector<int> shown = {d.sceneScale->currentIndex(),      d.namingConvention->currentIndex(),
                                        d.forwardAxis->currentIndex(),     d.upAxis->currentIndex(),
                                        d.handedness->currentIndex(),      d.primaryBoneAxis->currentIndex(),
                                        d.secondaryBoneAxis->currentIndex(), d.rootBoneMode->currentIndex()};
        // For Blender the row reads: scale item 5 "feet", naming 0, forward 2 "+Y", up 4 "+Z",
        // right-handed, primary axis 1 "Y", secondary axis 1 "Back" and root mode 1.
        EXPECT_EQ(shown, (std::vector<int>{r.sceneScale, r.naming, r.forward, r.up, r.hand, r.primary, r.secondary,
                                           r.root}));
        EXPECT_EQ(d.writeBVH->isChecked(), std::string(PRESETS[r.preset]) == "uvo");
        // Nothing else moves.
        EXPECT_EQ(d.chartAngleUnits->currentIndex(), 0);
        EXPECT_EQ(d.framerateSubsampling->currentIndex(), 4);
        save();
        EXPECT_EQ(UiSettings::instance().getValue("recording/preset"), r.preset);
        // The scale is stored as the factor that belongs to the item, so the expected index is
        // looked up in the dialog's own factor list.
        EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("recording/sceneScale"),
                         RecordingSettings::sceneScaleFactors()[size_t(r.sceneScale)]);
        // The stored 5 had no item and would have been kept; the preset gave the combo an item, so
        // Save now writes its index.
        EXPECT_EQ(UiSettings::instance().getValue("recording/secondaryBoneAxis"), r.secondary);
        // The next round stores new start values, which only a dialog opened afterwards picks up.
        dialog.reset();
    }
}

TEST_F(RecordingSettingsTest, HandChangesTurnThePresetIntoCustom) {
    // Only the preset is stored; the eight combos keep their declared defaults, which differ from
    // Maya's.
    store("recording/preset", 1);
    RecordingSettings& d = open();
    // Opening shows the stored combos even where they differ from the preset.
    EXPECT_EQ(d.presetName->currentText(), "Maya");
    // Maya would set "+Z" and "cm". The stored forward axis 5 and scale 1.0 win, so opening must
    // not apply the preset.
    EXPECT_EQ(d.forwardAxis->currentText(), "-Z");
    EXPECT_EQ(d.sceneScale->currentText(), "mm");

    // Root bone mode, frame rate, units and check boxes leave the preset alone.
    choose(d.rootBoneMode, 3);
    choose(d.framerateSubsampling, 2);
    choose(d.chartAngleUnits, 0);
    click(d.insertTPose);
    // Root bone mode is set by a preset but is not among the combos that turn it into "<Custom>".
    EXPECT_EQ(d.presetName->currentText(), "Maya");

    // Each of the seven connected combos turns it into "<Custom>" and changes nothing else.
    struct HandChange {
        QComboBox* combo;
        int row;
    };
    // The rows differ from Blender's items 5, 0, 2, 4, 0, 1 and 1, so each choice is a real
    // change; choosing the current item again would prove nothing.
    const HandChange changes[] = {{d.sceneScale, 2},      {d.namingConvention, 3}, {d.forwardAxis, 1},
                                  {d.upAxis, 0},          {d.handedness, 1},       {d.primaryBoneAxis, 2},
                                  {d.secondaryBoneAxis, 0}};
    for (const HandChange& c : changes) {
        SCOPED_TRACE(c.combo->objectName().toStdString());
        // Chosen anew in each round, because the previous change left "<Custom>" behind.
        choose(d.presetName, 4); // Blender
        ASSERT_EQ(d.presetName->currentText(), "Blender");
        // The root bone mode stands for the settings that a change by hand must leave untouched.
        const int rootBefore = d.rootBoneMode->currentIndex();
        choose(c.combo, c.row);
        EXPECT_EQ(c.combo->currentIndex(), c.row);
        EXPECT_EQ(d.presetName->currentText(), "<Custom>");
        EXPECT_EQ(d.rootBoneMode->currentIndex(), rootBefore);
    }

    // Choosing "<Custom>" itself changes nothing.
    auto eight = [&d] {
        // The same eight combos that a preset sets, read together so that two states can be
        // compared at once.
        return std::vector<int>{d.sceneScale->currentIndex(),      d.namingConvention->currentIndex(),
                                d.forwardAxis->currentIndex(),     d.upAxis->currentIndex(),
                                d.handedness->currentIndex(),      d.primaryBoneAxis->currentIndex(),
                                d.secondaryBoneAxis->currentIndex(), d.rootBoneMode->currentIndex()};
    };
    choose(d.presetName, 8); // iClone
    const std::vector<int> iClone = eight();
    // "<Custom>" is a row like the others but has no values of its own, so the iClone values have
    // to stay.
    choose(d.presetName, 10);
    EXPECT_EQ(d.presetName->currentText(), "<Custom>");
    EXPECT_EQ(eight(), iClone);

    // "uvo" turns the BVH export on, and a later preset leaves it on.
    ASSERT_FALSE(d.writeBVH->isChecked());
    // Of the presets, "uvo" is the one that touches a check box besides the combos.
    choose(d.presetName, 9);
    EXPECT_TRUE(d.writeBVH->isChecked());
    choose(d.presetName, 1);
    EXPECT_EQ(d.presetName->currentText(), "Maya");
    // Presets can switch the BVH export on but never off, so trying out "uvo" leaves a mark that
    // Save then stores.
    EXPECT_TRUE(d.writeBVH->isChecked());
    save();
    EXPECT_TRUE(UiSettings::instance().getBoolValue("recording/writeBVH"));
    EXPECT_EQ(UiSettings::instance().getValue("recording/preset"), 1);
    // Forward axis 4 and secondary axis 0 are Maya's items: what is saved is the last preset
    // applied, not the values the dialog opened with.
    EXPECT_EQ(UiSettings::instance().getValue("recording/forwardAxis"), 4);
    EXPECT_EQ(UiSettings::instance().getValue("recording/secondaryBoneAxis"), 0);
}

TEST_F(RecordingSettingsTest, DiscardEscapeAndCloseWriteNothing) {
    fillCharts();
    store("recording/handedness", 1);
    store("recording/optiTrackIP", "10.1.1.1");
    // Taken once before all three rounds, so something written in an earlier round would still
    // fail a later one.
    const std::map<QString, QVariant> before = snapshot();
    enum Leave { DISCARD, ESCAPE, CLOSE };
    for (Leave how : {DISCARD, ESCAPE, CLOSE}) {
        SCOPED_TRACE(int(how));
        // Opened with the re-export button present, to show that leaving this way does not ask for
        // the export either.
        RecordingSettings& d = open(true);
        choose(d.presetName, 5);
        // The chart group is off by default, and an unchecked group disables its children, so it
        // has to be switched on before a chart can be chosen.
        toggleGroup(d.writeChart);
        choose(d.chartNames, 2);
        click(d.fbxASCII);
        click(d.saveCameras);
        toggleGroup(d.writeC3D);
        EXPECT_TRUE(d.writeC3D->isChecked());
        d.chartValueSeparator->setFocus();
        d.chartValueSeparator->selectAll();
        QTest::keyClicks(d.chartValueSeparator, ":");
        d.optiTrackIP->setText("");
        // Discard has the destructive role, for which a button box emits neither accepted nor
        // rejected; the dialog has to react to the button itself in order to close.
        if (how == DISCARD) click(button(QDialogButtonBox::Discard));
        if (how == ESCAPE) QTest::keyClick(&d, Qt::Key_Escape);
        if (how == CLOSE) d.close();
        // All three ways must end as rejected, so a caller need not tell them apart.
        EXPECT_EQ(d.result(), int(QDialog::Rejected));
        EXPECT_FALSE(d.isVisible());
        EXPECT_FALSE(d.reExportRequested);
        // Compares the whole file, which also catches a setting written at once while editing
        // instead of on Save.
        EXPECT_EQ(snapshot(), before);
        dialog.reset();
    }
}

TEST_F(RecordingSettingsTest, SaveAndReExportSavesAsSaveDoesAndAsksForTheExport) {
    fillCharts();
    // The same edits, closed once by Save and once by "Save and Re-Export".
    auto edit = [this](RecordingSettings& d) {
        // The preset comes first because it sets eight combos at once. The other edits cover a
        // check box, a checkable group, a list inside that group and a spin box.
        choose(d.presetName, 3);
        click(d.saveMesh);
        toggleGroup(d.writeChart);
        choose(d.chartNames, 1);
        d.extraRotation->setFocus();
        d.extraRotation->selectAll();
        QTest::keyClicks(d.extraRotation, "45");
        // Leaves the field so that the typed 45 is taken before a button is clicked.
        QTest::keyClick(d.extraRotation, Qt::Key_Tab);
    };
    const std::map<QString, QVariant> start = snapshot();

    open(false);
    edit(*dialog);
    save();
    EXPECT_FALSE(dialog->reExportRequested);
    const std::map<QString, QVariant> bySave = snapshot();
    // Makes sure that the edits had an effect; otherwise the comparison at the end would hold even
    // if neither button saved anything.
    EXPECT_NE(bySave, start);
    EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("recording/extraExportRotation"), 45);
    EXPECT_EQ(UiSettings::instance().getText("recording/chartName"), "Hip Angles");
    dialog.reset();

    // Puts the values back key by key, so that both rounds begin with the same store. The
    // assertion after it would also reveal a key that the first Save had added.
    for (const auto& kv : start) UiSettings::instance().writeValue(kv.first, kv.second);
    ASSERT_EQ(snapshot(), start);

    RecordingSettings& d = open(true);
    ASSERT_TRUE(d.saveAndReExport);
    EXPECT_EQ(d.saveAndReExport->text(), "Save and Re-Export");
    // A button box emits no accepted signal for the apply role, so the dialog has to save and
    // close by its own handling of the click.
    EXPECT_EQ(d.buttonBox->buttonRole(d.saveAndReExport), QDialogButtonBox::ApplyRole);
    EXPECT_EQ(d.buttonBox->buttons().size(), 3);
    edit(d);
    click(d.saveAndReExport);
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
    EXPECT_FALSE(d.isVisible());
    // The dialog only leaves a flag; starting the export is up to the code that opened it.
    EXPECT_TRUE(d.reExportRequested);
    // The stored result must equal that of a plain Save, key for key.
    EXPECT_EQ(snapshot(), bySave);
}

// The panel's command offers the re-export only while a recorded shot is current.
TEST_F(RecordingSettingsTest, PanelOffersReExportOnlyForARecordedShot) {
    CWPluginShotManagement& p = makePanel("");
    struct Case {
        const char* name;
        std::shared_ptr<Shot> active;
        bool offered;
    };
    // The live shot is not owned by this test, so the shared pointer gets a deleter that does
    // nothing; the usual one would destroy the shot at the end.
    const std::shared_ptr<Shot> live(Shot::getLiveShot(), [](Shot*) {});
    const Case cases[] = {
        {"no shot", nullptr, false},
        {"live shot", live, false},
        {"recorded shot", std::make_shared<Shot>(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shot::makeActive(c.active);
        bool offered = false, modal = false;
        // Set up before showSettings(), because the dialog is modal and has to be answered while
        // that call is still running.
        auto answer = std::make_unique<ModalAnswer>("RecordingSettings", [&](QWidget* w) {
            auto* d = static_cast<RecordingSettings*>(w);
            // Read while the dialog is up and kept in locals, since the checks run after it has
            // closed.
            modal = d->isModal();
            offered = d->saveAndReExport != nullptr;
            // The recorded shot is answered with the re-export button and the others with Save, so
            // both ways out of the dialog are taken through the panel.
            QPushButton* close = offered ? d->saveAndReExport : d->buttonBox->button(QDialogButtonBox::Save);
            QTest::mouseClick(close, Qt::LeftButton);
        });
        p.showSettings();
        // Without this check a dialog that never came up would pass as one that offers no
        // re-export.
        EXPECT_TRUE(answer->handled());
        EXPECT_TRUE(modal);
        EXPECT_EQ(offered, c.offered);
    }
    // The active shot is shared by the whole process and would otherwise reach into later tests.
    Shot::makeActive(nullptr);
}

// The box in the FBX group and the one in the CSV group are two views of the single key
// recording/saveCameras. Either one, when clicked, has to carry the other along, or Save would
// depend on which of the two it reads.
TEST_F(RecordingSettingsTest, CameraBoxesMirrorEachOther) {
    store("recording/saveCameras", false);
    // Switches the CSV group on, as its camera box could not be clicked in a group that is off.
    store("recording/writePluginGait", true);
    RecordingSettings& d = open();
    EXPECT_FALSE(d.saveCameras->isChecked());
    EXPECT_FALSE(d.writeCamerasCSV->isChecked());
    click(d.writeCamerasCSV);
    EXPECT_TRUE(d.saveCameras->isChecked());
    EXPECT_TRUE(d.writeCamerasCSV->isChecked());
    click(d.saveCameras);
    EXPECT_FALSE(d.writeCamerasCSV->isChecked());
    click(d.saveCameras);
    EXPECT_TRUE(d.writeCamerasCSV->isChecked());
    // With "Write Full CSV" off the box cannot be clicked but still follows.
    toggleGroup(d.writePluginGait);
    EXPECT_FALSE(d.writePluginGait->isChecked());
    // Switching the group off disables the box inside it but does not clear it.
    EXPECT_FALSE(d.writeCamerasCSV->isEnabled());
    click(d.saveCameras);
    EXPECT_FALSE(d.writeCamerasCSV->isChecked());
    // The second click puts both back to checked, so the saved value is true although the CSV
    // group is off.
    click(d.saveCameras);
    save();
    EXPECT_TRUE(UiSettings::instance().getBoolValue("recording/saveCameras"));
    EXPECT_FALSE(UiSettings::instance().getBoolValue("recording/writePluginGait"));

    store("recording/saveCameras", true);
    // This replaces the first dialog, so d must not be used from here on.
    RecordingSettings& again = open();
    EXPECT_TRUE(again.writeCamerasCSV->isChecked()) << "opens mirrored";
}

TEST_F(RecordingSettingsTest, InterpolationCountFollowsInterpolate) {
    // With the chart group off, its children would be disabled whatever "Interpolate:" says, and
    // the enabled checks below would mean nothing.
    store("recording/writeChart", true);
    for (bool interpolate : {false, true}) {
        SCOPED_TRACE(interpolate);
        store("recording/chartInterpolate", interpolate);
        store("recording/chartInterpolateNumber", 250);
        RecordingSettings& d = open();
        EXPECT_EQ(d.chartInterpolateNumber->isEnabled(), interpolate);
        EXPECT_EQ(d.chartInterpolateNumber->value(), 250);
        // Toggles the box away from its stored state, so each round sees the count switch over
        // once in its own direction.
        click(d.chartInterpolate);
        EXPECT_EQ(d.chartInterpolateNumber->isEnabled(), !interpolate);
        // In this round the click has just enabled the count, so it can be typed into. The box is
        // then switched off again to show that the 300 outlasts being disabled.
        if (!interpolate) {
            d.chartInterpolateNumber->setFocus();
            d.chartInterpolateNumber->selectAll();
            QTest::keyClicks(d.chartInterpolateNumber, "300");
            QTest::keyClick(d.chartInterpolateNumber, Qt::Key_Tab);
            click(d.chartInterpolate);
            EXPECT_FALSE(d.chartInterpolateNumber->isEnabled());
        }
        save();
        // Saved whether or not it is in use.
        EXPECT_FALSE(UiSettings::instance().getBoolValue("recording/chartInterpolate"));
        // Both rounds end with interpolation off. The count is 300 where it was typed and still
        // 250 where it was only disabled.
        EXPECT_EQ(UiSettings::instance().getValue("recording/chartInterpolateNumber"), interpolate ? 250 : 300);
        dialog.reset();
    }
}

TEST_F(RecordingSettingsTest, SeparatorHoldsOneCharacter) {
    store("recording/writeChart", true);
    struct Typed {
        const char* keys;
        const char* saved;
    };
    // The first row shows the second character being dropped, the next that a blank counts as a
    // separator and is not trimmed, and the last that an empty field is saved as empty instead of
    // falling back to the comma.
    for (const Typed& t : {Typed{";|", ";"}, Typed{" ", " "}, Typed{"", ""}}) {
        SCOPED_TRACE(t.keys);
        RecordingSettings& d = open();
        EXPECT_EQ(d.chartValueSeparator->text(), ",");
        d.chartValueSeparator->setFocus();
        d.chartValueSeparator->selectAll();
        // Deletes the selected comma explicitly; in the row without keys nothing else would remove
        // it.
        QTest::keyClick(d.chartValueSeparator, Qt::Key_Backspace);
        QTest::keyClicks(d.chartValueSeparator, t.keys);
        EXPECT_EQ(d.chartValueSeparator->text(), t.saved);
        save();
        EXPECT_EQ(UiSettings::instance().getText("recording/chartValueSeparator"), t.saved);
        dialog.reset();
        // Each round expects to open with a comma, so the value just saved is put back.
        store("recording/chartValueSeparator", ",");
    }
}

TEST_F(RecordingSettingsTest, Screenshot) {
    fillCharts();
    // The three groups are off by default; they are switched on so that the pictures show their
    // contents enabled.
    store("recording/writeChart", true);
    store("recording/writeBVH", true);
    store("recording/writePluginGait", true);
    RecordingSettings& d = open(true);
    EXPECT_TRUE(d.grab().save(QString::fromStdString(screenshotPath("recording_settings"))));
    // The whole form, as scrolling shows it part by part.
    QWidget* contents = d.scrollArea_2->widget();
    EXPECT_GT(contents->height(), 0);
    // Grabbing the inner widget renders the whole form, including the parts that the scroll area
    // cuts off in the dialog's own picture.
    EXPECT_TRUE(contents->grab().save(QString::fromStdString(screenshotPath("recording_settings_form"))));
    d.scrollArea_2->ensureWidgetVisible(d.addToBatchList);
    EXPECT_TRUE(d.grab().save(QString::fromStdString(screenshotPath("recording_settings_bottom"))));
    // The visible region leaves out what the scroll area clips, so it has a height only if
    // scrolling really brought the row into view; isVisible() would be true either way.
    EXPECT_TRUE(d.addToBatchList->visibleRegion().boundingRect().height() > 0) << "the last row scrolls into view";
}

} // namespace
