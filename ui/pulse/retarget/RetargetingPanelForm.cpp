// The form "RetargetingPanel".
#include <QCheckBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "retarget/CWPluginRetargeting.h"

namespace {

// The label belongs to parent, which deletes it. The object name lets style sheets and findChild
// reach the widget, so it is part of the form's interface and not just a debugging aid.
QLabel* makeLabel(QWidget* parent, const char* object, const char* text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(object);
    return l;
}

// Builds a spin box in an order that matters. Qt's double spin box rounds its limits to the
// current number of decimals, so decimals go first: with one decimal, a minimum of 0.01 would turn
// into 0.0. The limits go before the value because setValue clamps to the range in force at that
// moment. A null suffix or tip leaves that property unset.
VellimDoubleSpinBox* makeSpin(QWidget* parent, const char* object, double lo, double hi, double step, double value,
                              int decimals, const char* suffix, const char* tip) {
    auto* s = new VellimDoubleSpinBox(parent);
    s->setObjectName(object);
    s->setDecimals(decimals);
    s->setMinimum(lo);
    s->setMaximum(hi);
    s->setSingleStep(step);
    s->setValue(value);
    if (suffix) s->setSuffix(suffix);
    if (tip) s->setToolTip(tip);
    return s;
}

// The returned list is empty; joints have to be added later. It is editable so that a name can be
// typed, and NoInsert keeps typed text from becoming a new item. The text in the edit line may
// therefore match no item, and a reader should look the joint up instead of assuming that it
// exists.
VellimComboBox* makeJointList(QWidget* parent, const char* object, const char* tip) {
    auto* c = new VellimComboBox(parent);
    c->setObjectName(object);
    c->setToolTip(tip);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return c;
}

// Returns the group without a title, since setupUi sets the titles once the contents are in place.
// A null tip sets no tool tip. A checkable group starts both unticked and disabled.
FoldableGroupBox* makeGroup(QWidget* parent, const char* object, const char* title, const char* tip, bool checkable) {
    auto* g = new FoldableGroupBox(parent);
    g->setObjectName(object);
    if (tip) g->setToolTip(tip);
    if (checkable) {
        g->setCheckable(true);
        // Has to follow setCheckable, because Qt ticks a group box when it becomes checkable.
        g->setChecked(false);
        // Disabling the group also locks its own check box, so the user can't tick it until other
        // code enables the group. Enabling it alone still leaves the fields inside inactive, as
        // the box is unticked.
        g->setEnabled(false);
    }
    return g;
}

} // namespace

