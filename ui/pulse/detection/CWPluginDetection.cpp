/*
 * Manages object skeletons with markers, the settings for detecting them, and a countdown that
 * starts training on one. New and loaded skeletons become actors of the live shot and are appended
 * to both objectSkeletons and the combo box, whose row number is the index into that list and
 * whose item data is the actor id. Choosing a row sets the current skeleton and refills marker set
 * 0. Training needs that skeleton and enough detected markers; timer ticks then count down and end
 * by waiting for the training semaphore.
 */
#include "detection/CWPluginDetection.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/misc/Rational.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "detection/NewMarkerSkeletonDialog.h"
#include "io/mesh/CharacterFiles.h"
#include "io/video/StreamManager.h"

namespace {

const char* const FILTER = "Skeleton (*.skel);;All files (*.*)";

QString textSetting(const char* key) {
    UiSettings& settings = UiSettings::instance();
    settings.defineText(key, QString());
    return settings.getText(key);
}

// The stored integer is taken as Qt's option bits; the default 0 sets none, which leaves Qt free
// to use the platform's own dialog.
QFileDialog::Options dialogOptions() {
    UiSettings& settings = UiSettings::instance();
    settings.defineInt("qfileDialogFlags", 0);
    return QFileDialog::Options(settings.getInt("qfileDialogFlags"));
}

// a * b exactly, or through a double approximation when the product leaves 64 bits.
Rational times(const Rational& a, int64_t b) {
    // The product of two 64-bit values fits 128 bits, so the range test sees the true result.
    // 30000/1001 times 5 gives 150000/1001; the fraction is not reduced.
    __int128 n = __int128(a.num) * b;
    if (n <= INT64_MAX && n >= INT64_MIN) return Rational{int64_t(n), a.den};
    return approximateRational(rationalToDouble(a) * double(b));
}

} // namespace

CWPluginDetection::CWPluginDetection(CWInterface* cw) : CWPlugin(cw, "detection", "") {
    auto* content = new QWidget();
    content->setObjectName("DetectionPanel");
    auto* layout = new QVBoxLayout(content);
    skeletonBox = new QComboBox(content);
    skeletonBox->setObjectName("skeletonBox");
    layout->addWidget(skeletonBox);
    auto* buttons = new QHBoxLayout();
    createButton = new QPushButton(tr("New"), content);
    createButton->setObjectName("createButton");
    loadButton = new QPushButton(tr("Load"), content);
    loadButton->setObjectName("loadButton");
    saveButton = new QPushButton(tr("Save"), content);
    saveButton->setObjectName("saveButton");
    buttons->addWidget(createButton);
    buttons->addWidget(loadButton);
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);
    auto* train = new QPushButton("Train Rigid Object", content);
    train->setObjectName("trainButton");
    trainButton = train;
    layout->addWidget(train);

    auto* form = new QFormLayout();
    const char* fractionLabels[] = {"Max. rotation per frame (°)", "Angle tolerance (°)", "Distance tolerance (%)",
                                    "Minimum match (%)"};
    const double fractionDefaults[] = {30, 5, 5, 80};
    for (size_t i = 0; i < fractionSpins.size(); ++i) {
        fractionSpins[i] = new QDoubleSpinBox(content);
        // The first two are angles in degrees, the other two percentages; settingsChanged() relies
        // on this order.
        fractionSpins[i]->setRange(0, i < 2 ? 360 : 100);
        fractionSpins[i]->setValue(fractionDefaults[i]);
        form->addRow(tr(fractionLabels[i]), fractionSpins[i]);
    }
    const char* countLabels[] = {"Minimum markers", "Frames before lost"};
    const int countDefaults[] = {3, 10};
    for (size_t i = 0; i < countSpins.size(); ++i) {
        countSpins[i] = new QSpinBox(content);
        countSpins[i]->setRange(0, 1000);
        countSpins[i]->setValue(countDefaults[i]);
        form->addRow(tr(countLabels[i]), countSpins[i]);
    }
    sizeSpin = new QDoubleSpinBox(content);
    sizeSpin->setRange(0, 1000);
    sizeSpin->setValue(14);
    sizeSpin->setSuffix(" mm");
    form->addRow(tr("Marker size"), sizeSpin);
    speedSpin = new QDoubleSpinBox(content);
    speedSpin->setRange(0, 100);
    speedSpin->setValue(5);
    speedSpin->setSuffix(" m/s");
    form->addRow(tr("Max. speed"), speedSpin);
    layout->addLayout(form);
    layout->addStretch(1);
    createScrollPanel(content);

    trainingTimer.setInterval(1000);
    connect(&trainingTimer, &QTimer::timeout, this, &CWPluginDetection::updateTrainingCountDown);
    connect(createButton, &QPushButton::clicked, this, &CWPluginDetection::createSkeleton);
    connect(loadButton, &QPushButton::clicked, this, &CWPluginDetection::loadSkeleton);
    connect(saveButton, &QPushButton::clicked, this, &CWPluginDetection::saveSkeleton);
    connect(train, &QPushButton::clicked, this, &CWPluginDetection::trainRigidObject);
    connect(skeletonBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginDetection::selectedSkeletonChanged);
    for (QDoubleSpinBox* s : fractionSpins)
        connect(s, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CWPluginDetection::settingsChanged);
    for (QSpinBox* s : countSpins)
        connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, &CWPluginDetection::settingsChanged);
    connect(sizeSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginDetection::settingsChanged);
    connect(speedSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginDetection::updateMaximumMovementSpeed);
    helpText = "<h1>Rigid Objects</h1>Create or load an object skeleton with its markers, then train the "
               "detector on the object's marker layout.";
    hasAdvancedMode = false;
    // The start values were set before the signals were connected, so both slots are called once
    // by hand to fill detectionSettings.
    settingsChanged();
    updateMaximumMovementSpeed(speedSpin->value());
}

