// The face panel's shell: form, controls, advanced mode and folding, the data
// pane, the pose callback, the bounding-box setting and the face-model loaders.
#include "face/CWPluginFace.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimSlider.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "face/FaceWidget.h"
#include "io/fbx/FBXReader.h"

// The table is built on the first call and then shared. A shape's position is its number
// throughout the panel: groupRows() lists these numbers, and the form's values and offsets are
// indexed by them. Moving an entry therefore means changing groupRows() as well. Position does not
// follow the group: the tongue is number 51, last in the table, yet it belongs to the mouth.
const std::array<FaceShape, 52>& faceShapes() {
    static const std::array<FaceShape, 52> shapes = {{
        {"Eyes", "Blink Left", "eyeBlinkLeft", {"EyeBlinkLeft_bs", "EyeBlinkLeft_bs", "EyeBlinkLeft"}},
        {"Eyes", "Eye Look Down Left", "eyeDownLeft", {"EyeLookDownLeft_bs", "EyeDownLeft_bs", "EyeLookDownLeft"}},
        {"Eyes", "Eye Look In Left", "eyeInLeft", {"EyeLookInLeft_bs", "EyeInLeft_bs", "EyeLookInLeft"}},
        {"Eyes", "Eye Look Out Left", "eyeOutLeft", {"EyeLookOutLeft_bs", "EyeOutLeft_bs", "EyeLookOutLeft"}},
        {"Eyes", "Eye Look Up Left", "eyeUpLeft", {"EyeLookUpLeft_bs", "EyeUpLeft_bs", "EyeLookUpLeft"}},
        {"Eyes", "Squint Left", "eyeSquintLeft", {"EyeSquintLeft_bs", "EyeSquintLeft_bs", "EyeSquintLeft"}},
        {"Eyes", "Eye Wide Left", "eyeWideLeft", {"EyeWideLeft_bs", "EyeWideLeft_bs", "EyeWideLeft"}},
        {"Eyes", "Blink Right", "eyeBlinkRight", {"EyeBlinkRight_bs", "EyeBlinkRight_bs", "EyeBlinkRight"}},
        {"Eyes", "Eye Look Down Right", "eyeDownRight", {"EyeLookDownRight_bs", "EyeDownRight_bs", "EyeDownRight"}},
        {"Eyes", "Eye Look In Right", "eyeInRight", {"EyeLookInRight_bs", "EyeInRight_bs", "EyeLookInRight"}},
        {"Eyes", "Eye Look Out Right", "eyeOutRight", {"EyeLookOutRight_bs", "EyeOutRight_bs", "EyeLookOutRight"}},
        {"Eyes", "Eye Look Up Right", "eyeUpRight", {"EyeLookUpRight_bs", "EyeUpRight_bs", "EyeLookUpRight"}},
        {"Eyes", "Squint Right", "eyeSquintRight", {"EyeSquintRight_bs", "EyeSquintRight_bs", "EyeSquintRight"}},
        {"Eyes", "Eye Wide Right", "eyeWideRight", {"EyeWideRight_bs", "EyeWideRight_bs", "EyeWideRight"}},
        {"Jaw", "Jaw Forward", "jawForward", {"JawForward_bs", "JawForward_bs", "JawForward"}},
        {"Jaw", "Jaw Left", "jawLeft", {"JawLeft_bs", "JawLeft_bs", "JawLeft"}},
        {"Jaw", "Jaw Right", "jawRight", {"JawRight_bs", "JawRight_bs", "JawRight"}},
        {"Jaw", "Jaw Open", "jawDown", {"JawOpen_bs", "JawDown_bs", "JawOpen"}},
        {"Mouth", "Mouth Close", "mouthClose", {"MouthClose_bs", "MouthClose_bs", "MouthClose"}},
        {"Mouth", "Mouth Funnel", "mouthFunnel", {"MouthFunnel_bs", "MouthFunnel_bs", "MouthFunnel"}},
        {"Mouth", "Mouth Pucker", "mouthPucker", {"MouthPucker_bs", "MouthPucker_bs", "MouthPucker"}},
        {"Mouth", "Mouth Right", "mouthRight", {"MouthRight_bs", "MouthRight_bs", "MouthRight"}},
        {"Mouth", "Mouth Left", "mouthLeft", {"MouthLeft_bs", "MouthLeft_bs", "MouthLeft"}},
        {"Mouth", "Smile Left", "mouthSmileLeft", {"MouthSmileLeft_bs", "MouthSmileLeft_bs", "MouthSmileLeft"}},
        {"Mouth", "Smile Right", "mouthSmileRight", {"MouthSmileRight_bs", "MouthSmileRight_bs", "MouthSmileRight"}},
        {"Mouth", "Frown Right", "mouthFrownRight", {"MouthFrownRight_bs", "MouthFrownRight_bs", "MouthFrownRight"}},
        {"Mouth", "Frown Left", "mouthFrownLeft", {"MouthFrownLeft_bs", "MouthFrownLeft_bs", "MouthFrownLeft"}},
        {"Mouth", "Dimple Left", "mouthDimpleLeft", {"MouthDimpleLeft_bs", "MouthDimpleLeft_bs", "MouthDimpleLeft"}},
        {"Mouth", "Dimple Right", "mouthDimpleRight", {"MouthDimpleRight_bs", "MouthDimpleRight_bs", "MouthDimpleRight"}},
        {"Mouth", "Mouth Stretch Left", "mouthStretchLeft",
         {"MouthStretchLeft_bs", "MouthStretchLeft_bs", "MouthStretchLeft"}},
        {"Mouth", "Mouth Stretch Right", "mouthStretchRight",
         {"MouthStretchRight_bs", "MouthStretchRight_bs", "MouthStretchRight"}},
        {"Mouth", "Mouth Roll Lower", "mouthRollLower", {"MouthRollLower_bs", "MouthRollLower_bs", "MouthRollLower"}},
        {"Mouth", "Mouth Roll Upper", "mouthRollUpper", {"MouthRollUpper_bs", "MouthRollUpper_bs", "MouthRollUpper"}},
        {"Mouth", "Mouth Shrug Lower", "mouthShrugLower",
         {"MouthShrugLower_bs", "MouthShrugLower_bs", "MouthShrugLower"}},
        {"Mouth", "Mouth Shrug Upper", "mouthShrugUpper",
         {"MouthShrugUpper_bs", "MouthShrugUpper_bs", "MouthShrugUpper"}},
        {"Mouth", "Mouth Press Left", "mouthPressLeft", {"MouthPressLeft_bs", "MouthPressLeft_bs", "MouthPressLeft"}},
        {"Mouth", "Mouth Press Right", "mouthPressRight",
         {"MouthPressRight_bs", "MouthPressRight_bs", "MouthPressRight"}},
        {"Mouth", "Mouth Lower Down Left", "mouthLowerDownLeft",
         {"MouthLowerDownLeft_bs", "MouthLowerDownLeft_bs", "MouthLowerDownLeft"}},
        {"Mouth", "Mouth Lower Down Right", "mouthLowerDownRight",
         {"MouthLowerDownRight_bs", "MouthLowerDownRight_bs", "MouthLowerDownRight"}},
        {"Mouth", "Mouth Upper Up Left", "mouthUpperUpLeft",
         {"MouthUpperUpLeft_bs", "MouthUpperUpLeft_bs", "MouthUpperUpLeft"}},
        {"Mouth", "Mouth Upper Up Right", "mouthUpperUpRight",
         {"MouthUpperUpRight_bs", "MouthUpperUpRight_bs", "MouthUpperUpRight"}},
        {"Brow", "Brow Down Left", "browDownLeft", {"BrowDownLeft_bs", "BrowDownLeft_bs", "BrowDownLeft"}},
        {"Brow", "Brow Down Right", "browDownRight", {"BrowDownRight_bs", "BrowDownRight_bs", "BrowDownRight"}},
        {"Brow", "Brow Inner Up", "browInnerUp", {"BrowInnerUp_bs", "BrowInnerUp_bs", "BrowInnerUp"}},
        {"Brow", "Brow Outer Up Left", "browOuterUpLeft", {"BrowOuterUpLeft_bs", "BrowOuterUpLeft_bs", "BrowOuterUpLeft"}},
        {"Brow", "Brow Outer Up Right", "browOuterUpRight",
         {"BrowOuterUpRight_bs", "BrowOuterUpRight_bs", "BrowOuterUpRight"}},
        {"Cheek && Nose", "Cheek Puff", "cheekPuff", {"CheekPuff_bs", "CheekPuff_bs", "CheekPuff"}},
        {"Cheek && Nose", "Cheek Squint Left", "cheekSquintLeft",
         {"CheekSquintLeft_bs", "CheekSquintLeft_bs", "CheekSquintLeft"}},
        {"Cheek && Nose", "Cheek Squint Right", "cheekSquintRight",
         {"CheekSquintRight_bs", "CheekSquintRight_bs", "CheekSquintRight"}},
        {"Cheek && Nose", "Nose Sneer Left", "noseSneerLeft", {"NoseSneerLeft_bs", "NoseSneerLeft_bs", "NoseSneerLeft"}},
        {"Cheek && Nose", "Nose Sneer Right", "noseSneerRight",
         {"NoseSneerRight_bs", "NoseSneerRight_bs", "NoseSneerRight"}},
        {"Mouth", "Tongue Out", "tongueOut", {"TongueOut_bs", "TongueOut_bs", "TongueOut"}},
    }};
    return shapes;
}