// Creates the widgets from top to bottom and stores them in the form's members. It makes no
// connections, so the initial values set here reach no slot of the panel. Each widget's object
// name repeats its member name; rename both together. Call it once per formWidget, which then owns
// the tree.
void RetargetingPanelForm::setupUi(QWidget* formWidget) {
    formWidget->setObjectName("RetargetingPanel");
    formWidget->resize(453, 836);
    formWidget->setWindowTitle("Form");
    formWidget->setStyleSheet("font-family: \"Roboto Condensed\"; font-size: 9pt;");
    // Passing formWidget installs this as its layout. A widget takes just one, which is why a
    // second setupUi on the same widget would not work.
    verticalLayout = new QVBoxLayout(formWidget);
    verticalLayout->setObjectName("verticalLayout");

    loadTarget = new QToolButton(formWidget);
    loadTarget->setObjectName("loadTarget");
    loadTarget->setText("Load Target");
    loadTarget->setToolTip("Load Model to Retarget to.");
    verticalLayout->addWidget(loadTarget);
    handPositionConstraints = new QCheckBox("Add Position Constraints to Hands", formWidget);
    handPositionConstraints->setObjectName("handPositionConstraints");
    verticalLayout->addWidget(handPositionConstraints);
    footPositionConstraints = new QCheckBox("Add Position Constraints to Feet", formWidget);
    footPositionConstraints->setObjectName("footPositionConstraints");
    // Feet start out constrained and hands do not. Code that reads these boxes before the user
    // touches them gets that pair of defaults.
    footPositionConstraints->setChecked(true);
    verticalLayout->addWidget(footPositionConstraints);
    scaleToSource = new QCheckBox("Scale to Performer Dimensions", formWidget);
    scaleToSource->setObjectName("scaleToSource");
    verticalLayout->addWidget(scaleToSource);

    splitter = new QSplitter(Qt::Vertical, formWidget);
    splitter->setObjectName("splitter");
    sourceTarget = new QTreeWidget(splitter);
    sourceTarget->setObjectName("sourceTarget");
    sourceTarget->setHeaderLabels({"Source", "Target"});
    sourceTarget->setRootIsDecorated(false);
    // With this policy a right click emits customContextMenuRequested and opens nothing by itself;
    // the menu has to come from a slot connected to that signal.
    sourceTarget->setContextMenuPolicy(Qt::CustomContextMenu);

    // The group is the splitter's second child, and the pair row, the list and both constraint
    // groups live inside it. Disabling or hiding it therefore affects all of them.
    constraintsGroup = makeGroup(splitter, "constraintsGroup", nullptr, nullptr, false);
    auto* groupLayout = new QVBoxLayout(constraintsGroup);
    auto* pairRow = new QHBoxLayout();
    sourceJoint = makeJointList(constraintsGroup, "sourceJoint", "Select source joint");
    label_2 = makeLabel(constraintsGroup, "label_2", "->");
    targetJoint = makeJointList(constraintsGroup, "targetJoint", "Select target joint");
    addConstraint = new QToolButton(constraintsGroup);
    addConstraint->setObjectName("addConstraint");
    addConstraint->setText("+");
    pairRow->addWidget(sourceJoint);
    pairRow->addWidget(label_2);
    pairRow->addWidget(targetJoint);
    pairRow->addWidget(addConstraint);
    groupLayout->addLayout(pairRow);

    constraints = new QTreeWidget(constraintsGroup);
    constraints->setObjectName("constraints");
    constraints->setHeaderLabels({"Source", "Target"});
    constraints->setToolTip("List of currently active source->target mappings");
    // Rows are read-only and are picked whole, one at a time, so a selection stands for one source
    // and target pair.
    constraints->setEditTriggers(QAbstractItemView::NoEditTriggers);
    constraints->setAlternatingRowColors(true);
    constraints->setSelectionMode(QAbstractItemView::SingleSelection);
    constraints->setSelectionBehavior(QAbstractItemView::SelectRows);
    constraints->setRootIsDecorated(false);
    // Both columns stretch to equal shares of the width. The header's special treatment of its
    // last section is turned off so that it does not compete with that, and the user can't drag
    // the column border.
    constraints->header()->setStretchLastSection(false);
    constraints->header()->setSectionResizeMode(QHeaderView::Stretch);
    groupLayout->addWidget(constraints);

    useOrientation = makeGroup(constraintsGroup, "useOrientation", nullptr,
                               "If checked constrain target bone to have same orientation as source", true);
    auto* orientationGrid = new QGridLayout(useOrientation);
    const char* orientationTip = "Set an orientation offset between source and target bones";
    label_6 = makeLabel(useOrientation, "label_6", "Offset:");
    label_7 = makeLabel(useOrientation, "label_7", "Weight:");
    // Angles run a full turn either way, in whole-degree steps with one decimal. The suffix is a
    // non-ASCII character converted from a plain char string, which QString reads as UTF-8, so the
    // compiler's execution character set must be UTF-8 too.
    orientationOffsetX = makeSpin(useOrientation, "orientationOffsetX", -360, 360, 1, 0, 1, "\u00b0", orientationTip);
    orientationOffsetY = makeSpin(useOrientation, "orientationOffsetY", -360, 360, 1, 0, 1, "\u00b0", orientationTip);
    orientationOffsetZ = makeSpin(useOrientation, "orientationOffsetZ", -360, 360, 1, 0, 1, "\u00b0", orientationTip);
    // Zero is a legal weight and 1 is the starting one. The position weight uses the same range,
    // so the two compare directly.
    orientationWeight = makeSpin(useOrientation, "orientationWeight", 0, 100, 1, 1, 2, nullptr,
                                 "How important this constraint is");
    orientationGrid->addWidget(label_6, 0, 0);
    orientationGrid->addWidget(orientationOffsetX, 0, 1);
    orientationGrid->addWidget(orientationOffsetY, 0, 2);
    orientationGrid->addWidget(orientationOffsetZ, 0, 3);
    orientationGrid->addWidget(label_7, 1, 0);
    orientationGrid->addWidget(orientationWeight, 1, 1);
    groupLayout->addWidget(useOrientation);

    usePosition = makeGroup(constraintsGroup, "usePosition", nullptr,
                            "If checked constrain target bone to have same position as source", true);
    auto* positionGrid = new QGridLayout(usePosition);
    const char* offsetTip = "Set an offset between source and target bones";
    const char* scaleTip = "Scale the source position before setting as constraint for target";
    label_3 = makeLabel(usePosition, "label_3", "Offset:");
    label_4 = makeLabel(usePosition, "label_4", "Scale:");
    label_5 = makeLabel(usePosition, "label_5", "Weight:");
    // Two decimals of a metre make one centimetre the finest offset that can be entered, while one
    // step moves ten.
    positionOffsetX = makeSpin(usePosition, "positionOffsetX", -180, 180, 0.1, 0, 2, " m", offsetTip);
    positionOffsetY = makeSpin(usePosition, "positionOffsetY", -180, 180, 0.1, 0, 2, " m", offsetTip);
    positionOffsetZ = makeSpin(usePosition, "positionOffsetZ", -180, 180, 0.1, 0, 2, " m", offsetTip);
    // The minimum of 0.01 rules out zero and negative factors, which would flatten or mirror the
    // source position on that axis. With Qt's stepping, one step down from 1 aims at 0 and is
    // clamped to 0.01, and the next step up gives 1.01.
    positionScaleX = makeSpin(usePosition, "positionScaleX", 0.01, 1000, 1, 1, 2, nullptr, scaleTip);
    positionScaleY = makeSpin(usePosition, "positionScaleY", 0.01, 1000, 1, 1, 2, nullptr, scaleTip);
    positionScaleZ = makeSpin(usePosition, "positionScaleZ", 0.01, 1000, 1, 1, 2, nullptr, scaleTip);
    positionWeight = makeSpin(usePosition, "positionWeight", 0, 100, 1, 1, 2, nullptr,
                              "How important this constraint is");
    positionGrid->addWidget(label_3, 0, 0);
    positionGrid->addWidget(positionOffsetX, 0, 1);
    positionGrid->addWidget(positionOffsetY, 0, 2);
    positionGrid->addWidget(positionOffsetZ, 0, 3);
    positionGrid->addWidget(label_4, 1, 0);
    positionGrid->addWidget(positionScaleX, 1, 1);
    positionGrid->addWidget(positionScaleY, 1, 2);
    positionGrid->addWidget(positionScaleZ, 1, 3);
    positionGrid->addWidget(label_5, 2, 0);
    positionGrid->addWidget(positionWeight, 2, 1);
    groupLayout->addWidget(usePosition);

    auto* scaleRow = new QHBoxLayout();
    label = makeLabel(constraintsGroup, "label", "Scale:");
    scale = makeSpin(constraintsGroup, "scale", 1, 100, 1, 1, 3, nullptr, nullptr);
    // Shows 1.000 but takes no input until other code enables it.
    scale->setEnabled(false);
    scaleRow->addWidget(label);
    scaleRow->addWidget(scale);
    groupLayout->addLayout(scaleRow);
    // Both widgets already entered the splitter through their parent. Adding one again moves it to
    // the end: the first call gives constraintsGroup, sourceTarget, and the second restores
    // sourceTarget, constraintsGroup. Keep the two calls together, or the list ends up below the
    // group.
    splitter->addWidget(sourceTarget);
    splitter->addWidget(constraintsGroup);
    verticalLayout->addWidget(splitter);

    saveMapping = new QToolButton(formWidget);
    saveMapping->setObjectName("saveMapping");
    saveMapping->setText("Save Constraints");
    saveMapping->setToolTip("Save constraints to file");
    // Starts disabled, so saving is possible only after other code has enabled the button.
    saveMapping->setEnabled(false);
    verticalLayout->addWidget(saveMapping);
    forceTPose = new QCheckBox("Force T-Pose", formWidget);
    forceTPose->setObjectName("forceTPose");
    verticalLayout->addWidget(forceTPose);

    // The titles come last: a foldable box folds at its first title, and these
    // start open.
    constraintsGroup->setTitle("Constraints");
    useOrientation->setTitle("Constrain Orientation");
    usePosition->setTitle("Constrain Position");
    for (FoldableGroupBox* g : {constraintsGroup, useOrientation, usePosition}) g->setOpen(true, false);

    // setTabOrder puts its second widget right behind its first, so the chain has to be built from
    // the front. This call links the head to targetJoint, where the array below carries on.
    QWidget::setTabOrder(sourceJoint, targetJoint);
    // The array order is the Tab order. addConstraint is not in it, so Tab goes from targetJoint
    // straight to the offsets. Qt skips disabled fields, so the chain can stay the same while a
    // group is off.
    QWidget* order[] = {targetJoint,     orientationOffsetX, orientationOffsetY, orientationOffsetZ,
                        orientationWeight, positionOffsetX,  positionOffsetY,    positionOffsetZ,
                        positionScaleX,  positionScaleY,     positionScaleZ,     positionWeight};
    // Links neighbours pairwise: 12 widgets give 11 calls, the last one from positionScaleZ to
    // positionWeight. Testing i + 1 keeps order[i + 1] inside the array.
    for (size_t i = 0; i + 1 < sizeof(order) / sizeof(order[0]); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}
