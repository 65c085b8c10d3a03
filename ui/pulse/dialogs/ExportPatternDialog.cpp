/*
 * Loads the export settings into a form and writes them back on OK. setupUi() creates the widgets,
 * so the constructor runs it first, then fills each field from its key and connects the buttons;
 * save() goes through the same keys in the other direction and closes the dialog. Both lists must
 * name the same key for a field, or it would load from one place and store to another. Nothing is
 * written before OK, so Cancel has nothing to undo.
 */
#include "dialogs/ExportPatternDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "common/settings/UiSettings.h"

namespace {

// The archive export owns these keys, so the settings registry does not
// declare them: an unset key shows as empty or unticked.
QString storedText(const char* key) {
    // The getter is called only for a key that is present.
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getText(key) : QString();
}

bool storedBool(const char* key) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) && s.getBool(key);
}

// A free function because the form struct is no QObject and has no tr() of its own; translations
// are looked up under the context "ExportPatternDialog".
QString tr(const char* text) { return QCoreApplication::translate("ExportPatternDialog", text); }

} // namespace

// Must run before anything touches the members, which are null until then. The widgets and the
// outer layout are created with the dialog as parent, so Qt deletes them with it and the struct
// owns nothing.
void ExportPatternDialogForm::setupUi(QDialog* dialog) {
    // A dialog that already has a name keeps it; the constructor below gives none, so there the
    // name is set here.
    if (dialog->objectName().isEmpty()) dialog->setObjectName("ExportPatternDialog");
    dialog->resize(1170, 813);
    formLayout = new QFormLayout(dialog);
    formLayout->setObjectName("formLayout");
    formLayout->setSpacing(6);
    formLayout->setContentsMargins(6, 6, 6, 6);

    // The three helpers set the object name passed in, which here equals the member's name, so
    // that findChild() and style sheets can address the widget.
    auto label_ = [dialog](const char* name, const char* text) {
        auto* l = new QLabel(tr(text), dialog);
        l->setObjectName(name);
        return l;
    };
    auto edit = [dialog](const char* name) {
        auto* e = new QLineEdit(dialog);
        e->setObjectName(name);
        return e;
    };
    auto box = [dialog](const char* name, const char* text) {
        auto* c = new QCheckBox(tr(text), dialog);
        c->setObjectName(name);
        return c;
    };

    label_8 = label_("label_8", "Global Path:");
    globalPath = edit("globalPath");
    // Row numbers are explicit, and rows 1, 12 to 14 and 16 stay unfilled. A new widget needs a
    // free cell: QFormLayout refuses one that is already taken.
    formLayout->setWidget(0, QFormLayout::LabelRole, label_8);
    formLayout->setWidget(0, QFormLayout::FieldRole, globalPath);
    label_6 = label_("label_6", "Image Pattern:");
    exportPattern = edit("exportPattern");
    formLayout->setWidget(2, QFormLayout::LabelRole, label_6);
    formLayout->setWidget(2, QFormLayout::FieldRole, exportPattern);
    undistort = box("undistort", "Undistort Frames");
    // Check boxes carry their own text, so they use the field column and leave the label column
    // empty.
    formLayout->setWidget(3, QFormLayout::FieldRole, undistort);
    rotateUp = box("rotateUp", "Rotate Frames Upright");
    formLayout->setWidget(4, QFormLayout::FieldRole, rotateUp);
    whiteBalance = box("whiteBalance", "Apply White Balance");
    formLayout->setWidget(5, QFormLayout::FieldRole, whiteBalance);
    storeDummyImages = box("storeDummyImages", "Store Dummy Images for Dropped Frames");
    formLayout->setWidget(6, QFormLayout::FieldRole, storeDummyImages);
    label_2 = label_("label_2", "Orvanti .calib:");
    exportCalibrationPattern = edit("exportCalibrationPattern");
    formLayout->setWidget(7, QFormLayout::LabelRole, label_2);
    formLayout->setWidget(7, QFormLayout::FieldRole, exportCalibrationPattern);
    label_3 = label_("label_3", "Agisoft:");
    exportAgisoftPattern = edit("exportAgisoftPattern");
    formLayout->setWidget(8, QFormLayout::LabelRole, label_3);
    formLayout->setWidget(8, QFormLayout::FieldRole, exportAgisoftPattern);
    // Created without a parent: setLayout() below hands it to formLayout, nested in the field
    // column of row 9. Its widgets already belong to the dialog.
    formLayout_2 = new QFormLayout();
    formLayout_2->setObjectName("formLayout_2");
    formLayout_2->setSpacing(6);
    formLayout_2->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    label_7 = label_("label_7", "Camera Label:");
    cameraLabelPattern = edit("cameraLabelPattern");
    formLayout_2->setWidget(0, QFormLayout::LabelRole, label_7);
    formLayout_2->setWidget(0, QFormLayout::FieldRole, cameraLabelPattern);
    formLayout->setLayout(9, QFormLayout::FieldRole, formLayout_2);
    label_5 = label_("label_5", "Timestamps:");
    exportTimestampsPattern = edit("exportTimestampsPattern");
    formLayout->setWidget(10, QFormLayout::LabelRole, label_5);
    formLayout->setWidget(10, QFormLayout::FieldRole, exportTimestampsPattern);
    label_4 = label_("label_4", "Meta Data:");
    exportMetaDataPattern = edit("exportMetaDataPattern");
    formLayout->setWidget(11, QFormLayout::LabelRole, label_4);
    formLayout->setWidget(11, QFormLayout::FieldRole, exportMetaDataPattern);
    // Help text only: the dialog neither expands these placeholders nor checks the typed patterns
    // against them. By the rule given for chunks, frame 1234 belongs to chunk 1000.
    label = label_("label",
                   "%[camera] - Camera UID\n"
                   "%[chunk] - 0 for frames 0 - 999, 1000 for frames 1000 - 1999, etc.,%[chunk-N] for 0-padding\n"
                   "%[frame] - frame number, pad to N digits: %[frame-N]\n"
                   "%[serial] - serial number of camera, use only last N digits: %[serial-N]\n"
                   "%[camera] - camera number, pad to N digits: %[camera-N]\n"
                   "%[take] - name of take\n"
                   "Supported file formats: png, jpg, zpng, raw, vp8, avi\n"
                   "\n"
                   "e.g.: /CAMSTORE/recordings/%[take]/%[camera-3]/%[chunk]/%[frame-4].png");
    formLayout->setWidget(15, QFormLayout::SpanningRole, label);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName("buttonBox");
    formLayout->setWidget(17, QFormLayout::SpanningRole, buttonBox);
    dialog->setWindowTitle(tr("Export File Name Pattern"));
}

