/*
 * Asks for the name and marker count of a new object skeleton; the caller reads both from the
 * widgets once exec() reports acceptance. The Ok button stays off until nameChanged() finds a
 * usable name.
 */
#include "detection/NewMarkerSkeletonDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>

#include "common/widgets/VellimSpinBox.h"

NewMarkerSkeletonDialog::NewMarkerSkeletonDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("NewMarkerSkeletonDialog");
    setWindowTitle("Create Marker Object");
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    resize(302, 115);
    setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    formLayout = new QFormLayout(this);
    formLayout->setObjectName("formLayout");
    label_2 = new QLabel("Name:", this);
    label_2->setObjectName("label_2");
    name = new QLineEdit(this);
    name->setObjectName("name");
    name->setPlaceholderText("Name");
    name->setToolTip("Name of object skeleton");
    formLayout->setWidget(0, QFormLayout::LabelRole, label_2);
    formLayout->setWidget(0, QFormLayout::FieldRole, name);
    label = new QLabel("Number of Markers:", this);
    label->setObjectName("label");
    numMarkers = new VellimSpinBox(this);
    numMarkers->setObjectName("numMarkers");
    // A new spin box holds 0, so raising the minimum also makes 3 the start value.
    numMarkers->setMinimum(3);
    numMarkers->setMaximum(200);
    numMarkers->setToolTip("How many markers the object has");
    formLayout->setWidget(1, QFormLayout::LabelRole, label);
    formLayout->setWidget(1, QFormLayout::FieldRole, numMarkers);
    buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    formLayout->setWidget(3, QFormLayout::SpanningRole, buttonBox);
    setTabOrder(name, numMarkers);
    setTabOrder(numMarkers, buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // textEdited reports only edits by the user; a name set from code would leave the Ok button as
    // it is.
    connect(name, &QLineEdit::textEdited, this, &NewMarkerSkeletonDialog::nameChanged);
    // The name field starts empty and no edit has been reported yet, so the button needs its first
    // state set here.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void NewMarkerSkeletonDialog::nameChanged() {
    // Accepts one or more characters other than ':' and ';': "Box 1" passes, while "a:b" and an
    // empty field switch Ok off again.
    const QRegExp valid("^[^:;]+$", Qt::CaseSensitive);
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(valid.exactMatch(name->text()));
}
