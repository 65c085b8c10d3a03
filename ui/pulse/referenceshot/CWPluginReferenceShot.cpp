/*
 * Turns a button press into a table from frames of the active shot to frames of the reference, and
 * applies that table on each playback change. match() decides whether the present table still
 * holds and otherwise lets matchShotToReference() refill frameMapping; playbackFrameChanged() only
 * looks frames up in it. The slider and combo slots write the settings, and matching reads its
 * method from there, not from the combo box. The two weak pointers and everMatched say which pair
 * of shots was matched last. Actor data of a shot is fetched under its actorLock and used after
 * the lock is released.
 */
#include "referenceshot/CWPluginReferenceShot.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <exception>
#include <map>
#include <string>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/matching/ReferenceShot.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"

namespace {

// Compares owners, not addresses, so it works between weak and shared pointers and on expired ones
// without locking them. Two empty pointers count as the same shot.
template <class A, class B> bool sameShot(const A& a, const B& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Asks contains() first so that a stored 0 is told apart from a missing key: an opacity saved as 0
// comes back as 0, not as the fallback 50.
int settingInt(const char* key, int fallback) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getInt(key) : fallback;
}

// The directory of a shot as the note shows it: with a trailing separator.
std::string shotFolder(const Shot& shot) {
    std::string d = shot.directory;
    // An empty directory becomes "/"; testing for it first also keeps back() off an empty string,
    // where it is undefined.
    if (d.empty() || (d.back() != '/' && d.back() != '\\')) d += "/";
    return d;
}

// A multimap, so that several annotations under the same key all reach the matcher.
std::multimap<int, std::string> namedEvents(const Shot& shot) {
    std::multimap<int, std::string> out;
    for (const auto& a : shot.annotations) out.emplace(a.first, a.second.text);
    return out;
}

// Call with the shot's actorLock held. The shared pointer it returns lets the caller go on using
// the buffer after unlocking; null means the actor has no motion data or no "poses" track.
std::shared_ptr<DataBuffer> posesOf(ShotActor& actor) {
    if (!actor.skeletonData) return nullptr;
    const int i = actor.skeletonData->findTrack("poses");
    return i < 0 ? nullptr : actor.skeletonData->getBuffer(i);
}

} // namespace

