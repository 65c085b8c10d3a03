// The panel's construction, its parameters and their settings keys, the
// tracking parameters of the tracking jobs and the replacement character.
#include "postprocessing/CWPluginPostProcessing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cfloat>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/stream/VellimOStream.h"
#include "core/tracking/TrackingParameters.h"
#include "io/mesh/CharacterFiles.h"

namespace {

// The keys this panel shares with the tracking panel, with the same
// defaults; whichever panel comes first defines them.
void defineSettings() {
    // Has to run before loadWidgetValues reads these keys. The defaults must fit the widgets:
    // floor contact 1 is the "Normal" item, and the filter type has to be spelled exactly like an
    // item of filterTypeBox.
    UiSettings& s = UiSettings::instance();
    s.defineBool("tracking/usePostProcessingFilter", true);
    s.defineBool("retracking/useFloor", true);
    s.defineInt("tracking/selectedOfflineFloorContactPreset", 1);
    // -1 means that no preset is selected; getTrackingParameters then starts from
    // default-constructed parameters.
    s.defineInt("tracking/selectedOfflinePreset", -1);
    s.defineReal("tracking/offlineFilterButterworthCutoff", 5.0);
    s.defineText("tracking/offlineFilterType", QString("Butterworth"));
    s.defineReal("tracking/offlineFilterAdaptiveDCutoff", 2.0);
    s.defineReal("tracking/offlineFilterAdaptiveBetaMeters", 1.5);
    s.defineReal("tracking/offlineFilterAdaptiveMaxCutoff", 10.0);
    s.defineReal("tracking/offlineFilterAdaptiveMinCutoff", 1.0);
    s.defineInt("tracking/numScalingPoses", 4);
    s.defineInt("qfileDialogFlags", 0);
}

// Like the two helpers below, it gives the widget to its parent, which deletes it. The range also
// limits what the settings can bring in: a stored search radius of -1 shows as 0.
QDoubleSpinBox* realBox(QWidget* parent, const char* name, double lo, double hi, int decimals, double step) {
    auto* b = new QDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setRange(lo, hi);
    b->setDecimals(decimals);
    b->setSingleStep(step);
    // valueChanged then comes when an edit is completed, not at each key: typing 12 does not store
    // 1 on the way.
    b->setKeyboardTracking(false);
    return b;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(name);
    return b;
}

// Except for the filter type, the settings keep the position of the chosen item, not its text.
// Reordering the items of such a box changes the meaning of values that users have already stored.
QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items) {
    auto* b = new QComboBox(parent);
    b->setObjectName(name);
    b->addItems(items);
    return b;
}

} // namespace

// Static, so the sort order belongs to the class and outlives a single panel.
int CWPluginPostProcessing::batchSortMode = CWPluginPostProcessing::SORT_BY_TIME_ADDED;

CWPluginPostProcessing::CWPluginPostProcessing(CWInterface* interface)
    : CWPlugin(interface, "postProcessing", ""), progressImage(100, 10, QImage::Format_ARGB32) {
    // The order of the steps matters. The keys must be defined before they are read, the widgets
    // must exist before they are filled, and they are connected only after filling: otherwise the
    // first setValue would call parametersChanged, which would store the still unfilled widgets
    // over the user's settings.
    defineSettings();
    // A new QImage has undefined pixels until it is filled.
    progressImage.fill(Qt::transparent);
    buildForm();
    loadWidgetValues();
    connectWidgets();
    helpText = "<h1>Post-Processing</h1>Works off the post-processing queue one shot after the other: "
               "retracking, rescaling, recutting, replacing skeletons and exports. Press Process to start; "
               "the list's menu sorts, clears and resets entries, a double click opens a shot.";
    hasAdvancedMode = false;
    // Filling the widgets raised no call, as they were not connected yet, so the titles and the
    // visible filter rows are brought up to date here.
    parametersChanged();
    updateBatchList();
}

CWPluginPostProcessing::~CWPluginPostProcessing() {
    // A job still running writes into its shot directory and the queue: let it
    // stop before the panel's members go.
    try {
        // An exception that left the destructor would end the program, so a failed stop is only
        // logged.
        stopCurrentTask();
    } catch (const std::exception& e) {
        logWarning("post-processing panel: stopping the running job failed: %s", e.what());
    }
}

