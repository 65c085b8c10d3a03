/*
 * Builds the widget tree of the curves panel and keeps its wording apart, so that the language can
 * be switched without rebuilding anything. setupUi creates the widgets through small Builder
 * helpers, which name them and append their source text and tool tip to texts_. It then lays them
 * out, links the tab order and calls retranslateUi, which walks texts_ and writes the translated
 * strings. The other methods rely on the member pointers that setupUi fills, so it has to run
 * first. No signals are connected here, and the widgets belong to their Qt parents, while texts_
 * merely points at them.
 */
#include "chart/CurvesPanelForm.h"

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"

namespace {

// Looks the text up under the fixed context "CurvesPanelForm", so translation files must store
// these strings under that name. The lookup happens at the time of the call, and without a
// matching translation Qt hands back the source text itself.
QString tr(const char* text) { return QCoreApplication::translate("CurvesPanelForm", text); }

// The tips are stored untranslated because the English text is also the lookup key. Changing even
// one character of it means that an existing translation no longer matches and the English shows
// instead. This one is rich text, which Qt wraps in a tool tip; a plain string stays on one line
// unless it holds line breaks.
const char* const SHOTS_TIP =
    "<html><head/><body><p>List of active shots with skeletons. Drag and drop shot from the shot list if you "
    "want to include its stats. For each shot you can choose the skeleton, which is used to initialize the "
    "curves. You can also group shots and their statistics. You can show also the current values for the "
    "additional shots as well.</p></body></html>";
const char* const CHARTS_TIP =
    "<html><head/><body><p>Choose the chart type you want. You can also rename, delete and edit charts. The "
    "name of the chart is also its title.</p></body></html>";
// The wording gives 0 a meaning of its own, so the range of exportInterpolate, 0 to 200, has to
// keep 0 reachable.
const char* const INTERPOLATE_TIP =
    "<html><head/><body><p>Interpolate the periodizations to X number of values. If you select 0, it won't "
    "interpolate, instead it'll use their mean and store all raw values as well.</p></body></html>";
// As rich text, it needs a literal greater-than sign written as an entity, which is why the menu
// path in the last paragraph looks escaped. The same goes for the quotes in the annotation tip
// further down.
const char* const EXPORT_TIP =
    "<html><head/><body><p>Export chart as comma separated values (CSV):</p><p>If you select interpolation "
    "value different than 0, then the statistics of the current shown curves will be exported according to "
    "the selected periodization and group options. Later you can import those curves using the add new curve "
    "button.</p><p>Otherwise if you select interoplation value of 0, then the chart together with its options "
    "and curves together with their options and raw values will be exported to the CSV file.</p><p>Select PNG "
    "to save snapshot of the current windows.</p><p>For more export settings go to shot management -&gt; "
    "settings -&gt; write chart csv</p></body></html>";
const char* const CURVE_TYPE_TIP =
    "<html><head/><body><p>Types of new curve include</p><p>Joint angle - plot any skeleton joint "
    "angle</p><p>Physiological angle - select predefined physiological angle from the list</p><p>Sagital and "
    "Coronal angle - angles aligned to Sagital and Coronal planes</p><p>Joint velocity and "
    "acceleration</p><p>Joint distance - plot the distance between two joints. It can be signed and "
    "absolute</p><p>Force Plate - you can insert a supported force plate and plot its various values along "
    "with other curves</p><p>Reference - if you want to import comma separated reference statistics. Those "
    "can be generated with the export button</p><p><br/></p></body></html>";
const char* const CURVES_TIP =
    "<html><head/><body><p>Besides renaming, deleting and changing their color, the 1D curves can be locked "
    "as well. This means that by switching between different playbacks, the locked curves will still be "
    "available and on can compare their statistics between playbacks. Since 3D curves are displayed in the "
    "view, they can't be locked and shown in different playback. For them you can hide "
    "dimensions.</p></body></html>";
const char* const PERIODIZATION_TIP =
    "<html><head/><body><p>Choose between left and right periodizations.</p><p>If you choose to align them, "
    "then you will see only stats and no current values.</p></body></html>";
const char* const CHART_DISPLAY_TIP =
    "<html><head/><body><p>Choose how the show the periodizations</p><p>Show stats only - hide current values "
    "and show only stats</p><p>Show current unscaled - show current periodization without scaling "
    "it</p><p>Show all unscaled - show all periodizations without scaling them</p><p>Scale current - show the "
    "current periodization and scale it to fit the frame</p><p>Scale all to mean - show all periodizations and "
    "scale them to mean</p><p>Scale all against max  - show all periodizations and scale them to "
    "max</p><p>You should note that only periodizations that are around 20% away from the mean count as such "
    "in the statistics</p></body></html>";
const char* const SECONDARY_TIP =
    "<html><head/><body><p>Show secondary period positions:</p><p>For heelstrikes those are the "
    "toe-offs.</p><p>For squats those are squat-down positions.</p></body></html>";
// Zero is described here as the automatic setting. It is also the value treadmillSpeed starts
// with, so text and initial value should change together.
const char* const TREADMILL_TIP =
    "<html><head/><body><p>To calculate the stride cadence and length if you are on treadmill you should "
    "select its speed. If you set this to zero, the software will try to figure it out "
    "automatically.</p></body></html>";
const char* const IMPORT_ANNOTATIONS_TIP =
    "<html><head/><body><p>Import period annotations from the timeline. If available, those will replace the "
    "automatically computed periods.</p><p>Heelstrikes should be noted &quot;HSL&quot; or &quot;HSR&quot;. "
    "Toe-offs should be noted &quot;TOL&quot; or &quot;TOR&quot;.</p><p>Footstrikes for running should be "
    "noted &quot;FSRR&quot; or &quot;FSRL&quot;, Toe-offs &quot;TORR&quot; or &quot;TORL&quot;, Midswings "
    "&quot;MSRR&quot; or &quot;MSRL&quot;, Terminal Swings &quot;TSRR&quot; or &quot;TSRL&quot;</p><p>Squats "
    "should be noted &quot;SQUAT&quot; and &quot;SQUATD&quot;.</p></body></html>";
// Plain text rather than rich text, so apostrophes and quotes need no escaping and Qt does not
// wrap the line by itself.
const char* const REFERENCE_TIP =
    "Enable reference values if such are available. To add curve to reference values use right mouse button "
    "from selected curve in the list. Change reference chart settings from it's dialog..";
const char* const EXTREME_LINES_TIP =
    "<html><head/><body><p>Whether to connect the extremes with a line or show them as points. Line thickness "
    "is bound to curve thickness, while point thickness is bound to track point thickness.</p></body></html>";
const char* const FILTER_TIP =
    "Enable filters. The displayed filter curve will be according to the last applied filter. Filters are "
    "available only for one dimensional offline curves";

// Builds widgets into one parent, recording their texts for retranslateUi.
struct Builder {
    // Qt parent given to the widgets made by the helpers below; it deletes them along with itself.
    // Being inside a parent does not place a widget, so the caller still has to add the result to
    // a layout.
    QWidget* parent;
    // Points at the form's texts_, shared by the builders in setupUi, so entries from different
    // pages and groups end up in one list in creation order. It is not owned and must outlive the
    // builder.
    std::vector<CurvesPanelForm::Texts>* texts;

