/*
 * Lets the operator pick the side from which a person is watched and how the camera moves there,
 * and keeps the choices in the "navigation/" settings. Eight buttons in a ring stand for angles: a
 * click stores the button's angle, and loading turns a stored angle back into a button name. The
 * constructor builds the widgets, loads the values and connects the signals last, so loading
 * stores nothing. Flight time alone is also passed straight to the open viewports.
 */
#include "followperson/CWPluginFollowPerson.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QToolButton>

#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimMutex.h"

namespace {

// Looks texts up under the fixed context "FollowPersonPanel"; translations filed under another
// context are not found.
QString tr(const char* text) { return QCoreApplication::translate("FollowPersonPanel", text); }

// One button of the ring: its grid cell, its arrow and the angle in degrees that a click stores.
// The name becomes the object name and must match what followPersonButtonForAngle returns, or
// loadValues cannot find the button.
struct Direction {
    const char* name;
    int row, column;
    const char* text;
    double angle;
};

// The centre cell (1, 2) stays empty as the person's place, and each arrow points towards it.
// Angles run counterclockwise on the panel from right = 0 through front = 90 and left = 180 to
// back = 270. The row order must match the two button arrays below, which are paired with it by
// index.
const Direction DIRECTIONS[] = {
    {"leftFront", 0, 1, "\u2198", 135}, {"front", 0, 2, "\u2193", 90},  {"rightFront", 0, 3, "\u2199", 45},
    {"left", 1, 1, "\u2192", 180},      {"right", 1, 3, "\u2190", 0},   {"leftBack", 2, 1, "\u2197", 225},
    {"back", 2, 2, "\u2191", 270},      {"rightBack", 2, 3, "\u2196", 315},
};

} // namespace