// Only builds the widgets; their values come from loadWidgetValues and nearly all connections from
// connectWidgets. Object names are set so that widgets can be found by name.
void CWPluginPostProcessing::buildForm() {
    auto* content = new QWidget();
    content->setObjectName("PostProcessingPanel");
    auto* layout = new QVBoxLayout(content);

    batchList = new QListWidget(content);
    batchList->setObjectName("batchList");
    batchList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without this policy the list would not emit customContextMenuRequested, on which
    // batchListContextMenu depends.
    batchList->setContextMenuPolicy(Qt::CustomContextMenu);
    batchList->setMinimumHeight(160);
    batchListDelegate = new VellimItemDelegate(this);
    batchListDelegate->splitPixmap(QPixmap(":/dark/close.png"), false);
    batchList->setItemDelegate(batchListDelegate);
    layout->addWidget(batchList);

    processButton = new QPushButton(tr("Process"), content);
    processButton->setObjectName("processButton");
    layout->addWidget(processButton);

    retrackingSection = new FoldableGroupBox(content);
    retrackingSection->setObjectName("retrackingSection");
    auto* retrack = new QFormLayout(retrackingSection);
    // Item 0 is Forwards and item 1 Backwards; that number is stored as the retracking mode.
    retrackingModeBox = comboBox(retrackingSection, "retrackingModeBox", {tr("Forwards"), tr("Backwards")});
    retrack->addRow(tr("Retracking:"), retrackingModeBox);
    // Starts empty; loadWidgetValues adds one item for each stored preset.
    trackingPresetBox = comboBox(retrackingSection, "trackingPresetBox", {});
    retrack->addRow(tr("Preset:"), trackingPresetBox);
    useFloorBox = checkBox(retrackingSection, "useFloorBox", tr("Floor"));
    retrack->addRow(useFloorBox);
    // The position goes unchanged into offlineFilterFloorContactMode: Off is 0, Normal 1, Strong
    // 2.
    floorContactPresetBox =
        comboBox(retrackingSection, "floorContactPresetBox", {tr("Off"), tr("Normal"), tr("Strong")});
    retrack->addRow(tr("Floor Contact:"), floorContactPresetBox);
    // The three search area fields are in metres; searchAreaRequest multiplies them by 1000 for
    // the tracker's request.
    searchAreaX = realBox(retrackingSection, "searchAreaX", -100, 100, 2, 0.1);
    searchAreaZ = realBox(retrackingSection, "searchAreaZ", -100, 100, 2, 0.1);
    searchAreaRadius = realBox(retrackingSection, "searchAreaRadius", 0, 100, 2, 0.1);
    retrack->addRow(tr("Search Area X (m):"), searchAreaX);
    retrack->addRow(tr("Search Area Z (m):"), searchAreaZ);
    retrack->addRow(tr("Search Radius (m):"), searchAreaRadius);
    // Up to ten turns either way may be entered; headingRadians folds the angle into one turn.
    searchOrientation = realBox(retrackingSection, "searchOrientation", -3600, 3600, 1, 5);
    // The check box takes the place of the row's label. Unchecked, the angle stays visible and
    // stored but searchOrientationRequest ignores it.
    useSearchOrientation = checkBox(retrackingSection, "useSearchOrientation", tr("Heading (deg):"));
    retrack->addRow(useSearchOrientation, searchOrientation);
    numScalingPosesBox = new QSpinBox(retrackingSection);
    numScalingPosesBox->setObjectName("numScalingPosesBox");
    numScalingPosesBox->setRange(1, 64);
    retrack->addRow(tr("Scaling Poses:"), numScalingPosesBox);
    layout->addWidget(retrackingSection);

    postFilterSection = new FoldableGroupBox(content);
    postFilterSection->setObjectName("postFilterSection");
    // The check mark in the title is the filter's on/off switch: it is stored as
    // tracking/usePostProcessingFilter and passed on as offlineFilterIsFilterOn.
    postFilterSection->setCheckable(true);
    auto* post = new QFormLayout(postFilterSection);
    // These texts are not translated on purpose of function: they are stored in the settings and
    // compared with "Butterworth", so a translated item would no longer match.
    filterTypeBox = comboBox(postFilterSection, "filterTypeBox", {"Butterworth", "Adaptive"});
    post->addRow(tr("Type:"), filterTypeBox);
    // The labels of this section are kept as members because parametersChanged hides each label
    // together with its field.
    butterworthCutoffLabel = new QLabel(tr("Cutoff:"), postFilterSection);
    butterworthCutoff = realBox(postFilterSection, "butterworthCutoff", 0.1, 100, 2, 0.5);
    post->addRow(butterworthCutoffLabel, butterworthCutoff);
    adaptiveMinCutoffLabel = new QLabel(tr("Min Cutoff:"), postFilterSection);
    adaptiveMinCutoff = realBox(postFilterSection, "adaptiveMinCutoff", 0, 100, 2, 0.1);
    post->addRow(adaptiveMinCutoffLabel, adaptiveMinCutoff);
    adaptiveMaxCutoffLabel = new QLabel(tr("Max Cutoff:"), postFilterSection);
    adaptiveMaxCutoff = realBox(postFilterSection, "adaptiveMaxCutoff", 0, 100, 2, 0.5);
    post->addRow(adaptiveMaxCutoffLabel, adaptiveMaxCutoff);
    adaptiveBetaMetersLabel = new QLabel(tr("Beta:"), postFilterSection);
    adaptiveBetaMeters = realBox(postFilterSection, "adaptiveBetaMeters", 0, 100, 2, 0.1);
    post->addRow(adaptiveBetaMetersLabel, adaptiveBetaMeters);
    adaptiveDCutoffLabel = new QLabel(tr("D Cutoff:"), postFilterSection);
    adaptiveDCutoff = realBox(postFilterSection, "adaptiveDCutoff", 0, 100, 2, 0.1);
    post->addRow(adaptiveDCutoffLabel, adaptiveDCutoff);
    layout->addWidget(postFilterSection);

    auto* recut = new FoldableGroupBox(content);
    recut->setObjectName("recutSection");
    auto* recutLayout = new QVBoxLayout(recut);
    reImportVideos = checkBox(recut, "reImportVideos", tr("Re-import Videos"));
    reImportCalibration = checkBox(recut, "reImportCalibration", tr("Re-import Calibration"));
    reImportMotions = checkBox(recut, "reImportMotions", tr("Re-import Motions"));
    reImportAnnotations = checkBox(recut, "reImportAnnotations", tr("Re-import Annotations"));
    for (QCheckBox* b : {reImportVideos, reImportCalibration, reImportMotions, reImportAnnotations})
        recutLayout->addWidget(b);
    layout->addWidget(recut);

    replacementLabel = new QLabel(tr("No skeleton for replacement"), content);
    replacementLabel->setObjectName("replacementLabel");
    replacementLabel->setWordWrap(true);
    layout->addWidget(replacementLabel);
    auto* browse = new QPushButton(tr("Replace with Skeleton..."), content);
    browse->setObjectName("browseForSkeleton");
    layout->addWidget(browse);
    // Connected here because the button is a local variable that connectWidgets cannot reach.
    connect(browse, &QPushButton::clicked, this, [this] { browseForSkeleton(); });
    layout->addStretch(1);

    createScrollPanel(content);
    // Titles last: a foldable box starts folded once it gets its first title.
    retrackingSection->setTitle(tr("Retracking"));
    postFilterSection->setTitle(tr("Post-Processing Filter"));
    recut->setTitle(tr("Recut"));
}

