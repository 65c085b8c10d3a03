/*
 * Turns a slider move into an edit of one pose parameter at the playback frame, together with an
 * annotation stored in the shot. The table of corrections, the sliders, the reset buttons and the
 * reset values share one index, and the two shared slots find it by comparing sender() with the
 * stored widgets. fillActors has to run after a shot change, because both slots give up once
 * fixitShot is no longer the playback shot. The shot panel is reached only by method name through
 * Qt's meta-object system.
 */
#include "fixit/CWPluginFixit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSlider.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

namespace {

// Pi / 180: the sliders and annotations work in degrees, the pose values in radians, so 90 becomes
// about 1.5708.
constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;

// One row of the panel. The prefix both writes an annotation and finds the old one to remove, so
// changing it orphans annotations already stored in shots. The target is the skeleton's joint or
// dof name and also serves as the slider's object name.
struct Correction {
    const char* label;
    const char* prefix; // ends with one blank
    const char* target;
    bool joint; // a joint written through its first dof mapping, else a dof
};

// In the order the slots look for their sender.
const Correction CORRECTIONS[CWPluginFixit::CORRECTIONS] = {
    {"Left Forearm Roll", "Fixit LeftForeArmRoll ", "LeftForeArmRoll", true},
    {"Right Forearm Roll", "Fixit RightForeArmRoll ", "RightForeArmRoll", true},
    {"Head Rotation", "Fixit HeadRotation ", "Head_ry", true},
    {"Head Lean", "Fixit HeadLean ", "Head_rz", true},
    {"Head Bend", "Fixit HeadBend ", "Head_rx", true},
    {"Left Finger Flexion", "Fixit LeftFingersFlexion ", "LeftFingersFlexion", false},
    {"Right Finger Flexion", "Fixit RightFingersFlexion ", "RightFingersFlexion", false},
    {"Left Thumb Flexion", "Fixit LeftThumbFlexion ", "LeftThumbFlexion", false},
    {"Right Thumb Flexion", "Fixit RightThumbFlexion ", "RightThumbFlexion", false},
};

// Read anew on each call; the slots keep the result in a local so that one edit stays on one frame
// even if playback moves on.
int currentFrame() { return NamedFlags::instance().getInt("playbackShot/currentFrame"); }

} // namespace

