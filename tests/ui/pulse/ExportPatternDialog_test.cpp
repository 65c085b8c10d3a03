// The export file-name pattern dialog alone, typed into and confirmed as a
// user would.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QApplication>

#include "MainWindowSupport_testutil.h"
#include "PulseTestSupport.h"
#include "common/settings/UiSettings.h"
#include "dialogs/ExportPatternDialog.h"

using mw_test::saveScreenshot;

namespace {

// Pairs the object name of a child widget of the dialog with the settings key it is stored under,
// so a loop can check the widget and the store together.
struct TextField {
    const char* field;
    const char* key;
};
// The order matters: the second test pairs its typed texts with these entries by index, and index
// 1, exportPattern, is the one it leaves untouched. Reordering or inserting here means changing
// that array and its loop bound of 7.
const TextField textFields[] = {{"globalPath", "recording/exportGlobalPath"},
                                {"exportPattern", "recording/exportPattern"},
                                {"exportCalibrationPattern", "recording/exportCalibrationPattern"},
                                {"exportAgisoftPattern", "recording/exportAgisoftPattern"},
                                {"cameraLabelPattern", "recording/cameraLabelPattern"},
                                {"exportTimestampsPattern", "recording/exportTimestampsPattern"},
                                {"exportMetaDataPattern", "recording/exportMetaDataPattern"}};
// Check boxes reuse the same pair type. The expected values at the end of the second test follow
// this order, with undistort first and rotateUp second.
const TextField boxFields[] = {{"undistort", "recording/undistortOnExport"},
                               {"rotateUp", "recording/rotateUpOnExport"},
                               {"whiteBalance", "recording/whiteBalanceOnExport"},
                               {"storeDummyImages", "recording/storeDummyImages"}};

// The settings registry declares these keys; the dialog must not rely on it,
// so its process starts without the registry: a private home and the
// application only.
class ExportPatternDialogTest : public ::testing::Test {
protected:
    // Runs before each test, but the static locals make the home and the application once per
    // process. The stored settings are not cleared here, so a test sees whatever its process has
    // already stored.
    void SetUp() override {
        static pulse_test::PrivateHome home;
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals that end with this call.
        static int argc = 1;
        static char name[] = "orvanti_pulse_tests";
        static char* argv[] = {name, nullptr};
        // The comma expression fixes the order: the private home is applied before the application
        // is created. An application that already exists is reused, and one created here is never
        // deleted.
        static bool once = (home.applyToThisProcess(), qApp || new QApplication(argc, argv), true);
        (void)once;
    }
    // Assigning a new dialog destroys the one before, so a second call within a test starts from
    // the store and not from leftover widget state.
    void openDialog() {
        dialog = std::make_unique<ExportPatternDialog>();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Gives null when no child has that name and type. The first test asserts on this for the
    // listed fields, while the second uses the result directly.
    QLineEdit* edit(const char* name) { return dialog->findChild<QLineEdit*>(name); }
    QCheckBox* box(const char* name) { return dialog->findChild<QCheckBox*>(name); }
    // On the box's indicator: the field spans the dialog, its middle is empty.
    void tick(const char* name) { QTest::mouseClick(box(name), Qt::LeftButton, Qt::NoModifier, QPoint(7, box(name)->height() / 2)); }
    // Presses the real button, so the result comes from the dialog's own accept and reject
    // handling and not from a direct call.
    void click(QDialogButtonBox::StandardButton b) {
        QTest::mouseClick(dialog->ui.buttonBox->button(b), Qt::LeftButton);
    }
    std::unique_ptr<ExportPatternDialog> dialog;
};

TEST_F(ExportPatternDialogTest, AnEmptyStoreOpensEmptyAndOkStoresEverything) {
    UiSettings& s = UiSettings::instance();
    // A precondition, not a result: a key left by an earlier run or test would make the empty
    // fields below meaningless, so the test stops here.
    for (const TextField& f : textFields) ASSERT_FALSE(s.contains(f.key)) << f.key;
    openDialog();
    EXPECT_EQ(dialog->windowTitle(), "Export File Name Pattern");
    EXPECT_EQ(dialog->objectName(), "ExportPatternDialog");
    for (const TextField& f : textFields) {
        ASSERT_NE(edit(f.field), nullptr) << f.field;
        EXPECT_TRUE(edit(f.field)->text().isEmpty()) << f.field;
    }
    for (const TextField& f : boxFields) {
        ASSERT_NE(box(f.field), nullptr) << f.field;
        EXPECT_FALSE(box(f.field)->isChecked()) << f.field;
    }
    auto* help = dialog->findChild<QLabel*>("label");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->text().startsWith("%[camera] - Camera UID\n%[chunk] - 0 for frames 0 - 999"));
    EXPECT_TRUE(help->text().endsWith("\n\ne.g.: /CAMSTORE/recordings/%[take]/%[camera-3]/%[chunk]/%[frame-4].png"));
    saveScreenshot(dialog.get(), "export_pattern_dialog");