// Expects defineSettings and buildForm to have run and the widgets to be unconnected. Numbers
// outside a spin box's range are pulled to its nearest limit by the box itself; the combo boxes
// need the checks below.
void CWPluginPostProcessing::loadWidgetValues() {
    UiSettings& s = UiSettings::instance();
    const int mode = s.getInt("retracking/retrackingMode");
    // A stored mode without an item, such as -1 or 2, falls back to Forwards.
    retrackingModeBox->setCurrentIndex(mode >= 0 && mode < retrackingModeBox->count() ? mode : 0);
    searchAreaX->setValue(s.getReal("retracking/searchAreaX"));
    searchAreaZ->setValue(s.getReal("retracking/searchAreaZ"));
    searchAreaRadius->setValue(s.getReal("retracking/searchAreaRad"));
    searchOrientation->setValue(s.getReal("retracking/searchOrientation"));
    useSearchOrientation->setChecked(s.getBool("retracking/useSearchOrientation"));
    numScalingPosesBox->setValue(s.getInt("tracking/numScalingPoses"));
    useFloorBox->setChecked(s.getBool("retracking/useFloor"));
    reImportMotions->setChecked(s.getBool("retracking/reImportMotions"));
    reImportCalibration->setChecked(s.getBool("retracking/reImportCalibration"));
    reImportAnnotations->setChecked(s.getBool("retracking/reImportAnnotations"));
    reImportVideos->setChecked(s.getBool("retracking/reImportVideos"));
    postFilterSection->setChecked(s.getBool("tracking/usePostProcessingFilter"));
    // findText answers -1 for a text that is not in the list; the first item, Butterworth, is used
    // then.
    const int type = filterTypeBox->findText(s.getText("tracking/offlineFilterType"));
    filterTypeBox->setCurrentIndex(type < 0 ? 0 : type);
    butterworthCutoff->setValue(s.getReal("tracking/offlineFilterButterworthCutoff"));
    adaptiveDCutoff->setValue(s.getReal("tracking/offlineFilterAdaptiveDCutoff"));
    adaptiveBetaMeters->setValue(s.getReal("tracking/offlineFilterAdaptiveBetaMeters"));
    adaptiveMaxCutoff->setValue(s.getReal("tracking/offlineFilterAdaptiveMaxCutoff"));
    adaptiveMinCutoff->setValue(s.getReal("tracking/offlineFilterAdaptiveMinCutoff"));
    const int contact = s.getInt("tracking/selectedOfflineFloorContactPreset");
    // An unknown number falls back to 1, Normal, which is also the setting's default.
    floorContactPresetBox->setCurrentIndex(contact >= 0 && contact < floorContactPresetBox->count() ? contact : 1);
    // The offline presets are the parameter texts the tracking panel keeps
    // under "tracking/offlinePreset_<n>".
    for (int n = 0; n < 100; ++n) {
        const QString key = QString("tracking/offlinePreset_%1").arg(n);
        // The presets have to be numbered without gaps: with 0, 1 and 3 stored, only 0 and 1 are
        // offered.
        if (!s.contains(key)) break;
        // The parameter text travels as the item's user data, where getTrackingParameters picks it
        // up again.
        trackingPresetBox->addItem(QString("Preset %1").arg(n), s.getText(key));
    }
    // Must follow the loop: adding the first item to an empty combo box selects it, so a stored -1
    // has to clear that selection afterwards. A number beyond the last preset leaves nothing
    // selected as well.
    trackingPresetBox->setCurrentIndex(s.getInt("tracking/selectedOfflinePreset"));
}

