#pragma once
// "Curve Settings": one row per visible curve of a chart, where the user
// renames a curve, gives it a unit text, changes its scale and offset,
// switches its X, Y and Z components, locks, removes and recolours it. Every
// change is made at once on the shared chart. A three-dimensional chart lists
// its 3-D curves in the second list instead, and its row buttons edit those.
//
// Live data change the same curves on the devices' threads under the panel's
// lock: given that lock, the dialog holds it while it reads or changes the
// chart, and never while a colour dialog of its own is open.
//
// The lists are rebuilt after every click and edit, so that a row's index
// always names the curve it shows; the rebuild waits until the notification
// that asked for it has returned, since it destroys the item that sent it.
#include <QDialog>
#include <QModelIndex>

#include <memory>
#include <mutex>

#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/VellimMutex.h"

class Chart;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

class CurveSettingsPanel : public QDialog {
    Q_OBJECT
public:
    // An empty chart gives an empty dialog that still runs and closes.
    // chartLock: the lock the live data take before they touch the chart.
    CurveSettingsPanel(std::shared_ptr<Chart> chart, QWidget* parent, VellimMutex* chartLock = nullptr);
    ~CurveSettingsPanel() override;

    // The form's widgets; null for an empty chart.
    QVBoxLayout* verticalLayout = nullptr;
    QTreeWidget* curvesList = nullptr;
    QTreeWidget* curves3DList = nullptr;
    VellimItemDelegate delegate;

public slots:
    void clickedCurveCharacterButton(int button, QModelIndex index);
    void scaleChanged(double scale);
    void offsetChanged(double offset);
    void curvePropertyChanged(QTreeWidgetItem* cell, int column);

private:
    void setupForm();
    void refreshList();
    // Rebuilds once the current notification has returned (requests coalesce).
    void refreshLater();
    bool threeDimensional() const;
    std::unique_lock<VellimMutex> lockChart() const;
    std::shared_ptr<Chart> chart_;
    VellimMutex* chartLock_ = nullptr;
    bool refreshPending_ = false;
};
