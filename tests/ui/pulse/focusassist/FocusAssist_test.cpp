// The focus-assist panel in the main window: the peaking strength from its
// slider (6.0 at the maximum, 3.0 at half), the focus-curve box, and the
// peaking colour from the colour dialog (answered by a timer), which a cancel
// leaves as it was.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QPushButton>
#include <QSlider>
#include <QScrollArea>
#include <QTest>

#include <memory>

#include "common/settings/UiSettings.h"
#include "core/misc/VellimMutex.h"
#include "focusassist/CWPluginFocusAssist.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/ToolPanelSupport_testutil.h"

using tool_test::ToolWindow;

namespace {

// The panel is worked through its own widgets, and each change is looked for both in the panel's
// member and in UiSettings. The colour dialog is modal and holds up the click that opens it, so
// its answer is registered with onNextModal before the click. Settings and flags outlive a window,
// so the colour test first sets the colour it starts from.
TEST(FocusAssistPanel, TheSliderSetsTheStrengthUpToSix) {
    ToolWindow w;
    auto panel = w.panel<CWPluginFocusAssist>("focusAssist");
    ASSERT_TRUE(panel);
    QSlider* slider = panel->intensitySlider;
    const struct {
        int value;
        double intensity;
    } cases[] = {{slider->maximum(), 6.0}, {slider->maximum() / 2, 3.0}, {0, 0.0}, {slider->maximum() / 4, 1.5}};
    // The strength is proportional to the slider, 6 * value / maximum. The halves and quarters in
    // the table are integer divisions, so 3.0 and 1.5 come out exactly only while the maximum is a
    // multiple of 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        slider->setValue(c.value);
        EXPECT_DOUBLE_EQ(panel->focusPeakingIntensity, c.intensity);
        EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("calibration/focusPeakingIntensity"), c.intensity);
    }
    // The box may start checked or not, depending on the stored setting, so the test compares
    // setting and box after one click and then expects the opposite after a second.
    QTest::mouseClick(panel->focusCurveBox, Qt::LeftButton);
    EXPECT_EQ(UiSettings::instance().getBool("calibration/showFocusCurve"), panel->focusCurveBox->isChecked());
    const bool first = panel->focusCurveBox->isChecked();
    QTest::mouseClick(panel->focusCurveBox, Qt::LeftButton);
    EXPECT_EQ(UiSettings::instance().getBool("calibration/showFocusCurve"), !first);
    panel->scrollPanel->resize(420, 520);
    mw_test::saveScreenshot(panel->scrollPanel, "focusassist_panel");
}

TEST(FocusAssistPanel, TheColourDialogSetsThePeakingColourAndCancelKeepsIt) {
    ToolWindow w;
    auto panel = w.panel<CWPluginFocusAssist>("focusAssist");
    UiSettings::instance().setColor(QStringLiteral("calibration/focusPeakingColor"), SettingsColor(255, 0, 0, 255));
    // Setting and member get the same red, so the dialog has to offer red whichever of the two it
    // is opened with.
    panel->focusPeakingColor = {1.0f, 0.0f, 0.0f};

    bool flagWhileOpen = false;
    QColor offered;
    mw_test::onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        // For another kind of modal the variables keep their start values, and the checks after
        // the click fail.
        if (!dialog) return;
        // Read in here because the flag is true only while the dialog is open; after the click it
        // must be false again.
        flagWhileOpen = NamedFlags::instance().getBool("fileDialogOpen");
        offered = dialog->currentColor();
        dialog->setCurrentColor(QColor(10, 200, 30));
        dialog->accept();
    });
    QTest::mouseClick(panel->colorButton, Qt::LeftButton);
    EXPECT_TRUE(flagWhileOpen);
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    EXPECT_EQ(offered, QColor(255, 0, 0));
    EXPECT_EQ(UiSettings::instance().getColor("calibration/focusPeakingColor"), SettingsColor(10, 200, 30, 255));
    // The panel holds each channel as a float from 0 to 1, byte / 255, so green 200 becomes about
    // 0.784.
    EXPECT_FLOAT_EQ(panel->focusPeakingColor[0], 10 / 255.0f);
    EXPECT_FLOAT_EQ(panel->focusPeakingColor[1], 200 / 255.0f);
    EXPECT_FLOAT_EQ(panel->focusPeakingColor[2], 30 / 255.0f);
    const QByteArray stored = UiSettings::instance().getByteArray("calibration/focusPeakingColor");
    // The length is given so that exactly four bytes are compared: 10, 200, 30 and the opaque
    // alpha 255, which the dialog's colour did not name.
    EXPECT_EQ(stored, QByteArray("\x0a\xc8\x1e\xff", 4)) << "red, green, blue, alpha bytes";

    mw_test::onNextModal([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QColorDialog*>(modal)) {
            // Blue is picked before the cancel, so the test shows that a choice already made is
            // dropped, not merely that an untouched dialog changes nothing.
            dialog->setCurrentColor(QColor(0, 0, 255));
            dialog->reject();
        }
    });
    QTest::mouseClick(panel->colorButton, Qt::LeftButton);
    EXPECT_EQ(UiSettings::instance().getColor("calibration/focusPeakingColor"), SettingsColor(10, 200, 30, 255));
    EXPECT_FLOAT_EQ(panel->focusPeakingColor[1], 200 / 255.0f);
    // The flag has to be cleared on the cancel path too.
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
}

} // namespace