void CWPluginPostProcessing::connectWidgets() {
    connect(processButton, &QPushButton::clicked, this, &CWPluginPostProcessing::processBatchList);
    // Queued, so the list is rebuilt later on the panel's own thread and not inside the call that
    // emitted the signal, whichever thread that was.
    connect(&BatchProcessingList::instance(), &BatchProcessingList::listChanged, this,
            &CWPluginPostProcessing::updateBatchList, Qt::QueuedConnection);
    connect(batchList, &QWidget::customContextMenuRequested, this, &CWPluginPostProcessing::batchListContextMenu);
    connect(batchList, &QListWidget::itemDoubleClicked, this, &CWPluginPostProcessing::batchListItemDoubleClicked);
    connect(batchListDelegate, &VellimItemDelegate::buttonClicked, this,
            &CWPluginPostProcessing::processBatchListButton);

    // currentIndexChanged and valueChanged are overloaded in Qt 5, hence the explicit choice of
    // overload. All these widgets lead to the same slot, which looks at the whole form and needs
    // no sender.
    for (QComboBox* b : {retrackingModeBox, trackingPresetBox, filterTypeBox, floorContactPresetBox})
        connect(b, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &CWPluginPostProcessing::parametersChanged);
    for (QDoubleSpinBox* b : {searchAreaX, searchAreaZ, searchAreaRadius, searchOrientation, butterworthCutoff,
                              adaptiveMinCutoff, adaptiveMaxCutoff, adaptiveBetaMeters, adaptiveDCutoff})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CWPluginPostProcessing::parametersChanged);
    for (QCheckBox* b : {useSearchOrientation, useFloorBox, reImportMotions, reImportCalibration,
                         reImportAnnotations, reImportVideos})
        connect(b, &QCheckBox::toggled, this, &CWPluginPostProcessing::parametersChanged);
    connect(numScalingPosesBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &CWPluginPostProcessing::parametersChanged);
    connect(postFilterSection, &QGroupBox::toggled, this, &CWPluginPostProcessing::parametersChanged);
    // Folding counts as a change too, because the section's title and the visible filter rows
    // depend on it.
    for (FoldableGroupBox* b : {retrackingSection, postFilterSection})
        connect(b, &FoldableGroupBox::openedOrClosed, this, &CWPluginPostProcessing::parametersChanged);
}

