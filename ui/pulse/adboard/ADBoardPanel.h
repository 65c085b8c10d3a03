#pragma once
// The settings dialog of one analog/digital board: its sampling rate and, per
// channel, whether it records and at which voltage range. It starts and stops
// the board and stores what the board reports back after each change (not
// what the widgets asked for) under "adbSettings<board name>/...".
//
// The mutex serialises the dialog's use of the board with any other user; no
// slot holds it while another slot takes it.
#include <QDialog>

#include <vector>

#include "core/misc/VellimMutex.h"

class ADBoard;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class VellimSpinBox;

class ADBoardPanel : public QDialog {
    Q_OBJECT
public:
    // The board must outlive the dialog.
    explicit ADBoardPanel(ADBoard* board, QWidget* parent = nullptr);
    ~ADBoardPanel() override;

    // The range index a channel gets when the first entry, or none, is chosen.
    static constexpr int DEFAULT_RANGE_INDEX = 8;
    static constexpr int RANGE_ENTRIES = 16;
    static constexpr int MIN_CHANNEL_ROWS = 4;

    ADBoard* board = nullptr;
    VellimMutex boardLock;
    QLabel* description = nullptr;
    QPushButton* startStopButton = nullptr;
    VellimSpinBox* rate = nullptr;
    std::vector<QCheckBox*> channelEnabled;
    std::vector<QComboBox*> channelRange;

public slots:
    void test();
    void updateUIControls();
    void start();
    void channelSettingsChanged();

private:
    // The rows the board's channels get: no more than there are rows.
    int channelRows();
    void settingsChangedByUser();
};
