/*
 * Holds the pointers through which CWPluginCurves reads and writes its chart controls. Data runs
 * both ways: slots such as thicknessChanged copy control values into the current chart and save
 * it, and updateControls writes the chart back into the controls, mostly with their signals
 * blocked so that the refresh does not start those slots again. Several controls depend on
 * position rather than on text: the order of the pages and of the combo box entries is part of
 * what gets stored, so reordering them changes the meaning of saved charts.
 */
#pragma once
// The widget form of the "chart" panel, built in code. setupUi builds the tree
// with its ranges and defaults, then retranslateUi sets every visible text and
// tool tip (translation context "CurvesPanelForm"). The pointers carry the
// object names the panel's slots use; the panel makes the connections.
#include <QCoreApplication>
#include <QString>

#include <vector>

// Forward declarations are enough here because the struct holds only pointers; a source file that
// calls a widget's methods has to include that widget's header itself.
class FoldableGroupBox;
class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;
class ShotsWidget;
class VellimComboBox;
class VellimDoubleSpinBox;
class VellimSpinBox;

// Each pointer is null until it is assigned, so setupUi has to run before any slot or refresh
// touches the form. The struct declares no destructor and therefore does not delete the widgets.
struct CurvesPanelForm {
    QVBoxLayout* verticalLayout = nullptr;
    // Column 0 holds the shot's text and button, column 1 the skeleton selector and column 2 the
    // shot-group selector.
    ShotsWidget* shotsList = nullptr;
    QStackedWidget* presetWidget = nullptr;

    // Preset page.
    QWidget* selectPresetPage = nullptr;
    // Each item keeps its preset's number in Qt::UserRole; the current row is found by comparing
    // that with the chart's dci, not by position.
    QListWidget* chartsList = nullptr;
    QWidget* exportWidget = nullptr;
    QLabel* label_curve_6 = nullptr;
    QLabel* exportInterpolateText = nullptr;
    VellimSpinBox* exportInterpolate = nullptr;
    VellimComboBox* exportType = nullptr;
    QToolButton* exportButton = nullptr;

    // Advanced page: the curve row, the curve list and the mode pages.
    QWidget* advancedPresetPage = nullptr;
    QLabel* label_9 = nullptr;
    // updateControls tells by the number of entries which set is loaded: two for a
    // three-dimensional chart, ChartCurveTypeCount otherwise. Adding an entry elsewhere would make
    // it refill the box.
    VellimComboBox* curveType = nullptr;
    VellimComboBox* curveId = nullptr;
    VellimComboBox* curveId2nd = nullptr;
    QToolButton* addCurve = nullptr;
    // An item's Qt::UserRole value is a curve index when it is 0 or more, and a reference curve
    // when negative, -1 being the first one.
    QListWidget* curvesList = nullptr;
    QPushButton* periodicMode = nullptr;
    QPushButton* fullMode = nullptr;
    QPushButton* threeDimMode = nullptr;
    // The page order is fixed by the code that uses it: 0 periodic, 1 full, 2 three-dimensional.
    // threeDimMode compares with and sets the bare number 2.
    QStackedWidget* stackedWidget = nullptr;
    QWidget* periodicPage = nullptr;
    QWidget* fullPage = nullptr;
    QWidget* twodimPage = nullptr;

    // Periodic page.
    VellimComboBox* periodizationType = nullptr;
    VellimComboBox* chartDisplay = nullptr;
    QLabel* label_12 = nullptr;
    QCheckBox* showPeriodizationCount = nullptr;
    QCheckBox* showPeriodizationMinMax = nullptr;
    QCheckBox* showPeriodizationAvg = nullptr;
    QCheckBox* showPeriodizationDev = nullptr;
    QLabel* label_18 = nullptr;
    QCheckBox* showPrimary = nullptr;
    QCheckBox* showSecondary = nullptr;
    QCheckBox* showTertiary = nullptr;
    QCheckBox* showQuaternary = nullptr;
    QCheckBox* showQuinary = nullptr;
    QLabel* label_15 = nullptr;
    QLabel* label_17 = nullptr;
    VellimDoubleSpinBox* treadmillSpeed = nullptr;
    QCheckBox* showStridesLength = nullptr;
    QCheckBox* showStridesWidth = nullptr;
    QCheckBox* showStridesCadence = nullptr;
    QToolButton* stridesColor = nullptr;

    // Full page.
    QLabel* label_back_2 = nullptr;
    QCheckBox* timeStretch = nullptr;
    VellimDoubleSpinBox* timeRange = nullptr;

    // Three-dimensional page.
    QLabel* label_14 = nullptr;
    QCheckBox* showCenterOfGravity = nullptr;
    QToolButton* centerOfMassColor = nullptr;
    QLabel* label_19 = nullptr;
    QCheckBox* fade3DTrack = nullptr;
    VellimSpinBox* track3DFrameCount = nullptr;
    VellimSpinBox* track3DSize = nullptr;

    // Advanced settings.
    QFrame* advanced = nullptr;
    QLabel* label_22 = nullptr;
    QToolButton* resetSettingsButton = nullptr;
    FoldableGroupBox* valuesGroup = nullptr;
    FoldableGroupBox* valuesGroup_2 = nullptr;
    FoldableGroupBox* annotationsGroup = nullptr;
    FoldableGroupBox* valuesGroup_3 = nullptr;
    FoldableGroupBox* valuesGroup_4 = nullptr;