namespace {

// The short label of the form's "format" property: the painted label without
// the group's own words.
QString shortLabel(const FaceShape& s) {
    QString t = s.label;
    // Only the first matching prefix is cut, so "Eye Look " has to stand before "Eye ": "Eye Look
    // Down Left" becomes "Down Left", not "Look Down Left". "Blink Left" matches nothing and
    // stays. The length test keeps a label that is nothing but the prefix from ending up empty.
    for (const char* word : {"Eye Look ", "Eye ", "Brow ", "Jaw ", "Mouth ", "Cheek ", "Nose "})
        if (t.startsWith(word) && t.size() > int(strlen(word))) {
            t = t.mid(int(strlen(word)));
            break;
        }
    return t;
}

// The rows of one group: shape indices, with -1 for a separator spacer.
const std::vector<int>& groupRows(int group) {
    // Together the five lists name each number from 0 to 51 once. That has to stay so, because
    // setupUi() creates a slider and an offset box just for the numbers listed here, and the
    // constructor then uses all 52.
    static const std::vector<int> brow = {41, 42, 43, 44, 45};
    static const std::vector<int> eyes = {0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10, 11, 12, 13, -1};
    static const std::vector<int> cheek = {46, 47, 48, 49, 50};
    static const std::vector<int> jaw = {14, 15, 16, 17};
    static const std::vector<int> mouth = {18, 19, 20, 21, 22, -1, 23, 24, 25, 26, 27, 28, -1, 29, 30, -1,
                                           31, 32, 33, 34, -1, 35, 36, 37, 38, 39, 40, -1, 51};
    // The group numbers follow the order of the name, title and box arrays in setupUi(); 4, the
    // mouth, falls under default.
    switch (group) {
    case 0: return brow;
    case 1: return eyes;
    case 2: return cheek;
    case 3: return jaw;
    default: return mouth;
    }
}

} // namespace