// Builds one label, slider and reset button per table row. The actor box stays empty here;
// onActivated or shotChanged fills it.
CWPluginFixit::CWPluginFixit(CWInterface* interface) : CWPlugin(interface, "fixit", "") {
    auto* content = new QWidget();
    content->setObjectName("FixitPanel");
    auto* layout = new QVBoxLayout(content);
    actorBox = new QComboBox(content);
    actorBox->setObjectName("actorBox");
    layout->addWidget(actorBox);
    auto* grid = new QGridLayout();
    // Inside the class the plain name CORRECTIONS is the count from the header; the leading ::
    // reaches the table of the same name.
    for (int i = 0; i < CORRECTIONS; ++i) {
        grid->addWidget(new QLabel(tr(::CORRECTIONS[i].label), content), i, 0);
        auto* slider = new VellimSlider(Qt::Horizontal, content);
        slider->setObjectName(QString::fromUtf8(::CORRECTIONS[i].target));
        slider->setRange(-180, 180);
        slider->setValueBlocked(0.0, true);
        grid->addWidget(slider, i, 1);
        auto* reset = new QToolButton(content);
        reset->setObjectName(QString::fromUtf8(::CORRECTIONS[i].target) + "Reset");
        reset->setIcon(QIcon(":/Ravarid/reset.png"));
        reset->setToolTip(tr("Reset"));
        grid->addWidget(reset, i, 2);
        sliders[size_t(i)] = slider;
        resetButtons[size_t(i)] = reset;
        // All nine sliders share this slot, which is why it has to ask sender() for the row. The
        // initial value was set before connecting.
        connect(slider, QOverload<double>::of(&VellimSlider::valueChanged), this, &CWPluginFixit::rotationChanged);
        connect(reset, &QToolButton::clicked, this, &CWPluginFixit::resetSlider);
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    createScrollPanel(content);
    connect(actorBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginFixit::skeletonSelected);
    helpText = "<h1>Fixit</h1>Corrects the forearm rolls, the head and the finger and thumb flexions of a tracked "
               "actor at the current frame. Every correction is kept as a \"Fixit\" annotation of the frame.";
    hasAdvancedMode = false;
}

CWPluginFixit::~CWPluginFixit() = default;

void CWPluginFixit::onActivated() { fillActors(); }

void CWPluginFixit::shotChanged() {
    // Qt does not support exceptions that leave a slot or event handler, so failures end here and
    // in the slots below as a logged warning.
    try {
        fillActors();
    } catch (const std::exception& e) {
        logWarning("Fixit: %s", e.what());
    }
}

// Takes the playback shot and rebuilds the actor list, with each actor's id as item data. An actor
// without metadata, or with a missing or empty "Name", is listed as "Actor <id>".
void CWPluginFixit::fillActors() {
    fixitShot = Shot::getPlaybackShot();
    {
        // Clearing the box and adding its first item both change the current index; without the
        // blocker skeletonSelected would run on a half-filled list. It is called once by hand
        // below instead.
        const QSignalBlocker block(actorBox);
        actorBox->clear();
        if (fixitShot)
            for (int id : fixitShot->actorIds()) {
                auto* meta = fixitShot->getActorMeta(id);
                // Without metadata this is a default-made iterator that may not be compared; the
                // test of meta in the next statement comes first for that reason.
                const auto name = meta ? meta->find("Name") : std::map<std::string, std::string>::iterator();
                const QString text = meta && name != meta->end() && !name->second.empty()
                                         ? QString::fromStdString(name->second)
                                         : tr("Actor %1").arg(id);
                actorBox->addItem(text, id);
            }
    }
    // With no actors in the shot, or no shot, the id stays at -1.
    fixitActorId = -1;
    if (actorBox->count() > 0) skeletonSelected(actorBox->currentIndex());
}

// Stores the id kept with the item, not the row, since ids need not follow the list order. A
// negative index is Qt's "nothing selected" and leaves the earlier choice.
void CWPluginFixit::skeletonSelected(int index) {
    if (index < 0) return;
    fixitActorId = actorBox->currentData(Qt::UserRole).toInt();
    fixitEditedFrame = -1;
}

// Calls the shot panel's methods by name, so this class needs no header of it. The direct
// connection runs them before returning, which the return argument depends on. The result tells
// whether the panel exists; the value of shown is not passed on.
bool CWPluginFixit::refreshShotPanel(int frame) {
    std::shared_ptr<CWPlugin> shots = interface ? interface->getPlugin("shotManagement") : nullptr;
    if (!shots) {
        logWarning("Fixit: can't load shotManagement plugin");
        return false;
    }
    QMetaObject::invokeMethod(shots.get(), "updateAnnotations", Qt::DirectConnection);
    bool shown = false;
    QMetaObject::invokeMethod(shots.get(), "refreshPlaybackPosition", Qt::DirectConnection, Q_RETURN_ARG(bool, shown),
                              Q_ARG(int, frame));
    return true;
}

// Works in the order look up, annotate, edit the pose, refresh the panel. All lookups come before
// the first change, so an unknown joint, a missing skeleton or an empty pose track leaves the shot
// untouched.
void CWPluginFixit::rotationChanged(double rotation) {
    try {
        if (!fixitShot || fixitShot != Shot::getPlaybackShot()) return;
        DataTrack* tracks = fixitShot->getSkeletonData(fixitActorId);
        if (!tracks) return;
        int index = -1;
        // Edits the track being shown: the filtered poses if the setting asks for them and the
        // track exists, else "poses". A negative index means no such track.
        if (settingBool("rendering/showFilteredPoses", false)) index = tracks->findTrack("filteredPoses");
        if (index < 0) index = tracks->findTrack("poses");
        std::shared_ptr<DataBuffer> poses = index >= 0 ? tracks->getBuffer(index) : nullptr;
        if (!poses || poses->isEmpty()) return;
        Skeleton* skeleton = fixitShot->getSkeleton(fixitActorId);
        if (!skeleton) return;
        const int frame = currentFrame();

        int which = -1;
        for (int i = 0; i < CORRECTIONS; ++i)
            if (sender() == sliders[size_t(i)]) which = i;
        if (which < 0) return;
        const Correction& c = ::CORRECTIONS[which];
        const int target = c.joint ? skeleton->getJointIndex(c.target) : skeleton->getDofIndex(c.target);
        if (target < 0) return;

        // The old entry goes first because its text holds the previous angle; otherwise each step
        // of a drag would add another. A Head Lean of 12.5 is stored as "Fixit HeadLean
        // 12.500000".
        fixitShot->removeAnnotations(frame, c.prefix, true);
        fixitShot->addAnnotation(frame, c.prefix + formatString("%f", rotation), 0, {0, 0, 0});
        fixitShot->writeAnnotations("", 0, -1);

        // Frames are numbered from the buffer's offset: with offset 100 and size 50, frame 120
        // gives 20 and is inside, while 99 gives -1 and 150 gives 50, both outside. Outside the
        // range, or if the buffer is not a PoseBuffer, only the annotation remains.
        const int64_t relative = int64_t(frame) - poses->getFrameOffset();
        auto stored = relative >= 0 && relative < poses->size()
                          ? std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(frame))
                          : nullptr;
        if (stored) {
            const float r = float(rotation * DEGREES_TO_RADIANS);
            int parameter = -1;
            float value = r;
            if (c.joint) {
                const Joint& joint = skeleton->joints[size_t(target)];
                // The dof is scaled by the weight to give the joint's angle, so the wanted angle
                // is divided by it: 90 degrees at weight 0.5 stores 1.5708 / 0.5 = 3.1416. Further
                // influences are left alone. Without an influence, or with weight zero, parameter
                // stays -1 and the pose is not edited.
                if (!joint.influences.empty() && joint.influences[0].weight != 0.0f) {
                    parameter = joint.influences[0].dof;
                    value = r / joint.influences[0].weight;
                }
            } else {
                parameter = target;
            }
            if (parameter >= 0 && size_t(parameter) < stored->pose.size()) {
                // Stored poses are shared read-only: the frame gets an edited copy.
                std::unique_ptr<Buffer> edited(new PoseBuffer(*stored));
                static_cast<PoseBuffer&>(*edited).pose[size_t(parameter)] = value;
                // The copy is made before locking, so actorLock covers only the handover to the
                // track and is released before the panel refresh.
                VellimMutexLocker lock(fixitShot->actorLock);
                tracks->addFrameBuffer(index, edited);
            }
        }
        // Recorded even if no pose was edited, as the annotation has changed by then.
        fixitEditedFrame = frame;
        fixitModified = 1;
        if (refreshShotPanel(frame)) fixitShot->writeAnnotations("", 0, -1);
    } catch (const std::exception& e) {
        logWarning("Fixit: %s", e.what());
    }
}