    click(QDialogButtonBox::Ok);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Unchanged fields are stored too: the unset keys are set now.
    for (const TextField& f : textFields) {
        // contains() is asked separately from the value, because it tells a stored empty text from
        // a key that was never written.
        EXPECT_TRUE(s.contains(f.key)) << f.key;
        EXPECT_EQ(s.getText(f.key), "") << f.key;
    }
    for (const TextField& f : boxFields) {
        EXPECT_TRUE(s.contains(f.key)) << f.key;
        EXPECT_FALSE(s.getBool(f.key)) << f.key;
    }
}

TEST_F(ExportPatternDialogTest, OkStoresTheTextsAsTypedAndCancelStoresNothing) {
    UiSettings& s = UiSettings::instance();
    // Stored before the dialog opens, so that one text and one box have a value to show, and so
    // that the final check has a text that must survive untouched.
    s.setString("recording/exportPattern", "/kept/%[frame-4].png");
    s.setBool("recording/rotateUpOnExport", true);
    openDialog();
    EXPECT_EQ(edit("exportPattern")->text(), "/kept/%[frame-4].png");
    EXPECT_TRUE(box("rotateUp")->isChecked());

    // Typed, then cancelled: nothing is stored.
    QTest::keyClicks(edit("globalPath"), "/CAMSTORE");
    tick("undistort");
    click(QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // Checks that the keys are absent, not just empty or false: after Cancel even a default value
    // must not have been written.
    EXPECT_FALSE(s.contains("recording/exportGlobalPath"));
    EXPECT_FALSE(s.contains("recording/undistortOnExport"));

    openDialog();
    // Texts as typed, without trimming or checks of the placeholders.
    const char* typed[] = {" /CAMSTORE/%[take] ", nullptr, "%[camera]", "agi %[bogus", "cam-%[serial-4]",
                           "%[take].ts", "meta;%%"};
    // Null marks the field left alone. For i = 1 nothing is typed, so exportPattern must still
    // hold the text stored at the start of the test.
    for (size_t i = 0; i < 7; ++i) {
        if (!typed[i]) continue;
        QLineEdit* e = edit(textFields[i].field);
        // Selecting all makes the first typed key replace the old content instead of adding to it.
        e->selectAll();
        QTest::keyClicks(e, typed[i]);
    }
    // A click toggles. undistort goes from unset to true, rotateUp from the stored true to false,
    // and the other two boxes stay false, which gives the expected list below.
    tick("undistort");
    tick("rotateUp");
    click(QDialogButtonBox::Ok);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(s.getText(textFields[i].key), typed[i] ? QString(typed[i]) : QString("/kept/%[frame-4].png"))
            << textFields[i].key;
    const bool expected[] = {true, false, false, false};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.getBool(boxFields[i].key), expected[i]) << boxFields[i].key;
}

} // namespace