void CWPluginPostProcessing::refresh() { updateBatchList(); }

void CWPluginPostProcessing::parametersChanged() {
    // A failure while storing skips the remaining keys but is only logged, so the titles and rows
    // below still follow the widgets.
    try {
        UiSettings& s = UiSettings::instance();
        s.setInt("retracking/retrackingMode", retrackingModeBox->currentIndex());
        s.setReal("retracking/searchAreaRad", searchAreaRadius->value());
        s.setReal("retracking/searchAreaX", searchAreaX->value());
        s.setReal("retracking/searchAreaZ", searchAreaZ->value());
        s.setReal("retracking/searchOrientation", searchOrientation->value());
        s.setBool("retracking/useSearchOrientation", useSearchOrientation->isChecked());
        s.setBool("retracking/reImportMotions", reImportMotions->isChecked());
        s.setBool("retracking/reImportCalibration", reImportCalibration->isChecked());
        s.setBool("retracking/reImportAnnotations", reImportAnnotations->isChecked());
        s.setBool("retracking/reImportVideos", reImportVideos->isChecked());
        s.setBool("tracking/usePostProcessingFilter", postFilterSection->isChecked());
        s.setInt("tracking/selectedOfflinePreset", trackingPresetBox->currentIndex());
        s.setInt("tracking/selectedOfflineFloorContactPreset", floorContactPresetBox->currentIndex());
        s.setReal("tracking/offlineFilterButterworthCutoff", butterworthCutoff->value());
        // Stored as text, unlike the other combo boxes, and looked up with findText on loading.
        s.setString("tracking/offlineFilterType", filterTypeBox->currentText());
        s.setReal("tracking/offlineFilterAdaptiveDCutoff", adaptiveDCutoff->value());
        s.setReal("tracking/offlineFilterAdaptiveBetaMeters", adaptiveBetaMeters->value());
        s.setReal("tracking/offlineFilterAdaptiveMaxCutoff", adaptiveMaxCutoff->value());
        s.setReal("tracking/offlineFilterAdaptiveMinCutoff", adaptiveMinCutoff->value());
    } catch (const std::exception& e) {
        logWarning("post-processing panel: the parameters could not be stored: %s", e.what());
    }

    const QString title = QString("Retracking: %1").arg(retrackingModeBox->currentText());
    // The folded section shows its mode, for example "Retracking: Backwards". The current title is
    // replaced only while folded, so an open section keeps its plain title.
    retrackingSection->setClosedTitle(title);
    if (!retrackingSection->isOpen()) retrackingSection->setTitle(title);

    // Included in both conditions below so that a change of type does not bring rows back into a
    // folded section. When it is opened, openedOrClosed calls this method again and the rows of
    // the chosen type appear.
    const bool unfolded = postFilterSection->isOpen();
    const bool butterworth = filterTypeBox->currentText() == "Butterworth";
    for (QWidget* w : {static_cast<QWidget*>(butterworthCutoff), static_cast<QWidget*>(butterworthCutoffLabel)})
        w->setVisible(unfolded && butterworth);
    for (QWidget* w : std::initializer_list<QWidget*>{adaptiveMinCutoff, adaptiveMaxCutoff, adaptiveBetaMeters,
                                                      adaptiveDCutoff, adaptiveMinCutoffLabel, adaptiveMaxCutoffLabel,
                                                      adaptiveBetaMetersLabel, adaptiveDCutoffLabel})
        w->setVisible(unfolded && !butterworth);
}

