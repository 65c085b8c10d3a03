#pragma once
// "Export Settings": the one editor of the "recording" settings group that the
// shot export and the motion writers read. It decides which files an export
// writes, the scale and coordinate conventions of the exported motion (filled
// in one step by a preset) and the chart export.
//
// Every key is read into the form when the dialog is built and written back,
// all at once, only when the user saves; Discard, Escape and closing write
// nothing. A value the form cannot show (an index outside a combo's items, a
// chart preset this build does not have) is written back as it was stored
// unless the user picked something else, so opening and saving never loses a
// setting. The recording page is built but never shown; its OptiTrack keys are
// loaded and saved with the rest.
//
// While a recorded shot is shown, "Save and Re-Export" saves as Save does and
// sets reExportRequested, which the caller reads once exec() has returned.
// GUI thread only.
//
// Implementation by concern:
//   RecordingSettings.cpp        the form, its texts and the rules between controls
//   RecordingSettingsValues.cpp  loading, saving, the presets
#include <QDialog>
#include <QString>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QValidator;
class FoldableGroupBox;
class VellimComboBox;
class VellimDoubleSpinBox;
class VellimSpinBox;

class RecordingSettings : public QDialog {
    Q_OBJECT
public:
    // recordedShotShown: a recorded shot (not the live shot) is current, so a
    // re-export of it can be offered.
    RecordingSettings(QWidget* parent, bool recordedShotShown);
    ~RecordingSettings() override;

    // Set only by "Save and Re-Export"; read by the caller after exec().
    bool reExportRequested = false;

    // The scale units of "Scale To:", in item order, and the factor from
    // millimetres that "recording/sceneScale" stores for each.
    static const std::vector<double>& sceneScaleFactors();
    // The BVH rotation orders of "Rotation Order:", in item order: first axis
    // x 16 + second x 4 + third, with X = 0, Y = 1, Z = 2.
    static const std::vector<int>& rotationOrderCodes();

    // Page buttons and pages.
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* selectVideoPage = nullptr;
    QPushButton* selectExportPage = nullptr;
    QButtonGroup* pageButtons = nullptr;
    QStackedWidget* pages = nullptr;
    QWidget* videoEncodingPage = nullptr;
    QWidget* exportPage = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QPushButton* saveAndReExport = nullptr; // null while no recorded shot is shown

    // Export page.
    QScrollArea* scrollArea_2 = nullptr;
    QWidget* scrollAreaWidgetContents_2 = nullptr;
    QFormLayout* formLayout = nullptr;
    VellimComboBox* presetName = nullptr;
    FoldableGroupBox* groupBox = nullptr;
    VellimComboBox* namingConvention = nullptr;
    VellimComboBox* chartTimeLine = nullptr;
    VellimComboBox* chartAngleUnits = nullptr;
    VellimComboBox* sceneScale = nullptr;
    QLabel* sceneScaleLabel = nullptr;
    VellimComboBox* forwardAxis = nullptr;
    VellimComboBox* upAxis = nullptr;
    VellimComboBox* handedness = nullptr;
    VellimComboBox* primaryBoneAxis = nullptr;
    VellimComboBox* secondaryBoneAxis = nullptr;
    VellimComboBox* rootBoneMode = nullptr;
    QComboBox* framerateSubsampling = nullptr;
    VellimDoubleSpinBox* extraScale = nullptr;
    VellimDoubleSpinBox* extraRotation = nullptr;
    QCheckBox* insertTPose = nullptr;
    FoldableGroupBox* writeFBX = nullptr;
    QCheckBox* saveCameras = nullptr;
    QCheckBox* saveMotion = nullptr;
    QCheckBox* saveMesh = nullptr;
    QCheckBox* saveProxies = nullptr;
    QCheckBox* saveARTags = nullptr;
    QCheckBox* usePreRotations = nullptr;
    QCheckBox* useSkeletonName = nullptr;
    QCheckBox* exportEndEffectors = nullptr;
    QCheckBox* fbxASCII = nullptr;
    VellimComboBox* oneFBXperActor = nullptr;
    FoldableGroupBox* writeBVH = nullptr;
    QCheckBox* bvhOnlyRootTranslation = nullptr;
    VellimComboBox* bvhRotationOrder = nullptr;
    FoldableGroupBox* writeC3D = nullptr;
    VellimComboBox* markerSet = nullptr;
    QCheckBox* c3dJointAngles = nullptr;
    QCheckBox* truncateC3DMarkerNames = nullptr;
    FoldableGroupBox* groupBox_3 = nullptr;
    VellimComboBox* eulerOrQuaternion = nullptr;
    FoldableGroupBox* writePluginGait = nullptr;
    QCheckBox* csvFingers = nullptr;
    QCheckBox* writeCamerasCSV = nullptr;
    FoldableGroupBox* export2dJoints = nullptr;
    QCheckBox* distort2dJoints = nullptr;
    QCheckBox* writeFaceCSV = nullptr;
    QCheckBox* exportProjectedJoints = nullptr;
    QCheckBox* writeNuvaCSV = nullptr;
    QCheckBox* writeOccupancy = nullptr;
    FoldableGroupBox* writeChart = nullptr;
    VellimComboBox* chartNames = nullptr;
    VellimComboBox* chartExportMode = nullptr;
    QCheckBox* chartInterpolate = nullptr;
    VellimSpinBox* chartInterpolateNumber = nullptr;
    QLineEdit* chartValueSeparator = nullptr;
    FoldableGroupBox* groupBox_4 = nullptr;
    QCheckBox* exportAgisoftCalibration = nullptr;
    QCheckBox* writeBackgroundImages = nullptr;
    QCheckBox* exportUndistortedVideos = nullptr;
    QCheckBox* writeMVNX = nullptr;
    QCheckBox* writeForgeProject = nullptr;
    QCheckBox* addToBatchList = nullptr;

    // Recording page (built, never shown).
    FoldableGroupBox* optiTrackGroup = nullptr;
    QCheckBox* tellOptiTrack = nullptr;
    QLineEdit* optiTrackIP = nullptr;
    QValidator* ipValidator = nullptr;
    QLabel* maxThreadCountLabel = nullptr;
    VellimSpinBox* maxThreadCount = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* perCameraArea = nullptr;
    QGridLayout* gridLayout = nullptr;

public slots:
    void buttonBox_clicked(QAbstractButton* button);
    void presetChanged();
    void axisOrScaleChanged();

private:
    // A combo whose setting is its item index, with the value it was opened with.
    struct IndexCombo {
        QComboBox* combo;
        const char* key;
        int stored;
    };
    // A check box or checkable group whose setting is its check state.
    struct CheckSetting {
        QCheckBox* box;
        QGroupBox* group;
        const char* key;
    };

    void setupUi();
    void buildExportPage();
    void buildRecordingPage();
    void retranslateUi();
    void loadSettings();
    void saveSettings();
    void fillMarkerSets();
    void fillChartPresets();
    void fitToScreen();

    std::vector<IndexCombo> indexCombos_;
    std::vector<CheckSetting> checkSettings_;
    // The chart the settings named when opened; kept when no row shows it.
    int storedChartIndex_ = 0;
    QString storedChartName_;
};
