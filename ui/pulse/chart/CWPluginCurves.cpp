// The panel object: construction, the five visibility settings, advanced mode
// and destruction; the curve tools' parameter tables.
#include "chart/CWPluginCurves.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include "common/chart/DefaultCharts.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"

// Built on the first call and the same object afterwards, so a write through the returned
// reference is seen by the whole process. Until fillCurveToolTables has run, the records hold the
// FilterParameterInfo defaults: empty key, default 1, range 0 to 1000.
FilterParameterTable& filterParameterTable() {
    static FilterParameterTable table;
    return table;
}

// Resets every record before writing the known ones, so calling it again for another panel gives
// the same table. A slot that a filter kind does not use keeps its empty key and description, for
// example slots 1 and 2 of FilterBlur.
void fillCurveToolTables() {
    FilterParameterTable& t = filterParameterTable();
    for (auto& slot : t)
        for (auto& record : slot) record = FilterParameterInfo();
    const std::string polygon = "In polygon filter the axis with highest value will be excluded.";
    // After key and description the numbers are default, minimum, maximum, decimals and step. Here
    // 0, 0, 1, 0, 1 makes a box that starts at 0 and can only step to 1; y alone starts at 1.
    t[0][FilterPolygon] = {"x", polygon, 0, 0, 1, 0, 1};
    t[1][FilterPolygon] = {"y", polygon, 1, 0, 1, 0, 1};
    t[2][FilterPolygon] = {"z", polygon, 0, 0, 1, 0, 1};
    t[0][FilterMultiplySingle] = {"m", "Parameter to multiply all values.", 1, -1000, 1000, 1, 1};
    t[0][FilterAddSingle] = {"a", "Parameter to add all values.", 1, -1000, 1000, 2, 1};
    t[0][FilterMultiplyAddSingle] = {"m", "Parameter to multiply all values.", 1, -1000, 1000, 2, 1};
    t[1][FilterMultiplyAddSingle] = {"a", "Parameter to add all values.", 1, -1000, 1000, 2, 1};
    t[0][FilterBilateral] = {"d",
                             "Diameter of each value neighborhood that is used during filtering. If it is "
                             "non-positive, it is computed from sigmaSpace",
                             5, -1000, 1000, 0, 1};
    t[1][FilterBilateral] = {"sv",
                             "Filter sigma in the values space. A larger value of the parameter means that farther "
                             "values within its neighborhood (see sigmaSpace) will be mixed together, resulting in "
                             "larger distances of semi-equal value",
                             1, 0, 1000, 1, 1};
    t[2][FilterBilateral] = {"ss",
                             "Filter sigma in the values space. A larger value of the parameter means that farther "
                             "values will influence each other as long as their values are close enough (see "
                             "sigmaColor ). When d>0, it specifies the neighborhood size regardless of sigmaSpace. "
                             "Otherwise, d is proportional to sigmaSpace.",
                             1, 0, 1000, 1, 1};
    // The step of 2 keeps the box on odd sizes when it is stepped from the default 5: 3, 1
    // downwards and 7, 9 upwards, as the tool tip demands.
    t[0][FilterGaussianBlur] = {"k",
                                "Gaussian kernel size. ksize.width and ksize.height can differ but they both must be "
                                "positive and odd. Or, they can be zero's and then they are computed from sigma.",
                                5, 1, 1000, 0, 2};
    t[1][FilterGaussianBlur] = {"Sigma", "Gaussian kernel standard deviation.", 1, 0, 1000, 1, 1};
    t[0][FilterBlur] = {"k", "Blurring kernel size.", 5, 1, 1000, 0, 1};
    // With the range 3 to 5 and a step of 2, stepping reaches only the two sizes the tool tip
    // names.
    t[0][FilterMedianBlur] = {"k", "Aperture linear size, which must be 3 or 5.", 5, 3, 5, 0, 2};
    // Both Butterworth kinds take the same three parameters in the same slots: order, low cut,
    // high cut. The defaults 2 and 10 start with the low cut below the high cut.
    for (int kind : {FilterButterworth, FilterDoubleButterworth}) {
        t[0][kind] = {"o", "Order", 4, 1, 10, 0, 1};
        t[1][kind] = {"l", "Low cut", 2, 0, 100, 2, 1};
        t[2][kind] = {"h", "High cut", 10, 0, 200, 2, 1};
    }
    t[0][FilterRootMeanSquare] = {"w", "Window size", 1, 1, 1000, 0, 1};
    // The event name table fills itself on first use; asking once here makes
    // the panel's construction the moment it is built, as for the tables above.
    (void)periodizationEventName(0, 0);
}

