// The tracking panel's widgets and the actor list's skeleton drops.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "tracking/CWPluginTracking.h"

namespace {

// Builds the tracking panel's widget tree and passes skeletons dropped on the actor list to a
// callback. setupUi creates the widgets through small factory helpers and keeps the ones used
// later in members, while Qt's parent and child ownership frees them with the form. It sets
// ranges, units and list entries but loads no settings and connects no signals. In
// TrackingActorList the drag handlers accept the skeleton format, dropEvent lets parseDrop split
// the text, and onSkeletonDropped decides whether the drop is taken; other formats go to
// QListWidget.
QString tr(const char* text) {
    return QCoreApplication::translate("TrackingPanel", text);
}

// No value is set, so a box starts at 0 or at the nearest limit of its range, for instance 50 for
// a range of 50 to 250. Values set later are clamped to the range too.
QDoubleSpinBox* realBox(QWidget* parent, const char* name, double lo, double hi, int decimals, double step) {
    auto* b = new QDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setRange(lo, hi);
    b->setDecimals(decimals);
    b->setSingleStep(step);
    return b;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* text) {
    auto* b = new QCheckBox(tr(text), parent);
    b->setObjectName(name);
    return b;
}

// An entry's position in items is its index in the box, so reordering a list changes what a given
// currentIndex means. An empty list leaves the box to be filled later.
QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items) {
    auto* b = new QComboBox(parent);
    b->setObjectName(name);
    b->addItems(items);
    return b;
}

} // namespace

// Reads "<id>;<path>", so "3; a/b" gives id 3 and path "a/b". Only the first semicolon splits, and
// the path may contain more of them. On failure the outputs may already have changed: "3;" sets id
// to 3 and path to empty, then returns false.
bool TrackingActorList::parseDrop(const QString& text, int& id, QString& path) {
    const int split = text.indexOf(';');
    // Rejects text without a semicolon (-1) and text that starts with one (0), where there is no
    // id to read.
    if (split <= 0) return false;
    bool ok = false;
    const int parsed = text.left(split).trimmed().toInt(&ok);
    if (!ok) return false;
    id = parsed;
    path = text.mid(split + 1).trimmed();
    return !path.isEmpty();
}

void TrackingActorList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(SKELETON_MIME_TYPE))
        event->acceptProposedAction();
    else
        QListWidget::dragEnterEvent(event);
}

// Qt asks again while the drag moves, so accepting it on entry is not enough; the base class
// judges a drag by the formats its item model knows.
void TrackingActorList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(SKELETON_MIME_TYPE))
        event->acceptProposedAction();
    else
        QListWidget::dragMoveEvent(event);
}

void TrackingActorList::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(SKELETON_MIME_TYPE)) {
        QListWidget::dropEvent(event);
        return;
    }
    int id = -1;
    QString path;
    const QString text = QString::fromUtf8(event->mimeData()->data(SKELETON_MIME_TYPE));
    // The text must parse even when the drop lands on a row whose id replaces the parsed one, so a
    // malformed id is refused there as well.
    if (!parseDrop(text, id, path)) {
        event->ignore();
        return;
    }
    // A drop onto a row goes to that row's actor, whatever id the drag carried.
    if (QListWidgetItem* row = itemAt(event->pos())) id = row->data(CWPluginTracking::ACTOR_ID_ROLE).toInt();
    // Without a callback the drop counts as not taken. The event is accepted only after the
    // callback agrees, so the drag source learns the real outcome.
    const bool taken = onSkeletonDropped && onSkeletonDropped(id, path);
    if (taken)
        event->acceptProposedAction();
    else
        event->ignore();
}