// Creates the widgets and fills the form's pointers but connects nothing. The constructor does
// that afterwards, so the initial values set here trigger no slot of the plugin. The widgets are
// owned by their Qt parents; the form only refers to them.
void FacePanelForm::setupUi(QWidget* formWidget) {
    formWidget->setObjectName("FacePanel");
    formWidget->setWindowTitle("Form");
    formWidget->setStyleSheet("font-family: \"Roboto Condensed\"; font-size: 9pt;");
    auto* layout = new QVBoxLayout(formWidget);
    layout->setObjectName("verticalLayout");

    loadFaceModel = new QPushButton("Load Target Character", formWidget);
    loadFaceModel->setObjectName("loadFaceModel");
    layout->addWidget(loadFaceModel);
    setNeutralPose = new QPushButton("Set Neutral Pose", formWidget);
    setNeutralPose->setObjectName("setNeutralPose");
    layout->addWidget(setNeutralPose);
    auto* resetRow = new QHBoxLayout();
    resetRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    resetScales = new QToolButton(formWidget);
    resetScales->setObjectName("resetScales");
    resetScales->setText("reset scales");
    resetRow->addWidget(resetScales);
    resetOffsets = new QToolButton(formWidget);
    resetOffsets->setObjectName("resetOffsets");
    resetOffsets->setText("reset neutral");
    resetRow->addWidget(resetOffsets);
    layout->addLayout(resetRow);

    // Three parallel arrays, indexed by group. The doubled ampersand shows as a single one, since
    // Qt takes a lone one in a title as a shortcut mark.
    const char* names[5] = {"browGroup", "eyeGroup", "cheekGroup", "jawGroup", "mouthGroup"};
    const char* titles[5] = {"Brow", "Eyes", "Cheek && Nose", "Jaw", "Mouth"};
    FoldableGroupBox** boxes[5] = {&browGroup, &eyeGroup, &cheekGroup, &jawGroup, &mouthGroup};
    const std::array<FaceShape, 52>& shapes = faceShapes();
    for (int g = 0; g < 5; ++g) {
        auto* box = new FoldableGroupBox(formWidget);
        box->setObjectName(names[g]);
        auto* grid = new QGridLayout(box);
        int row = 0;
        for (int k : groupRows(g)) {
            // A separator takes a grid row of its own. The grid owns the spacer, but its pointer
            // is kept as well, because groupBoxOpenedOrClosed() resizes it when the group folds.
            // Only the eye and mouth lists contain -1, so two vectors are enough.
            if (k < 0) {
                auto* spacer = new QSpacerItem(6, 6, QSizePolicy::Minimum, QSizePolicy::Minimum);
                grid->addItem(spacer, row++, 0);
                (g == 1 ? eyeSpacers : mouthSpacers).push_back(spacer);
                continue;
            }
            const FaceShape& s = shapes[size_t(k)];
            auto* slider = new VellimFaceSlider(box);
            // The object name comes from the table, not from the label: "Jaw Open" gets
            // "jawDownValue" and "jawDownOffset".
            slider->setObjectName(QString(s.objectName) + "Value");
            slider->setOrientation(Qt::Horizontal);
            // The start value of 100 is the middle of the range and also what loadFaceModel()
            // returns to for a model without stored scales.
            slider->setRange(0, 200);
            slider->setValue(100);
            slider->setProperty("format", shortLabel(s));
            auto* offset = new VellimDoubleSpinBox(box);
            offset->setObjectName(QString(s.objectName) + "Offset");
            offset->setMinimum(-2);
            offset->setMaximum(2);
            offset->setSingleStep(0.1);
            grid->addWidget(slider, row, 0);
            grid->addWidget(offset, row, 1);
            // Stored by shape number, not by row: the tongue sits in row 28 of the mouth group,
            // but its index is 51.
            values[size_t(k)] = slider;
            offsets[size_t(k)] = offset;
            ++row;
        }
        // The title follows the rows because the first title folds the box, and the open state
        // read next depends on it.
        box->setTitle(titles[g]);
        // A group starts folded with its first title: its separators take no room then.
        if (!box->isOpen())
            for (QSpacerItem* spacer : (g == 1 ? eyeSpacers : g == 4 ? mouthSpacers : std::vector<QSpacerItem*>()))
                spacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
        layout->addWidget(box);
        *boxes[g] = box;
    }

    advancedSettings = new QGroupBox("Advanced Settings:", formWidget);
    advancedSettings->setObjectName("advancedSettings");
    auto* advanced = new QFormLayout(advancedSettings);
    label = new QLabel("Bounding Box Filter:", advancedSettings);
    label->setObjectName("label");
    bBoxFilterFactor = new VellimDoubleSpinBox(advancedSettings);
    bBoxFilterFactor->setObjectName("bBoxFilterFactor");
    bBoxFilterFactor->setMinimum(0);
    bBoxFilterFactor->setMaximum(1);
    bBoxFilterFactor->setSingleStep(0.05);
    advanced->addRow(label, bBoxFilterFactor);
    layout->addWidget(advancedSettings);

    showMapped = new QCheckBox("Show Face", formWidget);
    showMapped->setObjectName("showMapped");
    showMapped->setChecked(true);
    layout->addWidget(showMapped);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

CWPluginFace::CWPluginFace(CWInterface* cw) : CWPlugin(cw, "face", "") {
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);

    const std::array<FaceShape, 52>& shapes = faceShapes();
    // Both vectors are filled in shape order, so entry i belongs to faceShapes()[i]. They hold
    // plain pointers to widgets that their Qt parents own.
    for (size_t i = 0; i < size_t(NUM_SHAPES); ++i) {
        offsetBoxes.push_back(form.offsets[i]);
        form.values[i]->setCaption(shapes[i].label);
        connect(form.values[i], &QSlider::valueChanged, this, &CWPluginFace::paramChanged);
        valueSliders.push_back(form.values[i]);
        connect(form.offsets[i], QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CWPluginFace::paramChanged);
    }
    for (FoldableGroupBox* g : {form.browGroup, form.cheekGroup, form.eyeGroup, form.jawGroup, form.mouthGroup})
        connect(g, &FoldableGroupBox::openedOrClosed, this, &CWPluginFace::groupBoxOpenedOrClosed);
    connect(form.loadFaceModel, &QPushButton::clicked, this, &CWPluginFace::loadFaceModel);
    connect(form.setNeutralPose, &QPushButton::clicked, this, &CWPluginFace::setNeutralPose);
    connect(form.resetScales, &QToolButton::clicked, this, &CWPluginFace::resetScales);
    connect(form.resetOffsets, &QToolButton::clicked, this, &CWPluginFace::resetOffsets);
    connect(form.showMapped, &QCheckBox::toggled, this, &CWPluginFace::toggleShowFacePanel);
    // The signal goes from the plugin to itself in order to change threads: emitted on another
    // thread, it is queued for the thread the plugin lives in; emitted on that thread, it calls
    // the slot directly.
    connect(this, &CWPluginFace::receivedPoseSignal, this, &CWPluginFace::receivedPoseSlot, Qt::AutoConnection);

    // The stored value is set before the connection is made, so loading it does not run
    // settingChanged() and write it back.
    form.bBoxFilterFactor->setValue(UiSettings::instance().getReal("tracking/faceBBoxFilterFactor", 0.0));
    connect(form.bBoxFilterFactor, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginFace::settingChanged);

    form.advancedSettings->hide();
    helpText = "<h1>Face</h1>Facial Expression Tracking.";
}

