/*
 * Turns a crank's centre, angle and length, entered in a settings panel, into constraints that tie
 * two foot joints of each actor in the shown shot to opposite ends of the crank. The constructor
 * builds the inputs and connects them to positionChanged(), which rereads all of them on a change,
 * so the widgets are the only state. The rebuilt list goes to the tracker's node graph under one
 * fixed key. Nothing is computed or sent until the checkbox is ticked.
 */
#include "cycling/CWPluginCycling.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLineEdit>

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/buffer/Constraint.h"
#include "core/misc/log.h"

namespace {

// The order matters: Qt clamps a value to the range and rounds it to the decimals in force when it
// is set, so 300 set before the range would end at Qt's default maximum of 99.99. With keyboard
// tracking off, typing 170 reports one change at the end, not 1, 17 and 170.
VellimDoubleSpinBox* box(QWidget* parent, const char* name, double lo, double hi, double value, int decimals) {
    auto* b = new VellimDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setRange(lo, hi);
    b->setDecimals(decimals);
    b->setValue(value);
    b->setKeyboardTracking(false);
    return b;
}

using Vec = std::array<float, 3>;
float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

CWPluginCycling::CWPluginCycling(CWInterface* interface) : CWPlugin(interface, "cycling", "") {
    auto* content = new QWidget();
    content->setObjectName("CyclingPanel");
    auto* layout = new QFormLayout(content);
    enabledBox = new QCheckBox(tr("Feet on the pedals"), content);
    enabledBox->setObjectName("enabled");
    layout->addRow(enabledBox);
    centreX = box(content, "centreX", -100000, 100000, 0, 1);
    centreY = box(content, "centreY", -100000, 100000, 300, 1);
    centreZ = box(content, "centreZ", -100000, 100000, 0, 1);
    crankAngle = box(content, "crankAngle", -360, 360, 0, 1);
    crankLength = box(content, "crankLength", 0, 1000, 170, 1);
    halfPlaneWeight = box(content, "halfPlaneWeight", 0, 1000, 1, 2);
    distanceWeight = box(content, "distanceWeight", 0, 1000, 1, 2);
    layout->addRow(tr("Crank Centre X (mm):"), centreX);
    layout->addRow(tr("Crank Centre Y (mm):"), centreY);
    layout->addRow(tr("Crank Centre Z (mm):"), centreZ);
    layout->addRow(tr("Crank Angle (deg):"), crankAngle);
    layout->addRow(tr("Crank Length (mm):"), crankLength);
    layout->addRow(tr("Half-plane Weight:"), halfPlaneWeight);
    layout->addRow(tr("Distance Weight:"), distanceWeight);
    distance = new QComboBox(content);
    distance->setObjectName("distance");
    distance->setEditable(true);
    distance->addItems({"0", "50", "100"});
    layout->addRow(tr("Foot Distance (mm):"), distance);
    createScrollPanel(content);

    // Connected after the defaults are in place, so building the panel does not call
    // positionChanged().
    connect(enabledBox, &QCheckBox::toggled, this, &CWPluginCycling::positionChanged);
    for (VellimDoubleSpinBox* b :
         {centreX, centreY, centreZ, crankAngle, crankLength, halfPlaneWeight, distanceWeight})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CWPluginCycling::positionChanged);
    // Typed text reports a change at each keystroke, unlike the spin boxes, so positionChanged()
    // also sees half-typed distances.
    connect(distance, &QComboBox::currentTextChanged, this, &CWPluginCycling::positionChanged);
    helpText = "<h1>Cycling</h1>Place the crank of the bicycle; the tracked feet are held on its pedals.";
    hasAdvancedMode = false;
}

CWPluginCycling::~CWPluginCycling() = default;

void CWPluginCycling::positionChanged() {
    try {
        if (!enabledBox->isChecked()) return;
        if (interface) interface->requestRefresh();
        std::vector<Constraint> constraints;
        if (Shot_p shot = CWInterface::shownShot()) {
            const float a = float(crankAngle->value() * 0.01745329238474369);
            // The crank turns in the XZ plane: 0 degrees points along +X, 90 along +Z.
            const Vec d{std::cos(a), 0.0f, std::sin(a)};
            // A text that reads as no number puts the foot onto the pedal.
            float distanceValue = 0;
            if (std::sscanf(distance->currentText().toUtf8().constData(), "%f", &distanceValue) != 1)
                distanceValue = 0;
            const Vec c{float(centreX->value()), float(centreY->value()), float(centreZ->value())};
            const float length = float(crankLength->value());
            // The pedals lie on opposite sides of the centre. With the defaults (centre 0, 300, 0,
            // length 170, angle 0) p1 is (170, 300, 0) and p2 is (-170, 300, 0).
            const Vec p1{c[0] + d[0] * length, c[1] + d[1] * length, c[2] + d[2] * length};
            const Vec p2{c[0] - d[0] * length, c[1] - d[1] * length, c[2] - d[2] * length};
            const float halfPlane = float(halfPlaneWeight->value());
            const float distanceW = float(distanceWeight->value());
            for (const auto& actor : shot->skeletons) { // ascending ids
                for (const auto& [joint, pedal] : {std::make_pair(FIRST_FOOT_JOINT, p1),
                                                   std::make_pair(SECOND_FOOT_JOINT, p2)}) {
                    // A weight of 0 leaves the constraint out of the list; with both weights set,
                    // each actor gets four.
                    if (halfPlane != 0) {
                        Constraint h;
                        h.type = int32_t(ConstraintType::HALFPLANE);
                        h.originActor = actor.first;
                        h.originJoint = joint;
                        h.vector = d;
                        // The plane passes through the pedal at right angles to the crank. In the
                        // default pose the value is 170 for the first foot and -170 for the
                        // second, both with the same normal d.
                        h.value = dot(d, pedal);
                        h.weight = halfPlane;
                        constraints.push_back(h);
                    }
                    if (distanceW != 0) {
                        Constraint s;
                        s.type = int32_t(ConstraintType::DISTANCE);
                        s.originActor = actor.first;
                        s.originJoint = joint;
                        s.targetOffset = pedal;
                        s.value = distanceValue;
                        s.weight = distanceW;
                        constraints.push_back(s);
                    }
                }
            }
        }
        // Also reached with an empty list, when no shot is shown, it has no actors or both weights
        // are 0.
        RealTimeNodeGraph::instance().setConstraint(CONSTRAINT_KEY, constraints);
    } catch (const std::exception& e) {
        logWarning("cycling: %s", e.what());
    }
}