// Fills the caller's object and returns the same one. Whatever it held before is dropped; the
// preset comes first and the panel's own fields are laid over it, so floor, contact mode, cutoff
// and filter switch win over the preset's values.
trackingParameters& CWPluginPostProcessing::getTrackingParameters(trackingParameters& out) {
    out = trackingParameters();
    const int preset = trackingPresetBox->currentIndex();
    // Without a selected preset the index is -1 and the defaults from the line above stay.
    if (preset >= 0 && preset < trackingPresetBox->count())
        out = trackingParameters::loadFromString(
            trackingPresetBox->itemData(preset, Qt::UserRole).toString().toStdString());
    // The check box knows only on and off, so a finer floor weight in the preset becomes 1 or 0.
    out.floorWeight = useFloorBox->isChecked() ? 1.0f : 0.0f;
    out.offlineFilterFloorContactMode = floorContactPresetBox->currentIndex();
    out.offlineFilterButterworthCutoffFrequency = float(butterworthCutoff->value());
    out.offlineFilterIsFilterOn = postFilterSection->isChecked();
    // The complete set is written to the log after the overrides, so the log shows what is really
    // handed out.
    VellimOStringStream text(10000);
    trackingParameters::writeToFile(out, text);
    logNote("CWPluginPostProcessing::getTrackingParameters():\n%s", text.str());
    return out;
}

// Folds the angle into the range from 0 up to, but not including, a full turn: -90 degrees is
// -1.571, plus 6.283 gives 4.712; 450 degrees is 7.854, minus 6.283 gives 1.571. The subtraction
// has to come second: a tiny negative angle can round up to exactly a full turn when it is added,
// and is then taken down to 0.
float CWPluginPostProcessing::headingRadians(double degrees) {
    const float fullTurn = 6.2831855f;
    float radians = float(degrees) * 0.01745329238474369f;
    while (radians < 0) radians += fullTurn;
    while (radians >= fullTurn) radians -= fullTurn;
    return radians;
}

std::array<float, 4> CWPluginPostProcessing::searchAreaRequest() const {
    // Order is x, height, z, radius, with the height fixed at 0. An area at x 1.5 m and z -2 m
    // with a radius of 0.5 m becomes 1500, 0, -2000, 500.
    return {float(1000 * searchAreaX->value()), 0.0f, float(1000 * searchAreaZ->value()),
            float(1000 * searchAreaRadius->value())};
}

float CWPluginPostProcessing::searchOrientationRequest() const {
    // FLT_MAX lies outside the range headingRadians can return, so "no heading given" stays
    // distinct from a heading of 0.
    return useSearchOrientation->isChecked() ? headingRadians(searchOrientation->value()) : FLT_MAX;
}

bool CWPluginPostProcessing::loadReplacementCharacter(const std::string& path) {
    try {
        // Filled by the loader along with the character. Both stay local until the load has
        // succeeded and are then moved into the members together, so that the values belong to the
        // character beside them.
        std::vector<float> dofs;
        std::shared_ptr<Character> character = loadCharacter(path, dofs, 1.0f);
        if (!character) {
            logImportant("Unable to load skeleton for replacement from %s", path.c_str());
            return false;
        }
        replacementLabel->setText(QString::asprintf("Replace with Skeleton '%s'", path.c_str()));
        replacementCharacter = std::move(character);
        replacementDofs = std::move(dofs);
        logNote("Loaded skeleton for replacement from %s", path.c_str());
        return true;
    } catch (const std::exception& e) {
        logImportant("Unable to load skeleton for replacement from %s", path.c_str());
        logNote("%s", e.what());
        replacementCharacter.reset();
        replacementDofs.clear();
        return false;
    }
}

bool CWPluginPostProcessing::browseForSkeleton() {
    try {
        NamedFlags& flags = NamedFlags::instance();
        // exec runs an event loop of its own, so other code keeps running while the dialog is
        // open; the flag tells it so.
        setStateFlag(flags, "fileDialogOpen", true);
        // Works without an interface too; the dialog then simply has no parent window.
        QFileDialog dialog(interface ? interface->mainWindow : nullptr, "Replace with Skeleton", ".",
                           "Skeleton (*.skel);;All files (*.*)");
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setOptions(QFileDialog::Options(UiSettings::instance().getInt("qfileDialogFlags")));
        const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        // Cleared before the result is looked at, so that a cancelled dialog and a failed load
        // leave it cleared as well.
        setStateFlag(flags, "fileDialogOpen", false);
        if (!chosen) return false;
        const std::string file = dialog.selectedFiles().first().toStdString();
        if (!loadReplacementCharacter(file)) return false;
        // Stored only after the file has loaded, so a file that cannot be used does not replace
        // the remembered one.
        UiSettings::instance().setString("retracking/replacementCharacter", QString::fromStdString(file));
        return true;
    } catch (const std::exception& e) {
        // An exception may have come while the flag was set; without this it would go on reporting
        // an open dialog.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("post-processing panel: choosing a skeleton failed: %s", e.what());
        return false;
    }
}