CWPluginFace::~CWPluginFace() {
    // The callback captures this, so it is unregistered before the members are released; -1 means
    // none is registered. Clearing the two widget vectors deletes no widget.
    if (poseCallbackId != -1) RealTimeNodeGraph::instance().unregisterCallbacks(poseCallbackId);
    defaultFaceMesh.reset();
    faces.clear();
    valueSliders.clear();
    offsetBoxes.clear();
}

// Shows or hides the offset boxes and the advanced settings. Boxes in a folded group are left
// alone, because they would otherwise appear inside the closed group; groupBoxOpenedOrClosed()
// calls this again when the group opens.
void CWPluginFace::setAdvancedMode(bool enabled) {
    for (VellimDoubleSpinBox* box : offsetBoxes) {
        auto* group = qobject_cast<FoldableGroupBox*>(box->parentWidget());
        if (!group || group->isOpen()) box->setVisible(enabled);
    }
    // The settings box sits directly in the form's plain widget, so the cast yields null and the
    // mode alone decides. The open test would matter only if the box were moved into a foldable
    // group.
    auto* group = qobject_cast<FoldableGroupBox*>(form.advancedSettings->parentWidget());
    if (!group || group->isOpen()) form.advancedSettings->setVisible(enabled);
    advancedMode = enabled;
}

