#pragma once
// Edits the file-name patterns and image switches with which a take's camera
// frames and side files are exported to an archive: eleven settings of the
// group "recording". OK stores all of them as shown, Cancel stores nothing.
#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;

// The form, built in the order of its rows.
struct ExportPatternDialogForm {
    QFormLayout* formLayout = nullptr;
    QLabel* label_8 = nullptr;
    QLineEdit* globalPath = nullptr;
    QLabel* label_6 = nullptr;
    QLineEdit* exportPattern = nullptr;
    QCheckBox* undistort = nullptr;
    QCheckBox* rotateUp = nullptr;
    QCheckBox* whiteBalance = nullptr;
    QCheckBox* storeDummyImages = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* exportCalibrationPattern = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* exportAgisoftPattern = nullptr;
    QFormLayout* formLayout_2 = nullptr;
    QLabel* label_7 = nullptr;
    QLineEdit* cameraLabelPattern = nullptr;
    QLabel* label_5 = nullptr;
    QLineEdit* exportTimestampsPattern = nullptr;
    QLabel* label_4 = nullptr;
    QLineEdit* exportMetaDataPattern = nullptr;
    QLabel* label = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class ExportPatternDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportPatternDialog(QWidget* parent = nullptr);

    ExportPatternDialogForm ui;

protected slots:
    // Stores every field as shown and accepts.
    void save();
};