CWPluginDetection::~CWPluginDetection() = default;

// Builds a chain of six one-axis joints, three translations and then three rotations, with the
// markers evenly spaced on a ring in the XZ plane. Joint, parameter and dof share the index i, so
// the order of the table is the order of the dof vector. With 0 markers the ring loop does not
// run, so nothing is divided by 0.
std::shared_ptr<Skeleton> CWPluginDetection::makeObjectSkeleton(const std::string& name, int markers) {
    auto skeleton = std::make_shared<Skeleton>();
    const struct {
        const char* joint;
        char kind;
        Float3 axis;
        const char* parameter;
        float factor;
    } chain[] = {{"Root_tx", 't', {1, 0, 0}, "translate_x", 1000}, {"Root_tz", 't', {0, 0, 1}, "translate_z", 1000},
                 {"Root_ty", 't', {0, 1, 0}, "translate_y", 1000}, {"Root_ry", 'r', {0, 1, 0}, "rotate_y", 3},
                 {"Root_rx", 'r', {1, 0, 0}, "rotate_x", 3},       {"Root_rz", 'r', {0, 0, 1}, "rotate_z", 3}};
    skeleton->resizeDofs(6);
    for (int i = 0; i < 6; ++i) {
        Joint joint;
        joint.setName(chain[i].joint);
        // The first joint gets parent -1, as the root; each later one hangs on the joint before
        // it.
        joint.parent = i - 1;
        joint.type = chain[i].kind;
        joint.setAxis(chain[i].axis);
        joint.mapConstant = 0;
        joint.influences.push_back(Influence{i, chain[i].factor});
        skeleton->addJoint(joint);
        skeleton->setDofName(i, chain[i].parameter);
        skeleton->setDofValue(i, 0);
    }
    for (int i = 0; i < markers; ++i) {
        SkeletonMarker marker;
        marker.name = "Marker" + std::to_string(i + 1);
        // Joint 5 ends the chain, so the markers follow all six movements.
        marker.parentJoint = 5;
        // Four markers land at (100, 0, 0), (0, 0, 100), (-100, 0, 0) and (0, 0, -100), up to
        // rounding.
        const double theta = 2.0 * M_PI * double(i) / double(markers);
        marker.offset = Float3{float(100.0 * std::cos(theta)), 0.f, float(100.0 * std::sin(theta))};
        skeleton->markers.push_back(marker);
    }
    skeleton->name = name;
    skeleton->finalize();
    return skeleton;
}

void CWPluginDetection::setStatus(const QString& text) {
    if (interface) interface->setStatusMessage(text);
}

// Sends the actor id stored with the selected item, not the row number; with no row selected
// nothing is sent.
void CWPluginDetection::announceCurrent() {
    if (interface && skeletonBox->currentIndex() >= 0)
        interface->notifySkeletonChanged(skeletonBox->currentData(Qt::UserRole).toInt());
}