void CWPluginFace::groupBoxOpenedOrClosed(bool opened) {
    // Runs for groups without separators too, so that the offset boxes of a group that has just
    // opened follow the current mode.
    setAdvancedMode(advancedMode);
    // sender() is the group whose signal is being handled. It is null if the method is called
    // directly, and then no separator changes.
    QObject* from = sender();
    std::vector<QSpacerItem*>* spacers = nullptr;
    QGridLayout* grid = nullptr;
    if (from == form.eyeGroup) {
        spacers = &form.eyeSpacers;
        grid = qobject_cast<QGridLayout*>(form.eyeGroup->layout());
    } else if (from == form.mouthGroup) {
        spacers = &form.mouthSpacers;
        grid = qobject_cast<QGridLayout*>(form.mouthGroup->layout());
    }
    if (!spacers) return;
    // 6 is the size setupUi() gave the separators; at 0 they leave no gap in the folded group.
    const int size = opened ? 6 : 0;
    for (QSpacerItem* s : *spacers) s->changeSize(size, size, QSizePolicy::Minimum, QSizePolicy::Minimum);
    // A layout caches its sizes and does not notice changeSize(), so without this the old gaps
    // could stay until something else triggers a new layout.
    if (grid) grid->invalidate();
}

// Registers for poses while the panel is active and drops the registration otherwise. The old
// callback goes first in either case, so a second activation does not leave two callbacks on this
// object. The splitter is restored just when the panel is active and "Show Face" is ticked; the
// other cases reach the last line and freeze it.
void CWPluginFace::onActivated() {
    RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
    if (poseCallbackId != -1) {
        graph.unregisterCallbacks(poseCallbackId);
        poseCallbackId = -1;
    }
    if (active) {
        poseCallbackId = graph.registerCallbacks([this](trackingOutput_t& out) { poseCallback(out); }, nullptr,
                                                 nullptr, nullptr);
        if (form.showMapped->isChecked()) {
            if (interface) interface->restoreSplitter();
            return;
        }
    }
    if (interface) interface->freezeSplitter();
}

