#pragma once
// The dialog in which the user sets up a rendered video export: which cameras,
// which part of the shot, the output size and zoom, the frame rate, lens
// distortion and the output pattern. It validates as it changes and enables OK
// only when the export can run; it exports nothing itself.
//
// The output pattern names the files. In the file name (not in the folders
// above it) the first frame token ("%[frame]", "%[frame-N]", a run of '#', "%d"
// or "%0Nd") and the first camera token ("%[camera]", "%[camera-N]") are
// replaced by numbers, N digits wide, zero-padded; every other character, a
// second token or a stray '%' included, stays as typed.
#include <QDialog>

#include <string>
#include <vector>

class CWInterface;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QDialogButtonBox;
class QVBoxLayout;
class VellimComboBox;
class VellimSpinBox;

// The expansion template of a pattern: expanding it with the camera number
// (expandExportTemplate), then, for image files, with the frame number gives
// the file names. cameraWidth and frameWidth are the tokens' widths (0: no
// padding) or -1 when the pattern has no such token. expansions is how often
// the template is expanded: 2 for image files, 1 for a video.
std::string convertExportPattern(const std::string& pattern, int expansions, int* cameraWidth = nullptr,
                                 int* frameWidth = nullptr);
// One expansion of a template with an integer: "%%" gives '%', "%d" and "%0Nd"
// give the number (zero-padded to N digits); any other '%' is kept as it is.
std::string expandExportTemplate(const std::string& templ, int value);

class ExportVideoDialog : public QDialog {
    Q_OBJECT
public:
    ExportVideoDialog(CWInterface* interface, QWidget* parent);
    ~ExportVideoDialog() override;

    // The template of the current pattern, with the tokens' widths.
    void convertPattern(std::string& out, int* cameraWidth = nullptr, int* frameWidth = nullptr) const;
    void selectedCameras(std::vector<unsigned char>& out) const;
    void rememberPattern() const;

    std::vector<QCheckBox*> cameraBoxes;
    int startWidth = 0;
    int startHeight = 0;

    QVBoxLayout* exportCams = nullptr;
    QToolButton* selectAllCamerasButton = nullptr;
    QToolButton* deselectAllCamerasButton = nullptr;
    VellimComboBox* exportRange = nullptr;
    VellimSpinBox* width = nullptr;
    VellimSpinBox* height = nullptr;
    QToolButton* halfResButton = nullptr;
    QToolButton* doubleResButton = nullptr;
    VellimComboBox* zoomMode = nullptr;
    QDoubleSpinBox* cropFactor = nullptr;
    VellimComboBox* frameRate = nullptr;
    QCheckBox* distort = nullptr;
    QLineEdit* fileName = nullptr;
    QToolButton* browseForFile = nullptr;
    QLabel* note = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void browseForFile_clicked();
    void update_ok_button_enabled();
    void halfRes();
    void doubleRes();
    void resolutionChanged();
    void selectAllCameras();
    void deselectAllCameras();

private:
    void setupUi();
    CWInterface* interface = nullptr;
};
