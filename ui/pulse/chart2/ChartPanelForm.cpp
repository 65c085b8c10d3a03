/*
 * Builds the chart panel's widgets once, from top to bottom, and stores those the panel works with
 * in the form's members. Small helpers create each kind of control with its object name and
 * limits, and setupUi puts them into nested layouts. Nothing is connected to a slot here. Several
 * choice boxes are read by index elsewhere, so the order of their entries matters as much as their
 * text.
 */
#include "chart2/ChartPanelForm.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"

namespace {

// The context string is the key under which translations are looked up; changing it would leave
// the panel untranslated. Without a translation the source text is returned.
QString tr(const char* text) { return QCoreApplication::translate("ChartPanelForm", text); }

// The letters a shrunk choice box keeps room for ("Distal", "Right").
constexpr int MINIMUM_CHOICE_LETTERS = 6;

// Returns the pointer with its own type, so a widget can be created, named and assigned in one
// expression. The object name is also what style sheets and findChild go by.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// A choice box that may shrink below its longest entry: the Add Curve row
// puts five side by side, and at the width of its longest entries the dock
// opened wider than the viewports beside it. It still shows a short word and
// its list opens at full width.
VellimComboBox* combo(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = named(new VellimComboBox(parent), name);
    for (const char* i : items) c->addItem(tr(i));
    // Under this policy the minimum contents length decides the width hint, not the longest entry.
    // Both calls are needed, as the default length is 0.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(MINIMUM_CHOICE_LETTERS);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    c->view()->setMinimumWidth(c->QComboBox::sizeHint().width());
    return c;
}

QSlider* slider(QWidget* parent, const char* name, int lo, int hi) {
    auto* s = named(new QSlider(Qt::Horizontal, parent), name);
    s->setRange(lo, hi);
    return s;
}

VellimSpinBox* fontBox(QWidget* parent, const char* name, int value) {
    auto* s = named(new VellimSpinBox(parent), name);
    // The range comes before the value because a spin box clamps a value to the range it has at
    // that moment. One step from 12 gives 16.
    s->setRange(4, 100);
    s->setSingleStep(4);
    s->setValue(value);
    s->setSuffix(" px");
    return s;
}

// A row of a form layout: label, field and an optional tool button.
void row(QFormLayout* layout, QWidget* parent, const char* label, QWidget* field, QToolButton* button = nullptr) {
    if (!button) {
        layout->addRow(new QLabel(tr(label), parent), field);
        return;
    }
    // The layout has no parent yet; addRow gives it one. Field and button already belong to the
    // parent widget passed by the caller.
    auto* line = new QHBoxLayout();
    line->addWidget(field);
    line->addWidget(button);
    layout->addRow(new QLabel(tr(label), parent), line);
}

} // namespace

