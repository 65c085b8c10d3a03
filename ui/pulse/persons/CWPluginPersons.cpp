/*
 * Builds three boxes from the defaults in parameters and copies their values back into parameters
 * whenever one of them changes.
 */
#include "persons/CWPluginPersons.h"

#include <QCoreApplication>
#include <QFormLayout>

#include "common/widgets/VellimSpinBox.h"

CWPluginPersons::CWPluginPersons(CWInterface* interface) : CWPlugin(interface, "persons", "") {
    auto* content = new QWidget();
    content->setObjectName("PersonsPanel");
    auto* layout = new QFormLayout(content);
    scoreBox = new VellimDoubleSpinBox(content);
    scoreBox->setObjectName("score");
    scoreBox->setRange(0, 1);
    scoreBox->setDecimals(2);
    scoreBox->setSingleStep(0.05);
    scoreBox->setValue(parameters.score);
    sizeBox = new VellimSpinBox(content);
    sizeBox->setObjectName("minimumSize");
    sizeBox->setRange(0, 10000);
    sizeBox->setValue(parameters.minimumSize);
    overlapBox = new VellimDoubleSpinBox(content);
    overlapBox->setObjectName("overlap");
    overlapBox->setRange(0, 1);
    overlapBox->setDecimals(2);
    overlapBox->setSingleStep(0.05);
    overlapBox->setValue(parameters.overlap);
    layout->addRow(tr("Minimum Score:"), scoreBox);
    layout->addRow(tr("Minimum Size (px):"), sizeBox);
    layout->addRow(tr("Maximum Overlap:"), overlapBox);
    createScrollPanel(content);
    // Connected only after all three boxes exist and hold their defaults, because paramChanged
    // reads every box, whichever one sent the signal; an earlier signal would meet a null pointer.
    connect(scoreBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CWPluginPersons::paramChanged);
    connect(overlapBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CWPluginPersons::paramChanged);
    connect(sizeBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &CWPluginPersons::paramChanged);
    hasAdvancedMode = false;
}

CWPluginPersons::~CWPluginPersons() = default;

// One slot without arguments serves both the int and the double signals, since Qt lets a slot
// ignore the value sent. Reading all the boxes again makes the sender irrelevant.
void CWPluginPersons::paramChanged() {
    parameters.score = float(scoreBox->value());
    parameters.overlap = float(overlapBox->value());
    parameters.minimumSize = sizeBox->value();
}