void CWPluginDetection::createSkeleton() {
    try {
        QWidget* parent = interface && interface->mainViewport() ? static_cast<QWidget*>(interface->mainViewport())
                                                                 : nullptr;
        NewMarkerSkeletonDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted) return;
        std::shared_ptr<Skeleton> skeleton =
            makeObjectSkeleton(dialog.name->text().toStdString(), dialog.numMarkers->value());
        // The six zeros match the six dofs that makeObjectSkeleton() creates.
        const int actorId = Shot::getLiveShot()->addSkeleton(skeleton, std::vector<float>(6, 0.f), 1);
        // The list must grow before the box does: adding the first item to an empty combo box
        // selects it and runs selectedSkeletonChanged() at once, which would find no skeleton for
        // row 0 and clear the current one.
        objectSkeletons.push_back(skeleton);
        skeletonBox->addItem(QString::fromStdString(skeleton->name), actorId);
        skeletonBox->setCurrentIndex(skeletonBox->count() - 1);
    } catch (const std::exception& e) {
        logWarning("Detection: %s", e.what());
    }
}

void CWPluginDetection::loadSkeleton() {
    try {
        // Marks the time the modal dialog is open; the handler below clears the flag too, so an
        // exception does not leave it set.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QString file = QFileDialog::getOpenFileName(interface ? interface->mainWindow : nullptr, "Load Skeleton",
                                                          textSetting("detection/loadPath"), FILTER, nullptr,
                                                          dialogOptions());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (file.isEmpty()) return;
        std::vector<float> dofs;
        std::shared_ptr<Character> character = loadCharacter(file.toStdString(), dofs, 1.0f);
        if (!character || !character->skeleton) {
            logWarning("Detection: '%s' holds no skeleton", file.toUtf8().constData());
            return;
        }
        // Stored only once a skeleton has been read, so a failed load does not change where the
        // next dialog opens.
        UiSettings::instance().setString("detection/loadPath", file);
        currentObjectSkeleton = character->skeleton;
        objectSkeletons.push_back(character->skeleton);
        // Fits the pose to the skeleton: missing dofs become 0 and extra ones are dropped, so 4
        // values for 6 dofs gain two zeros.
        dofs.resize(size_t(character->skeleton->getNumDofs()), 0.f);
        const int actorId = Shot::getLiveShot()->addSkeleton(character->skeleton, dofs, 1);
        skeletonBox->insertItem(skeletonBox->count(), QIcon(), QString::fromStdString(character->skeleton->name),
                                actorId);
        skeletonBox->setCurrentIndex(skeletonBox->count() - 1);
        if (interface) interface->notifySkeletonChanged(actorId);
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("Detection: %s", e.what());
    }
}

void CWPluginDetection::saveSkeleton() {
    try {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        QString file = QFileDialog::getSaveFileName(interface ? interface->mainWindow : nullptr, "Save Skeleton",
                                                    textSetting("detection/savePath"), FILTER, nullptr,
                                                    dialogOptions());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (file.isEmpty()) return;
        UiSettings::instance().setString("detection/savePath", file);
        if (skeletonBox->currentIndex() < 0) {
            logWarning("Detection: no object skeleton to save");
            return;
        }
        const int actorId = skeletonBox->currentData(Qt::UserRole).toInt();
        // The writer gets the path without its ending: "box.skel" becomes "box". The 5 is the
        // length of ".skel" and must change with it.
        if (file.endsWith(".skel", Qt::CaseSensitive)) file.chop(5);
        if (!Shot::getLiveShot()->writeActorFiles(actorId, file.toStdString()))
            logWarning("Detection: the object skeleton could not be saved to '%s'", file.toUtf8().constData());
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("Detection: %s", e.what());
    }
}

// Runs for the user's choice and for setCurrentIndex() alike. Rows and objectSkeletons must stay
// in step, which holds because this class only appends to both. A row of -1 (no selection) or one
// past the list clears the current skeleton.
void CWPluginDetection::selectedSkeletonChanged(int index) {
    try {
        if (index < 0 || size_t(index) >= objectSkeletons.size()) {
            currentObjectSkeleton = nullptr;
            return;
        }
        VellimMutexLocker lock(settingsLock);
        currentObjectSkeleton = objectSkeletons[size_t(index)];
        // Removed before the test below, so a skeleton without matching pair tables does not keep
        // the set of the one before. The lock makes removal and refill one step for others that
        // take it.
        markerSets.entries.erase(0);
        const Skeleton& s = *currentObjectSkeleton;
        // The pair tables are used only when they have one row per marker; otherwise set 0 stays
        // absent.
        if (s.markerPairFirst.rows == s.getNumMarkers())
            markerSets.addMarkerSet(0, s.markerPairFirst, s.markerPairSecond);
        lastDetection = nullptr;
        lastDetectionCount = 0;
    } catch (const std::exception& e) {
        logWarning("Detection: %s", e.what());
    }
}