namespace {

// Position ties a key to its flag and its check box: the constructor and globalCheckToggled each
// list members and boxes in this same order and walk all three by one index up to 5. A new setting
// needs an entry in all of these lists and a larger loop bound.
const char* const VISIBILITY_KEYS[] = {"chart/showChartTypes", "chart/showChartModifications",
                                       "chart/showMultipleShots", "chart/showShotGroups", "chart/showExportButton"};

} // namespace

// Works in a fixed order: the form is created first because everything later uses its widgets,
// then tables and stored flags are read, signals connected, combo boxes filled, and finally the
// charts loaded. Steps that must not reach a slot are done before its connection or under a
// QSignalBlocker.
CWPluginCurves::CWPluginCurves(CWInterface* interface)
    : CWPlugin(interface, "chart", ""), chartListDelegate(this), curveListDelegate(this), shotListDelegate(nullptr) {
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    helpText = "<h1>Charting tools</h1>Display 1D curves of joint angles / velocity / acceleration / distance, 3D "
               "curves of joint position, and much more!";

    // Comes before the filter box is given its starting entry further down, because that selection
    // can already call filterTypeSelected.
    fillCurveToolTables();

    UiSettings& settings = UiSettings::instance();
    bool* members[] = {&showChartTypes, &showChartModifications, &showMultipleShots, &showShotGroups,
                       &showExportButton};
    QCheckBox* boxes[] = {form.showChartTypes, form.showChartModifications, form.showMultipleShots,
                          form.showShotGroups, form.showExportButton};
    // Each key is registered with the default true and then read, so a panel without stored
    // settings shows everything.
    for (int i = 0; i < 5; ++i) {
        settings.defineBool(VISIBILITY_KEYS[i], true);
        *members[i] = settings.getBool(VISIBILITY_KEYS[i], true);
        boxes[i]->setChecked(*members[i]);
    }
    // Connected only after all five boxes are set. globalCheckToggled stores the state of all the
    // boxes at once, so a signal during the loop could write boxes not yet loaded over their
    // stored settings.
    for (QCheckBox* box : boxes) connect(box, &QCheckBox::stateChanged, this, &CWPluginCurves::globalCheckToggled);

    shotListDelegate.setColumnEditable(0, false);
    for (const char* icon : {":/dark/step_right.png", ":/Ravarid/sine.png", ":/Ravarid/drag.png", ":/Ravarid/filmstrip.png"})
        shotListDelegate.splitPixmap(QPixmap(icon), false);
    form.shotsList->setItemDelegateForColumn(0, &shotListDelegate);
    connect(&shotListDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginCurves::clickedShotCharacterButton);
    connect(form.shotsList, &ShotsWidget::shotDropped, this, &CWPluginCurves::shotDropped);

    for (int i = 0; i < 3; ++i) curveListDelegate.splitPixmap(QPixmap(":/dark/help.png"), false);
    curveListDelegate.splitPixmap(QPixmap(":/Ravarid/lock_closed.png"), true);
    curveListDelegate.splitPixmap(QPixmap(":/Ravarid/trash.png"), true);
    curveListDelegate.splitPixmap(QPixmap(":/Ravarid/save.png"), false);
    form.curvesList->setItemDelegate(&curveListDelegate);
    connect(&curveListDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginCurves::clickedCurveCharacterButton);
    // QListWidget emits itemChanged for any change of an item's data, including changes made by
    // code, not just when the user finishes typing a name. Code that alters rows without meaning a
    // rename has to block the list's signals. The same holds for the chart list below.
    connect(form.curvesList, &QListWidget::itemChanged, this, &CWPluginCurves::renameCurve);
    connect(form.curvesList, &QListWidget::customContextMenuRequested, this, &CWPluginCurves::openCurveMenu);
    // QListWidget has no signal of its own for moved rows, so its model is watched; the list keeps
    // that model for its whole life.
    connect(form.curvesList->model(), &QAbstractItemModel::rowsMoved, this, &CWPluginCurves::curvesReordered);

    chartListDelegate.splitPixmap(QPixmap(":/Ravarid/trash.png"), true);
    chartListDelegate.splitPixmap(QPixmap(":/dark/advanced.png"), true);
    form.chartsList->setItemDelegate(&chartListDelegate);
    connect(&chartListDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginCurves::clickedChartCharacterButton);
    connect(form.chartsList, &QListWidget::itemChanged, this, &CWPluginCurves::renameChart);
    connect(form.chartsList, &QListWidget::currentRowChanged, this, &CWPluginCurves::chartSelected);

    connect(form.resetSettingsButton, &QToolButton::clicked, this, &CWPluginCurves::resetChartSettings);
    connect(form.addCurve, &QToolButton::clicked, this, &CWPluginCurves::addCurve);
    // valueChanged and currentIndexChanged may have several overloads, and QOverload names the one
    // whose argument fits the slot.
    connect(form.timeRange, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginCurves::timeRangeChanged);
    connect(form.timeDivision, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginCurves::timeDivisionChanged);
    // One member pointer serves the integer boxes below. Boxes that share a slot give it no hint
    // of which one changed, as these slots take no argument.
    auto intChanged = QOverload<int>::of(&QSpinBox::valueChanged);
    for (VellimSpinBox* s : {form.valueScale, form.valueOffset}) connect(s, intChanged, this, &CWPluginCurves::scaleOffsetChanged);
    for (VellimSpinBox* s : {form.gridOffsetX, form.gridOffsetY})
        connect(s, intChanged, this, &CWPluginCurves::gridsgridOffsetChanged);
    for (VellimSpinBox* s : {form.gridsCountX, form.gridsCountY}) connect(s, intChanged, this, &CWPluginCurves::gridsCountChanged);
    connect(form.backOpacity, intChanged, this, &CWPluginCurves::backOpacityChanged);
    connect(form.track3DFrameCount, intChanged, this, &CWPluginCurves::track3DFrameCountChanged);
    connect(form.track3DSize, intChanged, this, &CWPluginCurves::track3DSizeChanged);
    // Pairs each colour button with its picker slot, so a further colour needs just one more row
    // here.
    const std::pair<QToolButton*, void (CWPluginCurves::*)()> pickers[] = {
        {form.extremesColor, &CWPluginCurves::pickExtremesColor},   {form.gridColorX, &CWPluginCurves::pickGridColorX},
        {form.gridColorY, &CWPluginCurves::pickGridColorY},         {form.trackLineColor, &CWPluginCurves::pickTrackLineColor},
        {form.trackPointColor, &CWPluginCurves::pickTrackPointColor}, {form.backColor, &CWPluginCurves::pickBackColor},
        {form.frameColor, &CWPluginCurves::pickFrameColor},         {form.titleColor, &CWPluginCurves::pickTitleColor},
        {form.centerOfMassColor, &CWPluginCurves::pickCOMColor},    {form.stridesColor, &CWPluginCurves::pickStridesColor}};
    for (const auto& p : pickers) connect(p.first, &QToolButton::clicked, this, p.second);
    connect(form.curveType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginCurves::curveTypeChanged);
    for (QCheckBox* box : form.displayCheckBoxes()) connect(box, &QCheckBox::stateChanged, this, &CWPluginCurves::checkToggled);
    connect(form.referenceSettings, &QToolButton::clicked, this, &CWPluginCurves::showReferenceChart);
    connect(form.chartDisplay, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginCurves::chartDisplaySelected);
    connect(form.treadmillSpeed, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginCurves::treadmillSpeedChanged);
    // returnPressed fires on Enter only, so a half-typed label line does not reach the chart, and
    // leaving the field by itself does not call the slot.
    connect(form.labelLineX, &QLineEdit::returnPressed, this, &CWPluginCurves::labelLineXChanged);
    connect(form.labelLineY, &QLineEdit::returnPressed, this, &CWPluginCurves::labelLineYChanged);
    for (VellimSpinBox* s : {form.frameThickness, form.gridThicknessX, form.gridThicknessY, form.trackLineThickness,
                             form.trackPointThickness, form.curveThickness})
        connect(s, intChanged, this, &CWPluginCurves::thicknessChanged);
    for (QSlider* s : {form.fontSize, form.titleSize}) connect(s, &QSlider::valueChanged, this, &CWPluginCurves::thicknessChanged);
    connect(form.periodicMode, &QPushButton::clicked, this, &CWPluginCurves::periodicMode);
    connect(form.fullMode, &QPushButton::clicked, this, &CWPluginCurves::fullMode);
    connect(form.threeDimMode, &QPushButton::clicked, this, &CWPluginCurves::threeDimMode);
    connect(form.exportButton, &QToolButton::clicked, this, &CWPluginCurves::exportChart);

    // Image export needs the viewports' snapshot, which this panel does not take.
    form.exportType->removeItem(2);
    // Connected after the removal above, so an index change caused by dropping the entry does not
    // call exportTypeChanged.
    connect(form.exportType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginCurves::exportTypeChanged);
    connect(form.importAnnotationsButton, &QToolButton::clicked, this, &CWPluginCurves::importPeriodAnnotations);
    connect(form.resetAnnotationsButton, &QToolButton::clicked, this, &CWPluginCurves::resetPeriodAnnotations);

    {
        // The box is already connected, and adding the first item to an empty combo box selects
        // it, which would call chartDisplaySelected in the middle of construction. The braces end
        // the block right after filling, so later selections are reported again.
        const QSignalBlocker block(form.chartDisplay);
        for (int i = 0; i < 6; ++i) form.chartDisplay->addItem(chartDisplayName(i));
    }
    {
        const QSignalBlocker block(form.periodizationType);
        // Names are added in the order of the kinds, from 0 up, so that an entry's position can
        // stand for its kind.
        for (int kind = 0; kind < PeriodizationKindCount; ++kind)
            form.periodizationType->addItem(QString::fromStdString(capitalizeWords(periodizationEventName(kind, 0), false)));
    }
    connect(form.periodizationType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginCurves::periodizationTypeSelected);
    form.gridsCountX->setValueBlocked(10, true);
    form.gridsCountY->setValueBlocked(10, true);
    form.valueScale->setValueBlocked(50, true);
    form.curveId2nd->hide();
    {
        const QSignalBlocker block(form.thresholdType);
        // thresholdTypeSelected receives an entry's position, so changing this order changes the
        // number the slot gets for each text.
        form.thresholdType->addItems({"Still Feet", "Periods", "Sync Signal"});
    }
    connect(form.thresholdType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginCurves::thresholdTypeSelected);
    connect(form.thresholdAnnotate, &QToolButton::clicked, this, &CWPluginCurves::annotateThreshold);
    connect(form.thresholdRemove, &QToolButton::clicked, this, &CWPluginCurves::deannotateThreshold);
    {
        const QSignalBlocker block(form.filterType);
        // The kinds are added in numeric order; the selection by FilterButterworth below relies on
        // position and kind being equal.
        for (int kind = 0; kind < CurveFilterTypeCount; ++kind) form.filterType->addItem(curveFilterTypeName(kind));
    }
    connect(form.filterType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginCurves::filterTypeSelected);
    // Done after the connection and outside the blocker on purpose of order: if the index changes,
    // filterTypeSelected runs here once, with the parameter table and the entries already in
    // place.
    form.filterType->setCurrentIndex(FilterButterworth);
    connect(form.filterAdd, &QToolButton::clicked, this, &CWPluginCurves::addFilter);
    connect(form.filterRemove, &QToolButton::clicked, this, &CWPluginCurves::removeFilter);

    // Runs once the form is filled and connected. applyVisibilitySettings comes last: it puts the
    // five flags read above into effect and refreshes the chart list again itself.
    loadChartSettings();
    updateChartList();
    loadReferenceChart();
    applyVisibilitySettings();
    form.testWidget->hide();
}

