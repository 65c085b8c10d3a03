#pragma once
// The form of the "chart 2.0" panel, built in code: the actor box, the chart
// tree, the Add Curve box, the distance unit, the scaling and overlay check
// boxes, the two style boxes (hidden; nothing reads them) and the export button.
class FoldableGroupBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QTreeWidget;
class QWidget;
class VellimComboBox;
class VellimDoubleSpinBox;
class VellimSpinBox;

struct ChartPanelForm {
    VellimComboBox* actors = nullptr;
    QTreeWidget* charts = nullptr;
    QGroupBox* groupBox = nullptr;
    VellimComboBox* curveType = nullptr;
    VellimSpinBox* index = nullptr;
    VellimComboBox* side = nullptr;
    VellimComboBox* joint = nullptr;
    VellimComboBox* boneEnd = nullptr;
    VellimComboBox* direction = nullptr;
    QPushButton* addCurve = nullptr;
    QLabel* label_2 = nullptr;
    VellimComboBox* distanceUnit = nullptr;
    QCheckBox* autoScaleY = nullptr;
    QCheckBox* overlayOnVideo = nullptr;
    FoldableGroupBox* groupBoxStyle = nullptr;
    QSlider* backgroundOpacity = nullptr;
    QToolButton* backgroundColor = nullptr;
    QSlider* boxLineWidth = nullptr;
    QToolButton* boxLineColor = nullptr;
    VellimSpinBox* titleFontSize = nullptr;
    QToolButton* titleFontColor = nullptr;
    FoldableGroupBox* groupBoxAxes = nullptr;
    QSlider* tickWidth = nullptr;
    QSlider* tickLabelFontSize = nullptr;
    VellimSpinBox* axesFontSize = nullptr;
    QToolButton* axesColor = nullptr;
    QCheckBox* horzTicks = nullptr;
    QCheckBox* horzGrid = nullptr;
    VellimDoubleSpinBox* horzVisibleSection = nullptr;
    QCheckBox* checkBox_2 = nullptr;
    QCheckBox* vertGrid = nullptr;
    QPushButton* exportCSV = nullptr;

    void setupUi(QWidget* form);
};
