/*
 * Checks the warning dialog with its "do not show again" setting and foldable details, and the
 * search field with its clearing and widening. confirm blocks while its dialog is open, so the
 * tests first register a callback with onNextModal that presses the buttons, then call confirm and
 * read the answer and the stored setting. The search tests activate their window before moving the
 * focus, since the field reacts to gaining and losing it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "common/settings/UiSettings.h"
#include "common/widgets/SearchBox.h"
#include "common/widgets/VellimWarningDialog.h"
#include "ui/common/framework/ui_testutil.h"

TEST(WarningDialog, DoNotShowAgainSwitchesTheWarningOff) {
    const QString key = "warning/showTestWarning";
    // A true under this key means that the warning is still shown.
    UiSettings::instance().defineBoolDefault(key, true);

    // Checked "do not show again" and Cancel: false, and the warning is off.
    bool shown = false;
    uitest::onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<VellimWarningDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        shown = true;
        EXPECT_EQ(dialog->windowTitle(), "Set Shortcut");
        EXPECT_EQ(dialog->ui.warningText->text(), "Shortcut 'Ctrl+K' is already used.");
        // The details text passed to confirm is empty, which hides the frame for it.
        EXPECT_FALSE(dialog->ui.infoFrame->isVisible());
        EXPECT_EQ(dialog->ui.dialogButtions->button(QDialogButtonBox::Ok)->text(), "Replace");
        // Near the left edge, where the check mark sits; the centre of a widget stretched wider
        // than its text might miss it.
        QTest::mouseClick(dialog->ui.doNotShowAgain, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        dialog->ui.dialogButtions->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(VellimWarningDialog::confirm("Set Shortcut", "Shortcut 'Ctrl+K' is already used.", key, "",
                                              nullptr, "Replace", "Keep"));
    EXPECT_TRUE(shown);
    // The choice is stored although the dialog was cancelled.
    EXPECT_FALSE(UiSettings::instance().getBoolValue(key));

    // The next call answers true at once and shows nothing.
    shown = false;
    // No dialog is expected, so this watcher stays waiting; the pointer is kept to delete it
    // below, before it can catch a dialog of a later test.
    QTimer* watcher = uitest::onNextModal([&](QWidget* modal) {
        shown = true;
        modal->close();
    });
    EXPECT_TRUE(VellimWarningDialog::confirm("Set Shortcut", "again", key, "", nullptr, "OK", "Cancel"));
    // Gives the watcher's timer a chance to run, so that shown staying false means something.
    QApplication::processEvents();
    EXPECT_FALSE(shown);
    delete watcher;
}

TEST(WarningDialog, AcceptedWithTheWarningLeftOn) {
    const QString key = "warning/showOtherWarning";
    uitest::onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<VellimWarningDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->ui.dialogButtions->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(VellimWarningDialog::confirm("Title", "Text", key, "", nullptr, "OK", "Cancel"));
    // The setting reads true though the test defines no default for this key.
    EXPECT_TRUE(UiSettings::instance().getBoolValue(key));
}

TEST(WarningDialog, DetailsFoldOpenAndShut) {
    // Built directly instead of through confirm, so show returns at once and the test can go on
    // clicking.
    VellimWarningDialog dialog("Export", "Some frames have no pose.", "warning/showExportGaps",
                               "Frames 10 to 24 of actor \"Anna\" have no tracked pose.\nThey are exported as gaps.",
                               nullptr, "Export anyway", "Cancel");
    dialog.setStyleSheet("QDialog { background: #282828; } QLabel, QCheckBox, QToolButton { color: #c8c8c8; }");
    dialog.show();
    EXPECT_TRUE(dialog.ui.infoFrame->isVisible());
    // Details start folded: the frame with its button is there, the text is not.
    EXPECT_FALSE(dialog.ui.infoText->isVisible());
    QTest::mouseClick(dialog.ui.infoButton, Qt::LeftButton);
    EXPECT_TRUE(dialog.ui.infoText->isVisible());
    EXPECT_EQ(dialog.ui.infoButton->text(), "HIDE MORE INFORMATION");
    uitest::saveScreenshot(&dialog, "warning_dialog");
    QTest::mouseClick(dialog.ui.infoButton, Qt::LeftButton);
    EXPECT_FALSE(dialog.ui.infoText->isVisible());
    EXPECT_EQ(dialog.ui.infoButton->text(), "SHOW MORE INFORMATION");
}

TEST(SearchBox, EscapeClearsTheTextAndGivesUpTheFocus) {
    QWidget window;
    auto* box = new SearchBox(&window, "dark");
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());

    // On an empty field Escape is swallowed and the focus stays.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(box->hasFocus());

    QTest::keyClicks(box, "anna");
    EXPECT_EQ(box->text(), "anna");
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_FALSE(box->hasFocus());

    // The button clears as Escape does.
    box->setFocus();
    QTest::keyClicks(box, "bob");
    QTest::mouseClick(box->button(), Qt::LeftButton);
    EXPECT_TRUE(box->text().isEmpty());
}

TEST(SearchBox, WidensWhileInUse) {
    QWidget window;
    auto* box = new SearchBox(&window, "dark");
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    box->resize(80, 22);
    box->setAnimationWidths(80, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    // The box must start without the focus, so that gaining it below is a real change.
    other->setFocus();
    box->setFocus();
    // The maximum width is animated, so the test polls for the end value; the hint text comes with
    // the wide state and goes with the narrow one.
    EXPECT_TRUE(QTest::qWaitFor([box] { return box->maximumWidth() == 200; }, 5000));
    EXPECT_EQ(box->placeholderText(), "Search");
    other->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([box] { return box->maximumWidth() == 80; }, 5000));
    EXPECT_TRUE(box->placeholderText().isEmpty());
}