// Serves spin boxes with different signal arguments, so it takes none and rereads all seven. The
// widgets are read before the lock is taken, which keeps the locked part to plain assignments. 30
// degrees becomes 1/12 of a turn and 80 % becomes 0.8.
void CWPluginDetection::settingsChanged() {
    const float v1 = float(fractionSpins[0]->value()), v2 = float(fractionSpins[1]->value());
    const float v3 = float(fractionSpins[2]->value()), v4 = float(fractionSpins[3]->value());
    const int v5 = countSpins[0]->value(), v6 = countSpins[1]->value();
    const float v7 = float(sizeSpin->value());
    VellimMutexLocker lock(settingsLock);
    detectionSettings.maxRotation = v1 / 360.f;
    detectionSettings.angleTolerance = v2 / 360.f;
    detectionSettings.distanceTolerance = v3 / 100.f;
    detectionSettings.minimumMatch = v4 / 100.f;
    detectionSettings.minimumMarkers = v5;
    detectionSettings.lostFrames = v6;
    detectionSettings.markerSize = v7;
}

void CWPluginDetection::updateMaximumMovementSpeed(double speed) {
    const Rational rate = streamFrameRate();
    const Rational product = times(times(rate, int64_t(speed)), 1000);
    // A rate with denominator 0 keeps it through the exact branch of times(); it gives a limit of
    // 0 here instead of a division by 0.
    const float perFrame = product.den == 0 ? 0.f : float(rationalToDouble(product));
    VellimMutexLocker lock(settingsLock);
    detectionSettings.maxMovementSpeedSquared = perFrame * perFrame;
}

// Starts a countdown or cancels the running one, as one button does both. trainingCountdown is -1
// before the first run or after a cancel, 0 after a finished run and positive while ticking; only
// the positive state leads to a cancel.
void CWPluginDetection::trainRigidObject() {
    try {
        if (trainingCountdown != -1 && trainingCountdown != 0) {
            trainingCountdown = -1;
            trainingTimer.stop();
            trainButton->setText("Train Rigid Object");
            return;
        }
        if (!currentObjectSkeleton) {
            logImportant("Select a skeleton with markers");
            return;
        }
        // Held to the end of the function, so the check of the marker count and the reset of the
        // training members are one step for others that take detectorLock.
        VellimMutexLocker lock(detectorLock);
        const int n = currentObjectSkeleton->getNumMarkers();
        // More detected markers than the skeleton has are accepted; only too few prevent the
        // start.
        if (int(detectedMarkers.size()) < n) {
            logImportant("Detected only %d markers, expected %d", int(detectedMarkers.size()), n);
            return;
        }
        // Both become n by n zeros, a row and a column per marker, which drops values from an
        // earlier run.
        for (FloatMatrix& m : trainingMatrices) m = FloatMatrix(n, n, 0.f);
        trainingMarkerCount = n;
        trainingFrames = 0;
        trainingCountdown = 3;
        trainingTimer.start();
        trainButton->setText(QString::asprintf("(%d) Cancel", 3));
        setStatus(QString::asprintf("Training Rigid Object (%d)", 3));
    } catch (const std::exception& e) {
        logWarning("Detection: %s", e.what());
    }
}

// Runs once a second while training. Starting from 3, the first two ticks show 2 and 1; the third
// finds was == 1, leaves the counter at 0 and finishes, so that the next click starts a new
// countdown.
void CWPluginDetection::updateTrainingCountDown() {
    try {
        const int was = trainingCountdown--;
        if (was == 1) {
            trainingTimer.stop();
            // The detector learns now and signals when it is done; without one
            // nothing would, so the panel signals for it.
            if (detector)
                detector->trainingCountdownEnded(*this);
            else
                trainingSemaphore.signal();
            // Blocks the GUI thread until the signal arrives; one given before the wait is
            // counted, not lost. This function holds no lock here, so a detector on another thread
            // can take detectorLock or settingsLock, but it must not wait for the GUI thread
            // before it signals.
            trainingSemaphore.wait();
            trainButton->setText("Train Rigid Object");
            setStatus(QString());
            announceCurrent();
        } else {
            trainButton->setText(QString::asprintf("(%d) Cancel", trainingCountdown));
            setStatus(QString::asprintf("Training Rigid Object (%d)", trainingCountdown));
        }
    } catch (const std::exception& e) {
        logWarning("Detection: %s", e.what());
    }
}
