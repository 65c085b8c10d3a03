// The import-character dialog over FBX files written by the FBX layer: labels,
// scales and recommendations per unit and axis system, the choice among
// several characters, and the choices remembered per file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include "common/settings/UiSettings.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "retarget/FbxImportOptions.h"
#include "retarget/ImportFBXDialog.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/retarget/RetargetTestSupport.h"

using retarget_test::FbxFile;
using retarget_test::Figure;

namespace {

// Each test gets a folder of its own, but UiSettings is one instance for the whole program. SetUp
// therefore empties the import records, so that no choice stored by an earlier test shows up as a
// default here.
struct ImportFBXDialogTest : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override {
        mw_test::ensureApplication();
        UiSettings::instance().writeValue("importFbx/options", QString());
    }
    std::string folder() const { return dir.path().toStdString(); }
    static QPushButton* ok(ImportFBXDialog& d) { return d.form.buttonBox->button(QDialogButtonBox::Ok); }
    // Types the path as a user does and leaves the field.
    static void typePath(ImportFBXDialog& d, const QString& path) {
        d.form.fileName->setText(path);
        // QLineEdit::setText does not emit editingFinished by itself. Without this line the dialog
        // would hold the new text but not act on it.
        emit d.form.fileName->editingFinished();
    }
};