// The form must not have a layout yet, since a Qt widget holds only one. Widgets made here belong
// to the form or to a group box inside it, so the member pointers must not be used once the form
// is gone.
void TrackingPanelForm::setupUi(QWidget* form) {
    root = form;
    form->setObjectName("TrackingPanel");
    // The * selector reaches the form and all its descendants, so group boxes and fields added
    // later get the same font.
    form->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* layout = new QVBoxLayout(form);
    layout->setObjectName("trackingLayout");

    // Actors and the tracking buttons.
    characters = new TrackingActorList(form);
    characters->setObjectName("characters");
    characters->setAcceptDrops(true);
    // An item view receives its drag and drop events through the viewport, so that widget has to
    // accept drops as well.
    characters->viewport()->setAcceptDrops(true);
    // The list takes drops but starts no drags, so its rows cannot be dragged out or reordered by
    // hand.
    characters->setDragDropMode(QAbstractItemView::DropOnly);
    characters->setDropIndicatorShown(true);
    // A right click emits customContextMenuRequested instead of opening a menu, so the menu has to
    // come from whoever connects to that signal.
    characters->setContextMenuPolicy(Qt::CustomContextMenu);
    characters->setMinimumHeight(120);
    layout->addWidget(characters);
    scalingStatus = new QLabel(tr("Idle"), form);
    scalingStatus->setObjectName("scalingStatus");
    layout->addWidget(scalingStatus);
    auto* buttons = new QGridLayout();
    trackBackward = new QPushButton(tr("<< Track <<"), form);
    trackBackward->setObjectName("trackBackward");
    trackForward = new QPushButton(tr(">> Track >>"), form);
    trackForward->setObjectName("trackForward");
    optimizeFrame = new QPushButton(tr("Optimize Frame"), form);
    optimizeFrame->setObjectName("optimizeFrame");
    search = new QPushButton(tr("Start Searching"), form);
    search->setObjectName("search");
    buttons->addWidget(trackBackward, 0, 0);
    buttons->addWidget(optimizeFrame, 0, 1);
    buttons->addWidget(trackForward, 0, 2);
    // Row 1, column 0, one row high and three columns wide, so the button runs under the three
    // above it.
    buttons->addWidget(search, 1, 0, 1, 3);
    layout->addLayout(buttons);

    // Snapping: the default skeleton and where to search for people.
    auto* snapping = new QGroupBox(tr("Snapping"), form);
    snapping->setObjectName("snapping");
    auto* snapForm = new QFormLayout(snapping);
    // Starts empty, as trackingPreset does below; the entries are not known to the form.
    defaultSkeletons = comboBox(snapping, "defaultSkeletons", {});
    snapForm->addRow(tr("Skeleton:"), defaultSkeletons);
    skeletonDescription = new QLabel(snapping);
    skeletonDescription->setObjectName("skeletonDescription");
    snapForm->addRow(skeletonDescription);
    skeletonOptions = new QGroupBox(tr("Builtin Skeleton"), snapping);
    skeletonOptions->setObjectName("skeletonOptions");
    auto* optionGrid = new QGridLayout(skeletonOptions);
    withFace = checkBox(skeletonOptions, "withFace", "Face");
    withFingers = checkBox(skeletonOptions, "withFingers", "Fingers");
    withRibs = checkBox(skeletonOptions, "withRibs", "Ribs");
    withTwistBones = checkBox(skeletonOptions, "withTwistBones", "Twist Bones");
    optionGrid->addWidget(withFace, 0, 0);
    optionGrid->addWidget(withFingers, 0, 1);
    optionGrid->addWidget(withRibs, 1, 0);
    optionGrid->addWidget(withTwistBones, 1, 1);
    snapForm->addRow(skeletonOptions);
    // Index 0 is full scaling and index 1 is quick scaling.
    quickScaling = comboBox(snapping, "quickScaling", {tr("Full Scaling"), tr("Quick Scaling")});
    snapForm->addRow(tr("Scaling:"), quickScaling);
    numScalingPoses = new QSpinBox(snapping);
    numScalingPoses->setObjectName("numScalingPoses");
    numScalingPoses->setRange(1, 100);
    snapForm->addRow(tr("Scaling Poses:"), numScalingPoses);
    symmetricColoring = checkBox(snapping, "symmetricColoring", "Symmetric Coloring");
    snapForm->addRow(symmetricColoring);
    auto* area = new QHBoxLayout();
    searchAreaX = realBox(snapping, "searchAreaX", -100, 100, 2, 0.1);
    searchAreaZ = realBox(snapping, "searchAreaZ", -100, 100, 2, 0.1);
    searchAreaRadius = realBox(snapping, "searchAreaRadius", 0, 100, 2, 0.1);
    // The search area is in metres, while the heights and the tracking volume below are in
    // centimetres: 1.5 here is the same length as 150 there. The suffix is display text only, and
    // value() returns the bare number.
    for (QDoubleSpinBox* b : {searchAreaX, searchAreaZ, searchAreaRadius})
        b->setSuffix(" m");
    area->addWidget(searchAreaX);
    area->addWidget(searchAreaZ);
    area->addWidget(searchAreaRadius);
    snapForm->addRow(tr("Search Area (x, z, r):"), area);
    auto* orientation = new QHBoxLayout();
    useSearchOrientation = checkBox(snapping, "useSearchOrientation", "Orientation");
    // Allows two full turns either way in steps of 5 degrees, so a heading can be stepped past 360
    // without hitting a limit.
    searchOrientation = realBox(snapping, "searchOrientation", -720, 720, 1, 5);
    // The degree sign takes two bytes in UTF-8, hence the explicit decoding.
    searchOrientation->setSuffix(QString::fromUtf8(" \u00b0"));
    searchAreaLocked = checkBox(snapping, "searchAreaLocked", "Locked");
    orientation->addWidget(useSearchOrientation);
    orientation->addWidget(searchOrientation);
    orientation->addWidget(searchAreaLocked);
    snapForm->addRow(orientation);
    auto* heights = new QHBoxLayout();
    minPersonHeight = realBox(snapping, "minPersonHeight", 50, 250, 1, 1);
    maxPersonHeight = realBox(snapping, "maxPersonHeight", 50, 250, 1, 1);
    for (QDoubleSpinBox* b : {minPersonHeight, maxPersonHeight})
        b->setSuffix(" cm");
    heights->addWidget(minPersonHeight);
    heights->addWidget(maxPersonHeight);
    snapForm->addRow(tr("Person Height:"), heights);
    continuousSearch = checkBox(snapping, "continuousSearch", "Continuous Search");
    deleteStoppedSkeletons = checkBox(snapping, "deleteStoppedSkeletons", "Delete Stopped Skeletons");
    snapForm->addRow(continuousSearch);
    snapForm->addRow(deleteStoppedSkeletons);
    maxActors = new QSpinBox(snapping);
    maxActors->setObjectName("maxActors");
    maxActors->setRange(1, 32);
    snapForm->addRow(tr("Maximum Actors:"), maxActors);
    layout->addWidget(snapping);

    // Tracking options.
    auto* tracking = new QGroupBox(tr("Tracking"), form);
    tracking->setObjectName("tracking");
    auto* trackForm = new QFormLayout(tracking);
    trackingPreset = comboBox(tracking, "trackingPreset", {});
    trackForm->addRow(tr("Preset:"), trackingPreset);
    useFloor = checkBox(tracking, "useFloor", "Floor (Live)");
    useFloorRetracking = checkBox(tracking, "useFloorRetracking", "Floor (Offline)");
    useARTags = checkBox(tracking, "useARTags", "AR Tags");
    useFailureRecovery = checkBox(tracking, "useFailureRecovery", "Failure Recovery");
    auto* flags = new QGridLayout();
    flags->addWidget(useFloor, 0, 0);
    flags->addWidget(useFloorRetracking, 0, 1);
    flags->addWidget(useARTags, 1, 0);
    flags->addWidget(useFailureRecovery, 1, 1);
    trackForm->addRow(flags);
    // One list serves both boxes, so an index means the same strength live and offline: 0 off, 1
    // normal, 2 strong.
    const QStringList contactPresets = {tr("Off"), tr("Normal"), tr("Strong")};
    liveFloorContactPreset = comboBox(tracking, "liveFloorContactPreset", contactPresets);
    offlineFloorContactPreset = comboBox(tracking, "offlineFloorContactPreset", contactPresets);
    trackForm->addRow(tr("Floor Contact (Live):"), liveFloorContactPreset);
    trackForm->addRow(tr("Floor Contact (Offline):"), offlineFloorContactPreset);
    useLiveFilter = checkBox(tracking, "useLiveFilter", "Live Filter");
    liveFilteringDofs = checkBox(tracking, "liveFilteringDofs", "Filter Dofs");
    auto* live = new QHBoxLayout();
    live->addWidget(useLiveFilter);
    live->addWidget(liveFilteringDofs);
    trackForm->addRow(live);
    liveFilterMinCutoff = realBox(tracking, "liveFilterMinCutoff", 0, 100, 2, 0.1);
    liveFilterBeta = realBox(tracking, "liveFilterBeta", 0, 100, 2, 0.1);
    trackForm->addRow(tr("Live Min Cutoff:"), liveFilterMinCutoff);
    trackForm->addRow(tr("Live Beta:"), liveFilterBeta);
    layout->addWidget(tracking);

    postProcessingFilter = new QGroupBox(tr("Post-Processing Filter"), form);
    postProcessingFilter->setObjectName("postProcessingFilter");
    // The check box in the title acts as the on/off switch; Qt disables the fields inside while it
    // is unchecked.
    postProcessingFilter->setCheckable(true);
    auto* post = new QFormLayout(postProcessingFilter);
    // Index 0 is Butterworth, which has the cutoff field below; index 1 is Adaptive, which has the
    // beta, max cutoff and min cutoff fields.
    offlineFilterType = comboBox(postProcessingFilter, "offlineFilterType", {"Butterworth", "Adaptive"});
    post->addRow(tr("Type:"), offlineFilterType);
    // Labels in this group are created by hand and kept in members, because addRow with a plain
    // string makes a label the form has no pointer to. With both pointers, a label can be shown or
    // hidden along with its field.
    butterworthCutoffLabel = new QLabel(tr("Cutoff:"), postProcessingFilter);
    // The lower limit is 0.1, not 0 as for the adaptive fields, so this cutoff cannot be set to
    // zero.
    butterworthCutoff = realBox(postProcessingFilter, "butterworthCutoff", 0.1, 100, 2, 0.5);
    post->addRow(butterworthCutoffLabel, butterworthCutoff);
    adaptiveBetaLabel = new QLabel(tr("Beta:"), postProcessingFilter);
    adaptiveBeta = realBox(postProcessingFilter, "adaptiveBeta", 0, 100, 2, 0.1);
    post->addRow(adaptiveBetaLabel, adaptiveBeta);
    adaptiveMaxCutoffLabel = new QLabel(tr("Max Cutoff:"), postProcessingFilter);
    adaptiveMaxCutoff = realBox(postProcessingFilter, "adaptiveMaxCutoff", 0, 100, 2, 0.5);
    post->addRow(adaptiveMaxCutoffLabel, adaptiveMaxCutoff);
    adaptiveMinCutoffLabel = new QLabel(tr("Min Cutoff:"), postProcessingFilter);
    adaptiveMinCutoff = realBox(postProcessingFilter, "adaptiveMinCutoff", 0, 100, 2, 0.1);
    post->addRow(adaptiveMinCutoffLabel, adaptiveMinCutoff);
    offlineFilteringDofs = checkBox(postProcessingFilter, "offlineFilteringDofs", "Filter Dofs");
    post->addRow(offlineFilteringDofs);
    layout->addWidget(postProcessingFilter);

    auto* volume = new QGroupBox(tr("Tracking Volume"), form);
    volume->setObjectName("volume");
    auto* volumeForm = new QFormLayout(volume);
    enableTrackingBounds = checkBox(volume, "enableTrackingBounds", "Stop Actors Leaving the Volume");
    volumeForm->addRow(enableTrackingBounds);
    auto* centre = new QHBoxLayout();
    volumeCenterX = realBox(volume, "volumeCenterX", -10000, 10000, 1, 10);
    volumeCenterZ = realBox(volume, "volumeCenterZ", -10000, 10000, 1, 10);
    centre->addWidget(volumeCenterX);
    centre->addWidget(volumeCenterZ);
    volumeForm->addRow(tr("Centre (x, z):"), centre);
    auto* extent = new QHBoxLayout();
    // These are half sizes measured from the centre, hence no negative values: a centre x of 100
    // with a half extent of 50 covers 50 to 150 cm. The height is a single value without a centre.
    volumeExtentX = realBox(volume, "volumeExtentX", 0, 10000, 1, 10);
    volumeExtentZ = realBox(volume, "volumeExtentZ", 0, 10000, 1, 10);
    extent->addWidget(volumeExtentX);
    extent->addWidget(volumeExtentZ);
    volumeForm->addRow(tr("Half Extent (x, z):"), extent);
    volumeHeight = realBox(volume, "volumeHeight", 0, 10000, 1, 10);
    volumeForm->addRow(tr("Height:"), volumeHeight);
    for (QDoubleSpinBox* b : {volumeCenterX, volumeCenterZ, volumeExtentX, volumeExtentZ, volumeHeight})
        b->setSuffix(" cm");
    layout->addWidget(volume);
    // The stretch takes the spare height, so the groups stay together at the top when the panel is
    // taller than its contents.
    layout->addStretch(1);
}