ExportPatternDialog::ExportPatternDialog(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    ui.globalPath->setText(storedText("recording/exportGlobalPath"));
    ui.exportPattern->setText(storedText("recording/exportPattern"));
    // The keys of the switches are not all named like their widgets, so take them from here when
    // changing save().
    ui.undistort->setChecked(storedBool("recording/undistortOnExport"));
    ui.rotateUp->setChecked(storedBool("recording/rotateUpOnExport"));
    ui.whiteBalance->setChecked(storedBool("recording/whiteBalanceOnExport"));
    ui.storeDummyImages->setChecked(storedBool("recording/storeDummyImages"));
    ui.exportCalibrationPattern->setText(storedText("recording/exportCalibrationPattern"));
    ui.exportAgisoftPattern->setText(storedText("recording/exportAgisoftPattern"));
    ui.cameraLabelPattern->setText(storedText("recording/cameraLabelPattern"));
    ui.exportTimestampsPattern->setText(storedText("recording/exportTimestampsPattern"));
    ui.exportMetaDataPattern->setText(storedText("recording/exportMetaDataPattern"));
    // OK goes to save(), which accepts after storing; Cancel goes straight to reject().
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &ExportPatternDialog::save);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Writes every key, changed or not. One that was unset before is written too, as empty text or
// false if its field was left alone.
void ExportPatternDialog::save() {
    UiSettings& s = UiSettings::instance();
    // Texts as typed: the archive export reads the placeholders.
    s.setString("recording/exportGlobalPath", ui.globalPath->text());
    s.setString("recording/exportPattern", ui.exportPattern->text());
    s.setString("recording/exportMetaDataPattern", ui.exportMetaDataPattern->text());
    s.setString("recording/exportTimestampsPattern", ui.exportTimestampsPattern->text());
    s.setString("recording/exportCalibrationPattern", ui.exportCalibrationPattern->text());
    s.setString("recording/exportAgisoftPattern", ui.exportAgisoftPattern->text());
    s.setString("recording/cameraLabelPattern", ui.cameraLabelPattern->text());
    s.setBool("recording/undistortOnExport", ui.undistort->isChecked());
    s.setBool("recording/rotateUpOnExport", ui.rotateUp->isChecked());
    s.setBool("recording/whiteBalanceOnExport", ui.whiteBalance->isChecked());
    s.setBool("recording/storeDummyImages", ui.storeDummyImages->isChecked());
    // Comes last, so that code waiting for the dialog to be accepted finds the settings already
    // stored.
    accept();
}