void CWPluginFace::toggleShowFacePanel(bool checked) {
    if (!interface) return;
    if (checked)
        interface->restoreSplitter();
    else
        interface->freezeSplitter();
}

void CWPluginFace::settingChanged() {
    try {
        const double value = form.bBoxFilterFactor->value();
        UiSettings::instance().setReal("tracking/faceBBoxFilterFactor", value);
        RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
        // The graph takes its parameters as one set, so the current set is read, one field altered
        // and the whole written back. Starting from a fresh struct would lose the other settings.
        trackingParameters p = graph.getTrackingParameters();
        p.faceBBoxFilterFactor = static_cast<float>(value);
        graph.setTrackingParameters(p, false);
    } catch (const std::exception& e) {
        logWarning("face panel: %s", e.what());
    }
}

// The node graph calls this, and Qt widgets may be touched only on the GUI thread, so it just
// emits the signal and leaves the work to receivedPoseSlot(). The output itself is not passed on.
void CWPluginFace::poseCallback(trackingOutput_t&) { emit receivedPoseSignal(); }

// Reads the model from the program's Qt resources, which is what the ":/" path means. If the file
// cannot be opened or yields no mesh, it logs that and leaves defaultFaceMesh null, so users of
// the mesh have to test for that.
void CWPluginFace::loadDefaultFaceModel() {
    QFile file(":/Ravarid/data/defaultLiveFace.fbx");
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning("cannot open embedded face model.");
        defaultFaceMesh.reset();
        return;
    }
    const QByteArray bytes = file.readAll();
    // The reader gets a raw pointer into bytes, which is declared first and so lives until the
    // local reader is gone.
    std::shared_ptr<FBXReader> reader = loadFbxFileFromMemory(bytes.constData(), size_t(bytes.size()), true);
    std::shared_ptr<Character> character = reader ? reader->getCharacterMesh(-1, true) : nullptr;
    defaultFaceMesh = character ? character->baseMesh : nullptr;
    if (!defaultFaceMesh) logWarning("the embedded face model holds no mesh.");
}

