#pragma once
// The modal dialog that brings a character into the program from an FBX file
// or a ".skel" skeleton file. For an FBX file it lists the characters, measures
// each, recommends up and forward axes from well-known joints, proposes a
// power-of-ten scale that brings the chosen character to human size, shows the
// file's units and axes and then restores what the user chose the last time
// this file was imported. OK loads the chosen character with the chosen axes,
// scale, mirror flag and name and remembers the choices per file in
// "importFbx/options" (see FbxImportOptions.h).
//
// GUI thread only. An open FBX reader holds the program-wide FBX lock: during
// an analysis until the file has been measured, during OK until the character
// has been taken.
#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <vector>

#include "retarget/FbxImportOptions.h"

class Character;
class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class VellimComboBox;
class VellimDoubleSpinBox;

struct ImportFBXDialogForm {
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* pathRow = nullptr;
    QLineEdit* fileName = nullptr;
    QToolButton* browseForFile = nullptr;
    VellimComboBox* characters = nullptr;
    QFormLayout* formLayout = nullptr;
    QLabel* upAxisLabel = nullptr;
    VellimComboBox* upAxis = nullptr;
    QLabel* upInFile = nullptr;
    QLabel* forwardAxisLabel = nullptr;
    VellimComboBox* forwardAxis = nullptr;
    QLabel* forwardInFile = nullptr;
    QLabel* label = nullptr;
    QLabel* dimsInFile = nullptr;
    QLabel* globalScaleLabel = nullptr;
    VellimDoubleSpinBox* globalScale = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* dimsAfterScale = nullptr;
    QLabel* mirrorLabel = nullptr;
    QCheckBox* mirror = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* name = nullptr;
    QLabel* info = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    void setupUi(QDialog* dialog);
};

class ImportFBXDialog : public QDialog {
    Q_OBJECT
public:
    ImportFBXDialog(QWidget* parent, const QString& path);
    ~ImportFBXDialog() override;

    // The text of the extent labels: "%.1fm x %.1fm x %.1fm" of the extent
    // (millimetres) times factor.
    static QString extentText(const std::array<float, 3>& extent, float factor);
    // The power of ten that brings the largest extent component into 100 to
    // 10000 millimetres.
    static float automaticScale(std::array<float, 3> extent);
    // The unit text of a number of millimetres per file unit.
    static QString unitText(double millimetresPerUnit);

    ImportFBXDialogForm form;
    // Results, read after the modal run.
    QString filePath;
    QString analysedPath;
    std::shared_ptr<Character> character;
    std::vector<std::array<float, 3>> extents;
    FbxImportOptionsMap importOptions;

public slots:
    void browseClicked();
    void fileNameChanged();
    void okClicked();
    void somethingChanged();

private:
    void setAxisControlsEnabled(bool on);
    void analyseFbx(const QString& path);
    void applyStoredChoices(const QString& path);
    void loadChosenCharacter();
};