// Creates the widgets and their fixed defaults only; stored values come later from loadValues. The
// ranges set here also limit those values, because a Qt spin box clamps what it is given.
void FollowPersonPanel::setupUi(QWidget* form) {
    root = form;
    form->setObjectName("FollowPersonPanel");
    form->resize(456, 419);
    form->setWindowTitle(tr("Form"));
    form->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* formLayout_2 = new QFormLayout(form);
    formLayout_2->setObjectName("formLayout_2");
    auto* label_23 = new QLabel(tr("Watch Person from Side:"), form);
    label_23->setObjectName("label_23");
    formLayout_2->setWidget(0, QFormLayout::SpanningRole, label_23);

    auto* gridLayout = new QGridLayout();
    gridLayout->setObjectName("gridLayout");
    buttonGroup = new QButtonGroup(form);
    buttonGroup->setObjectName("buttonGroup");
    buttonGroup->setExclusive(true);
    // Addresses of the member pointers, in the order of DIRECTIONS, so the loop can fill each
    // member. A swapped entry would give a button the wrong place, arrow and angle.
    QToolButton** targets[] = {&leftFront, &front, &rightFront, &left, &right, &leftBack, &back, &rightBack};
    for (size_t i = 0; i < 8; ++i) {
        auto* b = new QToolButton(form);
        b->setObjectName(DIRECTIONS[i].name);
        b->setText(QString::fromUtf8(DIRECTIONS[i].text));
        b->setCheckable(true);
        buttonGroup->addButton(b);
        gridLayout->addWidget(b, DIRECTIONS[i].row, DIRECTIONS[i].column);
        *targets[i] = b;
    }
    // Matches the default of 180 degrees that loadValues uses when no angle is stored.
    left->setChecked(true);
    // Expanding spacers in the outer columns 0 and 4 keep the three button columns together in the
    // middle.
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4);
    formLayout_2->setLayout(1, QFormLayout::FieldRole, gridLayout);

    advanced = new QFrame(form);
    advanced->setObjectName("advanced");
    advanced->setFrameShape(QFrame::StyledPanel);
    advanced->setFrameShadow(QFrame::Raised);
    auto* formLayout = new QFormLayout(advanced);
    formLayout->setObjectName("formLayout");
    auto* label_4 = new QLabel(tr("Advanced Settings:"), advanced);
    label_4->setObjectName("label_4");
    formLayout->setWidget(0, QFormLayout::SpanningRole, label_4);
    // Places one labelled field in the given row of the advanced form.
    auto row = [&](int r, const char* labelName, const char* text, QWidget* field) {
        auto* label = new QLabel(tr(text), advanced);
        label->setObjectName(labelName);
        formLayout->setWidget(r, QFormLayout::LabelRole, label);
        formLayout->setWidget(r, QFormLayout::FieldRole, field);
    };
    minimumAngleToSwitchCamera = new VellimDoubleSpinBox(advanced);
    minimumAngleToSwitchCamera->setObjectName("minimumAngleToSwitchCamera");
    minimumAngleToSwitchCamera->setDecimals(0);
    minimumAngleToSwitchCamera->setMaximum(180);
    minimumAngleToSwitchCamera->setSingleStep(15);
    minimumAngleToSwitchCamera->setSuffix(QString::fromUtf8("\u00b0"));
    row(1, "label_21", "Minimum Angle for Switching:", minimumAngleToSwitchCamera);
    forceSwitchingIf = new VellimDoubleSpinBox(advanced);
    forceSwitchingIf->setObjectName("forceSwitchingIf");
    forceSwitchingIf->setDecimals(0);
    forceSwitchingIf->setMinimum(30);
    forceSwitchingIf->setMaximum(180);
    forceSwitchingIf->setSingleStep(15);
    forceSwitchingIf->setValue(120);
    forceSwitchingIf->setSuffix(QString::fromUtf8("\u00b0"));
    row(2, "label_25", "Force Switching At:", forceSwitchingIf);
    cameraFlightTime = new VellimSpinBox(advanced);
    cameraFlightTime->setObjectName("cameraFlightTime");
    cameraFlightTime->setMaximum(1000);
    cameraFlightTime->setSingleStep(50);
    cameraFlightTime->setValue(300);
    cameraFlightTime->setSuffix(" ms");
    // Qt shows this text instead of the number when the box is at its minimum. It fits
    // cameraFlightTimeChanged, which switches flying off at 0 ms.
    cameraFlightTime->setSpecialValueText(tr("Do not fly"));
    row(5, "label_22", "Flight Time:", cameraFlightTime);
    suppressSwitchCameraTime = new VellimSpinBox(advanced);
    suppressSwitchCameraTime->setObjectName("suppressSwitchCameraTime");
    suppressSwitchCameraTime->setMinimum(200);
    suppressSwitchCameraTime->setMaximum(10000);
    suppressSwitchCameraTime->setSingleStep(100);
    suppressSwitchCameraTime->setSuffix(" ms");
    row(6, "label_20", "Suppress Switching:", suppressSwitchCameraTime);
    blendWhenFlying = new QCheckBox(tr("Blend When Flying"), advanced);
    blendWhenFlying->setObjectName("blendWhenFlying");
    formLayout->setWidget(7, QFormLayout::SpanningRole, blendWhenFlying);
    formLayout_2->setWidget(13, QFormLayout::SpanningRole, advanced);

    // Each call links just two widgets, so the calls form a chain: the advanced fields first, then
    // the ring clockwise from front to leftFront.
    QWidget::setTabOrder(minimumAngleToSwitchCamera, forceSwitchingIf);
    QWidget::setTabOrder(forceSwitchingIf, cameraFlightTime);
    QWidget::setTabOrder(cameraFlightTime, suppressSwitchCameraTime);
    QWidget::setTabOrder(suppressSwitchCameraTime, blendWhenFlying);
    QWidget::setTabOrder(blendWhenFlying, front);
    QWidget::setTabOrder(front, rightFront);
    QWidget::setTabOrder(rightFront, right);
    QWidget::setTabOrder(right, rightBack);
    QWidget::setTabOrder(rightBack, back);
    QWidget::setTabOrder(back, leftBack);
    QWidget::setTabOrder(leftBack, left);
    QWidget::setTabOrder(left, leftFront);
}

const char* followPersonButtonForAngle(double a) {
    // NaN fails every comparison and would fall through to "rightBack"; the empty name tells
    // loadValues to check no button.
    if (std::isnan(a)) return "";
    if (a <= 22.5 || a > 337.5) return "right";
    if (a <= 67.5) return "rightFront";
    if (a <= 112.5) return "front";
    if (a <= 157.5) return "leftFront";
    if (a <= 202.5) return "left";
    if (a <= 247.5) return "leftBack";
    if (a <= 292.5) return "back";
    return "rightBack";
}

