/*
 * Builds a modal warning with optional details and remembers, under a settings key, whether to
 * show it again. confirm is the entry point: it reads the key, and either returns at once or runs
 * a dialog on the stack and stores the state of the check box. The constructor fills the widgets
 * made by setupUi and hides the details section when there is nothing to show. Each change of
 * visible parts is followed by a layout pass and a resize, so the window fits its content.
 */
#include "common/widgets/VellimWarningDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "common/settings/UiSettings.h"
#include "core/misc/log.h"

// The widgets get the dialog or a child of it as parent and are deleted with it. The nested
// layouts start without a parent and are taken over by addLayout.
void WarningDialogForm::setupUi(QDialog* dialog) {
    dialog->setObjectName("WarningDialog");
    // Just a starting size: the constructor ends with adjustSize, which replaces it.
    dialog->resize(401, 312);
    dialog->setFont(QFont("Roboto Condensed", 9));
    auto* column = new QVBoxLayout(dialog);

    auto* top = new QHBoxLayout();
    icon = new QLabel(dialog);
    icon->setPixmap(QIcon(":/dark/warning.png").pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    warningText = new QLabel(dialog);
    warningText->setObjectName("warningText");
    warningText->setWordWrap(true);
    top->addWidget(warningText, 1);
    column->addLayout(top);

    infoFrame = new QFrame(dialog);
    infoFrame->setObjectName("infoFrame");
    auto* info = new QVBoxLayout(infoFrame);
    info->setContentsMargins(0, 0, 0, 0);
    infoButton = new QToolButton(infoFrame);
    infoButton->setObjectName("infoButton");
    infoButton->setCheckable(true);
    infoButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    infoButton->setAutoRaise(true);
    infoButton->setText("SHOW MORE INFORMATION");
    QIcon arrows;
    // The button picks the Off or On picture from its checked state, so switchInfoVisibility has
    // only the caption to change.
    arrows.addFile(":/Ravarid/closehelp.png", QSize(), QIcon::Normal, QIcon::Off);
    arrows.addFile(":/Ravarid/openhelp.png", QSize(), QIcon::Normal, QIcon::On);
    infoButton->setIcon(arrows);
    info->addWidget(infoButton);
    column->addWidget(infoFrame);

    infoText = new QTextEdit(dialog);
    infoText->setObjectName("infoText");
    infoText->setReadOnly(true);
    column->addWidget(infoText, 1);

    doNotShowAgain = new QCheckBox("Do not show warning again", dialog);
    doNotShowAgain->setObjectName("doNotShowAgain");
    column->addWidget(doNotShowAgain);

    dialogButtions = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    dialogButtions->setObjectName("dialogButtions");
    column->addWidget(dialogButtions);

    QObject::connect(dialogButtions, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(dialogButtions, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(infoButton, &QToolButton::toggled, infoText, &QWidget::setVisible);
}

VellimWarningDialog::VellimWarningDialog(QString title, QString text, QString key, QString details,
                                         QWidget* parent, QString acceptText, QString rejectText)
    : QDialog(parent), settingsKey(std::move(key)) {
    ui.setupUi(this);
    setWindowTitle(title);
    ui.warningText->setText(text);
    if (!details.isEmpty()) {
        connect(ui.infoButton, &QToolButton::toggled, this, &VellimWarningDialog::switchInfoVisibility);
        ui.infoText->setPlainText(details);
        // The button starts unchecked, so the text has to start hidden to agree with it.
        ui.infoText->hide();
    } else {
        ui.infoFrame->hide();
        ui.infoText->hide();
    }
    // The box orders its buttons by platform; accept and reject keep their roles.
    if (QPushButton* ok = ui.dialogButtions->button(QDialogButtonBox::Ok)) ok->setText(acceptText);
    if (QPushButton* cancel = ui.dialogButtions->button(QDialogButtonBox::Cancel)) cancel->setText(rejectText);
    // Hiding widgets only marks the layout as outdated. Activating it first lets adjustSize work
    // from the new size hint.
    layout()->activate();
    adjustSize();
}

VellimWarningDialog::~VellimWarningDialog() = default;

void VellimWarningDialog::switchInfoVisibility() {
    const bool open = ui.infoButton->isChecked();
    ui.infoButton->setText(open ? "HIDE MORE INFORMATION" : "SHOW MORE INFORMATION");
    ui.infoText->setVisible(open);
    layout()->activate();
    adjustSize();
}

// Blocks in the dialog's own event loop until the user answers. A warning that is switched off
// counts as accepted, so true doesn't prove that the user was asked.
bool VellimWarningDialog::confirm(QString title, QString text, QString key, QString details, QWidget* parent,
                                  QString acceptText, QString rejectText) {
    UiSettings& settings = UiSettings::instance();
    // Stays true if reading the setting throws, so a settings failure leads to the question being
    // asked and not to silent consent.
    bool show = true;
    try {
        // A warning key nobody declared yet starts switched on.
        settings.defineBoolDefault(key, true);
        show = settings.getBoolValue(key, true);
    } catch (const std::exception& e) {
        logWarning("VellimWarningDialog: %s", e.what());
    }
    if (!show) return true;
    VellimWarningDialog dialog(title, text, key, details, parent, acceptText, rejectText);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Stored inverted, since the key means "show", and written after a rejection as well as after
    // an acceptance. The UTF-8 buffer is a temporary, so its pointer is valid only during this
    // call.
    settings.setBool(key.toUtf8().constData(), !dialog.ui.doNotShowAgain->isChecked());
    return accepted;
}