// Finds its row as rotationChanged does, but needs no skeleton or pose because it touches only the
// slider and the annotation. The reset values start at zero.
void CWPluginFixit::resetSlider() {
    try {
        if (!fixitShot || fixitShot != Shot::getPlaybackShot()) return;
        const int frame = currentFrame();
        int which = -1;
        for (int i = 0; i < CORRECTIONS; ++i)
            if (sender() == resetButtons[size_t(i)]) which = i;
        if (which < 0) return;
        // Moving the slider back must not write the reset value into the pose.
        sliders[size_t(which)]->setValueBlocked(fixitResetValues[size_t(which)], true);
        fixitShot->removeAnnotations(frame, ::CORRECTIONS[which].prefix, true);
        fixitShot->writeAnnotations("", 0, -1);
        refreshShotPanel(frame);
    } catch (const std::exception& e) {
        logWarning("Fixit: %s", e.what());
    }
}

// Hands the current frame to the shot panel's export. The class name is compared exactly before
// the call by name, so a plugin of another class registered under that id is turned away with a
// warning.
void CWPluginFixit::exportTrainingData() {
    try {
        std::shared_ptr<CWPlugin> shots = interface ? interface->getPlugin("shotManagement") : nullptr;
        if (!shots || std::strcmp(shots->metaObject()->className(), "CWPluginShotManagement") != 0) {
            logWarning("Fixit: can't load shotManagement plugin");
            return;
        }
        QMetaObject::invokeMethod(shots.get(), "exportDNNTrainingDataForFrame", Qt::DirectConnection,
                                  Q_ARG(int, currentFrame()));
    } catch (const std::exception& e) {
        logWarning("Fixit: %s", e.what());
    }
}
