#pragma once
// The application's clock sources side by side, the choice of the master
// clock and of the synchronisation measurement, and how well the cameras of
// the live shot are synchronised. Nothing in the program opens it.
//
// Each update takes one copy of every camera's clock pointer (under the
// device's lock) and reads the copied clock afterwards, so a clock the Clock
// Manager re-points meanwhile stays valid for the read.
#include <QDialog>

#include <map>

class ChartWidget;
class QComboBox;
class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class ClockDialog : public QDialog {
    Q_OBJECT
public:
    explicit ClockDialog(QWidget* parent = nullptr);
    ~ClockDialog() override;

    static const char* const RED_STYLE;
    static const char* const GREEN_STYLE;
    // The texts of a synchronisation mode (0 to 4) and a PTP state (0 to 9);
    // empty outside.
    static const char* syncModeText(int mode);
    static const char* ptpStateText(int state);
    // The program's synchronisation-measurement mode.
    static int measureSyncMode();

    QTreeWidget* clockTree = nullptr;
    QLabel* startTimeLabel = nullptr;
    QTreeWidget* cameraTree = nullptr;
    QTreeWidgetItem* camerasItem = nullptr;
    QLabel* statusLabel = nullptr;
    QWidget* warningWidget = nullptr;
    QComboBox* syncMode = nullptr;
    QTimer* timer = nullptr;
    ChartWidget* chart = nullptr;
    // The chart's curve id of each clock (by the clock's key) that had one.
    std::map<const void*, int> curveIds;

public slots:
    void update();
    void syncModeChanged(int mode);
    void masterClockChanged(QTreeWidgetItem* item, int column);
};