void ReferencePanelForm::setupUi(QWidget* formWidget) {
    formWidget->setObjectName("ReferencePanelForm");
    formWidget->resize(429, 871);
    formWidget->setStyleSheet("font-family: \"Roboto Condensed\"; font-size: 9pt;");
    verticalLayout = new QVBoxLayout(formWidget);
    verticalLayout->setObjectName("verticalLayout");
    setAsReference = new QPushButton("Set as Reference", formWidget);
    setAsReference->setObjectName("setAsReference");
    label_2 = new QLabel("Matching Method:", formWidget);
    label_2->setObjectName("label_2");
    matchingMethod = new QComboBox(formWidget);
    matchingMethod->setObjectName("matchingMethod");
    // The position in this list is the method number that is saved in the settings and passed to
    // the matcher, so entries must not be reordered: 0 is "Linear", 3 "Timewarp", 6 "Best Match".
    matchingMethod->addItems({"Linear", "Match Annotations", "Cross Correlation", "Timewarp", "Greedy Timewarp",
                              "Incremental Timewarp", "Best Match"});
    matchingMethod->setCurrentIndex(3);
    match = new QPushButton("Match to Reference", formWidget);
    match->setObjectName("match");
    label = new QLabel("Reference Skeleton Opacity:", formWidget);
    label->setObjectName("label");
    skeletonOpacity = new QSlider(Qt::Horizontal, formWidget);
    skeletonOpacity->setObjectName("skeletonOpacity");
    skeletonOpacity->setRange(0, 100);
    skeletonOpacity->setValue(50);
    label_3 = new QLabel("Reference Video Opacity:", formWidget);
    label_3->setObjectName("label_3");
    videoOpacity = new QSlider(Qt::Horizontal, formWidget);
    videoOpacity->setObjectName("videoOpacity");
    videoOpacity->setRange(0, 100);
    videoOpacity->setValue(50);
    // The order here is the order from top to bottom in the panel.
    for (QWidget* w : std::initializer_list<QWidget*>{setAsReference, label_2, matchingMethod, match, label,
                                                      skeletonOpacity, label_3, videoOpacity})
        verticalLayout->addWidget(w);
    // The expanding spacer takes the spare height, which keeps the controls together at the top.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

CWPluginReferenceShot::CWPluginReferenceShot(CWInterface* cw) : CWPlugin(cw, "referenceShot", "") {
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    // Saved values are loaded before the signals are connected, so loading them neither writes the
    // settings back nor requests a refresh. setReference() later passes the two opacities on from
    // the sliders.
    form.matchingMethod->setCurrentIndex(settingInt("referenceShot/matchingMethod", 3));
    form.skeletonOpacity->setValue(settingInt("referenceShot/skeletonOpacity", 50));
    form.videoOpacity->setValue(settingInt("referenceShot/videoOpacity", 50));
    connect(form.skeletonOpacity, &QSlider::valueChanged, this, &CWPluginReferenceShot::skeletonOpacityChanged);
    connect(form.videoOpacity, &QSlider::valueChanged, this, &CWPluginReferenceShot::videoOpacityChanged);
    connect(form.matchingMethod, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginReferenceShot::matchingMethodChanged);
    connect(form.setAsReference, &QPushButton::clicked, this, &CWPluginReferenceShot::setReference);
    connect(form.match, &QPushButton::clicked, this, &CWPluginReferenceShot::match);
    // Nothing of the panel is advanced: no button that does nothing.
    hasAdvancedMode = false;
}

CWPluginReferenceShot::~CWPluginReferenceShot() = default;

void CWPluginReferenceShot::skeletonOpacityChanged(int value) {
    UiSettings::instance().writeValue("referenceShot/skeletonOpacity", value);
}

void CWPluginReferenceShot::videoOpacityChanged(int value) {
    // The slider counts in percent and the shot takes a fraction: 50 becomes 0.5.
    Shot::setReferenceVideoOpacity(float(value) * 0.01f);
    UiSettings::instance().writeValue("referenceShot/videoOpacity", value);
    if (interface) interface->requestRefresh();
}

void CWPluginReferenceShot::matchingMethodChanged(int method) {
    UiSettings::instance().writeValue("referenceShot/matchingMethod", method);
}

// Opens the active shot's folder a second time as a separate Shot object, so that posing the
// reference later does not move the actors of the active shot.
void CWPluginReferenceShot::setReference() {
    try {
        const std::shared_ptr<Shot> active = Shot::getActiveShot();
        if (!active) return;
        logNote("reading reference shot from %s", shotFolder(*active).c_str());
        auto* shot = new Shot();
        // Read under the active shot's own id: the reference is the same shot on
        // disk and opens with its keys. An id no entry holds would open it with
        // none, as a shot that is still being recorded.
        if (!shot->metaData(active->directory, active->shotId, false, false)) {
            // Until setReferenceShot() receives it, the new object belongs to this method, so a
            // failed read has to delete it here.
            delete shot;
            return;
        }
        Shot::setReferenceShot(shot, float(form.videoOpacity->value()) * 0.01f,
                               float(form.skeletonOpacity->value()) * 0.01f);
        // Holds until the next shot or frame change, when updateForShot() decides the state of
        // both buttons again.
        form.setAsReference->setEnabled(false);
        form.match->setEnabled(false);
    } catch (const std::exception& e) {
        logWarning("setting the reference shot failed: %s", e.what());
    }
}

void CWPluginReferenceShot::match() {
    try {
        const std::shared_ptr<Shot> active = Shot::getActiveShot();
        if (!active) return;
        const std::shared_ptr<Shot> reference = Shot::getReferenceShot();
        // Pressing the button again for the same pair and method does nothing; changing the method
        // from 3 to 6 runs the matcher again. everMatched is needed because, before the first
        // match, the empty weak pointers would equal a missing reference.
        if (everMatched && sameShot(matchedReferenceShot, reference) && sameShot(matchedActiveShot, active) &&
            settingInt("referenceShot/matchingMethod", 3) == matchedMethod)
            return;
        if (reference) {
            logNote("reference shot: project changed. matching to new shot");
            matchShotToReference(*active, *reference);
        }
        // An exception from the matching skips these lines, so a first match that failed leaves
        // everMatched false and the reference hidden.
        matchedReferenceShot = reference;
        matchedActiveShot = active;
        everMatched = true;
        setStateFlag(NamedFlags::instance(), "playbackShot/showReference", true);
        if (interface) interface->requestRefresh();
    } catch (const std::exception& e) {
        // The depth-camera refusal among them: the user sees it in the status bar.
        logWarning("%s", e.what());
        if (interface) interface->setStatusMessage(QString::fromUtf8(e.what()));
    }
}

// Fills frameMapping from the first actor of each shot; further actors have no influence on the
// mapping.
void CWPluginReferenceShot::matchShotToReference(Shot& active, Shot& reference) {
    matchedMethod = settingInt("referenceShot/matchingMethod", 3);
    const int count = int(active.durationInFrames());

    std::shared_ptr<DataBuffer> referenceMotion;
    std::shared_ptr<Skeleton> referenceSkeleton;
    {
        // The lock covers only the fetching. The shared pointers keep motion and skeleton alive
        // during the matching, which runs without it.
        std::unique_lock<VellimMutex> lock(reference.actorLock);
        if (reference.skeletons.empty()) return;
        ShotActor& first = reference.skeletons.begin()->second;
        referenceMotion = posesOf(first);
        referenceSkeleton = first.skeleton;
    }
    if (!referenceMotion || !referenceSkeleton) return;

    std::shared_ptr<DataBuffer> shotMotion;
    // The reference skeleton stands in when the active shot has no actor, or its first actor has
    // no skeleton.
    std::shared_ptr<Skeleton> shotSkeleton = referenceSkeleton;
    // Takes the place of an actor's track when the shot has no actors; a buffer added to it is not
    // stored in the shot.
    DataTrack scratch("Default");
    {
        std::unique_lock<VellimMutex> lock(active.actorLock);
        DataTrack* track = &scratch;
        if (!active.skeletons.empty()) {
            ShotActor& first = active.skeletons.begin()->second;
            if (first.skeleton) shotSkeleton = first.skeleton;
            if (!first.skeletonData) first.skeletonData = std::make_unique<DataTrack>("skeleton");
            track = first.skeletonData.get();
        }
        // Solved poses are preferred, then existing detections; only when both are missing is an
        // empty "detections" track added, in the actor's own data if there is an actor.
        int i = track->findTrack("poses");
        if (i < 0) i = track->findTrack("detections");
        if (i < 0) {
            i = track->addBufferTrack(BUFFER_TYPE_MARKER, "detections", active.framerate, 0);
            for (VideoLoader* camera : active.cameras)
                if (camera && camera->isDepthCamera())
                    raiseError("CWPluginReferenceShot::matchShotToReference: DepthRavarid currently not supported!");
        }
        shotMotion = track->getBuffer(i);
    }
    if (!shotMotion) return;

    ReferenceShot matcher;
    // The matcher gets plain pointers; the shared pointers declared above outlive it and keep them
    // valid.
    matcher.referenceTrack = referenceMotion.get();
    matcher.referenceSkeleton = referenceSkeleton.get();
    matcher.cyclic = true;
    matcher.compressionThreshold = 0.3f;
    matcher.endOfCycleThreshold = 0.8f;
    // Counted after the early returns, so a call that finds no motion to match does not add a run.
    ++runs;
    // This method pairs the shots by their annotations and the frame count alone; the motion
    // fetched above goes unused.
    if (matchedMethod == ReferenceShot::MATCH_ANNOTATIONS) {
        frameMapping = matcher.selectFrames(namedEvents(active), namedEvents(reference), count);
    } else {
        const std::vector<int32_t>& m =
            matcher.matchShotToReference(*shotMotion, *shotSkeleton, *referenceMotion, *referenceSkeleton, matchedMethod);
        // Copied into the member because the matcher ends with this method, while the mapping is
        // read at every later frame change.
        frameMapping.assign(m.begin(), m.end());
    }
}

void CWPluginReferenceShot::updateForShot() {
    const std::shared_ptr<Shot> active = Shot::getActiveShot();
    const std::shared_ptr<Shot> reference = Shot::getReferenceShot();
    const bool own = active && active == reference;
    form.setAsReference->setEnabled(!own);
    form.match->setEnabled(!own);
    // Worked out anew on each call: switching to another shot hides the reference, and returning
    // to the matched Shot object shows it again without a new match.
    setStateFlag(NamedFlags::instance(), "playbackShot/showReference",
                 everMatched && active && sameShot(matchedActiveShot, active));
}

void CWPluginReferenceShot::shotChanged() {
    try {
        updateForShot();
    } catch (const std::exception& e) {
        logWarning("reference shot panel: %s", e.what());
    }
}

void CWPluginReferenceShot::playbackFrameChanged() {
    try {
        updateForShot();
        const std::shared_ptr<Shot> reference = Shot::getReferenceShot();
        if (!reference || !everMatched || matchedActiveShot.expired() || !Shot::getActiveShot()) return;
        // The ids are collected first so that the lock is not held while setPose() and
        // setCurrentFrame() run below.
        std::vector<int> ids;
        {
            std::shared_lock<VellimMutex> lock(reference->actorLock);
            for (const auto& a : reference->skeletons) ids.push_back(a.first);
        }
        if (ids.empty()) return;
        for (int id : ids) {
            // As unsigned, a negative frame turns into a huge number (-1 into 4294967295), so the
            // single size test below catches it too. A mapping of 300 entries covers frames 0 to
            // 299.
            const unsigned f = unsigned(NamedFlags::instance().getInt("playbackShot/currentFrame"));
            if (f >= frameMapping.size()) {
                logNoteColored(15, "no reference for frame %d", int(f));
                return;
            }
            const int r = frameMapping[f];
            std::shared_ptr<DataBuffer> poses;
            {
                std::unique_lock<VellimMutex> lock(reference->actorLock);
                // Looked up again by id, since the actor may have been removed after the ids were
                // collected.
                auto it = reference->skeletons.find(id);
                if (it != reference->skeletons.end()) poses = posesOf(it->second);
            }
            // An actor without poses cannot follow the mapping: it keeps its pose.
            if (poses && r >= 0) {
                // The cast gives null for a missing frame or one that is not a PoseBuffer; the
                // actor then keeps its pose.
                const auto pose = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(r));
                if (pose) reference->setPose(id, pose->getPose(), pose->timestamp);
            }
            reference->setCurrentFrame(r);
        }
    } catch (const std::exception& e) {
        logWarning("reference shot panel: %s", e.what());
    }
}