    // Returns the pointer with its concrete type, so that a call can be assigned straight to a
    // typed member. The object name is what findChild and style sheet selectors match, so renaming
    // one can break lookups by string.
    template <class W> W* named(W* w, const char* name) {
        w->setObjectName(name);
        return w;
    }
    // Stores the bare pointers, not copies of the characters. Both strings must therefore live as
    // long as the form, which holds for string literals. Null means there is nothing to set, and
    // retranslateUi then leaves that property of the widget alone.
    void record(QWidget* w, const char* text, const char* tip) { texts->push_back({w, text, tip}); }

    // The text is recorded rather than set, so a new label stays blank until retranslateUi runs.
    // With right set, the label hugs the control in the next column, as "Offset:" does beside
    // valueOffset.
    QLabel* label(const char* name, const char* text, bool right = false) {
        auto* l = named(new QLabel(parent), name);
        if (right) l->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        record(l, text, nullptr);
        return l;
    }
    // rightToLeft mirrors the box so that its indicator sits to the right of the caption. The
    // checked default is false, and of the boxes built in setupUi only fade3DTrack starts ticked.
    QCheckBox* check(const char* name, const char* text, const char* tip, bool rightToLeft, bool checked = false) {
        auto* c = named(new QCheckBox(parent), name);
        if (rightToLeft) c->setLayoutDirection(Qt::RightToLeft);
        c->setChecked(checked);
        record(c, text, tip);
        return c;
    }
    VellimSpinBox* spin(const char* name, int lo, int hi, int value, const char* prefix, const char* suffix,
                        const char* tip) {
        // The range has to be set before the value, because a Qt spin box clamps to its current
        // range, 0 to 99 by default. For exportInterpolate the wanted start is 100: with the
        // maximum already raised to 200 it stays 100, whereas setting the value first would leave
        // it at 99.
        auto* s = named(new VellimSpinBox(parent), name);
        s->setMinimum(lo);
        s->setMaximum(hi);
        s->setValue(value);
        // Prefix and suffix are written once here and are not part of texts_, so a language change
        // leaves them as they are. A null pointer keeps the box without one.
        if (prefix) s->setPrefix(prefix);
        if (suffix) s->setSuffix(suffix);
        record(s, nullptr, tip);
        return s;
    }
    VellimDoubleSpinBox* dspin(const char* name, const char* prefix, const char* suffix, const char* tip) {
        auto* s = named(new VellimDoubleSpinBox(parent), name);
        // One decimal means that values are rounded to tenths, so 0.25 cannot be held. No range or
        // start value is set here; callers that need something other than Qt's defaults set it on
        // the returned box.
        s->setDecimals(1);
        if (prefix) s->setPrefix(prefix);
        if (suffix) s->setSuffix(suffix);
        record(s, nullptr, tip);
        return s;
    }
    // The list starts empty. Entries come from elsewhere, except for exportType and timeDivision,
    // which receive blank rows in setupUi and their captions in retranslateUi.
    VellimComboBox* combo(const char* name, const char* tip) {
        auto* c = named(new VellimComboBox(parent), name);
        record(c, nullptr, tip);
        return c;
    }
    // The callers pass either an icon or a text and leave the other null, so a button shows a
    // picture or a "+". The "+" is recorded like other text and goes through translation too.
    QToolButton* tool(const char* name, const char* icon, const char* text, const char* tip) {
        auto* b = named(new QToolButton(parent), name);
        if (icon) b->setIcon(QIcon(icon));
        record(b, text, tip);
        return b;
    }
    QPushButton* push(const char* name, const char* text, const char* tip) {
        auto* b = named(new QPushButton(parent), name);
        record(b, text, tip);
        return b;
    }
    // Separator lines carry neither text nor tool tip, so they get a name but no entry in texts_.
    QFrame* hline(const char* name) {
        auto* f = named(new QFrame(parent), name);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    }
    QSlider* slider(const char* name, const char* tip) {
        auto* s = named(new QSlider(Qt::Horizontal, parent), name);
        // The start value 6 is the middle of 1 to 11, with five steps on either side. Paging moves
        // by 2, so going up from 6 gives 8, 10 and then 11, where the range stops it.
        s->setRange(1, 11);
        s->setPageStep(2);
        s->setValue(6);
        record(s, nullptr, tip);
        return s;
    }
};

// A foldable section holding one inner grid inside an outer one.
FoldableGroupBox* section(QWidget* parent, const char* name, const char* outer, const char* inner, int innerRow,
                          QGridLayout*& grid) {
    // The box gets no title here. The caller records it in texts_, and retranslateUi sets it
    // through setTitle.
    auto* box = new FoldableGroupBox(parent);
    box->setObjectName(name);
    auto* outerGrid = new QGridLayout(box);
    outerGrid->setObjectName(outer);
    // The inner grid is created without a parent and is taken over by the outer one in addLayout.
    // It is handed back through the reference parameter, so the caller's previous grid pointer is
    // overwritten; the earlier grid itself lives on in its own box.
    grid = new QGridLayout();
    grid->setObjectName(inner);
    outerGrid->addLayout(grid, innerRow, 0);
    return box;
}

} // namespace