CWPluginFollowPerson::CWPluginFollowPerson(CWInterface* interface) : CWPlugin(interface, "followPerson", "") {
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    // Has to precede the connections below: setValue emits valueChanged, which would write the
    // loaded values, clamped or rounded, back to the settings.
    loadValues();

    UiSettings* settings = &UiSettings::instance();
    // Makes a slot for a given key. The inner lambda outlives this constructor, so it copies both
    // pointers; the keys are string literals and stay valid.
    auto storeReal = [settings](const char* key) {
        return [settings, key](double v) { settings->setReal(key, v); };
    };
    connect(form.minimumAngleToSwitchCamera, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            storeReal("navigation/minimumAngleToSwitchCamera"));
    connect(form.forceSwitchingIf, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            storeReal("navigation/forceSwitchingCameraAngle"));
    connect(form.cameraFlightTime, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &CWPluginFollowPerson::cameraFlightTimeChanged);
    connect(form.suppressSwitchCameraTime, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [settings](int v) { settings->setInt("navigation/suppressSwitchCameraTime", v); });
    // clicked fires on user action but not on setChecked, so filling in the box from code stores
    // nothing.
    connect(form.blendWhenFlying, &QCheckBox::clicked, this,
            [settings](bool v) { settings->setBool("navigation/blendWhenFlying", v); });
    QToolButton* buttons[] = {form.leftFront, form.front, form.rightFront, form.left,
                              form.right,     form.leftBack, form.back,   form.rightBack};
    // Pairs each button with its table row by index. The angle is copied into the lambda, and the
    // exact table angle is stored.
    for (size_t i = 0; i < 8; ++i) {
        const double angle = DIRECTIONS[i].angle;
        connect(buttons[i], &QToolButton::clicked, this,
                [settings, angle] { settings->setReal("navigation/followPersonAtAngle", angle); });
    }
    // Stays hidden until setAdvancedMode shows it.
    form.advanced->hide();
    helpText = "<h1>Follow Person</h1>When active the central window follows the active person.";
}

CWPluginFollowPerson::~CWPluginFollowPerson() = default;

// Copies the settings into the widgets, with a default for each missing key. Values outside a
// box's range are shown clamped: a suppress time of 100 appears as 200.
void CWPluginFollowPerson::loadValues() {
    UiSettings& s = UiSettings::instance();
    const std::string checked = followPersonButtonForAngle(s.getReal("navigation/followPersonAtAngle", 180));
    for (QAbstractButton* b : form.buttonGroup->buttons())
        if (b->objectName().toStdString() == checked) b->setChecked(true);
    // setupUi has already checked "left", and an exclusive group does not let its checked button
    // be unchecked. Exclusivity is therefore lifted while all are cleared and then restored.
    if (checked.empty()) {
        // No sector: no button checked.
        form.buttonGroup->setExclusive(false);
        for (QAbstractButton* b : form.buttonGroup->buttons()) b->setChecked(false);
        form.buttonGroup->setExclusive(true);
    }
    form.minimumAngleToSwitchCamera->setValue(s.getReal("navigation/minimumAngleToSwitchCamera", 0));
    form.forceSwitchingIf->setValue(s.getReal("navigation/forceSwitchingCameraAngle", 120));
    // Stored in seconds, shown in milliseconds: 0.3 becomes 300. Rounding matters because a
    // product just under a whole number would lose a millisecond when cut to int.
    form.cameraFlightTime->setValue(int(std::lround(s.getReal("navigation/cameraFlightTime", 0.3) * 1000)));
    form.blendWhenFlying->setChecked(s.getBool("navigation/blendWhenFlying", true));
    form.suppressSwitchCameraTime->setValue(s.getInt("navigation/suppressSwitchCameraTime", 300));
}

// Passes on the current state of active instead of a plain true, so a call while the plugin is
// inactive clears the flag.
void CWPluginFollowPerson::onActivated() { NamedFlags::instance().setBool("cameraFollowsPerson", active); }

void CWPluginFollowPerson::setAdvancedMode(bool enabled) { form.advanced->setVisible(enabled); }

// Stores the time in seconds, so 250 ms becomes 0.25, and gives it to the existing viewports. The
// setting is written before the interface check and is thus kept even without an interface. Zero
// switches the flying camera off, any other value switches it on.
void CWPluginFollowPerson::cameraFlightTimeChanged(int milliseconds) {
    const double seconds = milliseconds * 0.001;
    UiSettings::instance().setReal("navigation/cameraFlightTime", seconds);
    if (!interface) return;
    for (CentralWindow* v : interface->getViewports()) {
        if (!v) continue;
        v->flightTime = seconds;
        v->setFlyingCameraEnabled(milliseconds != 0);
    }
}