// Every row writes a figure file and opens the dialog on it without accepting it. Heights are real
// millimetres whatever the unit, so 1800 gives 1.4m x 1.8m x 0.2m: arms reaching 0.4 of the height
// to each side, feet to head end, and toes 0.1 forward. A figure 1.8 mm tall gets scale 100 and
// one of 180000 mm gets 0.01, both ending at 1.8 m.
TEST_F(ImportFBXDialogTest, UnitsAxesScalesAndRecommendations) {
    const struct {
        const char* label;
        FbxFile file;
        const char* units;
        const char* up;
        const char* forward;
        bool mirror;
        double scale;
        const char* inFile;
        const char* afterScale;
        const char* upRecommended;
        const char* forwardRecommended;
    } cases[] = {
        {"mm, Y up, 1.8 mm tall", {0.1, 1, 1, 2, 1, 0, 1, {Figure{"", 1.8f}}}, "mm", "+Y", "+X", false, 100.0,
         "0.0m x 0.0m x 0.0m", "0.1m x 0.2m x 0.0m", "recommended: +Y", "recommended: +X"},
        {"cm, Z up, 1800 mm tall", {1.0, 2, 1, 1, -1, 0, 1, {Figure{"", 1800.0f}}}, "cm", "+Z", "-Y", false, 1.0,
         "1.4m x 1.8m x 0.2m", "1.4m x 1.8m x 0.2m", "recommended: +Y", "recommended: +X"},
        {"inches, 180000 mm tall", {2.54, 1, 1, 2, 1, 0, 1, {Figure{"", 180000.0f}}}, "inches", "+Y", "+X", false,
         0.01, "144.0m x 180.0m x 18.0m", "1.4m x 1.8m x 0.2m", "recommended: +Y", "recommended: +X"},
        {"factor 2.54, left-handed", {0.254, 1, 1, 2, 1, 0, -1, {Figure{"", 1800.0f}}}, "factor 2.54", "+Y", "+X",
         true, 1.0, "1.4m x 1.8m x 0.2m", "1.4m x 1.8m x 0.2m", "recommended: +Y", "recommended: +X"},
        // Right joints at larger x than the left ones.
        {"mirrored", {1.0, 1, 1, 2, 1, 0, 1, {Figure{"", 1800.0f, true}}}, "cm", "+Y", "+X", false, 1.0,
         "1.4m x 1.8m x 0.2m", "1.4m x 1.8m x 0.2m", "recommended: +Y", "recommended: -X"},
        // No head and no sides: the spread of the centre joints gives up, a
        // zero lateral vector gives +Z.
        {"plain chain", {1.0, 1, 1, 2, 1, 0, 1, {Figure{"", 1800.0f, false, true}}}, "cm", "+Y", "+X", false, 1.0,
         "0.0m x 0.9m x 0.0m", "0.0m x 0.9m x 0.0m", "recommended: +Y", "recommended: +Z"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = retarget_test::writeFigureFbx(folder(), "figure" + std::to_string(n++) + ".fbx", c.file);
        ImportFBXDialog d(nullptr, QString::fromStdString(path));
        EXPECT_TRUE(ok(d)->isEnabled());
        EXPECT_TRUE(d.form.upAxis->isEnabled());
        // The dialog has not been shown yet, and until then isVisible() is false for every child.
        // isHidden() tells whether the list itself was hidden.
        EXPECT_TRUE(d.form.characters->isHidden()) << "one character: no list";
        EXPECT_EQ(d.analysedPath.toStdString(), path);
        EXPECT_EQ(d.form.info->text().toStdString(),
                  std::string("file units: ") + c.units + "\nup axis: " + c.up + "\nforward axis: " + c.forward);
        // The tolerance grows with the scale: 0.01 for a scale of 100, 0.000001 for 0.01.
        EXPECT_NEAR(d.form.globalScale->value(), c.scale, c.scale * 1e-4);
        EXPECT_EQ(d.form.dimsInFile->text().toStdString(), c.inFile);
        EXPECT_EQ(d.form.dimsAfterScale->text().toStdString(), c.afterScale);
        // Only the left-handed axis system ticks the box. A figure whose left and right names are
        // swapped leaves it clear and turns the recommended forward axis to -X instead.
        EXPECT_EQ(d.form.mirror->isChecked(), c.mirror);
        EXPECT_EQ(d.form.upInFile->text().toStdString(), c.upRecommended);
        EXPECT_EQ(d.form.forwardInFile->text().toStdString(), c.forwardRecommended);
        // "recommended: " is 13 characters long, so the rest is the bare axis. The lists are
        // preset to the recommendation and not to the axis the file declares: the Z-up row shows
        // "+Z" as the file's up axis but preselects "+Y".
        EXPECT_EQ(d.form.forwardAxis->currentText().toStdString(), std::string(c.forwardRecommended).substr(13));
        EXPECT_EQ(d.form.upAxis->currentText().toStdString(), std::string(c.upRecommended).substr(13));
        // n was raised when the path was built, so 2 means the second row.
        if (n == 2) retarget_test::saveScreenshot(&d, "import-cm-z-up");
    }
}

TEST_F(ImportFBXDialogTest, ThreeCharactersOfferTheBiggest) {
    FbxFile file;
    file.figures = {Figure{"Alice", 1000.0f}, Figure{"Bob", 1800.0f}, Figure{"Carol", 1500.0f}};
    const std::string path = retarget_test::writeFigureFbx(folder(), "three.fbx", file);
    ImportFBXDialog d(nullptr, QString::fromStdString(path));
    EXPECT_FALSE(d.form.characters->isHidden());
    ASSERT_EQ(d.form.characters->count(), 3);
    EXPECT_EQ(d.form.characters->itemText(0), "Alice");
    // Bob at 1800 mm is the tallest and is preselected, though Alice comes first in the file. The
    // list itself keeps the file's order.
    EXPECT_EQ(d.form.characters->currentIndex(), 1);
    EXPECT_EQ(d.form.name->text(), "Bob");
    retarget_test::saveScreenshot(&d, "import-three-characters");
    ASSERT_EQ(d.extents.size(), 3u);
    // Another character changes the extents but neither name nor axes.
    d.form.characters->setCurrentIndex(0);
    // Alice is 1000 mm tall: 2 x 0.4 across the arms, 1.0 high and 0.1 from ankle to toe.
    EXPECT_EQ(d.form.dimsInFile->text(), "0.8m x 1.0m x 0.1m");
    EXPECT_EQ(d.form.name->text(), "Bob");
}

TEST_F(ImportFBXDialogTest, PathsOtherThanFbxSwitchTheAxisControlsOff) {
    ImportFBXDialog d(nullptr, QString());
    EXPECT_FALSE(ok(d)->isEnabled());
    EXPECT_FALSE(d.form.upAxis->isEnabled());
    EXPECT_TRUE(d.form.characters->isHidden());
    EXPECT_TRUE(d.analysedPath.isEmpty());
    // The ending decides here, in capitals or not: a .skel path enables OK before the file is
    // read, while .obj does not. Both count as analysed, and neither offers axes or a mirror.
    const struct {
        const char* path;
        bool ok;
    } cases[] = {{"/x/robot.SKEL", true}, {"/x/robot.obj", false}, {"/x/robot.skel", true}};
    for (const auto& c : cases) {
        typePath(d, c.path);
        EXPECT_EQ(ok(d)->isEnabled(), c.ok) << c.path;
        EXPECT_FALSE(d.form.mirror->isEnabled());
        EXPECT_TRUE(d.form.info->text().isEmpty());
        EXPECT_EQ(d.analysedPath, c.path);
    }
    // An FBX file that cannot be read disables OK and is analysed again next time.
    typePath(d, "/x/missing.fbx");
    EXPECT_FALSE(ok(d)->isEnabled());
    // The value is still that of the table's last row, because a failed analysis leaves it alone.
    EXPECT_EQ(d.analysedPath, "/x/robot.skel");
}

TEST_F(ImportFBXDialogTest, ChoicesAreRememberedPerFileWithTheirNames) {
    const std::string path = retarget_test::writeFigureFbx(folder(), "walk.take1.fbx", FbxFile{});
    const QString typed = QString::fromStdString(folder() + "/./walk.take1.fbx");
    {
        ImportFBXDialog d(nullptr, QString::fromStdString(path));
        // These choices differ from what a plain figure is offered, so the reopened dialog can
        // show them only by finding the record. The name carries both separators of the stored
        // text.
        d.form.upAxis->setCurrentIndex(4);
        d.form.forwardAxis->setCurrentIndex(1);
        d.form.globalScale->setValue(2.5);
        d.form.mirror->setChecked(true);
        d.form.name->setText("robot, v2; final");
        QTest::mouseClick(ok(d), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        ASSERT_TRUE(d.character);
        EXPECT_EQ(d.character->getName(), "robot, v2; final");
    }
    const QString stored = UiSettings::instance().getText("importFbx/options");
    // A single record needs no ';', so one found here could only have come from the name being
    // stored unencoded.
    EXPECT_EQ(stored.count(';'), 0) << stored.toStdString();
    {
        // The other spelling of the path finds the same record.
        ImportFBXDialog d(nullptr, typed);
        EXPECT_EQ(d.form.upAxis->currentIndex(), 4);
        EXPECT_EQ(d.form.forwardAxis->currentIndex(), 1);
        EXPECT_DOUBLE_EQ(d.form.globalScale->value(), 2.5);
        EXPECT_TRUE(d.form.mirror->isChecked());
        EXPECT_EQ(d.form.name->text(), "robot, v2; final");
    }
    // The older record restores axes, scale and mirror and offers the base name.
    const uint32_t id = fbxImportFileId(QString::fromStdString(path));
    // This replaces the whole setting, the record written by OK included. Up -3 reads as "-Z" and
    // forward 2 as "+Y".
    UiSettings::instance().writeValue("importFbx/options", QString("%1,-3,2,0.5,0").arg(id));
    ImportFBXDialog d(nullptr, QString::fromStdString(path));
    EXPECT_EQ(d.form.upAxis->currentText(), "-Z");
    EXPECT_EQ(d.form.forwardAxis->currentText(), "+Y");
    EXPECT_DOUBLE_EQ(d.form.globalScale->value(), 0.5);
    EXPECT_FALSE(d.form.mirror->isChecked());
    // The offered name ends at the first dot of "walk.take1.fbx", not at the last.
    EXPECT_EQ(d.form.name->text(), "walk");
}

TEST_F(ImportFBXDialogTest, OkWithoutACharacterWarnsAndStoresNothing) {
    ImportFBXDialog d(nullptr, QString::fromStdString(folder() + "/absent.skel"));
    ASSERT_TRUE(ok(d)->isEnabled());
    QString title;
    // The answer has to be arranged before the click, since the message box would otherwise hold
    // the click until somebody closed it.
    mw_test::answerNextMessageBox(QMessageBox::Ok, &title);
    QTest::mouseClick(ok(d), Qt::LeftButton);
    EXPECT_EQ(title, "Loading of actor failed!");
    EXPECT_FALSE(d.character);
    EXPECT_TRUE(UiSettings::instance().getText("importFbx/options").isEmpty());
}

} // namespace