void CurvesPanelForm::setupUi(QWidget* form) {
    // Drops entries from an earlier run. Without this, retranslateUi would also walk the pointers
    // to the widgets of that run, which may have been deleted since.
    texts_.clear();
    form->setObjectName("CurvesPanelForm");
    form->resize(785, 1826);
    // Passing the form installs this as its layout. Qt accepts one layout per widget, so form must
    // not be null and must not have a layout yet when setupUi is called.
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName("verticalLayout");
    Builder top{form, &texts_};

    shotsList = top.named(new ShotsWidget(form), "shotsList");
    // Three columns, of which retranslateUi names the first two. The header is hidden on the next
    // line, so those names are not visible unless it is shown again.
    shotsList->setColumnCount(3);
    shotsList->setHeaderHidden(true);
    shotsList->setRootIsDecorated(false);
    // Without this the last column would swallow the spare width of the list. Turned off, the
    // column widths are left to the section sizes and resize modes.
    shotsList->header()->setStretchLastSection(false);
    shotsList->setMinimumHeight(100);
    shotsList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    top.record(shotsList, nullptr, SHOTS_TIP);
    verticalLayout->addWidget(shotsList);

    // Holds the two faces of the panel. The page index follows the order of the addWidget calls:
    // selectPresetPage is 0 and advancedPresetPage is 1, so swapping those calls would change what
    // a stored or hard-coded index shows.
    presetWidget = top.named(new QStackedWidget(form), "presetWidget");
    verticalLayout->addWidget(presetWidget);

    // ---- page 0: the presets and the export row
    selectPresetPage = top.named(new QWidget(), "selectPresetPage");
    // The page was created without a parent and remains so until presetWidget takes it in at the
    // end of this block. Its children can still be built and laid out beforehand, since they
    // depend on the page alone.
    auto* verticalLayout_6 = new QVBoxLayout(selectPresetPage);
    verticalLayout_6->setObjectName("verticalLayout_6");
    verticalLayout_6->setContentsMargins(0, 6, 0, 0);
    Builder p0{selectPresetPage, &texts_};
    chartsList = p0.named(new QListWidget(selectPresetPage), "chartsList");
    p0.record(chartsList, nullptr, CHARTS_TIP);
    verticalLayout_6->addWidget(chartsList);
    exportWidget = p0.named(new QWidget(selectPresetPage), "exportWidget");
    auto* exportVerticalLayout = new QHBoxLayout(exportWidget);
    exportVerticalLayout->setObjectName("exportVerticalLayout");
    exportVerticalLayout->setContentsMargins(0, 0, 0, 0);
    Builder ex{exportWidget, &texts_};
    label_curve_6 = ex.label("label_curve_6", "Export:");
    exportInterpolateText = ex.label("exportInterpolateText", "Interpolate:", true);
    exportInterpolate = ex.spin("exportInterpolate", 0, 200, 100, "#", nullptr, INTERPOLATE_TIP);
    exportType = ex.combo("exportType", "Select the export type between comma separated values (CSV) or portable "
                                        "network graphics (PNG)");
    // Three blank rows, so that the count is fixed now and retranslateUi can fill in the captions
    // by index. setItemText works on existing rows only, and keeping the rows means that the
    // chosen index survives a language change.
    exportType->addItems({QString(), QString(), QString()});
    exportButton = ex.tool("exportButton", ":/Ravarid/save.png", nullptr, EXPORT_TIP);
    // The element type is spelled out because the widgets are of different classes, and a bare
    // brace list would not compile in a range loop. Their order here is their order from left to
    // right.
    for (QWidget* w : std::vector<QWidget*>{label_curve_6, exportInterpolateText, exportInterpolate, exportType,
                                            exportButton})
        exportVerticalLayout->addWidget(w);
    verticalLayout_6->addWidget(exportWidget);
    // An expanding spacer under the export row, so that spare height can collect at the bottom of
    // the page.
    verticalLayout_6->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    presetWidget->addWidget(selectPresetPage);

    // ---- page 1: curves, modes and the advanced settings
    advancedPresetPage = top.named(new QWidget(), "advancedPresetPage");
    // Page 1 is stacked from top to bottom in the order of the calls on this layout: the new curve
    // row, the curves list, the mode buttons, the page for the mode and the advanced frame.
    auto* verticalLayout_5 = new QVBoxLayout(advancedPresetPage);
    verticalLayout_5->setObjectName("verticalLayout_5");
    Builder p1{advancedPresetPage, &texts_};
    auto* curveRow = new QHBoxLayout();
    curveRow->setObjectName("curveHorizontalLayout_3");
    label_9 = p1.label("label_9", "New Curve:");
    curveType = p1.combo("curveType", CURVE_TYPE_TIP);
    curveId = p1.combo("curveId", "<html><head/><body><p>select joint or physiological type</p></body></html>");
    curveId2nd = p1.combo("curveId2nd", "Select second point for the distance");
    addCurve = p1.tool("addCurve", nullptr, "+", "Add the desired curve");
    QFont plusFont("Roboto Condensed", 9);
    plusFont.setBold(true);
    addCurve->setFont(plusFont);
    for (QWidget* w : std::vector<QWidget*>{label_9, curveType, curveId, curveId2nd, addCurve}) curveRow->addWidget(w);
    // The indices count the items of the row: 1 is curveType and 2 is curveId. These two share the
    // spare width equally, while the label, curveId2nd and the "+" button have no stretch.
    // Inserting a widget before them shifts the indices.
    curveRow->setStretch(1, 1);
    curveRow->setStretch(2, 1);
    verticalLayout_5->addLayout(curveRow);
    curvesList = p1.named(new QListWidget(advancedPresetPage), "curvesList");
    // With this policy a right click emits customContextMenuRequested instead of opening a menu,
    // so whoever owns the panel has to handle that signal for a menu to appear.
    curvesList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows can be dragged to a new place inside this list but not to or from another one. The row
    // order is therefore something the user can change, and code that maps rows to curves must not
    // assume the insertion order.
    curvesList->setDragDropMode(QAbstractItemView::InternalMove);
    p1.record(curvesList, nullptr, CURVES_TIP);
    verticalLayout_5->addWidget(curvesList);

    auto* modeLayout = new QHBoxLayout();
    modeLayout->setObjectName("modeLayout");
    // No gap between the buttons; together with the squared inner corners set below, this makes
    // the three look like one control.
    modeLayout->setSpacing(0);
    periodicMode = p1.push("periodicMode", "Periodic",
                           "<html><head/><body><p>Periodic mode provides curve periodizations based on exercise "
                           "periods like foot strikes</p></body></html>");
    fullMode = p1.push("fullMode", "Full", "<html><head/><body><p>Display 1D curves without periodizations</p></body></html>");
    threeDimMode = p1.push("threeDimMode", "3-Dimensional",
                           "<html><head/><body><p>Draw 3D tracks right in the view area</p></body></html>");
    // One segmented control: only the outer corners stay round.
    periodicMode->setStyleSheet("QPushButton { border-top-right-radius: 0px; border-bottom-right-radius: 0px; }");
    fullMode->setStyleSheet("QPushButton { border-radius: 0px; }");
    threeDimMode->setStyleSheet("QPushButton { border-top-left-radius: 0px; border-bottom-left-radius: 0px; }");
    // Here the brace list works without a named type, because all three pointers are of the same
    // class. Being checkable lets a button stay pressed and so show the current mode; the loop
    // does not group them, so exclusivity is not set up here.
    for (QPushButton* b : {periodicMode, fullMode, threeDimMode}) {
        b->setCheckable(true);
        b->setMinimumHeight(16);
        modeLayout->addWidget(b);
    }
    // Matches the page chosen at the end of setupUi, where stackedWidget is set to index 0, the
    // periodic page. If one starting mode changes, the other has to follow.
    periodicMode->setChecked(true);
    verticalLayout_5->addLayout(modeLayout);

    // One page for each mode button, in the same order: 0 periodicPage, 1 fullPage, 2 twodimPage.
    // The index thus equals the position of the button in the row, although nothing in this
    // function links the two.
    stackedWidget = p1.named(new QStackedWidget(advancedPresetPage), "stackedWidget");
    verticalLayout_5->addWidget(stackedWidget);

    periodicPage = p1.named(new QWidget(), "periodicPage");
    {
        // The page's own layout has zero margins, so its controls line up with the edges of the
        // stacked widget rather than being indented a second time.
        auto* v = new QVBoxLayout(periodicPage);
        v->setObjectName("verticalLayout_2");
        v->setContentsMargins(0, 0, 0, 0);
        Builder b{periodicPage, &texts_};
        auto* g = new QGridLayout();
        periodizationType = b.combo("periodizationType", PERIODIZATION_TIP);
        chartDisplay = b.combo("chartDisplay", CHART_DISPLAY_TIP);
        // The grid is six columns wide. Each of these two combo boxes spans three, columns 0 to 2
        // and 3 to 5, so they split the row while the check boxes below use single columns.
        g->addWidget(periodizationType, 0, 0, 1, 3);
        g->addWidget(chartDisplay, 0, 3, 1, 3);
        label_12 = b.label("label_12", "Period Stats:");
        showPeriodizationCount = b.check("showPeriodizationCount", "Count", "Show the period count (e.g. steps, squats)", false);
        showPeriodizationMinMax = b.check("showPeriodizationMinMax", "Min Max", "Show min and max values on the stats", true);
        showPeriodizationAvg = b.check("showPeriodizationAvg", "Avg", "Show average value", true);
        showPeriodizationDev = b.check("showPeriodizationDev", "Dev", "Show standard deviation", true);
        g->addWidget(label_12, 1, 0);
        g->addWidget(showPeriodizationCount, 1, 1);
        g->addWidget(showPeriodizationMinMax, 1, 2);
        g->addWidget(showPeriodizationAvg, 1, 3);
        g->addWidget(showPeriodizationDev, 1, 4);
        label_18 = b.label("label_18", "Period Phases:");
        showPrimary = b.check("showPrimary", "Primary", "Show primary period positions, e.g. heelstrikes, squats.", true);
        showSecondary = b.check("showSecondary", "Secondary", SECONDARY_TIP, true);
        showTertiary = b.check("showTertiary", "3rd",
                               "<html><head/><body><p>Show tertiary period positions if available</p></body></html>", true);
        showQuaternary = b.check("showQuaternary", "4th",
                                 "<html><head/><body><p>Show quaternary period positions if available</p></body></html>", true);
        showQuinary = b.check("showQuinary", "5th", "<html><head/><body><p>Show quinary period positions.</p></body></html>", true);
        g->addWidget(label_18, 2, 0);
        g->addWidget(showPrimary, 2, 1);
        g->addWidget(showSecondary, 2, 2);
        g->addWidget(showTertiary, 2, 3);
        g->addWidget(showQuaternary, 2, 4);
        g->addWidget(showQuinary, 2, 5);
        label_15 = b.label("label_15", "Strides:");
        label_17 = b.label("label_17", "treadmill speed:", true);
        treadmillSpeed = b.dspin("treadmillSpeed", nullptr, " m/s", TREADMILL_TIP);
        // The minimum stays at Qt's default of 0, so the speed runs from 0 to 20. The step of 0.1
        // is the smallest that the single decimal from dspin can show.
        treadmillSpeed->setMaximum(20);
        treadmillSpeed->setSingleStep(0.1);
        treadmillSpeed->setValue(0);
        g->addWidget(label_15, 3, 0);
        g->addWidget(label_17, 3, 1, 1, 2);
        g->addWidget(treadmillSpeed, 3, 3, 1, 2);
        showStridesLength = b.check("showStridesLength", "Length", "Show strides length", true);
        showStridesWidth = b.check("showStridesWidth", "Width", "Show strides width", true);
        showStridesCadence = b.check("showStridesCadence", "Cadence", "Show strides cadence", true);
        stridesColor = b.tool("stridesColor", ":/dark/advanced.png", nullptr,
                              "<html><head/><body><p>Choose stride length and cadence color.</p></body></html>");
        g->addWidget(showStridesLength, 4, 1);
        g->addWidget(showStridesWidth, 4, 2);
        g->addWidget(showStridesCadence, 4, 3);
        // Placed in column 5 rather than next to the check boxes, which leaves column 4 empty and
        // keeps the colour button at the right edge of the grid.
        g->addWidget(stridesColor, 4, 5);
        v->addLayout(g);
        // A stacked widget is sized for its largest page, so a smaller page gets more height than
        // it needs. The spacer soaks that up and keeps the controls at the top; the other two mode
        // pages end in the same way.
        v->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    }
    stackedWidget->addWidget(periodicPage);

    fullPage = p1.named(new QWidget(), "fullPage");
    {
        auto* v = new QVBoxLayout(fullPage);
        v->setObjectName("verticalLayout_3");
        v->setContentsMargins(0, 0, 0, 0);
        Builder b{fullPage, &texts_};
        auto* h = new QHBoxLayout();
        label_back_2 = b.label("label_back_2", "Time Scale:");
        timeStretch = b.check("timeStretch", "Stretch",
                              "Show number of frames streched along the chart or as a segments.", true);
        // Neither a range nor a start value is set for this box, so it keeps Qt's defaults until
        // other code changes them.
        timeRange = b.dspin("timeRange", nullptr, " s", "Span of the timestretch in seconds");
        h->addWidget(label_back_2);
        h->addWidget(timeStretch);
        h->addWidget(timeRange);
        v->addLayout(h);
        v->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    }
    stackedWidget->addWidget(fullPage);

    twodimPage = p1.named(new QWidget(), "twodimPage");
    {
        auto* v = new QVBoxLayout(twodimPage);
        v->setObjectName("verticalLayout_4");
        v->setContentsMargins(0, 0, 0, 0);
        Builder b{twodimPage, &texts_};
        auto* g = new QGridLayout();
        label_14 = b.label("label_14", "Center of mass:");
        // No caption and no tool tip are given, since label_14 in the same row already names it.
        // Its entry in texts_ has two null strings, and retranslateUi passes over it without doing
        // anything.
        showCenterOfGravity = b.check("showCenterOfGravity", nullptr, nullptr, true);
        centerOfMassColor = b.tool("centerOfMassColor", ":/Ravarid/advanced.png", nullptr, "Select center of mass color.");
        label_19 = b.label("label_19", "3D Track:");
        // The last argument ticks the box from the start. The one before it, also true, merely
        // puts the indicator on the right.
        fade3DTrack = b.check("fade3DTrack", "Fading", "Choose whether to fade the 3D track", true, true);
        track3DFrameCount = b.spin("track3DFrameCount", 0, 10000, 50, nullptr, " frames",
                                   "Choose how many frames to include in the 3D track");
        track3DSize = b.spin("track3DSize", 0, 100, 10, nullptr, " pixel", "Select the 3D track size in pixels");
        g->addWidget(label_14, 0, 0);
        g->addWidget(showCenterOfGravity, 0, 1);
        g->addWidget(centerOfMassColor, 0, 3);
        g->addWidget(label_19, 1, 0);
        g->addWidget(fade3DTrack, 1, 1);
        g->addWidget(track3DFrameCount, 1, 2);
        g->addWidget(track3DSize, 1, 3);
        v->addLayout(g);
        v->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    }
    stackedWidget->addWidget(twodimPage);

    // ---- the advanced settings frame
    advanced = p1.named(new QFrame(advancedPresetPage), "advanced");
    advanced->setFrameShape(QFrame::StyledPanel);
    advanced->setFrameShadow(QFrame::Raised);
    auto* verticalLayout_7 = new QVBoxLayout(advanced);
    verticalLayout_7->setObjectName("verticalLayout_7");
    Builder a{advanced, &texts_};
    auto* heelstrikeStats_6 = new QHBoxLayout();
    heelstrikeStats_6->setObjectName("heelstrikeStats_6");
    label_22 = a.label("label_22", "Advanced Settings:");
    resetSettingsButton = a.tool("resetSettingsButton", ":/Ravarid/reset.png", nullptr,
                                 "<html><head/><body><p>This will delete all your saved charts and load the default "
                                 "stored charts.</p></body></html>");
    heelstrikeStats_6->addWidget(label_22);
    // The stretch between label and button takes the spare width and so pushes the reset button to
    // the right edge.
    heelstrikeStats_6->addStretch(1);
    heelstrikeStats_6->addWidget(resetSettingsButton);
    verticalLayout_7->addLayout(heelstrikeStats_6);

    // Reused for the five groups below: each call of section points it at a fresh grid. The
    // addWidget calls of a group must therefore come before the next call of section, or they
    // would land in the wrong box.
    QGridLayout* g = nullptr;
    valuesGroup = section(advanced, "valuesGroup", "gridLayout_8", "gridLayout", 0, g);
    // The title goes through the builder of the frame, though which builder records it makes no
    // difference: record uses only the shared list, not the parent.
    a.record(valuesGroup, "Values, Legend, Title", nullptr);
    {
        Builder b{valuesGroup, &texts_};
        label_10 = b.label("label_10", "Values Scale:");
        valueScale = b.spin("valueScale", 1, 10000, 50, nullptr, "%", "Current curve size scale");
        label_3 = b.label("label_3", "Offset:", true);
        // The suffix is the degree sign. QString reads a char string as UTF-8, so the literal has
        // to be encoded that way for the sign to appear correctly. The range is symmetric, -999 to
        // 999, so curves can be shifted in both directions.
        valueOffset = b.spin("valueOffset", -999, 999, 50, nullptr, "\u00b0", "Current curves offset");
        autoScale = b.check("autoScale", "Auto",
                            "This scales the curves automatically so that they fit into the chart frames", true);
        g->addWidget(label_10, 0, 0);
        g->addWidget(valueScale, 0, 1);
        g->addWidget(label_3, 0, 2);
        g->addWidget(valueOffset, 0, 3);
        g->addWidget(autoScale, 0, 4);
        label_curve_10 = b.label("label_curve_10", "Values Current:");
        showValuesTrack = b.check("showValuesTrack", "Track", "Show current curve values on the track", true);
        showValuesCorner = b.check("showValuesCorner", "Corner", "Show current curve values int the upper right corner", true);
        showValuesJoint = b.check("showValuesJoint", "Joint", "Show current curve values at their corresponding joint", true);
        g->addWidget(label_curve_10, 1, 0);
        g->addWidget(showValuesTrack, 1, 2);
        g->addWidget(showValuesCorner, 1, 3);
        g->addWidget(showValuesJoint, 1, 4);
        label_curve_4 = b.label("label_curve_4", "Labels:");
        showLabelX = b.check("showLabelX", "X", "Show X-axis labels", true);
        // Builder has no helper for line edits, so the name and the tip are handled by hand. The
        // content is the user's own and is not recorded as text, so a language change does not
        // overwrite it. Input is cut at 30 characters.
        labelLineX = b.named(new QLineEdit(valuesGroup), "labelLineX");
        labelLineX->setMaxLength(30);
        b.record(labelLineX, nullptr, "Custom name for X-axis label");
        showLabelY = b.check("showLabelY", "Y", nullptr, true);
        labelLineY = b.named(new QLineEdit(valuesGroup), "labelLineY");
        labelLineY->setMaxLength(30);
        b.record(labelLineY, nullptr, "Custom name for Y-axis label");
        g->addWidget(label_curve_4, 2, 0);
        g->addWidget(showLabelX, 2, 1);
        g->addWidget(labelLineX, 2, 2);
        g->addWidget(showLabelY, 2, 3);
        g->addWidget(labelLineY, 2, 4);
        showLegend = b.check("showLegend", "Legend",
                             "<html><head/><body><p>Show curves legend. It's color will be corresponding to the "
                             "curves color.</p></body></html>", false);
        label = b.label("label", "size", true);
        // Shares the 1 to 11 scale with titleSize further down, since both come from the slider
        // helper. Changing the range there affects both.
        fontSize = b.slider("fontSize", "Legend and regular text size scale");
        g->addWidget(showLegend, 3, 0);
        g->addWidget(label, 3, 3);
        g->addWidget(fontSize, 3, 4);
        showTitle = b.check("showTitle", "Title",
                            "Show title. The title can be changed from the charts list in the normal view.", false);
        label_2 = b.label("label_2", "size", true);
        titleSize = b.slider("titleSize", "Ttitle size scale");
        titleColor = b.tool("titleColor", ":/dark/advanced.png", nullptr,
                            "<html><head/><body><p>Choose title color.</p></body></html>");
        g->addWidget(showTitle, 4, 0);
        g->addWidget(label_2, 4, 3);
        g->addWidget(titleSize, 4, 4);
        g->addWidget(titleColor, 4, 5);
    }
    verticalLayout_7->addWidget(valuesGroup);

    valuesGroup_2 = section(advanced, "valuesGroup_2", "gridLayout_7", "gridLayout_2", 0, g);
    a.record(valuesGroup_2, "Layout, Display", nullptr);
    {
        Builder b{valuesGroup_2, &texts_};
        // Adds the shared prefix and unit to spin, so thickness boxes differ in name, range, start
        // value and tip alone. It captures b by reference and must not be used beyond this block.
        auto thick = [&](const char* name, int lo, int hi, int value, const char* tip) {
            return b.spin(name, lo, hi, value, ">|< ", " px", tip);
        };
        auto colour = [&](const char* name, const char* tip) { return b.tool(name, ":/dark/advanced.png", nullptr, tip); };
        // The pointer variable ends with the block, but the literal it points at lasts for the
        // whole program. That is what allows texts_ to keep the address and use it on a later
        // language change.
        const char* const thicknessTip = "Thickness or line width in pixels";
        valuesLine_2 = b.hline("valuesLine_2");
        g->addWidget(valuesLine_2, 0, 0, 1, 6);
        showFrame = b.check("showFrame", "Frame", "Show chart frames", false);
        frameThickness = thick("frameThickness", 1, 50, 2, "Frame thickness or line width in pixels");
        label_25 = b.label("label_25", "Padding:", true);
        // The padding boxes have no tip, so their entries are empty and the "X " and "Y "
        // prefixes, together with label_25, are what tells them apart.
        gridOffsetX = b.spin("gridOffsetX", 0, 100, 8, "X ", "%", nullptr);
        gridOffsetY = b.spin("gridOffsetY", 0, 100, 10, "Y ", "%", nullptr);
        frameColor = colour("frameColor", "<html><head/><body><p>Choose frame color.</p></body></html>");
        g->addWidget(showFrame, 1, 0);
        g->addWidget(frameThickness, 1, 1);
        g->addWidget(label_25, 1, 2);
        g->addWidget(gridOffsetX, 1, 3);
        g->addWidget(gridOffsetY, 1, 4);
        g->addWidget(frameColor, 1, 5);
        showGridX = b.check("showGridX", "Grid X", "Show X grid", false);
        gridThicknessX = thick("gridThicknessX", 1, 20, 1, thicknessTip);
        fullGridX = b.check("fullGridX", "Full", "Whether the grid should span over the whole chart", true);
        timeDivision = b.combo("timeDivision", "time division");
        // Four blank rows for the captions that retranslateUi fills in by index. The count here,
        // the array there and its loop limit of 4 have to be changed together.
        timeDivision->addItems({QString(), QString(), QString(), QString()});
        // At least 3 and at most 20 grids can be chosen. The "#" prefix stands for an exact count,
        // whereas gridsCountY uses "~" because its tip calls the number approximate.
        gridsCountX = b.spin("gridsCountX", 3, 20, 10, "#", nullptr, "Number of grids along the x axis");
        gridColorX = colour("gridColorX", "<html><head/><body><p>Choose grid x color.</p></body></html>");
        g->addWidget(showGridX, 2, 0);
        g->addWidget(gridThicknessX, 2, 1);
        g->addWidget(fullGridX, 2, 2);
        g->addWidget(timeDivision, 2, 3);
        g->addWidget(gridsCountX, 2, 4);
        g->addWidget(gridColorX, 2, 5);
        showGridY = b.check("showGridY", "Grid Y", "Show Y grid", false);
        gridThicknessY = thick("gridThicknessY", 1, 20, 1, thicknessTip);
        fullGridY = b.check("fullGridY", "Full", "Whether the grid should span over the whole chart", true);
        showZeroLineGridY = b.check("showZeroLineGridY", "Zero Line", "Always dislpay zero line", true);
        gridsCountY = b.spin("gridsCountY", 3, 20, 10, "~", nullptr, "Approximate number of grids along the Y axis");
        gridColorY = colour("gridColorY", "<html><head/><body><p>Choose grid y color.</p></body></html>");
        g->addWidget(showGridY, 3, 0);
        g->addWidget(gridThicknessY, 3, 1);
        g->addWidget(fullGridY, 3, 2);
        g->addWidget(showZeroLineGridY, 3, 3);
        g->addWidget(gridsCountY, 3, 4);
        g->addWidget(gridColorY, 3, 5);
        showBackground = b.check("showBackground", "Background", "Add chart background", false);
        label_16 = b.label("label_16", "Opacity:", true);
        backOpacity = b.spin("backOpacity", 0, 100, 100, nullptr, "%", "Chart background opacity");
        backColor = colour("backColor", "<html><head/><body><p>Choose background color.</p></body></html>");
        g->addWidget(showBackground, 4, 0);
        g->addWidget(label_16, 4, 3);
        g->addWidget(backOpacity, 4, 4);
        // The colour buttons of this group all sit in column 5, which leaves gaps in shorter rows
        // but forms one straight column at the right edge. A new row should keep to that.
        g->addWidget(backColor, 4, 5);
        trackLine = b.check("trackLine", "Track Line",
                            "Show track line. It will show the current position in the curves with a line.", false);
        trackLineThickness = thick("trackLineThickness", 1, 20, 1, thicknessTip);
        trackLineColor = colour("trackLineColor", "<html><head/><body><p>Choose track line color.</p></body></html>");
        g->addWidget(trackLine, 5, 0);
        g->addWidget(trackLineThickness, 5, 1);
        g->addWidget(trackLineColor, 5, 5);
        trackPoint = b.check("trackPoint", "Track Point",
                             "Show track point. It will show the current position in the curves with point.", false);
        trackPointThickness = thick("trackPointThickness", 1, 50, 5, "Point diameter in pixels");
        trackPointColor = colour("trackPointColor", "<html><head/><body><p>Choose track point color.</p></body></html>");
        g->addWidget(trackPoint, 6, 0);
        g->addWidget(trackPointThickness, 6, 1);
        g->addWidget(trackPointColor, 6, 5);
        showCurves = b.check("showCurves", "Curves",
                             "Show curves. It might be useful to hide the curve values when displaying filtered values.",
                             false);
        curveThickness = thick("curveThickness", 1, 20, 2, thicknessTip);
        g->addWidget(showCurves, 7, 0);
        g->addWidget(curveThickness, 7, 1);
    }
    verticalLayout_7->addWidget(valuesGroup_2);

    // The inner grid goes into row 1 of the outer one instead of row 0, unlike in the other
    // groups. Row 0 stays empty and takes up no height by its widgets, as it has none.
    annotationsGroup = section(advanced, "annotationsGroup", "gridLayout_9", "gridLayout_10", 1, g);
    a.record(annotationsGroup, "Annotations", nullptr);
    {
        Builder b{annotationsGroup, &texts_};
        valuesLine_5 = b.hline("valuesLine_5");
        // This grid has five columns, so the separators span 5 here, against 6 in the groups that
        // reserve column 5 for a colour button.
        g->addWidget(valuesLine_5, 0, 0, 1, 5);
        showAnnotations = b.check("showAnnotations", "Annotations", "Show the anotations from the timeline to the chart", false);
        resetAnnotationsButton = b.tool("resetAnnotationsButton", ":/Ravarid/reset.png", nullptr,
                                        "<html><head/><body><p>Recompute the period positions by first removing the "
                                        "old added annotations related to periods and then putting the new "
                                        "ones.</p></body></html>");
        importAnnotationsButton = b.tool("importAnnotationsButton", ":/dark/help.png", nullptr, IMPORT_ANNOTATIONS_TIP);
        g->addWidget(showAnnotations, 1, 0);
        g->addWidget(resetAnnotationsButton, 1, 3);
        g->addWidget(importAnnotationsButton, 1, 4);
        label_32 = b.label("label_32", "Thresholds:");
        thresholdType = b.combo("thresholdType", "List of currently available thresholds");
        thresholdRemove = b.tool("thresholdRemove", ":/Ravarid/trash.png", nullptr,
                                 "Remove annotations associated to this threshold type");
        thresholdAnnotate = b.tool("thresholdAnnotate", nullptr, "+", "Add selected threshold annotations in the timeline");
        g->addWidget(label_32, 2, 0);
        // Spans columns 1 and 2, which leaves columns 3 and 4 for the remove and "+" buttons. They
        // line up with the reset and import buttons in the row above.
        g->addWidget(thresholdType, 2, 1, 1, 2);
        g->addWidget(thresholdRemove, 2, 3);
        g->addWidget(thresholdAnnotate, 2, 4);
        line_9 = b.hline("line_9");
        g->addWidget(line_9, 3, 0, 1, 5);
    }
    verticalLayout_7->addWidget(annotationsGroup);

    valuesGroup_3 = section(advanced, "valuesGroup_3", "gridLayout_6", "gridLayout_3", 0, g);
    a.record(valuesGroup_3, "Filters, References, Extremas", nullptr);
    {
        Builder b{valuesGroup_3, &texts_};
        valuesLine_3 = b.hline("valuesLine_3");
        g->addWidget(valuesLine_3, 0, 0, 1, 6);
        label_30 = b.label("label_30", "Value Extremes:");
        // Limited to 0 to 40 percent with a start of 10, so a larger value typed or set by code
        // ends up at 40.
        extremesThreshold = b.spin("extremesThreshold", 0, 40, 10, nullptr, "%",
                                   "Extremes threshold value. E.g. peak detection tolerance.");
        showMinimas = b.check("showMinimas", "Min", "Show minimas", true);
        showMaximas = b.check("showMaximas", "Max", "Show maximas", true);
        showExtremeLines = b.check("showExtremeLines", "Line", EXTREME_LINES_TIP, true);
        extremesColor = b.tool("extremesColor", ":/dark/advanced.png", nullptr,
                               "<html><head/><body><p>Choose extremes color. Maximas will be lighter, while Minimas "
                               "will be darker.</p></body></html>");
        g->addWidget(label_30, 1, 0);
        g->addWidget(extremesThreshold, 1, 1);
        g->addWidget(showMinimas, 1, 2);
        g->addWidget(showMaximas, 1, 3);
        g->addWidget(showExtremeLines, 1, 4);
        g->addWidget(extremesColor, 1, 5);
        line_3 = b.hline("line_3");
        g->addWidget(line_3, 2, 0, 1, 6);
        showReference = b.check("showReference", "Reference", REFERENCE_TIP, false);
        // Has neither text nor tip, so the icon alone identifies it, along with showReference in
        // the same row.
        referenceSettings = b.tool("referenceSettings", ":/dark/advanced.png", nullptr, nullptr);
        g->addWidget(showReference, 3, 0);
        g->addWidget(referenceSettings, 3, 5);
        line_8 = b.hline("line_8");
        g->addWidget(line_8, 4, 0, 1, 6);
        showFilter = b.check("showFilter", "Filter", FILTER_TIP, false);
        filtersApplied = b.combo("filtersApplied", "List of currently applied filters");
        filterRemove = b.tool("filterRemove", ":/Ravarid/trash.png", nullptr, "Remove filter");
        g->addWidget(showFilter, 5, 0);
        g->addWidget(filtersApplied, 5, 2, 1, 3);
        g->addWidget(filterRemove, 5, 5);
        filterType = b.combo("filterType", "Choose filter to apply");
        // The filter boxes share one wide range, as what a parameter means depends on the filter.
        // The negative minimum has to be set explicitly, since a Qt double spin box starts at 0.
        // The arrows move by 1, while a typed 0.5 is still accepted because one decimal is kept.
        auto param = [&](const char* name, const char* prefix, double value, const char* tip) {
            VellimDoubleSpinBox* s = b.dspin(name, prefix, nullptr, tip);
            s->setMinimum(-1000);
            s->setMaximum(1000);
            s->setSingleStep(1);
            s->setValue(value);
            return s;
        };
        filterP1 = param("filterP1", "x: ", 0, "Filter parameter 1");
        // The second parameter starts at 1, while the first and the third start at 0.
        filterP2 = param("filterP2", "y: ", 1, "Filter parameter 2");
        filterP3 = param("filterP3", "z: ", 0, "Filter parameter 3");
        filterAdd = b.tool("filterAdd", nullptr, "+",
                           "Apply filter to curves. The applied filter will be applied on top of last filter if such "
                           "exist. ");
        g->addWidget(filterType, 6, 0);
        g->addWidget(filterP1, 6, 1);
        g->addWidget(filterP2, 6, 2);
        g->addWidget(filterP3, 6, 3);
        g->addWidget(filterAdd, 6, 5);
    }
    verticalLayout_7->addWidget(valuesGroup_3);

    valuesGroup_4 = section(advanced, "valuesGroup_4", "gridLayout_5", "gridLayout_4", 0, g);
    a.record(valuesGroup_4, "Usability", nullptr);
    {
        Builder b{valuesGroup_4, &texts_};
        valuesLine_4 = b.hline("valuesLine_4");
        g->addWidget(valuesLine_4, 0, 0, 1, 2);
        // The five boxes of this group are missing from displayCheckBoxes, so code that loops over
        // that list does not touch them. They have to be read, set and connected by name.
        showChartTypes = b.check("showChartTypes", "Show Chart Types", "Show charts list.", false);
        showChartModifications = b.check("showChartModifications", "Enable Chart Modifications", "Enable chart modifications.", false);
        showMultipleShots = b.check("showMultipleShots", "Enable Multiple Shots", "Enable multiple shots.", false);
        showShotGroups = b.check("showShotGroups", "Enable Shots Groups", "Enable shot grouping", false);
        showExportButton = b.check("showExportButton", "Show Export Button", "Enable exporting", false);
        g->addWidget(showChartTypes, 1, 0);
        g->addWidget(showChartModifications, 1, 1);
        g->addWidget(showMultipleShots, 2, 0);
        g->addWidget(showShotGroups, 2, 1);
        g->addWidget(showExportButton, 3, 0);
    }
    verticalLayout_7->addWidget(valuesGroup_4);
    verticalLayout_5->addWidget(advanced);
    // Only now does page 1 join the form's widget tree. The tab order below depends on this, as Qt
    // links two widgets only if they share a window.
    presetWidget->addWidget(advancedPresetPage);

    // ---- the test row, hidden by the panel
    testWidget = top.named(new QWidget(form), "testWidget");
    auto* horizontalLayout_10 = new QHBoxLayout(testWidget);
    horizontalLayout_10->setObjectName("horizontalLayout_10");
    Builder t{testWidget, &texts_};
    // The test row is a child of the form itself and lies below presetWidget, so switching the
    // page does not affect whether it is visible.
    testButton1 = t.push("testButton1", "test 1", nullptr);
    testButton2 = t.push("testButton2", "test 2", nullptr);
    auto* curveHorizontalLayout_7 = new QHBoxLayout();
    curveHorizontalLayout_7->setObjectName("curveHorizontalLayout_7");
    fighterRed = t.combo("fighterRed", "Red Fighter");
    fighterBlue = t.combo("fighterBlue", "Blue Fighter");
    curveHorizontalLayout_7->addWidget(fighterRed);
    curveHorizontalLayout_7->addWidget(fighterBlue);
    horizontalLayout_10->addWidget(testButton1);
    horizontalLayout_10->addWidget(testButton2);
    horizontalLayout_10->addLayout(curveHorizontalLayout_7);
    verticalLayout->addWidget(testWidget);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The sequence in which the Tab key moves through the listed controls. It partly departs from
    // creation order: the 3D track and time scale controls come after the value settings, although
    // they were built earlier.
    QWidget* order[] = {shotsList, chartsList, exportInterpolate, exportType, exportButton, curveType, curveId,
                        curveId2nd, addCurve, curvesList, periodicMode, fullMode, threeDimMode, periodizationType,
                        chartDisplay, showPeriodizationCount, showPeriodizationMinMax, showPeriodizationAvg,
                        showPeriodizationDev, showPrimary, showSecondary, showTertiary, showQuaternary, showQuinary,
                        treadmillSpeed, showStridesLength, showStridesWidth, showStridesCadence, stridesColor,
                        valueScale, valueOffset, autoScale, showValuesTrack, showValuesCorner, showValuesJoint,
                        showLabelX, labelLineX, showLabelY, labelLineY, showLegend, fontSize, showTitle, titleSize,
                        titleColor, showCenterOfGravity, centerOfMassColor, fade3DTrack, track3DFrameCount,
                        track3DSize, timeStretch, timeRange, testButton1, testButton2};
    // Links neighbours pairwise, so the 53 entries give 52 calls. Testing i + 1 keeps order[i + 1]
    // inside the array: the last pass has i = 51 and links entries 51 and 52. It must come after
    // the pages have been added to their stacks.
    for (size_t i = 0; i + 1 < sizeof order / sizeof order[0]; ++i) QWidget::setTabOrder(order[i], order[i + 1]);

    // Comes after the last widget has been recorded and the blank combo rows exist; anything
    // recorded later would stay without text until the next call.
    retranslateUi(form);
    presetWidget->setCurrentIndex(0);
    stackedWidget->setCurrentIndex(0);
}