// Lets the user pick an FBX file and gives its mesh to the selected actor. The checks for a
// missing actor, a cancelled dialog, too many characters and a missing mesh come before the stored
// path, the actor's face and the sliders are touched, so these cases change nothing.
void CWPluginFace::loadFaceModel() {
    try {
        std::shared_ptr<Skeleton> skeleton;
        const int a = selectedFaceActor(&skeleton, nullptr, nullptr);
        if (a == -1) return;

        UiSettings& settings = UiSettings::instance();
        const QString start = settings.getText("tracking/faceModel");
        NamedFlags& flags = NamedFlags::instance();
        setStateFlag(flags, "fileDialogOpen", true);
        const QString path = QFileDialog::getOpenFileName(
            interface ? interface->mainWindow : nullptr, "Import Face from FBX", start,
            "FBX files (*.fbx *.Fbx *.FBX);;All Files (*.*)", nullptr,
            QFileDialog::Options(settings.getInt("qfileDialogFlags", 0)));
        setStateFlag(flags, "fileDialogOpen", false);
        if (path.isEmpty()) return;

        const std::string file = path.toStdString();
        std::shared_ptr<FBXReader> reader = loadFbxFile(file, true);
        if (reader->getNumCharacters() > 1) {
            logWarning("expected exactly one character in FBX file %s (found %d)", file.c_str(),
                       static_cast<int>(reader->getNumCharacters()));
            return;
        }
        std::shared_ptr<Character> character = reader->getCharacterMesh(-1, true);
        if (!character) return;
        // The reader's mutex is let go once the mesh has been taken out, before the settings and
        // widget work.
        reader->releaseFbxMutex();

        // The start path of the dialog is read from the same key, so the next dialog begins at
        // this file.
        settings.writeValue("tracking/faceModel", path);
        ActorFace& e = faceOf(a, skeleton);
        e.usesDefaultModel = false;
        // The first model for an actor creates its view and adds it to the data area; later ones
        // only replace the mesh, so no second view appears.
        if (!e.faceWidget) {
            e.faceWidget = makeView(character->baseMesh);
            addToDataArea(e.faceWidget);
        } else {
            e.faceWidget->setFaceMesh(character->baseMesh);
        }
        // Scales are kept per model file: the normalised path gives the number that ends the
        // settings key, so 255 would give "tracking/faceScalesff". The 19 characters of the
        // prefix, at most 16 hex digits for a 64-bit size_t and the final zero need 36 of the 64
        // bytes.
        e.scalesKey = normalizeShotPath(file);
        char key[64];
        std::snprintf(key, sizeof key, "tracking/faceScales%zx", size_t(e.scalesKey));
        if (settings.contains(key)) {
            restoreScales(settings.getText(QString(key)).toStdString());
        } else {
            // Without this the sliders would keep the scales of the previous model.
            for (VellimFaceSlider* s : valueSliders) s->setValueBlocked(100, true);
        }
        update();
    } catch (const std::exception& e) {
        logWarning("face panel: %s", e.what());
    }
}
