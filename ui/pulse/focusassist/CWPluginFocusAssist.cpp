/*
 * Ties three controls to the "calibration/" settings for focus peaking and the focus curve. The
 * constructor loads the stored values into the widgets and only then connects the signals, so
 * opening the panel writes nothing back. Afterwards each slot stores its own value at once. The
 * colour is held as floats in 0..1 but stored as integers in 0..255.
 */
#include "focusassist/CWPluginFocusAssist.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFormLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

namespace {

// QSlider counts in whole numbers, so the strength range is cut into 100 steps; with a maximum of
// 6.0 one step is 0.06.
constexpr int SLIDER_STEPS = 100;

} // namespace

CWPluginFocusAssist::CWPluginFocusAssist(CWInterface* interface) : CWPlugin(interface, "focusAssist", "") {
    auto* content = new QWidget();
    content->setObjectName("FocusAssistPanel");
    auto* layout = new QFormLayout(content);
    focusCurveBox = new QCheckBox(tr("Show Focus Curve"), content);
    focusCurveBox->setObjectName("showFocusCurve");
    focusCurveBox->setChecked(settingBool("calibration/showFocusCurve", false));
    layout->addRow(focusCurveBox);
    intensitySlider = new QSlider(Qt::Horizontal, content);
    intensitySlider->setObjectName("focusPeakingIntensity");
    intensitySlider->setRange(0, SLIDER_STEPS);
    focusPeakingIntensity = settingReal("calibration/focusPeakingIntensity", 3.0);
    // Maps strength to a slider step: 3.0 / 6.0 = 0.5 gives step 50. The clamp keeps a stored
    // value outside the range on the scale; focusPeakingIntensity itself keeps the stored number
    // until the slider moves.
    intensitySlider->setValue(int(std::lround(std::clamp(focusPeakingIntensity / MAX_INTENSITY, 0.0, 1.0) * SLIDER_STEPS)));
    layout->addRow(tr("Peaking Strength:"), intensitySlider);
    const std::array<int, 4> c = settingColor("calibration/focusPeakingColor", {255, 0, 0, 255});
    // The fourth component, alpha, is not kept in the member.
    focusPeakingColor = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
    colorButton = new QPushButton(content);
    colorButton->setObjectName("focusPeakingColor");
    colorButton->setFixedWidth(60);
    showColor();
    layout->addRow(tr("Peaking Colour:"), colorButton);
    createScrollPanel(content);

    // Must stay after the setValue and setChecked calls above, or loading would rewrite the
    // settings, with the strength rounded to a slider step.
    connect(intensitySlider, &QSlider::valueChanged, this, &CWPluginFocusAssist::updateFocusPeakingStrength);
    connect(colorButton, &QPushButton::clicked, this, &CWPluginFocusAssist::updateFocusPeakingColor);
    connect(focusCurveBox, &QCheckBox::toggled, this, &CWPluginFocusAssist::displayFocusCurve);
    helpText = "<h1>Focus Assist</h1>Focus peaking marks the sharp edges of the camera images in a colour of your "
               "choice; the focus curve shows how sharp the image has been over the last seconds.";
    hasAdvancedMode = false;
}

CWPluginFocusAssist::~CWPluginFocusAssist() = default;

// Paints the button in the member's colour, so the member has to be set first. QColor::name gives
// "#rrggbb"; {1, 0, 0} becomes "#ff0000".
void CWPluginFocusAssist::showColor() {
    const QColor c = QColor::fromRgbF(focusPeakingColor[0], focusPeakingColor[1], focusPeakingColor[2]);
    colorButton->setStyleSheet(QString("background-color: %1;").arg(c.name()));
}

// Reads the box itself, since the slot leaves out the bool that toggled sends.
void CWPluginFocusAssist::displayFocusCurve() {
    try {
        UiSettings::instance().setBool("calibration/showFocusCurve", focusCurveBox->isChecked());
    } catch (const std::exception& e) {
        logWarning("focus assist: %s", e.what());
    }
}

// Runs the colour dialog and, if a colour was chosen, updates the member, the setting and the
// button in turn.
void CWPluginFocusAssist::updateFocusPeakingColor() {
    try {
        const QColor initial(int(focusPeakingColor[0] * 255), int(focusPeakingColor[1] * 255),
                             int(focusPeakingColor[2] * 255), 255);
        // getColor blocks until the dialog closes, while its own event loop keeps the rest of the
        // program running; the flag tells that a dialog is open meanwhile.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QColor chosen = QColorDialog::getColor(initial, nullptr, QString());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // Cancelling yields an invalid colour. The flag is already lowered at this point, so this
        // return does not leave it set.
        if (!chosen.isValid()) return;
        focusPeakingColor = {float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF())};
        UiSettings::instance().setColor(QStringLiteral("calibration/focusPeakingColor"),
                                        SettingsColor(chosen.red(), chosen.green(), chosen.blue(), chosen.alpha()));
        showColor();
    } catch (const std::exception& e) {
        logWarning("focus assist: %s", e.what());
    }
}

// The inverse of the constructor's mapping: step 25 of 100 gives 0.25 * 6.0 = 1.5. A slider
// maximum of zero gives strength 0 instead of a division by zero.
void CWPluginFocusAssist::updateFocusPeakingStrength(int value) {
    try {
        const int maximum = intensitySlider->maximum();
        focusPeakingIntensity = maximum != 0 ? double(value) / double(maximum) * MAX_INTENSITY : 0.0;
        UiSettings::instance().setReal("calibration/focusPeakingIntensity", focusPeakingIntensity);
    } catch (const std::exception& e) {
        logWarning("focus assist: %s", e.what());
    }
}