// An exception leaving a destructor ends the program, so both steps catch their own. With two
// separate blocks, a failure to remove the callbacks still lets the reference chart be saved. The
// callbacks go first, while the charts and panelMutex they use still exist.
CWPluginCurves::~CWPluginCurves() {
    try {
        unregisterLiveData();
    } catch (const std::exception& e) {
        logWarning("Chart: could not remove the live-data callbacks: %s", e.what());
    }
    try {
        saveReferenceChart();
    } catch (const std::exception& e) {
        logWarning("Chart: could not save the reference chart: %s", e.what());
    }
}

// Reads all five boxes whichever one was clicked, stores them and then updates the panel.
// Exceptions are caught because Qt does not support them passing out of a slot into its signal
// code.
void CWPluginCurves::globalCheckToggled() {
    try {
        bool* members[] = {&showChartTypes, &showChartModifications, &showMultipleShots, &showShotGroups,
                           &showExportButton};
        QCheckBox* boxes[] = {form.showChartTypes, form.showChartModifications, form.showMultipleShots,
                              form.showShotGroups, form.showExportButton};
        // All flags are taken over before the first one is stored, so if storing throws, the
        // members still match the boxes, though the widgets are not updated until the next
        // successful call.
        for (int i = 0; i < 5; ++i) *members[i] = boxes[i]->isChecked();
        UiSettings& settings = UiSettings::instance();
        for (int i = 0; i < 5; ++i) settings.setBool(VISIBILITY_KEYS[i], *members[i]);
        applyVisibilitySettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not store the panel options: %s", e.what());
    }
}

// Only flips the page of the stacked widget; the choice is not stored here.
void CWPluginCurves::setAdvancedMode(bool advanced) {
    form.presetWidget->setCurrentWidget(advanced ? form.advancedPresetPage : form.selectPresetPage);
}

// Called at the end of construction and after each change of the five boxes. It can be repeated
// freely, as it only sets visibility from the flags and rebuilds the chart list.
void CWPluginCurves::applyVisibilitySettings() {
    // itemWidget gives null for a row with no widget in column 2, hence the test. Only top-level
    // rows present now are touched, so a widget put in later is not affected by this pass.
    for (int i = 0; i < form.shotsList->topLevelItemCount(); ++i)
        if (QWidget* w = form.shotsList->itemWidget(form.shotsList->topLevelItem(i), 2)) w->setVisible(showShotGroups);
    form.shotsList->setVisible(showMultipleShots);
    updateChartList();
    form.chartsList->setVisible(showChartTypes);
    form.exportWidget->setVisible(showExportButton);
}
