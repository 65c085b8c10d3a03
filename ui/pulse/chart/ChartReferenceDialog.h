#pragma once
// "Reference Curve Management": the reference chart's curves grouped by
// measurement (kind, ids and components), with removal of a measurement or of
// single curves, recolouring of a measurement and the period statistics the
// chart shows. Every change is made at once on the shared chart; the curves
// are shared with the charts they were added from, so a new colour shows
// there too.
#include <QDialog>
#include <QModelIndex>

#include <memory>

#include "common/widgets/VellimItemDelegate.h"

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
    ChartReferenceDialog(std::shared_ptr<Chart> chart, QWidget* parent);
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
    std::shared_ptr<Chart> chart_;
};