    // "Values, Legend, Title".
    QLabel* label_10 = nullptr;
    // Shows the chart's scale in hundredths, so a factor of 1.5 appears as 150. It is disabled
    // together with valueOffset while autoScale is checked.
    VellimSpinBox* valueScale = nullptr;
    QLabel* label_3 = nullptr;
    VellimSpinBox* valueOffset = nullptr;
    QCheckBox* autoScale = nullptr;
    QLabel* label_curve_10 = nullptr;
    QCheckBox* showValuesTrack = nullptr;
    QCheckBox* showValuesCorner = nullptr;
    QCheckBox* showValuesJoint = nullptr;
    QLabel* label_curve_4 = nullptr;
    QCheckBox* showLabelX = nullptr;
    QLineEdit* labelLineX = nullptr;
    QCheckBox* showLabelY = nullptr;
    QLineEdit* labelLineY = nullptr;
    QCheckBox* showLegend = nullptr;
    QLabel* label = nullptr;
    // Stored by thicknessChanged together with titleSize and the six thickness boxes.
    QSlider* fontSize = nullptr;
    QCheckBox* showTitle = nullptr;
    QLabel* label_2 = nullptr;
    QSlider* titleSize = nullptr;
    QToolButton* titleColor = nullptr;

    // "Layout, Display".
    QFrame* valuesLine_2 = nullptr;
    QCheckBox* showFrame = nullptr;
    // A change of one thickness stores all of them, so each box in the group must already show the
    // chart's value; a stale one would overwrite the chart's setting.
    VellimSpinBox* frameThickness = nullptr;
    QLabel* label_25 = nullptr;
    // Both grid offsets are shown in hundredths of the chart's value.
    VellimSpinBox* gridOffsetX = nullptr;
    VellimSpinBox* gridOffsetY = nullptr;
    QToolButton* frameColor = nullptr;
    QCheckBox* showGridX = nullptr;
    VellimSpinBox* gridThicknessX = nullptr;
    QCheckBox* fullGridX = nullptr;
    // The entry index is itself the stored time division, so the entries must keep the order of
    // that enumeration. With nothing selected (-1), TimeSeconds is stored.
    VellimComboBox* timeDivision = nullptr;
    VellimSpinBox* gridsCountX = nullptr;
    QToolButton* gridColorX = nullptr;
    QCheckBox* showGridY = nullptr;
    VellimSpinBox* gridThicknessY = nullptr;
    QCheckBox* fullGridY = nullptr;
    QCheckBox* showZeroLineGridY = nullptr;
    VellimSpinBox* gridsCountY = nullptr;
    QToolButton* gridColorY = nullptr;
    QCheckBox* showBackground = nullptr;
    QLabel* label_16 = nullptr;
    // Shows the opacity in hundredths, so 0.25 reads 25; the value comes from the chart's cqp, not
    // from cp like the thicknesses.
    VellimSpinBox* backOpacity = nullptr;
    QToolButton* backColor = nullptr;
    QCheckBox* trackLine = nullptr;
    VellimSpinBox* trackLineThickness = nullptr;
    QToolButton* trackLineColor = nullptr;
    QCheckBox* trackPoint = nullptr;
    VellimSpinBox* trackPointThickness = nullptr;
    QToolButton* trackPointColor = nullptr;
    QCheckBox* showCurves = nullptr;
    VellimSpinBox* curveThickness = nullptr;

    // "Annotations".
    QFrame* valuesLine_5 = nullptr;
    QFrame* line_9 = nullptr;
    QCheckBox* showAnnotations = nullptr;
    QToolButton* resetAnnotationsButton = nullptr;
    QToolButton* importAnnotationsButton = nullptr;
    QLabel* label_32 = nullptr;
    // Entry 2 has to stay "Sync Signal": thresholdTypeSelected ends a pick in progress for every
    // other entry except -1.
    VellimComboBox* thresholdType = nullptr;
    QToolButton* thresholdRemove = nullptr;
    QToolButton* thresholdAnnotate = nullptr;

    // "Filters, References, Extremas".
    QFrame* valuesLine_3 = nullptr;
    QFrame* line_3 = nullptr;
    QFrame* line_8 = nullptr;
    QLabel* label_30 = nullptr;
    VellimSpinBox* extremesThreshold = nullptr;
    QCheckBox* showMinimas = nullptr;
    QCheckBox* showMaximas = nullptr;
    QCheckBox* showExtremeLines = nullptr;
    QToolButton* extremesColor = nullptr;
    QCheckBox* showReference = nullptr;
    QToolButton* referenceSettings = nullptr;
    QCheckBox* showFilter = nullptr;
    // Lists the chart's curvePostFilters in their own order, so an entry's index is also the
    // filter's index.
    VellimComboBox* filtersApplied = nullptr;
    QToolButton* filterRemove = nullptr;
    VellimComboBox* filterType = nullptr;
    VellimDoubleSpinBox* filterP1 = nullptr;
    VellimDoubleSpinBox* filterP2 = nullptr;
    VellimDoubleSpinBox* filterP3 = nullptr;
    QToolButton* filterAdd = nullptr;

    // "Usability".
    QFrame* valuesLine_4 = nullptr;
    QCheckBox* showChartTypes = nullptr;
    QCheckBox* showChartModifications = nullptr;
    QCheckBox* showMultipleShots = nullptr;
    QCheckBox* showShotGroups = nullptr;
    QCheckBox* showExportButton = nullptr;

    // The hidden test row.
    QWidget* testWidget = nullptr;
    QPushButton* testButton1 = nullptr;
    QPushButton* testButton2 = nullptr;
    VellimComboBox* fighterRed = nullptr;
    VellimComboBox* fighterBlue = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);

    // The check boxes of the display settings, in form order.
    std::vector<QCheckBox*> displayCheckBoxes() const;

    // What retranslateUi sets: each widget's text and tool tip.
    struct Texts {
        QWidget* widget;
        // Plain pointers that own nothing, so the strings must outlive texts_; string literals do.
        const char* text;
        const char* toolTip;
    };

private:
    std::vector<Texts> texts_;
};