// Call it once, before any member of the form is used. Every widget gets a parent below form, so
// Qt deletes them with it and the members are plain references without ownership.
void ChartPanelForm::setupUi(QWidget* form) {
    form->setObjectName("ChartPanelForm");
    form->resize(610, 890);
    form->setWindowTitle(tr("Form"));
    auto* layout = new QVBoxLayout(form);
    layout->setObjectName("verticalLayout");

    // The entry is only a placeholder; refilling the box for a shot clears it before the real
    // actors are added.
    actors = combo(form, "actors", {"skeleton name"});
    layout->addWidget(actors);

    charts = named(new QTreeWidget(form), "charts");
    // With this policy the tree shows no menu of its own but emits customContextMenuRequested, so
    // a menu needs a slot on that signal.
    charts->setContextMenuPolicy(Qt::CustomContextMenu);
    // Items can be dragged to another place within this tree only, and a drop moves them rather
    // than copying.
    charts->setDragDropMode(QAbstractItemView::InternalMove);
    charts->setColumnCount(2);
    charts->setHeaderLabels({tr("Name"), tr("Value")});
    charts->header()->setVisible(false);
    charts->header()->setMinimumSectionSize(16);
    charts->setMaximumSize(16777215, 10000);
    layout->addWidget(charts);

    groupBox = named(new QGroupBox(tr("Add Curve"), form), "groupBox");
    auto* addLayout = new QVBoxLayout(groupBox);
    // The position of an entry is the curve kind used by chart2: "Bone Position" is 3 and "Sync"
    // is 12. Insert or reorder entries only together with the kind tables.
    curveType = combo(groupBox, "curveType",
                      {"Joint Angle", "Joint Angular Velocity", "Joint Angular Acceleration", "Bone Position",
                       "Bone Orientation", "Bone Velocity", "Bone Acceleration", "Bone Torque", "Bone Force",
                       "Force Plate", "IMU", "EMG", "Sync"});
    addLayout->addWidget(curveType);
    auto* controls = new QHBoxLayout();
    index = named(new VellimSpinBox(groupBox), "index");
    index->setRange(1, 30);
    // The first two entries match the sides 0 and 1 of slotFor. The third stands for two curves
    // and has no column of its own in the slot tables, where 2 would count as right.
    side = combo(groupBox, "side", {"Left", "Right", "Left + Right"});
    // Same order as chart2::jointList, because slotFor takes the entry's position. These are the
    // joint kinds' entries; the bone kinds have a list of their own.
    joint = combo(groupBox, "joint",
                  {"Mid Upper Spine", "Low Mid Spine", "Hip", "Knee", "Ankle", "Shoulder", "Elbow", "Wrist",
                   "Low Upper Spine"});
    // Positions 0, 1 and 2 are the bone ends extractValues accepts, so the order must stay
    // proximal, centre, distal.
    boneEnd = combo(groupBox, "boneEnd", {"Proximal", "Center", "Distal"});
    direction = combo(groupBox, "direction", {"Flexion", "Abduction", "Rotation", "Total"});
    // The list type is spelled out because the pointers have different classes and no common type
    // could be deduced. Its order is the order on screen, not the order of creation.
    for (QWidget* w : std::initializer_list<QWidget*>{side, index, joint, boneEnd, direction}) controls->addWidget(w);
    addLayout->addLayout(controls);
    addCurve = named(new QPushButton(tr("Add Curve"), groupBox), "addCurve");
    addLayout->addWidget(addCurve);
    layout->addWidget(groupBox);

    auto* unitRow = new QHBoxLayout();
    label_2 = named(new QLabel(tr("Distance Unit:"), form), "label_2");
    // The position selects the unit in setDistanceUnit, so the six entries follow its table
    // although the words differ: "inches" is entry 3, labelled "in" there.
    distanceUnit = combo(form, "distanceUnit", {"m", "cm", "mm", "inches", "feet", "yards"});
    unitRow->addWidget(label_2);
    unitRow->addWidget(distanceUnit);
    layout->addLayout(unitRow);

    autoScaleY = named(new QCheckBox(tr("Auto Scale Y"), form), "autoScaleY");
    autoScaleY->setChecked(true);
    layout->addWidget(autoScaleY);
    overlayOnVideo = named(new QCheckBox(tr("Overlay on Video"), form), "overlayOnVideo");
    layout->addWidget(overlayOnVideo);

    groupBoxStyle = named(new FoldableGroupBox(form), "groupBoxStyle");
    groupBoxStyle->setTitle(tr("Style"));
    groupBoxStyle->setCheckable(false);
    auto* style = new QFormLayout(groupBoxStyle);
    backgroundOpacity = slider(groupBoxStyle, "backgroundOpacity", 0, 255);
    backgroundOpacity->setSingleStep(1);
    backgroundOpacity->setPageStep(2);
    backgroundColor = named(new QToolButton(groupBoxStyle), "backgroundColor");
    row(style, groupBoxStyle, "Background Color:", backgroundOpacity, backgroundColor);
    boxLineWidth = slider(groupBoxStyle, "boxLineWidth", 0, 10);
    boxLineWidth->setPageStep(2);
    boxLineColor = named(new QToolButton(groupBoxStyle), "boxLineColor");
    row(style, groupBoxStyle, "Box Line:", boxLineWidth, boxLineColor);
    titleFontSize = fontBox(groupBoxStyle, "titleFontSize", 12);
    titleFontColor = named(new QToolButton(groupBoxStyle), "titleFontColor");
    row(style, groupBoxStyle, "Title Font:", titleFontSize, titleFontColor);
    layout->addWidget(groupBoxStyle);

    groupBoxAxes = named(new FoldableGroupBox(form), "groupBoxAxes");
    groupBoxAxes->setTitle(tr("Axes"));
    groupBoxAxes->setCheckable(false);
    auto* axes = new QFormLayout(groupBoxAxes);
    tickWidth = slider(groupBoxAxes, "tickWidth", 1, 1);
    tickWidth->setValue(1);
    row(axes, groupBoxAxes, "Tick Line Width:", tickWidth);
    tickLabelFontSize = slider(groupBoxAxes, "tickLabelFontSize", 4, 40);
    row(axes, groupBoxAxes, "Tick Label Size:", tickLabelFontSize);
    axesFontSize = fontBox(groupBoxAxes, "axesFontSize", 8);
    axesColor = named(new QToolButton(groupBoxAxes), "axesColor");
    row(axes, groupBoxAxes, "Font:", axesFontSize, axesColor);
    // This group and the vertical one are kept in local variables, so later code can reach them
    // only by object name or through their parent.
    auto* horizontal = named(new FoldableGroupBox(groupBoxAxes), "groupBoxHorizontalAxis");
    horizontal->setTitle(tr("Horizontal Axis"));
    auto* hl = new QFormLayout(horizontal);
    horzTicks = named(new QCheckBox(tr("Ticks"), horizontal), "horzTicks");
    horzGrid = named(new QCheckBox(tr("Grid Lines"), horizontal), "horzGrid");
    hl->addRow(horzTicks);
    hl->addRow(horzGrid);
    horzVisibleSection = named(new VellimDoubleSpinBox(horizontal), "horzVisibleSection");
    horzVisibleSection->setDecimals(1);
    horzVisibleSection->setRange(0.1, 3000);
    horzVisibleSection->setValue(3);
    horzVisibleSection->setSuffix(" s");
    // A spin box shows this text in place of its minimum, so 0.1 reads "Full Chart" and the
    // shortest section shown as a number is 0.2 s.
    horzVisibleSection->setSpecialValueText(tr("Full Chart"));
    row(hl, horizontal, "Visible Section:", horzVisibleSection);
    axes->addRow(horizontal);
    auto* vertical = named(new FoldableGroupBox(groupBoxAxes), "groupBoxVerticalAxis");
    vertical->setTitle(tr("Vertical Axis"));
    auto* vl = new QFormLayout(vertical);
    checkBox_2 = named(new QCheckBox(tr("Ticks"), vertical), "checkBox_2");
    vertGrid = named(new QCheckBox(tr("Grid Lines"), vertical), "vertGrid");
    vl->addRow(checkBox_2);
    vl->addRow(vertGrid);
    axes->addRow(vertical);
    layout->addWidget(groupBoxAxes);

    exportCSV = named(new QPushButton(tr("Export Image"), form), "exportCSV");
    layout->addWidget(exportCSV);

    // Together with the first entries of the other boxes this starts the row at the flexion angle
    // of both knees. It has to follow the filling of the boxes, as an index without an entry
    // selects nothing.
    side->setCurrentIndex(2);
    joint->setCurrentIndex(3);
}
