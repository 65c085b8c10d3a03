#pragma once
// The feedback panel: the operator defines, for a chart curve, a feedback
// element (type, position, size, opacity, colour, label). One element per
// curve, kept in curve order and written to "feedbacks.settings" in the data
// directory after every change. Nothing here draws the elements.
//
// The curves come from two charts handed in with setCharts (the chart panel's
// first chart names curves, its second supplies the ones to choose from);
// without them the curve choice is empty.
#include <QModelIndex>

#include <map>
#include <memory>
#include <string>

#include "common/chart/Curve.h"
#include "common/framework/CWPlugin.h"

class Chart;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTreeWidgetItem;
class VellimItemDelegate;

struct Feedback {
    int32_t anchor = 6;
    int32_t type = 0;
    float x = 0, y = 0;
    float sizeX = 0, sizeY = 0;
    float opacity = 1;
    float colorR = 0, colorG = 0, colorB = 0;
    std::string label;

    // "version", "type", "anchor", "label", then the eight floats, each
    // name + separator + value + terminator.
    std::string serialize(const std::string& separator, const std::string& terminator) const;
};

class CWPluginFeedback : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginFeedback(CWInterface* interface);
    ~CWPluginFeedback() override;

    // The charts that name and supply the curves (either may be null).
    void setCharts(std::shared_ptr<Chart> namingChart, std::shared_ptr<Chart> curvesChart);
    // The source every entry starts from: curveType 0, ids -1, shot 0, axis 7, group 0, side 0.
    static CurveSource defaultSource();
    static CurveSource sourceFromVariant(const QVariant& value);

    std::string serializeFeedbacks(const std::string& separator, const std::string& terminator) const;
    // Writes "feedbacks.settings" atomically; a failure is warned about and
    // keeps the previous file.
    void saveSettings();

    std::map<CurveSource, Feedback> feedbacks;
    std::shared_ptr<Chart> namingChart;
    std::shared_ptr<Chart> curvesChart;
    uint8_t curveKind = 0;

    QComboBox* curveBox = nullptr;
    QComboBox* typeBox = nullptr;
    QSpinBox* xSpin = nullptr;
    QSpinBox* ySpin = nullptr;
    QDoubleSpinBox* sizeXSpin = nullptr;
    QDoubleSpinBox* sizeYSpin = nullptr;
    QSpinBox* opacitySpin = nullptr;
    QPushButton* colorButton = nullptr;
    QLineEdit* labelEdit = nullptr;
    QPushButton* addButton = nullptr;
    QListWidget* feedbackList = nullptr;
    VellimItemDelegate* listDelegate = nullptr;

public slots:
    void chartsChanged(int dummy);
    void addFeedback();
    void pickColor();
    void feedbackSelected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void clickedFeedbackCharacterButton(int button, QModelIndex mi);
};
