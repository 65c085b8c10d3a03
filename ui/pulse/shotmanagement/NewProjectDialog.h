#pragma once
// "Initialize New Shot": the form in which the user fills a freshly made shot
// directory with camera streams (videos, image sequences, ".pattern" files), a
// frame rate, how the videos enter the shot, and a calibration with a scale.
// Confirming writes the stream files, "camera.calib" and "meta.txt" into the
// directory; cancelling leaves it as it was.
//
// Implementation by concern:
//   NewProjectDialog.cpp        the form, its enabling rules, the small slots
//   NewProjectDialogInputs.cpp  rows from typed patterns and from chosen files
//   NewShotCreation.cpp         filling the shot directory on OK
//   NewShotCalibration.cpp      matching calibration cameras to the streams
#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"

class QAbstractButton;
class QDialogButtonBox;
class QFormLayout;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class VellimComboBox;
class VellimDoubleSpinBox;
class VellimItemDelegate;
class VideoLoader;

class NewProjectDialog : public QDialog {
    Q_OBJECT
public:
    enum ImportMode { Copy = 0, ImportMjpeg = 1, Link = 2 };

    NewProjectDialog(QString projectDirectory, QString shotName, uint64_t shotId, QWidget* parent = nullptr);
    ~NewProjectDialog() override;

    QString projectDirectory;
    QString shotName;
    uint64_t shotId = 0;

    // The form "Dialog".
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* frame_2 = nullptr;
    QFormLayout* formLayout = nullptr;
    QLabel* label_4 = nullptr;
    VellimDoubleSpinBox* frameRate = nullptr;
    QFrame* InternalLayout1 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label_7 = nullptr;
    QLineEdit* pattern = nullptr;
    QToolButton* addPattern = nullptr;
    QLabel* patternNotes = nullptr;
    QLabel* label_2 = nullptr;
    QTreeWidget* imageFiles = nullptr;
    QToolButton* fillFromImageFile = nullptr;
    VellimComboBox* copyVideos = nullptr;
    QLabel* notes = nullptr;
    QFrame* frame = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QLabel* label = nullptr;
    QLineEdit* calibrationFile = nullptr;
    QToolButton* browseCalibration = nullptr;
    QFormLayout* formLayout_2 = nullptr;
    QLabel* label_6 = nullptr;
    VellimDoubleSpinBox* calibScale = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    VellimItemDelegate* delegate = nullptr;

    // One camera stream while the shot is made (stream index = row).
    struct Stream {
        std::unique_ptr<VideoLoader> loader;
        uint32_t width = 640, height = 480;
        std::string fileName; // the stream file in the shot directory
    };

public slots:
    void updateAddPattern_enabled();
    void addPattern_clicked();
    void fillFromImageFile_clicked();
    void buttonBox_clicked(QAbstractButton* button);
    void browseCalibration_clicked();
    void update_ok_button_enabled();
    void processDelegateButton(int button, QModelIndex index);

private:
    void setupUi();
    void retranslateUi();
    // A row of the list; stats may be empty.
    QTreeWidgetItem* addRow(const QString& text, const QString& stats, const QString& source);
    // The frame-rate proposal: starts at 1000000/1 for an empty list, else at
    // the current rate; lowered by every video added.
    Rational startProposal() const;
    void lowerProposal(Rational& proposal, Rational rate) const;
    void applyProposal(const Rational& proposal);
    void warnCannotLoad(const QString& source);
    // Fills the shot directory; false with a message naming the file that failed.
    // Streams that could not be read, or only in part, are listed in problems.
    bool createShot(QString& failure, QStringList& problems);
};

// Gives every stream its calibration and writes "camera.calib" into the shot
// directory: cameras of the calibration file (when a path is given) are matched
// to the streams by serial, by camera name, then by order, their centres scaled,
// their sensors made to fit the streams' images, and PrimeX streams put on a
// canvas. The text of "Canvas" comes back in canvasText, canvasChanged tells
// whether any canvas changed. False, with the reason, when the calibration file
// cannot be read or "camera.calib" cannot be written.
bool matchCalibrationToStreams(std::vector<NewProjectDialog::Stream>& streams, const std::string& calibrationPath,
                               float scale, const std::string& shotDirectory, std::string& canvasText,
                               bool& canvasChanged, std::string& failure);
