// The export settings dialog's form: its pages, rows, texts and the rules
// that tie its controls together.
#include "shotmanagement/RecordingSettings.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"

namespace {

// Four groups of one to three digits. QRegularExpressionValidator matches the whole text, so the
// pattern needs no anchors, and a partial entry such as "10.0." counts as unfinished rather than
// wrong, which lets the user keep typing.
const char* const IP_PATTERN = "[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}";
// Used twice: as the first size in setupUi, and again in fitToScreen as the least size wanted
// after adjustSize has replaced the first one.
constexpr int INITIAL_WIDTH = 446;
constexpr int INITIAL_HEIGHT = 916;
// Left for the title bar and frame of the window manager.
constexpr int WINDOW_FRAME_ROOM = 60;

// In this and the following arrays the order matters as much as the text. The combos are built and
// filled by position, so inserting or reordering an entry changes what an index means; append
// instead, or adapt the code that uses the index. "<Custom>" is the last preset, at index 10.
const char* const PRESET_ITEMS[] = {"Orvanti", "Maya",    "Motion Builder", "3ds Max", "Blender", "Unreal",
                                    "Unity",   "CryEngine", "iClone",       "uvo",     "<Custom>"};
const char* const NAMING_ITEMS[] = {"MotionBuilder/Maya", "3ds Max", "Unreal", "HAnim Humanoid",
                                    "XSens",              "SMPL",    "Theia"};
const char* const TIMELINE_ITEMS[] = {"Timestamps", "Frames"};
const char* const ANGLE_UNIT_ITEMS[] = {"Radians", "Degrees"};
const char* const SCALE_ITEMS[] = {"mm", "cm", "dm", "m", "inches", "feet", "yards"};
// Shared by forwardAxis and upAxis, so an edit changes both. Entries come in pairs: index / 2
// gives the axis and an odd index the negative direction, so 5 is "-Z" (5 / 2 = 2, odd).
const char* const AXIS_ITEMS[] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
const char* const HANDEDNESS_ITEMS[] = {"Right-Handed", "Left-Handed"};
const char* const BONE_AXIS_ITEMS[] = {"X", "Y", "Z"};
const char* const SECONDARY_AXIS_ITEMS[] = {"Forward", "Back"};
const char* const ROOT_BONE_ITEMS[] = {"Do Not Add Root Bone", "Add Static Root Bone (Motion on Hips Bone)",
                                       "Add 2D Motion on Root Bone + 4D on Hips Bone", "Add Full Motion on Root Bone"};
const char* const FBX_FILE_ITEMS[] = {"One FBX File with all Actors", "One FBX File per Actor"};
const char* const ROTATION_ORDER_ITEMS[] = {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"};
const char* const CSV_ROTATION_ITEMS[] = {"Euler Angles", "Quaternions"};
const char* const CHART_EXPORT_ITEMS[] = {"CSV One File", "CSV Multiple Files"};
// "Full Framerate" plus the fractions 1/2 to 1/10. There is no text array for these, because
// retranslateUi derives each text from its index.
constexpr int FRAMERATE_ITEMS = 10;

// Takes the array by reference so that its length is deduced at compile time. Passing a plain
// pointer does not compile, which keeps a combo's item count tied to its array.
template <size_t N> int itemCount(const char* const (&)[N]) { return int(N); }

// Returns the pointer with its own type, so that creating, naming and assigning a widget or layout
// fit in one expression.
template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Adds blank items only; the texts come later from setItems in retranslateUi. setItemText ignores
// an index that has no item, so a count that is too small here would drop texts silently. With
// items set to 0 the combo stays empty and its current index is -1.
VellimComboBox* makeCombo(QWidget* parent, const char* name, int items) {
    auto* combo = named(new VellimComboBox(parent), name);
    for (int i = 0; i < items; ++i) combo->addItem(QString());
    return combo;
}

QCheckBox* makeCheck(QWidget* parent, const char* name) { return named(new QCheckBox(parent), name); }

// A checkable group doubles as the on/off switch of an export format and is listed in
// checkSettings_ by its group pointer. With checkable false the group is only a frame with a
// title.
FoldableGroupBox* makeGroup(QWidget* parent, const char* name, bool checkable) {
    auto* group = named(new FoldableGroupBox(parent), name);
    group->setCheckable(checkable);
    return group;
}

QFrame* makeLine(QWidget* parent, const char* name) {
    auto* line = named(new QFrame(parent), name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Relabels the items in place rather than clearing and refilling the combo, so the current index
// survives and no index change is signalled when the texts are set again.
template <size_t N> void setItems(QComboBox* combo, const char* const (&items)[N], const char* context) {
    for (size_t i = 0; i < N; ++i) combo->setItemText(int(i), QCoreApplication::translate(context, items[i]));
}

} // namespace

// The order of the steps matters. The widgets must exist before anything is connected, the links
// between controls must stand before loadSettings so that loaded values pass through them, and the
// dialog's own slots come after it. The size is worked out last, when texts and contents are in
// place.
RecordingSettings::RecordingSettings(QWidget* parent, bool recordedShotShown) : QDialog(parent) {
    setupUi();
    connect(chartInterpolate, &QCheckBox::toggled, chartInterpolateNumber, &QWidget::setEnabled);
    // One camera setting, shown in two groups.
    connect(saveCameras, &QCheckBox::toggled, writeCamerasCSV, &QCheckBox::setChecked);
    // The two connections form a loop that ends by itself: toggled is emitted only when the state
    // really changes. Checking saveCameras checks writeCamerasCSV, whose signal then calls
    // setChecked(true) on a box that is already checked, and nothing more is sent.
    connect(writeCamerasCSV, &QCheckBox::toggled, saveCameras, &QCheckBox::setChecked);

    // The dialog is the validator's parent and deletes it, since QLineEdit::setValidator does not
    // take ownership.
    ipValidator = new QRegularExpressionValidator(QRegularExpression(IP_PATTERN), this);
    optiTrackIP->setValidator(ipValidator);

    if (recordedShotShown) {
        // Created only when a recorded shot is shown, so code that compares a clicked button with
        // saveAndReExport has to cope with a dialog that lacks it.
        saveAndReExport = named(new QPushButton(buttonBox), "saveAndReExport");
        saveAndReExport->setText(QCoreApplication::translate("RecordingSettings", "Save and Re-Export"));
        buttonBox->addButton(saveAndReExport, QDialogButtonBox::ApplyRole);
    }

    // Loaded before the dialog's own slots are connected: opening must neither
    // apply the stored preset nor turn it into "<Custom>".
    loadSettings();
    // With both page buttons hidden the user cannot switch pages, and the dialog stays on the
    // export page chosen in setupUi. The recording page is still built, so its widgets exist and
    // can be accessed.
    selectVideoPage->hide();
    selectExportPage->hide();

    // The casts give every element the same type, which a braced list in a range-for needs. Of the
    // preset details, chartTimeLine, chartAngleUnits and rootBoneMode are not connected here, so
    // changing one of them does not call axisOrScaleChanged.
    for (QComboBox* combo : {static_cast<QComboBox*>(sceneScale), static_cast<QComboBox*>(namingConvention),
                             static_cast<QComboBox*>(forwardAxis), static_cast<QComboBox*>(upAxis),
                             static_cast<QComboBox*>(handedness), static_cast<QComboBox*>(primaryBoneAxis),
                             static_cast<QComboBox*>(secondaryBoneAxis)})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &RecordingSettings::axisOrScaleChanged);
    connect(presetName, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &RecordingSettings::presetChanged);
    // One slot serves every button and has to tell them apart by the button passed in. The
    // accepted and rejected signals would not be enough: QDialogButtonBox emits neither for the
    // destructive role of Discard nor for the apply role of "Save and Re-Export".
    connect(buttonBox, &QDialogButtonBox::clicked, this, &RecordingSettings::buttonBox_clicked);
    fitToScreen();
}

// Works in three steps: make the scroll area wide enough for its contents, let the layouts compute
// a size, then enlarge that to the initial size and clip it to the screen. It relies on size
// hints, so call it only after the widgets have their texts.
void RecordingSettings::fitToScreen() {
    // The form scrolls only vertically: the page is as wide as its widest row.
    scrollArea_2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical scroll bar takes its width from inside the area, so it is added on top. With
    // contents 420 wide and a bar of 16 the minimum is 436; without the 16 the right edge of the
    // rows would be cut off, as there is no horizontal bar to reach it.
    scrollArea_2->setMinimumWidth(scrollAreaWidgetContents_2->minimumSizeHint().width() +
                                  scrollArea_2->verticalScrollBar()->sizeHint().width());
    // Must come before size() is read below, which would otherwise still return the size set in
    // setupUi. For a top-level window Qt also limits the result to two thirds of the screen, one
    // more reason to enlarge it afterwards.
    adjustSize();
    // The contents' own hint is a small window onto a long form; open tall
    // enough to read most of it, but never taller than the screen.
    QSize wanted = size().expandedTo(QSize(INITIAL_WIDTH, INITIAL_HEIGHT));
    // Prefers the parent's screen, so that on a multi-monitor desktop the limit comes from the
    // monitor the parent is on. The pointer can be null when no screen is available; the size is
    // then left unclipped.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // With 728 pixels of available height, 728 - 60 = 668 remain and a wanted height of 916
        // becomes 668; with 1040 available, 980 remain and 916 is kept. The minimum hint is
        // applied after the limit and therefore wins on a very small screen, where the layout
        // could not shrink any further anyway.
        const QSize room = screen->availableGeometry().size() - QSize(0, WINDOW_FRAME_ROOM);
        wanted = wanted.boundedTo(room).expandedTo(minimumSizeHint());
    }
    resize(wanted);
}

RecordingSettings::~RecordingSettings() = default;

// Creates the widgets first and sets texts afterwards, in one pass. Both page builders have to run
// before retranslateUi, which dereferences the members they set, and the groups are opened last
// because findChildren finds only those already created. Connections and stored values are left to
// the constructor.
void RecordingSettings::setupUi() {
    setObjectName("RecordingSettings");
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    verticalLayout = named(new QVBoxLayout(this), "verticalLayout");

    auto* pageRow = new QHBoxLayout();
    pageRow->setObjectName("pageButtonRow");
    pageRow->setSpacing(0);
    selectVideoPage = named(new QPushButton(this), "selectVideoPage");
    selectVideoPage->setCheckable(true);
    selectExportPage = named(new QPushButton(this), "selectExportPage");
    selectExportPage->setCheckable(true);
    selectExportPage->setChecked(true);
    pageButtons = new QButtonGroup(this);
    pageButtons->setObjectName("pageButtons");
    pageButtons->setExclusive(true);
    // The button ids equal the page indexes in the stack: 0 is the recording page, 1 the export
    // page. Keep them in step with the order of the addWidget calls on pages.
    pageButtons->addButton(selectVideoPage, 0);
    pageButtons->addButton(selectExportPage, 1);
    pageRow->addWidget(selectVideoPage);
    pageRow->addWidget(selectExportPage);
    verticalLayout->addLayout(pageRow);

    pages = named(new QStackedWidget(this), "pages");
    // Both pages are created without a parent; adding them to the stack makes it their parent and
    // owner.
    videoEncodingPage = named(new QWidget(), "videoEncodingPage");
    exportPage = named(new QWidget(), "exportPage");
    pages->addWidget(videoEncodingPage);
    pages->addWidget(exportPage);
    verticalLayout->addWidget(pages);

    buildRecordingPage();
    buildExportPage();

    buttonBox = named(new QDialogButtonBox(this), "buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Save | QDialogButtonBox::Discard);
    verticalLayout->addWidget(buttonBox);

    // Has to agree with selectExportPage, which is the button checked above. Nothing in this
    // method links the buttons to the stack, so changing only one of the two would show a page
    // that does not match the checked button.
    pages->setCurrentIndex(1);
    // Needs the finished widget tree, because it finds most row labels by searching the form
    // layouts below this dialog.
    retranslateUi();
    // Every group opens unfolded, so the whole form can be read by scrolling.
    for (FoldableGroupBox* group : findChildren<FoldableGroupBox*>()) group->setOpen(true, false);
}

// Fills the first page: the OptiTrack group, the thread limit and a scroll area for rows per
// camera. The grid in that area is left empty here, with gridLayout and perCameraArea kept as
// members so that rows can be added later.
void RecordingSettings::buildRecordingPage() {
    auto* layout = new QVBoxLayout(videoEncodingPage);
    layout->setObjectName("recordingPageLayout");

    optiTrackGroup = makeGroup(videoEncodingPage, "optiTrackGroup", false);
    auto* optiLayout = new QFormLayout(optiTrackGroup);
    optiLayout->setObjectName("optiTrackLayout");
    tellOptiTrack = makeCheck(optiTrackGroup, "tellOptiTrack");
    optiLayout->addRow(tellOptiTrack);
    // Not kept as a member: retranslateUi reaches the label through the form row it shares with
    // optiTrackIP.
    auto* ipLabel = named(new QLabel(optiTrackGroup), "optiTrackIPLabel");
    optiTrackIP = named(new QLineEdit(optiTrackGroup), "optiTrackIP");
    optiLayout->addRow(ipLabel, optiTrackIP);
    layout->addWidget(optiTrackGroup);

    auto* threadsLayout = new QFormLayout();
    threadsLayout->setObjectName("threadsLayout");
    maxThreadCountLabel = named(new QLabel(videoEncodingPage), "maxThreadCountLabel");
    maxThreadCount = named(new VellimSpinBox(videoEncodingPage), "maxThreadCount");
    maxThreadCount->setMinimum(1);
    maxThreadCount->setMaximum(100);
    maxThreadCount->setDefaultValue(4);
    threadsLayout->addRow(maxThreadCountLabel, maxThreadCount);
    layout->addLayout(threadsLayout);

    scrollArea = named(new QScrollArea(videoEncodingPage), "scrollArea");
    scrollArea->setFrameShape(QFrame::NoFrame);
    // Lets the contents follow the size of the scroll area. Without it they would keep their own
    // size, and neither widening the dialog nor adding rows to the grid would resize them.
    scrollArea->setWidgetResizable(true);
    perCameraArea = named(new QWidget(), "perCameraArea");
    gridLayout = named(new QGridLayout(perCameraArea), "gridLayout");
    scrollArea->setWidget(perCameraArea);
    layout->addWidget(scrollArea);
}

// Builds the rows from top to bottom; the order of the addRow and addWidget calls is the order on
// screen. The two tables at the end copy the widget pointers, so they must stay behind the
// creation of every widget they list. A new option needs a widget here and a text in
// retranslateUi, plus a table row if it is to be handled with the others.
void RecordingSettings::buildExportPage() {
    auto* pageLayout = new QVBoxLayout(exportPage);
    pageLayout->setObjectName("exportPageLayout");
    pageLayout->setContentsMargins(0, 0, 0, 0);
    scrollArea_2 = named(new QScrollArea(exportPage), "scrollArea_2");
    scrollArea_2->setFrameShape(QFrame::NoFrame);
    scrollArea_2->setWidgetResizable(true);
    scrollAreaWidgetContents_2 = named(new QWidget(), "scrollAreaWidgetContents_2");
    QWidget* page = scrollAreaWidgetContents_2;
    formLayout = named(new QFormLayout(page), "formLayout");
    // Sets the growth policy explicitly because its default depends on the platform style; on
    // some, fields would stay at their size hint and leave the rest of the row unused.
    formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    // Labels made this way are blank and mostly not stored. retranslateUi finds them by the field
    // next to them, so a label has to be added in the same addRow call as its field.
    auto label = [](QWidget* parent, const char* name) { return named(new QLabel(parent), name); };

    presetName = makeCombo(page, "presetName", itemCount(PRESET_ITEMS));
    formLayout->addRow(label(page, "presetNameLabel"), presetName);

    // Preset details: what a preset fills in.
    groupBox = makeGroup(page, "groupBox", false);
    auto* details = named(new QFormLayout(groupBox), "presetDetailsLayout");
    details->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    namingConvention = makeCombo(groupBox, "namingConvention", itemCount(NAMING_ITEMS));
    details->addRow(label(groupBox, "namingConventionLabel"), namingConvention);
    chartTimeLine = makeCombo(groupBox, "chartTimeLine", itemCount(TIMELINE_ITEMS));
    details->addRow(label(groupBox, "chartTimeLineLabel"), chartTimeLine);
    chartAngleUnits = makeCombo(groupBox, "chartAngleUnits", itemCount(ANGLE_UNIT_ITEMS));
    details->addRow(label(groupBox, "chartAngleUnitsLabel"), chartAngleUnits);
    // Stored in a member, unlike the other labels of this group, because it gets a tooltip as well
    // as a text.
    sceneScaleLabel = label(groupBox, "sceneScaleLabel");
    sceneScale = makeCombo(groupBox, "sceneScale", itemCount(SCALE_ITEMS));
    details->addRow(sceneScaleLabel, sceneScale);
    details->addRow(makeLine(groupBox, "line"));
    forwardAxis = makeCombo(groupBox, "forwardAxis", itemCount(AXIS_ITEMS));
    details->addRow(label(groupBox, "forwardAxisLabel"), forwardAxis);
    upAxis = makeCombo(groupBox, "upAxis", itemCount(AXIS_ITEMS));
    details->addRow(label(groupBox, "upAxisLabel"), upAxis);
    handedness = makeCombo(groupBox, "handedness", itemCount(HANDEDNESS_ITEMS));
    details->addRow(label(groupBox, "handednessLabel"), handedness);
    details->addRow(makeLine(groupBox, "line_2"));
    primaryBoneAxis = makeCombo(groupBox, "primaryBoneAxis", itemCount(BONE_AXIS_ITEMS));
    details->addRow(label(groupBox, "primaryBoneAxisLabel"), primaryBoneAxis);
    secondaryBoneAxis = makeCombo(groupBox, "secondaryBoneAxis", itemCount(SECONDARY_AXIS_ITEMS));
    details->addRow(label(groupBox, "secondaryBoneAxisLabel"), secondaryBoneAxis);
    details->addRow(makeLine(groupBox, "line_3"));
    rootBoneMode = makeCombo(groupBox, "rootBoneMode", itemCount(ROOT_BONE_ITEMS));
    // Spans the whole row without a label, as its items explain themselves. For the same reason
    // retranslateUi sets only its items and calls no setLabel for it.
    details->addRow(rootBoneMode);
    formLayout->addRow(groupBox);

    framerateSubsampling = named(new QComboBox(page), "framerateSubsampling");
    // Same rule as in makeCombo: the blank items must exist before retranslateUi can give them
    // texts. The loops there run to the same FRAMERATE_ITEMS.
    for (int i = 0; i < FRAMERATE_ITEMS; ++i) framerateSubsampling->addItem(QString());
    formLayout->addRow(label(page, "framerateSubsamplingLabel"), framerateSubsampling);

    extraScale = named(new VellimDoubleSpinBox(page), "extraScale");
    // The decimals must be set before the limits. QDoubleSpinBox rounds its limits to the current
    // number of decimals, two by default, so 0.0001 would become 0.00 and a scale of zero could be
    // entered.
    extraScale->setDecimals(5);
    extraScale->setMinimum(0.0001);
    extraScale->setMaximum(10000);
    extraScale->setSingleStep(0.1);
    extraScale->setValueAndDefault(1, 1);
    formLayout->addRow(label(page, "extraScaleLabel"), extraScale);

    extraRotation = named(new VellimDoubleSpinBox(page), "extraRotation");
    extraRotation->setDecimals(2);
    extraRotation->setMinimum(-360);
    extraRotation->setMaximum(360);
    // One step is a quarter turn, so four steps up from 0 reach the upper limit of 360. Other
    // angles can be typed, to two decimals.
    extraRotation->setSingleStep(90);
    extraRotation->setValueAndDefault(0, 0);
    formLayout->addRow(label(page, "extraRotationLabel"), extraRotation);

    insertTPose = makeCheck(page, "insertTPose");
    formLayout->addRow(insertTPose);

    // FBX.
    writeFBX = makeGroup(page, "writeFBX", true);
    auto* fbx = named(new QVBoxLayout(writeFBX), "fbxLayout");
    saveCameras = makeCheck(writeFBX, "saveCameras");
    saveMotion = makeCheck(writeFBX, "saveMotion");
    saveMesh = makeCheck(writeFBX, "saveMesh");
    saveProxies = makeCheck(writeFBX, "saveProxies");
    saveARTags = makeCheck(writeFBX, "saveARTags");
    usePreRotations = makeCheck(writeFBX, "usePreRotations");
    useSkeletonName = makeCheck(writeFBX, "useSkeletonName");
    exportEndEffectors = makeCheck(writeFBX, "exportEndEffectors");
    fbxASCII = makeCheck(writeFBX, "fbxASCII");
    // Only adds the boxes to the layout, so the order of this list decides the order on screen.
    for (QWidget* w : {static_cast<QWidget*>(saveCameras), static_cast<QWidget*>(saveMotion),
                       static_cast<QWidget*>(saveMesh), static_cast<QWidget*>(saveProxies),
                       static_cast<QWidget*>(saveARTags), static_cast<QWidget*>(usePreRotations),
                       static_cast<QWidget*>(useSkeletonName), static_cast<QWidget*>(exportEndEffectors),
                       static_cast<QWidget*>(fbxASCII)})
        fbx->addWidget(w);
    oneFBXperActor = makeCombo(writeFBX, "oneFBXperActor", itemCount(FBX_FILE_ITEMS));
    fbx->addWidget(oneFBXperActor);
    formLayout->addRow(writeFBX);

    // BVH.
    writeBVH = makeGroup(page, "writeBVH", true);
    auto* bvh = named(new QFormLayout(writeBVH), "bvhLayout");
    bvhOnlyRootTranslation = makeCheck(writeBVH, "bvhOnlyRootTranslation");
    bvh->addRow(bvhOnlyRootTranslation);
    bvhRotationOrder = makeCombo(writeBVH, "bvhRotationOrder", itemCount(ROTATION_ORDER_ITEMS));
    bvh->addRow(label(writeBVH, "bvhRotationOrderLabel"), bvhRotationOrder);
    formLayout->addRow(writeBVH);

    // C3D.
    writeC3D = makeGroup(page, "writeC3D", true);
    auto* c3d = named(new QFormLayout(writeC3D), "c3dLayout");
    c3d->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Starts with no items, and retranslateUi sets only its label. Until entries are added the
    // current index is -1, so code reading the marker set must allow for that. The same holds for
    // chartNames below.
    markerSet = makeCombo(writeC3D, "markerSet", 0);
    c3d->addRow(label(writeC3D, "markerSetLabel"), markerSet);
    c3dJointAngles = makeCheck(writeC3D, "c3dJointAngles");
    c3d->addRow(c3dJointAngles);
    truncateC3DMarkerNames = makeCheck(writeC3D, "truncateC3DMarkerNames");
    c3d->addRow(truncateC3DMarkerNames);
    formLayout->addRow(writeC3D);

    // CSV tables.
    groupBox_3 = makeGroup(page, "groupBox_3", false);
    auto* csv = named(new QVBoxLayout(groupBox_3), "csvLayout");
    eulerOrQuaternion = makeCombo(groupBox_3, "eulerOrQuaternion", itemCount(CSV_ROTATION_ITEMS));
    csv->addWidget(eulerOrQuaternion);
    writePluginGait = makeGroup(groupBox_3, "writePluginGait", true);
    auto* full = named(new QVBoxLayout(writePluginGait), "fullCsvLayout");
    csvFingers = makeCheck(writePluginGait, "csvFingers");
    // The twin of saveCameras in the FBX group. It has no row in checkSettings_, as the
    // connections made in the constructor give it the state of saveCameras.
    writeCamerasCSV = makeCheck(writePluginGait, "writeCamerasCSV");
    full->addWidget(csvFingers);
    full->addWidget(writeCamerasCSV);
    csv->addWidget(writePluginGait);
    export2dJoints = makeGroup(groupBox_3, "export2dJoints", true);
    auto* joints2d = named(new QVBoxLayout(export2dJoints), "joints2dLayout");
    distort2dJoints = makeCheck(export2dJoints, "distort2dJoints");
    joints2d->addWidget(distort2dJoints);
    csv->addWidget(export2dJoints);
    writeFaceCSV = makeCheck(groupBox_3, "writeFaceCSV");
    exportProjectedJoints = makeCheck(groupBox_3, "exportProjectedJoints");
    writeNuvaCSV = makeCheck(groupBox_3, "writeNuvaCSV");
    writeOccupancy = makeCheck(groupBox_3, "writeOccupancy");
    for (QWidget* w : {static_cast<QWidget*>(writeFaceCSV), static_cast<QWidget*>(exportProjectedJoints),
                       static_cast<QWidget*>(writeNuvaCSV), static_cast<QWidget*>(writeOccupancy)})
        csv->addWidget(w);
    writeChart = makeGroup(groupBox_3, "writeChart", true);
    auto* chart = named(new QFormLayout(writeChart), "chartLayout");
    chart->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    chartNames = makeCombo(writeChart, "chartNames", 0);
    chart->addRow(chartNames);
    chartExportMode = makeCombo(writeChart, "chartExportMode", itemCount(CHART_EXPORT_ITEMS));
    chart->addRow(chartExportMode);
    chartInterpolate = makeCheck(writeChart, "chartInterpolate");
    chartInterpolateNumber = named(new VellimSpinBox(writeChart), "chartInterpolateNumber");
    chartInterpolateNumber->setMinimum(0);
    chartInterpolateNumber->setMaximum(10000);
    chartInterpolateNumber->setDefaultValue(100);
    chartInterpolateNumber->setEnabled(false); // follows "Interpolate:", which starts unchecked
    // The check box takes the label's place in this row, so its text is set directly in
    // retranslateUi and not through setLabel.
    chart->addRow(chartInterpolate, chartInterpolateNumber);
    chartValueSeparator = named(new QLineEdit(writeChart), "chartValueSeparator");
    // At most one character is accepted. The field can also be left empty, which code that reads
    // the separator has to handle.
    chartValueSeparator->setMaxLength(1);
    chart->addRow(label(writeChart, "chartValueSeparatorLabel"), chartValueSeparator);
    csv->addWidget(writeChart);
    formLayout->addRow(groupBox_3);

    // Camera data.
    groupBox_4 = makeGroup(page, "groupBox_4", false);
    auto* cameras = named(new QVBoxLayout(groupBox_4), "cameraDataLayout");
    exportAgisoftCalibration = makeCheck(groupBox_4, "exportAgisoftCalibration");
    writeBackgroundImages = makeCheck(groupBox_4, "writeBackgroundImages");
    exportUndistortedVideos = makeCheck(groupBox_4, "exportUndistortedVideos");
    cameras->addWidget(exportAgisoftCalibration);
    cameras->addWidget(writeBackgroundImages);
    cameras->addWidget(exportUndistortedVideos);
    formLayout->addRow(groupBox_4);

    writeMVNX = makeCheck(page, "writeMVNX");
    formLayout->addRow(writeMVNX);
    writeForgeProject = makeCheck(page, "writeForgeProject");
    formLayout->addRow(writeForgeProject);
    addToBatchList = makeCheck(page, "addToBatchList");
    formLayout->addRow(addToBatchList);
    // Takes up the spare height when the form is shorter than the visible area, so that the rows
    // stay together at the top instead of spreading out.
    formLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Called once the page has its layout and rows, since QScrollArea expects the layout to be in
    // place before setWidget. The area also becomes the owner of the page, which was created
    // without a parent.
    scrollArea_2->setWidget(page);
    pageLayout->addWidget(scrollArea_2);

    // Ties combos to their keys so that they can be handled in one loop. They are identified by
    // position and not by text: seen as positions in AXIS_ITEMS, the 5 of forwardAxis is "-Z" and
    // the 2 of upAxis is "+Y". sceneScale, markerSet and chartNames are among the combos without a
    // row, so a loop over this table does not reach them.
    indexCombos_ = {
        {presetName, "recording/preset", 0},
        {namingConvention, "recording/namingConvention", 0},
        {chartTimeLine, "recording/chartTimeLine", 0},
        {chartAngleUnits, "recording/chartAngleUnits", 1},
        {forwardAxis, "recording/forwardAxis", 5},
        {upAxis, "recording/upAxis", 2},
        {handedness, "recording/handedness", 2},
        {primaryBoneAxis, "recording/primaryBoneAxis", 0},
        {secondaryBoneAxis, "recording/secondaryBoneAxis", 1},
        {rootBoneMode, "recording/rootBoneMode", 1},
        {framerateSubsampling, "recording/exportFramerateSubsampling", 0},
        {chartExportMode, "recording/chartExportMode", 0},
    };
    // Each row fills exactly one of its two pointers: the first for a check box, the second for a
    // checkable group. Code that walks the table must test which one is set. The keys do not
    // always follow the widget names, for example "recording/autoAddBatch" for addToBatchList, so
    // do not derive one from the other.
    checkSettings_ = {
        {insertTPose, nullptr, "recording/insertTPose"},
        {nullptr, writeFBX, "recording/writeFBX"},
        {saveCameras, nullptr, "recording/saveCameras"},
        {saveMotion, nullptr, "recording/saveMotion"},
        {saveMesh, nullptr, "recording/saveMesh"},
        {saveProxies, nullptr, "recording/saveProxies"},
        {saveARTags, nullptr, "recording/saveARTags"},
        {usePreRotations, nullptr, "recording/usePreRotations"},
        {useSkeletonName, nullptr, "recording/fbxUseSkeletonName"},
        {exportEndEffectors, nullptr, "recording/fbxExportEndEffectors"},
        {fbxASCII, nullptr, "recording/fbxASCII"},
        {nullptr, writeBVH, "recording/writeBVH"},
        {bvhOnlyRootTranslation, nullptr, "recording/bvhOnlyRootTranslation"},
        {nullptr, writeC3D, "recording/writeC3D"},
        {c3dJointAngles, nullptr, "recording/c3dJointAngles"},
        {nullptr, writePluginGait, "recording/writePluginGait"},
        {csvFingers, nullptr, "recording/csvFingers"},
        {nullptr, export2dJoints, "recording/write2dJointLocations"},
        {distort2dJoints, nullptr, "recording/distort2dJointLocations"},
        {writeFaceCSV, nullptr, "recording/writeFaceCSV"},
        {exportProjectedJoints, nullptr, "recording/writeProjectedJointLocations"},
        {writeNuvaCSV, nullptr, "recording/writeNuvaAngles"},
        {writeOccupancy, nullptr, "recording/writeOccupancy"},
        {nullptr, writeChart, "recording/writeChart"},
        {chartInterpolate, nullptr, "recording/chartInterpolate"},
        {exportAgisoftCalibration, nullptr, "recording/exportAgisoftCalibration"},
        {writeBackgroundImages, nullptr, "recording/writeBackgroundImages"},
        {exportUndistortedVideos, nullptr, "recording/exportUndistortedVideos"},
        {writeMVNX, nullptr, "recording/writeMVNX"},
        {writeForgeProject, nullptr, "recording/writeForgeProject"},
        {addToBatchList, nullptr, "recording/autoAddBatch"},
        {tellOptiTrack, nullptr, "recording/tellOptiTrack"},
    };
}

// Sets texts, tooltips and the suffix only, never values or selections, so it can run again
// without losing what the user entered. It uses the members without checking them and therefore
// needs both pages to be built.
void RecordingSettings::retranslateUi() {
    const char* const context = "RecordingSettings";
    auto tr = [context](const char* text) { return QCoreApplication::translate(context, text); };
    // Asks each form layout below the dialog for the label beside the field. A layout that does
    // not hold the field answers null, so the search moves on to the next. The result is also null
    // when the row's label is not a QLabel, as in the row of chartInterpolateNumber, where a check
    // box stands in its place.
    auto labelFor = [this](QWidget* field) {
        for (QFormLayout* form : findChildren<QFormLayout*>()) {
            if (QWidget* l = form->labelForField(field)) return qobject_cast<QLabel*>(l);
        }
        // The cast is needed because all return statements of a lambda without a declared return
        // type must have the same type; a bare nullptr would not compile.
        return static_cast<QLabel*>(nullptr);
    };
    // Does nothing when the field has no label, so a mistake in the pairing shows up as a blank
    // label and not as a crash.
    auto setLabel = [&](QWidget* field, const char* text) {
        if (QLabel* l = labelFor(field)) l->setText(tr(text));
    };

    setWindowTitle(tr("Export Settings"));
    selectVideoPage->setText(tr("Record"));
    selectExportPage->setText(tr("Export"));

    // Recording page.
    optiTrackGroup->setTitle(tr("OptiTrack:"));
    tellOptiTrack->setText(tr(" Start/Stop Recording OptiTrack"));
    setLabel(optiTrackIP, "OptiTrack IP:");
    maxThreadCountLabel->setText(tr("Max. Threads:"));
    const QString threadsTip = tr("Maximum number of threads used for recording videos.");
    maxThreadCountLabel->setToolTip(threadsTip);
    maxThreadCount->setToolTip(threadsTip);

    // Export page.
    setLabel(presetName, "Preset:");
    setItems(presetName, PRESET_ITEMS, context);
    groupBox->setTitle(tr("Preset Details"));
    setLabel(namingConvention, "Naming Convention:");
    setItems(namingConvention, NAMING_ITEMS, context);
    setLabel(chartTimeLine, "Frames / Timestamps:");
    setItems(chartTimeLine, TIMELINE_ITEMS, context);
    setLabel(chartAngleUnits, "Angle Units:");
    setItems(chartAngleUnits, ANGLE_UNIT_ITEMS, context);
    sceneScaleLabel->setText(tr("Scale To:"));
    const QString scaleTip = tr("How would you like to scale the scene?");
    sceneScaleLabel->setToolTip(scaleTip);
    sceneScale->setToolTip(scaleTip);
    setItems(sceneScale, SCALE_ITEMS, context);
    setLabel(forwardAxis, "Forward Axis:");
    setItems(forwardAxis, AXIS_ITEMS, context);
    setLabel(upAxis, "Up Axis:");
    setItems(upAxis, AXIS_ITEMS, context);
    setLabel(handedness, "Coordinate System:");
    setItems(handedness, HANDEDNESS_ITEMS, context);
    setLabel(primaryBoneAxis, "Primary Bone Axis:");
    setItems(primaryBoneAxis, BONE_AXIS_ITEMS, context);
    setLabel(secondaryBoneAxis, "Secondary Bone Axis:");
    setItems(secondaryBoneAxis, SECONDARY_AXIS_ITEMS, context);
    setItems(rootBoneMode, ROOT_BONE_ITEMS, context);

    setLabel(framerateSubsampling, "Export Framerate:");
    // Index 0 is the full rate and index i stands for 1/(i + 1): index 1 reads "1/2 Framerate" and
    // index 9, the last, "1/10 Framerate". The number is inserted after translation, so
    // translators deal with one text instead of nine.
    framerateSubsampling->setItemText(0, tr("Full Framerate"));
    for (int i = 1; i < FRAMERATE_ITEMS; ++i)
        framerateSubsampling->setItemText(i, tr("1/%1 Framerate").arg(i + 1));
    setLabel(extraScale, "Additional Scale:");
    setLabel(extraRotation, "Additional Rotation:");
    // Given as UTF-8 bytes and decoded explicitly, so the suffix does not depend on the encoding
    // the compiler assumes for the source. It is the same in every language and is not passed to
    // tr.
    extraRotation->setSuffix(QString::fromUtf8("\xC2\xB0"));
    insertTPose->setText(tr("Insert T-Pose at Frame 0"));
    insertTPose->setToolTip(tr("Insert actors in T-pose at frame 0"));

    // The "&" is not shown but marks the next character as the keyboard shortcut: T here and 3 in
    // "Write C&3D" below. A translation has to carry its own "&" to keep a shortcut.
    writeFBX->setTitle(tr("Wri&te FBX"));
    writeFBX->setToolTip(tr("Write an FBX file"));
    saveCameras->setText(tr("Cameras"));
    saveCameras->setToolTip(tr("Store cameras in the FBX file"));
    saveMotion->setText(tr("Motion"));
    saveMotion->setToolTip(tr("Store actor motion in the FBX file"));
    saveMesh->setText(tr("Mesh"));
    saveMesh->setToolTip(tr("Store meshes for the actors"));
    saveProxies->setText(tr("Proxies"));
    saveProxies->setToolTip(tr("Store proxies for the actors"));
    saveARTags->setText(tr("AR-Tags"));
    usePreRotations->setText(tr("Use Pre-Rotations"));
    usePreRotations->setToolTip(tr("Rotate bones to point towards the child"));
    useSkeletonName->setText(tr("Use Skeleton Name"));
    useSkeletonName->setToolTip(tr("Name bones \"skeletonname:bonename\" or just \"bonename\""));
    exportEndEffectors->setText(tr("Export End Effectors"));
    fbxASCII->setText(tr("Export as ASCII"));
    setItems(oneFBXperActor, FBX_FILE_ITEMS, context);

    writeBVH->setTitle(tr("Write BVH"));
    bvhOnlyRootTranslation->setText(tr("Ignore Non-Root Translations"));
    setLabel(bvhRotationOrder, "Rotation Order:");
    setItems(bvhRotationOrder, ROTATION_ORDER_ITEMS, context);

    writeC3D->setTitle(tr("Write C&3D"));
    setLabel(markerSet, "Marker Set:");
    c3dJointAngles->setText(tr("Store Joint Angles"));
    truncateC3DMarkerNames->setText(tr("Truncate Marker Names to 4 Characters"));

    groupBox_3->setTitle(tr("Write CSV"));
    setItems(eulerOrQuaternion, CSV_ROTATION_ITEMS, context);
    writePluginGait->setTitle(tr("Write Full CSV"));
    csvFingers->setText(tr("Write Fingers"));
    writeCamerasCSV->setText(tr("Write Cameras"));
    export2dJoints->setTitle(tr("Write 2D Joints"));
    distort2dJoints->setText(tr("Distort 2D Joint Locations"));
    writeFaceCSV->setText(tr("Write Face Tracking Data"));
    exportProjectedJoints->setText(tr("Write Projected 3D Joint Locations"));
    writeNuvaCSV->setText(tr("Write Alternative Angles"));
    writeOccupancy->setText(tr("Write Occupancy"));
    writeChart->setTitle(tr("Write Chart CSV"));
    // Only the export mode gets item texts. chartNames has no items at this point, and relabelling
    // it here would have no effect.
    setItems(chartExportMode, CHART_EXPORT_ITEMS, context);
    chartInterpolate->setText(tr("Interpolate:"));
    setLabel(chartValueSeparator, "Value Separator:");

    groupBox_4->setTitle(tr("Write Camera Data"));
    exportAgisoftCalibration->setText(tr("Write Agisoft Camera Calibration File"));
    writeBackgroundImages->setText(tr("Write Background Images"));
    writeBackgroundImages->setToolTip(tr("Store background images"));
    exportUndistortedVideos->setText(tr("Write Undistorted Videos (slow)"));
    writeMVNX->setText(tr("Write MVNX"));
    writeForgeProject->setText(tr("Write Orvanti Forge 1.0 Project"));
    writeForgeProject->setToolTip(tr("Write Orvanti Forge project"));
    addToBatchList->setText(tr("Automatically Add to Batch-List"));
    addToBatchList->setToolTip(tr("Add shot to post-processing batch list when stopping recording."));
}
