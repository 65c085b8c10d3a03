/*
 * Builds the form in code and wires its two buttons straight to QDialog's accept and reject, so
 * the dialog's result tells OK from Cancel and the typed text stays in the line edit.
 */
#include "shotmanagement/ExportDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

ExportDialog::ExportDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ExportDialog");
    resize(194, 86);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(6);
    layout->setContentsMargins(6, 6, 6, 6);

    name = new QLineEdit(this);
    name->setObjectName("name");
    layout->addWidget(name);

    buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttonBox);

    setWindowTitle(QCoreApplication::translate("ExportDialog", "Marker", nullptr));
    // OK accepts whatever the line edit holds, an empty text included; judging the name is the
    // caller's part.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ExportDialog::~ExportDialog() = default;