// Can be called again after a language change. It starts from the source strings in texts_ and not
// from what the widgets show, so repeated switches do not translate a translation. Values, ticks
// and selections are left alone. The recorded widgets must still exist, as their pointers are used
// unchecked.
void CurvesPanelForm::retranslateUi(QWidget* form) {
    form->setWindowTitle(tr("Form"));
    for (const Texts& t : texts_) {
        if (t.text) {
            // The cast to the common button base covers check boxes, push buttons and tool buttons
            // in one branch. Labels also use setText but share no such base with buttons, and
            // foldable groups need setTitle. A text recorded for another kind of widget would be
            // dropped silently, so a new kind needs its own branch.
            if (auto* b = qobject_cast<QAbstractButton*>(t.widget)) b->setText(tr(t.text));
            else if (auto* l = qobject_cast<QLabel*>(t.widget)) l->setText(tr(t.text));
            else if (auto* g = qobject_cast<FoldableGroupBox*>(t.widget)) g->setTitle(tr(t.text));
        }
        // Handled apart from the text, because many entries have just one of the two: the spin and
        // combo boxes carry a tip without text, the labels a text without a tip.
        if (t.toolTip) t.widget->setToolTip(tr(t.toolTip));
    }
    // Only columns 0 and 1 receive a name; the third keeps whatever the widget gave it.
    if (shotsList->headerItem()) {
        shotsList->headerItem()->setText(0, tr("Shot"));
        shotsList->headerItem()->setText(1, tr("Skeleton"));
    }
    const char* const exportTypes[] = {"Chart CSV", "Curves CSV", "Image PNG"};
    // Bounded by both the row count and the size of the array, so neither a shorter nor a longer
    // list reads out of range. With a fourth row in exportType, i would stop at 2 and the new row
    // would stay blank until the array and the limit grow too.
    for (int i = 0; i < exportType->count() && i < 3; ++i) exportType->setItemText(i, tr(exportTypes[i]));
    const char* const divisions[] = {"Frames", "Seconds", "Milliseconds", "Microseconds"};
    // Works by index like the loop above: row 0 becomes "Frames" and row 3 "Microseconds". Code
    // that depends on the selected unit should use the index, because the visible caption changes
    // with the language.
    for (int i = 0; i < timeDivision->count() && i < 4; ++i) timeDivision->setItemText(i, tr(divisions[i]));
}

// Lets a caller treat the chart's on and off settings as one list, for instance to connect them in
// a loop. The vector is a new copy, but the boxes in it are the form's own, so they are valid only
// after setupUi. The 39 entries follow creation order and are kept by hand: a new display check
// box has to be added here as well.
std::vector<QCheckBox*> CurvesPanelForm::displayCheckBoxes() const {
    return {showPeriodizationCount, showPeriodizationMinMax, showPeriodizationAvg, showPeriodizationDev, showPrimary,
            showSecondary, showTertiary, showQuaternary, showQuinary, showStridesLength, showStridesWidth,
            showStridesCadence, timeStretch, showCenterOfGravity, fade3DTrack, autoScale, showValuesTrack,
            showValuesCorner, showValuesJoint, showLabelX, showLabelY, showLegend, showTitle, showFrame, showGridX,
            fullGridX, showGridY, fullGridY, showZeroLineGridY, showBackground, trackLine, trackPoint, showCurves,
            showAnnotations, showMinimas, showMaximas, showExtremeLines, showReference, showFilter};
}
