#pragma once
// "Reference Curve Management": the reference chart's curves grouped by
// measurement (kind, ids and components), with removal of a measurement or of
// single curves, recolouring of a measurement and the period statistics the
// chart shows. Every change is made at once on the shared chart; the curves
// are shared with the charts they were added from, so a new colour shows
// there too. Given the lock the live data take before they touch a chart, the
// dialog holds it while it reads or changes the chart (the panel rescales its
// charts with the reference curves after every delivery), and never while a
// colour dialog of its own is open.
#include <QDialog>
#include <QModelIndex>

#include <memory>
#include <mutex>

#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/VellimMutex.h"

class Chart;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class ShotsWidget;

class ChartReferenceDialog : public QDialog {
    Q_OBJECT
public:
    // An empty chart gives an empty dialog that still runs and closes.
    ChartReferenceDialog(std::shared_ptr<Chart> chart, QWidget* parent, VellimMutex* chartLock = nullptr);
    ~ChartReferenceDialog() override;

    // The form's widgets; null for an empty chart.
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QCheckBox* showAvg = nullptr;
    QCheckBox* showDev = nullptr;
    QCheckBox* showMinMax = nullptr;
    ShotsWidget* referencesList = nullptr;
    VellimItemDelegate delegate;

public slots:
    void clickedReferenceCharacterButton(int button, QModelIndex index);
    void checkToggled();

private:
    void setupForm();
    void refreshList();
    std::unique_lock<VellimMutex> lockChart() const;
    std::shared_ptr<Chart> chart_;
    VellimMutex* chartLock_ = nullptr;
};
